#pragma once
// The show as a video, from its start to the point the capture stops at and then the last
// screen for hold_after_point_us more: one frame per refresh of the 720x400 text mode, or at a
// lower constant rate the refresh on screen at each frame's time (capture/video/timing.h).
// Each frame shows the screen as it stands when its refresh begins, blinking in that
// refresh's phase; frames are encoded as the show runs, so memory stays flat.

#include <cstdint>
#include <memory>
#include <string>

#include "capture/atomic_file.h"
#include "capture/show.h"
#include "capture/video/encoder.h"
#include "console/screen.h"
#include "console/vga/raster.h"

namespace capture {

class VideoRecorder {
 public:
  VideoRecorder(std::string path, const VideoSettings& settings);
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // The watcher to give capture::run_to.
  Watcher watcher();

  // Records up to end_us plus the hold and puts the file in place. Returns what went wrong,
  // or an empty string; on failure no file is left.
  std::string finish(std::uint64_t end_us);

  std::uint64_t frames() const { return encoder_.frames(); }
  // What has gone wrong so far (set up before the show, say), or empty.
  const std::string& error() const { return file_.error(); }
  // After finish(): what of the replaced file's mode could not be kept, or empty.
  const std::string& warning() const { return file_.warning(); }

 private:
  void see(const console::Screen& screen, std::uint64_t time_us);
  void record_before(std::uint64_t time_us, std::uint64_t end_frames = UINT64_MAX);

  AtomicFile file_;
  FrameRate rate_;
  VideoEncoder encoder_;
  console::Memory memory_{};
  console::Cursor cursor_{};
  std::unique_ptr<console::vga::Picture> picture_;
  std::unique_ptr<console::vga::Picture> last_;  // the picture of the last frame
};

}  // namespace capture
