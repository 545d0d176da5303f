#include "console/terminal/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/terminal/move_tables.h"
#include "console/vga/cp437.h"

namespace console::terminal {

namespace {

constexpr char hide_cursor[] = "\x1b[?25l";
constexpr char show_cursor[] = "\x1b[?25h";
constexpr char begin_synchronized[] = "\x1b[?2026h";
constexpr char end_synchronized[] = "\x1b[?2026l";
// Default colours, home, erase all: what lies outside the 80x50 picture is cleared too.
constexpr char clear_terminal[] = "\x1b[0m\x1b[H\x1b[2J";

// Re-emitting this many unchanged cells is tried before a cursor move across them.
constexpr int longest_overdraw = 8;

// With fewer changed cells, drawing them in screen order is as short.
constexpr std::size_t by_colour_threshold = 64;

// Colour groups: a glyph's foreground (or, for blanks, a foreground of the same group) and
// background, and the underline.
constexpr int pen_groups = 2 * 8 * 17;

// Each code page 437 glyph in UTF-8, ready to append.
struct GlyphBytes {
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<int, 256> length{};
  GlyphBytes() {
    for (int code = 0; code < 256; ++code) {
      const auto character = static_cast<std::uint8_t>(code);
      std::string text;
      vga::append_utf8(text, vga::cp437_to_unicode(character));
      for (std::size_t i = 0; i < text.size() && i < 4; ++i) utf8[character][i] = text[i];
      length[character] = static_cast<int>(text.size());
    }
  }
};

const GlyphBytes glyph_bytes;

// Frames are written straight into a buffer made large enough for the frame beforehand.
void put(char*& at, const char* bytes, std::size_t length) {
  std::memcpy(at, bytes, length);
  at += length;
}

template <std::size_t size>
void put(char*& at, const char (&bytes)[size]) {
  put(at, bytes, size - 1);
}

// The most one changed cell can take: drawing up to longest_overdraw cells again (or a move of
// at most 12 bytes), an SGR with underline, intensity, foreground and background in
// truecolor, and a glyph.
constexpr std::size_t most_bytes_a_cell = 4 * longest_overdraw + 48 + 4;
// Synchronized-update markers, hiding, clearing, the last move and showing the cursor.
constexpr std::size_t most_bytes_around = 96;

}  // namespace

Encoder::Encoder(ColourMode mode, CursorStyle cursor_style)
    : mode_(mode), cursor_style_(cursor_style) {
  changed_.reserve(cells);
  grouped_.reserve(cells);
  groups_.reserve(cells);
  for (std::uint8_t vga = 0; vga < 16; ++vga) {
    std::string text;
    append_foreground(text, mode, vga);
    std::memcpy(foreground_parameters_[vga].bytes.data(), text.data(),
                std::min<std::size_t>(text.size(), 16));
    foreground_parameters_[vga].length = static_cast<int>(text.size());
    if (vga >= 8) continue;
    text.clear();
    append_background(text, mode, vga);
    std::memcpy(background_parameters_[vga].bytes.data(), text.data(),
                std::min<std::size_t>(text.size(), 16));
    background_parameters_[vga].length = static_cast<int>(text.size());
  }
}

void Encoder::encode(const Memory& memory, Cursor cursor, vga::BlinkPhase phase, std::string& out) {
  encode_frame(memory, cursor, phase.characters, phase.cursor, out);
}

void Encoder::encode_last(const Memory& memory, Cursor cursor, std::string& out) {
  encode_frame(memory, cursor, true, false, out);
  append_move(out, cursor_, cursor.row, cursor.column, bare_line_feed_);
}

void Encoder::encode_frame(const Memory& memory, Cursor cursor, bool blink_visible,
                           bool cursor_drawn, std::string& out) {
  changed_.clear();
  const bool cursor_on_screen =
      cursor.row >= 0 && cursor.row < rows && cursor.column >= 0 && cursor.column < columns;
  // The terminal's own cursor is shown only where it is the VGA's; the hardware blinks it.
  const bool cursor_of_terminal = cursor_style_ == CursorStyle::terminal && cursor_on_screen;
  const int cursor_cell = (cursor_drawn || cursor_of_terminal) && cursor_on_screen
                              ? cursor.row * columns + cursor.column
                              : -1;
  // Only cells whose bytes changed, blinking cells when the blink turned, and the cursor's
  // cells can look different from the last frame: four cells are compared at a time.
  const bool everything = !valid_ || blink_visible != seen_blink_visible_;
  Looks& looks = last_;
  for (int first = 0; first < cells; first += 4) {
    const auto offset = static_cast<std::size_t>(2 * first);
    std::uint64_t now = 0;
    std::uint64_t before = 0;
    std::memcpy(&now, memory.data() + offset, sizeof now);
    std::memcpy(&before, seen_.data() + offset, sizeof before);
    const bool near_cursor = (cursor_cell >= first && cursor_cell < first + 4) ||
                             (seen_cursor_cell_ >= first && seen_cursor_cell_ < first + 4);
    if (now == before && !everything && !near_cursor) continue;
    for (int i = first; i < first + 4; ++i) {
      const auto index = static_cast<std::size_t>(i);
      const std::uint8_t character = memory[2 * index];
      const std::uint8_t attribute = memory[2 * index + 1];
      Look look;
      if (i != cursor_cell) {
        look = look_of(character, attribute, blink_visible, mode_);
      } else if (cursor_of_terminal) {
        look = terminal_cursor_look_of(character, attribute, blink_visible, mode_);
      } else {
        look = cursor_look_of(character, attribute, blink_visible, mode_);
      }
      if (!valid_ || look != looks[index]) {
        looks[index] = look;
        changed_.push_back(i);
      }
    }
  }
  seen_ = memory;
  seen_blink_visible_ = blink_visible;
  seen_cursor_cell_ = cursor_cell;
  if (changed_.empty() && cursor_shown_ == cursor_of_terminal &&
      (!cursor_of_terminal || cursor_.at(cursor.row, cursor.column))) {
    return;
  }

  // Grown only: shrinking and growing again would clear the buffer each time.
  const std::size_t most = most_bytes_around + most_bytes_a_cell * changed_.size();
  if (buffer_.size() < most) buffer_.resize(most);
  char* at = buffer_.data();
  put(at, begin_synchronized);
  if (cursor_shown_ != false && !cursor_of_terminal) {
    put(at, hide_cursor);  // the picture draws its own cursor
    cursor_shown_ = false;
  }
  if (!valid_) {
    put(at, clear_terminal);
    pen_ = {};
    cursor_ = {0, 0, true, true};
    valid_ = true;
  }

  if (changed_.size() < by_colour_threshold) {
    draw_in_screen_order(at, looks);
  } else {
    draw_by_colour(at, looks);
  }
  if (cursor_of_terminal) {
    at = move_tables::write_plan(
        at, cursor_, cursor.row, cursor.column,
        move_tables::best_plan(cursor_, cursor.row, cursor.column, bare_line_feed_));
    if (cursor_shown_ != true) put(at, show_cursor);
    cursor_shown_ = true;
  }
  put(at, end_synchronized);
  out.append(buffer_.data(), static_cast<std::size_t>(at - buffer_.data()));
}

// Inline: planned for every cell drawn.
[[gnu::always_inline]] inline move_tables::Plan Encoder::plan_to(int cell) const {
  return move_tables::best_plan(cursor_, cell / columns, cell % columns, bare_line_feed_);
}

void Encoder::draw_in_screen_order(char*& at, const Looks& looks) {
  for (const int i : changed_) pending_[static_cast<std::size_t>(i)] = true;
  for (const int i : changed_) {
    if (!pending_[static_cast<std::size_t>(i)]) continue;
    skip_to(at, looks, i / columns, i % columns, plan_to(i));
    draw(at, looks[static_cast<std::size_t>(i)]);
    pending_[static_cast<std::size_t>(i)] = false;
  }
}

// Cells grouped by colour pair, each group in screen order: one colour sequence a group and a
// move (a cheap one, mostly) a run of cells. Blank cells need only their background, so they
// join the group of a changed neighbour with that background (the moves around them are
// saved), or else the first group with it.
void Encoder::draw_by_colour(char*& at, const Looks& looks) {
  std::array<int, 8> first_foreground{};
  first_foreground.fill(16);
  for (const int i : changed_) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    pending_[static_cast<std::size_t>(i)] = true;
    if (!look.blank()) {
      int& first = first_foreground[look.background & 7];
      first = std::min(first, static_cast<int>(look.foreground));
    }
  }
  groups_.resize(changed_.size());
  std::array<std::uint16_t, pen_groups + 1> starts{};
  for (std::size_t n = 0; n < changed_.size(); ++n) {
    const int i = changed_[n];
    const Look& look = looks[static_cast<std::size_t>(i)];
    int foreground = look.foreground;
    if (look.blank()) {
      foreground = first_foreground[look.background & 7];
      for (const int neighbour : {i - 1, i + 1, i - 2, i + 2}) {
        if (neighbour < 0 || neighbour >= cells || neighbour / columns != i / columns) continue;
        const Look& next = looks[static_cast<std::size_t>(neighbour)];
        if (pending_[static_cast<std::size_t>(neighbour)] && !next.blank() && !next.underline &&
            next.background == look.background) {
          foreground = next.foreground;
          break;
        }
      }
    }
    const auto group = static_cast<std::uint16_t>((look.underline ? 8 * 17 : 0) +
                                                  (look.background & 7) * 17 + foreground);
    groups_[n] = group;
    ++starts[group + 1u];
  }
  for (std::size_t group = 1; group <= pen_groups; ++group) {
    starts[group] = static_cast<std::uint16_t>(starts[group] + starts[group - 1]);
  }
  std::array<std::uint16_t, pen_groups + 1> fill = starts;
  grouped_.resize(changed_.size());
  for (std::size_t n = 0; n < changed_.size(); ++n) grouped_[fill[groups_[n]]++] = changed_[n];

