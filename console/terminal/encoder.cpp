#include "console/terminal/encoder.h"

#include <algorithm>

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

// With fewer changed cells, drawing them in screen order is always as short.
constexpr std::size_t by_colour_threshold = 64;

std::size_t utf8_length(char32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

}  // namespace

void Encoder::encode(const Memory& memory, Cursor cursor, bool blink_visible, std::string& out) {
  Looks looks;
  changed_.clear();
  for (int i = 0; i < columns * rows; ++i) {
    const auto index = static_cast<std::size_t>(i);
    looks[index] = look_of(memory[2 * index], memory[2 * index + 1], blink_visible, mode_);
    if (!valid_ || looks[index] != last_[index]) changed_.push_back(i);
  }
  const bool changed = !changed_.empty();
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
    valid_ = true;
  }

  if (changed_.size() < by_colour_threshold || mode_ == ColourMode::none) {
    draw_in_screen_order(out, looks, changed_);
  } else {
    const Pen pen = pen_;
    const TerminalCursor terminal_cursor = cursor_;
    std::string in_order;
    draw_in_screen_order(in_order, looks, changed_);
    const Pen pen_in_order = pen_;
    const TerminalCursor cursor_in_order = cursor_;
    pen_ = pen;
    cursor_ = terminal_cursor;
    std::string by_colour;
    draw_by_colour(by_colour, looks, changed_);
    if (in_order.size() <= by_colour.size()) {
      out += in_order;
      pen_ = pen_in_order;
      cursor_ = cursor_in_order;
    } else {
      out += by_colour;
    }
  }
  for (const int i : changed_)
    last_[static_cast<std::size_t>(i)] = looks[static_cast<std::size_t>(i)];

  append_move(out, cursor_, cursor.row, cursor.column);
  if (blink_visible && !cursor_visible_) out += show_cursor;
  if (!blink_visible && cursor_visible_) out += hide_cursor;
  cursor_visible_ = blink_visible;
  if (changed && synchronized_) out += end_synchronized;
}

void Encoder::draw_in_screen_order(std::string& out, const Looks& looks,
                                   const std::vector<int>& cells) {
  for (const int i : cells) {
    skip_to(out, looks, i / columns, i % columns);
    draw(out, looks[static_cast<std::size_t>(i)]);
  }
}

// Cells grouped by colour pair, each group in screen order: one colour sequence a group and
// a cursor move a cell. Blank cells need only their background, so they join the first
// group with that background.
void Encoder::draw_by_colour(std::string& out, const Looks& looks, const std::vector<int>& cells) {
  std::array<int, 8> first_foreground{};
  first_foreground.fill(16);
  for (const int i : cells) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    if (!look.blank()) {
      int& first = first_foreground[look.background & 7];
      first = std::min(first, static_cast<int>(look.foreground));
    }
  }
  const auto group_of = [&](int i) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    const int foreground = look.blank() ? first_foreground[look.background & 7] : look.foreground;
    return (look.background & 7) * 17 + foreground;
  };
  std::vector<int> order(cells);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return group_of(a) < group_of(b); });
  for (const int i : order) {
    append_move(out, cursor_, i / columns, i % columns);
    draw(out, looks[static_cast<std::size_t>(i)]);
  }
}

void Encoder::draw(std::string& out, const Look& look) {
  append_pen(out, look);
  append_glyph(out, look);
}

// Moves to a cell, or draws the unchanged cells in between again when that is shorter and the
// pen already suits them.
void Encoder::skip_to(std::string& out, const Looks& looks, int row, int column) {
  if (cursor_.row_known && cursor_.column_known && cursor_.row == row && column > cursor_.column &&
      column - cursor_.column <= longest_overdraw) {
    std::string move;
    TerminalCursor after_move = cursor_;
    append_move(move, after_move, row, column);
    std::size_t overdraw_bytes = 0;
    bool possible = true;
    const int first = row * columns + cursor_.column;
    for (int i = first; i < row * columns + column && possible; ++i) {
      const Look& look = looks[static_cast<std::size_t>(i)];
      possible = drawable_with_pen(look) && glyph_width(look.character) == GlyphWidth::narrow;
      overdraw_bytes += utf8_length(vga::cp437_to_unicode(look.character));
    }
    if (possible && overdraw_bytes < move.size()) {
      for (int i = first; i < row * columns + column; ++i) {
        append_glyph(out, looks[static_cast<std::size_t>(i)]);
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
