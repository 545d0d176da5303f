// osmer-capture when writing goes wrong: every ending against every fault, with the exit
// status and what is left on disk afterwards; a long capture's progress and its memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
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
constexpr uid_t another_user = 65533;  // neither root nor nobody, so owning neither's files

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

bool is_still(const std::string& ending) {
  return ending == ".bin" || ending == ".txt" || ending == ".png";
}

// A point whose capture takes a second or more, and not many.
std::string medium_point(const std::string& ending) {
  if (is_still(ending)) return "fire:300000";
  if (ending == ".gif" || ending == ".cast") return "fire:3000";
  return "wave:2";
}

// A file system of its own, a small tmpfs mounted over a folder, so that the disk can be
// full; only root may mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The first temporary file in a folder, or empty.
std::string temporary_in(const std::string& folder) {
  for (const auto& name : left_in(folder)) {
    if (name.rfind(".osmer-", 0) == 0) return name;
  }
  return {};
}

// A name a terminal would act on, written raw: it sets the window's title, clears the screen,
// breaks the line, and is no UTF-8.
const std::string unsafe_file_name = "\x1b]0;pwned\a\x1b[2J\n\xff";
// ... as a message shows it.
const std::string unsafe_file_name_shown = "'$'\\033'']0;pwned'$'\\a\\033''[2J'$'\\n\\377''";

// Whether `text` holds a byte a terminal would act on, but for the newlines that end lines.
bool has_control_bytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7F || byte >= 0xF5 || byte == 0xC0 ||
           byte == 0xC1;
  });
}

// Whether the kernel keeps one from opening another user's file in a world-writable sticky
// folder (fs.protected_regular).
bool sticky_folders_protect_files() {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int value = 0;
  return setting >> value && value >= 1;
}

enum class Fault {
  file_size_limit,
  dev_full,
  ctrl_c,
  symlink_target,
  read_only_file,
  long_name,
  longest_name,
  name_too_long,
  sticky_folder,
  full_disk,
  full_disk_every_file,
  folder_renamed,
  folder_renamed_and_interrupted,
  unsafe_name,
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
    case Fault::longest_name:
      return "longest_name";
    case Fault::name_too_long:
      return "name_too_long";
    case Fault::sticky_folder:
      return "sticky_folder";
    case Fault::full_disk:
      return "full_disk";
    case Fault::full_disk_every_file:
      return "full_disk_every_file";
    case Fault::folder_renamed:
      return "folder_renamed";
    case Fault::folder_renamed_and_interrupted:
      return "folder_renamed_and_interrupted";
    case Fault::unsafe_name:
      return "unsafe_name";
  }
  return {};
}

class CaptureFault : public testing::TestWithParam<std::tuple<std::string, Fault>> {
 protected:
  std::string ending() const { return std::get<0>(GetParam()); }
  void sticky_folder();
  void full_disk();
  void full_disk_every_file();
  TempDir dir_;
};

// In a sticky folder (/tmp) a rename replaces only one's own files: another user's file that
// one may write is written over in place, as '>' would, or refused at once where the kernel
// guards such files, never after the whole show. Run as a third user, owning neither the
// folder nor the file.
void CaptureFault::sticky_folder() {
  const std::string e = ending();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to one user and run as another";
  const std::string program = dir_.file("osmer-capture");
  fs::copy_file(OSMER_CAPTURE, program);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  const std::string file = dir_.file("x" + e);
  write_text(file, "old");
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ChildSetup setup;
  setup.user = another_user;
  const bool guarded = sticky_folders_protect_files();
  // A show that would take minutes: a refusal must come before it.
  ChildProcess child({program, guarded ? "fire:100000" : "credits", file}, setup);
  const ChildEnd end = child.wait(guarded ? std::chrono::seconds(20) : patience);
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, never replaced";
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  if (guarded) {
    std::cout << "fs.protected_regular guards the file: the capture is refused\n";
    EXPECT_EQ(end.status, 1) << end.err;
    EXPECT_EQ(end.err, "osmer-capture: cannot write '" + file + "': Permission denied\n");
    EXPECT_EQ(read_file(file), "old");
  } else {
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err.find("cannot"), std::string::npos) << end.err;
    EXPECT_EQ(read_file(file), good_capture("credits", e));
  }
  auto names = left_in(dir_.path());
  std::erase(names, "osmer-capture");
  EXPECT_EQ(names, std::vector<std::string>{"x" + e});
}

// 128 KB: every still fits, and no animation of the show up to the credits.
constexpr const char* small_disk_size = "128k";

// A file that does not fit fails at once and is freed; the one that fits is written.
void CaptureFault::full_disk() {
  const std::string e = ending();
  const SmallDisk disk(dir_.path(), small_disk_size);
  if (!disk.mounted()) GTEST_SKIP() << "only root can mount a small disk";
  const std::string fits = is_still(e) ? "x" + e : "shot.png";
  const std::string fails = is_still(e) ? "show.gif" : "x" + e;
  const ChildEnd end = capture({"credits", dir_.file(fails), dir_.file(fits)});
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(end.err.find("osmer-capture: cannot write '" + dir_.file(fails) + "': "),
            std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("No space left on device"), std::string::npos) << end.err;
  EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{fits});
  EXPECT_EQ(read_file(dir_.file(fits)), good_capture("credits", fits.substr(fits.find('.'))));
}

