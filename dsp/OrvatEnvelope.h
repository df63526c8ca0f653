#pragma once

#include <cstddef>
#include <cstdint>

#include "BLDSPVectors.h"

namespace orvat
{
// A control envelope with a delay, attack, decay, sustain and release, which
// can also retrigger itself periodically (repeat). Each segment is a one-pole
// approach to a target beyond its end (1.1 for the attack, below the sustain
// level for the decay, −0.1 for the release), so it ends in finite time with
// an exponential shape. Output 0 to 1.
//
// Threads: setSampleRate and clear run on the main thread while the audio
// thread does not run the voice; operator() and every member belong to the
// audio thread.
class OrvatEnvelope
{
 public:
  enum InputRow : std::size_t
  {
    kGateRow,      // on at 0.001 and above, read every sample
    kDelayRow,     // s; this and the rows below are read at their last sample only
    kAttackRow,    // s
    kDecayRow,     // s
    kSustainRow,   // level, 0..1
    kReleaseRow,   // s; above 60.0005 the release never ends
    kRepeatRow,    // Hz; 0 or below: no repeat
    kVelocityRow,  // the voice's key velocity; kept, does not shape the output
    kInputRows
  };
  using Inputs = bl::SignalBlockArrayBase<float, kInputRows>;

  enum Stage : std::int32_t
  {
    kIdle = 0,
    kAttack = 1,
    kDecay = 2,
    kSustain = 3,
    kRelease = 4
  };

  // Stores the rate, then does what clear does.
  void setSampleRate(float sr);

  // Idle at level 0, no gate, no delays counting, repeat phase 0. The held
  // velocity stays.
  void clear();

  // Sample i of the result is the level after sample i.
  bl::DSPVector operator()(const Inputs& in);

  float sampleRate{44100.0f};
  std::int32_t state{kIdle};
  float level{0.0f};
  bool previousGate{false};
  // Set when a due attack starts; cleared when a due release comes.
  bool triggered{false};
  // Samples left before the attack or the release starts; −1 when not counting.
  float attackDelayCount{-1.0f};
  float releaseDelayCount{-1.0f};
  // Phase of the repeat clock, 0 to 1.
  float repeatPhase{0.0f};
  // The last velocity above 0 seen in the velocity row (1 before any); the
  // voice scales the envelope's output by it.
  float heldVelocity{1.0f};
};
}  // namespace orvat
