#include "BLAudioContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "SeedRun.h"

namespace
{
using bl::AudioContext;
using bl::Event;
using Voice = bl::EventsToSignals::Voice;

constexpr double kRate = 48000.0;
constexpr std::size_t kMaxBlock = 4096;

// A context as the plug-in prepares it on activation: sized for the largest
// host block plus one vector, with a sample rate, two poly voices, cleared.
std::unique_ptr<AudioContext> makeContext(std::size_t inputs, std::size_t outputs)
{
  auto context = std::make_unique<AudioContext>(inputs, outputs, 1);
  context->resizeBuffers(inputs, outputs, kMaxBlock + 64, 1);
  context->setSampleRate(kRate);
  context->getEventsToSignals(0).setPolyphony(2);
  context->clear();
  return context;
}

Event note(std::uint8_t type, int key, int time, float velocity = 1.0f)
{
  Event e;
  e.type = type;
  e.channel = 1;
  e.key = static_cast<std::uint16_t>(key);
  e.time = time;
  e.value1 = static_cast<float>(key);
  e.value2 = velocity;
  return e;
}

// Passes input 0 through to output 0 and writes the sum of the two poly
// voices' gate rows to output 1, so one stream shows both the audio delay and
// where the events landed.
void throughAndGate(AudioContext* c)
{
  std::copy(c->inputs.row(0), c->inputs.row(0) + 64, c->outputs.row(0));
  const float* gate0 = c->getInputVoice(0, 0).outputs.row(Voice::kGateRow);
  const float* gate1 = c->getInputVoice(1, 0).outputs.row(Voice::kGateRow);
  for (std::size_t i = 0; i < 64; ++i) c->outputs.row(1)[i] = gate0[i] + gate1[i];
}

struct Streams
{
  std::vector<float> through;
  std::vector<float> gate;
};

// Absolute input frames of note events of one key: on, off, on, off, ...
std::vector<std::size_t> eventFrames()
{
  std::vector<std::size_t> frames;
  for (std::size_t f = 37; f < 12000; f += 211 + (f % 5) * 13) frames.push_back(f);
  return frames;
}

// Feeds a ramp and the note events of eventFrames() through a fresh context
// in host blocks of the given sizes (repeated) and collects the outputs.
Streams runStream(const std::vector<std::size_t>& blockSizes, std::size_t total)
{
  auto context = makeContext(1, 2);
  const std::vector<std::size_t> frames = eventFrames();
  Streams s;
  s.through.resize(total);
  s.gate.resize(total);
  std::vector<float> input(total);
  for (std::size_t i = 0; i < total; ++i) input[i] = static_cast<float>(i + 1);

  std::size_t start = 0;
  std::size_t nextEvent = 0;
  for (std::size_t b = 0; start < total; ++b)
  {
    const std::size_t n = std::min(blockSizes[b % blockSizes.size()], total - start);
    for (; nextEvent < frames.size() && frames[nextEvent] < start + n; ++nextEvent)
    {
      const std::uint8_t type = nextEvent % 2 == 0 ? Event::kNoteOn : Event::kNoteOff;
      context->addInputEvent(note(type, 60, static_cast<int>(frames[nextEvent] - start)), 0);
    }
    const float* in[] = {input.data() + start};
    float* out[] = {s.through.data() + start, s.gate.data() + start};
    context->process(in, out, n, throughAndGate);
    start += n;
  }
  return s;
}
}  // namespace

// ---------------------------------------------------------------------------
// Host blocks to vectors

TEST(AudioContext, EveryBlockSizeGivesTheSameStreamOneVectorLate)
{
  constexpr std::size_t total = 3 * kMaxBlock + 500;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(0, 700);
  std::vector<std::size_t> randomSizes;
  for (int i = 0; i < 200; ++i) randomSizes.push_back(i % 17 == 0 ? kMaxBlock : size(random));

  const std::vector<std::vector<std::size_t>> plans = {{1}, {63}, {64}, {65}, {511}, {kMaxBlock}, randomSizes};
  const Streams reference = runStream({64}, total);

  // Exactly 64 frames of delay: the host first hears the one vector of
  // silence, then the input.
  for (std::size_t i = 0; i < total; ++i)
    ASSERT_EQ(reference.through[i], i < 64 ? 0.0f : static_cast<float>(i - 63)) << i;
  // Each event lands at its own frame, 64 frames later at the host.
  const std::vector<std::size_t> frames = eventFrames();
  for (std::size_t e = 0; e < frames.size(); ++e)
  {
    const std::size_t at = frames[e] + 64;
    if (at >= total) break;
    const float after = e % 2 == 0 ? 1.0f : 0.0f;
    ASSERT_EQ(reference.gate[at - 1], 1.0f - after) << frames[e];
    ASSERT_EQ(reference.gate[at], after) << frames[e];
  }

  for (const auto& plan : plans)
  {
    const Streams s = runStream(plan, total);
    EXPECT_EQ(s.through, reference.through) << "block size " << plan[0];
    EXPECT_EQ(s.gate, reference.gate) << "block size " << plan[0];
  }
}

