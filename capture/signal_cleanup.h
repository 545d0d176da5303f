#pragma once
// Temporary files that must not outlive the process. Ctrl-C (SIGINT), SIGTERM and SIGHUP
// remove every tracked file and then end the process with that signal's own status, as if
// nothing had caught it. A signal the process was started with ignored (nohup, a background
// job) stays ignored. SIGXFSZ is ignored from the first tracked file on, so a write beyond
// the file-size limit fails with EFBIG like any other write error instead of killing the
// process and leaving its file behind.
//
// The handler only reads a fixed, preallocated table of paths and calls unlink, so it is safe
// whenever the signal comes.

#include <signal.h>

#include <string>

namespace capture {

class TrackedPath {
 public:
  TrackedPath() = default;
  ~TrackedPath() { release(); }
  TrackedPath(const TrackedPath&) = delete;
  TrackedPath& operator=(const TrackedPath&) = delete;

  // Starts tracking `path`; false when the table is full or the path too long.
  bool track(const std::string& path);
  // Stops tracking (the file has been renamed away or removed).
  void release();

 private:
  int slot_ = -1;
};

// Blocks the cleanup signals for the life of the object, so that a file can be created and
// tracked (or renamed and released) with no signal in between.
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
