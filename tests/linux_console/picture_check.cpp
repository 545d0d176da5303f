/*
 * Compares a screen picture with one rasterised from the expected text memory, and puts the result
 * into words. The public functions share one pixel loop, which is given the blink phases to
 * accept: one for a check, both for a picture caught mid-redraw. A wrong size ends the comparison
 * before any pixel is read. Otherwise each pixel is first held against the expected pictures, and
 * only a mismatch is tried against the allowances for the cursor and the ninth column before it
 * counts.
 */
#include "linux_console/picture_check.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "console/vga/palette.h"
#include "console/vga/raster.h"

namespace linux_console {

namespace {

namespace vga = console::vga;

// Counted from 0 at the top of an 8-line cell, both ends included.
constexpr int cursor_first_line = 6;
constexpr int cursor_last_line = 7;

// QEMU's VGA DAC has six bits a channel and shows 00, A8, 57, FF for 00, AA, 55, FF.
bool close_to(const std::uint8_t* pixel, vga::Rgb colour) {
  // The DAC's levels are at most 2 off the true ones, while neighbouring levels lie 0x55 apart, so
  // a tolerance of 4 never takes one palette level for another.
  const auto near = [](int a, int b) { return std::abs(a - b) <= 4; };
  return near(pixel[0], colour.r) && near(pixel[1], colour.g) && near(pixel[2], colour.b);
}

// Against the pictures of the screen in each of the given blink phases: a pixel that is any
// of theirs is right.
PictureCheck compare(const VgaSnapshot& snapshot, const console::Memory& expected,
                     std::initializer_list<bool> phases, console::Cursor cursor, Display display,
                     int longer_row) {
  PictureCheck check;
  const int cell_width = display == Display::vga_text ? vga::cell_width : 8;
  const int cells_width = console::columns * cell_width;
  const int cells_height = console::rows * vga::cell_height;
  // Text must fill the picture exactly. A framebuffer may be larger, such as 640x480, with the
  // rest checked as border.
  if (display == Display::vga_text
          ? snapshot.picture_width != cells_width || snapshot.picture_height != cells_height
          : snapshot.picture_width < cells_width || snapshot.picture_height < cells_height) {
    check.size_error = "the picture is " + std::to_string(snapshot.picture_width) + "x" +
                       std::to_string(snapshot.picture_height) + ", not " +
                       (display == Display::vga_text ? "720x400" : "at least 640x400");
    return check;
  }
  // Sized once to the number of phases, so the iterator below stays valid and meets one picture
  // for each phase.
  std::vector<vga::Picture> pictures(phases.size());
  auto picture = pictures.begin();
  for (const bool blink_visible : phases) {
    vga::rasterise(expected, cursor, {blink_visible, false}, *picture++);
  }
  for (int y = 0; y < snapshot.picture_height; ++y) {
    for (int x = 0; x < snapshot.picture_width; ++x) {
      const auto at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(snapshot.picture_width) +
           static_cast<std::size_t>(x)) *
          3;
      const std::uint8_t* pixel = &snapshot.rgb[at];
      if (x >= cells_width || y >= cells_height) {
        // Rows are never negative, so a longer_row of -1 skips nothing.
        if (x >= cells_width && y / vga::cell_height == longer_row) continue;
        if (!close_to(pixel, vga::palette[0])) ++check.stray_pixels;
        continue;
      }
      // With 8-pixel cells, x 100 and y 20 fall in row 2, column 12, 4 pixels in, which is x 12 *
      // 9 + 4 = 112 in the VGA's picture.
      const int row = y / vga::cell_height;
      const int column = x / cell_width;
      const int line = y % vga::cell_height;
      // The same pixel in the VGA's picture: an 8-wide cell leaves the ninth column out.
      const auto vga_at = static_cast<std::size_t>(y * vga::picture_width +
                                                   column * vga::cell_width + x % cell_width);
      // Phases are judged for each pixel apart, so with both given, a cell drawn half in one and
      // half in the other still passes.
      if (std::any_of(pictures.begin(), pictures.end(), [&](const vga::Picture& expected_picture) {
            return close_to(pixel, vga::palette[expected_picture[vga_at]]);
          })) {
        continue;
      }
      const std::uint16_t offset = console::cell_offset(row, column);
      const std::uint8_t character = expected[offset];
      const std::uint8_t attribute = expected[offset + 1u];
      const bool cursor_line = row == cursor.row && column == cursor.column &&
                               line >= cursor_first_line && line <= cursor_last_line;
      // The foreground comes from the expected attribute, so a cursor in another colour still
      // counts as a difference.
      if (cursor_line && close_to(pixel, vga::palette[vga::foreground(attribute)])) continue;
      // Offset 8 is the ninth column, which only text cells have; any colour passes there for
      // these characters.
      if (display == Display::vga_text && x % cell_width == 8 && character >= 0xB0 &&
          character <= 0xBF) {
        continue;
      }
      ++check.differing_pixels;
      const int cell = row * console::columns + column;
      // Saves a push for neighbouring pixels of one cell. A cell that differs on several scan
      // lines still comes up again on each, with other cells between, hence the sort and unique at
      // the end.
      if (check.differing_cells.empty() || check.differing_cells.back() != cell) {
        check.differing_cells.push_back(cell);  // in picture order: sorted below
      }
    }
  }
  std::sort(check.differing_cells.begin(), check.differing_cells.end());
  check.differing_cells.erase(
      std::unique(check.differing_cells.begin(), check.differing_cells.end()),
      check.differing_cells.end());
  return check;
}

}  // namespace

PictureCheck check_picture(const VgaSnapshot& snapshot, const console::Memory& expected,
                           bool blink_visible, console::Cursor cursor, Display display,
                           int longer_row) {
  return compare(snapshot, expected, {blink_visible}, cursor, display, longer_row);
}

std::string describe(const PictureCheck& check) {
  // No pixel was compared in this case, so the counts have nothing to add.
  if (!check.size_error.empty()) return check.size_error + "\n";
  std::ostringstream report;
  if (!check.differing_cells.empty()) {
    // The list is sorted, so the front is the topmost, leftmost cell: 3065 is row 38, column 25.
    const int first = check.differing_cells.front();
    report << check.differing_pixels << " pixels differ in " << check.differing_cells.size()
           << " cells, the first in row " << first / console::columns << " column "
           << first % console::columns << "\n";
  }
  if (check.stray_pixels > 0) {
    report << check.stray_pixels << " pixels outside the 80x50 cells are not black\n";
  }
  return report.str();
}

bool between_phases(const VgaSnapshot& snapshot, const console::Memory& expected,
                    console::Cursor cursor, Display display) {
  // Both phases are accepted, and no row outside the cells is exempt.
  return compare(snapshot, expected, {false, true}, cursor, display, -1).same();
}

}  // namespace linux_console
