#include "console/headless/headless.h"

#include "console/vga/timing.h"

namespace console::headless {

Console::Console(std::optional<std::uint64_t> key_after_frames)
    : key_after_frames_(key_after_frames) {}

void Console::report(Event event, unsigned delay_ms) {
  if (watch) watch(Moment{event, time_us_, frames_, delay_ms});
}

void Console::shown() {
  report(Event::shown);
}

void Console::delay(unsigned ms) {
  report(Event::delay, ms);
  time_us_ += std::uint64_t{ms} * 1000;
}

bool Console::key_waiting() {
  time_us_ = vga::next_refresh_us(time_us_);
  report(Event::key_test);
  if (key_after_frames_ && frames_ >= *key_after_frames_) return true;
  ++frames_;  // the frame the intro draws now is shown at the next key test
  return false;
}

void Console::end() {
  report(Event::ended);
}

}  // namespace console::headless
