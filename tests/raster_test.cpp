// The VGA picture of the text screen: palette, 9x8 cells, the 9th column, blinking, the cursor.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "console/screen.h"
#include "console/vga/font.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "support/case_name.h"

namespace {

using console::Cursor;
using console::Memory;
using namespace console::vga;

// A screen of blank cells in one attribute, with a few cells set.
class RasterTest : public ::testing::Test {
 protected:
  RasterTest() { fill(0x20, 0x07); }

  void fill(std::uint8_t code, std::uint8_t attribute) {
    for (std::size_t i = 0; i < memory.size(); i += 2) {
      memory[i] = code;
      memory[i + 1] = attribute;
    }
  }
  void put(int row, int column, std::uint8_t code, std::uint8_t attribute) {
    memory[console::cell_offset(row, column)] = code;
    memory[console::cell_offset(row, column) + 1] = attribute;
  }
  void draw(bool blink_visible, Cursor cursor = off_screen) {
    rasterise(memory, cursor, {blink_visible, blink_visible}, *picture);
  }
  void draw(BlinkPhase phase, Cursor cursor) { rasterise(memory, cursor, phase, *picture); }
  std::uint8_t pixel(int x, int y) const {
    return (*picture)[static_cast<std::size_t>(y * picture_width + x)];
  }
  // Pixel (x, y) of cell (row, column), x = 0..8, y = 0..7.
  std::uint8_t cell_pixel(int row, int column, int x, int y) const {
    return pixel(column * cell_width + x, row * cell_height + y);
  }
  static bool glyph_bit(std::uint8_t code, int x, int y) {
    return (font[code][static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
  }

  static constexpr Cursor off_screen{console::rows, 0};
  Memory memory{};
  std::unique_ptr<Picture> picture = std::make_unique<Picture>();
};

TEST_F(RasterTest, PictureIs720By400In9By8Cells) {
  EXPECT_EQ(picture_width, 720);
  EXPECT_EQ(picture_height, 400);
  // Full blocks in the corner cells and one in the middle; every other cell is black.
  fill(0x20, 0x00);
  put(0, 0, 0xDB, 0x01);
  put(0, 79, 0xDB, 0x02);
  put(49, 0, 0xDB, 0x03);
  put(49, 79, 0xDB, 0x04);
  put(25, 40, 0xDB, 0x05);
  draw(true);
  for (int y = 0; y < picture_height; ++y) {
    for (int x = 0; x < picture_width; ++x) {
      const int row = y / 8;
      const int column = x / 9;
      std::uint8_t expected = 0;
      if (row == 0 && column == 0) expected = 1;
      if (row == 0 && column == 79) expected = 2;
      if (row == 49 && column == 0) expected = 3;
      if (row == 49 && column == 79) expected = 4;
      if (row == 25 && column == 40) expected = 5;
      ASSERT_EQ(pixel(x, y), expected) << "at x=" << x << " y=" << y;
    }
  }
}

// --- The palette ---------------------------------------------------------------------------

class PaletteTest : public ::testing::TestWithParam<std::tuple<int, std::uint32_t>> {};

TEST_P(PaletteTest, IndexGivesTheVgaColour) {
  const auto [index, rgb] = GetParam();
  const Rgb expected{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                     static_cast<std::uint8_t>(rgb)};
  EXPECT_EQ(palette[static_cast<std::size_t>(index)], expected);
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, PaletteTest,
                         ::testing::Values(std::tuple{0x0, 0x000000u}, std::tuple{0x1, 0x0000AAu},
                                           std::tuple{0x2, 0x00AA00u}, std::tuple{0x3, 0x00AAAAu},
                                           std::tuple{0x4, 0xAA0000u}, std::tuple{0x5, 0xAA00AAu},
                                           std::tuple{0x6, 0xAA5500u},  // brown, not dark yellow
                                           std::tuple{0x7, 0xAAAAAAu}, std::tuple{0x8, 0x555555u},
                                           std::tuple{0x9, 0x5555FFu}, std::tuple{0xA, 0x55FF55u},
                                           std::tuple{0xB, 0x55FFFFu}, std::tuple{0xC, 0xFF5555u},
                                           std::tuple{0xD, 0xFF55FFu}, std::tuple{0xE, 0xFFFF55u},
                                           std::tuple{0xF, 0xFFFFFFu}),
                         [](const auto& test) {
                           return "index_" + std::to_string(std::get<0>(test.param));
                         });

TEST_F(RasterTest, EveryForegroundAndBackgroundIndexIsDrawnAsItself) {
  // A full block shows only the foreground, a space only the background.
  for (int colour = 0; colour < 16; ++colour) {
    put(0, colour, 0xDB, static_cast<std::uint8_t>(colour));
    put(1, colour, 0x20, static_cast<std::uint8_t>((colour & 7) << 4));
  }
  draw(true);
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(cell_pixel(0, colour, 3, 3), colour);
    EXPECT_EQ(cell_pixel(1, colour, 3, 3), colour & 7);
  }
}

// --- The 9th column ------------------------------------------------------------------------

struct NinthColumnCase {
  std::uint8_t code;
  bool repeats_8th;  // 0xC0-0xDF repeat the 8th column; all others show the background
  friend void PrintTo(const NinthColumnCase& c, std::ostream* out) {
    *out << "code " << unsigned{c.code};
  }
};

class NinthColumnTest : public RasterTest, public ::testing::WithParamInterface<NinthColumnCase> {};

TEST_P(NinthColumnTest, FollowsTheLineGraphicsRule) {
  const auto [code, repeats] = GetParam();
  put(10, 10, code, 0x1E);  // yellow on blue
  draw(true);
  int foreground_lines = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(cell_pixel(10, 10, x, y), glyph_bit(code, x, y) ? 0xE : 0x1);
    }
    const bool lit = repeats && glyph_bit(code, 7, y);
    EXPECT_EQ(cell_pixel(10, 10, 8, y), lit ? 0xE : 0x1) << "scan line " << y;
    foreground_lines += lit ? 1 : 0;
  }
  // The font really has pixels in the 8th column on these codes, so the rule is exercised.
  int eighth_column_lines = 0;
  for (int y = 0; y < 8; ++y) eighth_column_lines += glyph_bit(code, 7, y) ? 1 : 0;
  EXPECT_GT(eighth_column_lines, 0);
  EXPECT_EQ(foreground_lines, repeats ? eighth_column_lines : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NinthColumnTest,
    ::testing::Values(NinthColumnCase{0x5F, false},   // _ reaches the 8th column
                      NinthColumnCase{0xB1, false},   // ▒, below the range
                      NinthColumnCase{0xB2, false},   // ▓, just below the range
                      NinthColumnCase{0xC0, true},    // └, the first of the range
                      NinthColumnCase{0xC4, true},    // ─
                      NinthColumnCase{0xDA, true},    // ┌
                      NinthColumnCase{0xDB, true},    // █
                      NinthColumnCase{0xDF, true},    // ▀, the last of the range
                      NinthColumnCase{0xEC, false}),  // ∞, above the range
    [](const auto& test) {
      char name[8];
      std::snprintf(name, sizeof name, "x%02X", test.param.code);
      return std::string(name);
    });

TEST_F(RasterTest, HorizontalLinesJoinAcrossCellsAndBlocksLeaveNoGaps) {
  for (int column = 0; column < 80; ++column) put(5, column, 0xC4, 0x0F);  // ─ across the row
  for (int column = 0; column < 80; ++column) put(6, column, 0xDB, 0x0A);  // █ across the row
  draw(true);
  int line_y = -1;
  for (int y = 0; y < 8; ++y) {
    if (glyph_bit(0xC4, 0, y)) line_y = y;
  }
  ASSERT_GE(line_y, 0);
  for (int x = 0; x < picture_width; ++x) {
    ASSERT_EQ(pixel(x, 5 * 8 + line_y), 0xF) << x;
    for (int y = 0; y < 8; ++y) ASSERT_EQ(pixel(x, 6 * 8 + y), 0xA) << x;
  }
}

// --- Blinking ------------------------------------------------------------------------------

struct BlinkCase {
  std::uint8_t attribute;
  bool visible_phase;
  std::uint8_t foreground_drawn;
  std::uint8_t background_drawn;
  friend void PrintTo(const BlinkCase& c, std::ostream* out) {
    *out << "attribute " << unsigned{c.attribute} << (c.visible_phase ? " visible" : " hidden");
  }
};

class BlinkTest : public RasterTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkTest, AttributeAndPhaseGiveTheColoursDrawn) {
  const BlinkCase c = GetParam();
  put(20, 30, 'A', c.attribute);
  draw(c.visible_phase);
  int set = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) {
      const bool on = x < 8 && glyph_bit('A', x, y);
      set += on ? 1 : 0;
      ASSERT_EQ(cell_pixel(20, 30, x, y), on ? c.foreground_drawn : c.background_drawn)
          << "x=" << x << " y=" << y;
    }
  }
  EXPECT_GT(set, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlinkTest,
    ::testing::Values(BlinkCase{0x07, true, 0x7, 0x0},
                      BlinkCase{0x07, false, 0x7, 0x0},   // no blink bit
                      BlinkCase{0x4C, false, 0xC, 0x4},   // light red on red, steady
                      BlinkCase{0x8E, true, 0xE, 0x0},    // blinking yellow on black
                      BlinkCase{0x8E, false, 0x0, 0x0},   //   hidden: all background
                      BlinkCase{0xEE, true, 0xE, 0x6},    // the first wave: yellow on brown
                      BlinkCase{0xEE, false, 0x6, 0x6},   //   hidden
                      BlinkCase{0xAD, true, 0xD, 0x2},    // light magenta on green, blinking
                      BlinkCase{0xAD, false, 0x2, 0x2},   //   hidden
                      BlinkCase{0xFF, true, 0xF, 0x7},    // bit 7 is blink, not bright background
                      BlinkCase{0xFF, false, 0x7, 0x7},   //   hidden
                      BlinkCase{0x70, false, 0x0, 0x7}),  // black on grey, steady
    testing_support::PrintedName{});

