#include <benchmark/benchmark.h>

#include <array>

#include "OrvatBudgetShare.h"
#include "OrvatSequencer.h"

// A running 16-step sequence at 8 steps per second with glide, accents and
// ties; the argument picks the delays: none (the shared-head case), or
// different value and pulse delays (three heads, the costliest case).
static void sequencerRunning(benchmark::State& state)
{
  std::array<float, 16> values{}, changes{}, pulses{}, accents{}, ties{};
  for (std::size_t i = 0; i < 16; ++i)
  {
    values[i] = static_cast<float>(i % 5) * 0.1f;
    pulses[i] = i % 3 ? 1.0f : 0.0f;
    accents[i] = i % 4 == 0 ? 1.0f : 0.0f;
    ties[i] = i % 7 == 0 ? 1.0f : 0.0f;
  }
  orvat::OrvatSequencer seq;
  seq.clear();
  seq.tieSlideSamples = 2400.0f;
  auto& s = seq.stepSequencer.sequence;
  s.values = values.data();
  s.valueChanges = changes.data();
  s.pulses = pulses.data();
  s.accents = accents.data();
  s.ties = ties.data();
  s.noGlide = false;
  s.glideRate = 8.0f;
  s.accentBase = 1.5f;
  s.accentStep = 0.125f;
  const bool delayed = state.range(0) != 0;
  s.valueDelay = delayed ? 1.0f : 0.0f;
  s.pulseDelay = delayed ? 2.5f : 0.0f;
  seq.stepSequencer.loopOn = true;
  seq.stepSequencer.loop.restartNow = 1.0f;

  bl::SignalBlockArrayBase<float, orvat::OrvatSequencer::kInputRows> in;
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    in.row(0)[n] = 0.5f / 48000.0f;
    in.row(1)[n] = 16.0f;
  }
  for (auto _ : state) benchmark::DoNotOptimize(seq(in));
  reportBudgetShare(state);
}
BENCHMARK(sequencerRunning)->Unit(benchmark::kMicrosecond)->ArgName("delays")->Arg(0)->Arg(1);
