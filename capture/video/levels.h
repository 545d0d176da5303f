#pragma once
// The level each lossy stream states, and the rate and buffer it keeps to, so that a decoder
// built for that level, fed at the level's rate, never runs dry.
//
// The lowest level that holds the frame size and rate is the start. The fire needs more bits
// than that level allows at good quality (1440x1080 at 70 fps needs about 92 Mb/s over its
// worst second at the default quality, and level 4.2 carries 62.5), so the level rises until
// its rate holds the bits the quality asks for: measured at the default --quality, the worst
// second of the fire takes about 1.35 Mb a frame at 1440x1080, in proportion to the square
// root of the pixels (2.45 at 2880x2160, 0.55 at 720x540) and doubling with every 6 steps of
// x264's CRF. Where even the highest level cannot hold that, it is the highest, and the
// encoder lowers the quality of the worst frames to keep to it.

#include <cstdint>

#include "capture/files.h"
#include "capture/video/timing.h"

namespace capture {

// --quality of the lossy formats: 0 (smallest file) to 100 (best picture).
inline constexpr int min_video_quality = 0;
inline constexpr int max_video_quality = 100;
inline constexpr int default_video_quality = 65;

// --quality as the encoders' constant-quality numbers (lower is better): x264's CRF 51..1 and
// VP9's 63..0. x264's CRF 0 is lossless, which needs the High 4:4:4 Predictive profile that
// few hardware decoders play, so the best is CRF 1 in High.
constexpr double x264_crf(int quality) {
  return 1.0 + 50.0 * (max_video_quality - quality) / max_video_quality;
}
int vp9_crf(int quality);

struct StreamLevel {
  int number = 0;                 // as the codecs write it: 42 for 4.2
  std::uint64_t max_bitrate = 0;  // bits a second
  std::uint64_t buffer_bits = 0;  // the decoder's buffer (H.264's CPB)
  // What the encoder aims at over a stretch of frames (VP9), within max_bitrate.
  std::uint64_t target_bitrate = 0;
};

// The bits a second the worst second of the show takes at a size, rate and quality.
std::uint64_t bits_wanted(int width, int height, FrameRate rate, int quality);

// VP9 is asked for 2^3 tile columns: as many as libvpx allows up to 8 (4 at 1440, 8 at 2880),
// so a decoder can share a frame among as many threads.
inline constexpr int vp9_tile_columns_log2 = 3;

// The level an .mp4 (High profile) or a .webm (VP9 profile 0) of width x height at a rate
// and quality is encoded to keep: the lowest that holds the size, the rate (and VP9's tile
// columns) and the bits wanted (for VP9, the share of them its encoder aims at), else the highest
// that holds the size and rate. Level 0 if none holds them. A .webm written to a file then states
// the lowest level its stream keeps, as measured once it is made (vp9_level.h).
StreamLevel stream_level(Format format, int width, int height, FrameRate rate, int quality);

}  // namespace capture
