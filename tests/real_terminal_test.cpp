// build/osmer in real terminal emulators from Debian (xterm, kitty, alacritty), each on a
// virtual X display of the test's own, with the TERM the emulator sets itself and COLORTERM
// unset, as over ssh. A small stand-in for the shell runs inside the emulator, records the
// terminal before and after, the colour variables osmer got and what osmer left in the input;
// the test presses keys through XTest and looks at the window. Which colours osmer should use
// follows from those variables by osmer's own rule, so the test holds whichever terminfo
// entries this machine has.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/terminal/colour.h"
#include "console/terminal/terminfo.h"
#include "console/vga/palette.h"
#include "support/run_program.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Image;

struct Emulator {
  const char* name;
  const char* program;
  bool software_gl;  // draws with OpenGL: Mesa's software renderer under Xvfb
  std::vector<std::string> (*arguments)(const std::string& title);
};

void PrintTo(const Emulator& emulator, std::ostream* out) {
  *out << emulator.name;
}

std::vector<std::string> xterm_arguments(const std::string& title) {
  // No inner border, so the window is the 80x50 cells alone.
  return {"-T", title, "-geometry", "80x50", "-b", "0", "-e"};
}

std::vector<std::string> kitty_arguments(const std::string& title) {
  return {"--config", "NONE",
          "--title",  title,
          "-o",       "initial_window_width=80c",
          "-o",       "initial_window_height=50c",
          "-o",       "remember_window_size=no"};
}

std::vector<std::string> alacritty_arguments(const std::string& title) {
  return {
      "--title", title, "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=50",
      "-e"};
}

std::optional<std::string> file_when_there(const std::string& path,
                                           std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (Clock::now() < end) {
    if (std::filesystem::exists(path)) return testing_support::read_file(path);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The colours that fill at least a share of the picture.
std::set<std::uint32_t> main_colours(const Image& image, double share) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const std::uint32_t pixel : image.pixels) ++counts[pixel];
  std::set<std::uint32_t> colours;
  for (const auto& [colour, count] : counts) {
    if (static_cast<double>(count) >= share * static_cast<double>(image.pixels.size())) {
      colours.insert(colour);
    }
  }
  return colours;
}

std::uint32_t packed(console::vga::Rgb rgb) {
  return std::uint32_t{rgb.r} << 16 | std::uint32_t{rgb.g} << 8 | rgb.b;
}

// What osmer sends for the VGA colours other than black, grey and white (which a terminal's
// own default colours may happen to be): the exact palette, or its nearest 256-colour entries.
std::set<std::uint32_t> sent_colours(console::terminal::ColourMode mode) {
  std::set<std::uint32_t> colours;
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    if (vga == 0 || vga == 7 || vga == 15) continue;
    colours.insert(mode == console::terminal::ColourMode::palette256
                       ? packed(console::terminal::palette256_colour(
                             console::terminal::nearest_palette256(vga)))
                       : packed(console::vga::palette[vga]));
  }
  return colours;
}

// The share of pixels that are one of these colours.
double colour_share(const Image& image, const std::set<std::uint32_t>& colours) {
  std::size_t count = 0;
  for (const std::uint32_t pixel : image.pixels) count += colours.count(pixel);
  return static_cast<double>(count) /
         static_cast<double>(std::max<std::size_t>(1, image.pixels.size()));
}

