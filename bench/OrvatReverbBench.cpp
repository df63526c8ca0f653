#include <benchmark/benchmark.h>

#include "OrvatBudgetShare.h"
#include "OrvatReverb.h"

// Noise in; the argument says whether the size keeps moving (lengths change
// every block) or stands.
static void reverbNoise(benchmark::State& state)
{
  orvat::OrvatReverb r;
  r.setSampleRate(48000.0f);
  bl::DSPVector in;
  std::uint32_t seed = 1;
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    seed = seed * 1664525u + 1013904223u;
    in[n] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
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
