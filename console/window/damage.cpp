/*
 * Compares two pictures row by row and grows one rectangle for each run of changed rows.
 */
#include "console/window/damage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace console::window {

std::vector<Rect> changed_areas(const vga::Picture& before, const vga::Picture& after) {
  std::vector<Rect> areas;
  bool open = false;  // the last row changed: its rectangle may grow
  for (int y = 0; y < vga::picture_height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * vga::picture_width;
    const std::uint8_t* old_row = before.data() + row;
    const std::uint8_t* new_row = after.data() + row;
    if (std::memcmp(old_row, new_row, vga::picture_width) == 0) {
      open = false;
      continue;
    }
    // The memcmp found a difference, so both scans stop within the row without a bounds check.
    int first = 0;
    while (old_row[first] == new_row[first]) ++first;
    int last = vga::picture_width - 1;
    while (old_row[last] == new_row[last]) --last;
    if (!open) {
      areas.push_back({first, y, last + 1 - first, 1});
      open = true;
      continue;
    }
    Rect& area = areas.back();
    // The right edge is taken before x moves: x 10, width 5 joined with pixels 4 to 11 gives right
    // 15, x 4, width 11.
    const int right = std::max(area.x + area.width, last + 1);
    area.x = std::min(area.x, first);
    area.width = right - area.x;
    ++area.height;
  }
  return areas;
}

}  // namespace console::window
