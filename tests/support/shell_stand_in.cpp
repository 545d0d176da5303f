// shell_stand_in: what an interactive shell does around a program, for the tests that run osmer
// in real terminal emulators. It runs inside the emulator and writes what it saw to files in
// OUT_DIR, for the test to read:
//   stty_before, stty_after    `stty -g` before and after the program
//   cursor_before, cursor_after the terminal's answer to "which cursor shape?" (DECRQSS), or
//                               nothing where the terminal does not answer
//   started                     written just before the program starts
//   TERM, COLORTERM, NO_COLOR   those variables as the program gets them (no file: unset)
//   status                      its exit status (128 + signal when a signal ended it)
//   keys                        the bytes waiting in the terminal's input after it ended,
//                               as the shell would read them next
//   done                        all of the above is written
// Then it waits to be killed, so the window keeps the program's last screen.
//
//   shell_stand_in OUT_DIR PROGRAM [NAME=VALUE | -NAME]...   (-NAME unsets NAME)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << text;
  }
  std::rename(partial.c_str(), path.c_str());  // the test never sees half a file
}

std::string stty_g() {
  FILE* pipe = ::popen("stty -g", "r");
  if (pipe == nullptr) return "(stty failed)";
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Raw input for a moment, as a shell's line editor sets it.
class RawInput {
 public:
  RawInput() {
    ::tcgetattr(STDIN_FILENO, &saved_);
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawInput() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

 private:
  termios saved_{};
};

// Reads what arrives until `until` has been seen or nothing more comes for `quiet_ms`.
std::string read_input(int quiet_ms, const char* until) {
  std::string text;
  auto last = Clock::now();
  while (Clock::now() - last < std::chrono::milliseconds(quiet_ms)) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) continue;
    text.append(buffer, static_cast<std::size_t>(n));
    last = Clock::now();
    if (until != nullptr && text.find(until) != std::string::npos) break;
  }
  return text;
}

std::string cursor_shape() {
  RawInput raw;
  const char query[] = "\x1bP$q q\x1b\\";
  if (::write(STDOUT_FILENO, query, sizeof query - 1) < 0) return "(write failed)";
  return read_input(1500, "\x1b\\");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_stand_in OUT_DIR PROGRAM [NAME=VALUE | -NAME]...\n");
    return 2;
  }
  const std::string out = argv[1];
  write_file(out + "/stty_before", stty_g());
  write_file(out + "/cursor_before", cursor_shape());

  write_file(out + "/started", "");
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 3; i < argc; ++i) {
      if (argv[i][0] == '-') {
        ::unsetenv(argv[i] + 1);
      } else {
        ::putenv(argv[i]);
      }
    }
    for (const char* name : {"TERM", "COLORTERM", "NO_COLOR"}) {
      if (const char* value = std::getenv(name)) write_file(out + "/" + name, value);
    }
    ::execl(argv[2], argv[2], static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  write_file(out + "/status", std::to_string(code));

  {
    RawInput raw;
    write_file(out + "/keys", read_input(300, nullptr));
  }
  write_file(out + "/stty_after", stty_g());
  write_file(out + "/cursor_after", cursor_shape());
  write_file(out + "/done", "");
  for (;;) ::pause();
}
