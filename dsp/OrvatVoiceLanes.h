#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatGateDelayFilter.h"
#include "OrvatLFO.h"
#include "OrvatOscillator.h"
#include "OrvatSequencer.h"

namespace orvat
{
// Runs one voice module for up to eight voices at once, lane v for voice v,
// with the same bits as running each voice's module on its own. A voice whose
// module pointer is null does not run: its state is still and its output
// rows are left as they are.
//
// Ownership of the state: a call takes each running voice's module state into
// its lane and keeps it there for the next call, so that a voice that runs
// call after call is loaded once. While a lane holds a module, the module
// itself is out of date apart from its settings, which no call changes, and
// the members the synth reads after every call, which each call writes back:
// an envelope's state, held velocity, previous gate and delay counts, the
// gate's last conductance, the delay's input peak. Whoever reads anything
// else of the module, or writes to it (a setter, clear, a new sample rate,
// running it on its own), first calls putBack, which writes the lane's state
// into the module and lets go of it; a module must be put back before it is
// destroyed. A call also lets go of the lanes of voices that do
// not run in it. The sequencer and the filter, read and written by the synth
// every vector, are put back by every call.
//
// Two builds of the same code exist: one for the x86-64 baseline (SSE2, the
// eight lanes as two interleaved halves of four) and one for processors with
// AVX2. make() picks the AVX2 one when the processor has it.
//
// Member by member, the lanes load a running voice's module (its settings,
// its state and, for the delay and the oscillator, its own ring) and store it
// back when they let go of it; lanes of voices that do not run take a module
// of the bank's own, whose results are dropped.
//
// Threads: made on the main thread (it allocates its lane rows); the calls
// and putBack run on the audio thread (or while no block runs) and never
// allocate, lock or wait.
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

  // Each call loads the input rows of its module into the lanes but those
  // named in keptRows (bit r for row r), which every lane has with the same
  // bits from the last call of the same module: its caller knows that each
  // lane's voice, or the lack of one, is the same and that the voice's rows
  // kept their bits.
  virtual void filter(Voices<OrvatFilter> voices, InputRows<OrvatFilter> in, OutputRows<OrvatFilter> out,
                      std::uint32_t keptRows) = 0;
  virtual void gate(Voices<OrvatGate> voices, InputRows<OrvatGate> in, OutputRows<OrvatGate> out,
                    std::uint32_t keptRows) = 0;
  // Every voice's delay must be ready().
  virtual void delay(Voices<OrvatDelay> voices, InputRows<OrvatDelay> in, OutputRows<OrvatDelay> out,
                     std::uint32_t keptRows) = 0;
  virtual void sequencer(Voices<OrvatSequencer> voices, InputRows<OrvatSequencer> in, OutputRows<OrvatSequencer> out,
                         std::uint32_t keptRows) = 0;
  virtual void lfo(Voices<OrvatLFO> voices, InputRows<OrvatLFO> in, OutputRows<OrvatLFO> out,
                   std::uint32_t keptRows) = 0;
  virtual void envelope(Voices<OrvatEnvelope> voices, InputRows<OrvatEnvelope> in, OutputRows<OrvatEnvelope> out,
                        std::uint32_t keptRows) = 0;
  // The same for a second envelope of each voice, in lanes of its own, so
  // that the two do not take turns in the same lanes.
  virtual void secondEnvelope(Voices<OrvatEnvelope> voices, InputRows<OrvatEnvelope> in, OutputRows<OrvatEnvelope> out,
                              std::uint32_t keptRows) = 0;
  // Without frequencyRead the voices' frequency rows (kFrequencyOut) are
  // left as they are: only the editor reads them.
  virtual void oscillator(Voices<OrvatOscillator> voices, InputRows<OrvatOscillator> in,
                          OutputRows<OrvatOscillator> out, std::uint32_t keptRows, bool frequencyRead) = 0;

  // The gate, the delay and the filter of the same voices one after the other
  // as a voice chains them (ChainOf), with AVX2 each sample through all three
  // in one loop (the three recursions' latencies overlap), with the bits of
  // the three calls. A voice runs all three modules or none.
  struct VoiceModules
  {
    template <template <typename> class M>
    using Module = Voices<M<float>>;
    template <template <typename> class M>
    using In = InputRows<M<float>>;
    template <template <typename> class M>
    using Out = OutputRows<M<float>>;
  };
  using Chain = ChainOf<VoiceModules>;
  // kept: the gate's, the delay's and the filter's kept rows.
  virtual void gateDelayFilter(const Chain& chain, const std::array<std::uint32_t, 3>& kept) = 0;
  // The same for one voice on its own modules, which no lane holds after:
  // the lanes cost nearly as much for one voice as for eight.
  void gateDelayFilterAlone(const GateDelayFilter& chain);

  // Writes the state a lane holds of this module back into it and lets go of
  // it; nothing when no lane holds it.
  virtual void putBack(OrvatFilter& module) = 0;
  virtual void putBack(OrvatGate& module) = 0;
  virtual void putBack(OrvatDelay& module) = 0;
  virtual void putBack(OrvatSequencer& module) = 0;
  virtual void putBack(OrvatLFO& module) = 0;
  virtual void putBack(OrvatEnvelope& module) = 0;
  virtual void putBack(OrvatOscillator& module) = 0;
  // putBack for every module any lane holds.
  virtual void putBackAll() = 0;
};

std::unique_ptr<VoiceLanes> makeVoiceLanesSSE2();
std::unique_ptr<VoiceLanes> makeVoiceLanesAVX2();
}  // namespace orvat
