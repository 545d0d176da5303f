/*
 * Builds a PSF2 font in memory: a header of eight words, the glyph bitmaps, then the Unicode
 * table. The table carries no glyph numbers, so its entries must come in the same order as the
 * bitmaps.
 */
#include "console/vga/console_font.h"

#include <string>

#include "console/vga/cp437.h"

namespace console::vga {

namespace {

// The PSF2 header's fields, each a little-endian 32-bit word.
constexpr std::uint32_t psf2_magic = 0x864AB572;  // the bytes 72 B5 4A 86
constexpr std::uint32_t psf2_header_size = 32;
constexpr std::uint32_t psf2_has_unicode_table = 0x01;
constexpr std::uint8_t psf2_entry_end = 0xFF;  // ends each glyph's list of code points

// Shifting sends the low byte first whatever the host's byte order.
void put_word(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(word >> shift));
}

}  // namespace

std::vector<char32_t> console_font_code_points(std::uint8_t code) {
  const char32_t sent = cp437_to_unicode(code);
  // The mapping gives a space for 0x00 as well as 0x20; 0xFF is a no-break space and keeps its own
  // entry.
  if (sent == U' ' && code != 0x20) return {};
  return {sent};
}

std::vector<std::uint8_t> psf2_console_font(const std::array<Glyph, 256>& glyphs) {
  std::vector<std::uint8_t> out;
  put_word(out, psf2_magic);
  put_word(out, 0);  // version
  put_word(out, psf2_header_size);
  put_word(out, psf2_has_unicode_table);
  put_word(out, static_cast<std::uint32_t>(glyphs.size()));
  put_word(out, static_cast<std::uint32_t>(std::tuple_size_v<Glyph>));  // bytes a glyph
  put_word(out, 8);                                                     // height
  put_word(out, 8);                                                     // width
  for (const Glyph& glyph : glyphs) out.insert(out.end(), glyph.begin(), glyph.end());
  for (unsigned code = 0; code < glyphs.size(); ++code) {
    std::string entry;
    for (const char32_t code_point : console_font_code_points(static_cast<std::uint8_t>(code))) {
      append_utf8(entry, code_point);
    }
    out.insert(out.end(), entry.begin(), entry.end());
    // Written even when the list is empty, as for 0x00, or every later entry would shift by one
    // glyph. UTF-8 never contains 0xFF, so it cannot be mistaken for text.
    out.push_back(psf2_entry_end);
  }
  return out;
}

}  // namespace console::vga
