// The encoder's bytes, read back by a real terminal emulator.

#include "console/terminal/encoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <string_view>

#include "console/vga/cp437.h"
#include "console/vga/palette.h"
#include "support/linux_console_colours.h"
#include "support/terminal_bytes.h"
#include "support/terminal_emulator.h"
#include "support/vga_expectation.h"

namespace {

using console::Cursor;
using console::Memory;
using console::terminal::ColourMode;
using console::terminal::CursorStyle;
using console::terminal::Encoder;
using testing_support::EmulatorCell;
using testing_support::LinuxConsoleColours;
using testing_support::TerminalEmulator;

Memory blank_screen(std::uint8_t attribute = 0x07) {
  Memory memory{};
  for (std::size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = 0x20;
    memory[i + 1] = attribute;
  }
  return memory;
}

void put(Memory& memory, int row, int column, std::uint8_t character, std::uint8_t attribute) {
  memory[console::cell_offset(row, column)] = character;
  memory[console::cell_offset(row, column) + 1u] = attribute;
}

std::string encode(Encoder& encoder, const Memory& memory, bool blink_visible = true,
                   Cursor cursor = {}) {
  std::string bytes;
  encoder.encode(memory, cursor, {blink_visible, blink_visible}, bytes);
  return bytes;
}

// ---- One cell: attribute x colour mode x blink phase -> what the emulator shows ----------

struct CellCase {
  const char* name;
  std::uint8_t attribute;
  ColourMode mode;
  bool blink_visible;
  char32_t glyph;          // what shows
  const char* foreground;  // nullptr: does not matter (nothing of the glyph shows)
  const char* background;
};

class EncodedCell : public testing::TestWithParam<CellCase> {};

TEST_P(EncodedCell, ShowsAsTheVgaCardWould) {
  const CellCase& c = GetParam();
  Memory memory = blank_screen();
  put(memory, 5, 7, 'A', c.attribute);
  Encoder encoder(c.mode);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, c.blink_visible));
  const EmulatorCell cell = emulator.cell(5, 7);
  EXPECT_EQ(cell.glyph, c.glyph);
  if (c.foreground) {
    EXPECT_EQ(cell.foreground, c.foreground);
  }
  EXPECT_EQ(cell.background, c.background);
}

INSTANTIATE_TEST_SUITE_P(
    AttributeModeAndBlink, EncodedCell,
    testing::Values(
        // Yellow on blue: VGA blue is ANSI 4, bright yellow is ANSI 8 + 3.
        CellCase{"yellow_on_blue_truecolor", 0x1E, ColourMode::truecolor, true, U'A', "#FFFF55",
                 "#0000AA"},
        CellCase{"yellow_on_blue_256", 0x1E, ColourMode::palette256, true, U'A', "index 227",
                 "index 19"},
        CellCase{"yellow_on_blue_16", 0x1E, ColourMode::ansi16, true, U'A', "index 11", "index 4"},
        CellCase{"yellow_on_blue_no_colour", 0x1E, ColourMode::none, true, U'A', "default",
                 "default"},
        // Brown is AA5500, not dark yellow; in 16 colours it is ANSI 3, the nearest there is.
        CellCase{"brown_truecolor", 0x06, ColourMode::truecolor, true, U'A', "#AA5500", "#000000"},
        CellCase{"brown_256", 0x06, ColourMode::palette256, true, U'A', "index 130", "index 16"},
        CellCase{"brown_16", 0x06, ColourMode::ansi16, true, U'A', "index 3", "index 0"},
        // Greys go to the grey ramp in 256 colours.
        CellCase{"dark_grey_256", 0x08, ColourMode::palette256, true, U'A', "index 240",
                 "index 16"},
        CellCase{"light_grey_on_red_16", 0x47, ColourMode::ansi16, true, U'A', "index 7",
                 "index 1"},
        CellCase{"blue_on_grey_truecolor", 0x71, ColourMode::truecolor, true, U'A', "#0000AA",
                 "#AAAAAA"},
        CellCase{"cyan_on_magenta_16", 0x53, ColourMode::ansi16, true, U'A', "index 6", "index 5"},
        // Bit 7 blinks: the background has eight colours, never bright.
        CellCase{"blinking_shown_truecolor", 0xFF, ColourMode::truecolor, true, U'A', "#FFFFFF",
                 "#AAAAAA"},
        CellCase{"blinking_hidden_truecolor", 0xFF, ColourMode::truecolor, false, U' ', nullptr,
                 "#AAAAAA"},
        CellCase{"blinking_hidden_16", 0x9E, ColourMode::ansi16, false, U' ', nullptr, "index 4"},
        CellCase{"blinking_shown_16", 0x9E, ColourMode::ansi16, true, U'A', "index 11", "index 4"},
        CellCase{"blinking_hidden_no_colour", 0x9E, ColourMode::none, false, U' ', nullptr,
                 "default"},
        CellCase{"blinking_shown_no_colour", 0x9E, ColourMode::none, true, U'A', "default",
                 "default"},
        // Not blinking: the blink phase changes nothing.
        CellCase{"steady_in_hidden_phase", 0x1E, ColourMode::truecolor, false, U'A', "#FFFF55",
                 "#0000AA"},
        // A glyph in its own background colour shows nothing of itself.
        CellCase{"foreground_equals_background", 0x77, ColourMode::truecolor, true, U' ', nullptr,
                 "#AAAAAA"},
        CellCase{"foreground_equals_background_no_colour", 0x00, ColourMode::none, true, U' ',
                 nullptr, "default"}),
    [](const testing::TestParamInfo<CellCase>& param) { return std::string(param.param.name); });

