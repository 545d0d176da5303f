// make_font_table: a build-time tool. Reads PSF console fonts of Debian's console-setup-linux
// package and writes the 256 glyphs of the VGA's 8-line font, indexed by code page 437 byte,
// as a C++ source file. Each glyph is found through the font's own Unicode table, using the
// code page 437 -> Unicode mapping of console/vga/cp437.h.
//
// usage: make_font_table FONT_DIR OUTPUT.cpp
//
// Where the glyphs come from, code by code, first match wins:
//  1. FullCyrSlav-VGA8: the 8-line VGA font with the fewest borrowed shapes (its box drawing,
//     Latin letters and symbols are the VGA's own, and it leaves out what it does not have).
//  2. Uni2-VGA8, for å ì Å ò ƒ, which FullCyrSlav-VGA8 lacks.
//  3. FullGreek-VGA16, squeezed to 8 lines (see squeeze below), for the 17 codes that no
//     8-line font of the package draws right: ₧ ⌐ ∞ ∩ ≡ are in none of them, and every 8-line
//     font that lists π α Γ Σ σ τ Φ Θ Ω δ φ ε shows another character's shape for it (ε is
//     drawn as σ, α as ß, Γ as ├, π as ≡ ...), so those codes never take an 8-line glyph.
// ► and ◄ are listed by these fonts as U+25B6 and U+25C0, the code points the Linux console's
// own code page 437 table gives for 0x10 and 0x11 beside U+25BA and U+25C4.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/vga/cp437.h"

namespace {

struct PsfFont {
  std::string name;
  unsigned height = 0;
  std::vector<std::vector<std::uint8_t>> glyphs;  // one byte a scan line (8 pixels wide)
  std::map<char32_t, std::size_t> glyph_of;       // Unicode -> glyph index
};

std::vector<std::uint8_t> read_gzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    const int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0) {
      gzclose(file);
      throw std::runtime_error("cannot read " + path);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  gzclose(file);
  return bytes;
}

// Version 1 of the PSF format: a 4-byte header, 256 or 512 glyphs of `height` bytes, then for
// each glyph a list of 16-bit little-endian code points ended by 0xFFFF (0xFFFE starts
// sequences of combining characters, which are skipped).
PsfFont load_psf1(const std::string& dir, const std::string& name) {
  const std::vector<std::uint8_t> bytes = read_gzip(dir + "/" + name + ".psf.gz");
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) {
    throw std::runtime_error(name + " is not a version 1 PSF font");
  }
  const unsigned mode = bytes[2];
  PsfFont font;
  font.name = name;
  font.height = bytes[3];
  const std::size_t count = (mode & 0x01) != 0 ? 512 : 256;
  if ((mode & 0x02) == 0) throw std::runtime_error(name + " has no Unicode table");
  std::size_t at = 4;
  if (bytes.size() < at + count * font.height) throw std::runtime_error(name + " is cut short");
  for (std::size_t i = 0; i < count; ++i, at += font.height) {
    font.glyphs.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + font.height));
  }
  std::size_t glyph = 0;
  bool in_sequence = false;
  while (glyph < count && at + 1 < bytes.size()) {
    const auto value = static_cast<char32_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    if (value == 0xFFFF) {
      ++glyph;
      in_sequence = false;
    } else if (value == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence) {
      font.glyph_of.emplace(value, glyph);  // the first glyph that lists a code point keeps it
    }
  }
  if (glyph != count) throw std::runtime_error(name + ": its Unicode table is cut short");
  return font;
}

std::optional<std::size_t> find(const PsfFont& font, char32_t code_point) {
  static const std::map<char32_t, char32_t> linux_alias{{U'►', U'▶'}, {U'◄', U'◀'}};
  if (auto it = font.glyph_of.find(code_point); it != font.glyph_of.end()) return it->second;
  if (auto alias = linux_alias.find(code_point); alias != linux_alias.end()) {
    if (auto it = font.glyph_of.find(alias->second); it != font.glyph_of.end()) return it->second;
  }
  return std::nullopt;
}

using Glyph = std::array<std::uint8_t, 8>;

struct Chosen {
  Glyph rows{};
  std::string source;
};

// The codes whose glyph is taken from the 16-line font even where an 8-line font lists it.
const std::set<std::uint8_t> misdrawn_in_eight_line{0xE0, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7,
                                                    0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xEE};

std::optional<Chosen> from_eight_line(const PsfFont& font, char32_t code_point) {
  const auto index = find(font, code_point);
  if (!index) return std::nullopt;
  Chosen chosen;
  for (std::size_t row = 0; row < 8; ++row) chosen.rows[row] = font.glyphs[*index][row];
  chosen.source = font.name;
  return chosen;
}

