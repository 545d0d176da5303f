#include "capture/video/video.h"

#include "console/vga/timing.h"

namespace capture {

VideoRecorder::VideoRecorder(std::string path, const VideoSettings& settings)
    : file_(std::move(path)),
      rate_(settings.rate),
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
  record_before(time_us);
  memory_ = screen.memory();
  cursor_ = screen.cursor();
}

// Records the frames whose refreshes began before time_us, and no frame at or after the end.
void VideoRecorder::record_before(std::uint64_t time_us, std::uint64_t end_frames) {
  const std::uint64_t refreshes = console::vga::refreshes_before(time_us);
  while (file_.ok() && encoder_.frames() < end_frames) {
    const std::uint64_t refresh = refresh_of_frame(rate_, encoder_.frames());
    if (refresh >= refreshes) break;
    console::vga::rasterise(memory_, cursor_, console::vga::blink_phase(refresh), *picture_);
    if (encoder_.frames() > 0 && *picture_ == *last_) {
      encoder_.repeat();
    } else {
      encoder_.add(*picture_);
      std::swap(picture_, last_);
    }
  }
}

std::string VideoRecorder::finish(std::uint64_t end_us) {
  const std::uint64_t end = end_us + hold_after_point_us;
  record_before(end, frames_before(rate_, end));
  encoder_.finish();
  file_.commit();
  return file_.error();
}

}  // namespace capture
