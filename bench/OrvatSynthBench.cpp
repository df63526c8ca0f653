#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "BLAudioContext.h"
#include "MTSLibrary.h"
#include "OrvatBudgetShare.h"
#include "OrvatSynth.h"

// The whole synth through the processor alone: 10 s at 48 kHz in host blocks
// of 512 frames, "input/voices" 8 with 8 held notes, on the default patch and
// with every patch cord set, with the voices on their own (path 0, the
// reference) or in the SSE2 (1) or AVX2 (2) lanes. The build picks the AVX2
// lanes when the processor has them, else the SSE2 ones.

namespace
{
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr double kSeconds = 10.0;
constexpr std::size_t kBlocks = static_cast<std::size_t>(kSeconds * kRate) / kBlock;
constexpr double kVectors = static_cast<double>(kBlocks * kBlock / bl::kFramesPerVector);

struct Bench
{
  explicit Bench(bool everyCord, bool editorShown, std::int64_t path = 2, int notes = 8) : context(0, 4, 1)
  {
    using orvat::VoiceLanes;
    if (path == 0) synth->voiceLanes = nullptr;
    if (path == 1) synth->voiceLanes = VoiceLanes::make(VoiceLanes::InstructionSet::sse2);
    context.resizeBuffers(0, 4, kBlock, 1);
    context.setSampleRate(kRate);
    context.getEventsToSignals(0).setPolyphony(orvat::OrvatSynth::kMaxVoices);
    context.clear();
    synth->setSampleRate(kRate);
    synth->setParameter(bl::runtimePath("input/voices"), bl::Value(8));
    if (everyCord)
    {
      std::vector<std::uint8_t> bytes(orvat::kNumPatcherMatrixWords * 8, 0);
      for (int row = 0; row < orvat::kNumPatcherSources; ++row)
        for (int b = 0; b < orvat::kNumPatcherDestinations / 8; ++b)
          bytes[static_cast<std::size_t>(row * 8 + b)] = 0xFF;
      synth->setParameter(bl::runtimePath("patcher_matrix"), bl::Value(bytes.data(), bytes.size()));
    }
    synth->viewVisible = editorShown;
    for (auto& o : out) o.resize(kBlock);
    // The first block sets the voices; then the notes are held throughout.
    renderBlock();
    for (int n = 0; n < notes; ++n)
    {
      bl::Event e;
      e.type = bl::Event::kNoteOn;
      e.channel = 1;
      e.key = static_cast<std::uint16_t>(48 + 3 * n);
      e.value1 = e.key;
      e.value2 = 0.8f;
      context.addInputEvent(e, 0);
    }
  }

  template <typename ProcessVector>
  void renderBlock(ProcessVector&& processVector)
  {
    float* outputs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    context.process(nullptr, outputs, kBlock, processVector);
  }
  void renderBlock()
  {
    renderBlock([this](bl::AudioContext* c) { synth->processBlock(c->inputs, c->outputs, c); });
  }

  mtsesp::Library noMTS;
  std::unique_ptr<orvat::OrvatSynth> synth = std::make_unique<orvat::OrvatSynth>(noMTS);
  bl::AudioContext context;
  std::array<std::vector<float>, 4> out;
};

void reportRealTime(benchmark::State& state)
{
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
  reportBudgetShare(state, kVectors);
}

// The default patch, every cord set, and the default patch with the editor
// shown (its published signals and meters written).
void threeCases(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"every_cord", "editor"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
}

// Each path on the default patch and with every cord, then the editor shown
// on the build's choice of path.
void pathCases(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"every_cord", "editor", "path"});
  for (int path = 0; path < 3; ++path) b->Args({0, 0, path})->Args({1, 0, path});
  b->Args({0, 1, 2})->Unit(benchmark::kMillisecond);
}

void BM_SynthWhole(benchmark::State& state)
{
  if (state.range(2) == 2 && !orvat::VoiceLanes::processorHasAVX2())
  {
    state.SkipWithError("no AVX2");
    return;
  }
  Bench bench(state.range(0) != 0, state.range(1) != 0, state.range(2));
  for (auto _ : state)
  {
    for (std::size_t b = 0; b < kBlocks; ++b) bench.renderBlock();
    benchmark::DoNotOptimize(bench.out[0].data());
  }
  reportRealTime(state);
}
BENCHMARK(BM_SynthWhole)->Apply(pathCases)->Iterations(3);

