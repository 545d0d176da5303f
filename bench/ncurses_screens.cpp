/*
 * Draws a grid of looks through a curses screen of its own and measures the cost by how far the
 * output file has grown. The constructor opens the files and the screen, draw fills stdscr and
 * refreshes it, and the destructor ends the screen before closing the files. ncurses keeps its
 * current screen in a global, so draw and the destructor select their own first; that lets several
 * objects take turns on one thread.
 */
#include "bench/ncurses_screens.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "console/vga/cp437.h"
#include "console/vga/palette.h"

namespace bench {

using console::terminal::ColourMode;

struct NcursesScreens::State {
  ColourMode mode = ColourMode::ansi16;
  FILE* output = nullptr;
  FILE* input = nullptr;
  SCREEN* screen = nullptr;
  // File size after the previous draw. It starts at zero, so any set-up output is charged to the
  // first draw.
  std::uint64_t written = 0;
  // Colour pairs already defined, indexed by background * 16 + foreground.
  std::array<bool, 16 * 8> paired{};
};

namespace {

// The colour number ncurses is given for a VGA colour in this mode.
int colour_number(ColourMode mode, std::uint8_t vga) {
  using namespace console::terminal;
  switch (mode) {
    case ColourMode::ansi16:
      // Only the low three bits are reordered; the intensity bit adds 8, so 12 becomes
      // ansi_of_vga(4) + 8.
      return ansi_of_vga(vga & 7) + ((vga & 8) != 0 ? 8 : 0);
    case ColourMode::palette256:
      return nearest_palette256(vga);
    case ColourMode::truecolor: {
      const console::vga::Rgb rgb = console::vga::palette[vga & 15];
      return (rgb.r << 16) | (rgb.g << 8) | rgb.b;
    }
    case ColourMode::none:
      break;
  }
  return 0;
}

}  // namespace

NcursesScreens::NcursesScreens(ColourMode mode, const std::string& term)
    : state_(std::make_unique<State>()) {
  state_->mode = mode;
  state_->output = std::tmpfile();
  state_->input = std::fopen("/dev/null", "r");
  ::setenv("LINES", std::to_string(console::rows).c_str(), 1);
  ::setenv("COLUMNS", std::to_string(console::columns).c_str(), 1);
  // ncurses takes its size from LINES and COLUMNS here, so they are set first; neither stream is a
  // terminal it could ask.
  state_->screen = state_->output && state_->input
                       ? newterm(term.c_str(), state_->output, state_->input)
                       : nullptr;
  if (state_->screen == nullptr) throw std::runtime_error("ncurses cannot draw for " + term);
  set_term(state_->screen);
  start_color();
  nonl();  // ncurses may move down with a bare line feed, as the encoder may with OPOST off
  // Stops ncurses from checking for waiting input, which could cut a refresh short and change the
  // byte count.
  typeahead(-1);
  curs_set(0);
  // The cursor may stay where an update leaves it, so no bytes go on moving it back.
  leaveok(stdscr, TRUE);
}

NcursesScreens::~NcursesScreens() {
  if (state_->screen) {
    set_term(state_->screen);
    endwin();
    delscreen(state_->screen);
  }
  if (state_->output) std::fclose(state_->output);
  if (state_->input) std::fclose(state_->input);
}

std::uint64_t NcursesScreens::draw(const console::terminal::Look* looks) {
  set_term(state_->screen);
  for (int row = 0; row < console::rows; ++row) {
    for (int column = 0; column < console::columns; ++column) {
      const console::terminal::Look& look = looks[row * console::columns + column];
      short pair = 0;
      if (state_->mode != ColourMode::none) {
        const std::size_t index = static_cast<std::size_t>(look.background & 7) * 16u +
                                  static_cast<std::size_t>(look.foreground & 15);
        // Pair 0 is the terminal's default colours, so numbering starts at 1: background 1 with
        // foreground 14 is index 30, pair 31.
        pair = static_cast<short>(1 + index);
        if (!state_->paired[index]) {
          // The extended call takes int colours; a 24-bit value would not fit the short arguments
          // of init_pair.
          init_extended_pair(pair, colour_number(state_->mode, look.foreground),
                             colour_number(state_->mode, look.background));
          state_->paired[index] = true;
        }
      }
      const wchar_t glyph[2] = {
          static_cast<wchar_t>(console::vga::cp437_to_unicode(look.character)), L'\0'};
      cchar_t cell{};
      setcchar(&cell, glyph, look.underline ? A_UNDERLINE : A_NORMAL, pair, nullptr);
      // The bottom-right cell is set even though the cursor cannot advance past it.
      mvwadd_wch(stdscr, row, column, &cell);
    }
  }
  wnoutrefresh(stdscr);
  doupdate();
  // Bytes left in stdio's buffer would be missing from the size fstat reports.
  std::fflush(state_->output);
  struct stat status {};
  ::fstat(fileno(state_->output), &status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t bytes = size - state_->written;
  state_->written = size;
  return bytes;
}

}  // namespace bench
