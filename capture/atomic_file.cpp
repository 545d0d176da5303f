#include "capture/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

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

// The path with its symlinks followed to the file they end at (which need not exist yet);
// empty, with errno set, for a loop of links.
std::string follow_links(std::string path) {
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), link.data(), PATH_MAX);
    if (length <= 0) return path;
    const std::string target(link.data(), static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  errno = ELOOP;
  return {};
}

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

// Writes the whole of `bytes`, retrying short writes; false with errno set on failure.
bool write_all_at(int fd, const char* bytes, std::size_t size, off_t offset) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool names_a_pipe_or_device(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  struct stat named {};
  const bool exists = ::stat(path_.c_str(), &named) == 0;
  if (exists && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    // A device or a pipe has no folder copy to swap in: its bytes go to it as they come. The
    // kernel follows the links to it, /dev/stdout's /proc/self/fd/1 among them, whose text
    // ("pipe:[N]") names no file.
    open_straight(O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return;
  }
  target_ = follow_links(path_);
  if (target_.empty()) {
    fail_errno();
    return;
  }
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) != 0) {
    if (exists) {
      // Reached only through a link whose text is no longer its path (a file opened and then
      // renamed or removed, behind /proc/self/fd): it can only be written over.
      open_straight(O_WRONLY | O_CLOEXEC | O_NOCTTY | O_TRUNC);
      return;
    }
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
    // Opened as '>' opens it, less the truncation: the kernel's own checks apply now.
    in_place_fd_ = ::openat(folder_fd_, name_.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (in_place_fd_ < 0) {
      fail_errno();
      return;
    }
    open_temporary();  // private to this process until its bytes are copied over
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
  fd_ = ::open(path_.c_str(), flags);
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
  if (in_place_fd_ >= 0) ::close(in_place_fd_);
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
  if (in_place_fd_ >= 0) ::close(in_place_fd_);
  in_place_fd_ = -1;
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
  if (in_place()) return commit_in_place();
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

// The whole file is made: its space is reserved in the old file (beyond its end, its size
// unchanged), so that the copy cannot run out of room half-way; then the bytes go over the
// old ones and the rest is cut off. Where the file system cannot reserve space, the copy goes
// ahead as '>' would.
bool AtomicFile::commit_in_place() {
  struct stat made {};
  if (::fstat(fd_, &made) != 0) {
    fail_errno();
    return false;
  }
  const off_t size = made.st_size;
  if (size > 0 && ::fallocate(in_place_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    fail_errno();
    return false;
  }
  std::vector<char> block(1 << 16);
  for (off_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd_, block.data(), block.size(), done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0 || !write_all_at(in_place_fd_, block.data(), static_cast<std::size_t>(n), done)) {
      fail_errno();
      return false;
    }
    done += n;
  }
  if (::ftruncate(in_place_fd_, size) != 0 || ::fsync(in_place_fd_) != 0) {
    fail_errno();
    return false;
  }
  const int fd = in_place_fd_;
  in_place_fd_ = -1;
  if (::close(fd) != 0) {
    fail_errno();
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  remove_temporary();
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
