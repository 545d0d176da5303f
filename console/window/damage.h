#pragma once
// What changed between two pictures, so that only that is copied and scaled again.

#include <vector>

#include "console/vga/raster.h"
#include "console/window/letterbox.h"

namespace console::window {

// The whole picture, as a rectangle of it: what is sent when everything is to be drawn anew.
inline constexpr Rect whole_picture{0, 0, vga::picture_width, vga::picture_height};

// The rectangles of picture pixels that differ from `before` to `after`, top to bottom: each
// run of consecutive changed rows is one rectangle, as wide as the changes within it. Empty
// when the pictures are the same.
std::vector<Rect> changed_areas(const vga::Picture& before, const vga::Picture& after);

}  // namespace console::window
