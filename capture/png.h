#pragma once
// The VGA picture as a PNG file: 16-colour indexed, 4 bits a pixel, with the pixel aspect
// stored (pHYs) so that viewers that honour it show the monitor's 4:3.

#include <string>

#include "console/vga/raster.h"

namespace capture {

struct PngLayout {
  int scale = 1;        // each picture pixel becomes scale x scale (720x400 times scale)
  bool aspect = false;  // instead: 720*scale x 540*scale with square pixels (4:3), nearest
                        // neighbour, so edges stay sharp
};

inline constexpr int max_scale = 8;

// A part of the picture, in picture pixels; by default the whole of it.
struct Region {
  int x = 0;
  int y = 0;
  int width = console::vga::picture_width;
  int height = console::vga::picture_height;
};

int png_width(const PngLayout& layout);
int png_height(const PngLayout& layout);

// The bytes of the PNG file, or an empty string if libpng fails.
std::string png_file(const console::vga::Picture& picture, const PngLayout& layout);

// The region scaled to width x height by nearest neighbour, stored with square pixels (an
// icon, say). Empty if the region is not wholly inside the picture or libpng fails.
std::string png_region_file(const console::vga::Picture& picture, const Region& region, int width,
                            int height);

}  // namespace capture
