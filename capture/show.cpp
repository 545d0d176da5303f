#include "capture/show.h"

#include <optional>

#include "console/backend.h"
#include "console/console.h"
#include "console/vga/timing.h"
#include "intro/generator.h"
#include "intro/osmer.h"

namespace capture {

namespace {

using console::headless::Event;
using console::headless::Moment;

struct Reached {};  // thrown through the intro to stop it at the point

constexpr std::uint32_t credits_delay = intro::wave_count + 1;  // the wave pauses, then the hold

// Whether a moment is the point, given how many shown and delay moments came before it.
class Matcher {
 public:
  explicit Matcher(const Point& point) : point_(point) {}

  bool operator()(const Moment& moment) {
    using Kind = Point::Kind;
    switch (moment.event) {
      case Event::shown:
        return ++shown_ == 1 && point_.kind == Kind::start;
      case Event::delay:
        ++delays_;
        return (point_.kind == Kind::wave && delays_ == point_.n) ||
               (point_.kind == Kind::credits && delays_ == credits_delay);
      case Event::key_test:
        return point_.kind == Kind::fire && moment.frames == point_.n;
      case Event::ended:
        return point_.kind == Kind::end;
    }
    return false;
  }

 private:
  Point point_;
  std::uint32_t shown_ = 0;
  std::uint32_t delays_ = 0;
};

std::optional<std::uint64_t> key_for(const Point& point) {
  if (point.kind == Point::Kind::end) return point.n;
  return std::nullopt;  // every other point comes before the fire ends
}

}  // namespace

std::uint64_t time_of(const Point& point) {
  constexpr std::uint64_t pause_us = std::uint64_t{intro::wave_pause_ms} * 1000;
  constexpr std::uint64_t credits_us = intro::wave_count * pause_us;
  // The fire's first key test waits for the refresh after the hold; each frame takes one more.
  constexpr std::uint64_t first_key_test =
      console::vga::refresh_at(credits_us + std::uint64_t{intro::credits_hold_ms} * 1000) + 1;
  switch (point.kind) {
    case Point::Kind::start:
      return 0;
    case Point::Kind::wave:
      return (point.n - 1) * pause_us;
    case Point::Kind::credits:
      return credits_us;
    case Point::Kind::fire:
    case Point::Kind::end:  // the closing lines take no time
      return console::vga::refresh_start_us(first_key_test + point.n);
  }
  return 0;
}

Snapshot run_to(const Point& point, const Watcher& watch) {
  console::headless::Console headless(key_for(point));
  Matcher is_point(point);
  Snapshot snapshot;
  headless.watch = [&](const Moment& moment) {
    if (watch) watch(moment, console::text_screen);
    if (!is_point(moment)) return;
    snapshot = Snapshot{console::text_screen.memory(), console::text_screen.cursor(),
                        moment.time_us, moment.frames, intro::draws()};
    if (moment.event != Event::ended) throw Reached{};
  };

  console::start(headless);
  try {
    intro::main();
    headless.end();
  } catch (const Reached&) {
  }
  return snapshot;
}

}  // namespace capture
