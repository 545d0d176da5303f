#pragma once
// How the 16 VGA colours reach a terminal: the colour mode its environment offers, and the
// SGR parameters that select a VGA colour in that mode.

#include <cstdint>
#include <string>

namespace console::terminal {

enum class ColourMode {
  truecolor,   // 24-bit colour: the exact VGA palette
  palette256,  // the nearest of the 256-colour palette's indices 16-255
  ansi16,      // the 16 ANSI colours, reordered from VGA order
  none,        // NO_COLOR: glyphs only
};

// The environment variables the choice depends on; a null pointer is an unset variable.
struct ColourEnvironment {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* no_color = nullptr;
};

// NO_COLOR (set and not empty) wins; then COLORTERM=truecolor/24bit or a TERM ending in
// "-direct" gives truecolor; a TERM naming 256 colours gives the 256-colour palette; anything
// else gets the 16 ANSI colours.
ColourMode choose_colour_mode(const ColourEnvironment& environment);

const char* to_string(ColourMode mode);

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
