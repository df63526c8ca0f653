#pragma once

#include <cmath>

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPVectors.h"
#include "BLVactrolBlock.h"

namespace bl
{
// A vactrol as the conductance g of its photocell, following
// dg/dt = a (x − g) + b (x² − g²), integrated by one implicit Euler step per
// sample, with an adjustable decay and a floor on the attack speed. The
// low-pass gate drives its circuit with the conductance. T is float for one
// voice (VactrolGR) or bl::Lanes for every voice at once. Audio thread only;
// the owner writes the rates, the ceiling, the decay offset and the sample
// interval.
template <typename T>
class VactrolGRT
{
 public:
  void clear() { state = T(0); }

  // decayScale = (1 + decayOffset) / (max(d, 0) + decayOffset); a larger d is
  // slower. Negative d and NaN count as 0.
  void setDecay(float d)
  {
    d = d > 0.0f ? d : 0.0f;
    decayScale = (1.0f + decayOffset) / (d + decayOffset);
  }

  // The attack floor of a one-pole at f Hz, with the current sampleInterval;
  // f at or below 0 (or NaN) turns the floor off. One voice only.
  void setAttackFloorHz(float f) { attackFloor = f > 0.0f ? 1.0f - std::exp(-kTwoPi * f * sampleInterval) : 0.0f; }

  // One step; returns the new conductance. The input is limited to
  // [0, inputCeiling]; NaN counts as 0.
  BL_LANE_INLINE T process(T x)
  {
    x = clampOrLow(x, 0.0f, inputCeiling);
    const T g = state;
    const T a = linearRate;
    const T b = quadraticRate;
    const T k = sampleInterval * decayScale;
    const T h = g + k * (a * x + b * x * x);
    const T m = 1.0f + a * k;
    // The positive root of b k g'² + m g' − h = 0, in the form that does not
    // cancel when b k h is small.
    const T next = 2.0f * h / (m + sqrtOf(m * m + 4.0f * b * k * h));
    const T floor = g + (x - g) * attackFloor;
    state = select(x > g, maxOf(floor, next), next);
    return state;
  }

  // 64 steps; sample i of the result is the state after input sample i.
  SignalBlockArrayBase<T, 1> operator()(const SignalBlockArrayBase<T, 1>& x) { return processVactrolBlock(*this, x); }

  template <typename Other, typename F>
  void zip(VactrolGRT<Other>& other, F&& f)
  {
    f(linearRate, other.linearRate);
    f(quadraticRate, other.quadraticRate);
    f(inputCeiling, other.inputCeiling);
    f(decayOffset, other.decayOffset);
    f(decayScale, other.decayScale);
    f(sampleInterval, other.sampleInterval);
    f(attackFloor, other.attackFloor);
    f(state, other.state);
  }

  // a, per second: the rate of the linear term.
  T linearRate{150.0f};
  // b, per second: the rate of the quadratic term.
  T quadraticRate{1000.0f};
  T inputCeiling{1.5f};
  T decayOffset{0.05f};
  // Multiplies the time step: smaller is slower, for attack and decay alike.
  T decayScale{1.0f};
  // Seconds per sample.
  T sampleInterval{1.0f / 48000.0f};
  // Per-sample fraction of the gap that a rising conductance closes at least.
  T attackFloor{0.0f};
  T state{0.0f};
};

using VactrolGR = VactrolGRT<float>;
extern template class VactrolGRT<float>;
}  // namespace bl
