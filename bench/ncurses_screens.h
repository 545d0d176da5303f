#pragma once
// The same screens drawn with ncurses, for comparison: each cell's look (the glyph, its colour
// pair, the drawn cursor as an underline) put on stdscr and sent with doupdate, its bytes
// written to a temporary file and counted. One ncurses screen per colour mode, all alive at
// once, since a process runs the show only once.

#include <cstdint>
#include <memory>
#include <string>

#include "console/terminal/look.h"

namespace bench {

class NcursesScreens {
 public:
  // term: the terminfo entry ncurses draws for (xterm-16color, xterm-256color, xterm-direct).
  NcursesScreens(console::terminal::ColourMode mode, const std::string& term);
  ~NcursesScreens();
  NcursesScreens(const NcursesScreens&) = delete;
  NcursesScreens& operator=(const NcursesScreens&) = delete;

  // Puts every cell's look and updates the terminal; returns the bytes ncurses wrote for it.
  std::uint64_t draw(const console::terminal::Look* looks);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