// The colours osmer should choose, by its own rule, from the variables it got (files the
// shell stand-in wrote; none where unset) and this machine's terminfo entry for TERM.
console::terminal::ColourMode expected_colour_mode(const testing_support::TempDir& out) {
  std::map<std::string, std::string> values;
  for (const char* name : {"TERM", "COLORTERM", "NO_COLOR"}) {
    if (std::filesystem::exists(out.file(name))) {
      values[name] = testing_support::read_file(out.file(name));
    }
  }
  const auto value = [&values](const char* name) {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
  console::terminal::ColourEnvironment environment;
  environment.term = value("TERM");
  environment.colorterm = value("COLORTERM");
  environment.no_color = value("NO_COLOR");
  environment.terminfo = console::terminal::read_terminfo_colours(environment.term);
  return console::terminal::choose_colour_mode(environment);
}

double changed_share(const Image& a, const Image& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1.0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
  return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
}

bool lit(std::uint32_t pixel) {
  const std::uint32_t r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
  return r + g + b > 3 * 90;
}

// The first column (0-79) with lit pixels in the middle of a text row, or -1. The cells are
// taken as the window divided by 80 x 50: borders of a few pixels do not move the middles
// out of their rows.
int first_lit_column(const Image& image, int row) {
  const double cell_height = image.height / 50.0;
  const double cell_width = image.width / 80.0;
  const int top = static_cast<int>((row + 0.3) * cell_height);
  const int bottom = static_cast<int>((row + 0.7) * cell_height);
  for (int x = 0; x < image.width; ++x) {
    for (int y = top; y <= bottom && y < image.height; ++y) {
      if (lit(image.pixels[static_cast<std::size_t>(y * image.width + x)])) {
        return static_cast<int>(x / cell_width);
      }
    }
  }
  return -1;
}

// Where the closing screen has text: row -> first column, from osmer-capture's text file.
std::map<int, int> closing_text_rows() {
  testing_support::TempDir dir;
  const auto run = testing_support::run_program({OSMER_CAPTURE, "end", dir.file("end.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string text = testing_support::read_file(dir.file("end.txt"));
  std::map<int, int> rows;
  int row = 0;
  for (std::size_t start = 0; start < text.size(); ++row) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) rows[row] = static_cast<int>(first);
    start = end + 1;
  }
  return rows;
}

class RealTerminal : public testing::TestWithParam<Emulator> {};

TEST_P(RealTerminal, ShowsTheIntroAndLeavesTheTerminalAsItWas) {
  const Emulator& emulator = GetParam();
  if (!testing_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
  const auto program = testing_support::find_on_path(emulator.program);
  if (!program) GTEST_SKIP() << emulator.program << " is not installed";

  testing_support::Xvfb xvfb(1280, 1024);
  testing_support::XClient client(xvfb.display());
  testing_support::TempDir out;
  const std::string title = std::string("osmer-test-") + emulator.name;
  std::vector<std::string> argv = {*program};
  for (const auto& argument : emulator.arguments(title)) argv.push_back(argument);
  argv.insert(argv.end(), {OSMER_SHELL_STAND_IN, out.path(), OSMER_PROGRAM, "-COLORTERM"});
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", xvfb.display()}, {"TERM", std::nullopt},
      {"COLORTERM", std::nullopt}, {"NO_COLOR", std::nullopt},
      {"LANG", "C.UTF-8"},         {"LC_ALL", std::nullopt},
      {"LC_CTYPE", std::nullopt},  {"XDG_CONFIG_HOME", out.path()}};
  if (emulator.software_gl) environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
  testing_support::Child terminal(argv, environment);

  ASSERT_TRUE(file_when_there(out.file("started"), 30s))
      << emulator.name << " did not start the shell stand-in: " << terminal.error_output();
  const auto started = Clock::now();
  std::optional<unsigned long> window;
  while (!(window = client.find_window(title)) && Clock::now() - started < 10s) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "no window titled " << title;

  // The fire begins 10.66 s into the show and runs until a key.
  std::this_thread::sleep_until(started + 13s);
  const Image fire = client.screenshot(*window);
  std::this_thread::sleep_for(400ms);
  const Image later = client.screenshot(*window);
  ASSERT_FALSE(fire.pixels.empty());
  EXPECT_GE(main_colours(fire, 0.004).size(), 8u) << "no fire on the screen";
  EXPECT_GT(changed_share(fire, later), 0.05) << "the fire stands still";
  EXPECT_FALSE(std::filesystem::exists(out.file("status"))) << "the fire ended by itself";
  using console::terminal::ColourMode;
  const ColourMode mode = expected_colour_mode(out);
  const std::string term =
      std::filesystem::exists(out.file("TERM")) ? testing_support::read_file(out.file("TERM")) : "";
  SCOPED_TRACE("TERM=" + term + ", colours expected: " + console::terminal::to_string(mode));
  const double exact_vga = colour_share(fire, sent_colours(ColourMode::truecolor));
  if (mode == ColourMode::truecolor) {
    EXPECT_GT(exact_vga, 0.3) << "not the exact VGA palette";
  } else {
    EXPECT_LT(exact_vga, 0.02) << "the exact VGA palette, where osmer should not send it";
  }
  if (mode == ColourMode::palette256) {
    EXPECT_GT(colour_share(fire, sent_colours(mode)), 0.3) << "not the 256-colour palette";
  }

  client.press(*window, {"x"});
  const auto status = file_when_there(out.file("status"), 10s);
  ASSERT_TRUE(status) << "osmer did not end after the key";
  EXPECT_EQ(*status, "0");
  ASSERT_TRUE(file_when_there(out.file("done"), 10s));

  // The closing lines, where the screen memory has them, and nothing of the fire. The
  // terminal's cursor may blink: a pixel counts as lit if it is in any of three pictures.
  const Image end = client.screenshot(*window);
  Image end_lit = end;
  for (int shot = 0; shot < 2; ++shot) {
    std::this_thread::sleep_for(300ms);
    const Image more = client.screenshot(*window);
    if (more.pixels.size() != end_lit.pixels.size()) continue;
    for (std::size_t i = 0; i < more.pixels.size(); ++i) {
      if (lit(more.pixels[i])) end_lit.pixels[i] = more.pixels[i];
    }
  }
  EXPECT_LE(main_colours(end, 0.004).size(), 3u) << "more than text on a cleared screen";
  const std::map<int, int> text_rows = closing_text_rows();
  ASSERT_EQ(text_rows.size(), 5u);
  for (int row = 0; row < 50; ++row) {
    const int column = first_lit_column(end_lit, row);
    const auto expected = text_rows.find(row);
    if (expected != text_rows.end()) {
      EXPECT_NEAR(column, expected->second, 1) << "row " << row;
    } else if (row == 35) {
      EXPECT_EQ(column, 0) << "the terminal's cursor is not where the text left it";
    } else {
      EXPECT_EQ(column, -1) << "row " << row << " should be empty";
    }
  }

  EXPECT_EQ(testing_support::read_file(out.file("keys")), "x")
      << "the key, and nothing else, waits for the shell";
  EXPECT_EQ(testing_support::read_file(out.file("stty_after")),
            testing_support::read_file(out.file("stty_before")));
  EXPECT_EQ(testing_support::read_file(out.file("cursor_after")),
            testing_support::read_file(out.file("cursor_before")))
      << "the cursor's shape changed";
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, RealTerminal,
    testing::Values(Emulator{"xterm", "xterm", false, xterm_arguments},
                    Emulator{"kitty", "kitty", true, kitty_arguments},
                    Emulator{"alacritty", "alacritty", true, alacritty_arguments}),
    [](const testing::TestParamInfo<Emulator>& param) { return std::string(param.param.name); });

}  // namespace
