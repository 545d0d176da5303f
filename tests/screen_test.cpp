/*
 * Checks how teletype output, direct stores and scrolling change a text screen of 50 rows by 80
 * columns. Each cell is two bytes, the character at an even offset and its attribute after it;
 * writing replaces characters and moves the cursor, while poke reaches either byte by offset. The
 * last test works on the global console::text_screen, the others on a Screen of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "intro/texts.h"

namespace {

using console::Cursor;
using console::Screen;

std::uint8_t char_at(const Screen& screen, int row, int column) {
  return screen.memory()[console::cell_offset(row, column)];
}
std::uint8_t attribute_at(const Screen& screen, int row, int column) {
  return screen.memory()[console::cell_offset(row, column) + 1];
}

// Puts the cursor at (row, column) of a cleared screen with plain teletype output.
void move_to(Screen& screen, Cursor at) {
  // Newlines go first because each also returns the cursor to column 0. The row must stay below 50
  // and the column below 80, or the output would scroll or wrap.
  screen.write(std::string(static_cast<std::size_t>(at.row), '\n'));
  screen.write(std::string(static_cast<std::size_t>(at.column), ' '));
  ASSERT_EQ(screen.cursor(), at);
}

struct TeletypeCase {
  const char* name;
  Cursor from;
  std::string text;
  Cursor to;
};

class Teletype : public testing::TestWithParam<TeletypeCase> {};

TEST_P(Teletype, MovesTheCursor) {
  const TeletypeCase& c = GetParam();
  Screen screen;
  move_to(screen, c.from);
  screen.write(c.text);
  EXPECT_EQ(screen.cursor(), c.to);
}

// A tab goes to the next multiple of 8: from 71 to 72, but from 72 to 80, past the last column, so
// it wraps to column 0 of the next row. On row 49 the screen scrolls and the row stays 49. Within
// the credits and the closing, each text starts where the one before it ended, so a change in one
// text's length can shift the cases after it.
const TeletypeCase teletype_cases[] = {
    {"tab_at_column_0", {5, 0}, "\t", {5, 8}},
    {"tab_at_column_7", {5, 7}, "\t", {5, 8}},
    {"tab_at_column_8", {5, 8}, "\t", {5, 16}},
    {"tab_at_column_71", {5, 71}, "\t", {5, 72}},
    {"tab_at_column_72_wraps", {5, 72}, "\t", {6, 0}},
    {"tab_at_column_79_wraps", {5, 79}, "\t", {6, 0}},
    {"glyph_at_column_78", {5, 78}, "x", {5, 79}},
    {"glyph_at_column_79_wraps", {5, 79}, "x", {6, 0}},
    {"line_feed_goes_to_column_0", {5, 40}, "\n", {6, 0}},
    {"line_feed_on_row_49_scrolls", {49, 10}, "\n", {49, 0}},
    {"wrap_on_row_49_scrolls", {49, 79}, "x", {49, 0}},
    {"tab_wrap_on_row_49_scrolls", {49, 75}, "\t", {49, 0}},
    {"credits_T1", {0, 0}, intro::texts::T1, {1, 0}},
    {"credits_T2", {1, 0}, intro::texts::T2, {2, 0}},
    {"credits_T3", {2, 0}, intro::texts::T3, {3, 0}},
    {"closing_T4", {0, 0}, intro::texts::T4, {4, 24}},
    {"closing_T5", {4, 24}, intro::texts::T5, {8, 16}},
    {"closing_T6", {8, 16}, intro::texts::T6, {12, 16}},
    {"closing_T7", {12, 16}, intro::texts::T7, {16, 0}},
    {"closing_T8", {16, 0}, intro::texts::T8, {35, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Teletype, testing::ValuesIn(teletype_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Screen, ClearFillsSpacesInTheClearAttributeWithoutItsBlinkBit) {
  // 0x9E without its top bit, 0x80, is 0x1E.
  Screen screen(0x9E);
  EXPECT_EQ(screen.clear_attribute(), 0x1E);
  screen.write("abc\n");
  screen.clear();
  EXPECT_EQ(screen.cursor(), (Cursor{0, 0}));
  for (std::uint16_t offset = 0; offset < console::memory_size; offset += 2) {
    ASSERT_EQ(screen.memory()[offset], 0x20);
    ASSERT_EQ(screen.memory()[offset + 1], 0x1E);
  }
}

TEST(Screen, TextReplacesCharacterBytesAndKeepsAttributes) {
  Screen screen;
  screen.poke(1, 0xEE);
  screen.poke(3, 0x4C);
  // The space lands in column 0 and 0x84 in column 1; the tab then jumps from column 2 to 8, where
  // 0x94 goes.
  screen.write(" \x84\t\x94");
  EXPECT_EQ(char_at(screen, 0, 0), 0x20);
  EXPECT_EQ(char_at(screen, 0, 1), 0x84);
  EXPECT_EQ(attribute_at(screen, 0, 0), 0xEE);
  EXPECT_EQ(attribute_at(screen, 0, 1), 0x4C);
  EXPECT_EQ(char_at(screen, 0, 2), 0x20) << "a tab only moves the cursor";
  EXPECT_EQ(char_at(screen, 0, 8), 0x94);
}

TEST(Screen, ScrollMovesRowsUpAndBlanksTheBottomRow) {
  Screen screen(0x1E);
  // Marks a bottom-row attribute before any output. The 49 newlines of move_to reach row 49
  // without scrolling, so the one newline after "bottom" must bring the mark to row 48.
  screen.poke(console::cell_offset(49, 3) + 1, 0x4C);
  move_to(screen, {49, 0});
  screen.write("bottom\n");
  EXPECT_EQ(char_at(screen, 47, 3), 0x20) << "row 48 moved into row 47";
  EXPECT_EQ(char_at(screen, 48, 0), 'b');
  EXPECT_EQ(attribute_at(screen, 48, 3), 0x4C) << "attributes move with their characters";
  for (int column = 0; column < console::columns; ++column) {
    ASSERT_EQ(char_at(screen, 49, column), 0x20);
    ASSERT_EQ(attribute_at(screen, 49, column), 0x1E);
  }
}

TEST(Screen, StoresOffTheScreenChangeNothing) {
  Screen screen;
  const console::Memory before = screen.memory();
  // 8000 is the first offset past the end; 65468 and 65535 are -68 and -1 in 16 bits, as
  // scatter_offset yields them.
  for (const std::uint16_t offset :
       {std::uint16_t{8000}, std::uint16_t{8001}, std::uint16_t{65468}, std::uint16_t{65535}}) {
    screen.poke(offset, 0xEE);
  }
  EXPECT_EQ(screen.memory(), before);
  screen.poke(7999, 0xEE);
  EXPECT_EQ(screen.memory()[7999], 0xEE);
}

TEST(Console, PokebWritesOnlyTheTextSegment) {
  // The screen is shared, so a new one makes byte 10 a space whatever ran before.
  console::text_screen = Screen();
  console::pokeb(0xB000, 10, 0xEE);
  EXPECT_EQ(console::text_screen.memory()[10], 0x20);
  console::pokeb(console::text_segment, 10, 0xEE);
  EXPECT_EQ(console::text_screen.memory()[10], 0xEE);
}

}  // namespace
