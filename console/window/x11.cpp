#include "console/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#if __has_include(<X11/Xlib.h>)
#include <X11/X.h>
#include <X11/Xlib.h>
#define OSMER_HAS_XLIB 1
#else
#define OSMER_HAS_XLIB 0
#endif

namespace console::window {

#if OSMER_HAS_XLIB

namespace {

constexpr const char* libx11 = "libX11.so.6";

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using OpenDisplay = Display* (*)(const char*);
using CloseDisplay = int (*)(Display*);
using Sync = int (*)(Display*, Bool);

std::atomic<bool> gone{false};
XErrorHandler previous = nullptr;
void* loaded = nullptr;             // SDL's libX11, once the errors are watched
Display* window_display = nullptr;  // the window's

// A window or a drawable (the window's surface is drawn into it) that no longer exists: the
// window was destroyed. Any other error is Xlib's to report, as before.
int on_x11_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    gone = true;
    return 0;
  }
  return previous != nullptr ? previous(display, error) : 0;
}

template <class Function>
Function symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(::dlsym(library, name));
}

}  // namespace

void watch_x11_errors() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
  // The copy SDL has loaded, kept loaded from now on so that the handler stays valid.
  loaded = ::dlopen(libx11, RTLD_NOW | RTLD_NOLOAD);
  if (loaded == nullptr) return;
  const auto set_handler = symbol<SetErrorHandler>(loaded, "XSetErrorHandler");
  if (set_handler != nullptr) previous = set_handler(on_x11_error);
}

void note_x11_display(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (loaded != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
      info.subsystem == SDL_SYSWM_X11) {
    window_display = info.info.x11.display;
  }
}

void x11_settle() {
  if (loaded == nullptr || window_display == nullptr) return;
  const auto sync = symbol<Sync>(loaded, "XSync");
  if (sync != nullptr) sync(window_display, False);
  window_display = nullptr;
}

bool x11_window_gone() {
  return gone;
}

std::optional<bool> x11_display_reachable() {
  void* library = ::dlopen(libx11, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  const auto open = symbol<OpenDisplay>(library, "XOpenDisplay");
  const auto close = symbol<CloseDisplay>(library, "XCloseDisplay");
  if (open == nullptr || close == nullptr) {
    ::dlclose(library);
    return std::nullopt;
  }
  Display* display = open(nullptr);
  if (display != nullptr) close(display);
  ::dlclose(library);
  return display != nullptr;
}

#else

void watch_x11_errors() {}
void note_x11_display(SDL_Window*) {}
void x11_settle() {}
bool x11_window_gone() {
  return false;
}
std::optional<bool> x11_display_reachable() {
  return std::nullopt;
}

#endif

}  // namespace console::window
