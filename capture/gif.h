#pragma once
// An animated GIF of VGA pictures. Frames after the first hold only the rectangle that
// changed, with the pixels that did not change inside it made transparent, and are drawn
// over the frame before (no disposal); the animation loops forever.

#include <cstdint>
#include <memory>
#include <string>

#include "console/vga/raster.h"

namespace capture {

class GifEncoder {
 public:
  GifEncoder();
  ~GifEncoder();
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // Shows `picture` for delay_cs hundredths of a second (1 to 65535).
  void add(const console::vga::Picture& picture, std::uint16_t delay_cs);

  // The bytes of the whole file; empty if giflib failed at any point.
  std::string finish();

  std::uint32_t frames() const { return frames_; }

 private:
  struct Gif;
  std::unique_ptr<Gif> gif_;
  std::unique_ptr<console::vga::Picture> canvas_;
  std::uint32_t frames_ = 0;
};

}  // namespace capture
