// osmer-capture when writing goes wrong: every ending against every fault, with the exit
// status and what is left on disk afterwards; a long capture's progress and its memory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildEnd;
using testing_support::ChildProcess;
using testing_support::ChildSetup;
using testing_support::read_file;
using testing_support::TempDir;

// A generous bound for a child on a loaded machine (or under a sanitizer).
constexpr std::chrono::seconds patience{120};
constexpr uid_t nobody = 65534;

ChildEnd capture(const std::vector<std::string>& args, const ChildSetup& setup = {},
                 const std::string& program = OSMER_CAPTURE) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, setup);
  return child.wait(patience);
}

// Whether `condition` comes true within the patience, looked at every 20 ms.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Every name under a folder, hidden ones too, relative to it, sorted.
std::vector<std::string> left_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// What a capture of `point` writes to a file of this ending when nothing goes wrong.
std::string good_capture(const std::string& point, const std::string& ending) {
  TempDir dir;
  const std::string file = dir.file("good" + ending);
  const ChildEnd end = capture({point, file});
  EXPECT_EQ(end.status, 0) << end.err;
  return read_file(file);
}

// A point whose capture takes minutes: long enough to be interrupted at leisure.
std::string long_point(const std::string& ending) {
  return ending == ".gif" ? "end:1000000" : "fire:100000000";
}

enum class Fault { file_size_limit, dev_full, ctrl_c, symlink_target, read_only_file, long_name };

struct Case {
  std::string ending;
  Fault fault;
};

std::string name_of(Fault fault) {
  switch (fault) {
    case Fault::file_size_limit:
      return "file_size_limit";
    case Fault::dev_full:
      return "dev_full";
    case Fault::ctrl_c:
      return "ctrl_c";
    case Fault::symlink_target:
      return "symlink_target";
    case Fault::read_only_file:
      return "read_only_file";
    case Fault::long_name:
      return "long_name";
  }
  return {};
}

class CaptureFault : public testing::TestWithParam<std::tuple<std::string, Fault>> {
 protected:
  std::string ending() const { return std::get<0>(GetParam()); }
  TempDir dir_;
};

