/*
 * Picks how the window is drawn. An environment variable can force either output; otherwise a
 * renderer is created first and kept unless it draws in software. In that case the window's
 * surface is tried, with a new renderer as the fallback.
 */
#include "console/window/output.h"

#include <SDL.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/window/renderer_output.h"
#include "console/window/surface_output.h"

namespace console::window {

namespace {

enum class Choice { automatic, renderer, surface };

Choice chosen() {
  const char* value = std::getenv("OSMER_WINDOW_OUTPUT");
  if (value == nullptr) return Choice::automatic;
  const std::string name = value;
  if (name == "renderer") return Choice::renderer;
  if (name == "surface") return Choice::surface;
  // An empty value ends here too, since only an unset variable means automatic.
  throw std::runtime_error("OSMER_WINDOW_OUTPUT must be renderer or surface, not \"" + name + "\"");
}

// Prefers an accelerated renderer in step with the display; any renderer will do.
SDL_Renderer* make_renderer(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
  }
  return renderer;
}

}  // namespace

std::unique_ptr<Output> make_output(SDL_Window* window) {
  const Choice choice = chosen();
  if (choice == Choice::surface) return std::make_unique<SurfaceOutput>(window);
  SDL_Renderer* renderer = make_renderer(window);
  // A renderer asked for by name is kept even when it draws in software.
  if (choice == Choice::automatic && renders_in_software(renderer)) {
    // The window's surface costs a fraction of a renderer that draws with the CPU.
    SDL_DestroyRenderer(renderer);
    try {
      return std::make_unique<SurfaceOutput>(window);
    } catch (const std::runtime_error&) {
      // The first renderer is already destroyed, so another is made; if that fails too, its
      // exception leaves make_output.
      renderer = make_renderer(window);
    }
  }
  return std::make_unique<RendererOutput>(renderer);
}

}  // namespace console::window
