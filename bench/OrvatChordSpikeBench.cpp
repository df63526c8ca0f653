#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "OrvatPluginBenchHost.h"

// The call in which a chord starts, against the steady calls that follow it,
// through the plug-in's CLAP process call at host block 64 (48 kHz), on the
// default patch with "input/voices" 8.
//
// BM_ChordStart: per voice history, eight notes (or one) start in one call;
// first_us is the median over the iterations of that call, steady_us the
// median of each run's next 255 calls with the notes held, ratio the median
// of each run's first / steady. Histories:
//   0 a fresh instance, the voices never sounded (cold caches);
//   1 the same with the voice count turned from 4 to 8 in that call;
//   2 voices that last played low notes and fell asleep;
//   3 right after a deactivation and activation with notes sounding;
//   4 voices asleep after low notes, the voice count turned from 4 to 8 in
//     that call.
// BM_ChordEveryBeat: 60 s at 120 beats a minute, a chord of eight held for a
// beat, then rests of 1, 2, 4 and 8 beats in turn, low and high chords
// taking turns: the worst call and its ratio to the median call, the median
// chord call and the chord calls' ninth decile against the median call.

namespace
{
using namespace orvatbench;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kChordBlock = 64;
constexpr int kSteadyCalls = 255;

int callsFor(double seconds)
{
  return static_cast<int>(seconds * kPluginRate / kChordBlock);
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double timedCall(PluginBench& bench, const EventList& events)
{
  const Clock::time_point start = Clock::now();
  bench.processBlock(events);
  const std::chrono::duration<double, std::micro> took = Clock::now() - start;
  benchmark::DoNotOptimize(bench.channels[0].data());
  return took.count();
}

// The call in which the chord starts, in a function of its own so that
// callgrind collects it alone:
//   valgrind --tool=callgrind --toggle-collect='*timedChordCall*' ...
[[gnu::noinline]] double timedChordCall(PluginBench& bench, const EventList& events)
{
  return timedCall(bench, events);
}

EventList chord(int notes, int lowestKey, std::uint16_t type)
{
  EventList events;
  for (int n = 0; n < notes; ++n) events.notes.push_back(noteAtStart(type, lowestKey + 3 * n));
  return events;
}

void rest(PluginBench& bench, double seconds)
{
  for (int c = callsFor(seconds); c > 0; --c) bench.processBlock(bench.none);
}

// A chord of low notes held for a second, released, then ten seconds in
// which every voice falls asleep.
void playLowThenSleep(PluginBench& bench, int notes)
{
  bench.processBlock(chord(notes, 24, CLAP_EVENT_NOTE_ON));
  rest(bench, 1.0);
  bench.processBlock(chord(notes, 24, CLAP_EVENT_NOTE_OFF));
  rest(bench, 10.0);
}

void BM_ChordStart(benchmark::State& state)
{
  const int history = static_cast<int>(state.range(0));
  const int notes = static_cast<int>(state.range(1));
  const bool change = history == 1 || history == 4;
  std::vector<double> firsts, steadies, ratios;
  for (auto _ : state)
  {
    state.PauseTiming();
    auto bench = std::make_unique<PluginBench>(false, 0, kChordBlock, change ? 4 : 8);
    if (history == 2 || history == 4) playLowThenSleep(*bench, notes);
    if (history == 3)
    {
      bench->processBlock(chord(notes, 36, CLAP_EVENT_NOTE_ON));
      rest(*bench, 1.0);
      bench->reactivate();
    }
    EventList first = chord(notes, 48, CLAP_EVENT_NOTE_ON);
    if (change) first.values.push_back(voicesValue(bench->plugin, 8));
    const double firstCall = timedChordCall(*bench, first);
    std::vector<double> steady;
    for (int c = 0; c < kSteadyCalls; ++c) steady.push_back(timedCall(*bench, bench->none));
    const double steadyCall = median(steady);
    firsts.push_back(firstCall);
    steadies.push_back(steadyCall);
    ratios.push_back(firstCall / steadyCall);
    state.SetIterationTime(firstCall * 1e-6);
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["first_us"] = median(firsts);
  state.counters["steady_us"] = median(steadies);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_ChordStart)
    ->ArgNames({"history", "notes"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {8, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(15);

void BM_ChordEveryBeat(benchmark::State& state)
{
  const int beat = callsFor(0.5);
  const int total = callsFor(60.0);
  std::vector<double> calls, chords;
  calls.reserve(static_cast<std::size_t>(total) * 2);
  for (auto _ : state)
  {
    PluginBench bench(false, 0, kChordBlock);
    int call = 0;
    for (int turn = 0; call < total; ++turn)
    {
      const int key = turn % 2 == 0 ? 24 : 60;
      const int rests = 1 << (turn % 4);
      chords.push_back(timedChordCall(bench, chord(8, key, CLAP_EVENT_NOTE_ON)));
      calls.push_back(chords.back());
      for (int c = 1; c < beat; ++c) calls.push_back(timedCall(bench, bench.none));
      calls.push_back(timedCall(bench, chord(8, key, CLAP_EVENT_NOTE_OFF)));
      for (int c = 1; c < rests * beat; ++c) calls.push_back(timedCall(bench, bench.none));
      call += (rests + 1) * beat;
    }
  }
  // The worst call on a shared machine may be the scheduler's: the chord
  // calls' ninth decile stands beside it.
  std::sort(chords.begin(), chords.end());
  const double mid = median(calls);
  const double worst = *std::max_element(calls.begin(), calls.end());
  const double chordDecile = chords[chords.size() * 9 / 10];
  state.counters["median_us"] = mid;
  state.counters["worst_us"] = worst;
  state.counters["worst_ratio"] = worst / mid;
  state.counters["chord_median_us"] = median(chords);
  state.counters["chord_p90_ratio"] = chordDecile / mid;
}
BENCHMARK(BM_ChordEveryBeat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}  // namespace
