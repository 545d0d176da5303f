/*
 * Reads the few header fields of VP9 frames that levels limit, and works out which level holds a
 * stream. Each packet given to the meter is split into frames, whose headers are parsed bit by
 * bit, and its size and frames update running totals, peaks and one simulated buffer per level.
 * The verdict then compares these with the level table from the lowest entry up. Packets must come
 * in decoding order, since the buffers and the hidden-frame and slot counts carry over from one to
 * the next.
 */
#include "capture/video/vp9_level.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <numeric>

namespace capture {

namespace {

// The bits of a frame's uncompressed header, first bit first.
class HeaderBits {
 public:
  HeaderBits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned read(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) {
      const std::size_t byte = at_ / 8;
      // Past the data each bit reads as 0 while the position still advances, so a parser can read
      // on and ask past_end() once at the finish.
      const unsigned bit = byte < size_ ? (data_[byte] >> (7 - at_ % 8)) & 1u : 0u;
      value = value << 1 | bit;
      ++at_;
    }
    return value;
  }
  bool past_end() const { return at_ > 8 * size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The start of a frame's uncompressed header (VP9's bitstream, 6.2): as far as the slots it
// refreshes. False if it is no VP9 frame.
bool read_header(const std::uint8_t* data, std::size_t size, Vp9FrameHeader& header) {
  constexpr unsigned frame_marker = 2;
  HeaderBits bits(data, size);
  if (bits.read(2) != frame_marker) return false;
  const unsigned profile = bits.read(1) | bits.read(1) << 1;
  if (profile == 3) bits.read(1);  // reserved
  header = {};
  // The cleared header stands for such a frame: not hidden, no key frame, no slot refreshed.
  if (bits.read(1) == 1) return !bits.past_end();  // shows a frame decoded before
  const bool key = bits.read(1) == 0;
  const bool shown = bits.read(1) == 1;
  const bool error_resilient = bits.read(1) == 1;
  header.hidden = !shown;
  header.key = key;
  if (key) {
    header.refreshed = 0xFF;
    return !bits.past_end();
  }
  // The intra-only bit is in the header only of a hidden frame; reading it for a shown one would
  // shift every later field.
  const bool intra_only = !shown && bits.read(1) == 1;
  if (!error_resilient) bits.read(2);  // reset_frame_context
  if (intra_only) {
    bits.read(24);                  // the sync code
    if (profile > 0) return false;  // a colour configuration this reader does not follow
  }
  header.refreshed = static_cast<std::uint8_t>(bits.read(8));
  return !bits.past_end();
}

}  // namespace

bool vp9_level_holds(const Vp9Level& level, int width, int height, FrameRate rate) {
  const std::uint64_t samples = std::uint64_t(width) * std::uint64_t(height);
  // The rate is compared by cross-multiplying, so nothing is rounded. 1440x1080 has 1,555,200
  // samples, at 60 a second 93,312,000: too many for level 4 (83,558,400) but within 4.1.
  return std::max(width, height) <= level.max_side && samples <= level.max_picture_samples &&
         detail::wide{samples} * rate.num <= detail::wide{level.max_sample_rate} * rate.den;
}

int vp9_tile_columns(int width, int log2) {
  // In superblocks of 64 pixels: a tile at least 4 of them wide, at most 64.
  const int superblocks = ((width + 7) / 8 + 7) / 8;
  int min_log2 = 0;
  while ((64 << min_log2) < superblocks) ++min_log2;
  int max_log2 = 1;
  while ((superblocks >> max_log2) >= 4) ++max_log2;
  // The loop stops at the first split that is too fine, so step back one. A width of 1440 is 23
  // superblocks: 23 >> 2 is 5 but 23 >> 3 is 2, so at most 2^2 = 4 columns.
  --max_log2;
  return 1 << std::clamp(log2, min_log2, std::max(min_log2, max_log2));
}

std::vector<Vp9FrameHeader> vp9_frames_of(const std::uint8_t* data, std::size_t size) {
  std::vector<Vp9FrameHeader> frames;
  if (size == 0) return frames;
  // A superframe ends in an index: a marker byte (110 then the bytes of each size less one,
  // then the frames less one), each frame's size in that many bytes, little-endian, and the
  // marker again.
  const std::uint8_t marker = data[size - 1];
  std::vector<std::size_t> sizes;
  if ((marker & 0xE0) == 0xC0) {
    // For example, marker 0xC9 means 2 frames with sizes of 2 bytes each, an index of 6 bytes.
    const std::size_t count = (marker & 7u) + 1;
    const std::size_t bytes = ((marker >> 3) & 3u) + 1;
    const std::size_t index = 2 + bytes * count;
    if (size >= index && data[size - index] == marker) {
      const std::uint8_t* at = data + size - index + 1;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = 0;
        for (std::size_t b = 0; b < bytes; ++b) n |= std::size_t(*at++) << (8 * b);
        sizes.push_back(n);
      }
      // Sizes that add up to more than the bytes before the index would send the loop below past
      // the packet.
      if (std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) > size - index) return {};
    }
  }
  if (sizes.empty()) sizes.push_back(size);
  for (const std::size_t n : sizes) {
    Vp9FrameHeader header;
    if (n == 0 || !read_header(data, n, header)) return {};
    frames.push_back(header);
    data += n;
  }
  return frames;
}

