#include "capture/show.h"

#include <optional>

#include "console/backend.h"
#include "console/console.h"
#include "intro/generator.h"
#include "intro/osmer.h"

namespace capture {

namespace {

using console::headless::Event;
using console::headless::Moment;

struct Reached {};  // thrown through the intro to stop it at the point

constexpr std::uint32_t credits_delay = 7;  // six wave pauses, then the hold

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

std::optional<std::uint32_t> key_for(const Point& point) {
  if (point.kind == Point::Kind::end) return point.n;
  return std::nullopt;  // every other point comes before the fire ends
}

}  // namespace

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
