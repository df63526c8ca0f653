#pragma once

#include <memory>

#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatLFO.h"
#include "OrvatOscillator.h"
#include "OrvatSequencer.h"

namespace orvat
{
// Runs one voice module for up to eight voices at once, lane v for voice v,
// with the same bits as running each voice's module on its own. The state
// stays in the per-voice modules: each call takes it into lanes, runs the
// block, and puts it back. A voice whose module pointer is null does not run:
// its state stands still and its output rows are left as they are.
//
// Two builds of the same code exist: one for the x86-64 baseline (SSE2, the
// eight lanes as two interleaved halves of four) and one for processors with
// AVX2. make() picks the AVX2 one when the processor has it.
//
// Member by member, the lanes load each running voice's module (its
// settings, its state and, for the delay and the oscillator, its own ring)
// and store it back after the block; lanes of voices that do not run take a
// module of the bank's own, whose results are dropped.
//
// Threads: made on the main thread (it allocates its lane rows); the calls
// run on the audio thread and never allocate, lock or wait.
class VoiceLanes
{
 public:
  // One voice's modules of the lanes' own: lanes of voices that do not run
  // take their state, so that they read and write only these buffers. Made
  // and destroyed by the baseline build, so that no build for another
  // instruction set compiles code of the per-voice modules.
  struct ParkedVoice
  {
    ParkedVoice();
    ~ParkedVoice();
    ParkedVoice(const ParkedVoice&) = delete;
    ParkedVoice& operator=(const ParkedVoice&) = delete;

    OrvatFilter filter;
    OrvatGate gate;
    OrvatOscillator oscillator;
    OrvatEnvelope envelope;
    OrvatDelay delay;
    OrvatLFO lfo;
    OrvatSequencer sequencer;
  };

 public:
  static constexpr int kLanes = 8;

  enum class InstructionSet
  {
    sse2,
    avx2
  };

  // Whether this processor (and its operating system) runs AVX2 code.
  static bool processorHasAVX2();
  // The build for the given instruction set; the caller checks that the
  // processor has it.
  static std::unique_ptr<VoiceLanes> make(InstructionSet set);
  // The fastest build this processor runs.
  static std::unique_ptr<VoiceLanes> make();

  virtual ~VoiceLanes() = default;
  virtual InstructionSet instructionSet() const = 0;

  template <typename Module>
  using Voices = Module* const*;
  template <typename Module>
  using InputRows = const typename Module::Inputs* const*;
  template <typename Module>
  using OutputRows = typename Module::Outputs* const*;

  virtual void filter(Voices<OrvatFilter> voices, InputRows<OrvatFilter> in, OutputRows<OrvatFilter> out) = 0;
  virtual void gate(Voices<OrvatGate> voices, InputRows<OrvatGate> in, OutputRows<OrvatGate> out) = 0;
  // Every voice's delay must be ready().
  virtual void delay(Voices<OrvatDelay> voices, InputRows<OrvatDelay> in, OutputRows<OrvatDelay> out) = 0;
  virtual void sequencer(Voices<OrvatSequencer> voices, InputRows<OrvatSequencer> in,
                         OutputRows<OrvatSequencer> out) = 0;
  virtual void lfo(Voices<OrvatLFO> voices, InputRows<OrvatLFO> in, OutputRows<OrvatLFO> out) = 0;
  virtual void envelope(Voices<OrvatEnvelope> voices, InputRows<OrvatEnvelope> in, OutputRows<OrvatEnvelope> out) = 0;
  virtual void oscillator(Voices<OrvatOscillator> voices, InputRows<OrvatOscillator> in,
                          OutputRows<OrvatOscillator> out) = 0;
};

std::unique_ptr<VoiceLanes> makeVoiceLanesSSE2();
std::unique_ptr<VoiceLanes> makeVoiceLanesAVX2();
}  // namespace orvat
