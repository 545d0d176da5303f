#pragma once
// How the picture gets into the window: through an SDL renderer (a GPU where there is one) or
// straight into the window's own surface (cheapest where everything is drawn by the CPU).

#include <memory>
#include <vector>

#include "console/vga/raster.h"
#include "console/window/letterbox.h"

struct SDL_Window;

namespace console::window {

class Output {
 public:
  virtual ~Output() = default;

  // From now on `picture` is shown; `changed` are the rectangles of it that differ from the
  // picture given before. The picture must stay as it is until the next update.
  virtual void update(const vga::Picture& picture, const std::vector<Rect>& changed) = 0;
  // Draws into the window and shows the result: all of it, letterbox included, when `whole`
  // (first time, resized, exposed), else at least what changed since the last draw.
  virtual void draw(bool whole) = 0;

  virtual const char* name() const = 0;  // "opengl", "software", "window surface", ...
  virtual bool vsync() const = 0;        // whether draw waits for the display's refresh
};

// Chooses how to draw in `window`, by OSMER_WINDOW_OUTPUT: "renderer" (an SDL renderer,
// accelerated and in step with the display if the driver offers it), "surface" (the window's
// surface, scaled by this program and sent as changed rectangles), or unset: the
// renderer, unless it renders in software (SDL's software renderer, or OpenGL in Mesa's
// llvmpipe or softpipe), then the surface. Any other value, an empty one too, is an error:
// throws std::runtime_error with a one-line reason.
std::unique_ptr<Output> make_output(SDL_Window* window);

}  // namespace console::window
