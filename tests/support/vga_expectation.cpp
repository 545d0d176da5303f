/*
 * Judges whether a terminal shows what VGA text memory should look like in a given colour mode.
 * One function, mismatches(), works out the expected glyph, colours and underline of each cell and
 * compares them with what a CellReader returns; the public functions differ in which blink phases
 * they try and what they make of the counts. Since a test cannot always know the moment at which
 * the screen was drawn, several of them try every combination of characters shown or hidden and
 * cursor lit or dark. Colours are compared as text, in the spelling TerminalEmulator uses for its
 * cells.
 */
#include "support/vga_expectation.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "console/vga/cp437.h"
#include "console/vga/palette.h"

namespace testing_support {

using console::terminal::ColourMode;

namespace {

// Whether underlines are judged, and where the lit VGA cursor draws one.
struct CursorRule {
  // When false, as in a default CursorRule{}, underlines are ignored and the other two fields have
  // no effect.
  bool judged = false;
  bool lit = false;
  console::Cursor at{};
};

std::string underline_text(bool underline) {
  return underline ? " underlined" : "";
}

struct Mismatches {
  // Goes on counting past the lines kept in the report, so that phases can be ranked by it.
  int count = 0;
  std::string report;  // the first ones, one a line
};

// With `first_only`, the search ends at the first mismatch (a yes or no, told quickly).
Mismatches mismatches(const CellReader& cells, const console::Memory& memory, ColourMode mode,
                      bool blink_visible, CursorRule cursor, bool first_only = false) {
  std::ostringstream report;
  int mismatches = 0;
  // Both loops test the count, so with `first_only` it ends as 0 or 1 and says nothing about how
  // far off the screen is.
  for (int row = 0; row < console::rows && !(first_only && mismatches > 0); ++row) {
    for (int column = 0; column < console::columns && !(first_only && mismatches > 0); ++column) {
      const std::uint8_t character = memory[console::cell_offset(row, column)];
      const std::uint8_t attribute = memory[console::cell_offset(row, column) + 1u];
      // The low four bits are the foreground, the next three the background and the top bit
      // blinking: 0x9E is foreground 14 on background 1, blinking.
      const auto fg = static_cast<std::uint8_t>(attribute & 0x0F);
      const auto bg = static_cast<std::uint8_t>((attribute >> 4) & 0x07);
      // These three codes are all expected as a plain space.
      const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
      // A glyph is also expected as a space when its two colours are equal, in every mode, even
      // where the mode sends no colours.
      const bool shows = !((attribute & 0x80) != 0 && !blink_visible) && fg != bg && !blank;
      const char32_t glyph = shows ? console::vga::cp437_to_unicode(character) : U' ';
      // The cursor's scan lines are drawn in the foreground colour, even over a blank or a
      // hidden glyph; in the cell's own background colour they cannot be seen, and an
      // underline there is no fault.
      const bool cursor_cell = cursor.lit && cursor.at.row == row && cursor.at.column == column;
      // With ColourMode::none both colours are the terminal's default, so the cursor is expected
      // to show even where the VGA colours are equal.
      const bool cursor_seen = cursor_cell && (mode == ColourMode::none || fg != bg);
      const bool underline_either = cursor_cell && !cursor_seen;
      // Where nothing is drawn in the foreground colour, any foreground is accepted; the
      // background must match in every cell.
      const bool foreground_shows = shows || cursor_seen;
      const EmulatorCell cell = cells(row, column);
      const bool underline_matches =
          !cursor.judged || underline_either || cell.underline == cursor_seen;
      const bool matches = cell.glyph == glyph && cell.background == expected_colour(mode, bg) &&
                           (!foreground_shows || cell.foreground == expected_colour(mode, fg)) &&
                           underline_matches;
      // The count goes up for each mismatch, but only the first five are described: 7 wrong cells
      // give five lines and then "... 7 cells differ in all".
      if (!matches && ++mismatches <= 5) {
        report << "row " << row << " column " << column << ": shows U+" << std::hex
               << static_cast<std::uint32_t>(cell.glyph) << std::dec << " " << cell.foreground
               << " on " << cell.background << (cursor.judged ? underline_text(cell.underline) : "")
               << ", expected U+" << std::hex << static_cast<std::uint32_t>(glyph) << std::dec
               << " " << (foreground_shows ? expected_colour(mode, fg) : "(any)") << " on "
               << expected_colour(mode, bg)
               << (cursor.judged && !underline_either ? underline_text(cursor_seen) : "") << "\n";
      }
    }
  }
  if (mismatches > 5) report << "... " << mismatches << " cells differ in all\n";
  return {mismatches, report.str()};
}

// The order matters for reports: the sort in mismatches_in_any_phase is stable, so phases with
// equal counts stay in this order.
constexpr console::vga::BlinkPhase moments[] = {
    {true, true}, {true, false}, {false, true}, {false, false}};

// The reader holds a reference, so the emulator must outlive it, and it sees whatever the emulator
// shows at the time of each call.
CellReader reader_of(const TerminalEmulator& emulator) {
  return [&emulator](int row, int column) { return emulator.cell(row, column); };
}

}  // namespace

// The results must be spelled exactly as TerminalEmulator::cell() spells colours, "#RRGGBB",
// "index N" or "default", because they are compared as strings.
std::string expected_colour(ColourMode mode, std::uint8_t vga) {
  switch (mode) {
    case ColourMode::truecolor: {
      const auto rgb = console::vga::palette[vga & 0x0F];
      char text[8];
      std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb.r, rgb.g, rgb.b);
      return text;
    }
    case ColourMode::palette256:
      return "index " + std::to_string(console::terminal::nearest_palette256(vga));
    case ColourMode::ansi16:
      // Bit 3, the bright half of the VGA colours, is kept as it is and added to the number from
      // ansi_of_vga: 12 gives 8 plus ansi_of_vga(12).
      return "index " + std::to_string((vga & 8) + console::terminal::ansi_of_vga(vga));
    case ColourMode::none:
      return "default";
  }
  return "";
}

