#pragma once

#include "BLDSPVectors.h"

namespace bl
{
// A vactrol as the conductance g of its photocell, following
// dg/dt = a (x − g) + b (x² − g²), integrated by one implicit Euler step per
// sample, with an adjustable decay and a floor on the attack speed. The
// low-pass gate drives its circuit with the conductance. Audio thread only; the
// owner writes the rates, the ceiling, the decay offset and the sample interval.
class VactrolGR
{
 public:
  void clear() { state = 0.0f; }

  // decayScale = (1 + decayOffset) / (max(d, 0) + decayOffset); a larger d is
  // slower. Negative d and NaN count as 0.
  void setDecay(float d);

  // The attack floor of a one-pole at f Hz, with the current sampleInterval;
  // f at or below 0 (or NaN) turns the floor off.
  void setAttackFloorHz(float f);

  // One step; returns the new conductance. The input is limited to
  // [0, inputCeiling]; NaN counts as 0.
  float process(float x);

  // 64 steps; sample i of the result is the state after input sample i.
  DSPVector operator()(const DSPVector& x);

  // a, per second: the rate of the linear term.
  float linearRate{150.0f};
  // b, per second: the rate of the quadratic term.
  float quadraticRate{1000.0f};
  float inputCeiling{1.5f};
  float decayOffset{0.05f};
  // Multiplies the time step: smaller is slower, for attack and decay alike.
  float decayScale{1.0f};
  // Seconds per sample.
  float sampleInterval{1.0f / 48000.0f};
  // Per-sample fraction of the gap that a rising conductance closes at least.
  float attackFloor{0.0f};
  float state{0.0f};
};
}  // namespace bl
