#include "console/terminal/moves.h"

#include <array>

namespace console::terminal {

namespace {

int digits(int value) {
  return value >= 100 ? 3 : value >= 10 ? 2 : 1;
}

// Rows and columns count to 81 at most: each number's digits, ready to append.
struct Decimals {
  std::array<std::array<char, 3>, 100> text{};
  Decimals() {
    for (int value = 0; value < 100; ++value) {
      text[static_cast<std::size_t>(value)] = {
          static_cast<char>(value >= 10 ? '0' + value / 10 : '0' + value),
          static_cast<char>('0' + value % 10), 0};
    }
  }
};

const Decimals decimals;

void append_decimal(std::string& out, int value) {
  out.append(decimals.text[static_cast<std::size_t>(value)].data(),
             static_cast<std::size_t>(digits(value)));
}

// ESC [ n final, with n left out when it is 1.
int csi_length(int count) {
  return 3 + (count == 1 ? 0 : digits(count));
}

void append_csi(std::string& out, int count, char final_byte) {
  out += "\x1b[";
  if (count != 1) append_decimal(out, count);
  out += final_byte;
}

// CUP with 1-based parameters, leaving out what defaults to 1.
int cup_length(int row, int column) {
  if (row == 0 && column == 0) return 3;
  return 3 + digits(row + 1) + (column > 0 ? 1 + digits(column + 1) : 0);
}

void append_cup(std::string& out, int row, int column) {
  out += "\x1b[";
  if (row > 0 || column > 0) append_decimal(out, row + 1);
  if (column > 0) {
    out += ';';
    append_decimal(out, column + 1);
  }
  out += 'H';
}

enum class Move { cup, carriage_return, cha, cuf, backspace, cub, next_row };

}  // namespace

void append_move(std::string& out, TerminalCursor& cursor, int row, int column) {
  if (cursor.at(row, column)) return;
  Move best = Move::cup;
  int best_length = cup_length(row, column);
  const auto consider = [&](Move move, int length) {
    if (length < best_length) {
      best = move;
      best_length = length;
    }
  };
  if (cursor.row_known && cursor.row == row) {
    if (column == 0) {
      consider(Move::carriage_return, 1);
    } else {
      consider(Move::cha, csi_length(column + 1));
    }
    if (cursor.column_known) {
      const int step = column - cursor.column;
      if (step > 0) consider(Move::cuf, csi_length(step));
      if (step == -1) consider(Move::backspace, 1);
      if (step < 0) consider(Move::cub, csi_length(-step));
    }
  } else if (cursor.row_known && row == cursor.row + 1 && column == 0) {
    // Never a bare LF: it would scroll on the bottom row, and the picture never needs that.
    consider(Move::next_row, 2);
  }
  switch (best) {
    case Move::cup:
      append_cup(out, row, column);
      break;
    case Move::carriage_return:
      out += '\r';
      break;
    case Move::cha:
      append_csi(out, column + 1, 'G');
      break;
    case Move::cuf:
      append_csi(out, column - cursor.column, 'C');
      break;
    case Move::backspace:
      out += '\b';
      break;
    case Move::cub:
      append_csi(out, cursor.column - column, 'D');
      break;
    case Move::next_row:
      out += "\r\n";
      break;
  }
  cursor = {row, column, true, true};
}

int move_length(const TerminalCursor& cursor, int row, int column) {
  std::string scratch;
  TerminalCursor copy = cursor;
  append_move(scratch, copy, row, column);
  return static_cast<int>(scratch.size());
}

}  // namespace console::terminal
