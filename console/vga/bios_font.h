#pragma once
// The 8x8 character table of a VGA BIOS image: the 256 glyphs of 8 bytes, code page 437
// order, that the BIOS loads for the 8-line text modes. Read by the build-time tools that make
// the programs' font table and the Linux console font from the same bytes.

#include <cstddef>
#include <string>

#include "console/vga/font.h"

namespace console::vga {

struct BiosFont {
  std::array<Glyph, 256> glyphs{};
  std::size_t offset = 0;  // where the table lies in the image
};

// The image must be a whole option ROM: the signature 55 AA, its length in 512-byte blocks in
// the third byte, and all its bytes summing to 0 modulo 256, so that any one byte changed is
// seen. The table is found by what every such table holds, wherever the BIOS placed it: the
// blank glyphs 00, 20 and FF, the solid block DB and the half blocks DC-DF, the inverse
// bullet 08 and inverse circle 0A (07 and 09 with every bit flipped), and the A of the IBM
// font, 30 78 CC CC FC CC CC 00. The 8x14 and 8x16 tables of the same image do not match
// (their glyphs are 14 or 16 bytes apart). Throws std::runtime_error, saying what is wrong,
// unless exactly one place matches.
BiosFont read_bios_font(const std::string& image_path);

}  // namespace console::vga
