#pragma once
// The console as an SDL2 window on a real, steady clock. The show's waits are where the
// window is kept alive: delay presents at every 70 Hz refresh until its deadline, the key
// test waits for the next refresh tick, presents the fire's latest frame and answers.

#include <chrono>
#include <cstdint>

#include "console/backend.h"
#include "console/screen.h"
#include "console/vga/raster.h"
#include "console/window/presenter.h"

namespace console::window {

// Thrown out of a wait when the window is closed or Ctrl-C / Ctrl-Break is pressed: the show
// ends at once, without its closing lines, as a Ctrl-Break does on DOS.
struct Closed {};

// How the refresh ticks of the key test went (for the pacing figures).
struct Pacing {
  std::uint64_t ticks = 0;      // key tests, one per refresh tick
  std::uint64_t presented = 0;  // of them, presented to the display
  std::uint64_t resyncs = 0;    // times the ticks fell far behind and skipped ahead
};

class Console final : public Backend {
 public:
  // Opens the window (throws std::runtime_error with a one-line reason if it cannot) and
  // starts the show's clock.
  Console();

  void delay(unsigned ms) override;
  bool key_waiting() override;

  // After the show: keeps the final screen shown, the cursor still blinking, until the window
  // is closed or a key is pressed. Keys pressed before this call do not count.
  void hold();

  const Pacing& pacing() const { return pacing_; }
  const Presenter& presenter() const { return presenter_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::uint64_t elapsed_us() const;
  void sleep_until_us(std::uint64_t elapsed);
  // Looks at the window's events; a close request throws Closed.
  void look();
  // Brings the window up to date with the screen in the blink phase of that refresh; true if
  // it presented a frame.
  bool show(std::uint64_t refresh);

  Presenter presenter_;
  Clock::time_point start_;
  std::uint64_t next_tick_ = 0;  // the refresh the next key test waits for
  bool key_waiting_ = false;
  Pacing pacing_;

  vga::Picture picture_{};
  Memory drawn_memory_{};
  Cursor drawn_cursor_{};
  vga::BlinkPhase drawn_phase_;
  bool drawn_ = false;
};

}  // namespace console::window
