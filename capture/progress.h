#pragma once
// Reports on standard error how far the show's clock has come, once a capture takes more
// than a second: on a terminal as one line rewritten in place, elsewhere a line a second.
// With the show time the capture runs to, it gives the percentage done and the time left.

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class Progress {
 public:
  // total_us: the show time the capture ends at, 0 when not known.
  Progress(std::string file, std::uint64_t total_us);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t show_us);

 private:
  using Clock = std::chrono::steady_clock;
  std::string file_;
  std::uint64_t total_us_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_{};
  // Where the first report stood: the time left is judged from the pace since then, as the
  // waves and the hold at the start go by far faster than the fire.
  Clock::time_point anchor_{};
  std::uint64_t anchor_us_ = 0;
};

}  // namespace capture
