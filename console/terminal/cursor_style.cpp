/*
 * Chooses the cursor style from TERM alone; a null pointer reads as an empty name and gives drawn.
 */
#include "console/terminal/cursor_style.h"

#include <string_view>

namespace console::terminal {

CursorStyle cursor_style_for(const char* term) {
  const std::string_view name = term != nullptr ? term : "";
  return name == "linux" || name.starts_with("linux-") ? CursorStyle::terminal : CursorStyle::drawn;
}

}  // namespace console::terminal
