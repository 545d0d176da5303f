// osmer-capture when writing goes wrong: every ending against every fault, with the exit
// status and what is left on disk afterwards; a long capture's progress and its memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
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

enum class Fault {
  file_size_limit,
  dev_full,
  ctrl_c,
  symlink_target,
  read_only_file,
  long_name,
  name_too_long,
};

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
    case Fault::name_too_long:
      return "name_too_long";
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
      // An MP4 is refused before it is begun: its index must go back before its frames.
      EXPECT_NE(end.err.find(e == ".mp4" ? "cannot go into a pipe or a device"
                                         : "No space left on device"),
                std::string::npos)
          << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{"full" + e});
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device itself is never replaced";
      break;
    }
    case Fault::ctrl_c: {
      ChildProcess child({OSMER_CAPTURE, long_point(e), dir_.file("x" + e)});
      // Any capture that takes more than a second says how far it has come.
      ASSERT_TRUE(child.wait_for_err(" left\n", patience)) << child.err_so_far();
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
    case Fault::name_too_long: {
      // 256 bytes is one more than a name may have: refused at once, not after a show that
      // would take days.
      const std::string name = std::string(256 - e.size(), 'n') + e;
      ChildProcess child({OSMER_CAPTURE, long_point(e), dir_.file(name)});
      const ChildEnd end = child.wait(std::chrono::seconds(20));
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_EQ(end.err,
                "osmer-capture: cannot write '" + dir_.file(name) + "': File name too long\n");
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{});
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
                                                          Fault::read_only_file, Fault::long_name,
                                                          Fault::name_too_long)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).substr(1) + "_" +
                                  name_of(std::get<1>(param_info.param));
                         });

// Every signal whose default action ends a process and that can be caught, sent while each
// ending is being written: the temporary file goes, and the status is the signal's own.
const std::vector<int> ending_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU};

class CaptureSignal : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(CaptureSignal, RemovesTheFileBeingWrittenAndEndsWithTheSignal) {
  const auto [e, signal_number] = GetParam();
  TempDir dir;
  ChildProcess child({OSMER_CAPTURE, long_point(e), dir.file("x" + e)});
  // Every file is begun before the show, under its temporary name.
  ASSERT_TRUE(eventually([&] {
    const auto names = left_in(dir.path());
    return names.size() == 1 && names[0].rfind(".osmer-", 0) == 0;
  })) << child.err_so_far();
  child.signal(signal_number);
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 128 + signal_number) << end.err;
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EndingsAndSignals, CaptureSignal,
                         testing::Combine(testing::ValuesIn(endings),
                                          testing::ValuesIn(ending_signals)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).substr(1) + "_" +
                                  sigabbrev_np(std::get<1>(param_info.param));
                         });

TEST(CaptureSignals, AHangUpIgnoredAtStartStaysIgnored) {
  // Started under nohup, a capture outlives the terminal it was started from.
  TempDir dir;
  ChildSetup setup;
  setup.ignored_signals = {SIGHUP};
  ChildProcess child({OSMER_CAPTURE, "end:1000000", dir.file("x.gif")}, setup);
  ASSERT_TRUE(child.wait_for_err(" left\n", patience)) << child.err_so_far();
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

// Text that cannot reach standard output is an error, not a silent success: a full device,
// or a pipe whose reader has gone (which would otherwise end the capture by SIGPIPE).
enum class Sink { dev_full, closed_pipe };

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
};

class CaptureStandardOutput : public testing::TestWithParam<std::tuple<OutputCase, Sink>> {};

TEST_P(CaptureStandardOutput, ThatCannotBeWrittenFailsTheRun) {
  const auto& [output_case, sink] = GetParam();
  TempDir dir;
  std::vector<std::string> args = output_case.args;
  for (auto& arg : args) {
    if (arg.rfind("@", 0) == 0) arg = dir.file(arg.substr(1));
  }
  ChildSetup setup;
  int ends[2] = {-1, -1};
  if (sink == Sink::dev_full) {
    setup.stdout_path = "/dev/full";
  } else {
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    setup.stdout_fd = ends[1];
  }
  ChildProcess child(
      [&] {
        std::vector<std::string> argv{OSMER_CAPTURE};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(),
      setup);
  if (ends[1] >= 0) ::close(ends[1]);
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, std::string("osmer-capture: cannot write to standard output: ") +
                         (sink == Sink::dev_full ? "No space left on device" : "Broken pipe") +
                         "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureStandardOutput,
    testing::Combine(testing::Values(OutputCase{"info", {"--info", "end", "@x.bin"}},
                                     OutputCase{"help", {"--help"}}),
                     testing::Values(Sink::dev_full, Sink::closed_pipe)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) == Sink::dev_full ? "_dev_full" : "_closed_pipe");
    });

