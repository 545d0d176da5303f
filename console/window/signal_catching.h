#pragma once
// The window's catching of the ending signals (console/ending_signals.h lists them). A signal
// that ends the program (SIGTERM from `kill`, SIGHUP, Ctrl-C in the shell it was started
// from, ...) ends the show at its next look at the window: the window is closed as usual and
// the program then ends by that same signal, so the shell sees 143 for SIGTERM as it would
// for any program. SDL's own handlers, which made SIGTERM a close of the window, are left
// out. Signals ignored when the program started stay ignored.
//
// The ending has a deadline: a library call that waits on the window system for good (an X
// server that stopped answering, a wait for an event that never comes) can hold off neither
// a signal nor the end of the program. Nothing of the window needs restoring when the
// program ends without closing it: the window system frees what its client leaves.

namespace console::window {

// How long the window's closing may take once the program is to end.
inline constexpr unsigned ending_grace_seconds = 2;

// Installs the handlers; call before SDL is started.
void catch_ending_signals();

// The ending signal that has come, or 0.
int ending_signal();

// Ends the program by the signal that came, as if nothing had caught it; returns only when
// none came.
void end_by_signal();

// The program is about to close the window and end with `status`: if it has not ended within
// the grace, it ends then all the same, with `status`, or by the signal that came.
void end_within_grace(int status);

}  // namespace console::window
