#pragma once
// What a VGA card shows of one cell at a moment, reduced to what a terminal can draw: a glyph
// in a foreground colour on a background colour. A blinking character in its hidden half of
// the blink period, a glyph with no lit pixels, or a glyph drawn in its own background colour
// all look like a space, and for a space only the background matters.

#include <cstdint>

#include "console/terminal/colour.h"

namespace console::terminal {

struct Look {
  std::uint8_t character = 0x20;  // code page 437; 0x20 whenever no glyph pixel shows
  std::uint8_t foreground = 0;    // VGA colour; 0 when the character is a space
  std::uint8_t background = 0;    // VGA colour (0-7)
  bool blank() const { return character == 0x20; }
  friend bool operator==(const Look&, const Look&) = default;
};

Look look_of(std::uint8_t character, std::uint8_t attribute, bool blink_visible, ColourMode mode);

// How wide a terminal may draw a glyph. Ambiguous glyphs (East Asian Width "A") are one
// column in most terminals and two in some CJK setups; emoji-capable glyphs may be drawn as
// wide emoji. After either, the encoder does not trust its idea of the cursor column.
enum class GlyphWidth { narrow, ambiguous, emoji };

GlyphWidth glyph_width(std::uint8_t character);

}  // namespace console::terminal
