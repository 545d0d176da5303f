#include "console/terminal/presenter.h"

#include <poll.h>
#include <sys/ioctl.h>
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

// Replies that have not come within this time are not waited for.
constexpr std::uint64_t reply_patience_us = 1'000'000;
// How long the end of the show waits for a terminal that takes no bytes at all.
constexpr int drain_patience_ms = 2000;

std::uint64_t next_refresh_us(std::uint64_t now_us) {
  return vga::refresh_start_us(vga::refresh_at(now_us) + 1);
}

}  // namespace

Presenter::Presenter(const Tty& tty, ColourMode mode)
    : tty_(tty), encoder_(mode), output_(tty.output) {}

bool Presenter::open(std::string& error) {
  if (::tcgetattr(tty_.input, &saved_) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  const termios show = show_modes(saved_);
  install_signal_handlers(
      {tty_.output, tty_.input, saved_, show, enter_sequence(), restore_sequence(true)});
  block_handled_signals(true);
  ::tcsetattr(tty_.input, TCSANOW, &show);
  mark_entered();
  set_replies_outstanding(true);
  block_handled_signals(false);

  start_ = std::chrono::steady_clock::now();
  output_.queue(enter_sequence() + probe_query());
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
    wait_until(std::min(next_refresh_us(now), deadline));
    present();
  }
}

bool Presenter::key_waiting() {
  wait_until(next_refresh_us(clock_us()));
  present();
  if (!replies_.complete()) read_replies();
  if (!keys_.empty()) return true;
  int waiting = 0;
  if (::ioctl(tty_.input, FIONREAD, &waiting) != 0) lost_terminal();
  return waiting > 0;
}

// Sleeps until the show's clock reaches the moment, meanwhile giving the terminal the rest
// of a frame, taking in the probe's replies and watching for a hang-up.
void Presenter::wait_until(std::uint64_t show_us) {
  for (std::uint64_t now = clock_us(); now < show_us; now = clock_us()) {
    const bool expecting_replies = !replies_.complete();
    pollfd watched[2] = {{tty_.input, static_cast<short>(expecting_replies ? POLLIN : 0), 0},
                         {tty_.output, static_cast<short>(output_.busy() ? POLLOUT : 0), 0}};
    const std::uint64_t wait_us = show_us - now;
    const timespec timeout{static_cast<time_t>(wait_us / 1'000'000),
                           static_cast<long>(wait_us % 1'000'000) * 1000};
    const int ready = ::ppoll(watched, 2, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) return;  // a signal: let the caller present at once
    if (ready < 0) lost_terminal();
    if (((watched[0].revents | watched[1].revents) & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      lost_terminal();
    }
    if ((watched[0].revents & POLLIN) != 0) read_replies();
    if ((watched[1].revents & POLLOUT) != 0 && !output_.pump()) lost_terminal();
  }
}

void Presenter::present() {
  if (!replies_.complete() && clock_us() > reply_patience_us) finish_replies();
  if (take_redraw_request()) {
    output_.drop();  // the rest of an old frame: the full redraw replaces it
    encoder_.invalidate();
    if (const Size size = terminal_size(tty_.output); !size.large_enough(columns, rows)) {
      wait_while_too_small(size);
    }
  }
  if (output_.busy()) {
    if (!output_.pump()) lost_terminal();
    if (output_.busy()) return;  // the terminal has not taken the last frame: skip this one
  }
  frame_.clear();
  const bool blink = vga::blink_visible(vga::refresh_at(clock_us()));
  encoder_.encode(text_screen.memory(), text_screen.cursor(), blink, frame_);
  if (frame_.empty()) return;
  output_.queue(frame_);
  if (!output_.pump()) lost_terminal();
}

// Shows the notice and holds the show (its clock stands still) until the terminal is large
// enough.
void Presenter::wait_while_too_small(Size size) {
  const auto paused_at = std::chrono::steady_clock::now();
  output_.drop();
  output_.queue(too_small_notice(size));
  output_.drain(drain_patience_ms);
  while (!size.large_enough(columns, rows)) {
    pollfd watched{tty_.input, static_cast<short>(replies_.complete() ? 0 : POLLIN), 0};
    const int ready = ::poll(&watched, 1, 200);
    if (ready < 0 && errno != EINTR) lost_terminal();
    if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost_terminal();
    if ((watched.revents & POLLIN) != 0) read_replies();
    if (!take_redraw_request()) continue;
    const Size now = terminal_size(tty_.output);
    if (now.columns != size.columns || now.rows != size.rows) {
      size = now;
      if (!size.large_enough(columns, rows)) {
        output_.queue(too_small_notice(size));
        output_.drain(drain_patience_ms);
      }
    }
  }
  encoder_.invalidate();
  paused_us_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - paused_at)
                                               .count());
}

// Reads what has arrived, byte by byte, so that nothing after the last reply is taken.
void Presenter::read_replies() {
  while (!replies_.complete()) {
    int waiting = 0;
    if (::ioctl(tty_.input, FIONREAD, &waiting) != 0 || waiting <= 0) break;
    unsigned char byte = 0;
    const ssize_t n = ::read(tty_.input, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    replies_.feed(byte, keys_);
  }
  if (replies_.complete()) finish_replies();
}

void Presenter::finish_replies() {
  if (!replies_.complete()) replies_.abandon(keys_);
  encoder_.set_synchronized(replies_.synchronized_output().value_or(false));
  encoder_.set_ambiguous_narrow(replies_.ambiguous_narrow().value_or(false));
  set_replies_outstanding(false);
}

void Presenter::close() {
  if (output_.busy()) output_.drain(drain_patience_ms);
  frame_.clear();
  encoder_.encode(text_screen.memory(), text_screen.cursor(), true, frame_);
  output_.queue(frame_);
  output_.drain(drain_patience_ms);

  // The replies must not reach the shell: wait for them a little longer if they are late.
  while (!replies_.complete() && clock_us() < reply_patience_us) {
    wait_until(std::min(clock_us() + 10'000, reply_patience_us));
  }
  finish_replies();

  block_handled_signals(true);
  // Keys read along with the replies go back into the input, while echo is still off.
  for (const char key : keys_) ::ioctl(tty_.input, TIOCSTI, &key);
  if (claim_restore()) {
    output_.queue(restore_sequence(false));
    output_.drain(drain_patience_ms);
    ::tcsetattr(tty_.input, TCSANOW, &saved_);
  }
  remove_signal_handlers();
  block_handled_signals(false);
}

void Presenter::lost_terminal() {
  const int cause = errno;
  block_handled_signals(true);
  if (claim_restore()) ::tcsetattr(tty_.input, TCSANOW, &saved_);
  remove_signal_handlers();
  std::fprintf(stderr, "osmer: lost the terminal (%s)\n", std::strerror(cause ? cause : EIO));
  std::exit(1);
}

}  // namespace console::terminal
