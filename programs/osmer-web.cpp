// osmer.html: the intro in a web page. The page (console/web/page.js) starts a fresh instance
// of this program for each showing, so every show starts from the intro's initial state.

#include <emscripten/emscripten.h>

#include <iterator>

#include "console/backend.h"
#include "console/web/browser.h"
#include "console/web/spoken.h"
#include "intro/osmer.h"
#include "intro/texts.h"

namespace {

// The credits and the closing lines as the page's live region reads them out.
char32_t credits[256];
char32_t closing[512];

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char32_t* osmer_credits() {
  using namespace intro::texts;
  console::web::spoken_lines({T1, T2, T3}, credits, std::size(credits));
  return credits;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char32_t* osmer_closing() {
  using namespace intro::texts;
  console::web::spoken_lines({T4, T5, T6, T7, T8}, closing, std::size(closing));
  return closing;
}

int main() {
  // Static: the page keeps drawing the final screen after main has returned.
  static console::web::Browser browser;
  console::start(browser);
  intro::main();
  browser.end();
  return 0;
}