  // Each group in screen order: choosing the nearest of the next few cells instead saved under
  // 1% of the bytes and cost a fifth of the encoder's time.
  for (std::size_t n = 0; n < grouped_.size(); ++n) {
    const int cell = grouped_[n];
    // Drawn already, as a cell between two others of the same colours.
    if (!pending_[static_cast<std::size_t>(cell)]) continue;
    skip_to(at, looks, cell / columns, cell % columns, plan_to(cell));
    draw(at, looks[static_cast<std::size_t>(cell)]);
    pending_[static_cast<std::size_t>(cell)] = false;
  }
}

void Encoder::draw(char*& at, const Look& look) {
  append_pen(at, look);
  append_glyph(at, look);
}

// The bytes between the cursor and a cell on its row that the pen draws as they are, when
// drawing them again is shorter than a move; -1 when it is not, or cannot be done.
int Encoder::overdraw_length(const Looks& looks, int row, int column) const {
  if (!cursor_.row_known || !cursor_.column_known || cursor_.row != row ||
      column <= cursor_.column || column - cursor_.column > longest_overdraw) {
    return -1;
  }
  int length = 0;
  for (int i = row * columns + cursor_.column; i < row * columns + column; ++i) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    if (!drawable_with_pen(look) || glyph_width(look.character) != GlyphWidth::narrow) return -1;
    length += glyph_bytes.length[look.character];
  }
  return length;
}

