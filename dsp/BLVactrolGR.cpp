#include "BLVactrolGR.h"

#include <cmath>

#include "BLDSPMath.h"
#include "BLVactrolBlock.h"

namespace bl
{
void VactrolGR::setDecay(float d)
{
  d = d > 0.0f ? d : 0.0f;
  decayScale = (1.0f + decayOffset) / (d + decayOffset);
}

void VactrolGR::setAttackFloorHz(float f)
{
  attackFloor = f > 0.0f ? 1.0f - std::exp(-kTwoPi * f * sampleInterval) : 0.0f;
}

float VactrolGR::process(float x)
{
  x = clampOrLow(x, 0.0f, inputCeiling);
  const float g = state;
  const float a = linearRate;
  const float b = quadraticRate;
  const float k = sampleInterval * decayScale;
  const float h = g + k * (a * x + b * x * x);
  const float m = 1.0f + a * k;
  // The positive root of b k g'² + m g' − h = 0, in the form that does not
  // cancel when b k h is small.
  float next = 2.0f * h / (m + std::sqrt(m * m + 4.0f * b * k * h));
  if (x > g)
  {
    const float floor = g + (x - g) * attackFloor;
    next = floor > next ? floor : next;
  }
  state = next;
  return next;
}

DSPVector VactrolGR::operator()(const DSPVector& x)
{
  return processVactrolBlock(*this, x);
}
}  // namespace bl
