// osmer-window: the intro in a window that looks like a VGA monitor.
//
// Exit status: 0 when the show has run to its end (the closing lines were shown and then a key
// was pressed or the window closed); 130 when the window was closed, or Ctrl-C / Ctrl-Break
// pressed, before the closing lines (an interrupt, as a shell reports Ctrl-C); 1 when no
// window can be opened. Command-line arguments are ignored, as the intro takes none, except a
// lone --version, which prints the version without opening a window.

#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "console/backend.h"
#include "console/window/window.h"
#include "intro/osmer.h"
#include "programs/version.h"

namespace {
constexpr int exit_no_window = 1;
constexpr int exit_interrupted = 130;
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("osmer-window %s\n", osmer_version);
    return 0;
  }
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
    return exit_interrupted;
  }
  window->hold();
  return 0;
}
