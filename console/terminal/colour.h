#pragma once
// How the 16 VGA colours reach a terminal: the colour mode its environment offers, and the
// SGR parameters that select a VGA colour in that mode.

#include <cstdint>
#include <string>

#include "console/terminal/terminfo.h"
#include "console/vga/palette.h"

namespace console::terminal {

enum class ColourMode {
  truecolor,   // 24-bit colour: the exact VGA palette
  palette256,  // the nearest of the 256-colour palette's indices 16-255
  ansi16,      // the 16 ANSI colours, reordered from VGA order
  none,        // NO_COLOR: glyphs only
};

// What the choice depends on: environment variables (a null pointer is an unset variable) and
// the terminal's description in the terminfo database.
struct ColourEnvironment {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* no_color = nullptr;
  TerminfoColours terminfo{};
};

// Nothing is asked of the terminal, so the choice works the same over ssh, which forwards
// TERM but not COLORTERM. The first rule that holds decides:
//   1. NO_COLOR set and not empty: no colour.
//   2. COLORTERM is truecolor or 24bit: truecolor.
//   3. The terminfo description has RGB or Tc: truecolor.
//   4. TERM is a -direct variant (xterm-direct, kitty-direct, ...): truecolor.
//   5. TERM names a terminal known to have truecolor (kitty, alacritty, foot, wezterm, ...):
//      truecolor.
//   6. TERM names 256 colours, or its description has at least 256: the 256-colour palette.
//   7. Anything else: the 16 ANSI colours.
ColourMode choose_colour_mode(const ColourEnvironment& environment);

// Rule 5: TERM's first part (before any '-'; after "xterm-" for xterm-kitty and the like) is
// one of the terminals that colour-detection libraries know to have truecolor.
bool known_truecolor_terminal(const char* term);

const char* to_string(ColourMode mode);

// Whether the terminal takes SGR 90-97 as bold plus a colour and keeps bold on through 30-37
// until SGR 22: the Linux console (TERM linux or linux-*). Elsewhere they are only colours.
bool bright_sets_bold(const char* term);

// The colour of index 16-255 of the 256-colour palette as xterm defines it: a 6x6x6 cube from
// index 16, then 24 greys.
vga::Rgb palette256_colour(int index);

// Index into the 256-colour palette nearest to VGA colour `vga` (0-15), from 16-255 only:
// users' themes redefine 0-15.
std::uint8_t nearest_palette256(std::uint8_t vga);

// The ANSI colour number (0-7) of a VGA colour's low three bits: VGA counts blue as 1, ANSI
// counts red as 1.
std::uint8_t ansi_of_vga(std::uint8_t vga);

// Appends the SGR parameters (no CSI, no final 'm') that make VGA colour `vga` the
// foreground or the background. Nothing in ColourMode::none.
void append_foreground(std::string& out, ColourMode mode, std::uint8_t vga);
void append_background(std::string& out, ColourMode mode, std::uint8_t vga);

}  // namespace console::terminal
