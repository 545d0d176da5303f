// The timeline: nothing here is decided at run time but how long the fire burns.

#include <array>

#include "console/console.h"
#include "intro/osmer.h"
#include "intro/texts.h"

namespace intro {

using console::clrscr;
using console::delay;
using console::printf;
using namespace texts;

namespace {
constexpr std::array<std::int16_t, wave_count> waves{238, 76, 173, 84, 238, 238};
}  // namespace

int main() {
  clrscr();
  for (const std::int16_t merkki : waves) {
    fukken(merkki);
    delay(wave_pause_ms);
  }
  printf(T1);
  printf(T2);
  printf(T3);
  delay(credits_hold_ms);
  fleimi();
  clrscr();
  printf(T4);
  printf(T5);
  printf(T6);
  printf(T7);
  printf(T8);
  return 0;
}

}  // namespace intro
