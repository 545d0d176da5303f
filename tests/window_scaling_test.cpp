// The window's own drawing, without a display: which picture pixel each window pixel shows,
// what changed between two pictures, and that redrawing only the changed parts gives exactly
// the pixels of a whole redraw at any window size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/vga/raster.h"
#include "console/window/damage.h"
#include "console/window/letterbox.h"
#include "console/window/scaling.h"

namespace {

using console::vga::Picture;
using console::vga::picture_height;
using console::vga::picture_width;
using console::window::Axis;
using console::window::Rect;
using console::window::Scaling;
using console::window::Size;
using console::window::Span;
using console::window::whole_picture;

struct AxisCase {
  const char* name;
  int source;
  int offset;
  int size;
  std::vector<int> first_sources;  // what the first window pixels show
};

class AxisTest : public ::testing::TestWithParam<AxisCase> {};

// Each window pixel shows the picture pixel under its centre.
TEST_P(AxisTest, ShowsThePixelUnderEachCentre) {
  const AxisCase& c = GetParam();
  const Axis axis(c.source, c.offset, c.size);
  ASSERT_EQ(axis.size(), c.size);
  for (std::size_t i = 0; i < c.first_sources.size(); ++i) {
    EXPECT_EQ(axis.source_of(c.offset + int(i)), c.first_sources[i]) << "window pixel " << i;
  }
  for (int i = 0; i < c.size; ++i) {
    const double centre = (i + 0.5) * c.source / c.size;
    EXPECT_EQ(axis.source_of(c.offset + i), int(centre)) << "window pixel " << i;
  }
}

// The window pixels showing a run of picture pixels are exactly those whose centre lies over it.
TEST_P(AxisTest, ShowingARunIsExactlyThePixelsOverIt) {
  const AxisCase& c = GetParam();
  const Axis axis(c.source, c.offset, c.size);
  const std::vector<Span> runs = {{0, 1},
                                  {0, c.source},
                                  {c.source - 1, c.source},
                                  {1, 2},
                                  {c.source / 3, c.source / 2},
                                  {5, 5},
                                  {c.source / 2, c.source / 2 + 1}};
  for (const Span run : runs) {
    std::vector<int> expected;
    for (int i = 0; i < c.size; ++i) {
      const int source = axis.source_of(c.offset + i);
      if (source >= run.begin && source < run.end) expected.push_back(c.offset + i);
    }
    const Span shown = axis.showing(run);
    std::vector<int> got;
    for (int i = shown.begin; i < shown.end; ++i) got.push_back(i);
    EXPECT_EQ(got, expected) << "run " << run.begin << ".." << run.end;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AxisTest,
    ::testing::Values(
        // 720 columns onto 960: three window pixels of four show one picture pixel alone.
        AxisCase{"Columns960", 720, 0, 960, {0, 1, 1, 2, 3, 4, 4, 5}},
        AxisCase{"Rows720", 400, 0, 720, {0, 0, 1, 1, 2, 3, 3, 4, 4, 5}},
        AxisCase{"Same", 720, 0, 720, {0, 1, 2, 3}},
        AxisCase{"Double", 400, 0, 800, {0, 0, 1, 1, 2, 2}},
        // Letterboxed 1000x500: 667 columns from 166 on, picture column 6 not shown; window
        // pixel 333's centre falls exactly on a picture pixel's edge (333.5 * 720 / 667 = 360).
        AxisCase{"Wide667", 720, 166, 667, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}},
        AxisCase{"Tall450", 400, 125, 450, {0, 1, 2, 3, 4, 4, 5, 6, 7, 8}},
        // Shrunk into the smallest window: most picture pixels are not shown at all.
        AxisCase{"Columns160", 720, 0, 160, {2, 6, 11, 15}},
        AxisCase{"Rows120", 400, 0, 120, {1, 5, 8, 11}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AxisEdge, ARunShownByNoWindowPixelIsEmptyAndInPlace) {
  const Axis axis(720, 0, 160);
  // Picture columns 0 and 1 fall between the centres of window pixels: none shows them.
  EXPECT_EQ(axis.showing({0, 2}), (Span{0, 0}));
  EXPECT_EQ(axis.showing({3, 6}), (Span{1, 1}));
  // Runs beyond the picture are cut to it.
  EXPECT_EQ(axis.showing({-5, 1000}), (Span{0, 160}));
}

// Pixels of the 16 colours; a fixed seed, so every run checks the same pictures.
Picture random_picture(unsigned seed) {
  std::mt19937 random(seed);
  Picture picture{};
  for (auto& pixel : picture) pixel = static_cast<std::uint8_t>(random() % 16);
  return picture;
}

void paint(Picture& picture, Rect area, std::uint8_t colour) {
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      picture[std::size_t(y) * picture_width + std::size_t(x)] = colour;
    }
  }
}

struct DamageCase {
  const char* name;
  std::vector<Rect> painted;  // areas painted in colour 15 over a picture of colour 1
  std::vector<Rect> changed;
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, FindsTheChangedRectangles) {
  Picture before{};
  before.fill(1);
  Picture after = before;
  for (const Rect& area : GetParam().painted) paint(after, area, 15);
  EXPECT_EQ(console::window::changed_areas(before, after), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DamageTest,
    ::testing::Values(
        DamageCase{"Nothing", {}, {}}, DamageCase{"OnePixel", {{5, 7, 1, 1}}, {{5, 7, 1, 1}}},
        DamageCase{"Corners", {{0, 0, 1, 1}, {719, 399, 1, 1}}, {{0, 0, 1, 1}, {719, 399, 1, 1}}},
        // Changes on one row: one rectangle from the first to the last.
        DamageCase{"TwoOnARow", {{10, 3, 2, 1}, {100, 3, 1, 1}}, {{10, 3, 91, 1}}},
        // Consecutive rows: one rectangle as wide as all of them.
        DamageCase{"Staircase", {{20, 8, 9, 8}, {29, 16, 9, 8}}, {{20, 8, 18, 16}}},
        // A later row whose change starts further left widens the rectangle to the left.
        DamageCase{"StaircaseDownToTheLeft", {{29, 8, 9, 8}, {20, 16, 9, 8}}, {{20, 8, 18, 16}}},
        // An unchanged row between them: two rectangles.
        DamageCase{"Gap", {{0, 8, 9, 8}, {0, 17, 9, 8}}, {{0, 8, 9, 8}, {0, 17, 9, 8}}},
        DamageCase{"Whole", {{0, 0, 720, 400}}, {{0, 0, 720, 400}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A window of `size`, every pixel `fill`.
struct Canvas {
  explicit Canvas(Size window, std::uint32_t fill = 0)
      : size(window), pixels(std::size_t(window.width) * std::size_t(window.height), fill) {}
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(pixels.data()); }
  std::size_t pitch() const { return std::size_t(size.width) * sizeof(std::uint32_t); }
  Size size;
  std::vector<std::uint32_t> pixels;
};

const console::window::Colours colours = [] {
  console::window::Colours c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = 0xFF000000u + std::uint32_t(i) * 0x010101u;
  return c;
}();

class PartialRedrawTest : public ::testing::TestWithParam<Size> {};

// The window as a whole redraw of the new picture leaves it, and as the old picture with only
// the changed rectangles redrawn leaves it: the same, pixel for pixel.
TEST_P(PartialRedrawTest, GivesTheWholeRedrawsPixels) {
  const Size window = GetParam();
  const Scaling scaling(console::window::letterbox(window));
  const Picture before = random_picture(1);
  Picture after = before;
  // A cursor-sized change, a glyph, a band of rows like the fire's, single pixels at the edges.
  paint(after, {9, 48, 9, 1}, 14);
  paint(after, {351, 200, 9, 8}, 3);
  paint(after, {0, 24, 720, 100}, 4);
  paint(after, {0, 399, 1, 1}, 9);
  paint(after, {719, 0, 1, 1}, 9);
  paint(after, {300, 301, 2, 1}, 9);

  Canvas whole(window);
  console::window::draw_scaled(after, whole_picture, scaling, colours, whole.bytes(),
                               whole.pitch());
  Canvas partial(window);
  console::window::draw_scaled(before, whole_picture, scaling, colours, partial.bytes(),
                               partial.pitch());
  for (const Rect& area : console::window::changed_areas(before, after)) {
    console::window::draw_scaled(after, area, scaling, colours, partial.bytes(), partial.pitch());
  }
  EXPECT_EQ(partial.pixels, whole.pixels);
}

// A rectangle redrawn alone touches no window pixel but those that show it.
TEST_P(PartialRedrawTest, DrawsOnlyWhereTheRectangleIsShown) {
  const Size window = GetParam();
  const Scaling scaling(console::window::letterbox(window));
  const Picture picture = random_picture(2);
  constexpr std::uint32_t untouched = 0x12345678;
  for (const Rect& area : {Rect{9, 16, 9, 8}, Rect{0, 0, 720, 1}, Rect{719, 100, 1, 300}}) {
    Canvas canvas(window, untouched);
    console::window::draw_scaled(picture, area, scaling, colours, canvas.bytes(), canvas.pitch());
    const Rect shown = scaling.showing(area);
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        const bool inside =
            x >= shown.x && x < shown.x + shown.width && y >= shown.y && y < shown.y + shown.height;
        const std::uint32_t got =
            canvas.pixels[std::size_t(y) * std::size_t(window.width) + std::size_t(x)];
        if (inside) {
          const int column = scaling.columns().source_of(x);
          const int row = scaling.rows().source_of(y);
          ASSERT_EQ(got, colours[picture[std::size_t(row) * picture_width + std::size_t(column)]])
              << x << "," << y;
        } else {
          ASSERT_EQ(got, untouched) << x << "," << y;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, PartialRedrawTest,
                         ::testing::Values(Size{960, 720}, Size{720, 400}, Size{1000, 500},
                                           Size{600, 700}, Size{1366, 768}, Size{160, 120},
                                           Size{777, 555}),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param.width) + "x" +
                                  std::to_string(param_info.param.height);
                         });

}  // namespace
