#pragma once
// Where the 4:3 picture sits in a window of any shape, and how large a window to open.

namespace console::window {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A VGA monitor shows the 720x400 picture at 4:3. This size fits a 1366x768 screen with room
// for a title bar.
inline constexpr Size preferred_size{960, 720};

// The largest 4:3 rectangle that fits the area, centred; the rest of the area stays black.
Rect letterbox(Size area);

// The preferred size, shrunk to 4:3 within the desktop's usable area (less a title bar)
// where that is smaller. An unknown area (zero or less) gives the preferred size.
Size window_size(Size usable_area);

}  // namespace console::window