TEST(AudioContext, VectorsAreProcessedOnlyWhenComplete)
{
  auto context = makeContext(0, 1);
  int vectors = 0;
  auto countAndMark = [&vectors](AudioContext* c) {
    ++vectors;
    c->outputs[0].fill(static_cast<float>(vectors));
  };
  std::vector<float> out(256, -1.0f);
  float* outs[] = {out.data()};

  context->process(nullptr, outs, 32, countAndMark);
  EXPECT_EQ(vectors, 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[31], 0.0f);
  EXPECT_EQ(out[32], -1.0f);

  context->process(nullptr, outs, 32, countAndMark);
  EXPECT_EQ(vectors, 1);
  EXPECT_EQ(out[31], 0.0f);  // the other 32 frames of the first vector of silence

  context->process(nullptr, outs, 256, countAndMark);
  EXPECT_EQ(vectors, 5);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[63], 1.0f);
  EXPECT_EQ(out[64], 2.0f);
  EXPECT_EQ(out[255], 4.0f);
  EXPECT_EQ(context->getFramesBuffered(), 0u);
}

TEST(AudioContext, EventsLandAtTheirSampleAfterBufferedFrames)
{
  auto context = makeContext(0, 1);
  std::vector<float> out(256);
  float* outs[] = {out.data()};
  context->process(nullptr, outs, 50);
  ASSERT_EQ(context->getFramesBuffered(), 50u);

  context->addInputEvent(note(Event::kNoteOn, 60, 10), 0);
  context->addInputEvent(note(Event::kNoteOn, 62, 20), 0);
  std::vector<std::vector<float>> gates;
  context->process(nullptr, outs, 128, [&gates](AudioContext* c) {
    for (std::size_t v = 0; v < 2; ++v)
    {
      const float* g = c->getInputVoice(v, 0).outputs.row(Voice::kGateRow);
      gates.emplace_back(g, g + 64);
    }
  });
  ASSERT_EQ(gates.size(), 4u);
  // 50 + 10: sample 60 of the first vector; 50 + 20 = 70: sample 6 of the second.
  EXPECT_EQ(gates[0][59], 0.0f);
  EXPECT_EQ(gates[0][60], 1.0f);
  EXPECT_EQ(gates[3][5], 0.0f);
  EXPECT_EQ(gates[3][6], 1.0f);
}

TEST(AudioContext, ABlockLongerThanPreparedGivesSilence)
{
  auto context = makeContext(0, 2);
  int vectors = 0;
  auto count = [&vectors](AudioContext*) { ++vectors; };
  const std::size_t tooLong = context->getMaxFrames() + 1;
  std::vector<float> left(tooLong, 7.0f), right(tooLong, 7.0f);
  float* outs[] = {left.data(), right.data()};
  context->process(nullptr, outs, 40, count);
  context->process(nullptr, outs, tooLong, count);
  for (std::size_t i = 0; i < tooLong; ++i)
  {
    ASSERT_EQ(left[i], 0.0f);
    ASSERT_EQ(right[i], 0.0f);
  }
  // Nothing was taken in or advanced.
  EXPECT_EQ(vectors, 0);
  EXPECT_EQ(context->getFramesBuffered(), 40u);
}

TEST(AudioContext, NullOutputsDoNothingAndNullChannelsAreDropped)
{
  auto context = makeContext(0, 2);
  int vectors = 0;
  auto ramp = [&vectors](AudioContext* c) {
    for (std::size_t i = 0; i < 64; ++i)
    {
      c->outputs.row(0)[i] = static_cast<float>(vectors * 64 + static_cast<int>(i));
      c->outputs.row(1)[i] = -c->outputs.row(0)[i];
    }
    ++vectors;
  };
  context->process(nullptr, nullptr, 128, ramp);
  EXPECT_EQ(vectors, 0);

  std::vector<float> left(128), right(128, 5.0f);
  float* onlyLeft[] = {left.data(), nullptr};
  context->process(nullptr, onlyLeft, 128, ramp);
  EXPECT_EQ(vectors, 2);
  EXPECT_EQ(left[64], 0.0f);
  EXPECT_EQ(left[127], 63.0f);

  // The dropped channel's ring moved on with the other one.
  float* both[] = {left.data(), right.data()};
  context->process(nullptr, both, 64, ramp);
  EXPECT_EQ(left[0], 64.0f);
  EXPECT_EQ(right[0], -64.0f);
  EXPECT_EQ(right[63], -127.0f);
}

TEST(AudioContext, DefaultSizeTakesItsLargestBlockWithOneVectorOfDelay)
{
  // Made without resizeBuffers: rings for 4096-frame blocks must still hold
  // the vector of delay on top.
  AudioContext context(1, 1, 1);
  std::vector<float> in(2 * 4096), out(2 * 4096);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  auto through = [](AudioContext* c) { std::copy(c->inputs.row(0), c->inputs.row(0) + 64, c->outputs.row(0)); };
  for (std::size_t b = 0; b < 2; ++b)
  {
    const float* ins[] = {in.data() + b * 4096};
    float* outs[] = {out.data() + b * 4096};
    context.process(ins, outs, 4096, through);
  }
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 64 ? 0.0f : static_cast<float>(i - 63)) << i;
}

TEST(AudioContext, ClearRestartsTheDelayAtOneVector)
{
  auto context = makeContext(1, 1);
  auto through = [](AudioContext* c) { std::copy(c->inputs.row(0), c->inputs.row(0) + 64, c->outputs.row(0)); };
  std::vector<float> in(200, 9.0f), out(200);
  const float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  context->process(ins, outs, 30, through);

  context->clear();
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  context->process(ins, outs, 200, through);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(out[i], i < 64 ? 0.0f : static_cast<float>(i - 63)) << i;
}

