// osmer-capture: runs the show on a virtual clock and saves the screen at a named point, or
// the whole show up to it as an animation.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/animation.h"
#include "capture/command_line.h"
#include "capture/files.h"
#include "capture/png.h"
#include "capture/progress.h"
#include "capture/show.h"
#include "console/vga/raster.h"
#include "console/vga/timing.h"
#if OSMER_VIDEO
#include "capture/video.h"
#endif

namespace {

constexpr int exit_usage = 2;
constexpr int exit_write = 1;

std::string png_of(const capture::Snapshot& shot, const capture::Request& request) {
  const bool visible =
      request.blink.value_or(console::vga::blink_visible(console::vga::refresh_at(shot.time_us)));
  auto picture = std::make_unique<console::vga::Picture>();
  console::vga::rasterise(shot.memory, shot.cursor, visible, *picture);
  return capture::png_file(*picture, request.layout);
}

}  // namespace

int main(int argc, char** argv) {
  const capture::CommandLine command_line = capture::parse_command_line(argc, argv);
  if (std::holds_alternative<capture::ShowHelp>(command_line)) {
    std::fputs(capture::help_text.data(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<std::string>(&command_line)) {
    std::fprintf(stderr, "osmer-capture: %s (try 'osmer-capture --help')\n", error->c_str());
    return exit_usage;
  }
  const auto& request = std::get<capture::Request>(command_line);

  // A process runs the show once, so the animation and every video watch the same run as the
  // snapshot.
  std::optional<capture::Progress> progress;
  std::unique_ptr<capture::Animation> animation;
  std::vector<capture::Watcher> watchers;
#if OSMER_VIDEO
  std::vector<std::unique_ptr<capture::VideoRecorder>> videos;
#endif
  for (const auto& file : request.files) {
    if (file.format != capture::Format::gif && !capture::is_video(file.format)) continue;
    if (!progress) progress.emplace(file.path, 0);
    if (file.format == capture::Format::gif) {
      animation = std::make_unique<capture::Animation>(request.fps, [&progress](std::uint64_t t) {
        if (progress) (*progress)(t);
      });
      watchers.push_back(animation->watcher());
    }
#if OSMER_VIDEO
    if (capture::is_video(file.format)) {
      videos.push_back(std::make_unique<capture::VideoRecorder>(
          file.path, capture::VideoSettings{file.format, file.layout, request.quality}));
      watchers.push_back(videos.back()->watcher());
    }
#endif
  }
#if OSMER_VIDEO
  if (!videos.empty()) {
    watchers.push_back([&progress](const auto& moment, const auto&) {
      if (progress) (*progress)(moment.time_us);
    });
  }
#endif
  capture::Watcher watch_all;
  if (!watchers.empty()) {
    watch_all = [&watchers](const auto& moment, const auto& screen) {
      for (const auto& watch : watchers) watch(moment, screen);
    };
  }
  const capture::Snapshot shot = capture::run_to(request.point, watch_all);

  int status = 0;
  [[maybe_unused]] std::size_t next_video = 0;
  for (const auto& file : request.files) {
    std::string bytes;
    std::string error;
    switch (file.format) {
      case capture::Format::bin:
        bytes = std::string(shot.memory.begin(), shot.memory.end());
        break;
      case capture::Format::txt:
        bytes = capture::screen_text(shot.memory);
        break;
      case capture::Format::png:
        bytes = png_of(shot, request);
        break;
      case capture::Format::gif:
        bytes = animation->finish(shot.time_us);
        progress.reset();
        break;
      case capture::Format::mkv:
      case capture::Format::mp4:
      case capture::Format::webm:
#if OSMER_VIDEO
        error = videos[next_video++]->finish(shot.time_us);
#endif
        progress.reset();
        break;
    }
    if (capture::is_video(file.format)) {
      // Written as it was recorded.
    } else if (bytes.empty() &&
               (file.format == capture::Format::png || file.format == capture::Format::gif)) {
      error = "cannot write '" + file.path + "': the image could not be encoded";
    } else {
      error = capture::write_file(file.path, bytes);
    }
    if (!error.empty()) {
      std::fprintf(stderr, "osmer-capture: %s\n", error.c_str());
      status = exit_write;
    }
  }

  if (request.info) {
    std::printf("point=%s time_ms=%llu cursor=%d,%d frames=%u draws=%u\n",
                capture::to_string(request.point).c_str(),
                static_cast<unsigned long long>(shot.time_us / 1000), shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return status;
}
