/*
 * Turns a picture of palette indices into the bytes of an indexed PNG, built wholly in memory.
 * Both public entry points settle on a region and an output size, then share one path: packed_rows
 * scales and packs the pixels, png_of_region makes row pointers into them, and write_png drives
 * libpng, which appends its output to a string. A refused region or a libpng error comes out as an
 * empty string.
 */
#include "capture/png.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "capture/nearest.h"
#include "console/vga/palette.h"

namespace capture {

namespace {

using console::vga::picture_height;
using console::vga::picture_width;

// 720x400 fills a 4:3 screen, so each pixel is 20/27 as wide as it is tall. pHYs stores
// pixels per unit: 27 across for every 20 down.
constexpr png_uint_32 vga_pixels_per_unit_x = 27;
constexpr png_uint_32 vga_pixels_per_unit_y = 20;
constexpr int aspect_height_per_scale = 540;  // 720 x 540 is 4:3

// The region of the picture scaled to width x height, two 4-bit pixels a byte, the left one
// in the high nibble.
std::vector<png_byte> packed_rows(const console::vga::Picture& picture, const Region& region,
                                  int width, int height) {
  // Rounded up so that an odd width keeps its last pixel: 5 pixels take 3 bytes, the final low
  // nibble staying 0. png_of_region computes the same stride and must agree.
  const std::size_t stride = static_cast<std::size_t>(width + 1) / 2;
  std::vector<png_byte> rows(stride * static_cast<std::size_t>(height), 0);
  std::vector<int> source_x(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    source_x[static_cast<std::size_t>(x)] = region.x + nearest_source(x, width, region.width);
  }
  for (int y = 0; y < height; ++y) {
    // At 540 rows from 400, output rows 1 and 2 both read source row 1 (1.11 and 1.85 rounded
    // down), and row 3 reads row 2.
    const std::uint8_t* source =
        picture.data() +
        static_cast<std::ptrdiff_t>(region.y + nearest_source(y, height, region.height)) *
            picture_width;
    png_byte* out = rows.data() + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x) {
      const auto index = static_cast<png_byte>(source[source_x[static_cast<std::size_t>(x)]]);
      // The OR relies on the buffer starting at zero and on indices below 16: 10 then 3 gives
      // 0xA3, while a larger index would spill into its neighbour's nibble.
      out[x / 2] = static_cast<png_byte>(out[x / 2] | ((x % 2 == 0) ? index << 4 : index));
    }
  }
  return rows;
}

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Given explicitly because libpng would otherwise install its stdio flush, which takes the io
// pointer for a FILE*; here it is a string.
void no_flush(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor lives in this frame.
bool write_png(std::string* out, const png_byte* const* rows, png_uint_32 width, png_uint_32 height,
               bool square_pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any later call lands here with a nonzero value. Bytes already appended stay
  // in the string, so the caller must discard them.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_IHDR(png, info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    const auto& rgb = console::vga::palette[static_cast<std::size_t>(i)];
    colours[i] = png_color{rgb.r, rgb.g, rgb.b};
  }
  png_set_PLTE(png, info, colours, 16);
  // With no unit given only the ratio counts: 720/27 to 400/20 is 4:3.
  png_set_pHYs(png, info, square_pixels ? 1 : vga_pixels_per_unit_x,
               square_pixels ? 1 : vga_pixels_per_unit_y, PNG_RESOLUTION_UNKNOWN);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows), height);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int png_width(const PngLayout& layout) {
  return picture_width * layout.scale;
}

int png_height(const PngLayout& layout) {
  return (layout.aspect ? aspect_height_per_scale : picture_height) * layout.scale;
}

namespace {

std::string png_of_region(const console::vga::Picture& picture, const Region& region, int width,
                          int height, bool square_pixels) {
  const std::vector<png_byte> pixels = packed_rows(picture, region, width, height);
  const std::size_t stride = static_cast<std::size_t>(width + 1) / 2;
  std::vector<const png_byte*> rows(static_cast<std::size_t>(height));
  // The pointers lead into pixels, which must outlive the write_png call.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + stride * y;

  std::string out;
  if (!write_png(&out, rows.data(), static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), square_pixels)) {
    return {};
  }
  return out;
}

}  // namespace

std::string png_file(const console::vga::Picture& picture, const PngLayout& layout) {
  // With aspect set the rows are already stretched to 4:3, so the pixels are marked square;
  // otherwise pHYs carries the shape.
  return png_of_region(picture, Region{}, png_width(layout), png_height(layout), layout.aspect);
}

std::string png_region_file(const console::vga::Picture& picture, const Region& region, int width,
                            int height) {
  // packed_rows indexes the picture unchecked and relies on this test. A region may touch the
  // edge: x 700 with width 20 passes, width 21 does not.
  const bool inside = region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0 &&
                      region.x + region.width <= picture_width &&
                      region.y + region.height <= picture_height && width > 0 && height > 0;
  if (!inside) return {};
  return png_of_region(picture, region, width, height, true);
}

}  // namespace capture
