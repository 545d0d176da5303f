#pragma once
// The window's catching of the ending signals (console/ending_signals.h lists them). A signal
// that ends the program (SIGTERM from `kill`, SIGHUP, Ctrl-C in the shell it was started
// from, ...) ends the show at its next look at the window: the window is closed as usual and
// the program then ends by that same signal, so the shell sees 143 for SIGTERM as it would
// for any program. SDL's own handlers, which made SIGTERM a close of the window, are left
// out. Signals ignored when the program started stay ignored.

namespace console::window {

// Installs the handlers; call before SDL is started.
void catch_ending_signals();

// The ending signal that has come, or 0.
int ending_signal();

// Ends the program by the signal that came, as if nothing had caught it; returns only when
// none came.
void end_by_signal();

}  // namespace console::window
