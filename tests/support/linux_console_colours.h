#pragma once
// How the Linux console (its VT layer over vgacon) reads SGR colours, put in front of a
// terminal emulator: every SGR sequence is read as the kernel reads it and passed on as the
// one absolute colour pair the VGA then shows. What differs from xterm: SGR 90-97 turn bold
// on as well as choosing a colour, bold stays on through 30-37 until SGR 22 or 0, and bold
// shows as the bright half of the palette; SGR 100-107 are the normal backgrounds. In colour
// text there is no underline: an underlined cell shows in the console's underline colour
// (cyan) instead. Colours come out as "index N" in ANSI order, N 0-15.

#include <string>
#include <string_view>

#include "support/terminal_emulator.h"

namespace testing_support {

class LinuxConsoleColours {
 public:
  explicit LinuxConsoleColours(TerminalEmulator& emulator) : emulator_(emulator) {}

  // Whole escape sequences are expected within one call; other bytes pass unchanged.
  void feed(std::string_view bytes);

  bool bold() const { return bold_; }
  // How many times SGR 22 (normal intensity) was sent.
  int normal_intensity_requests() const { return normal_intensity_requests_; }
  // How many of them came while bold was off already.
  int needless_normal_intensity() const { return needless_normal_intensity_; }

 private:
  void read_sgr(std::string_view parameters);

  TerminalEmulator& emulator_;
  int foreground_ = 7;  // ANSI 0-7
  int background_ = 0;
  bool bold_ = false;
  bool underline_ = false;
  int normal_intensity_requests_ = 0;
  int needless_normal_intensity_ = 0;
};

}  // namespace testing_support
