#include "capture/video/levels.h"

#include <cmath>

#include "capture/video/limits.h"

namespace capture {

namespace {

struct Vp9Level {
  int number;  // 41 for 4.1
  std::uint64_t max_picture_samples;
  std::uint64_t max_sample_rate;  // luma samples a second
  std::uint64_t max_kbits;        // a second
  std::uint64_t cpb_kbits;
  int max_side;
};

// VP9's levels (webmproject.org/vp9/levels), from those that hold 720x400 at a few frames a
// second.
constexpr Vp9Level vp9_levels[] = {
    {21, 245'760, 9'216'000, 3'600, 2'800, 1'400},
    {30, 552'960, 20'736'000, 7'200, 6'000, 2'104},
    {31, 983'040, 36'864'000, 12'000, 10'000, 2'800},
    {40, 2'228'224, 83'558'400, 18'000, 16'000, 4'160},
    {41, 2'228'224, 160'432'128, 30'000, 18'000, 4'160},
    {50, 8'912'896, 311'951'360, 60'000, 36'000, 8'384},
    {51, 8'912'896, 588'251'136, 120'000, 46'000, 8'384},
    {52, 8'912'896, 1'176'502'272, 180'000, 90'000, 8'384},
    {60, 35'651'584, 1'176'502'272, 180'000, 90'000, 16'832},
    {61, 35'651'584, 2'353'004'544, 240'000, 180'000, 16'832},
    {62, 35'651'584, 4'706'009'088, 480'000, 360'000, 16'832},
};

bool vp9_holds(const Vp9Level& level, int width, int height, FrameRate rate) {
  const std::uint64_t samples = std::uint64_t(width) * std::uint64_t(height);
  return width <= level.max_side && height <= level.max_side &&
         samples <= level.max_picture_samples &&
         detail::wide{samples} * rate.num <= detail::wide{level.max_sample_rate} * rate.den;
}

// Measured: the worst second of the fire at the default quality, bits a frame at 1440x1080.
constexpr double worst_frame_bits = 1.35e6;
constexpr double default_size = 1440.0 * 1080.0;

}  // namespace

int vp9_crf(int quality) {
  return static_cast<int>(std::lround(63.0 * (max_video_quality - quality) / max_video_quality));
}

std::uint64_t bits_wanted(int width, int height, FrameRate rate, int quality) {
  const double frames_a_second = static_cast<double>(rate.num) / static_cast<double>(rate.den);
  const double steps = x264_crf(default_video_quality) - x264_crf(quality);
  const double bits = worst_frame_bits * std::sqrt(double(width) * double(height) / default_size) *
                      frames_a_second * std::exp2(steps / 6.0);
  return static_cast<std::uint64_t>(bits);
}

StreamLevel stream_level(Format format, int width, int height, FrameRate rate, int quality) {
  const std::uint64_t wanted = bits_wanted(width, height, rate, quality);
  StreamLevel chosen;
  if (format == Format::mp4) {
    for (const H264Level& level : h264_levels) {
      if (!h264_level_holds(level, width, height, rate)) continue;
      chosen = {level.number, high_profile_bits(level.max_kbits),
                high_profile_bits(level.cpb_kbits)};
      if (chosen.max_bitrate >= wanted) break;
    }
  } else if (format == Format::webm) {
    for (const Vp9Level& level : vp9_levels) {
      if (!vp9_holds(level, width, height, rate)) continue;
      chosen = {level.number, level.max_kbits * 1000, level.cpb_kbits * 1000};
      if (chosen.max_bitrate >= wanted) break;
    }
  }
  return chosen;
}

}  // namespace capture
