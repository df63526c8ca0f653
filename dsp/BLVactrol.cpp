#include "BLVactrol.h"

#include <cmath>

#include "BLDSPMath.h"
#include "BLVactrolBlock.h"

namespace bl
{
namespace
{
constexpr float kInputLimit = 1.0e30f;

// The step coefficient of a time constant tau (s): the sine of 2π times its
// corner frequency 0.16 / tau, per sample.
float coefficientFor(float sampleInterval, float tau)
{
  return std::sin(kTwoPi * sampleInterval * 0.16f / tau);
}
}  // namespace

void Vactrol::calcCoeffs()
{
  attackCoeff = coefficientFor(sampleInterval, 0.0001f * timeScale + 0.0001f);
  fastDecayCoeff = coefficientFor(sampleInterval, 0.01f * timeScale + 0.0005f);
  slowDecayCoeff = coefficientFor(sampleInterval, timeScale + 0.05f);
  levelThreshold = 0.5f;
  levelScale = 2.0f;
}

float Vactrol::process(float x)
{
  if (std::isnan(x)) return state;
  x = clampOrLow(x, -kInputLimit, kInputLimit);
  const float y = state;
  const float d = x - y;
  float k = attackCoeff;
  if (d < 0.0f)
  {
    const float h = clampOrLow((levelThreshold - y) * levelScale, 0.0f, 1.0f);
    k = (1.0f - h) * fastDecayCoeff + h * slowDecayCoeff;
  }
  state = y + d * k;
  return state;
}

DSPVector Vactrol::operator()(const DSPVector& x)
{
  return processVactrolBlock(*this, x);
}
}  // namespace bl
