// The cheapest cursor moves.

#include "console/terminal/moves.h"

#include <gtest/gtest.h>

namespace {

using console::terminal::TerminalCursor;

struct MoveCase {
  const char* name;
  TerminalCursor from;
  int row;
  int column;
  const char* bytes;
};

class CheapestMove : public testing::TestWithParam<MoveCase> {};

TEST_P(CheapestMove, IsChosen) {
  const MoveCase& c = GetParam();
  TerminalCursor cursor = c.from;
  std::string out;
  console::terminal::append_move(out, cursor, c.row, c.column);
  EXPECT_EQ(out, c.bytes);
  EXPECT_TRUE(cursor.at(c.row, c.column));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, CheapestMove,
    testing::Values(MoveCase{"already_there", {4, 9, true, true}, 4, 9, ""},
                    MoveCase{"unknown_to_home", {}, 0, 0, "\x1b[H"},
                    MoveCase{"unknown_to_row_start", {}, 12, 0, "\x1b[13H"},
                    MoveCase{"unknown_anywhere", {}, 12, 40, "\x1b[13;41H"},
                    MoveCase{"one_right", {3, 4, true, true}, 3, 5, "\x1b[C"},
                    MoveCase{"several_right", {3, 4, true, true}, 3, 10, "\x1b[6C"},
                    MoveCase{"one_left", {3, 4, true, true}, 3, 3, "\b"},
                    MoveCase{"row_start", {3, 40, true, true}, 3, 0, "\r"},
                    MoveCase{"column_unknown_same_row", {3, 0, true, false}, 3, 57, "\x1b[58G"},
                    MoveCase{"next_row_start", {3, 79, true, false}, 4, 0, "\r\n"},
                    MoveCase{"another_row", {3, 10, true, true}, 20, 10, "\x1b[21;11H"}),
    [](const testing::TestParamInfo<MoveCase>& param) { return std::string(param.param.name); });

}  // namespace
