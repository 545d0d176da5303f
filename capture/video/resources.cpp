#include "capture/video/resources.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace capture {

namespace {

constexpr std::uint64_t mb = 1 << 20;

// A number the kernel wrote in a file ("max" or anything else: none).
std::optional<std::uint64_t> number_in(const std::string& path) {
  std::ifstream in(path);
  std::uint64_t n = 0;
  if (in >> n) return n;
  return std::nullopt;
}

std::optional<std::uint64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemAvailable:") return kb * 1024;
  }
  return std::nullopt;
}

// The headroom below a memory limit of this process's control group (v2 memory.max, or v1
// memory.limit_in_bytes), looked for where /proc/self/cgroup says and at the root of the
// hierarchy, as a container mounts its own group there.
std::optional<std::uint64_t> cgroup_headroom() {
  std::optional<std::uint64_t> least;
  const auto consider = [&](const std::string& limit_file, const std::string& usage_file) {
    const auto limit = number_in(limit_file);
    if (!limit) return;
    const std::uint64_t used = number_in(usage_file).value_or(0);
    const std::uint64_t headroom = *limit > used ? *limit - used : 0;
    least = std::min(least.value_or(headroom), headroom);
  };
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      consider("/sys/fs/cgroup" + path + "/memory.max",
               "/sys/fs/cgroup" + path + "/memory.current");
    } else if (controllers == "memory") {
      consider("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes",
               "/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
    }
  }
  consider("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current");
  consider("/sys/fs/cgroup/memory/memory.limit_in_bytes",
           "/sys/fs/cgroup/memory/memory.usage_in_bytes");
  return least;
}

// Under a limit on this process's address space or data (ulimit -v, RLIMIT_AS and
// RLIMIT_DATA), the room left below the lower of them: every mapping counts against the
// first, a thread's stack and its malloc arena included, and the heap against the second.
std::optional<std::uint64_t> rlimit_headroom() {
  std::optional<std::uint64_t> least;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  statm >> size >> resident >> shared >> text >> lib >> data;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& [resource, used] :
       {std::pair{RLIMIT_AS, size * page}, std::pair{RLIMIT_DATA, data * page}}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t headroom = cap > used ? cap - used : 0;
    least = std::min(least.value_or(headroom), headroom);
  }
  return least;
}

// Bytes of a 4:2:0 frame, the unit the encoders' memory comes in.
std::uint64_t frame_bytes(int width, int height) {
  return std::uint64_t(width) * std::uint64_t(height) * 3 / 2;
}

}  // namespace

Machine this_machine() {
  Machine machine;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    machine.cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  }
  std::uint64_t available = mem_available().value_or(0);
  if (const auto headroom = cgroup_headroom()) {
    available = available == 0 ? *headroom : std::min(available, *headroom);
  }
  if (const auto headroom = rlimit_headroom()) {
    available = available == 0 ? *headroom : std::min(available, *headroom);
  }
  machine.available_bytes = available;
  return machine;
}

std::uint64_t encoder_budget(int width, int height, const Machine& machine) {
  // 256 MB up to 1440x1080; beyond, about 90 frames' worth: 880 MB at 2880x2160.
  std::uint64_t budget = std::max(256 * mb, 40 * mb + 90 * frame_bytes(width, height));
  // Unknown free memory (no /proc): the budget as it is.
  if (machine.available_bytes > 0) budget = std::min(budget, machine.available_bytes / 2);
  return budget;
}

EncoderPlan plan_encoder(Format format, int width, int height, const Machine& machine) {
  const std::uint64_t frame = frame_bytes(width, height);
  const std::uint64_t budget = encoder_budget(width, height, machine);
  const auto frames_in = [&](std::uint64_t bytes, std::uint64_t fixed) -> std::uint64_t {
    return bytes > fixed ? (bytes - fixed) / frame : 0;
  };
  const auto cores = static_cast<std::uint64_t>(machine.cores);
  EncoderPlan plan;
  switch (format) {
    case Format::mp4: {
      // Measured at 1440x1080 and 2880x2160: about 32 MB of our own, then in frames 16 of
      // x264's own, 4 for each frame of look-ahead and 8 for each thread.
      constexpr std::uint64_t own = 32 * mb, x264 = 16, per_lookahead = 4, per_thread = 8;
      constexpr int best_lookahead = 10;  // the veryfast preset's
      const std::uint64_t room = frames_in(budget, own);
      const std::uint64_t fixed = x264 + per_lookahead * best_lookahead;
      const std::uint64_t threads = room > fixed ? (room - fixed) / per_thread : 0;
      plan.threads = static_cast<int>(
          std::clamp<std::uint64_t>(threads, 1, std::min<std::uint64_t>(cores, 16)));
      plan.lookahead = best_lookahead;
      if (threads == 0) {
        const std::uint64_t spare = room > x264 + per_thread ? room - x264 - per_thread : 0;
        plan.lookahead =
            static_cast<int>(std::clamp<std::uint64_t>(spare / per_lookahead, 1, best_lookahead));
      }
      break;
    }
    case Format::webm: {
      // Measured at 720x400, 1440x1080 and 2880x2160: a VP9 encoder takes about 64 frames
      // of its own and 3 more for each of its threads. Runs side by side each hold their
      // two seconds of pictures and packets, about 45 MB, until they are written; one
      // encoder alone writes its frames as they come.
      constexpr std::uint64_t own = 32 * mb, per_encoder = 64, per_thread = 3, held = 45 * mb;
      const std::uint64_t room = budget > own ? budget - own : 0;
      const auto encoder_bytes = [&](std::uint64_t threads) {
        return (per_encoder + per_thread * threads) * frame;
      };
      // Four threads a run (its tiles); a core left for the show and the muxer.
      const std::uint64_t by_cores = std::max<std::uint64_t>(1, cores / 4);
      const std::uint64_t runs =
          std::min<std::uint64_t>({room / (encoder_bytes(4) + held), by_cores, 4});
      std::uint64_t threads = std::min<std::uint64_t>(cores, 4);
      if (runs <= 1) {
        threads = 1;
        while (threads < std::min<std::uint64_t>(cores, 8) && encoder_bytes(threads + 1) <= room) {
          ++threads;
        }
      }
      plan.threads = static_cast<int>(threads);
      plan.vp9_runs = static_cast<unsigned>(std::max<std::uint64_t>(runs, 1));
      break;
    }
    default:
      // FFV1 codes slices of each frame on as many threads, and keeps no frames between.
      plan.threads = static_cast<int>(std::min<std::uint64_t>(cores, 12));
      break;
  }
  return plan;
}

}  // namespace capture
