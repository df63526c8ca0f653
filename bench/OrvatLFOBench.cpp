#include <benchmark/benchmark.h>

#include "OrvatBudgetShare.h"
#include "OrvatLFO.h"

// The sine is the costliest shape; noise at 0.3 blends in the smoothed random
// rows, which are computed whatever the amount.
static void lfoShape(benchmark::State& state)
{
  orvat::OrvatLFO lfo;
  lfo.setSampleRate(48000.0f);
  lfo.clear();
  bl::SignalBlockArrayBase<float, orvat::OrvatLFO::kInputRows> in;
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    in.row(0)[n] = 3.0f / 48000.0f;
    in.row(1)[n] = 1.0f;
    in.row(2)[n] = 0.3f;
    in.row(3)[n] = static_cast<float>(state.range(0));
  }
  for (auto _ : state) benchmark::DoNotOptimize(lfo(in));
  reportBudgetShare(state);
}
BENCHMARK(lfoShape)->Unit(benchmark::kMicrosecond)->ArgName("shape")->DenseRange(0, 3);
