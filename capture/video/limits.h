#pragma once
// The sizes a video may have. A format's level bounds what decoders must cope with (H.264
// level 6.2: 139 264 macroblocks a frame, 16 711 680 a second; VP9 level 6.2: 35 651 584
// luma samples a picture, 4 706 009 088 a second, 16 384 a side), and an encoder's memory
// grows with the frame: at 5760x4320 x264 needs 1.8 GB with a single thread. So videos stop
// at --scale 4 (2880x2160 with --aspect), which every format's level holds at any rate
// osmer-capture records, and whose encoders fit in 1.5 GB.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/files.h"
#include "capture/png.h"
#include "capture/video/timing.h"

namespace capture {

inline constexpr int max_video_scale = 4;

struct H264Level {
  int number;  // as H.264 writes it: 62 for 6.2
  std::uint64_t max_frame_macroblocks;
  std::uint64_t max_macroblock_rate;
  std::uint64_t max_kbits;  // MaxBR and MaxCPB for Baseline and Main, in 1000 bits (a second)
  std::uint64_t cpb_kbits;
};

// From H.264's Table A-1, the levels that hold frames of 720x400 and more.
inline constexpr H264Level h264_levels[] = {
    {30, 1'620, 40'500, 10'000, 10'000},        {31, 3'600, 108'000, 14'000, 14'000},
    {32, 5'120, 216'000, 20'000, 20'000},       {40, 8'192, 245'760, 20'000, 25'000},
    {41, 8'192, 245'760, 50'000, 62'500},       {42, 8'704, 522'240, 50'000, 62'500},
    {50, 22'080, 589'824, 135'000, 135'000},    {51, 36'864, 983'040, 240'000, 240'000},
    {52, 36'864, 2'073'600, 240'000, 240'000},  {60, 139'264, 4'177'920, 240'000, 240'000},
    {61, 139'264, 8'355'840, 480'000, 480'000}, {62, 139'264, 16'711'680, 800'000, 800'000},
};

// The High profile may carry 5/4 of a level's MaxBR and MaxCPB (Table A-2): bits a second.
constexpr std::uint64_t high_profile_bits(std::uint64_t kbits) {
  return kbits * 1000 * 5 / 4;
}

constexpr const H264Level* find_h264_level(int number) {
  for (const H264Level& level : h264_levels) {
    if (level.number == number) return &level;
  }
  return nullptr;
}

// Whether an H.264 level holds width x height at a rate.
constexpr bool h264_level_holds(const H264Level& level, int width, int height, FrameRate rate) {
  const std::uint64_t macroblocks =
      std::uint64_t((width + 15) / 16) * std::uint64_t((height + 15) / 16);
  // macroblocks * rate <= the level's rate, in whole numbers.
  return macroblocks <= level.max_frame_macroblocks &&
         detail::wide{macroblocks} * rate.num <= detail::wide{level.max_macroblock_rate} * rate.den;
}

// The lowest H.264 level that holds width x height at a rate, if any does.
constexpr std::optional<int> h264_level(int width, int height, FrameRate rate) {
  for (const H264Level& level : h264_levels) {
    if (h264_level_holds(level, width, height, rate)) return level.number;
  }
  return std::nullopt;
}

// Whether VP9's highest level, 6.2, holds width x height at a rate.
constexpr bool vp9_level_holds(int width, int height, FrameRate rate) {
  const std::uint64_t samples = std::uint64_t(width) * std::uint64_t(height);
  return width <= 16'384 && height <= 16'384 && samples <= 35'651'584 &&
         detail::wide{samples} * rate.num <= detail::wide{4'706'009'088} * rate.den;
}

// Whether a video of this format, size and rate may be recorded.
inline bool video_size_allowed(Format format, const PngLayout& layout, FrameRate rate) {
  if (layout.scale > max_video_scale) return false;
  const int width = png_width(layout);
  const int height = png_height(layout);
  if (format == Format::mp4) return h264_level(width, height, rate).has_value();
  if (format == Format::webm) return vp9_level_holds(width, height, rate);
  return true;
}

// The largest sizes are within both levels at the refresh rate.
static_assert(h264_level(2880, 2160, refresh_rate) == 52 &&
              h264_level(1440, 1080, refresh_rate) == 42);
static_assert(vp9_level_holds(2880, 2160, refresh_rate));
static_assert(h264_level(5760, 4320, refresh_rate) == 61 && !h264_level(7680, 5760, {30, 1}));

}  // namespace capture
