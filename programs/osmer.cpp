// osmer: the intro in an ANSI terminal, shown as a VGA screen would show it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/backend.h"
#include "console/terminal/colour.h"
#include "console/terminal/cursor_style.h"
#include "console/terminal/look.h"
#include "console/terminal/presenter.h"
#include "console/terminal/terminfo.h"
#include "console/terminal/tty.h"
#include "intro/osmer.h"

namespace {

// Shared by the three refusals in main, all made before the show starts; after that the exit
// status is the intro's own.
constexpr int exit_no_terminal = 2;

int refuse(const std::string& reason) {
  std::fprintf(stderr, "osmer: %s\n", reason.c_str());
  return exit_no_terminal;
}

}  // namespace

// The intro takes no command line; any arguments are ignored.
int main() {
  using namespace console::terminal;
  // Null when TERM is unset; the check below comes before the terminal is opened, so a refusal
  // here leaves it untouched.
  const char* term = std::getenv("TERM");
  if (const std::string reason = unusable_terminal_reason(term); !reason.empty()) {
    return refuse(reason);
  }
  Tty tty;
  std::string error;
  if (!open_tty(tty, error)) return refuse(error);

  const ColourMode mode = choose_colour_mode(
      {term, std::getenv("COLORTERM"), std::getenv("NO_COLOR"), read_terminfo_colours(term)});
  // Declared after tty, so it is destroyed first, on the early return below too.
  Presenter presenter(tty, mode, cursor_style_for(term));
  presenter.set_bright_sets_bold(bright_sets_bold(term));
  // Passed in the order POSIX gives them: LC_ALL overrides LC_CTYPE, which overrides LANG. The
  // answer is negated, as the setter asks for narrow.
  presenter.set_ambiguous_narrow(
      !ambiguous_wide_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
  presenter.set_notice_reader(notice_reader_for(term));
  if (!presenter.open(error)) return refuse(error);
  console::start(presenter);
  // Kept so that the presenter can be closed before the status is returned.
  const int status = intro::main();
  presenter.close();
  return status;
}
