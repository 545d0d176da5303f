// osmer-capture: runs the show on a virtual clock and saves the screen at a named point.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capture/files.h"
#include "capture/point.h"
#include "capture/show.h"

namespace {

constexpr int exit_usage = 2;
constexpr int exit_write = 1;

constexpr std::string_view help = R"(usage: osmer-capture [--info] POINT FILE...

Runs the intro on a virtual clock, with no terminal or window, and saves the screen as it
stands at POINT. Every run draws the same picture; a whole show takes milliseconds.

POINT
  start      after the first clear
  wave:K     right after wave K returns (K = 1..6), before its pause
  credits    after the third credit line (the hold begins)
  fire:N     after fire frame N has been shown (fire:0: the heat row is kindled,
             no frame drawn yet)
  end        after the program has ended, the key waiting before the first frame
  end:N      the same, with the key waiting at the key test after frame N

FILE, by its ending
  .bin       the 8000 bytes of screen memory as they stand (character byte, attribute
             byte, cell after cell, 160 bytes a row)
  .txt       50 lines, each row's characters as UTF-8 (code page 437 mapped to
             Unicode), trailing spaces removed
  (.png and .gif are not available in this build)

Options
  --info     print one line to standard output:
             point=POINT time_ms=T cursor=ROW,COL frames=N draws=D
             (virtual milliseconds since the start, the cursor, fire frames shown and
             the numbers drawn from the generator so far)
  --help     show this text

Exit status: 0 on success, 1 when a file cannot be written, 2 for a bad command line.
)";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "osmer-capture: %s (try 'osmer-capture --help')\n", message.c_str());
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  bool info = false;
  bool options_done = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(help.data(), stdout);
      return 0;
    } else if (!options_done && arg == "--info") {
      info = true;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return usage_error("unknown option '" + std::string(arg) + "'");
    } else {
      positional.emplace_back(arg);
    }
  }

  if (positional.empty()) {
    return usage_error("missing POINT; it is one of " + std::string(capture::point_forms));
  }
  const auto point = capture::parse_point(positional.front());
  if (!point) {
    return usage_error("bad POINT '" + positional.front() + "'; it is one of " +
                       std::string(capture::point_forms));
  }
  const std::vector<std::string> files(positional.begin() + 1, positional.end());
  if (files.empty()) return usage_error("missing FILE; name one ending in '.bin' or '.txt'");

  std::vector<capture::Format> formats;
  for (const auto& file : files) {
    const auto format = capture::format_of(file);
    if (!format || *format == capture::Format::png || *format == capture::Format::gif) {
      return usage_error("cannot save '" + file + "': the ending must be '.bin' or '.txt'");
    }
    formats.push_back(*format);
  }

  const capture::Snapshot shot = capture::run_to(*point);

  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = formats[i] == capture::Format::bin
                                  ? std::string(shot.memory.begin(), shot.memory.end())
                                  : capture::screen_text(shot.memory);
    if (const std::string error = capture::write_file(files[i], bytes); !error.empty()) {
      std::fprintf(stderr, "osmer-capture: %s\n", error.c_str());
      status = exit_write;
    }
  }

  if (info) {
    std::printf("point=%s time_ms=%llu cursor=%d,%d frames=%u draws=%u\n",
                capture::to_string(*point).c_str(),
                static_cast<unsigned long long>(shot.time_us / 1000), shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return status;
}
