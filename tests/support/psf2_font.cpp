/*
 * Parses and writes PSF2 font files held in memory and compares such a font with a reference set
 * of glyphs. read_psf2() checks the header, then the glyph block, then the Unicode table, and
 * stops at the first fault with a reason in error; write_psf2() lays out the same parts in the
 * same order. console_font_faults() builds on the reader: it gives up early if the font's shape is
 * wrong, and otherwise gathers the mismatches as lines of text.
 */
#include "support/psf2_font.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "console/vga/cp437.h"

namespace testing_support {

namespace {

constexpr std::uint32_t psf2_magic = 0x864AB572;
constexpr std::uint32_t psf2_has_unicode_table = 0x01;
constexpr std::uint8_t psf2_sequence_start = 0xFE;
constexpr std::uint8_t psf2_entry_end = 0xFF;

// Words are little-endian: bytes 72 B5 4A 86 give 0x864AB572. The caller makes sure that four
// bytes from `at` exist.
std::uint32_t word_at(const std::vector<std::uint8_t>& file, std::size_t at) {
  return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
         std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
}

void put_word(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(word >> shift));
}

// `digits` is the least width, padded with zeros: hex(10, 2) gives "0A".
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string code_point_name(char32_t code_point) {
  return "U+" + hex(static_cast<unsigned>(code_point), 4);
}

// One UTF-8 character from `at`, moving past it; empty when the bytes are not UTF-8.
std::optional<char32_t> next_utf8(const std::vector<std::uint8_t>& file, std::size_t& at) {
  // The lead byte's high bits tell how many bytes follow. E2 96 88 has two more, and value goes
  // from 2 to 0x96 to 0x2588. FE and FF match no pattern, so the table's markers are not read as
  // characters.
  const std::uint8_t lead = file[at];
  int extra = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  // The last byte needed is at + extra, so that index must lie inside the file.
  if (at + static_cast<std::size_t>(extra) >= file.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const std::uint8_t next = file[at + static_cast<std::size_t>(i)];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (next & 0x3Fu);
  }
  // `at` moves only once the whole character has been read.
  at += static_cast<std::size_t>(extra) + 1;
  return value;
}

}  // namespace

std::optional<Psf2Font> read_psf2(const std::vector<std::uint8_t>& file, std::string& error) {
  // The size is tested first, since word_at does not check its bounds; 32 bytes hold the eight
  // words of the header.
  if (file.size() < 32 || word_at(file, 0) != psf2_magic) {
    error = "not a PSF2 font: no magic 72 B5 4A 86";
    return std::nullopt;
  }
  Psf2Font font;
  font.version = word_at(file, 4);
  font.header_size = word_at(file, 8);
  font.flags = word_at(file, 12);
  font.length = word_at(file, 16);
  font.glyph_bytes = word_at(file, 20);
  font.height = word_at(file, 24);
  font.width = word_at(file, 28);
  // Worked out in 64 bits, where even the largest header values do not overflow; in 32 bits 65536
  // * 65536 would come out as 0 and pass the check below.
  const std::uint64_t glyphs_end =
      std::uint64_t{font.header_size} + std::uint64_t{font.length} * font.glyph_bytes;
  // A header size under 32 would make the glyphs overlap the header's own words.
  if (font.header_size < 32 || glyphs_end > file.size()) {
    error = "the glyphs the header gives end past the file's end";
    return std::nullopt;
  }
  font.glyphs.assign(file.begin() + font.header_size,
                     file.begin() + static_cast<std::ptrdiff_t>(glyphs_end));
  auto at = static_cast<std::size_t>(glyphs_end);
  if ((font.flags & psf2_has_unicode_table) == 0) {
    if (at != file.size()) {
      error = "bytes after the glyphs, and no Unicode table";
      return std::nullopt;
    }
    return font;
  }
  // There is one entry per glyph, closed by FF. A glyph without code points still gets an empty
  // entry, so code_points keeps the glyphs' numbering.
  for (std::uint32_t glyph = 0; glyph < font.length; ++glyph) {
    std::vector<char32_t> entry;
    for (;;) {
      if (at >= file.size()) {
        error = "the Unicode table ends before glyph " + std::to_string(glyph) + "'s entry";
        return std::nullopt;
      }
      if (file[at] == psf2_entry_end) break;
      if (file[at] == psf2_sequence_start) {
        error = "glyph " + std::to_string(glyph) + "'s entry holds a sequence (FE)";
        return std::nullopt;
      }
      const std::optional<char32_t> code_point = next_utf8(file, at);
      if (!code_point) {
        error = "glyph " + std::to_string(glyph) + "'s entry is not UTF-8";
        return std::nullopt;
      }
      entry.push_back(*code_point);
    }
    ++at;
    font.code_points.push_back(std::move(entry));
  }
  if (at != file.size()) {
    error = std::to_string(file.size() - at) + " bytes after the Unicode table";
    return std::nullopt;
  }
  return font;
}

