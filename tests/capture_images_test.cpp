// osmer-capture's .png and .gif, decoded with libpng and giflib and compared with the
// rasteriser and the show's timeline.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "console/vga/timing.h"
#include "support/run_program.h"

namespace {

using console::vga::Picture;
using console::vga::picture_height;
using console::vga::picture_width;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

// Both lengths are in microseconds, the unit passed to refresh_at. The credits come up at 6 *
// 666,000 = 3,996,000 us, which is not a multiple of the 20 ms sample step, so the sample nearest
// to it falls at 4.000 s.
constexpr std::uint64_t credits_us = 6 * 666'000;  // the six waves' pauses
constexpr std::uint64_t tail_us = 3'000'000;       // the last screen stays after the show

// --- Decoding ------------------------------------------------------------------------------

struct Png {
  // The fields describe the image as it is stored in the file, except pixels, which decode_png has
  // unpacked to one index a byte whatever bit_depth says.
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  std::vector<console::vga::Rgb> palette;
  png_uint_32 phys_x = 0;
  png_uint_32 phys_y = 0;
  // PNG_RESOLUTION_UNKNOWN is 0, so starting at -1 keeps a file without a pHYs chunk from passing
  // for one that has the chunk with an unknown unit.
  int phys_unit = -1;
  std::vector<std::uint8_t> pixels;  // one palette index a byte
};

Png decode_png(const std::string& path) {
  Png result;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // ADD_FAILURE marks the test failed but does not leave the function, which the ASSERT macros
    // could not do here because the function returns a value. The caller gets an empty Png whose
    // width is 0.
    ADD_FAILURE() << "cannot open " << path;
    return result;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a fatal error by jumping back to this point with a non-zero value. The failure
  // branch returns a new Png{} and not result, since locals changed after setjmp have
  // indeterminate values once the jump has been made.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    ADD_FAILURE() << "libpng cannot read " << path;
    return Png{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  // Read before png_read_update_info, so this is the depth stored in the file. After the unpacking
  // below has been applied, libpng would report 8 and the tests' check for 4 would mean nothing.
  result.bit_depth = png_get_bit_depth(png, info);
  result.colour_type = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0) {
    for (int i = 0; i < count; ++i) {
      result.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
  }
  // Without a pHYs chunk libpng leaves the three outputs alone, so they keep the defaults of Png.
  png_get_pHYs(png, info, &result.phys_x, &result.phys_y, &result.phys_unit);
  // At 4 bits a pixel the file holds two indices in each byte. Packing spreads them out without
  // scaling their values, and it must be asked for before png_read_update_info, which puts the
  // requested changes into effect.
  png_set_packing(png);  // one index a byte
  png_read_update_info(png, info);
  result.pixels.resize(static_cast<std::size_t>(result.width) *
                       static_cast<std::size_t>(result.height));
  // png_read_image takes a table of row pointers. Each entry points into result.pixels at y *
  // width, so the vector must have its final size before the table is filled: a later resize could
  // move the storage.
  std::vector<png_bytep> rows(static_cast<std::size_t>(result.height));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = result.pixels.data() + y * static_cast<std::size_t>(result.width);
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay_cs = 0;
  // NO_TRANSPARENT_COLOR is -1, which no 8-bit pixel can equal, so a frame without a transparent
  // index is drawn whole by the same comparison that skips transparent pixels.
  int transparent = NO_TRANSPARENT_COLOR;
  int disposal = 0;
  std::vector<std::uint8_t> pixels;
};

struct Gif {
  int width = 0;
  int height = 0;
  std::vector<console::vga::Rgb> colours;
  bool loops_forever = false;
  std::vector<GifFrame> frames;
};

Gif decode_gif(const std::string& path) {
  Gif result;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  // DGifSlurp reads the entire file into memory: every frame's pixels and the extension blocks
  // that precede it. The rest of the function only copies out of that structure.
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "giflib cannot read " << path << ": " << GifErrorString(error);
    if (gif != nullptr) DGifCloseFile(gif, &error);
    return result;
  }
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  // This is the global colour table. GIF tables have a power of two entries, so one that needs a
  // transparent index besides the 16 colours has at least 32, and the tests therefore ask for 16
  // or more.
  if (gif->SColorMap != nullptr) {
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      result.colours.push_back({c.Red, c.Green, c.Blue});
    }
  }
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GifFrame frame;
    frame.left = image.ImageDesc.Left;
    frame.top = image.ImageDesc.Top;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    GraphicsControlBlock control{};
    // The call fails when the frame has no graphics control block. The frame then keeps its
    // defaults: no delay, no transparent index, disposal 0. Delays are in hundredths of a second.
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      frame.delay_cs = control.DelayTime;
      frame.transparent = control.TransparentColor;
      frame.disposal = control.DisposalMode;
    }
    // The raster belongs to giflib and is freed by DGifCloseFile, so the pixels are copied, one
    // index a byte, row by row over the frame's own rectangle and not the whole screen.
    frame.pixels.assign(image.RasterBits,
                        image.RasterBits + static_cast<std::ptrdiff_t>(frame.width) * frame.height);
    // Looping is stated by an application extension named NETSCAPE2.0 whose data follows as the
    // next block: a 1, then the repeat count as two bytes, low byte first. A count of 0 means for
    // ever, so the bytes looked for are 1, 0, 0. The test on e + 1 keeps the lookup inside the
    // array when the name is the last block.
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0" &&
          e + 1 < image.ExtensionBlockCount) {
        const ExtensionBlock& loop = image.ExtensionBlocks[e + 1];
        result.loops_forever =
            loop.ByteCount == 3 && loop.Bytes[0] == 1 && loop.Bytes[1] == 0 && loop.Bytes[2] == 0;
      }
    }
    result.frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return result;
}

