#pragma once
// The show's schedule on a real clock that wakes late. A browser's timers fire a little after
// their time, and a hidden tab or a sleeping laptop holds them back for seconds. The schedule
// is kept as the headless console keeps it: each delay ends a fixed time after the last one
// ended, each key test falls on the next refresh, so small late wake-ups never add up. When
// the real clock has run far ahead of the schedule, the show goes on from now instead of
// racing to catch up.

#include <cstdint>

namespace console::web {

class Pacing {
 public:
  // How far the real clock may run ahead of the schedule before the schedule starts afresh
  // from it: seven refreshes, 100 ms.
  static constexpr std::uint64_t max_lag_us = 100'000;

  // A delay of ms that starts at now_us (microseconds since start-up): when it ends.
  std::uint64_t delay_end_us(std::uint64_t now_us, unsigned ms);

  // A key test at now_us: when the refresh it waits for begins.
  std::uint64_t key_test_us(std::uint64_t now_us);

  // Times the schedule started afresh because the real clock had run far ahead of it.
  std::uint64_t resyncs() const { return resyncs_; }

 private:
  // Where the schedule stands: the end of the last wait.
  std::uint64_t from(std::uint64_t now_us);

  std::uint64_t scheduled_us_ = 0;
  std::uint64_t resyncs_ = 0;
};

}  // namespace console::web
