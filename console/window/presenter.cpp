#include "console/window/presenter.h"

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/vga/palette.h"
#include "console/window/keys.h"
#include "console/window/letterbox.h"

namespace console::window {

namespace {

// The 16 colours as ARGB8888 texels.
constexpr std::array<std::uint32_t, 16> texel_colours = [] {
  std::array<std::uint32_t, 16> texels{};
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const vga::Rgb c = vga::palette[i];
    texels[i] = 0xFF000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
  }
  return texels;
}();

std::runtime_error sdl_failure(const std::string& what) {
  return std::runtime_error(what + ": " + SDL_GetError());
}

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Unless the user names a video driver, try only those that show something: SDL would
// otherwise fall back to its offscreen driver and run the show where nobody sees it. Wayland
// is left out where it cannot connect (libwayland would print its own complaint).
void choose_video_drivers() {
  if (is_set("SDL_VIDEODRIVER")) return;
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  const bool wayland_reachable = is_set("XDG_RUNTIME_DIR") || is_set("WAYLAND_SOCKET") ||
                                 (wayland_display != nullptr && wayland_display[0] == '/');
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const std::string name = SDL_GetVideoDriver(i);
    if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
    if (name == "wayland" && !wayland_reachable) continue;
    drivers += (drivers.empty() ? "" : ",") + name;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

std::string no_window_reason() {
  if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
    return "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  }
  const char* variable = is_set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY";
  return std::string("cannot open a window on ") + variable + "=" + std::getenv(variable) + ": " +
         SDL_GetError();
}

Size usable_area() {
  SDL_Rect bounds{};
  if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) return {};
  return {bounds.w, bounds.h};
}

}  // namespace

Presenter::Presenter() {
  choose_video_drivers();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(no_window_reason());
  const Size size = window_size(usable_area());
  // Hidden until the renderer is made: an OpenGL renderer makes SDL create the window anew,
  // and a window that appears twice would flicker.
  window_ = SDL_CreateWindow("osmer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                             size.height,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) {
    const auto failure = sdl_failure("cannot open a window");
    SDL_Quit();
    throw failure;
  }
  SDL_SetWindowMinimumSize(window_, 160, 120);
  // Prefer an accelerated renderer in step with the display; any renderer will do.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ != nullptr) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 vga::picture_width, vga::picture_height);
  }
  if (texture_ == nullptr) {
    const auto failure = sdl_failure("cannot draw in the window");
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
    throw failure;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  SDL_ShowWindow(window_);
}

Presenter::~Presenter() {
  SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  SDL_Quit();
}

Input Presenter::pump() {
  Input input;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        input.quit = true;
        break;
      case SDL_KEYDOWN:
        switch (role_of(event.key.keysym)) {
          case KeyRole::keystroke:
            if (event.key.repeat == 0) ++input.keystrokes;
            break;
          case KeyRole::toggle_fullscreen:
            if (event.key.repeat == 0) toggle_fullscreen();
            break;
          case KeyRole::interrupt:
            input.quit = true;
            break;
          case KeyRole::not_a_keystroke:
            break;
        }
        break;
      case SDL_WINDOWEVENT:
        // Whatever happened to the window (shown, exposed, resized), draw it afresh.
        stale_ = true;
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        stale_ = true;
        break;
      default:
        break;
    }
  }
  return input;
}

void Presenter::upload(const vga::Picture& picture) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
  auto* row = static_cast<std::uint8_t*>(pixels);
  for (int y = 0; y < vga::picture_height; ++y, row += pitch) {
    auto* texel = reinterpret_cast<std::uint32_t*>(row);
    const std::size_t first = static_cast<std::size_t>(y) * vga::picture_width;
    for (std::size_t x = 0; x < vga::picture_width; ++x) {
      texel[x] = texel_colours[picture[first + x] & 0x0F];
    }
  }
  SDL_UnlockTexture(texture_);
  stale_ = true;
}

bool Presenter::present() {
  // A window that cannot be seen is not drawn; some drivers would block on its vsync. It stays
  // stale and is drawn when it comes back.
  if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
    return false;
  }
  Size output{};
  SDL_GetRendererOutputSize(renderer_, &output.width, &output.height);
  const Rect picture = letterbox(output);
  const SDL_Rect target{picture.x, picture.y, picture.width, picture.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
  stale_ = false;
  return true;
}

const char* Presenter::renderer_name() const {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "unknown";
}

bool Presenter::vsync() const {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(renderer_, &info) == 0 &&
         (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

void Presenter::toggle_fullscreen() {
  const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  // Desktop fullscreen keeps the display's mode: nothing to restore if the program is killed.
  SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
  stale_ = true;
}

}  // namespace console::window
