#pragma once
// The machine as the intro sees it: the colour text screen at segment 0xB800 and the
// run-time's console calls, under their own names. Which presenter shows the screen, and
// whose clock and keyboard stand behind delay and kbhit, is set up by each program's main
// (see console/backend.h); the intro never knows.

#include <cstdint>

#include "console/screen.h"

namespace console {

inline constexpr std::uint16_t text_segment = 0xB800;

// The one text screen of the machine. Only the services below write it.
extern Screen text_screen;

// Stores one byte of screen memory; the intro only ever passes the text segment.
inline void pokeb(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  if (segment == text_segment) text_screen.poke(offset, value);
}

// Every cell a space in the clear attribute; the cursor to row 0, column 0.
void clrscr();

// Teletype output of the text at the cursor. The text is printed as given: the intro's
// texts hold no conversions. Returns the number of bytes written, as printf does.
int printf(const char* text);

// Non-zero when a keystroke is waiting; the keystroke stays waiting.
int kbhit();

// Waits ms milliseconds while the screen stays shown.
void delay(unsigned ms);

// The sine of x radians in double precision.
double sin(double x);

}  // namespace console
