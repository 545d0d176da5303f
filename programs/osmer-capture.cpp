// osmer-capture: runs the show on a virtual clock and saves the screen at a named point, or
// the whole show up to it as an animation.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
#include "capture/quoted.h"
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
  for (const auto& file : request.files) {
    names += (names.empty() ? "" : ", ") + capture::shown(file.path);
  }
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
// or its recorder, made before the show so that what can fail at once fails at once.
struct Output {
  const capture::OutputFile* named = nullptr;
  std::unique_ptr<capture::AtomicFile> file;
  std::unique_ptr<capture::Animation> animation;  // a .gif's, writing into `file`
  std::unique_ptr<capture::CastRecorder> cast;
#if OSMER_VIDEO
  std::unique_ptr<capture::VideoRecorder> video;
#endif
  capture::Watcher watcher;  // sees the show; empty for a still, which is made at the point
  bool failed = false;       // and reported

  // What has gone wrong with the file so far, or empty.
  const std::string& error() const {
    static const std::string none;
    if (file) return file->error();
    if (cast) return cast->error();
#if OSMER_VIDEO
    if (video) return video->error();
#endif
    return none;
  }
  // Frees all that the file held: a failed file's temporary file is gone already.
  void release() {
    watcher = {};
    animation.reset();
    file.reset();
    cast.reset();
#if OSMER_VIDEO
    video.reset();
#endif
  }
};

// Thrown out of the show when every file of the run has failed: nothing is left to make.
struct NothingLeft {};

void report(const std::string& error) {
  std::fprintf(capture::messages(), "osmer-capture: %s\n", error.c_str());
}

// An MP4's index goes before its frames once they are all in: the file is read back and
// rewritten, which a pipe or a device cannot be.
std::string refused_at_once(const capture::OutputFile& named) {
  if (named.format == capture::Format::mp4 && capture::names_a_pipe_or_device(named.path)) {
    return "cannot write " + capture::quoted(named.path) +
           ": an .mp4 cannot go into a pipe or a device, as its index is written before the "
           "frames once they are all made (.mkv and .webm can)";
  }
  return {};
}

// Opens the file (and its recorder) for the show; its error() then says what failed.
void open_output(Output& out, const capture::Request& request) {
  const capture::OutputFile& named = *out.named;
  if (capture::is_video(named.format)) {
#if OSMER_VIDEO
    capture::quiet_libraries();
    out.video = std::make_unique<capture::VideoRecorder>(
        named.path,
        capture::VideoSettings{named.format, named.layout, request.quality, request.video_rate});
    if (out.video->error().empty()) out.watcher = out.video->watcher();
#endif
  } else if (named.format == capture::Format::cast) {
    out.cast = std::make_unique<capture::CastRecorder>(
        named.path,
        capture::CastSettings{request.cast_colours, "osmer", capture::time_of(request.point)});
    if (out.cast->error().empty()) out.watcher = out.cast->watcher();
  } else {
    out.file = std::make_unique<capture::AtomicFile>(named.path);
    if (named.format == capture::Format::gif && out.file->ok()) {
      capture::AtomicFile* gif_file = out.file.get();
      out.animation = std::make_unique<capture::Animation>(
          request.fps, [gif_file](std::string_view bytes) { return gif_file->write(bytes); },
          named.layout);
      out.watcher = out.animation->watcher();
    }
  }
}

std::string write_still(capture::AtomicFile& file, std::string_view bytes) {
  file.write(bytes);
  file.commit();
  return file.error();
}

// Puts a file in place once the show has reached the point; returns what went wrong, or empty.
std::string finish_output(Output& out, const capture::Snapshot& shot,
                          const capture::Request& request) {
  switch (out.named->format) {
    case capture::Format::bin:
      return write_still(*out.file,
                         {reinterpret_cast<const char*>(shot.memory.data()), shot.memory.size()});
    case capture::Format::txt:
      return write_still(*out.file, capture::screen_text(shot.memory));
    case capture::Format::png:
      if (const std::string png = png_of(shot, request); !png.empty()) {
        return write_still(*out.file, png);
      }
      out.file->fail("the image could not be encoded");
      return out.file->error();
    case capture::Format::gif:
      if (!out.animation->finish(shot.time_us)) {
        out.file->fail("the image could not be encoded");  // unless the file failed first
      }
      out.file->commit();
      return out.file->error();
    case capture::Format::cast:
      return out.cast->finish(shot.time_us);
    case capture::Format::mkv:
    case capture::Format::mp4:
    case capture::Format::webm:
#if OSMER_VIDEO
      return out.video->finish(shot.time_us);
#endif
      break;
  }
  return {};
}

