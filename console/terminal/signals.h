#pragma once
// What the show does when a signal comes: every signal whose default action ends the program
// and that can be caught (INT TERM HUP QUIT USR1 USR2 ALRM PIPE VTALRM PROF XCPU XFSZ) puts the
// terminal back and ends the program by the same signal (the shell sees 130, 143, 129, ...);
// SIGTSTP puts the terminal back and stops; SIGCONT in the foreground re-enters the show's
// modes and asks for a full redraw; SIGWINCH asks for a redraw. A handler touches the
// terminal only while this process is its foreground job, and then only writes byte strings
// prepared in advance and calls tcflush and tcsetattr, all safe in a signal handler.

#include <termios.h>

#include <string>

namespace console::terminal {

struct TerminalRestore {
  int output = -1;
  int input = -1;
  termios saved{};        // the modes osmer found
  termios show{};         // the modes while the show runs
  std::string enter;      // bytes that set the terminal up for the show
  std::string interrupt;  // bytes that put it back when a signal ends or stops the show
};

// Prepares the handlers' data and installs them. Signals that were ignored when osmer
// started (nohup) stay ignored.
void install_signal_handlers(const TerminalRestore& restore);

// Puts the previous dispositions back; the caller restores the terminal itself.
void remove_signal_handlers();

// The show's modes and setup bytes are on the terminal.
void mark_entered();

// The show is over: from now on no handler touches the terminal, and the caller restores it.
// Returns whether the show's modes were on it. Call with the handled signals blocked.
bool claim_restore();

// Blocks (or unblocks) the signals the handlers act on, around the final restore.
void block_handled_signals(bool block);

// Microseconds spent stopped by Ctrl-Z so far: the show's clock leaves them out.
long long stopped_us();

// Answers whether a redraw was asked for (resize, continue) since the last call.
bool take_redraw_request();

// Whether this process's group is the terminal's foreground process group (or the terminal
// is not our controlling terminal at all): only then is the terminal ours to touch. Safe in a
// signal handler; may change errno.
bool in_foreground(int fd);

// The show's modes are on the terminal.
bool entered_modes();

// A show that was stopped and then brought back to the foreground without a SIGCONT of its
// own takes the terminal again and asks for a redraw.
void resume_if_foreground();

}  // namespace console::terminal
