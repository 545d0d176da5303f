// The VGA font the programs draw with: glyphs of the IBM 8x8 font stated as facts, the box
// drawing's strokes, and the table maker on the VGA BIOS image and on damaged copies of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/vga/font.h"
#include "support/run_program.h"

namespace {

using console::vga::font;
using console::vga::Glyph;
using testing_support::read_bytes;
using testing_support::write_bytes;

struct GlyphFact {
  std::uint8_t code;
  Glyph lines;
  friend void PrintTo(const GlyphFact& fact, std::ostream* out) {
    *out << "code " << unsigned{fact.code};
  }
};

class GlyphFactTest : public ::testing::TestWithParam<GlyphFact> {};

TEST_P(GlyphFactTest, IsTheVgaBiosGlyph) {
  EXPECT_EQ(font[GetParam().code], GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, GlyphFactTest,
    ::testing::Values(GlyphFact{0x00, {}}, GlyphFact{0x20, {}},
                      GlyphFact{'A', {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
                      GlyphFact{'e', {0x00, 0x00, 0x78, 0xCC, 0xFC, 0xC0, 0x78, 0x00}},
                      GlyphFact{'T', {0xFC, 0xB4, 0x30, 0x30, 0x30, 0x30, 0x78, 0x00}},
                      GlyphFact{0xAD, {0x18, 0x18, 0x00, 0x18, 0x18, 0x18, 0x18, 0x00}},   // ¡
                      GlyphFact{0xEE, {0x38, 0x60, 0xC0, 0xF8, 0xC0, 0x60, 0x38, 0x00}},   // ε
                      GlyphFact{0xB0, {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},   // ░
                      GlyphFact{0xD5, {0x00, 0x00, 0x1F, 0x18, 0x1F, 0x18, 0x18, 0x18}},   // ╒
                      GlyphFact{0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),  // █
    [](const auto& test) {
      char name[8];
      std::snprintf(name, sizeof name, "x%02X", test.param.code);
      return std::string(name);
    });

TEST(FontTest, OnlyTheThreeBlankCodesAreBlankAndNoTwoOthersShareAShape) {
  std::map<Glyph, std::uint8_t> first_with;
  for (unsigned code = 0; code < 256; ++code) {
    const Glyph& glyph = font[code];
    const bool blank = glyph == Glyph{};
    EXPECT_EQ(blank, code == 0x00 || code == 0x20 || code == 0xFF) << "code " << code;
    if (blank) continue;
    const auto [it, fresh] = first_with.emplace(glyph, static_cast<std::uint8_t>(code));
    EXPECT_TRUE(fresh) << "codes " << unsigned{it->second} << " and " << code << " look alike";
  }
}

// In the box-drawing glyphs B3-DA, a scan line that no horizontal stroke crosses holds only
// vertical strokes: each two pixels wide, the single line in columns 3-4 as in │ and the
// double lines in 2-3 and 5-6 as in ║, so that every frame joins whichever glyphs build it.
TEST(FontTest, BoxDrawingStrokesAreTwoPixelsWideAndLineUp) {
  const auto runs_of = [](std::uint8_t line) {
    std::vector<std::pair<int, int>> runs;  // first column, width
    for (int x = 0; x < 8; ++x) {
      if ((line & (0x80 >> x)) == 0) continue;
      if (!runs.empty() && runs.back().first + runs.back().second == x) {
        ++runs.back().second;
      } else {
        runs.emplace_back(x, 1);
      }
    }
    return runs;
  };
  EXPECT_EQ(font[0xB3], (Glyph{0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}));  // │
  int vertical_lines = 0;
  for (unsigned code = 0xB3; code <= 0xDA; ++code) {
    for (std::size_t y = 0; y < 8; ++y) {
      const auto runs = runs_of(font[code][y]);
      const bool horizontal =
          std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run.second > 2; });
      if (horizontal) continue;
      for (const auto& [first, width] : runs) {
        ++vertical_lines;
        EXPECT_EQ(width, 2) << "code " << std::hex << code << " line " << y;
        EXPECT_TRUE(first == 2 || first == 3 || first == 5)
            << "code " << std::hex << code << " line " << y << " column " << first;
      }
    }
  }
  EXPECT_GT(vertical_lines, 200);  // the rule was tried on most of the 40 glyphs' lines
}

// --- The table maker ------------------------------------------------------------------------

// Where the compiled-in font lies in the image: it must lie there once, byte for byte.
std::size_t table_offset(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> table;
  for (const Glyph& glyph : font) table.insert(table.end(), glyph.begin(), glyph.end());
  std::vector<std::size_t> found;
  for (auto at = image.begin();
       (at = std::search(at, image.end(), table.begin(), table.end())) != image.end(); ++at) {
    found.push_back(static_cast<std::size_t>(at - image.begin()));
  }
  EXPECT_EQ(found.size(), 1u) << "the font is the BIOS image's table";
  return found.empty() ? 0 : found.front();
}

// Makes the option ROM's bytes sum to 0 again through its last byte, so that only the change
// under test is wrong.
void rebalance(std::vector<std::uint8_t>& image) {
  const std::size_t length = image[2] * 512u;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) sum += image[i];
  image[length - 1] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
}

TEST(FontTableMaker, WritesTheTableTheProgramsAreBuiltWith) {
  testing_support::TempDir dir;
  const auto result = testing_support::run_program(
      {OSMER_MAKE_FONT_TABLE, OSMER_VGA_BIOS, dir.file("font_table.cpp")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing_support::read_file(dir.file("font_table.cpp")),
            testing_support::read_file(OSMER_FONT_TABLE));
}

struct Damage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>& image, std::size_t table)> apply;
  const char* message;  // what the maker's one line must say
  friend void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }
};

class DamagedImageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedImageTest, IsRefusedWithAClearMessage) {
  const Damage& damage = GetParam();
  std::vector<std::uint8_t> image = read_bytes(OSMER_VGA_BIOS);
  ASSERT_GT(image.size(), 4096u);
  const std::size_t table = table_offset(image);
  damage.apply(image, table);

