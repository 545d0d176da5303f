#pragma once
// The picture as a streaming texture of an SDL renderer, scaled by the renderer.

#include <cstdint>
#include <vector>

#include "console/window/output.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace console::window {

class RendererOutput final : public Output {
 public:
  // Takes `renderer` over (destroyed with this). Throws std::runtime_error, having destroyed
  // it, if the texture cannot be made.
  explicit RendererOutput(SDL_Renderer* renderer);
  ~RendererOutput() override;
  RendererOutput(const RendererOutput&) = delete;
  RendererOutput& operator=(const RendererOutput&) = delete;

  void update(const vga::Picture& picture, const std::vector<Rect>& changed) override;
  void draw(bool whole) override;
  const char* name() const override;
  bool vsync() const override;

 private:
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> texels_;  // the picture in the texture's format, row after row
};

// Whether the renderer draws with the CPU: SDL's software renderer, or OpenGL whose driver is
// Mesa's llvmpipe, softpipe or swrast.
bool renders_in_software(SDL_Renderer* renderer);

}  // namespace console::window
