/*
 * Runs a job on a pseudo-terminal under a forked session leader that does a shell's job control.
 * The constructor opens the terminal, notes its modes and forks the leader, which forks the job.
 * Commands go to the leader through one pipe; the job's pid, then its stops, continues and end,
 * come back through another. On the test's side the pump methods move the job's output into
 * output_ and the emulator and send answers back, while take_events() updates stopped_ and
 * status_, which the waiting methods look at.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Crosses the pipe as raw bytes, which works because the leader is a fork of the same program.
struct JobEvent {
  int kind = 0;  // 1 stopped, 2 continued, 3 ended
  int status = 0;
};

// Keyed by name so that later sources win: the environment, the two neutral values, then the
// additions. An addition "NO_COLOR=1" replaces "NO_COLOR=".
std::vector<std::string> merged_environment(const std::vector<std::string>& additions) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    variables[text.substr(0, text.find('='))] = text;
  }
  // The colour choice must not depend on the environment the tests run in.
  for (const char* neutral : {"NO_COLOR=", "COLORTERM="}) {
    variables[std::string(neutral).substr(0, std::string(neutral).find('='))] = neutral;
  }
  for (const auto& text : additions) variables[text.substr(0, text.find('='))] = text;
  std::vector<std::string> merged;
  for (const auto& [name, text] : variables) merged.push_back(text);
  return merged;
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The session leader: starts the job in its own foreground process group and reports what
// becomes of it, like an interactive shell. Runs in the forked child; never returns.
[[noreturn]] void lead_session(const std::string& slave_name, int events, int commands,
                               const std::vector<char*>& argv, const std::vector<char*>& env,
                               bool input_from_null) {
  ::setsid();
  const int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
  if (tty < 0) ::_exit(120);
  ::ioctl(tty, TIOCSCTTY, 0);
  // SIGHUP would otherwise end the leader when the terminal closes, and SIGTTOU would stop it when
  // it calls tcsetpgrp from the background.
  for (const int ignored : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN}) {
    ::signal(ignored, SIG_IGN);
  }
  // Parent and child both set the job's group and make it the foreground one, so this holds
  // whichever of them runs first.
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(tty, ::getpid());
    // Ignored signals survive exec, so the job gets the defaults back. This follows tcsetpgrp,
    // which would stop a background group that has SIGTTOU at its default.
    for (const int reset : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN}) {
      ::signal(reset, SIG_DFL);
    }
    const int input = input_from_null ? ::open("/dev/null", O_RDONLY) : tty;
    ::dup2(input, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(tty, job);
  // The pid goes before any JobEvent: the constructor reads it as a bare pid_t.
  write_all(events, &job, sizeof job);
  for (;;) {
    pollfd command_ready{commands, POLLIN, 0};
    if (::poll(&command_ready, 1, 5) > 0 && (command_ready.revents & POLLIN) != 0) {
      JobCommand command{};
      if (::read(commands, &command, sizeof command) == sizeof command) {
        switch (command) {
          // The terminal changes hands before SIGCONT, so that the job does not wake in the
          // background and get stopped again on reading.
          case JobCommand::fg:
            ::tcsetpgrp(tty, job);
            ::killpg(job, SIGCONT);
            break;
          case JobCommand::bg:
            ::killpg(job, SIGCONT);
            break;
          // A stopped job acts on SIGTERM only once it is continued.
          case JobCommand::kill:
            ::killpg(job, SIGTERM);
            ::killpg(job, SIGCONT);
            break;
          case JobCommand::kill_hup:
            ::killpg(job, SIGHUP);
            ::killpg(job, SIGCONT);
            break;
        }
      }
    }
    int status = 0;
    const pid_t changed = ::waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (changed < 0 && errno == EINTR) continue;
    if (changed < 0) ::_exit(121);
    if (changed == 0) continue;
    JobEvent event;
    if (WIFSTOPPED(status)) {
      event = {1, WSTOPSIG(status)};
      ::tcsetpgrp(tty, ::getpgrp());  // the shell has the terminal while the job is stopped
    } else if (WIFCONTINUED(status)) {
      event = {2, 0};
    } else {
      event = {3, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    }
    write_all(events, &event, sizeof event);
    // The leader has reaped the job, so the event just written is how its status reaches the test.
    if (event.kind == 3) ::_exit(0);
  }
}

}  // namespace

PtySession::PtySession(const PtyOptions& options)
    : emulator_(options.rows, options.columns), terminal_(options.terminal) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  slave_name_ = ::ptsname(master_);
  // Kept open in the parent so that the terminal's modes can still be read after the job ends and,
  // on Linux, reads of the master do not fail for want of an open slave.
  slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Done before the fork, so the job starts with the right size and the modes noted below are
  // those from before it ran.
  resize(options.rows, options.columns);
  stty_before_ = stty();
  output_modes_before_ = output_modes();
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  std::vector<std::string> env_text = merged_environment(options.environment);
  std::vector<char*> argv;
  std::vector<char*> env;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const auto& text : env_text) env.push_back(const_cast<char*>(text.c_str()));
  env.push_back(nullptr);

  int pipe_fds[2];
  int command_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(command_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  leader_ = ::fork();
  if (leader_ == 0) {
    ::close(pipe_fds[0]);
    ::close(command_fds[1]);
    ::close(master_);
    lead_session(slave_name_, pipe_fds[1], command_fds[0], argv, env, options.input_from_null);
  }
  ::close(pipe_fds[1]);
  ::close(command_fds[0]);
  events_ = pipe_fds[0];
  commands_ = command_fds[1];
  // Blocks until the leader reports. The parent's write end is closed by now, so a leader that
  // exits early gives end of file rather than a hang.
  pid_t job = -1;
  if (::read(events_, &job, sizeof job) != sizeof job) throw std::runtime_error("no job");
  pid_ = job;
}

PtySession::~PtySession() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
  }
  if (leader_ > 0) {
    int status = 0;
    ::kill(leader_, SIGKILL);
    ::waitpid(leader_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (events_ >= 0) ::close(events_);
  if (commands_ >= 0) ::close(commands_);
}

void PtySession::take_events() {
  for (;;) {
    pollfd ready{events_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return;
    JobEvent event;
    if (::read(events_, &event, sizeof event) != sizeof event) return;
    if (event.kind == 1) stopped_ = true;
    if (event.kind == 2) stopped_ = false;
    if (event.kind == 3) status_ = event.status;
  }
}

void PtySession::pump_once(int timeout_ms) {
  take_events();
  if (master_ < 0) {
    ::poll(nullptr, 0, timeout_ms);
    return;
  }
  pollfd ready[2] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}};
  // The other terminal answers in its own time, so its answers are looked for on every pump.
  if (::poll(ready, 2, timeout_ms) <= 0 && terminal_ == nullptr) return;
  char buffer[65536];
  // The master is non-blocking, so once nothing is left read fails and ends the loop.
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
    emulator_.feed({buffer, static_cast<std::size_t>(n)});
    if (terminal_ != nullptr) terminal_->feed({buffer, static_cast<std::size_t>(n)});
  }
  // When terminal_ is set, its answers replace the emulator's, so that a query is not answered
  // twice.
  std::string answers = emulator_.take_answers();
  if (terminal_ != nullptr) answers = terminal_->take_answers();
  if (!answers.empty()) write_all(master_, answers.data(), answers.size());
  take_events();
}

void PtySession::pump_for(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // `left` is rounded down, so the last fraction of a millisecond would give 0 and spin.
    pump_once(static_cast<int>(std::max<long long>(1, left)));
  }
}

// done() is asked at once and then at most every check_every_ms, with pumping in between. The
// deadline brings no last check.
bool PtySession::pump_until(const std::function<bool()>& done, int timeout_ms, int check_every_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto next_check = Clock::now();
  for (;;) {
    if (Clock::now() >= next_check) {
      if (done()) return true;
      next_check = Clock::now() + std::chrono::milliseconds(check_every_ms);
    }
    if (Clock::now() >= end) return false;
    pump_once(5);
  }
}

// Silence is counted from the start, so a job that writes nothing counts as quiet after quiet_ms.
bool PtySession::pump_until_quiet(int quiet_ms, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto last_change = Clock::now();
  std::size_t seen = output_.size();
  while (Clock::now() < end) {
    pump_once(1);
    if (output_.size() != seen) {
      seen = output_.size();
      last_change = Clock::now();
    } else if (Clock::now() - last_change >= std::chrono::milliseconds(quiet_ms)) {
      return true;
    }
  }
  return false;
}

void PtySession::type(std::string_view keys) {
  write_all(master_, keys.data(), keys.size());
}

// Reaches the job's first process alone, unlike the signals of job_control(), which go to its
// group.
void PtySession::send_signal(int signal_number) {
  ::kill(pid_, signal_number);
}

// Handed to the leader because tcsetpgrp works only from within the terminal's session.
void PtySession::job_control(JobCommand command) {
  write_all(commands_, &command, sizeof command);
}

// When the size changes, the kernel sends SIGWINCH to the foreground group.
void PtySession::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  emulator_.resize(rows, columns);
}

void PtySession::close_terminal() {
  ::close(master_);
  // The -1 tells pump_once() to stop reading and the destructor not to close it again.
  master_ = -1;
}

std::optional<int> PtySession::wait_exit(int timeout_ms) {
  pump_until([this] { return status_.has_value(); }, timeout_ms);
  return status_;
}

// Takes only events, so output stays in the terminal's buffer and a job that writes enough will
// block, as on a terminal nobody reads.
std::optional<int> PtySession::wait_exit_without_reading(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!status_ && Clock::now() < end) {
    pollfd ready{events_, POLLIN, 0};
    ::poll(&ready, 1, 10);
    take_events();
  }
  return status_;
}

bool PtySession::wait_stopped(int timeout_ms) {
  return pump_until([this] { return stopped_; }, timeout_ms);
}

std::string PtySession::stty() const {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "(pipe failed)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave_, 0);
    ::dup2(pipe_fds[1], 1);
    ::execlp("stty", "stty", "-g", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

tcflag_t PtySession::output_modes() const {
  termios modes{};
  if (::tcgetattr(slave_, &modes) != 0) return ~tcflag_t{0};
  return modes.c_oflag;
}

// Written through the slave, so the text passes through the terminal's current output modes before
// the emulator sees it.
void PtySession::shell_writes(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(slave_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
  pump_until_quiet(30, 1000);
}

std::string PtySession::waiting_input() {
  termios saved{};
  ::tcgetattr(slave_, &saved);
  termios raw = saved;
  // Without ICANON, input typed without Enter can be read too; VMIN and VTIME of 0 make read
  // return at once when there is none.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(slave_, TCSANOW, &raw);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(slave_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::tcsetattr(slave_, TCSANOW, &saved);
  return text;
}

}  // namespace testing_support