// Once every file has failed the show has nothing left to make: the run ends at once, not
// after the hours the show would take.
void CaptureFault::full_disk_every_file() {
  const std::string e = ending();
  const SmallDisk disk(dir_.path(), small_disk_size);
  if (!disk.mounted()) GTEST_SKIP() << "only root can mount a small disk";
  const std::string other = e == ".cast" ? "y.gif" : "y.cast";
  // A show that would run for 20 minutes even with nothing to watch it.
  ChildProcess child({OSMER_CAPTURE, "fire:100000000", dir_.file("x" + e), dir_.file(other)});
  ASSERT_TRUE(child.wait_for_err("No space left on device", patience)) << child.err_so_far();
  const auto first_failure = std::chrono::steady_clock::now();
  const ChildEnd end = child.wait(std::chrono::seconds(20));
  const auto after =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - first_failure);
  std::cout << "ended " << after.count() << " s after the first failure\n";
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(end.err.find("cannot write '" + dir_.file("x" + e) + "'"), std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("cannot write '" + dir_.file(other) + "'"), std::string::npos) << end.err;
  EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{});
}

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
    case Fault::longest_name: {
      // 255 bytes, the most a name may have, is taken.
      const std::string name = std::string(255 - e.size(), 'n') + e;
      const ChildEnd end = capture({"credits", dir_.file(name)});
      EXPECT_EQ(end.status, 0) << end.err;
      EXPECT_EQ(read_file(dir_.file(name)), good_capture("credits", e));
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{name});
      break;
    }
    case Fault::sticky_folder:
      sticky_folder();
      break;
    case Fault::full_disk:
      full_disk();
      break;
    case Fault::full_disk_every_file:
      full_disk_every_file();
      break;
    case Fault::folder_renamed:
    case Fault::folder_renamed_and_interrupted: {
      // The folder is renamed while its file is being made: the file is reached through the
      // folder, not its old name, so it lands in the renamed folder, or on Ctrl-C nothing does.
      const bool interrupted = std::get<1>(GetParam()) == Fault::folder_renamed_and_interrupted;
      fs::create_directory(dir_.file("D"));
      ChildProcess child(
          {OSMER_CAPTURE, interrupted ? long_point(e) : medium_point(e), dir_.file("D/x" + e)});
      ASSERT_TRUE(eventually([&] { return !temporary_in(dir_.file("D")).empty(); }))
          << child.err_so_far();
      child.signal(SIGSTOP);
      fs::rename(dir_.file("D"), dir_.file("D-moved"));
      child.signal(SIGCONT);
      if (interrupted) child.signal(SIGINT);
      const ChildEnd end = child.wait(patience);
      EXPECT_EQ(end.status, interrupted ? 128 + SIGINT : 0) << end.err;
      const std::vector<std::string> left =
          interrupted ? std::vector<std::string>{"D-moved"}
                      : std::vector<std::string>{"D-moved", "D-moved/x" + e};
      EXPECT_EQ(left_in(dir_.path()), left);
      break;
    }
    case Fault::unsafe_name: {
      // In a folder that does not exist: refused at once, the name shown with escapes.
      const std::string file = dir_.file("none/" + unsafe_file_name + e);
      ChildProcess child({OSMER_CAPTURE, long_point(e), file});
      const ChildEnd end = child.wait(std::chrono::seconds(20));
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_EQ(end.err, "osmer-capture: cannot write '" + dir_.file("none/") +
                             unsafe_file_name_shown + e + "': No such file or directory\n");
      EXPECT_FALSE(has_control_bytes(end.err));
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{});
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
const std::vector<std::string> endings = {".bin", ".txt", ".png", ".gif", ".cast",
#if OSMER_TEST_VIDEO
                                          ".mkv", ".mp4", ".webm"
#endif
};

// The endings written as the show runs, which can fail before the point.
const std::vector<std::string> animated_endings = {".gif", ".cast",
#if OSMER_TEST_VIDEO
                                                   ".mkv", ".mp4", ".webm"
#endif
};

const auto fault_case_name = [](const auto& param_info) {
  return std::get<0>(param_info.param).substr(1) + "_" + name_of(std::get<1>(param_info.param));
};

INSTANTIATE_TEST_SUITE_P(
    EndingsAndFaults, CaptureFault,
    testing::Combine(testing::ValuesIn(endings),
                     testing::Values(Fault::file_size_limit, Fault::dev_full, Fault::ctrl_c,
                                     Fault::symlink_target, Fault::read_only_file, Fault::long_name,
                                     Fault::longest_name, Fault::name_too_long,
                                     Fault::sticky_folder, Fault::full_disk, Fault::folder_renamed,
                                     Fault::folder_renamed_and_interrupted, Fault::unsafe_name)),
    fault_case_name);