// Reads a pipe to its end on a thread of its own; or, with stop_after_line, only up to the
// first line, then closes it, as `| head -1` does.
class PipeReader {
 public:
  explicit PipeReader(bool stop_after_line = false) {
    if (::pipe(ends_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this, stop_after_line] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
        if (n <= 0) break;
        bytes_.append(buffer, static_cast<std::size_t>(n));
        if (stop_after_line && bytes_.find('\n') != std::string::npos) break;
      }
      ::close(ends_[0]);
    });
  }
  ~PipeReader() {
    close_writer();
    if (thread_.joinable()) thread_.join();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  int writer() const { return ends_[1]; }
  // Once the child has its copy: the reader then sees the end when the child's goes.
  void close_writer() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }
  std::string bytes() {
    close_writer();
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  int ends_[2] = {-1, -1};
  std::thread thread_;
  std::string bytes_;
};

// A reader of the progress that goes away (`2>&1 | head -1`) is no reason to stop: the
// capture goes on to its end, writes its file and succeeds.
class CaptureProgressReader : public testing::TestWithParam<std::string> {};

TEST_P(CaptureProgressReader, ThatQuitsLeavesTheCaptureToFinish) {
  const std::string e = GetParam();
  TempDir dir;
  PipeReader reader(true);
  ChildSetup setup;
  setup.stdout_fd = reader.writer();
  setup.stderr_fd = reader.writer();
  ChildProcess child({OSMER_CAPTURE, e == ".gif" ? "fire:1500" : "fire:600", dir.file("x" + e)},
                     setup);
  reader.close_writer();
  const std::string first = reader.bytes();
  EXPECT_NE(first.find("osmer-capture: " + dir.file("x" + e) + ": "), std::string::npos) << first;
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"x" + e});
  EXPECT_GT(fs::file_size(dir.file("x" + e)), 0u);
}

const std::vector<std::string> progress_endings = {".gif",
#if OSMER_TEST_VIDEO
                                                   ".mkv"
#endif
};

INSTANTIATE_TEST_SUITE_P(Endings, CaptureProgressReader, testing::ValuesIn(progress_endings),
                         [](const auto& param_info) { return param_info.param.substr(1); });

// The capture's progress, a line a second when standard error is no terminal: as the show goes
// on, the share done rises and the time left falls (line by line where the pace is steady:
// progress_test.cpp; here the machine's load may sway it).
TEST(CaptureProgress, RisesInShareAndFallsInTimeLeft) {
  TempDir dir;
  const ChildEnd end = capture({"fire:3500", dir.file("x.gif")});
  ASSERT_EQ(end.status, 0) << end.err;
  struct Line {
    int percent = 0;
    int left_s = -1;  // none given
  };
  std::vector<Line> lines;
  std::istringstream err(end.err);
  for (std::string text; std::getline(err, text);) {
    const std::regex form(R"(, (\d+)%(?:, (?:(\d+) min )?(\d+) s left)?$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, form)) << text;
    Line line;
    line.percent = std::stoi(m[1]);
    if (m[3].matched) line.left_s = (m[2].matched ? 60 * std::stoi(m[2]) : 0) + std::stoi(m[3]);
    lines.push_back(line);
  }
  // The first report has no pace to judge from; the ones after it each give a time left.
  ASSERT_GE(lines.size(), 3u) << end.err;
  EXPECT_EQ(lines[0].left_s, -1) << end.err;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GT(lines[i].percent, lines[i - 1].percent) << end.err;
    ASSERT_GE(lines[i].left_s, 0) << end.err;
  }
  EXPECT_LT(lines.back().left_s, lines[1].left_s) << end.err;
}

TEST(CaptureProgress, SaysLongTimesInHoursAndMinutes) {
  TempDir dir;
  ChildProcess child({OSMER_CAPTURE, "fire:100000000", dir.file("x.gif")});
  ASSERT_TRUE(child.wait_for_err(" left\n", patience)) << child.err_so_far();
  const std::string err = child.err_so_far();
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(, \d+ h \d+ min left\n)"))) << err;
}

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

// ---- Memory that runs out ---------------------------------------------------------------------

#if OSMER_TEST_VIDEO
// Under a limit on its memory (ulimit -v) a video capture either succeeds or says in one line
// that memory ran out, leaving nothing; it never aborts. The limits run from too little for
// anything to about what a capture needs, as the encoders' needs differ between machines. The
// video is the first wave held for the hold's 3 s: its peak of memory is a whole show's (the
// encoders' buffers fill within their first frames), in a fraction of the time.
class CaptureMemoryLimit : public testing::TestWithParam<std::string> {};

