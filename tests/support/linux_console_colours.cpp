/*
 * Rewrites a byte stream on its way to a terminal emulator: feed() copies text and other CSI
 * sequences through, and hands the parameters of each SGR sequence to read_sgr(). That updates the
 * colour, bold and underline state, which lasts from one call to the next, and feed() then emits
 * the resulting state as one complete SGR sequence. Parameters outside the model add a test
 * failure.
 */
#include "support/linux_console_colours.h"

#include <gtest/gtest.h>

#include <vector>

namespace testing_support {

namespace {

// The console's default colours and its underline colour (vt.c: default_underline_color).
constexpr int default_foreground = 7;
constexpr int default_background = 0;
constexpr int underline_colour = 3;

// Starts with one zero, so an empty string gives {0}, a reset, and "1;;31" gives {1, 0, 31}.
std::vector<int> numbers(std::string_view parameters) {
  std::vector<int> values{0};
  for (const char c : parameters) {
    if (c == ';') {
      values.push_back(0);
    } else if (c >= '0' && c <= '9') {
      values.back() = values.back() * 10 + (c - '0');
    } else {
      ADD_FAILURE() << "an SGR parameter the model does not read: " << parameters;
    }
  }
  return values;
}

}  // namespace

void LinuxConsoleColours::feed(std::string_view bytes) {
  std::string passed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t escape = bytes.find("\x1b[", at);
    if (escape == std::string_view::npos) {
      passed += bytes.substr(at);
      break;
    }
    passed += bytes.substr(at, escape - at);
    // A CSI sequence ends at its first byte from 0x40 to 0x7E; parameters such as digits and ';'
    // lie below that.
    std::size_t end = escape + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    if (end == bytes.size()) {
      ADD_FAILURE() << "an escape sequence split between feeds";
      return;
    }
    if (bytes[end] == 'm') {
      read_sgr(bytes.substr(escape + 2, end - escape - 2));
      // Bold green is 2 + 8 = 10. The leading 0 in the new sequence clears what the emulator held,
      // so the pair does not depend on earlier ones.
      const int shown = (underline_ ? underline_colour : foreground_) + (bold_ ? 8 : 0);
      passed +=
          "\x1b[0;38;5;" + std::to_string(shown) + ";48;5;" + std::to_string(background_) + "m";
    } else {
      passed += bytes.substr(escape, end + 1 - escape);
    }
    at = end + 1;
  }
  emulator_.feed(passed);
}

// As drivers/tty/vt/vt.c's csi_m reads them, for the parameters a 16-colour terminal gets.
void LinuxConsoleColours::read_sgr(std::string_view parameters) {
  for (const int value : numbers(parameters)) {
    if (value == 0) {
      foreground_ = default_foreground;
      background_ = default_background;
      bold_ = false;
      underline_ = false;
    } else if (value == 1) {
      bold_ = true;
    } else if (value == 22) {
      // Counted before bold_ is cleared, or every request would look needless.
      if (!bold_) ++needless_normal_intensity_;
      bold_ = false;
      ++normal_intensity_requests_;
    } else if (value == 4) {
      underline_ = true;
    } else if (value == 24) {
      underline_ = false;
    } else if (value >= 30 && value <= 37) {
      foreground_ = value - 30;
    } else if (value >= 90 && value <= 97) {
      bold_ = true;
      foreground_ = value - 90;
    } else if (value == 39) {
      foreground_ = default_foreground;
    } else if (value >= 40 && value <= 47) {
      background_ = value - 40;
    } else if (value >= 100 && value <= 107) {
      background_ = value - 100;
    } else if (value == 49) {
      background_ = default_background;
    } else {
      ADD_FAILURE() << "SGR " << value << " is not modelled";
    }
  }
}

}  // namespace testing_support
