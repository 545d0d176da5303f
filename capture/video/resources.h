#pragma once
// How much of the machine a video's encoders may take. The encoders' memory grows with the
// frame size and with each thread and frame of look-ahead, so their threads and look-ahead,
// and the number of VP9 runs encoded side by side, are chosen to fit a budget: at most 256 MB
// for the default 1440x1080 and under 1 GB at the largest size, never more than half of the
// memory the machine (or the control group the process runs in, or its limits on address
// space and data) leaves free, and no more threads than the cores this process may run on.

#include <cstdint>

#include "capture/files.h"

namespace capture {

struct Machine {
  unsigned cores = 1;  // that this process may run on
  // Free for it: the least of MemAvailable, its cgroup's headroom and the room below its
  // RLIMIT_AS and RLIMIT_DATA.
  std::uint64_t available_bytes = 0;
};

// The machine as this process finds it.
Machine this_machine();

struct EncoderPlan {
  int threads = 1;        // of the encoder (x264, FFV1), or of each VP9 run
  int lookahead = 0;      // x264's rc-lookahead, in frames
  unsigned vp9_runs = 1;  // VP9 runs encoded at once
};

// The plan for a video of the format at width x height on a machine.
EncoderPlan plan_encoder(Format format, int width, int height, const Machine& machine);

// The memory budget of a video's encoders at width x height on a machine.
std::uint64_t encoder_budget(int width, int height, const Machine& machine);

}  // namespace capture
