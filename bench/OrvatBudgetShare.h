#pragma once

#include <benchmark/benchmark.h>

// Each benchmark iteration renders one 64-frame vector. At 48 kHz a vector
// lasts 64 / 48000 s = 1333 us, the budget of the whole synth; this counter
// shows the share of it one iteration takes, in percent. (Built as an
// inverted rate, it is printed with a trailing "s"; the number is the
// percentage.)
inline void reportBudgetShare(benchmark::State& state)
{
  constexpr double kVectorSeconds = 64.0 / 48000.0;
  state.counters["budget_%"] = benchmark::Counter(static_cast<double>(state.iterations()) * kVectorSeconds / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
