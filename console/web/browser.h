#pragma once
// The console in a web page: the show's clock is the page's performance.now(), its waits
// sleep through ASYNCIFY so the intro's blocking delay and kbhit stay as they are. The page
// draws only when something may have changed: the show tells it when the screen was written
// (page::changed), and asks when the next blink or cursor change falls (next_change_ms), so a
// still picture costs one wake-up per blink.

#include <array>
#include <cstdint>

#include "console/backend.h"
#include "console/screen.h"
#include "console/vga/raster.h"
#include "console/web/pacing.h"

namespace console::web {

// 720x400 pixels, four bytes each (red, green, blue, alpha), as a canvas's ImageData holds them.
using Rgba = std::array<std::uint8_t, vga::picture_width * vga::picture_height * 4>;

// The part of the picture that changed at the last draw, in pixels.
struct Rectangle {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class Browser final : public Backend {
 public:
  // Starts the show's clock. One Browser lives for the whole page instance.
  Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The Browser the page talks to, or null before start-up.
  static Browser* active();

  void shown() override;
  void delay(unsigned ms) override;
  bool key_waiting() override;

  // The intro has returned: the final screen stays, its cursor blinking.
  void end();

  // A keystroke from the page; it stays waiting.
  void key();

  // The picture when the screen, its cursor or the blink phase changed what it shows since
  // the last call; only `changed()` of it is new. Null when the canvas already shows it. Only
  // the cells that changed are drawn again.
  const std::uint8_t* draw();
  const Rectangle& changed() const { return changed_; }

  // The show's time (ms) at which the blink phase next changes.
  double next_change_ms() const;

 private:
  std::uint64_t elapsed_us() const;
  double show_ms() const { return static_cast<double>(elapsed_us()) / 1000.0; }
  // Sleeps until a moment of the show; a wakeable sleep ends early when a key arrives.
  void sleep_until_us(std::uint64_t moment_us, bool wakeable);
  // What a cell shows, in one number: its character and attribute, whether blinking hides
  // its foreground, and (bit 17, set by the caller) whether the cursor is drawn in it. Two
  // cells that look alike have the same pixels.
  static std::uint32_t look(const Memory& memory, std::uint16_t offset, bool characters_shown);
  // Draws one cell that looks so into the RGBA picture.
  void put_cell(const Memory& memory, Cursor cursor, vga::BlinkPhase phase, int row, int column,
                std::uint32_t look);

  double start_ms_ = 0;
  Pacing pacing_;
  bool key_waiting_ = false;
  std::uint32_t frames_ = 0;  // fire frames drawn by the intro

  // What each cell of the RGBA picture shows (look); none at first, so all are drawn.
  std::array<std::uint32_t, rows * columns> shown_{};
  Rgba rgba_{};
  Rectangle changed_;
  // Cells as drawn in RGBA, by their look (which alone gives a cell's pixels): the fire's
  // glyphs and colours come back frame after frame and are copied, not drawn again. Its run
  // shows some 1 500 looks, 2 800 changed cells a frame: 4 096 places (1.2 MB) leave about 4
  // of those to draw afresh, where 512 left 256.
  static constexpr int cell_cache_bits = 12;
  struct RgbaCell {
    std::uint32_t look;  // 0: none
    std::array<std::uint8_t, 4 * vga::cell_width * vga::cell_height> pixels;
  };
  std::array<RgbaCell, std::size_t{1} << cell_cache_bits> cells_{};
};

}  // namespace console::web
