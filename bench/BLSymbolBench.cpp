#include <benchmark/benchmark.h>

#include "BLPath.h"

// Making a symbol from text that is already registered: one hash, one shared
// lock and one lookup.
static void symbolFromKnownText(benchmark::State& state)
{
  bl::Symbol warm("set_param");
  for (auto _ : state) benchmark::DoNotOptimize(bl::Symbol("set_param"));
}
BENCHMARK(symbolFromKnownText);

// Hash-only paths are what the audio thread may make.
static void hashOnlyPath(benchmark::State& state)
{
  for (auto _ : state) benchmark::DoNotOptimize(bl::hashOnlyPath("osc/pitch/lfo/rate"));
}
BENCHMARK(hashOnlyPath);
