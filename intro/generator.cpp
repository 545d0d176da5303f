/*
 * Steps one shared state per draw, which random scales to a range.
 */
#include "intro/generator.h"

namespace intro {

namespace {
std::uint32_t state = 1;
std::uint64_t draw_count = 0;
}  // namespace

int rand() {
  state = state * 22695477u + 1u;
  ++draw_count;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

int random(int n) {
  // Fits 32 bits for n up to 65538.
  const std::int32_t product = std::int32_t{rand()} * std::int32_t{n};
  return product / 32768;
}

std::uint64_t draws() {
  return draw_count;
}

}  // namespace intro
