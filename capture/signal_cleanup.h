#pragma once
// Temporary files that must not outlive the process. Every signal whose default action ends
// the process and that can be caught (HUP INT QUIT TERM USR1 USR2 ALRM VTALRM PROF PIPE XCPU
// ABRT IO PWR STKFLT, the real-time ones, and those of a fault: SEGV BUS FPE ILL TRAP SYS)
// removes every tracked file, passes on what the libraries last wrote (library_output.h),
// and then ends the process by that signal, as if nothing had caught it: the same status,
// and a core dump where the signal dumps one. A signal the process was started with ignored
// (nohup, a background job) stays ignored.
//
// Two signals are the process's own doing rather than an ending: SIGPIPE raised by a write to
// a pipe that nobody reads any more is ignored, so that write fails with EPIPE like any other
// write error (a SIGPIPE sent by another process still ends the capture); SIGXFSZ is ignored,
// so a write beyond the file-size limit fails with EFBIG instead of killing the process and
// leaving its file behind.
//
// The handler only reads a fixed, preallocated table of folders and names and calls unlinkat,
// so it is safe whenever the signal comes. A file is named by a descriptor of its folder and
// its name there, so a folder renamed meanwhile still finds it.

#include <signal.h>

#include <cstddef>
#include <string>

namespace capture {

// How many files can be tracked at once: as many as a capture may write in one run.
inline constexpr std::size_t max_tracked_files = 16;

// Installs the handlers (done by the first tracked file in any case). Call it first thing, so
// that even output written before any file is made meets a closed pipe as an error.
void install_cleanup_handlers();

class TrackedPath {
 public:
  TrackedPath() = default;
  ~TrackedPath() { release(); }
  TrackedPath(const TrackedPath&) = delete;
  TrackedPath& operator=(const TrackedPath&) = delete;

  // Starts tracking the file `name` in the folder open as `folder_fd` (which stays open
  // while tracked); false when the table is full or the name too long.
  bool track(int folder_fd, const std::string& name);
  // Stops tracking (the file has been renamed away or removed).
  void release();

 private:
  int slot_ = -1;
};

// Blocks the cleanup signals in this thread for the life of the object, so that a file can be
// created and tracked (or renamed and released) with no signal in between; a handler that
// runs meanwhile on another thread waits for the object to go.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace capture
