#pragma once
// A real terminal emulator (libvterm) for the tests: bytes go in, and the cells, cursor and
// modes come out as a user would see them. It answers queries as a terminal does; the
// answers are collected for whoever plays the terminal's side of a pty.

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testing_support {

struct EmulatorCell {
  char32_t glyph = U' ';   // a space for an empty cell
  std::string foreground;  // "#RRGGBB", "index N" or "default"
  std::string background;
  bool underline = false;
};

class TerminalEmulator {
 public:
  TerminalEmulator(int rows, int columns);
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  void feed(std::string_view bytes);
  // What the terminal has answered since the last call.
  std::string take_answers();

  EmulatorCell cell(int row, int column) const;
  std::string row_text(int row) const;  // UTF-8, trailing spaces removed
  int cursor_row() const;
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_shape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
  int lines_scrolled() const { return lines_scrolled_; }

  void resize(int rows, int columns);

 private:
  static int on_property(int property, const void* value, void* self);
  static int on_scroll(int columns, const void* cells, void* self);

  std::string held_;  // the start of a UTF-8 sequence that the next bytes complete
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  int cursor_shape_ = 1;
  int lines_scrolled_ = 0;
};

}  // namespace testing_support
