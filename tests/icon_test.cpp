// osmer-window's icons, as the build made them: each hicolor size a square PNG of that size
// whose every pixel is the nearest one of the fire's 12x10 cells at row 40, column 30, 350
// frames in (a square on a 4:3 monitor), as osmer-capture draws that moment.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::run_program;
using testing_support::TempDir;

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 3 bytes a pixel
};

// Reads in libpng's two steps, header first and pixels after. Either failure is recorded without
// ending the test, and the result keeps width and height 0, so the caller's size assertions stop
// before any pixel is indexed.
Rgb read_rgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgb result;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return result;
  }
  // Chosen between the two steps: PNG_IMAGE_SIZE works from the format, and the finish step
  // converts to it whatever the file holds.
  image.format = PNG_FORMAT_RGB;
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return result;
  }
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  return result;
}

class Icon : public testing::TestWithParam<int> {};

TEST_P(Icon, IsTheFireNearestNeighbourAtItsSize) {
  const int size = GetParam();
  TempDir dir;
  const std::string fire_png = dir.file("fire.png");
  ASSERT_EQ(run_program({OSMER_CAPTURE, "--blink", "on", "fire:350", fire_png}).status, 0);
  const Rgb fire = read_rgb(fire_png);
  const std::string path = std::string(OSMER_ICON_DIR) + "/" + std::to_string(size) + "x" +
                           std::to_string(size) + "/osmer-window.png";
  const Rgb icon = read_rgb(path);
  ASSERT_EQ(icon.width, size);
  ASSERT_EQ(icon.height, size);
  // The width is also the row stride in the pixel index below.
  ASSERT_EQ(fire.width, 720);

  constexpr int left = 30 * 9, top = 40 * 8, width = 12 * 9, height = 10 * 8;
  for (int y = 0; y < size; ++y) {
    // Samples at pixel centres, (y + 0.5) * height / size, doubled to stay in integers. At size
    // 16, y 0 gives 80 / 32 = 2, so row 322, and y 15 gives 2480 / 32 = 77, so row 397, inside the
    // 80 rows.
    const int fire_y = top + static_cast<int>((2LL * y + 1) * height / (2LL * size));
    for (int x = 0; x < size; ++x) {
      const int fire_x = left + static_cast<int>((2LL * x + 1) * width / (2LL * size));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(icon.pixels[static_cast<std::size_t>((y * size + x) * 3 + c)],
                  fire.pixels[static_cast<std::size_t>((fire_y * fire.width + fire_x) * 3 + c)])
            << "icon pixel " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hicolor, Icon, testing::Values(16, 22, 24, 32, 48, 64, 128, 256),
                         [](const auto& test) {
                           // Names each case by its size, such as 16x16; gtest wants these names
                           // unique and alphanumeric.
                           const std::string side = std::to_string(test.param);
                           return side + "x" + side;
                         });

}  // namespace
