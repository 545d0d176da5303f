#pragma once
// A console with a virtual clock and a scripted key, for capture and tests. A whole show runs
// in milliseconds and every moment of it is reproducible. The fire is paced as on a real
// console, one frame per 70 Hz refresh, but the refreshes are counted, not waited for.

#include <cstdint>
#include <functional>
#include <optional>

#include "console/backend.h"

namespace console::headless {

// The points at which the intro hands control to the console.
enum class Event {
  shown,     // clrscr or printf returned
  delay,     // a delay begins (time_us is its start)
  key_test,  // a key test, after waiting for its refresh (the latest frame is on screen)
  ended,     // the intro has returned
};

struct Moment {
  Event event = Event::shown;
  std::uint64_t time_us = 0;  // virtual time since start-up
  std::uint64_t frames = 0;   // fire frames shown so far
  unsigned delay_ms = 0;      // the length of the delay, for Event::delay
};

class Console final : public Backend {
 public:
  // The key test that follows `key_after_frames` fire frames finds a key waiting (0: the key
  // is there before the first frame). Without one, the fire never ends.
  explicit Console(std::optional<std::uint64_t> key_after_frames);

  // Called at every moment, before the intro goes on; it may throw to stop the show.
  std::function<void(const Moment&)> watch;

  void shown() override;
  void delay(unsigned ms) override;
  bool key_waiting() override;

  // To be called by whoever runs the intro, once it has returned.
  void end();

  // Moves the clock on at once, as a machine's clock jumps when it resumes from sleep; the
  // fire goes on at one frame a refresh from there.
  void advance_clock(std::uint64_t us) { time_us_ += us; }

  std::uint64_t time_us() const { return time_us_; }
  std::uint64_t frames() const { return frames_; }

 private:
  void report(Event event, unsigned delay_ms = 0);

  std::optional<std::uint64_t> key_after_frames_;
  std::uint64_t time_us_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace console::headless
