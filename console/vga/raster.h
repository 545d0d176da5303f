#pragma once
// What a VGA card puts on the monitor for the text screen: 720x400 pixels in the 16 colours,
// 9x8 pixels a cell.

#include <array>
#include <cstdint>

#include "console/screen.h"
#include "console/vga/timing.h"

namespace console::vga {

inline constexpr int cell_width = 9;
inline constexpr int cell_height = 8;
inline constexpr int picture_width = columns * cell_width;  // 720
inline constexpr int picture_height = rows * cell_height;   // 400

// One palette index (0-15) per pixel, row after row.
using Picture = std::array<std::uint8_t, picture_width * picture_height>;

// Draws the screen with blinking characters and the cursor in the given phase
// (blink_phase(refresh) for a moment of the show).
void rasterise(const Memory& memory, Cursor cursor, BlinkPhase phase, Picture& picture);

// One cell's pixels, row after row, as rasterise draws them in the picture: for a presenter that
// redraws only the cells that changed.
using Cell = std::array<std::uint8_t, cell_width * cell_height>;
void rasterise_cell(const Memory& memory, Cursor cursor, BlinkPhase phase, int row, int column,
                    Cell& cell);

// Whether the cursor stands in the cell (a cursor off the screen stands in none).
inline bool cursor_in(Cursor cursor, int row, int column) {
  return cursor.row == row && cursor.column == column;
}

}  // namespace console::vga
