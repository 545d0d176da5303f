#pragma once
// PSF (version 2) console fonts read back, and the check of osmer's console font against the
// VGA BIOS's glyphs: what the Linux console would show for each code point osmer sends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/vga/font.h"

namespace testing_support {

struct Psf2Font {
  std::uint32_t version = 0;
  std::uint32_t header_size = 32;
  std::uint32_t flags = 0;
  std::uint32_t length = 0;       // glyphs
  std::uint32_t glyph_bytes = 0;  // bytes a glyph
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::vector<std::uint8_t> glyphs;                // length * glyph_bytes
  std::vector<std::vector<char32_t>> code_points;  // per glyph, when flags has the table
};

// Empty with a reason when the bytes are no PSF2 font: a wrong magic, a short file, a Unicode
// table that is not UTF-8, holds sequences (FE) or does not end where the file does.
std::optional<Psf2Font> read_psf2(const std::vector<std::uint8_t>& file, std::string& error);
std::vector<std::uint8_t> write_psf2(const Psf2Font& font);

// What is wrong with a console font for osmer, one line each; empty when nothing is:
// it must hold 256 glyphs of 8x8, each the BIOS's glyph of the same code page 437 byte, and
// its Unicode table must lead the console from every code point osmer sends to a glyph that
// looks like the BIOS's glyph of that byte, no code point naming two glyphs.
std::vector<std::string> console_font_faults(const std::vector<std::uint8_t>& file,
                                             const std::array<console::vga::Glyph, 256>& bios);

}  // namespace testing_support
