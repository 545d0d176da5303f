// make_font_table: a build-time tool. Reads the 8x8 character table of a VGA BIOS image (the
// 256 glyphs of 8 bytes, code page 437 order, that the BIOS loads for the 8-line text modes;
// bios_font.h says how it is found and checked) and writes it as a C++ source file, one glyph
// per code page 437 byte.
//
// usage: make_font_table VGA_BIOS_IMAGE OUTPUT.cpp

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "console/vga/bios_font.h"
#include "console/vga/cp437.h"

namespace {

std::string hex(unsigned value, int digits) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, value);
  return text.data();
}

void run(const std::string& image_path, const std::string& output) {
  const console::vga::BiosFont bios_font = console::vga::read_bios_font(image_path);

  std::string text =
      "// Generated at build time by console/vga/make_font_table.cpp from the 8x8 "
      "font table of the\n// VGA BIOS image " +
      image_path + " (at offset 0x" + hex(static_cast<unsigned>(bios_font.offset), 4) +
      ").\n// Do not edit.\n\n"
      "#include \"console/vga/font.h\"\n\n"
      "namespace console::vga {\n\n"
      "const std::array<Glyph, 256> font{{\n";
  for (unsigned code = 0; code < 256; ++code) {
    const console::vga::Glyph& glyph = bios_font.glyphs[code];
    text += "    {{";
    for (std::size_t row = 0; row < glyph.size(); ++row) {
      text += (row == 0 ? "0x" : ", 0x") + hex(glyph[row], 2);
    }
    const auto code_point =
        static_cast<unsigned>(console::vga::cp437_to_unicode(static_cast<std::uint8_t>(code)));
    text += "}},  // " + hex(code, 2) + " U+" + hex(code_point, 4) + "\n";
  }
  text += "}};\n\n}  // namespace console::vga\n";

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_font_table VGA_BIOS_IMAGE OUTPUT.cpp\n", stderr);
    return 2;
  }
  try {
    run(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_font_table: the VGA font cannot be made: %s\n", error.what());
    std::remove(argv[2]);  // no table half written, nor an old one left for the build to use
    return 1;
  }
}
