// Which colour mode an environment gets.

#include "console/terminal/colour.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <filesystem>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/terminal/look.h"
#include "console/terminal/terminfo.h"
#include "support/case_name.h"
#include "support/fresh_process.h"

namespace {

using console::terminal::ColourMode;
using console::terminal::TerminfoColours;

// A null pointer stands for an unset variable and "" for one that is set but empty. The table, the
// failure message and the case names all keep the two apart, because the expected mode can depend
// on the difference.
struct EnvironmentCase {
  const char* term;
  const char* colorterm;
  const char* no_color;
  ColourMode expected;
};

class ColourModeChoice : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ColourModeChoice, FollowsTheEnvironment) {
  const EnvironmentCase& c = GetParam();
  // Only the three variables are passed here, with no terminfo result, so these cases test the
  // environment alone. TerminalProfile below passes a fourth value for the terminfo side.
  EXPECT_EQ(console::terminal::choose_colour_mode({c.term, c.colorterm, c.no_color}), c.expected)
      << "TERM=" << (c.term ? c.term : "(unset)")
      << " COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)")
      << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
}

// Neighbouring rows differ in one variable, to show which one decides. With TERM=xterm-256color,
// COLORTERM=truecolor gives truecolor, but COLORTERM=yes stays at palette256, so it is the value
// that counts and not merely its presence. NO_COLOR=1 then turns the truecolor row into none.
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
                    EnvironmentCase{"xterm-256color", "truecolor", "", ColourMode::truecolor}),
    [](const testing::TestParamInfo<EnvironmentCase>& test) {
      // TERM_xterm_256color_COLORTERM_truecolor: only the variables set, an empty one too.
      std::string name;
      // Appends to the captured name, skipping null and spelling "" as "empty". Without that word,
      // the first row (NO_COLOR unset) and the last (NO_COLOR empty) would get the same name, and
      // googletest needs every name in an instantiation to be unique.
      const auto add = [&name](const char* variable, const char* value) {
        if (value) name += std::string("_") + variable + "_" + (*value ? value : "empty");
      };
      add("TERM", test.param.term);
      add("COLORTERM", test.param.colorterm);
      add("NO_COLOR", test.param.no_color);
      // The row with all three variables null adds nothing, and googletest does not accept an
      // empty case name, so it gets a fixed one.
      return name.empty() ? std::string("nothing_set") : testing_support::case_name(name);
    });

// ---- The whole choice: TERM x COLORTERM x terminfo capability x locale ---------------------

enum class Capability { absent, none, rgb, tc, colours256 };

// Builds by hand the result that a terminfo lookup would return, so the choice of mode can be
// tested without depending on the descriptions installed on the machine. TerminfoReading below
// covers the real lookup.
TerminfoColours terminfo_with(Capability capability) {
  switch (capability) {
    case Capability::absent:
      return {};
    case Capability::none:
      return {true, false, 8};
    case Capability::rgb:
      return {true, true, 0x1000000};
    case Capability::tc:
      // Direct colour together with a count of only 256: the flag has to outweigh the count. For
      // the unknown name "myterm" this gives truecolor, while colours256, with the same count but
      // no flag, gives palette256.
      return {true, true, 256};
    case Capability::colours256:
      return {true, false, 256};
  }
  // Every enumerator returns inside the switch; this covers a value outside the enumeration, so
  // that no path leaves the function without a result.
  return {};
}

struct ProfileCase {
  // Used unchanged as the googletest case name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* term;
  const char* colorterm;
  Capability terminfo;
  // LC_ALL, LC_CTYPE, LANG
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  ColourMode mode;
  // Depends on the three locale strings alone; the terminal's name and capabilities play no part
  // in it.
  bool ambiguous_wide;
};

class TerminalProfile : public testing::TestWithParam<ProfileCase> {};

// Checks two independent answers for one profile: the colour mode from TERM, COLORTERM and
// terminfo, and the glyph width from the locale. NO_COLOR is passed as null throughout, as it
// would hide the differences between the other sources.
TEST_P(TerminalProfile, ColourModeAndGlyphWidths) {
  const ProfileCase& c = GetParam();
  EXPECT_EQ(console::terminal::choose_colour_mode(
                {c.term, c.colorterm, nullptr, terminfo_with(c.terminfo)}),
            c.mode);
  EXPECT_EQ(console::terminal::ambiguous_wide_locale(c.lc_all, c.lc_ctype, c.lang),
            c.ambiguous_wide);
}

constexpr const char* unset = nullptr;

