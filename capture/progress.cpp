#include "capture/progress.h"

#include <unistd.h>

#include <cstdio>

namespace capture {

std::string time_left_text(double seconds) {
  const long long whole = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
  char text[64] = "";
  if (whole >= 3600) {
    const long long minutes = (whole + 30) / 60;
    std::snprintf(text, sizeof text, "%lld h %lld min", minutes / 60, minutes % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", whole);
  }
  return text;
}

Progress::Progress(std::string file, std::uint64_t total_us, std::FILE* out, Now now)
    : file_(std::move(file)),
      total_us_(total_us),
      out_(out),
      now_(std::move(now)),
      tty_(::isatty(::fileno(out)) == 1),
      started_(now_()) {}

Progress::~Progress() {
  if (line_open_) std::fputc('\n', out_);
}

void Progress::clear() {
  if (!line_open_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  line_open_ = false;
}

void Progress::operator()(std::uint64_t show_us) {
  const auto now = now_();
  if (now - started_ < std::chrono::seconds(1)) return;
  if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(200) : std::chrono::seconds(1))) {
    return;
  }
  if (!shown_) {
    anchor_ = now;
    anchor_us_ = show_us;
  }
  std::string done;
  if (total_us_ > 0 && show_us > 0 && show_us <= total_us_) {
    char percent[32] = "";
    std::snprintf(percent, sizeof percent, ", %.0f%%",
                  100 * static_cast<double>(show_us) / static_cast<double>(total_us_));
    done = percent;
    // The pace is judged from the first report on, as the waves and the hold at the start go
    // by far faster than the fire: the first report has no pace yet to judge from.
    if (shown_ && show_us > anchor_us_) {
      const double elapsed_s = std::chrono::duration<double>(now - anchor_).count();
      const double covered_us = static_cast<double>(show_us - anchor_us_);
      const double left_us = static_cast<double>(total_us_ - show_us);
      done += ", " + time_left_text(elapsed_s * left_us / covered_us) + " left";
    }
  }
  // A reader of standard error that has gone away is no reason to stop: the report is lost.
  std::fprintf(out_, "%sosmer-capture: %s: %.1f s of the show%s%s", tty_ ? "\r" : "", file_.c_str(),
               static_cast<double>(show_us) / 1e6, done.c_str(), tty_ ? "\033[K" : "\n");
  std::fflush(out_);
  std::clearerr(out_);
  shown_ = true;
  line_open_ = tty_;
  last_ = now;
}

}  // namespace capture
