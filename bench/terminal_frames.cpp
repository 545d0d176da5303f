// osmer-terminal-frames: the bytes the terminal encoder sends a fire frame, computed on the
// headless clock (the same frames every run, no terminal needed), as the show sends them (the
// tty's output processing off), in each colour mode, with one-column and with East Asian
// (possibly two-column) ambiguous glyphs, and on the Linux console. For each: the bytes by
// what they do, a lower bound that no encoder using these sequences can beat on the same
// frames, ncurses' bytes for the same screens, and the encoder's CPU time a frame.
//
//   build/osmer-terminal-frames [FRAMES]     (default 700, ten seconds of fire)

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/ncurses_screens.h"
#include "bench/terminal_bytes_by_kind.h"
#include "capture/point.h"
#include "capture/show.h"
#include "console/terminal/encoder.h"
#include "console/vga/cp437.h"
#include "console/vga/timing.h"

namespace {

using console::terminal::ColourMode;
using console::terminal::CursorStyle;
using console::terminal::Look;
using Looks = std::array<Look, console::columns * console::rows>;

struct Variant {
  std::string name;
  ColourMode mode;
  bool ambiguous_narrow;
  CursorStyle cursor_style;
  const char* ncurses_term;  // nullptr: not compared
};

struct Tally {
  Variant variant;
  console::terminal::Encoder encoder;
  std::unique_ptr<bench::NcursesScreens> ncurses;
  Looks last{};
  bool drawn_before = false;
  std::string bytes;
  bench::BytesByKind kinds;
  std::uint64_t bound = 0;
  std::uint64_t ncurses_bytes = 0;
  std::uint64_t encode_ns = 0;
  std::size_t largest = 0;
  unsigned frames = 0;
};

// What a drawn-cursor terminal shows of each cell, as the encoder sees it.
Looks looks_of(const console::Screen& screen, console::vga::BlinkPhase phase, ColourMode mode,
               CursorStyle style) {
  Looks looks;
  const console::Cursor cursor = screen.cursor();
  const int cursor_cell = cursor.row * console::columns + cursor.column;
  for (int i = 0; i < console::columns * console::rows; ++i) {
    const std::uint8_t character = screen.memory()[2 * static_cast<std::size_t>(i)];
    const std::uint8_t attribute = screen.memory()[2 * static_cast<std::size_t>(i) + 1];
    auto& look = looks[static_cast<std::size_t>(i)];
    if (i == cursor_cell && style == CursorStyle::terminal) {
      look =
          console::terminal::terminal_cursor_look_of(character, attribute, phase.characters, mode);
    } else if (i == cursor_cell && phase.cursor) {
      look = console::terminal::cursor_look_of(character, attribute, phase.characters, mode);
    } else {
      look = console::terminal::look_of(character, attribute, phase.characters, mode);
    }
  }
  return looks;
}

std::size_t utf8_length(std::uint8_t character) {
  std::string text;
  console::vga::append_utf8(text, console::vga::cp437_to_unicode(character));
  return text.size();
}

// The shortest SGR that changes the colours in this mode: ESC [ 3 n m, ESC [ 4 8 ; 5 ; n n m,
// ESC [ 4 8 ; 2 ; 0 ; 0 ; 0 m.
std::uint64_t shortest_colour_change(ColourMode mode) {
  switch (mode) {
    case ColourMode::ansi16:
      return 5;
    case ColourMode::palette256:
      return 10;
    case ColourMode::truecolor:
      return 13;
    case ColourMode::none:
      break;
  }
  return 0;
}

// A lower bound on any encoding of one frame with these sequences: the synchronized-update
// pair; every changed cell's glyph; one colour change for each colour the changed cells need
// but the first (a blank needs only its background, which a glyph's colours may bring); and,
// before every changed cell that cannot follow the cell on its left without a change of colour
// or a move (a row's first changed cell, one after a cell that is unchanged or needs other
// colours, one after a glyph that may be wide), at least one byte, where no colour change
// stands already.
std::uint64_t lower_bound(const Looks& looks, const Looks& last, bool everything, ColourMode mode,
                          bool ambiguous_narrow) {
  std::uint64_t glyphs = 0;
  std::uint64_t entries = 0;
  std::array<bool, 16 * 8> pens{};
  std::array<bool, 8> blank_backgrounds{};
  bool any = false;
  for (int i = 0; i < console::columns * console::rows; ++i) {
    const Look& look = looks[static_cast<std::size_t>(i)];
    if (!everything && look == last[static_cast<std::size_t>(i)]) continue;
    any = true;
    glyphs += utf8_length(look.character);
    if (look.blank()) {
      blank_backgrounds[look.background & 7] = true;
    } else {
      pens[static_cast<std::size_t>((look.background & 7) * 16 + (look.foreground & 15))] = true;
    }
    const bool row_start = i % console::columns == 0;
    bool follows = false;
    if (!row_start) {
      const Look& left = looks[static_cast<std::size_t>(i - 1)];
      const bool left_changed = everything || left != last[static_cast<std::size_t>(i - 1)];
      const bool same_colours =
          mode == ColourMode::none ||
          (left.background == look.background &&
           (look.blank() || left.blank() || left.foreground == look.foreground));
      const auto width = console::terminal::glyph_width(left.character);
      const bool left_narrow =
          width == console::terminal::GlyphWidth::narrow ||
          (width == console::terminal::GlyphWidth::ambiguous && ambiguous_narrow);
      follows = left_changed && same_colours && left_narrow;
    }
    if (!follows) ++entries;
  }
  if (!any) return 0;
  std::uint64_t colours = 0;
  for (std::size_t pen = 0; pen < pens.size(); ++pen) colours += pens[pen] ? 1u : 0u;
  for (std::size_t background = 0; background < 8; ++background) {
    bool covered = false;
    for (std::size_t foreground = 0; foreground < 16; ++foreground) {
      covered = covered || pens[background * 16 + foreground];
    }
    if (blank_backgrounds[background] && !covered) ++colours;
  }
  const std::uint64_t changes = mode == ColourMode::none ? 0 : colours - 1;
  // The first cell may be where the cursor already stands.
  const std::uint64_t reached = entries > 0 ? entries - 1 : 0;
  return 16 + glyphs + changes * shortest_colour_change(mode) +
         (reached > changes ? reached - changes : 0);
}

std::uint64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

double per_frame(std::uint64_t total, unsigned frames) {
  return static_cast<double>(total) / (frames ? frames : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned frames = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 700;
  if (frames == 0) {
    std::fprintf(stderr, "osmer-terminal-frames: FRAMES must be a positive number\n");
    return 2;
  }
  std::setlocale(LC_CTYPE, "C.UTF-8");  // ncurses writes its glyphs in UTF-8
  const std::vector<Variant> variants = {
      {"truecolor", ColourMode::truecolor, true, CursorStyle::drawn, "xterm-direct"},
      {"256", ColourMode::palette256, true, CursorStyle::drawn, "xterm-256color"},
      {"16", ColourMode::ansi16, true, CursorStyle::drawn, "xterm-16color"},
      {"none", ColourMode::none, true, CursorStyle::drawn, nullptr},
      {"truecolor ja", ColourMode::truecolor, false, CursorStyle::drawn, nullptr},
      {"256 ja", ColourMode::palette256, false, CursorStyle::drawn, nullptr},
      {"16 ja", ColourMode::ansi16, false, CursorStyle::drawn, nullptr},
      {"none ja", ColourMode::none, false, CursorStyle::drawn, nullptr},
      {"16 linux", ColourMode::ansi16, true, CursorStyle::terminal, nullptr},
  };
  std::vector<std::unique_ptr<Tally>> tallies;
  try {
    for (const Variant& variant : variants) {
      auto tally = std::make_unique<Tally>(
          Tally{variant,
                console::terminal::Encoder(variant.mode, variant.cursor_style),
                {},
                {},
                false,
                {},
                {},
                0,
                0,
                0,
                0});
      tally->encoder.set_ambiguous_narrow(variant.ambiguous_narrow);
      tally->encoder.set_bare_line_feed(true);
      tally->encoder.set_bright_sets_bold(variant.cursor_style == CursorStyle::terminal);
      if (variant.ncurses_term) {
        tally->ncurses =
            std::make_unique<bench::NcursesScreens>(variant.mode, variant.ncurses_term);
      }
      tallies.push_back(std::move(tally));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "osmer-terminal-frames: %s\n", error.what());
    return 1;
  }
  // Every screen the fire shows, for timing the encoder on them again afterwards.
  struct Shown {
    console::Memory memory;
    console::Cursor cursor;
    console::vga::BlinkPhase blink;
  };
  std::vector<Shown> shown_screens;
  // Frame 0 is the screen as the hold left it; every later key test shows one new frame.
  capture::run_to({capture::Point::Kind::fire, frames}, [&](const console::headless::Moment& moment,
                                                            const console::Screen& screen) {
    const bool fire = moment.event == console::headless::Event::key_test && moment.frames > 0;
    const auto blink = console::vga::blink_phase(console::vga::refresh_at(moment.time_us));
    if (moment.event == console::headless::Event::key_test) {
      shown_screens.push_back({screen.memory(), screen.cursor(), blink});
    }
    for (auto& tally : tallies) {
      const Variant& variant = tally->variant;
      tally->bytes.clear();
      tally->encoder.encode(screen.memory(), screen.cursor(), blink, tally->bytes);
      const Looks looks = looks_of(screen, blink, variant.mode, variant.cursor_style);
      const std::uint64_t bound = lower_bound(looks, tally->last, !tally->drawn_before,
                                              variant.mode, variant.ambiguous_narrow);
      const std::uint64_t ncurses_bytes = tally->ncurses ? tally->ncurses->draw(looks.data()) : 0;
      tally->last = looks;
      tally->drawn_before = true;
      if (!fire) continue;
      tally->kinds.add(tally->bytes);
      tally->bound += bound;
      tally->ncurses_bytes += ncurses_bytes;
      tally->largest = std::max(tally->largest, tally->bytes.size());
      ++tally->frames;
    }
  });

  // The encoder's CPU time a frame: the best of a few runs over the same screens, as the
  // machine may be busy with other work.
  for (auto& tally : tallies) {
    std::uint64_t best_ns = 0;
    std::string bytes;
    for (int run = 0; run < 5; ++run) {
      console::terminal::Encoder encoder(tally->variant.mode, tally->variant.cursor_style);
      encoder.set_ambiguous_narrow(tally->variant.ambiguous_narrow);
      encoder.set_bare_line_feed(true);
      encoder.set_bright_sets_bold(tally->variant.cursor_style == CursorStyle::terminal);
      const std::uint64_t start = thread_cpu_ns();
      for (const Shown& shown : shown_screens) {
        bytes.clear();
        encoder.encode(shown.memory, shown.cursor, shown.blink, bytes);
      }
      const std::uint64_t ns = thread_cpu_ns() - start;
      best_ns = run == 0 ? ns : std::min(best_ns, ns);
    }
    tally->encode_ns = best_ns / (shown_screens.empty() ? 1 : shown_screens.size()) * tally->frames;
  }

  std::printf(
      "bytes a fire frame, frames 1-%u on the headless clock (\"ja\": ambiguous glyphs may\n"
      "be two columns wide; \"linux\": the Linux console's cursor and intensity rules)\n\n",
      frames);
  std::printf("%-13s %9s %9s %9s %12s %10s %15s %12s\n", "colours", "encoder", "max", "bound",
              "enc/bound", "ncurses", "enc/ncurses", "us/frame");
  for (const auto& tally : tallies) {
    const double encoder = per_frame(tally->kinds.total(), tally->frames);
    const double bound = per_frame(tally->bound, tally->frames);
    std::printf("%-13s %9.0f %9zu %9.0f %12.2f", tally->variant.name.c_str(), encoder,
                tally->largest, bound, bound > 0 ? encoder / bound : 0.0);
    if (tally->ncurses) {
      const double ncurses = per_frame(tally->ncurses_bytes, tally->frames);
      std::printf(" %10.0f %14.2fx", ncurses, encoder / ncurses);
    } else {
      std::printf(" %10s %15s", "", "");
    }
    std::printf(" %12.1f\n", per_frame(tally->encode_ns, tally->frames) / 1000.0);
  }

  std::printf("\nthe encoder's bytes a frame by what they do\n\n%-13s %7s %6s %5s", "colours",
              "SGR", "seqs", "w/22");
  std::vector<bench::ByteKind> shown;
  for (std::size_t kind = 0; kind < bench::byte_kinds; ++kind) {
    const auto k = static_cast<bench::ByteKind>(kind);
    if (k == bench::ByteKind::sgr) continue;
    bool used = false;
    for (const auto& tally : tallies) used = used || tally->kinds.bytes[kind] > 0;
    if (used) shown.push_back(k);
  }
  for (const bench::ByteKind kind : shown) std::printf(" %6s", bench::name_of(kind));
  std::printf(" %6s\n", "moves");
  for (const auto& tally : tallies) {
    const auto& kinds = tally->kinds;
    const unsigned n = tally->frames;
    std::printf("%-13s %7.0f %6.0f %5.0f", tally->variant.name.c_str(),
                per_frame(kinds.bytes[0], n), per_frame(kinds.sgr_sequences, n),
                per_frame(kinds.normal_intensity, n));
    for (const bench::ByteKind kind : shown) {
      std::printf(" %6.0f", per_frame(kinds.bytes[static_cast<std::size_t>(kind)], n));
    }
    std::printf(" %6.0f\n", per_frame(kinds.moves(), n));
  }
  return 0;
}
