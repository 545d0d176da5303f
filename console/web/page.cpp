// The page's side of page.h, and the two calls the page makes into the show (keys, drawing).
// The JavaScript here runs inside the module's instance, where Module is that instance.

#include "console/web/page.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include "console/web/browser.h"

namespace {

EM_JS(double, osmer_page_now, (), { return performance.now(); });

// The show sleeps (ASYNCIFY unwinds it) and the page keeps the wake-up: it calls it from its
// own timer or animation frame, which rewinds the show at once, with no promise or timer of
// the show's own around each wait.
EM_JS(void, osmer_page_sleep, (double at_ms, int wakeable),
      { Asyncify.handleSleep(function(wakeUp) { Module.sleep(at_ms, wakeable != 0, wakeUp); }); });

EM_JS(void, osmer_page_changed, (), {
  if (Module.changed) Module.changed();
});

EM_JS(int, osmer_page_hidden, (), { return document.hidden ? 1 : 0; });

EM_JS(void, osmer_page_report, (int event, double value, double show_ms), {
  if (Module.report) Module.report(event, value, show_ms);
});

}  // namespace

namespace console::web::page {

double now_ms() {
  return osmer_page_now();
}

void sleep_until_ms(double at_ms, bool wakeable) {
  osmer_page_sleep(at_ms, wakeable ? 1 : 0);
}

void changed() {
  osmer_page_changed();
}

bool hidden() {
  return osmer_page_hidden() != 0;
}

void report(Event event, double value, double show_ms) {
  osmer_page_report(static_cast<int>(event), value, show_ms);
}

}  // namespace console::web::page

// Called by the page: a key or a tap that counts as a keystroke.
extern "C" EMSCRIPTEN_KEEPALIVE void osmer_key() {
  if (auto* browser = console::web::Browser::active()) browser->key();
}

// Called by the page when the screen may have changed: the 720x400 RGBA picture when it differs
// from the one drawn last, else null (nothing to draw). Only the rectangle osmer_changed
// names (x, y, width, height) is new.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* osmer_draw() {
  auto* browser = console::web::Browser::active();
  return browser != nullptr ? browser->draw() : nullptr;
}

extern "C" EMSCRIPTEN_KEEPALIVE const console::web::Rectangle* osmer_changed() {
  auto* browser = console::web::Browser::active();
  return browser != nullptr ? &browser->changed() : nullptr;
}

// The show's time (ms) of the next blink or cursor change: when the page looks again.
extern "C" EMSCRIPTEN_KEEPALIVE double osmer_next_change_ms() {
  auto* browser = console::web::Browser::active();
  return browser != nullptr ? browser->next_change_ms() : 0;
}
