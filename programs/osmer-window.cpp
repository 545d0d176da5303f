// osmer-window: the intro in a window that looks like a VGA monitor.
//
// Exit status: 0 when the show has run to its end (the closing lines were shown and then a key
// was pressed or the window closed); 130 when the window was closed, or Ctrl-C / Ctrl-Break
// pressed, before the closing lines (an interrupt, as a shell reports Ctrl-C), the window
// destroyed by another program too (before it was shown, with a line that says so); ended by a
// signal (SIGTERM, SIGHUP, ...), the window is closed and the program ends by that signal
// (143 for SIGTERM); 1 when no window can be opened. Closing the window may take at most a
// short grace: past it, the program ends all the same, with the status it was ending with.
// Command-line arguments are ignored, as the intro takes none, except a lone --version, which
// prints the version without opening a window (status 1 if it cannot be written).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "console/backend.h"
#include "console/window/presenter.h"
#include "console/window/signal_catching.h"
#include "console/window/window.h"
#include "intro/osmer.h"
#include "programs/version.h"

namespace {
constexpr int exit_no_window = 1;
constexpr int exit_interrupted = console::window::interrupted_status;

// A version that cannot be written (a full disk, a closed pipe) is an error, not a success.
int print_version() {
  std::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  std::printf("osmer-window %s\n", osmer_version);
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  const int error = errno;
  std::fprintf(stderr, "osmer-window: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  return exit_no_window;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return print_version();
  console::window::catch_ending_signals();
  std::optional<console::window::Console> window;
  try {
    window.emplace();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "osmer-window: %s\n", failure.what());
    return exit_no_window;
  }
  console::start(*window);
  try {
    intro::main();
  } catch (const console::window::Closed&) {
    console::window::end_within_grace(exit_interrupted);
    window.reset();
    console::window::end_by_signal();
    return exit_interrupted;
  }
  window->hold();
  console::window::end_within_grace(0);
  window.reset();
  console::window::end_by_signal();
  return 0;
}
