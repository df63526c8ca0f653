#include <benchmark/benchmark.h>

#include "OrvatBenchNoise.h"
#include "OrvatBudgetShare.h"
#include "OrvatReverb.h"

// Noise in; the argument says whether the size keeps moving (lengths change
// every block) or stands.
static void reverbNoise(benchmark::State& state)
{
  orvat::OrvatReverb r;
  r.setSampleRate(48000.0f);
  bl::DSPVector in;
  fillNoise(in.data());
  const bool moving = state.range(0) != 0;
  std::size_t block = 0;
  for (auto _ : state)
  {
    const float size = moving ? 0.3f + 0.4f * static_cast<float>((block++ / 100) % 2) : 0.5f;
    benchmark::DoNotOptimize(r(in, size));
  }
  reportBudgetShare(state);
}
BENCHMARK(reverbNoise)->Unit(benchmark::kMicrosecond)->ArgName("moving")->Arg(0)->Arg(1);

// The send at 0: silence in from the start, the size standing.
static void reverbSilence(benchmark::State& state)
{
  orvat::OrvatReverb r;
  r.setSampleRate(48000.0f);
  const bl::DSPVector in;
  for (auto _ : state) benchmark::DoNotOptimize(r(in, 0.5f));
  reportBudgetShare(state);
}
BENCHMARK(reverbSilence)->Unit(benchmark::kMicrosecond);
