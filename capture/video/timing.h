#pragma once
// When the frames of a video of the show stand. By default frame k is refresh k of the 720x400
// text mode, so the frame rate is the refresh rate itself, 28 322 000 / (900 x 449) a second.
// At any lower rate frame k stands at k / rate seconds and shows the refresh on screen then
// (the one that began last at or before it), as a camera at that rate would keep. Times are
// exact fractions, worked out in integers wide enough never to overflow.

#include <cstdint>
#include <numeric>

#include "console/vga/timing.h"

namespace capture {

namespace detail {
// Products of a 64-bit frame count and a rate's parts.
__extension__ typedef unsigned __int128 wide;
}  // namespace detail

// Frames a second as a fraction in lowest terms.
struct FrameRate {
  std::uint64_t num = 1;
  std::uint64_t den = 1;
  friend constexpr bool operator==(FrameRate, FrameRate) = default;
};

constexpr FrameRate lowest_terms(std::uint64_t num, std::uint64_t den) {
  const std::uint64_t common = std::gcd(num, den);
  return {num / common, den / common};
}

// 283 220 / 4 041 (70.0866) frames a second.
inline constexpr FrameRate refresh_rate =
    lowest_terms(console::vga::dot_clock_hz, console::vga::dots_per_refresh);

// The rates a video may have: from one frame a second up to one a refresh.
constexpr bool valid_video_rate(FrameRate rate) {
  return rate.den > 0 && rate.num >= rate.den &&
         detail::wide{rate.num} * refresh_rate.den <= detail::wide{refresh_rate.num} * rate.den;
}

// The refresh that frame k shows: floor(k / rate * refresh rate), exactly.
constexpr std::uint64_t refresh_of_frame(FrameRate rate, std::uint64_t frame) {
  return static_cast<std::uint64_t>(detail::wide{frame} * rate.den * refresh_rate.num /
                                    (detail::wide{rate.num} * refresh_rate.den));
}

// The frames of a video that stops at end_us: each that stands before that microsecond, as
// the refreshes that begin before a moment do (frame k at k / rate seconds, k >= 0).
constexpr std::uint64_t frames_before(FrameRate rate, std::uint64_t end_us) {
  if (end_us == 0) return 0;
  return static_cast<std::uint64_t>(detail::wide{end_us - 1} * rate.num /
                                    (detail::wide{rate.den} * 1'000'000)) +
         1;
}

static_assert(refresh_rate == FrameRate{283'220, 4'041});
// At the refresh rate, frames are refreshes.
static_assert(refresh_of_frame(refresh_rate, 748) == 748);
static_assert(frames_before(refresh_rate, console::vga::refresh_start_us(748)) == 748);
static_assert(frames_before(refresh_rate, console::vga::refresh_start_us(748) + 1) == 749);
static_assert(frames_before(refresh_rate, 1'000'000'000) ==
              console::vga::refreshes_before(1'000'000'000));
// At 60 a second, frame 12 123 (202.05 s) is the first after the start at which a refresh
// (14 161) begins; the frame before shows the refresh before it.
static_assert(refresh_of_frame({60, 1}, 12'123) == 14'161);
static_assert(refresh_of_frame({60, 1}, 12'122) == 14'159);
static_assert(frames_before({60, 1}, 1'000'000) == 60 && frames_before({60, 1}, 1'000'001) == 61);
static_assert(valid_video_rate(refresh_rate) && valid_video_rate({1, 1}) &&
              valid_video_rate({60'000, 1'001}) && !valid_video_rate({71, 1}) &&
              !valid_video_rate({283'221, 4'041}) && !valid_video_rate({1, 2}));

}  // namespace capture
