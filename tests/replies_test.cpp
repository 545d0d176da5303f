// Telling the terminal's replies from the keys typed around them.

#include "console/terminal/replies.h"

#include <gtest/gtest.h>

namespace {

using console::terminal::ReplyParser;

// An empty result means the parser took each byte as part of a reply or still holds it.
std::string feed(ReplyParser& parser, std::string_view bytes) {
  std::string keys;
  for (const char byte : bytes) parser.feed(static_cast<std::uint8_t>(byte), keys);
  return keys;
}

TEST(ReplyParser, TakesTheRepliesAndNothingElse) {
  ReplyParser parser;
  EXPECT_EQ(feed(parser, "\x1b[?2026;2$y\x1b[7;2R\x1b[?62;22c"), "");
  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.synchronized_output(), true);
  // The cursor report's column decides this: column 2 means the glyph was one column wide, column
  // 3 in the next test means two.
  EXPECT_EQ(parser.ambiguous_narrow(), true);
}

TEST(ReplyParser, KeysAroundTheRepliesStayKeys) {
  ReplyParser parser;
  EXPECT_EQ(feed(parser, "q\x1b[?2026;0$y\x1b[A\x1b[1;3R \x1bOP\x1b[?1;2c"), "q\x1b[A \x1bOP");
  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.synchronized_output(), false);
  EXPECT_EQ(parser.ambiguous_narrow(), false) << "the glyph took two columns";
}

TEST(ReplyParser, ATerminalWithoutDecModeRepliesIsComplete) {
  ReplyParser parser;
  EXPECT_EQ(feed(parser, "\x1b[1;2R\x1b[?1;0c"), "");
  EXPECT_TRUE(parser.complete());
  // With no mode reply the optional stays empty, which differs from the false that state 0 gives.
  EXPECT_FALSE(parser.synchronized_output().has_value());
}

TEST(ReplyParser, AbandoningKeepsHalfASequenceAsKeys) {
  ReplyParser parser;
  // ESC [ may still begin a reply, so the parser holds both bytes until abandon appends them to
  // keys.
  EXPECT_EQ(feed(parser, "\x1b["), "");
  std::string keys;
  parser.abandon(keys);
  EXPECT_EQ(keys, "\x1b[");
  EXPECT_TRUE(parser.complete());
}

}  // namespace
