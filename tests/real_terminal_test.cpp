// build/osmer in real terminal emulators from Debian (xterm, kitty, alacritty, GNOME Terminal,
// Konsole, and foot in weston), each on a virtual X display of the test's own, with the TERM the
// emulator sets itself and COLORTERM unset, as over ssh. A small stand-in for the shell runs inside
// the emulator, records the terminal before and after, the colour variables osmer got and what
// osmer left in the input; the test presses keys through XTest and looks at the window. Which
// colours osmer should use follows from those variables by osmer's own rule, so the test holds
// whichever terminfo entries this machine has.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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

// The longest the test waits for any one thing it expects (the terminal up, its window, a
// picture, osmer's end). Each wait ends as soon as the thing is there: a loaded machine or one
// of two cores makes the test slower, never failing; only what does not come at all takes
// this long.
constexpr auto patience = 90s;

// The virtual screen: room for any of these terminals' 80x50 cells at twice the size their
// default fonts give (the tallest seen is 1052 lines: alacritty with Noto Sans Mono). The
// terminal picks its own font and size; the test finds the cells wherever they are.
constexpr int screen_width = 2560;
constexpr int screen_height = 2400;

struct Emulator {
  const char* name;
  const char* program;  // the case skips when it, or the helper it needs, is not on PATH
  const char* helper;   // nullptr, or the program it runs in (weston) or with (a D-Bus session)
  bool software_gl;     // draws with OpenGL: Mesa's software renderer under Xvfb
  bool in_compositor;   // the window is a compositor's screen, which draws its own pointer
  // The command line up to the program the terminal runs, given the program's full path, a
  // title for its window and a folder of the test's own for its settings.
  std::vector<std::string> (*command)(const std::string& program, const std::string& title,
                                      const std::string& folder);
  // The title of the X window that shows the terminal.
  std::string (*window_title)(const std::string& title);
};

void PrintTo(const Emulator& emulator, std::ostream* out) {
  *out << emulator.name;
}

std::string same_title(const std::string& title) {
  return title;
}

std::vector<std::string> xterm_command(const std::string& program, const std::string& title,
                                       const std::string&) {
  // No inner border, so the window is the 80x50 cells alone.
  return {program, "-T", title, "-geometry", "80x50", "-b", "0", "-e"};
}

std::vector<std::string> kitty_command(const std::string& program, const std::string& title,
                                       const std::string&) {
  return {program,
          "--config",
          "NONE",
          "--title",
          title,
          "-o",
          "initial_window_width=80c",
          "-o",
          "initial_window_height=50c",
          "-o",
          "remember_window_size=no"};
}

std::vector<std::string> alacritty_command(const std::string& program, const std::string& title,
                                           const std::string&) {
  return {program,
          "--title",
          title,
          "-o",
          "window.dimensions.columns=80",
          "-o",
          "window.dimensions.lines=50",
          "-e"};
}

// GNOME Terminal (VTE) talks to its server over D-Bus: a session bus of the test's own.
std::vector<std::string> gnome_terminal_command(const std::string& program,
                                                const std::string& title, const std::string&) {
  return {testing_support::find_on_path("dbus-run-session").value_or("dbus-run-session"),
          "--",
          program,
          "--wait",
          "--hide-menubar",
          "--geometry=80x50",
          "--title=" + title,
          "--"};
}

std::vector<std::string> konsole_command(const std::string& program, const std::string& title,
                                         const std::string&) {
  return {program,
          "--nofork",
          "--hide-menubar",
          "--hide-tabbar",
          "-p",
          "TerminalColumns=80",
          "-p",
          "TerminalRows=50",
          "-p",
          "LocalTabTitleFormat=" + title,
          "-e"};
}

std::string konsole_title(const std::string& title) {
  return title + " \u2014 Konsole";
}