// The processor's step before the notes comes in every vector before the
// event channels write its rows: a voice count it sets there ends the held
// note from that vector's first sample, before the vector's own note.
TEST(AudioContext, TheStepBeforeTheNotesComesBeforeTheVectorsRows)
{
  auto context = makeContext(0, 1);
  bl::EventsToSignals& converter = context->getEventsToSignals(0);
  context->addInputEvent(note(Event::kNoteOn, 60, 10), 0);
  context->addInputEvent(note(Event::kNoteOn, 64, 100), 0);
  std::vector<float> out(128);
  float* outs[] = {out.data()};
  std::vector<std::size_t> pending;
  context->process(
      nullptr, outs, out.size(),
      [&](AudioContext* c) {
        pending.push_back(c->getEventsToSignals(0).getPendingEvents());
        if (pending.size() == 2) c->getEventsToSignals(0).changePolyphony(1);
      },
      [](AudioContext*) {});
  EXPECT_EQ(pending, (std::vector<std::size_t>{2, 1}));
  const float* gate = converter.getVoice(1).outputs.row(Voice::kGateRow);
  EXPECT_EQ(gate[0], 0.0f);
  EXPECT_EQ(gate[35], 0.0f);
  EXPECT_EQ(gate[36], 1.0f);
  EXPECT_EQ(converter.getVoice(1).key, 64);
}

TEST(AudioContext, NoteFilterDropsNoteOnsOnly)
{
  auto context = makeContext(0, 1);
  int asked = 0;
  context->noteFilter = [](void* counter, const Event& e) {
    ++*static_cast<int*>(counter);
    return e.key == 60;
  };
  context->noteFilterContext = &asked;
  context->addInputEvent(note(Event::kNoteOn, 60, 0), 0);
  context->addInputEvent(note(Event::kNoteOn, 61, 0), 0);
  context->postInputEvent(note(Event::kNoteOn, 60, 1), 0);
  Event controller;
  controller.type = Event::kController;
  controller.key = 7;
  controller.value1 = 1.0f;
  context->addInputEvent(controller, 0);
  context->addInputEvent(note(Event::kNoteOff, 60, 2), 0);

  std::vector<float> out(64 * 20);
  float* outs[] = {out.data()};
  context->process(nullptr, outs, out.size());
  EXPECT_EQ(asked, 3);
  const bl::EventsToSignals& e = context->getEventsToSignals(0);
  EXPECT_EQ(context->getInputVoice(0, 0).key, 61);
  EXPECT_EQ(e.countActiveVoices(), 1);
  EXPECT_EQ(context->getInputController(7, 0)[63], 1.0f);
  // No such channel or controller: zeros.
  EXPECT_EQ(context->getInputController(7, 1)[63], 0.0f);
  EXPECT_EQ(context->getInputController(129, 0)[63], 0.0f);
}

TEST(AudioContext, PostedEventsAreTakenAtTheNextProcess)
{
  auto context = makeContext(0, 1);
  EXPECT_FALSE(context->postInputEvent(note(Event::kNoteOn, 60, 0), 1));
  std::size_t accepted = 0;
  while (context->postInputEvent(note(Event::kNoteOn, 60, 0), 0)) ++accepted;
  EXPECT_EQ(accepted, AudioContext::kPostedEventSlots - 1);

  std::vector<float> out(64);
  float* outs[] = {out.data()};
  context->process(nullptr, outs, 64);
  EXPECT_TRUE(context->postInputEvent(note(Event::kNoteOn, 61, 0), 0));
}

TEST(AudioContext, ResizingKeepsConvertersAndSizesTheirEventLists)
{
  auto context = makeContext(0, 1);
  context->getEventsToSignals(0).setPolyphony(5);
  context->resizeBuffers(0, 4, 256, 2, 16);
  EXPECT_EQ(context->getEventChannels(), 2u);
  EXPECT_EQ(context->outputs.getRows(), 4u);
  EXPECT_EQ(context->getEventsToSignals(0).getPolyphony(), 5);
  EXPECT_EQ(context->getEventsToSignals(1).getEventCapacity(), 16u);

  context->clear();
  for (int i = 0; i < 20; ++i) context->addInputEvent(note(Event::kNoteOn, 40 + i, i), 1);
  EXPECT_EQ(context->getEventsToSignals(1).getDroppedEvents(), 4u);
  // The second channel got the sample rate given before it existed.
  std::vector<float> out(64);
  float* outs[] = {out.data(), nullptr, nullptr, nullptr};
  context->process(nullptr, outs, 64);
  EXPECT_EQ(context->getEventsToSignals(1).getPendingEvents(), 0u);
}