// To see what decides a row, compare it with one that shares its other inputs. "st" and
// "terminfo_256_colours" both have a 256-colour description without direct colour, yet st-256color
// gives truecolor by its name and myterm gives palette256.
INSTANTIATE_TEST_SUITE_P(
    TermColortermTerminfoLocale, TerminalProfile,
    testing::Values(
        // xterm as Debian ships it, over ssh or not: 16 colours.
        ProfileCase{"xterm", "xterm", unset, Capability::none, unset, unset, "en_US.UTF-8",
                    ColourMode::ansi16, false},
        // kitty over ssh (no COLORTERM): its terminfo's Tc, and its name.
        ProfileCase{"kitty_over_ssh", "xterm-kitty", unset, Capability::tc, unset, unset, "C.UTF-8",
                    ColourMode::truecolor, false},
        ProfileCase{"kitty_without_terminfo", "xterm-kitty", unset, Capability::absent, unset,
                    unset, "C.UTF-8", ColourMode::truecolor, false},
        // alacritty's description has neither RGB nor Tc: known by name.
        ProfileCase{"alacritty_over_ssh", "alacritty", unset, Capability::colours256, unset, unset,
                    "fi_FI.UTF-8", ColourMode::truecolor, false},
        ProfileCase{"foot", "foot", unset, Capability::absent, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"foot_extra", "foot-extra", unset, Capability::absent, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"wezterm", "wezterm", "", Capability::absent, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"st", "st-256color", unset, Capability::colours256, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"vte", "vte-256color", unset, Capability::colours256, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"iterm2", "iTerm2.app", unset, Capability::colours256, unset, unset, unset,
                    ColourMode::truecolor, false},
        // Names that only look alike stay where they are.
        ProfileCase{"stterm_lookalike", "sterm", unset, Capability::absent, unset, unset, unset,
                    ColourMode::ansi16, false},
        ProfileCase{"xterm_kittyish", "xterm-kittens", unset, Capability::absent, unset, unset,
                    unset, ColourMode::ansi16, false},
        // The terminfo capability alone decides for a name nobody knows.
        ProfileCase{"unknown_name_rgb", "myterm", unset, Capability::rgb, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"unknown_name_tc", "myterm", unset, Capability::tc, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"terminfo_256_colours", "myterm", unset, Capability::colours256, unset, unset,
                    unset, ColourMode::palette256, false},
        // -direct variants, with or without a description.
        ProfileCase{"xterm_direct", "xterm-direct", unset, Capability::rgb, unset, unset, unset,
                    ColourMode::truecolor, false},
        ProfileCase{"xterm_direct2_no_terminfo", "xterm-direct2", unset, Capability::absent, unset,
                    unset, unset, ColourMode::truecolor, false},
        ProfileCase{"directory_is_no_direct", "xterm-directory", unset, Capability::absent, unset,
                    unset, unset, ColourMode::ansi16, false},
        // COLORTERM still says truecolor where it is set, whatever TERM says.
        ProfileCase{"colorterm_truecolor", "xterm", "truecolor", Capability::none, unset, unset,
                    unset, ColourMode::truecolor, false},
        ProfileCase{"colorterm_other", "xterm-256color", "rxvt-xpm", Capability::colours256, unset,
                    unset, unset, ColourMode::palette256, false},
        // tmux and screen pass through what they are told; no truecolor by name.
        ProfileCase{"tmux", "tmux-256color", unset, Capability::colours256, unset, unset, unset,
                    ColourMode::palette256, false},
        ProfileCase{"screen", "screen", unset, Capability::none, unset, unset, unset,
                    ColourMode::ansi16, false},
        ProfileCase{"no_term", unset, unset, Capability::absent, unset, unset, unset,
                    ColourMode::ansi16, false},
        // East Asian locales: ambiguous glyphs may be two columns wide.
        ProfileCase{"japanese_lang", "xterm", unset, Capability::none, unset, unset, "ja_JP.UTF-8",
                    ColourMode::ansi16, true},
        ProfileCase{"korean_lc_ctype", "xterm-kitty", unset, Capability::tc, unset, "ko_KR.UTF-8",
                    "en_US.UTF-8", ColourMode::truecolor, true},
        ProfileCase{"chinese_lc_all", "xterm-256color", unset, Capability::colours256,
                    "zh_CN.UTF-8", "C", "C", ColourMode::palette256, true},
        // The first non-empty of LC_ALL, LC_CTYPE, LANG wins.
        ProfileCase{"lc_all_overrides_japanese_lang", "xterm", unset, Capability::none, "C", unset,
                    "ja_JP.UTF-8", ColourMode::ansi16, false},
        ProfileCase{"empty_lc_all_skipped", "xterm", unset, Capability::none, "", "", "zh_TW.Big5",
                    ColourMode::ansi16, true},
        ProfileCase{"lc_ctype_overrides_lang", "xterm", unset, Capability::none, unset,
                    "en_GB.UTF-8", "ja_JP.UTF-8", ColourMode::ansi16, false},
        ProfileCase{"no_locale", "xterm", unset, Capability::none, unset, unset, unset,
                    ColourMode::ansi16, false}),
    [](const testing::TestParamInfo<ProfileCase>& param) { return std::string(param.param.name); });

// Each pass offers truecolor by terminal name, by COLORTERM and by the RGB capability at once, and
// NO_COLOR must still win. A plain TEST can share the name TerminalProfile because the
// parameterised cases run under their instantiation prefix.
TEST(TerminalProfile, NoColorWinsOverEveryTruecolorSource) {
  for (const char* term : {"xterm-kitty", "xterm-direct", "alacritty"}) {
    EXPECT_EQ(console::terminal::choose_colour_mode(
                  {term, "truecolor", "1", terminfo_with(Capability::rgb)}),
              ColourMode::none)
        << term;
  }
}