TEST_P(CaptureFault, EndsWithTheRightStatusAndLeavesNoTemporaryFile) {
  const std::string e = ending();
  switch (std::get<1>(GetParam())) {
    case Fault::file_size_limit: {
      // A write beyond the limit fails as an error (SIGXFSZ would kill the capture).
      ChildSetup setup;
      setup.file_size_limit = 1024;
      const ChildEnd end = capture({"credits", dir_.file("x" + e)}, setup);
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_NE(end.err.find("cannot write '" + dir_.file("x" + e) + "': File too large"),
                std::string::npos)
          << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{});
      break;
    }
    case Fault::dev_full: {
      const std::string link = dir_.file("full" + e);
      fs::create_symlink("/dev/full", link);
      const ChildEnd end = capture({"credits", link});
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_NE(end.err.find("No space left on device"), std::string::npos) << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{"full" + e});
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device itself is never replaced";
      break;
    }
    case Fault::ctrl_c: {
      ChildProcess child({OSMER_CAPTURE, long_point(e), dir_.file("x" + e)});
      // Any capture that takes more than a second says how far it has come.
      ASSERT_TRUE(child.wait_for_err("s left", patience)) << child.err_so_far();
      const std::string progress = child.err_so_far();
      EXPECT_NE(progress.find("osmer-capture: " + dir_.file("x" + e) + ": "), std::string::npos)
          << progress;
      EXPECT_NE(progress.find("%, "), std::string::npos) << progress;
      if (e == ".gif") {
        // The GIF is written as it is made, under a hidden temporary name.
        const auto names = left_in(dir_.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind(".osmer-", 0), 0u) << names[0];
        EXPECT_TRUE(eventually([&] { return fs::file_size(dir_.file(names[0])) > 0; }));
      }
      child.signal(SIGINT);
      const ChildEnd end = child.wait(patience);
      EXPECT_EQ(end.status, 128 + SIGINT) << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{});
      break;
    }
    case Fault::symlink_target: {
      // chain -> link -> real/target: the target gets the capture, the links stay links.
      fs::create_directory(dir_.file("real"));
      const std::string target = dir_.file("real/target" + e);
      write_text(target, "old");
      fs::permissions(target, fs::perms(0640));
      fs::create_symlink("real/target" + e, dir_.file("link" + e));
      fs::create_symlink("link" + e, dir_.file("chain" + e));
      const ChildEnd end = capture({"credits", dir_.file("chain" + e)});
      EXPECT_EQ(end.status, 0) << end.err;
      EXPECT_TRUE(fs::is_symlink(dir_.file("chain" + e)));
      EXPECT_TRUE(fs::is_symlink(dir_.file("link" + e)));
      EXPECT_EQ(read_file(target), good_capture("credits", e));
      EXPECT_EQ(mode_of(target), 0640u) << "the target keeps its mode";
      EXPECT_EQ(left_in(dir_.path()),
                (std::vector<std::string>{"chain" + e, "link" + e, "real", "real/target" + e}));
      break;
    }
    case Fault::read_only_file: {
      // A file its owner made read-only is refused, as the shell's '>' refuses it, and kept.
      // Root may write anything, so the capture runs as nobody then, in a folder nobody may
      // write to: only the file's own mode stands in the way.
      ChildSetup setup;
      std::string program = OSMER_CAPTURE;
      if (::geteuid() == 0) {
        setup.user = nobody;
        program = dir_.file("osmer-capture");
        fs::copy_file(OSMER_CAPTURE, program);
        fs::permissions(dir_.path(), fs::perms(0777));
      }
      const std::string file = dir_.file("x" + e);
      write_text(file, "old");
      fs::permissions(file, fs::perms(0444));
      if (setup.user) {
        ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
      }
      const ChildEnd end = capture({"credits", file}, setup, program);
      if (setup.user && end.status == 127 && end.err.empty()) {
        GTEST_SKIP() << "this machine does not let root run a program as nobody";
      }
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_NE(end.err.find("cannot write '" + file + "': Permission denied"), std::string::npos)
          << end.err;
      EXPECT_EQ(read_file(file), "old");
      EXPECT_EQ(mode_of(file), 0444u);
      auto names = left_in(dir_.path());
      std::erase(names, "osmer-capture");
      EXPECT_EQ(names, std::vector<std::string>{"x" + e});
      break;
    }
    case Fault::long_name: {
      // 250 bytes is a valid name: the temporary file's own name is short.
      const std::string name = std::string(250 - e.size(), 'n') + e;
      const ChildEnd end = capture({"credits", dir_.file(name)});
      EXPECT_EQ(end.status, 0) << end.err;
      EXPECT_EQ(read_file(dir_.file(name)), good_capture("credits", e));
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{name});
      break;
    }
  }
}

// Every ending the build writes: the videos too, where FFmpeg's libraries were found.
const std::vector<std::string> endings = {".bin", ".txt", ".png", ".gif",
#if OSMER_TEST_VIDEO
                                          ".mkv", ".mp4", ".webm"
#endif
};

INSTANTIATE_TEST_SUITE_P(EndingsAndFaults, CaptureFault,
                         testing::Combine(testing::ValuesIn(endings),
                                          testing::Values(Fault::file_size_limit, Fault::dev_full,
                                                          Fault::ctrl_c, Fault::symlink_target,
                                                          Fault::read_only_file, Fault::long_name)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).substr(1) + "_" +
                                  name_of(std::get<1>(param_info.param));
                         });

// SIGTERM and SIGHUP, like Ctrl-C, remove the GIF being written and end with their own status.
class CaptureSignal : public testing::TestWithParam<int> {};

TEST_P(CaptureSignal, RemovesTheFileBeingWrittenAndEndsWithTheSignal) {
  TempDir dir;
  ChildProcess child({OSMER_CAPTURE, "end:1000000", dir.file("x.gif")});
  ASSERT_TRUE(child.wait_for_err("s left", patience)) << child.err_so_far();
  child.signal(GetParam());
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 128 + GetParam()) << end.err;
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

