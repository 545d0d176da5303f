#pragma once
// The show's texts as a screen reader reads them: code page 437 turned into Unicode, each text
// one line without the tabs, spaces and line breaks that place it on the screen.

#include <cstddef>
#include <initializer_list>

namespace console::web {

// Writes the texts into out as code points, lines parted by '\n', ending with a 0; what does
// not fit is left off.
void spoken_lines(std::initializer_list<const char*> texts, char32_t* out, std::size_t size);

}  // namespace console::web