std::vector<std::uint8_t> write_psf2(const Psf2Font& font) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t word : {psf2_magic, font.version, font.header_size, font.flags,
                                   font.length, font.glyph_bytes, font.height, font.width}) {
    put_word(out, word);
  }
  // Fills up with zeros after the eight words when header_size is above 32; it must not be below,
  // or this would cut the header.
  out.resize(font.header_size, 0);
  out.insert(out.end(), font.glyphs.begin(), font.glyphs.end());
  // Entries are written whatever flags says, so the caller keeps flags, length and code_points in
  // agreement.
  for (const auto& entry : font.code_points) {
    std::string utf8;
    for (const char32_t code_point : entry) console::vga::append_utf8(utf8, code_point);
    out.insert(out.end(), utf8.begin(), utf8.end());
    out.push_back(psf2_entry_end);
  }
  return out;
}

std::vector<std::string> console_font_faults(const std::vector<std::uint8_t>& file,
                                             const std::array<console::vga::Glyph, 256>& bios) {
  using console::vga::Glyph;
  std::string error;
  const std::optional<Psf2Font> font = read_psf2(file, error);
  if (!font) return {error};
  std::vector<std::string> faults;
  if (font->version != 0) faults.push_back("version " + std::to_string(font->version) + ", not 0");
  if (font->length != 256) {
    faults.push_back(std::to_string(font->length) +
                     " glyphs, not 256 (more cut the console to 8 foreground colours)");
  }
  if (font->width != 8 || font->height != 8 || font->glyph_bytes != 8) {
    faults.push_back("glyphs of " + std::to_string(font->width) + "x" +
                     std::to_string(font->height) + " in " + std::to_string(font->glyph_bytes) +
                     " bytes, not 8x8 in 8");
  }
  if ((font->flags & psf2_has_unicode_table) == 0) faults.push_back("no Unicode table");
  // The checks below index 256 glyphs of 8 bytes, so they need the shape just confirmed.
  if (!faults.empty()) return faults;

  const auto glyph = [&](std::size_t index) {
    Glyph lines{};
    std::copy_n(font->glyphs.begin() + static_cast<std::ptrdiff_t>(index * 8), 8, lines.begin());
    return lines;
  };
  for (unsigned code = 0; code < 256; ++code) {
    if (glyph(code) != bios[code]) {
      faults.push_back("glyph 0x" + hex(code, 2) + " differs from the BIOS's glyph 0x" +
                       hex(code, 2));
    }
  }
  std::map<char32_t, unsigned> glyph_of;
  for (unsigned index = 0; index < font->code_points.size(); ++index) {
    for (const char32_t code_point : font->code_points[index]) {
      // emplace keeps the first glyph for a code point, so the message names that one and the
      // later one.
      const auto [it, fresh] = glyph_of.emplace(code_point, index);
      if (!fresh) {
        faults.push_back(code_point_name(code_point) + " names glyphs 0x" + hex(it->second, 2) +
                         " and 0x" + hex(index, 2));
      }
    }
  }
  // Shapes are compared, not numbers: a code point may lead to a glyph other than `code` as long
  // as it looks the same.
  for (unsigned code = 0; code < 256; ++code) {
    const char32_t sent = console::vga::cp437_to_unicode(static_cast<std::uint8_t>(code));
    const auto it = glyph_of.find(sent);
    if (it == glyph_of.end()) {
      faults.push_back(code_point_name(sent) + ", sent for 0x" + hex(code, 2) +
                       ", is not in the Unicode table");
    } else if (glyph(it->second) != bios[code]) {
      faults.push_back(code_point_name(sent) + ", sent for 0x" + hex(code, 2) +
                       ", leads to glyph 0x" + hex(it->second, 2) + ", which looks otherwise");
    }
  }
  return faults;
}

}  // namespace testing_support
