#include "capture/progress.h"

#include <unistd.h>

#include <cstdio>

namespace capture {

Progress::Progress(std::string file, std::uint64_t total_us)
    : file_(std::move(file)), total_us_(total_us), tty_(::isatty(2) == 1) {}

Progress::~Progress() {
  if (shown_ && tty_) std::fputc('\n', stderr);
}

void Progress::operator()(std::uint64_t show_us) {
  const auto now = Clock::now();
  if (now - started_ < std::chrono::seconds(1)) return;
  if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(200) : std::chrono::seconds(1))) {
    return;
  }
  if (!shown_) {
    anchor_ = now;
    anchor_us_ = show_us;
  }
  char done[64] = "";
  if (total_us_ > 0 && show_us > 0 && show_us <= total_us_) {
    const double fraction = static_cast<double>(show_us) / static_cast<double>(total_us_);
    const double left_us = static_cast<double>(total_us_ - show_us);
    double elapsed_s = std::chrono::duration<double>(now - started_).count();
    double covered_us = static_cast<double>(show_us);
    if (now - anchor_ >= std::chrono::seconds(1) && show_us > anchor_us_) {
      elapsed_s = std::chrono::duration<double>(now - anchor_).count();
      covered_us = static_cast<double>(show_us - anchor_us_);
    }
    std::snprintf(done, sizeof done, ", %.0f%%, %.0f s left", 100 * fraction,
                  elapsed_s * left_us / covered_us);
  }
  std::fprintf(stderr, "%sosmer-capture: %s: %.1f s of the show%s%s", tty_ ? "\r" : "",
               file_.c_str(), static_cast<double>(show_us) / 1e6, done, tty_ ? "\033[K" : "\n");
  std::fflush(stderr);
  shown_ = true;
  last_ = now;
}

}  // namespace capture
