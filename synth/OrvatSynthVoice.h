#pragma once

// One voice of OrvatSynth: its state between vectors and what its stages
// hand each other (the stages are in OrvatVoiceStages.cpp), and its place
// among the speakers.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BLDSPFilters.h"
#include "BLDSPVectors.h"
#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatLFO.h"
#include "OrvatModuleBits.h"
#include "OrvatOscillator.h"
#include "OrvatPatchBay.h"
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

using OnePole = bl::OnePole<>;

// The destinations formed in the cords stage, together, so that those joined
// to the same sources share one sum.
inline constexpr auto kChainPatcherDests = [] {
  std::array<PatchDestination, kOscPatcherDests.size() + kGatePatcherDests.size() + kDelayPatcherDests.size() +
                                   kFilterPatcherDests.size() + kOutputPatcherDests.size()>
      all{};
  std::size_t n = 0;
  for (PatchDestination d : kOscPatcherDests) all[n++] = d;
  for (PatchDestination d : kGatePatcherDests) all[n++] = d;
  for (PatchDestination d : kDelayPatcherDests) all[n++] = d;
  for (PatchDestination d : kFilterPatcherDests) all[n++] = d;
  for (PatchDestination d : kOutputPatcherDests) all[n++] = d;
  return all;
}();

// The quiet vectors in a row after which a voice sleeps: about 11 ms at
// 48 kHz.
inline constexpr std::int32_t kQuietVectorsToSleep = 8;

// What the quiet test reads at the end of a vector that a voice ran awake.
struct VectorLoudness
{
  bool woken{false};           // by the wake test, in this vector
  float gatePeak{0.0f};        // the gate's output, largest magnitude
  float loopGainBound{0.0f};   // L of the wake test
  float delayInputPeak{0.0f};  // written into the delay's ring; 0 without a ring
  float filterState{0.0f};     // the larger magnitude of the filter's two states
};

// What the quiet test reads of a vector from its parts: the gate's output
// row (kFramesPerVector samples), the delay's input peak (0 without a ring)
// and the filter's low-pass and band-pass states.
VectorLoudness vectorLoudness(bool woken, const float* gateOut, float loopGainBound, float delayInputPeak,
                              float lowpassState, float bandpassState);

// The quiet test. A loud write into the delay's ring keeps the voice awake
// until the ring has overwritten it: a later delay time may read any of it;
// the dither the ring holds besides is below the quiet level.
// loudRingVectors counts the vectors until then (ringVectors after a loud
// write), quietVectors the quiet vectors in a row. The voice sleeps once,
// for kQuietVectorsToSleep vectors in a row (a slow wave may pass one near
// zero), the gate has let nothing through and the filter's states are quiet
// too: answers whether it sleeps now.
bool countQuietVector(const VectorLoudness& loudness, std::int32_t ringVectors, std::int32_t& quietVectors,
                      std::int32_t& loudRingVectors);

using SourceRows = bl::SignalBlockArrayBase<float, kNumPatcherSources>;

// Whether every sample of the row has these bits (+0 and -0 differ).
inline bool rowHolds(const float* row, std::uint32_t bits)
{
  // Written as one flag over all samples so that the loop vectorises.
  int differs = 0;
  for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
    differs |= std::bit_cast<std::uint32_t>(row[k]) != bits ? 1 : 0;
  return differs == 0;
}

// Sources as a shortcut last saw them: whether each held one value, one bit
// per source, and that value.
struct SourcesSeen
{
  std::uint32_t constant{0};
  std::array<std::uint32_t, kNumPatcherSources> bits{};

  // Notes the first sample's bits of each source in the mask, and whether
  // the source holds them throughout.
  void see(const SourceRows& rows, std::uint32_t mask)
  {
    for (std::size_t j = 0; j < kNumPatcherSources; ++j)
    {
      if (((mask >> j) & 1u) == 0) continue;
      const float* source = rows.row(j);
      bits[j] = std::bit_cast<std::uint32_t>(source[0]);
      const std::uint32_t bit = 1u << j;
      constant = rowHolds(source, bits[j]) ? constant | bit : constant & ~bit;
    }
  }
  // Whether each source in the mask held one value when seen and still
  // holds it throughout.
  bool unchanged(const SourceRows& rows, std::uint32_t mask) const
  {
    if ((constant & mask) != mask) return false;
    for (std::size_t j = 0; j < kNumPatcherSources; ++j)
      if (((mask >> j) & 1u) != 0 && !rowHolds(rows.row(j), bits[j])) return false;
    return true;
  }
};