TEST(AudioContext, DenseEventsAfterWarmUpNeverAllocate)
{
  auto context = makeContext(0, 4);
  context->getEventsToSignals(0).setPolyphony(8);
  std::vector<float> out(4 * 512);
  float* outs[] = {out.data(), out.data() + 512, out.data() + 1024, out.data() + 1536};
  float sum = 0.0f;
  auto processor = [&sum](AudioContext* c) {
    for (std::size_t v = 0; v < 8; ++v) sum += c->getInputVoice(v, 0).outputs.row(Voice::kPitchRow)[63];
    sum += c->getInputController(1, 0)[0] + c->processTime.phaseSignal()[0];
  };

  auto block = [&](int b) {
    auto& e = *context;
    e.updateTime(b * 512.0 / 24000.0, 120.0, b % 50 != 49);
    for (int t = 0; t < 512; t += 4)
    {
      const int key = 36 + (b * 7 + t) % 60;
      e.addInputEvent(note(Event::kNoteOn, key, t, 0.5f), 0);
      e.addInputEvent(note(Event::kNoteOff, 36 + (b * 7 + t + 40) % 60, t + 1), 0);
      Event c;
      c.type = Event::kController;
      c.channel = 1;
      c.key = static_cast<std::uint16_t>(t % 130);
      c.time = t + 2;
      c.value1 = static_cast<float>(t) / 512.0f;
      e.addInputEvent(c, 0);
      c.type = Event::kPitchWheel;
      c.value1 = static_cast<float>(t) / 256.0f - 1.0f;
      e.addInputEvent(c, 0);
    }
    e.postInputEvent(note(Event::kNoteOn, 30, 0), 0);
    e.process(nullptr, outs, 512, processor);
  };

  context->getEventsToSignals(0).setDriftAmount(1.0f);
  context->getEventsToSignals(0).setPitchGlideInSeconds(0.05f);
  for (int b = 0; b < 20; ++b) block(b);

  testsupport::AllocationCounter counter;
  for (int b = 20; b < 1020; ++b) block(b);
  // A burst far beyond the list's capacity is dropped, not grown into.
  for (int i = 0; i < 5000; ++i) context->addInputEvent(note(Event::kNoteOn, 60, 100), 0);
  context->process(nullptr, outs, 512, processor);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_GT(context->getEventsToSignals(0).getDroppedEvents(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(AudioContextThreads, EventsPostedFromAnotherThreadAllArrive)
{
  auto context = makeContext(0, 1);
  constexpr int kEvents = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i)
    {
      Event e;
      e.type = Event::kController;
      e.channel = 1;
      e.key = static_cast<std::uint16_t>(i % 128);
      e.value1 = static_cast<float>(i) / kEvents;
      while (!context->postInputEvent(e, 0)) std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
  });

  std::vector<float> out(128);
  float* outs[] = {out.data()};
  while (!done.load(std::memory_order_acquire)) context->process(nullptr, outs, 128);
  producer.join();
  for (int i = 0; i < 16; ++i) context->process(nullptr, outs, 128);

  // Each controller holds the last value posted for it.
  for (int n = 0; n < 128; ++n)
  {
    const int last = kEvents - 128 + ((n - kEvents % 128) % 128 + 128) % 128;
    ASSERT_EQ(last % 128, n);
    EXPECT_FLOAT_EQ(context->getInputController(static_cast<std::size_t>(n), 0)[63], static_cast<float>(last) / kEvents)
        << n;
  }
}

// ---------------------------------------------------------------------------
// Host time

namespace
{
// 120 quarter notes per minute at 48 kHz: 120 / (48000 * 60) per sample.
constexpr double kQuarterPerSample = 120.0 / (48000.0 * 60.0);

// Distance between two beat phases, across the wrap from 1 to 0.
double phaseDistance(double a, double b)
{
  const double d = std::fabs(a - b);
  return std::min(d, 1.0 - d);
}

using HostTransport = AudioContext::ProcessTime::HostTransport;

// Runs blocks of n frames from a position, updating the transport before
// each as a host would, and records every vector's beat phase, first
// position and mean rate.
struct Transport
{
  std::unique_ptr<AudioContext> context = makeContext(0, 1);
  std::vector<float> out = std::vector<float>(kMaxBlock);
  double position = 0.0;
  std::vector<float> phases;
  std::vector<double> vectorStarts;
  std::vector<double> rates;

  void block(std::size_t n, bool playing = true, double tempo = 120.0, double rate = kQuarterPerSample)
  {
    context->updateTime(position, tempo, playing);
    run(n);
    if (playing) position += static_cast<double>(n) * rate;
  }

  // A block for which the host gives no transport.
  void run(std::size_t n)
  {
    float* outs[] = {out.data()};
    context->process(nullptr, outs, n, [this](AudioContext* c) {
      const auto& t = c->processTime;
      phases.insert(phases.end(), t.phaseSignal().data(), t.phaseSignal().data() + 64);
      vectorStarts.push_back(t.vectorStartPosition);
      rates.push_back(t.quarterNotesPerSample);
    });
  }
};
}  // namespace

// The flag says whether the transport runs; the phase is where the song is,
// and while it stands, where it stands.
TEST(AudioContextTime, WithoutARunningTransportTheSongStands)
{
  Transport t;
  t.run(256);  // no transport given at all
  EXPECT_FALSE(t.context->processTime.isRunning);
  t.position = 2.75;
  t.block(256, false);  // stopped
  EXPECT_FALSE(t.context->processTime.isRunning);
  ASSERT_EQ(t.phases.size(), 512u);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(t.phases[i], 0.0f) << i;
  // The vector that holds the update's frame stands where the host says.
  for (std::size_t i = 256; i < 512; ++i) ASSERT_EQ(t.phases[i], 0.75f) << i;
  EXPECT_EQ(t.context->processTime.quarterNotesPerSample, 0.0);
  t.position = 0.0;

  // Starting to play runs at once from where the transport stood, though
  // the position has not moved yet: the first beat is not lost.
  t.phases.clear();
  t.block(256, true, 120.0, 0.0);
  EXPECT_EQ(t.phases[0], 0.0f);
  EXPECT_NEAR(t.phases[255], 255 * kQuarterPerSample, 1e-7);
  EXPECT_TRUE(t.context->processTime.isRunning);

  // A position told twice while playing is a position: the song runs on
  // from it at the tempo (a host's loop one block long). Once such a host
  // was taken for a stopped one.
  t.phases.clear();
  t.block(256, true, 120.0, 0.0);
  EXPECT_TRUE(t.context->processTime.isRunning);
  EXPECT_GT(t.phases[255], t.phases[0]);

  // Away from where the song has got to: a jump, and the phase takes the
  // position's fraction at once.
  t.phases.clear();
  t.position = 0.75;
  t.block(256);
  EXPECT_NEAR(t.phases[0], 0.75, 1e-7);
  EXPECT_TRUE(t.context->processTime.isRunning);

  // A host reset while running, then blocks without a transport: stopped,
  // at the song's start.
  t.block(256);
  t.block(256);
  EXPECT_TRUE(t.context->processTime.isRunning);
  t.context->clear();
  t.phases.clear();
  t.run(256);
  EXPECT_FALSE(t.context->processTime.isRunning);
  for (float p : t.phases) ASSERT_EQ(p, 0.0f);
}

TEST(AudioContextTime, TempoAndPositionBecomeTheBeatPhase)
{
  for (std::size_t blockSize : {512u, 100u, 1000u})
  {
    Transport t;
    for (std::size_t done = 0; done < 30000; done += blockSize) t.block(blockSize);
    const auto& time = t.context->processTime;
    EXPECT_TRUE(time.isRunning);
    EXPECT_DOUBLE_EQ(time.quarterNotesPerSample, kQuarterPerSample);

    // Vector k starts at input frame 64 k.
    for (std::size_t k = 0; k < t.vectorStarts.size(); ++k)
      ASSERT_NEAR(t.vectorStarts[k], 64.0 * static_cast<double>(k) * kQuarterPerSample, 1e-9) << blockSize;

    // The phase climbs by the tempo's increment and wraps once per quarter
    // note: 48000 * 60 / 120 = 24000 samples.
    std::vector<std::size_t> wraps;
    for (std::size_t i = 1; i < t.phases.size(); ++i)
    {
      const float step = t.phases[i] - t.phases[i - 1];
      if (step < 0.0f)
        wraps.push_back(i);
      else
        ASSERT_NEAR(step, kQuarterPerSample, 2e-7) << blockSize << " at " << i;
      ASSERT_LT(phaseDistance(t.phases[i], std::fmod(static_cast<double>(i) * kQuarterPerSample, 1.0)), 1e-7)
          << blockSize << " at " << i;
    }
    ASSERT_EQ(wraps.size(), 1u) << blockSize;
    EXPECT_EQ(wraps[0], 24000u) << blockSize;
  }
}

namespace
{
// CLAP's fixed point for song positions: 2^31 units a quarter note.
double inBeatUnits(double position)
{
  constexpr double kUnits = 2147483648.0;
  return static_cast<double>(std::llround(position * kUnits)) / kUnits;
}

struct SongChange
{
  std::int64_t frame;
  HostTransport transport;
  bool seeks;      // to the transport's position; otherwise from where the song is
  bool tempoOnly;  // rather than a start, a stop or a jump
};

struct Song
{
  std::vector<SongChange> changes;

  const SongChange& latest(std::int64_t frame) const
  {
    std::size_t c = 0;
    while (c + 1 < changes.size() && changes[c + 1].frame <= frame) ++c;
    return changes[c];
  }

  HostTransport at(std::int64_t frame) const
  {
    const SongChange& c = latest(frame);
    HostTransport t = c.transport;
    if (!t.playing) return t;
    const auto n = static_cast<double>(frame - c.frame);
    t.position += (n * t.tempo + 0.5 * t.tempoIncrement * n * (n - 1.0)) / (kRate * 60.0);
    t.tempo += t.tempoIncrement * n;
    return t;
  }
};

// Plays the song in blocks of the given sizes, as a host does: each block
// begins with the transport at its first frame, and the changes inside it
// come at their frames; positions in CLAP's fixed point throughout.
Transport playSong(const Song& song, const std::vector<std::size_t>& blocks)
{
  Transport t;
  std::int64_t frame = 0;
  std::size_t next = 0;
  for (const std::size_t n : blocks)
  {
    HostTransport first = song.at(frame);
    first.position = inBeatUnits(first.position);
    t.context->updateTime(first);
    for (; next < song.changes.size() && song.changes[next].frame < frame + static_cast<std::int64_t>(n); ++next)
    {
      HostTransport change = song.changes[next].transport;
      change.position = inBeatUnits(change.position);
      t.context->updateTime(change, static_cast<std::uint32_t>(song.changes[next].frame - frame));
    }
    t.run(n);
    frame += static_cast<std::int64_t>(n);
  }
  return t;
}
}  // namespace

// The beat phase, the vectors' positions and rates are the song's, the same
// bits however the host cuts it into blocks: a steady tempo, a tempo change
// and a ramp (tempo increment) inside blocks, a jump, a stop and a start. The
// host's positions carry its fixed point's rounding. Fixed seeds pick block
// sizes of 1 to 4096 frames.
TEST(AudioContextTime, TheSongsTimelineIsTheSameAtEveryBlockSize)
{
  // A ramp from 97.3 up by 0.0005 beats per minute a sample, for 20000
  // samples: to 107.3.
  const std::vector<SongChange> changes{
      {0, {0.0, 120.0, 0.0, true}, true, false},       {10007, {0.0, 97.3, 0.0, true}, false, true},
      {30011, {0.0, 97.3, 0.0005, true}, false, true}, {50011, {0.0, 107.3, 0.0, true}, false, true},
      {60029, {3.25, 107.3, 0.0, true}, true, false},  {70001, {0.0, 107.3, 0.0, false}, false, false},
      {80003, {0.0, 107.3, 0.0, true}, false, false}};
  Song told;
  for (SongChange change : changes)
  {
    if (!change.seeks) change.transport.position = told.at(change.frame).position;
    told.changes.push_back(change);
  }
  constexpr std::size_t kFrames = 1407 * 64;
  const auto blocksOf = [](std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, 4096);
    std::vector<std::size_t> blocks;
    for (std::size_t done = 0; done < kFrames;) done += blocks.emplace_back(std::min(size(random), kFrames - done));
    return blocks;
  };
  const Transport reference = playSong(told, std::vector<std::size_t>(kFrames / 64, 64));

  // The reference follows the song itself, but in the vectors that hold a
  // jump, which comes at the vector's first frame.
  for (std::size_t i = 0; i < kFrames; ++i)
  {
    const auto frame = static_cast<std::int64_t>(i);
    const std::int64_t vectorStart = frame / 64 * 64;
    const SongChange& change = told.latest(frame + 63 - frame % 64);
    if (!change.tempoOnly && change.frame > vectorStart) continue;
    const HostTransport at = told.at(frame);
    const float expected = static_cast<float>(at.position - std::floor(at.position));
    ASSERT_LT(phaseDistance(reference.phases[i], expected), 1e-6) << "frame " << i;
  }

  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u})
  {
    const Transport t = playSong(told, blocksOf(seed));
    ASSERT_EQ(t.phases.size(), reference.phases.size());
    for (std::size_t i = 0; i < t.phases.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(t.phases[i]), std::bit_cast<std::uint32_t>(reference.phases[i]))
          << "seed " << seed << ", frame " << i;
    EXPECT_EQ(t.vectorStarts, reference.vectorStarts) << "seed " << seed;
    EXPECT_EQ(t.rates, reference.rates) << "seed " << seed;
  }
}

