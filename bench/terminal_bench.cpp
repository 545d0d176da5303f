// osmer-terminal-bench: runs build/osmer in an 80x50 pseudo-terminal in each colour mode and
// measures the fire as a terminal receives it: frames a second, mean bytes a frame, and the
// CPU osmer spends a second of fire. Each frame arrives wrapped in its own pair of
// synchronized-output markers, which is how frames are counted.
//
//   build/osmer-terminal-bench [PATH-TO-OSMER [SECONDS [MODE]]]
//   (defaults: build/osmer, 5 seconds, every mode; MODE is truecolor, 256, 16 or none)

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The waves (6 x 666 ms) and the hold (6666 ms) come before the fire; start a little later.
constexpr double fire_settled_s = 11.5;
constexpr std::string_view frame_start = "\x1b[?2026h";

struct Mode {
  const char* name;
  std::vector<std::string> environment;
};

struct Figures {
  double frames_per_second = 0;
  double bytes_per_frame = 0;
  double cpu_percent = 0;
  bool ok = false;
};

long long cpu_ns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  long long on_cpu = 0;
  stat >> on_cpu;
  return on_cpu;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Figures measure(const std::string& osmer, const Mode& mode, double seconds) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    ::unsetenv("NO_COLOR");
    ::unsetenv("COLORTERM");
    for (const auto& variable : mode.environment) ::putenv(const_cast<char*>(variable.c_str()));
    ::execl(osmer.c_str(), osmer.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  const auto start = Clock::now();
  const auto since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::string tail;  // the last bytes read, so a marker split between reads is still found
  unsigned long long bytes = 0;
  unsigned long long frames = 0;
  long long cpu_at_start = 0;
  bool measuring = false;
  Figures figures;
  char buffer[65536];
  while (since_start() < fire_settled_s + seconds) {
    pollfd ready{master, POLLIN, 0};
    ::poll(&ready, 1, 5);
    if (!measuring && since_start() >= fire_settled_s) {
      measuring = true;
      cpu_at_start = cpu_ns(pid);
    }
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      if (!measuring) continue;
      std::string scan = tail + std::string(got);
      for (std::size_t at = scan.find(frame_start); at != std::string::npos;
           at = scan.find(frame_start, at + 1)) {
        if (at + frame_start.size() > tail.size()) ++frames;
      }
      tail = scan.substr(scan.size() > frame_start.size() ? scan.size() - frame_start.size() : 0);
      bytes += static_cast<unsigned long long>(n);
    }
  }
  const long long cpu_used = cpu_ns(pid) - cpu_at_start;
  write_all(master, "x");
  for (int waited = 0; waited < 300; ++waited) {
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, WNOHANG);
  ::close(master);
  if (frames > 0) {
    figures.frames_per_second = static_cast<double>(frames) / seconds;
    figures.bytes_per_frame = static_cast<double>(bytes) / static_cast<double>(frames);
  }
  figures.cpu_percent = 100.0 * static_cast<double>(cpu_used) / (seconds * 1e9);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string osmer = argc > 1 ? argv[1] : "build/osmer";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  if (::access(osmer.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "osmer-terminal-bench: cannot run '%s'\n", osmer.c_str());
    return 2;
  }
  const std::vector<Mode> modes = {
      {"truecolor", {"TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"256", {"TERM=xterm-256color"}},
      {"16", {"TERM=xterm"}},
      {"none", {"TERM=xterm", "NO_COLOR=1"}},
  };
  std::printf("fire in an 80x50 pty, %.0f s a mode after %.1f s of waves and hold\n", seconds,
              fire_settled_s);
  std::printf("%-10s %10s %14s %12s\n", "colours", "frames/s", "bytes/frame", "CPU %");
  int status = 0;
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Mode& mode : modes) {
    if (!only.empty() && only != mode.name) continue;
    const Figures figures = measure(osmer, mode, seconds);
    std::printf("%-10s %10.1f %14.0f %12.2f%s\n", mode.name, figures.frames_per_second,
                figures.bytes_per_frame, figures.cpu_percent,
                figures.ok ? "" : "   (osmer did not end cleanly)");
    std::fflush(stdout);
    if (!figures.ok) status = 1;
  }
  return status;
}
