#pragma once
// osmer-capture's command line: what to capture, where, and how.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/files.h"
#include "capture/png.h"
#include "capture/point.h"
#include "capture/signal_cleanup.h"
#include "capture/video/timing.h"
#include "console/terminal/colour.h"

namespace capture {

// The files one run may write, each with a temporary file of its own.
inline constexpr std::size_t max_files = max_tracked_files;

struct OutputFile {
  std::string path;
  Format format = Format::bin;
  PngLayout layout;  // the size of a video
};

struct Request {
  Point point;
  std::vector<OutputFile> files;  // at most one .gif among them; any number of videos
  bool info = false;
  PngLayout layout;
  std::optional<bool> blink;   // forced phase of blinking characters for .png: true = shown
  std::optional<bool> cursor;  // forced phase of the cursor for .png: true = drawn
  unsigned fps = 0;            // frames a second of the .gif
  FrameRate video_rate = refresh_rate;
  int quality = 0;  // of the lossy videos (.mp4, .webm)
  console::terminal::ColourMode cast_colours = console::terminal::ColourMode::truecolor;
};

struct ShowHelp {};
struct ShowVersion {};

// The request, the wish for help or the version, or a one-line reason why the command line is
// wrong.
using CommandLine = std::variant<Request, ShowHelp, ShowVersion, std::string>;

CommandLine parse_command_line(int argc, const char* const* argv);

extern const std::string_view help_text;

}  // namespace capture
