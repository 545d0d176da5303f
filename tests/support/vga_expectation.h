#pragma once
// What a terminal emulator should show for a screen memory, judged cell by cell from the VGA
// rules alone: a glyph shows in its foreground colour unless it is blank, blinking in the
// hidden phase, or drawn in its own background colour; the background always shows. Where the
// VGA cursor is judged too, its two scan lines are an underline in its cell's foreground
// colour while it is lit, and no other cell is underlined.

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "console/vga/timing.h"
#include "support/terminal_emulator.h"

namespace testing_support {

// A terminal's cells, however they are read (libvterm, xterm.js).
using CellReader = std::function<EmulatorCell(int row, int column)>;

// The emulator's colour description for a VGA colour in a colour mode.
std::string expected_colour(console::terminal::ColourMode mode, std::uint8_t vga);

// Empty when every cell matches; else the first mismatches, one a line. Underlines are not
// judged.
std::string screen_mismatches(const TerminalEmulator& emulator, const console::Memory& memory,
                              console::terminal::ColourMode mode, bool blink_visible);

// The same for any terminal's cells at a moment of the blink counter, with the VGA cursor at
// `cursor` judged as well (drawn while phase.cursor holds).
std::string screen_mismatches(const CellReader& cells, const console::Memory& memory,
                              console::terminal::ColourMode mode, console::vga::BlinkPhase phase,
                              console::Cursor cursor);

// Empty when the emulator shows the memory in one of the two blink phases (the whole screen
// in the same one); else the mismatches of both. Underlines are not judged.
std::string mismatches_in_either_phase(const TerminalEmulator& emulator,
                                       const console::Memory& memory,
                                       console::terminal::ColourMode mode);

// Empty when the cells show the memory at one of the four moments of the blink counter (the
// characters' phase and the cursor's, each shown or hidden); else the mismatches at each, the
// nearest first.
std::string mismatches_in_any_phase(const CellReader& cells, const console::Memory& memory,
                                    console::terminal::ColourMode mode, console::Cursor cursor);

// Those of the four moments at which the cells show the memory (more than one where the screen
// has no blinking glyph, or the cursor cannot be seen).
std::vector<console::vga::BlinkPhase> phases_shown(const CellReader& cells,
                                                   const console::Memory& memory,
                                                   console::terminal::ColourMode mode,
                                                   console::Cursor cursor);

// How many cells differ from the memory at the best of those four moments: 0 when one matches.
int fewest_mismatches(const CellReader& cells, const console::Memory& memory,
                      console::terminal::ColourMode mode, console::Cursor cursor);

}  // namespace testing_support
