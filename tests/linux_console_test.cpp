// osmer on a booted Linux console. Debian's kernel runs in QEMU (TCG, -vga std, SeaBIOS) in
// the 80x50 VGA text mode with the VGA BIOS's own 8x8 font (vga=0x0f01), and osmer runs on
// tty1 with TERM=linux. The VGA's text memory, its CRTC registers and QEMU's picture of the
// screen are read through QEMU's monitor during the hold, in both blink phases, and on the
// closing screen, and compared cell by cell with osmer-capture's screens of the same moments:
// every cell's glyph, foreground and background, and the hardware cursor at the VGA cursor's
// cell in the VGA's shape. Then the status, the terminal's modes, the key left waiting, and
// the shell's colours and autowrap afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "console/terminal/look.h"
#include "console/vga/cp437.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "linux_console/qmp.h"
#include "linux_console/vga_snapshot.h"
#include "support/capture_memory.h"
#include "support/child_process.h"
#include "support/run_program.h"

namespace {

using namespace std::chrono_literals;
using console::Memory;
using console::terminal::ColourMode;
using console::terminal::Look;
using linux_console::Qmp;
using linux_console::VgaSnapshot;
using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine with two cores; here the boot takes some 5 s and the
// whole test under a minute.
constexpr auto boot_patience = 240s;
constexpr auto show_patience = 60s;  // from osmer's start: the waves and hold take 11 s
constexpr auto end_patience = 120s;  // the key to the shell's reports
// How often the screen is looked at: a blink phase lasts 16 refreshes, 228 ms.
constexpr auto sampling_interval = 60ms;

// The cursor of the 8-line font: its last two scan lines.
constexpr int cursor_first_line = 6;
constexpr int cursor_last_line = 7;
// Where the texts leave the VGA cursor during the hold and at the end.
constexpr console::Cursor hold_cursor{3, 0};
constexpr console::Cursor end_cursor{35, 0};

const char* const colour_names[16] = {"black",     "blue",          "green",       "cyan",
                                      "red",       "magenta",       "brown",       "light grey",
                                      "dark grey", "light blue",    "light green", "light cyan",
                                      "light red", "light magenta", "yellow",      "white"};

// What the VGA shows of a cell: its glyph (a space when nothing of it shows) and colours.
Look shown(const Memory& memory, int cell, bool blink_visible) {
  const auto at = static_cast<std::size_t>(2 * cell);
  return console::terminal::look_of(memory[at], memory[at + 1], blink_visible,
                                    ColourMode::truecolor);
}

std::string describe(const Look& look) {
  std::string text = "'";
  console::vga::append_utf8(text, console::vga::cp437_to_unicode(look.character));
  text += "'";
  if (look.character != 0x20) text += std::string(" ") + colour_names[look.foreground & 15];
  return text + " on " + colour_names[look.background & 7];
}

// The cells whose glyph or colours differ from the expected screen in the given blink phase;
// the cell under the cursor must also keep its foreground, which colours the hardware cursor.
// Empty when all match; else the first few and the count.
struct CellDifferences {
  int count = 0;
  std::string report;
};

CellDifferences count_cell_differences(const Memory& console_memory, const Memory& expected,
                                       bool blink_visible, console::Cursor cursor) {
  std::ostringstream report;
  int differences = 0;
  for (int cell = 0; cell < console::columns * console::rows; ++cell) {
    const Look is = shown(console_memory, cell, true);  // the console never sets the blink bit
    const Look should = shown(expected, cell, blink_visible);
    const bool cursor_cell = cell == cursor.row * console::columns + cursor.column;
    const auto attribute_at = static_cast<std::size_t>(2 * cell + 1);
    const bool cursor_colour =
        !cursor_cell || console::vga::foreground(console_memory[attribute_at]) ==
                            console::vga::foreground(expected[attribute_at]);
    if (is == should && cursor_colour) continue;
    if (++differences <= 6) {
      report << "row " << cell / console::columns << " column " << cell % console::columns << ": "
             << describe(is) << ", expected " << describe(should);
      if (!cursor_colour) {
        report << " (the cursor's cell, in "
               << colour_names[console::vga::foreground(console_memory[attribute_at])]
               << " instead of " << colour_names[console::vga::foreground(expected[attribute_at])]
               << ")";
      }
      report << "\n";
    }
  }
  if (differences > 6) report << "... " << differences << " cells differ in all\n";
  return {differences, report.str()};
}

std::string cell_differences(const Memory& console_memory, const Memory& expected,
                             bool blink_visible, console::Cursor cursor) {
  return count_cell_differences(console_memory, expected, blink_visible, cursor).report;
}

// Every cell shows one of the two phases: a picture taken while the console was redrawing.
bool between_phases(const Memory& console_memory, const Memory& expected) {
  for (int cell = 0; cell < console::columns * console::rows; ++cell) {
    const Look is = shown(console_memory, cell, true);
    if (is != shown(expected, cell, true) && is != shown(expected, cell, false)) return false;
  }
  return true;
}

// QEMU's DAC has six bits a channel and shows them as 00, A8, 57 and FF, not 00, AA, 55, FF.
bool close_to(const std::uint8_t* pixel, console::vga::Rgb colour) {
  const auto near = [](int a, int b) { return std::abs(a - b) <= 4; };
  return near(pixel[0], colour.r) && near(pixel[1], colour.g) && near(pixel[2], colour.b);
}

// QEMU's picture against the VGA picture of the expected screen, pixel by pixel. Allowed:
// the cursor's two scan lines, which QEMU blinks on a timer of its own, in the cell's
// foreground colour or not drawn; and QEMU's own ninth column, which repeats the eighth for
// characters 0xB0-0xDF where a VGA does so for 0xC0-0xDF only.
std::string picture_differences(const VgaSnapshot& snapshot, const Memory& expected,
                                bool blink_visible, console::Cursor cursor) {
  namespace vga = console::vga;
  if (snapshot.picture_width != vga::picture_width ||
      snapshot.picture_height != vga::picture_height) {
    return "the picture is " + std::to_string(snapshot.picture_width) + "x" +
           std::to_string(snapshot.picture_height) + ", not 720x400\n";
  }
  vga::Picture picture{};
  vga::rasterise(expected, cursor, {blink_visible, false}, picture);
  std::ostringstream report;
  int differences = 0;
  int first_cell = -1;
  for (int y = 0; y < vga::picture_height; ++y) {
    for (int x = 0; x < vga::picture_width; ++x) {
      const int row = y / vga::cell_height;
      const int column = x / vga::cell_width;
      const auto offset = static_cast<std::size_t>(y * vga::picture_width + x);
      const std::uint8_t* pixel = &snapshot.rgb[offset * 3];
      if (close_to(pixel, vga::palette[picture[offset]])) continue;
      const std::uint8_t character = expected[console::cell_offset(row, column)];
      const std::uint8_t attribute = expected[console::cell_offset(row, column) + 1u];
      const int line = y % vga::cell_height;
      if (row == cursor.row && column == cursor.column && line >= cursor_first_line &&
          line <= cursor_last_line && close_to(pixel, vga::palette[vga::foreground(attribute)])) {
        continue;
      }
      if (x % vga::cell_width == 8 && character >= 0xB0 && character <= 0xBF) continue;
      if (++differences == 1) first_cell = row * console::columns + column;
    }
  }
  if (differences == 0) return "";
  report << differences << " pixels differ, the first in row " << first_cell / console::columns
         << " column " << first_cell % console::columns << "\n";
  return report.str();
}

std::string cursor_differences(const VgaSnapshot& snapshot, console::Cursor cursor) {
  std::ostringstream report;
  if (!snapshot.cursor_enabled) report << "the hardware cursor is off\n";
  if (snapshot.cursor_row != cursor.row || snapshot.cursor_column != cursor.column) {
    report << "the hardware cursor is at row " << snapshot.cursor_row << " column "
           << snapshot.cursor_column << ", not " << cursor.row << "," << cursor.column << "\n";
  }
  if (snapshot.cursor_first_line != cursor_first_line ||
      snapshot.cursor_last_line != cursor_last_line) {
    report << "the hardware cursor spans scan lines " << snapshot.cursor_first_line << "-"
           << snapshot.cursor_last_line << ", not " << cursor_first_line << "-" << cursor_last_line
           << "\n";
  }
  return report.str();
}

// The serial port's lines from the machine, read from the file QEMU writes them to.
class SerialLog {
 public:
  explicit SerialLog(std::string path) : path_(std::move(path)) {}

