#pragma once
// An animated GIF of VGA pictures. Frames after the first hold only the rectangle that
// changed, with the pixels that did not change inside it made transparent, and are drawn
// over the frame before (no disposal); the animation loops forever. The file's bytes go to a
// sink as they are made, in blocks of a few tens of kilobytes, so memory stays the same however
// long the animation. A layout other than 720x400 scales every picture by nearest neighbour,
// as the videos and PNGs are scaled: at 4:3 (--aspect) every output pixel is the source pixel
// nearest its centre.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/png.h"
#include "console/vga/raster.h"

namespace capture {

class GifEncoder {
 public:
  // Takes the next bytes of the file; false when they could not be written, which stops the
  // encoder.
  using Sink = std::function<bool(std::string_view)>;

  explicit GifEncoder(Sink sink, const PngLayout& layout = {});
  ~GifEncoder();
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // Shows `picture` for delay_cs hundredths of a second (1 to 65535).
  void add(const console::vga::Picture& picture, std::uint16_t delay_cs);

  // Ends the file and hands the sink its last bytes; false if giflib or the sink failed at
  // any point.
  bool finish();

  // False once anything has failed: the frames still to come are not worth making.
  bool ok() const;

  std::uint32_t frames() const { return frames_; }

 private:
  struct Gif;
  std::unique_ptr<Gif> gif_;
  int width_;
  int height_;
  std::vector<int> source_x_;  // of each output column and row
  std::vector<int> source_y_;
  std::vector<std::uint8_t> scaled_;  // the picture being added, at the file's size
  std::vector<std::uint8_t> canvas_;  // what the frames so far show
  std::uint32_t frames_ = 0;
};

}  // namespace capture
