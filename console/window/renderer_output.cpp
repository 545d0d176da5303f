/*
 * Shows the picture through an SDL renderer and tells whether such a renderer works on the CPU. An
 * update turns palette indices into ARGB texels through a table built at compile time, keeps them
 * in a buffer of the whole picture and sends the changed rectangles to a streaming texture. A draw
 * uses only that texture, so the caller's picture is not read between updates. The object owns the
 * renderer from the moment it is passed in, even when construction fails.
 */
#include "console/window/renderer_output.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>

#include "console/vga/palette.h"

namespace console::window {

namespace {

// The 16 colours as ARGB8888 texels.
constexpr std::array<std::uint32_t, 16> texel_colours = [] {
  std::array<std::uint32_t, 16> texels{};
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const vga::Rgb c = vga::palette[i];
    // Opaque alpha on top, then red, green and blue: r = 1, g = 2, b = 3 gives 0xFF010203.
    texels[i] = 0xFF000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
  }
  return texels;
}();

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Any question that cannot be answered (no renderer info, no glGetString, no driver text) yields
// false, so the renderer then counts as accelerated. The OpenGL driver's name is compared in lower
// case, as its spelling may vary.
bool renders_in_software(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
  // "opengl", "opengles2", "opengles": the renderer has made its context current.
  if (std::string(info.name).rfind("opengl", 0) != 0) return false;
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  const auto* text = reinterpret_cast<const char*>(get_string(GL_RENDERER));
  if (text == nullptr) return false;
  const std::string driver = lower(text);
  for (const char* software : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
    if (driver.find(software) != std::string::npos) return true;
  }
  return false;
}

RendererOutput::RendererOutput(SDL_Renderer* renderer)
    : renderer_(renderer),
      texels_(static_cast<std::size_t>(vga::picture_width) * vga::picture_height) {
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               vga::picture_width, vga::picture_height);
  if (texture_ == nullptr) {
    const std::string failure = std::string("cannot draw in the window: ") + SDL_GetError();
    // The destructor does not run when a constructor throws, so the renderer is freed here; SDL's
    // error text is copied first because later SDL calls may replace it.
    SDL_DestroyRenderer(renderer_);
    throw std::runtime_error(failure);
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
}

RendererOutput::~RendererOutput() {
  // The texture goes first: destroying a renderer also frees its textures, and the pointer would
  // then dangle.
  SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
}

void RendererOutput::update(const vga::Picture& picture, const std::vector<Rect>& changed) {
  // Only the changed rectangles are converted and sent to the texture.
  for (const Rect& area : changed) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * vga::picture_width;
      for (int x = area.x; x < area.x + area.width; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x);
        // The mask keeps the index within the 16 table entries whatever the byte holds: 0x1F reads
        // entry 15.
        texels_[at] = texel_colours[picture[at] & 0x0F];
      }
    }
    const SDL_Rect rect{area.x, area.y, area.width, area.height};
    // Index of the area's top left texel: x = 8, y = 2 gives two picture widths plus 8. The pitch
    // passed below is that of a full picture row, so SDL steps over the texels beside the area.
    const std::size_t first =
        static_cast<std::size_t>(area.y) * vga::picture_width + static_cast<std::size_t>(area.x);
    SDL_UpdateTexture(texture_, &rect, texels_.data() + first,
                      vga::picture_width * static_cast<int>(sizeof(std::uint32_t)));
  }
}

void RendererOutput::draw(bool) {
  // A renderer's back buffer is undefined after it is shown, so every frame is drawn whole.
  Size output{};
  SDL_GetRendererOutputSize(renderer_, &output.width, &output.height);
  const Rect picture = letterbox(output);
  const SDL_Rect target{picture.x, picture.y, picture.width, picture.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  // Clears the whole output to black, which leaves the bars around the picture black after the
  // copy.
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

const char* RendererOutput::name() const {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "unknown";
}

bool RendererOutput::vsync() const {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer_, &info) == 0 &&
         (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

}  // namespace console::window
