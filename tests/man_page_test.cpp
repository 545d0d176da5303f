// The manual pages as installed: clean under mandoc's linter and groff's warnings, rendered
// with their names and version, and osmer-capture(1) documenting every point, file ending and
// option that `osmer-capture --help` lists (read from --help itself, so the two cannot drift).

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::run_program;

std::string page_path(const std::string& name, const char* ending) {
  return std::string(OSMER_MAN_PAGE_DIR) + "/" + name + ".1" + ending;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The page as a reader sees it: mandoc's rendering without its overstrikes (bold and
// underline are drawn as "c\bc" and "_\bc"), wide enough that nothing is broken or hyphenated.
std::string rendered(const std::string& name) {
  const auto result = run_program({OSMER_MANDOC, "-Tutf8", "-Owidth=250", page_path(name, ".gz")});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string text;
  for (const char c : result.out) {
    if (c == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += c;
    }
  }
  return text;
}

std::string name_for_test(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

class ManPage : public testing::TestWithParam<std::string> {};

TEST_P(ManPage, LintsCleanWithMandoc) {
  // The compressed page, as installed; mandoc reads it as man(1) would.
  const auto result =
      run_program({OSMER_MANDOC, "-Tlint", "-Wwarning", page_path(GetParam(), ".gz")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
}

TEST_P(ManPage, GivesGroffNoWarning) {
  const auto result = run_program({OSMER_GROFF, "-man", "-ww", "-z", page_path(GetParam(), "")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

TEST_P(ManPage, RendersItsNameSectionsAndVersion) {
  const std::string text = rendered(GetParam());
  for (const std::string& section :
       {std::string("NAME\n       ") + GetParam() + " - ", std::string("\nSYNOPSIS\n"),
        std::string("\nDESCRIPTION\n"), std::string("\nEXIT STATUS\n"),
        std::string("\nENVIRONMENT\n"), std::string("\nEXAMPLES\n"), std::string("\nSEE ALSO\n"),
        std::string("osmer ") + OSMER_VERSION}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
}

INSTANTIATE_TEST_SUITE_P(Installed, ManPage, testing::ValuesIn(split(OSMER_MAN_PAGES, ',')),
                         [](const auto& test) { return name_for_test(test.param); });

// One entry of --help: a line indented by two spaces under a heading, its first word the term.
struct HelpEntry {
  std::string heading;
  std::string term;
};

void PrintTo(const HelpEntry& entry, std::ostream* os) {
  *os << entry.heading << ": " << entry.term;
}

std::vector<HelpEntry> help_entries() {
  const auto result = run_program({OSMER_CAPTURE, "--help"});
  std::vector<HelpEntry> entries;
  std::string heading;
  for (const std::string& line : split(result.out, '\n')) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      heading = line.substr(0, line.find_first_of(" ,"));
    } else if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
      entries.push_back({heading, line.substr(2, line.find(' ', 2) - 2)});
    }
  }
  return entries;
}

TEST(CaptureHelp, ListsPointsEndingsAndOptionsForTheManPageCheck) {
  // Should --help change its layout, this says so rather than checking nothing.
  bool point = false, ending = false, help = false;
  for (const auto& entry : help_entries()) {
    point = point || (entry.heading == "POINT" && entry.term == "start");
    ending = ending || (entry.heading == "FILE" && entry.term == ".bin");
    help = help || (entry.heading == "Options" && entry.term == "--help");
  }
  EXPECT_TRUE(point && ending && help) << "osmer-capture --help is no longer read right";
}

class CaptureManPage : public testing::TestWithParam<HelpEntry> {};

// Documented means an entry of its own: a line of the rendered page that starts with the term.
TEST_P(CaptureManPage, DocumentsWhatHelpLists) {
  const std::string& term = GetParam().term;
  static const std::string text = rendered("osmer-capture");
  bool found = false;
  for (const std::string& line : split(text, '\n')) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, term.size(), term) != 0) continue;
    const auto after = start + term.size();
    found = found || after == line.size() || line[after] == ' ' || line[after] == ',';
  }
  EXPECT_TRUE(found) << term << " (under " << GetParam().heading
                     << " in --help) has no entry in osmer-capture(1)";
}

INSTANTIATE_TEST_SUITE_P(FromHelp, CaptureManPage, testing::ValuesIn(help_entries()),
                         [](const auto& test) {
                           return name_for_test(test.param.heading + "_" + test.param.term);
                         });

}  // namespace
