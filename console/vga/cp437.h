#pragma once
// Code page 437 as the VGA character generator draws it, mapped to Unicode. Codes 0x01-0x1F
// and 0x7F are the card's symbols (smileys, arrows, the house), never control characters.

#include <cstdint>
#include <string>

namespace console::vga {

char32_t cp437_to_unicode(std::uint8_t code);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace console::vga
