#pragma once
// VP9's levels, and the lowest of them that holds a stream as it was made.
//
// A level bounds what a decoder must cope with: the picture's size and longer side, luma
// samples a second, bits a second and the buffer they fill, how far the frames compress at
// least, tile columns, how close hidden (alt-ref) frames may come and how many reference
// slots are refreshed between key frames. A decoder built for a level has a buffer of the
// level's size, filled at the level's rate, from which each frame's bits leave at its time:
// the stream is held by the level only where that buffer, starting 90% full, never runs dry
// (the model H.264's levels are kept to), besides every other limit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/video/timing.h"

namespace capture {

struct Vp9Level {
  int number;                         // as WebM writes it: 52 for 5.2
  std::uint64_t max_sample_rate;      // luma samples a second
  std::uint64_t max_picture_samples;  // luma samples a picture
  int max_side;                       // luma samples along the longer side
  std::uint64_t max_kbits;            // a second (1000 bits)
  std::uint64_t buffer_kbits;         // the decoder's buffer (CPB)
  int min_compression;                // uncompressed bits over coded bits, at least
  int max_tile_columns;
  int min_altref_distance;  // frames from one hidden frame to the next, at least
  int max_reference_slots;  // refreshed between key frames
};

// VP9's levels as libvpx and libwebm keep them (webmproject.org/vp9/levels); the buffers of
// 5.2 to 6.2 are libvpx's.
inline constexpr Vp9Level vp9_levels[] = {
    {10, 829'440, 36'864, 512, 200, 400, 2, 1, 4, 8},
    {11, 2'764'800, 73'728, 768, 800, 1'000, 2, 1, 4, 8},
    {20, 4'608'000, 122'880, 960, 1'800, 1'500, 2, 1, 4, 8},
    {21, 9'216'000, 245'760, 1'344, 3'600, 2'800, 2, 2, 4, 8},
    {30, 20'736'000, 552'960, 2'048, 7'200, 6'000, 2, 4, 4, 8},
    {31, 36'864'000, 983'040, 2'752, 12'000, 10'000, 2, 4, 4, 8},
    {40, 83'558'400, 2'228'224, 4'160, 18'000, 16'000, 4, 4, 4, 8},
    {41, 160'432'128, 2'228'224, 4'160, 30'000, 18'000, 4, 4, 5, 6},
    {50, 311'951'360, 8'912'896, 8'384, 60'000, 36'000, 6, 8, 6, 4},
    {51, 588'251'136, 8'912'896, 8'384, 120'000, 46'000, 8, 8, 10, 4},
    {52, 1'176'502'272, 8'912'896, 8'384, 180'000, 90'000, 8, 8, 10, 4},
    {60, 1'176'502'272, 35'651'584, 16'832, 180'000, 90'000, 8, 16, 10, 4},
    {61, 2'353'004'544, 35'651'584, 16'832, 240'000, 180'000, 8, 16, 10, 4},
    {62, 4'706'009'088, 35'651'584, 16'832, 480'000, 360'000, 8, 16, 10, 4},
};

// Whether a level holds pictures of width x height at a rate.
bool vp9_level_holds(const Vp9Level& level, int width, int height, FrameRate rate);

// The tile columns libvpx cuts a frame of this width into when asked for 2^log2 of them: as
// many as asked, but each at least 256 and at most 4096 pixels wide.
int vp9_tile_columns(int width, int log2);

// What a VP9 stream's frame headers say that a level limits: whether it is hidden (shown
// only later, as an alt-ref frame is), a key frame, and the reference slots it refreshes.
struct Vp9FrameHeader {
  bool hidden = false;
  bool key = false;
  std::uint8_t refreshed = 0;  // a bit for each of the 8 slots
};

// The frames of a packet: one, or several in a superframe (hidden frames and the frame shown
// after them). Empty if the packet is no VP9.
std::vector<Vp9FrameHeader> vp9_frames_of(const std::uint8_t* data, std::size_t size);

// Measures a stream packet by packet in decoding order, one shown frame a packet, and tells
// the lowest level that holds all of it.
class Vp9LevelMeter {
 public:
  Vp9LevelMeter(int width, int height, FrameRate rate, int tile_columns);

  void add(const std::uint8_t* data, std::size_t size);
  // The lowest level whose every limit the stream keeps so far; 0 if none.
  int lowest_level() const;

 private:
  struct Buffer {
    double fill = 0;
    bool ran_dry = false;
  };
  int width_, height_;
  FrameRate rate_;
  int tile_columns_;
  std::vector<Buffer> buffers_;  // one for each level
  std::uint64_t packets_ = 0;
  std::uint64_t shown_ = 0;
  double coded_bits_ = 0;
  std::vector<double> last_four_;  // the bits of the last 4 packets
  double most_in_four_ = 0;
  bool bad_packet_ = false;
  int frames_since_hidden_ = -1;  // -1: no hidden frame yet
  int min_hidden_distance_ = -1;  // -1: fewer than two
  std::uint8_t refreshed_ = 0;    // slots refreshed since the last key frame
  int most_slots_ = 0;
};

}  // namespace capture
