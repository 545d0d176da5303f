#pragma once
// The refresh of the 720x400 text mode and the blink counter that follows it. A 28.322 MHz
// dot clock and 900 x 449 dots a frame give 70.087 refreshes a second. Times are counted in
// microseconds from the start of the show; the arithmetic is exact integer arithmetic so a
// virtual clock and a real one agree on which refresh a moment falls in, and it holds for any
// 64-bit microsecond count (584 000 years), not only for the first week: products are split
// so that no intermediate value can overflow.

#include <cstdint>
#include <limits>

namespace console::vga {

inline constexpr std::uint64_t dot_clock_hz = 28'322'000;
inline constexpr std::uint64_t dots_per_refresh = 900 * 449;
inline constexpr unsigned blink_half_period = 16;  // refreshes shown, then as many hidden
inline constexpr unsigned cursor_half_period = 8;  // the cursor's, on the same counter

namespace detail {

constexpr std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
  return b == 0 ? a : gcd(b, a % b);
}

// One refresh lasts period_us / refreshes_per_period microseconds, the fraction
// dots_per_refresh * 10^6 / dot_clock_hz in lowest terms (202 050 000 / 14 161).
inline constexpr std::uint64_t common = gcd(dots_per_refresh * 1'000'000, dot_clock_hz);
inline constexpr std::uint64_t period_us = dots_per_refresh * 1'000'000 / common;
inline constexpr std::uint64_t refreshes_per_period = dot_clock_hz / common;

// floor(value * numerator / denominator) for a value of the whole 64-bit range: whole
// denominators first, then the remainder, whose product stays below denominator * numerator.
constexpr std::uint64_t scale_down(std::uint64_t value, std::uint64_t numerator,
                                   std::uint64_t denominator) {
  return value / denominator * numerator + value % denominator * numerator / denominator;
}

static_assert(period_us < std::numeric_limits<std::uint64_t>::max() / refreshes_per_period,
              "the remainder's product must fit in 64 bits");

}  // namespace detail

// The refresh that is on screen at a moment.
constexpr std::uint64_t refresh_at(std::uint64_t elapsed_us) {
  return detail::scale_down(elapsed_us, detail::refreshes_per_period, detail::period_us);
}

// A refresh that starts beyond the last microsecond a 64-bit clock can count.
inline constexpr std::uint64_t never_us = std::numeric_limits<std::uint64_t>::max();

// The first whole microsecond at which refresh `index` is on screen; never_us for a refresh
// that starts after the clock's range.
constexpr std::uint64_t refresh_start_us(std::uint64_t index) {
  using detail::period_us;
  using detail::refreshes_per_period;
  const std::uint64_t whole = index / refreshes_per_period;
  const std::uint64_t part = index % refreshes_per_period;
  const std::uint64_t part_us =
      (part * period_us + refreshes_per_period - 1) / refreshes_per_period;
  if (whole > (never_us - part_us) / period_us) return never_us;
  return whole * period_us + part_us;
}

// The start of the refresh after the one on screen at a moment: where pacing to the refresh
// waits until. Always later than the moment, except at the very end of the clock's range.
constexpr std::uint64_t next_refresh_us(std::uint64_t now_us) {
  return refresh_start_us(refresh_at(now_us) + 1);
}

// How many refreshes begin before a moment: those a recording of the show up to time_us
// holds, one a refresh.
constexpr std::uint64_t refreshes_before(std::uint64_t time_us) {
  return time_us == 0 ? 0 : refresh_at(time_us - 1) + 1;
}

// Blinking characters are visible in the first 16 of every 32 refreshes.
constexpr bool blink_visible(std::uint64_t refresh) {
  return (refresh / blink_half_period) % 2 == 0;
}

// The cursor is drawn in the first 8 of every 16 refreshes: twice as fast as the characters
// blink, so of every 32 refreshes 8 show both, 8 only the characters, 8 only the cursor and
// 8 neither.
constexpr bool cursor_visible(std::uint64_t refresh) {
  return (refresh / cursor_half_period) % 2 == 0;
}

// What a refresh shows of the two things that blink.
struct BlinkPhase {
  bool characters = true;  // blinking characters in their foreground colour
  bool cursor = true;      // the cursor drawn
  friend constexpr bool operator==(BlinkPhase, BlinkPhase) = default;
};

constexpr BlinkPhase blink_phase(std::uint64_t refresh) {
  return {blink_visible(refresh), cursor_visible(refresh)};
}

static_assert(blink_phase(0) == BlinkPhase{true, true});
static_assert(blink_phase(8) == BlinkPhase{true, false});
static_assert(blink_phase(16) == BlinkPhase{false, true});
static_assert(blink_phase(24) == BlinkPhase{false, false});
static_assert(blink_phase(7) == BlinkPhase{true, true} && blink_phase(32) == blink_phase(0));

static_assert(detail::period_us == 202'050'000 && detail::refreshes_per_period == 14'161);
static_assert(refresh_start_us(1) == 14'269 && refresh_at(14'268) == 0 && refresh_at(14'269) == 1);
static_assert(refresh_at(refresh_start_us(747)) == 747);
static_assert(refresh_at(refresh_start_us(748) - 1) == 747);
static_assert(refreshes_before(0) == 0 && refreshes_before(1) == 1);
static_assert(refreshes_before(refresh_start_us(748)) == 748);
static_assert(refreshes_before(refresh_start_us(748) + 1) == 749);
// A week, 2^63 microseconds and the last microsecond: exact, and pacing still moves on.
static_assert(refresh_at(604'800'000'000) == 42'388'383);
static_assert(refresh_start_us(42'388'384) == 604'800'013'220);
static_assert(refresh_at(std::uint64_t{1} << 63) == 646'434'899'351'153);
static_assert(next_refresh_us(std::uint64_t{1} << 63) == 9'223'372'036'854'788'907u);
static_assert(refresh_at(never_us) == 1'292'869'798'702'306);
static_assert(refresh_start_us(1'292'869'798'702'306) == 18'446'744'073'709'549'277u);
static_assert(next_refresh_us(never_us - 1) == never_us);

}  // namespace console::vga
