#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace bl
{
// 2π in single precision, 6.2831855.
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Limits x to [lo, hi]; NaN becomes lo. Written as plain comparisons so that
// loops over rows vectorise to min and max instructions.
inline float clampOrLow(float x, float lo, float hi)
{
  x = x > lo ? x : lo;
  return x < hi ? x : hi;
}

// Control and audio values reach the modules from patch cords, host
// automation and other modules; any of them may be NaN, infinite or absurdly
// large. A module passes each such value through limitFinite before it can
// reach a recursive state or an index, so one bad value can never poison a
// filter for good or send a read outside a buffer. Infinities clamp to the
// nearer end and NaN gives the fallback.
inline float limitFinite(float x, float lo, float hi, float fallback)
{
  if (std::isnan(x)) return fallback;
  return x < lo ? lo : (x > hi ? hi : x);
}

// Limits x to [lo, hi]; NaN becomes 0. Modules pass their control rows through
// this first, so that no NaN or infinity from a patch reaches a filter state
// or a float-to-int conversion.
inline float clampOrZero(float x, float lo, float hi)
{
  return limitFinite(x, lo, hi, 0.0f);
}

// The largest audio sample a module lets into its state: 80 dB above full
// scale, far beyond any real signal and far below where products of it
// overflow.
constexpr float kMaxAudioSample = 10000.0f;

inline float limitAudio(float x)
{
  return limitFinite(x, -kMaxAudioSample, kMaxAudioSample, 0.0f);
}

// Sample rates the modules accept, in Hz. A host rate outside them is taken
// as the nearest end and NaN as 48000, so that no coefficient divides by zero
// or leaves its stable range. Below 8 kHz some fixed delays of the reverb
// would be shorter than their 64-sample hand-over.
constexpr float kMinSampleRate = 8000.0f;
constexpr float kMaxSampleRate = 384000.0f;
inline float limitSampleRate(float sr)
{
  return limitFinite(sr, kMinSampleRate, kMaxSampleRate, 48000.0f);
}

// 2^x for |x| <= 100, within 2e-7 of the true value relative to it: the
// nearest power of two times a degree-6 series on [-0.5, 0.5]. Free of
// library calls so that loops over it vectorise. The caller limits x (NaN
// included) to that range first.
inline float exp2Approx(float x)
{
  // Rounded to the nearest whole number; the offset keeps the truncated
  // value positive, where truncation is floor.
  const float whole = static_cast<float>(static_cast<int>(x + 128.5f) - 128);
  const float f = (x - whole) * 0.69314718f;
  const float series =
      1.0f +
      f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
  const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23;
  return std::bit_cast<float>(bits) * series;
}

// sin x for x in [−π, π] by an odd polynomial of degree 11 (within 7e-6 of
// the true value), in single precision and free of library calls.
inline float sinePolynomial(float x)
{
  const float x2 = x * x;
  return x * (0.999979377f +
              x2 * (-0.166624367f + x2 * (0.00830897875f + x2 * (-0.000192649182f + x2 * 0.00000214784018f))));
}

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
  const float w = (std::fabs(x) - 0.25f) * kTwoPi;
  const float w2 = w * w;
  const float p = -2.50521084e-8f;
  const float s =
      w *
      (1.0f + w2 * (-1.66666667e-1f + w2 * (8.33333333e-3f + w2 * (-1.98412698e-4f + w2 * (2.75573192e-6f + w2 * p)))));
  return -s;
}
}  // namespace bl