// ---- Glyphs -------------------------------------------------------------------------------

TEST(EncoderGlyphs, ControlCodesAndHouseAreDrawnAsTheirSymbols) {
  Memory memory = blank_screen();
  for (int code = 0; code < 32; ++code) put(memory, 1, code, static_cast<std::uint8_t>(code), 0x0F);
  put(memory, 1, 32, 0x7F, 0x0F);
  put(memory, 2, 0, 'Z', 0x0F);
  Encoder encoder(ColourMode::truecolor);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory));
  for (int code = 1; code < 32; ++code) {
    EXPECT_EQ(emulator.cell(1, code).glyph,
              console::vga::cp437_to_unicode(static_cast<std::uint8_t>(code)))
        << "code " << code;
  }
  EXPECT_EQ(emulator.cell(1, 0).glyph, U' ');  // 0x00 is a blank glyph
  EXPECT_EQ(emulator.cell(1, 32).glyph, U'⌂');
  EXPECT_EQ(emulator.cell(2, 0).glyph, U'Z') << "a control code moved the cursor";
  EXPECT_EQ(emulator.lines_scrolled(), 0);
}

// ---- Only what changed --------------------------------------------------------------------

// Fills the emulator with a marker, then feeds only the second frame's bytes: every cell the
// encoder wrote loses the marker.
TEST(EncoderChanges, EmitsOnlyTheCellsThatChanged) {
  Memory memory = blank_screen(0x1E);
  Encoder encoder(ColourMode::truecolor);
  encode(encoder, memory);

  put(memory, 0, 0, 'a', 0x1E);
  put(memory, 20, 41, 'b', 0x4F);
  put(memory, 49, 79, 'c', 0x2A);
  memory[console::cell_offset(30, 10) + 1u] = 0x3E;  // a space: only the background changed
  const std::string delta = encode(encoder, memory);

  TerminalEmulator emulator(50, 80);
  emulator.feed("\x1b[?7l");
  for (int row = 0; row < 50; ++row)
    emulator.feed("\x1b[" + std::to_string(row + 1) + "H" + std::string(80, 'X'));
  emulator.feed("\x1b[H");  // where the first frame left the cursor
  emulator.feed(delta);
  int written = 0;
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 80; ++column) {
      if (emulator.cell(row, column).glyph != U'X') ++written;
    }
  }
  EXPECT_EQ(written, 4);
  EXPECT_EQ(emulator.cell(0, 0).glyph, U'a');
  EXPECT_EQ(emulator.cell(20, 41).glyph, U'b');
  EXPECT_EQ(emulator.cell(49, 79).glyph, U'c');
  EXPECT_EQ(emulator.cell(30, 10).glyph, U' ');
  EXPECT_EQ(emulator.cell(30, 10).background, "#00AAAA");
}

TEST(EncoderChanges, AnUnchangedFrameEmitsNothing) {
  Memory memory = blank_screen(0x1E);
  put(memory, 3, 3, 'q', 0x9C);
  Encoder encoder(ColourMode::truecolor);
  encode(encoder, memory, true, {3, 0});
  EXPECT_EQ(encode(encoder, memory, true, {3, 0}), "");
}

TEST(EncoderChanges, ABlinkPhaseChangeRedrawsOnlyBlinkingCells) {
  Memory memory = blank_screen(0x07);
  put(memory, 3, 3, 'q', 0x9C);
  put(memory, 3, 5, 'r', 0x0C);
  Encoder encoder(ColourMode::truecolor);
  encode(encoder, memory, true, {10, 0});
  const std::string hidden = encode(encoder, memory, false, {10, 0});
  EXPECT_EQ(hidden.find('r'), std::string::npos);
  EXPECT_LT(hidden.size(), 60u) << "more than one cell and the cursor";
  Encoder replay(ColourMode::truecolor);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(replay, memory, true, {10, 0}));
  emulator.feed(hidden);
  EXPECT_EQ(emulator.cell(3, 3).glyph, U' ');
  EXPECT_EQ(emulator.cell(3, 5).glyph, U'r');
  EXPECT_FALSE(emulator.cursor_visible()) << "the terminal's own cursor stays hidden";
}

TEST(EncoderChanges, SendsAColourOnlyWhenItDiffers) {
  Memory memory = blank_screen(0x07);
  Encoder encoder(ColourMode::truecolor);
  encode(encoder, memory);
  for (int column = 0; column < 80; ++column) put(memory, 7, column, 'w', 0x4E);
  const std::string row = encode(encoder, memory);
  std::size_t colour_sequences = 0;
  for (std::size_t at = row.find("\x1b["); at != std::string::npos;
       at = row.find("\x1b[", at + 1)) {
    const std::size_t end = row.find_first_of("mHGCDJlhq", at + 2);
    if (end != std::string::npos && row[end] == 'm') ++colour_sequences;
  }
  EXPECT_EQ(colour_sequences, 1u);
}

