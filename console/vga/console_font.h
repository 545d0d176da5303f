#pragma once
// osmer's font for the Linux console: the VGA BIOS's 8x8 glyphs as a PSF (version 2) font, the
// format setfont loads. 256 glyphs in code page 437 order, so the console keeps all 16
// foreground colours (a 512-glyph font leaves it 8), and a Unicode table giving each glyph the
// code point osmer sends for it, so the console finds every glyph from osmer's UTF-8.

#include <array>
#include <cstdint>
#include <vector>

#include "console/vga/font.h"

namespace console::vga {

// The name setfont finds it by, in /usr/share/consolefonts as osmer-vga8x8.psf.gz.
inline constexpr const char* console_font_name = "osmer-vga8x8";

// The code points the console font's Unicode table lists for a glyph: the one osmer sends for
// that code page 437 byte. Space is listed for 0x20 alone (0x00 is drawn the same, blank), so
// no code point names two glyphs.
std::vector<char32_t> console_font_code_points(std::uint8_t code);

// The whole font file, uncompressed.
std::vector<std::uint8_t> psf2_console_font(const std::array<Glyph, 256>& glyphs);

}  // namespace console::vga
