/*
 * Prices the cursor moves inside the picture once at start-up, and turns a chosen move into
 * terminal bytes. make_tables stores the cheapest kind and its length for each row step and column
 * pair, best_plan adds those lengths up and compares them with CUP, and write_move spells out the
 * winner. The length functions must agree byte for byte with what Writer emits, or the choice is
 * no longer the shortest. plan_move makes its own plan, while write_plan takes one made earlier
 * for the same cursor.
 */
#include "console/terminal/moves.h"

#include "console/terminal/move_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace console::terminal {

namespace {

// Holds for 0 to 999, the same range that Writer::number can write.
int digits(int value) {
  return value >= 100 ? 3 : value >= 10 ? 2 : 1;
}

// ESC [ n final, with n left out when it is 1.
int csi_length(int count) {
  // ESC, the bracket and the final byte make the 3, so a count of 12 costs 5 bytes and a count of
  // 1 costs 3.
  return 3 + (count == 1 ? 0 : digits(count));
}

// ESC [ n final, where n defaults to 1 and `position` counts from 0 (CHA, VPA).
int position_length(int position) {
  return 3 + (position == 0 ? 0 : digits(position + 1));
}

// CUP with 1-based parameters, leaving out what defaults to 1.
int cup_length(int row, int column) {
  if (row == 0 && column == 0) return 3;
  // The row is counted even when it is 1, because a column parameter has to follow it: row 0,
  // column 4 is ESC [ 1 ; 5 H, 3 + 1 + 2 = 6 bytes.
  return 3 + digits(row + 1) + (column > 0 ? 1 + digits(column + 1) : 0);
}

// Repeating a one-step control beats its CSI form only for a few steps.
constexpr int longest_repeat = 4;

using move_tables::Horizontal;
using move_tables::Vertical;

// Advances `at` past each byte without a bounds check, so the caller must provide room for the
// whole move.
struct Writer {
  char* at;
  void put(char c) { *at++ = c; }
  void number(int value) {
    if (value >= 100) {
      put(static_cast<char>('0' + value / 100));
      value %= 100;
      // The tens digit is written even when it is zero, so that 105 does not come out as 15.
      put(static_cast<char>('0' + value / 10));
    } else if (value >= 10) {
      put(static_cast<char>('0' + value / 10));
    }
    put(static_cast<char>('0' + value % 10));
  }
  void csi(int count, char final_byte) {
    put('\x1b');
    put('[');
    if (count != 1) number(count);
    put(final_byte);
  }
  void position(int place, char final_byte) {
    put('\x1b');
    put('[');
    if (place != 0) number(place + 1);
    put(final_byte);
  }
  void cup(int row, int column) {
    put('\x1b');
    put('[');
    if (row > 0 || column > 0) number(row + 1);
    if (column > 0) {
      put(';');
      number(column + 1);
    }
    put('H');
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
  // CHA is absolute and works from an unknown column, so it is the starting choice. A rival must
  // be strictly shorter, and ties go to whichever was considered first.
  Within best{Horizontal::cha, position_length(to)};
  const auto consider = [&](Horizontal kind, int length) {
    if (length < best.length) best = {kind, length};
  };
  if (to == 0) consider(Horizontal::carriage_return, 1);
  if (known) {
    const int step = to - from;
    if (step > 0) consider(Horizontal::cuf, csi_length(step));
    // From column 20 to 16, CHA costs 5 bytes (ESC [ 17 G) and four backspaces cost 4. CUB also
    // costs 4 and does not displace them.
    if (step < 0 && -step <= longest_repeat) consider(Horizontal::backspace, -step);
    if (step < 0) consider(Horizontal::cub, csi_length(-step));
  }
  return best;
}

move_tables::Tables make_tables() {
  using namespace move_tables;
  Tables t;
  for (int from = 0; from < most_columns; ++from) {
    for (int to = 0; to < most_columns; ++to) {
      const Within within = within_row(true, from, to);
      t.within[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] =
          static_cast<std::uint8_t>(within.length);
      t.within_kind[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = within.kind;
    }
  }
  for (int to = 0; to < most_columns; ++to) {
    // The 0 is a placeholder that within_row does not read when the column is unknown; only CHA
    // and CR compete then.
    const Within within = within_row(false, 0, to);
    t.within_unknown[static_cast<std::size_t>(to)] = static_cast<std::uint8_t>(within.length);
    t.within_unknown_kind[static_cast<std::size_t>(to)] = within.kind;
  }
  for (int row = 0; row < most_rows; ++row) {
    t.vpa[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(position_length(row));
    for (int column = 0; column < most_columns; ++column) {
      t.cup[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
          static_cast<std::uint8_t>(cup_length(row, column));
    }
  }
  for (int step = -(most_rows - 1); step <= most_rows - 1; ++step) {
    // The entry for step 0 stays zero; best_plan returns for a move within the row before it looks
    // up a step.
    if (step == 0) continue;
    const int count = std::abs(step);
    const auto index = static_cast<std::size_t>(most_rows + step);
    for (const bool bare : {false, true}) {
      Vertical kind = step > 0 ? Vertical::cud : Vertical::cuu;
      int length = csi_length(count);
      const auto consider = [&](Vertical other, int other_length) {
        if (other_length < length) {
          kind = other;
          length = other_length;
        }
      };
      if (count <= longest_repeat) {
        if (step > 0 && bare) consider(Vertical::line_feed, count);
        // Wins for a single step only, 2 bytes against 3 for the CSI form. Two steps tie at 4 and
        // keep CUD or CUU.
        consider(step > 0 ? Vertical::index : Vertical::reverse_index, 2 * count);
      }
      t.keep[bare ? 1 : 0][index] = static_cast<std::uint8_t>(length);
      t.keep_kind[bare ? 1 : 0][index] = kind;
    }
    Vertical kind = step > 0 ? Vertical::cnl : Vertical::cpl;
    int length = csi_length(count);
    // CR first: whether or not the tty turns LF into CR LF, each LF then starts a row.
    if (step > 0 && count <= longest_repeat && 1 + count < length) {
      // Reached for one or two steps: CR and two LFs take 3 bytes against 4 for ESC [ 2 E, while
      // three steps tie at 4 and keep CNL.
      kind = Vertical::newline;
      length = 1 + count;
    }
    t.to_start[index] = static_cast<std::uint8_t>(length);
    t.to_start_kind[index] = kind;
  }
  return t;
}

bool inside(int row, int column) {
  return row >= 0 && row < move_tables::most_rows && column >= 0 &&
         column < move_tables::most_columns;
}

}  // namespace

// Filled during static initialization, so static initializers in other source files must not plan
// moves.
const move_tables::Tables move_tables::tables = make_tables();

namespace {

// The vertical part goes out first, because newline, CNL and CPL leave the cursor in column 0, and
// a from_start plan counts its horizontal part from there.
void write_move(Writer& writer, const TerminalCursor& from, int row, int column,
                const move_tables::Plan& plan) {
  if (plan.cup) {
    writer.cup(row, column);
    return;
  }
  const int steps = std::abs(row - from.row);
  switch (plan.vertical) {
    case Vertical::none:
      break;
    case Vertical::newline:
      writer.put('\r');
      writer.repeat("\n", 1, steps);
      break;
    case Vertical::line_feed:
      writer.repeat("\n", 1, steps);
      break;
    case Vertical::index:
      // The literal is split because a hex escape takes in every hex digit that follows, and D is
      // one.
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
      break;
    case Vertical::cpl:
      writer.csi(steps, 'F');
      break;
  }
  // With an unknown column from.column means nothing, but then the plan holds only CR or CHA,
  // which do not use `start`.
  const int start = plan.from_start ? 0 : from.column;
  switch (plan.horizontal) {
    case Horizontal::none:
      break;
    case Horizontal::carriage_return:
      writer.put('\r');
      break;
    case Horizontal::backspace:
      writer.repeat("\b", 1, start - column);
      break;
    case Horizontal::cub:
      writer.csi(start - column, 'D');
      break;
    case Horizontal::cuf:
      writer.csi(column - start, 'C');
      break;
    case Horizontal::cha:
      writer.position(column, 'G');
      break;
  }
}

}  // namespace

MoveBytes plan_move(const TerminalCursor& cursor, int row, int column, bool bare_line_feed) {
  MoveBytes move;
  if (cursor.at(row, column)) return move;
  Writer writer{move.bytes};
  // The tables cover only the picture, so a target outside it gets CUP directly, without a lookup.
  if (!inside(row, column)) {
    writer.cup(row, column);
  } else {
    TerminalCursor from = cursor;
    // A cursor outside the tables would index past their ends. Marking its row unknown makes
    // best_plan settle on CUP before any such lookup. An unknown column is passed as 0, so that
    // only the row is tested.
    if (!inside(from.row, from.column_known ? from.column : 0)) from.row_known = false;
    write_move(writer, from, row, column,
               move_tables::best_plan(from, row, column, bare_line_feed));
  }
  move.length = static_cast<int>(writer.at - move.bytes);
  return move;
}

char* move_tables::write_plan(char* at, TerminalCursor& cursor, int row, int column,
                              const Plan& plan) {
  Writer writer{at};
  // Length 0 means the cursor already stands on the cell, and nothing is written.
  if (plan.length > 0) write_move(writer, cursor, row, column, plan);
  // Updated only after write_move, which works out its steps from the old position.
  cursor = {row, column, true, true};
  return writer.at;
}

void append_move(std::string& out, TerminalCursor& cursor, int row, int column,
                 bool bare_line_feed) {
  const MoveBytes move = plan_move(cursor, row, column, bare_line_feed);
  out.append(move.bytes, static_cast<std::size_t>(move.length));
  cursor = {row, column, true, true};
}

// Builds the whole move in a local buffer just to count it; the caller's cursor stays as it was.
int move_length(const TerminalCursor& cursor, int row, int column, bool bare_line_feed) {
  return plan_move(cursor, row, column, bare_line_feed).length;
}

}  // namespace console::terminal
