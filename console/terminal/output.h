#pragma once
// Frame bytes on their way to the terminal. Writes never wait: what the terminal does not
// take now stays queued, and the presenter skips frames until it has gone, so at most one
// frame is ever in flight and a key press shows its effect at once even on a slow link.

#include <string>
#include <string_view>

namespace console::terminal {

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  // Bytes of an earlier frame are still waiting for the terminal.
  bool busy() const { return sent_ < queue_.size(); }

  void queue(std::string_view bytes);
  // Forgets what is not yet written (a full redraw makes it useless).
  void drop();

  // Writes what the terminal takes now. False once the terminal has gone (EIO, EPIPE, ...).
  bool pump();
  // Writes everything, waiting while the terminal makes progress; gives up after
  // `patience_ms` without any. False when not all could be written.
  bool drain(int patience_ms);

  int fd() const { return fd_; }
  bool gone() const { return gone_; }

 private:
  int fd_;
  std::string queue_;
  std::size_t sent_ = 0;
  bool gone_ = false;
};

}  // namespace console::terminal
