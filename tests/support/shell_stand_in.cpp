// shell_stand_in: what an interactive shell does around a program, for the tests that run osmer
// in real terminal emulators. It runs inside the emulator and writes what it saw to files in
// OUT_DIR, for the test to read:
//   stty_before, stty_after    `stty -g` before and after the program
//   cursor_before, cursor_after the terminal's answer to "which cursor shape?" (DECRQSS), or
//                               nothing where the terminal does not answer
//   blank, marked               the screen cleared, then also its top-left and bottom-right
//                               cells in reverse video (so the test finds the cells in the
//                               window), each held until the test writes blank_seen or
//                               marked_seen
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
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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

// Reads what arrives until nothing more comes for `quiet_ms`.
std::string read_input(int quiet_ms) {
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
  }
  return text;
}

// The answer to "which cursor shape?" (DECRQSS), or nothing where the terminal gives none.
// The question is followed by "which terminal are you?" (DA1), which every terminal answers,
// and in order: once that answer is in, any answer to the first has come before it, however
// slowly a loaded machine lets the terminal reply.
std::string cursor_shape() {
  RawInput raw;
  const char query[] = "\x1bP$q q\x1b\\\x1b[c";
  if (::write(STDOUT_FILENO, query, sizeof query - 1) < 0) return "(write failed)";
  std::string text;
  const auto end = Clock::now() + std::chrono::minutes(2);
  std::size_t attributes = std::string::npos;
  while (Clock::now() < end) {
    attributes = text.rfind("\x1b[?");
    if (attributes != std::string::npos && text.find('c', attributes) != std::string::npos) break;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  if (attributes == std::string::npos) return "(no answer to DA1) " + text;
  return text.substr(0, attributes);
}

void write_terminal(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
}

void wait_for_file(const std::string& path, std::chrono::milliseconds patience) {
  const auto end = Clock::now() + patience;
  while (Clock::now() < end && ::access(path.c_str(), F_OK) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool full_size() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 80 && size.ws_row >= 50;
}

// Shows where the 80x50 cells lie in the window: once the terminal has its full size, a
// blank screen without a cursor, then the same with the corner cells marked. Each step waits
// for the test, however long a loaded machine makes it (the test ends this program when it
// gives up).
void show_corners(const std::string& out) {
  const auto wait = std::chrono::minutes(10);
  const auto end = Clock::now() + wait;
  while (!full_size() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  write_terminal("\x1b[?25l\x1b[H\x1b[2J");
  write_file(out + "/blank", "");
  wait_for_file(out + "/blank_seen", wait);
  write_terminal("\x1b[1;1H\x1b[7m \x1b[50;80H \x1b[0m");
  write_file(out + "/marked", "");
  wait_for_file(out + "/marked_seen", wait);
  write_terminal("\x1b[H\x1b[2J\x1b[?25h");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_stand_in OUT_DIR PROGRAM [NAME=VALUE | -NAME]...\n");
    return 2;
  }
  const std::string out = argv[1];
  show_corners(out);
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
    write_file(out + "/keys", read_input(300));
  }
  write_file(out + "/stty_after", stty_g());
  write_file(out + "/cursor_after", cursor_shape());
  write_file(out + "/done", "");
  for (;;) ::pause();
}
