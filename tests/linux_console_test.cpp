// osmer on a booted Linux console, as users boot it. Debian's kernel runs in QEMU (TCG,
// -vga std) and osmer on tty1 with TERM=linux, on four consoles:
//   - VGA text in the 80x50 mode with the VGA BIOS's own 8x8 font (vga=0x0f01, through QEMU's
//     own loader, which runs the kernel's real-mode setup as GRUB's linux16 does);
//   - VGA text as GRUB 2's linux leaves a PC BIOS machine, 80x25: osmer says it needs 80x50
//     and how to get it, the user presses Ctrl-C and loads osmer's console font with the
//     setfont command the notice names, which makes the console 80x50, and runs osmer again;
//   - a framebuffer (vesafb, 640x480), osmer's font loaded first, as the recipe says: 80x60;
//   - a UEFI machine (OVMF) through the same GRUB: efifb at 800x600, 100x37 with the kernel's
//     8x16 font, the notice, Ctrl-C, setfont, and osmer on the 100x75 console.
// The screen is read through QEMU's monitor during the hold, in both blink phases, and on the
// closing screen, and compared with osmer-capture's screens of the same moments: on VGA text
// every cell of the text memory (glyph, foreground, background), the hardware cursor at the
// VGA cursor's cell in the VGA's shape, and QEMU's picture pixel for pixel; on a framebuffer
// QEMU's picture pixel for pixel against the VGA picture in 8-pixel cells. Then the status,
// the terminal's modes, the key left waiting, and the shell's colours and autowrap afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "console/terminal/look.h"
#include "console/terminal/tty.h"
#include "console/vga/cp437.h"
#include "console/vga/palette.h"
#include "console/vga/raster.h"
#include "linux_console/picture_check.h"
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
using linux_console::Display;
using linux_console::Qmp;
using linux_console::VgaSnapshot;
using testing_support::find_on_path;
using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine with two cores; here a boot takes some 5 s and the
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

std::string picture_differences(const VgaSnapshot& snapshot, const Memory& expected,
                                bool blink_visible, console::Cursor cursor, Display display) {
  return linux_console::describe(
      linux_console::check_picture(snapshot, expected, blink_visible, cursor, display));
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

void send_keys(Qmp& qmp, std::initializer_list<const char*> keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const char* key : keys) list.push_back({{"type", "qcode"}, {"data", key}});
  qmp.execute("send-key", {{"keys", list}});
}

// What loads the kernel: QEMU itself (it runs the kernel's real-mode setup, as GRUB's linux16
// does), or GRUB 2 from an ISO, booted by SeaBIOS or by OVMF (UEFI), with GRUB's linux command
// and a grub.cfg as Debian writes it.
enum class Loader { qemu, grub_bios, grub_uefi };

// Debian's OVMF, the UEFI firmware.
constexpr const char* ovmf_code = "/usr/share/OVMF/OVMF_CODE_4M.fd";
constexpr const char* ovmf_vars = "/usr/share/OVMF/OVMF_VARS_4M.fd";

// One way the console is booted.
struct Boot {
  const char* name;
  Loader loader;
  const char* command_line;  // the kernel's, besides the serial console and the initramfs
  Display display;
  // How osmer's font comes: "osmer.setfont" on the command line loads it before osmer
  // starts; "osmer.notice" starts osmer on the console as booted, too small, where it shows
  // its notice, then Ctrl-C and the setfont the notice names. The size osmer first meets
  // there; empty without the notice.
  const char* booted_size;
  const char* ready_size;  // stty size when osmer starts the show
  friend void PrintTo(const Boot& boot, std::ostream* out) { *out << boot.name; }
};

// What one look at the machine's screen shows against an expected screen in one blink phase.
struct ScreenMatch {
  int differing_cells = 0;
  std::string report;
};

class LinuxConsoleBoot : public ::testing::TestWithParam<Boot> {
 protected:
  // Cells that differ from the expected screen: of the text memory on VGA text, of the
  // picture on a framebuffer (which has no text memory).
  ScreenMatch compare(const VgaSnapshot& snapshot, const Memory& expected, bool blink_visible,
                      console::Cursor cursor) const {
    if (GetParam().display == Display::vga_text) {
      const CellDifferences cells =
          count_cell_differences(snapshot.memory, expected, blink_visible, cursor);
      return {cells.count, cells.report};
    }
    const linux_console::PictureCheck check = linux_console::check_picture(
        snapshot, expected, blink_visible, cursor, Display::framebuffer);
    const int count = check.same() ? 0
                      : check.differing_cells.empty()
                          ? 1
                          : static_cast<int>(check.differing_cells.size());
    return {count, linux_console::describe(check)};
  }

