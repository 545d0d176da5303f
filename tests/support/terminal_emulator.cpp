/*
 * Wraps a libvterm terminal so that tests can feed it bytes and look at the result. While feed()
 * writes, libvterm calls back into the object, which records the cursor's visibility and shape and
 * counts scrolled lines. Cells and the cursor position are not copied but asked of libvterm at
 * each call. Replies to queries gather inside libvterm until take_answers() drains them.
 */
#include "support/terminal_emulator.h"

#include <vterm.h>

#include <cstdio>

namespace testing_support {

namespace {

// The default test comes first because libvterm marks a default colour with a flag beside its
// indexed or RGB value; tested later, it would be reported as that value.
std::string describe(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return "default";
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return "index " + std::to_string(colour.indexed.idx);
  // Room for '#', six hex digits and the closing null.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.rgb.red, colour.rgb.green,
                colour.rgb.blue);
  return text;
}

// Example of the three-byte form: U+2588 becomes E2 96 88, from its top 4, middle 6 and low 6
// bits.
void append_utf8(std::string& out, char32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

// Takes plain int and void pointers so that the header need not include vterm.h. `self` is the
// object registered with the callbacks; returning 1 tells libvterm the property was handled.
int TerminalEmulator::on_property(int property, const void* value, void* self) {
  auto* emulator = static_cast<TerminalEmulator*>(self);
  const auto* v = static_cast<const VTermValue*>(value);
  if (property == VTERM_PROP_CURSORVISIBLE) emulator->cursor_visible_ = v->boolean != 0;
  if (property == VTERM_PROP_CURSORSHAPE) emulator->cursor_shape_ = v->number;
  return 1;
}

// Called for each line pushed off the top into scrollback; the line is counted and its cells are
// not kept.
int TerminalEmulator::on_scroll(int, const void*, void* self) {
  ++static_cast<TerminalEmulator*>(self)->lines_scrolled_;
  return 1;
}

TerminalEmulator::TerminalEmulator(int rows, int columns) : vt_(vterm_new(rows, columns)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table, not a copy, so the table must outlive every
  // emulator. It is static and shared; `this`, passed beside it, tells the instances apart.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp p, VTermValue* v, void* self) { return on_property(p, v, self); };
    c.sb_pushline = [](int cols, const VTermScreenCell* cells, void* self) {
      return on_scroll(cols, cells, self);
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset comes after the callbacks are set, so property changes it announces reach this
  // object.
  vterm_screen_reset(screen_, 1);
}

TerminalEmulator::~TerminalEmulator() {
  // Frees the screen as well, which belongs to vt_.
  vterm_free(vt_);
}

// libvterm 0.1.4 loses characters when a UTF-8 sequence is split between two writes, as
// reads from a pty split them: hold back an unfinished sequence until the rest arrives.
void TerminalEmulator::feed(std::string_view bytes) {
  std::string text = held_;
  text += bytes;
  std::size_t complete = text.size();
  // Three bytes back is enough, as the longest sequence has four. With E2 96 at the end, 96 is
  // passed over and E2 asks for 3 bytes where only 2 are there, so both are held. When 88 follows,
  // the length is met and all three are written.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) complete = text.size() - back;
    break;
  }
  held_ = text.substr(complete);
  vterm_input_write(vt_, text.data(), complete);
  vterm_screen_flush_damage(screen_);
}

std::string TerminalEmulator::take_answers() {
  std::string answers;
  char buffer[256];
  // Reads until libvterm's output buffer is empty, so answers longer than the local buffer come
  // out whole.
  for (std::size_t n; (n = vterm_output_read(vt_, buffer, sizeof buffer)) > 0;) {
    answers.append(buffer, n);
  }
  return answers;
}

EmulatorCell TerminalEmulator::cell(int row, int column) const {
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
  EmulatorCell cell;
  // A cell that holds no character has 0 here. Only the first code point is taken; combining marks
  // after it are left out.
  cell.glyph = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.foreground = describe(raw.fg, true);
  cell.background = describe(raw.bg, false);
  cell.underline = raw.attrs.underline != 0;
  return cell;
}

// Blank cells at the end are dropped whatever their background colour, so coloured padding does
// not show in the text.
std::string TerminalEmulator::row_text(int row) const {
  int rows = 0;
  int columns = 0;
  vterm_get_size(vt_, &rows, &columns);
  std::string text;
  for (int column = 0; column < columns; ++column) append_utf8(text, cell(row, column).glyph);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows and columns count from 0, as in cell().
int TerminalEmulator::cursor_row() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  return position.row;
}

int TerminalEmulator::cursor_column() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  return position.col;
}

void TerminalEmulator::resize(int rows, int columns) {
  vterm_set_size(vt_, rows, columns);
}

}  // namespace testing_support