// foot speaks only Wayland: it runs in weston, which shows its screen in an X window (drawn
// with pixman, no GPU needed). Weston's desktop without a panel, foot without decorations.
std::vector<std::string> foot_command(const std::string& program, const std::string& title,
                                      const std::string& folder) {
  {
    std::ofstream weston(folder + "/weston.ini");
    weston << "[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n";
    std::ofstream foot(folder + "/foot.ini");
    foot << "[csd]\npreferred=none\n";
  }
  const std::string script =
      "folder=$1 foot=$2 title=$3; shift 3\n"
      "weston --backend=x11-backend.so --use-pixman --width=1600 --height=2200 "
      "--config=\"$folder/weston.ini\" --socket=osmer-test &\n"
      "for _ in $(seq 1800); do [ -S \"$XDG_RUNTIME_DIR/osmer-test\" ] && break; sleep 0.05; done\n"
      "WAYLAND_DISPLAY=osmer-test exec \"$foot\" --config=\"$folder/foot.ini\" "
      "--window-size-chars=80x50 --title=\"$title\" \"$@\"\n";
  return {"/bin/sh", "-c", script, "sh", folder, program, title};
}

std::string weston_title(const std::string&) {
  return "Weston Compositor - screen0";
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

// Where the 80x50 cells lie in the window's picture (inside any border, menu or tool bar, or
// in a compositor's screen).
struct Grid {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

Image crop(const Image& image, const Grid& grid) {
  Image part;
  if (grid.left + grid.width > image.width || grid.top + grid.height > image.height) return part;
  part.width = grid.width;
  part.height = grid.height;
  for (int y = grid.top; y < grid.top + grid.height; ++y) {
    const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * image.width);
    part.pixels.insert(part.pixels.end(), row + grid.left, row + grid.left + grid.width);
  }
  return part;
}

// The box around the pixels that differ, if any.
std::optional<Grid> changed_box(const Image& a, const Image& b) {
  if (a.pixels.size() != b.pixels.size() || a.width != b.width) return std::nullopt;
  int left = a.width, top = a.height, right = -1, bottom = -1;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const auto i = static_cast<std::size_t>(y * a.width + x);
      if (a.pixels[i] == b.pixels[i]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Grid{left, top, right - left + 1, bottom - top + 1};
}

// A picture of the window once it has stopped changing (three shots alike, 150 ms apart),
// or the last one taken within `wait`.
Image settled_screenshot(testing_support::XClient& client, unsigned long window,
                         std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  Image last = client.screenshot(window);
  for (int alike = 0; alike < 2 && Clock::now() < end;) {
    std::this_thread::sleep_for(150ms);
    Image next = client.screenshot(window);
    alike = next.pixels == last.pixels ? alike + 1 : 0;
    last = std::move(next);
  }
  return last;
}

// Whether a box can hold 80x50 cells of any terminal font (at least 4x6 pixels a cell).
bool holds_the_cells(const Grid& grid) {
  return grid.width >= 80 * 4 && grid.height >= 50 * 6;
}

// The shell stand-in blanks the screen, then marks its top-left and bottom-right cells: what
// changed between the two pictures spans the 80x50 cells exactly, whatever the font. Until the
// terminal has drawn both marks, the changes span less (or nothing), and the test looks again.
std::optional<Grid> find_grid(testing_support::XClient& client, unsigned long window,
                              const testing_support::TempDir& out) {
  const Image blank = settled_screenshot(client, window, patience);
  { std::ofstream(out.file("blank_seen")); }
  const auto end = Clock::now() + patience;
  std::optional<Grid> grid;
  while (Clock::now() < end && !(grid && holds_the_cells(*grid))) {
    std::this_thread::sleep_for(100ms);
    if (std::filesystem::exists(out.file("marked"))) {
      grid = changed_box(blank, settled_screenshot(client, window, patience));
    }
  }
  { std::ofstream(out.file("marked_seen")); }
  if (grid && !holds_the_cells(*grid)) return std::nullopt;
  return grid;
}

// Text or a cursor on the black screen; Konsole draws its cursor at a third of white.
bool lit(std::uint32_t pixel) {
  const std::uint32_t r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
  return r + g + b > 3 * 70;
}

// The first column (0-79) with lit pixels in the middle of a text row, or -1, in a picture of
// the 80x50 cells.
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

// What is wrong with the closing screen in these pictures of it, one fault a line; nothing when
// it shows the closing lines where the screen memory has them (row -> first column), the
// cursor below them at the start of row 35, and nothing of the fire.
std::string closing_screen_faults(const std::vector<Image>& shots,
                                  const std::map<int, int>& text_rows) {
  std::ostringstream faults;
  const Image& latest = shots.back();
  if (latest.pixels.empty()) return "no picture of the window\n";
  if (main_colours(latest, 0.004).size() > 3) faults << "more than text on a cleared screen\n";
  Image lit_in_any = latest;
  for (const Image& other : shots) {
    if (other.pixels.size() != lit_in_any.pixels.size()) continue;
    for (std::size_t i = 0; i < other.pixels.size(); ++i) {
      if (lit(other.pixels[i])) lit_in_any.pixels[i] = other.pixels[i];
    }
  }
  for (int row = 0; row < 50; ++row) {
    const int column = first_lit_column(lit_in_any, row);
    const auto expected = text_rows.find(row);
    if (expected != text_rows.end()) {
      if (std::abs(column - expected->second) > 1) {
        faults << "row " << row << ": text from column " << column << ", not " << expected->second
               << "\n";
      }
    } else if (row == 35) {
      if (column != 0) faults << "the terminal's cursor is not where the text left it\n";
    } else if (column != -1) {
      faults << "row " << row << " should be empty (lit from column " << column << ")\n";
    }
  }
  return faults.str();
}

class RealTerminal : public testing::TestWithParam<Emulator> {};

TEST_P(RealTerminal, ShowsTheIntroAndLeavesTheTerminalAsItWas) {
  const Emulator& emulator = GetParam();
  if (!testing_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
  const auto program = testing_support::find_on_path(emulator.program);
  if (!program) GTEST_SKIP() << emulator.program << " is not installed";
  if (emulator.helper != nullptr && !testing_support::find_on_path(emulator.helper)) {
    GTEST_SKIP() << emulator.helper << " is not installed";
  }

  testing_support::Xvfb xvfb(screen_width, screen_height);
  testing_support::XClient client(xvfb.display());
  client.park_pointer();
  testing_support::TempDir out;
  const std::string title = std::string("osmer-test-") + emulator.name;
  std::vector<std::string> argv = emulator.command(*program, title, out.path());
  argv.insert(argv.end(), {OSMER_SHELL_STAND_IN, out.path(), OSMER_PROGRAM, "-COLORTERM"});
  const std::string runtime = out.file("runtime");
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", xvfb.display()},
      {"TERM", std::nullopt},
      {"COLORTERM", std::nullopt},
      {"NO_COLOR", std::nullopt},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", std::nullopt},
      {"LC_CTYPE", std::nullopt},
      {"XDG_CONFIG_HOME", out.path()},
      {"XDG_RUNTIME_DIR", runtime},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"NO_AT_BRIDGE", "1"},        // no accessibility bus for GTK
      {"QT_QPA_PLATFORM", "xcb"}};  // Qt on the X display, not on any Wayland
  if (emulator.software_gl) environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
  testing_support::Child terminal(argv, environment);

  ASSERT_TRUE(file_when_there(out.file("blank"), patience))
      << emulator.name << " did not start the shell stand-in: " << terminal.error_output();
  const std::string window_title = emulator.window_title(title);
  const auto shown = Clock::now();
  std::optional<unsigned long> window;
  while (!(window = client.find_window(window_title)) && Clock::now() - shown < patience) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "no window titled " << window_title;
  if (emulator.in_compositor) client.park_pointer(*window);
  const std::optional<Grid> grid = find_grid(client, *window, out);
  const testing_support::WindowSize window_size = client.size(*window);
  ASSERT_TRUE(grid) << "the 80x50 cells were not found in the window (" << window_size.width << "x"
                    << window_size.height << " on a " << screen_width << "x" << screen_height
                    << " screen)";
  const auto shot = [&] { return crop(client.screenshot(*window), *grid); };

  ASSERT_TRUE(file_when_there(out.file("started"), patience));
  const auto started = Clock::now();
  // The fire begins 10.66 s into the show and runs until a key: past that, the test looks
  // until the terminal shows it, and then until it has moved.
  const auto fire_shown = [](const Image& image) {
    return !image.pixels.empty() && main_colours(image, 0.004).size() >= 8;
  };
  std::this_thread::sleep_until(started + 13s);
  Image fire = shot();
  while (!fire_shown(fire) && Clock::now() - started < 13s + patience) {
    std::this_thread::sleep_for(200ms);
    fire = shot();
  }
  ASSERT_TRUE(fire_shown(fire)) << "no fire on the screen";
  const auto fire_seen = Clock::now();
  Image later = shot();
  while (changed_share(fire, later) <= 0.05 && Clock::now() - fire_seen < patience) {
    std::this_thread::sleep_for(100ms);
    later = shot();
  }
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

  // Weston takes the keys of its X window while the pointer is in it, where the X server's
  // first focus (the window under the pointer) has sent them from the start. Giving its window
  // the X focus now would send it a focus-out and a focus-in, and its X backend holds each
  // focus-in until the keymap event that follows it and forgets it if it has handled all it
  // has read before that one comes: its seat is then left without keyboard focus.
  if (emulator.in_compositor) {
    client.press_keys({"x"});
  } else {
    client.press(*window, {"x"});
  }
  auto status = file_when_there(out.file("status"), emulator.in_compositor ? 30s : patience);
  if (!status && emulator.in_compositor) {
    // Before the key went in without a change of focus, a key was seen to be lost for good
    // in weston on busy machines (twice, beside whole test runs). Should one be lost again,
    // it is pressed once more after a whole new change of focus and a click on the terminal's
    // cells (the compositor's shell focuses what is clicked), and said. The key the shell gets
    // is still checked below.
    std::cerr << emulator.name << ": the key had not ended the fire after 30 s; pressed again\n";
    client.refocus(*window);
    client.click(*window, grid->left + grid->width / 2, grid->top + grid->height / 2);
    client.press(*window, {"x"});
    status = file_when_there(out.file("status"), patience);
  }
  ASSERT_TRUE(status) << "osmer did not end after the key; what the terminal printed:\n"
                      << terminal.error_output();
  EXPECT_EQ(*status, "0");
  ASSERT_TRUE(file_when_there(out.file("done"), patience));

  // The closing lines, where the screen memory has them, and nothing of the fire, once the
  // terminal has drawn them (a loaded machine may take a while). The terminal's cursor may
  // blink: a pixel counts as lit if it is in any of the last three pictures.
  const std::map<int, int> text_rows = closing_text_rows();
  ASSERT_EQ(text_rows.size(), 5u);
  std::vector<Image> last_shots;
  std::string closing_faults;
  for (const auto since = Clock::now(); last_shots.size() < 3 || !closing_faults.empty();) {
    if (Clock::now() - since > patience) break;
    if (!last_shots.empty()) std::this_thread::sleep_for(300ms);
    last_shots.push_back(shot());
    if (last_shots.size() > 3) last_shots.erase(last_shots.begin());
    closing_faults = closing_screen_faults(last_shots, text_rows);
  }
  EXPECT_EQ(closing_faults, "");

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
    testing::Values(
        Emulator{"xterm", "xterm", nullptr, false, false, xterm_command, same_title},
        Emulator{"kitty", "kitty", nullptr, true, false, kitty_command, same_title},
        Emulator{"alacritty", "alacritty", nullptr, true, false, alacritty_command, same_title},
        Emulator{"gnome_terminal", "gnome-terminal", "dbus-run-session", false, false,
                 gnome_terminal_command, same_title},
        Emulator{"konsole", "konsole", nullptr, false, false, konsole_command, konsole_title},
        Emulator{"foot", "foot", "weston", false, true, foot_command, weston_title}),
    [](const testing::TestParamInfo<Emulator>& param) { return std::string(param.param.name); });

}  // namespace