// A loop one host block long: the host tells the loop's start at every block
// while it plays. From 0.938666 s the song jumps to quarter note 100 and is
// told 100 again 4096 frames later; at blocks of 4096 two blocks in a row
// tell 100, which once read as a stopped transport. Playing is what the host
// says: the song runs on, and jumps back to 100 at the second, at blocks of
// 64 as at blocks of 4096, to the bit.
TEST(AudioContextTime, ALoopOneHostBlockLongRunsOnAtEveryBlockSize)
{
  constexpr double kTempo = 66.15;
  constexpr double kPerSample = kTempo / (kRate * 60.0);
  const auto songAt = [](std::size_t frame) {
    if (frame >= 49152) return 100.0 + static_cast<double>(frame - 49152) * kPerSample;
    if (frame >= 45056) return 100.0 + static_cast<double>(frame - 45056) * kPerSample;
    return static_cast<double>(frame) * kPerSample;
  };
  const auto play = [&](std::size_t block) {
    Transport t;
    std::vector<bool> running;
    for (std::size_t frame = 0; frame < 65536; frame += block)
    {
      t.context->updateTime(inBeatUnits(songAt(frame)), kTempo, true);
      t.run(block);
      running.push_back(t.context->processTime.isRunning);
    }
    EXPECT_EQ(std::count(running.begin(), running.end(), false), 0) << "blocks of " << block;
    return t.phases;
  };
  const std::vector<float> short_ = play(64);
  const std::vector<float> long_ = play(4096);
  ASSERT_EQ(short_.size(), long_.size());
  for (std::size_t i = 0; i < short_.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(short_[i]), std::bit_cast<std::uint32_t>(long_[i])) << "frame " << i;
  EXPECT_EQ(long_[49152], 0.0f);
  EXPECT_NEAR(long_[49151], 4095 * kPerSample, 1e-5);
}

