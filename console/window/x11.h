#pragma once
// What the X window system says about the window, beyond what SDL tells. Xlib's own handler
// of a protocol error prints six lines and ends the process with status 1: a window destroyed
// by another program (xdotool windowclose, a window manager's "kill") makes every later
// request about it fail so. Here such an error marks the window as gone, which ends the show
// as a closed window does. libX11 is reached through SDL's own copy of it, so nothing is
// linked for it and a build or a machine without X loses nothing.

#include <optional>

struct SDL_Window;

namespace console::window {

// Handles X errors from now on, where SDL's video driver is X11: call it once SDL's video is
// started, before the window is made.
void watch_x11_errors();

// Notes the display the window is on, for x11_settle().
void note_x11_display(SDL_Window* window);

// Takes in every error the display still has to send: call it once the window is destroyed and
// before SDL is shut down, as SDL puts Xlib's own handler back then, and the errors about a
// window the window system destroyed would otherwise meet it.
void x11_settle();

// Whether the window system has destroyed the window.
bool x11_window_gone();

// Whether the X display named by DISPLAY accepts a client; none when libX11 is not there to
// ask.
std::optional<bool> x11_display_reachable();

}  // namespace console::window