// Draws a frame over the canvas as a viewer does (no disposal, transparency honoured).
void compose(const GifFrame& frame, Picture& canvas) {
  // The canvas keeps what earlier frames left, so frames have to be composed from the first one on
  // and in order. The frame's rectangle must lie within the 720x400 picture, as the position is
  // not checked against it.
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t index = frame.pixels[static_cast<std::size_t>(y * frame.width + x)];
      if (index == frame.transparent) continue;
      canvas[static_cast<std::size_t>((frame.top + y) * picture_width + frame.left + x)] = index;
    }
  }
}

// --- The show at a point -------------------------------------------------------------------

struct Shot {
  // The text screen as the .bin file holds it. Odd offsets are the attribute bytes, which is where
  // the tests look for blinking cells.
  console::Memory memory{};
  console::Cursor cursor{};
  long time_ms = 0;
};

// Runs osmer-capture once with --info and a .bin beside the other files asked for.
Shot capture(const TempDir& dir, const std::string& point, const std::vector<std::string>& files,
             const std::vector<std::string>& options = {}) {
  // The screen dump comes from the same run as the image files, so the picture a test draws from
  // the Shot and the picture in the file belong to one moment of the show.
  const std::string bin = dir.file("screen.bin");
  std::vector<std::string> argv{OSMER_CAPTURE, "--info"};
  // The program takes its options first, then the point, then the files. With no files given, the
  // run still writes the .bin, which is how a test gets just the screen.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(point);
  argv.insert(argv.end(), files.begin(), files.end());
  argv.push_back(bin);
  const auto result = run_program(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  Shot shot;
  const std::string bytes = read_file(bin);
  EXPECT_EQ(bytes.size(), shot.memory.size());
  // The size mismatch above is only recorded, so the copy is limited to the shorter of the two. A
  // short or empty dump leaves the rest of the memory zero.
  std::copy_n(bytes.begin(), std::min(bytes.size(), shot.memory.size()), shot.memory.begin());
  // --info prints the cursor and the time as key=value text. The dump holds only the screen's
  // memory, so these are the source of the cursor to draw and of the show's length.
  const auto at = result.out.find("cursor=");
  const auto time = result.out.find("time_ms=");
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(time, std::string::npos);
  if (at != std::string::npos) {
    std::sscanf(result.out.c_str() + at, "cursor=%d,%d", &shot.cursor.row, &shot.cursor.column);
  }
  if (time != std::string::npos)
    std::sscanf(result.out.c_str() + time, "time_ms=%ld", &shot.time_ms);
  return shot;
}

std::unique_ptr<Picture> draw(const Shot& shot, console::vga::BlinkPhase phase) {
  auto picture = std::make_unique<Picture>();
  // The expected picture is made by the rasteriser directly from the dumped screen. The phase is
  // given by the caller and not worked out from the shot's time, so a test can also draw the
  // phases that must not appear.
  console::vga::rasterise(shot.memory, shot.cursor, phase, *picture);
  return picture;
}

// --- PNG -----------------------------------------------------------------------------------

struct PngCase {
  const char* point;
  std::vector<std::string> options;  // --blink and --cursor, or none for the moment's own
  console::vga::BlinkPhase phase;    // the phase the picture must be drawn in
  // GoogleTest calls PrintTo to show the parameter in a failure message; without it a struct like
  // this would be printed as raw bytes.
  friend void PrintTo(const PngCase& c, std::ostream* out) {
    *out << c.point;
    for (const auto& option : c.options) *out << ' ' << option;
  }
};

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRoundTrip, DecodesToTheRasterisersPicturePixelForPixel) {
  const PngCase c = GetParam();
  TempDir dir;
  const std::string png = dir.file("shot.png");
  const Shot shot = capture(dir, c.point, {png}, c.options);
  const Png image = decode_png(png);
  ASSERT_EQ(image.width, 720);
  ASSERT_EQ(image.height, 400);
  EXPECT_EQ(image.bit_depth, 4);
  EXPECT_EQ(image.colour_type, PNG_COLOR_TYPE_PALETTE);
  // This has to be an ASSERT, because the loop below indexes the palette up to 15.
  ASSERT_EQ(image.palette.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(image.palette[i], console::vga::palette[i]);
  // A 4:3 monitor shows 720x400 with pixels 20/27 as wide as tall.
  EXPECT_EQ(image.phys_x, 27u);
  // pHYs counts pixels per unit of length, the reverse of pixel size, so narrow pixels give the
  // larger number across: 720 / 27 to 400 / 20 is 26.67 to 20, which is 4:3.
  EXPECT_EQ(image.phys_y, 20u);
  EXPECT_EQ(image.phys_unit, PNG_RESOLUTION_UNKNOWN);
  const auto expected = draw(shot, c.phase);
  ASSERT_TRUE(std::equal(expected->begin(), expected->end(), image.pixels.begin()));
  // Each other phase that shows differently on this screen is not what was drawn, so both
  // parts of the phase were really chosen.
  bool blinking = false;
  // Cells are a character byte followed by an attribute byte, so starting at 1 and stepping by 2
  // visits the attributes alone.
  for (std::size_t i = 1; i < shot.memory.size(); i += 2) {
    blinking = blinking || console::vga::blinks(shot.memory[i]);
  }
  for (const bool characters : {true, false}) {
    for (const bool cursor : {true, false}) {
      // Skips the phases that must look like the one drawn. If no cell blinks, the characters'
      // part makes no difference and only the cursor's counts. For a drawn phase of {false, true},
      // a screen with blinking cells leaves three others to tell apart; a screen without leaves
      // the two with the cursor hidden.
      if ((characters == c.phase.characters || !blinking) && cursor == c.phase.cursor) continue;
      const auto other = draw(shot, {characters, cursor});
      EXPECT_FALSE(std::equal(other->begin(), other->end(), image.pixels.begin()))
          << "characters " << characters << ", cursor " << cursor;
    }
  }
}

// The characters blink 16 refreshes shown, 16 hidden, the cursor 8 drawn, 8 not, on the same
// counter; the options force either part alone.
INSTANTIATE_TEST_SUITE_P(
    Points, PngRoundTrip,
    ::testing::Values(
        PngCase{"wave:1", {}, {true, true}},     // t = 0: the first refresh
        PngCase{"credits", {}, {false, false}},  // t = 3.996 s: refresh 280, 280 % 32 = 24
        PngCase{"credits", {"--blink", "on"}, {true, false}},
        PngCase{"credits", {"--cursor=on"}, {false, true}},
        PngCase{"credits", {"--blink", "on", "--cursor", "on"}, {true, true}},
        // Fire frame N stands at the start of refresh 748 + N; a phase is refresh % 32.
        PngCase{"fire:8", {}, {false, true}},    // 20: characters hidden, cursor drawn
        PngCase{"fire:32", {}, {true, false}},   // 12: characters shown, cursor not
        PngCase{"fire:100", {}, {false, true}},  // 16
        PngCase{"fire:100", {"--blink", "on", "--cursor", "off"}, {true, false}},
        PngCase{"fire:100", {"--cursor", "off"}, {false, false}},
        PngCase{"end:50", {"--cursor", "on"}, {false, true}}),  // the closing screen's cursor
    [](const auto& test) {
      // GoogleTest allows only letters, digits and underscores in these names and needs them to be
      // unique, so the options are part of the name. "fire:100" with --cursor off becomes
      // fire_100___cursor_off.
      std::string name = std::string(test.param.point);
      for (const auto& option : test.param.options) name += "_" + option;
      if (test.param.options.empty()) name += "_default";
      std::replace_if(
          name.begin(), name.end(),
          [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

struct SizeCase {
  std::vector<std::string> options;
  int width;
  int height;
  // With --aspect the picture itself is 4:3, so its pixels are square and pHYs must say 1:1.
  // Otherwise the file keeps 27:20 at each scale.
  bool square_pixels;
  friend void PrintTo(const SizeCase& c, std::ostream* out) {
    for (const auto& option : c.options) *out << option << ' ';
  }
};

class PngSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngSize, UpscalesSharplyToTheSizeAsked) {
  const SizeCase c = GetParam();
  TempDir dir;
  const std::string png = dir.file("big.png");
  std::vector<std::string> options = c.options;
  // The point fire:20 stands at refresh 748 + 20 = 768, and 768 % 32 = 0, so the cursor is drawn
  // without an option of its own. That is why the expected picture below has both parts shown.
  options.insert(options.end(), {"--blink", "on"});
  const Shot shot = capture(dir, "fire:20", {png}, options);
  const Png image = decode_png(png);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  EXPECT_EQ(image.phys_x, c.square_pixels ? 1u : 27u);
  EXPECT_EQ(image.phys_y, c.square_pixels ? 1u : 20u);
  // Every output pixel is the picture's pixel nearest to its centre: no blending.
  const auto picture = draw(shot, {true, true});
  for (int y = 0; y < c.height; ++y) {
    const int source_y = static_cast<int>((2LL * y + 1) * picture_height / (2LL * c.height));
    for (int x = 0; x < c.width; ++x) {
      const int source_x = static_cast<int>((2LL * x + 1) * picture_width / (2LL * c.width));
      ASSERT_EQ(image.pixels[static_cast<std::size_t>(y * c.width + x)],
                (*picture)[static_cast<std::size_t>(source_y * picture_width + source_x)])
          << "x=" << x << " y=" << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, PngSize,
                         ::testing::Values(SizeCase{{"--scale", "2"}, 1440, 800, false},
                                           SizeCase{{"--scale=3"}, 2160, 1200, false},
                                           SizeCase{{"--aspect"}, 1440, 1080, true},
                                           SizeCase{{"--aspect", "--scale", "1"}, 720, 540, true},
                                           SizeCase{
                                               {"--scale", "4", "--aspect"}, 2880, 2160, true}),
                         [](const auto& test) {
                           // The size alone can name the case because no two cases share one.
                           return std::to_string(test.param.width) + "x" +
                                  std::to_string(test.param.height);
                         });

TEST(PngScale, IntegerScaleRepeatsEachPixelAsASquareBlock) {
  TempDir dir;
  const std::string one = dir.file("one.png");
  const std::string three = dir.file("three.png");
  // Neither run sets a phase, so both use the moment's own. The two files are compared with each
  // other and not with the rasteriser, which checks scaling independently of the centre rule used
  // in PngSize.
  ASSERT_EQ(run_program({OSMER_CAPTURE, "credits", one}).status, 0);
  // A second run of the same point draws the same picture.
  ASSERT_EQ(run_program({OSMER_CAPTURE, "--scale", "3", "credits", three}).status, 0);
  const Png small = decode_png(one);
  const Png big = decode_png(three);
  ASSERT_EQ(big.width, 3 * small.width);
  for (int y = 0; y < big.height; ++y) {
    for (int x = 0; x < big.width; ++x) {
      // Integer division maps output columns 3, 4 and 5 to source column 1, and rows in the same
      // way, which gives the 3x3 blocks.
      ASSERT_EQ(big.pixels[static_cast<std::size_t>(y * big.width + x)],
                small.pixels[static_cast<std::size_t>((y / 3) * small.width + x / 3)]);
    }
  }
}

// --- GIF -----------------------------------------------------------------------------------

TEST(Gif, FramesAndDelaysFollowTheWavesAndTheBlinkUpToTheCredits) {
  TempDir dir;
  const std::string gif_path = dir.file("show.gif");
  const Shot shot = capture(dir, "credits", {gif_path});
  const Gif gif = decode_gif(gif_path);
  ASSERT_EQ(gif.width, 720);
  ASSERT_EQ(gif.height, 400);
  ASSERT_GE(gif.colours.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(gif.colours[i], console::vga::palette[i]);
  EXPECT_TRUE(gif.loops_forever);

  // The show sampled every 20 ms: wave k is on screen from 666 ms * (k - 1), the credits from
  // 3.996 s and for the 3 s after; a frame lasts while the screen and the phases of the
  // blinking characters and of the cursor stay.
  std::vector<int> expected_delays;
  int last_key = -1;
  // The expected delays are built by replaying the sampling. The steps run from 0 to 6.980 s, 350
  // samples of 2 hundredths each, which is the total of 700 checked below.
  for (std::uint64_t t = 0; t < credits_us + tail_us; t += 20'000) {
    // Screens 0 to 5 are the waves and 6 is the credits. The sample at 660 ms still gives 0 and
    // the one at 680 ms gives 1, so a new wave appears at the first sample after its start.
    const int screen = t < credits_us ? static_cast<int>(t / 666'000) : 6;
    const auto phase = console::vga::blink_phase(console::vga::refresh_at(t));
    // Packs the screen and the two phases into one number, so that a change in one of them is a
    // change of key. Screen 2 with characters shown and cursor hidden is 2 * 4 + 2 + 0 = 10.
    const int key = screen * 4 + (phase.characters ? 2 : 0) + (phase.cursor ? 1 : 0);
    // last_key starts at -1, which no key equals, so the first sample opens an entry and back()
    // has something to add to.
    if (key != last_key) expected_delays.push_back(0);
    expected_delays.back() += 2;
    last_key = key;
  }
  std::vector<int> delays;
  for (const auto& frame : gif.frames) delays.push_back(frame.delay_cs);
  EXPECT_EQ(delays, expected_delays);
  int total = 0;
  for (const int delay : delays) total += delay;
  EXPECT_EQ(total, 700);  // 3.996 s + 3 s, in whole 20 ms samples

  // The frames drawn one over the other end on the credits, in the phase of the last sample.
  ASSERT_FALSE(gif.frames.empty());
  // Nothing lies under the first frame, so it must cover the whole screen and have no transparent
  // pixels.
  EXPECT_EQ(gif.frames[0].transparent, NO_TRANSPARENT_COLOR);
  EXPECT_EQ(gif.frames[0].width * gif.frames[0].height, 720 * 400);
  auto canvas = std::make_unique<Picture>();
  for (const auto& frame : gif.frames) {
    // compose does no disposal, so its result matches a viewer's only if each frame asks to be
    // left in place.
    EXPECT_EQ(frame.disposal, DISPOSE_DO_NOT);
    compose(frame, *canvas);
  }
  const std::uint64_t last_sample = credits_us + tail_us - 20'000;
  const auto expected =
      draw(shot, console::vga::blink_phase(console::vga::refresh_at(last_sample)));
  EXPECT_TRUE(*canvas == *expected);
}

TEST(Gif, FirstFrameIsTheFirstWaveAndEveryLaterFrameOnlyItsChangedRectangle) {
  TempDir dir;
  const std::string gif_path = dir.file("wave.gif");
  const Shot wave = capture(dir, "wave:1", {});
  ASSERT_EQ(run_program({OSMER_CAPTURE, "credits", gif_path}).status, 0);
  const Gif gif = decode_gif(gif_path);
  // Makes sure the loop below has at least one frame to check.
  ASSERT_GE(gif.frames.size(), 2u);
  auto canvas = std::make_unique<Picture>();
  compose(gif.frames[0], *canvas);
  EXPECT_TRUE(*canvas == *draw(wave, {true, true}));  // t = 0: shown phase
  // The waves never reach rows 43-49, so no frame before the credits touches them.
  for (std::size_t i = 1; i < gif.frames.size(); ++i) {
    const auto& frame = gif.frames[i];
    EXPECT_LE(frame.top + frame.height, 43 * 8) << "frame " << i;
    EXPECT_LT(frame.width * frame.height, 720 * 400) << "frame " << i;
  }
}

TEST(Gif, AFireGifLastsTheShowToItsEndPlusTheTail) {
  TempDir dir;
  const std::string gif50 = dir.file("fire50.gif");
  const std::string gif10 = dir.file("fire10.gif");
  const Shot shot = capture(dir, "end:35", {gif50});
  ASSERT_EQ(run_program({OSMER_CAPTURE, "--fps", "10", "end:35", gif10}).status, 0);
  // Milliseconds to hundredths of a second, with the 3 s tail added: a show of 12,340 ms would
  // give 1534.
  const long expected_cs = (shot.time_ms + 3000) / 10;
  for (const auto& [path, step] : {std::pair{gif50, 2}, std::pair{gif10, 10}}) {
    const Gif gif = decode_gif(path);
    int total = 0;
    for (const auto& frame : gif.frames) {
      // A frame lasts a whole number of samples. One sample is 2 hundredths for the first file,
      // made at the default rate of 50 a second, and 10 for the one made with --fps 10.
      EXPECT_EQ(frame.delay_cs % step, 0) << path;
      total += frame.delay_cs;
    }
    // The show's end need not fall on a sample, so the total may be off by up to one step either
    // way.
    EXPECT_LE(std::abs(total - expected_cs), step) << path;
    // Each file gets its own canvas, so that pixels left by the first GIF cannot hide a gap in the
    // second.
    auto canvas = std::make_unique<Picture>();
    for (const auto& frame : gif.frames) compose(frame, *canvas);
    // The closing screen, with the cursor in one phase or the other.
    EXPECT_TRUE(*canvas == *draw(shot, {true, true}) || *canvas == *draw(shot, {false, false}))
        << path;
  }
  // At 50 frames a second, 35 fire frames at 70 a second fill 25 samples, each its own frame.
  const Gif gif = decode_gif(gif50);
  // A delay of 2 is a frame that lasted a single sample. The count covers the whole show, so other
  // short frames may add to it; the check is a lower bound, one under 25 to allow for a frame at
  // the edge of the fire.
  const auto fire_frames = std::count_if(gif.frames.begin(), gif.frames.end(),
                                         [](const GifFrame& f) { return f.delay_cs == 2; });
  EXPECT_GE(fire_frames, 24);
}

// A GIF at another size (--aspect: 720x540, 4:3 with square pixels; --scale 2: 1440x800 or
// 1440x1080) holds the frames of the 720x400 GIF of the same show, with the same delays, each
// drawn at its size by the rule of the PNGs and videos: every pixel the source pixel nearest
// its centre. The 720x400 GIF's frames are the show's own (the tests above).
struct GifSizeCase {
  const char* name;
  std::vector<std::string> options;
  int width, height;
};

class GifSize : public ::testing::TestWithParam<GifSizeCase> {};

TEST_P(GifSize, EveryFrameIsTheNearestPixelPictureOfItsMoment) {
  const GifSizeCase& c = GetParam();
  TempDir dir;
  // Both runs use the same rate, so frame i of one file and frame i of the other stand for the
  // same samples and can be compared by index.
  ASSERT_EQ(run_program({OSMER_CAPTURE, "--fps", "25", "credits", dir.file("plain.gif")}).status,
            0);
  std::vector<std::string> argv{OSMER_CAPTURE, "--fps", "25"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.insert(argv.end(), {"credits", dir.file("sized.gif")});
  const auto result = run_program(argv);
  ASSERT_EQ(result.status, 0) << result.err;
  const Gif plain = decode_gif(dir.file("plain.gif"));
  const Gif sized = decode_gif(dir.file("sized.gif"));
  ASSERT_EQ(sized.width, c.width);
  ASSERT_EQ(sized.height, c.height);
  EXPECT_TRUE(sized.loops_forever);
  ASSERT_EQ(sized.frames.size(), plain.frames.size());
  // Keeps the comparison from passing on a pair of GIFs that hold hardly any frames.
  ASSERT_GT(plain.frames.size(), 10u);

  std::vector<int> source_x, source_y;
  for (int x = 0; x < c.width; ++x) {
    source_x.push_back(static_cast<int>((2LL * x + 1) * picture_width / (2LL * c.width)));
  }
  for (int y = 0; y < c.height; ++y) {
    source_y.push_back(static_cast<int>((2LL * y + 1) * picture_height / (2LL * c.height)));
  }
  auto source = std::make_unique<Picture>();
  // compose assumes lines of 720 pixels, so the resized frames are drawn by the loop below onto a
  // canvas with its own width.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(c.width * c.height));
  for (std::size_t i = 0; i < sized.frames.size(); ++i) {
    const GifFrame& frame = sized.frames[i];
    EXPECT_EQ(frame.delay_cs, plain.frames[i].delay_cs) << "frame " << i;
    // These must stop the test, as the writes below are not checked against the canvas.
    ASSERT_LE(frame.left + frame.width, c.width);
    ASSERT_LE(frame.top + frame.height, c.height);
    // Both canvases move on by one frame before they are compared. The two files may choose
    // different rectangles or transparent pixels; only the composed pictures have to agree.
    compose(plain.frames[i], *source);
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::uint8_t index = frame.pixels[static_cast<std::size_t>(y * frame.width + x)];
        if (index == frame.transparent) continue;
        canvas[static_cast<std::size_t>((frame.top + y) * c.width + frame.left + x)] = index;
      }
    }
    // The full canvas is compared and not just the frame's rectangle, so a rectangle that misses a
    // changed pixel shows up as an old pixel left behind.
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const auto at = static_cast<std::size_t>(y * c.width + x);
        const auto from =
            static_cast<std::size_t>(source_y[static_cast<std::size_t>(y)] * picture_width +
                                     source_x[static_cast<std::size_t>(x)]);
        ASSERT_EQ(canvas[at], (*source)[from]) << "frame " << i << ", x=" << x << " y=" << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, GifSize,
    ::testing::Values(GifSizeCase{"aspect", {"--aspect"}, 720, 540},
                      GifSizeCase{"scale_2", {"--scale", "2"}, 1440, 800},
                      GifSizeCase{"aspect_scale_2", {"--aspect", "--scale", "2"}, 1440, 1080}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The command line ----------------------------------------------------------------------

TEST(CaptureImageOptions, BadValuesAreRefusedWithOneLine) {
  TempDir dir;
  const std::string png = dir.file("x.png");
  const std::string gif = dir.file("x.gif");
  const std::string bin = dir.file("x.bin");
  // The rows cover values out of range or not understood, a value left out (--scale then takes
  // "credits" as its value), options that do not go with the kind of file, and two GIFs at once.
  // Scale 3 is refused for a .gif although PngSize uses it for a .png.
  const std::vector<std::vector<std::string>> bad{
      {"--scale", "0", "credits", png},     {"--scale", "9", "credits", png},
      {"--scale", "x", "credits", png},     {"--scale", "credits", png},
      {"--blink", "maybe", "credits", png}, {"--cursor", "blink", "credits", png},
      {"--cursor", "on", "credits", gif},   {"--fps", "3", "credits", gif},
      {"--fps", "60", "credits", gif},      {"--scale", "2", "credits", bin},
      {"--scale", "3", "credits", gif},     {"--fps", "25", "credits", png},
      {"credits", gif, dir.file("y.gif")}};
  for (const auto& args : bad) {
    std::vector<std::string> argv{OSMER_CAPTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_program(argv);
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    EXPECT_EQ(result.status, 2) << joined;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << joined << result.err;
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix.
    EXPECT_EQ(result.err.rfind("osmer-capture: ", 0), 0u) << result.err;
  }
  // Nothing was written.
  EXPECT_TRUE(read_file(png).empty());
  // The rows share these two paths, so one look after the loop covers all the runs that named
  // them.
  EXPECT_TRUE(read_file(gif).empty());
}

TEST(CaptureImageOptions, HelpNamesTheImageFormatsAndOptions) {
  const auto result = run_program({OSMER_CAPTURE, "--help"});
  EXPECT_EQ(result.status, 0);
  // The help must be on standard output. 1440x1080 is the GIF size reached with --aspect and
  // --scale 2.
  for (const char* word :
       {".png", ".gif", "--scale", "--aspect", "--blink", "--cursor", "--fps", "1440x1080"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

TEST(CaptureImageOptions, AnUnwritablePlaceFailsWithStatus1AndLeavesNoFile) {
  TempDir dir;
  const auto result = run_program({OSMER_CAPTURE, "credits", dir.file("missing/dir/x.png")});
  // A failure to write is told apart from a bad command line, which gives status 2.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

}  // namespace
