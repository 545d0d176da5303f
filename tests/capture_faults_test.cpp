// osmer-capture when writing goes wrong: every ending against every fault, with the exit
// status and what is left on disk afterwards; a long capture's progress and its memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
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

// What stands in a file before a capture would replace it: bytes no capture makes, over many
// blocks, and a tail that a shorter new file written over it would leave standing.
const std::string& old_bytes() {
  static const std::string bytes = [] {
    std::string made;
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 40000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      made += static_cast<char>(x >> 24);
    }
    return made + "the old file's own tail";
  }();
  return bytes;
}

// The old file is still there whole: its length and every byte.
void expect_old_file_whole(const std::string& path) {
  std::error_code error;
  EXPECT_EQ(fs::file_size(path, error), old_bytes().size()) << path;
  EXPECT_TRUE(read_file(path) == old_bytes()) << path << " is not the old file";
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
  if (is_still(ending)) return "fire:100000";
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
  own_file_in_sticky_folder,
  others_link_in_sticky_folder,
  library_aborts,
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
    case Fault::own_file_in_sticky_folder:
      return "own_file_in_sticky_folder";
    case Fault::others_link_in_sticky_folder:
      return "others_link_in_sticky_folder";
    case Fault::library_aborts:
      return "library_aborts";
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
  void own_file_in_sticky_folder();
  void others_link_in_sticky_folder();
  void library_aborts();
  void full_disk();
  void full_disk_every_file();
  TempDir dir_;
};

// In a sticky folder (/tmp) a rename replaces only one's own files: another user's file is
// refused at once, whatever fs.protected_regular says, never written over in place, where a
// signal or a full disk would leave it half old and half new. Run as a third user, owning
// neither the folder nor the file, which anyone may write.
void CaptureFault::sticky_folder() {
  const std::string e = ending();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to one user and run as another";
  const std::string program = dir_.file("osmer-capture");
  fs::copy_file(OSMER_CAPTURE, program);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  const std::string file = dir_.file("x" + e);
  write_text(file, old_bytes());
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ChildSetup setup;
  setup.user = another_user;
  // A show that would take minutes: the refusal must come before it.
  ChildProcess child({program, long_point(e), file}, setup);
  const ChildEnd end = child.wait(std::chrono::seconds(20));
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_EQ(end.err, "osmer-capture: cannot write '" + file +
                         "': it is another user's file in a sticky folder, which only its owner "
                         "or the folder's may replace; name another file\n");
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, never replaced";
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  expect_old_file_whole(file);
  auto names = left_in(dir_.path());
  std::erase(names, "osmer-capture");
  EXPECT_EQ(names, std::vector<std::string>{"x" + e});
}

// One's own file in a sticky folder is replaced by a rename like any other: a new file under
// the name, and a hard link to the old one elsewhere still holds the old bytes.
void CaptureFault::own_file_in_sticky_folder() {
  const std::string e = ending();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string program = dir_.file("osmer-capture");
  fs::copy_file(OSMER_CAPTURE, program);
  fs::create_directory(dir_.file("sticky"));
  fs::create_directory(dir_.file("elsewhere"));
  ASSERT_EQ(::chmod(dir_.file("sticky").c_str(), 01777), 0);
  const std::string file = dir_.file("sticky/x" + e);
  write_text(file, old_bytes());
  fs::create_hard_link(file, dir_.file("elsewhere/kept" + e));
  ASSERT_EQ(::chown(file.c_str(), another_user, another_user), 0);
  ChildSetup setup;
  setup.user = another_user;
  const ChildEnd end = capture({"credits", file}, setup, program);
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(read_file(file), good_capture("credits", e));
  EXPECT_EQ(fs::hard_link_count(file), 1u) << "a new file, not the old one written over";
  expect_old_file_whole(dir_.file("elsewhere/kept" + e));
  EXPECT_EQ(left_in(dir_.file("sticky")), std::vector<std::string>{"x" + e});
}

