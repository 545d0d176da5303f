#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "console/backend.h"
#include "console/console.h"
#include "console/headless/headless.h"
#include "intro/generator.h"
#include "intro/osmer.h"
#include "support/fresh_process.h"

namespace {

using testing_support::in_fresh_process;

struct FireResult {
  std::array<std::uint8_t, intro::fleimaus_size> fleimaus;
  console::Memory memory;
  std::uint64_t draws;
  std::uint64_t frames;
};

// Runs the fire as the show does, after the waves' 24000 draws, on a plain cleared screen,
// with the key waiting at the test after `frames` frames.
FireResult fire_after(std::uint32_t frames) {
  return in_fresh_process([frames] {
    for (int i = 0; i < 24000; ++i) intro::rand();
    console::headless::Console headless(frames);
    console::start(headless);
    intro::fleimi();
    FireResult result{};
    std::copy(std::begin(intro::fleimaus), std::end(intro::fleimaus), result.fleimaus.begin());
    result.memory = console::text_screen.memory();
    result.draws = intro::draws();
    result.frames = headless.frames();
    return result;
  });
}

constexpr std::size_t heat = 4000;

TEST(Fire, KeyAlreadyWaitingKindlesOnlyTheHeatRow) {
  const FireResult fire = fire_after(0);
  EXPECT_EQ(fire.draws, 24080u);
  EXPECT_EQ(fire.frames, 0u);
  const std::array<std::uint8_t, 5> kindled{127, 37, 235, 129, 95};
  EXPECT_TRUE(std::equal(kindled.begin(), kindled.end(), fire.fleimaus.begin() + heat));
  EXPECT_TRUE(std::all_of(fire.fleimaus.begin(), fire.fleimaus.begin() + heat,
                          [](std::uint8_t f) { return f == 0; }));
  EXPECT_EQ(fire.memory, console::Screen().memory()) << "no frame is shown";
}

TEST(Fire, FirstFrameRisesInPlaceFromAZeroBuffer) {
  const FireResult fire = fire_after(1);
  // In flat order a zero row becomes 255, 84, 27, 8, 1 over and over, since each cell sees
  // its left neighbour's new value: 0 / 3 - 1 wraps to 255, 255 / 3 - 1 = 84, ...
  const std::array<std::uint8_t, 5> run{255, 84, 27, 8, 1};
  for (std::size_t i = 0; i < 49 * 80; ++i) {
    ASSERT_EQ(fire.fleimaus[i], run[i % 5]) << "cell " << i;
  }
  const std::array<std::uint8_t, 5> row49{41, 25, 85, 70, 54};
  EXPECT_TRUE(std::equal(row49.begin(), row49.end(), fire.fleimaus.begin() + 49 * 80));
}

TEST(Fire, ShowsRowsThreeToFortyNineInTheAttributesOnly) {
  const FireResult fire = fire_after(1);
  for (std::size_t cell = 0; cell < 4000; ++cell) {
    ASSERT_EQ(fire.memory[2 * cell], 0x20) << "character bytes are never written";
    const std::uint8_t expected = cell < 3 * 80 ? 0x07 : fire.fleimaus[cell];
    ASSERT_EQ(fire.memory[2 * cell + 1], expected) << "cell " << cell;
  }
}

// Re-kindling costs one draw per column and one more per re-kindled column, and stores
// 0..254 only. The count of re-kindled columns comes from the generator's own sequence.
TEST(Fire, EachFrameDrawsOncePerColumnAndOnceMorePerRekindle) {
  const auto expected = in_fresh_process([] {
    for (int i = 0; i < 24080; ++i) intro::rand();
    std::array<std::uint32_t, 3> after{};
    std::uint32_t draws = 24080;
    for (auto& frame : after) {
      for (int column = 0; column < 80; ++column) {
        ++draws;
        if (intro::random(10) == 0) {
          ++draws;
          intro::random(255);
        }
      }
      frame = draws;
    }
    return after;
  });
  for (std::uint32_t frames = 1; frames <= 3; ++frames) {
    EXPECT_EQ(fire_after(frames).draws, expected[frames - 1]) << frames << " frames";
  }
}

TEST(Fire, HeatRowStaysBelow255OnceRekindledAndTheRiseLeavesItAlone) {
  const FireResult kindled = fire_after(0);
  const FireResult fire = fire_after(200);
  int changed = 0;
  for (std::size_t column = 0; column < 80; ++column) {
    if (fire.fleimaus[heat + column] != kindled.fleimaus[heat + column]) {
      ++changed;
      EXPECT_LT(fire.fleimaus[heat + column], 255);
    }
  }
  EXPECT_GT(changed, 40) << "about one column in ten is re-kindled each frame";
}

}  // namespace
