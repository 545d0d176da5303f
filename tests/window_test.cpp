// osmer-window in a real window on a virtual X display of the test's own: what it shows is
// compared with the rasteriser's picture of the same screen, scaled as the window should
// scale it, and keys and the close request are sent as a user would send them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "console/window/presenter.h"
#include "support/fresh_process.h"
#include "support/run_program.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::Image;

constexpr int exit_interrupted = 130;
// The line the program ends with when its window is destroyed before it is shown.
constexpr const char* destroyed_unshown_line =
    "osmer-window: the window was destroyed before it was shown\n";

// The longest a test waits for what it expects (a window, a picture, the program's end); each
// wait ends the moment it is there, so a loaded machine makes a test slower, never failing.
constexpr auto patience = 60s;

// A screen drawn in the four phases of its blinking characters and its cursor, which blink at
// rates of their own.
struct Pictures {
  std::vector<std::pair<console::vga::BlinkPhase, console::vga::Picture>> in_phase;
};

// The screen at a point of the show, from osmer-capture, drawn in every blink phase.
Pictures pictures_at(const std::string& point) {
  testing_support::TempDir dir;
  const std::string bin = dir.file("screen.bin");
  const auto run = testing_support::run_program({OSMER_CAPTURE, "--info", point, bin});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string bytes = testing_support::read_file(bin);
  console::Memory memory{};
  EXPECT_EQ(bytes.size(), memory.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), memory.size()), memory.begin());
  // --info prints "... cursor=ROW,COL ...".
  console::Cursor cursor;
  const auto at = run.out.find("cursor=");
  EXPECT_NE(at, std::string::npos) << run.out;
  if (at != std::string::npos) {
    std::sscanf(run.out.c_str() + at, "cursor=%d,%d", &cursor.row, &cursor.column);
  }
  Pictures pictures;
  pictures.in_phase.resize(4);
  for (std::size_t i = 0; i < 4; ++i) {
    auto& [phase, picture] = pictures.in_phase[i];
    phase = {i / 2 == 0, i % 2 == 0};
    console::vga::rasterise(memory, cursor, phase, picture);
  }
  return pictures;
}

std::uint32_t rgb(std::uint8_t index) {
  const console::vga::Rgb c = console::vga::palette[index & 0x0F];
  return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// Pixels of the screenshot that differ from the picture shown 4:3, as large as fits, centred,
// black around it, scaled to the nearest pixel. Where a window pixel lies within half a pixel
// of a boundary between picture pixels, either neighbour is right (renderers round those
// differently); the outermost pixels of the picture's area are not checked either. Counting
// stops once more than stop_after are wrong.
std::size_t mismatches(const Image& shot, const console::vga::Picture& picture,
                       std::size_t stop_after = SIZE_MAX) {
  if (shot.pixels.empty()) return SIZE_MAX;
  // The picture's rectangle in whole pixels, its long side rounded to the nearest.
  const bool wide = shot.width * 3 >= shot.height * 4;
  const int width = wide ? int(std::lround(shot.height * 4.0 / 3.0)) : shot.width;
  const int height = wide ? shot.height : int(std::lround(shot.width * 3.0 / 4.0));
  const int left = (shot.width - width) / 2;
  const int top = (shot.height - height) / 2;
  const double scale_x = double(console::vga::picture_width) / width;
  const double scale_y = double(console::vga::picture_height) / height;
  // The picture pixels a window pixel may show: the one under its centre and any within half a
  // window pixel of it.
  const auto texels = [](double position, double scale, int size) {
    const double slack = 0.5 * scale + 0.01;
    return std::pair<int, int>{std::clamp(int(std::floor(position - slack)), 0, size - 1),
                               std::clamp(int(std::floor(position + slack)), 0, size - 1)};
  };
  std::size_t wrong = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const std::uint32_t got =
          shot.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)];
      const bool inside =
          x >= left + 1 && x + 1 < left + width - 1 && y >= top + 1 && y + 1 < top + height - 1;
      const bool outside =
          x + 1 < left || x >= left + width + 1 || y + 1 < top || y >= top + height + 1;
      if (outside) {
        if (got != 0 && ++wrong > stop_after) return wrong;
        continue;
      }
      if (!inside) continue;
      const auto columns = texels((x + 0.5 - left) * scale_x, scale_x, console::vga::picture_width);
      const auto rows = texels((y + 0.5 - top) * scale_y, scale_y, console::vga::picture_height);
      bool match = false;
      for (int row = rows.first; row <= rows.second && !match; ++row) {
        for (int column = columns.first; column <= columns.second && !match; ++column) {
          match =
              got ==
              rgb(picture[std::size_t(row) * console::vga::picture_width + std::size_t(column)]);
        }
      }
      if (!match && ++wrong > stop_after) return wrong;
    }
  }
  return wrong;
}

// The environment osmer-window runs in: this display (or none), this SDL video driver (or
// SDL's own choice), never a Wayland one, and this way of drawing (or its own choice).
std::map<std::string, std::optional<std::string>> window_environment(
    std::optional<std::string> display, std::optional<std::string> video_driver,
    std::optional<std::string> output = std::nullopt,
    std::optional<std::string> render_driver = std::nullopt) {
  std::map<std::string, std::optional<std::string>> environment{
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"SDL_VIDEODRIVER", video_driver},
      {"OSMER_WINDOW_OUTPUT", output},
      {"SDL_RENDER_DRIVER", render_driver}};
