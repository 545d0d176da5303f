#include "console/terminal/presenter.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/terminal/signals.h"
#include "console/vga/timing.h"

namespace console::terminal {

namespace {

// How long the end of the show waits for a terminal that takes no bytes at all.
constexpr int drain_patience_ms = 2000;

}  // namespace

Presenter::Presenter(const Tty& tty, ColourMode mode, CursorStyle cursor_style)
    : tty_(tty), encoder_(mode, cursor_style), output_(tty.output) {}

bool Presenter::open(std::string& error) {
  if (::tcgetattr(tty_.input, &saved_) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  const termios show = show_modes(saved_);
  install_signal_handlers(
      {tty_.output, tty_.input, saved_, show, enter_sequence(), interrupted_restore_sequence()});
  block_handled_signals(true);
  // Started in the background, this stops by SIGTTOU until brought to the foreground.
  while (::tcsetattr(tty_.input, TCSANOW, &show) != 0 && errno == EINTR) {
  }
  mark_entered();
  block_handled_signals(false);
  // Whether the tty took the show's output modes: only then does a bare LF keep its column.
  termios now{};
  encoder_.set_bare_line_feed(::tcgetattr(tty_.input, &now) == 0 && (now.c_oflag & OPOST) == 0);

  start_ = std::chrono::steady_clock::now();
  output_.queue(enter_sequence());
  if (!output_.pump()) lost_terminal();
  encoder_.invalidate();
  if (const Size size = terminal_size(tty_.output); !size.large_enough(columns, rows)) {
    wait_while_too_small(size);
  }
  return true;
}

std::uint64_t Presenter::clock_us() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start_);
  const long long paused = static_cast<long long>(paused_us_) + stopped_us();
  return static_cast<std::uint64_t>(std::max(0LL, elapsed.count() - paused));
}

void Presenter::delay(unsigned ms) {
  const std::uint64_t deadline = clock_us() + std::uint64_t{ms} * 1000;
  for (std::uint64_t now = clock_us(); now < deadline; now = clock_us()) {
    wait_until(std::min(vga::next_refresh_us(now), deadline));
    present();
  }
}

// Only looks: the key stays in the terminal's input for whoever reads next, and nothing but
// the user's keys ever arrives there, because nothing is asked of the terminal. A job in the
// background sees no keys: what is typed then is the shell's.
bool Presenter::key_waiting() {
  wait_until(vga::next_refresh_us(clock_us()));
  if (!present()) return false;
  int waiting = 0;
  if (::ioctl(tty_.input, FIONREAD, &waiting) != 0) lost_terminal();
  return waiting > 0;
}

// Sleeps until the show's clock reaches the moment, meanwhile giving the terminal the rest
// of a frame and watching for a hang-up.
void Presenter::wait_until(std::uint64_t show_us) {
  for (std::uint64_t now = clock_us(); now < show_us; now = clock_us()) {
    // No events asked of the input: poll reports its hang-up all the same.
    // A frame is only sent on in the show's modes: stopped or in the background, the rest of
    // it is dropped by the redraw that follows.
    const bool sending = output_.busy() && entered_modes();
    pollfd watched[2] = {{tty_.input, 0, 0},
                         {tty_.output, static_cast<short>(sending ? POLLOUT : 0), 0}};
    const std::uint64_t wait_us = show_us - now;
    const timespec timeout{static_cast<time_t>(wait_us / 1'000'000),
                           static_cast<long>(wait_us % 1'000'000) * 1000};
    const int ready = ::ppoll(watched, 2, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) return;  // a signal: let the caller present at once
    if (ready < 0) lost_terminal();
    if (((watched[0].revents | watched[1].revents) & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      lost_terminal();
    }
    if ((watched[1].revents & POLLOUT) != 0 && !output_.pump()) lost_terminal();
  }
}

bool Presenter::present() {
  resume_if_foreground();
  // A job in the background draws nothing; the show goes on and is redrawn after `fg`.
  const bool foreground = in_foreground(tty_.output);
  if (!foreground || !entered_modes()) return foreground;
  if (take_redraw_request()) {
    output_.drop();  // the rest of an old frame: the full redraw replaces it
    encoder_.invalidate();
    if (const Size size = terminal_size(tty_.output); !size.large_enough(columns, rows)) {
      wait_while_too_small(size);
    }
  }
  if (output_.busy()) {
    if (!output_.pump()) lost_terminal();
    if (output_.busy()) return true;  // the terminal has not taken the last frame: skip this one
  }
  frame_.clear();
  const vga::BlinkPhase phase = vga::blink_phase(vga::refresh_at(clock_us()));
  encoder_.encode(text_screen.memory(), text_screen.cursor(), phase, frame_);
  if (frame_.empty()) return true;
  output_.queue(frame_);
  if (!output_.pump()) lost_terminal();
  return true;
}

void Presenter::show_notice(Size size) {
  output_.drop();
  output_.queue(too_small_notice(size, notice_reader_));
  output_.drain(drain_patience_ms);
}

// Shows the notice and holds the show (its clock stands still) until the terminal is large
// enough. A stop by Ctrl-Z meanwhile is left out of the clock once, by stopped_us().
void Presenter::wait_while_too_small(Size size) {
  const auto paused_at = std::chrono::steady_clock::now();
  const long long stopped_before = stopped_us();
  show_notice(size);
  while (!size.large_enough(columns, rows)) {
    pollfd watched{tty_.input, 0, 0};
    const int ready = ::poll(&watched, 1, 200);
    if (ready < 0 && errno != EINTR) lost_terminal();
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost_terminal();
    resume_if_foreground();
    if (!take_redraw_request()) continue;
    // Resized, or continued after a stop (the shell has drawn over the notice).
    size = terminal_size(tty_.output);
    if (!size.large_enough(columns, rows) && in_foreground(tty_.output)) show_notice(size);
  }
  encoder_.invalidate();
  const auto held = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - paused_at)
                        .count() -
                    (stopped_us() - stopped_before);
  paused_us_ += static_cast<std::uint64_t>(std::max(0LL, static_cast<long long>(held)));
}

void Presenter::close() {
  const Cursor cursor = text_screen.cursor();
  const bool ours = entered_modes() && in_foreground(tty_.output);
  if (ours) {
    frame_.clear();
    encoder_.encode_last(text_screen.memory(), cursor, frame_);
    output_.queue(frame_);  // after what is left of the frame before, if anything
    if (!output_.drain(drain_patience_ms)) {
      // A stalled terminal: throw away what it has not taken, so the restore is not stuck
      // behind it. The restore begins by cancelling any half-sent sequence.
      ::tcflush(tty_.output, TCOFLUSH);
      output_.drop();
    }
  }

  block_handled_signals(true);
  if (claim_restore() && in_foreground(tty_.output)) {
    output_.queue(restore_sequence(cursor.row, cursor.column));
    output_.drain(drain_patience_ms);
    ::tcsetattr(tty_.input, TCSANOW, &saved_);
  }
  remove_signal_handlers();
  block_handled_signals(false);
}

void Presenter::lost_terminal() {
  const int cause = errno;
  block_handled_signals(true);
  if (claim_restore() && in_foreground(tty_.output)) ::tcsetattr(tty_.input, TCSANOW, &saved_);
  remove_signal_handlers();
  std::fprintf(stderr, "osmer: lost the terminal (%s)\n", std::strerror(cause ? cause : EIO));
  std::exit(1);
}

}  // namespace console::terminal