TEST_P(CaptureMemoryLimit, EndsWithOneLineAndNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  const std::string e = GetParam();
  int ran_out = 0;
  for (const rlim_t megabytes : {200u, 250u, 300u, 400u, 600u, 800u, 1200u}) {
    TempDir dir;
    ChildSetup setup;
    setup.address_space_limit = megabytes << 20;
    const ChildEnd end = capture({"wave:1", dir.file("x" + e)}, setup);
    if (end.status == 127 && end.err.find("error while loading shared libraries") == 0) {
      continue;  // too little even to start the program
    }
    const std::string limit = std::to_string(megabytes) + " MB: ";
    if (end.status == 0) {
      EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"x" + e}) << limit;
      continue;
    }
    ++ran_out;
    EXPECT_EQ(end.status, 1) << limit << end.err;
    std::vector<std::string> ours;
    std::istringstream err(end.err);
    for (std::string line; std::getline(err, line);) {
      if (line.find(" s of the show") != std::string::npos) continue;  // progress
      // libx264 tells of a failed allocation on its own, straight to standard error.
      if (line.rfind("x264 [error]: malloc of size", 0) == 0) continue;
      ours.push_back(line);
    }
    ASSERT_EQ(ours.size(), 1u) << limit << end.err;
    EXPECT_NE(ours[0].find("out of memory"), std::string::npos) << limit << ours[0];
    EXPECT_EQ(ours[0].rfind("osmer-capture: ", 0), 0u) << limit << ours[0];
    EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{}) << limit;
  }
  EXPECT_GT(ran_out, 0) << "no limit was low enough for memory to run out";
}

INSTANTIATE_TEST_SUITE_P(Videos, CaptureMemoryLimit, testing::Values(".mkv", ".mp4", ".webm"),
                         [](const auto& param_info) { return param_info.param.substr(1); });
#endif

// ---- Pipes, devices and standard output -------------------------------------------------------

// Into a named pipe: every ending but .mp4 goes down it as it is made. An .mp4 is refused at
// once, before anything is opened (a FIFO without a reader would block the open forever).
class CaptureFifo : public testing::TestWithParam<std::string> {};

TEST_P(CaptureFifo, TakesEveryEndingButMp4) {
  const std::string e = GetParam();
  TempDir dir;
  const std::string fifo = dir.file("f" + e);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  if (e == ".mp4") {
    ChildProcess child({OSMER_CAPTURE, long_point(e), fifo});
    const ChildEnd end = child.wait(std::chrono::seconds(20));
    EXPECT_EQ(end.status, 1) << end.err;
    EXPECT_EQ(end.err, "osmer-capture: cannot write '" + fifo +
                           "': an .mp4 cannot go into a pipe or a device, as its index is "
                           "written before the frames once they are all made (.mkv and .webm "
                           "can)\n");
    return;
  }
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  const ChildEnd end = capture({"credits", fifo});
  reader.join();
  EXPECT_EQ(end.status, 0) << end.err;
  if (e == ".mkv" || e == ".webm") {
    // A stream that never went back: its frames are checked where videos are decoded.
    EXPECT_EQ(got.substr(0, 4), "\x1a\x45\xdf\xa3") << "no Matroska header";
    EXPECT_GT(got.size(), 1000u);
  } else {
    EXPECT_EQ(got, good_capture("credits", e));
  }
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"f" + e});
}

INSTANTIATE_TEST_SUITE_P(Endings, CaptureFifo, testing::ValuesIn(endings),
                         [](const auto& param_info) { return param_info.param.substr(1); });

// A link to /dev/stdout sends the capture wherever standard output goes: into a pipe (the link's
// target, /proc/self/fd/1, reads "pipe:[N]", which is no path) or into a file.
enum class Stdout { pipe, file };

class CaptureStdoutLink : public testing::TestWithParam<std::tuple<std::string, Stdout>> {};

