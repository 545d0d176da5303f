#pragma once
// Runs the show on the headless console up to a point and keeps the screen as it stands there.

#include <cstdint>
#include <functional>

#include "capture/point.h"
#include "console/headless/headless.h"
#include "console/screen.h"

namespace capture {

struct Snapshot {
  console::Memory memory{};
  console::Cursor cursor{};
  std::uint64_t time_us = 0;  // virtual time since start-up
  std::uint64_t frames = 0;   // fire frames shown
  std::uint64_t draws = 0;    // numbers taken from the generator
};

// Sees each moment of the show up to and including the point, with the screen as it stands.
using Watcher = std::function<void(const console::headless::Moment&, const console::Screen&)>;

// After the point, every animation (GIF, video, recording) holds the last screen this long.
inline constexpr std::uint64_t hold_after_point_us = 3'000'000;

// The show time at which run_to(point) stops (the snapshot's time_us), worked out from the
// timeline without running the show.
std::uint64_t time_of(const Point& point);

// The intro's state is static and lives for the whole run, so a process runs one show: call
// this once.
Snapshot run_to(const Point& point, const Watcher& watch = {});

}  // namespace capture
