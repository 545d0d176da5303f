// The notice of a terminal too small for the picture: one line that fits whatever width the
// terminal has, and says how to make room for as long as there is room to say it: a
// terminal's zoom keys, or on the Linux console the setfont command that loads osmer's font.

#include <gtest/gtest.h>

#include <string>

#include "console/terminal/tty.h"

namespace {

using console::terminal::notice_reader_for;
using console::terminal::NoticeReader;
using console::terminal::Size;
using console::terminal::too_small_text;

TEST(TooSmallNotice, IsOneLineOfPlainTextThatFitsEveryWidth) {
  for (const NoticeReader reader : {NoticeReader::terminal, NoticeReader::linux_console}) {
    for (int columns = 1; columns <= 300; ++columns) {
      for (const int rows : {1, 24, 25, 49, 1000}) {
        const std::string text = too_small_text({columns, rows}, reader);
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows) + ": " + text);
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), static_cast<std::size_t>(columns));
        for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain text";
        // On the console the whole command is there wherever it fits, and no zoom key is.
        if (reader == NoticeReader::linux_console) {
          EXPECT_EQ(text.find("Ctrl -"), std::string::npos);
          if (columns >= 20) {
            EXPECT_NE(text.find("setfont osmer-vga8x8"), std::string::npos);
          }
        }
      }
    }
  }
}

TEST(TooSmallNotice, NamesTheConsoleFontForTheLinuxConsoleAlone) {
  for (const char* term : {"linux", "linux-16color", "linux-m1"}) {
    EXPECT_EQ(notice_reader_for(term), NoticeReader::linux_console) << term;
  }
  for (const char* term : {"xterm", "xterm-256color", "linuxish", "vt100", "screen.linux", ""}) {
    EXPECT_EQ(notice_reader_for(term), NoticeReader::terminal) << term;
  }
  EXPECT_EQ(notice_reader_for(nullptr), NoticeReader::terminal);
}

struct Form {
  Size size;
  std::string text;
  NoticeReader reader = NoticeReader::terminal;
};

class TooSmallNoticeForms : public testing::TestWithParam<Form> {};

TEST_P(TooSmallNoticeForms, SaysAsMuchAsFits) {
  EXPECT_EQ(too_small_text(GetParam().size, GetParam().reader), GetParam().text);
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

// The Linux console at the sizes it boots in: VGA text at 80x25 (also 80x28 and 80x30 with
// other BIOS fonts), a framebuffer of 640x480 or 1024x768 with the usual 8x16 font, one of
// 1920x1080 with a large font; and what is left when the width is small.
INSTANTIATE_TEST_SUITE_P(
    LinuxConsole, TooSmallNoticeForms,
    testing::Values(
        Form{{80, 25},
             "osmer needs 80x50, this is 80x25: Ctrl-C, setfont osmer-vga8x8, then osmer again",
             NoticeReader::linux_console},
        Form{{80, 30},
             "osmer needs 80x50, this is 80x30: Ctrl-C, setfont osmer-vga8x8, then osmer again",
             NoticeReader::linux_console},
        Form{{128, 48},
             "osmer needs 80x50, this console is 128x48: press Ctrl-C, load osmer's font with "
             "setfont osmer-vga8x8 and start osmer again",
             NoticeReader::linux_console},
        Form{{60, 33},
             "osmer needs 80x50: Ctrl-C, setfont osmer-vga8x8, osmer again",
             NoticeReader::linux_console},
        Form{{41, 25}, "needs 80x50: Ctrl-C, setfont osmer-vga8x8", NoticeReader::linux_console},
        Form{{34, 25}, "needs 80x50: setfont osmer-vga8x8", NoticeReader::linux_console},
        Form{{20, 10}, "setfont osmer-vga8x8", NoticeReader::linux_console},
        Form{{10, 10}, "setfont os", NoticeReader::linux_console}),
    [](const testing::TestParamInfo<Form>& test) {
      return "console_" + std::to_string(test.param.size.columns) + "x" +
             std::to_string(test.param.size.rows);
    });

}  // namespace
