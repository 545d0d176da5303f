#pragma once
// A frame equal to the one before need not be coded again in VP9: a frame of one byte
// (show_existing_frame) shows again the picture a reference slot holds, which a decoder does
// at no cost, where a coded repeat is still predicted and loop-filtered block by block (at
// 2880x2160 that is most of the decoding of the show's still stretches). libvpx makes no
// such frames itself, so they are made here, after a frame of the encoder's that it keeps
// in a slot.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace capture {

class Vp9Repeats {
 public:
  // The encoder's packet of the frame just coded, which a repeat would show again.
  void coded(const std::uint8_t* data, std::size_t size);
  // The one byte that shows that frame again, if a slot holds it.
  std::optional<std::uint8_t> again() const { return again_; }

 private:
  std::optional<std::uint8_t> again_;
};

}  // namespace capture
