// osmer-capture's progress line on a clock of the test's own: the share done and the time left
// as a capture goes on (the waves and the hold go by in a blink, then the fire at its pace).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture/progress.h"

namespace {

using Clock = capture::Progress::Clock;
using namespace std::chrono_literals;

struct Report {
  int percent = -1;
  int left_s = -1;  // none given
};

// The reports of a capture of `total_us` of show whose first `fast_us` take `fast` of real
// time and the rest go at `fire_rate` seconds of show a second, looked at every 10 ms.
std::vector<Report> reports(std::uint64_t total_us, std::uint64_t fast_us, Clock::duration fast,
                            double fire_rate) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  Clock::time_point now{};
  {
    capture::Progress progress("x.gif", total_us, out, [&] { return now; });
    const Clock::time_point start = now;
    for (;;) {
      now += 10ms;
      const double elapsed_s = std::chrono::duration<double>(now - start).count();
      const double fast_s = std::chrono::duration<double>(fast).count();
      const double show_us = elapsed_s < fast_s ? static_cast<double>(fast_us) * elapsed_s / fast_s
                                                : static_cast<double>(fast_us) +
                                                      (elapsed_s - fast_s) * fire_rate * 1e6;
      if (show_us >= static_cast<double>(total_us)) break;
      progress(static_cast<std::uint64_t>(show_us));
    }
  }
  std::fclose(out);
  std::vector<Report> got;
  std::istringstream lines(std::string(text, size));
  std::free(text);
  const std::regex form(
      R"(^osmer-capture: x\.gif: [0-9.]+ s of the show, (\d+)%(?:, (?:(\d+) h )?(?:(\d+) min )?(\d+)? ?s? ?left)?$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, form)) << line;
    Report report;
    report.percent = std::stoi(m[1]);
    if (m[0].str().find(" left") != std::string::npos) {
      report.left_s = (m[2].matched ? 3600 * std::stoi(m[2]) : 0) +
                      (m[3].matched ? 60 * std::stoi(m[3]) : 0) +
                      (m[4].matched ? std::stoi(m[4]) : 0);
    }
    got.push_back(report);
  }
  return got;
}

TEST(Progress, TheShareRisesAndTheTimeLeftFallsLineByLine) {
  // 10.7 s of waves and hold in half a second, then the fire at 2 s of show a second: 40 s.
  const std::vector<Report> got = reports(90'700'000, 10'700'000, 500ms, 2.0);
  ASSERT_GE(got.size(), 30u);
  EXPECT_EQ(got[0].left_s, -1) << "the first report has no pace to judge from";
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].percent, got[i - 1].percent) << "line " << i;
    EXPECT_LT(got[i].left_s, got.at(i - 1).left_s < 0 ? 1 << 30 : got[i - 1].left_s)
        << "line " << i;
  }
  // A second later the pace is known: 80 s of show left at 2 a second.
  EXPECT_NEAR(got[1].left_s, 39, 1);
}

// "13 h 44 min", "3 min 05 s", "42 s".
TEST(Progress, SaysTheTimeLeftInHoursAndMinutes) {
  EXPECT_EQ(capture::time_left_text(49476), "13 h 45 min");
  EXPECT_EQ(capture::time_left_text(3600), "1 h 0 min");
  EXPECT_EQ(capture::time_left_text(185), "3 min 05 s");
  EXPECT_EQ(capture::time_left_text(59.4), "59 s");
  EXPECT_EQ(capture::time_left_text(0.2), "0 s");
}

// On a terminal the report is one line rewritten in place; a message in between (a file that
// failed) wipes it first, so the message stands on a line of its own, and the next report
// starts afresh below it.
TEST(Progress, OnATerminalWipesItsLineForAMessage) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);  // the bytes as written, no newline translation
  ::tcsetattr(slave, TCSANOW, &raw);
  std::FILE* out = ::fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  Clock::time_point now{};
  {
    capture::Progress progress("x.gif", 10'000'000, out, [&] { return now; });
    now += 2s;
    progress(1'000'000);
    progress.clear();
    std::fputs("osmer-capture: cannot write 'x.gif': No space left on device\n", out);
    now += 2s;
    progress(2'000'000);
  }
  std::fclose(out);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.ends_with("K\n")) break;
  }
  ::close(master);
  EXPECT_EQ(got,
            "\rosmer-capture: x.gif: 1.0 s of the show, 10%\033[K"
            "\r\033[K"
            "osmer-capture: cannot write 'x.gif': No space left on device\n"
            "\rosmer-capture: x.gif: 2.0 s of the show, 20%, 16 s left\033[K\n");
}

}  // namespace
