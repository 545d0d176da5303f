// The programs' --version: the project's one version, printed without running the show.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using testing_support::run_program;
using testing_support::TempDir;

struct VersionCase {
  std::string name;
  std::vector<std::string> argv;
  std::string out;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<VersionCase> version_cases() {
  std::vector<VersionCase> cases{
      {"capture", {OSMER_CAPTURE, "--version"}, std::string("osmer-capture ") + OSMER_VERSION},
      // --version wins over a capture, like --help: nothing is written.
      {"capture_before_a_point",
       {OSMER_CAPTURE, "--version", "end", "never.bin"},
       std::string("osmer-capture ") + OSMER_VERSION},
  };
#ifdef OSMER_WINDOW
  // No display: the version needs none, so no window is tried.
  cases.push_back(
      {"window",
       {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", OSMER_WINDOW, "--version"},
       std::string("osmer-window ") + OSMER_VERSION});
#endif
  return cases;
}

class Version : public testing::TestWithParam<VersionCase> {};

TEST_P(Version, PrintsTheProjectVersion) {
  TempDir dir;
  std::vector<std::string> argv = GetParam().argv;
  for (auto& arg : argv) {
    if (arg == "never.bin") arg = dir.file(arg);
  }
  const auto result = run_program(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().out + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.bin")));
}

// A version that cannot be written is an error: one line and status 1, like any other output.
TEST_P(Version, ThatCannotBeWrittenFails) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const auto& arg : GetParam().argv) argv.push_back(arg == "never.bin" ? "/dev/null" : arg);
  const auto result = run_program(argv);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("cannot write to standard output: No space left on device\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, Version, testing::ValuesIn(version_cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