#if defined(__SANITIZE_ADDRESS__)
  // The system's SDL, D-Bus and Mesa libraries keep allocations to the end of the process
  // (D-Bus's connection, unloaded GL drivers) that LeakSanitizer reports as leaks it cannot
  // attribute; memory errors still abort the program.
  environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
#endif
  return environment;
}

// Which blink phase of the screen the screenshot shows, if any (the first that matches where
// the screen looks the same in more than one). A phase is left at its first wrong pixel.
std::optional<console::vga::BlinkPhase> phase_shown(const Image& shot, const Pictures& pictures) {
  for (const auto& [phase, picture] : pictures.in_phase) {
    if (mismatches(shot, picture, 0) == 0) return phase;
  }
  return std::nullopt;
}

// The fewest pixels in which the screenshot differs from the screen in any phase.
std::size_t fewest_mismatches(const Image& shot, const Pictures& pictures) {
  std::size_t fewest = SIZE_MAX;
  for (const auto& [phase, picture] : pictures.in_phase) {
    fewest = std::min(fewest, mismatches(shot, picture));
  }
  return fewest;
}

// A virtual X display of the test's own and a client on it; the test skips where Xvfb is not
// installed.
template <class Base>
class OnOwnDisplay : public Base {
 protected:
  void SetUp() override {
    if (!testing_support::Xvfb::installed()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
    }
    xvfb_.emplace();
    x_.emplace(xvfb_->display());
  }

  std::optional<testing_support::Xvfb> xvfb_;
  std::optional<testing_support::XClient> x_;
};

class WindowShow : public OnOwnDisplay<::testing::Test> {
 protected:
  // Starts osmer-window on the test's display and waits for its window.
  void start() {
    show_.emplace(std::vector<std::string>{OSMER_WINDOW},
                  window_environment(xvfb_->display(), "x11"));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!window_ && std::chrono::steady_clock::now() < deadline && show_->running()) {
      window_ = x_->find_window("osmer");
      if (!window_) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(window_) << "no window appeared; standard error: " << show_->error_output();
  }

  // Takes screenshots until one shows the screen (in any blink phase); false on timeout, the
  // last screenshot's wrong pixels then counted. Each look is kept short (a screen held for
  // seconds must not pass between two looks on a loaded machine): the wrong pixels are
  // counted once, at the end.
  bool wait_for_screen(const Pictures& pictures, std::chrono::milliseconds timeout,
                       std::size_t* last_mismatches = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Image shot;
    do {
      shot = x_->screenshot(*window_);
      if (phase_shown(shot, pictures)) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline && show_->running());
    if (last_mismatches != nullptr) *last_mismatches = fewest_mismatches(shot, pictures);
    return false;
  }

  std::optional<Child> show_;
  std::optional<unsigned long> window_;
};

// The whole show with the keys a user presses: the hold, the fire that only a real key ends,
// the closing screen that stays, and the second key that ends the program.
TEST_F(WindowShow, ShowsTheCreditsThenTwoKeysEndTheFireAndTheProgram) {
  const Pictures credits = pictures_at("credits");
  const Pictures closing = pictures_at("end");
  ASSERT_NO_FATAL_FAILURE(start());

  const auto size = x_->size(*window_);
  EXPECT_EQ(size.width, 960);
  EXPECT_EQ(size.height, 720);

  // The waves take four seconds, then the credits are held for 6.666 s.
  std::size_t wrong = 0;
  ASSERT_TRUE(wait_for_screen(credits, patience, &wrong))
      << "the credits never showed; the last screenshot had " << wrong << " wrong pixels";
  // The fire begins when the hold ends.
  const auto fire_deadline = std::chrono::steady_clock::now() + patience;
  while (phase_shown(x_->screenshot(*window_), credits) &&
         std::chrono::steady_clock::now() < fire_deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(phase_shown(x_->screenshot(*window_), credits)) << "no fire";

  // Modifiers and lock keys alone are no keystrokes, and the fullscreen keys (pressed twice,
  // back to the window) are the window's own.
  for (const char* key : {"Shift_L", "Control_R", "Alt_L", "Super_L", "Caps_Lock", "Caps_Lock",
                          "Num_Lock", "Num_Lock"}) {
    x_->press(*window_, {key});
  }
  x_->press(*window_, {"F11"});
  x_->press(*window_, {"F11"});
  x_->press(*window_, {"Alt_L", "Return"});
  x_->press(*window_, {"Alt_L", "Return"});
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show_->running()) << show_->error_output();
  EXPECT_FALSE(wait_for_screen(closing, 300ms)) << "a key that is no keystroke ended the fire";

  // A tall window puts black bars above and below.
  x_->resize(*window_, 600, 700);
  x_->press(*window_, {"space"});
  ASSERT_TRUE(wait_for_screen(closing, patience, &wrong))
      << "the closing screen never showed: " << wrong << " wrong pixels";

  // The closing screen stays, its cursor blinking (8 refreshes on, 8 off: 0.23 s a period):
  // watched for 1.5 s, and on until the cursor has been seen both on and off (a loaded
  // machine may take only a few screenshots in 1.5 s).
  bool seen_visible = false, seen_hidden = false;
  const auto watch_until = std::chrono::steady_clock::now() + 1500ms;
  const auto blink_deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < watch_until ||
         (!(seen_visible && seen_hidden) && std::chrono::steady_clock::now() < blink_deadline)) {
    const auto phase = phase_shown(x_->screenshot(*window_), closing);
    EXPECT_TRUE(phase) << "the closing screen did not stay";
    if (!phase) break;
    seen_visible = seen_visible || (phase && phase->cursor);
    seen_hidden = seen_hidden || (phase && !phase->cursor);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(seen_visible && seen_hidden) << "the cursor does not blink";
  ASSERT_TRUE(show_->running()) << "the key that ended the fire also ended the program";

  // A wide window puts black bars left and right. (On the closing screen, which stays: the
  // credits are held for only 6.666 s, which a loaded machine can spend redrawing.)
  x_->resize(*window_, 1000, 500);
  EXPECT_TRUE(wait_for_screen(closing, patience, &wrong))
      << "the closing screen with bars left and right never showed: " << wrong << " wrong pixels";

  x_->press(*window_, {"Return"});
  EXPECT_EQ(show_->wait_for(patience), 0) << show_->error_output();
  EXPECT_EQ(show_->error_output(), "");
}

