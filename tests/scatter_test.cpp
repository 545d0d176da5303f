/*
 * Checks where a wave's stores land, first as arithmetic and then on the screen. The offset table
 * pins the 16-bit result for chosen r and merkki, and its values for r 6665 return as the reach of
 * the waves. The later tests run the show in a fresh process, so the global screen and the draw
 * count carry nothing over, and examine the memory that comes back.
 */
#include <gtest/gtest.h>

#include <array>

#include "capture/show.h"
#include "console/backend.h"
#include "console/console.h"
#include "console/headless/headless.h"
#include "intro/generator.h"
#include "intro/osmer.h"
#include "support/case_name.h"
#include "support/fresh_process.h"

namespace {

using testing_support::in_fresh_process;

struct OffsetCase {
  int r;
  std::int16_t merkki;
  // A negative sum wraps modulo 65536, so -42 is expected as 65494, far past the 8000 bytes of the
  // screen.
  std::uint16_t offset;
};

// PrintedName builds the test name from this text and gtest wants names unique, so no two cases
// may share both r and merkki.
void PrintTo(const OffsetCase& c, std::ostream* os) {
  *os << "r=" << c.r << " merkki=" << c.merkki;
}

class ScatterOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(ScatterOffset, TruncatesTowardZeroIntoSixteenBits) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(intro::scatter_offset(c.r, c.merkki), c.offset)
      << "r=" << c.r << " merkki=" << c.merkki;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScatterOffset,
    testing::Values(OffsetCase{70, 238, 1},       // the very first store: attribute of (0, 0)
                    OffsetCase{26, 238, 65494},   // -42.97 truncates to -42: off the screen
                    OffsetCase{0, 238, 65468},    // the lowest sum, -68
                    OffsetCase{67, 238, 65535},   // -1.97 gives -1
                    OffsetCase{68, 238, 0},       // -0.97 truncates to 0, not -1
                    OffsetCase{69, 238, 0},       // +0.03
                    OffsetCase{6665, 238, 6596},  // the reach of each wave value
                    OffsetCase{6665, 76, 6721},   //
                    OffsetCase{0, 76, 56},        //
                    OffsetCase{20, 173, 65535},   // -1.08 gives -1
                    OffsetCase{21, 173, 0},       // -0.08 gives 0
                    OffsetCase{6665, 173, 6643},  //
                    OffsetCase{0, 84, 73},        //
                    OffsetCase{6665, 84, 6738}),  // the farthest any store reaches
    testing_support::PrintedName{});

TEST(Scatter, FirstWaveDrawsFourThousandAndStartsAtTheTopLeftAttribute) {
  struct Result {
    console::Memory memory;
    std::uint64_t draws;
  };
  const auto result = in_fresh_process([] {
    console::headless::Console headless(0);
    console::start(headless);
    intro::fukken(238);
    return Result{console::text_screen.memory(), intro::draws()};
  });
  EXPECT_EQ(result.draws, 4000u);
  EXPECT_EQ(result.memory[1], 0xEE) << "the first store turns cell (0, 0) yellow on brown";
  // Offset 0 takes r of 68 or 69 in this wave; the surviving space means neither was drawn.
  EXPECT_EQ(result.memory[0], 0x20);
}

// After wave K every byte holding wave K's value lies within that value's reach, and nothing
// past offset 6738 is ever written: rows 43-49 keep the clear screen until the fire.
struct Wave {
  int wave;
  int value;
  int reach;
};

void PrintTo(const Wave& w, std::ostream* os) {
  *os << "wave " << w.wave;
}

class WaveReach : public testing::TestWithParam<Wave> {};

TEST_P(WaveReach, StaysWithinItsOffsets) {
  const auto [wave, value, reach] = GetParam();
  // The init capture copies the value, because C++17 does not let a lambda capture a structured
  // binding by name.
  const auto shot = in_fresh_process([wave = wave] {
    return capture::run_to({capture::Point::Kind::wave, static_cast<std::uint32_t>(wave)});
  });
  EXPECT_EQ(shot.draws, 4000u * static_cast<unsigned>(wave));
  // Stays -1 if the value is nowhere, which passes the upper bound below but fails the lower one.
  int farthest = -1;
  for (int offset = 0; offset < console::memory_size; ++offset) {
    if (shot.memory[static_cast<std::size_t>(offset)] == value) farthest = offset;
  }
  EXPECT_LE(farthest, reach);
  EXPECT_GT(farthest, reach - 100) << "the wave should reach close to its end";
  // Starts one past the farthest store, 6738; even offsets hold the space, odd ones the attribute
  // 0x07.
  for (std::size_t offset = 6739; offset < console::memory_size; ++offset) {
    ASSERT_EQ(shot.memory[offset], offset % 2 == 0 ? 0x20 : 0x07) << "offset " << offset;
  }
}

// Each reach is the offset for r 6665: 0x4C is merkki 76, giving 6721. Wave 6 stores 0xEE again,
// so bytes left from wave 1 fall under the same limit.
INSTANTIATE_TEST_SUITE_P(Waves, WaveReach,
                         testing::Values(Wave{1, 0xEE, 6596}, Wave{2, 0x4C, 6721},
                                         Wave{3, 0xAD, 6643}, Wave{4, 0x54, 6738},
                                         Wave{6, 0xEE, 6596}),
                         testing_support::PrintedName{});

}  // namespace