// The VGA's 16-line glyphs draw most strokes two scan lines tall, so a scan line that repeats
// the one above it can go without losing a stroke. Scan lines 0-11 of the tall cell stand
// above its baseline and 12-15 below; in the 8-line cell that is 0-6 and 7. The ink above the
// baseline loses repeated lines, those nearest its middle first, until it fits in 7 lines and
// sits on the baseline; the descender keeps one line. Glyphs that cannot be squeezed so
// (no repeats left, or a descender of more than one shape) have their lines ORed in pairs,
// which keeps every stroke but merges close ones.
std::optional<Glyph> squeeze(const std::vector<std::uint8_t>& tall) {
  constexpr std::size_t baseline = 12;
  std::vector<std::uint8_t> body(tall.begin(), tall.begin() + baseline);
  body.erase(body.begin(),
             std::find_if(body.begin(), body.end(), [](std::uint8_t line) { return line != 0; }));
  while (body.size() > 7) {
    std::optional<std::size_t> drop;
    const auto off_middle = [&](std::size_t i) {
      return i * 2 > body.size() ? i * 2 - body.size() : body.size() - i * 2;
    };
    for (std::size_t i = 1; i < body.size(); ++i) {
      if (body[i] == body[i - 1] && (!drop || off_middle(i) < off_middle(*drop))) drop = i;
    }
    if (!drop) return std::nullopt;
    body.erase(body.begin() + static_cast<std::ptrdiff_t>(*drop));
  }
  std::uint8_t descender = 0;
  for (std::size_t line = baseline; line < tall.size(); ++line) {
    if (tall[line] == 0) continue;
    if (descender != 0 && descender != tall[line]) return std::nullopt;
    descender = tall[line];
  }
  Glyph glyph{};
  std::copy(body.begin(), body.end(), glyph.begin() + static_cast<std::ptrdiff_t>(7 - body.size()));
  glyph[7] = descender;
  return glyph;
}

std::optional<Chosen> from_sixteen_line(const PsfFont& font, char32_t code_point) {
  const auto index = find(font, code_point);
  if (!index) return std::nullopt;
  Chosen chosen;
  const auto& tall = font.glyphs[*index];
  if (const auto squeezed = squeeze(tall)) {
    chosen.rows = *squeezed;
    chosen.source = font.name + ", repeated scan lines dropped";
    return chosen;
  }
  for (std::size_t row = 0; row < 8; ++row) {
    chosen.rows[row] = static_cast<std::uint8_t>(tall[2 * row] | tall[2 * row + 1]);
  }
  chosen.source = font.name + ", scan lines ORed in pairs";
  return chosen;
}

std::string hex(unsigned value, int digits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, value);
  return text.data();
}

int run(const std::string& dir, const std::string& output) {
  const PsfFont primary = load_psf1(dir, "FullCyrSlav-VGA8");
  const PsfFont secondary = load_psf1(dir, "Uni2-VGA8");
  const PsfFont tall = load_psf1(dir, "FullGreek-VGA16");
  if (primary.height != 8 || secondary.height != 8 || tall.height != 16) {
    throw std::runtime_error("the fonts do not have the expected heights");
  }

  std::string text =
      "// Generated at build time by console/vga/make_font_table.cpp from the console fonts of\n"
      "// Debian's console-setup-linux package. Do not edit.\n\n"
      "#include \"console/vga/font.h\"\n\n"
      "namespace console::vga {\n\n"
      "const std::array<Glyph, 256> font{{\n";
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    const char32_t code_point = console::vga::cp437_to_unicode(byte);
    std::optional<Chosen> chosen;
    if (!misdrawn_in_eight_line.contains(byte)) {
      chosen = from_eight_line(primary, code_point);
      if (!chosen) chosen = from_eight_line(secondary, code_point);
    }
    if (!chosen) chosen = from_sixteen_line(tall, code_point);
    if (!chosen) {
      std::fprintf(stderr, "make_font_table: no glyph for code %02X (U+%04X)\n", code,
                   static_cast<unsigned>(code_point));
      return 1;
    }
    text += "    {{";
    for (std::size_t row = 0; row < 8; ++row) {
      text += (row == 0 ? "0x" : ", 0x") + hex(chosen->rows[row], 2);
    }
    text += "}},  // " + hex(code, 2) + " U+" + hex(static_cast<unsigned>(code_point), 4) +
            " from " + chosen->source + "\n";
  }
  text += "}};\n\n}  // namespace console::vga\n";

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_font_table: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_font_table FONT_DIR OUTPUT.cpp\n", stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_font_table: %s\n", error.what());
    return 1;
  }
}