// ---- The terminfo database itself (descriptions compiled here with ncurses' tic) ------------

struct TerminfoCase {
  // Must end with a comma, as each capability in terminfo source does; the test adds only the
  // header line before it and a newline after it.
  const char* source;  // a terminfo source entry for the name "osmertest"
  bool direct_colour;
  int colours;
};

class TerminfoReading : public testing::TestWithParam<TerminfoCase> {};

TEST_P(TerminfoReading, FindsTheColourCapabilities) {
  const TerminfoCase& c = GetParam();
  // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters in
  // place with the name it created.
  char directory[] = "/tmp/osmer-terminfo-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string source_path = std::string(directory) + "/osmertest.src";
  {
    // The inner block closes the stream, and so flushes the entry to disk, before tic opens the
    // file.
    std::ofstream source(source_path);
    // The tab matters: terminfo source takes an indented line as a continuation of the entry whose
    // header starts in the first column.
    source << "osmertest|a test terminal,\n\t" << c.source << "\n";
  }
  // -x makes tic keep capabilities outside the standard set, such as Tc and RGB, which it would
  // otherwise leave out. -o puts the compiled entry in the temporary directory instead of the
  // user's or the system's database.
  const std::string compile =
      "tic -x -o " + std::string(directory) + " " + source_path + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(compile.c_str()), 0) << "tic failed on: " << c.source;
  // In a child of its own: ncurses keeps what it has read.
  struct Found {
    // Plain values only, since the result has to outlive the child process that fills it in.
    bool found;
    bool direct;
    int colours;
  };
  // TERMINFO is set inside the child, so the lookup sees the new directory while the test process
  // keeps its own environment.
  const Found found = testing_support::in_fresh_process([&] {
    ::setenv("TERMINFO", directory, 1);
    const TerminfoColours colours = console::terminal::read_terminfo_colours("osmertest");
    return Found{colours.found, colours.direct_colour, colours.colours};
  });
  // Removed before the checks, once the child has finished reading.
  std::filesystem::remove_all(directory);
  // Holds for "cols#80," too: a description without colours is still found, with no direct colour
  // and a count of 0.
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.direct, c.direct_colour);
  EXPECT_EQ(found.colours, c.colours);
}

// RGB counts whether it is a flag or a number, as in RGB#8, and direct colour leaves the count as
// written: "colors#256, Tc," reports 256.
INSTANTIATE_TEST_SUITE_P(Capabilities, TerminfoReading,
                         testing::Values(TerminfoCase{"colors#8, cols#80,", false, 8},
                                         TerminfoCase{"colors#256, Tc,", true, 256},
                                         TerminfoCase{"colors#0x1000000, RGB,", true, 0x1000000},
                                         TerminfoCase{"colors#256, RGB#8,", true, 256},
                                         TerminfoCase{"cols#80,", false, 0}),
                         [](const auto& test) {
                           // The source strings contain '#', commas and spaces, which googletest
                           // does not allow in a case name, hence the conversion.
                           return testing_support::case_name(test.param.source);
                         });

// A name without a description, a null name and an empty name must all come back as not found.
TEST(TerminfoReading, AnUnknownTerminalIsNotFound) {
  const bool found = testing_support::in_fresh_process(
      [] { return console::terminal::read_terminfo_colours("no-such-terminal-osmer").found; });
  EXPECT_FALSE(found);
  EXPECT_FALSE(console::terminal::read_terminfo_colours(nullptr).found);
  EXPECT_FALSE(console::terminal::read_terminfo_colours("").found);
}

// Cube entries are numbered 16 + 36r + 6g + b, with levels 0 to 5. Brown (170, 85, 0) is nearest
// to levels 3, 1, 0, or (175, 95, 0): 16 + 108 + 6 = 130. Light grey (170, 170, 170) goes to the
// ramp instead, as 248 is 168 grey, closer than the cube's 175. Nothing falls below 16, where
// terminal themes redefine colours.
TEST(Palette256, PicksTheNearestOutsideTheThemeColours) {
  // Every VGA colour, by hand from the xterm cube (0 95 135 175 215 255) and grey ramp.
  const std::uint8_t expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                     240, 63, 83, 87, 203, 207, 227, 231};
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    // The unary plus promotes the 8-bit value to int, so the message shows a number and not a
    // character.
    EXPECT_EQ(console::terminal::nearest_palette256(vga), expected[vga]) << "VGA colour " << +vga;
  }
}

// The two orders differ by swapping the lowest and highest of the three colour bits: VGA blue 1
// becomes 4, cyan 3 becomes 6, and magenta 5 stays 5.
TEST(Ansi16, ReordersVgaColours) {
  // VGA: black blue green cyan red magenta brown grey; ANSI: black red green yellow blue
  // magenta cyan white.
  const std::uint8_t expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    // The mask expects bright colours to give the same number as their dark partners: light red 12
    // is looked up as 4 and gives 1. The result therefore carries no brightness.
    EXPECT_EQ(console::terminal::ansi_of_vga(vga), expected[vga & 7]);
  }
}

}  // namespace