// --- The cursor ----------------------------------------------------------------------------

TEST_F(RasterTest, CursorIsScanLines6And7InTheCellsForegroundWhenVisible) {
  put(3, 0, 0x20, 0x1E);  // a space, yellow on blue: the cursor shows yellow
  draw(true, Cursor{3, 0});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) {
      const bool cursor = y >= 6 && x < 8;
      EXPECT_EQ(cell_pixel(3, 0, x, y), cursor ? 0xE : 0x1) << "x=" << x << " y=" << y;
    }
  }
  // Its neighbours are untouched.
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(cell_pixel(3, 1, x, 7), 0x0);
    EXPECT_EQ(cell_pixel(4, 0, x, 0), 0x0);
  }
}

TEST_F(RasterTest, CursorIsHiddenInTheHiddenPhase) {
  put(35, 0, 0x20, 0x07);
  draw(false, Cursor{35, 0});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(cell_pixel(35, 0, x, y), 0x0);
  }
}

TEST_F(RasterTest, CursorOverAGlyphCoversItsLowerLinesOnly) {
  put(12, 40, 'g', 0x4F);  // a descender, white on red
  draw(true, Cursor{12, 40});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool fore = y >= 6 || glyph_bit('g', x, y);
      EXPECT_EQ(cell_pixel(12, 40, x, y), fore ? 0xF : 0x4);
    }
  }
}

