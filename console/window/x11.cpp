#include "console/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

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
using SelectInput = int (*)(Display*, Window, long);
using GetWindowAttributes = Status (*)(Display*, Window, XWindowAttributes*);
using Pending = int (*)(Display*);
using NextEvent = int (*)(Display*, XEvent*);

// How long showing the window may take before it is watched on a connection of its own: a
// window shown in the time the program takes to start costs no second connection.
constexpr int unwatched_show_ms = 100;

std::atomic<bool> gone{false};
XErrorHandler previous = nullptr;
void* loaded = nullptr;             // SDL's libX11, once the errors are watched
Display* window_display = nullptr;  // the window's
Window x_window = None;
std::atomic<int> glx_first_error{-1};  // none known

// Where the making and showing of the window stand.
enum Stage : int {
  settled,  // not being made, or shown: a destroyed window ends the show as a closed one
  showing,  // being made and shown: a destroyed window ends the program at once
  ending,   // destroyed while it was being made or shown: the program is ending
};
std::atomic<int> stage{settled};
const char* unshown_line = "";  // what the program says when it ends so
int unshown_status = 1;         // and its exit status

// The window was destroyed while it was made or shown: ends the program, once, from whichever
// thread saw it first, and never returns while another thread ends it. Returns only when the
// window is not being made or shown. Safe in an X error handler.
void end_if_unshown() {
  int expected = showing;
  if (stage.compare_exchange_strong(expected, ending)) {
    const char* left = unshown_line;
    std::size_t length = std::strlen(left);
    while (length > 0) {
      const ssize_t written = ::write(STDERR_FILENO, left, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // nowhere to say it: the status still tells
      left += written;
      length -= static_cast<std::size_t>(written);
    }
    ::_exit(unshown_status);
  }
  if (expected == ending) {
    for (;;) ::pause();
  }
}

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
    // Being made or shown, SDL would go on with what the failed request did not return.
    end_if_unshown();
    return 0;
  }
  return previous != nullptr ? previous(display, error) : 0;
}

template <class Function>
Function symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(::dlsym(library, name));
}

// A pipe the main thread writes to once the window is shown, shared with the thread that
// watches the window until then (whichever ends last closes it).
class ShownSignal {
 public:
  ShownSignal() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  }
  ~ShownSignal() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  ShownSignal(const ShownSignal&) = delete;
  ShownSignal& operator=(const ShownSignal&) = delete;

  int read_end() const { return ends_[0]; }
  void send() const {
    const char byte = 1;
    while (::write(ends_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int ends_[2] = {-1, -1};
};

// Waits on the descriptors for up to `timeout_ms` (-1: no limit); true if the first is readable.
bool first_readable(pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready >= 0) return ready > 0 && fds[0].revents != 0;
    if (errno != EINTR) return true;  // nothing more to wait for
  }
}

// The watch's thread: unless the window is shown soon, connects to its display and ends the
// program when the window is destroyed before it is mapped. The X error handler ends it too,
// if the window is gone when it is first looked at.
void watch_until_shown(std::shared_ptr<const ShownSignal> shown, std::string display_name,
                       Window window) {
  pollfd wait_shown{shown->read_end(), POLLIN, 0};
  if (first_readable(&wait_shown, 1, unwatched_show_ms)) return;
  const auto open = symbol<OpenDisplay>(loaded, "XOpenDisplay");
  const auto close = symbol<CloseDisplay>(loaded, "XCloseDisplay");
  const auto select_input = symbol<SelectInput>(loaded, "XSelectInput");
  const auto attributes_of = symbol<GetWindowAttributes>(loaded, "XGetWindowAttributes");
  const auto pending = symbol<Pending>(loaded, "XPending");
  const auto next_event = symbol<NextEvent>(loaded, "XNextEvent");
  if (open == nullptr || close == nullptr || select_input == nullptr || attributes_of == nullptr ||
      pending == nullptr || next_event == nullptr) {
    return;
  }
  Display* own = open(display_name.c_str());
  if (own == nullptr) return;
  select_input(own, window, StructureNotifyMask);
  // Looked at once its destruction is told of: a window destroyed before that fails here.
  XWindowAttributes attributes;
  bool watching = attributes_of(own, window, &attributes) != 0;
  while (watching) {
    while (watching && pending(own) > 0) {
      XEvent event;
      next_event(own, &event);
      if (event.type == MapNotify && event.xmap.window == window) {
        // Mapped: SDL's wait ends by itself.
        watching = false;
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
        gone = true;
        end_if_unshown();
        watching = false;
      }
    }
    pollfd wait[2] = {{shown->read_end(), POLLIN, 0}, {ConnectionNumber(own), POLLIN, 0}};
    if (watching && first_readable(wait, 2, -1)) watching = false;
  }
  close(own);
}

// Starts the watch's thread, with the program's signals left to its main thread.
void start_watch(std::shared_ptr<const ShownSignal> shown) {
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread(watch_until_shown, std::move(shown), std::string(DisplayString(window_display)),
                x_window)
        .detach();
  } catch (const std::system_error&) {
    // No thread: shown unwatched, as SDL shows it.
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

X11Showing::X11Showing(const char* line, int status) {
  if (loaded == nullptr) return;
  unshown_line = line;
  unshown_status = status;
  stage = showing;
  watching_ = true;
}

X11Showing::~X11Showing() {
  settle();
}

void X11Showing::settle() {
  if (!watching_) return;
  watching_ = false;
  int expected = showing;
  // Destroyed meanwhile: another thread is ending the program.
  if (!stage.compare_exchange_strong(expected, settled) && expected == ending) {
    for (;;) ::pause();
  }
}

void X11Showing::show(SDL_Window* window) {
  std::shared_ptr<const ShownSignal> shown;
  if (watching_ && window_display != nullptr && x_window != None) {
    try {
      shown = std::make_shared<const ShownSignal>();
    } catch (const std::system_error&) {
      // No pipe: shown unwatched, as SDL shows it.
    }
  }
  if (shown) start_watch(shown);
  SDL_ShowWindow(window);
  settle();
  if (shown) shown->send();
}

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

X11Showing::X11Showing(const char*, int) {}
X11Showing::~X11Showing() {}
void X11Showing::settle() {}
void X11Showing::show(SDL_Window* window) {
  SDL_ShowWindow(window);
}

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