// ---- The bottom-right cell and the cursor -------------------------------------------------

// The emulator keeps autowrap on here: the encoder itself must never write past a row's end.
TEST(EncoderEdges, TheBottomRightCellNeverScrolls) {
  Memory memory = blank_screen(0x07);
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 80; ++column) {
      put(memory, row, column, static_cast<std::uint8_t>('A' + (row + column) % 26),
          static_cast<std::uint8_t>(row * 80 + column));
    }
  }
  Encoder encoder(ColourMode::ansi16);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, true, {49, 79}));
  put(memory, 49, 79, 'z', 0x1F);
  put(memory, 0, 0, 'y', 0x1F);
  emulator.feed(encode(encoder, memory, true, {49, 79}));
  put(memory, 49, 78, 'x', 0x2F);
  emulator.feed(encode(encoder, memory, true, {0, 0}));
  EXPECT_EQ(emulator.lines_scrolled(), 0);
  EXPECT_EQ(emulator.cell(0, 0).glyph, U'y');
  EXPECT_EQ(emulator.cell(0, 1).glyph, U'B');
  EXPECT_EQ(emulator.cell(49, 78).glyph, U'x');
  EXPECT_EQ(emulator.cell(49, 79).glyph, U'z');
}

// ---- The VGA cursor, drawn in the picture -------------------------------------------------

// Where the emulator shows an underline, as "row,column" list.
std::string underlined_cells(const TerminalEmulator& emulator) {
  std::string cells;
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 80; ++column) {
      if (!emulator.cell(row, column).underline) continue;
      if (!cells.empty()) cells += ' ';
      cells += std::to_string(row) + "," + std::to_string(column);
    }
  }
  return cells;
}

struct CursorCase {
  const char* name;
  std::uint8_t character;
  std::uint8_t attribute;
  ColourMode mode;
  console::vga::BlinkPhase phase;
  bool underlined;
  const char* foreground;  // the underline's colour, when underlined and coloured
  char32_t glyph = U'A';   // what the cell shows above the underline
  friend void PrintTo(const CursorCase& c, std::ostream* out) { *out << c.name; }
};

class PictureCursor : public testing::TestWithParam<CursorCase> {};

// The cell under the cursor is underlined in its foreground colour while the cursor is lit;
// the terminal's own cursor stays hidden.
TEST_P(PictureCursor, IsAnUnderlineInTheForegroundColour) {
  const CursorCase& c = GetParam();
  Memory memory = blank_screen();
  put(memory, 3, 0, c.character, c.attribute);
  Encoder encoder(c.mode);
  TerminalEmulator emulator(50, 80);
  std::string bytes;
  encoder.encode(memory, {3, 0}, c.phase, bytes);
  emulator.feed(bytes);
  EXPECT_EQ(underlined_cells(emulator), c.underlined ? "3,0" : "");
  if (c.underlined && c.foreground) {
    EXPECT_EQ(emulator.cell(3, 0).foreground, c.foreground);
  }
  EXPECT_EQ(emulator.cell(3, 0).glyph, c.character == ' ' ? U' ' : c.glyph);
  EXPECT_FALSE(emulator.cursor_visible()) << "the terminal's cursor shows";
}

INSTANTIATE_TEST_SUITE_P(
    CellsAndPhases, PictureCursor,
    testing::Values(
        CursorCase{"letter", 'A', 0x1E, ColourMode::truecolor, {true, true}, true, "#FFFF55"},
        CursorCase{"letter_hidden_phase",
                   'A',
                   0x1E,
                   ColourMode::truecolor,
                   {false, false},
                   false,
                   nullptr},
        // A space shows the cursor's lines in its foreground colour all the same.
        CursorCase{"space", ' ', 0x4E, ColourMode::truecolor, {true, true}, true, "#FFFF55"},
        CursorCase{"space_16", ' ', 0x07, ColourMode::ansi16, {true, true}, true, "index 7"},
        CursorCase{"space_256", ' ', 0x0C, ColourMode::palette256, {true, true}, true, "index 203"},
        // Foreground in the background's colour: nothing of the cursor can be seen.
        CursorCase{"foreground_is_background",
                   'A',
                   0x44,
                   ColourMode::truecolor,
                   {true, true},
                   false,
                   nullptr,
                   U' '},
        // The cursor has a phase of its own: dark while the characters show, lit while they
        // are hidden; a blinking character under it keeps its own phase.
        CursorCase{
            "letter_cursor_dark", 'A', 0x1E, ColourMode::truecolor, {true, false}, false, nullptr},
        CursorCase{"letter_cursor_lit_characters_hidden",
                   'A',
                   0x1E,
                   ColourMode::truecolor,
                   {false, true},
                   true,
                   "#FFFF55"},
        CursorCase{
            "blinking_character", 'A', 0x9E, ColourMode::ansi16, {true, true}, true, "index 11"},
        CursorCase{"blinking_character_cursor_dark",
                   'A',
                   0x9E,
                   ColourMode::ansi16,
                   {true, false},
                   false,
                   nullptr},
        CursorCase{"blinking_character_hidden_cursor_lit",
                   'A',
                   0x9E,
                   ColourMode::ansi16,
                   {false, true},
                   true,
                   "index 11",
                   U' '},
        CursorCase{"blinking_character_hidden_no_colour",
                   'A',
                   0x87,
                   ColourMode::none,
                   {false, true},
                   true,
                   nullptr,
                   U' '},
        CursorCase{"no_colour", 'A', 0x07, ColourMode::none, {true, true}, true, nullptr},
        CursorCase{
            "no_colour_hidden_phase", ' ', 0x07, ColourMode::none, {false, false}, false, nullptr}),
    [](const testing::TestParamInfo<CursorCase>& param) { return std::string(param.param.name); });

