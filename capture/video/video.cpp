#include "capture/video/video.h"

#include "capture/video/timing.h"
#include "console/vga/timing.h"

namespace capture {

VideoRecorder::VideoRecorder(std::string path, const VideoSettings& settings)
    : file_(std::move(path)),
      encoder_(file_, settings),
      picture_(std::make_unique<console::vga::Picture>()),
      last_(std::make_unique<console::vga::Picture>()) {}

VideoRecorder::~VideoRecorder() = default;

Watcher VideoRecorder::watcher() {
  return [this](const console::headless::Moment& moment, const console::Screen& screen) {
    see(screen, moment.time_us);
  };
}

// A moment's screen is on show from its time on: the refreshes that began before it show the
// screen of the moment before.
void VideoRecorder::see(const console::Screen& screen, std::uint64_t time_us) {
  record_until(time_us);
  memory_ = screen.memory();
  cursor_ = screen.cursor();
}

void VideoRecorder::record_until(std::uint64_t time_us) {
  const std::uint64_t end = refreshes_before(time_us);
  while (file_.ok() && encoder_.frames() < end) {
    const std::uint64_t refresh = encoder_.frames();
    console::vga::rasterise(memory_, cursor_, console::vga::blink_phase(refresh), *picture_);
    if (refresh > 0 && *picture_ == *last_) {
      encoder_.repeat();
    } else {
      encoder_.add(*picture_);
      std::swap(picture_, last_);
    }
  }
}

std::string VideoRecorder::finish(std::uint64_t end_us) {
  record_until(end_us + video_hold_us);
  encoder_.finish();
  file_.commit();
  return file_.error();
}

}  // namespace capture
