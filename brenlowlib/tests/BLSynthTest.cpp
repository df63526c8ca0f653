#include "BLSynth.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using bl::AudioContext;
using bl::Event;
using Voice = bl::EventsToSignals::Voice;

// A synth whose voices are active while gated and which writes the number of
// the voice into output 0 for every voice it runs.
class GateSynth : public bl::Synth
{
 public:
  GateSynth() { maxVoices = 4; }

  void processBlock(const bl::SignalBlockDynamic& inputs, bl::SignalBlockDynamic& outputs,
                    AudioContext* context) override
  {
    outputs.clear();
    processVoices(inputs, outputs, context);
  }
  void processVoice(int voiceNumber, const Voice&, const bl::SignalBlockDynamic&, bl::SignalBlockDynamic& outputs,
                    AudioContext*) override
  {
    for (std::size_t i = 0; i < 64; ++i) outputs.row(0)[i] += static_cast<float>(1 << voiceNumber);
  }
  bool isVoiceActive(int, const Voice& voice) override { return voice.outputs.row(Voice::kGateRow)[63] > 0.0f; }
  void onMessage(bl::Message) override {}
};

Event noteOn(int key)
{
  Event e;
  e.type = Event::kNoteOn;
  e.channel = 1;
  e.key = static_cast<std::uint16_t>(key);
  e.value1 = static_cast<float>(key);
  e.value2 = 1.0f;
  return e;
}
}  // namespace

TEST(Synth, RunsOnlyActiveVoicesAndCountsThem)
{
  GateSynth synth;
  AudioContext context(0, 1, 1);
  context.resizeBuffers(0, 1, 256, 1);
  context.setSampleRate(48000.0);
  context.getEventsToSignals(0).setPolyphony(4);
  context.clear();
  EXPECT_FALSE(synth.hasActiveVoices());

  std::vector<float> out(64);
  float* outputs[] = {out.data()};
  auto run = [&] {
    context.process(nullptr, outputs, 64, [&](AudioContext* c) { synth.processBlock(c->inputs, c->outputs, c); });
  };

  run();
  EXPECT_FALSE(synth.hasActiveVoices());

  context.addInputEvent(noteOn(60), 0);
  context.addInputEvent(noteOn(64), 0);
  run();
  run();
  EXPECT_EQ(synth.activeVoices.load(), 2);
  EXPECT_TRUE(synth.hasActiveVoices());
  // Two distinct voices ran: their bits add up to a sum of two powers of two.
  const int mask = static_cast<int>(out[63]);
  EXPECT_EQ(__builtin_popcount(static_cast<unsigned>(mask)), 2) << mask;
}
