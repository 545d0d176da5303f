// osmer-terminal-frames: the bytes the terminal encoder sends per fire frame, in each colour
// mode, computed on the headless clock (the same frames every run, no terminal needed); the
// last column is the same in an East Asian locale, where the encoder re-positions after each
// glyph of ambiguous width.
//
//   build/osmer-terminal-frames [FRAMES]     (default 700, ten seconds of fire)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/point.h"
#include "capture/show.h"
#include "console/terminal/encoder.h"
#include "console/vga/timing.h"

namespace {

using console::terminal::ColourMode;

struct Tally {
  ColourMode mode;
  console::terminal::Encoder encoder;
  console::terminal::Encoder wide_encoder;  // ambiguous glyphs may be two columns wide
  std::string bytes;
  unsigned long long total = 0;
  unsigned long long wide_total = 0;
  std::size_t largest = 0;
  unsigned frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned frames = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 700;
  std::vector<Tally> tallies;
  for (const ColourMode mode :
       {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16, ColourMode::none}) {
    tallies.push_back(
        {mode, console::terminal::Encoder(mode), console::terminal::Encoder(mode), {}, 0, 0, 0, 0});
    tallies.back().wide_encoder.set_ambiguous_narrow(false);
  }
  // Frame 0 is the screen as the hold left it; every later key test shows one new frame.
  capture::run_to({capture::Point::Kind::fire, frames}, [&](const console::headless::Moment& moment,
                                                            const console::Screen& screen) {
    const bool fire = moment.event == console::headless::Event::key_test;
    const auto blink = console::vga::blink_phase(console::vga::refresh_at(moment.time_us));
    for (Tally& tally : tallies) {
      tally.bytes.clear();
      tally.encoder.encode(screen.memory(), screen.cursor(), blink, tally.bytes);
      const std::size_t narrow_size = tally.bytes.size();
      tally.bytes.clear();
      tally.wide_encoder.encode(screen.memory(), screen.cursor(), blink, tally.bytes);
      if (!fire || moment.frames == 0) continue;
      tally.total += narrow_size;
      tally.wide_total += tally.bytes.size();
      tally.largest = std::max(tally.largest, narrow_size);
      ++tally.frames;
    }
  });
  std::printf("%-10s %8s %14s %14s %18s\n", "colours", "frames", "mean B/frame", "max B/frame",
              "ja/ko/zh B/frame");
  for (const Tally& tally : tallies) {
    const double frames_shown = tally.frames ? tally.frames : 1.0;
    std::printf("%-10s %8u %14.0f %14zu %18.0f\n", console::terminal::to_string(tally.mode),
                tally.frames, static_cast<double>(tally.total) / frames_shown, tally.largest,
                static_cast<double>(tally.wide_total) / frames_shown);
  }
  return 0;
}
