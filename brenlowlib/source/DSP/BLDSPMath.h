#pragma once

#include <cmath>

namespace bl
{
// Limits x to [lo, hi]; NaN becomes lo. Written as plain comparisons so that
// loops over rows vectorise to min and max instructions.
inline float clampOrLow(float x, float lo, float hi)
{
  x = x > lo ? x : lo;
  return x < hi ? x : hi;
}

// Limits x to [lo, hi]; NaN becomes 0, which must lie within [lo, hi]. Modules
// pass their control rows through this first, so that no NaN or infinity from
// a patch reaches a filter state or a float-to-int conversion.
inline float clampOrZero(float x, float lo, float hi) { return clampOrLow(std::isnan(x) ? 0.0f : x, lo, hi); }

// Sample rates the modules accept, in Hz. A host rate outside them (or NaN)
// is taken as the nearest end (NaN as 48000), so that no coefficient divides
// by zero or leaves its stable range.
constexpr float kMinSampleRate = 8000.0f;
constexpr float kMaxSampleRate = 768000.0f;
inline float limitSampleRate(float sr) { return std::isnan(sr) ? 48000.0f : clampOrLow(sr, kMinSampleRate, kMaxSampleRate); }

// cos(2π t) for t in turns, accurate to about 1e-7 for |t| up to 2^22 (larger
// magnitudes are limited to that, NaN gives 1). Branch-free, so that loops
// over rows vectorise; no table.
inline float cosTurns(float t)
{
  // Adding and removing 1.5 · 2^23 rounds to the nearest integer for |t| < 2^22
  // without a float-to-int conversion.
  constexpr float kRounder = 12582912.0f;
  t = clampOrLow(t, -4194304.0f, 4194304.0f);
  const float x = t - ((t + kRounder) - kRounder);
  // cos(2π x) = −sin(2π (|x| − 1/4)), and 2π (|x| − 1/4) lies within ±π/2,
  // where the Taylor series to the 11th power is within 6e-8.
  const float w = (std::fabs(x) - 0.25f) * 6.28318531f;
  const float w2 = w * w;
  const float p = -2.50521084e-8f;
  const float s = w * (1.0f + w2 * (-1.66666667e-1f + w2 * (8.33333333e-3f + w2 * (-1.98412698e-4f + w2 * (2.75573192e-6f + w2 * p)))));
  return -s;
}
}  // namespace bl