// The default patch on the build's choice of path with 8, 1 and 0 of the
// 8 voices sounding: what idle voices cost.
void BM_SynthNotes(benchmark::State& state)
{
  Bench bench(false, false, 2, static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    for (std::size_t b = 0; b < kBlocks; ++b) bench.renderBlock();
    benchmark::DoNotOptimize(bench.out[0].data());
  }
  reportRealTime(state);
}
BENCHMARK(BM_SynthNotes)->ArgName("notes")->Arg(8)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same run with each stage timed on its own: the share of each in the
// vector budget (us per vector / 1333 us). The clock reads add about 1 us
// per vector in all.
void BM_SynthStages(benchmark::State& state)
{
  enum Stage
  {
    kBlockStart,  // requests, hand-overs, modulated rows, amounts, step data
    kSources,     // per voice: set-up, sequencer, LFO, envelopes
    kCords,
    kOscillator,
    kGate,
    kDelay,
    kFilter,
    kOutput,  // per voice placement, then output gain and the scope
    kSignals,
    kReverb,
    kStages
  };
  static constexpr const char* kNames[kStages] = {"block_start", "sources", "cords",  "oscillator", "gate",
                                                  "delay",       "filter",  "output", "signals",    "reverb"};
  using Clock = std::chrono::steady_clock;
  Bench bench(state.range(0) != 0, state.range(1) != 0, 0);
  orvat::OrvatSynth& synth = *bench.synth;
  std::array<double, kStages> seconds{};
  double vectors = 0.0;

  const auto vector = [&](bl::AudioContext* c) {
    Clock::time_point t = Clock::now();
    const auto lap = [&](Stage s) {
      const Clock::time_point now = Clock::now();
      seconds[s] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    synth.beginBlock(*c, c->outputs);
    lap(kBlockStart);
    for (int v = 0; v < synth.voiceCount; ++v)
    {
      orvat::OrvatSynth::VoiceDSP& voice = synth.voices[static_cast<std::size_t>(v)];
      synth.runVoiceSources(voice, c->getInputVoice(static_cast<std::size_t>(v), 0), *c);
      lap(kSources);
      synth.runVoiceCords(voice);
      lap(kCords);
      synth.runVoiceOscillator(voice);
      lap(kOscillator);
      synth.runVoiceGate(voice);
      lap(kGate);
      synth.runVoiceDelay(voice);
      lap(kDelay);
      synth.runVoiceFilter(voice);
      lap(kFilter);
      synth.runVoiceOutput(voice, v, c->outputs);
      lap(kOutput);
    }
    synth.publishBlockSignals(*c);
    lap(kSignals);
    synth.runReverb(c->outputs);
    lap(kReverb);
    synth.applyOutputGain(c->outputs);
    synth.publishOutputScope(c->outputs);
    lap(kOutput);
    vectors += 1.0;
  };

  for (auto _ : state)
  {
    for (std::size_t b = 0; b < kBlocks; ++b) bench.renderBlock(vector);
    benchmark::DoNotOptimize(bench.out[0].data());
  }
  constexpr double kBudgetMicroseconds = 64.0 / kRate * 1e6;
  double nonModule = 0.0;
  for (int s = 0; s < kStages; ++s)
  {
    const double microseconds = seconds[static_cast<std::size_t>(s)] / vectors * 1e6;
    state.counters[std::string(kNames[s]) + "_%"] = microseconds / kBudgetMicroseconds * 100.0;
    if (s == kBlockStart || s == kCords || s == kOutput || s == kSignals) nonModule += microseconds;
  }
  // What is not module DSP: modulation, cords, placement and output, signals.
  state.counters["not_module_%"] = nonModule / kBudgetMicroseconds * 100.0;
}
BENCHMARK(BM_SynthStages)->Apply(threeCases)->Iterations(2);
}  // namespace