  bool shows_either_phase(const VgaSnapshot& snapshot, const Memory& expected,
                          console::Cursor cursor) const {
    if (GetParam().display == Display::vga_text) return between_phases(snapshot.memory, expected);
    return linux_console::between_phases(snapshot, expected, cursor, Display::framebuffer);
  }

  // Everything about the screen that the display shows: on VGA text the cells, the
  // hardware cursor and QEMU's picture; on a framebuffer the picture.
  void expect_screen(const VgaSnapshot& snapshot, const Memory& expected, bool blink_visible,
                     console::Cursor cursor, const std::string& moment) const {
    const Display display = GetParam().display;
    if (display == Display::vga_text) {
      EXPECT_EQ(cell_differences(snapshot.memory, expected, blink_visible, cursor), "") << moment;
      EXPECT_EQ(cursor_differences(snapshot, cursor), "") << moment;
    }
    EXPECT_EQ(picture_differences(snapshot, expected, blink_visible, cursor, display), "")
        << "QEMU's picture of " << moment;
  }
};

TEST_P(LinuxConsoleBoot, ShowsTheVgaPictureAndLeavesTheConsoleAsItWas) {
  const Boot& boot = GetParam();
  const auto qemu_program = find_on_path("qemu-system-x86_64");
  if (!qemu_program) {
    GTEST_SKIP() << "qemu-system-x86_64 is not installed (scripts/deps.sh installs "
                    "qemu-system-x86), so no Linux console can be booted here";
  }
  const Memory hold = testing_support::capture_memory("credits");
  const Memory closing = testing_support::capture_memory("end");

  testing_support::TempDir dir;
  const std::string initramfs = dir.file("initramfs.cpio");
  const auto boot_files = testing_support::run_program(
      {OSMER_LINUX_CONSOLE_FILES "/make_boot_files.sh", OSMER_LINUX_CONSOLE_CACHE, OSMER_PROGRAM,
       OSMER_CONSOLE_FONT ".gz", initramfs});
  ASSERT_EQ(boot_files.status, 0) << boot_files.err;
  std::string kernel = boot_files.out;
  while (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();

  // no_timer_check: QEMU's emulated CPU on a loaded host can miss the few timer ticks the
  // kernel counts at boot to trust the IO-APIC timer, and the kernel then panics; the timer
  // works, and KVM guests skip that check for the same reason.
  const std::string command_line =
      std::string(boot.command_line) +
      " console=ttyS0 loglevel=3 consoleblank=0 no_timer_check rdinit=/init panic=-1";
  std::vector<std::string> load = {"-kernel", kernel,    "-initrd",
                                   initramfs, "-append", command_line};
  if (boot.loader != Loader::qemu) {
    const std::string iso = dir.file("boot.iso");
    const auto made =
        testing_support::run_program({OSMER_LINUX_CONSOLE_FILES "/make_grub_iso.sh", kernel,
                                      initramfs, "gfxterm", "linux", command_line, iso});
    if (made.status == 77) GTEST_SKIP() << made.err;
    ASSERT_EQ(made.status, 0) << made.err;
    load = {"-cdrom", iso};
  }
  if (boot.loader == Loader::grub_uefi) {
    if (::access(ovmf_code, R_OK) != 0 || ::access(ovmf_vars, R_OK) != 0) {
      GTEST_SKIP() << ovmf_code << " is not installed (scripts/deps.sh installs ovmf), so no "
                   << "UEFI machine can be booted here";
    }
    const std::string vars = dir.file("vars.fd");  // the firmware's variables, written to
    const auto cp = find_on_path("cp");
    ASSERT_TRUE(cp) << "cp is not on PATH";
    ASSERT_EQ(testing_support::run_program({*cp, ovmf_vars, vars}).status, 0);
    load.insert(load.end(),
                {"-drive", std::string("if=pflash,format=raw,readonly=on,file=") + ovmf_code,
                 "-drive", "if=pflash,format=raw,file=" + vars});
  }

  const std::string monitor = dir.file("qmp.sock");
  const std::string serial = dir.file("serial.log");
  const auto started = Clock::now();
  std::vector<std::string> arguments = {
      *qemu_program, "-machine",    "pc",   "-accel", "tcg",      "-m",   "512",       "-smp",
      "1",           "-nodefaults", "-vga", "std",    "-display", "none", "-no-reboot"};
  arguments.insert(arguments.end(), load.begin(), load.end());
  arguments.insert(arguments.end(), {"-serial", "file:" + serial, "-qmp",
                                     "unix:" + monitor + ",server=on,wait=off"});
  testing_support::ChildProcess qemu(arguments);
  Qmp qmp;
  std::string error;
  if (!qmp.connect(monitor, 60s, error)) {
    const testing_support::ChildEnd end = qemu.wait(10s);
    GTEST_SKIP() << "QEMU cannot run here: " << error << " " << end.err;
  }
  const SerialLog log(serial);
  const auto seconds = [&] {
    return std::chrono::duration<double>(Clock::now() - started).count();
  };

  // The shell on tty1 says its first line once the machine is up.
  ASSERT_TRUE(log.wait_for("", boot_patience, qemu))
      << "the machine did not start the shell on tty1; its serial port said:\n"
      << log.text();
  std::printf("booted in %.1f s\n", seconds());
  if (*boot.booted_size != '\0') {
    // Too small as booted: the notice names the console font, and the user does as it says.
    const auto notice = log.wait_for("notice ", boot_patience, qemu);
    ASSERT_TRUE(notice) << "the machine did not start osmer; its serial port said:\n" << log.text();
    EXPECT_EQ(*notice, boot.booted_size);
    const auto line = log.wait_for("notice shown [", show_patience, qemu);
    ASSERT_TRUE(line) << "no notice on the console; its serial port said:\n" << log.text();
    int rows = 0;
    int columns = 0;
    std::istringstream(boot.booted_size) >> rows >> columns;
    std::string expected = console::terminal::too_small_text(
        {columns, rows}, console::terminal::NoticeReader::linux_console);
    expected.resize(static_cast<std::size_t>(columns), ' ');
    EXPECT_EQ(*line, expected + "]") << "the console's first row";
    send_keys(qmp, {"ctrl", "c"});
    const auto left = log.wait_for("left ", end_patience, qemu);
    ASSERT_TRUE(left) << log.text();
    EXPECT_EQ(*left, "130") << "Ctrl-C did not end osmer at its notice";
  }
  if (std::string(boot.command_line).find("osmer.") != std::string::npos) {
    // osmer's font, loaded before osmer or after its notice.
    const auto setfont = log.wait_for("setfont ", boot_patience, qemu);
    ASSERT_TRUE(setfont) << log.text();
    EXPECT_EQ(*setfont, "0") << "setfont did not load osmer's font";
  }
  const auto ready = log.wait_for("ready ", boot_patience, qemu);
  ASSERT_TRUE(ready) << "the machine did not start osmer; its serial port said:\n" << log.text();
  EXPECT_EQ(*ready, boot.ready_size) << "tty1's size";
  int ready_rows = 0;
  int ready_columns = 0;
  std::istringstream(*ready) >> ready_rows >> ready_columns;
  std::printf("osmer started at %.1f s\n", seconds());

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
      const ScreenMatch look = compare(snapshot, hold, blink_visible, hold_cursor);
      if (look.differing_cells > 0) {
        if (!in_hold && look.differing_cells < nearest_count) {
          nearest_count = look.differing_cells;
          nearest = (blink_visible ? "blink shown:\n" : "blink hidden:\n") + look.report;
        }
        continue;
      }
      matched = true;
      if (seen[blink_visible]) break;
      seen[blink_visible] = true;
      expect_screen(snapshot, hold, blink_visible, hold_cursor,
                    std::string("the hold, blink ") + (blink_visible ? "shown" : "hidden"));
      break;
    }
    if (matched) {
      in_hold = true;
      ++hold_snapshots;
    } else if (in_hold && shows_either_phase(snapshot, hold, hold_cursor)) {
      ++between;  // caught while the console redrew the blinking cells
    } else if (in_hold) {
      std::printf("the hold ended at %.1f s: %d cells unlike the hold's\n", seconds(),
                  std::min(compare(snapshot, hold, false, hold_cursor).differing_cells,
                           compare(snapshot, hold, true, hold_cursor).differing_cells));
      break;  // the fire
    }
    std::this_thread::sleep_for(sampling_interval);
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "of " << hold_snapshots << " snapshots of the hold, all in "
                                  << (seen[1] ? "the shown" : "the hidden") << " blink phase";
  std::printf("the hold: %d snapshots whole, %d while the console redrew\n", hold_snapshots,
              between);

  // A key ends the fire; the closing screen stays, the key waits.
  send_keys(qmp, {"a"});
  const auto status = log.wait_for("status ", end_patience, qemu);
  ASSERT_TRUE(status) << log.text();
  EXPECT_EQ(*status, "0");
  EXPECT_TRUE(log.wait_for("modes kept", 10s, qemu)) << log.text();
  const VgaSnapshot end = linux_console::take_snapshot(qmp, dir.path());
  expect_screen(end, closing, true, end_cursor, "the closing screen");

  // Enter: the shell reads the line, the key that ended the fire first.
  send_keys(qmp, {"ret"});
  const auto waiting = log.wait_for("waiting ", end_patience, qemu);
  ASSERT_TRUE(waiting) << log.text();
  EXPECT_EQ(*waiting, "[a]") << "the key that ended the fire was not left waiting";

  // The shell's line of x after Enter, five longer than the console is wide: in the
  // console's own colours, wrapping at its last column onto the next row.
  ASSERT_TRUE(log.wait_for("printed", end_patience, qemu)) << log.text();
  const VgaSnapshot after = linux_console::take_snapshot(qmp, dir.path());
  Memory expected = closing;
  const int wraps_at = std::min(console::columns, ready_columns);
  for (int cell = 36 * console::columns; cell < 36 * console::columns + wraps_at; ++cell) {
    expected[static_cast<std::size_t>(2 * cell)] = 'x';
    expected[static_cast<std::size_t>(2 * cell + 1)] = 0x07;
  }
  for (int cell = 37 * console::columns; cell < 37 * console::columns + 5; ++cell) {
    expected[static_cast<std::size_t>(2 * cell)] = 'x';
    expected[static_cast<std::size_t>(2 * cell + 1)] = 0x07;
  }
  if (boot.display == Display::vga_text) {
    expect_screen(after, expected, true, {37, 5}, "the shell's text after the show");
    for (int cell = 36 * console::columns; cell < 37 * console::columns + 5; ++cell) {
      EXPECT_EQ(after.memory[static_cast<std::size_t>(2 * cell + 1)], 0x07)
          << "the shell's text is not light grey on black at row " << cell / console::columns
          << " column " << cell % console::columns;
    }
  } else {
    // Past the 80th column the line goes on where the console is wider.
    EXPECT_EQ(linux_console::describe(linux_console::check_picture(after, expected, true, {37, 5},
                                                                   Display::framebuffer, 36)),
              "")
        << "QEMU's picture of the shell's text after the show";
  }
  qmp.execute("quit");
  qemu.wait(30s);
  std::printf("in all %.1f s\n", seconds());
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, LinuxConsoleBoot,
    ::testing::Values(
        Boot{"VgaText80x50", Loader::qemu, "vga=0x0f01", Display::vga_text, "", "50 80"},
        // GRUB's linux leaves a PC BIOS machine in VGA text, 80x25.
        Boot{"GrubBiosVgaText80x25ThenConsoleFont", Loader::grub_bios, "osmer.notice",
             Display::vga_text, "25 80", "50 80"},
        // VESA mode 0x312: 640x480 in 24-bit colour, as vesafb takes it from the VGA BIOS;
        // osmer's font loaded first, as the recipe says.
        Boot{"Framebuffer640x480ThenConsoleFont", Loader::qemu, "osmer.setfont vga=0x312",
             Display::framebuffer, "", "60 80"},
        // GRUB's linux on a UEFI machine leaves efifb in the firmware's mode, 800x600 here.
        Boot{"GrubUefiFramebuffer800x600ThenConsoleFont", Loader::grub_uefi, "osmer.notice",
             Display::framebuffer, "37 100", "75 100"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
