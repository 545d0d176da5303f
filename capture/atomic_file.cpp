#include "capture/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace capture {

namespace {

constexpr std::string_view temp_name = ".osmer-XXXXXX";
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
    if (!name_fits()) return;
    open_temporary();
    if (fd_ >= 0 && ::fchmod(fd_, creation_mode()) != 0) fail_errno();
    return;
  }
  if (S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    fail_errno();
    return;
  }
  if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    fail_errno();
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

void AtomicFile::open_straight(int flags) {
  fd_ = ::open(path_.c_str(), flags);
  if (fd_ < 0) fail_errno();
}

// The name is checked before anything is written: the temporary file's own name is short, so
// a name too long for the folder would only fail at the rename, after the whole capture.
bool AtomicFile::name_fits() {
  const auto slash = target_.rfind('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  long name_max = ::pathconf(folder_of(target_).c_str(), _PC_NAME_MAX);
  if (name_max < 0) name_max = NAME_MAX;
  if (name.size() > static_cast<std::size_t>(name_max) || target_.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    fail_errno();
    return false;
  }
  return true;
}

bool AtomicFile::seekable() const {
  return fd_ >= 0 && (!temp_.empty() || ::lseek(fd_, 0, SEEK_CUR) >= 0);
}

void AtomicFile::open_temporary() {
  std::string name = folder_of(target_) + "/" + std::string(temp_name);
  // Created and tracked with no signal between, so an interrupt can never miss it.
  const CleanupSignalsBlocked blocked;
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    fail_errno();
    return;
  }
  temp_ = name;
  if (!tracked_.track(temp_)) fail("too many files at once");
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  tracked_.release();
}

void AtomicFile::fail_errno() {
  fail(std::strerror(errno));
}

void AtomicFile::fail(std::string_view reason) {
  if (error_.empty()) error_ = "cannot write '" + path_ + "': " + std::string(reason);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  const int fd = fd_;
  fd_ = -1;
  if (!temp_.empty() && (mode_ & 07000) != 0) keep_special_bits(fd);
  // The data reaches the disk before the name does, so a crash leaves the old file or the
  // new one, never an empty one.
  if (!temp_.empty() && ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail_errno();
    return false;
  }
  if (::close(fd) != 0 || (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)) {
    fail_errno();
    return false;
  }
  tracked_.release();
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
  warning_ = "'" + path_ + "' could not keep its set-user-ID, set-group-ID or sticky bits";
}

}  // namespace capture
