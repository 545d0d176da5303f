// Prints how the window paces the fire: the real fire runs in the SDL window for a few
// seconds and the figures are the intervals between key tests, how many frames reached the
// display and the CPU time the process used, and, given the X server's process id, the CPU
// time the server spent meanwhile. Needs a display (a desktop, or xvfb-run -a).
//
//   window_pacing [SECONDS [SERVER_PID]]     (default 10 seconds)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/backend.h"
#include "console/window/window.h"
#include "intro/osmer.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system CPU seconds of another process so far, from /proc/PID/stat (fields 14 and
// 15, after the parenthesised command name, which may hold spaces).
std::optional<double> process_cpu_seconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 13; ++i) fields >> field;  // state .. cmajflt
  if (!(fields >> utime >> stime)) return std::nullopt;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Passes the key test on to the window and ends the fire after a number of frames.
class TimedFire final : public console::Backend {
 public:
  TimedFire(console::window::Console& window, std::size_t frames) : window_(window) {
    stamps_.reserve(frames + 1);
    frames_ = frames;
  }
  void delay(unsigned ms) override { window_.delay(ms); }
  bool key_waiting() override {
    const bool key = window_.key_waiting();
    stamps_.push_back(Clock::now());
    return key || stamps_.size() > frames_;
  }
  const std::vector<Clock::time_point>& stamps() const { return stamps_; }

 private:
  console::window::Console& window_;
  std::vector<Clock::time_point> stamps_;
  std::size_t frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0.5 && seconds < 3600)) {
    std::fprintf(stderr, "window_pacing: SECONDS must be between 0.5 and 3600\n");
    return 2;
  }
  const long server = argc > 2 ? std::atol(argv[2]) : 0;
  if (argc > 2 && !process_cpu_seconds(server)) {
    std::fprintf(stderr, "window_pacing: no process %s to measure\n", argv[2]);
    return 2;
  }
  try {
    console::window::Console window;
    TimedFire fire(window, static_cast<std::size_t>(seconds * 70.087));
    console::start(fire);
    window.delay(300);  // let the window settle before measuring

    const double cpu_before = cpu_seconds();
    const double server_before = server != 0 ? process_cpu_seconds(server).value_or(0) : 0;
    const auto wall_before = Clock::now();
    intro::fleimi();
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    const double server_cpu =
        server != 0 ? process_cpu_seconds(server).value_or(0) - server_before : 0;

    const auto& stamps = fire.stamps();
    std::vector<double> intervals_ms;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      intervals_ms.push_back(
          std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    double sum = 0;
    for (const double v : intervals_ms) sum += v;
    const double mean = sum / double(intervals_ms.size());
    double square = 0;
    for (const double v : intervals_ms) square += (v - mean) * (v - mean);
    const auto [low, high] = std::minmax_element(intervals_ms.begin(), intervals_ms.end());
    const auto& pacing = window.pacing();

    std::printf("renderer        %s%s\n", window.presenter().renderer_name(),
                window.presenter().vsync() ? " (vsync)" : "");
    std::printf("fire frames     %zu in %.3f s = %.3f frames/s (VGA: 70.087)\n",
                intervals_ms.size(), sum / 1000, double(intervals_ms.size()) / (sum / 1000));
    std::printf("frame interval  mean %.3f ms, sd %.3f ms, min %.3f ms, max %.3f ms\n", mean,
                std::sqrt(square / double(intervals_ms.size())), *low, *high);
    std::printf("presented       %llu of %llu ticks, %llu resyncs\n",
                static_cast<unsigned long long>(pacing.presented),
                static_cast<unsigned long long>(pacing.ticks),
                static_cast<unsigned long long>(pacing.resyncs));
    std::printf("cpu             %.1f%% of one core (%.3f s)\n", 100.0 * cpu / wall, cpu);
    if (server != 0) {
      std::printf("x server cpu    %.1f%% of one core (%.3f s)\n", 100.0 * server_cpu / wall,
                  server_cpu);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "window_pacing: %s\n", failure.what());
    return 1;
  } catch (const console::window::Closed&) {
    std::fprintf(stderr, "window_pacing: the window was closed\n");
    return 1;
  }
  return 0;
}
