#pragma once
// What a terminal emulator should show for a screen memory, judged cell by cell from the VGA
// rules alone: a glyph shows in its foreground colour unless it is blank, blinking in the
// hidden phase, or drawn in its own background colour; the background always shows.

#include <string>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "support/terminal_emulator.h"

namespace testing_support {

// The emulator's colour description for a VGA colour in a colour mode.
std::string expected_colour(console::terminal::ColourMode mode, std::uint8_t vga);

// Empty when every cell matches; else the first mismatches, one a line.
std::string screen_mismatches(const TerminalEmulator& emulator, const console::Memory& memory,
                              console::terminal::ColourMode mode, bool blink_visible);

// Empty when the emulator shows the memory in one of the two blink phases (the whole screen
// in the same one); else the mismatches of both.
std::string mismatches_in_either_phase(const TerminalEmulator& emulator,
                                       const console::Memory& memory,
                                       console::terminal::ColourMode mode);

}  // namespace testing_support
