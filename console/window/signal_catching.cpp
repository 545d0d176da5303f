#include "console/window/signal_catching.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <csignal>

#include "console/ending_signals.h"

namespace console::window {

namespace {

volatile std::sig_atomic_t came = 0;

extern "C" void remember(int signal_number) {
  if (came == 0) came = signal_number;
}

}  // namespace

void catch_ending_signals() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  for (const int signal_number : console::ending_signals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remember;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
}

int ending_signal() {
  return came;
}

void end_by_signal() {
  const int signal_number = came;
  if (signal_number == 0) return;
  console::end_by_signal_default(signal_number);
}

}  // namespace console::window
