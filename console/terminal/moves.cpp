#include "console/terminal/moves.h"

namespace console::terminal {

namespace {

std::string csi(int count, char final_byte) {
  std::string text = "\x1b[";
  if (count != 1) text += std::to_string(count);
  text += final_byte;
  return text;
}

// CUP with 1-based parameters, leaving out what defaults to 1.
std::string cup(int row, int column) {
  std::string text = "\x1b[";
  if (row > 0 || column > 0) text += std::to_string(row + 1);
  if (column > 0) text += ';' + std::to_string(column + 1);
  text += 'H';
  return text;
}

void keep_shorter(std::string& best, std::string candidate) {
  if (candidate.size() < best.size()) best = std::move(candidate);
}

}  // namespace

void append_move(std::string& out, TerminalCursor& cursor, int row, int column) {
  if (cursor.at(row, column)) return;
  std::string best = cup(row, column);
  if (cursor.row_known && cursor.row == row) {
    keep_shorter(best, column == 0 ? std::string("\r") : csi(column + 1, 'G'));
    if (cursor.column_known) {
      const int step = column - cursor.column;
      if (step > 0) keep_shorter(best, csi(step, 'C'));
      if (step == -1) keep_shorter(best, "\b");
      if (step < 0) keep_shorter(best, csi(-step, 'D'));
    }
  } else if (cursor.row_known && row == cursor.row + 1 && column == 0) {
    // Never a bare LF: it would scroll on the bottom row, and the picture never needs that.
    keep_shorter(best, "\r\n");
  }
  out += best;
  cursor = {row, column, true, true};
}

}  // namespace console::terminal