TEST(PictureCursor, MovesWithTheConsoleCursorAndBlinks) {
  Memory memory = blank_screen();
  Encoder encoder(ColourMode::truecolor);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, true, {3, 0}));
  EXPECT_EQ(underlined_cells(emulator), "3,0");
  emulator.feed(encode(encoder, memory, true, {35, 0}));
  EXPECT_EQ(underlined_cells(emulator), "35,0");
  emulator.feed(encode(encoder, memory, false, {35, 0}));
  EXPECT_EQ(underlined_cells(emulator), "");
  emulator.feed(encode(encoder, memory, true, {35, 0}));
  EXPECT_EQ(underlined_cells(emulator), "35,0");
  EXPECT_FALSE(emulator.cursor_visible());
}

// The last frame: no cursor drawn in the picture, the terminal's cursor (still hidden) where
// the text left it, for the restore to show.
TEST(PictureCursor, TheLastFrameLeavesItToTheTerminal) {
  Memory memory = blank_screen();
  put(memory, 2, 2, '*', 0x0E);
  Encoder encoder(ColourMode::truecolor);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, true, {35, 0}));
  std::string last;
  encoder.encode_last(memory, {35, 0}, last);
  emulator.feed(last);
  EXPECT_EQ(underlined_cells(emulator), "");
  EXPECT_EQ(emulator.cursor_row(), 35);
  EXPECT_EQ(emulator.cursor_column(), 0);
  EXPECT_FALSE(emulator.cursor_visible());
  EXPECT_EQ(emulator.cell(2, 2).glyph, U'*');
}

// The cursor's shape is the user's: nothing that sets it (DECSCUSR, CSI n SP q) is ever sent.
TEST(PictureCursor, NeverSetsTheCursorShape) {
  Memory memory = blank_screen();
  Encoder encoder(ColourMode::truecolor);
  std::string all;
  for (int frame = 0; frame < 40; ++frame) {
    put(memory, frame % 50, frame, 'x', static_cast<std::uint8_t>(frame));
    encoder.encode(memory, {frame % 50, 0},
                   console::vga::blink_phase(static_cast<std::uint64_t>(frame)), all);
  }
  encoder.encode_last(memory, {35, 0}, all);
  EXPECT_FALSE(testing_support::sets_cursor_shape(all));
  TerminalEmulator emulator(50, 80);
  const int shape = emulator.cursor_shape();
  emulator.feed(all);
  EXPECT_EQ(emulator.cursor_shape(), shape);
}

// ---- The VGA cursor as the Linux console's own cursor -------------------------------------

