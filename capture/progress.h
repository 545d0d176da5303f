#pragma once
// Reports on standard error how far the show's clock has come, once a capture takes more
// than a second: on a terminal as one line rewritten in place, elsewhere a line a second.
// With the show time the capture runs to, it gives the percentage done and the time left.

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

// "42 s", "3 min 05 s", "13 h 44 min": the time left, as a person reads it.
std::string time_left_text(double seconds);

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
  Clock::time_point anchor_{};  // where the first report stood

  std::uint64_t anchor_us_ = 0;
};

}  // namespace capture
