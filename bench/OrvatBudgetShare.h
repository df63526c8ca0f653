#pragma once

#include <benchmark/benchmark.h>

// At 48 kHz a 64-frame vector lasts 64 / 48000 s = 1333 us, the budget of the
// whole synth for it. This counter shows the share of that budget one vector
// takes, in percent, for a benchmark whose iterations render
// vectorsPerIteration vectors each. (Built as an inverted rate, it is printed
// with a trailing "s"; the number is the percentage.)
inline void reportBudgetShare(benchmark::State& state, double vectorsPerIteration = 1.0)
{
  constexpr double kVectorSeconds = 64.0 / 48000.0;
  state.counters["budget_%"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * vectorsPerIteration * kVectorSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