TEST_P(CaptureStdoutLink, WritesWhereStandardOutputGoes) {
  const auto [e, into] = GetParam();
  TempDir dir;
  const std::string link = dir.file("so" + e);
  fs::create_symlink("/dev/stdout", link);
  std::string got;
  ChildEnd end;
  if (into == Stdout::pipe) {
    PipeReader reader;
    ChildSetup setup;
    setup.stdout_fd = reader.writer();
    ChildProcess child({OSMER_CAPTURE, "credits", link}, setup);
    reader.close_writer();
    got = reader.bytes();
    end = child.wait(patience);
  } else {
    ChildSetup setup;
    setup.stdout_path = dir.file("out" + e);
    end = capture({"credits", link}, setup);
    got = read_file(dir.file("out" + e));
  }
  auto names = left_in(dir.path());
  std::erase(names, "out" + e);
  EXPECT_EQ(names, std::vector<std::string>{"so" + e}) << "no temporary file left";
  EXPECT_TRUE(fs::is_symlink(link));
  if (into == Stdout::pipe && e == ".mp4") {
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.err.find("cannot go into a pipe or a device"), std::string::npos) << end.err;
    return;
  }
  EXPECT_EQ(end.status, 0) << end.err;
  if (into == Stdout::pipe && (e == ".mkv" || e == ".webm")) {
    EXPECT_EQ(got.substr(0, 4), "\x1a\x45\xdf\xa3") << "no Matroska header";
  } else {
    EXPECT_EQ(got, good_capture("credits", e));
  }
}

INSTANTIATE_TEST_SUITE_P(EndingsAndPlaces, CaptureStdoutLink,
                         testing::Combine(testing::ValuesIn(endings),
                                          testing::Values(Stdout::pipe, Stdout::file)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).substr(1) +
                                  (std::get<1>(param_info.param) == Stdout::pipe ? "_pipe"
                                                                                 : "_file");
                         });

// ---- Modes, and the disk ---------------------------------------------------------------------

// A file replaced by its owner, not root, keeps its set-id and sticky bits: the kernel clears
// set-user-ID on every write by such a user, so the mode is set again once the data is in.
// Where a bit cannot be kept a line says so: set-group-ID on root's file, writable by all, in
// a folder whose new files take root's group (set-group-ID too), which the user is not in.
struct ModeCase {
  const char* name;
  mode_t mode;
  bool owned_by_user;  // else root's, writable by all, in a folder of root's group
  bool kept;
};

class CaptureSpecialMode : public testing::TestWithParam<ModeCase> {};

TEST_P(CaptureSpecialMode, IsKeptOrSaidToBeLost) {
  const ModeCase& c = GetParam();
  TempDir dir;
  ChildSetup setup;
  std::string program = OSMER_CAPTURE;
  if (::geteuid() == 0) {
    setup.user = nobody;
    program = dir.file("osmer-capture");
    fs::copy_file(OSMER_CAPTURE, program);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.owned_by_user ? 0777 : 02777), 0);
  } else if (!c.owned_by_user) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  const std::string file = dir.file("x.png");
  write_text(file, "old");
  if (setup.user && c.owned_by_user) {
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  const ChildEnd end = capture({"credits", file}, setup, program);
  if (setup.user && end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as nobody";
  }
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(read_file(file), good_capture("credits", ".png"));
  if (c.kept) {
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_EQ(end.err, "");
  } else {
    EXPECT_EQ(end.err, "osmer-capture: '" + file +
                           "' could not keep its set-user-ID, set-group-ID or sticky bits\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureSpecialMode,
                         testing::Values(ModeCase{"SetGroupId", 02664, true, true},
                                         ModeCase{"Sticky", 01644, true, true},
                                         ModeCase{"SetUserId", 04755, true, true},
                                         ModeCase{"SetGroupIdOfAnotherGroup", 02666, false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Each file's data reaches the disk before its name: fsync of the temporary file, then the
// rename, seen through strace.
class CaptureSync : public testing::TestWithParam<std::string> {};

TEST_P(CaptureSync, SyncsEachFileBeforeItsRename) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here (scripts/deps.sh installs it)";
  }
#if defined(__SANITIZE_ADDRESS__)
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // LeakSanitizer cannot run under ptrace
#endif
  const std::string e = GetParam();
  TempDir dir;
  const std::string log = dir.file("trace");
  const std::string other = e == ".bin" ? ".txt" : ".bin";  // one .gif at most
  const ChildEnd end =
      capture({"-f", "-qq", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
               OSMER_CAPTURE, "credits", dir.file("a" + e), dir.file("b" + other)},
              {}, "/usr/bin/strace");
  ASSERT_EQ(end.status, 0) << end.err;
  int synced = 0;
  int renamed = 0;
  std::istringstream trace(read_file(log));
  for (std::string line; std::getline(trace, line);) {
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      ++synced;
    } else if (line.find("rename") != std::string::npos) {
      ++renamed;
      EXPECT_GE(synced, renamed) << "a rename before its file's data was synced:\n"
                                 << read_file(log);
    }
  }
  EXPECT_EQ(renamed, 2) << read_file(log);
}

INSTANTIATE_TEST_SUITE_P(Endings, CaptureSync, testing::ValuesIn(endings),
                         [](const auto& param_info) { return param_info.param.substr(1); });

}  // namespace
