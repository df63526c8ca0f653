#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BLAudioContext.h"
#include "OrvatBudgetShare.h"

namespace
{
using bl::AudioContext;
using bl::Event;

constexpr std::size_t kBlock = 512;
constexpr double kRate = 48000.0;

std::unique_ptr<AudioContext> makeContext()
{
  auto context = std::make_unique<AudioContext>(0, 4, 1);
  context->resizeBuffers(0, 4, kBlock + 64, 1);
  context->setSampleRate(kRate);
  bl::EventsToSignals& e = context->getEventsToSignals(0);
  e.setPolyphony(8);
  e.setDriftAmount(1.0f);
  e.setPitchGlideInSeconds(0.02f);
  e.setPitchBendInSemitones(84.0f);
  context->clear();
  return context;
}

Event makeEvent(std::uint8_t type, int key, int time, float v1, float v2 = 0.0f)
{
  Event e;
  e.type = type;
  e.channel = 1;
  e.key = static_cast<std::uint16_t>(key);
  e.time = time;
  e.value1 = v1;
  e.value2 = v2;
  return e;
}

// A dense host block: every 16 frames a note on and a note off, and every
// 4 frames a controller, a pitch-wheel or a pressure change: 320 events per
// 512 frames, 40 per vector.
void addDenseEvents(AudioContext& context, int block)
{
  for (int t = 0; t < static_cast<int>(kBlock); t += 4)
  {
    const float x = static_cast<float>(t) / kBlock;
    if (t % 16 == 0)
    {
      const int key = 36 + (block * 5 + t / 16) % 48;
      context.addInputEvent(makeEvent(Event::kNoteOn, key, t, static_cast<float>(key), 0.8f), 0);
      const int old = 36 + (block * 5 + t / 16 + 40) % 48;
      context.addInputEvent(makeEvent(Event::kNoteOff, old, t, static_cast<float>(old)), 0);
    }
    switch ((t / 4) % 3)
    {
      case 0: context.addInputEvent(makeEvent(Event::kController, (t / 12) % 2 == 0 ? 1 : 74, t, x), 0); break;
      case 1: context.addInputEvent(makeEvent(Event::kPitchWheel, 0, t, 2.0f * x - 1.0f), 0); break;
      default: context.addInputEvent(makeEvent(Event::kChannelPressure, 0, t, x), 0); break;
    }
  }
}

// The processor reads what a synth reads of every voice and writes outputs.
void trivialProcessor(AudioContext* c)
{
  float* out = c->outputs.row(0);
  for (std::size_t v = 0; v < 8; ++v)
  {
    const float* gate = c->getInputVoice(v, 0).outputs.row(bl::EventsToSignals::Voice::kGateRow);
    for (std::size_t i = 0; i < 64; ++i) out[i] += gate[i] * 1e-3f;
  }
}

void run(benchmark::State& state, bool dense)
{
  auto context = makeContext();
  std::vector<float> out(4 * kBlock);
  float* outs[] = {out.data(), out.data() + kBlock, out.data() + 2 * kBlock, out.data() + 3 * kBlock};
  int block = 0;
  double position = 0.0;
  // Warm up and leave eight notes held for the idle case.
  for (; block < 50; ++block)
  {
    addDenseEvents(*context, block);
    context->process(nullptr, outs, kBlock, trivialProcessor);
  }
  for (auto _ : state)
  {
    if (dense) addDenseEvents(*context, block);
    context->updateTime(position, 120.0, true);
    context->process(nullptr, outs, kBlock, trivialProcessor);
    position += kBlock * 120.0 / (kRate * 60.0);
    ++block;
    benchmark::DoNotOptimize(out.data());
  }
  // 512 / 64 = 8 vectors per host block.
  reportBudgetShare(state, static_cast<double>(kBlock / 64));
}
}  // namespace

// 512-frame host blocks, 8 voices, dense notes, controllers, bend and
// pressure: the event and control-row work per vector against the real-time
// budget of a vector at 48 kHz. Goal: budget_% below 0.4.
static void audioContextDenseEvents(benchmark::State& state)
{
  run(state, true);
}
BENCHMARK(audioContextDenseEvents);

// The same with held notes and no new events: the fixed cost per vector.
static void audioContextHeldNotes(benchmark::State& state)
{
  run(state, false);
}
BENCHMARK(audioContextHeldNotes);
