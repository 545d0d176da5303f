#pragma once
// When the frames of a video of the show stand. Frame k is refresh k of the 720x400 text mode:
// it shows the screen as it stands when that refresh begins, so the frame rate is the
// refresh rate itself, 28 322 000 / (900 x 449) a second, kept as an exact fraction.

#include <cstdint>
#include <numeric>

#include "console/vga/timing.h"

namespace capture {

// After the moment it stops at, a video holds the last screen this long, as the GIF does.
inline constexpr std::uint64_t video_hold_us = 3'000'000;

// The frame rate in lowest terms: 283 220 / 4 041 (70.0866) frames a second.
inline constexpr std::uint64_t video_rate_gcd =
    std::gcd(console::vga::dot_clock_hz, console::vga::dots_per_refresh);
inline constexpr int video_rate_num = static_cast<int>(console::vga::dot_clock_hz / video_rate_gcd);
inline constexpr int video_rate_den =
    static_cast<int>(console::vga::dots_per_refresh / video_rate_gcd);

// How many refreshes begin before time_us: the frames that come before that moment.
constexpr std::uint64_t refreshes_before(std::uint64_t time_us) {
  return time_us == 0 ? 0 : console::vga::refresh_at(time_us - 1) + 1;
}

// The frames of a video that stops at end_us: every refresh that begins before the hold ends.
constexpr std::uint64_t video_frames(std::uint64_t end_us) {
  return refreshes_before(end_us + video_hold_us);
}

static_assert(video_rate_num == 283'220 && video_rate_den == 4'041);
static_assert(refreshes_before(0) == 0 && refreshes_before(1) == 1);
static_assert(refreshes_before(console::vga::refresh_start_us(748)) == 748);
static_assert(refreshes_before(console::vga::refresh_start_us(748) + 1) == 749);

}  // namespace capture
