#include "console/terminal/signals.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "console/ending_signals.h"

namespace console::terminal {

namespace {

constexpr std::size_t max_sequence = 256;

struct Sequence {
  std::array<char, max_sequence> bytes{};
  std::size_t size = 0;
};

// Fixed storage, filled before any handler is installed and only read by the handlers.
struct HandlerData {
  int output = -1;
  int input = -1;
  termios saved{};
  termios show{};
  Sequence enter;
  Sequence interrupt;
};

HandlerData data;
std::atomic<bool> entered{false};
std::atomic<bool> redraw_requested{false};
std::atomic<bool> show_running{false};
std::atomic<long long> stopped_total_us{0};

constexpr const auto& ending = console::ending_signals;
constexpr std::array<int, ending.size() + 3> handled = [] {
  std::array<int, ending.size() + 3> all{};
  std::size_t i = 0;
  for (const int signal_number : ending) all[i++] = signal_number;
  all[i++] = SIGTSTP;
  all[i++] = SIGCONT;
  all[i++] = SIGWINCH;
  return all;
}();
std::array<struct sigaction, handled.size()> previous{};
std::array<bool, handled.size()> installed{};

static_assert(std::atomic<bool>::is_always_lock_free);

Sequence to_sequence(const std::string& text) {
  Sequence sequence;
  sequence.size = std::min(text.size(), max_sequence);
  std::memcpy(sequence.bytes.data(), text.data(), sequence.size);
  return sequence;
}

long long monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

long elapsed_ms_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Writes all of it, waiting a little when the terminal is slow, never for long.
void write_all(const Sequence& sequence) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  std::size_t done = 0;
  while (done < sequence.size) {
    const ssize_t n = ::write(data.output, sequence.bytes.data() + done, sequence.size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && elapsed_ms_since(start) < 500) {
      pollfd ready{data.output, POLLOUT, 0};
      ::poll(&ready, 1, 50);
    } else {
      return;
    }
  }
}

// Puts the terminal back, if it has the show's modes and is ours to touch: a job in the
// background leaves the terminal to the shell (touching it would also stop us by SIGTTOU).
// What the terminal has not yet taken of the last frame is thrown away first, so the restore
// does not wait behind it on a stalled link.
void restore_terminal() {
  if (!entered.load() || !in_foreground(data.output)) return;
  entered.store(false);
  ::tcflush(data.output, TCOFLUSH);
  write_all(data.interrupt);
  ::tcsetattr(data.input, TCSANOW, &data.saved);
}

// Enters the show's modes again, the cursor hidden before anything is redrawn.
void enter_terminal() {
  ::tcsetattr(data.input, TCSANOW, &data.show);
  write_all(data.enter);
  entered.store(true);
}

std::size_t slot_of(int signal_number) {
  for (std::size_t i = 0; i < handled.size(); ++i) {
    if (handled[i] == signal_number) return i;
  }
  return 0;
}

void on_end(int signal_number) {
  const int saved_errno = errno;
  restore_terminal();
  // End by the same signal, through whatever handled it before (by default: terminate).
  ::sigaction(signal_number, &previous[slot_of(signal_number)], nullptr);
  ::raise(signal_number);  // delivered as soon as this handler returns
  errno = saved_errno;
}

void on_stop(int) {
  const int saved_errno = errno;
  restore_terminal();
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &previous[slot_of(SIGTSTP)], &ours);
  sigset_t stop{};
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGTSTP);
  ::raise(SIGTSTP);
  const long long stopped_at = monotonic_us();
  // Stops here until SIGCONT, whose handler runs first. An ending signal sent meanwhile
  // (`kill %1` sends SIGTERM, then SIGCONT) is blocked until this handler returns.
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  stopped_total_us.fetch_add(monotonic_us() - stopped_at);
  ::sigaction(SIGTSTP, &ours, nullptr);
  errno = saved_errno;
}

// Continued, after Ctrl-Z or a SIGSTOP that nothing could catch: the show takes the terminal
// again only when it is in the foreground (`fg`). Continued in the background (`bg`, or the
// SIGCONT that follows `kill %1`), it leaves the terminal alone.
void on_continue(int) {
  if (!show_running.load()) return;
  const int saved_errno = errno;
  if (in_foreground(data.output)) {
    enter_terminal();
    redraw_requested.store(true);
  }
  errno = saved_errno;
}

void on_resize(int) {
  redraw_requested.store(true);
}

void install(int signal_number, void (*handler)(int)) {
  const std::size_t slot = slot_of(signal_number);
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  // The ending signals do not interrupt each other's restore.
  for (const int blocked : ending) ::sigaddset(&action.sa_mask, blocked);
  ::sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = 0;  // no SA_RESTART: a wait ends at once and sees what happened
  if (::sigaction(signal_number, nullptr, &previous[slot]) != 0) return;
  const bool ignored = previous[slot].sa_handler == SIG_IGN;
  if (ignored && signal_number != SIGWINCH && signal_number != SIGCONT) return;
  installed[slot] = ::sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

void install_signal_handlers(const TerminalRestore& restore) {
  data.output = restore.output;
  data.input = restore.input;
  data.saved = restore.saved;
  data.show = restore.show;
  data.enter = to_sequence(restore.enter);
  data.interrupt = to_sequence(restore.interrupt);
  for (const int signal_number : ending) install(signal_number, on_end);
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  install(SIGWINCH, on_resize);
}

void remove_signal_handlers() {
  for (std::size_t i = 0; i < handled.size(); ++i) {
    if (installed[i]) ::sigaction(handled[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

void mark_entered() {
  show_running.store(true);
  entered.store(true);
}

bool claim_restore() {
  show_running.store(false);
  return entered.exchange(false);
}

void block_handled_signals(bool block) {
  sigset_t set{};
  ::sigemptyset(&set);
  for (const int signal_number : handled) ::sigaddset(&set, signal_number);
  ::sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

long long stopped_us() {
  return stopped_total_us.load();
}

bool take_redraw_request() {
  return redraw_requested.exchange(false);
}

bool in_foreground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  // ENOTTY: a terminal that is not our controlling one (osmer started with setsid, say) has
  // no job control for us, so it is ours whenever we run.
  if (foreground < 0) return errno == ENOTTY;
  return foreground == ::getpgrp();
}

bool entered_modes() {
  return entered.load();
}

void resume_if_foreground() {
  if (entered.load() || !show_running.load()) return;
  block_handled_signals(true);
  if (!entered.load() && show_running.load() && in_foreground(data.output)) {
    enter_terminal();
    redraw_requested.store(true);
  }
  block_handled_signals(false);
}

}  // namespace console::terminal
