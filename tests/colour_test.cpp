// Which colour mode an environment gets.

#include "console/terminal/colour.h"

#include <gtest/gtest.h>

namespace {

using console::terminal::ColourMode;

struct EnvironmentCase {
  const char* term;
  const char* colorterm;
  const char* no_color;
  ColourMode expected;
};

class ColourModeChoice : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ColourModeChoice, FollowsTheEnvironment) {
  const EnvironmentCase& c = GetParam();
  EXPECT_EQ(console::terminal::choose_colour_mode({c.term, c.colorterm, c.no_color}), c.expected)
      << "TERM=" << (c.term ? c.term : "(unset)")
      << " COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)")
      << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ColourModeChoice,
    testing::Values(EnvironmentCase{"xterm-256color", "truecolor", nullptr, ColourMode::truecolor},
                    EnvironmentCase{"xterm", "24bit", nullptr, ColourMode::truecolor},
                    EnvironmentCase{"xterm-direct", nullptr, nullptr, ColourMode::truecolor},
                    EnvironmentCase{"xterm-256color", nullptr, nullptr, ColourMode::palette256},
                    EnvironmentCase{"screen-256color", "", nullptr, ColourMode::palette256},
                    EnvironmentCase{"xterm-256color", "yes", nullptr, ColourMode::palette256},
                    EnvironmentCase{"xterm", nullptr, nullptr, ColourMode::ansi16},
                    EnvironmentCase{"linux", nullptr, nullptr, ColourMode::ansi16},
                    EnvironmentCase{nullptr, nullptr, nullptr, ColourMode::ansi16},
                    EnvironmentCase{"xterm-256color", "truecolor", "1", ColourMode::none},
                    EnvironmentCase{"xterm", nullptr, "yes", ColourMode::none},
                    // An empty NO_COLOR does not count.
                    EnvironmentCase{"xterm-256color", "truecolor", "", ColourMode::truecolor}));

TEST(Palette256, PicksTheNearestOutsideTheThemeColours) {
  // Every VGA colour, by hand from the xterm cube (0 95 135 175 215 255) and grey ramp.
  const std::uint8_t expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                     240, 63, 83, 87, 203, 207, 227, 231};
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    EXPECT_EQ(console::terminal::nearest_palette256(vga), expected[vga]) << "VGA colour " << +vga;
  }
}

TEST(Ansi16, ReordersVgaColours) {
  // VGA: black blue green cyan red magenta brown grey; ANSI: black red green yellow blue
  // magenta cyan white.
  const std::uint8_t expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    EXPECT_EQ(console::terminal::ansi_of_vga(vga), expected[vga & 7]);
  }
}

}  // namespace
