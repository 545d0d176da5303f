/*
 * Runs the program at OSMER_CAPTURE with many command lines and checks its exit status, its two
 * output streams and the files it leaves. Each run goes through capture(), which puts the
 * program's path before the arguments, and tests that name output files keep them in a TempDir of
 * their own. Tables of cases drive the parameterised suites; in those of UsageCase an argument
 * that starts with @ stands for a file in that directory. Status 0 is success, 2 a refused command
 * line and 1 a file that could not be written. The QuotedName suite calls capture::quoted directly
 * instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "capture/quoted.h"
#include "support/case_name.h"
#include "support/fresh_process.h"
#include "support/run_program.h"

namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

// The arguments are taken by value, so putting the program's path in front leaves the caller's
// list as it was.
testing_support::ProgramResult capture(std::vector<std::string> args) {
  args.insert(args.begin(), OSMER_CAPTURE);
  return run_program(args);
}

// Splits at line feeds and drops them. A final line feed adds no extra entry: "a\n\nb\n" gives
// three lines and "" gives none, so a count of 1 means one line of text, ended or not.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `info` is the expected line without its line feed, which the test adds before comparing the
// whole output.
struct InfoCase {
  const char* point;
  const char* info;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as InfoCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.point;
}

class CaptureInfo : public testing::TestWithParam<InfoCase> {};

// Fire and end points stand at the start of a refresh. The pauses end at 3996 + 6666 = 10662 ms,
// and the next refresh is number 748 at 748 x 14.268 = 10672.5 ms, reported without its fraction
// as 10672.
TEST_P(CaptureInfo, ReportsWhereTheShowStands) {
  TempDir dir;
  const auto result = capture({"--info", GetParam().point, dir.file("x.bin")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(GetParam().info) + "\n");
  // A .bin is the bare screen: 50 rows of 80 cells, two bytes a cell, 8000 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.file("x.bin")), 8000u);
}

// The times follow the pauses (6 x 666 ms, then 6666 ms) and the 70.087 Hz refresh that
// paces the fire; the draws follow the waves (4000 each) and the kindling (80).
INSTANTIATE_TEST_SUITE_P(
    Points, CaptureInfo,
    testing::Values(
        InfoCase{"start", "point=start time_ms=0 cursor=0,0 frames=0 draws=0"},
        InfoCase{"wave:1", "point=wave:1 time_ms=0 cursor=0,0 frames=0 draws=4000"},
        InfoCase{"wave:6", "point=wave:6 time_ms=3330 cursor=0,0 frames=0 draws=24000"},
        InfoCase{"credits", "point=credits time_ms=3996 cursor=3,0 frames=0 draws=24000"},
        InfoCase{"fire:0", "point=fire:0 time_ms=10672 cursor=3,0 frames=0 draws=24080"},
        InfoCase{"end", "point=end time_ms=10672 cursor=35,0 frames=0 draws=24080"}),
    testing_support::PrintedName{});

// One refresh after fire:0: 749 x 14.268 = 10686.8 ms, shown as 10686. The draws leave 24172 -
// 24000 - 80 - 80 = 12 re-kindled columns, so a change in the fire's random sequence or in its
// order of draws shows up here.
TEST(Capture, FirstFrameDrawsOncePerColumnAndOncePerRekindle) {
  TempDir dir;
  const auto result = capture({"--info", "fire:1", dir.file("x.bin")});
  ASSERT_EQ(result.status, 0) << result.err;
  // 24000 for the waves, 80 to kindle, 80 for the columns, and one per re-kindled column.
  EXPECT_EQ(result.out, "point=fire:1 time_ms=10686 cursor=3,0 frames=1 draws=24172\n");
}

TEST(Capture, ClosingTextLandsWhereTheTabsAndLineFeedsPutIt) {
  TempDir dir;
  const auto result = capture({"--info", "end:5", dir.file("end.txt"), dir.file("end.bin")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The spaces on both sides make the match exact: "frames=5 " cannot match frames=50. The draws
  // are left out of the comparison.
  EXPECT_NE(result.out.find(" cursor=35,0 frames=5 "), std::string::npos) << result.out;

  // The whole vector is compared, so the .txt must have exactly 50 lines, with blank rows present
  // as empty lines and no spaces after the text.
  std::vector<std::string> expected(50);
  expected[3] = std::string(20, ' ') + "joohh den suckade mutta huu keers";
  expected[7] = std::string(14, ' ') + "voutatkaa kaikki tätä ni oootte lameja";
  expected[11] = std::string(14, ' ') + "tää on niin paskaa ettei mitään rajaa";
  expected[15] = std::string(20, ' ') + "jooh ja se fleimiki oli tarmin tekemä että terve vaan";
  expected[26] = std::string(32, ' ') + "wähä mää oon guru";
  EXPECT_EQ(lines_of(read_file(dir.file("end.txt"))), expected);

  const std::string bin = read_file(dir.file("end.bin"));
  ASSERT_EQ(bin.size(), 8000u);
  // Odd offsets are the attribute bytes; the character of each cell comes just before its
  // attribute.
  for (std::size_t offset = 1; offset < bin.size(); offset += 2) {
    ASSERT_EQ(bin[offset], 0x07) << "the cleared screen is light grey on black";
  }
  // Row 26, column 32 starts at byte 2 * (2080 + 32) = 4224. The .bin holds ä as the single code
  // page 437 byte 0x84, while the .txt holds it as UTF-8.
  EXPECT_EQ(bin.substr(2 * (80 * 26 + 32), 8), std::string("w\x07\x84\x07h\x07\x84\x07", 8));
}

TEST(Capture, CreditsShowOverTheWavesInTheirColours) {
  TempDir dir;
  ASSERT_EQ(capture({"credits", dir.file("c.txt"), dir.file("c.bin")}).status, 0);
  const auto lines = lines_of(read_file(dir.file("c.txt")));
  ASSERT_EQ(lines.size(), 50u);
  // rfind with position 0 tests for a prefix. What follows the credits on these rows is not
  // compared.
  EXPECT_EQ(lines[0].rfind(" tää on virallinen introskabakompointro", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(" koodannut by Hurmokki", 0), 0u);
  EXPECT_EQ(lines[2].rfind(" kriittejä:kuvo tarmi", 0), 0u);
  for (std::size_t row = 43; row < 50; ++row) EXPECT_EQ(lines[row], "") << "row " << row;
  const std::string bin = read_file(dir.file("c.bin"));
  // Byte 1 is the attribute of the top left cell. The cast matters where char is signed: 0xEE
  // would read as -18 and never equal 238.
  EXPECT_EQ(static_cast<std::uint8_t>(bin[1]), 0xEE) << "(0, 0) keeps its wave colour";
}

TEST(Capture, SameMomentGivesTheSameBytesEveryRun) {
  TempDir dir;
  ASSERT_EQ(capture({"fire:300", dir.file("a.bin")}).status, 0);
  ASSERT_EQ(capture({"fire:300", dir.file("b.bin")}).status, 0);
  EXPECT_EQ(read_file(dir.file("a.bin")), read_file(dir.file("b.bin")));
  // The next frame must differ; otherwise the equality above would also hold for a program that
  // ignored the frame number.
  ASSERT_EQ(capture({"fire:301", dir.file("c.bin")}).status, 0);
  EXPECT_NE(read_file(dir.file("a.bin")), read_file(dir.file("c.bin")));
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
// `says` is a piece of the expected message, not all of it.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CaptureUsage, IsRefusedWithOneLineAndStatus2) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  // The directory exists only while the test runs, so the table cannot hold real paths: "@x.bin"
  // becomes x.bin inside it. The loop edits a copy, as the parameter is const.
  for (auto& arg : args) {
    if (arg.rfind("@", 0) == 0) arg = dir.file(arg.substr(1));
  }
  const auto result = capture(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // This also covers the names that contain a line feed: if one were printed raw, the message
  // would split into two lines.
  EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is written";
}

// Several values sit just past a limit: 4294967296 is 2^32, and 18446744073709551616 is 2^64,
// which would wrap to 0 in 64 bits. 1000001/1000000 is a rate of about 1, so it is the size of its
// numerator that gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureUsage,
    testing::Values(
        UsageCase{"nothing", {}, "missing POINT"},
        UsageCase{"unknown_point", {"middle", "@x.bin"}, "start, wave:K (K = 1..6), credits"},
        UsageCase{"wave_0", {"wave:0", "@x.bin"}, "bad POINT 'wave:0'"},
        UsageCase{"wave_7", {"wave:7", "@x.bin"}, "bad POINT"},
        UsageCase{"negative_frame", {"fire:-1", "@x.bin"}, "bad POINT"},
        UsageCase{"plus_frame", {"fire:+1", "@x.bin"}, "bad POINT"},
        UsageCase{"frame_not_a_number", {"fire:x", "@x.bin"}, "bad POINT"},
        // Too large a count says how large it may be.
        UsageCase{"frame_too_large",
                  {"fire:4294967296", "@x.bin"},
                  "bad POINT 'fire:4294967296'; N is at most 4294967295"},
        UsageCase{"end_too_large",
                  {"end:99999999999999999999", "@x.bin"},
                  "bad POINT 'end:99999999999999999999'; N is at most 4294967295"},
        UsageCase{"empty_count", {"end:", "@x.bin"}, "bad POINT"},
        UsageCase{"credits_with_count", {"credits:1", "@x.bin"}, "bad POINT"},
        UsageCase{"missing_file", {"end"}, "missing FILE"},
        UsageCase{"unknown_ending", {"end", "@x.jpg"}, "the ending must be .bin, .txt, .png"},
        UsageCase{"no_ending", {"end", "@x"}, "the ending must be .bin, .txt, .png"},
        UsageCase{"one_bad_of_two", {"end", "@a.bin", "@b.doc"}, "b.doc"},
        UsageCase{"unknown_option", {"--fast", "end", "@x.bin"}, "unknown option '--fast'"},
        // Limits are named where they bite.
        UsageCase{"fps_above_the_limits",
                  {"--fps", "1000001", "end", "@x.gif"},
                  "bad --fps '1000001'; it is a whole number N or a fraction N/D, each at most "
                  "1000000 in lowest terms; the highest rate is 50 for a .gif and the refresh "
                  "rate, 283220/4041 (70.0866), for a video"},
        UsageCase{"fps_parts_above_the_limit",
                  {"--fps", "1000001/1000000", "end", "@x.gif"},
                  "each at most 1000000 in lowest terms"},
        UsageCase{"fps_beyond_64_bits",
                  {"--fps", "18446744073709551616", "end", "@x.gif"},
                  "each at most 1000000"},
        UsageCase{"seventeen_files",
                  {"end", "@1.bin", "@2.bin", "@3.bin", "@4.bin", "@5.bin", "@6.bin", "@7.bin",
                   "@8.bin", "@9.bin", "@10.bin", "@11.bin", "@12.bin", "@13.bin", "@14.bin",
                   "@15.bin", "@16.bin", "@17.bin"},
                  "name 16 files at most"},
        // What a terminal would act on is shown as escapes, on the message's one line.
        UsageCase{"unsafe_name",
                  {"start", "@\x1b]0;pwned\a\x1b[2J\n\xff.xyz"},
                  "/'$'\\033'']0;pwned'$'\\a\\033''[2J'$'\\n\\377''.xyz': the ending must be"},
        UsageCase{"unsafe_name_of_a_gif_too_large",
                  {"--scale", "3", "credits", "@\x1b]0;pwned\a\n.gif"},
                  "/'$'\\033'']0;pwned'$'\\a\\n''.gif' at 2160x1200; the largest .gif is"},
        UsageCase{
            "unsafe_option", {"--f\x1b[2J", "end", "@x.bin"}, "unknown option '--f'$'\\033''[2J'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Capture, UnwritableFileIsNamedAndLeavesNothingBehind) {
  TempDir dir;
  // A directory already holding the name makes this output fail even though its parent can be
  // written; no/such.bin fails because its parent does not exist.
  std::filesystem::create_directory(dir.file("taken.bin"));
  const auto result =
      capture({"end", dir.file("good.txt"), dir.file("taken.bin"), dir.file("no/such.bin")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write '" + dir.file("taken.bin") + "'"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("cannot write '" + dir.file("no/such.bin") + "'"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing. good.txt
  // must be there: a failure of one output does not undo another.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"good.txt", "taken.bin"})) << "no temporary files";
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.bin")));
}

// Sixteen files are the most a run takes, and it takes them.
TEST(Capture, WritesSixteenFilesFromOneRun) {
  TempDir dir;
  std::vector<std::string> args{"end"};
  for (int i = 1; i <= 16; ++i) args.push_back(dir.file(std::to_string(i) + ".bin"));
  const auto result = capture(args);
  EXPECT_EQ(result.status, 0) << result.err;
  // Every file must hold the full screen, so a run that merely created the later ones would fail.
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(read_file(dir.file(std::to_string(i) + ".bin")).size(), 8000u) << i;
  }
}

#if OSMER_VIDEO
// Rates at the limits are taken: each part of a fraction may be 1000000 itself, and a rate
// may be as low as 1 and as high as the refresh rate (50 for a .gif).
class CaptureRateAtTheLimit : public testing::TestWithParam<UsageCase> {};

TEST_P(CaptureRateAtTheLimit, IsTaken) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  for (auto& arg : args) {
    if (arg.rfind("@", 0) == 0) arg = dir.file(arg.substr(1));
  }
  const auto result = capture(args);
  EXPECT_EQ(result.status, 0) << result.err;
  // Standard error must be empty too, so a rate at the limit may not even draw a warning.
  EXPECT_EQ(result.err, "");
}

// 2000000/33334 reduces to 1000000/16667, about 59.999, so its parts are within the limit once in
// lowest terms.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRateAtTheLimit,
    testing::Values(
        UsageCase{"numerator_1000000", {"--fps", "1000000/16667", "start", "@x.mkv"}, ""},
        UsageCase{"denominator_1000000", {"--fps", "1000000/1000000", "start", "@x.mkv"}, ""},
        UsageCase{"lowest_terms_at_1000000", {"--fps", "2000000/33334", "start", "@x.mkv"}, ""},
        UsageCase{"one_frame_a_second", {"--fps", "1", "start", "@x.mkv"}, ""},
        UsageCase{"the_refresh_rate", {"--fps", "283220/4041", "start", "@x.mkv"}, ""},
        UsageCase{"gif_at_50", {"--fps", "50", "start", "@x.gif"}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The help's own fraction for the refresh rate, not in lowest terms, is a rate.
TEST(Capture, TakesTheRefreshRateAsTheHelpWritesIt) {
  TempDir dir;
  // Dividing both parts by 100 gives 283220/4041. The numerator as written is above 1000000, so
  // this fails if the limit is applied before reducing.
  const auto result = capture({"--fps", "28322000/404100", "start", dir.file("x.mkv")});
  EXPECT_EQ(result.status, 0) << result.err;
}
#endif

struct QuotedCase {
  const char* name;
  std::string raw;
  std::string quoted;
};

void PrintTo(const QuotedCase& c, std::ostream* os) {
  *os << c.name;
}

class QuotedName : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedName, ShowsWhatATerminalWouldActOnAsEscapes) {
  // Before ::, name lookup ignores functions, so this names the capture namespace and not the
  // helper function above.
  EXPECT_EQ(capture::quoted(GetParam().raw), GetParam().quoted);
}

// Plain stretches stand in '...' and escaped bytes in $'...' as octal, which a shell joins into
// one word; a name that begins with an escape starts with an empty ''. Valid UTF-8 stays as it is,
// but U+009B (C2 9B) is a control and is escaped byte by byte. Its literal is split because the 2
// would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Names, QuotedName,
    testing::Values(QuotedCase{"plain", "a b.png", "'a b.png'"},
                    QuotedCase{"quote", "it's.png", "'it'\\''s.png'"},
                    QuotedCase{"utf8", "\xc3\xa9t\xc3\xa9.png", "'\xc3\xa9t\xc3\xa9.png'"},
                    QuotedCase{"escape_first", "\x1b[2J", "''$'\\033''[2J'"},
                    QuotedCase{"controls", "a\tb\rc\x7f", "'a'$'\\t''b'$'\\r''c'$'\\177'"},
                    QuotedCase{"c1_control",
                               "a\xc2\x9b"
                               "2J",
                               "'a'$'\\302\\233''2J'"},
                    QuotedCase{"truncated_utf8", "a\xc3", "'a'$'\\303'"},
                    QuotedCase{"overlong_utf8", "\xc0\xaf", "''$'\\300\\257'"},
                    QuotedCase{"surrogate", "\xed\xa0\x80", "''$'\\355\\240\\200'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Capture, HelpExplainsEveryPointAndEnding) {
  const auto result = capture({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* word : {"start", "wave:K", "credits", "fire:N", "end:N", ".bin", ".txt",
                           "--info", "time_ms=T cursor=ROW,COL frames=N draws=D",
                           "every file named, 16 at most", "each part at most 1000000"}) {
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every word the help lacks.
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
