#include "console/window/keys.h"

namespace console::window {

KeyRole role_of(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:  // AltGr on many layouts
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return KeyRole::not_a_keystroke;
    default:
      break;
  }
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  if (key.sym == SDLK_F11) return KeyRole::toggle_fullscreen;
  if (alt && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER)) {
    return KeyRole::toggle_fullscreen;
  }
  // Ctrl-C follows the layout (the key that types c); Break is Ctrl with the Pause key, which
  // X11 and Windows report as Pause (or, on some layouts, as Cancel).
  if (ctrl && (key.sym == SDLK_c || key.scancode == SDL_SCANCODE_PAUSE || key.sym == SDLK_PAUSE ||
               key.sym == SDLK_CANCEL)) {
    return KeyRole::interrupt;
  }
  return KeyRole::keystroke;
}

}  // namespace console::window
