// The video encoders' threads, look-ahead and VP9 runs, chosen to fit the machine.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <utility>

#include "capture/video/resources.h"

namespace {

using capture::EncoderPlan;
using capture::Format;
using capture::Machine;

constexpr std::uint64_t mb = 1 << 20;
constexpr std::uint64_t gb = 1024 * mb;

struct PlanCase {
  const char* name;
  Format format;
  int width, height;
  Machine machine;
  int max_threads;  // at most
  unsigned min_runs, max_runs;
};

class EncoderPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(EncoderPlanTest, FitsTheCoresAndTheBudget) {
  const PlanCase& c = GetParam();
  const EncoderPlan plan = capture::plan_encoder(c.format, c.width, c.height, c.machine);
  EXPECT_GE(plan.threads, 1);
  EXPECT_LE(plan.threads, c.max_threads);
  EXPECT_LE(plan.threads, static_cast<int>(c.machine.cores));
  EXPECT_GE(plan.vp9_runs, c.min_runs);
  EXPECT_LE(plan.vp9_runs, c.max_runs);
  if (c.format == Format::mp4) {
    EXPECT_GE(plan.lookahead, 1);
    EXPECT_LE(plan.lookahead, 10);
  }
  const std::uint64_t budget = capture::encoder_budget(c.width, c.height, c.machine);
  EXPECT_LE(budget, c.machine.available_bytes / 2);
  if (c.width * c.height <= 1440 * 1080) {
    EXPECT_LE(budget, 256 * mb);
  }
  EXPECT_LE(budget, 1 * gb);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, EncoderPlanTest,
    ::testing::Values(
        // A large machine: at 1440x1080 still a few x264 threads and one VP9 encoder.
        PlanCase{"mp4_1080_many_cores", Format::mp4, 1440, 1080, {32, 64 * gb}, 6, 1, 1},
        PlanCase{"webm_1080_many_cores", Format::webm, 1440, 1080, {32, 64 * gb}, 8, 1, 1},
        PlanCase{"mkv_400_many_cores", Format::mkv, 720, 400, {32, 64 * gb}, 12, 1, 1},
        // At 720x400 VP9 runs side by side, one for every four cores.
        PlanCase{"webm_400_many_cores", Format::webm, 720, 400, {16, 64 * gb}, 4, 2, 4},
        // Two cores: two threads at most.
        PlanCase{"mp4_1080_two_cores", Format::mp4, 1440, 1080, {2, 64 * gb}, 2, 1, 1},
        PlanCase{"webm_1080_two_cores", Format::webm, 1440, 1080, {2, 64 * gb}, 2, 1, 1},
        // Little memory free: one thread, less look-ahead.
        PlanCase{"mp4_2160_little_memory", Format::mp4, 2880, 2160, {16, 512 * mb}, 1, 1, 1},
        PlanCase{"webm_2160_little_memory", Format::webm, 2880, 2160, {16, 512 * mb}, 1, 1, 1},
        PlanCase{"mp4_2160_plenty", Format::mp4, 2880, 2160, {16, 64 * gb}, 6, 1, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// With little memory free x264 gives up look-ahead before it would exceed the budget.
TEST(EncoderPlan, LittleMemoryShortensX264sLookAhead) {
  const EncoderPlan plenty = capture::plan_encoder(Format::mp4, 2880, 2160, {16, 64 * gb});
  const EncoderPlan little = capture::plan_encoder(Format::mp4, 2880, 2160, {16, 512 * mb});
  EXPECT_EQ(plenty.lookahead, 10);
  EXPECT_LT(little.lookahead, 10);
}

// VP9's runs side by side, each with its threads, never take more threads than the cores: on
// two and four cores, and on any count up to 16, at every size.
TEST(EncoderPlan, Vp9RunsTimesThreadsFitTheCores) {
  for (unsigned cores = 1; cores <= 16; ++cores) {
    for (const auto& [width, height] :
         {std::pair{720, 400}, std::pair{1440, 1080}, std::pair{2880, 2160}}) {
      const EncoderPlan plan = capture::plan_encoder(Format::webm, width, height, {cores, 64 * gb});
      EXPECT_LE(plan.vp9_runs * static_cast<unsigned>(plan.threads), cores)
          << width << "x" << height << " on " << cores << " cores: " << plan.vp9_runs << " runs of "
          << plan.threads;
    }
  }
  const EncoderPlan two = capture::plan_encoder(Format::webm, 720, 400, {2, 64 * gb});
  const EncoderPlan four = capture::plan_encoder(Format::webm, 720, 400, {4, 64 * gb});
  EXPECT_EQ(two.vp9_runs * static_cast<unsigned>(two.threads), 2u);
  EXPECT_EQ(four.vp9_runs * static_cast<unsigned>(four.threads), 4u);
}

// A limit on the address space (ulimit -v) or on data counts as memory that is not free: the
// machine this process finds under one has no more than the room left below it.
TEST(EncoderPlan, AnAddressSpaceOrDataLimitCountsAsTheMemoryFree) {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    SCOPED_TRACE(resource == RLIMIT_AS ? "RLIMIT_AS" : "RLIMIT_DATA");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The limit 300 MB above what it counts now (all mappings; data and stack): the room is
      // at most that.
      std::ifstream statm("/proc/self/statm");
      rlim_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
      statm >> size >> resident >> shared >> text >> lib >> data;
      const rlim_t used =
          static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) * (resource == RLIMIT_AS ? size : data);
      const rlimit limit{used + 300 * mb, RLIM_INFINITY};
      if (::setrlimit(resource, &limit) != 0) ::_exit(2);
      const Machine machine = capture::this_machine();
      ::_exit(machine.available_bytes > 0 && machine.available_bytes <= 300 * mb ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Under such a limit the plan is smaller: 300 MB at 2880x2160 holds one x264 thread.
  EXPECT_EQ(capture::plan_encoder(Format::mp4, 2880, 2160, {16, 300 * mb}).threads, 1);
}

}  // namespace