// A key pressed during the waves waits for the fire, which then ends before its first frame:
// the credits are still held, the closing lines follow, and closing the window then is the
// normal end.
TEST_F(WindowShow, AKeyDuringTheWavesWaitsForTheFireAndClosingAtTheEndExitsZero) {
  const Pictures credits = pictures_at("credits");
  const Pictures closing = pictures_at("end");
  ASSERT_NO_FATAL_FAILURE(start());
  x_->press(*window_, {"a"});

  std::size_t wrong = 0;
  ASSERT_TRUE(wait_for_screen(credits, patience, &wrong))
      << "the credits never showed: " << wrong << " wrong pixels";
  ASSERT_TRUE(wait_for_screen(closing, patience, &wrong))
      << "the closing screen never showed: " << wrong << " wrong pixels";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(show_->running());

  x_->request_close(*window_);
  EXPECT_EQ(show_->wait_for(patience), 0) << show_->error_output();
}

// A signal that ends programs, sent while the closing screen is held after the show, ends the
// program by that signal too, not as the show's normal end.
TEST_F(WindowShow, ASignalDuringTheClosingScreenEndsTheProgramByIt) {
  const Pictures closing = pictures_at("end");
  ASSERT_NO_FATAL_FAILURE(start());
  x_->press(*window_, {"a"});
  std::size_t wrong = 0;
  ASSERT_TRUE(wait_for_screen(closing, patience, &wrong))
      << "the closing screen never showed: " << wrong << " wrong pixels";
  ASSERT_TRUE(show_->running());
  show_->signal(SIGTERM);
  EXPECT_EQ(show_->wait_for(patience), 128 + SIGTERM) << show_->error_output();
  EXPECT_EQ(show_->error_output(), "");
}

// A window destroyed by another program (xdotool windowclose) ends the show as a closed one
// does, without Xlib's lines about the requests that then fail.
TEST_F(WindowShow, DestroyedByTheWindowSystemEndsAsClosed) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Shown, so set up: a window destroyed while it is being made is another matter.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!x_->viewable(*window_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(x_->viewable(*window_)) << show_->error_output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show_->running());
  x_->destroy(*window_);
  EXPECT_EQ(show_->wait_for(patience), exit_interrupted) << show_->error_output();
  const std::string error = show_->error_output();
  EXPECT_LE(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_EQ(error.find("X Error"), std::string::npos) << error;
}

// Closing the window, Ctrl-C and Ctrl-Break end the show at once, in the middle of the waves.
class WindowInterrupt : public WindowShow,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(WindowInterrupt, EndsTheShowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show_->running());
  const auto before = std::chrono::steady_clock::now();
  if (GetParam().empty()) {
    x_->request_close(*window_);
  } else {
    x_->press(*window_, GetParam());
  }
  EXPECT_EQ(show_->wait_for(patience), exit_interrupted) << show_->error_output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  RecordProperty("exit_ms", std::to_string(took.count()));
  EXPECT_EQ(show_->error_output(), "");
}

// A signal that ends programs (kill's SIGTERM, a hang-up, ...) closes the window and ends the
// program by that signal, as the shell expects of any program: 143 for SIGTERM, not the 130
// of a closed window.
class WindowSignal : public WindowShow, public ::testing::WithParamInterface<int> {};

TEST_P(WindowSignal, EndsTheProgramByThatSignal) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show_->running());
  show_->signal(GetParam());
  EXPECT_EQ(show_->wait_for(patience), 128 + GetParam()) << show_->error_output();
  EXPECT_EQ(show_->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGUSR1, SIGALRM),
                         [](const auto& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Requests, WindowInterrupt,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"Control_L", "c"},
                                           std::vector<std::string>{"Control_R", "Pause"}),
                         [](const auto& param_info) {
                           return param_info.param.empty()     ? std::string("CloseButton")
                                  : param_info.param[1] == "c" ? std::string("CtrlC")
                                                               : std::string("CtrlBreak");
                         });

// osmer-window on a virtual display of its own, drawing the way the environment chooses.
class DrawnWindow {
 public:
  DrawnWindow(std::optional<std::string> output, std::optional<std::string> render_driver)
      : x_(xvfb_.display()),
        show_({OSMER_WINDOW}, window_environment(xvfb_.display(), "x11", std::move(output),
                                                 std::move(render_driver))) {}

