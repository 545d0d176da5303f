// The fire: each cell rises from the mean of the cell below and its two row neighbours, less
// one, over a heat row re-kindled at random; rows 3-49 go to the attribute bytes.

#include "console/console.h"
#include "intro/generator.h"
#include "intro/osmer.h"

namespace intro {

using console::kbhit;
using console::pokeb;

std::uint8_t fleimaus[fleimaus_size];

namespace {

constexpr std::int16_t width = 80;
constexpr std::int16_t heat_row = 50 * width;  // F[4000..4079]
constexpr std::int16_t first_shown_row = 3;
constexpr std::int16_t last_row = 49;

// One step of the rise, in place and in flat order: F[i-1] is already this frame's,
// F[i+1] and F[i+80] are still the last frame's. Taking one off before cutting to a byte
// turns a quotient of 0 into 255: a dead cell flares up.
void rise() {
  std::uint8_t* const f = fleimaus;
  std::int16_t left = 0;  // the left neighbour of F[0] is a constant 0
  for (std::int16_t loop = 0; loop <= last_row; ++loop) {
    for (std::int16_t loop2 = 0; loop2 < width; ++loop2) {
      const std::int16_t i = static_cast<std::int16_t>(loop * width + loop2);
      const auto sum = static_cast<std::int16_t>(f[i + width] + left + f[i + 1]);
      f[i] = static_cast<std::uint8_t>(sum / 3 - 1);
      left = f[i];
    }
  }
}

void rekindle() {
  for (std::int16_t loop = 0; loop < width; ++loop) {
    if (random(10) == 0) fleimaus[heat_row + loop] = static_cast<std::uint8_t>(random(255));
  }
}

void show() {
  for (std::int16_t loop = first_shown_row; loop <= last_row; ++loop) {
    for (std::int16_t loop2 = 0; loop2 < width; ++loop2) {
      const int cell = loop * width + loop2;
      pokeb(console::text_segment, static_cast<std::uint16_t>(2 * cell + 1), fleimaus[cell]);
    }
  }
}

}  // namespace

void fleimi() {
  for (std::int16_t loop = 0; loop < width; ++loop) {
    fleimaus[heat_row + loop] = static_cast<std::uint8_t>(random(256));
  }
  while (!kbhit()) {
    rise();
    rekindle();
    show();
  }
}

}  // namespace intro
