#include "capture/video/vp9_repeat.h"

#include <bit>
#include <vector>

#include "capture/video/vp9_level.h"

namespace capture {

void Vp9Repeats::coded(const std::uint8_t* data, std::size_t size) {
  again_.reset();
  const std::vector<Vp9FrameHeader> frames = vp9_frames_of(data, size);
  // The frame shown is the last of a superframe; the slots it was written to hold it.
  if (frames.empty() || frames.back().hidden || frames.back().refreshed == 0) return;
  const int slot = std::countr_zero(frames.back().refreshed);
  // frame_marker 2, profile 0 (two bits), show_existing_frame 1, frame_to_show_map_idx.
  again_ = static_cast<std::uint8_t>(0b1000'1000 | slot);
}

}  // namespace capture