std::string screen_mismatches(const TerminalEmulator& emulator, const console::Memory& memory,
                              ColourMode mode, bool blink_visible) {
  // The default rule leaves underlines unjudged, so this overload needs no cursor position.
  return mismatches(reader_of(emulator), memory, mode, blink_visible, CursorRule{}).report;
}

std::string screen_mismatches(const CellReader& cells, const console::Memory& memory,
                              ColourMode mode, console::vga::BlinkPhase phase,
                              console::Cursor cursor) {
  return mismatches(cells, memory, mode, phase.characters, CursorRule{true, phase.cursor, cursor})
      .report;
}

// The whole screen must fit one phase: if some blinking cells are shown while others are hidden,
// both comparisons fail and both reports are returned.
std::string mismatches_in_either_phase(const TerminalEmulator& emulator,
                                       const console::Memory& memory, ColourMode mode) {
  const std::string visible = screen_mismatches(emulator, memory, mode, true);
  if (visible.empty()) return "";
  const std::string hidden = screen_mismatches(emulator, memory, mode, false);
  if (hidden.empty()) return "";
  return "blink shown:\n" + visible + "blink hidden:\n" + hidden;
}

std::string mismatches_in_any_phase(const CellReader& cells, const console::Memory& memory,
                                    ColourMode mode, console::Cursor cursor) {
  std::vector<std::pair<Mismatches, console::vga::BlinkPhase>> found;
  for (const console::vga::BlinkPhase phase : moments) {
    // Counts every cell rather than stopping at the first mismatch, because the sort below needs
    // full totals.
    Mismatches at_phase =
        mismatches(cells, memory, mode, phase.characters, CursorRule{true, phase.cursor, cursor});
    if (at_phase.count == 0) return "";
    found.emplace_back(std::move(at_phase), phase);
  }
  // The nearest moment first: its first wrong cell is most likely the fault.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first.count < b.first.count; });
  std::string report;
  for (const auto& [at_phase, phase] : found) {
    report += std::string("blink ") + (phase.characters ? "shown" : "hidden") + ", cursor " +
              (phase.cursor ? "lit" : "dark") + " (" + std::to_string(at_phase.count) +
              " cells differ):\n" + at_phase.report;
  }
  return report;
}

// More than one phase can fit. With no blinking cells and a visible cursor drawn, the characters
// may count as shown or hidden, so two phases come back; an empty result means that the screen
// fits none.
std::vector<console::vga::BlinkPhase> phases_shown(const CellReader& cells,
                                                   const console::Memory& memory, ColourMode mode,
                                                   console::Cursor cursor) {
  std::vector<console::vga::BlinkPhase> shown;
  for (const console::vga::BlinkPhase phase : moments) {
    const CursorRule rule{true, phase.cursor, cursor};
    // Only zero or not zero matters here, so the search may stop at the first wrong cell.
    if (mismatches(cells, memory, mode, phase.characters, rule, true).count == 0) {
      shown.push_back(phase);
    }
  }
  return shown;
}

int fewest_mismatches(const CellReader& cells, const console::Memory& memory, ColourMode mode,
                      console::Cursor cursor) {
  // Every cell wrong is the highest count a phase can give, so this start never hides a real
  // result.
  int fewest = console::rows * console::columns;
  for (const console::vga::BlinkPhase phase : moments) {
    const CursorRule rule{true, phase.cursor, cursor};
    // Full counts are needed for the minimum, so `first_only` stays off; a phase that fits exactly
    // ends the loop, as nothing can be lower.
    fewest = std::min(fewest, mismatches(cells, memory, mode, phase.characters, rule).count);
    if (fewest == 0) break;
  }
  return fewest;
}

}  // namespace testing_support
