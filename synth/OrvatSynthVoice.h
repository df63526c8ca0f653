#pragma once

// One voice of OrvatSynth: its state between vectors and what its stages
// hand each other (the stages are in OrvatVoiceSources.cpp,
// OrvatVoiceChain.cpp and OrvatVoicePlacement.cpp), and its place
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
#include "OrvatStageReads.h"
#include "OrvatSynthParameters.h"
#include "OrvatVoiceShortcuts.h"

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
// until the ring has overwritten it: a later delay time, or a later round of
// a loop whose feedback has fallen, may read any of it; the dither the ring
// holds besides is below the quiet level.
// loudRingVectors counts the vectors until then (ringVectors after a loud
// write), quietVectors the quiet vectors in a row. The voice sleeps once,
// for kQuietVectorsToSleep vectors in a row (a slow wave may pass one near
// zero), the gate has let nothing through and the filter's states are quiet
// too: answers whether it sleeps now.
bool countQuietVector(const VectorLoudness& loudness, std::int32_t ringVectors, std::int32_t& quietVectors,
                      std::int32_t& loudRingVectors);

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
  SourceRows sourceRows;
  DestinationRows destinationRows;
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
  // skips as it wakes.
  std::uint64_t sleptSamples{0};
  // Whether a cord or the editor reads the LFO in this vector, and the
  // samples it has not run for since it was last heard: nobody hears an LFO
  // that does not run, and its phase goes on in closed form.
  bool lfoHeard{true};
  std::uint32_t lfoUnheardSamples{0};
  // Whether the gate may let the oscillator through in this vector, the
  // samples the oscillator has not run for since, and those of them since
  // its last rest: nobody hears an oscillator behind a shut gate, so it does
  // not run; it rests, its vactrols following their rows and its phases
  // moving on, in every vector that forms its rows, and heard again it
  // restarts where that time puts it.
  bool oscillatorHeard{false};
  std::uint64_t oscillatorUnheardSamples{0};
  std::uint64_t oscillatorBehindSamples{0};
  // The click-free fade that ends a choked voice: the gain reached (1 while
  // none runs) and the first sample of this vector it falls from. Once the
  // gain is 0 the voice's modules are cleared before its next vector, so
  // that nothing they hold (an endless release, the delay's feedback)
  // sounds again.
  bool chokeFading{false};
  float chokeGain{1.0f};
  std::int32_t chokeFrom{0};
  // All Notes Off released the voice's note: an envelope left in a
  // release that never ends is ended with the fade.
  bool endingRelease{false};

  // Handed from stage to stage within one vector; the stages' input rows
  // are kept from vector to vector where their verdicts say so.
  OrvatSequencer::Inputs sequencerInputs;
  OrvatSequencer::Outputs sequencerOut;
  OrvatLFO::Inputs lfoInputs;
  OrvatLFO::Outputs lfoOut;
  OrvatEnvelope::Inputs env1Inputs;
  OrvatEnvelope::Inputs env2Inputs;
  bl::DSPVector env1Out;
  bl::DSPVector env2Out;
  // Each envelope's level, which its output is scaled by.
  std::array<bl::DSPVector, 2> envelopeLevels;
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
  // What the shortcuts kept of the voice's last vector.
  VoiceShortcuts shortcuts;
};
}  // namespace orvat
