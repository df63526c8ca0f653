#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "OrvatBudgetShare.h"
#include "OrvatSynthPlugin.h"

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
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;
constexpr double kSeconds = 10.0;
constexpr std::size_t kBlocks = static_cast<std::size_t>(kSeconds * kRate) / kBlock;
constexpr double kVectors = static_cast<double>(kBlocks * kBlock / 64);

// The events of one call: notes, then the parameter values.
struct EventList
{
  std::vector<clap_event_note> notes;
  std::vector<clap_event_param_value> values;
  clap_input_events list{this,
                         [](const clap_input_events* l) {
                           const auto* self = static_cast<const EventList*>(l->ctx);
                           return static_cast<std::uint32_t>(self->notes.size() + self->values.size());
                         },
                         [](const clap_input_events* l, std::uint32_t i) {
                           const auto* self = static_cast<const EventList*>(l->ctx);
                           return i < self->notes.size() ? &self->notes[i].header
                                                         : &self->values[i - self->notes.size()].header;
                         }};
};

// A host that offers the plug-in nothing.
clap_host plainHost()
{
  clap_host host{};
  host.clap_version = CLAP_VERSION;
  host.name = "bench";
  host.vendor = host.url = host.version = "";
  host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
  host.request_restart = host.request_process = host.request_callback = [](const clap_host*) {};
  return host;
}

clap_event_note noteOnAtStart(int key)
{
  return {{sizeof(clap_event_note), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0},
          -1,
          0,
          0,
          static_cast<std::int16_t>(key),
          0.8};
}

clap_event_note noteOffAtStart(int key)
{
  clap_event_note off = noteOnAtStart(key);
  off.header.type = CLAP_EVENT_NOTE_OFF;
  off.velocity = 0.0;
  return off;
}

// The parameter of that name at a host value.
clap_event_param_value paramValue(const clap_plugin* plugin, const std::string& name, double value)
{
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  clap_id id = CLAP_INVALID_ID;
  for (std::uint32_t i = 0; i < params->count(plugin); ++i)
  {
    clap_param_info info{};
    params->get_info(plugin, i, &info);
    if (std::string(info.name) == name) id = info.id;
  }
  return {{sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
          id,
          nullptr,
          -1,
          -1,
          -1,
          -1,
          value};
}

// "input/voices" is a list: the host value is the item index, voices - 1.
clap_event_param_value voicesValue(const clap_plugin* plugin, int voices)
{
  return paramValue(plugin, "input/voices", double(voices - 1));
}

struct PluginBench
{
  PluginBench(bool withTransport, int notes, std::uint32_t block = kBlock, int voices = 8)
      : withTransport(withTransport), block(block)
  {
    host = plainHost();
    plugin = orvat::plugin_factory.create_plugin(&orvat::plugin_factory, &host, orvat::desc.id);
    plugin->init(plugin);
    setVoices(voices);
    plugin->activate(plugin, kRate, 1, block);
    plugin->start_processing(plugin);
    for (std::size_t c = 0; c < 4; ++c) channels[c].resize(block);
    front = {channels[0].data(), channels[1].data()};
    rear = {channels[2].data(), channels[3].data()};
    ports = {clap_audio_buffer{front.data(), nullptr, 2, 0, 0}, clap_audio_buffer{rear.data(), nullptr, 2, 0, 0}};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 120.0;
    for (int n = 0; n < notes; ++n) held.notes.push_back(noteOnAtStart(48 + 3 * n));
    if (notes > 0) processBlock(held);
  }

  ~PluginBench()
  {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }

  void setVoices(int voices)
  {
    const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    EventList values;
    values.values.push_back(voicesValue(plugin, voices));
    params->flush(plugin, &values.list, nullptr);
  }

  void processBlock(const EventList& events)
  {
    const clap_process process{steadyTime,   block,  withTransport ? &transport : nullptr, nullptr, ports.data(), 0, 2,
                               &events.list, nullptr};
    plugin->process(plugin, &process);
    steadyTime += block;
    transport.song_pos_beats += static_cast<clap_beattime>(block / kRate * 2.0 * double(CLAP_BEATTIME_FACTOR));
  }

  bool withTransport;
  std::uint32_t block;
  clap_host host{};
  const clap_plugin* plugin{nullptr};
  std::array<std::vector<float>, 4> channels;
  std::array<float*, 2> front{}, rear{};
  std::array<clap_audio_buffer, 2> ports{};
  clap_event_transport transport{};
  EventList held, none;
  std::int64_t steadyTime{0};
};

void BM_PluginProcess(benchmark::State& state)
{
  PluginBench bench(state.range(0) != 0, static_cast<int>(state.range(1)));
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
  PluginBench bench(false, 0);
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
