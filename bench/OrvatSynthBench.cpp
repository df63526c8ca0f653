#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BLAudioContext.h"
#include "BLPatcherMatrix.h"
#include "MTSLibrary.h"
#include "OrvatBudgetShare.h"
#include "OrvatSynth.h"
#include "OrvatVoiceEngine.h"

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
    if (path == 0) synth->engine().useLanes(nullptr);
    if (path == 1) synth->engine().useLanes(VoiceLanes::make(VoiceLanes::InstructionSet::sse2));
    context.resizeBuffers(0, 4, kBlock, 1);
    context.setSampleRate(kRate);
    context.getEventsToSignals(0).setPolyphony(orvat::OrvatSynth::kMaxVoices);
    context.clear();
    synth->setSampleRate(kRate);
    synth->setParameter(bl::runtimePath("input/voices"), bl::Value(8));
    if (everyCord)
    {
      bl::PatcherMatrixRows rows{};
      for (int source = 0; source < orvat::kNumPatcherSources; ++source)
        for (int destination = 0; destination < orvat::kNumPatcherDestinations; ++destination)
          bl::setCord(rows, source, destination);
      synth->setParameter(bl::runtimePath("patcher_matrix"), bl::patcherMatrixValue(rows));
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

// Path 2 is the AVX2 lanes: a processor without AVX2 skips it.
bool skippedWithoutAVX2(benchmark::State& state, std::int64_t path)
{
  if (path != 2 || orvat::VoiceLanes::processorHasAVX2()) return false;
  state.SkipWithError("no AVX2");
  return true;
}

// The default patch, every cord set, and the default patch with the editor
// shown (its published signals and meters written).
void threeCases(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"every_cord", "editor"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
}

// Each path on the default patch and with every cord, with 8, 1 and 0 of the
// 8 voices sounding (what idle voices cost), then the editor shown on the
// build's choice of path.
void pathCases(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"every_cord", "editor", "path", "notes"});
  for (int path = 0; path < 3; ++path)
    for (int cords = 0; cords < 2; ++cords)
      for (const int notes : {8, 1, 0}) b->Args({cords, 0, path, notes});
  b->Args({0, 1, 2, 8})->Unit(benchmark::kMillisecond);
}

void BM_SynthWhole(benchmark::State& state)
{
  if (skippedWithoutAVX2(state, state.range(2))) return;
  Bench bench(state.range(0) != 0, state.range(1) != 0, state.range(2), static_cast<int>(state.range(3)));
  for (auto _ : state)
  {
    for (std::size_t b = 0; b < kBlocks; ++b) bench.renderBlock();
    benchmark::DoNotOptimize(bench.out[0].data());
  }
  reportRealTime(state);
}
BENCHMARK(BM_SynthWhole)->Apply(pathCases)->Iterations(3);

// Sums the time between laps into named parts and reports each part's share
// of the vector budget (us per vector / 1333 us). The first lap of a vector
// ends the audio context's part: everything the host block does outside the
// synth (host rings, events into voice rows, glide, drift).
class PartClock
{
 public:
  using Clock = std::chrono::steady_clock;

  std::size_t part(const std::string& name)
  {
    names_.push_back(name);
    seconds_.push_back(0.0);
    return names_.size() - 1;
  }
  void start() { t_ = Clock::now(); }
  void lap(std::size_t part)
  {
    const Clock::time_point now = Clock::now();
    seconds_[part] += std::chrono::duration<double>(now - t_).count();
    t_ = now;
  }
  // Reports every part and the sum over each group of parts.
  void report(benchmark::State& state, double vectors,
              const std::vector<std::pair<std::string, std::vector<std::size_t>>>& groups) const
  {
    constexpr double kBudgetMicroseconds = 64.0 / kRate * 1e6;
    const auto share = [&](std::size_t p) { return seconds_[p] / vectors * 1e6 / kBudgetMicroseconds * 100.0; };
    for (std::size_t p = 0; p < names_.size(); ++p) state.counters[names_[p] + "_%"] = share(p);
    for (const auto& [name, parts] : groups)
    {
      double sum = 0.0;
      for (const std::size_t p : parts) sum += share(p);
      state.counters[name + "_%"] = sum;
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<double> seconds_;
  Clock::time_point t_;
};

// What follows the voices in a vector, each part timed on its own.
struct TailParts
{
  std::size_t signals, reverb, output;
};
void finishVector(orvat::OrvatSynth& synth, bl::AudioContext& c, PartClock& clock, const TailParts& parts)
{
  synth.publishBlockSignals(c);
  clock.lap(parts.signals);
  const bool silent = synth.runReverb(c.outputs, !synth.engine().sums().sounded);
  clock.lap(parts.reverb);
  synth.applyOutputGain(c.outputs, silent);
  synth.publishOutputScope(c.outputs);
  clock.lap(parts.output);
}

// Renders the benchmark's blocks, each vector through vector(context).
template <typename Vector>
void renderTimed(benchmark::State& state, Bench& bench, PartClock& clock, Vector&& vector)
{
  for (auto _ : state)
  {
    clock.start();
    for (std::size_t b = 0; b < kBlocks; ++b) bench.renderBlock(vector);
    benchmark::DoNotOptimize(bench.out[0].data());
  }
}

// The build's choice of path with each part of the vector timed on its own:
// the audio context, the block start (requests, hand-overs, modulated rows,
// amounts, steps), the voices, the editor's signals, the reverb and the
// output gain. The clock reads add about 1 us per vector. The voices' own
// split, stage by stage, is callgrind's to give: the inclusive counts of the
// stages' preparations, finishes and lane calls.
void BM_SynthParts(benchmark::State& state)
{
  PartClock clock;
  const std::size_t context = clock.part("audio_context");
  const std::size_t blockStart = clock.part("block_start");
  const std::size_t voices = clock.part("voices");
  const std::size_t signals = clock.part("signals");
  const std::size_t reverb = clock.part("reverb");
  const std::size_t output = clock.part("output");
  Bench bench(state.range(0) != 0, state.range(1) != 0);
  orvat::OrvatSynth& synth = *bench.synth;
  double vectors = 0.0;
  const auto vector = [&](bl::AudioContext* c) {
    clock.lap(context);
    synth.beginBlock(*c, c->outputs);
    clock.lap(blockStart);
    synth.engine().runVoices(c->outputs, *c);
    clock.lap(voices);
    finishVector(synth, *c, clock, {signals, reverb, output});
    vectors += 1.0;
  };
  renderTimed(state, bench, clock, vector);
  clock.report(state, vectors, {{"not_voices", {blockStart, signals, output}}});
}
BENCHMARK(BM_SynthParts)->Apply(threeCases)->Iterations(2);
}  // namespace
