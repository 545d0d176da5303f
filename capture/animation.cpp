#include "capture/animation.h"

#include <algorithm>
#include <limits>

#include "console/vga/timing.h"

namespace capture {

namespace {

constexpr std::uint64_t max_delay_cs = std::numeric_limits<std::uint16_t>::max();

}  // namespace

Animation::Animation(unsigned fps, GifEncoder::Sink sink, const PngLayout& layout)
    : sample_us_(1'000'000 / fps),
      sample_cs_(100 / fps),
      encoder_(std::move(sink), layout),
      sample_(std::make_unique<console::vga::Picture>()),
      pending_(std::make_unique<console::vga::Picture>()) {}

Animation::~Animation() = default;

Watcher Animation::watcher() {
  return [this](const console::headless::Moment& moment, const console::Screen& screen) {
    see(moment, screen);
  };
}

// The screen as it stands at a moment is on show until the next moment: samples before this
// moment take the screen of the one before.
void Animation::see(const console::headless::Moment& moment, const console::Screen& screen) {
  sample_until(moment.time_us);
  memory_ = screen.memory();
  cursor_ = screen.cursor();
}

void Animation::sample_until(std::uint64_t time_us) {
  if (!encoder_.ok()) return;
  for (; next_sample_us_ < time_us; next_sample_us_ += sample_us_) {
    const auto phase = console::vga::blink_phase(console::vga::refresh_at(next_sample_us_));
    console::vga::rasterise(memory_, cursor_, phase, *sample_);
    if (pending_cs_ > 0 && *sample_ == *pending_) {
      pending_cs_ += sample_cs_;
    } else {
      flush();
      std::swap(sample_, pending_);
      pending_cs_ = sample_cs_;
    }
  }
}

void Animation::flush() {
  // A hold longer than a GIF delay can say is split into frames of the same picture.
  while (pending_cs_ > 0) {
    const std::uint64_t delay = std::min(pending_cs_, max_delay_cs);
    encoder_.add(*pending_, static_cast<std::uint16_t>(delay));
    pending_cs_ -= delay;
  }
}

bool Animation::finish(std::uint64_t end_us) {
  // The sample at end_us itself shows the final screen, and the tail follows it.
  sample_until(end_us + hold_after_point_us);
  flush();
  return encoder_.finish();
}

}  // namespace capture
