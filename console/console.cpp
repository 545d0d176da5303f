#include "console/console.h"

#include <cmath>
#include <cstring>

#include "console/backend.h"

namespace console {

Screen text_screen;

namespace {

// Before start-up: no wait takes time and a key is always waiting, so an intro run without
// a presenter ends promptly instead of spinning in the fire.
class Unattached final : public Backend {
 public:
  void delay(unsigned) override {}
  bool key_waiting() override { return true; }
};

Unattached unattached;
Backend* active = &unattached;

}  // namespace

void start(Backend& backend, std::uint8_t clear_attribute) {
  active = &backend;
  text_screen = Screen(clear_attribute);
}

void clrscr() {
  text_screen.clear();
  active->shown();
}

int printf(const char* text) {
  const std::size_t length = std::strlen(text);
  text_screen.write({text, length});
  active->shown();
  return static_cast<int>(length);
}

int kbhit() {
  return active->key_waiting() ? 1 : 0;
}

void delay(unsigned ms) {
  active->delay(ms);
}

double sin(double x) {
  return std::sin(x);
}

}  // namespace console
