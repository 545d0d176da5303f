// osmer.html: the intro in a web page. The page (console/web/page.js) starts a fresh instance
// of this program for each showing, so every show starts from the intro's initial state.

#include "console/backend.h"
#include "console/web/browser.h"
#include "intro/osmer.h"

int main() {
  // Static: the page keeps drawing the final screen after main has returned.
  static console::web::Browser browser;
  console::start(browser);
  intro::main();
  browser.end();
  return 0;
}
