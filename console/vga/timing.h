#pragma once
// The refresh of the 720x400 text mode and the blink counter that follows it. A 28.322 MHz
// dot clock and 900 x 449 dots a frame give 70.087 refreshes a second. Times are counted in
// microseconds from the start of the show; the arithmetic is exact integer arithmetic so a
// virtual clock and a real one agree on which refresh a moment falls in.

#include <cstdint>

namespace console::vga {

inline constexpr std::uint64_t dot_clock_hz = 28'322'000;
inline constexpr std::uint64_t dots_per_refresh = 900 * 449;
inline constexpr unsigned blink_half_period = 16;  // refreshes shown, then as many hidden

// The refresh that is on screen at a moment.
constexpr std::uint64_t refresh_at(std::uint64_t elapsed_us) {
  return elapsed_us * dot_clock_hz / (dots_per_refresh * 1'000'000);
}

// The first whole microsecond at which refresh `index` is on screen.
constexpr std::uint64_t refresh_start_us(std::uint64_t index) {
  const std::uint64_t scaled = index * dots_per_refresh * 1'000'000;
  return (scaled + dot_clock_hz - 1) / dot_clock_hz;
}

// Blinking characters and the cursor are visible in the first 16 of every 32 refreshes.
constexpr bool blink_visible(std::uint64_t refresh) {
  return (refresh / blink_half_period) % 2 == 0;
}

static_assert(refresh_at(refresh_start_us(747)) == 747);
static_assert(refresh_at(refresh_start_us(748) - 1) == 747);

}  // namespace console::vga
