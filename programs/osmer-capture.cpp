// osmer-capture: runs the show on a virtual clock and saves the screen at a named point, or
// the whole show up to it as an animation.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/animation.h"
#include "capture/files.h"
#include "capture/png.h"
#include "capture/point.h"
#include "capture/show.h"
#include "console/vga/raster.h"
#include "console/vga/timing.h"

namespace {

constexpr int exit_usage = 2;
constexpr int exit_write = 1;

constexpr std::string_view help = R"(usage: osmer-capture [OPTIONS] POINT FILE...

Runs the intro on a virtual clock, with no terminal or window, and saves the screen as it
stands at POINT, or the show from its start up to POINT as an animated GIF. Every run draws
the same pictures; a whole show takes well under a second (a GIF a few seconds).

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
  .png       the VGA picture: 720x400 pixels (9x8 a cell) in the 16 VGA colours,
             indexed, with the pixel aspect of a 4:3 monitor stored (pHYs 27:20)
  .gif       the show from its start up to POINT in real time (the pauses, the hold,
             the fire at 50 frames a second), blinking included, then the last screen
             for 3 more seconds; it loops

Options
  --scale N  .png: each pixel becomes N x N (1..8): 720N x 400N, same pixel aspect
  --aspect   .png: 4:3 with square pixels, sharp (nearest neighbour): 1440x1080, or
             720N x 540N with --scale N
  --fps N    .gif: frames a second, 50 (the default; every 2 hundredths) or a rate whose
             frames last whole hundredths: 25, 20, 10, 5, 4, 2, 1. At 50 the fire takes
             about 1.3 MB a second; a lower rate makes a smaller file
  --blink on|off
             .png: draw blinking characters and the cursor shown (on) or hidden (off);
             by default, as they were at that moment (16 refreshes shown, 16 hidden)
  --info     print one line to standard output:
             point=POINT time_ms=T cursor=ROW,COL frames=N draws=D
             (virtual milliseconds since the start, the cursor, fire frames shown and
             the numbers drawn from the generator so far)
  --help     show this text

A GIF that takes more than a moment reports its progress on standard error.

Exit status: 0 on success, 1 when a file cannot be written, 2 for a bad command line.
)";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "osmer-capture: %s (try 'osmer-capture --help')\n", message.c_str());
  return exit_usage;
}

struct Options {
  bool info = false;
  capture::PngLayout layout;
  bool layout_given = false;
  bool scale_given = false;
  std::optional<bool> blink;  // forced blink phase: true = shown
  std::optional<unsigned> fps;
  std::vector<std::string> positional;
};

std::optional<int> parse_scale(std::string_view text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + capture::max_scale) return {};
  return text[0] - '0';
}

// Fills `options`; returns an error message for a bad command line, or "help".
std::string parse(int argc, char** argv, Options& options) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option's value follows it, or comes after '=' in the same word.
    const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg == name) {
        if (i + 1 < argc) return std::string_view(argv[++i]);
        return std::string_view{};
      }
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      return std::nullopt;
    };
    if (options_done || arg.size() < 2 || arg.front() != '-') {
      options.positional.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      return "help";
    } else if (arg == "--info") {
      options.info = true;
    } else if (arg == "--aspect") {
      options.layout.aspect = true;
      options.layout_given = true;
    } else if (const auto scale = value_of("--scale")) {
      const auto n = parse_scale(*scale);
      if (!n) return "bad --scale '" + std::string(*scale) + "'; it is a whole number 1..8";
      options.layout.scale = *n;
      options.layout_given = true;
      options.scale_given = true;
    } else if (const auto fps = value_of("--fps")) {
      unsigned n = 0;
      const auto [end, error] = std::from_chars(fps->data(), fps->data() + fps->size(), n);
      if (error != std::errc{} || end != fps->data() + fps->size() || !capture::valid_gif_fps(n)) {
        return "bad --fps '" + std::string(*fps) + "'; it is 50, 25, 20, 10, 5, 4, 2 or 1";
      }
      options.fps = n;
    } else if (const auto blink = value_of("--blink")) {
      if (*blink != "on" && *blink != "off") {
        return "bad --blink '" + std::string(*blink) + "'; it is on or off";
      }
      options.blink = *blink == "on";
    } else {
      return "unknown option '" + std::string(arg) + "'";
    }
  }
  return {};
}

