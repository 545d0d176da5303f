#pragma once
// The terminal device: which file descriptors show the picture and give the keys, its modes
// while the show runs, its size, and the byte strings that set it up and put it back.

#include <termios.h>

#include <string>

namespace console::terminal {

struct Tty {
  int output = -1;  // where frames go: a description of our own, non-blocking
  int input = -1;   // where keys wait: standard input, or /dev/tty when that is not a terminal
  bool output_nonblocking = false;
};

// Why osmer cannot run here (standard output not a terminal, TERM=dumb), or empty. Nothing
// is written to the terminal before this is known.
std::string unusable_terminal_reason(const char* term);

// Opens the descriptors; on failure returns false and says why.
bool open_tty(Tty& tty, std::string& error);

// The show's modes: no line editing, no echo, no flow control keys, reads never wait, no
// output processing (LF stays LF); Ctrl-C, Ctrl-Z and friends still raise their signals.
termios show_modes(const termios& saved);

struct Size {
  int columns = 0;
  int rows = 0;  // 0 x 0: the terminal does not say
  bool large_enough(int need_columns, int need_rows) const;
};

Size terminal_size(int fd);

// Autowrap off, the terminal's cursor hidden (the picture draws the VGA cursor). Nothing
// that cannot be put back as it was: the cursor's shape is never set.
std::string enter_sequence();

// Cancels any half-sent sequence, ends synchronized output, default colours, autowrap on,
// the cursor at a cell (row and column from 0) and shown, in whatever shape the user has.
std::string restore_sequence(int row, int column);
// After a signal: the cursor on the line below the picture, so the shell's prompt does not
// land inside it.
std::string interrupted_restore_sequence();

// Who reads the notice: a terminal emulator, whose font shrinks at a key, or the Linux
// console (TERM linux or linux-*), where loading osmer's 8-line console font with setfont
// makes room: 80x25 becomes 80x50 on a VGA, and a framebuffer gains rows and columns alike.
enum class NoticeReader { terminal, linux_console };
NoticeReader notice_reader_for(const char* term);

// The notice shown while the terminal is smaller than the picture: what it needs, what it
// has, and the ways out (a larger window or a smaller font, or osmer's font on the console;
// Ctrl-C), in one line of plain text, the longest form that fits the terminal's width.
std::string too_small_text(Size size, NoticeReader reader = NoticeReader::terminal);
// The same on a cleared screen, at its top-left.
std::string too_small_notice(Size size, NoticeReader reader);

}  // namespace console::terminal
