#include "console/window/x11.h"

#include <SDL.h>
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

std::atomic<bool> gone{false};
XErrorHandler previous = nullptr;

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
  void* library = ::dlopen(libx11, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return;
  const auto set_handler = symbol<SetErrorHandler>(library, "XSetErrorHandler");
  if (set_handler != nullptr) previous = set_handler(on_x11_error);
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
bool x11_window_gone() {
  return false;
}
std::optional<bool> x11_display_reachable() {
  return std::nullopt;
}

#endif

}  // namespace console::window
