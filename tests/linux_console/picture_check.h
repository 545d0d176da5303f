#pragma once
// QEMU's picture of a booted console against osmer's own VGA picture of the screen expected
// there, pixel by pixel, cell by cell.
//
// On a VGA text console the picture is the whole 720x400 of 9x8 cells. On a framebuffer
// console (vesafb, efifb) the cells are the font's 8 pixels wide with no ninth column, so the
// expected picture is the VGA's with each cell's ninth column left out, at the screen's
// top-left; the rest of the screen must be black.

#include <string>
#include <vector>

#include "console/screen.h"
#include "linux_console/vga_snapshot.h"

namespace linux_console {

enum class Display { vga_text, framebuffer };

struct PictureCheck {
  std::string size_error;            // the picture's size is not the display's
  std::vector<int> differing_cells;  // row * 80 + column, in screen order
  int differing_pixels = 0;          // in the cells
  int stray_pixels = 0;              // not black outside the 80x50 cells
  bool same() const { return size_error.empty() && differing_cells.empty() && stray_pixels == 0; }
};

// Allowed in the cursor's cell, on scan lines 6-7, the cursor in the cell's foreground colour:
// the hardware cursor, which QEMU blinks on a timer of its own, or fbcon's, a line it blinks
// on its own timer. On a VGA text console also QEMU's own ninth column, which repeats the
// eighth for characters 0xB0-0xDF where a VGA does so for 0xC0-0xDF only.
// On a console wider than 80 columns, a line of text may go on past the 80th column: the
// pixels there on text row `longer_row` are left unchecked.
PictureCheck check_picture(const VgaSnapshot& snapshot, const console::Memory& expected,
                           bool blink_visible, console::Cursor cursor, Display display,
                           int longer_row = -1);

// "N pixels differ in M cells, the first in row R column C", and the stray pixels; empty
// when the pictures agree.
std::string describe(const PictureCheck& check);

// Every pixel shows one of the two blink phases: a picture taken while the console redrew
// the blinking cells, which on a framebuffer may be caught half drawn.
bool between_phases(const VgaSnapshot& snapshot, const console::Memory& expected,
                    console::Cursor cursor, Display display);

}  // namespace linux_console
