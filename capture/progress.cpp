#include "capture/progress.h"

#include <unistd.h>

#include <cstdio>

namespace capture {

Progress::Progress(std::string file) : file_(std::move(file)), tty_(::isatty(2) == 1) {}

Progress::~Progress() {
  if (shown_ && tty_) std::fputc('\n', stderr);
}

void Progress::operator()(std::uint64_t show_us) {
  const auto now = Clock::now();
  if (now - started_ < std::chrono::seconds(1)) return;
  if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(200) : std::chrono::seconds(1))) {
    return;
  }
  std::fprintf(stderr, "%sosmer-capture: %s: %.1f s of the show%s", tty_ ? "\r" : "", file_.c_str(),
               static_cast<double>(show_us) / 1e6, tty_ ? "" : "\n");
  std::fflush(stderr);
  shown_ = true;
  last_ = now;
}

}  // namespace capture
