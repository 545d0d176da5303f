#include "console/terminal/terminfo.h"

// term.h defines macros named after every capability (columns, lines, ...): included last,
// and in this file alone.
#include <curses.h>
#include <term.h>

namespace console::terminal {

namespace {

// RGB is a flag in most descriptions, but ncurses also allows a number or a string.
bool has_rgb() {
  char rgb[] = "RGB";
  char tc[] = "Tc";
  if (tigetflag(rgb) == 1 || tigetflag(tc) == 1) return true;
  if (tigetnum(rgb) > 0) return true;
  const char* text = tigetstr(rgb);
  return text != nullptr && text != reinterpret_cast<char*>(-1);
}

}  // namespace

TerminfoColours read_terminfo_colours(const char* term) {
  if (term == nullptr || *term == '\0') return {};
  int error = 0;
  // No file descriptor: the terminal is not looked at, only its description.
  if (setupterm(term, -1, &error) != OK) return {};
  TerminfoColours colours;
  colours.found = true;
  colours.direct_colour = has_rgb();
  char colors_name[] = "colors";
  const int count = tigetnum(colors_name);
  colours.colours = count > 0 ? count : 0;
  del_curterm(cur_term);
  return colours;
}

}  // namespace console::terminal
