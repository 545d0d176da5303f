/*
 * Sends queued bytes through one descriptor, with sent_ marking how much of queue_ has been
 * written: pump writes until the descriptor would block, and drain alternates pump with poll.
 */
#include "console/terminal/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace console::terminal {

void Output::queue(std::string_view bytes) {
  if (!busy()) {
    queue_.clear();
    sent_ = 0;
  }
  queue_ += bytes;
}

void Output::drop() {
  queue_.clear();
  sent_ = 0;
}

bool Output::pump() {
  while (busy() && !gone_) {
    const ssize_t n = ::write(fd_, queue_.data() + sent_, queue_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      // A zero-byte write or any other errno is final: gone_ is never cleared, so later pumps
      // return false without writing.
      gone_ = true;
    }
  }
  return !gone_;
}

bool Output::drain(int patience_ms) {
  while (pump() && busy()) {
    pollfd ready{fd_, POLLOUT, 0};
    const int n = ::poll(&ready, 1, patience_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return !busy() && !gone_;
}

}  // namespace console::terminal
