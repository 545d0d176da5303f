// A wave of the opening: one byte value stored 4000 times at pseudo-random screen offsets.

#include "console/console.h"
#include "intro/generator.h"
#include "intro/osmer.h"

namespace intro {

using console::pokeb;
using console::sin;

namespace {
constexpr int span = 6666;       // base offsets 0..6665
constexpr float scale = 100.0f;  // the shift is scale * sin(merkki)
}  // namespace

std::uint16_t scatter_offset(int r, std::int16_t merkki) {
  const double x = r + static_cast<double>(scale) * sin(static_cast<double>(merkki));
  // Toward zero to 32 bits, then the low 16 bits as an unsigned offset: a small negative sum
  // lands at 65468..65535, off the screen.
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(x));
}

void fukken(std::int16_t merkki) {
  const auto value = static_cast<std::uint8_t>(merkki & 0xFF);
  for (std::int16_t el = 1; el <= 50; ++el) {
    for (std::int16_t el2 = 1; el2 <= 80; ++el2) {
      pokeb(console::text_segment, scatter_offset(random(span), merkki), value);
    }
  }
}

}  // namespace intro
