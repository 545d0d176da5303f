// How long one 720x400 picture of the text screen takes: the window draws one every refresh
// and the GIF capture one per frame.

#include <benchmark/benchmark.h>

#include <memory>

#include "console/screen.h"
#include "console/vga/raster.h"

namespace {

void BM_RasteriseFullScreen(benchmark::State& state) {
  // Every cell a different glyph and attribute, half of them blinking.
  console::Memory memory{};
  for (std::size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = static_cast<std::uint8_t>(i * 7);
    memory[i + 1] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  auto picture = std::make_unique<console::vga::Picture>();
  bool visible = true;
  for (auto _ : state) {
    console::vga::rasterise(memory, console::Cursor{3, 0}, {visible, visible}, *picture);
    benchmark::DoNotOptimize(picture->data());
    benchmark::ClobberMemory();
    visible = !visible;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RasteriseFullScreen);

}  // namespace

BENCHMARK_MAIN();
