/*
 * Stops the machine, collects its CRTC registers, text memory and picture through the monitor, and
 * lets it run again, so that all of them show the same moment. The registers come first, with the
 * guest's CRTC index saved before and restored after. Memory and picture pass through files in the
 * scratch folder, which are read once the machine is running. The start address then places both
 * the visible text and the cursor within the memory saved.
 */
#include "linux_console/vga_snapshot.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "support/run_program.h"

namespace linux_console {

namespace {

constexpr unsigned text_memory = 0xB8000;
constexpr unsigned text_memory_size = 0x8000;  // what vgacon uses of it, in 16-bit cells
constexpr int crtc_index = 0x3D4;
constexpr int crtc_data = 0x3D5;

// "portb[0x03d5] = 0x0f" -> 15
int port_value(const std::string& answer) {
  // The last "= " is taken, and base 16 lets stoi accept the 0x prefix.
  const std::size_t at = answer.rfind("= ");
  if (at == std::string::npos) throw std::runtime_error("unexpected port read: " + answer);
  return std::stoi(answer.substr(at + 2), nullptr, 16);
}

int read_port(Qmp& qmp, int port) {
  std::ostringstream command;
  command << "i /b 0x" << std::hex << port;
  return port_value(qmp.human(command.str()));
}

void write_port(Qmp& qmp, int port, int value) {
  std::ostringstream command;
  // std::hex stays in force on the stream, so the value is written in hexadecimal as well.
  command << "o /b 0x" << std::hex << port << " 0x" << value;
  qmp.human(command.str());
}

// The register behind the CRTC's index; the index is put back afterwards, so a guest
// stopped between its own index and data writes goes on unharmed.
int read_crtc(Qmp& qmp, int reg) {
  // The data port shows whichever register the index selects, so the write must come first.
  write_port(qmp, crtc_index, reg);
  return read_port(qmp, crtc_data);
}

// A binary PPM (P6, maxval 255) as QEMU's screendump writes it.
void read_ppm(const std::string& bytes, VgaSnapshot& snapshot) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> snapshot.picture_width >> snapshot.picture_height >> maxval;
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
  // happen to equal a space or newline.
  in.get();
  if (magic != "P6" || maxval != 255) throw std::runtime_error("screendump: not a P6 PPM");
  const auto size = static_cast<std::size_t>(snapshot.picture_width) *
                    static_cast<std::size_t>(snapshot.picture_height) * 3;
  snapshot.rgb.resize(size);
  in.read(reinterpret_cast<char*>(snapshot.rgb.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size) throw std::runtime_error("screendump: short");
}

}  // namespace

VgaSnapshot take_snapshot(Qmp& qmp, const std::string& scratch) {
  VgaSnapshot snapshot;
  const std::string memory_file = scratch + "/text.bin";
  const std::string picture_file = scratch + "/picture.ppm";
  qmp.execute("stop");
  // Must come before the first read_crtc, which overwrites the index.
  const int index = read_port(qmp, crtc_index);
  // High byte, then low, counted in cells of two bytes: 0x0F and 0xA0 make 4000, which is byte
  // 8000 of the text memory.
  const int start = read_crtc(qmp, 0x0C) << 8 | read_crtc(qmp, 0x0D);
  const int cursor = read_crtc(qmp, 0x0E) << 8 | read_crtc(qmp, 0x0F);
  const int cursor_start = read_crtc(qmp, 0x0A);
  const int cursor_end = read_crtc(qmp, 0x0B);
  write_port(qmp, crtc_index, index);
  qmp.execute("pmemsave",
              {{"val", text_memory}, {"size", text_memory_size}, {"filename", memory_file}});
  qmp.execute("screendump", {{"filename", picture_file}});
  qmp.execute("cont");

  const std::string text = testing_support::read_file(memory_file);
  const std::size_t from = static_cast<std::size_t>(start) * 2;
  // A start address near the end of the memory would make the copy below run past it.
  if (text.size() != text_memory_size || from + snapshot.memory.size() > text.size()) {
    throw std::runtime_error("pmemsave: the text memory shown lies outside what was read");
  }
  std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(from), snapshot.memory.size(),
              snapshot.memory.begin());
  // The cursor register counts from the start of text memory, not of the screen: with start 4000,
  // cursor 4240 is cell 240, row 3, column 0. Outside the screen, row and column stay -1.
  const int cell = cursor - start;
  if (cell >= 0 && cell < console::columns * console::rows) {
    snapshot.cursor_row = cell / console::columns;
    snapshot.cursor_column = cell % console::columns;
  }
  snapshot.cursor_enabled = (cursor_start & 0x20) == 0;
  // Only the low five bits hold the scan line.
  snapshot.cursor_first_line = cursor_start & 0x1F;
  snapshot.cursor_last_line = cursor_end & 0x1F;
  read_ppm(testing_support::read_file(picture_file), snapshot);
  return snapshot;
}

}  // namespace linux_console
