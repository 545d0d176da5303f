#include "console/window/signal_catching.h"

#include <SDL.h>
#include <unistd.h>

#include <csignal>

#include "console/ending_signals.h"

namespace console::window {

namespace {

volatile std::sig_atomic_t came = 0;
// The status the program ends with when the grace runs out and no signal came; -1 while the
// program is not ending.
volatile std::sig_atomic_t ending_status = -1;
// Whether SIGALRM was ignored when the program started: it is caught all the same, for the
// grace's own alarm, and otherwise still ignored.
volatile std::sig_atomic_t alarm_ignored = 0;

// The grace is over: end as the program would have ended. Safe in a signal handler.
void end_now() {
  if (came != 0) console::end_by_signal_default(came);
  ::_exit(ending_status >= 0 ? ending_status : 1);
}

extern "C" void on_signal(int signal_number, siginfo_t* info, void*) {
  if (signal_number == SIGALRM) {
    // alarm()'s own signal comes from the kernel; one sent by a program (kill -ALRM) is an
    // ending signal like the others.
    if (info != nullptr && info->si_code == SI_KERNEL) {
      if (came != 0 || ending_status >= 0) end_now();
      return;
    }
    if (alarm_ignored != 0) return;
  }
  if (came != 0) return;
  came = signal_number;
  // The show ends at its next look at the window; should that never come, the grace does.
  ::alarm(ending_grace_seconds);
}

void catch_signal(int signal_number) {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void catch_ending_signals() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  for (const int signal_number : console::ending_signals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) {
      // The grace's alarm must reach the program all the same.
      if (signal_number != SIGALRM) continue;
      alarm_ignored = 1;
    }
    catch_signal(signal_number);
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

void end_within_grace(int status) {
  ending_status = status;
  ::alarm(ending_grace_seconds);
}

}  // namespace console::window
