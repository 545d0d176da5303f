#pragma once
// Nearest-neighbour scaling, shared by the pictures and the videos so both pick the same
// source pixels.

namespace capture {

// The source pixel nearest to the centre of output pixel `out` of `out_size`.
constexpr int nearest_source(int out, int out_size, int in_size) {
  return static_cast<int>((2LL * out + 1) * in_size / (2LL * out_size));
}

}  // namespace capture
