#pragma once
// What the emulated VGA shows at one moment, read through QEMU's monitor with the machine
// stopped: the text memory shown (from the CRTC's start address), the hardware cursor's
// place and shape from the CRTC registers, and QEMU's picture of it (screendump).

#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"
#include "linux_console/qmp.h"

namespace linux_console {

struct VgaSnapshot {
  console::Memory memory{};
  int cursor_row = -1;  // the hardware cursor's cell; -1 when it is off the screen
  int cursor_column = -1;
  bool cursor_enabled = false;  // the cursor start register's bit 5 clear
  int cursor_first_line = 0;    // scan lines of the cell, 0 at the top
  int cursor_last_line = 0;
  int picture_width = 0;
  int picture_height = 0;
  std::vector<std::uint8_t> rgb;  // three bytes a pixel, row after row
};

// `scratch` is a folder for QEMU's files.
VgaSnapshot take_snapshot(Qmp& qmp, const std::string& scratch);

}  // namespace linux_console