// A sequencer's latest run: its state before, its inputs and the step data
// it read. A stopped sequencer changes no state bit; run again from the
// state it left, with the same inputs and step data, it gives the block it
// gave.
struct SequencerRun
{
  OrvatSequencer before;
  OrvatSequencer::Inputs inputs;
  std::array<std::array<float, 16>, 5> stepData{};
  bool changedNothing{false};

  // The step data a sequencer reads through its pointers; null reads as
  // zeros.
  static std::array<const float*, 5> stepDataOf(const OrvatSequencer& sequencer)
  {
    const auto& s = sequencer.stepSequencer.sequence;
    return {s.values, s.valueChanges, s.pulses, s.accents, s.ties};
  }
  bool sameStepData(const OrvatSequencer& sequencer) const
  {
    const std::array<const float*, 5> data = stepDataOf(sequencer);
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i] && std::memcmp(data[i], stepData[i].data(), sizeof(stepData[i])) != 0) return false;
    return true;
  }
  // Keeps what the run about to start reads, unless the run may be skipped:
  // the state, the inputs and the step data all as kept.
  bool keepOrSkip(OrvatSequencer& sequencer, const OrvatSequencer::Inputs& in, bool skipUnchanged)
  {
    if (skipUnchanged && changedNothing && sameModuleBits(sequencer, before) &&
        std::memcmp(&in, &inputs, sizeof(in)) == 0 && sameStepData(sequencer))
      return true;
    before = sequencer;
    inputs = in;
    const std::array<const float*, 5> data = stepDataOf(sequencer);
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i]) std::copy(data[i], data[i] + 16, stepData[i].data());
    return false;
  }
  // After the run: whether it changed no state bit.
  void finish(OrvatSequencer& sequencer) { changedNothing = sameModuleBits(before, sequencer); }
};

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
  // A voice starts asleep: nothing in it sounds until something wakes it.
  bool awake{false};
  // Quiet vectors in a row, and the vectors until the last loud write into
  // the delay's ring is overwritten.
  std::int32_t quietVectors{0};
  std::int32_t loudRingVectors{0};
  // The samples the voice has slept since it last woke, which its delay
  // skips as it wakes, and whether the delay's length stood still in the
  // last vector it slept.
  std::uint64_t sleptSamples{0};
  bool delayLengthStill{false};
  // Whether a cord or the editor reads the LFO in this vector, and the
  // samples it has not run for since it was last heard: nobody hears an LFO
  // that does not run, and its phase goes on in closed form.
  bool lfoHeard{true};
  std::uint32_t lfoUnheardSamples{0};
  // Whether the gate may let the oscillator through in this vector, the
  // samples the oscillator has not run for since, and those of them since
  // its last rest: nobody hears an oscillator behind a shut gate, so it does
  // not run; it rests, its vactrols following their rows (whether they stood
  // still in its last vector is noted) and its phases moving on, in every
  // vector that forms its rows, and heard again it restarts where that time
  // puts it.
  bool oscillatorHeard{false};
  std::uint64_t oscillatorUnheardSamples{0};
  std::uint64_t oscillatorBehindSamples{0};
  bool oscillatorVactrolsStill{false};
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
  // The sequencer's latest run; whether this vector's run is skipped, its
  // block still in sequencerOut.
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
  // as it was: fed the same again, it gives the same again. cordsResting
  // is the cords' part of that, restedChain the whole.
  bool cordsResting{false};
  bool restedChain{false};
  // Asleep with nothing in it moving: in the last vector its sources kept
  // their inputs and gave what they gave before (the LFO unheard, the
  // envelopes idle, the sequencer stopped) and its chain rested. While
  // nothing it reads moves, a vector would change none of its bits.
  bool dormant{false};
  // Those joined to the chain, as its cords were last formed.
  SourcesSeen chainSourcesSeen;
  // Those joined to the LFO's, each envelope's and the sequencer's
  // destinations (the envelopes' velocity is the gate source) as the
  // stage's inputs were last formed.
  std::array<SourcesSeen, 4> sourcesSeen{};
};
}  // namespace orvat
