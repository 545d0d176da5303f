#pragma once
// WebM keeps what a VP9 stream's headers do not say in the track's CodecPrivate: its profile
// (0: 8 bits, 4:2:0), level, bit depth and chroma subsampling (0: 4:2:0, chroma between the
// rows), each an ID, a length of 1 and a byte. The level is stated before the frames are
// made and, in a file, stated again once they are, as the lowest that holds them.

#include <cstdint>

struct AVCodecParameters;

namespace capture {

// Gives the stream the CodecPrivate that states `level`; false if out of memory.
bool state_vp9_level(AVCodecParameters* stream, int level);

// Rewrites the level in the CodecPrivate of the WebM file open at fd, within its first
// header_bytes, from `stated` to `level`; false if no CodecPrivate stating `stated` is there
// or the byte cannot be written.
bool restate_vp9_level(int fd, std::uint64_t header_bytes, int stated, int level);

}  // namespace capture
