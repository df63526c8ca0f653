#include <benchmark/benchmark.h>

#include <cmath>

#include "OrvatBenchNoise.h"
#include "OrvatBudgetShare.h"
#include "OrvatDelay.h"

// A ringing string at 220 Hz with a slowly moving pitch and peak, fed with
// a decaying noise burst: every row of the loop is busy.
static void delayRingingString(benchmark::State& state)
{
  orvat::OrvatDelay d;
  d.setSampleRate(48000.0f);
  bl::SignalBlockArrayBase<float, orvat::OrvatDelay::kInputRows> in;
  fillNoise(in.row(0));
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    in.row(1)[n] = 220.0f;
    in.row(2)[n] = 0.97f;
    in.row(3)[n] = 0.5f;
    in.row(4)[n] = 1500.0f;
    in.row(5)[n] = 3.0f;
    in.row(6)[n] = 0.3f;
    in.row(7)[n] = 0.05f * std::sin(0.1f * static_cast<float>(n));
    in.row(8)[n] = 0.5f;
  }
  for (auto _ : state) benchmark::DoNotOptimize(d(in));
  reportBudgetShare(state);
}
BENCHMARK(delayRingingString)->Unit(benchmark::kMicrosecond);