  testing_support::TempDir dir;
  const std::string copy = dir.file("vgabios.bin");
  write_bytes(copy, image);
  const std::string output = dir.file("font_table.cpp");
  write_bytes(output, {'o', 'l', 'd'});  // a table of an earlier build goes too
  const auto result = testing_support::run_program({OSMER_MAKE_FONT_TABLE, copy, output});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("make_font_table: the VGA font cannot be made: "))
      << result.err;
  EXPECT_NE(result.err.find(damage.message), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_FALSE(std::ifstream(output).good()) << "no table is left for the build";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImageTest,
    ::testing::Values(
        // One byte of a glyph that no landmark checks: the ROM's checksum catches it.
        Damage{"GlyphByte",
               [](auto& image, std::size_t table) { image[table + 'e' * 8 + 3] ^= 0x10; },
               "modulo 256, not 0 (the option ROM checksum)"},
        // One byte of the A, the checksum made good: no table is found.
        Damage{"LandmarkByte",
               [](auto& image, std::size_t table) {
                 image[table + 'A' * 8 + 4] = 0xCC;
                 rebalance(image);
               },
               "holds no 8x8 font table"},
        Damage{"SolidBlockByte",
               [](auto& image, std::size_t table) {
                 image[table + 0xDB * 8 + 7] = 0xFE;
                 rebalance(image);
               },
               "holds no 8x8 font table"},
        // A second copy of the table elsewhere in the ROM: which one is the font is unclear.
        Damage{"TableTwice",
               [](auto& image, std::size_t table) {
                 const std::size_t elsewhere = table + 0x4000;
                 ASSERT_LE(elsewhere + 2048, image[2] * 512u - 1);
                 std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(table), 2048,
                             image.begin() + static_cast<std::ptrdiff_t>(elsewhere));
                 rebalance(image);
               },
               "holds 2 places that look like the 8x8 font table"},
        Damage{"NoSignature", [](auto& image, std::size_t) { image[1] = 0x00; },
               "does not start with the option ROM signature 55 AA"},
        Damage{"CutShort", [](auto& image, std::size_t) { image.resize(image.size() / 2); },
               "is cut short or damaged"},
        Damage{"Empty", [](auto& image, std::size_t) { image.clear(); },
               "does not start with the option ROM signature 55 AA"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FontTableMaker, RefusesAMissingImage) {
  testing_support::TempDir dir;
  const auto result = testing_support::run_program(
      {OSMER_MAKE_FONT_TABLE, dir.file("missing.bin"), dir.file("font_table.cpp")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot open " + dir.file("missing.bin")), std::string::npos)
      << result.err;
}

}  // namespace
