/*
 * Works out the look of a cell that carries a cursor, either drawn in the picture or the
 * terminal's own, and sorts glyphs by how far their column width can be relied on. Both cursor
 * functions start from look_of and then put back the foreground it drops for hidden glyphs. The
 * width table is built once at start-up and only read afterwards.
 */
#include "console/terminal/look.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "console/vga/palette.h"

namespace console::terminal {

namespace {

// Code page 437 glyphs whose Unicode form has East Asian Width "A" (Unicode 14 tables).
constexpr std::initializer_list<std::uint8_t> ambiguous_glyphs{
    0x03, 0x05, 0x06, 0x07, 0x09, 0x0B, 0x0C, 0x0D, 0x12, 0x14, 0x15, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x1D, 0x1E, 0x1F, 0x81, 0x82, 0x85, 0x88, 0x8A, 0x8D, 0x91, 0x92, 0x95, 0x97, 0xA0, 0xA1, 0xA2,
    0xA3, 0xA6, 0xA7, 0xA8, 0xAB, 0xAC, 0xAD, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
    0xDA, 0xDB, 0xDC, 0xDD, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
    0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF6, 0xF7, 0xF8, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE};

// Glyphs with an emoji presentation (☺ ♥ ♦ ♣ ♠ ♂ ♀ ↕ ‼ ↔).
constexpr std::initializer_list<std::uint8_t> emoji_glyphs{0x01, 0x03, 0x04, 0x05, 0x06,
                                                           0x0B, 0x0C, 0x12, 0x13, 0x1D};

std::array<GlyphWidth, 256> make_width_table() {
  std::array<GlyphWidth, 256> table{};
  table.fill(GlyphWidth::narrow);
  for (const std::uint8_t code : ambiguous_glyphs) table[code] = GlyphWidth::ambiguous;
  // Runs after the ambiguous pass, so a code in both lists, such as 0x03, ends as emoji.
  for (const std::uint8_t code : emoji_glyphs) table[code] = GlyphWidth::emoji;
  return table;
}

const std::array<GlyphWidth, 256> width_table = make_width_table();

}  // namespace

Look cursor_look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible,
                    ColourMode mode) {
  Look look = look_of(character, attribute, blink_visible, mode);
  const std::uint8_t foreground = vga::foreground(attribute);
  // An underline in the background's colour cannot be seen, so the plain look stands. Without
  // colours the attribute cannot hide it, and the underline is kept.
  if (mode != ColourMode::none && foreground == vga::background(attribute)) return look;
  look.underline = true;
  // look_of gives a space foreground 0, but the underline needs the attribute's colour.
  if (mode != ColourMode::none) look.foreground = foreground;
  return look;
}

Look terminal_cursor_look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible,
                             ColourMode mode) {
  Look look = look_of(character, attribute, blink_visible, mode);
  look.holds_cursor = true;
  if (mode != ColourMode::none) look.foreground = vga::foreground(attribute);
  return look;
}

GlyphWidth glyph_width(std::uint8_t character) {
  return width_table[character];
}

bool ambiguous_wide_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name(value);
    // The first non-empty value decides alone: LC_ALL "C" with LANG "ja_JP.UTF-8" gives false.
    return name.starts_with("ja") || name.starts_with("ko") || name.starts_with("zh");
  }
  return false;
}

}  // namespace console::terminal