Vp9LevelMeter::Vp9LevelMeter(int width, int height, FrameRate rate, int tile_columns)
    : width_(width), height_(height), rate_(rate), tile_columns_(tile_columns) {
  for (const Vp9Level& level : vp9_levels) {
    // Filled to 90% at the start: 360,000 bits for level 1's 400 kbit.
    buffers_.push_back({0.9 * 1000.0 * static_cast<double>(level.buffer_kbits), false});
  }
}

void Vp9LevelMeter::add(const std::uint8_t* data, std::size_t size) {
  const double bits = 8.0 * static_cast<double>(size);
  ++packets_;
  coded_bits_ += bits;
  last_four_.push_back(bits);
  if (last_four_.size() > 4) last_four_.erase(last_four_.begin());
  most_in_four_ =
      std::max(most_in_four_, std::accumulate(last_four_.begin(), last_four_.end(), 0.0));

  // Each level's buffer: the packet's bits leave at once, then the level's rate fills it
  // until the next frame's time, up to its size.
  const double frames_a_second = static_cast<double>(rate_.num) / static_cast<double>(rate_.den);
  for (std::size_t i = 0; i < std::size(vp9_levels); ++i) {
    Buffer& buffer = buffers_[i];
    const double size_bits = 1000.0 * static_cast<double>(vp9_levels[i].buffer_kbits);
    // Tested before the refill, and never cleared: one late packet rules the level out for good.
    // At 50 frames a second, level 1 goes from 360,000 bits through a 100,000-bit packet to
    // 260,000, then gains 4,000.
    if (bits > buffer.fill) buffer.ran_dry = true;
    buffer.fill = std::min(
        size_bits, std::max(0.0, buffer.fill - bits) +
                       1000.0 * static_cast<double>(vp9_levels[i].max_kbits) / frames_a_second);
  }

  const std::vector<Vp9FrameHeader> frames = vp9_frames_of(data, size);
  if (frames.empty()) bad_packet_ = true;
  for (const Vp9FrameHeader& frame : frames) {
    if (frame.hidden) {
      // The distance counts the shown frames between two hidden ones; hidden frames with none
      // between them are 0 apart.
      if (frames_since_hidden_ >= 0) {
        min_hidden_distance_ = min_hidden_distance_ < 0
                                   ? frames_since_hidden_
                                   : std::min(min_hidden_distance_, frames_since_hidden_);
      }
      frames_since_hidden_ = 0;
    } else {
      ++shown_;
      if (frames_since_hidden_ >= 0) ++frames_since_hidden_;
    }
    if (frame.key) {
      refreshed_ = 0;
    } else {
      // A union, so a slot written twice counts once: masks 0x01 and 0x03 make 2 slots. The key
      // frame's own refresh of all 8 is left out.
      refreshed_ |= frame.refreshed;
      most_slots_ = std::max(most_slots_, std::popcount(refreshed_));
    }
  }
}

int Vp9LevelMeter::lowest_level() const {
  if (packets_ == 0 || bad_packet_) return 0;
  // Each packet is taken to last one frame period.
  const double seconds = static_cast<double>(packets_) * static_cast<double>(rate_.den) /
                         static_cast<double>(rate_.num);
  // 4:2:0 at 8 bits takes 12 bits a pixel. Only shown frames count here, while the coded bits
  // include hidden ones.
  const double uncompressed =
      static_cast<double>(shown_) * double(width_) * double(height_) * 3.0 / 2.0 * 8.0;
  for (std::size_t i = 0; i < std::size(vp9_levels); ++i) {
    const Vp9Level& level = vp9_levels[i];
    const bool holds =
        vp9_level_holds(level, width_, height_, rate_) && !buffers_[i].ran_dry &&
        coded_bits_ <= 1000.0 * static_cast<double>(level.max_kbits) * seconds &&
        most_in_four_ <= 1000.0 * static_cast<double>(level.buffer_kbits) &&
        uncompressed >= static_cast<double>(level.min_compression) * coded_bits_ &&
        tile_columns_ <= level.max_tile_columns &&
        (min_hidden_distance_ < 0 || min_hidden_distance_ >= level.min_altref_distance) &&
        most_slots_ <= level.max_reference_slots;
    // The table runs from the lowest level up, so the first that passes is the answer.
    if (holds) return level.number;
  }
  return 0;
}

}  // namespace capture
