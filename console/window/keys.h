#pragma once
// What a key press in the window means. A PC's keyboard buffer only receives keystrokes: a
// modifier or lock key on its own puts nothing there, so it does not end the fire. The window
// keeps two keys for itself, and Ctrl-C / Ctrl-Break end the show at once as on DOS.

#include <SDL_keyboard.h>

namespace console::window {

enum class KeyRole {
  keystroke,          // a key for the intro: it is waiting from now on
  not_a_keystroke,    // Shift, Ctrl, Alt, the logo keys, AltGr and the lock keys alone
  toggle_fullscreen,  // F11 or Alt+Enter
  interrupt,          // Ctrl-C or Ctrl-Break: ends the show at once
};

KeyRole role_of(const SDL_Keysym& key);

}  // namespace console::window
