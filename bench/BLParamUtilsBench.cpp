#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BLAudioContext.h"
#include "BLParamUtils.h"
#include "BLParameterStore.h"
#include "OrvatBudgetShare.h"

// The per-parameter modulation step of the synth: 73 modulated parameters,
// one processModulation each per 64-frame vector. At 48 kHz a vector lasts
// 64 / 48000 s = 1333 us; the goal for all 73 is 0.4 % of that, 5.3 us.
// One iteration is one vector.

namespace
{
constexpr int kModulated = 73;
constexpr float kSampleRate = 48000.0f;
// Whole vectors in 25 ms: 48000 * 0.025 / 64 = 18.75 -> 18.
constexpr int kRampLength = 18;

void describe(bl::ParameterStore& store, const std::string& path, bl::PropertyTree description, float real)
{
  const bl::Path p = bl::runtimePath(path.c_str());
  bl::setParameterInfo(store, p, description);
  store.setFromRealValue(p, bl::Value(real));
}

// About the synth's tree: 14 modules of 6 to 8 parameters, 73 of them with
// their LFO, learn, lock and meter sub-parameters, every third logarithmic.
struct SynthLike
{
  bl::ParameterStore store;
  std::vector<bl::ParamUtils> modulation;

  SynthLike()
  {
    int made = 0;
    for (int m = 0; m < 14; ++m)
    {
      for (int p = 0; p < 8 && made < kModulated; ++p, ++made)
      {
        const std::string base = "module" + std::to_string(m) + "/param" + std::to_string(p);
        if (made % 3 == 0)
          describe(store, base, {{"range", {20.0f, 20000.0f}}, {"log", 1}}, 1000.0f);
        else
          describe(store, base, {{"range", {-1.0f, 1.0f}}}, 0.1f * static_cast<float>(p));
        describe(store, base + "/lfo/shape", {{"units", "list"}, {"listitems", "sine/saw/square/tri/noise"}},
                 static_cast<float>(made % 5));
        describe(store, base + "/lfo/rate", {{"range", {0.01f, 40.0f}}, {"log", 1}},
                 0.5f + 0.1f * static_cast<float>(p));
        describe(store, base + "/lfo/ratio", {{"range", {0.0625f, 16.0f}}, {"log", 1}}, 0.25f);
        describe(store, base + "/lfo/amount", {{"range", {0.0f, 1.0f}}}, made % 2 ? 0.2f : 0.0f);
        describe(store, base + "/lfo/sync", {{"units", "list"}, {"listitems", "free/sync"}},
                 static_cast<float>(made % 2));
        describe(store, base + "/learn/input", {}, 0.3f);
        describe(store, base + "/learn/amount", {{"range", {-1.0f, 1.0f}}}, 0.0f);
        describe(store, base + "/lock", {{"units", "list"}, {"listitems", "off/on"}}, 0.0f);
        describe(store, base + "/meter", {}, 0.0f);
        modulation.emplace_back(bl::runtimePath(base.c_str()));
      }
      describe(store, "module" + std::to_string(m) + "/plain", {}, 0.0f);
    }
  }
};

void run(benchmark::State& state, bool transportRunning)
{
  SynthLike synth;
  bl::AudioContext::ProcessTime time;
  time.isRunning = transportRunning;
  // 120 beats per minute: 120 / (48000 * 60) quarter notes per sample.
  time.quarterNotesPerSample = transportRunning ? 120.0 / (48000.0 * 60.0) : 0.0;
  bl::ParamLFOClock clock;
  float sum = 0.0f;
  for (auto _ : state)
  {
    clock.advance(time, 1.0f / kSampleRate);
    for (bl::ParamUtils& m : synth.modulation) sum += m.processModulation(synth.store, clock, kRampLength);
    time.vectorStartPosition += 64.0 * time.quarterNotesPerSample;
  }
  benchmark::DoNotOptimize(sum);
  reportBudgetShare(state);
}
}  // namespace

static void paramModulation73Stopped(benchmark::State& state)
{
  run(state, false);
}
BENCHMARK(paramModulation73Stopped);

static void paramModulation73Playing(benchmark::State& state)
{
  run(state, true);
}
BENCHMARK(paramModulation73Playing);
