/*
 * Checks the intro's random generator: its first values from the starting state, its draw counter,
 * and how random(n) scales a rand() value. The generator keeps its state between calls, so each
 * sequence is drawn inside in_fresh_process and only the collected array is compared outside.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "intro/generator.h"
#include "support/fresh_process.h"

namespace {

using testing_support::in_fresh_process;

constexpr std::size_t sample = 2000;

TEST(Generator, FirstValuesFromTheUnseededState) {
  const auto first = in_fresh_process([] {
    // Braced initialisers are evaluated left to right, so 346 is the first draw and 130 the
    // second.
    return std::array<int, 2>{intro::rand(), intro::rand()};
  });
  EXPECT_EQ(first, (std::array<int, 2>{346, 130}));
}

TEST(Generator, CountsEveryDraw) {
  const auto counts = in_fresh_process([] {
    std::array<std::uint64_t, 3> seen{intro::draws(), 0, 0};
    for (int i = 0; i < 10; ++i) intro::rand();
    seen[1] = intro::draws();
    intro::random(255);
    seen[2] = intro::draws();
    return seen;
  });
  EXPECT_EQ(counts, (std::array<std::uint64_t, 3>{0, 10, 11}));
}

// random(n) must be (rand() * n) / 32768 on the same sequence of rand() values, for every n
// the intro uses.
class RandomScaling : public testing::TestWithParam<int> {};

TEST_P(RandomScaling, IsTheProductOverTheRange) {
  const int n = GetParam();
  // Both runs start from the same state, so raw[i] and scaled[i] come from the same draw: with n =
  // 6666 the first is 346 * 6666 / 32768 = 70.
  const auto raw = in_fresh_process([] {
    std::array<int, sample> values{};
    for (auto& v : values) v = intro::rand();
    return values;
  });
  const auto scaled = in_fresh_process([n] {
    std::array<int, sample> values{};
    for (auto& v : values) v = intro::random(n);
    return values;
  });
  for (std::size_t i = 0; i < sample; ++i) {
    ASSERT_EQ(scaled[i], raw[i] * n / 32768) << "draw " << i;
    ASSERT_GE(scaled[i], 0);
    ASSERT_LT(scaled[i], n);
  }
}

INSTANTIATE_TEST_SUITE_P(IntroRanges, RandomScaling, testing::Values(6666, 256, 255, 10),
                         [](const auto& test) { return "range_" + std::to_string(test.param); });

TEST(Generator, RandomReachesBothEndsOfItsRange) {
  // The largest rand() value must map to n - 1, with no overflow in the product.
  const auto ends = in_fresh_process([] {
    // Both start outside the range, so the first draw replaces them.
    std::array<int, 2> lowest_highest{6666, -1};
    // Only rand() values 0 to 4 give 0 and only 32764 to 32767 give 6665, hence the many draws.
    for (int i = 0; i < 200000; ++i) {
      const int r = intro::random(6666);
      lowest_highest[0] = std::min(lowest_highest[0], r);
      lowest_highest[1] = std::max(lowest_highest[1], r);
    }
    return lowest_highest;
  });
  EXPECT_EQ(ends, (std::array<int, 2>{0, 6665}));
}

}  // namespace
