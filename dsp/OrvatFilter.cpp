#include "OrvatFilter.h"

#include <cmath>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
using bl::DSPVector;
using bl::kFramesPerVector;

// Audio beyond ±1e3 (60 dB above full scale) is limited, so that even an
// undamped filter fed a constant beyond the saturation stays finite for
// longer than anyone plays.
constexpr float kAudioLimit = 1000.0f;
// The knee of the saturation x − 0.001 x³ (its maximum, 12.17, lies at
// √(1000/3)). Beyond it the curve folds back and, past ±44.7, grows faster
// than its argument, so the states would run away to infinity; the argument
// is held at the knee instead. Levels below it are not touched.
constexpr float kSaturationKnee = 18.2574186f;
}  // namespace

DSPVector OrvatFilter::operator()(const Inputs& in)
{
  const float* audioRow = in.row(kAudioRow);
  const float* cutoffRow = in.row(kCutoffRow);
  const float* resonanceRow = in.row(kResonanceRow);
  const float* mixRow = in.row(kMixRow);

  DSPVector input, coeff, damping, mix;
  bool silent = true;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    // f ≈ 2 sin(π r / 4): the coefficient of a state-variable filter run at
    // four times the sample rate.
    const float r = bl::clampOrLow(cutoffRow[i], 0.0005f, 0.5f);
    coeff[i] = 2.0f * bl::sinePolynomial(0.785398185f * r);
    const float q = std::isnan(resonanceRow[i]) ? 0.0f : resonanceRow[i];
    damping[i] = bl::clampOrLow(1.0f - 0.95f * q, 0.0f, 0.9f);
    mix[i] = bl::clampOrLow(mixRow[i], -1.0f, 1.0f);
    input[i] = bl::clampOrZero(audioRow[i], -kAudioLimit, kAudioLimit);
    silent &= (input[i] == 0.0f);
  }

  DSPVector out;
  // Silence into a filter at rest stays silent, and the filter at rest.
  if (silent && lowpassState == 0.0f && bandpassState == 0.0f) return out;

  float lp = lowpassState;
  float bp = bandpassState;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float u = input[i];
    const float f = coeff[i];
    const float d = damping[i];
    float hp = 0.0f;
    for (int pass = 0; pass < 4; ++pass)
    {
      lp = bl::clampOrLow(lp + f * bp, -kSaturationKnee, kSaturationKnee);
      lp = lp - 0.001f * lp * lp * lp;
      hp = u - lp - d * bp;
      bp = bp + f * hp;
    }
    const float m = mix[i];
    out[i] = std::fabs(m) * (hp + (m > 0.0f ? bp : 0.0f) + (m < 0.0f ? lp : 0.0f)) - hp;
  }
  lowpassState = lp;
  bandpassState = bp;
  return out;
}
}  // namespace orvat
