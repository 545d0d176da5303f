/*
 * Picks a colour mode from the environment and turns VGA colour numbers into SGR parameters for
 * that mode. The choice is a chain of early returns, so the order of its tests is the order of
 * preference. Foreground and background share one switch on the mode: truecolor reads the VGA
 * palette, the 256-colour mode looks up a table computed once at start-up, and the 16-colour mode
 * adds a reordered colour number to a base picked by the bright bit.
 */
#include "console/terminal/colour.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "console/vga/palette.h"

namespace console::terminal {

namespace {

// The null test must come first, as it guards the dereference; an empty value counts as unset.
bool set(const char* value) {
  return value != nullptr && *value != '\0';
}

// "-direct" at the end, or followed by digits only (xterm-direct2, xterm-direct256).
bool direct_variant(std::string_view term) {
  const std::size_t at = term.rfind("-direct");
  if (at == std::string_view::npos) return false;
  // Seven is the length of "-direct". An empty rest holds no non-digit either, so plain
  // xterm-direct passes too.
  const std::string_view rest = term.substr(at + 7);
  return rest.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

vga::Rgb palette256_colour(int index) {
  if (index >= 232) {
    // Runs from 8 at index 232 to 238 at index 255, so it fits a byte.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  constexpr std::array<std::uint8_t, 6> levels{0, 95, 135, 175, 215, 255};
  // Index 208 gives 192, which is 5, 2, 0 in base 6: red 255, green 135, blue 0. An index below 16
  // would make this negative and the subscripts invalid.
  const int cube = index - 16;
  return {levels[static_cast<std::size_t>(cube / 36)],
          levels[static_cast<std::size_t>(cube / 6 % 6)],
          levels[static_cast<std::size_t>(cube % 6)]};
}

namespace {

// The squared distance is enough, since only the order matters. The bytes widen to int before the
// subtraction, so differences can be negative, and the sum is at most 195075.
int distance(vga::Rgb a, vga::Rgb b) {
  const int dr = a.r - b.r;
  const int dg = a.g - b.g;
  const int db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

std::array<std::uint8_t, 16> make_nearest_table() {
  std::array<std::uint8_t, 16> table{};
  for (std::size_t vga_index = 0; vga_index < 16; ++vga_index) {
    int best = 16;
    for (int index = 17; index < 256; ++index) {
      // Strictly less, so the lowest index wins a tie.
      if (distance(palette256_colour(index), vga::palette[vga_index]) <
          distance(palette256_colour(best), vga::palette[vga_index])) {
        best = index;
      }
    }
    table[vga_index] = static_cast<std::uint8_t>(best);
  }
  return table;
}

const std::array<std::uint8_t, 16> nearest_table = make_nearest_table();

void append_number(std::string& out, unsigned value) {
  out += std::to_string(value);
}

void append_colour(std::string& out, ColourMode mode, std::uint8_t vga, bool background) {
  switch (mode) {
    case ColourMode::truecolor: {
      const vga::Rgb rgb = vga::palette[vga & 0x0F];
      out += background ? "48;2;" : "38;2;";
      append_number(out, rgb.r);
      out += ';';
      append_number(out, rgb.g);
      out += ';';
      append_number(out, rgb.b);
      return;
    }
    case ColourMode::palette256:
      out += background ? "48;5;" : "38;5;";
      append_number(out, nearest_palette256(vga));
      return;
    case ColourMode::ansi16: {
      // Bright colours are 90-97 (foreground only: a VGA background has eight colours).
      const bool bright = (vga & 0x08) != 0;
      // Foreground VGA 12 is bright with low bits 4, so it gives 90 + 1 = 91; VGA 4 gives 31.
      const unsigned base = background ? (bright ? 100u : 40u) : (bright ? 90u : 30u);
      append_number(out, base + ansi_of_vga(vga));
      return;
    }
    case ColourMode::none:
      return;
  }
}

}  // namespace

bool known_truecolor_terminal(const char* term) {
  if (!set(term)) return false;
  // As charmbracelet's colorprofile and chalk's supports-color decide, with iTerm2 and the
  // VTE terminals (GNOME Terminal, Tilix, ...) added.
  constexpr std::array<std::string_view, 11> names{"alacritty", "contour", "foot",   "ghostty",
                                                   "iterm",     "iterm2",  "kitty",  "rio",
                                                   "st",        "vte",     "wezterm"};
  std::string_view full(term);
  // Turns xterm-kitty into kitty; plain xterm has no '-' and stays whole, matching no name in the
  // list.
  if (full.starts_with("xterm-")) full.remove_prefix(6);
  // Up to the first '-' or '.' (iTerm2.app), in lower case.
  std::string name(full.substr(0, full.find_first_of("-.")));
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view known : names) {
    if (name == known) return true;
  }
  return false;
}

ColourMode choose_colour_mode(const ColourEnvironment& environment) {
  if (set(environment.no_color)) return ColourMode::none;
  // A string_view must not be built from a null pointer, so an unset variable becomes an empty
  // text that matches no rule.
  const std::string_view colorterm = set(environment.colorterm) ? environment.colorterm : "";
  const std::string_view term = set(environment.term) ? environment.term : "";
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourMode::truecolor;
  if (environment.terminfo.direct_colour) return ColourMode::truecolor;
  if (direct_variant(term)) return ColourMode::truecolor;
  if (known_truecolor_terminal(environment.term)) return ColourMode::truecolor;
  if (term.find("256col") != std::string_view::npos || environment.terminfo.colours >= 256) {
    return ColourMode::palette256;
  }
  return ColourMode::ansi16;
}

const char* to_string(ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor:
      return "truecolor";
    case ColourMode::palette256:
      return "256";
    case ColourMode::ansi16:
      return "16";
    case ColourMode::none:
      return "none";
  }
  return "?";
}

bool bright_sets_bold(const char* term) {
  const std::string_view name = set(term) ? term : "";
  return name == "linux" || name.starts_with("linux-");
}

std::uint8_t nearest_palette256(std::uint8_t vga) {
  return nearest_table[vga & 0x0F];
}

std::uint8_t ansi_of_vga(std::uint8_t vga) {
  // Swaps bits 0 and 2: 1 becomes 4 and 3 becomes 6, while 0, 2, 5 and 7 stay.
  constexpr std::array<std::uint8_t, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
  return ansi[vga & 0x07];
}

void append_foreground(std::string& out, ColourMode mode, std::uint8_t vga) {
  append_colour(out, mode, vga, false);
}

void append_background(std::string& out, ColourMode mode, std::uint8_t vga) {
  append_colour(out, mode, vga, true);
}

}  // namespace console::terminal
