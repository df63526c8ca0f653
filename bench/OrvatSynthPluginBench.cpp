#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "OrvatBudgetShare.h"
#include "OrvatPluginBenchHost.h"

// The whole plug-in through its CLAP process call, as a host drives it: 10 s
// at 48 kHz in host blocks of 512 frames, "input/voices" 8 with 8, 1 or no
// notes held, on the default patch, without and with a playing transport. Set beside
// BM_SynthWhole (the processor alone, bench/OrvatSynthBench.cpp, which has no
// transport), the difference is the glue's share.
//
// BM_EchoDiesAway: the blocks after a note's echo through the delay has
// died away, with feedback and without.
//
// BM_FirstCallVoiceCountChange: the one call that makes a voice-count change,
// set beside the same call without it.

namespace
{
using namespace orvatbench;
constexpr double kRate = kPluginRate;
constexpr std::uint32_t kBlock = 512;
constexpr double kSeconds = 10.0;
constexpr std::size_t kBlocks = static_cast<std::size_t>(kSeconds * kRate) / kBlock;
constexpr double kVectors = static_cast<double>(kBlocks * kBlock / 64);

void BM_PluginProcess(benchmark::State& state)
{
  PluginBench bench(state.range(0) != 0, static_cast<int>(state.range(1)), kBlock);
  for (auto _ : state)
  {
    for (std::size_t b = 0; b < kBlocks; ++b) bench.processBlock(bench.none);
    benchmark::DoNotOptimize(bench.channels[0].data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
  reportBudgetShare(state, kVectors);
}
BENCHMARK(BM_PluginProcess)
    ->ArgNames({"transport", "notes"})
    ->ArgsProduct({{0, 1}, {8, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Host blocks of silence after a note's echo through the delay (input 1)
// has died away: 0.2 s of the note, then 10 s, then the timed 10 s. With
// feedback 0.5 the voice's loop holds only its dither, which should cost
// about what the same without feedback does. Out of line, so that an
// instruction count can take this part alone
// (valgrind --tool=callgrind --toggle-collect='*renderAfterTheEcho*').
[[gnu::noinline]] void renderAfterTheEcho(PluginBench& bench)
{
  for (std::size_t b = 0; b < kBlocks; ++b) bench.processBlock(bench.none);
}

void BM_EchoDiesAway(benchmark::State& state)
{
  PluginBench bench(false, 0, kBlock);
  EventList setting;
  setting.values = {paramValue(bench.plugin, "delay/input", 1.0),
                    paramValue(bench.plugin, "delay/feedback", static_cast<double>(state.range(0)) / 10.0)};
  bench.processBlock(setting);
  EventList on, off;
  on.notes.push_back(noteOnAtStart(60));
  off.notes.push_back(noteOffAtStart(60));
  bench.processBlock(on);
  for (std::size_t b = 0; b < kBlocks / 50; ++b) bench.processBlock(bench.none);
  bench.processBlock(off);
  for (std::size_t b = 0; b < kBlocks; ++b) bench.processBlock(bench.none);
  for (auto _ : state)
  {
    renderAfterTheEcho(bench);
    benchmark::DoNotOptimize(bench.channels[0].data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EchoDiesAway)->ArgName("feedback_tenths")->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Activation at 48 kHz for a host's largest block: its time, and the heap it
// takes (in use after it, less before), which must not grow with the largest
// block beyond what one call of the audio context holds.
void BM_Activate(benchmark::State& state)
{
  const auto maxFrames = static_cast<std::uint32_t>(state.range(0));
  const clap_host host = plainHost();
  double megabytes = 0.0;
  for (auto _ : state)
  {
    state.PauseTiming();
    const clap_plugin* plugin = orvat::plugin_factory.create_plugin(&orvat::plugin_factory, &host, orvat::desc.id);
    plugin->init(plugin);
    const struct mallinfo2 before = mallinfo2();
    state.ResumeTiming();
    const bool taken = plugin->activate(plugin, kRate, 1, maxFrames);
    state.PauseTiming();
    const struct mallinfo2 after = mallinfo2();
    megabytes =
        (static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd)) /
        1e6;
    if (!taken) state.SkipWithError("activation refused");
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    state.ResumeTiming();
  }
  state.counters["heap_MB"] = megabytes;
}
BENCHMARK(BM_Activate)->ArgName("max_frames")->Arg(4096)->Arg(16 << 20)->Arg(2147483647)->Unit(benchmark::kMillisecond);

// The first call after activation at host block 64, eight notes starting in
// it on "input/voices" 8: with "change" the call also turns the voice count
// from 4 to 8, without it the count was 8 already. Each iteration times that
// one call of a fresh instance (manual time, in microseconds).
void BM_FirstCallVoiceCountChange(benchmark::State& state)
{
  const bool change = state.range(0) != 0;
  for (auto _ : state)
  {
    PluginBench bench(false, 0, 64, change ? 4 : 8);
    EventList first;
    for (int n = 0; n < 8; ++n) first.notes.push_back(noteOnAtStart(48 + 3 * n));
    if (change) first.values.push_back(voicesValue(bench.plugin, 8));
    const auto start = std::chrono::steady_clock::now();
    bench.processBlock(first);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(bench.channels[0].data());
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_FirstCallVoiceCountChange)
    ->ArgName("change")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(60)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);
}  // namespace
