// osmer-capture: runs the show on a virtual clock and saves the screen at a named point, or
// the whole show up to it as an animation.

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/animation.h"
#include "capture/atomic_file.h"
#include "capture/cast/cast.h"
#include "capture/command_line.h"
#include "capture/files.h"
#include "capture/png.h"
#include "capture/progress.h"
#include "capture/show.h"
#include "capture/standard_output.h"
#include "console/vga/raster.h"
#include "console/vga/timing.h"
#include "programs/version.h"
#if OSMER_VIDEO
#include "capture/video/video.h"
#endif

namespace {

constexpr int exit_usage = 2;
constexpr int exit_write = 1;

std::string png_of(const capture::Snapshot& shot, const capture::Request& request) {
  console::vga::BlinkPhase phase =
      console::vga::blink_phase(console::vga::refresh_at(shot.time_us));
  phase.characters = request.blink.value_or(phase.characters);
  phase.cursor = request.cursor.value_or(phase.cursor);
  auto picture = std::make_unique<console::vga::Picture>();
  console::vga::rasterise(shot.memory, shot.cursor, phase, *picture);
  return capture::png_file(*picture, request.layout);
}

// What the progress line calls the capture: its files.
std::string files_named(const capture::Request& request) {
  std::string names;
  for (const auto& file : request.files) names += (names.empty() ? "" : ", ") + file.path;
  return names;
}

// Text that did not reach standard output fails the run, whatever else went well.
int with_output_checked(int status) {
  const std::string error = capture::close_standard_output();
  if (error.empty()) return status;
  std::fprintf(stderr, "osmer-capture: cannot write to standard output: %s\n", error.c_str());
  return exit_write;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything printed fits the buffer, so it goes out at the close, where the reason of a
  // failed write is read (a write that fails earlier leaves only "write error").
  static char output_buffer[1 << 16];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  const capture::CommandLine command_line = capture::parse_command_line(argc, argv);
  if (std::holds_alternative<capture::ShowHelp>(command_line)) {
    std::fputs(capture::help_text.data(), stdout);
    return with_output_checked(0);
  }
  if (std::holds_alternative<capture::ShowVersion>(command_line)) {
    std::printf("osmer-capture %s\n", osmer_version);
    return with_output_checked(0);
  }
  if (const auto* error = std::get_if<std::string>(&command_line)) {
    std::fprintf(stderr, "osmer-capture: %s (try 'osmer-capture --help')\n", error->c_str());
    return exit_usage;
  }
  const auto& request = std::get<capture::Request>(command_line);

  // A process runs the show once, so the animation and every video watch the same run as the
  // snapshot, and their files are written as the frames are made.
  std::unique_ptr<capture::AtomicFile> gif_file;
  std::unique_ptr<capture::Animation> animation;
  std::vector<capture::Watcher> watchers;
  std::vector<std::unique_ptr<capture::CastRecorder>> casts;
#if OSMER_VIDEO
  std::vector<std::unique_ptr<capture::VideoRecorder>> videos;
#endif
  for (const auto& file : request.files) {
    if (file.format == capture::Format::gif) {
      gif_file = std::make_unique<capture::AtomicFile>(file.path);
      if (!gif_file->ok()) continue;
      animation = std::make_unique<capture::Animation>(
          request.fps, [&out = *gif_file](std::string_view bytes) { return out.write(bytes); });
      watchers.push_back(animation->watcher());
    }
    if (file.format == capture::Format::cast) {
      casts.push_back(std::make_unique<capture::CastRecorder>(
          file.path,
          capture::CastSettings{request.cast_colours, "osmer", capture::time_of(request.point)}));
      watchers.push_back(casts.back()->watcher());
    }
#if OSMER_VIDEO
    if (capture::is_video(file.format)) {
      videos.push_back(std::make_unique<capture::VideoRecorder>(
          file.path,
          capture::VideoSettings{file.format, file.layout, request.quality, request.video_rate}));
      watchers.push_back(videos.back()->watcher());
    }
#endif
  }
  bool animated = animation != nullptr || !casts.empty();
#if OSMER_VIDEO
  animated = animated || !videos.empty();
#endif
  capture::Progress progress(files_named(request), capture::time_of(request.point) +
                                                       (animated ? capture::gif_tail_us : 0));
  const capture::Snapshot shot = capture::run_to(
      request.point, [&](const console::headless::Moment& moment, const console::Screen& screen) {
        for (const auto& watch : watchers) watch(moment, screen);
        progress(moment.time_us);
      });
  if (animation && !animation->finish(shot.time_us)) {
    gif_file->fail("the image could not be encoded");  // unless the file failed first
  }

  int status = 0;
  [[maybe_unused]] std::size_t next_video = 0;
  std::size_t next_cast = 0;
  for (const auto& file : request.files) {
    std::string error;
    switch (file.format) {
      case capture::Format::bin:
        error = capture::write_file(
            file.path, {reinterpret_cast<const char*>(shot.memory.data()), shot.memory.size()});
        break;
      case capture::Format::txt:
        error = capture::write_file(file.path, capture::screen_text(shot.memory));
        break;
      case capture::Format::png:
        if (const std::string png = png_of(shot, request); !png.empty()) {
          error = capture::write_file(file.path, png);
        } else {
          error = "cannot write '" + file.path + "': the image could not be encoded";
        }
        break;
      case capture::Format::gif:
        gif_file->commit();
        error = gif_file->error();
        break;
      case capture::Format::cast:
        error = casts[next_cast++]->finish(shot.time_us);
        break;
      case capture::Format::mkv:
      case capture::Format::mp4:
      case capture::Format::webm:
#if OSMER_VIDEO
        error = videos[next_video++]->finish(shot.time_us);
#endif
        break;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "osmer-capture: %s\n", error.c_str());
      status = exit_write;
    }
  }

  if (request.info) {
    std::printf("point=%s time_ms=%" PRIu64 " cursor=%d,%d frames=%" PRIu64 " draws=%" PRIu64 "\n",
                capture::to_string(request.point).c_str(), shot.time_us / 1000, shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return with_output_checked(status);
}