// A start, a stop or a jump told inside a block takes effect at the first
// frame of the vector that holds it, where the host's position puts that
// frame; a tempo change at its own frame.
TEST(AudioContextTime, StartsStopsAndJumpsComeAtTheirVectorAndTempoAtItsFrame)
{
  Transport t;
  t.context->updateTime(0.0, 120.0, false);
  t.context->updateTime({2.0, 120.0, 0.0, true}, 100);
  t.context->updateTime({5.25, 120.0, 0.0, true}, 200);
  t.run(256);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(t.phases[i], 0.0f) << i;
  // Frame 64 is 36 frames before position 2 (a pre-roll only at 0 and below).
  EXPECT_NEAR(t.phases[64], 1.0 - 36 * kQuarterPerSample, 1e-7);
  EXPECT_NEAR(t.phases[100], 0.0, 1e-7);
  EXPECT_NEAR(t.phases[191], 91 * kQuarterPerSample, 1e-7);
  EXPECT_NEAR(t.phases[192], 0.25 - 8 * kQuarterPerSample, 1e-7);

  // From 120 to 240 beats per minute at frame 300, then stopped at 400.
  t.context->updateTime({5.25 + 56 * kQuarterPerSample, 120.0, 0.0, true});
  t.context->updateTime({5.25 + 100 * kQuarterPerSample, 240.0, 0.0, true}, 44);
  t.context->updateTime({5.25 + 300 * kQuarterPerSample, 240.0, 0.0, false}, 144);
  t.run(256);
  EXPECT_NEAR(t.phases[299] - t.phases[298], kQuarterPerSample, 1e-7);
  EXPECT_NEAR(t.phases[300] - t.phases[299], kQuarterPerSample, 1e-7);
  EXPECT_NEAR(t.phases[301] - t.phases[300], 2 * kQuarterPerSample, 1e-7);
  // The vector's mean rate: 44 samples at 120, 20 at 240.
  EXPECT_NEAR(t.rates[4], (44 + 40) * kQuarterPerSample / 64, 1e-12);
  EXPECT_NEAR(t.phases[383], 0.25 + (300 - 192 - 8) * kQuarterPerSample + 83 * 2 * kQuarterPerSample, 1e-6);
  // Stopped from the vector's first frame, where the host said it stopped.
  for (std::size_t i = 384; i < 512; ++i) ASSERT_EQ(t.phases[i], t.phases[384]) << i;
  EXPECT_NEAR(t.phases[384], 0.25 + 300 * kQuarterPerSample, 1e-6);
  EXPECT_FALSE(t.context->processTime.isRunning);
}