TEST_F(RasterTest, CursorOnALineGraphicFillsThe9thColumnToo) {
  put(0, 5, 0xC4, 0x02);
  draw(true, Cursor{0, 5});
  EXPECT_EQ(cell_pixel(0, 5, 8, 6), 0x2);
  EXPECT_EQ(cell_pixel(0, 5, 8, 7), 0x2);
}

TEST_F(RasterTest, CursorOnABlinkingCellTakesItsForegroundInTheVisiblePhase) {
  put(7, 7, 0x20, 0xEE);
  draw(true, Cursor{7, 7});
  EXPECT_EQ(cell_pixel(7, 7, 0, 6), 0xE);
  draw(false, Cursor{7, 7});
  EXPECT_EQ(cell_pixel(7, 7, 0, 6), 0x6);
}

TEST_F(RasterTest, CursorAndBlinkingCharactersFollowTheirOwnPhase) {
  put(10, 0, 0xDB, 0x8E);  // a blinking yellow block
  put(20, 0, 0x20, 0x0F);  // the cursor's cell
  const Cursor cursor{20, 0};
  for (const BlinkPhase phase : {BlinkPhase{true, true}, BlinkPhase{true, false},
                                 BlinkPhase{false, true}, BlinkPhase{false, false}}) {
    draw(phase, cursor);
    EXPECT_EQ(cell_pixel(10, 0, 3, 3), phase.characters ? 0xE : 0x0);
    EXPECT_EQ(cell_pixel(20, 0, 3, 7), phase.cursor ? 0xF : 0x0);
  }
}

