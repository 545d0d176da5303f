#include "console/terminal/moves.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace console::terminal {

namespace {

int digits(int value) {
  return value >= 100 ? 3 : value >= 10 ? 2 : 1;
}

// ESC [ n final, with n left out when it is 1.
int csi_length(int count) {
  return 3 + (count == 1 ? 0 : digits(count));
}

// ESC [ n final, where n defaults to 1 and `position` counts from 0 (CHA, VPA).
int position_length(int position) {
  return 3 + (position == 0 ? 0 : digits(position + 1));
}

// CUP with 1-based parameters, leaving out what defaults to 1.
int cup_length(int row, int column) {
  if (row == 0 && column == 0) return 3;
  return 3 + digits(row + 1) + (column > 0 ? 1 + digits(column + 1) : 0);
}

// Repeating a one-step control beats its CSI form only for a few steps.
constexpr int longest_repeat = 4;

enum class Vertical { none, newline, line_feed, index, cud, reverse_index, cuu, vpa, cnl, cpl };
enum class Horizontal { none, carriage_return, backspace, cub, cuf, cha };

struct Writer {
  MoveBytes& move;
  void put(char c) { move.bytes[move.length++] = c; }
  void number(int value) {
    if (value >= 100) put(static_cast<char>('0' + value / 100));
    if (value >= 10) put(static_cast<char>('0' + value / 10 % 10));
    put(static_cast<char>('0' + value % 10));
  }
  void csi(int count, char final_byte) {
    put('\x1b');
    put('[');
    if (count != 1) number(count);
    put(final_byte);
  }
  void position(int at, char final_byte) {
    put('\x1b');
    put('[');
    if (at != 0) number(at + 1);
    put(final_byte);
  }
  void repeat(const char* bytes, int length, int times) {
    for (int n = 0; n < times; ++n) {
      for (int i = 0; i < length; ++i) put(bytes[i]);
    }
  }
};

struct Within {
  Horizontal kind = Horizontal::none;
  int length = 0;
};

// The cheapest move within the row, from `from` (or an unknown column) to `to`.
Within within_row(bool known, int from, int to) {
  if (known && from == to) return {};
  Within best{Horizontal::cha, position_length(to)};
  const auto consider = [&](Horizontal kind, int length) {
    if (length < best.length) best = {kind, length};
  };
  if (to == 0) consider(Horizontal::carriage_return, 1);
  if (known) {
    const int step = to - from;
    if (step > 0) consider(Horizontal::cuf, csi_length(step));
    if (step < 0 && -step <= longest_repeat) consider(Horizontal::backspace, -step);
    if (step < 0) consider(Horizontal::cub, csi_length(-step));
  }
  return best;
}

void write_within(Writer& writer, Within within, int from, int to) {
  switch (within.kind) {
    case Horizontal::none:
      break;
    case Horizontal::carriage_return:
      writer.put('\r');
      break;
    case Horizontal::backspace:
      writer.repeat("\b", 1, from - to);
      break;
    case Horizontal::cub:
      writer.csi(from - to, 'D');
      break;
    case Horizontal::cuf:
      writer.csi(to - from, 'C');
      break;
    case Horizontal::cha:
      writer.position(to, 'G');
      break;
  }
}

}  // namespace

MoveBytes plan_move(const TerminalCursor& cursor, int row, int column, bool bare_line_feed) {
  MoveBytes move;
  if (cursor.at(row, column)) return move;
  Writer writer{move};
  // Each way is a move between rows, then one within the row; or CUP.
  int best_length = cup_length(row, column);
  Vertical best_vertical = Vertical::none;
  Within best_within{};
  bool cup = true;
  const auto consider = [&](Vertical vertical, int vertical_length, bool known, int from) {
    const Within within = within_row(known, from, column);
    if (vertical_length + within.length < best_length) {
      best_length = vertical_length + within.length;
      best_vertical = vertical;
      best_within = within;
      cup = false;
    }
  };
  const int step = row - cursor.row;
  const int steps = std::abs(step);
  const bool known = cursor.column_known;
  if (!cursor.row_known) {
    // Only CUP.
  } else if (step == 0) {
    consider(Vertical::none, 0, known, cursor.column);
  } else {
    consider(Vertical::vpa, position_length(row), known, cursor.column);
    if (step > 0) {
      if (bare_line_feed && steps <= longest_repeat) {
        consider(Vertical::line_feed, steps, known, cursor.column);
      }
      if (steps <= longest_repeat) {
        // CR first: whether or not the tty turns LF into CR LF, each LF then starts a row.
        consider(Vertical::newline, 1 + steps, true, 0);
        consider(Vertical::index, 2 * steps, known, cursor.column);
      }
      consider(Vertical::cud, csi_length(steps), known, cursor.column);
      consider(Vertical::cnl, csi_length(steps), true, 0);
    } else {
      if (steps <= longest_repeat) {
        consider(Vertical::reverse_index, 2 * steps, known, cursor.column);
      }
      consider(Vertical::cuu, csi_length(steps), known, cursor.column);
      consider(Vertical::cpl, csi_length(steps), true, 0);
    }
  }

  if (cup) {
    writer.position(row, 'H');
    if (column > 0) {
      move.length -= 1;
      if (row == 0) writer.put('1');
      writer.put(';');
      writer.number(column + 1);
      writer.put('H');
    }
    return move;
  }
  int from = cursor.column;
  switch (best_vertical) {
    case Vertical::none:
      break;
    case Vertical::newline:
      writer.put('\r');
      writer.repeat("\n", 1, steps);
      from = 0;
      break;
    case Vertical::line_feed:
      writer.repeat("\n", 1, steps);
      break;
    case Vertical::index:
      writer.repeat(
          "\x1b"
          "D",
          2, steps);
      break;
    case Vertical::cud:
      writer.csi(steps, 'B');
      break;
    case Vertical::reverse_index:
      writer.repeat(
          "\x1b"
          "M",
          2, steps);
      break;
    case Vertical::cuu:
      writer.csi(steps, 'A');
      break;
    case Vertical::vpa:
      writer.position(row, 'd');
      break;
    case Vertical::cnl:
      writer.csi(steps, 'E');
      from = 0;
      break;
    case Vertical::cpl:
      writer.csi(steps, 'F');
      from = 0;
      break;
  }
  write_within(writer, best_within, from, column);
  return move;
}

