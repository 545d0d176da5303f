// The cheapest cursor moves, and where a terminal puts the cursor after them.

#include "console/terminal/moves.h"

#include <gtest/gtest.h>

#include <string>

#include "support/terminal_emulator.h"

namespace {

using console::terminal::TerminalCursor;
using testing_support::TerminalEmulator;

// One planned move: where the cursor is believed to be, the zero-based target cell, and the exact
// bytes expected. The last two values of `from` say whether its row and its column are known; a
// default `{}` knows neither.
struct MoveCase {
  const char* name;
  TerminalCursor from;
  int row;
  int column;
  const char* bytes;
  // True when the tty passes LF unchanged, so a line feed keeps its column. From row 3, column 10
  // to the cell below, true gives "\n", while false gives ESC D, because LF would go out as CR LF
  // and lose the column.
  bool bare_line_feed = false;
};

class CheapestMove : public testing::TestWithParam<MoveCase> {};

TEST_P(CheapestMove, IsChosen) {
  const MoveCase& c = GetParam();
  // A copy, because append_move moves the cursor it is given to the target, and move_length below
  // still needs the starting position.
  TerminalCursor cursor = c.from;
  std::string out;
  console::terminal::append_move(out, cursor, c.row, c.column, c.bare_line_feed);
  EXPECT_EQ(out, c.bytes);
  EXPECT_TRUE(cursor.at(c.row, c.column));
  EXPECT_EQ(console::terminal::move_length(c.from, c.row, c.column, c.bare_line_feed),
            static_cast<int>(out.size()));
}

// Targets count from 0 but the sequences count from 1, so row 12, column 40 becomes "13;41".
// Length decides between forms: three left is three backspaces, one byte shorter than ESC [3D,
// while five left is the four bytes of ESC [5D. The ESC D literal is split in two because D is a
// hex digit and would otherwise be read as part of \x1b.
INSTANTIATE_TEST_SUITE_P(
    Moves, CheapestMove,
    testing::Values(
        MoveCase{"already_there", {4, 9, true, true}, 4, 9, ""},
        MoveCase{"unknown_to_home", {}, 0, 0, "\x1b[H"},
        MoveCase{"unknown_to_row_start", {}, 12, 0, "\x1b[13H"},
        MoveCase{"unknown_anywhere", {}, 12, 40, "\x1b[13;41H"},
        MoveCase{"one_right", {3, 4, true, true}, 3, 5, "\x1b[C"},
        MoveCase{"several_right", {3, 4, true, true}, 3, 10, "\x1b[6C"},
        MoveCase{"one_left", {3, 4, true, true}, 3, 3, "\b"},
        MoveCase{"row_start", {3, 40, true, true}, 3, 0, "\r"},
        MoveCase{"column_unknown_same_row", {3, 0, true, false}, 3, 57, "\x1b[58G"},
        MoveCase{"next_row_start", {3, 79, true, false}, 4, 0, "\r\n"},
        MoveCase{"another_row_same_column", {3, 10, true, true}, 20, 10, "\x1b[21d"},
        MoveCase{"another_row_and_column", {3, 10, true, true}, 20, 50, "\x1b[21;51H"},
        MoveCase{"row_below_by_index",
                 {3, 10, true, true},
                 4,
                 10,
                 "\x1b"
                 "D"},
        MoveCase{"row_below_by_line_feed", {3, 10, true, true}, 4, 10, "\n", true},
        MoveCase{"two_rows_below_and_left", {3, 10, true, true}, 5, 9, "\n\n\b", true},
        MoveCase{"row_above", {3, 10, true, true}, 2, 10, "\x1bM"},
        MoveCase{"rows_below", {3, 10, true, true}, 9, 10, "\x1b[6B"},
        MoveCase{"rows_above", {40, 10, true, true}, 34, 10, "\x1b[6A"},
        MoveCase{"start_of_a_row_below", {3, 40, true, true}, 9, 0, "\x1b[6E"},
        MoveCase{"start_of_a_row_above", {40, 40, true, true}, 34, 0, "\x1b[6F"},
        MoveCase{"three_left", {3, 10, true, true}, 3, 7, "\b\b\b"},
        MoveCase{"five_left", {3, 60, true, true}, 3, 55, "\x1b[5D"},
        MoveCase{"below_with_column_unknown", {3, 79, true, false}, 4, 30, "\n\x1b[31G", true},
        MoveCase{"top_row_to_bottom_row", {0, 5, true, true}, 49, 5, "\x1b[50d"}),
    [](const testing::TestParamInfo<MoveCase>& param) { return std::string(param.param.name); });

// Every move lands where it was planned on a terminal, scrolls nothing, and is as long as
// move_length says: from the picture's corners, edges and middle (column known or not) to every
// cell, with the tty passing LF as it is, and with the tty turning it into CR LF.
TEST(Moves, LandWherePlannedFromAnywhereToEveryCell) {
  for (const bool bare : {false, true}) {
    // One emulator serves all moves of a mode: each feed starts with an absolute position, so
    // nothing carries over but the count of scrolled lines.
    TerminalEmulator emulator(50, 80);
    for (const int from_row : {0, 1, 24, 48, 49}) {
      for (const int from_column : {0, 1, 9, 40, 78, 79}) {
        for (const bool column_known : {true, false}) {
          for (int row = 0; row < 50; ++row) {
            for (int column = 0; column < 80; ++column) {
              // With column_known false the emulator still starts at from_column; only the planner
              // is denied it, so a move that relied on the column would miss for some starts.
              const TerminalCursor from{from_row, from_column, true, column_known};
              TerminalCursor cursor = from;
              std::string move;
              console::terminal::append_move(move, cursor, row, column, bare);
              ASSERT_EQ(console::terminal::move_length(from, row, column, bare),
                        static_cast<int>(move.size()))
                  << from_row << "," << from_column << " to " << row << "," << column;
              // What the tty sends on: with its output processing on, LF goes out as CR LF.
              std::string sent;
              for (const char byte : move)
                sent += !bare && byte == '\n' ? "\r\n" : std::string(1, byte);
              // The absolute position is sent as it is, counted from 1; only the move goes through
              // the LF translation.
              emulator.feed("\x1b[" + std::to_string(from_row + 1) + ";" +
                            std::to_string(from_column + 1) + "H" + sent);
              ASSERT_EQ(emulator.cursor_row(), row)
                  << from_row << "," << from_column << " to " << row << "," << column;
              ASSERT_EQ(emulator.cursor_column(), column)
                  << from_row << "," << from_column << " to " << row << "," << column;
            }
          }
        }
      }
    }
    // A line feed on row 49 scrolls yet leaves the cursor on that row, so the position checks
    // alone would miss it.
    EXPECT_EQ(emulator.lines_scrolled(), 0);
  }
}

}  // namespace
