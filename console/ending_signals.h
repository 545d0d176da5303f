#pragma once
// The signals that end a program: every one whose default action ends the process and that a
// handler may catch. Each program catches them to put back what it changed (the terminal,
// the window, temporary files) and then ends by the same signal, so the shell sees its status.

#include <array>
#include <csignal>

namespace console {

inline constexpr std::array<int, 12> ending_signals{SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT,
                                                    SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
                                                    SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ};

// Ends the process by signal_number as if nothing had caught it. Safe in a signal handler.
inline void end_by_signal_default(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t unblock;
  ::sigemptyset(&unblock);
  ::sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

}  // namespace console
