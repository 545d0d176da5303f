// The notice of a terminal too small for the picture: one line that fits whatever width the
// terminal has, and says how to make room for as long as there is room to say it.

#include <gtest/gtest.h>

#include <string>

#include "console/terminal/tty.h"

namespace {

using console::terminal::Size;
using console::terminal::too_small_text;

TEST(TooSmallNotice, IsOneLineOfPlainTextThatFitsEveryWidth) {
  for (int columns = 1; columns <= 300; ++columns) {
    for (const int rows : {1, 24, 49, 1000}) {
      const std::string text = too_small_text({columns, rows});
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows) + ": " + text);
      EXPECT_FALSE(text.empty());
      EXPECT_LE(text.size(), static_cast<std::size_t>(columns));
      for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain text";
    }
  }
}

struct Form {
  Size size;
  std::string text;
};

class TooSmallNoticeForms : public testing::TestWithParam<Form> {};

TEST_P(TooSmallNoticeForms, SaysAsMuchAsFits) {
  EXPECT_EQ(too_small_text(GetParam().size), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TooSmallNoticeForms,
    testing::Values(
        Form{{200, 40},
             "osmer needs 80x50, this terminal is 200x40: enlarge it or make the font smaller "
             "(Ctrl and minus in most terminals), or press Ctrl-C"},
        Form{{100, 30},
             "osmer needs 80x50, this is 100x30: enlarge it or make the font smaller (Ctrl and "
             "minus), or Ctrl-C"},
        Form{{80, 24},
             "osmer needs 80x50, this is 80x24: enlarge it, smaller font (Ctrl -) or Ctrl-C"},
        Form{{60, 20}, "osmer needs 80x50: enlarge, smaller font (Ctrl -) or Ctrl-C"},
        Form{{40, 12}, "needs 80x50: enlarge, Ctrl - or Ctrl-C"},
        Form{{20, 5}, "needs 80x50: Ctrl -"}, Form{{13, 5}, "80x50: Ctrl -"}, Form{{5, 2}, "80x50"},
        // A terminal that does not say its size gets it all.
        Form{{0, 0},
             "osmer needs 80x50, this terminal is 0x0: enlarge it or make the font smaller "
             "(Ctrl and minus in most terminals), or press Ctrl-C"}),
    [](const testing::TestParamInfo<Form>& test) {
      return std::to_string(test.param.size.columns) + "x" + std::to_string(test.param.size.rows);
    });

}  // namespace
