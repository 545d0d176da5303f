#pragma once
// The console in a web page: the show's clock is the page's performance.now(), its waits
// sleep through ASYNCIFY so the intro's blocking delay and kbhit stay as they are, and the
// page draws the latest screen at each animation frame (osmer_draw in page.cpp).

#include <array>
#include <cstdint>

#include "console/backend.h"
#include "console/screen.h"
#include "console/vga/raster.h"
#include "console/web/pacing.h"

namespace console::web {

// 720x400 pixels, four bytes each (red, green, blue, alpha), as a canvas's ImageData holds them.
using Rgba = std::array<std::uint8_t, vga::picture_width * vga::picture_height * 4>;

class Browser final : public Backend {
 public:
  // Starts the show's clock. One Browser lives for the whole page instance.
  Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The Browser the page talks to, or null before start-up.
  static Browser* active();

  void delay(unsigned ms) override;
  bool key_waiting() override;

  // The intro has returned: the final screen stays, its cursor blinking.
  void end();

  // A keystroke from the page; it stays waiting.
  void key();

  // The picture when the screen, its cursor or the blink phase changed since the last call;
  // null when the canvas already shows it.
  const std::uint8_t* draw();

 private:
  std::uint64_t elapsed_us() const;
  double show_ms() const { return static_cast<double>(elapsed_us()) / 1000.0; }
  // Sleeps until a moment of the show; a wakeable sleep ends early when a key arrives.
  void sleep_until_us(std::uint64_t moment_us, bool wakeable);

  double start_ms_ = 0;
  Pacing pacing_;
  bool key_waiting_ = false;
  std::uint32_t frames_ = 0;  // fire frames drawn by the intro

  vga::Picture picture_{};
  Rgba rgba_{};
  Memory drawn_memory_{};
  Cursor drawn_cursor_{};
  vga::BlinkPhase drawn_phase_;
  bool drawn_ = false;
};

}  // namespace console::web