  // Waits for the window to appear; false if it does not.
  bool appear(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!window_ && std::chrono::steady_clock::now() < deadline && show_.running()) {
      window_ = x_.find_window("osmer");
      if (!window_) std::this_thread::sleep_for(10ms);
    }
    return window_.has_value();
  }
  Image screenshot() { return x_.screenshot(*window_); }
  void press(const std::vector<std::string>& keys) { x_.press(*window_, keys); }
  void resize(int width, int height) { x_.resize(*window_, width, height); }
  Child& show() { return show_; }

 private:
  testing_support::Xvfb xvfb_;
  testing_support::XClient x_;
  Child show_;
  std::optional<unsigned long> window_;
};

// Whether window pixel `position` of a picture `size` pixels long, from `offset` on, has its
// centre exactly on the edge between two of the `source` picture pixels: then either is the
// nearest, and renderers pick differently.
bool on_an_edge(int position, int offset, int size, int source) {
  const long long twice_centre = 2LL * (position - offset) + 1;
  return position >= offset && position < offset + size &&
         twice_centre * source % (2LL * size) == 0 && twice_centre * source / (2LL * size) > 0;
}

// The closing screen's cursor cell (row 35, column 0), in picture pixels, with a pixel to
// spare around it. Each window's blink counter starts with its own process, so the two may
// show the cursor in opposite phases for as long as they run.
struct PictureRect {
  int left, top, right, bottom;  // inclusive
};
constexpr PictureRect closing_cursor_cell{0, 35 * 8 - 1, 9, 36 * 8};

// Pixels that differ between two screenshots of the same size, but for those whose centre lies
// exactly on an edge between picture pixels and those showing the cursor's cell.
std::size_t differing_pixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return SIZE_MAX;
  const bool wide = a.width * 3 >= a.height * 4;
  const int width = wide ? int(std::lround(a.height * 4.0 / 3.0)) : a.width;
  const int height = wide ? a.height : int(std::lround(a.width * 3.0 / 4.0));
  const int left = (a.width - width) / 2;
  const int top = (a.height - height) / 2;
  std::size_t differ = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t at = std::size_t(y) * std::size_t(a.width) + std::size_t(x);
      if (a.pixels[at] == b.pixels[at]) continue;
      const long long source_x = (2LL * (x - left) + 1) * console::vga::picture_width / (2 * width);
      const long long source_y =
          (2LL * (y - top) + 1) * console::vga::picture_height / (2 * height);
      if (source_x >= closing_cursor_cell.left && source_x <= closing_cursor_cell.right &&
          source_y >= closing_cursor_cell.top && source_y <= closing_cursor_cell.bottom) {
        continue;
      }
      if (on_an_edge(x, left, width, console::vga::picture_width) ||
          on_an_edge(y, top, height, console::vga::picture_height)) {
        continue;
      }
      ++differ;
    }
  }
  return differ;
}

struct RendererCase {
  const char* name;
  const char* render_driver;  // SDL_RENDER_DRIVER for the renderer's window
  // Whether the renderer samples at pixel centres as the surface does. SDL's own software
  // renderer steps in 16.16 fixed point and rounds a few pixels beside an edge the other way:
  // it is only checked against the captured screen.
  bool exact;
};

class WindowOutputs : public ::testing::TestWithParam<RendererCase> {
 protected:
  void SetUp() override {
    if (!testing_support::Xvfb::installed()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
    }
  }
};

