// osmer-capture: runs the show on a virtual clock and saves the screen at a named point, or
// the whole show up to it as an animation.

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/animation.h"
#include "capture/atomic_file.h"
#include "capture/cast/cast.h"
#include "capture/command_line.h"
#include "capture/files.h"
#include "capture/library_output.h"
#include "capture/png.h"
#include "capture/progress.h"
#include "capture/show.h"
#include "capture/signal_cleanup.h"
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
  std::fprintf(capture::messages(), "osmer-capture: cannot write to standard output: %s\n",
               error.c_str());
  return exit_write;
}

// What each named file is written through: its own temporary file (a still image, the .gif)
// or its video recorder, made before the show so that what can fail at once fails at once.
struct Output {
  const capture::OutputFile* named = nullptr;
  std::unique_ptr<capture::AtomicFile> file;
  std::unique_ptr<capture::CastRecorder> cast;
#if OSMER_VIDEO
  std::unique_ptr<capture::VideoRecorder> video;
#endif
  std::string error;  // found before the show (and already reported)
};

void report(const std::string& error) {
  std::fprintf(capture::messages(), "osmer-capture: %s\n", error.c_str());
}

// An MP4's index goes before its frames once they are all in: the file is read back and
// rewritten, which a pipe or a device cannot be.
std::string refused_at_once(const capture::OutputFile& named) {
  if (named.format == capture::Format::mp4 && capture::names_a_pipe_or_device(named.path)) {
    return "cannot write '" + named.path +
           "': an .mp4 cannot go into a pipe or a device, as its index is written before the "
           "frames once they are all made (.mkv and .webm can)";
  }
  return {};
}

std::string write_still(capture::AtomicFile& file, std::string_view bytes) {
  file.write(bytes);
  file.commit();
  return file.error();
}

int capture_files(const capture::Request& request) {
  // A process runs the show once, so the animation and every video watch the same run as the
  // snapshot, and their files are written as the frames are made.
  std::vector<Output> outputs;
  std::unique_ptr<capture::Animation> animation;
  capture::AtomicFile* gif_file = nullptr;
  std::vector<capture::Watcher> watchers;
  bool any_ready = false;
  int status = 0;
  for (const auto& named : request.files) {
    Output& out = outputs.emplace_back();
    out.named = &named;
    out.error = refused_at_once(named);
    if (out.error.empty() && capture::is_video(named.format)) {
#if OSMER_VIDEO
      capture::quiet_libraries();
      out.video = std::make_unique<capture::VideoRecorder>(
          named.path,
          capture::VideoSettings{named.format, named.layout, request.quality, request.video_rate});
      out.error = out.video->error();
      if (out.error.empty()) watchers.push_back(out.video->watcher());
#endif
    } else if (out.error.empty() && named.format == capture::Format::cast) {
      out.cast = std::make_unique<capture::CastRecorder>(
          named.path,
          capture::CastSettings{request.cast_colours, "osmer", capture::time_of(request.point)});
      out.error = out.cast->error();
      if (out.error.empty()) watchers.push_back(out.cast->watcher());
    } else if (out.error.empty()) {
      out.file = std::make_unique<capture::AtomicFile>(named.path);
      out.error = out.file->error();
    }
    if (out.error.empty() && named.format == capture::Format::gif) {
      gif_file = out.file.get();
      animation = std::make_unique<capture::Animation>(
          request.fps, [gif_file](std::string_view bytes) { return gif_file->write(bytes); });
      watchers.push_back(animation->watcher());
    }
    if (!out.error.empty()) {
      report(out.error);
      status = exit_write;
      out.file.reset();
      out.cast.reset();
#if OSMER_VIDEO
      out.video.reset();
#endif
    }
    any_ready = any_ready || out.error.empty();
  }
  // Nothing left to write: the show need not run (a long one would take hours).
  if (!any_ready) return status;

  capture::Progress progress(
      files_named(request),
      capture::time_of(request.point) + (watchers.empty() ? 0 : capture::hold_after_point_us),
      capture::messages());
  const capture::Snapshot shot = capture::run_to(
      request.point, [&](const console::headless::Moment& moment, const console::Screen& screen) {
        for (const auto& watch : watchers) watch(moment, screen);
        progress(moment.time_us);
      });
  if (animation && !animation->finish(shot.time_us)) {
    gif_file->fail("the image could not be encoded");  // unless the file failed first
  }

  for (Output& out : outputs) {
    if (!out.error.empty()) continue;
    std::string error;
    switch (out.named->format) {
      case capture::Format::bin:
        error = write_still(
            *out.file, {reinterpret_cast<const char*>(shot.memory.data()), shot.memory.size()});
        break;
      case capture::Format::txt:
        error = write_still(*out.file, capture::screen_text(shot.memory));
        break;
      case capture::Format::png:
        if (const std::string png = png_of(shot, request); !png.empty()) {
          error = write_still(*out.file, png);
        } else {
          out.file->fail("the image could not be encoded");
          error = out.file->error();
        }
        break;
      case capture::Format::gif:
        out.file->commit();
        error = out.file->error();
        break;
      case capture::Format::cast:
        error = out.cast->finish(shot.time_us);
        break;
      case capture::Format::mkv:
      case capture::Format::mp4:
      case capture::Format::webm:
#if OSMER_VIDEO
        error = out.video->finish(shot.time_us);
#endif
        break;
    }
    if (!error.empty()) {
      report(error);
      status = exit_write;
    } else if (out.file && !out.file->warning().empty()) {
      report(out.file->warning());
    } else if (out.cast && !out.cast->warning().empty()) {
      report(out.cast->warning());
#if OSMER_VIDEO
    } else if (out.video && !out.video->warning().empty()) {
      report(out.video->warning());
#endif
    }
  }

  if (request.info) {
    std::printf("point=%s time_ms=%" PRIu64 " cursor=%d,%d frames=%" PRIu64 " draws=%" PRIu64 "\n",
                capture::to_string(request.point).c_str(), shot.time_us / 1000, shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a signal from now on removes whatever temporary file there is, and a closed
  // pipe is a write error, not an ending.
  capture::install_cleanup_handlers();
  const capture::CommandLine command_line = capture::parse_command_line(argc, argv);
  if (std::holds_alternative<capture::ShowHelp>(command_line)) {
    capture::write_standard_output(capture::help_text);
    return with_output_checked(0);
  }
  if (std::holds_alternative<capture::ShowVersion>(command_line)) {
    std::printf("osmer-capture %s\n", osmer_version);
    return with_output_checked(0);
  }
  if (const auto* error = std::get_if<std::string>(&command_line)) {
    std::fprintf(capture::messages(), "osmer-capture: %s (try 'osmer-capture --help')\n",
                 error->c_str());
    return exit_usage;
  }
  int status = exit_write;
  try {
    status = capture_files(std::get<capture::Request>(command_line));
  } catch (const std::bad_alloc&) {
    // Every file being written has been removed on the way out.
    report("out of memory");
    return exit_write;
  }
  return with_output_checked(status);
}
