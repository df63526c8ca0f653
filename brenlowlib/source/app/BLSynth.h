#pragma once

#include <atomic>

#include "BLActor.h"
#include "BLAudioContext.h"
#include "BLEventsToSignals.h"
#include "BLSignalProcessor.h"

namespace bl
{
// The polyphonic synth base: a signal processor that is also an actor (its
// messages are handled on the main thread by the actor's timer) and that runs
// a number of voices, each driven by one voice of event channel 0.
//
// Threads: processVoices and the voice operations run on the audio thread;
// activeVoices is written there and may be read anywhere.
class Synth : public SignalProcessor, public Actor
{
 public:
  explicit Synth(std::size_t queueSize = kDefaultQueueSize) : Actor(queueSize) {}

  // Audio thread: one voice's share of the vector.
  virtual void processVoice(int voiceNumber, const EventsToSignals::Voice& voice, const SignalBlockDynamic& inputs,
                            SignalBlockDynamic& outputs, AudioContext* context) = 0;
  virtual bool isVoiceActive(int voiceNumber, const EventsToSignals::Voice& voice) = 0;
  virtual bool hasActiveVoices() const { return activeVoices.load(std::memory_order_relaxed) > 0; }

  // Audio thread, from a derived block function: runs every active voice of
  // event channel 0 and counts them.
  void processVoices(const SignalBlockDynamic& inputs, SignalBlockDynamic& outputs, AudioContext* context)
  {
    int active = 0;
    for (int v = 0; v < maxVoices; ++v)
    {
      const EventsToSignals::Voice& voice = context->getInputVoice(static_cast<std::size_t>(v), 0);
      if (!isVoiceActive(v, voice)) continue;
      processVoice(v, voice, inputs, outputs, context);
      ++active;
    }
    activeVoices.store(active, std::memory_order_relaxed);
  }

  // The number of voice slots the derived synth runs, set at construction.
  int maxVoices{0};
  // The number of voices processed by the last block.
  std::atomic<int> activeVoices{0};
};
}  // namespace bl
