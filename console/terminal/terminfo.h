#pragma once
// What the terminal description (the terminfo database, through ncurses' libtinfo) says about
// a terminal's colours. Nothing is asked of the terminal itself.

namespace console::terminal {

struct TerminfoColours {
  bool found = false;          // the database describes this TERM
  bool direct_colour = false;  // the RGB capability (ncurses' name) or Tc (tmux's name)
  int colours = 0;             // the colors capability; 0 when absent
};

// Reads the description of `term` (null or empty: nothing found).
TerminfoColours read_terminfo_colours(const char* term);

}  // namespace console::terminal
