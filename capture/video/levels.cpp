#include "capture/video/levels.h"

#include <algorithm>
#include <cmath>

#include "capture/video/limits.h"
#include "capture/video/vp9_level.h"

namespace capture {

namespace {

// Measured: the worst second of the fire at the default quality, bits a frame at 1440x1080.
constexpr double worst_frame_bits = 1.35e6;
constexpr double default_size = 1440.0 * 1080.0;

// What libvpx is aimed at, in a share of those bits: measured at the default quality, with
// screen-content tuning at speed 5, 85% of them give a picture as close to the VGA's as the
// .mp4's (and closer than before) in a smaller file; the fire's hardest frames take fewer
// bits than the CRF alone would give them, and the rest of the show keeps the CRF's quality.
constexpr double vp9_share_of_wanted = 0.85;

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
    chosen.target_bitrate = chosen.max_bitrate;
  } else if (format == Format::webm) {
    const auto target =
        static_cast<std::uint64_t>(vp9_share_of_wanted * static_cast<double>(wanted));
    const int tiles = vp9_tile_columns(width, vp9_tile_columns_log2);
    for (const Vp9Level& level : vp9_levels) {
      if (!vp9_level_holds(level, width, height, rate) || tiles > level.max_tile_columns) continue;
      chosen = {level.number, level.max_kbits * 1000, level.buffer_kbits * 1000};
      if (chosen.max_bitrate >= target) break;
    }
    chosen.target_bitrate = std::min(target, chosen.max_bitrate);
  }
  return chosen;
}

}  // namespace capture
