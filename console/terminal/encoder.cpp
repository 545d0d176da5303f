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

// Each code page 437 glyph in UTF-8, ready to append.
struct GlyphBytes {
  std::array<std::string, 256> utf8;
  GlyphBytes() {
    for (int code = 0; code < 256; ++code) {
      const auto character = static_cast<std::uint8_t>(code);
      vga::append_utf8(utf8[character], vga::cp437_to_unicode(character));
    }
  }
};

const GlyphBytes glyph_bytes;

}  // namespace

Encoder::Encoder(ColourMode mode, CursorStyle cursor_style)
    : mode_(mode), cursor_style_(cursor_style) {
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    append_foreground(foreground_parameters_[vga], mode, vga);
    if (vga < 8) append_background(background_parameters_[vga], mode, vga);
  }
}

void Encoder::encode(const Memory& memory, Cursor cursor, vga::BlinkPhase phase, std::string& out) {
  encode_frame(memory, cursor, phase.characters, phase.cursor, out);
}

void Encoder::encode_last(const Memory& memory, Cursor cursor, std::string& out) {
  encode_frame(memory, cursor, true, false, out);
  append_move(out, cursor_, cursor.row, cursor.column);
}

void Encoder::encode_frame(const Memory& memory, Cursor cursor, bool blink_visible,
                           bool cursor_drawn, std::string& out) {
  Looks looks;
  changed_.clear();
  const bool cursor_on_screen =
      cursor.row >= 0 && cursor.row < rows && cursor.column >= 0 && cursor.column < columns;
  // The terminal's own cursor is shown only where it is the VGA's; the hardware blinks it.
  const bool cursor_of_terminal = cursor_style_ == CursorStyle::terminal && cursor_on_screen;
  const int cursor_cell = (cursor_drawn || cursor_of_terminal) && cursor_on_screen
                              ? cursor.row * columns + cursor.column
                              : -1;
  for (int i = 0; i < columns * rows; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const std::uint8_t character = memory[2 * index];
    const std::uint8_t attribute = memory[2 * index + 1];
    if (i != cursor_cell) {
      looks[index] = look_of(character, attribute, blink_visible, mode_);
    } else if (cursor_of_terminal) {
      looks[index] = terminal_cursor_look_of(character, attribute, blink_visible, mode_);
    } else {
      looks[index] = cursor_look_of(character, attribute, blink_visible, mode_);
    }
    if (!valid_ || looks[index] != last_[index]) changed_.push_back(i);
  }
  if (changed_.empty() && cursor_shown_ == cursor_of_terminal &&
      (!cursor_of_terminal || cursor_.at(cursor.row, cursor.column))) {
    return;
  }

  out += begin_synchronized;
  if (cursor_shown_ != false && !cursor_of_terminal) {
    out += hide_cursor;  // the picture draws its own cursor
    cursor_shown_ = false;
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
    in_order_.clear();
    draw_in_screen_order(in_order_, looks, changed_);
    const Pen pen_in_order = pen_;
    const TerminalCursor cursor_in_order = cursor_;
    pen_ = pen;
    cursor_ = terminal_cursor;
    by_colour_.clear();
    draw_by_colour(by_colour_, looks, changed_);
    if (in_order_.size() <= by_colour_.size()) {
      out += in_order_;
      pen_ = pen_in_order;
      cursor_ = cursor_in_order;
    } else {
      out += by_colour_;
    }
  }
  for (const int i : changed_)
    last_[static_cast<std::size_t>(i)] = looks[static_cast<std::size_t>(i)];
  if (cursor_of_terminal) {
    append_move(out, cursor_, cursor.row, cursor.column);
    if (cursor_shown_ != true) out += show_cursor;
    cursor_shown_ = true;
  }
  out += end_synchronized;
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
  constexpr int groups = 8 * 17;
  const auto group_of = [&](int i) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    const int foreground = look.blank() ? first_foreground[look.background & 7] : look.foreground;
    return static_cast<std::size_t>((look.background & 7) * 17 + foreground);
  };
  // A counting sort: stable, so each group stays in screen order.
  std::array<int, groups + 1> starts{};
  for (const int i : cells) ++starts[group_of(i) + 1];
  for (std::size_t group = 1; group <= groups; ++group) starts[group] += starts[group - 1];
  grouped_.resize(cells.size());
  for (const int i : cells) grouped_[static_cast<std::size_t>(starts[group_of(i)]++)] = i;
  for (const int i : grouped_) {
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
    const auto move_bytes = static_cast<std::size_t>(move_length(cursor_, row, column));
    std::size_t overdraw_bytes = 0;
    bool possible = true;
    const int first = row * columns + cursor_.column;
    for (int i = first; i < row * columns + column && possible; ++i) {
      const Look& look = looks[static_cast<std::size_t>(i)];
      possible = drawable_with_pen(look) && glyph_width(look.character) == GlyphWidth::narrow;
      overdraw_bytes += glyph_bytes.utf8[look.character].size();
    }
    if (possible && overdraw_bytes < move_bytes) {
      for (int i = first; i < row * columns + column; ++i) {
        append_glyph(out, looks[static_cast<std::size_t>(i)]);
      }
      return;
    }
  }
  append_move(out, cursor_, row, column);
}
bool Encoder::drawable_with_pen(const Look& look) const {
  if (look.underline != pen_.underline) return false;
  if (mode_ == ColourMode::none) return true;
  if (look.background != pen_.background) return false;
  return look.blank() || look.foreground == pen_.foreground;
}

void Encoder::append_pen(std::string& out, const Look& look) {
  const bool coloured = mode_ != ColourMode::none;
  const bool foreground = coloured && !look.blank() && look.foreground != pen_.foreground;
  const bool background = coloured && look.background != pen_.background;
  const bool underline = look.underline != pen_.underline;
  if (!foreground && !background && !underline) return;
  out += "\x1b[";
  if (underline) {
    out += look.underline ? "4" : "24";
    pen_.underline = look.underline;
    if (foreground || background) out += ';';
  }
  if (foreground) {
    const bool bright = (look.foreground & 0x08) != 0;
    if (mode_ == ColourMode::ansi16 && !bright && pen_.intense) {
      out += "22;";  // normal intensity: harmless where 90-97 never turned bold on
      pen_.intense = false;
    }
    out += foreground_parameters_[look.foreground & 0x0F];
    pen_.foreground = look.foreground;
    if (mode_ == ColourMode::ansi16 && bright) pen_.intense = true;
  }
  if (foreground && background) out += ';';
  if (background) {
    out += background_parameters_[look.background & 0x07];
    pen_.background = look.background;
  }
  out += 'm';
}

void Encoder::append_glyph(std::string& out, const Look& look) {
  out += glyph_bytes.utf8[look.character];
  const GlyphWidth width = glyph_width(look.character);
  const bool trusted =
      width == GlyphWidth::narrow || (width == GlyphWidth::ambiguous && ambiguous_narrow_);
  cursor_.column += 1;
  // Autowrap is off: after the last column the cursor stays on it, so its place is unknown.
  if (!trusted || cursor_.column >= columns) cursor_.column_known = false;
}

}  // namespace console::terminal
