/*
 * Sets up eight voices of one module type and times how long they take to process one vector on
 * each path. Each lanes function builds a Voices block on the heap, fills the modules' settings
 * and the input rows, then hands the block to run, which reads the path from the benchmark
 * argument and loops. The rows are not rewritten between iterations, while the modules are the
 * same objects throughout, so their state carries on from one vector to the next.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "BLDSPDenormals.h"
#include "OrvatBenchNoise.h"
#include "OrvatBudgetShare.h"
#include "OrvatVoiceLanes.h"

// Each voice module for eight voices per 64-frame vector: eight calls of the
// per-voice module (path 0), the SSE2 lanes (1) and the AVX2 lanes (2, when
// the processor has them), on rows like those of eight held notes.
namespace
{
using orvat::VoiceLanes;
// Tied to the lane count because the pointer tables in Voices are handed whole to the lane calls.
constexpr int kVoices = VoiceLanes::kLanes;
// Used both for setSampleRate and for the rows given as a fraction of the rate, so the two stay in
// step if it changes.
constexpr float kRate = 48000.0f;

// Storage for both ways of calling: path 0 indexes the arrays directly, while the lanes take
// tables of pointers to the same elements. The pointers refer into the object itself, so a copied
// or moved Voices would still point at the old one; build it in place and pass it by reference.
template <typename Module>
struct Voices
{
  std::array<Module, kVoices> modules;
  std::array<typename Module::Inputs, kVoices> in;
  std::array<typename Module::Outputs, kVoices> out;
  std::array<Module*, kVoices> modulePointers;
  std::array<const typename Module::Inputs*, kVoices> inputPointers;
  std::array<typename Module::Outputs*, kVoices> outputPointers;

  Voices()
  {
    for (int v = 0; v < kVoices; ++v)
    {
      modulePointers[v] = &modules[v];
      inputPointers[v] = &in[v];
      outputPointers[v] = &out[v];
    }
  }
};

// Path 0 runs the modules one by one; otherwise call runs the lanes.
template <typename Module, typename Call>
void run(benchmark::State& state, Voices<Module>& voices, Call call)
{
  // Lives until run returns, so it covers the timed loop on every path.
  bl::DenormalGuard guard;
  const auto path = state.range(0);
  // Checked before make, so AVX2 lanes are not requested on a processor that reports no support.
  // Only this run is marked as an error; paths 0 and 1 still report.
  if (path == 2 && !VoiceLanes::processorHasAVX2())
  {
    state.SkipWithError("no AVX2");
    return;
  }
  // Path 0 gets SSE2 lanes too but does not call them. They are made before the loop, so their
  // construction is not timed.
  const std::unique_ptr<VoiceLanes> lanes =
      VoiceLanes::make(path == 2 ? VoiceLanes::InstructionSet::avx2 : VoiceLanes::InstructionSet::sse2);
  for (auto _ : state)
  {
    if (path == 0)
      for (int v = 0; v < kVoices; ++v) voices.out[v] = voices.modules[v](voices.in[v]);
    else
      call(*lanes, voices);
    // Exposes the output's address so that the compiler has to treat the results as used.
    benchmark::DoNotOptimize(voices.out[0].data());
  }
  reportBudgetShare(state);
}

void lanesFilter(benchmark::State& state)
{
  using Filter = orvat::OrvatFilter;
  auto voices = std::make_unique<Voices<Filter>>();
  for (int v = 0; v < kVoices; ++v)
  {
    Filter::Inputs& in = voices->in[v];
    fillNoise(in.row(Filter::kAudioRow), static_cast<std::uint32_t>(v + 1));
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      // The cutoff is a fraction of the sample rate: 500 / 48000 = 0.0104 for voice 0, up to 2600
      // / 48000 = 0.0542 for voice 7.
      in.row(Filter::kCutoffRow)[k] = (500.0f + 300.0f * static_cast<float>(v)) / kRate;
      in.row(Filter::kResonanceRow)[k] = 0.5f;
      in.row(Filter::kMixRow)[k] = -1.0f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Filter>& x) {
    lanes.filter(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void lanesGate(benchmark::State& state)
{
  using Gate = orvat::OrvatGate;
  auto voices = std::make_unique<Voices<Gate>>();
  for (int v = 0; v < kVoices; ++v)
  {
    voices->modules[v].setFilterMode(orvat::GateFilterMode::lopass);
    voices->modules[v].setSampleRate(kRate);
    Gate::Inputs& in = voices->in[v];
    fillNoise(in.row(Gate::kAudioRow), static_cast<std::uint32_t>(v + 1));
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      in.row(Gate::kControl1Row)[k] = 0.5f;
      // Runs from 0 for voice 0 to 0.7 for voice 7, so no two lanes have the same control values.
      in.row(Gate::kControl2Row)[k] = 0.1f * static_cast<float>(v);
      in.row(Gate::kResonanceRow)[k] = 0.5f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Gate>& x) {
    lanes.gate(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void lanesOscillator(benchmark::State& state)
{
  using Osc = orvat::OrvatOscillator;
  auto voices = std::make_unique<Voices<Osc>>();
  for (int v = 0; v < kVoices; ++v)
  {
    voices->modules[v].setSampleRate(kRate);
    voices->modules[v].clear();
    Osc::Inputs& in = voices->in[v];
    // 110 Hz up in minor thirds, with index, timbre and some square.
    const float carrier = 110.0f * std::exp2(static_cast<float>(v) * 0.25f) / kRate;
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      in.row(Osc::kNoiseRow)[k] = 0.1f;
      in.row(Osc::kRatioRow)[k] = 1.5f;
      in.row(Osc::kOffsetRow)[k] = 0.0f;
      in.row(Osc::kIndexRow)[k] = 2.0f;
      in.row(Osc::kTimbreRow)[k] = 0.4f;
      // Four steps make an octave: voice 4 is at 220 Hz, or 0.00458 cycles per frame, and voice 7
      // at about 370 Hz, or 0.00771.
      in.row(Osc::kCarrierRow)[k] = carrier;
      in.row(Osc::kLinearFMRow)[k] = 0.0f;
      in.row(Osc::kWaveshapeRow)[k] = -0.3f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Osc>& x) {
    lanes.oscillator(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0, true);
  });
}

void lanesEnvelope(benchmark::State& state)
{
  using Env = orvat::OrvatEnvelope;
  auto voices = std::make_unique<Voices<Env>>();
  for (int v = 0; v < kVoices; ++v)
  {
    voices->modules[v].setSampleRate(kRate);
    Env::Inputs& in = voices->in[v];
    // Notes of different lengths: the voices are in different stages.
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      // Voice 0 never sees the gate open, voice 1 has it for 8 frames and voice 7 for 56. As the
      // same row is fed every iteration, voices 1 to 7 get a new gate at each vector start.
      in.row(Env::kGateRow)[k] = k < 8 * static_cast<std::size_t>(v) ? 0.8f : 0.0f;
      in.row(Env::kAttackRow)[k] = 0.01f;
      in.row(Env::kDecayRow)[k] = 0.3f;
      in.row(Env::kSustainRow)[k] = 0.5f;
      in.row(Env::kReleaseRow)[k] = 0.5f;
      in.row(Env::kVelocityRow)[k] = 0.8f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Env>& x) {
    lanes.envelope(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void lanesDelay(benchmark::State& state)
{
  using Delay = orvat::OrvatDelay;
  auto voices = std::make_unique<Voices<Delay>>();
  for (int v = 0; v < kVoices; ++v)
  {
    voices->modules[v].setSampleRate(kRate);
    Delay::Inputs& in = voices->in[v];
    fillNoise(in.row(Delay::kAudioRow), static_cast<std::uint32_t>(v + 1));
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      // Not divided by kRate, unlike the cutoff, carrier and LFO rows: 110 for voice 0 up to 390
      // for voice 7.
      in.row(Delay::kFrequencyRow)[k] = 110.0f + 40.0f * static_cast<float>(v);
      in.row(Delay::kFeedbackRow)[k] = 0.9f;
      in.row(Delay::kDriveRow)[k] = 0.5f;
      in.row(Delay::kPeakFrequencyRow)[k] = 1000.0f;
      in.row(Delay::kPeakAmountRow)[k] = 2.0f;
      in.row(Delay::kInputGainRow)[k] = 0.5f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Delay>& x) {
    lanes.delay(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void lanesLFO(benchmark::State& state)
{
  using LFO = orvat::OrvatLFO;
  auto voices = std::make_unique<Voices<LFO>>();
  for (int v = 0; v < kVoices; ++v)
  {
    voices->modules[v].setSampleRate(kRate);
    voices->modules[v].clear();
    LFO::Inputs& in = voices->in[v];
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      // From 1 Hz for voice 0, a cycle of 750 vectors, to 8 Hz for voice 7, a cycle of 93.75.
      in.row(LFO::kFrequencyRow)[k] = (1.0f + static_cast<float>(v)) / kRate;
      in.row(LFO::kLevelRow)[k] = 1.0f;
      in.row(LFO::kNoiseAmountRow)[k] = 0.2f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<LFO>& x) {
    lanes.lfo(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void lanesSequencer(benchmark::State& state)
{
  using Seq = orvat::OrvatSequencer;
  // Static because the sequencers keep raw pointers to these arrays, which must outlive them. All
  // eight voices share one set.
  static std::array<float, 16> values{}, pulses{}, none{};
  for (std::size_t i = 0; i < 16; ++i)
  {
    values[i] = static_cast<float>(i % 5) * 0.1f;
    // Steps 0, 3, 6, 9, 12 and 15 are rests, leaving ten pulses in sixteen steps.
    pulses[i] = i % 3 ? 1.0f : 0.0f;
  }
  auto voices = std::make_unique<Voices<Seq>>();
  for (int v = 0; v < kVoices; ++v)
  {
    Seq& seq = voices->modules[v];
    // Comes before the pointers and loop settings are written, so it cannot undo them.
    seq.clear();
    auto& s = seq.stepSequencer.sequence;
    s.values = values.data();
    s.pulses = pulses.data();
    s.accents = none.data();
    s.ties = none.data();
    seq.stepSequencer.loopOn = true;
    seq.stepSequencer.loop.restartNow = 1.0f;
    Seq::Inputs& in = voices->in[v];
    // 120 bpm sixteenths: a 16-step cycle per 2 s.
    for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    {
      // A cycle is 96000 frames, so a step lasts 6000 frames or 93.75 vectors, and most timed
      // calls contain no step change.
      in.row(Seq::kRateRow)[k] = 0.5f / kRate;
      in.row(Seq::kStepsRow)[k] = 16.0f;
    }
  }
  run(state, *voices, [](VoiceLanes& lanes, Voices<Seq>& x) {
    lanes.sequencer(x.modulePointers.data(), x.inputPointers.data(), x.outputPointers.data(), 0);
  });
}

void paths(benchmark::internal::Benchmark* b)
{
  // The argument becomes state.range(0) in run, which needs it: a benchmark registered without
  // Apply(paths) would have no path to read.
  b->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}
}  // namespace

BENCHMARK(lanesFilter)->Apply(paths);
BENCHMARK(lanesGate)->Apply(paths);
BENCHMARK(lanesOscillator)->Apply(paths);
BENCHMARK(lanesEnvelope)->Apply(paths);
BENCHMARK(lanesDelay)->Apply(paths);
BENCHMARK(lanesLFO)->Apply(paths);
BENCHMARK(lanesSequencer)->Apply(paths);
