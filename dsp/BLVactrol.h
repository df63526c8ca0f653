#pragma once

#include "BLDSPVectors.h"

namespace bl
{
// A vactrol (a lamp lighting a photoresistor) as a level-dependent one-pole
// follower: it rises fast, falls fast from high levels and ever more slowly as
// the level drops. The complex oscillator passes its FM index and timbre rows
// through one each. Audio thread only; the owner writes sampleInterval and calls
// calcCoeffs when the sample rate changes.
class Vactrol
{
 public:
  // Computes the three step coefficients from timeScale and sampleInterval.
  void calcCoeffs();

  // Resets the output to 0; the coefficients stay.
  void clear() { state = 0.0f; }

  // One step: returns the new state. A NaN input holds the state; inputs are
  // limited to ±1e30 so that the state stays finite.
  float process(float x);

  // 64 steps; sample i of the result is the state after input sample i.
  DSPVector operator()(const DSPVector& x);

  float timeScale{1.0f};
  // Seconds per sample.
  float sampleInterval{0.0f};
  float attackCoeff{0.0f};
  float fastDecayCoeff{0.0f};
  float slowDecayCoeff{0.0f};
  // Below this output level the slow decay takes over, blended over 1 / levelScale.
  float levelThreshold{0.0f};
  float levelScale{0.0f};
  float state{0.0f};
};
}  // namespace bl