// Playback starts on the host's beat: at the position's phase, counted from
// the first frame of the next vector, which lies before the host block by
// the frames already buffered.
TEST(AudioContextTime, PlaybackStartsAtTheHostsPhase)
{
  Transport t;
  t.position = 2.5;
  t.block(512);
  EXPECT_EQ(t.phases[0], 0.5f);
  t.phases.clear();
  // The next update finds the phase where the host is: nothing changes.
  t.block(512);
  EXPECT_NEAR(t.phases[0], 0.5 + 512 * kQuarterPerSample, 1e-7);
  EXPECT_EQ(t.rates.back(), kQuarterPerSample);

  // 32 frames wait from a block without a transport: a start at beat 0
  // reaches 0 at the host block's first frame, 32 frames into the vector.
  Transport late;
  late.run(32);
  late.block(512);
  EXPECT_NEAR(late.phases[0], -32 * kQuarterPerSample, 1e-9);
  EXPECT_NEAR(late.phases[32], 0.0, 1e-9);
}

// A host more than a sample away from the timeline but within 0.05 quarter
// notes is steered toward: at half to twice its rate over max(2 x 512, 2048)
// samples, then at its rate again.
TEST(AudioContextTime, SmallErrorsAreSteeredOutWithinBounds)
{
  struct Case
  {
    double tempo;
    double error;  // quarter notes the host position jumps ahead
    double rate;   // the steered rate over the host's
    bool corrected;
  };
  const double l120 = kQuarterPerSample;
  const Case cases[] = {
      {120.0, 0.03, (l120 + 0.03 / 2048.0) / l120, true},
      {120.0, -0.04, (l120 - 0.04 / 2048.0) / l120, true},
      {30.0, 0.04, 2.0, false},  // 0.04 / 2048 is more than the host's 30 / 2880000
      {30.0, -0.04, 0.5, false},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(testing::Message() << k.tempo << " " << k.error);
    const double l = k.tempo / (48000.0 * 60.0);
    Transport t;
    t.position = 0.3;
    for (int b = 0; b < 4; ++b) t.block(512, true, k.tempo, l);
    t.position += k.error;
    t.block(512, true, k.tempo, l);
    t.run(3 * 512);
    // The update came at vector 32; the steering lasts 32 vectors.
    for (std::size_t v = 32; v < 64; ++v) ASSERT_NEAR(t.rates[v] / l, k.rate, 1e-9) << v;
    for (std::size_t v = 64; v < t.rates.size(); ++v) ASSERT_DOUBLE_EQ(t.rates[v], l) << v;
    const double hostAtEnd = t.position + 3 * 512 * l;
    const double ours = t.vectorStarts.back() + 64 * t.rates.back();
    if (k.corrected)
      EXPECT_NEAR(ours, hostAtEnd, 1e-9);
    else
      EXPECT_GT(std::fabs(ours - hostAtEnd), 0.01);
  }
}

TEST(AudioContextTime, ANonFiniteTempoOrPositionIsIgnored)
{
  Transport steady, told;
  steady.block(512);
  told.block(512);
  told.context->updateTime(NAN, 120.0, true);
  told.context->updateTime(1.0, INFINITY, false);
  told.context->updateTime(1.0, NAN, false);
  steady.run(512);
  told.run(512);
  EXPECT_EQ(told.phases, steady.phases);
  EXPECT_EQ(told.vectorStarts, steady.vectorStarts);
}

TEST(AudioContextTime, APreRollPositionIsThePhaseItself)
{
  Transport t;
  t.position = -0.25 - 512 * kQuarterPerSample;
  t.block(512);
  EXPECT_EQ(t.phases[0], static_cast<float>(-0.25 - 512 * kQuarterPerSample));
  t.phases.clear();
  t.block(512);
  EXPECT_NEAR(t.phases[0], -0.25, 1e-7);
  EXPECT_NEAR(t.phases[1], -0.25 + kQuarterPerSample, 1e-7);
}

TEST(AudioContextTime, WithoutATempoTheRateComesFromTheMovement)
{
  Transport t;
  const double rate = 1e-4;  // quarter notes per sample
  t.block(512, true, 0.0, rate);
  t.phases.clear();
  t.block(512, true, 0.0, rate);
  EXPECT_NEAR(t.rates.back(), rate, 1e-12);
  EXPECT_NEAR(t.phases[1] - t.phases[0], rate, 1e-6);
}

namespace
{
using ProcessTime = AudioContext::ProcessTime;

// A vector's time as forming the beat phase's row at every vector gives it,
// from the timeline as it stands before the vector: each frame takes the
// changes due by it, then its position.
struct EagerTime
{
  std::array<float, 64> phases{};
  double start{0.0};
  double perSample{0.0};
  bool running{false};

