#pragma once
// What a VGA card shows of one cell at a moment, reduced to what a terminal can draw: a glyph
// in a foreground colour on a background colour. A blinking character in its hidden half of
// the blink period, a glyph with no lit pixels, or a glyph drawn in its own background colour
// all look like a space, and for a space only the background matters. The VGA cursor is part
// of the look: its two scan lines at the foot of the cell become an underline in the cell's
// foreground colour.

#include <cstdint>

#include "console/terminal/colour.h"
#include "console/vga/palette.h"

namespace console::terminal {

struct Look {
  std::uint8_t character = 0x20;  // code page 437; 0x20 whenever no glyph pixel shows
  std::uint8_t foreground = 0;    // VGA colour; 0 when nothing is drawn in it
  std::uint8_t background = 0;    // VGA colour (0-7)
  bool underline = false;         // the VGA cursor, in the foreground colour
  // The terminal's own cursor stands here and takes its colour from the cell's foreground, as
  // the VGA's hardware cursor does on the Linux console: the foreground matters even for a
  // space.
  bool holds_cursor = false;
  // Only the background matters: a space with no cursor on it.
  bool blank() const { return character == 0x20 && !underline && !holds_cursor; }
  friend bool operator==(const Look&, const Look&) = default;
};

// Inline: the encoder asks for every changed cell of every frame.
inline Look look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible,
                    ColourMode mode) {
  const std::uint8_t foreground = vga::foreground(attribute);
  const std::uint8_t background = vga::background(attribute);
  // 0x00 and 0xFF are blank glyphs in the VGA font, like the space.
  const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
  const bool hidden =
      (vga::blinks(attribute) && !blink_visible) || foreground == background || blank;
  if (mode == ColourMode::none) return {hidden ? std::uint8_t{0x20} : character, 0, 0};
  if (hidden) return {0x20, 0, background};
  return {character, foreground, background};
}

// The cell under the VGA cursor while the cursor is lit (8 refreshes of every 16, on its own
// rhythm): underlined in its foreground colour, unless that colour is the background's and the
// cursor cannot be seen. A blinking character in its hidden half leaves the underline alone.
Look cursor_look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible,
                    ColourMode mode);

// The cell under the terminal's own cursor where that cursor is the VGA's (CursorStyle::
// terminal): as look_of, with the foreground of the attribute kept for the cursor's colour.
Look terminal_cursor_look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible,
                             ColourMode mode);

// How wide a terminal may draw a glyph. Ambiguous glyphs (East Asian Width "A") are one
// column in most terminals and two in some CJK setups; emoji-capable glyphs may be drawn as
// wide emoji. After either, the encoder does not trust its idea of the cursor column.
enum class GlyphWidth { narrow, ambiguous, emoji };

GlyphWidth glyph_width(std::uint8_t character);

// Whether the user's locale makes terminals draw ambiguous-width glyphs two columns wide: the
// first set and non-empty of LC_ALL, LC_CTYPE and LANG (the order POSIX gives them) names a
// Japanese, Korean or Chinese locale. Null pointers are unset variables.
bool ambiguous_wide_locale(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace console::terminal
