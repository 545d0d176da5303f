// The show time a capture point ends at, worked out from the timeline, against the time the
// show itself reaches when run to that point.

#include <gtest/gtest.h>

#include <cstdint>

#include "capture/point.h"
#include "capture/show.h"
#include "support/fresh_process.h"

namespace {

class ShowTime : public testing::TestWithParam<const char*> {};

TEST_P(ShowTime, OfAPointIsWhereTheRunStops) {
  const auto point = capture::parse_point(GetParam());
  ASSERT_TRUE(point);
  const std::uint64_t ran_us =
      testing_support::in_fresh_process([&] { return capture::run_to(*point).time_us; });
  EXPECT_EQ(capture::time_of(*point), ran_us);
}

INSTANTIATE_TEST_SUITE_P(Points, ShowTime,
                         testing::Values("start", "wave:1", "wave:2", "wave:6", "credits", "fire:0",
                                         "fire:1", "fire:2", "fire:701", "end", "end:1", "end:350"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           for (char& c : name) c = c == ':' ? '_' : c;
                           return name;
                         });

}  // namespace
