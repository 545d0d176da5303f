#include "support/vga_expectation.h"

#include <cstdio>
#include <sstream>

#include "console/vga/cp437.h"
#include "console/vga/palette.h"

namespace testing_support {

using console::terminal::ColourMode;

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
      return "index " + std::to_string((vga & 8) + console::terminal::ansi_of_vga(vga));
    case ColourMode::none:
      return "default";
  }
  return "";
}

std::string screen_mismatches(const TerminalEmulator& emulator, const console::Memory& memory,
                              ColourMode mode, bool blink_visible) {
  std::ostringstream report;
  int mismatches = 0;
  for (int row = 0; row < console::rows; ++row) {
    for (int column = 0; column < console::columns; ++column) {
      const std::uint8_t character = memory[console::cell_offset(row, column)];
      const std::uint8_t attribute = memory[console::cell_offset(row, column) + 1u];
      const auto fg = static_cast<std::uint8_t>(attribute & 0x0F);
      const auto bg = static_cast<std::uint8_t>((attribute >> 4) & 0x07);
      const bool blank = character == 0x00 || character == 0x20 || character == 0xFF;
      const bool shows = !((attribute & 0x80) != 0 && !blink_visible) && fg != bg && !blank;
      const char32_t glyph = shows ? console::vga::cp437_to_unicode(character) : U' ';
      const EmulatorCell cell = emulator.cell(row, column);
      const bool matches = cell.glyph == glyph && cell.background == expected_colour(mode, bg) &&
                           (!shows || cell.foreground == expected_colour(mode, fg));
      if (!matches && ++mismatches <= 5) {
        report << "row " << row << " column " << column << ": shows U+" << std::hex
               << static_cast<std::uint32_t>(cell.glyph) << std::dec << " " << cell.foreground
               << " on " << cell.background << ", expected U+" << std::hex
               << static_cast<std::uint32_t>(glyph) << std::dec << " "
               << (shows ? expected_colour(mode, fg) : "(any)") << " on "
               << expected_colour(mode, bg) << "\n";
      }
    }
  }
  if (mismatches > 5) report << "... " << mismatches << " cells differ in all\n";
  return report.str();
}

std::string mismatches_in_either_phase(const TerminalEmulator& emulator,
                                       const console::Memory& memory, ColourMode mode) {
  const std::string visible = screen_mismatches(emulator, memory, mode, true);
  if (visible.empty()) return "";
  const std::string hidden = screen_mismatches(emulator, memory, mode, false);
  if (hidden.empty()) return "";
  return "blink shown:\n" + visible + "blink hidden:\n" + hidden;
}

}  // namespace testing_support
