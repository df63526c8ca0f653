#pragma once

// A small stand-in for the plug-in glue: one processor, one audio context
// with four outputs and one event channel, host blocks of up to 512 frames.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLAudioContext.h"
#include "BLEventsToSignals.h"
#include "BLPath.h"
#include "BLValue.h"
#include "MTSLibrary.h"
#include "OrvatSynth.h"

namespace testsupport
{
// No MTS-ESP library: every test that does not ask for one is unconnected,
// whatever the machine has installed.
inline const mtsesp::Library& noMTSLibrary()
{
  static const mtsesp::Library none;
  return none;
}

class SynthRig
{
 public:
  static constexpr std::size_t kMaxBlock = 512;
  static constexpr std::size_t kOutputs = 4;
  // More than 25 ms at every rate up to 96 kHz (18 vectors at 48 kHz).
  static constexpr std::size_t kSettleVectors = 40;

  // As the glue leaves them at activation. Unless asked not to, the rig then
  // runs as a host would before its first note: long enough for the first
  // block to move the converter from the glue's 8 voices to "input/voices"
  // (which lets go of any note) and for the modulated values and cord
  // amounts, which start from 0, to reach their values (25 ms). Without
  // rateSet the processor never hears of the rate (a host that processes
  // before it activates), and the rig does not settle.
  explicit SynthRig(double rate = 48000.0, const mtsesp::Library& mts = noMTSLibrary(), bool settle = true,
                    bool rateSet = true)
      : synth(mts), context(0, kOutputs, 1), sampleRate(rate)
  {
    context.resizeBuffers(0, kOutputs, kMaxBlock, 1);
    context.setSampleRate(rate);
    context.getEventsToSignals(0).setPolyphony(orvat::OrvatSynth::kMaxVoices);
    context.clear();
    if (!rateSet) return;
    synth.setSampleRate(rate);
    if (!settle) return;
    render(kSettleVectors * bl::kFramesPerVector);
    clearOutput();
  }

  void set(const char* path, const bl::Value& value) { synth.setParameter(bl::runtimePath(path), value); }
  float get(const char* path) const { return synth.params.getRealFloatValueAtPath(bl::runtimePath(path)); }

  // Events at a frame offset into the next host block.
  void noteOn(int key, float velocity = 1.0f, int time = 0, int channel = 1)
  {
    event(note(bl::Event::kNoteOn, key, velocity, time, channel));
  }
  void noteOff(int key, int time = 0, int channel = 1) { event(note(bl::Event::kNoteOff, key, 0.0f, time, channel)); }
  void event(const bl::Event& e) { context.addInputEvent(e, 0); }

  // Renders frames in host blocks of kMaxBlock (the last one shorter) and
  // appends them to out. Output lags the events by one 64-frame vector.
  void render(std::size_t frames)
  {
    std::array<std::vector<float>, kOutputs> block;
    for (auto& b : block) b.resize(kMaxBlock);
    while (frames > 0)
    {
      const std::size_t n = std::min(frames, kMaxBlock);
      float* outputs[kOutputs];
      for (std::size_t c = 0; c < kOutputs; ++c) outputs[c] = block[c].data();
      context.process(
          nullptr, outputs, n, [this](bl::AudioContext* c) { synth.beginVectorNotes(*c); },
          [this](bl::AudioContext* c) { synth.processBlock(c->inputs, c->outputs, c); });
      for (std::size_t c = 0; c < kOutputs; ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + n);
      frames -= n;
    }
  }
  std::size_t seconds(double s) const { return static_cast<std::size_t>(s * sampleRate); }
  void clearOutput()
  {
    for (auto& o : out) o.clear();
  }

  static bl::Event note(std::uint8_t type, int key, float velocity, int time, int channel)
  {
    bl::Event e;
    e.type = type;
    e.channel = static_cast<std::uint8_t>(channel);
    e.key = static_cast<std::uint16_t>(key);
    e.time = time;
    e.value1 = static_cast<float>(key);
    e.value2 = velocity;
    return e;
  }

  orvat::OrvatSynth synth;
  bl::AudioContext context;
  double sampleRate;
  std::array<std::vector<float>, kOutputs> out;
};
}  // namespace testsupport