struct ConsoleCursorCase {
  const char* name;
  std::uint8_t character;
  std::uint8_t attribute;
  ColourMode mode;
  console::vga::BlinkPhase phase;
  char32_t glyph;          // what the cell shows
  const char* foreground;  // the cell's foreground, which colours the console's cursor
  friend void PrintTo(const ConsoleCursorCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleCursor : public testing::TestWithParam<ConsoleCursorCase> {};

// The terminal's cursor stands at the VGA cursor's cell in both of the cursor's phases (the
// hardware blinks it), nothing is underlined, and the cell keeps its own foreground.
TEST_P(ConsoleCursor, StandsAtTheCellInItsForegroundColour) {
  const ConsoleCursorCase& c = GetParam();
  Memory memory = blank_screen(0x0F);
  put(memory, 3, 0, c.character, c.attribute);
  Encoder encoder(c.mode, CursorStyle::terminal);
  TerminalEmulator emulator(50, 80);
  emulator.feed("\x1b[?25l");  // as the show's modes leave it
  std::string bytes;
  encoder.encode(memory, {3, 0}, c.phase, bytes);
  emulator.feed(bytes);
  EXPECT_TRUE(emulator.cursor_visible());
  EXPECT_EQ(emulator.cursor_row(), 3);
  EXPECT_EQ(emulator.cursor_column(), 0);
  EXPECT_EQ(underlined_cells(emulator), "");
  EXPECT_EQ(emulator.cell(3, 0).glyph, c.glyph);
  EXPECT_EQ(emulator.cell(3, 0).foreground, c.foreground);
}

INSTANTIATE_TEST_SUITE_P(
    CellsAndPhases, ConsoleCursor,
    testing::Values(
        ConsoleCursorCase{"letter", 'A', 0x04, ColourMode::ansi16, {true, true}, U'A', "index 1"},
        ConsoleCursorCase{
            "letter_cursor_dark", 'A', 0x04, ColourMode::ansi16, {true, false}, U'A', "index 1"},
        // A space after bright white text: the cursor is light grey, not white.
        ConsoleCursorCase{"space", ' ', 0x07, ColourMode::ansi16, {true, true}, U' ', "index 7"},
        ConsoleCursorCase{
            "space_on_red", ' ', 0x4E, ColourMode::ansi16, {true, false}, U' ', "index 11"},
        ConsoleCursorCase{"blinking_character_hidden",
                          'A',
                          0x9E,
                          ColourMode::ansi16,
                          {false, true},
                          U' ',
                          "index 11"},
        // In its own background colour the cursor cannot be seen, as on the VGA.
        ConsoleCursorCase{"foreground_is_background",
                          'A',
                          0x44,
                          ColourMode::ansi16,
                          {true, true},
                          U' ',
                          "index 1"},
        ConsoleCursorCase{
            "truecolor", ' ', 0x0C, ColourMode::truecolor, {true, true}, U' ', "#FF5555"},
        ConsoleCursorCase{
            "no_colour", 'A', 0x07, ColourMode::none, {true, false}, U'A', "default"}),
    [](const testing::TestParamInfo<ConsoleCursorCase>& param) {
      return std::string(param.param.name);
    });

TEST(ConsoleCursor, FollowsTheVgaCursorAndIsSentOnlyWhenItMoves) {
  Memory memory = blank_screen();
  Encoder encoder(ColourMode::ansi16, CursorStyle::terminal);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, true, {3, 0}));
  EXPECT_EQ(emulator.cursor_row(), 3);
  EXPECT_EQ(encode(encoder, memory, false, {3, 0}), "") << "the hardware blinks it";
  put(memory, 20, 20, 'q', 0x0E);
  emulator.feed(encode(encoder, memory, true, {3, 0}));
  EXPECT_EQ(emulator.cursor_row(), 3);
  EXPECT_EQ(emulator.cursor_column(), 0);
  emulator.feed(encode(encoder, memory, true, {35, 4}));
  EXPECT_EQ(emulator.cursor_row(), 35);
  EXPECT_EQ(emulator.cursor_column(), 4);
  EXPECT_TRUE(emulator.cursor_visible());
  std::string last;
  encoder.encode_last(memory, {35, 0}, last);
  emulator.feed(last);
  EXPECT_EQ(emulator.cursor_row(), 35);
  EXPECT_EQ(emulator.cursor_column(), 0);
  EXPECT_TRUE(emulator.cursor_visible());
  EXPECT_EQ(emulator.cell(35, 0).foreground, "index 7");
  EXPECT_EQ(underlined_cells(emulator), "");
  EXPECT_FALSE(testing_support::sets_cursor_shape(last));
}

// After a stop the show's modes hide the cursor again: the redraw shows it once more.
TEST(ConsoleCursor, IsShownAgainAfterARedraw) {
  Memory memory = blank_screen();
  Encoder encoder(ColourMode::ansi16, CursorStyle::terminal);
  TerminalEmulator emulator(50, 80);
  emulator.feed(encode(encoder, memory, true, {3, 0}));
  emulator.feed("\x1b[?25l");
  encoder.invalidate();
  emulator.feed(encode(encoder, memory, true, {3, 0}));
  EXPECT_TRUE(emulator.cursor_visible());
  EXPECT_EQ(emulator.cursor_row(), 3);
}

struct TermCursorStyle {
  const char* term;
  CursorStyle style;
};

class CursorStyleOfTerm : public testing::TestWithParam<TermCursorStyle> {};

