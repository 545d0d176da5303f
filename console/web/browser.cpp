#include "console/web/browser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// The 16 colours as a canvas's ImageData holds a pixel in little-endian memory (WebAssembly's):
// red, green, blue, opaque alpha.
static_assert(std::endian::native == std::endian::little);
constexpr auto rgba_palette = [] {
  std::array<std::uint32_t, 16> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const vga::Rgb colour = vga::palette[i];
    colours[i] =
        colour.r | std::uint32_t{colour.g} << 8 | std::uint32_t{colour.b} << 16 | 0xFF00'0000U;
  }
  return colours;
}();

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
    page::sleep_until_ms(start_ms_ + static_cast<double>(moment_us) / 1000.0, wakeable);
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
  while (!key_waiting_ && page::hidden())
    page::sleep_until_ms(page::now_ms() + hidden_wait_ms, true);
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

std::uint32_t Browser::look(const Memory& memory, std::uint16_t offset, bool characters_shown) {
  const std::uint32_t attribute = memory[offset + 1];
  const bool hidden = vga::blinks(static_cast<std::uint8_t>(attribute)) && !characters_shown;
  // Bit 18 is set in every look, so the zeros a new Browser starts with match none.
  return memory[offset] | attribute << 8 | std::uint32_t{hidden} << 16 | std::uint32_t{1} << 18;
}

void Browser::put_cell(const Memory& memory, Cursor cursor, vga::BlinkPhase phase, int row,
                       int column, std::uint32_t look) {
  // Fibonacci hashing: the top bits of the look times 2^32 / golden ratio.
  RgbaCell& drawn = cells_[(look * 2'654'435'769U) >> (32 - cell_cache_bits)];
  if (drawn.look != look) {
    vga::Cell cell;
    vga::rasterise_cell(memory, cursor, phase, row, column, cell);
    for (std::size_t i = 0; i < cell.size(); ++i) {
      std::memcpy(&drawn.pixels[4 * i], &rgba_palette[cell[i] & 0x0F], 4);
    }
    drawn.look = look;
  }
  std::uint8_t* out =
      rgba_.data() + 4 * (static_cast<std::size_t>(row) * vga::cell_height * vga::picture_width +
                          static_cast<std::size_t>(column) * vga::cell_width);
  constexpr std::size_t line_bytes = 4 * vga::cell_width;
  for (std::size_t line = 0; line < vga::cell_height; ++line, out += 4 * vga::picture_width) {
    std::memcpy(out, &drawn.pixels[line * line_bytes], line_bytes);
  }
}

const std::uint8_t* Browser::draw() {
  const Screen& screen = text_screen;
  const Memory& memory = screen.memory();
  const Cursor cursor = screen.cursor();
  const vga::BlinkPhase phase = vga::blink_phase(vga::refresh_at(elapsed_us()));
  int top = rows;
  int bottom = -1;
  int left = columns;
  int right = -1;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      std::uint32_t& shown = shown_[static_cast<std::size_t>(row * columns + column)];
      std::uint32_t now = look(memory, cell_offset(row, column), phase.characters);
      // Bit 17: the cursor is drawn in this cell.
      if (phase.cursor && vga::cursor_in(cursor, row, column)) now |= std::uint32_t{1} << 17;
      if (now == shown) continue;
      shown = now;
      put_cell(memory, cursor, phase, row, column, now);
      if (top == rows) top = row;
      bottom = row;
      left = std::min(left, column);
      right = std::max(right, column);
    }
  }
  if (bottom < 0) return nullptr;
  changed_ = {left * vga::cell_width, top * vga::cell_height, (right - left + 1) * vga::cell_width,
              (bottom - top + 1) * vga::cell_height};
  return rgba_.data();
}

}  // namespace console::web
