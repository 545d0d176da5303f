#pragma once
// Nearest-neighbour scaling of the VGA picture onto its letterboxed rectangle of the window.
// Each window pixel shows the picture pixel under its centre. The tables are made once per
// window size and answer both ways: which picture pixel a window pixel shows, and which window
// pixels show a run of picture pixels. A part of the picture redrawn alone therefore lands on
// exactly the pixels a whole redraw would give it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/vga/raster.h"
#include "console/window/letterbox.h"

namespace console::window {

// A half-open run [begin, end) of pixels along one axis.
struct Span {
  int begin = 0;
  int end = 0;
  bool empty() const { return begin >= end; }
  friend bool operator==(const Span&, const Span&) = default;
};

// One axis: `source_size` picture pixels onto `size` window pixels from `offset` on.
class Axis {
 public:
  Axis(int source_size, int offset, int size);

  int offset() const { return offset_; }
  int size() const { return static_cast<int>(source_of_.size()); }
  // The picture pixel shown by window pixel `window` (offset <= window < offset + size).
  int source_of(int window) const { return source_of_[static_cast<std::size_t>(window - offset_)]; }
  // The window pixels that show picture pixels [source.begin, source.end); empty where the
  // picture is shrunk and none of them is shown.
  Span showing(Span source) const;

 private:
  int offset_ = 0;
  std::vector<int> source_of_;  // by window pixel from offset_
  std::vector<int> first_;      // by picture pixel (and one past the last): first window pixel
};

class Scaling {
 public:
  // The whole picture onto `target`, a rectangle of the window.
  explicit Scaling(Rect target);

  const Rect& target() const { return target_; }
  const Axis& columns() const { return columns_; }
  const Axis& rows() const { return rows_; }
  // The window rectangle that shows the picture rectangle `source`; empty (zero width or
  // height) when none of its pixels is shown.
  Rect showing(Rect source) const;

 private:
  Rect target_;
  Axis columns_;
  Axis rows_;
};

// The 16 colours as the destination's pixel values.
using Colours = std::array<std::uint32_t, 16>;

// Draws the part of the picture in `source` (picture pixels) scaled into 32-bit `pixels` of the
// window, `pitch` bytes a row: exactly the window pixels scaling.showing(source).
void draw_scaled(const vga::Picture& picture, Rect source, const Scaling& scaling,
                 const Colours& colours, std::uint8_t* pixels, std::size_t pitch);

}  // namespace console::window
