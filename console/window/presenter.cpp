#include "console/window/presenter.h"

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture/quoted.h"
#include "console/window/damage.h"
#include "console/window/keys.h"
#include "console/window/letterbox.h"
#include "console/window/wayland.h"
#include "console/window/x11.h"

namespace console::window {

namespace {

// Said when another program destroys the window before it is shown: the user never saw it.
constexpr const char* destroyed_unshown_line =
    "osmer-window: the window was destroyed before it was shown\n";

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

// The display a variable names, as messages show it: DISPLAY=':0'.
std::string named(const char* variable) {
  return std::string(variable) + "=" + capture::quoted(std::getenv(variable));
}

// SDL says only which of its drivers failed ("x11,KMSDRM not available"); a display that takes
// no client is the reason worth saying, for each display named.
std::string no_window_reason() {
  const bool x11 = is_set("DISPLAY");
  const bool wayland = is_set("WAYLAND_DISPLAY");
  if (!x11 && !wayland) {
    return "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  }
  const std::optional<std::string> wayland_failure = wayland ? wayland_unreachable() : std::nullopt;
  const bool x11_failed = x11 && x11_display_reachable() == false;
  if ((x11 && !x11_failed) || (wayland && !wayland_failure)) {
    return "cannot open a window on " + named(x11 && !x11_failed ? "DISPLAY" : "WAYLAND_DISPLAY") +
           ": " + SDL_GetError();
  }
  std::string reason = "cannot open a window: ";
  if (x11) reason += "the X display " + named("DISPLAY") + " cannot be reached";
  if (x11 && wayland) reason += ", and ";
  if (wayland) {
    reason += "the Wayland display " + named("WAYLAND_DISPLAY") + " cannot be reached (" +
              *wayland_failure + ")";
  }
  return reason;
}

// SDL's drivers that draw into memory only: a show there is seen by nobody and takes no key,
// unless the user asks for it by naming how to draw (a benchmark, say).
void refuse_a_driver_that_shows_nothing() {
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver != "dummy" && driver != "offscreen") || is_set("OSMER_WINDOW_OUTPUT")) return;
  SDL_Quit();
  throw std::runtime_error("cannot open a window: SDL's video driver \"" + driver +
                           "\" shows nothing and takes no keys (set OSMER_WINDOW_OUTPUT to "
                           "surface or renderer to run the show there all the same)");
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
  refuse_a_driver_that_shows_nothing();
  watch_x11_errors();
  X11Showing showing(destroyed_unshown_line, interrupted_status);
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
  note_x11_window(window_);
  SDL_SetWindowMinimumSize(window_, 160, 120);
  try {
    output_ = make_output(window_);
  } catch (const std::runtime_error&) {
    SDL_DestroyWindow(window_);
    x11_settle();
    SDL_Quit();
    throw;
  }
  // The window the renderer may have made anew.
  note_x11_window(window_);
  showing.show(window_);
}

Presenter::~Presenter() {
  if (x11_window_gone()) {
    // Left as it is: SDL would hide the window first and wait for an event about it that never
    // comes, and destroying the renderer or the window only makes more requests fail. The
    // program ends right after, and the X server frees what its client leaves.
    static_cast<void>(output_.release());
    return;
  }
  output_.reset();
  SDL_DestroyWindow(window_);
  x11_settle();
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
        window_stale_ = true;
        break;
      case SDL_SYSWMEVENT:
        x11_seen(event.syswm.msg);
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The renderer may have lost its texture's contents: send the whole picture again.
        if (has_picture_) output_->update(shown_, {whole_picture});
        window_stale_ = true;
        break;
      default:
        break;
    }
  }
  // Destroyed by the window system: as good as closed.
  if (x11_window_gone()) input.quit = true;
  return input;
}

void Presenter::upload(const vga::Picture& picture) {
  if (!has_picture_) {
    shown_ = picture;
    has_picture_ = true;
    output_->update(shown_, {whole_picture});
    picture_stale_ = true;
    return;
  }
  const std::vector<Rect> changed = changed_areas(shown_, picture);
  if (changed.empty()) return;
  shown_ = picture;
  output_->update(shown_, changed);
  picture_stale_ = true;
}

bool Presenter::present() {
  // A window that cannot be seen is not drawn; some drivers would block on its vsync. It stays
  // stale and is drawn when it comes back.
  if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
    return false;
  }
  output_->draw(window_stale_);
  picture_stale_ = false;
  window_stale_ = false;
  return true;
}

const char* Presenter::renderer_name() const {
  return output_->name();
}

bool Presenter::vsync() const {
  return output_->vsync();
}

void Presenter::toggle_fullscreen() {
  const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  // Desktop fullscreen keeps the display's mode: nothing to restore if the program is killed.
  SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
  window_stale_ = true;
}

}  // namespace console::window