// Root's capture into a sticky folder where another user's link leads to root's own file:
// the link is not followed, as the kernel's '>' would not follow it (fs.protected_symlinks),
// and root's file stays whole.
void CaptureFault::others_link_in_sticky_folder() {
  const std::string e = ending();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  fs::create_directory(dir_.file("sticky"));
  ASSERT_EQ(::chmod(dir_.file("sticky").c_str(), 01777), 0);
  const std::string own = dir_.file("own" + e);
  write_text(own, old_bytes());
  fs::permissions(own, fs::perms(0600));
  const std::string link = dir_.file("sticky/shot" + e);
  fs::create_symlink(own, link);
  ASSERT_EQ(::lchown(link.c_str(), another_user, another_user), 0);
  ChildProcess child({OSMER_CAPTURE, long_point(e), link});
  const ChildEnd end = child.wait(std::chrono::seconds(20));
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_EQ(end.err, "osmer-capture: cannot write '" + link +
                         "': it is another user's link in a sticky folder, followed only for its "
                         "owner or the folder's; name the file it leads to instead\n");
  expect_old_file_whole(own);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(left_in(dir_.path()),
            (std::vector<std::string>{"own" + e, "sticky", "sticky/shot" + e}));
}

// A library that says why on standard error and aborts, while the file is being made: its
// lines are seen, the temporary file goes, the old file stays, and the status is SIGABRT's.
// The line is put on the capture's standard error from outside, as a library's thread would.
void CaptureFault::library_aborts() {
  const std::string e = ending();
  const std::string file = dir_.file("x" + e);
  write_text(file, old_bytes());
  ChildProcess child({OSMER_CAPTURE, long_point(e), file});
  ASSERT_TRUE(eventually([&] { return !temporary_in(dir_.path()).empty(); })) << child.err_so_far();
  // The last words need not end their line: they are seen all the same.
  const std::string last_words =
      "encoder.c:123: encode_frame: Assertion `slice < 8' failed.\nencoder: giving up";
  {
    std::ofstream err("/proc/" + std::to_string(child.pid()) + "/fd/2");
    ASSERT_TRUE(err.is_open()) << "cannot reach the capture's standard error";
    err << last_words << std::flush;
  }
  child.signal(SIGABRT);
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 128 + SIGABRT) << end.err;
  EXPECT_NE(end.err.find(last_words), std::string::npos) << end.err;
  EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{"x" + e});
  expect_old_file_whole(file);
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
  write_text(dir_.file(fails), old_bytes());
  const ChildEnd end = capture({"credits", dir_.file(fails), dir_.file(fits)});
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(end.err.find("osmer-capture: cannot write '" + dir_.file(fails) + "': "),
            std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("No space left on device"), std::string::npos) << end.err;
  auto left = std::vector<std::string>{fits, fails};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left_in(dir_.path()), left);
  EXPECT_EQ(read_file(dir_.file(fits)), good_capture("credits", fits.substr(fits.find('.'))));
  expect_old_file_whole(dir_.file(fails));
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
      write_text(dir_.file("x" + e), old_bytes());
      const ChildEnd end = capture({"credits", dir_.file("x" + e)}, setup);
      EXPECT_EQ(end.status, 1) << end.err;
      EXPECT_NE(end.err.find("cannot write '" + dir_.file("x" + e) + "': File too large"),
                std::string::npos)
          << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{"x" + e});
      expect_old_file_whole(dir_.file("x" + e));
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
      write_text(dir_.file("x" + e), old_bytes());
      ChildProcess child({OSMER_CAPTURE, long_point(e), dir_.file("x" + e)});
      // Any capture that takes more than a second says how far it has come.
      ASSERT_TRUE(child.wait_for_err(" left\n", patience)) << child.err_so_far();
      const std::string progress = child.err_so_far();
      EXPECT_NE(progress.find("osmer-capture: " + dir_.file("x" + e) + ": "), std::string::npos)
          << progress;
      EXPECT_NE(progress.find("%, "), std::string::npos) << progress;
      if (e == ".gif") {
        // The GIF is written as it is made, under a hidden temporary name.
        const std::string temporary = temporary_in(dir_.path());
        ASSERT_FALSE(temporary.empty());
        EXPECT_TRUE(eventually([&] { return fs::file_size(dir_.file(temporary)) > 0; }));
      }
      child.signal(SIGINT);
      const ChildEnd end = child.wait(patience);
      EXPECT_EQ(end.status, 128 + SIGINT) << end.err;
      EXPECT_EQ(left_in(dir_.path()), std::vector<std::string>{"x" + e});
      expect_old_file_whole(dir_.file("x" + e));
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
      write_text(file, old_bytes());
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
      expect_old_file_whole(file);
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
    case Fault::own_file_in_sticky_folder:
      own_file_in_sticky_folder();
      break;
    case Fault::others_link_in_sticky_folder:
      others_link_in_sticky_folder();
      break;
    case Fault::library_aborts:
      library_aborts();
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
                                     Fault::sticky_folder, Fault::own_file_in_sticky_folder,
                                     Fault::others_link_in_sticky_folder, Fault::library_aborts,
                                     Fault::full_disk, Fault::folder_renamed,
                                     Fault::folder_renamed_and_interrupted, Fault::unsafe_name)),
    fault_case_name);