  // The rest of the first line from "osmer-vt: " + `report`, once it is there.
  std::optional<std::string> wait_for(const std::string& report, Clock::duration patience,
                                      testing_support::ChildProcess& qemu) const {
    const std::string marker = "osmer-vt: " + report;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline && qemu.running()) {
      const std::string text = testing_support::read_file(path_);
      if (const std::size_t at = text.find(marker); at != std::string::npos) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end != std::string::npos)
          return text.substr(at + marker.size(), end - at - marker.size());
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::string text() const { return testing_support::read_file(path_); }

 private:
  std::string path_;
};

// The program's path from PATH, or empty.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void send_key(Qmp& qmp, const std::string& key) {
  qmp.execute("send-key", {{"keys", {{{"type", "qcode"}, {"data", key}}}}});
}

TEST(LinuxConsole, ShowsTheVgaPictureCellByCellAndLeavesTheConsoleAsItWas) {
  const std::string qemu_program = find_on_path("qemu-system-x86_64");
  if (qemu_program.empty()) {
    GTEST_SKIP() << "qemu-system-x86_64 is not installed (scripts/deps.sh installs "
                    "qemu-system-x86), so no Linux console can be booted here";
  }
  const Memory hold = testing_support::capture_memory("credits");
  const Memory closing = testing_support::capture_memory("end");

  testing_support::TempDir dir;
  const std::string initramfs = dir.file("initramfs.cpio");
  const auto boot_files =
      testing_support::run_program({OSMER_LINUX_CONSOLE_FILES "/make_boot_files.sh",
                                    OSMER_LINUX_CONSOLE_CACHE, OSMER_PROGRAM, initramfs});
  ASSERT_EQ(boot_files.status, 0) << boot_files.err;
  std::string kernel = boot_files.out;
  while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();

  const std::string monitor = dir.file("qmp.sock");
  const std::string serial = dir.file("serial.log");
  const auto started = Clock::now();
  testing_support::ChildProcess qemu(
      {qemu_program,
       "-machine",
       "pc",
       "-accel",
       "tcg",
       "-m",
       "512",
       "-smp",
       "1",
       "-nodefaults",
       "-vga",
       "std",
       "-display",
       "none",
       "-no-reboot",
       "-kernel",
       kernel,
       "-initrd",
       initramfs,
       "-append",
       "vga=0x0f01 console=ttyS0 loglevel=3 consoleblank=0 rdinit=/init panic=-1",
       "-serial",
       "file:" + serial,
       "-qmp",
       "unix:" + monitor + ",server=on,wait=off"});
  Qmp qmp;
  std::string error;
  if (!qmp.connect(monitor, 60s, error)) {
    const testing_support::ChildEnd end = qemu.wait(10s);
    GTEST_SKIP() << "QEMU cannot run here: " << error << " " << end.err;
  }
  const SerialLog log(serial);

  const auto ready = log.wait_for("ready ", boot_patience, qemu);
  ASSERT_TRUE(ready) << "the machine did not start osmer; its serial port said:\n" << log.text();
  EXPECT_EQ(*ready, "50 80") << "tty1 is not 80x50";
  std::printf("booted in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());

  // The hold: snapshots until both blink phases have been seen whole, and the fire begins.
  bool seen[2] = {false, false};  // blink hidden, shown
  bool in_hold = false;
  int hold_snapshots = 0;
  int between = 0;
  // Before the hold is seen: the snapshot nearest to it, and how it differs.
  int nearest_count = console::columns * console::rows + 1;
  std::string nearest;
  const auto show_deadline = Clock::now() + show_patience;
  for (;;) {
    ASSERT_TRUE(Clock::now() < show_deadline)
        << "no hold in both blink phases and then the fire; the screen nearest to the hold "
           "differed:\n"
        << nearest;
    ASSERT_TRUE(qemu.running()) << log.text();
    const VgaSnapshot snapshot = linux_console::take_snapshot(qmp, dir.path());
    bool matched = false;
    for (const bool blink_visible : {false, true}) {
      const CellDifferences cells =
          count_cell_differences(snapshot.memory, hold, blink_visible, hold_cursor);
      if (cells.count > 0) {
        if (!in_hold && cells.count < nearest_count) {
          nearest_count = cells.count;
          nearest = (blink_visible ? "blink shown:\n" : "blink hidden:\n") + cells.report;
        }
        continue;
      }
      matched = true;
      if (seen[blink_visible]) break;
      seen[blink_visible] = true;
      const char* phase = blink_visible ? "shown" : "hidden";
      EXPECT_EQ(cursor_differences(snapshot, hold_cursor), "") << "the hold, blink " << phase;
      EXPECT_EQ(picture_differences(snapshot, hold, blink_visible, hold_cursor), "")
          << "QEMU's picture of the hold, blink " << phase;
      break;
    }
    if (matched) {
      in_hold = true;
      ++hold_snapshots;
    } else if (in_hold && between_phases(snapshot.memory, hold)) {
      ++between;  // caught while the console redrew the blinking cells
    } else if (in_hold) {
      break;  // the fire
    }
    std::this_thread::sleep_for(sampling_interval);
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "of " << hold_snapshots << " snapshots of the hold, all in "
                                  << (seen[1] ? "the shown" : "the hidden") << " blink phase";
  std::printf("the hold: %d snapshots whole, %d while the console redrew\n", hold_snapshots,
              between);

  // A key ends the fire; the closing screen stays, the key waits.
  send_key(qmp, "a");
  const auto status = log.wait_for("status ", end_patience, qemu);
  ASSERT_TRUE(status) << log.text();
  EXPECT_EQ(*status, "0");
  EXPECT_TRUE(log.wait_for("modes kept", 10s, qemu)) << log.text();
  const VgaSnapshot end = linux_console::take_snapshot(qmp, dir.path());
  EXPECT_EQ(cell_differences(end.memory, closing, true, end_cursor), "") << "the closing screen";
  EXPECT_EQ(cursor_differences(end, end_cursor), "") << "the closing screen";
  EXPECT_EQ(picture_differences(end, closing, true, end_cursor), "")
      << "QEMU's picture of the closing screen";

  // Enter: the shell reads the line, the key that ended the fire first.
  send_key(qmp, "ret");
  const auto waiting = log.wait_for("waiting ", end_patience, qemu);
  ASSERT_TRUE(waiting) << log.text();
  EXPECT_EQ(*waiting, "[a]") << "the key that ended the fire was not left waiting";

  // The shell's 85 x after Enter: in the console's own colours, wrapping at the 80th column.
  ASSERT_TRUE(log.wait_for("printed", end_patience, qemu)) << log.text();
  const VgaSnapshot after = linux_console::take_snapshot(qmp, dir.path());
  Memory expected = closing;
  for (int cell = 36 * console::columns; cell < 37 * console::columns + 5; ++cell) {
    expected[static_cast<std::size_t>(2 * cell)] = 'x';
    expected[static_cast<std::size_t>(2 * cell + 1)] = 0x07;
  }
  EXPECT_EQ(cell_differences(after.memory, expected, true, {37, 5}), "")
      << "the shell's text after the show";
  for (int cell = 36 * console::columns; cell < 37 * console::columns + 5; ++cell) {
    EXPECT_EQ(after.memory[static_cast<std::size_t>(2 * cell + 1)], 0x07)
        << "the shell's text is not light grey on black at row " << cell / console::columns
        << " column " << cell % console::columns;
  }
  EXPECT_EQ(cursor_differences(after, {37, 5}), "") << "after the shell's text";
  qmp.execute("quit");
  qemu.wait(30s);
  std::printf("in all %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

}  // namespace
