#pragma once
// The picture scaled by this program straight into the window's surface, and only the changed
// rectangles sent to the display (on X11, shared-memory images): without a GPU this costs a
// fraction of a renderer, which draws and sends the whole window every frame.

#include <SDL_rect.h>

#include <optional>
#include <vector>

#include "console/window/output.h"
#include "console/window/scaling.h"

struct SDL_Surface;

namespace console::window {

class SurfaceOutput final : public Output {
 public:
  // Throws std::runtime_error if the window has no surface to draw in.
  explicit SurfaceOutput(SDL_Window* window);
  ~SurfaceOutput() override;
  SurfaceOutput(const SurfaceOutput&) = delete;
  SurfaceOutput& operator=(const SurfaceOutput&) = delete;

  void update(const vga::Picture& picture, const std::vector<Rect>& changed) override;
  void draw(bool whole) override;
  const char* name() const override { return "window surface"; }
  bool vsync() const override { return false; }

 private:
  // Makes the tables for the surface's size and format; false when it is the one drawn before.
  bool adopt(SDL_Surface* surface);

  SDL_Window* window_ = nullptr;
  const vga::Picture* picture_ = nullptr;
  std::vector<Rect> pending_;  // changed since the last draw, in picture pixels
  bool pending_whole_ = true;  // too many changes to list, or nothing drawn yet

  // For the surface last drawn in.
  SDL_Surface* surface_ = nullptr;
  Size size_{};
  std::uint32_t format_ = 0;
  std::optional<Scaling> scaling_;
  Colours colours_{};
  // Where the window's pixels are not 32 bits: drawn here first, then converted by SDL.
  SDL_Surface* staging_ = nullptr;
  std::vector<SDL_Rect> sent_;
};

}  // namespace console::window
