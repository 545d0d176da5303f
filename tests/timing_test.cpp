// The refresh clock over the whole 64-bit range of microseconds, and the fire's pacing on the
// headless console when its clock jumps past a week.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "capture/show.h"
#include "console/console.h"
#include "console/headless/headless.h"
#include "console/vga/timing.h"
#include "intro/osmer.h"
#include "support/fresh_process.h"

namespace {

using console::vga::next_refresh_us;
using console::vga::refresh_at;
using console::vga::refresh_start_us;

__extension__ using Wide = unsigned __int128;

// The same fractions worked out in 128 bits, straight from the dot clock and the frame size.
constexpr Wide dots_per_refresh = 900 * 449;
constexpr Wide dot_clock_hz = 28'322'000;
constexpr Wide wide_refresh_at(Wide us) {
  return us * dot_clock_hz / (dots_per_refresh * 1'000'000);
}
constexpr Wide wide_refresh_start_us(Wide index) {
  return (index * dots_per_refresh * 1'000'000 + dot_clock_hz - 1) / dot_clock_hz;
}

constexpr std::uint64_t week_us = 7ULL * 24 * 3600 * 1'000'000;
constexpr std::uint64_t last_us = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t longest_refresh_us = 14'269;  // 404 100 dots at 28.322 MHz, rounded up

class RefreshClock : public testing::TestWithParam<std::uint64_t> {};

TEST_P(RefreshClock, IsExactAndThePacingMovesOn) {
  const std::uint64_t now = GetParam();
  const std::uint64_t refresh = refresh_at(now);
  EXPECT_EQ(Wide{refresh}, wide_refresh_at(now));
  EXPECT_EQ(Wide{refresh_start_us(refresh)}, wide_refresh_start_us(refresh));
  EXPECT_LE(refresh_start_us(refresh), now) << "the refresh on screen has begun";
  if (wide_refresh_start_us(Wide{refresh} + 1) > last_us) {
    EXPECT_EQ(next_refresh_us(now), console::vga::never_us) << "beyond the clock's range";
    return;
  }
  // A wait until the next refresh is always a real wait, and never longer than one refresh:
  // pacing neither spins nor stalls.
  const std::uint64_t next = next_refresh_us(now);
  EXPECT_GT(next, now);
  EXPECT_LE(next - now, longest_refresh_us);
  EXPECT_EQ(refresh_at(next), refresh + 1);
  EXPECT_EQ(refresh_at(next - 1), refresh);
}

// The start, the first refresh's edges, the old 64-bit product's wrap (about 651 324 s), a
// week, 2^63 and the clock's last microseconds.
INSTANTIATE_TEST_SUITE_P(Edges, RefreshClock,
                         testing::Values(0u, 14'268u, 14'269u, 651'324'000'000u, 651'325'000'000u,
                                         week_us, week_us + 1, std::uint64_t{1} << 63,
                                         (std::uint64_t{1} << 63) - 1, last_us - 14'269,
                                         last_us - 1, last_us),
                         [](const auto& test) { return std::to_string(test.param) + "_us"; });

TEST(RefreshClock, StartsOfRefreshesBeyondTheClocksRangeAreNever) {
  const std::uint64_t last_refresh = refresh_at(last_us);
  EXPECT_LE(refresh_start_us(last_refresh), last_us);
  EXPECT_EQ(refresh_start_us(last_refresh + 1), console::vga::never_us);
  EXPECT_EQ(refresh_start_us(std::numeric_limits<std::uint64_t>::max()), console::vga::never_us);
}

TEST(RefreshClock, AWeekOfFireIsCountedInMilliseconds) {
  // About 45.7 million frames: a week of fire, whose time the capture's --info reports.
  const capture::Point point{capture::Point::Kind::fire, 45'700'000};
  EXPECT_EQ(capture::time_of(point) / 1000, 652'061'022u);
}

struct Paced {
  std::array<std::uint64_t, 24> key_tests_us;
  std::array<std::uint64_t, 24> frames;
};

// The show on the headless console; at the key test after frame 10 the clock jumps by
// `jump_us`, as a real clock does when a machine wakes from sleep.
Paced fire_across_a_jump(std::uint64_t jump_us) {
  return testing_support::in_fresh_process([jump_us] {
    Paced paced{};
    std::size_t count = 0;
    console::headless::Console headless(paced.key_tests_us.size() - 1);
    headless.watch = [&](const console::headless::Moment& moment) {
      if (moment.event != console::headless::Event::key_test) return;
      paced.key_tests_us[count] = moment.time_us;
      paced.frames[count] = moment.frames;
      ++count;
      if (moment.frames == 10) headless.advance_clock(jump_us);
    };
    console::start(headless);
    intro::main();
    return paced;
  });
}

class FirePacing : public testing::TestWithParam<std::uint64_t> {};

TEST_P(FirePacing, HoldsOneFrameARefreshAfterTheClockJumps) {
  const Paced paced = fire_across_a_jump(GetParam());
  for (std::size_t k = 1; k < paced.key_tests_us.size(); ++k) {
    EXPECT_EQ(paced.frames[k], k);
    const std::uint64_t before = paced.key_tests_us[k - 1] + (k == 11 ? GetParam() : 0);
    EXPECT_EQ(paced.key_tests_us[k], next_refresh_us(before)) << "key test " << k;
    EXPECT_GT(paced.key_tests_us[k], before) << "key test " << k;
    EXPECT_LE(paced.key_tests_us[k] - before, longest_refresh_us) << "key test " << k;
  }
  EXPECT_GE(paced.key_tests_us.back(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Jumps, FirePacing,
                         testing::Values(0u, week_us, 2 * week_us + 12'345, std::uint64_t{1} << 62),
                         [](const auto& test) {
                           return "by_" + std::to_string(test.param) + "_us";
                         });

}  // namespace