// The window's surface, scaled by the program and sent as changed rectangles, shows exactly the
// pixels of a renderer scaling the whole picture, at every window size; both show the captured
// screen.
TEST_P(WindowOutputs, SurfaceAndRendererShowTheSamePixelsAtEverySize) {
  const Pictures closing = pictures_at("end");
  DrawnWindow surface("surface", std::nullopt);
  DrawnWindow renderer("renderer", GetParam().render_driver);
  ASSERT_TRUE(surface.appear(patience)) << surface.show().error_output();
  ASSERT_TRUE(renderer.appear(patience)) << renderer.show().error_output();
  // A key during the waves: the fire ends before its first frame and the closing screen stays.
  surface.press({"a"});
  renderer.press({"a"});

  const std::vector<std::pair<int, int>> sizes = {{960, 720}, {1000, 500}, {600, 700},
                                                  {777, 555}, {160, 120},  {1120, 700}};
  bool first = true;
  for (const auto& [width, height] : sizes) {
    if (!first) {
      surface.resize(width, height);
      renderer.resize(width, height);
    }
    // Each picture must be the closing screen in one of its blink phases (the screenshots may
    // catch a frame in passing, so look again until they are).
    const auto deadline = std::chrono::steady_clock::now() + patience;
    first = false;
    std::size_t differ = SIZE_MAX, surface_wrong = SIZE_MAX, renderer_wrong = SIZE_MAX;
    bool same = false;
    while (!same && std::chrono::steady_clock::now() < deadline) {
      const Image a = surface.screenshot();
      const Image b = renderer.screenshot();
      differ = differing_pixels(a, b);
      surface_wrong = fewest_mismatches(a, closing);
      renderer_wrong = fewest_mismatches(b, closing);
      same = a.width == width && a.height == height && (differ == 0 || !GetParam().exact) &&
             surface_wrong == 0 && renderer_wrong == 0;
      if (!same) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(same) << width << "x" << height << ": " << differ
                      << " pixels differ between the two; wrong pixels: surface " << surface_wrong
                      << ", renderer " << renderer_wrong;
  }
  ASSERT_TRUE(surface.show().running()) << surface.show().error_output();
  ASSERT_TRUE(renderer.show().running()) << renderer.show().error_output();
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowOutputs,
                         ::testing::Values(RendererCase{"OpenGL", "opengl", true},
                                           RendererCase{"SdlSoftware", "software", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A way of drawing the program does not know is a bad environment: one line, status 1.
TEST(WindowOutputChoice, AnUnknownOutputSaysSoOnOneLine) {
  if (!testing_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
  testing_support::Xvfb xvfb;
  Child show({OSMER_WINDOW}, window_environment(xvfb.display(), "x11", "gpu"));
  const auto status = show.wait_for(patience);
  ASSERT_TRUE(status) << "it did not end";
  EXPECT_EQ(*status, 1);
  const std::string error = show.error_output();
  EXPECT_EQ(error, "osmer-window: OSMER_WINDOW_OUTPUT must be renderer or surface, not \"gpu\"\n");
}

// What the program would draw with, from a Presenter made in a child process on the display.
struct Chosen {
  char name[64];
};

Chosen output_chosen(const std::string& display, std::optional<std::string> output,
                     std::optional<std::string> render_driver) {
  return testing_support::in_fresh_process([&] {
    Chosen chosen{};
    for (const auto& [name, value] :
         window_environment(display, "x11", std::move(output), std::move(render_driver))) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    try {
      const console::window::Presenter presenter;
      std::snprintf(chosen.name, sizeof chosen.name, "%s", presenter.renderer_name());
    } catch (const std::exception& failure) {
      std::snprintf(chosen.name, sizeof chosen.name, "failed: %s", failure.what());
    }
    return chosen;
  });
}

struct ChoiceCase {
  const char* name;
  std::optional<std::string> output;         // OSMER_WINDOW_OUTPUT
  std::optional<std::string> render_driver;  // SDL_RENDER_DRIVER
  const char* drawn_with;
};

class WindowOutputChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

// Xvfb has no GPU: its OpenGL is Mesa's llvmpipe, so by itself the window draws in its surface.
TEST_P(WindowOutputChoiceTable, DrawsWithTheCheapestWayOrTheOneAskedFor) {
  if (!testing_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
  testing_support::Xvfb xvfb;
  const ChoiceCase& c = GetParam();
  EXPECT_STREQ(output_chosen(xvfb.display(), c.output, c.render_driver).name, c.drawn_with);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, WindowOutputChoiceTable,
    ::testing::Values(ChoiceCase{"OpenGLInSoftware", std::nullopt, "opengl", "window surface"},
                      ChoiceCase{"SdlSoftwareRenderer", std::nullopt, "software", "window surface"},
                      // Set but empty is a value like any other than the two names.
                      ChoiceCase{
                          "EmptyIsAnError", "", "opengl",
                          "failed: OSMER_WINDOW_OUTPUT must be renderer or surface, not \"\""},
                      ChoiceCase{"SurfaceAskedFor", "surface", std::nullopt, "window surface"},
                      ChoiceCase{"OpenGLAskedFor", "renderer", "opengl", "opengl"},
                      ChoiceCase{"SdlSoftwareAskedFor", "renderer", "software", "software"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Without a display the program says so on one line and fails; it never hangs. Each display
// named is shown quoted, with why it cannot be reached.
struct NoDisplayCase {
  const char* name;
  std::optional<std::string> display;                                // DISPLAY
  std::optional<std::string> wayland_display;                        // WAYLAND_DISPLAY
  enum RuntimeFolder { unset, empty, stale_socket } runtime_folder;  // XDG_RUNTIME_DIR
  // What follows "osmer-window: cannot open a window", "{dir}" standing for the runtime
  // folder; nullptr where a single line is all that is asked.
  const char* message;
};

class WindowWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(WindowWithoutDisplay, SaysWhyOnOneLine) {
  const NoDisplayCase& c = GetParam();
  testing_support::TempDir runtime_folder;
  if (c.runtime_folder == NoDisplayCase::stale_socket) {
    // The socket of a compositor that has gone: the name is there, nobody listens.
    const std::string path = runtime_folder.file("wayland-0");
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
  }
  // SDL chooses its driver here: it must not fall back to one that shows nothing.
  auto environment = window_environment(c.display, std::nullopt);
  environment["WAYLAND_DISPLAY"] = c.wayland_display;
  environment["WAYLAND_SOCKET"] = std::nullopt;
  environment["XDG_RUNTIME_DIR"] = c.runtime_folder == NoDisplayCase::unset
                                       ? std::nullopt
                                       : std::optional<std::string>(runtime_folder.path());
  Child show({OSMER_WINDOW}, environment);
  const auto status = show.wait_for(patience);
  ASSERT_TRUE(status) << "it did not end";
  EXPECT_EQ(*status, 1);
  const std::string error = show.error_output();
  EXPECT_EQ(error.rfind("osmer-window: ", 0), 0u) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  if (c.message != nullptr) {
    std::string expected = c.message;
    const auto dir = expected.find("{dir}");
    if (dir != std::string::npos) expected.replace(dir, 5, runtime_folder.path());
    EXPECT_EQ(error, "osmer-window: cannot open a window" + expected + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowWithoutDisplay,
    ::testing::Values(
        NoDisplayCase{"Unset", std::nullopt, std::nullopt, NoDisplayCase::unset, nullptr},
        NoDisplayCase{"NoServer", ":4093", std::nullopt, NoDisplayCase::unset,
                      ": the X display DISPLAY=':4093' cannot be reached"},
        // A terminal would obey ESC ] ... BEL as it came: it is shown as escapes.
        NoDisplayCase{"ControlCharactersQuoted", ":4093\x1b]2;owned\x07", std::nullopt,
                      NoDisplayCase::unset,
                      ": the X display DISPLAY=':4093'$'\\033'']2;owned'$'\\a' cannot be reached"},
        NoDisplayCase{"WaylandWithoutRuntimeFolder", ":4093", "wayland-0", NoDisplayCase::unset,
                      ": the X display DISPLAY=':4093' cannot be reached, and the Wayland display "
                      "WAYLAND_DISPLAY='wayland-0' cannot be reached (XDG_RUNTIME_DIR is unset)"},
        NoDisplayCase{"WaylandWithoutSocket", ":4093", "wayland-0", NoDisplayCase::empty,
                      ": the X display DISPLAY=':4093' cannot be reached, and the Wayland display "
                      "WAYLAND_DISPLAY='wayland-0' cannot be reached ('{dir}/wayland-0': No such "
                      "file or directory)"},
        NoDisplayCase{"WaylandCompositorGone", std::nullopt, "wayland-0",
                      NoDisplayCase::stale_socket,
                      ": the Wayland display WAYLAND_DISPLAY='wayland-0' cannot be reached "
                      "('{dir}/wayland-0': Connection refused)"},
        NoDisplayCase{"WaylandAtAPath", std::nullopt, "/nonexistent/wayland-9",
                      NoDisplayCase::unset,
                      ": the Wayland display WAYLAND_DISPLAY='/nonexistent/wayland-9' cannot be "
                      "reached ('/nonexistent/wayland-9': No such file or directory)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The ways the window is drawn: the window's surface, and an SDL renderer (OpenGL, which is
// the GPU's where there is one, and SDL's own software renderer).
struct OutputCase {
  const char* name;
  std::optional<std::string> output;         // OSMER_WINDOW_OUTPUT
  std::optional<std::string> render_driver;  // SDL_RENDER_DRIVER
};

const std::vector<OutputCase> window_outputs = {{"Surface", "surface", std::nullopt},
                                                {"OpenGL", "renderer", "opengl"},
                                                {"SdlSoftware", "renderer", "software"}};

// How long one run may take to end once it is asked to: far more than it needs on a loaded
// machine (it ends within a fraction of a second, or the grace), far less than a hang.
constexpr auto run_deadline = 30s;

// The X server stopped for as long as it lives (so that the test's own client, which waits on
// the server as it goes, can end).
class PausedServer {
 public:
  explicit PausedServer(testing_support::Xvfb& xvfb) : xvfb_(xvfb) { xvfb_.pause(); }
  ~PausedServer() { xvfb_.resume(); }
  PausedServer(const PausedServer&) = delete;
  PausedServer& operator=(const PausedServer&) = delete;

 private:
  testing_support::Xvfb& xvfb_;
};

class WindowEnding : public OnOwnDisplay<::testing::TestWithParam<OutputCase>> {
 protected:
  void SetUp() override {
    OnOwnDisplay::SetUp();
    if (IsSkipped()) return;
    x_->watch_maps();
  }

  // Starts osmer-window drawing this way and waits for its window to be mapped.
  std::optional<unsigned long> start(std::optional<Child>& show) {
    show.emplace(
        std::vector<std::string>{OSMER_WINDOW},
        window_environment(xvfb_->display(), "x11", GetParam().output, GetParam().render_driver));
    return x_->next_mapped(patience);
  }
};

// A window destroyed by another program the moment it is mapped, while the program makes its
// first frames: the requests about the window then fail in every way there is (a buffer swap,
// a surface update, SDL's own look at the window), and the program must end as a closed
// window does every time, with no hang and no Xlib lines. Each run destroys it a little later,
// across those first frames. Destroyed before the program is done showing it, the window
// ends the program with the line that says so.
TEST_P(WindowEnding, DestroyedAsSoonAsMappedEndsAsClosedEveryTime) {
  for (int run = 0; run < 10; ++run) {
    const auto delay = std::chrono::milliseconds(2 * run);
    SCOPED_TRACE("destroyed " + std::to_string(delay.count()) + " ms after it was mapped");
    std::optional<Child> show;
    const auto window = start(show);
    ASSERT_TRUE(window) << "no window was mapped; standard error: " << show->error_output();
    std::this_thread::sleep_for(delay);
    x_->destroy(*window);
    const auto status = show->wait_for(run_deadline);
    ASSERT_TRUE(status) << "it hung";
    EXPECT_EQ(*status, exit_interrupted) << show->error_output();
    const std::string error = show->error_output();
    EXPECT_TRUE(error.empty() || error == destroyed_unshown_line) << error;
  }
}

// A window no longer shown (withdrawn) draws nothing, so no request about it fails once it is
// destroyed: the window system's word that it is gone must end the show.
TEST_P(WindowEnding, DestroyedWhileNotShownEndsAsClosed) {
  std::optional<Child> show;
  const auto window = start(show);
  ASSERT_TRUE(window) << "no window was mapped; standard error: " << show->error_output();
  std::this_thread::sleep_for(300ms);
  x_->unmap(*window);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(show->running()) << show->error_output();
  x_->destroy(*window);
  EXPECT_EQ(show->wait_for(run_deadline), exit_interrupted) << show->error_output();
  EXPECT_EQ(show->error_output(), "");
}

// A display that no longer answers (its server stopped) leaves the program waiting in a
// library call for good: SIGTERM must end it all the same, by that signal.
TEST_P(WindowEnding, ASignalEndsItWhileTheDisplayNoLongerAnswers) {
  std::optional<Child> show;
  ASSERT_TRUE(start(show)) << "no window was mapped; standard error: " << show->error_output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show->running()) << show->error_output();
  const PausedServer paused(*xvfb_);
  // Long enough for the show's next frame to wait on the server.
  std::this_thread::sleep_for(300ms);
  const auto before = std::chrono::steady_clock::now();
  show->signal(SIGTERM);
  EXPECT_EQ(show->wait_for(run_deadline), 128 + SIGTERM) << show->error_output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  RecordProperty("exit_ms", std::to_string(took.count()));
  EXPECT_EQ(show->error_output(), "");
}

// A program started with SIGALRM ignored keeps ignoring it, but not the grace's own alarm: a
// signal still ends it while the display no longer answers.
TEST(WindowEndingWithAlarmsIgnored, ASignalEndsItWhileTheDisplayNoLongerAnswers) {
  if (!testing_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
  testing_support::Xvfb xvfb;
  testing_support::XClient x(xvfb.display());
  x.watch_maps();
  // Dispositions set to be ignored are inherited through exec.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGALRM, &ignore, &previous);
  Child show({OSMER_WINDOW}, window_environment(xvfb.display(), "x11", "surface"));
  ::sigaction(SIGALRM, &previous, nullptr);
  ASSERT_TRUE(x.next_mapped(patience)) << show.error_output();
  std::this_thread::sleep_for(500ms);
  // Ignored: the show goes on.
  show.signal(SIGALRM);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(show.running()) << show.error_output();
  const PausedServer paused(xvfb);
  std::this_thread::sleep_for(300ms);
  show.signal(SIGTERM);
  EXPECT_EQ(show.wait_for(run_deadline), 128 + SIGTERM) << show.error_output();
  EXPECT_EQ(show.error_output(), "");
}

// Stops the program (SIGSTOP) where it sleeps until its next refresh, so that once it goes on,
// the first thing it does is to look at its window's events; false if it never could be.
bool stop_while_asleep(Child& show) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline && show.running()) {
    show.signal(SIGSTOP);
    const std::string stat_path = "/proc/" + std::to_string(show.pid()) + "/stat";
    const std::string syscall_path = "/proc/" + std::to_string(show.pid()) + "/syscall";
    // The state after the name in parentheses: T once it has stopped.
    std::string stat;
    for (int tries = 0; tries < 1000; ++tries) {
      stat = testing_support::read_file(stat_path);
      const auto name_end = stat.rfind(')');
      if (name_end != std::string::npos && stat.compare(name_end + 2, 1, "T") == 0) break;
      std::this_thread::sleep_for(1ms);
    }
    // Its main thread in clock_nanosleep (230), or restarting it (219), on x86-64.
    const std::string call = testing_support::read_file(syscall_path);
    const std::string number = call.substr(0, call.find(' '));
    if (number == "230" || number == "219") return true;
    show.signal(SIGCONT);
    std::this_thread::sleep_for(3ms);
  }
  return false;
}

// The window closed just as the display stops answering: the program, ending, waits on the
// server to close its window, and must end all the same, as a closed window ends.
TEST_P(WindowEnding, ClosedAsTheDisplayStopsAnsweringEndsAsClosed) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the test reads x86-64 system call numbers";
#endif
  std::optional<Child> show;
  const auto window = start(show);
  ASSERT_TRUE(window) << "no window was mapped; standard error: " << show->error_output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(show->running()) << show->error_output();
  // The close request waits in the program's connection, read as soon as it goes on.
  ASSERT_TRUE(stop_while_asleep(*show)) << show->error_output();
  x_->request_close(*window);
  const PausedServer paused(*xvfb_);
  show->signal(SIGCONT);
  EXPECT_EQ(show->wait_for(run_deadline), exit_interrupted) << show->error_output();
  EXPECT_EQ(show->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowEnding, ::testing::ValuesIn(window_outputs),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// When another program destroys the window before it is mapped: as soon as it is made (the
// surface and the renderer are then made on a window that is gone), or once it has asked to be
// mapped (its window manager, here the test, kills it instead of mapping it).
enum class Destroyed { as_made, as_map_requested };

struct UnmappedCase {
  const char* name;
  std::optional<std::string> output;         // OSMER_WINDOW_OUTPUT
  std::optional<std::string> render_driver;  // SDL_RENDER_DRIVER
  Destroyed when;
};

// osmer-window under a window manager of the test's own, which maps a window only when told.
class WindowManaged : public OnOwnDisplay<::testing::Test> {
 protected:
  void SetUp() override {
    OnOwnDisplay::SetUp();
    if (IsSkipped()) return;
    x_->manage_maps();
  }

  void start(std::optional<Child>& show, const std::optional<std::string>& output,
             const std::optional<std::string>& render_driver) {
    show.emplace(std::vector<std::string>{OSMER_WINDOW},
                 window_environment(xvfb_->display(), "x11", output, render_driver));
  }

  // Destroys each window the program makes to show (SDL makes small ones of its own, never
  // shown, and may make its window anew for a renderer) as soon as it is made, until the
  // program ends; `status` is then its status, none if it did not end within the deadline.
  // False if it ended before it made a window to show.
  bool destroy_each_as_made(Child& show, std::optional<int>& status) {
    bool destroyed = false;
    const auto deadline = std::chrono::steady_clock::now() + run_deadline;
    while (!(status = show.wait_for(0ms)) && std::chrono::steady_clock::now() < deadline) {
      const auto made = x_->next_created(20ms);
      if (made && made->width >= 160 && made->height >= 120) {
        x_->destroy(made->window);
        destroyed = true;
      }
    }
    return destroyed || !status;
  }
};

class WindowDestroyedUnmapped : public WindowManaged,
                                public ::testing::WithParamInterface<UnmappedCase> {};

// SDL waits for the window to be mapped, with no time limit, and a window destroyed first never
// is: the program must end every time all the same, at once, with a line saying why and the
// status of a closed window.
TEST_P(WindowDestroyedUnmapped, EndsWithALineEveryTime) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::optional<Child> show;
    start(show, GetParam().output, GetParam().render_driver);
    std::optional<int> status;
    if (GetParam().when == Destroyed::as_made) {
      ASSERT_TRUE(destroy_each_as_made(*show, status))
          << "no window was made; standard error: " << show->error_output();
    } else {
      const auto window = x_->next_map_request(patience);
      ASSERT_TRUE(window) << "no window; standard error: " << show->error_output();
      x_->destroy(*window);
      status = show->wait_for(run_deadline);
    }
    ASSERT_TRUE(status) << "it hung";
    EXPECT_EQ(*status, exit_interrupted) << show->error_output();
    EXPECT_EQ(show->error_output(), destroyed_unshown_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutputsAndMoments, WindowDestroyedUnmapped,
    ::testing::Values(
        UnmappedCase{"SurfaceAsMade", "surface", std::nullopt, Destroyed::as_made},
        UnmappedCase{"SurfaceAsMapRequested", "surface", std::nullopt, Destroyed::as_map_requested},
        UnmappedCase{"OpenGLAsMade", "renderer", "opengl", Destroyed::as_made},
        UnmappedCase{"OpenGLAsMapRequested", "renderer", "opengl", Destroyed::as_map_requested},
        UnmappedCase{"SdlSoftwareAsMade", "renderer", "software", Destroyed::as_made},
        UnmappedCase{"SdlSoftwareAsMapRequested", "renderer", "software",
                     Destroyed::as_map_requested}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class WindowMappedLate : public WindowManaged, public ::testing::WithParamInterface<OutputCase> {};

// A window manager slow to map the window (the program watches it meanwhile) gets a window that
// is shown and stays; destroyed once shown, it ends the show as a closed window, without a word.
TEST_P(WindowMappedLate, IsShownAndEndsAsClosed) {
  std::optional<Child> show;
  start(show, GetParam().output, GetParam().render_driver);
  const auto window = x_->next_map_request(patience);
  ASSERT_TRUE(window) << "no window; standard error: " << show->error_output();
  // Longer than the program waits before it watches the window on a connection of its own.
  std::this_thread::sleep_for(300ms);
  x_->map(*window);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!x_->viewable(*window) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(x_->viewable(*window)) << show->error_output();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(show->running()) << show->error_output();
  x_->destroy(*window);
  EXPECT_EQ(show->wait_for(run_deadline), exit_interrupted) << show->error_output();
  EXPECT_EQ(show->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowMappedLate, ::testing::ValuesIn(window_outputs),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// SDL's drivers that draw only into memory show the show to nobody and take no key: refused on
// one line, unless OSMER_WINDOW_OUTPUT names how to draw, which runs the show there.
struct UnseenCase {
  const char* driver;
  bool output_named;
};

class WindowUnseenDriver : public ::testing::TestWithParam<UnseenCase> {};

TEST_P(WindowUnseenDriver, IsRefusedUnlessAnOutputIsNamed) {
  const UnseenCase& c = GetParam();
  Child show(
      {OSMER_WINDOW},
      window_environment(std::nullopt, c.driver,
                         c.output_named ? std::optional<std::string>("surface") : std::nullopt));
  if (!c.output_named) {
    const auto status = show.wait_for(patience);
    ASSERT_TRUE(status) << "it did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(show.error_output(), std::string("osmer-window: cannot open a window: SDL's video "
                                               "driver \"") +
                                       c.driver +
                                       "\" shows nothing and takes no keys (set "
                                       "OSMER_WINDOW_OUTPUT to surface or renderer to run the "
                                       "show there all the same)\n");
    return;
  }
  // Still running a second on: the show goes on unseen until it is ended.
  EXPECT_FALSE(show.wait_for(1s)) << show.error_output();
  show.signal(SIGTERM);
  EXPECT_EQ(show.wait_for(patience), 128 + SIGTERM) << show.error_output();
}

INSTANTIATE_TEST_SUITE_P(Drivers, WindowUnseenDriver,
                         ::testing::Values(UnseenCase{"dummy", false},
                                           UnseenCase{"offscreen", false},
                                           UnseenCase{"dummy", true},
                                           UnseenCase{"offscreen", true}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.driver) +
                                  (param_info.param.output_named ? "_output_named" : "_refused");
                         });

}  // namespace
