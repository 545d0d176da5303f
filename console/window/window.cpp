#include "console/window/window.h"

#include <algorithm>
#include <thread>

#include "console/console.h"
#include "console/vga/timing.h"
#include "console/window/signal_catching.h"

namespace console::window {

namespace {
// If the key test falls this many refreshes behind (the process was stopped, the window was
// dragged), the fire goes on from now instead of racing to catch up.
constexpr std::uint64_t max_lag_refreshes = 7;
}  // namespace

Console::Console() : start_(Clock::now()) {}

std::uint64_t Console::elapsed_us() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
  return static_cast<std::uint64_t>(elapsed.count());
}

void Console::sleep_until_us(std::uint64_t elapsed) {
  std::this_thread::sleep_until(start_ + std::chrono::microseconds(elapsed));
}

void Console::look() {
  const Input input = presenter_.pump();
  if (input.quit || ending_signal() != 0) throw Closed{};
  if (input.keystrokes > 0) key_waiting_ = true;
}

bool Console::show(std::uint64_t refresh) {
  const Screen& screen = text_screen;
  const vga::BlinkPhase phase = vga::blink_phase(refresh);
  if (!drawn_ || phase != drawn_phase_ || screen.cursor() != drawn_cursor_ ||
      screen.memory() != drawn_memory_) {
    vga::rasterise(screen.memory(), screen.cursor(), phase, picture_);
    presenter_.upload(picture_);
    drawn_memory_ = screen.memory();
    drawn_cursor_ = screen.cursor();
    drawn_phase_ = phase;
    drawn_ = true;
  }
  return presenter_.stale() && presenter_.present();
}

void Console::delay(unsigned ms) {
  const std::uint64_t deadline = elapsed_us() + std::uint64_t{ms} * 1000;
  for (;;) {
    look();
    const std::uint64_t now = elapsed_us();
    const std::uint64_t refresh = vga::refresh_at(now);
    show(refresh);
    if (now >= deadline) return;
    sleep_until_us(std::min(deadline, vga::refresh_start_us(refresh + 1)));
  }
}

bool Console::key_waiting() {
  const std::uint64_t current = vga::refresh_at(elapsed_us());
  if (next_tick_ + max_lag_refreshes <= current) {
    if (pacing_.ticks > 0) ++pacing_.resyncs;
    next_tick_ = current + 1;
  }
  // The ticks follow one another whatever the display does, so the fire keeps 70 frames a
  // second; a present that waited for a slower display's refresh only makes the next tick
  // come sooner.
  sleep_until_us(vga::refresh_start_us(next_tick_));
  const std::uint64_t tick = next_tick_++;
  ++pacing_.ticks;
  look();
  // When the next tick is already due, this frame would only delay it: the display shows
  // the next one instead.
  if (elapsed_us() < vga::refresh_start_us(next_tick_) && show(tick)) ++pacing_.presented;
  return key_waiting_;
}

void Console::hold() {
  for (;;) {
    const Input input = presenter_.pump();
    if (input.quit || input.keystrokes > 0 || ending_signal() != 0) return;
    const std::uint64_t refresh = vga::refresh_at(elapsed_us());
    show(refresh);
    sleep_until_us(vga::refresh_start_us(refresh + 1));
  }
}

}  // namespace console::window