// Moves to a cell by the planned move, or draws the cells in between again when that is
// shorter and the pen already suits them. Returns how many of those were still to draw.
std::size_t Encoder::skip_to(char*& at, const Looks& looks, int row, int column,
                             const move_tables::Plan& plan) {
  if (plan.length == 0) return 0;  // there already
  const int overdraw = plan.length > 1 ? overdraw_length(looks, row, column) : -1;
  if (overdraw < 0 || overdraw >= plan.length) {
    at = move_tables::write_plan(at, cursor_, row, column, plan);
    return 0;
  }
  std::size_t drawn = 0;
  for (int i = row * columns + cursor_.column; i < row * columns + column; ++i) {
    append_glyph(at, looks[static_cast<std::size_t>(i)]);
    if (pending_[static_cast<std::size_t>(i)]) {
      pending_[static_cast<std::size_t>(i)] = false;
      ++drawn;
    }
  }
  return drawn;
}

bool Encoder::drawable_with_pen(const Look& look) const {
  if (look.underline != pen_.underline) return false;
  if (mode_ == ColourMode::none) return true;
  if (look.background != pen_.background) return false;
  return look.blank() || look.foreground == pen_.foreground;
}

void Encoder::append_pen(char*& at, const Look& look) {
  const bool coloured = mode_ != ColourMode::none;
  const bool foreground = coloured && !look.blank() && look.foreground != pen_.foreground;
  const bool background = coloured && look.background != pen_.background;
  const bool underline = look.underline != pen_.underline;
  if (!foreground && !background && !underline) return;
  put(at, "\x1b[");
  if (underline) {
    if (look.underline) {
      put(at, "4");
    } else {
      put(at, "24");
    }
    pen_.underline = look.underline;
    if (foreground || background) *at++ = ';';
  }
  if (foreground) {
    const bool bright = (look.foreground & 0x08) != 0;
    if (!bright && pen_.intense) {
      put(at, "22;");  // normal intensity
      pen_.intense = false;
    }
    const Parameters& parameters = foreground_parameters_[look.foreground & 0x0F];
    std::memcpy(at, parameters.bytes.data(), parameters.bytes.size());
    at += parameters.length;
    pen_.foreground = look.foreground;
    if (bright_sets_bold_ && mode_ == ColourMode::ansi16 && bright) pen_.intense = true;
  }
  if (foreground && background) *at++ = ';';
  if (background) {
    const Parameters& parameters = background_parameters_[look.background & 0x07];
    std::memcpy(at, parameters.bytes.data(), parameters.bytes.size());
    at += parameters.length;
    pen_.background = look.background;
  }
  *at++ = 'm';
}

void Encoder::append_glyph(char*& at, const Look& look) {
  // All four bytes at once (the buffer has room); only the glyph's own count.
  std::memcpy(at, glyph_bytes.utf8[look.character].data(), 4);
  at += glyph_bytes.length[look.character];
  const GlyphWidth width = glyph_width(look.character);
  const bool trusted =
      width == GlyphWidth::narrow || (width == GlyphWidth::ambiguous && ambiguous_narrow_);
  cursor_.column += 1;
  // Autowrap is off: after the last column the cursor stays on it, so its place is unknown.
  if (!trusted || cursor_.column >= columns) cursor_.column_known = false;
}

}  // namespace console::terminal