INSTANTIATE_TEST_SUITE_P(AnimationsAndFaults, CaptureFault,
                         testing::Combine(testing::ValuesIn(animated_endings),
                                          testing::Values(Fault::full_disk_every_file)),
                         fault_case_name);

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

// Another user's file in a sticky folder is written over in place only once the new one is
// made and its room is reserved: on a disk with room for the new file once but not twice, the
// old file stays as it was.
TEST(CaptureFiles, AnotherUsersFileInAStickyFolderStaysWhenTheNewOneWouldNotFitBeside) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to one user and run as another";
  if (sticky_folders_protect_files()) {
    GTEST_SKIP() << "fs.protected_regular refuses such a file before anything is made";
  }
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string program = dir.file("osmer-capture");
  fs::copy_file(OSMER_CAPTURE, program);
  fs::create_directory(dir.file("disk"));
  // The recording up to wave 2 is some 49 KB.
  const SmallDisk disk(dir.file("disk"), "80k");
  ASSERT_TRUE(disk.mounted());
  ASSERT_EQ(::chmod(dir.file("disk").c_str(), 01777), 0);
  const std::string file = dir.file("disk/x.cast");
  write_text(file, "old");
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ChildSetup setup;
  setup.user = another_user;
  const ChildEnd end = capture({"wave:2", file}, setup, program);
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_EQ(end.err, "osmer-capture: cannot write '" + file + "': No space left on device\n");
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(left_in(dir.file("disk")), std::vector<std::string>{"x.cast"});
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
  // A machine that stalls the capture for a second may repeat a share, never lower it.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GE(lines[i].percent, lines[i - 1].percent) << end.err;
    ASSERT_GE(lines[i].left_s, 0) << end.err;
  }
  EXPECT_GT(lines.back().percent, lines[0].percent) << end.err;
  EXPECT_LT(lines.back().left_s, lines[1].left_s) << end.err;
}

TEST(CaptureProgress, ShowsANameWithControlCharactersEscaped) {
  TempDir dir;
  const std::string file = dir.file(unsafe_file_name + ".gif");
  ChildProcess child({OSMER_CAPTURE, "end:1000000", file});
  ASSERT_TRUE(child.wait_for_err(" s of the show", patience)) << child.err_so_far();
  child.signal(SIGINT);
  const ChildEnd end = child.wait(patience);
  EXPECT_NE(
      end.err.find("osmer-capture: '" + dir.path() + "/" + unsafe_file_name_shown + ".gif': "),
      std::string::npos)
      << end.err;
  EXPECT_FALSE(has_control_bytes(end.err)) << end.err;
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
// that memory ran out, leaving nothing; it never aborts, and no library's own line (x264
// writes one of its own when an allocation fails) comes with it. The limits run from too
// little for anything to about what a capture needs, as the encoders' needs differ between
// machines. At 500 MB the budget, which counts the limit, plans encoders that fit. The video
// is the first wave held for the hold's 3 s: its peak of memory is a whole show's (the
// encoders' buffers fill within their first frames), in a fraction of the time.
class CaptureMemoryLimit : public testing::TestWithParam<std::string> {};

TEST_P(CaptureMemoryLimit, EndsWithOneLineAndNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  const std::string e = GetParam();
  int ran_out = 0;
  for (const rlim_t megabytes : {200u, 250u, 300u, 400u, 500u, 600u, 800u, 1200u}) {
    TempDir dir;
    ChildSetup setup;
    setup.address_space_limit = megabytes << 20;
    const ChildEnd end = capture({"wave:1", dir.file("x" + e)}, setup);
    if (end.status == 127 && end.err.find("error while loading shared libraries") == 0) {
      continue;  // too little even to start the program
    }
    const std::string limit = std::to_string(megabytes) + " MB: ";
    if (megabytes == 500) {
      EXPECT_EQ(end.status, 0) << limit << end.err;
    }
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

// A capture into a pipe takes seconds; one that never writes into it fails its test after this,
// rather than leaving the test waiting for a writer.
constexpr std::chrono::seconds fifo_deadline{60};

// Reads a named pipe until its writer closes it; none if no writer has come and gone by the
// deadline.
std::optional<std::string> read_fifo(const std::string& fifo, std::chrono::seconds deadline) {
  // Opened without waiting for a writer; poll then says nothing until one has come.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  std::string bytes;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ::close(fd);
      return bytes;  // the writer has closed it
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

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
  std::optional<std::string> got;
  std::thread reader([&] { got = read_fifo(fifo, fifo_deadline); });
  ChildProcess child({OSMER_CAPTURE, "credits", fifo});
  const ChildEnd end = child.wait(fifo_deadline);
  reader.join();
  EXPECT_EQ(end.status, 0) << end.err;
  ASSERT_TRUE(got) << "nothing came down the pipe within " << fifo_deadline.count() << " s";
  if (e == ".mkv" || e == ".webm") {
    // A stream that never went back: its frames are checked where videos are decoded.
    EXPECT_EQ(got->substr(0, 4), "\x1a\x45\xdf\xa3") << "no Matroska header";
    EXPECT_GT(got->size(), 1000u);
  } else {
    EXPECT_EQ(*got, good_capture("credits", e));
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
