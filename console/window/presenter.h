#pragma once
// The SDL2 window that shows the VGA picture: 4:3 at any window size, letterboxed, sharp
// (nearest-pixel) scaling, presented in step with the display's refresh where the driver
// offers it. SDL stays inside this folder: the header names its types only as opaque ones.

#include <cstdint>
#include <memory>

#include "console/vga/raster.h"
#include "console/window/output.h"

struct SDL_Window;

namespace console::window {

// The exit status of a show cut short: its window closed or destroyed, Ctrl-C or Ctrl-Break
// pressed. That of an interrupt, as a shell reports Ctrl-C.
inline constexpr int interrupted_status = 130;

// What the user did since the last look.
struct Input {
  unsigned keystrokes = 0;  // key presses that count as keys for the intro (not repeats)
  bool quit = false;        // the window was closed, or Ctrl-C / Ctrl-Break was pressed
};

class Presenter {
 public:
  // Opens the window. Throws std::runtime_error with a one-line reason when there is no
  // display or the window cannot be made.
  Presenter();
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Handles the window's events (resizing, exposure, the fullscreen keys) and reports keys
  // and close requests.
  Input pump();

  // Takes a new picture; the next present shows it. Only what differs from the picture before
  // is copied on.
  void upload(const vga::Picture& picture);

  // True when the window's contents are out of date: a new picture, a resize, an exposure.
  bool stale() const { return picture_stale_ || window_stale_; }

  // Draws the picture letterboxed and presents it (waiting for the display's refresh where
  // vsync is on). False when the window is minimised or hidden and nothing was drawn.
  bool present();

  // How the window is drawn (an SDL renderer's name such as "opengl" or "software", or
  // "window surface") and whether it waits for vsync.
  const char* renderer_name() const;
  bool vsync() const;

 private:
  void toggle_fullscreen();

  SDL_Window* window_ = nullptr;
  std::unique_ptr<Output> output_;
  vga::Picture shown_{};  // the picture last uploaded
  bool has_picture_ = false;
  bool picture_stale_ = false;  // a new picture is not drawn yet
  bool window_stale_ = true;    // the window must be drawn whole: new, resized, exposed
};

}  // namespace console::window