TEST(CaptureSignals, AHangUpIgnoredAtStartStaysIgnored) {
  // Started under nohup, a capture outlives the terminal it was started from.
  TempDir dir;
  ChildSetup setup;
  setup.ignored_signals = {SIGHUP};
  ChildProcess child({OSMER_CAPTURE, "end:1000000", dir.file("x.gif")}, setup);
  ASSERT_TRUE(child.wait_for_err("s left", patience)) << child.err_so_far();
  child.signal(SIGHUP);
  const std::string before = child.err_so_far();
  // Still running, and still making progress, well after the hang-up.
  ASSERT_TRUE(child.wait_for_err(before + "osmer-capture", patience)) << child.err_so_far();
  EXPECT_TRUE(child.running());
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(patience).status, 128 + SIGTERM);
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{});
}

TEST(CaptureFiles, AnExistingFileKeepsItsModeAndOwner) {
  TempDir dir;
  const std::string file = dir.file("x.png");
  write_text(file, "old");
  fs::permissions(file, fs::perms(0604));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  }
  struct stat before {};
  ::stat(file.c_str(), &before);
  const ChildEnd end = capture({"credits", file});
  ASSERT_EQ(end.status, 0) << end.err;
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced whole, not written over";
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(read_file(file), good_capture("credits", ".png"));
}

TEST(CaptureFiles, ANewFileGetsTheUmasksMode) {
  TempDir dir;
  const mode_t saved = ::umask(027);
  const ChildEnd end = capture({"credits", dir.file("x.bin")});
  ::umask(saved);
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(mode_of(dir.file("x.bin")), 0640u);
}

TEST(CaptureFiles, RootMayReplaceAReadOnlyFileWhichKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may write a read-only file";
  TempDir dir;
  const std::string file = dir.file("x.txt");
  write_text(file, "old");
  fs::permissions(file, fs::perms(0444));
  const ChildEnd end = capture({"credits", file});
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(read_file(file), good_capture("credits", ".txt"));
  EXPECT_EQ(mode_of(file), 0444u);
}

TEST(CaptureFiles, ADeviceIsWrittenStraightAndStaysADevice) {
  TempDir dir;
  fs::create_symlink("/dev/null", dir.file("null.png"));
  const ChildEnd end = capture({"credits", dir.file("null.png")});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"null.png"});
}

TEST(CaptureFiles, ALoopOfLinksIsRefusedAndLeftAlone) {
  TempDir dir;
  fs::create_symlink("b.bin", dir.file("a.bin"));
  fs::create_symlink("a.bin", dir.file("b.bin"));
  const ChildEnd end = capture({"credits", dir.file("a.bin")});
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, "osmer-capture: cannot write '" + dir.file("a.bin") +
                         "': Too many levels of symbolic links\n");
  EXPECT_EQ(left_in(dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
}

// Text that cannot reach standard output is an error, not a silent success.
struct OutputCase {
  const char* name;
  std::vector<std::string> args;
};

class CaptureStandardOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(CaptureStandardOutput, ThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  for (auto& arg : args) {
    if (arg.rfind("@", 0) == 0) arg = dir.file(arg.substr(1));
  }
  ChildSetup setup;
  setup.stdout_path = "/dev/full";
  const ChildEnd end = capture(args, setup);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, "osmer-capture: cannot write to standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureStandardOutput,
                         testing::Values(OutputCase{"info", {"--info", "end", "@x.bin"}},
                                         OutputCase{"help", {"--help"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CaptureMemory, ALongGifNeedsNoMoreMemoryThanAShortOne) {
  // The GIF goes to its file as it is made. Built in memory instead, the long one (about
  // 30 MB) needed some 55 MB more at its peak than the short one.
  TempDir dir;
  const ChildEnd short_gif = capture({"end:70", dir.file("short.gif")});
  const ChildEnd long_gif = capture({"end:1050", dir.file("long.gif")});
  ASSERT_EQ(short_gif.status, 0) << short_gif.err;
  ASSERT_EQ(long_gif.status, 0) << long_gif.err;
  ASSERT_GT(fs::file_size(dir.file("long.gif")), 25'000'000u) << "the long GIF is long";
  EXPECT_LT(long_gif.max_rss_kb, short_gif.max_rss_kb + 8 * 1024)
      << "short " << short_gif.max_rss_kb << " KB, long " << long_gif.max_rss_kb << " KB";
}

}  // namespace
