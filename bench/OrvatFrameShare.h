#pragma once

#include <benchmark/benchmark.h>

// The editor draws at 60 frames per second, 16.7 ms a frame. This counter
// shows the share of one frame that an iteration takes, in percent (built as
// an inverted rate, it is printed with a trailing "s"; the number is the
// percentage).
inline void reportFrameShare(benchmark::State& state)
{
  constexpr double kFrameSeconds = 1.0 / 60.0;
  state.counters["frame_%"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
