#include "capture/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "capture/library_output.h"
#include "capture/quoted.h"

namespace capture {

namespace {

constexpr std::string_view temp_prefix = ".osmer-";
constexpr int temp_random_letters = 6;
constexpr int temp_attempts = 100;
constexpr int max_link_hops = 40;  // as the kernel allows in a path

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the folder open as folder_fd is this process's own /proc/self/fd, whose links are
// its open descriptors.
bool is_own_descriptor_folder(int folder_fd) {
  struct stat folder {};
  struct stat own {};
  return ::fstat(folder_fd, &folder) == 0 && ::stat("/proc/self/fd", &own) == 0 &&
         folder.st_dev == own.st_dev && folder.st_ino == own.st_ino;
}

// Whether the folder is on /proc, where a link's text need not be a path ("pipe:[N]").
bool on_proc(int folder_fd) {
  struct statfs system {};
  return ::fstatfs(folder_fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Each link is looked at in its folder, through one handle, so the owner checked is the owner
// of the link whose text is read.
Followed follow_links(std::string path) {
  Followed followed;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    const std::string name = name_in_folder(path);
    const int folder_fd = ::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
      followed.path = path;  // opening the folder again says why
      return followed;
    }
    struct stat link {};
    struct stat folder {};
    if (::fstatat(folder_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode) || ::fstat(folder_fd, &folder) != 0) {
      ::close(folder_fd);
      followed.path = path;
      return followed;
    }
    // The kernel's rule for links in a folder anyone may write to and only owners may clean
    // (fs.protected_symlinks): such a link is followed only for its owner or the folder's, so
    // another user's link cannot steer one's writes onto a file of one's own.
    const bool open_sticky = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (open_sticky && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
      ::close(folder_fd);
      followed.refusal =
          "it is another user's link in a sticky folder, followed only for its owner or the "
          "folder's; name the file it leads to instead";
      return followed;
    }
    if (name == "2" && given_standard_error() != 2 && is_own_descriptor_folder(folder_fd)) {
      // Standard error: the one the program was given, wherever the libraries' lines go now.
      ::close(folder_fd);
      path = "/proc/self/fd/" + std::to_string(given_standard_error());
      continue;
    }
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlinkat(folder_fd, name.c_str(), text.data(), PATH_MAX);
    const bool magic = on_proc(folder_fd);
    ::close(folder_fd);
    if (length <= 0) {
      followed.path = path;
      return followed;
    }
    std::string target(text.data(), static_cast<std::size_t>(length));
    if (magic) {
      // A descriptor's link names its file only if that path still leads to the same file;
      // a pipe, a socket or a removed file is reached only through the link itself.
      struct stat through_link {};
      struct stat through_text {};
      if (target.front() != '/' || ::stat(path.c_str(), &through_link) != 0 ||
          ::stat(target.c_str(), &through_text) != 0 || !same_file(through_link, through_text)) {
        followed.path = path;
        followed.magic = true;
        return followed;
      }
    }
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  errno = ELOOP;
  followed.refusal = std::strerror(errno);
  return followed;
}

namespace {

// Whether the process may act as the owner of any file (CAP_FOWNER), as root usually may:
// a sticky folder then lets it replace anyone's file.
bool may_act_as_any_owner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

std::string random_letters() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, temp_random_letters> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    // Without the kernel's randomness the clock and the process still make names that differ.
    static unsigned long counter = 0;
    unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u +
                         static_cast<unsigned long>(::time(nullptr)) + ++counter * 40503u;
    for (auto& byte : random) {
      byte = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string letters;
  for (const unsigned char byte : random) letters += alphabet[byte % alphabet.size()];
  return letters;
}

}  // namespace

bool names_a_pipe_or_device(const std::string& path) {
  const Followed followed = follow_links(path);
  struct stat status {};
  return followed.refusal.empty() && ::stat(followed.path.c_str(), &status) == 0 &&
         !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool written_straight_into(const std::string& path, int fd) {
  const Followed followed = follow_links(path);
  struct stat file {};
  struct stat open_file {};
  return followed.refusal.empty() && ::stat(followed.path.c_str(), &file) == 0 &&
         ::fstat(fd, &open_file) == 0 && same_file(file, open_file) &&
         (followed.magic || !S_ISREG(file.st_mode));
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const Followed followed = follow_links(path_);
  if (!followed.refusal.empty()) {
    fail(followed.refusal);
    return;
  }
  target_ = followed.path;
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    // A device or a pipe has no folder copy to swap in: its bytes go to it as they come.
    open_straight(O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return;
  }
  if (followed.magic) {
    // A descriptor's file whose path is gone (removed, or renamed since it was opened): it
    // can only be written over, as the descriptor it stands for is.
    if (!exists) {
      fail_errno();
      return;
    }
    open_straight(O_WRONLY | O_CLOEXEC | O_NOCTTY | O_TRUNC);
    return;
  }
  if (!exists) {
    if (!open_folder() || !name_fits()) return;
    open_temporary();
    if (fd_ >= 0 && ::fchmod(fd_, creation_mode()) != 0) fail_errno();
    return;
  }
  if (S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    fail_errno();
    return;
  }
  if (!open_folder()) return;
  if (::faccessat(folder_fd_, name_.c_str(), W_OK, AT_EACCESS) != 0) {
    fail_errno();
    return;
  }
  if (!rename_may_replace(existing)) {
    // Written over in place instead, the old file would be half old, half new after a
    // signal or a full disk: it is left as it is.
    fail(
        "it is another user's file in a sticky folder, which only its owner or the folder's "
        "may replace; name another file");
    return;
  }
  open_temporary();
  if (fd_ < 0) return;
  // Owner first: a change of owner may clear the set-id bits that the mode then restores.
  if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
  }
  mode_ = existing.st_mode & 07777;
  if (::fchmod(fd_, mode_) != 0) fail_errno();
}

// The folder is held by a handle that needs no right to read it, only to reach it.
bool AtomicFile::open_folder() {
  name_ = name_in_folder(target_);
  folder_fd_ = ::open(folder_of(target_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) fail_errno();
  return folder_fd_ >= 0;
}

void AtomicFile::open_straight(int flags) {
  fd_ = ::open(target_.c_str(), flags);
  if (fd_ < 0) fail_errno();
}

// The name is checked before anything is written: the temporary file's own name is short, so
// a name too long for the folder would only fail at the rename, after the whole capture.
bool AtomicFile::name_fits() {
  long name_max = ::fpathconf(folder_fd_, _PC_NAME_MAX);
  if (name_max < 0) name_max = NAME_MAX;
  if (name_.size() > static_cast<std::size_t>(name_max) || target_.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    fail_errno();
    return false;
  }
  return true;
}

// A rename replaces a file in a sticky folder only for the file's owner, the folder's owner or
// a process that may act as any owner; elsewhere, a folder one may write to is enough.
bool AtomicFile::rename_may_replace(const struct stat& existing) const {
  struct stat folder {};
  if (::fstat(folder_fd_, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == existing.st_uid || user == folder.st_uid || may_act_as_any_owner();
}

bool AtomicFile::seekable() const {
  return fd_ >= 0 && (!temp_.empty() || ::lseek(fd_, 0, SEEK_CUR) >= 0);
}

void AtomicFile::open_temporary() {
  // Created and tracked with no signal between, so an interrupt can never miss it.
  const CleanupSignalsBlocked blocked;
  for (int attempt = 0; attempt < temp_attempts; ++attempt) {
    const std::string name = std::string(temp_prefix) + random_letters();
    fd_ = ::openat(folder_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (fd_ < 0 && errno == EEXIST) continue;
    if (fd_ < 0) break;
    temp_ = name;
    if (!tracked_.track(folder_fd_, temp_)) fail("too many files at once");
    return;
  }
  fail_errno();
}

AtomicFile::~AtomicFile() {
  if (!committed_) {
    if (fd_ >= 0) ::close(fd_);
    remove_temporary();
  }
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void AtomicFile::remove_temporary() {
  if (temp_.empty()) return;
  const CleanupSignalsBlocked blocked;
  ::unlinkat(folder_fd_, temp_.c_str(), 0);
  tracked_.release();
  temp_.clear();
}

void AtomicFile::fail_errno() {
  fail(std::strerror(errno));
}

void AtomicFile::fail(std::string_view reason) {
  if (error_.empty()) error_ = "cannot write " + quoted(path_) + ": " + std::string(reason);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  remove_temporary();
}

bool AtomicFile::write(std::string_view bytes) {
  for (std::size_t done = 0; ok() && done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) {
      fail_errno();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

bool AtomicFile::commit() {
  if (!ok()) return false;
  if (temp_.empty()) {
    // A device or a pipe: nothing to put in place.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      fail_errno();
      return false;
    }
    committed_ = true;
    return true;
  }
  if ((mode_ & 07000) != 0) keep_special_bits(fd_);
  // The data reaches the disk before the name does, so a crash leaves the old file or the
  // new one, never an empty one.
  if (::fsync(fd_) != 0) {
    fail_errno();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail_errno();
    return false;
  }
  {
    const CleanupSignalsBlocked blocked;
    if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, name_.c_str()) != 0) {
      const int error = errno;
      remove_temporary();
      errno = error;
      fail_errno();
      return false;
    }
    tracked_.release();
    temp_.clear();
  }
  committed_ = true;
  return true;
}

// A write by anyone but root clears the set-user-ID bit (and set-group-ID with group
// execute), so the mode is set once more when the data is in, and checked.
void AtomicFile::keep_special_bits(int fd) {
  struct stat now {};
  if (::fchmod(fd, mode_) == 0 && ::fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode_) {
    return;
  }
  warning_ = quoted(path_) + " could not keep its set-user-ID, set-group-ID or sticky bits";
}

}  // namespace capture
