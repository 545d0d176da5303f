/*
 * Takes the 8x8 glyph table out of a VGA BIOS image, or throws std::runtime_error naming the
 * image's path. The stages depend on their order: read_image bounds the size, option_rom checks
 * the header and the sum and drops whatever follows the declared length, and locate_table searches
 * that ROM for the landmark glyphs. read_bios_font then copies the 256 glyphs from the single
 * place that matched.
 */
#include "console/vga/bios_font.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace console::vga {

namespace {

constexpr std::size_t glyph_bytes = 8;
constexpr std::size_t table_bytes = 256 * glyph_bytes;
constexpr std::size_t rom_block = 512;
constexpr std::size_t largest_image = 1 << 20;  // more than any option ROM can declare

// Pads with zeros to at least the given digits and never cuts: hex(10, 2) is 0A, while a larger
// value simply takes more places.
std::string hex(unsigned value, int digits) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, value);
  return text.data();
}

std::vector<std::uint8_t> read_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // One byte beyond the limit is asked for, so a file of exactly 1 MiB passes and a longer one
  // shows itself by filling the buffer.
  std::vector<std::uint8_t> bytes(largest_image + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the fail and end bits on the stream, which is the normal
  // case here; only the bad bit means a read error.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > largest_image) {
    throw std::runtime_error(path + " is no VGA BIOS image: it is larger than 1 MiB");
  }
  return bytes;
}

// The ROM the image holds, its header and checksum checked.
std::vector<std::uint8_t> option_rom(const std::vector<std::uint8_t>& image,
                                     const std::string& path) {
  // The size is tested first, so that the signature and the length byte can be read without
  // running past a tiny file.
  if (image.size() < 3 || image[0] != 0x55 || image[1] != 0xAA) {
    throw std::runtime_error(path +
                             " is no VGA BIOS image: it does not start with the option ROM "
                             "signature 55 AA");
  }
  // A length byte of 0x40 gives 64 * 512 = 32768 bytes; the largest, 0xFF, gives 130560.
  const std::size_t length = image[2] * rom_block;
  if (length < table_bytes || image.size() < length) {
    throw std::runtime_error(path + " is cut short or damaged: its header gives " +
                             std::to_string(length) + " bytes, the file has " +
                             std::to_string(image.size()));
  }
  // Bytes after the declared length, such as padding, are left out of both the checksum and the
  // search.
  std::vector<std::uint8_t> rom(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
  unsigned sum = 0;
  for (const std::uint8_t byte : rom) sum = (sum + byte) & 0xFF;
  if (sum != 0) {
    throw std::runtime_error(path + " is damaged: its " + std::to_string(length) +
                             " bytes sum to 0x" + hex(sum, 2) +
                             " modulo 256, not 0 (the option ROM checksum)");
  }
  return rom;
}

// Does no bounds check: the caller must keep table + 2048 within the ROM, as code 255 reads up to
// table + 2047.
Glyph glyph_at(const std::vector<std::uint8_t>& rom, std::size_t table, unsigned code) {
  Glyph glyph{};
  std::memcpy(glyph.data(), rom.data() + table + code * glyph_bytes, glyph_bytes);
  return glyph;
}

constexpr Glyph filled(std::uint8_t line) {
  Glyph glyph{};
  glyph.fill(line);
  return glyph;
}

constexpr Glyph inverse(Glyph glyph) {
  for (std::uint8_t& line : glyph) line = static_cast<std::uint8_t>(~line);
  return glyph;
}

// A is compared first, so the chain stops at once wherever those 8 bytes differ. Glyphs 07 and 09
// must also not be blank, or a run of zeros beside a run of FF would pass as a glyph and its
// inverse.
bool has_landmarks(const std::vector<std::uint8_t>& rom, std::size_t table) {
  const auto at = [&](unsigned code) { return glyph_at(rom, table, code); };
  constexpr Glyph letter_a{0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00};
  constexpr Glyph lower_half{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  return at(0x41) == letter_a && at(0x00) == Glyph{} && at(0x20) == Glyph{} &&
         at(0xFF) == Glyph{} && at(0xDB) == filled(0xFF) && at(0xDC) == lower_half &&
         at(0xDF) == inverse(lower_half) && at(0xDD) == filled(0xF0) && at(0xDE) == filled(0x0F) &&
         at(0x08) == inverse(at(0x07)) && at(0x07) != Glyph{} && at(0x0A) == inverse(at(0x09)) &&
         at(0x09) != Glyph{};
}

std::size_t locate_table(const std::vector<std::uint8_t>& rom, const std::string& path) {
  std::vector<std::size_t> found;
  // Moves a byte at a time, as no alignment is assumed. The table's end is inside the bound: in a
  // 32768-byte ROM the last offset tried is 30720.
  for (std::size_t table = 0; table + table_bytes <= rom.size(); ++table) {
    if (has_landmarks(rom, table)) found.push_back(table);
  }
  if (found.empty()) {
    throw std::runtime_error(
        path +
        " holds no 8x8 font table: no 2048 bytes in it have the blank glyphs 00 20 FF, the "
        "blocks DB-DF, 08 and 0A the inverse of 07 and 09, and A = 30 78 CC CC FC CC CC 00");
  }
  // With several matches nothing tells which is the right one, so all the offsets are reported
  // instead of taking the first.
  if (found.size() > 1) {
    std::string places;
    for (const std::size_t table : found) places += " 0x" + hex(static_cast<unsigned>(table), 4);
    throw std::runtime_error(path + " holds " + std::to_string(found.size()) +
                             " places that look like the 8x8 font table (at" + places +
                             "), not one");
  }
  return found.front();
}

}  // namespace

BiosFont read_bios_font(const std::string& image_path) {
  const std::vector<std::uint8_t> rom = option_rom(read_image(image_path), image_path);
  BiosFont bios_font;
  bios_font.offset = locate_table(rom, image_path);
  for (unsigned code = 0; code < 256; ++code) {
    bios_font.glyphs[code] = glyph_at(rom, bios_font.offset, code);
  }
  return bios_font;
}

}  // namespace console::vga
