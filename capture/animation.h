#pragma once
// The show as an animated GIF, in real time. The screen is sampled at a fixed rate of the
// show's clock (at most 50 frames a second: viewers slow any delay under two hundredths), with
// the blink phase of the refresh on screen at that moment; samples that look alike are
// merged into one longer frame. After the last moment the final screen stays for a short tail, so
// the loop does not restart on the instant the show ends.

#include <cstdint>
#include <memory>

#include "capture/gif.h"
#include "capture/show.h"
#include "console/screen.h"
#include "console/vga/raster.h"

namespace capture {

inline constexpr unsigned gif_max_fps = 50;  // a delay of 2 hundredths
inline constexpr int max_gif_scale = 2;      // 1440x1080 with --aspect

// Frame rates whose frames last a whole number of hundredths.
constexpr bool valid_gif_fps(unsigned fps) {
  return fps >= 1 && fps <= gif_max_fps && 100 % fps == 0;
}

class Animation {
 public:
  // The GIF file's bytes go to `sink` as the frames are made; each picture is scaled to the
  // layout's size.
  Animation(unsigned fps, GifEncoder::Sink sink, const PngLayout& layout = {});
  ~Animation();

  // The watcher to give capture::run_to.
  Watcher watcher();

  // Samples up to end_us plus the tail and ends the file; false if giflib or the sink failed.
  bool finish(std::uint64_t end_us);

  std::uint32_t frames() const { return encoder_.frames(); }
  // False once the file has failed; the show need not be sampled any more.
  bool ok() const { return encoder_.ok(); }

 private:
  void see(const console::headless::Moment& moment, const console::Screen& screen);
  void sample_until(std::uint64_t time_us);
  void flush();

  std::uint64_t sample_us_;
  std::uint64_t sample_cs_;
  GifEncoder encoder_;
  console::Memory memory_{};
  console::Cursor cursor_{};
  std::uint64_t next_sample_us_ = 0;
  std::unique_ptr<console::vga::Picture> sample_;
  std::unique_ptr<console::vga::Picture> pending_;  // the frame not yet written
  std::uint64_t pending_cs_ = 0;                    // and how long it has been shown
};

}  // namespace capture
