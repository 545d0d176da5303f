// The window's own rules, without a display: which key presses are keys, and where the 4:3
// picture sits in a window of any shape.

#include <gtest/gtest.h>

#include "console/window/keys.h"
#include "console/window/letterbox.h"

namespace {

using console::window::KeyRole;
using console::window::Rect;
using console::window::Size;

struct KeyCase {
  const char* name;
  SDL_Keycode sym;
  SDL_Scancode scancode;
  Uint16 mod;
  KeyRole role;
};

class KeyRoleTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRoleTest, ClassifiesThePress) {
  const KeyCase& c = GetParam();
  SDL_Keysym key{};
  key.sym = c.sym;
  key.scancode = c.scancode;
  key.mod = c.mod;
  EXPECT_EQ(console::window::role_of(key), c.role);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRoleTest,
    ::testing::Values(
        // Modifiers and lock keys put nothing in a PC's keyboard buffer.
        KeyCase{"LeftShift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_NONE, KeyRole::not_a_keystroke},
        KeyCase{"RightCtrl", SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_NONE, KeyRole::not_a_keystroke},
        // The modifier's own press already carries its bit in mod.
        KeyCase{"LeftAlt", SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT, KeyRole::not_a_keystroke},
        KeyCase{"Logo", SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_NONE, KeyRole::not_a_keystroke},
        KeyCase{"AltGr", SDLK_MODE, SDL_SCANCODE_MODE, KMOD_NONE, KeyRole::not_a_keystroke},
        KeyCase{"CapsLock", SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, KMOD_NONE,
                KeyRole::not_a_keystroke},
        KeyCase{"NumLock", SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR, KMOD_NONE,
                KeyRole::not_a_keystroke},
        KeyCase{"ScrollLock", SDLK_SCROLLLOCK, SDL_SCANCODE_SCROLLLOCK, KMOD_NONE,
                KeyRole::not_a_keystroke},
        // The window's own keys.
        KeyCase{"F11", SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, KeyRole::toggle_fullscreen},
        KeyCase{"AltEnter", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT,
                KeyRole::toggle_fullscreen},
        KeyCase{"AltKeypadEnter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_RALT,
                KeyRole::toggle_fullscreen},
        // Ctrl-C and Ctrl-Break end the show at once.
        KeyCase{"CtrlC", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, KeyRole::interrupt},
        KeyCase{"CtrlBreak", SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_RCTRL, KeyRole::interrupt},
        // Everything else is a keystroke, with or without modifiers.
        KeyCase{"Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, KeyRole::keystroke},
        KeyCase{"CtrlEnter", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LCTRL, KeyRole::keystroke},
        KeyCase{"C", SDLK_c, SDL_SCANCODE_C, KMOD_NONE, KeyRole::keystroke},
        KeyCase{"AltC", SDLK_c, SDL_SCANCODE_C, KMOD_LALT, KeyRole::keystroke},
        KeyCase{"Pause", SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_NONE, KeyRole::keystroke},
        KeyCase{"ShiftA", SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, KeyRole::keystroke},
        KeyCase{"Space", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, KeyRole::keystroke},
        KeyCase{"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE, KeyRole::keystroke},
        KeyCase{"F10", SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE, KeyRole::keystroke}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct LetterboxCase {
  const char* name;
  Size area;
  Rect picture;
};

class LetterboxTest : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxTest, FitsTheLargestCentred4By3) {
  const LetterboxCase& c = GetParam();
  EXPECT_EQ(console::window::letterbox(c.area), c.picture);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, LetterboxTest,
    ::testing::Values(LetterboxCase{"Exact", {960, 720}, {0, 0, 960, 720}},
                      LetterboxCase{"Wide", {1000, 500}, {166, 0, 667, 500}},
                      LetterboxCase{"FullHd", {1920, 1080}, {240, 0, 1440, 1080}},
                      LetterboxCase{"Tall", {600, 700}, {0, 125, 600, 450}},
                      LetterboxCase{"OnePixelWide", {721, 540}, {0, 0, 720, 540}},
                      LetterboxCase{"OnePixelTall", {720, 541}, {0, 0, 720, 540}},
                      LetterboxCase{"Empty", {0, 0}, {0, 0, 0, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WindowSize, FitsTheDesktopAt4By3) {
  using console::window::window_size;
  // On a 1366x768 laptop screen the window is 960x720; smaller desktops get a smaller window.
  EXPECT_EQ(window_size({1366, 768}), (Size{960, 720}));
  EXPECT_EQ(window_size({2560, 1400}), (Size{960, 720}));
  EXPECT_EQ(window_size({1024, 600}), (Size{736, 552}));
  EXPECT_EQ(window_size({800, 600}), (Size{736, 552}));
  // Unknown desktops get the preferred size.
  EXPECT_EQ(window_size({0, 0}), (Size{960, 720}));
}

}  // namespace
