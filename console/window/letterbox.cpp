#include "console/window/letterbox.h"

#include <algorithm>

namespace console::window {

namespace {
constexpr int title_bar_allowance = 48;  // pixels kept free above the window for its frame
}

Rect letterbox(Size area) {
  if (area.width <= 0 || area.height <= 0) return {};
  // Compare width:height with 4:3 in integers; round the other side to the nearest pixel.
  if (area.width * 3 >= area.height * 4) {
    const int width = (area.height * 4 + 1) / 3;
    return {(area.width - width) / 2, 0, width, area.height};
  }
  const int height = (area.width * 3 + 2) / 4;
  return {0, (area.height - height) / 2, area.width, height};
}

Size window_size(Size usable_area) {
  if (usable_area.width <= 0 || usable_area.height <= title_bar_allowance) return preferred_size;
  const Size room{std::min(preferred_size.width, usable_area.width),
                  std::min(preferred_size.height, usable_area.height - title_bar_allowance)};
  const Rect fitted = letterbox(room);
  return {fitted.width, fitted.height};
}

}  // namespace console::window
