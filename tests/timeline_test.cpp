/*
 * Plays the whole show on the headless console and checks what happens when. run_show installs a
 * watcher that turns the console's events into Steps, and the tests pick steps out by kind or
 * compare their order. The show runs anew for each test through in_fresh_process, with a chosen
 * number of frames before the key is found. Times are compared exactly, without tolerances.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "console/headless/headless.h"
#include "console/vga/timing.h"
#include "intro/generator.h"
#include "intro/osmer.h"
#include "support/fresh_process.h"

namespace {

using console::Cursor;
using console::headless::Event;
using testing_support::in_fresh_process;

struct Step {
  Event event;
  std::uint64_t time_us;
  unsigned delay_ms;
  std::uint64_t frames;
  // A running total read when the event is reported, not the draws of this step alone.
  std::uint64_t draws;
  Cursor cursor;
};

struct Timeline {
  std::array<Step, 64> steps;
  std::size_t count;
  int status;
  std::uint32_t glyphs_on_rows_0_to_2;
};

// The whole show on the headless console, with the key waiting after `key_frames` frames.
Timeline run_show(std::uint32_t key_frames) {
  return in_fresh_process([key_frames] {
    Timeline timeline{};
    console::headless::Console headless(key_frames);
    headless.watch = [&](const console::headless::Moment& m) {
      // Steps past the 64th are dropped without an error. With the key after 3 frames there are 10
      // shown, 7 delay and 4 key_test steps, besides the end.
      if (timeline.count < timeline.steps.size()) {
        timeline.steps[timeline.count++] =
            Step{m.event,  m.time_us,      m.delay_ms,
                 m.frames, intro::draws(), console::text_screen.cursor()};
      }
    };
    console::start(headless);
    timeline.status = intro::main();
    headless.end();
    return timeline;
  });
}

std::vector<Step> of_kind(const Timeline& t, Event event) {
  std::vector<Step> steps;
  // Stops at count, since the slots after it are only zeroes and would pass for real steps.
  for (std::size_t i = 0; i < t.count; ++i) {
    if (t.steps[i].event == event) steps.push_back(t.steps[i]);
  }
  return steps;
}

TEST(Timeline, PausesComeInOrderWithTheirLengthsAndDraws) {
  const Timeline t = run_show(3);
  const auto delays = of_kind(t, Event::delay);
  ASSERT_EQ(delays.size(), 7u);
  for (std::size_t wave = 0; wave < 6; ++wave) {
    EXPECT_EQ(delays[wave].delay_ms, 666u);
    // Taken as the pause begins: wave 5 starts its pause at 3 330 000 us, and 666 ms later the
    // hold begins at 3 996 000.
    EXPECT_EQ(delays[wave].time_us, 666'000u * wave);
    EXPECT_EQ(delays[wave].draws, 4000u * (wave + 1)) << "each wave draws 4000";
    EXPECT_EQ(delays[wave].cursor, (Cursor{0, 0})) << "the waves never move the cursor";
  }
  EXPECT_EQ(delays[6].delay_ms, 6666u);
  EXPECT_EQ(delays[6].time_us, 3'996'000u);
  EXPECT_EQ(delays[6].cursor, (Cursor{3, 0})) << "the hold begins after the credits";
  EXPECT_EQ(t.status, 0);
}

TEST(Timeline, PrintsCreditsBeforeTheHoldAndClosingLinesAfterTheFire) {
  const Timeline t = run_show(3);
  std::vector<Event> order;
  for (std::size_t i = 0; i < t.count; ++i) {
    // Repeats in a row fold into one entry, so the six wave pauses count as a single delay here.
    if (order.empty() || order.back() != t.steps[i].event) order.push_back(t.steps[i].event);
  }
  const std::vector<Event> expected{Event::shown,    Event::delay, Event::shown, Event::delay,
                                    Event::key_test, Event::shown, Event::ended};
  EXPECT_EQ(order, expected);

  const auto shown = of_kind(t, Event::shown);
  ASSERT_EQ(shown.size(), 10u);  // clear, three credits, clear, five closing texts
  const std::array<Cursor, 10> cursors{
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}, {4, 24}, {8, 16}, {12, 16}, {16, 0}, {35, 0}}};
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].cursor, cursors[i]) << i;
  EXPECT_EQ(shown[0].draws, 0u);
  EXPECT_EQ(shown[3].draws, 24000u);
  EXPECT_EQ(shown[9].draws, shown[4].draws) << "nothing draws after the fire";
}

TEST(Timeline, FireShowsOneFramePerRefreshUntilTheKey) {
  const Timeline t = run_show(3);
  const auto tests = of_kind(t, Event::key_test);
  ASSERT_EQ(tests.size(), 4u);  // after frames 0, 1, 2 and 3; the last finds the key
  const std::uint64_t hold_end_us = 3'996'000 + 6'666'000;
  // The hold ends at 10 662 000 us, during refresh 747, so the first key test falls on the start
  // of 748.
  const std::uint64_t first = console::vga::refresh_at(hold_end_us) + 1;
  for (std::uint32_t k = 0; k < tests.size(); ++k) {
    EXPECT_EQ(tests[k].frames, k);
    EXPECT_EQ(tests[k].time_us, console::vga::refresh_start_us(first + k));
    EXPECT_EQ(tests[k].cursor, (Cursor{3, 0})) << "the cursor rests below the credits";
  }
  // The last credit was at 24000, so 80 more draws come between it and the first key test.
  EXPECT_EQ(tests[0].draws, 24080u);
}

TEST(Timeline, KeyWaitingBeforeTheFireEndsItBeforeAnyFrame) {
  const Timeline t = run_show(0);
  const auto tests = of_kind(t, Event::key_test);
  ASSERT_EQ(tests.size(), 1u);
  // The same total as at the first key test of a longer show: those 80 draws come before the key
  // is looked for.
  EXPECT_EQ(tests[0].draws, 24080u);
  const auto shown = of_kind(t, Event::shown);
  EXPECT_EQ(shown.back().cursor, (Cursor{35, 0}));
  EXPECT_EQ(shown.back().draws, 24080u);
}

}  // namespace
