// osmer's Linux console font: read back, every glyph must be the VGA BIOS's and every code
// point osmer sends must lead the console to the right glyph; kbd reads the same table from
// it; and the check finds each way a font can go wrong, among them a font made from a BIOS
// image with one glyph byte changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/vga/console_font.h"
#include "console/vga/cp437.h"
#include "console/vga/font.h"
#include "support/psf2_font.h"
#include "support/run_program.h"

namespace {

using testing_support::console_font_faults;
using testing_support::find_on_path;
using testing_support::Psf2Font;
using testing_support::read_bytes;
using testing_support::write_bytes;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ConsoleFont, HoldsTheBiosGlyphsAndLeadsEveryCodePointOsmerSendsToItsGlyph) {
  // The name the console's notice tells setfont is the installed file's.
  EXPECT_TRUE(std::string(OSMER_CONSOLE_FONT)
                  .ends_with("/" + std::string(console::vga::console_font_name) + ".psf"));
  const std::vector<std::uint8_t> file = read_bytes(OSMER_CONSOLE_FONT);
  EXPECT_EQ(joined(console_font_faults(file, console::vga::font)), "");
  // What is installed is the same font, compressed.
  const auto gzip = find_on_path("gzip");
  ASSERT_TRUE(gzip) << "gzip is not on PATH";
  const auto unpacked = testing_support::run_program({*gzip, "-dc", OSMER_CONSOLE_FONT ".gz"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_TRUE(unpacked.out == std::string(file.begin(), file.end()))
      << "the .gz does not hold the font";
}

// kbd's psfxtable reads fonts with the library setfont loads them with (setfont itself needs
// a console): it must find the same Unicode table and write the font back unchanged.
TEST(ConsoleFont, KbdReadsTheSameTableAndWritesTheFontBackUnchanged) {
  const auto psfxtable = find_on_path("psfxtable");
  if (!psfxtable) {
    GTEST_SKIP() << "psfxtable is not installed (scripts/deps.sh installs kbd)";
  }
  testing_support::TempDir dir;
  const auto result =
      testing_support::run_program({*psfxtable, "-i", OSMER_CONSOLE_FONT, "-ot",
                                    dir.file("table.txt"), "-o", dir.file("font.psf")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_bytes(dir.file("font.psf")) == read_bytes(OSMER_CONSOLE_FONT))
      << "kbd wrote the font back otherwise";

  // "0x041\tU+0041": each glyph and the code points kbd found for it.
  std::istringstream table(testing_support::read_file(dir.file("table.txt")));
  std::vector<std::string> found(256);
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const unsigned long glyph = std::stoul(line.substr(0, tab), nullptr, 16);
    ASSERT_LT(glyph, 256u) << line;
    found[glyph] = line.substr(tab + 1);
  }
  for (unsigned code = 0; code < 256; ++code) {
    char expected[16] = "";
    if (code != 0x00) {  // blank, as 0x20 is: space names 0x20 alone
      std::snprintf(
          expected, sizeof expected, "U+%04x",
          static_cast<unsigned>(console::vga::cp437_to_unicode(static_cast<std::uint8_t>(code))));
    }
    EXPECT_EQ(found[code], expected) << "glyph " << code;
  }
}

// Makes the option ROM's bytes sum to 0 again through its last byte, so that only the change
// under test is wrong.
void rebalance(std::vector<std::uint8_t>& image) {
  const std::size_t length = image[2] * 512u;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) sum += image[i];
  image[length - 1] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
}

// Where the programs' font lies in the image.
std::size_t table_offset(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> table;
  for (const auto& glyph : console::vga::font)
    table.insert(table.end(), glyph.begin(), glyph.end());
  const auto at = std::search(image.begin(), image.end(), table.begin(), table.end());
  EXPECT_NE(at, image.end()) << "the font is the BIOS image's table";
  return static_cast<std::size_t>(at - image.begin());
}

// A font made by the build's own tool from a copy of the BIOS image with one glyph byte
// changed (the ROM's checksum made good, so the tool takes it).
std::vector<std::uint8_t> font_from_changed_rom(unsigned code, std::size_t line) {
  std::vector<std::uint8_t> image = read_bytes(OSMER_VGA_BIOS);
  image[table_offset(image) + code * 8 + line] ^= 0x10;
  rebalance(image);
  testing_support::TempDir dir;
  write_bytes(dir.file("vgabios.bin"), image);
  const auto result = testing_support::run_program(
      {OSMER_MAKE_CONSOLE_FONT, dir.file("vgabios.bin"), dir.file("font.psf")});
  EXPECT_EQ(result.status, 0) << result.err;
  return read_bytes(dir.file("font.psf"));
}

std::vector<std::uint8_t> changed_font(const std::function<void(Psf2Font&)>& change) {
  std::string error;
  std::optional<Psf2Font> font = testing_support::read_psf2(read_bytes(OSMER_CONSOLE_FONT), error);
  EXPECT_TRUE(font) << error;
  if (!font) return {};
  change(*font);
  return testing_support::write_psf2(*font);
}

struct Fault {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  const char* found;  // what the check must say
  friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

class BrokenConsoleFont : public ::testing::TestWithParam<Fault> {};

TEST_P(BrokenConsoleFont, IsFound) {
  const std::string faults = joined(console_font_faults(GetParam().make(), console::vga::font));
  EXPECT_NE(faults.find(GetParam().found), std::string::npos) << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenConsoleFont,
    ::testing::Values(
        Fault{"RomGlyphByteChanged", [] { return font_from_changed_rom('e', 3); },
              "glyph 0x65 differs from the BIOS's glyph 0x65"},
        Fault{"TableEntryMissing",
              [] { return changed_font([](Psf2Font& font) { font.code_points[0x82].clear(); }); },
              "U+00E9, sent for 0x82, is not in the Unicode table"},
        Fault{"CodePointOnTheWrongGlyph",
              [] {
                return changed_font([](Psf2Font& font) {
                  std::swap(font.code_points[0xB0], font.code_points[0xB1]);
                });
              },
              "U+2591, sent for 0xB0, leads to glyph 0xB1, which looks otherwise"},
        Fault{"CodePointOnTwoGlyphs",
              [] {
                return changed_font(
                    [](Psf2Font& font) { font.code_points[0x00].push_back(U'\u263A'); });
              },
              "U+263A names glyphs 0x00 and 0x01"},
        Fault{"GlyphsTwice",
              [] {
                return changed_font([](Psf2Font& font) {
                  font.length = 512;
                  font.glyphs.insert(font.glyphs.end(), font.glyphs.begin(), font.glyphs.end());
                  font.code_points.resize(512);
                });
              },
              "512 glyphs, not 256"},
        Fault{"SixteenLines",
              [] {
                return changed_font([](Psf2Font& font) {
                  font.height = 16;
                  font.glyph_bytes = 16;
                  font.length = 128;
                  font.code_points.resize(128);
                });
              },
              "glyphs of 8x16 in 16 bytes, not 8x8 in 8"},
        Fault{"NoUnicodeTable",
              [] {
                return changed_font([](Psf2Font& font) {
                  font.flags = 0;
                  font.code_points.clear();
                });
              },
              "no Unicode table"},
        Fault{"TableCutShort",
              [] {
                std::vector<std::uint8_t> file = read_bytes(OSMER_CONSOLE_FONT);
                file.pop_back();
                return file;
              },
              "the Unicode table ends before glyph 255's entry"},
        Fault{"NotAFont", [] { return std::vector<std::uint8_t>(4000, 0x36); }, "not a PSF2 font"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ConsoleFontMaker, RefusesADamagedImageInOneLineAndLeavesNoFont) {
  std::vector<std::uint8_t> image = read_bytes(OSMER_VGA_BIOS);
  image[table_offset(image) + 'e' * 8 + 3] ^= 0x10;  // the checksum left wrong
  testing_support::TempDir dir;
  write_bytes(dir.file("vgabios.bin"), image);
  const std::string output = dir.file("font.psf");
  write_bytes(output, {'o', 'l', 'd'});  // a font of an earlier build goes too
  const auto result =
      testing_support::run_program({OSMER_MAKE_CONSOLE_FONT, dir.file("vgabios.bin"), output});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("make_console_font: the console font cannot be made: "))
      << result.err;
  EXPECT_NE(result.err.find("(the option ROM checksum)"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_FALSE(std::ifstream(output).good()) << "no font is left to be installed";
}

}  // namespace
