#include "capture/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace capture {

namespace {

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  std::vector<char> temp(path_.begin(), path_.end());
  for (const char c : std::string_view(".tmp-XXXXXX")) temp.push_back(c);
  temp.push_back('\0');
  fd_ = ::mkstemp(temp.data());
  if (fd_ < 0) {
    fail_errno();
    return;
  }
  temp_ = temp.data();
  if (::fchmod(fd_, creation_mode()) != 0) fail_errno();
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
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
  if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    fail_errno();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace capture