INSTANTIATE_TEST_SUITE_P(AnimationsAndFaults, CaptureFault,
                         testing::Combine(testing::ValuesIn(animated_endings),
                                          testing::Values(Fault::full_disk_every_file)),
                         fault_case_name);

// Every signal whose default action ends a process and that can be caught, sent while each
// ending is being written over an old file: the temporary file goes, the old file stays
// whole, and the status is the signal's own. A fault's signals and an abort are among them,
// and the real-time signals, all of them for one ending and the first and last for each.
const std::vector<int> ending_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT,
                                         SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP, SIGSYS,
                                         SIGIO,   SIGPWR,  SIGSTKFLT};

std::vector<int> real_time_signals() {
  std::vector<int> all;
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    all.push_back(signal_number);
  }
  return all;
}

std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMIN) return "RTMIN";
  if (signal_number == SIGRTMAX) return "RTMAX";
  if (signal_number > SIGRTMIN && signal_number < SIGRTMAX) {
    return "RTMIN_plus_" + std::to_string(signal_number - SIGRTMIN);
  }
  return sigabbrev_np(signal_number);
}

class CaptureSignal : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(CaptureSignal, RemovesTheFileBeingWrittenAndEndsWithTheSignal) {
  const auto [e, signal_number] = GetParam();
  TempDir dir;
  write_text(dir.file("x" + e), old_bytes());
  ChildProcess child({OSMER_CAPTURE, long_point(e), dir.file("x" + e)});
  // Every file is begun before the show, under its temporary name.
  ASSERT_TRUE(eventually([&] { return !temporary_in(dir.path()).empty(); })) << child.err_so_far();
  child.signal(signal_number);
  const ChildEnd end = child.wait(patience);
  EXPECT_EQ(end.status, 128 + signal_number) << end.err;
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"x" + e});
  expect_old_file_whole(dir.file("x" + e));
}

const auto signal_case_name = [](const auto& param_info) {
  return std::get<0>(param_info.param).substr(1) + "_" + signal_name(std::get<1>(param_info.param));
};

INSTANTIATE_TEST_SUITE_P(EndingsAndSignals, CaptureSignal,
                         testing::Combine(testing::ValuesIn(endings),
                                          testing::ValuesIn(ending_signals)),
                         signal_case_name);

INSTANTIATE_TEST_SUITE_P(EndingsAndRealTimeSignals, CaptureSignal,
                         testing::Combine(testing::ValuesIn(endings),
                                          testing::Values(SIGRTMIN, SIGRTMAX)),
                         signal_case_name);

INSTANTIATE_TEST_SUITE_P(EveryRealTimeSignal, CaptureSignal,
                         testing::Combine(testing::Values(".bin"),
                                          testing::ValuesIn(real_time_signals())),
                         signal_case_name);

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

// Another user's file in a sticky folder, on a disk with room for the new file once but not
// twice: refused before anything is made, the old file as it was.
TEST(CaptureFiles, AnotherUsersFileInAStickyFolderStaysWhenTheNewOneWouldNotFitBeside) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to one user and run as another";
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
  write_text(file, old_bytes());
  ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ChildSetup setup;
  setup.user = another_user;
  const ChildEnd end = capture({"wave:2", file}, setup, program);
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(end.err.find("cannot write '" + file + "': it is another user's file in a sticky"),
            std::string::npos)
      << end.err;
  expect_old_file_whole(file);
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
// With standard error closed (2>&-) the pipe must not become standard error: the message of
// a file that fails beside it (and any progress line) would go down it into the file.
enum class StandardError { open, closed };

