// The whole show up to ten seconds of fire, as the encoder sends it and a terminal emulator
// (libvterm) reads it: at every moment the terminal shows what the screen looks like, cell for
// cell (glyph, colours, the drawn cursor's underline), in every colour mode, with ambiguous
// glyphs one column wide or possibly two, with the tty's output processing off (as the show
// runs) and on, and on the Linux console.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture/point.h"
#include "capture/show.h"
#include "console/terminal/encoder.h"
#include "console/vga/cp437.h"
#include "console/vga/timing.h"
#include "support/fresh_process.h"
#include "support/linux_console_colours.h"
#include "support/terminal_emulator.h"
#include "support/vga_expectation.h"

namespace {

using console::terminal::ColourMode;
using console::terminal::CursorStyle;
using testing_support::TerminalEmulator;

// One way of running the show. With bare_line_feed false, run_show puts a CR before each LF, as a
// tty does with output processing on.
struct PictureCase {
  const char* name;
  ColourMode mode;
  bool ambiguous_narrow;
  bool bare_line_feed;
  CursorStyle cursor_style = CursorStyle::drawn;  // terminal: the Linux console
};

// Holds its text in a fixed array instead of a pointer or string, so the value stays meaningful
// outside the process that filled it. An empty first_fault means no moment differed.
struct Verdict {
  int moments = 0;
  int fire_frames = 0;
  char first_fault[400] = {};
};

// The first cell that differs from what the screen looks like, or empty.
std::string first_difference(const TerminalEmulator& emulator, const console::Memory& memory,
                             console::Cursor cursor, console::vga::BlinkPhase phase,
                             const PictureCase& c) {
  const bool drawn_cursor = c.cursor_style == CursorStyle::drawn;
  for (int row = 0; row < console::rows; ++row) {
    for (int column = 0; column < console::columns; ++column) {
      const std::uint8_t character = memory[console::cell_offset(row, column)];
      const std::uint8_t attribute = memory[console::cell_offset(row, column) + 1u];
      const auto foreground = static_cast<std::uint8_t>(attribute & 0x0F);
      // Three bits only, because bit 7 is blink: attribute 0x9E gives foreground 14, background 1
      // and a blinking character.
      const auto background = static_cast<std::uint8_t>((attribute >> 4) & 0x07);
      // These three codes have no visible pixels. Without 0xFF here the glyph wanted would be
      // U+00A0 instead of a space.
      const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
      const bool hidden = (attribute & 0x80) != 0 && !phase.characters;
      const bool coloured = c.mode != ColourMode::none;
      const bool shows = !hidden && !blank && foreground != background;
      const bool at_cursor = row == cursor.row && column == cursor.column;
      // With foreground equal to background, as in attribute 0x44, the underline would be
      // invisible in colour, so none is expected. Without colours both are the terminal's
      // defaults, so the underline is still expected there.
      const bool underlined =
          drawn_cursor && at_cursor && phase.cursor && (foreground != background || !coloured);
      const auto cell = emulator.cell(row, column);
      const char32_t glyph = shows ? console::vga::cp437_to_unicode(character) : U' ';
      const std::string want_background = testing_support::expected_colour(c.mode, background);
      const std::string want_foreground = testing_support::expected_colour(c.mode, foreground);
      // A blank cell's foreground is normally invisible, so any value passes. It counts under an
      // underline, which takes that colour, and at the terminal's own cursor, which is coloured by
      // it too.
      const bool foreground_matters = shows || underlined || (!drawn_cursor && at_cursor);
      if (cell.glyph != glyph || cell.background != want_background ||
          (foreground_matters && cell.foreground != want_foreground) ||
          cell.underline != underlined) {
        char text[200];
        std::snprintf(
            text, sizeof text, "row %d column %d: shows U+%X %s on %s%s, expected U+%X %s on %s%s",
            row, column, static_cast<unsigned>(cell.glyph), cell.foreground.c_str(),
            cell.background.c_str(), cell.underline ? " underlined" : "",
            static_cast<unsigned>(glyph), foreground_matters ? want_foreground.c_str() : "(any)",
            want_background.c_str(), underlined ? " underlined" : "");
        return text;
      }
    }
  }
  // With the terminal style the cursor must stand at the cell and be visible in both blink phases,
  // so phase.cursor plays no part here.
  if (!drawn_cursor && (emulator.cursor_row() != cursor.row ||
                        emulator.cursor_column() != cursor.column || !emulator.cursor_visible())) {
    return "the terminal's cursor is not at the VGA cursor's cell";
  }
  if (drawn_cursor && emulator.cursor_visible()) return "the terminal's cursor is shown";
  if (emulator.lines_scrolled() != 0) return "the terminal scrolled";
  return "";
}

// Plays the show through one encoder and one emulator that both live for the whole run. The
// encoder sends only changes, so each moment's bytes make sense only on top of all the earlier
// ones; skipping a feed would leave the emulator behind.
Verdict run_show(const PictureCase& c) {
  Verdict verdict;
  console::terminal::Encoder encoder(c.mode, c.cursor_style);
  encoder.set_ambiguous_narrow(c.ambiguous_narrow);
  encoder.set_bare_line_feed(c.bare_line_feed);
  const bool linux_console = c.cursor_style == CursorStyle::terminal;
  encoder.set_bright_sets_bold(linux_console);
  TerminalEmulator emulator(console::rows, console::columns);
  // Works on the same emulator, so whichever of the two is fed, first_difference reads the result
  // from one place.
  testing_support::LinuxConsoleColours linux_colours(emulator);
  std::string bytes;
  std::string sent;
  capture::run_to({capture::Point::Kind::fire, 700}, [&](const console::headless::Moment& moment,
                                                         const console::Screen& screen) {
    // Once a fault is recorded the rest of the show is passed over: the first fault is kept, and
    // both counters stop at that moment.
    if (verdict.first_fault[0] != '\0') return;
    // The same phase goes to the encoder and to the expectation, so both agree on whether blinking
    // characters and the cursor are lit.
    const auto phase = console::vga::blink_phase(console::vga::refresh_at(moment.time_us));
    // The encoder appends to its output, so without this the previous moments' bytes would be fed
    // again.
    bytes.clear();
    encoder.encode(screen.memory(), screen.cursor(), phase, bytes);
    // What the tty sends on: with output processing on, each LF goes out as CR LF.
    sent.clear();
    for (const char byte : bytes) {
      // With output processing on, "a\nb" reaches the emulator as "a\r\nb", which returns the
      // cursor to column 0.
      if (byte == '\n' && !c.bare_line_feed) sent += '\r';
      sent += byte;
    }
    if (linux_console) {
      linux_colours.feed(sent);
    } else {
      emulator.feed(sent);
    }
    ++verdict.moments;
    if (moment.event == console::headless::Event::key_test) ++verdict.fire_frames;
    const std::string fault =
        first_difference(emulator, screen.memory(), screen.cursor(), phase, c);
    if (!fault.empty()) {
      std::snprintf(verdict.first_fault, sizeof verdict.first_fault, "moment %d (%.3f s): %s",
                    verdict.moments, static_cast<double>(moment.time_us) / 1e6, fault.c_str());
    }
  });
  return verdict;
}

class Picture : public testing::TestWithParam<PictureCase> {};

TEST_P(Picture, EveryMomentLooksAsTheScreen) {
  const PictureCase c = GetParam();
  // The show runs in a process of its own, and only the verdict is brought back for the checks
  // below.
  const Verdict verdict = testing_support::in_fresh_process([&] { return run_show(c); });
  EXPECT_STREQ(verdict.first_fault, "");
  // The waves, the credits, the hold and every fire frame were looked at.
  EXPECT_GT(verdict.fire_frames, 700);
  // Strictly more, so that moments other than key_test events must have been compared too.
  EXPECT_GT(verdict.moments, verdict.fire_frames);
}

// The name field becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ColourModesAndWidths, Picture,
    testing::Values(PictureCase{"truecolor", ColourMode::truecolor, true, true},
                    PictureCase{"truecolor_ambiguous_wide", ColourMode::truecolor, false, true},
                    PictureCase{"colours_256", ColourMode::palette256, true, true},
                    PictureCase{"colours_256_ambiguous_wide", ColourMode::palette256, false, true},
                    PictureCase{"colours_16", ColourMode::ansi16, true, true},
                    PictureCase{"colours_16_ambiguous_wide", ColourMode::ansi16, false, true},
                    PictureCase{"colours_16_output_processing_on", ColourMode::ansi16, true, false},
                    PictureCase{"no_colour", ColourMode::none, true, true},
                    PictureCase{"no_colour_ambiguous_wide", ColourMode::none, false, true},
                    PictureCase{"linux_console", ColourMode::ansi16, true, true,
                                CursorStyle::terminal}),
    [](const testing::TestParamInfo<PictureCase>& param) { return std::string(param.param.name); });

}  // namespace
