#pragma once
// What stands behind the console's waiting points. A presenter (terminal, window, or the
// headless virtual clock) implements this; each program's main attaches one before it runs
// the intro. The two waits are where a presenter shows the screen: delay keeps it shown until
// its deadline, the key test shows the latest screen and answers.

#include <cstdint>

#include "console/screen.h"

namespace console {

class Backend {
 public:
  virtual ~Backend() = default;

  // clrscr or printf has changed the screen; it counts as shown at once.
  virtual void shown() {}

  // Waits ms milliseconds on the backend's clock, keeping the screen shown.
  virtual void delay(unsigned ms) = 0;

  // Waits for the next refresh, shows the screen and answers whether a key is waiting,
  // without taking the key.
  virtual bool key_waiting() = 0;
};

// Start-up: attaches the backend and resets the text screen, recording its clear attribute.
// The backend must outlive the show.
void start(Backend& backend, std::uint8_t clear_attribute = default_clear_attribute);

}  // namespace console
