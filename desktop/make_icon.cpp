// Makes osmer-window's icon at build time: a square of the fire, cut from the show itself and
// scaled by nearest neighbour so the cells stay sharp blocks of the VGA colours.
//   osmer_make_icon SIZE FILE    writes a SIZE x SIZE PNG

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "capture/files.h"
#include "capture/png.h"
#include "capture/point.h"
#include "capture/show.h"
#include "console/vga/raster.h"

namespace {

using console::vga::cell_height;
using console::vga::cell_width;

// Far enough into the fire for the flames to stand tall (the README's picture is this frame).
constexpr std::uint32_t fire_frame = 350;

// 12 x 10 cells at the foot of the fire, where red flames rise between the blocks and the
// scattered glyphs begin above them. A cell is 9x8 pixels and a 4:3 monitor shows each pixel
// 20/27 as wide as it is tall, so a cell looks 5 wide to 6 tall and 12 x 10 cells look square.
constexpr capture::Region icon_region{.x = 30 * cell_width,
                                      .y = 40 * cell_height,
                                      .width = 12 * cell_width,
                                      .height = 10 * cell_height};

constexpr int max_size = 1024;

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  const std::string_view size_text = argc == 3 ? argv[1] : "";
  const auto [end, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (argc != 3 || error != std::errc{} || end != size_text.data() + size_text.size() || size < 1 ||
      size > max_size) {
    std::fputs("usage: osmer_make_icon SIZE FILE (SIZE 1..1024)\n", stderr);
    return 2;
  }

  const capture::Snapshot shot =
      capture::run_to(capture::Point{capture::Point::Kind::fire, fire_frame});
  auto picture = std::make_unique<console::vga::Picture>();
  console::vga::rasterise(shot.memory, shot.cursor, {}, *picture);
  const std::string png = capture::png_region_file(*picture, icon_region, size, size);
  const std::string failure =
      png.empty() ? "the icon could not be encoded" : capture::write_file(argv[2], png);
  if (!failure.empty()) {
    std::fprintf(stderr, "osmer_make_icon: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
