#pragma once

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPVectors.h"
#include "BLVactrolBlock.h"

namespace bl
{
// A vactrol (a lamp lighting a photoresistor) as a level-dependent one-pole
// follower: it rises fast, falls fast from high levels and ever more slowly as
// the level drops. The complex oscillator passes its FM index and timbre rows
// through one each. T is float for one voice (Vactrol) or bl::Lanes for every
// voice at once. Audio thread only; the owner writes sampleInterval and calls
// calcCoeffs when the sample rate changes.
template <typename T>
class VactrolT
{
 public:
  // Computes the three step coefficients from timeScale and sampleInterval.
  // One voice only.
  void calcCoeffs();

  // Resets the output to 0; the coefficients stay.
  void clear() { state = T(0.0f); }

  // One step: returns the new state. A NaN input holds the state; inputs are
  // limited to ±1e30 so that the state stays finite.
  BL_LANE_INLINE T process(T x)
  {
    constexpr float kInputLimit = 1.0e30f;
    const T limited = clampOrLow(x, -kInputLimit, kInputLimit);
    const T y = state;
    const T d = limited - y;
    const T h = clampOrLow((levelThreshold - y) * levelScale, 0.0f, 1.0f);
    const T falling = (1.0f - h) * fastDecayCoeff + h * slowDecayCoeff;
    const T k = select(d < 0.0f, falling, attackCoeff);
    state = select(x != x, y, y + d * k);
    return state;
  }

  // 64 steps; sample i of the result is the state after input sample i.
  SignalBlockArrayBase<T, 1> operator()(const SignalBlockArrayBase<T, 1>& x) { return processVactrolBlock(*this, x); }

  template <typename Other, typename F>
  void zip(VactrolT<Other>& other, F&& f)
  {
    f(timeScale, other.timeScale);
    f(sampleInterval, other.sampleInterval);
    f(attackCoeff, other.attackCoeff);
    f(fastDecayCoeff, other.fastDecayCoeff);
    f(slowDecayCoeff, other.slowDecayCoeff);
    f(levelThreshold, other.levelThreshold);
    f(levelScale, other.levelScale);
    f(state, other.state);
  }

  T timeScale{1.0f};
  // Seconds per sample.
  T sampleInterval{0.0f};
  T attackCoeff{0.0f};
  T fastDecayCoeff{0.0f};
  T slowDecayCoeff{0.0f};
  // Below this output level the slow decay takes over, blended over 1 / levelScale.
  T levelThreshold{0.0f};
  T levelScale{0.0f};
  T state{0.0f};
};

using Vactrol = VactrolT<float>;
extern template class VactrolT<float>;
}  // namespace bl
