#pragma once
// Reports on standard error how far the show's clock has come, once an animation takes more
// than a moment: on a terminal as one line rewritten in place, elsewhere a line a second.

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class Progress {
 public:
  explicit Progress(std::string file);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t show_us);

 private:
  using Clock = std::chrono::steady_clock;
  std::string file_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_{};
};

}  // namespace capture