  explicit EagerTime(ProcessTime t)
  {
    const auto takeDue = [&t](std::int64_t frame) {
      bool took = false;
      while (t.pendingCount > 0 && t.pending[0].from <= frame)
      {
        t.current = t.pending[0];
        std::copy(t.pending.begin() + 1, t.pending.begin() + static_cast<std::ptrdiff_t>(t.pendingCount),
                  t.pending.begin());
        --t.pendingCount;
        took = true;
      }
      return took;
    };
    const std::int64_t first = t.nextVectorFrame;
    takeDue(first);
    running = t.current.running;
    start = t.current.positionAt(first);
    phases.fill(static_cast<float>(start > 0.0 ? start - std::floor(start) : start));
    if (!running) return;
    bool oneSegment = true;
    for (std::size_t i = 0; i < 64; ++i)
    {
      const std::int64_t frame = first + static_cast<std::int64_t>(i);
      if (takeDue(frame)) oneSegment = false;
      const double position = t.current.positionAt(frame);
      phases[i] = static_cast<float>(position > 0.0 ? position - std::floor(position) : position);
    }
    perSample =
        oneSegment && t.current.rateStep == 0.0 ? t.current.rate : (t.current.positionAt(first + 64) - start) / 64.0;
  }
};
}  // namespace

// The beat phase's row is formed only when read; read at any vector, it has
// the bits forming it at every vector gives, and reading it changes nothing
// that follows. Seeded streams of host transports: starts, stops, jumps,
// small drifts, tempo changes and ramps inside vectors, several in one,
// missing tempos, pre-rolls, clears.
//   ORVAT_TIME_SECONDS=60 brenlow_tests --gtest_filter='*FormedOnlyWhenRead*'
// draws fresh seeds for a minute; ORVAT_TIME_SEED=S replays seed S.
TEST(AudioContextTime, TheBeatPhaseFormedOnlyWhenReadHasTheBitsOfEveryVector)
{
  const testsupport::SeedRun run("ORVAT_TIME", 40);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    std::mt19937 random(seed);
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    // Read at every vector, and at some.
    ProcessTime everyVector, someVectors;
    for (ProcessTime* t : {&everyVector, &someVectors})
    {
      t->sampleRate = 48000.0;
      t->clear();
    }
    ProcessTime::HostTransport host{uniform(-2.0, 8.0), uniform(40.0, 240.0), 0.0, chance(0.8)};
    std::int64_t lastOffset = 0;
    for (int vector = 0; vector < 600; ++vector)
    {
      const int updates = std::uniform_int_distribution<int>(0, chance(0.1) ? 9 : 2)(random);
      for (int u = 0; u < updates; ++u)
      {
        const double rate = host.tempo > 0.0 ? host.tempo / (48000.0 * 60.0) : 1e-4;
        const std::int64_t offset = lastOffset + std::uniform_int_distribution<std::int64_t>(0, 90)(random);
        if (host.playing) host.position += static_cast<double>(offset - lastOffset) * rate;
        lastOffset = offset;
        const double what = uniform(0.0, 1.0);
        if (what < 0.1)
          host.playing = !host.playing;
        else if (what < 0.2)
          host.position = uniform(-1.0, 16.0);
        else if (what < 0.3)
          host.position += uniform(-0.03, 0.03);
        else if (what < 0.5)
          host.tempo = chance(0.15) ? 0.0 : uniform(20.0, 400.0);
        else if (what < 0.6)
          host.tempoIncrement = chance(0.5) ? 0.0 : uniform(-0.01, 0.01);
        else if (what < 0.62)
          host.position = std::numeric_limits<double>::quiet_NaN();
        else if (what < 0.64)
          host.position = -1.0 - 64.0 * rate;
        for (ProcessTime* t : {&everyVector, &someVectors}) t->update(host, static_cast<std::uint64_t>(offset));
        if (std::isnan(host.position)) host.position = uniform(0.0, 4.0);
      }
      if (chance(0.005))
      {
        everyVector.clear();
        someVectors.clear();
      }
      const EagerTime eager(everyVector);
      everyVector.makeTimeSignals();
      someVectors.makeTimeSignals();
      lastOffset = std::max<std::int64_t>(0, lastOffset - 64);

      const std::string where = run.replay(seed) + ", vector " + std::to_string(vector);
      const auto sameRow = [&](const bl::DSPVector& row) {
        for (std::size_t i = 0; i < 64; ++i)
          if (std::bit_cast<std::uint32_t>(row[i]) != std::bit_cast<std::uint32_t>(eager.phases[i]))
            return ::testing::AssertionFailure() << "frame " << i << ": " << row[i] << " for " << eager.phases[i];
        return ::testing::AssertionSuccess();
      };
      ASSERT_TRUE(sameRow(everyVector.phaseSignal())) << where;
      ASSERT_EQ(everyVector.isRunning, eager.running) << where;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(everyVector.vectorStartPosition),
                std::bit_cast<std::uint64_t>(eager.start))
          << where;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(everyVector.quarterNotesPerSample),
                std::bit_cast<std::uint64_t>(eager.perSample))
          << where;
      if (chance(0.2))
      {
        ASSERT_TRUE(sameRow(someVectors.phaseSignal())) << where;
      }
      ASSERT_EQ(std::bit_cast<std::uint64_t>(someVectors.vectorStartPosition),
                std::bit_cast<std::uint64_t>(eager.start))
          << where;
    }
  }
}
