/*
 * Advances one stored moment from wait to wait, so a late wake-up shortens the next wait instead
 * of shifting the schedule.
 */
#include "console/web/pacing.h"

#include "console/vga/timing.h"

namespace console::web {

std::uint64_t Pacing::from(std::uint64_t now_us) {
  // Exactly 100 ms behind is still caught up; only more restarts the schedule.
  if (now_us > scheduled_us_ + max_lag_us) {
    ++resyncs_;
    scheduled_us_ = now_us;
  }
  return scheduled_us_;
}

std::uint64_t Pacing::delay_end_us(std::uint64_t now_us, unsigned ms) {
  scheduled_us_ = from(now_us) + std::uint64_t{ms} * 1000;
  return scheduled_us_;
}

std::uint64_t Pacing::key_test_us(std::uint64_t now_us) {
  scheduled_us_ = vga::next_refresh_us(from(now_us));
  return scheduled_us_;
}

}  // namespace console::web
