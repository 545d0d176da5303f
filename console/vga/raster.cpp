#include "console/vga/raster.h"

#include <cstring>

#include "console/vga/font.h"
#include "console/vga/palette.h"

namespace console::vga {

namespace {

// For each glyph scan line, eight bytes that are 0xFF where a pixel is set: a whole row of a
// cell then takes one AND-OR of two colours broadcast to eight bytes.
struct ScanLineMasks {
  std::array<std::uint64_t, 256> mask{};
  ScanLineMasks() {
    for (unsigned bits = 0; bits < 256; ++bits) {
      std::array<std::uint8_t, 8> bytes{};
      for (unsigned x = 0; x < 8; ++x) bytes[x] = (bits & (0x80U >> x)) != 0 ? 0xFF : 0x00;
      std::memcpy(&mask[bits], bytes.data(), bytes.size());
    }
  }
};

const ScanLineMasks masks;

constexpr std::uint64_t broadcast(std::uint8_t colour) {
  return std::uint64_t{colour} * 0x0101'0101'0101'0101ULL;
}

// The line-graphics characters repeat their 8th column in the 9th; all others leave it
// background.
constexpr bool is_line_graphic(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xDF;
}

constexpr int cursor_first_line = 6;  // the 8-line font's cursor: scan lines 6 and 7

// One cell's 9x8 pixels at `out`, rows `stride` bytes apart: its glyph in its colours, and the
// cursor's scan lines where the cursor is shown in this cell.
void draw_cell(const Memory& memory, std::uint16_t offset, BlinkPhase phase, bool cursor_here,
               std::uint8_t* out, std::ptrdiff_t stride) {
  const std::uint8_t code = memory[offset];
  const std::uint8_t attribute = memory[offset + 1];
  const std::uint8_t back = background(attribute);
  const std::uint8_t fore = blinks(attribute) && !phase.characters ? back : foreground(attribute);
  const std::uint64_t fore8 = broadcast(fore);
  const std::uint64_t back8 = broadcast(back);
  const Glyph& glyph = font[code];
  const bool ninth_repeats = is_line_graphic(code);
  for (int line = 0; line < cell_height; ++line, out += stride) {
    const std::uint8_t bits = glyph[static_cast<std::size_t>(line)];
    const std::uint64_t set = masks.mask[bits];
    const std::uint64_t pixels = (set & fore8) | (~set & back8);
    std::memcpy(out, &pixels, 8);
    out[8] = ninth_repeats && (bits & 0x01) != 0 ? fore : back;
  }
  // The cursor takes the place of the glyph's 8 columns on its scan lines, as the card feeds
  // it into the same pixel stream; the 9th column then follows the usual rule.
  if (!cursor_here || !phase.cursor) return;
  const std::uint8_t colour = foreground(attribute);
  const std::size_t width = ninth_repeats ? 9 : 8;
  out -= stride * (cell_height - cursor_first_line);
  for (int line = cursor_first_line; line < cell_height; ++line, out += stride) {
    std::memset(out, colour, width);
  }
}

}  // namespace

void rasterise(const Memory& memory, Cursor cursor, BlinkPhase phase, Picture& picture) {
  for (int row = 0; row < rows; ++row) {
    std::uint8_t* out =
        picture.data() + static_cast<std::ptrdiff_t>(row * cell_height) * picture_width;
    for (int column = 0; column < columns; ++column, out += cell_width) {
      draw_cell(memory, cell_offset(row, column), phase, cursor_in(cursor, row, column), out,
                picture_width);
    }
  }
}

void rasterise_cell(const Memory& memory, Cursor cursor, BlinkPhase phase, int row, int column,
                    Cell& cell) {
  draw_cell(memory, cell_offset(row, column), phase, cursor_in(cursor, row, column), cell.data(),
            cell_width);
}

}  // namespace console::vga
