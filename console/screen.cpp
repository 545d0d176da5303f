/*
 * Keeps the text screen as pairs of character and attribute bytes; writing and clearing both leave
 * the cursor on a cell of the screen, so the next write can index memory without a range check.
 */
#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {
constexpr int tab_width = 8;
constexpr std::uint8_t blank = 0x20;
constexpr std::uint16_t row_bytes = 2 * columns;
}  // namespace

Screen::Screen(std::uint8_t clear_attribute)
    : clear_attribute_(static_cast<std::uint8_t>(clear_attribute & 0x7F)) {
  clear();
}

void Screen::clear() {
  for (int row = 0; row < rows; ++row) blank_row(row);
  cursor_ = Cursor{};
}

void Screen::blank_row(int row) {
  const auto start = memory_.begin() + cell_offset(row, 0);
  for (auto cell = start; cell != start + row_bytes; cell += 2) {
    cell[0] = blank;
    cell[1] = clear_attribute_;
  }
}

void Screen::next_row() {
  cursor_.column = 0;
  if (cursor_.row < rows - 1) {
    ++cursor_.row;
    return;
  }
  // The ranges overlap, but the copy runs forward and its destination lies before its source, so
  // no byte is overwritten before it is read.
  std::copy(memory_.begin() + row_bytes, memory_.end(), memory_.begin());
  blank_row(rows - 1);
}

void Screen::write(std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\n':
        next_row();
        break;
      case '\t':
        // Column 10 goes to 16; columns 72 to 79 give 80, past the row's end, hence the wrap.
        cursor_.column = (cursor_.column / tab_width + 1) * tab_width;
        if (cursor_.column >= columns) next_row();
        break;
      default:
        memory_[cell_offset(cursor_.row, cursor_.column)] = static_cast<std::uint8_t>(c);
        if (++cursor_.column == columns) next_row();
        break;
    }
  }
}

}  // namespace console