// Over 64 refreshes of the show's counter: blinking characters 16 shown, 16 hidden; the cursor
// 8 drawn, 8 not, from the same counter, so it changes twice as often and all four
// combinations come 16 times each.
TEST_F(RasterTest, OverSixtyFourRefreshesTheCursorBlinksEightOnEightOffAndCharacters16On16Off) {
  put(10, 0, 0xDB, 0x8E);
  put(20, 0, 0x20, 0x0F);
  std::string characters;
  std::string cursor;
  for (std::uint64_t refresh = 0; refresh < 64; ++refresh) {
    draw(blink_phase(refresh), Cursor{20, 0});
    characters += cell_pixel(10, 0, 3, 3) == 0xE ? '#' : '.';
    cursor += cell_pixel(20, 0, 3, 7) == 0xF ? '#' : '.';
  }
  const std::string on8 = "########";
  const std::string off8 = "........";
  EXPECT_EQ(characters, on8 + on8 + off8 + off8 + on8 + on8 + off8 + off8);
  EXPECT_EQ(cursor, on8 + off8 + on8 + off8 + on8 + off8 + on8 + off8);
}

TEST_F(RasterTest, CursorOffTheScreenDrawsNothing) {
  fill(0x20, 0x70);
  for (const Cursor cursor : {Cursor{50, 0}, Cursor{-1, 0}, Cursor{0, 80}, Cursor{0, -1}}) {
    draw(true, cursor);
    for (const std::uint8_t value : *picture) ASSERT_EQ(value, 0x7);
  }
}

}  // namespace

// --- One cell alone ------------------------------------------------------------------------

// A presenter that redraws only changed cells must get what the whole picture shows there:
// every glyph and attribute (line graphics, blinking), the cursor on a line graphic and on a
// plain cell, in each of the four phases.
TEST_F(RasterTest, EachCellDrawnAloneIsItsPartOfTheWholePicture) {
  for (std::size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = static_cast<std::uint8_t>(i * 7);
    memory[i + 1] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  put(7, 11, 0xC4, 0x8A);  // a blinking line graphic
  for (const Cursor cursor : {Cursor{7, 11}, Cursor{49, 79}, off_screen}) {
    for (const BlinkPhase phase : {BlinkPhase{true, true}, BlinkPhase{true, false},
                                   BlinkPhase{false, true}, BlinkPhase{false, false}}) {
      draw(phase, cursor);
      Cell cell;
      for (int row = 0; row < console::rows; ++row) {
        for (int column = 0; column < console::columns; ++column) {
          rasterise_cell(memory, cursor, phase, row, column, cell);
          for (int y = 0; y < cell_height; ++y) {
            for (int x = 0; x < cell_width; ++x) {
              ASSERT_EQ(cell[static_cast<std::size_t>(y * cell_width + x)],
                        cell_pixel(row, column, x, y))
                  << "cell " << row << "," << column << " pixel " << x << "," << y << " cursor "
                  << cursor.row << "," << cursor.column << " phase " << phase.characters
                  << phase.cursor;
            }
          }
        }
      }
    }
  }
}

TEST_F(RasterTest, TheCursorStandsInItsOwnCellOnly) {
  EXPECT_TRUE(cursor_in(Cursor{7, 11}, 7, 11));
  EXPECT_FALSE(cursor_in(Cursor{7, 11}, 7, 12));
  EXPECT_FALSE(cursor_in(Cursor{7, 11}, 8, 11));
  EXPECT_FALSE(cursor_in(off_screen, console::rows - 1, 0));
}
