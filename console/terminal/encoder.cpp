#include "console/terminal/encoder.h"

#include "console/vga/cp437.h"

namespace console::terminal {

namespace {

constexpr const char* hide_cursor = "\x1b[?25l";
constexpr const char* show_cursor = "\x1b[?25h";
constexpr const char* begin_synchronized = "\x1b[?2026h";
constexpr const char* end_synchronized = "\x1b[?2026l";
// Default colours, home, erase all: what lies outside the 80x50 picture is cleared too.
constexpr const char* clear_terminal = "\x1b[0m\x1b[H\x1b[2J";

// Re-emitting this many unchanged cells is tried before a cursor move across them.
constexpr int longest_overdraw = 8;

}  // namespace

void Encoder::encode(const Memory& memory, Cursor cursor, bool blink_visible, std::string& out) {
  std::array<Look, columns * rows> looks;
  bool changed = !valid_;
  for (int i = 0; i < columns * rows; ++i) {
    const auto index = static_cast<std::size_t>(i);
    looks[index] = look_of(memory[2 * index], memory[2 * index + 1], blink_visible, mode_);
    changed = changed || looks[index] != last_[index];
  }
  const bool cursor_moves = !cursor_.at(cursor.row, cursor.column);
  if (!changed && !cursor_moves && cursor_visible_ == blink_visible) return;

  if (changed && synchronized_) out += begin_synchronized;
  if (changed && cursor_visible_) {
    out += hide_cursor;  // the cursor would flicker over the cells as they are drawn
    cursor_visible_ = false;
  }
  if (!valid_) {
    out += clear_terminal;
    pen_ = {};
    cursor_ = {0, 0, true, true};
    // The erase left every cell blank in the terminal's default colours, which match no VGA
    // colour: mark all cells as unknown so each is drawn.
    last_.fill(Look{0x00, 0xFF, 0xFF});
    valid_ = true;
  }
  for (int i = 0; i < columns * rows; ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (looks[index] != last_[index]) draw(out, i, looks[index]);
  }
  append_move(out, cursor_, cursor.row, cursor.column);
  if (blink_visible && !cursor_visible_) out += show_cursor;
  if (!blink_visible && cursor_visible_) out += hide_cursor;
  cursor_visible_ = blink_visible;
  if (changed && synchronized_) out += end_synchronized;
}

void Encoder::draw(std::string& out, int index, const Look& look) {
  const int row = index / columns;
  const int column = index % columns;
  skip_to(out, row, column);
  append_pen(out, look);
  append_glyph(out, look);
  last_[static_cast<std::size_t>(index)] = look;
}

// Moves to a cell, or draws the unchanged cells in between again when that is shorter and the
// pen already suits them.
void Encoder::skip_to(std::string& out, int row, int column) {
  if (cursor_.row_known && cursor_.column_known && cursor_.row == row && column > cursor_.column &&
      column - cursor_.column <= longest_overdraw) {
    std::string move;
    TerminalCursor after_move = cursor_;
    append_move(move, after_move, row, column);
    std::size_t overdraw_bytes = 0;
    bool possible = true;
    const int first = row * columns + cursor_.column;
    for (int i = first; i < row * columns + column && possible; ++i) {
      const Look& look = last_[static_cast<std::size_t>(i)];
      possible = drawable_with_pen(look) && glyph_width(look.character) == GlyphWidth::narrow;
      overdraw_bytes += glyph_bytes(look);
    }
    if (possible && overdraw_bytes < move.size()) {
      for (int i = first; i < row * columns + column; ++i) {
        append_glyph(out, last_[static_cast<std::size_t>(i)]);
      }
      return;
    }
  }
  append_move(out, cursor_, row, column);
}

bool Encoder::drawable_with_pen(const Look& look) const {
  if (mode_ == ColourMode::none) return true;
  if (look.background != pen_.background) return false;
  return look.blank() || look.foreground == pen_.foreground;
}

void Encoder::append_pen(std::string& out, const Look& look) {
  if (mode_ == ColourMode::none) return;
  std::string parameters;
  if (!look.blank() && look.foreground != pen_.foreground) {
    append_foreground(parameters, mode_, look.foreground);
    pen_.foreground = look.foreground;
  }
  if (look.background != pen_.background) {
    if (!parameters.empty()) parameters += ';';
    append_background(parameters, mode_, look.background);
    pen_.background = look.background;
  }
  if (parameters.empty()) return;
  out += "\x1b[";
  out += parameters;
  out += 'm';
}

std::size_t Encoder::glyph_bytes(const Look& look) const {
  std::string glyph;
  vga::append_utf8(glyph, vga::cp437_to_unicode(look.character));
  return glyph.size();
}

void Encoder::append_glyph(std::string& out, const Look& look) {
  vga::append_utf8(out, vga::cp437_to_unicode(look.character));
  const GlyphWidth width = glyph_width(look.character);
  const bool trusted =
      width == GlyphWidth::narrow || (width == GlyphWidth::ambiguous && ambiguous_narrow_);
  cursor_.column += 1;
  // Autowrap is off: after the last column the cursor stays on it, so its place is unknown.
  if (!trusted || cursor_.column >= columns) cursor_.column_known = false;
}

}  // namespace console::terminal
