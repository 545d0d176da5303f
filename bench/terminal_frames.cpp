// osmer-terminal-frames: the bytes the terminal encoder sends per fire frame, in each colour
// mode, computed on the headless clock (the same frames every run, no terminal needed).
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
  std::string bytes;
  unsigned long long total = 0;
  std::size_t largest = 0;
  unsigned frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned frames = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 700;
  std::vector<Tally> tallies;
  for (const ColourMode mode :
       {ColourMode::truecolor, ColourMode::palette256, ColourMode::ansi16, ColourMode::none}) {
    tallies.push_back({mode, console::terminal::Encoder(mode), {}, 0, 0, 0});
  }
  // Frame 0 is the screen as the hold left it; every later key test shows one new frame.
  capture::run_to({capture::Point::Kind::fire, frames}, [&](const console::headless::Moment& moment,
                                                            const console::Screen& screen) {
    const bool fire = moment.event == console::headless::Event::key_test;
    const bool blink = console::vga::blink_visible(console::vga::refresh_at(moment.time_us));
    for (Tally& tally : tallies) {
      tally.bytes.clear();
      tally.encoder.encode(screen.memory(), screen.cursor(), blink, tally.bytes);
      if (!fire || moment.frames == 0) continue;
      tally.total += tally.bytes.size();
      tally.largest = std::max(tally.largest, tally.bytes.size());
      ++tally.frames;
    }
  });
  std::printf("%-10s %8s %14s %14s\n", "colours", "frames", "mean B/frame", "max B/frame");
  for (const Tally& tally : tallies) {
    std::printf("%-10s %8u %14.0f %14zu\n", console::terminal::to_string(tally.mode), tally.frames,
                tally.frames ? static_cast<double>(tally.total) / tally.frames : 0.0,
                tally.largest);
  }
  return 0;
}
