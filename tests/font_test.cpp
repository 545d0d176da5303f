// The generated VGA font against the console fonts it was made from, read here on their own.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/vga/cp437.h"
#include "console/vga/font.h"

namespace {

using console::vga::font;
using console::vga::Glyph;

// The glyph a version 1 PSF font lists for a code point, as `height` scan lines.
std::vector<std::uint8_t> psf_glyph(const std::string& name, char32_t code_point) {
  const std::string path = std::string(OSMER_CONSOLE_FONTS) + "/" + name + ".psf.gz";
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> chunk{};
  for (int n; (n = gzread(file, chunk.data(), chunk.size())) > 0;) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  gzclose(file);
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) {
    ADD_FAILURE() << path << " is not a PSF1 font";
    return {};
  }
  const std::size_t count = (bytes[2] & 1) != 0 ? 512 : 256;
  const std::size_t height = bytes[3];
  std::size_t glyph = 0;
  for (std::size_t at = 4 + count * height; at + 1 < bytes.size() && glyph < count; at += 2) {
    const unsigned value =
        static_cast<unsigned>(bytes[at]) | (static_cast<unsigned>(bytes[at + 1]) << 8U);
    if (value == 0xFFFF) {
      ++glyph;
    } else if (value == code_point) {
      const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(4 + glyph * height);
      return {begin, begin + static_cast<std::ptrdiff_t>(height)};
    }
  }
  ADD_FAILURE() << name << " lists no glyph for U+" << std::hex
                << static_cast<unsigned>(code_point);
  return {};
}

// How a glyph of the generated font relates to the console font's own.
enum class Taken {
  as_is,     // an 8-line glyph, line for line
  squeezed,  // a 16-line glyph without its repeated lines, standing on the same baseline
  ored,      // a 16-line glyph with its lines ORed in pairs
};

struct KnownGlyph {
  std::uint8_t code;
  const char* font_name;
  char32_t listed_as;  // the code point the font lists the glyph under
  Taken taken = Taken::as_is;
  friend void PrintTo(const KnownGlyph& known, std::ostream* out) {
    *out << "code " << unsigned{known.code} << " from " << known.font_name;
  }
};

// The lines from `first` to `last`, each run of equal lines kept once, blank lines at the top
// left out.
std::vector<std::uint8_t> strokes(const std::uint8_t* first, const std::uint8_t* last) {
  std::vector<std::uint8_t> lines;
  for (const std::uint8_t* line = first; line != last; ++line) {
    if (lines.empty() ? *line == 0 : lines.back() == *line) continue;
    lines.push_back(*line);
  }
  return lines;
}

class KnownGlyphTest : public ::testing::TestWithParam<KnownGlyph> {};

TEST_P(KnownGlyphTest, MatchesTheConsoleFont) {
  const KnownGlyph known = GetParam();
  const std::vector<std::uint8_t> lines = psf_glyph(known.font_name, known.listed_as);
  const Glyph& glyph = font[known.code];
  switch (known.taken) {
    case Taken::as_is:
      ASSERT_EQ(lines.size(), 8u);
      EXPECT_TRUE(std::equal(glyph.begin(), glyph.end(), lines.begin()));
      break;
    case Taken::squeezed:
      // Every stroke above the baseline is kept, in order, and nothing is added; the glyph
      // stands on the 8-line cell's baseline (line 6) as it stood on the tall one's (line 11).
      ASSERT_EQ(lines.size(), 16u);
      EXPECT_EQ(strokes(glyph.data(), glyph.data() + 7), strokes(lines.data(), lines.data() + 12));
      EXPECT_EQ(glyph[6] != 0, lines[11] != 0);
      EXPECT_EQ(glyph[7] != 0, lines[12] != 0) << "the descender";
      break;
    case Taken::ored:
      ASSERT_EQ(lines.size(), 16u);
      for (std::size_t row = 0; row < 8; ++row) {
        EXPECT_EQ(glyph[row], lines[2 * row] | lines[2 * row + 1]) << "line " << row;
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, KnownGlyphTest,
    ::testing::Values(
        KnownGlyph{'A', "FullCyrSlav-VGA8", U'A'},
        KnownGlyph{'L', "FullCyrSlav-VGA8", U'L'},  // the second wave's glyph
        KnownGlyph{'T', "FullCyrSlav-VGA8", U'T'},  // the fourth wave's glyph
        KnownGlyph{0x84, "FullCyrSlav-VGA8", U'ä'}, KnownGlyph{0x94, "FullCyrSlav-VGA8", U'ö'},
        KnownGlyph{0xAD, "FullCyrSlav-VGA8", U'¡'},  // the third wave's glyph
        KnownGlyph{0x01, "FullCyrSlav-VGA8", U'☺'},
        KnownGlyph{0x10, "FullCyrSlav-VGA8", U'▶'},  // ►, as Linux lists it
        KnownGlyph{0xBA, "FullCyrSlav-VGA8", U'║'}, KnownGlyph{0xC4, "FullCyrSlav-VGA8", U'─'},
        KnownGlyph{0xB1, "FullCyrSlav-VGA8", U'▒'}, KnownGlyph{0x86, "Uni2-VGA8", U'å'},
        KnownGlyph{0x9F, "Uni2-VGA8", U'ƒ'},
        // the first wave's glyph: no line repeats, so it keeps all seven
        KnownGlyph{0xEE, "FullGreek-VGA16", U'ε', Taken::squeezed},
        KnownGlyph{0xE0, "FullGreek-VGA16", U'α', Taken::squeezed},
        KnownGlyph{0xE9, "FullGreek-VGA16", U'Θ', Taken::squeezed},
        KnownGlyph{0xED, "FullGreek-VGA16", U'φ', Taken::squeezed},  // with a descender
        KnownGlyph{0xF0, "FullGreek-VGA16", U'≡', Taken::squeezed},
        KnownGlyph{0xE4, "FullGreek-VGA16", U'Σ', Taken::ored}),  // ten lines, none repeated
    [](const auto& test) {
      char name[8];
      std::snprintf(name, sizeof name, "x%02X", test.param.code);
      return std::string(name);
    });

TEST(FontTest, OnlyTheThreeBlankCodesAreBlankAndNoTwoOthersShareAShape) {
  // A shared shape would mean a borrowed look-alike (║ drawn as │, α as ß).
  std::map<Glyph, std::uint8_t> first_with;
  for (unsigned code = 0; code < 256; ++code) {
    const Glyph& glyph = font[code];
    const bool blank = glyph == Glyph{};
    const bool should_be_blank = code == 0x00 || code == 0x20 || code == 0xFF;
    EXPECT_EQ(blank, should_be_blank) << "code " << code;
    if (blank) continue;
    const auto [it, fresh] = first_with.emplace(glyph, static_cast<std::uint8_t>(code));
    EXPECT_TRUE(fresh) << "codes " << unsigned{it->second} << " and " << code << " look alike";
  }
  EXPECT_EQ(font[0xDB], (Glyph{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
