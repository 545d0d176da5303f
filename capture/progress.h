#pragma once
// Reports on standard error how far the show's clock has come, once a capture takes more
// than a second: on a terminal as one line rewritten in place, elsewhere a line a second.
// With the show time the capture runs to, it gives the percentage done and the time left.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace capture {

// "42 s", "3 min 05 s", "13 h 44 min": the time left, as a person reads it.
std::string time_left_text(double seconds);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // total_us: the show time the capture ends at, 0 when not known. The reports go to `out`
  // and are timed by `now` (a test gives its own of both).
  Progress(std::string file, std::uint64_t total_us, std::FILE* out = stderr, Now now = Clock::now);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t show_us);
  // Before another message: on a terminal the line in place is wiped, so the message stands
  // on a line of its own and the next report starts a new line below it.
  void clear();

 private:
  std::string file_;
  std::uint64_t total_us_;
  std::FILE* out_;
  Now now_;
  bool tty_;
  bool shown_ = false;
  bool line_open_ = false;  // on a terminal: a report stands on the last line, unended
  Clock::time_point started_;
  Clock::time_point last_{};
  Clock::time_point anchor_{};  // where the first report stood

  std::uint64_t anchor_us_ = 0;
};

}  // namespace capture
