// Drawing each stored screen into a cell buffer, the way the program does it on every page.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "screen/console.h"
#include "screen/crunch.h"
#include "screen/images.h"

namespace {

const std::array<const CrunchedImage*, 7> Images = {&ScreenTitle,  &ScreenPage1, &ScreenPage2,
                                                    &ScreenPage3,  &ScreenPage4, &ScreenPage5,
                                                    &ScreenClosing};

void DrawStoredScreen(benchmark::State& state) {
  const CrunchedImage& image = *Images[static_cast<std::size_t>(state.range(0))];
  std::array<std::uint8_t, TextCellBytes> cells{};
  for (auto _ : state) {
    DrawCrunchedImage(image.bytes, cells, image.length);
    benchmark::DoNotOptimize(cells.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.length);
  state.SetLabel(std::to_string(image.length) + " bytes");
}
// 0 title, 1 to 5 the pages, 6 closing.
BENCHMARK(DrawStoredScreen)->DenseRange(0, 6);

}  // namespace
