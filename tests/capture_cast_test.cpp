// osmer-capture's .cast recordings: read as JSON lines, their times checked against the
// refreshes, and replayed through a real terminal emulator (libvterm).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "console/vga/timing.h"
#include "support/run_program.h"
#include "support/terminal_emulator.h"
#include "support/vga_expectation.h"

namespace {

using console::terminal::ColourMode;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

constexpr const char* point = "end:100";
constexpr std::uint64_t hold_us = 3'000'000;

struct Event {
  std::uint64_t time_us = 0;
  std::string data;
};

struct Cast {
  nlohmann::json header;
  std::vector<Event> events;
};

// Each line one JSON value: the header, then [time, "o", data] events.
Cast read_cast(const std::string& path) {
  Cast cast;
  std::istringstream lines(read_file(path));
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    const nlohmann::json value = nlohmann::json::parse(line);  // throws on a bad line
    if (first) {
      cast.header = value;
      first = false;
      continue;
    }
    EXPECT_TRUE(value.is_array() && value.size() == 3 && value[1] == "o") << line;
    const double seconds = value[0].get<double>();
    cast.events.push_back(
        {static_cast<std::uint64_t>(std::llround(seconds * 1e6)), value[2].get<std::string>()});
  }
  return cast;
}

struct Shot {
  console::Memory memory{};
  std::uint64_t time_us = 0;
};

// The screen and time of a point, from osmer-capture --info and a .bin; fire and end points
// stand at the start of a refresh, which the whole milliseconds of --info find again.
Shot capture_shot(const std::string& at) {
  TempDir dir;
  const auto result = run_program({OSMER_CAPTURE, "--info", at, dir.file("x.bin")});
  EXPECT_EQ(result.status, 0) << result.err;
  Shot shot;
  const std::string bytes = read_file(dir.file("x.bin"));
  std::copy_n(bytes.begin(), std::min(bytes.size(), shot.memory.size()), shot.memory.begin());
  unsigned long long ms = 0;
  const auto found = result.out.find("time_ms=");
  if (found != std::string::npos) std::sscanf(result.out.c_str() + found, "time_ms=%llu", &ms);
  shot.time_us = ms * 1000;
  if (at.rfind("end", 0) == 0) {
    shot.time_us = console::vga::refresh_start_us(console::vga::refresh_at(shot.time_us) + 1);
  }
  return shot;
}

Cast record(const std::vector<std::string>& options, TempDir& dir) {
  std::vector<std::string> argv{OSMER_CAPTURE};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {point, dir.file("show.cast")});
  const auto result = run_program(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  return read_cast(dir.file("show.cast"));
}

TEST(Cast, HeaderNamesTheSizeTitleAndTheVgaPaletteInTerminalOrder) {
  TempDir dir;
  const Cast cast = record({}, dir);
  const nlohmann::json& header = cast.header;
  EXPECT_EQ(header["version"], 2);
  EXPECT_EQ(header["width"], 80);
  EXPECT_EQ(header["height"], 50);
  EXPECT_EQ(header["title"], "osmer");
  EXPECT_EQ(header["theme"]["fg"], "#aaaaaa");
  EXPECT_EQ(header["theme"]["bg"], "#000000");
  // A terminal's colour 1 is red and 4 blue (VGA's 4 and 1); 3 is the VGA's brown.
  EXPECT_EQ(header["theme"]["palette"],
            "#000000:#aa0000:#00aa00:#aa5500:#0000aa:#aa00aa:#00aaaa:#aaaaaa:"
            "#555555:#ff5555:#55ff55:#ffff55:#5555ff:#ff55ff:#55ffff:#ffffff");
  const Shot end = capture_shot(point);
  EXPECT_NEAR(header["duration"].get<double>(), static_cast<double>(end.time_us + hold_us) / 1e6,
              1e-6);
}