void append_move(std::string& out, TerminalCursor& cursor, int row, int column,
                 bool bare_line_feed) {
  const MoveBytes move = plan_move(cursor, row, column, bare_line_feed);
  out.append(move.bytes, static_cast<std::size_t>(move.length));
  cursor = {row, column, true, true};
}

namespace {

// The same choice as plan_move's, in table lookups: the move's length only, which the
// encoder asks for many times for each cell it draws.
struct MoveLengths {
  static constexpr int size = 256;  // rows and columns of any terminal osmer draws on
  std::array<std::array<std::uint8_t, 80>, 80> within{};  // from a known column to another
  std::array<std::uint8_t, 80> within_unknown{};          // from an unknown column
  std::array<std::uint8_t, 80> position{};                // VPA or CHA to a row or column
  // Moves between rows by `steps` (index 50 + step): keeping the column, with and without
  // bare line feeds, and to the row's start.
  std::array<std::array<std::uint8_t, 101>, 2> keep{};
  std::array<std::uint8_t, 101> to_start{};
  MoveLengths() {
    for (int from = 0; from < 80; ++from) {
      for (int to = 0; to < 80; ++to) {
        within[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] =
            static_cast<std::uint8_t>(within_row(true, from, to).length);
      }
    }
    for (int to = 0; to < 80; ++to) {
      within_unknown[static_cast<std::size_t>(to)] =
          static_cast<std::uint8_t>(within_row(false, 0, to).length);
      position[static_cast<std::size_t>(to)] = static_cast<std::uint8_t>(position_length(to));
    }
    for (int step = -50; step <= 50; ++step) {
      const int steps = std::abs(step);
      const auto index = static_cast<std::size_t>(50 + step);
      for (const bool bare : {false, true}) {
        int length = step == 0 ? 0 : csi_length(steps);
        if (step != 0 && steps <= longest_repeat) length = std::min(length, 2 * steps);
        if (bare && step > 0 && steps <= longest_repeat) length = std::min(length, steps);
        keep[bare ? 1 : 0][index] = static_cast<std::uint8_t>(length);
      }
      int start = step == 0 ? 1 : csi_length(steps);
      if (step > 0 && steps <= longest_repeat) start = std::min(start, 1 + steps);
      to_start[index] = static_cast<std::uint8_t>(start);
    }
  }
};

const MoveLengths move_lengths;

}  // namespace

int move_length(const TerminalCursor& cursor, int row, int column, bool bare_line_feed) {
  if (cursor.at(row, column)) return 0;
  const int cup = cup_length(row, column);
  if (!cursor.row_known || row < 0 || row >= 80 || column < 0 || column >= 80 || cursor.row < 0 ||
      cursor.row >= 80 || std::abs(row - cursor.row) > 50) {
    return cursor.row_known ? plan_move(cursor, row, column, bare_line_feed).length : cup;
  }
  const auto& table = move_lengths;
  const auto to = static_cast<std::size_t>(column);
  const auto step = static_cast<std::size_t>(50 + row - cursor.row);
  int vertical = table.keep[bare_line_feed ? 1 : 0][step];
  if (row != cursor.row)
    vertical = std::min<int>(vertical, table.position[static_cast<std::size_t>(row)]);
  const int within = cursor.column_known && cursor.column >= 0 && cursor.column < 80
                         ? table.within[static_cast<std::size_t>(cursor.column)][to]
                         : table.within_unknown[to];
  int best = std::min(cup, vertical + within);
  if (row != cursor.row) best = std::min<int>(best, table.to_start[step] + table.within[0][to]);
  return best;
}

}  // namespace console::terminal
