#pragma once
// Turns the text screen into terminal bytes. The encoder keeps the frame it drew last and what
// it believes of the terminal (pen colours, cursor place, cursor visibility), and each frame
// emits only the cells whose look changed, with the shortest colour and cursor sequences:
// few changes in screen order, many grouped by colour.
// The VGA cursor is drawn as part of the picture and the terminal's own cursor stays hidden
// until the last frame has put it where the text left it; or, where the terminal's cursor is
// the VGA's (CursorStyle::terminal), that cursor stands at the VGA cursor's cell from the
// first frame on. Each frame is wrapped in
// synchronized output (DEC mode 2026), which terminals without it ignore.
// Pure: no I/O, so it is tested by feeding its bytes to a terminal emulator.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal/colour.h"
#include "console/terminal/cursor_style.h"
#include "console/terminal/look.h"
#include "console/terminal/move_tables.h"
#include "console/terminal/moves.h"
#include "console/vga/timing.h"

namespace console::terminal {

class Encoder {
 public:
  explicit Encoder(ColourMode mode, CursorStyle cursor_style = CursorStyle::drawn);

  // Whether the terminal draws ambiguous-width glyphs one column wide, as it does outside East
  // Asian locales (the default). When not, the encoder re-positions after each of them.
  void set_ambiguous_narrow(bool narrow) { ambiguous_narrow_ = narrow; }

  // Whether the tty passes a line feed on as it is (its output processing is off), so that a
  // bare LF moves the cursor down and keeps its column. Off by default: LF is then only sent
  // after CR, which means the same with or without the tty's CR LF.
  void set_bare_line_feed(bool bare) { bare_line_feed_ = bare; }

  // Whether the terminal takes SGR 90-97 as bold plus a colour and keeps bold through 30-37
  // until SGR 22, as the Linux console does (see bright_sets_bold in colour.h). Then a normal
  // foreground after a bright one also asks for normal intensity.
  void set_bright_sets_bold(bool sets_bold) { bright_sets_bold_ = sets_bold; }

  // The terminal's contents and state are unknown (start, resize, continue after a stop):
  // the next frame clears the terminal and draws every cell.
  void invalidate() {
    valid_ = false;
    cursor_shown_.reset();
  }

  // Appends the bytes that turn the last frame into this one; nothing when nothing changed.
  // `phase` says whether blinking characters show their glyph and whether the VGA cursor is
  // drawn in this refresh (the two blink at different rates).
  void encode(const Memory& memory, Cursor cursor, vga::BlinkPhase phase, std::string& out);

  // The show is over: the screen with its blinking characters shown and no cursor drawn in
  // the picture, and the terminal's cursor moved to where the text left it (still hidden when
  // the picture drew the cursor).
  void encode_last(const Memory& memory, Cursor cursor, std::string& out);

  ColourMode mode() const { return mode_; }
  CursorStyle cursor_style() const { return cursor_style_; }

 private:
  struct Pen {
    int foreground = -1;  // VGA colour, or -1 when unknown (terminal default after SGR 0)
    int background = -1;
    bool underline = false;
    // A bright foreground went out as SGR 90-97 where that also turns bold on, and bold stays
    // on through 30-37 until SGR 22 ends it.
    bool intense = false;
  };

  void encode_frame(const Memory& memory, Cursor cursor, bool blink_visible, bool cursor_drawn,
                    std::string& out);

  static constexpr int cells = columns * rows;
  using Looks = std::array<Look, cells>;

  void draw_in_screen_order(char*& at, const Looks& looks);
  void draw_by_colour(char*& at, const Looks& looks);

  void draw(char*& at, const Look& look);
  void append_pen(char*& at, const Look& look);
  bool drawable_with_pen(const Look& look) const;
  void append_glyph(char*& at, const Look& look);
  move_tables::Plan plan_to(int cell) const;
  int overdraw_length(const Looks& looks, int row, int column) const;
  std::size_t skip_to(char*& at, const Looks& looks, int row, int column,
                      const move_tables::Plan& plan);

  ColourMode mode_;
  CursorStyle cursor_style_;
  bool ambiguous_narrow_ = true;
  bool bare_line_feed_ = false;
  bool bright_sets_bold_ = false;
  bool valid_ = false;
  Looks last_{};  // what the terminal shows
  // The screen as the last frame found it, and what that frame drew of the blink and the
  // cursor.
  Memory seen_{};
  bool seen_blink_visible_ = true;
  int seen_cursor_cell_ = -1;
  // Kept from frame to frame to save allocations.
  std::vector<int> changed_;
  std::vector<int> grouped_;
  std::vector<std::uint16_t> groups_;
  std::array<bool, cells> pending_{};
  // Each frame is written here first, then appended to the caller's bytes at once.
  std::vector<char> buffer_;
  // The SGR parameters of each VGA colour in this mode.
  // (At most "38;2;255;255;255", copied whole and counted.)
  struct Parameters {
    std::array<char, 16> bytes{};
    int length = 0;
  };
  std::array<Parameters, 16> foreground_parameters_{};
  std::array<Parameters, 8> background_parameters_{};
  Pen pen_{};
  TerminalCursor cursor_{};
  std::optional<bool> cursor_shown_;  // the terminal's cursor: unknown until a frame sets it
};

}  // namespace console::terminal
