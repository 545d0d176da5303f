#pragma once
// What the console asks of the page around it (page.js, through emscripten): its clock, its
// timers, whether it is hidden, and where to report the show's progress.

#include <cstdint>

namespace console::web::page {

// performance.now(): milliseconds on the page's monotonic clock.
double now_ms();

// Sleeps until the page's clock reads at_ms (or a little later: the page wakes the show from
// its timers and animation frames); the show's code is suspended meanwhile (ASYNCIFY) and the
// page goes on drawing. A wakeable sleep also ends when a key arrives or the page is shown
// again.
void sleep_until_ms(double at_ms, bool wakeable);

// The screen may show something new: the page draws it once the show sleeps.
void changed();

// True while the page cannot be seen (a background tab, a minimised window).
bool hidden();

// The show's progress, for the page's state (and its test hook).
enum class Event : int {
  start = 0,       // value: the page clock (ms) at start-up; all later times count from it
  delay = 1,       // a delay begins; value: its length in ms
  fire_frame = 2,  // a key test found no key and a fire frame follows; value: frames so far
  ended = 3,       // the intro has returned; the final screen stays
};
void report(Event event, double value, double show_ms);

}  // namespace console::web::page
