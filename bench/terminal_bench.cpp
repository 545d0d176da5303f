// osmer-terminal-bench: runs build/osmer in an 80x50 pseudo-terminal in each colour mode and
// measures the fire as a terminal receives it: frames a second, mean bytes a frame, and the
// CPU osmer spends a second of fire; beside it, in the same seconds, libcaca's cacafire in an
// 80x50 pseudo-terminal of its own, and the ratio of the two CPU times. Each frame arrives
// wrapped in its own pair of synchronized-output markers, which is how frames are counted.
//
//   build/osmer-terminal-bench [PATH-TO-OSMER [SECONDS [MODE]]]
//   (defaults: build/osmer, 5 seconds, every mode; MODE is truecolor, 256, 16 or none;
//   OSMER_BENCH_CACAFIRE names another cacafire)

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

// A program running in an 80x50 pseudo-terminal of its own, whose output is read and counted.
struct Session {
  pid_t pid = -1;
  int master = -1;
  std::string tail;  // the last bytes read, so a marker split between reads is still found
  unsigned long long bytes = 0;
  unsigned long long frames = 0;
  long long cpu_at_start = 0;
  long long cpu_used = 0;
};

Session start_session(const std::vector<std::string>& command, const Mode& mode) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 80;
  Session session;
  session.pid = ::forkpty(&session.master, nullptr, nullptr, &size);
  if (session.pid == 0) {
    ::unsetenv("NO_COLOR");
    ::unsetenv("COLORTERM");
    for (const auto& variable : mode.environment) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> arguments;
    for (const auto& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  if (session.pid > 0)
    ::fcntl(session.master, F_SETFL, ::fcntl(session.master, F_GETFL) | O_NONBLOCK);
  return session;
}

void read_session(Session& session, bool measuring) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(session.master, buffer, sizeof buffer);
    if (n <= 0) break;
    if (!measuring) continue;
    std::string scan = session.tail + std::string(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = scan.find(frame_start); at != std::string::npos;
         at = scan.find(frame_start, at + 1)) {
      if (at + frame_start.size() > session.tail.size()) ++session.frames;
    }
    session.tail =
        scan.substr(scan.size() > frame_start.size() ? scan.size() - frame_start.size() : 0);
    session.bytes += static_cast<unsigned long long>(n);
  }
}

// Sends a key and waits a little for the program to end; true when it ended with status 0.
bool end_session(Session& session) {
  bool ok = false;
  write_all(session.master, "x");
  char buffer[65536];
  for (int waited = 0; waited < 300; ++waited) {
    while (::read(session.master, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    if (::waitpid(session.pid, &status, WNOHANG) == session.pid) {
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      session.pid = -1;
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  if (session.pid > 0) {
    ::kill(session.pid, SIGKILL);
    ::waitpid(session.pid, nullptr, 0);
  }
  ::close(session.master);
  return ok;
}

struct Run {
  Figures osmer;
  double other_cpu_percent = -1;  // the program run beside it, or -1
};

// osmer's fire measured over `seconds`, and the same stretch of time of another program
// started beside it in a terminal of its own, when one is given.
Run measure(const std::string& osmer, const std::vector<std::string>& beside, const Mode& mode,
            double seconds) {
  std::vector<Session> sessions;
  sessions.push_back(start_session({osmer}, mode));
  if (!beside.empty()) sessions.push_back(start_session(beside, mode));
  for (const Session& session : sessions) {
    if (session.pid < 0) return {};
  }
  const auto start = Clock::now();
  const auto since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  bool measuring = false;
  while (since_start() < fire_settled_s + seconds) {
    std::vector<pollfd> ready;
    for (const Session& session : sessions) ready.push_back({session.master, POLLIN, 0});
    ::poll(ready.data(), ready.size(), 5);
    if (!measuring && since_start() >= fire_settled_s) {
      measuring = true;
      for (Session& session : sessions) session.cpu_at_start = cpu_ns(session.pid);
    }
    for (Session& session : sessions) read_session(session, measuring);
  }
  for (Session& session : sessions) session.cpu_used = cpu_ns(session.pid) - session.cpu_at_start;
  Run run;
  Session& ours = sessions[0];
  run.osmer.ok = end_session(ours);
  if (ours.frames > 0) {
    run.osmer.frames_per_second = static_cast<double>(ours.frames) / seconds;
    run.osmer.bytes_per_frame = static_cast<double>(ours.bytes) / static_cast<double>(ours.frames);
  }
  run.osmer.cpu_percent = 100.0 * static_cast<double>(ours.cpu_used) / (seconds * 1e9);
  if (sessions.size() > 1) {
    run.other_cpu_percent = 100.0 * static_cast<double>(sessions[1].cpu_used) / (seconds * 1e9);
    end_session(sessions[1]);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string osmer = argc > 1 ? argv[1] : "build/osmer";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  const std::string only = argc > 3 ? argv[3] : "";
  if (::access(osmer.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "osmer-terminal-bench: cannot run '%s'\n", osmer.c_str());
    return 2;
  }
  if (!(seconds > 0)) {
    std::fprintf(stderr, "osmer-terminal-bench: SECONDS must be a positive number\n");
    return 2;
  }
  // libcaca's fire, the terminal fire every Debian user can install, drawn beside osmer.
  std::vector<std::string> beside;
  const char* cacafire = std::getenv("OSMER_BENCH_CACAFIRE");
  const std::string cacafire_path = cacafire ? cacafire : "/usr/bin/cacafire";
  if (::access(cacafire_path.c_str(), X_OK) == 0) beside = {cacafire_path};
  const std::vector<Mode> modes = {
      {"truecolor", {"TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"256", {"TERM=xterm-256color"}},
      {"16", {"TERM=xterm"}},
      {"none", {"TERM=xterm", "NO_COLOR=1"}},
  };
  std::printf("fire in an 80x50 pty, %.0f s a mode after %.1f s of waves and hold%s\n", seconds,
              fire_settled_s,
              beside.empty() ? " (cacafire is not installed: caca-utils)"
                             : "; cacafire at 80x50 in a pty of its own over the same seconds");
  std::printf("%-10s %10s %14s %12s %14s %12s\n", "colours", "frames/s", "bytes/frame", "CPU %",
              "cacafire CPU %", "osmer/caca");
  int status = 0;
  for (const Mode& mode : modes) {
    if (!only.empty() && only != mode.name) continue;
    const Run run = measure(osmer, beside, mode, seconds);
    const Figures& figures = run.osmer;
    std::printf("%-10s %10.1f %14.0f %12.2f", mode.name, figures.frames_per_second,
                figures.bytes_per_frame, figures.cpu_percent);
    if (run.other_cpu_percent > 0) {
      std::printf(" %14.2f %11.3fx", run.other_cpu_percent,
                  figures.cpu_percent / run.other_cpu_percent);
    }
    std::printf("%s\n", figures.ok ? "" : "   (osmer did not end cleanly)");
    std::fflush(stdout);
    if (!figures.ok) status = 1;
  }
  return status;
}
