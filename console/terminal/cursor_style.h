#pragma once
// How the VGA cursor reaches the terminal. Most terminals draw their own cursor in a shape and
// rhythm of their own, so the picture draws the VGA's (an underline in the cell's foreground
// colour, blinking on the VGA's counter) and the terminal's cursor stays hidden. On the Linux
// console the terminal's cursor is the VGA's hardware cursor, with the hardware's own shape,
// colour and rhythm, and the console has no underline in colour text: there the terminal's
// cursor stands at the VGA cursor's cell instead.

namespace console::terminal {

enum class CursorStyle {
  drawn,     // drawn in the picture; the terminal's cursor hidden
  terminal,  // the terminal's own cursor, at the VGA cursor's cell
};

// The terminal's own cursor for the Linux console (TERM linux or linux-*), else drawn.
CursorStyle cursor_style_for(const char* term);

}  // namespace console::terminal