class CaptureFifo : public testing::TestWithParam<std::tuple<std::string, StandardError>> {};

TEST_P(CaptureFifo, TakesEveryEndingButMp4) {
  const auto [e, standard_error] = GetParam();
  TempDir dir;
  const std::string fifo = dir.file("f" + e);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildSetup setup;
  if (standard_error == StandardError::closed) setup.closed_fds = {2};
  if (e == ".mp4") {
    ChildProcess child({OSMER_CAPTURE, long_point(e), fifo}, setup);
    const ChildEnd end = child.wait(std::chrono::seconds(20));
    EXPECT_EQ(end.status, 1) << end.err;
    if (standard_error == StandardError::open) {
      EXPECT_EQ(end.err, "osmer-capture: cannot write '" + fifo +
                             "': an .mp4 cannot go into a pipe or a device, as its index is "
                             "written before the frames once they are all made (.mkv and .webm "
                             "can)\n");
    }
    return;
  }
  const std::string point = "credits";
  std::vector<std::string> argv{OSMER_CAPTURE, point, fifo};
  // And a file that fails, whose message would go down the pipe too.
  if (standard_error == StandardError::closed) argv.push_back(dir.file("none/x.bin"));
  std::optional<std::string> got;
  std::thread reader([&] { got = read_fifo(fifo, fifo_deadline); });
  ChildProcess child(argv, setup);
  const ChildEnd end = child.wait(fifo_deadline);
  reader.join();
  EXPECT_EQ(end.status, standard_error == StandardError::closed ? 1 : 0) << end.err;
  ASSERT_TRUE(got) << "nothing came down the pipe within " << fifo_deadline.count() << " s";
  EXPECT_EQ(got->find("osmer-capture"), std::string::npos) << "a message went into the file";
  if (e == ".mkv" || e == ".webm") {
    // A stream that never went back: its frames are checked where videos are decoded.
    EXPECT_EQ(got->substr(0, 4), "\x1a\x45\xdf\xa3") << "no Matroska header";
    EXPECT_GT(got->size(), 1000u);
  } else {
    EXPECT_TRUE(*got == good_capture(point, e)) << got->size() << " bytes";
  }
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"f" + e});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CaptureFifo,
    testing::Combine(testing::ValuesIn(endings),
                     testing::Values(StandardError::open, StandardError::closed)),
    [](const auto& param_info) {
      return std::get<0>(param_info.param).substr(1) +
             (std::get<1>(param_info.param) == StandardError::open ? "" : "_standard_error_closed");
    });

// A link to /dev/stdout or /dev/stderr sends the capture wherever that stream goes: into a
// pipe (the link's target, /proc/self/fd/N, reads "pipe:[N]", which is no path) or into a
// file. Standard error stays the user's while videos are made (another video is made beside
// each file written to it): the file gets its bytes, and no message goes in among them.
enum class Stdout { pipe, file };
enum class Stream { output, error };

class CaptureStdoutLink : public testing::TestWithParam<std::tuple<std::string, Stdout, Stream>> {};

