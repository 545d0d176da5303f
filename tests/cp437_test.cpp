/*
 * Checks the code page 437 table from two sides: chosen codes must come out of cp437_to_unicode
 * and append_utf8 as the expected UTF-8 text, and a sweep over the whole byte range must not yield
 * a control character.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/vga/cp437.h"
#include "support/case_name.h"

namespace {

using console::vga::append_utf8;
using console::vga::cp437_to_unicode;

struct GlyphCase {
  std::uint8_t code;
  const char* utf8;
};

// The cast to int matters: a uint8_t would be streamed as a character, not as a number.
void PrintTo(const GlyphCase& c, std::ostream* os) {
  *os << "0x" << std::hex << int{c.code};
}

class Cp437 : public testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437, MapsToTheCardsGlyph) {
  std::string out;
  append_utf8(out, cp437_to_unicode(GetParam().code));
  EXPECT_EQ(out, GetParam().utf8) << "code 0x" << std::hex << int{GetParam().code};
}

// Control codes are the card's symbols, and the bytes the intro uses map as they show.
INSTANTIATE_TEST_SUITE_P(Codes, Cp437,
                         testing::Values(GlyphCase{0x00, " "}, GlyphCase{0x01, "☺"},
                                         GlyphCase{0x09, "○"}, GlyphCase{0x0A, "◙"},
                                         GlyphCase{0x1B, "←"}, GlyphCase{0x41, "A"},
                                         GlyphCase{0x7F, "⌂"}, GlyphCase{0x84, "ä"},
                                         GlyphCase{0x94, "ö"}, GlyphCase{0xAD, "¡"},
                                         GlyphCase{0xC4, "─"}, GlyphCase{0xDB, "█"},
                                         GlyphCase{0xEE, "ε"}, GlyphCase{0xFF, "\u00A0"}),
                         testing_support::PrintedName{});

TEST(Cp437, NoCodeMapsToAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = cp437_to_unicode(static_cast<std::uint8_t>(code));
    // The upper bound stops short of U+00A0, since code 0xFF legitimately maps to that no-break
    // space.
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "code " << code;
  }
}

}  // namespace
