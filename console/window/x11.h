#pragma once
// What the X window system says about the window, beyond what SDL tells. Xlib's own handler
// of a protocol error prints five lines and ends the process with status 1: a window destroyed
// by another program (xdotool windowclose, a window manager's "kill") makes every later
// request about it fail so, GLX's buffer swaps too. Here such an error, or the DestroyNotify
// event itself, marks the window as gone, which ends the show as a closed window does. libX11
// is reached through SDL's own copy of it, so nothing is linked for it and a build or a
// machine without X loses nothing.

#include <optional>

struct SDL_Window;
struct SDL_SysWMmsg;

namespace console::window {

// Handles X errors from now on, where SDL's video driver is X11, and asks SDL for the window
// system's own events: call it once SDL's video is started, before the window is made.
void watch_x11_errors();

// Notes the window's display and its X window, for x11_seen(), x11_settle() and the GLX
// errors: call it once the window is made, and again once it is drawn in (an OpenGL renderer
// makes the window anew).
void note_x11_window(SDL_Window* window);

// Looks at an event of the window system's (SDL_SYSWMEVENT): its DestroyNotify marks the
// window as gone.
void x11_seen(const SDL_SysWMmsg* message);

// Takes in every error the display still has to send: call it once the window is destroyed and
// before SDL is shut down, as SDL puts Xlib's own handler back then, and the errors about a
// window the window system destroyed would otherwise meet it.
void x11_settle();

// Whether the window system has destroyed the window. From then on every X error is taken in
// quietly: requests already on their way about the window can only fail.
bool x11_window_gone();

// While it lives, the window is being made and shown. SDL's X11 driver reads the attributes of
// its window without looking whether it still exists (and then follows pointers it never
// read), and once it has asked for the window to be mapped it waits for the X server's word
// that it is, with no time limit: a window another program destroys in that time (a script, a
// window manager's "kill") would make the program crash or wait for good. Instead, the program
// then ends at once, `line` on standard error and status `status`. Make it before the window
// is made; it watches nothing where the video driver is not X11's.
class X11Showing {
 public:
  X11Showing(const char* line, int status);
  ~X11Showing();
  X11Showing(const X11Showing&) = delete;
  X11Showing& operator=(const X11Showing&) = delete;

  // Shows the window (SDL_ShowWindow). A wait that lasts has the window watched on a
  // connection of its own to the X server, for the event of its destruction; once shown, the
  // window is no longer watched so.
  void show(SDL_Window* window);

 private:
  // The window is made and shown, or never will be: from now on a destroyed window ends the
  // show as a closed one does.
  void settle();

  bool watching_ = false;
};

// Whether the X display named by DISPLAY accepts a client; none when libX11 is not there to
// ask.
std::optional<bool> x11_display_reachable();

}  // namespace console::window
