// How fast the intro runs on the headless console: one fire frame, and a whole show.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/show.h"
#include "console/backend.h"
#include "console/console.h"
#include "intro/osmer.h"

namespace {

// Each key test is one benchmark iteration: the fire draws a frame until the benchmark
// has seen enough.
class IterationKey final : public console::Backend {
 public:
  explicit IterationKey(benchmark::State& state) : state_(state) {}
  void delay(unsigned) override {}
  bool key_waiting() override { return !state_.KeepRunning(); }

 private:
  benchmark::State& state_;
};

void FireFrame(benchmark::State& state) {
  IterationKey key(state);
  console::start(key);
  intro::fleimi();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FireFrame);

// A show's state is static, so each run is a fresh child process; the figure includes the
// fork, a few hundred microseconds.
void WholeShow(benchmark::State& state) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      capture::run_to({capture::Point::Kind::end, frames});
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}
BENCHMARK(WholeShow)->Arg(0)->Arg(700)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
