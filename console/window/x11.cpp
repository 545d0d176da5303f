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

// GLX's errors about a drawable that no longer exists, counted from the extension's first
// error code (the GLX protocol's numbers).
constexpr int glx_bad_drawable = 2;
constexpr int glx_bad_current_drawable = 11;
constexpr int glx_bad_window = 12;

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using OpenDisplay = Display* (*)(const char*);
using CloseDisplay = int (*)(Display*);
using Sync = int (*)(Display*, Bool);
using QueryExtension = Bool (*)(Display*, const char*, int*, int*, int*);

std::atomic<bool> gone{false};
XErrorHandler previous = nullptr;
void* loaded = nullptr;             // SDL's libX11, once the errors are watched
Display* window_display = nullptr;  // the window's
Window x_window = None;
std::atomic<int> glx_first_error{-1};  // none known

bool glx_drawable_missing(int error_code) {
  const int first = glx_first_error;
  if (first < 0 || error_code < first) return false;
  const int glx_error = error_code - first;
  return glx_error == glx_bad_drawable || glx_error == glx_bad_current_drawable ||
         glx_error == glx_bad_window;
}

// A window or a drawable (the window's surface is drawn into it, OpenGL swaps its buffers in
// it) that no longer exists: the window was destroyed. Once it is, whatever else fails was
// about it too. Any other error is Xlib's to report, as before.
int on_x11_error(Display* display, XErrorEvent* error) {
  if (gone || error->error_code == BadWindow || error->error_code == BadDrawable ||
      glx_drawable_missing(error->error_code)) {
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
  // DestroyNotify reaches SDL but not its events; as a system event it does.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void note_x11_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (loaded == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  window_display = info.info.x11.display;
  x_window = info.info.x11.window;
  const auto query = symbol<QueryExtension>(loaded, "XQueryExtension");
  int opcode = 0, first_event = 0, first_error = 0;
  if (query != nullptr && query(window_display, "GLX", &opcode, &first_event, &first_error)) {
    glx_first_error = first_error;
  }
}

void x11_seen(const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11 || x_window == None) return;
  const XEvent& event = message->msg.x11.event;
  if (event.type == DestroyNotify && event.xdestroywindow.window == x_window) gone = true;
}

void x11_settle() {
  if (loaded == nullptr || window_display == nullptr) return;
  const auto sync = symbol<Sync>(loaded, "XSync");
  if (sync != nullptr) sync(window_display, False);
  window_display = nullptr;
  x_window = None;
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
void note_x11_window(SDL_Window*) {}
void x11_seen(const SDL_SysWMmsg*) {}
void x11_settle() {}
bool x11_window_gone() {
  return false;
}
std::optional<bool> x11_display_reachable() {
  return std::nullopt;
}

#endif

}  // namespace console::window
