#pragma once

// One voice of OrvatSynth: its state between vectors and what its stages
// hand each other (the stages are in OrvatSynthVoice.cpp), its place among
// the speakers and the ramps of the cord amounts it reads.

#include <array>
#include <cstddef>
#include <cstdint>

#include "BLDSPFilters.h"
#include "BLDSPVectors.h"
#include "BLPath.h"
#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatLFO.h"
#include "OrvatOscillator.h"
#include "OrvatSequencer.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// The lowest sequencer rate (Hz) a patch cord can start from a stopped
// sequencer.
inline constexpr float kSeqRateMin = 0.0078125f;

// The gains of the two sides of one axis for positions -1..1 (clamped):
// equal power, (1, 0) at -1, both 0.70710677 at 0, (0, 1) at +1. The
// negative side is left or rear, the positive side right or front.
// Rows of 64 samples.
void stereoPanGains(const float* position, float* negativeSide, float* positiveSide);

// A voice's place in the square of the four speakers: x from left (-1) to
// right (1), y from rear (-1) to front (1).
struct VoicePosition
{
  float x{0.0f};
  float y{0.0f};
};

// The default place of voice v of n for the "out/positions" item (0 center,
// 1 circle, 2 corners, 3 edges; others as the nearest).
VoicePosition defaultVoicePosition(int positionMode, int voice, int voiceCount);

// One patch-cord amount, ramped over 25 ms from block to block. The voices
// read previous (end of the last block) and value (end of this one).
struct AmountRamp
{
  bl::Path path;
  int paramIndex{-1};  // in the parameter exchange; -1 reads as 0
  float current{0.0f};
  float target{0.0f};
  float step{0.0f};
  std::int32_t remaining{0};
  float previous{0.0f};
  float value{0.0f};
};

using OnePole = bl::OnePole<>;

// One voice slot: its modules, its patch-cord rows and what one stage of
// the vector hands to the next. Audio thread, apart from the main thread's
// sample-rate change.
struct VoiceDSP
{
  // The one-pole smoothers of the voice's smoothed cord rows: the pan at
  // 500 Hz, the filter's at 100 Hz.
  enum Smoother : std::size_t
  {
    kPanXSmoother,
    kPanYSmoother,
    kCutoffSmoother,
    kQSmoother,
    kOutSmoother,
    kSmoothers
  };

  OrvatSequencer sequencer;
  OrvatLFO lfo;
  OrvatEnvelope env1;
  OrvatEnvelope env2;
  OrvatOscillator oscillator;
  OrvatGate gate;
  OrvatFilter filter;
  OrvatDelay delay;
  std::array<OnePole, kSmoothers> smoothers{};
  bl::SignalBlockArrayBase<float, kNumPatcherSources> sourceRows;
  bl::SignalBlockArrayBase<float, kNumPatcherDestinations> destinationRows;
  // Set once the voice's gate has been above 0; never cleared.
  bool hasSounded{false};
  std::array<float, kNumModulatableParams> meterMin{};
  std::array<float, kNumModulatableParams> meterMax{};
  bool viewShown{false};
  bool awake{true};
  std::int32_t quietVectors{0};
  // The click-free fade that ends a choked voice: the gain reached (1 while
  // none runs) and the first sample of this vector it falls from. Once the
  // gain is 0 the voice's modules are cleared before its next vector, so
  // that nothing they hold (an endless release, the delay's feedback)
  // sounds again.
  bool chokeFading{false};
  float chokeGain{1.0f};
  std::int32_t chokeFrom{0};
  // All Notes Off released the voice's note: an envelope left holding in a
  // release that never ends is ended with the fade.
  bool endingRelease{false};

  // Handed from stage to stage within one vector.
  bl::DSPVector gateRow;  // the note's velocity while held
  OrvatSequencer::Inputs sequencerInputs;
  OrvatSequencer::Outputs sequencerOut;
  OrvatLFO::Inputs lfoInputs;
  OrvatLFO::Outputs lfoOut;
  OrvatEnvelope::Inputs env1Inputs;
  OrvatEnvelope::Inputs env2Inputs;
  bl::DSPVector env1Out;
  bl::DSPVector env2Out;
  OrvatOscillator::Inputs oscillatorInputs;
  OrvatOscillator::Outputs oscillatorOutputs;
  OrvatGate::Inputs gateInputs;
  OrvatDelay::Inputs delayInputs;
  OrvatFilter::Inputs filterInputs;
  bl::DSPVector gateOut;      // G
  bl::DSPVector delayOut;     // W
  bl::DSPVector filterOut;    // F
  bl::DSPVector filterLevel;  // Lf
  float loopGainBound{0.0f};  // L of the wake test
  bool wokenThisVector{false};
  // The gate's setters derive its settings from its mode and decay alone:
  // once they have run, they run again only when one of the two changes.
  bool gateSet{false};
  // The sequencer's latest run: its state before, its inputs and the step
  // data it read. A stopped sequencer changes no state bit; run again from
  // the state it left, with the same inputs and step data, it gives the
  // block it gave, which sequencerOut still holds.
  struct SequencerRun
  {
    OrvatSequencer before;
    OrvatSequencer::Inputs inputs;
    std::array<std::array<float, 16>, 5> stepData{};
    bool changedNothing{false};
  };
  SequencerRun lastSequencerRun;
  bool sequencerUnchanged{false};
  // Bit d is set while destination row d holds only zeros because nothing
  // is joined to it, so that forming it again costs nothing.
  std::uint64_t zeroDestinations{~std::uint64_t{0}};
  // Bit d is set while smoothed destination row d holds its smoother's
  // state at every sample, as a settled smoother fed zeros leaves it.
  std::uint64_t settledSmoothed{0};
  // The chain (cords, oscillator, gate, delay and filter rows, placement) of
  // a voice asleep throughout a vector, with every smoother settled and
  // every source joined to the chain holding one value, left all it holds
  // as it was: fed the same again, it gives the same again. chainSettled
  // is the cords' part of that, restedChain the whole.
  bool chainSettled{false};
  bool restedChain{false};
  // Sources as a shortcut last saw them: whether each held one value, one
  // bit per source, and that value.
  struct SourcesSeen
  {
    std::uint32_t constant{0};
    std::array<std::uint32_t, kNumPatcherSources> bits{};
  };
  // Those joined to the chain, as its cords were last formed.
  SourcesSeen chainSourcesSeen;
  // Those joined to the LFO's, each envelope's and the sequencer's
  // destinations (the envelopes' velocity is the gate source) as the
  // stage's inputs were last formed.
  std::array<SourcesSeen, 4> sourcesSeen{};
};
}  // namespace orvat
