// make_console_font: a build-time tool. Writes osmer's Linux console font (console_font.h)
// from the 8x8 character table of a VGA BIOS image, the same table the programs draw with.
//
// usage: make_console_font VGA_BIOS_IMAGE OUTPUT.psf

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/vga/bios_font.h"
#include "console/vga/console_font.h"

namespace {

void run(const std::string& image_path, const std::string& output) {
  const std::vector<std::uint8_t> font =
      console::vga::psf2_console_font(console::vga::read_bios_font(image_path).glyphs);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_console_font VGA_BIOS_IMAGE OUTPUT.psf\n", stderr);
    return 2;
  }
  try {
    run(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_console_font: the console font cannot be made: %s\n", error.what());
    std::remove(argv[2]);  // no font half written, nor an old one left to be installed
    return 1;
  }
}