std::string warning_of(const Output& out) {
  if (out.file) return out.file->warning();
  if (out.cast) return out.cast->warning();
#if OSMER_VIDEO
  if (out.video) return out.video->warning();
#endif
  return {};
}

int capture_files(const capture::Request& request) {
  // A process runs the show once, so the animation and every video watch the same run as the
  // snapshot, and their files are written as the frames are made.
  std::vector<Output> outputs(request.files.size());
  std::size_t left = 0;  // files not failed
  bool any_watcher = false;
  int status = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Output& out = outputs[i];
    out.named = &request.files[i];
    if (const std::string refused = refused_at_once(*out.named); !refused.empty()) {
      report(refused);
      out.failed = true;
      status = exit_write;
      continue;
    }
    open_output(out, request);
    if (!out.error().empty()) {
      report(out.error());
      out.release();
      out.failed = true;
      status = exit_write;
      continue;
    }
    ++left;
    any_watcher = any_watcher || static_cast<bool>(out.watcher);
  }
  // Nothing left to write: the show need not run (a long one would take hours).
  if (left == 0) return status;

  // A file that goes to standard error itself (a link to /dev/stderr) gets its bytes alone.
  bool into_messages = false;
  for (const capture::OutputFile& named : request.files) {
    into_messages = into_messages ||
                    capture::written_straight_into(named.path, capture::given_standard_error());
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> nowhere(
      into_messages ? std::fopen("/dev/null", "we") : nullptr, std::fclose);
  capture::Progress progress(
      files_named(request),
      capture::time_of(request.point) + (any_watcher ? capture::hold_after_point_us : 0),
      nowhere ? nowhere.get() : capture::messages());
  // A file that fails during the show is said at once and freed; the others go on, and once
  // none is left the show stops.
  const auto watch = [&](const console::headless::Moment& moment, const console::Screen& screen) {
    for (Output& out : outputs) {
      if (!out.watcher) continue;
      out.watcher(moment, screen);
      if (out.animation && !out.animation->ok()) out.file->fail("the image could not be encoded");
      if (out.error().empty()) continue;
      progress.clear();
      report(out.error());
      out.release();
      out.failed = true;
      status = exit_write;
      if (--left == 0) throw NothingLeft{};
    }
    progress(moment.time_us);
  };
  capture::Snapshot shot;
  try {
    shot = capture::run_to(request.point, watch);
  } catch (const NothingLeft&) {
    return status;
  }

  for (Output& out : outputs) {
    if (out.failed) continue;
    if (const std::string error = finish_output(out, shot, request); !error.empty()) {
      progress.clear();
      report(error);
      status = exit_write;
    } else if (const std::string warning = warning_of(out); !warning.empty()) {
      progress.clear();
      report(warning);
    }
    out.release();  // the file is in place
  }

  if (request.info) {
    std::printf("point=%s time_ms=%" PRIu64 " cursor=%d,%d frames=%" PRIu64 " draws=%" PRIu64 "\n",
                capture::to_string(request.point).c_str(), shot.time_us / 1000, shot.cursor.row,
                shot.cursor.column, shot.frames, shot.draws);
  }
  return status;
}

}  // namespace

// A standard descriptor that was closed (2>&-) is opened on /dev/null, so that no file the
// capture opens takes its number and receives what is meant for it.
void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) std::_Exit(exit_write);  // not even /dev/null: nothing can be said
  }
}

// Text that did not reach standard output fails the run, whatever else went well; what the
// libraries wrote is passed on first.
int ended(int status) {
  capture::restore_library_output();
  return with_output_checked(status);
}

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  // Then: a signal from now on removes whatever temporary file there is, and a closed pipe is
  // a write error, not an ending.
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
    status = exit_write;
  }
  return ended(status);
}
