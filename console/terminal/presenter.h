#pragma once
// The console's backend for an ANSI terminal. The waits are where the screen is shown: delay
// presents at every 70 Hz refresh until its deadline (so blinking shows), the key test waits
// for the next refresh, presents, and looks for a waiting key without reading it. Nothing is
// ever read from the terminal.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "console/backend.h"
#include "console/terminal/cursor_style.h"
#include "console/terminal/encoder.h"
#include "console/terminal/output.h"
#include "console/terminal/tty.h"

namespace console::terminal {

class Presenter final : public Backend {
 public:
  Presenter(const Tty& tty, ColourMode mode, CursorStyle cursor_style);

  // Puts the terminal in the show's modes, installs the signal handlers, and waits while the
  // terminal is too small. False (with a reason) when it cannot.
  bool open(std::string& error);

  // Whether the terminal draws ambiguous-width glyphs one column wide (see Encoder).
  void set_ambiguous_narrow(bool narrow) { encoder_.set_ambiguous_narrow(narrow); }
  // Whether SGR 90-97 also turn bold on there (see Encoder).
  void set_bright_sets_bold(bool sets_bold) { encoder_.set_bright_sets_bold(sets_bold); }

  // Who reads the notice of a terminal too small (set before open, which may show it).
  void set_notice_reader(NoticeReader reader) { notice_reader_ = reader; }

  void delay(unsigned ms) override;
  bool key_waiting() override;

  // The show is over: shows the last screen and puts the terminal back as it was, leaving
  // the picture, the cursor where the last text left it, and the key waiting.
  void close();

 private:
  std::uint64_t clock_us() const;
  void wait_until(std::uint64_t show_us);
  // Shows the latest screen; returns whether this job is the terminal's foreground job.
  bool present();
  void wait_while_too_small(Size size);
  void show_notice(Size size);
  [[noreturn]] void lost_terminal();

  Tty tty_;
  Encoder encoder_;
  Output output_;
  std::string frame_;
  termios saved_{};
  std::chrono::steady_clock::time_point start_{};
  std::uint64_t paused_us_ = 0;
  NoticeReader notice_reader_ = NoticeReader::terminal;
};

}  // namespace console::terminal