TEST_P(CursorStyleOfTerm, IsTheConsolesOwnOnlyOnTheLinuxConsole) {
  EXPECT_EQ(console::terminal::cursor_style_for(GetParam().term), GetParam().style)
      << (GetParam().term ? GetParam().term : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(Terms, CursorStyleOfTerm,
                         testing::Values(TermCursorStyle{"linux", CursorStyle::terminal},
                                         TermCursorStyle{"linux-16color", CursorStyle::terminal},
                                         TermCursorStyle{"linux-vt", CursorStyle::terminal},
                                         TermCursorStyle{"linuxish", CursorStyle::drawn},
                                         TermCursorStyle{"xterm", CursorStyle::drawn},
                                         TermCursorStyle{"screen.linux", CursorStyle::drawn},
                                         TermCursorStyle{"", CursorStyle::drawn},
                                         TermCursorStyle{nullptr, CursorStyle::drawn}),
                         [](const testing::TestParamInfo<TermCursorStyle>& test) {
                           const std::string term = test.param.term ? test.param.term : "unset";
                           std::string name = term.empty() ? "empty" : term;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---- Intensity: bright and normal foregrounds as the Linux console reads them -------------

struct PlacedCell {
  int row;
  int column;
  std::uint8_t character;
  std::uint8_t attribute;
};

struct IntensityCase {
  const char* name;
  std::vector<std::vector<PlacedCell>> frames;  // the cells put before each frame
  CursorStyle cursor_style;
  Cursor cursor;
  console::vga::BlinkPhase phase;
  // SGR 22 in all, in the order the encoder draws: one for each change from bright to normal
  int normal_intensity_requests;
  friend void PrintTo(const IntensityCase& c, std::ostream* out) { *out << c.name; }
};

// Many cells far apart on two backgrounds, bright and normal foregrounds in turn along each
// row: so many that the frame is drawn grouped by colour, normal colours first on each
// background.
std::vector<PlacedCell> scattered_cells() {
  constexpr std::uint8_t foregrounds[] = {0x02, 0x0A, 0x03, 0x0B};
  std::vector<PlacedCell> cells;
  for (int row = 10; row <= 30; ++row) {
    for (int column = 0; column < 80; column += 3) {
      const auto background = static_cast<std::uint8_t>(row % 2 == 0 ? 0x10 : 0x40);
      cells.push_back({row, column, static_cast<std::uint8_t>('a' + column % 26),
                       static_cast<std::uint8_t>(background | foregrounds[column / 3 % 4])});
    }
  }
  return cells;
}

class Intensity : public testing::TestWithParam<IntensityCase> {};

// Every frame shows each cell's own colour both where SGR 90-97 are only colours (libvterm,
// as xterm) and on the Linux console, where they also turn bold on; normal intensity is asked
// for only when a normal foreground follows a bright one, never while bold is off.
TEST_P(Intensity, ShowsEachColourOnEveryTerminal) {
  const IntensityCase& c = GetParam();
  Memory memory = blank_screen(0x07);
  Encoder encoder(ColourMode::ansi16, c.cursor_style);
  encoder.set_bright_sets_bold(true);
  TerminalEmulator plain(50, 80);
  TerminalEmulator linux_screen(50, 80);
  LinuxConsoleColours linux_console(linux_screen);
  // The empty screen first, so that each case's cells are a frame's only changes, drawn in
  // the order of the case.
  std::string first;
  encoder.encode(memory, c.cursor, c.phase, first);
  plain.feed(first);
  linux_console.feed(first);
  for (std::size_t frame = 0; frame < c.frames.size(); ++frame) {
    for (const PlacedCell& cell : c.frames[frame])
      put(memory, cell.row, cell.column, cell.character, cell.attribute);
    std::string bytes;
    encoder.encode(memory, c.cursor, c.phase, bytes);
    plain.feed(bytes);
    linux_console.feed(bytes);
    const bool underlined = c.cursor_style == CursorStyle::drawn && c.phase.cursor;
    if (!underlined) {
      EXPECT_EQ(
          testing_support::screen_mismatches(plain, memory, ColourMode::ansi16, c.phase.characters),
          "")
          << "frame " << frame << " as xterm reads it";
      EXPECT_EQ(testing_support::screen_mismatches(linux_screen, memory, ColourMode::ansi16,
                                                   c.phase.characters),
                "")
          << "frame " << frame << " on the Linux console";
    }
    if (c.cursor_style == CursorStyle::terminal) {
      // The console's cursor takes the cell's foreground colour, blank or not.
      const std::uint8_t attribute =
          memory[console::cell_offset(c.cursor.row, c.cursor.column) + 1u];
      EXPECT_EQ(linux_screen.cell(c.cursor.row, c.cursor.column).foreground,
                testing_support::expected_colour(ColourMode::ansi16, attribute & 0x0F))
          << "frame " << frame;
    }
  }
  EXPECT_EQ(linux_console.normal_intensity_requests(), c.normal_intensity_requests);
  EXPECT_EQ(linux_console.needless_normal_intensity(), 0);
}

constexpr console::vga::BlinkPhase shown{true, false};

INSTANTIATE_TEST_SUITE_P(
    BrightThenNormal, Intensity,
    testing::Values(
        IntensityCase{"bright_then_normal",
                      {{{5, 0, 'A', 0x0C}, {5, 1, 'B', 0x04}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        IntensityCase{"normal_then_bright",
                      {{{5, 0, 'A', 0x04}, {5, 1, 'B', 0x0C}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      0},
        IntensityCase{"normal_bright_normal_bright_normal",
                      {{{5, 0, 'A', 0x07},
                        {5, 1, 'B', 0x0F},
                        {5, 2, 'C', 0x07},
                        {5, 3, 'D', 0x09},
                        {5, 4, 'E', 0x01}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      2},
        IntensityCase{"bright_then_normal_on_another_background",
                      {{{5, 0, 'A', 0x1E}, {5, 1, 'B', 0x42}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        IntensityCase{"bright_then_normal_on_other_rows",
                      {{{5, 70, 'A', 0x1E}, {30, 3, 'B', 0x12}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        // A blank cell needs no foreground: bold is left as it is until a glyph needs it.
        IntensityCase{"bright_blank_normal",
                      {{{5, 0, 'A', 0x0F}, {5, 1, ' ', 0x30}, {5, 2, 'B', 0x07}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        IntensityCase{"bright_then_normal_in_the_next_frame",
                      {{{5, 0, 'A', 0x0C}}, {{9, 9, 'B', 0x04}}, {{9, 10, 'C', 0x04}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        // Hidden by the blink, a bright glyph sends no foreground at all.
        IntensityCase{"blinking_bright_hidden_then_normal",
                      {{{5, 0, 'A', 0x8C}, {5, 1, 'B', 0x04}}},
                      CursorStyle::drawn,
                      {40, 0},
                      {false, false},
                      0},
        IntensityCase{"blinking_bright_shown_then_normal",
                      {{{5, 0, 'A', 0x8C}, {5, 1, 'B', 0x04}}},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        // The drawn cursor's underline is in a normal colour after a bright glyph.
        IntensityCase{"drawn_cursor_after_bright",
                      {{{5, 0, 'A', 0x0E}, {5, 1, 'B', 0x06}}},
                      CursorStyle::drawn,
                      {5, 1},
                      {true, true},
                      1},
        // The console's own cursor on a blank cell after a bright glyph: the cell's normal
        // foreground is sent for the cursor's colour, in either phase of the cursor.
        IntensityCase{"console_cursor_on_a_blank_after_bright",
                      {{{3, 0, 'A', 0x0F}, {3, 1, ' ', 0x17}}},
                      CursorStyle::terminal,
                      {3, 1},
                      {true, false},
                      1},
        IntensityCase{"console_cursor_on_a_blank_bright_then_normal",
                      {{{3, 1, ' ', 0x0F}}, {{3, 1, ' ', 0x07}}},
                      CursorStyle::terminal,
                      {3, 1},
                      {true, true},
                      1},
        IntensityCase{"console_cursor_on_a_hidden_blinking_glyph",
                      {{{3, 0, 'A', 0x0F}, {3, 1, 'B', 0x84}}},
                      CursorStyle::terminal,
                      {3, 1},
                      {false, true},
                      1},
        IntensityCase{"many_cells_grouped_by_colour",
                      {scattered_cells()},
                      CursorStyle::drawn,
                      {40, 0},
                      shown,
                      1},
        IntensityCase{
            "many_cells_then_a_few",
            {scattered_cells(), {{10, 0, 'x', 0x14}, {11, 1, 'y', 0x4D}, {11, 2, 'z', 0x45}}},
            CursorStyle::terminal,
            {11, 3},
            shown,
            3}),
    [](const testing::TestParamInfo<IntensityCase>& param) {
      return std::string(param.param.name);
    });

// Where SGR 90-97 are only colours (every terminal but the Linux console), a normal colour
// after a bright one needs no normal intensity: the same frames without SGR 22, as they look.
TEST(Intensity, IsLeftAloneWhereBrightIsOnlyAColour) {
  Memory memory = blank_screen(0x07);
  for (const PlacedCell& cell : scattered_cells())
    put(memory, cell.row, cell.column, cell.character, cell.attribute);
  put(memory, 5, 0, 'A', 0x0C);
  put(memory, 5, 1, 'B', 0x04);
  Encoder encoder(ColourMode::ansi16);
  const std::string bytes = encode(encoder, memory);
  TerminalEmulator plain(50, 80);
  plain.feed(bytes);
  EXPECT_EQ(testing_support::screen_mismatches(plain, memory, ColourMode::ansi16, true), "");
  TerminalEmulator linux_screen(50, 80);
  LinuxConsoleColours linux_console(linux_screen);
  linux_console.feed(bytes);
  EXPECT_EQ(linux_console.normal_intensity_requests(), 0);
  EXPECT_FALSE(console::terminal::bright_sets_bold("xterm-256color"));
  EXPECT_FALSE(console::terminal::bright_sets_bold(nullptr));
  EXPECT_TRUE(console::terminal::bright_sets_bold("linux"));
  EXPECT_TRUE(console::terminal::bright_sets_bold("linux-16color"));
}

// ---- Synchronized output and ambiguous widths ---------------------------------------------

// Every frame that draws is one synchronized update, sent whatever the terminal is.
TEST(EncoderFrames, EachFrameIsOneSynchronizedUpdate) {
  Memory memory = blank_screen();
  Encoder encoder(ColourMode::ansi16);
  for (int frame = 0; frame < 3; ++frame) {
    put(memory, 10, frame, 'k', 0x0A);
    const std::string bytes = encode(encoder, memory, true, {3, 0});
    EXPECT_EQ(bytes.rfind("\x1b[?2026h", 0), 0u) << "frame " << frame;
    EXPECT_TRUE(bytes.ends_with("\x1b[?2026l")) << "frame " << frame;
  }
}

// Where ambiguous glyphs may be wide, the encoder places the cell after each one itself.
TEST(EncoderFrames, RepositionsAfterAmbiguousGlyphsOnlyWhereTheyMayBeWide) {
  Memory memory = blank_screen();
  for (int column = 0; column < 40; ++column) put(memory, 8, column, 0xB1, 0x0C);  // ▒
  Encoder narrow(ColourMode::ansi16);
  Encoder wide(ColourMode::ansi16);
  wide.set_ambiguous_narrow(false);
  const std::string narrow_bytes = encode(narrow, memory);
  const std::string wide_bytes = encode(wide, memory);
  // Cursor moves: CSI sequences ending in a move's final byte, and CR, LF, BS, IND, RI.
  const auto moves = [](const std::string& bytes) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      if (bytes[at] == '\r' || bytes[at] == '\n' || bytes[at] == '\b') {
        ++count;
      } else if (bytes.compare(at, 2, "\x1b[") == 0) {
        std::size_t end = at + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        if (end < bytes.size() &&
            std::string_view("ABCDEFGHd").find(bytes[end]) != std::string::npos) {
          ++count;
        }
        at = end;
      } else if (bytes.compare(at, 2,
                               "\x1b"
                               "D") == 0 ||
                 bytes.compare(at, 2, "\x1bM") == 0) {
        ++count;
      }
    }
    return count;
  };
  // One more move for each glyph but the last of the 40: the one after the row's end.
  EXPECT_GE(moves(wide_bytes), moves(narrow_bytes) + 39u);
  // A terminal that draws them two columns wide still shows each in its own cell.
  TerminalEmulator emulator(50, 80);
  emulator.feed(wide_bytes);
  for (int column = 0; column < 40; ++column) EXPECT_EQ(emulator.cell(8, column).glyph, U'▒');
}

// ---- Whole frames, many of them, in every mode --------------------------------------------

struct FrameCase {
  ColourMode mode;
  bool ambiguous_narrow;
  CursorStyle cursor_style = CursorStyle::drawn;
  bool bare_line_feed = false;  // as with the tty's output processing off (libvterm's own LF)
};

class EncodedFrames : public testing::TestWithParam<FrameCase> {};

// Frames that change a random share of cells, glyphs from all of code page 437, every
// attribute and both blink phases: after each, the emulator shows exactly the screen.
TEST_P(EncodedFrames, EveryFrameShowsExactlyTheScreen) {
  const FrameCase c = GetParam();
  std::mt19937 random(1234);
  Memory memory = blank_screen();
  Encoder encoder(c.mode, c.cursor_style);
  encoder.set_ambiguous_narrow(c.ambiguous_narrow);
  encoder.set_bare_line_feed(c.bare_line_feed);
  encoder.set_bright_sets_bold(c.mode == ColourMode::ansi16);
  TerminalEmulator emulator(50, 80);
  // In 16 colours the Linux console reads the same bytes too.
  TerminalEmulator linux_screen(50, 80);
  LinuxConsoleColours linux_console(linux_screen);
  const bool drawn_cursor = c.cursor_style == CursorStyle::drawn;
  for (int frame = 0; frame < 12; ++frame) {
    const unsigned changes = frame == 0 ? 4000u : static_cast<unsigned>(random() % 1500);
    for (unsigned n = 0; n < changes; ++n) {
      const auto offset = static_cast<std::uint16_t>(random() % console::memory_size);
      memory[offset] = static_cast<std::uint8_t>(random());
    }
    const bool blink_visible = frame % 3 != 2;
    const Cursor cursor{static_cast<int>(random() % 50), static_cast<int>(random() % 80)};
    const std::string bytes = encode(encoder, memory, blink_visible, cursor);
    emulator.feed(bytes);
    ASSERT_EQ(testing_support::screen_mismatches(emulator, memory, c.mode, blink_visible), "")
        << "frame " << frame;
    const std::uint8_t attribute = memory[console::cell_offset(cursor.row, cursor.column) + 1u];
    const bool cursor_seen =
        drawn_cursor && blink_visible &&
        (c.mode == ColourMode::none || (attribute & 0x0F) != ((attribute >> 4) & 7));
    ASSERT_EQ(underlined_cells(emulator),
              cursor_seen ? std::to_string(cursor.row) + "," + std::to_string(cursor.column) : "")
        << "frame " << frame;
    ASSERT_EQ(emulator.cursor_visible(), !drawn_cursor);
    if (!drawn_cursor) {
      ASSERT_EQ(emulator.cursor_row(), cursor.row);
      ASSERT_EQ(emulator.cursor_column(), cursor.column);
    }
    ASSERT_EQ(emulator.lines_scrolled(), 0);
    if (c.mode == ColourMode::ansi16) linux_console.feed(bytes);
    // (The drawn cursor's underline shows as a coloured cell there: the reason for the
    // console's own cursor.)
    if (c.mode == ColourMode::ansi16 && !cursor_seen) {
      ASSERT_EQ(testing_support::screen_mismatches(linux_screen, memory, c.mode, blink_visible), "")
          << "frame " << frame << " on the Linux console";
    }
  }
  std::string last;
  encoder.encode_last(memory, {35, 0}, last);
  emulator.feed(last);
  EXPECT_EQ(testing_support::screen_mismatches(emulator, memory, c.mode, true), "");
  EXPECT_EQ(underlined_cells(emulator), "");
  EXPECT_EQ(emulator.cursor_row(), 35);
  EXPECT_EQ(emulator.cursor_column(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, EncodedFrames,
    testing::Values(FrameCase{ColourMode::truecolor, false}, FrameCase{ColourMode::truecolor, true},
                    FrameCase{ColourMode::truecolor, true, CursorStyle::drawn, true},
                    FrameCase{ColourMode::palette256, false}, FrameCase{ColourMode::ansi16, true},
                    FrameCase{ColourMode::ansi16, false, CursorStyle::drawn, true},
                    FrameCase{ColourMode::ansi16, true, CursorStyle::terminal},
                    FrameCase{ColourMode::none, false}),
    [](const testing::TestParamInfo<FrameCase>& test) {
      const std::string mode = console::terminal::to_string(test.param.mode);
      return (mode == "truecolor" || mode == "none" ? mode : "colours_" + mode) +
             (test.param.ambiguous_narrow ? "_ambiguous_narrow" : "") +
             (test.param.cursor_style == CursorStyle::terminal ? "_console_cursor" : "") +
             (test.param.bare_line_feed ? "_bare_line_feed" : "");
    });

}  // namespace