TEST(Cast, EventsRiseAndStandAtTheRefreshesThenTheEndAndItsHold) {
  TempDir dir;
  const Cast cast = record({}, dir);
  ASSERT_GT(cast.events.size(), 100u);
  const Shot end = capture_shot(point);
  for (std::size_t i = 1; i < cast.events.size(); ++i) {
    ASSERT_LT(cast.events[i - 1].time_us, cast.events[i].time_us) << "event " << i;
  }
  // Every frame drawn at the start of its refresh, to the microsecond, and none empty.
  const std::size_t frames = cast.events.size() - 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t t = cast.events[i].time_us;
    ASSERT_EQ(console::vga::refresh_start_us(console::vga::refresh_at(t)), t) << "event " << i;
    ASSERT_LT(t, end.time_us);
    ASSERT_FALSE(cast.events[i].data.empty()) << "event " << i;
  }
  EXPECT_EQ(cast.events.front().time_us, 0u);
  EXPECT_EQ(cast.events[frames].time_us, end.time_us);  // the screen osmer leaves
  EXPECT_EQ(cast.events.back().time_us, end.time_us + hold_us);
  EXPECT_EQ(cast.events.back().data, "");
}

struct ModeCase {
  const char* name;
  ColourMode mode;
};

class CastReplay : public ::testing::TestWithParam<ModeCase> {};

// In a real terminal emulator the recording shows the credits at the refresh that first
// shows them, and the closing screen at the end, cell for cell, in each colour mode.
TEST_P(CastReplay, ShowsTheCreditsAndTheClosingScreenCellForCell) {
  const ModeCase& c = GetParam();
  TempDir dir;
  const Cast cast = record({"--colours", c.name}, dir);
  const Shot credits = capture_shot("credits");
  const Shot end = capture_shot(point);

  testing_support::TerminalEmulator emulator(console::rows, console::columns);
  bool credits_seen = false;
  for (const Event& event : cast.events) {
    emulator.feed(event.data);
    if (!credits_seen && event.time_us >= credits.time_us) {
      credits_seen = true;
      const std::uint64_t refresh = console::vga::refresh_at(event.time_us);
      EXPECT_EQ(event.time_us, console::vga::refresh_start_us(refresh));
      EXPECT_EQ(testing_support::screen_mismatches(emulator, credits.memory, c.mode,
                                                   console::vga::blink_phase(refresh).characters),
                "");
    }
  }
  EXPECT_TRUE(credits_seen);
  // osmer leaves blinking characters shown.
  EXPECT_EQ(testing_support::screen_mismatches(emulator, end.memory, c.mode, true), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, CastReplay,
                         ::testing::Values(ModeCase{"truecolor", ColourMode::truecolor},
                                           ModeCase{"256", ColourMode::palette256},
                                           ModeCase{"16", ColourMode::ansi16},
                                           ModeCase{"none", ColourMode::none}),
                         [](const auto& test) { return std::string(test.param.name); });

// One run feeds the recording and the other endings: the same bytes as a run of its own.
TEST(Cast, OneRunFeedsItWithTheOtherEndings) {
  TempDir dir;
  ASSERT_EQ(run_program({OSMER_CAPTURE, point, dir.file("alone.cast")}).status, 0);
  const auto result =
      run_program({OSMER_CAPTURE, point, dir.file("a.bin"), dir.file("a.cast"), dir.file("a.gif")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir.file("a.cast")), read_file(dir.file("alone.cast")));
  EXPECT_FALSE(read_file(dir.file("a.gif")).empty());
  const Shot end = capture_shot(point);
  EXPECT_EQ(read_file(dir.file("a.bin")),
            std::string(reinterpret_cast<const char*>(end.memory.data()), end.memory.size()));
}

TEST(CastErrors, BadColoursAndUnwritablePlacesFailWithOneLineAndNoFile) {
  TempDir dir;
  const std::string cast = dir.file("x.cast");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--colours", "24bit", "start", cast},
                                             {"--colours", "256", "start", dir.file("x.png")},
                                             {"--colours", "start", cast}}) {
    std::vector<std::string> argv{OSMER_CAPTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_program(argv);
    EXPECT_EQ(result.status, 2) << args[1];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  const auto result = run_program({OSMER_CAPTURE, "credits", dir.file("missing/x.cast")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
