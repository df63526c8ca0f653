/*
 * Computes the sine-form filter's three coefficients from damping and normalized cutoff.
 */
#include "BLDSPFilters.h"

#include <algorithm>
#include <cmath>

namespace bl
{
void sineSVFCoefficients(float k, float a, float& g0, float& g1, float& g2)
{
  // The negated comparison is also true for NaN, sending it to the lower limit.
  const float angle = !(a >= 1.0e-5f) ? 3.1415926e-5f : std::min(0.49f, a) * 3.14159265f;
  const float s1 = std::sin(angle);
  const float s2 = std::sin(2.0f * angle);
  const float n = 1.0f / (2.0f + k * s2);
  g0 = s2 * n;
  g1 = (-2.0f * s1 * s1 - k * s2) * n;
  g2 = 2.0f * s1 * s1 * n;
}
}  // namespace bl
