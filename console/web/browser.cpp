#include "console/web/browser.h"

#include <cmath>

#include "console/console.h"
#include "console/vga/palette.h"
#include "console/vga/timing.h"
#include "console/web/page.h"

namespace console::web {

namespace {

Browser* the_browser = nullptr;

// A timer is no finer than a millisecond, and the browser holds back a chain of timers
// shorter than 4 ms; the schedule keeps the pace, so a wake-up this close counts as on time.
constexpr std::uint64_t on_time_us = 1000;

// While the page is hidden the fire waits for it to be shown again (or for a key): nobody
// sees it, and a hidden tab should cost nothing. The page wakes the wait when it is shown;
// this is only the longest it sleeps without looking.
constexpr double hidden_wait_ms = 1000;

}  // namespace

Browser::Browser() : start_ms_(page::now_ms()) {
  the_browser = this;
  page::report(page::Event::start, start_ms_, 0);
}

Browser* Browser::active() {
  return the_browser;
}

std::uint64_t Browser::elapsed_us() const {
  const double elapsed_ms = page::now_ms() - start_ms_;
  return elapsed_ms > 0 ? static_cast<std::uint64_t>(elapsed_ms * 1000.0) : 0;
}

void Browser::sleep_until_us(std::uint64_t moment_us, bool wakeable) {
  for (;;) {
    if (wakeable && key_waiting_) return;
    const std::uint64_t now = elapsed_us();
    if (now + on_time_us > moment_us) return;
    page::sleep_ms(std::ceil(static_cast<double>(moment_us - now) / 1000.0), wakeable);
  }
}

void Browser::delay(unsigned ms) {
  page::report(page::Event::delay, ms, show_ms());
  sleep_until_us(pacing_.delay_end_us(elapsed_us(), ms), false);
}

bool Browser::key_waiting() {
  while (!key_waiting_ && page::hidden()) page::sleep_ms(hidden_wait_ms, true);
  sleep_until_us(pacing_.key_test_us(elapsed_us()), true);
  if (key_waiting_) return true;
  ++frames_;
  page::report(page::Event::fire_frame, frames_, show_ms());
  return false;
}

void Browser::end() {
  page::report(page::Event::ended, frames_, show_ms());
}

void Browser::key() {
  key_waiting_ = true;
}

const std::uint8_t* Browser::draw() {
  const Screen& screen = text_screen;
  const vga::BlinkPhase phase = vga::blink_phase(vga::refresh_at(elapsed_us()));
  if (drawn_ && phase == drawn_phase_ && screen.cursor() == drawn_cursor_ &&
      screen.memory() == drawn_memory_) {
    return nullptr;
  }
  vga::rasterise(screen.memory(), screen.cursor(), phase, picture_);
  std::uint8_t* out = rgba_.data();
  for (const std::uint8_t index : picture_) {
    const vga::Rgb colour = vga::palette[index & 0x0F];
    *out++ = colour.r;
    *out++ = colour.g;
    *out++ = colour.b;
    *out++ = 0xFF;
  }
  drawn_memory_ = screen.memory();
  drawn_cursor_ = screen.cursor();
  drawn_phase_ = phase;
  drawn_ = true;
  return rgba_.data();
}

}  // namespace console::web
