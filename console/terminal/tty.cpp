#include "console/terminal/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/vga/console_font.h"

namespace console::terminal {

std::string unusable_terminal_reason(const char* term) {
  if (::isatty(STDOUT_FILENO) == 0) {
    return "standard output is not a terminal; run osmer in an 80x50 terminal";
  }
  if (term != nullptr && std::string_view(term) == "dumb") {
    return "TERM=dumb cannot show colours or move the cursor; run osmer in an ANSI terminal";
  }
  return {};
}

bool open_tty(Tty& tty, std::string& error) {
  // A description of our own, so O_NONBLOCK never reaches the shell's shared one.
  const char* output_name = ::ttyname(STDOUT_FILENO);
  tty.output = output_name ? ::open(output_name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  tty.output_nonblocking = tty.output >= 0;
  if (tty.output < 0) tty.output = STDOUT_FILENO;

  if (::isatty(STDIN_FILENO) != 0) {
    tty.input = STDIN_FILENO;
    return true;
  }
  tty.input = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty.input < 0 && output_name != nullptr) {
    tty.input = ::open(output_name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (tty.input < 0) {
    error = std::string("no terminal to read keys from: ") + std::strerror(errno);
    return false;
  }
  return true;
}

termios show_modes(const termios& saved) {
  termios modes = saved;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // Bytes go out as they are: the kernel no longer scans each one, and a line feed only moves
  // down (the encoder knows and uses it so).
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool Size::large_enough(int need_columns, int need_rows) const {
  if (columns == 0 && rows == 0) return true;
  return columns >= need_columns && rows >= need_rows;
}

Size terminal_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

std::string enter_sequence() {
  return "\x1b[?7l\x1b[?25l";
}

std::string restore_sequence(int row, int column) {
  return "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[" + std::to_string(row + 1) + ";" +
         std::to_string(column + 1) + "H\x1b[?25h";
}

std::string interrupted_restore_sequence() {
  // Row 51: just below the picture, or the last row of a 50-row terminal.
  return restore_sequence(rows, 0);
}

NoticeReader notice_reader_for(const char* term) {
  const std::string_view name = term != nullptr ? term : "";
  return name == "linux" || name.starts_with("linux-") ? NoticeReader::linux_console
                                                       : NoticeReader::terminal;
}

namespace {

// The first form that fits the width, longest first; cut to the width when none does. A
// terminal that does not say its width gets the longest.
std::string fitting(const std::vector<std::string>& forms, Size size) {
  if (size.columns <= 0) return forms.front();
  const auto width = static_cast<std::size_t>(size.columns);
  for (const std::string& form : forms) {
    if (form.size() <= width) return form;
  }
  return std::string(forms.back(), 0, width);
}

}  // namespace

std::string too_small_text(Size size, NoticeReader reader) {
  const std::string need = std::to_string(columns) + "x" + std::to_string(rows);
  const std::string have = std::to_string(size.columns) + "x" + std::to_string(size.rows);
  if (reader == NoticeReader::linux_console) {
    // No key resizes the console's font: the way is to leave, load osmer's font and start
    // again, which each form says as long as there is room.
    const std::string setfont = std::string("setfont ") + vga::console_font_name;
    return fitting(
        {
            "osmer needs " + need + ", this console is " + have +
                ": press Ctrl-C, load osmer's font with " + setfont + " and start osmer again",
            "osmer needs " + need + ", this is " + have + ": Ctrl-C, " + setfont +
                ", then osmer again",
            "osmer needs " + need + ": Ctrl-C, " + setfont + ", osmer again",
            "needs " + need + ": Ctrl-C, " + setfont,
            "needs " + need + ": " + setfont,
            need + ": " + setfont,
            setfont,
        },
        size);
  }
  // Each says how to make room, a larger window or a smaller font, as long as there is room
  // to say it.
  return fitting(
      {
          "osmer needs " + need + ", this terminal is " + have +
              ": enlarge it or make the font smaller (Ctrl and minus in most terminals), or "
              "press Ctrl-C",
          "osmer needs " + need + ", this is " + have +
              ": enlarge it or make the font smaller (Ctrl and minus), or Ctrl-C",
          "osmer needs " + need + ", this is " + have +
              ": enlarge it, smaller font (Ctrl -) or Ctrl-C",
          "osmer needs " + need + ": enlarge, smaller font (Ctrl -) or Ctrl-C",
          "needs " + need + ": enlarge, Ctrl - or Ctrl-C",
          "needs " + need + ": Ctrl -",
          need + ": Ctrl -",
      },
      size);
}

std::string too_small_notice(Size size, NoticeReader reader) {
  // One line that fits, written with autowrap still off: nothing scrolls, whatever the width.
  return "\x1b[0m\x1b[H\x1b[2J" + too_small_text(size, reader);
}

}  // namespace console::terminal