TEST_P(CaptureStdoutLink, WritesWhereStandardOutputGoes) {
  const auto [e, into, stream] = GetParam();
  TempDir dir;
  const std::string link = dir.file("so" + e);
  fs::create_symlink(stream == Stream::output ? "/dev/stdout" : "/dev/stderr", link);
  std::vector<std::string> argv{OSMER_CAPTURE, "credits", link};
#if OSMER_TEST_VIDEO
  if (stream == Stream::error) argv.push_back(dir.file("beside.mkv"));
#endif
  std::string got;
  ChildEnd end;
  if (into == Stdout::pipe) {
    PipeReader reader;
    ChildSetup setup;
    (stream == Stream::output ? setup.stdout_fd : setup.stderr_fd) = reader.writer();
    ChildProcess child(argv, setup);
    reader.close_writer();
    got = reader.bytes();
    end = child.wait(patience);
  } else {
    ChildSetup setup;
    if (stream == Stream::output) {
      setup.stdout_path = dir.file("out" + e);
      end = ChildProcess(argv, setup).wait(patience);
    } else {
      const int fd = ::open(dir.file("out" + e).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      setup.stderr_fd = fd;
      ChildProcess child(argv, setup);
      ::close(fd);
      end = child.wait(patience);
    }
    got = read_file(dir.file("out" + e));
  }
  auto names = left_in(dir.path());
  std::erase(names, "out" + e);
  std::erase(names, "beside.mkv");
  EXPECT_EQ(names, std::vector<std::string>{"so" + e}) << "no temporary file left";
  EXPECT_TRUE(fs::is_symlink(link));
  if (into == Stdout::pipe && e == ".mp4") {
    EXPECT_EQ(end.status, 1);
    if (stream == Stream::output) {
      EXPECT_NE(end.err.find("cannot go into a pipe or a device"), std::string::npos) << end.err;
    } else {
      EXPECT_NE(got.find("cannot go into a pipe or a device"), std::string::npos) << got;
    }
    return;
  }
  EXPECT_EQ(end.status, 0) << end.err;
  if (into == Stdout::pipe && (e == ".mkv" || e == ".webm")) {
    EXPECT_EQ(got.substr(0, 4), "\x1a\x45\xdf\xa3") << "no Matroska header";
    EXPECT_EQ(got.find("osmer-capture"), std::string::npos) << "a message went into the file";
  } else {
    EXPECT_TRUE(got == good_capture("credits", e)) << got.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndingsAndPlaces, CaptureStdoutLink,
    testing::Combine(testing::ValuesIn(endings), testing::Values(Stdout::pipe, Stdout::file),
                     testing::Values(Stream::output, Stream::error)),
    [](const auto& param_info) {
      return std::get<0>(param_info.param).substr(1) +
             (std::get<1>(param_info.param) == Stdout::pipe ? "_pipe" : "_file") +
             (std::get<2>(param_info.param) == Stream::output ? "" : "_standard_error");
    });

// ---- Links, as the kernel follows them ---------------------------------------------------

// A link is followed as the kernel follows one for the shell's '>' (fs.protected_symlinks):
// in a sticky folder that anyone may write to, only a link of the follower's or of the
// folder's owner; anywhere else, any link. The capture runs as root, the follower, into a
// file of root's own that the link leads to.
enum class Owner { follower, other };

struct LinkCase {
  const char* name;
  mode_t folder_mode;  // of the folder holding the link
  Owner folder_owner;
  Owner link_owner;
  bool through_own_link_first;  // reached through a link of root's in a plain folder
  bool followed;
};

class CaptureLink : public testing::TestWithParam<LinkCase> {};

TEST_P(CaptureLink, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const LinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  TempDir dir;
  const std::string target = dir.file("target.png");
  write_text(target, old_bytes());
  fs::permissions(target, fs::perms(0600));
  fs::create_directory(dir.file("links"));
  ASSERT_EQ(::chmod(dir.file("links").c_str(), c.folder_mode), 0);
  const uid_t folder_owner = c.folder_owner == Owner::other ? another_user : 0;
  ASSERT_EQ(::chown(dir.file("links").c_str(), folder_owner, folder_owner), 0);
  const std::string link = dir.file("links/shot.png");
  fs::create_symlink(target, link);
  const uid_t link_owner = c.link_owner == Owner::other ? another_user : 0;
  ASSERT_EQ(::lchown(link.c_str(), link_owner, link_owner), 0);
  std::string named = link;
  if (c.through_own_link_first) {
    named = dir.file("first.png");
    fs::create_symlink(link, named);
  }
  const ChildEnd end = capture({"credits", named});
  if (c.followed) {
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(read_file(target), good_capture("credits", ".png"));
  } else {
    EXPECT_EQ(end.status, 1) << end.err;
    EXPECT_EQ(end.err, "osmer-capture: cannot write '" + named +
                           "': it is another user's link in a sticky folder, followed only for "
                           "its owner or the folder's; name the file it leads to instead\n");
    expect_old_file_whole(target);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(left_in(dir.file("links")), std::vector<std::string>{"shot.png"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureLink,
                         testing::Values(LinkCase{"others_link_in_sticky_open_folder", 01777,
                                                  Owner::follower, Owner::other, false, false},
                                         LinkCase{"others_link_reached_through_own_link", 01777,
                                                  Owner::follower, Owner::other, true, false},
                                         LinkCase{"own_link_in_sticky_open_folder", 01777,
                                                  Owner::follower, Owner::follower, false, true},
                                         LinkCase{"folder_owners_link_in_sticky_open_folder", 01777,
                                                  Owner::other, Owner::other, false, true},
                                         LinkCase{"others_link_in_open_folder_not_sticky", 0777,
                                                  Owner::follower, Owner::other, false, true},
                                         LinkCase{"others_link_in_sticky_folder_not_open", 01775,
                                                  Owner::follower, Owner::other, false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Links to standard output and error in a sticky folder, one's own, are followed.
TEST(CaptureLinks, OwnLinksToStandardOutputAndErrorInAStickyFolderAreFollowed) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  fs::create_symlink("/dev/stdout", dir.file("out.txt"));
  fs::create_symlink("/dev/stderr", dir.file("err.bin"));
  const ChildEnd end = capture({"credits", dir.file("out.txt"), dir.file("err.bin")});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.out, good_capture("credits", ".txt"));
  EXPECT_TRUE(end.err == good_capture("credits", ".bin")) << end.err.size() << " bytes";
}

// ---- Threads that cannot be had ---------------------------------------------------------------

#if OSMER_TEST_VIDEO
// Under a limit on the user's processes (ulimit -u 3) the encoders cannot start their threads:
// that is what the message says, not what the library made of it, and the old file stays.
// FFV1 may do with fewer threads and succeed. Run as a user of this test's own, so that no
// other process counts against the limit.
class CaptureThreadLimit : public testing::TestWithParam<std::string> {};

TEST_P(CaptureThreadLimit, SaysTheThreadsCouldNotBeStarted) {
  const std::string e = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as a user of its own";
  constexpr uid_t thread_limit_user = 65532;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string program = dir.file("osmer-capture");
  fs::copy_file(OSMER_CAPTURE, program);
  const std::string file = dir.file("x" + e);
  write_text(file, old_bytes());
  ASSERT_EQ(::chown(file.c_str(), thread_limit_user, thread_limit_user), 0);
  // The encoders size their thread pools by the cores this process may run on; on one core
  // x264 and libvpx start no threads of their own, so there is nothing to refuse.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (e != ".mkv" && ::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) < 2) {
    GTEST_SKIP() << "on one core the " << e << " encoder starts no threads of its own";
  }
  ChildSetup setup;
  setup.user = thread_limit_user;
  // The process itself and osmer-capture's own reader of standard error: no room for any
  // thread an encoder starts, whatever the number of cores.
  setup.process_limit = 2;
#if defined(__SANITIZE_ADDRESS__)
  // x264 leaves what it allocated when its threads fail: its leak, not the capture's.
  const std::string saved = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
#endif
  const ChildEnd end = capture({"wave:1", file}, setup, program);
#if defined(__SANITIZE_ADDRESS__)
  ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
#endif
  if (end.status == 127 && end.err.empty()) {
    GTEST_SKIP() << "this machine does not let root run a program as another user";
  }
  auto names = left_in(dir.path());
  std::erase(names, "osmer-capture");
  EXPECT_EQ(names, std::vector<std::string>{"x" + e});
  if (e == ".mkv" && end.status == 0) return;
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_EQ(end.err, "osmer-capture: cannot write '" + file +
                         "': cannot start the encoder's threads: Resource temporarily "
                         "unavailable\n");
  expect_old_file_whole(file);
}

INSTANTIATE_TEST_SUITE_P(Videos, CaptureThreadLimit, testing::Values(".mkv", ".mp4", ".webm"),
                         [](const auto& param_info) { return param_info.param.substr(1); });
#endif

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
