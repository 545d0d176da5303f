#pragma once
// The VGA's 8-line character generator: one glyph per code page 437 byte. The table is made at
// build time from the 8x8 font of a VGA BIOS image (console/vga/make_font_table.cpp).

#include <array>
#include <cstdint>

namespace console::vga {

// Scan line 0 first; bit 7 is the leftmost of the 8 pixels.
using Glyph = std::array<std::uint8_t, 8>;

extern const std::array<Glyph, 256> font;

}  // namespace console::vga