// Reports how far the show's clock has come, once something takes more than a moment: on a
// terminal as one line rewritten in place, elsewhere a line a second.
class Progress {
 public:
  explicit Progress(std::string file) : file_(std::move(file)), tty_(::isatty(2) == 1) {}
  ~Progress() {
    if (shown_ && tty_) std::fputc('\n', stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t show_us) {
    const auto now = Clock::now();
    if (now - started_ < std::chrono::seconds(1)) return;
    if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(200) : std::chrono::seconds(1))) {
      return;
    }
    std::fprintf(stderr, "%sosmer-capture: %s: %.1f s of the show%s", tty_ ? "\r" : "",
                 file_.c_str(), static_cast<double>(show_us) / 1e6, tty_ ? "" : "\n");
    std::fflush(stderr);
    shown_ = true;
    last_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string file_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_{};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::string error = parse(argc, argv, options); !error.empty()) {
    if (error != "help") return usage_error(error);
    std::fputs(help.data(), stdout);
    return 0;
  }

  const auto& positional = options.positional;
  if (positional.empty()) {
    return usage_error("missing POINT; it is one of " + std::string(capture::point_forms));
  }
  const auto point = capture::parse_point(positional.front());
  if (!point) {
    return usage_error("bad POINT '" + positional.front() + "'; it is one of " +
                       std::string(capture::point_forms));
  }
  const std::vector<std::string> files(positional.begin() + 1, positional.end());
  if (files.empty())
    return usage_error("missing FILE; name one ending in .bin, .txt, .png or .gif");

  std::vector<capture::Format> formats;
  std::string gif_file;
  bool any_png = false;
  for (const auto& file : files) {
    const auto format = capture::format_of(file);
    if (!format) {
      return usage_error("cannot save '" + file + "': the ending must be .bin, .txt, .png or .gif");
    }
    if (*format == capture::Format::gif) {
      if (!gif_file.empty()) return usage_error("name one .gif file at most");
      gif_file = file;
    }
    any_png = any_png || *format == capture::Format::png;
    formats.push_back(*format);
  }
  if ((options.layout_given || options.blink) && !any_png) {
    return usage_error("--scale, --aspect and --blink apply to .png files; none is named");
  }
  if (options.fps && gif_file.empty()) {
    return usage_error("--fps applies to a .gif file; none is named");
  }
  // --aspect on its own is 1440x1080: twice as wide, so every column is doubled alike.
  if (options.layout.aspect && !options.scale_given) options.layout.scale = 2;

  // A process runs the show once, so the animation watches the same run as the snapshot.
  std::optional<Progress> progress;
  std::unique_ptr<capture::Animation> animation;
  if (!gif_file.empty()) {
    progress.emplace(gif_file);
    animation = std::make_unique<capture::Animation>(
        options.fps.value_or(capture::gif_max_fps),
        [&progress](std::uint64_t show_us) { (*progress)(show_us); });
  }
  const capture::Snapshot shot =
      capture::run_to(*point, animation ? animation->watcher() : capture::Watcher{});

  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes;
    switch (formats[i]) {
      case capture::Format::bin:
        bytes.assign(shot.memory.begin(), shot.memory.end());
        break;
      case capture::Format::txt:
        bytes = capture::screen_text(shot.memory);
        break;
      case capture::Format::png: {
        const bool visible = options.blink.value_or(
            console::vga::blink_visible(console::vga::refresh_at(shot.time_us)));
        auto picture = std::make_unique<console::vga::Picture>();
        console::vga::rasterise(shot.memory, shot.cursor, visible, *picture);
        bytes = capture::png_file(*picture, options.layout);
        break;
      }
      case capture::Format::gif:
        bytes = animation->finish(shot.time_us);
        progress.reset();
        break;
    }
    if (bytes.empty() &&
        (formats[i] == capture::Format::png || formats[i] == capture::Format::gif)) {
      std::fprintf(stderr, "osmer-capture: cannot write '%s': the image could not be encoded\n",
                   files[i].c_str());
      status = exit_write;
      continue;
    }
    if (const std::string error = capture::write_file(files[i], bytes); !error.empty()) {
      std::fprintf(stderr, "osmer-capture: %s\n", error.c_str());
      status = exit_write;
    }
  }

  if (options.info) {
    std::printf("point=%s time_ms=%llu cursor=%d,%d frames=%u draws=%u\n",
                capture::to_string(*point).c_str(),
                static_cast<unsigned long long>(shot.time_us / 1000), shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return status;
}
