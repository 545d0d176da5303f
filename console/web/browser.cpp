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

void Browser::shown() {
  page::changed();
}

void Browser::delay(unsigned ms) {
  // The waves write the screen with pokeb, which tells nobody: a wait shows what they wrote.
  page::changed();
  page::report(page::Event::delay, ms, show_ms());
  sleep_until_us(pacing_.delay_end_us(elapsed_us(), ms), false);
}

bool Browser::key_waiting() {
  page::changed();  // the fire frame before this test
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

double Browser::next_change_ms() const {
  const std::uint64_t now = vga::refresh_at(elapsed_us());
  const vga::BlinkPhase phase = vga::blink_phase(now);
  std::uint64_t next = now + 1;
  // Either part of the phase changes within one character blink period.
  while (vga::blink_phase(next) == phase && next < now + 2 * vga::blink_half_period) ++next;
  return static_cast<double>(vga::refresh_start_us(next)) / 1000.0;
}

bool Browser::find_change(const vga::Picture& next) {
  constexpr int width = vga::picture_width;
  constexpr int height = vga::picture_height;
  if (!drawn_) {
    changed_ = {0, 0, width, height};
    return true;
  }
  int top = height;
  int bottom = -1;
  int left = width;
  int right = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* was = picture_.data() + y * width;
    const std::uint8_t* now = next.data() + y * width;
    int x = 0;
    while (x < width && was[x] == now[x]) ++x;
    if (x == width) continue;
    int last = width - 1;
    while (was[last] == now[last]) --last;
    if (top == height) top = y;
    bottom = y;
    if (x < left) left = x;
    if (last > right) right = last;
  }
  if (bottom < 0) return false;
  changed_ = {left, top, right - left + 1, bottom - top + 1};
  return true;
}

const std::uint8_t* Browser::draw() {
  const Screen& screen = text_screen;
  const vga::BlinkPhase phase = vga::blink_phase(vga::refresh_at(elapsed_us()));
  vga::rasterise(screen.memory(), screen.cursor(), phase, next_);
  if (!find_change(next_)) return nullptr;
  drawn_ = true;
  picture_ = next_;
  const Rectangle& box = changed_;
  for (int y = box.y; y < box.y + box.height; ++y) {
    const auto first = static_cast<std::size_t>(y * vga::picture_width + box.x);
    std::uint8_t* out = rgba_.data() + 4 * first;
    for (std::size_t i = first; i < first + static_cast<std::size_t>(box.width); ++i) {
      const vga::Rgb colour = vga::palette[picture_[i] & 0x0F];
      *out++ = colour.r;
      *out++ = colour.g;
      *out++ = colour.b;
      *out++ = 0xFF;
    }
  }
  return rgba_.data();
}

}  // namespace console::web
