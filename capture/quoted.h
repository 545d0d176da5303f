#pragma once
// Names as messages show them. A file name may hold any byte but '/' and NUL: written raw to
// a terminal, an escape sequence in it would set the window's title or clear the screen. Like
// coreutils, a name is shown in single quotes, and what a terminal would act on (control
// characters, bytes that are not UTF-8) as $'\ooo' escapes, so the text can be pasted back
// into a shell.

#include <string>
#include <string_view>

namespace capture {

// Always in quotes: 'name', 'it'\''s', 'a'$'\n''b'.
std::string quoted(std::string_view name);

// As it is when every byte is safe to show (printable ASCII but the quote and the backslash,
// or printable UTF-8), else quoted().
std::string shown(std::string_view name);

}  // namespace capture
