// The web page's schedule: late wake-ups of the browser's timers do not add up, and a clock
// that ran far ahead (a hidden tab, a sleeping laptop) starts the schedule afresh from now.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/vga/timing.h"
#include "console/web/pacing.h"

namespace {

using console::vga::refresh_at;
using console::vga::refresh_start_us;
using console::web::Pacing;

constexpr unsigned waves[] = {666, 666, 666, 666, 666, 666};
constexpr unsigned hold_ms = 6666;
constexpr std::uint64_t fire_start_us = 10'662'000;

// Runs the show's delays, each started `late_us` after the last one was due, and returns the
// schedule's end of the hold.
std::uint64_t hold_end(Pacing& pacing, std::uint64_t late_us) {
  std::uint64_t due = 0;
  for (const unsigned ms : waves) due = pacing.delay_end_us(due + late_us, ms);
  return pacing.delay_end_us(due + late_us, hold_ms);
}

class LateWakeUps : public testing::TestWithParam<std::uint64_t> {};

TEST_P(LateWakeUps, KeepTheShowsScheduleAndOneFireFrameARefresh) {
  Pacing pacing;
  const std::uint64_t late = GetParam();
  ASSERT_EQ(hold_end(pacing, late), fire_start_us);
  // The fire's key tests fall on successive refreshes after the hold, as on the headless clock.
  std::uint64_t due = fire_start_us;
  const std::uint64_t first = refresh_at(fire_start_us) + 1;
  for (std::uint64_t frame = 0; frame < 700; ++frame) {
    due = pacing.key_test_us(due + late);
    ASSERT_EQ(due, refresh_start_us(first + frame)) << "key test " << frame;
  }
  EXPECT_EQ(pacing.resyncs(), 0U);
}

INSTANTIATE_TEST_SUITE_P(UpToTheLimit, LateWakeUps,
                         testing::Values(0, 1, 999, 4'000, 16'700, Pacing::max_lag_us),
                         [](const auto& test) { return std::to_string(test.param) + "_us_late"; });

class FarBehind : public testing::TestWithParam<std::uint64_t> {};

TEST_P(FarBehind, StartsTheScheduleAfreshFromNow) {
  Pacing pacing;
  ASSERT_EQ(hold_end(pacing, 0), fire_start_us);
  const std::uint64_t now = fire_start_us + GetParam();
  const std::uint64_t tick = pacing.key_test_us(now);
  EXPECT_EQ(tick, refresh_start_us(refresh_at(now) + 1));
  EXPECT_EQ(pacing.resyncs(), 1U);
  // The next one follows a refresh later: no race to catch up.
  const std::uint64_t next = pacing.key_test_us(tick);
  EXPECT_EQ(next, refresh_start_us(refresh_at(now) + 2));
  // A delay after a long stall lasts its full length from now.
  const std::uint64_t later = next + GetParam();
  EXPECT_EQ(pacing.delay_end_us(later, 666), later + 666'000);
  EXPECT_EQ(pacing.resyncs(), 2U);
}

INSTANTIATE_TEST_SUITE_P(PastTheLimit, FarBehind,
                         testing::Values(Pacing::max_lag_us + 1, 1'000'000, 300'000'000),
                         [](const auto& test) { return std::to_string(test.param) + "_us_late"; });

}  // namespace
