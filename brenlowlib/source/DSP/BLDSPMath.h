#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "BLDSPLanes.h"

namespace bl
{
// 2π in single precision, 6.2831855.
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Limits x to [lo, hi]; NaN becomes lo. For float and bl::Lanes: the
// comparisons x > lo ? x : lo and x < hi ? x : hi are the max and min
// instructions, which loops over rows vectorise to.
template <typename T>
BL_LANE_INLINE T clampOrLow(T x, std::type_identity_t<T> lo, std::type_identity_t<T> hi)
{
  return minOf(maxOf(x, lo), hi);
}

// Control and audio values reach the modules from patch cords, host
// automation and other modules; any of them may be NaN, infinite or absurdly
// large. A module passes each such value through limitFinite before it can
// reach a recursive state or an index, so one bad value can never poison a
// filter for good or send a read outside a buffer. Infinities clamp to the
// nearer end and NaN gives the fallback.
template <typename T>
BL_LANE_INLINE T limitFinite(T x, std::type_identity_t<T> lo, std::type_identity_t<T> hi,
                             std::type_identity_t<T> fallback)
{
  // lo > x ? lo : x, then hi < x ? hi : x; NaN passes both and is replaced.
  return select(x != x, fallback, minOf(hi, maxOf(lo, x)));
}

// Limits x to [lo, hi]; NaN becomes 0. Modules pass their control rows through
// this first, so that no NaN or infinity from a patch reaches a filter state
// or a float-to-int conversion.
template <typename T>
BL_LANE_INLINE T clampOrZero(T x, std::type_identity_t<T> lo, std::type_identity_t<T> hi)
{
  return limitFinite(x, lo, hi, T(0));
}

// The largest audio sample a module lets into its state: 80 dB above full
// scale, far beyond any real signal and far below where products of it
// overflow.
constexpr float kMaxAudioSample = 10000.0f;

template <typename T>
BL_LANE_INLINE T limitAudio(T x)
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
template <typename T>
BL_LANE_INLINE T exp2Approx(T x)
{
  // Rounded to the nearest whole number; the offset keeps the truncated
  // value positive, where truncation is floor.
  const IntOf<T> whole = wrappingSub(truncToInt(x + 128.5f), 128);
  const T f = (x - toFloat(whole)) * 0.69314718f;
  const T series =
      1.0f +
      f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
  // 2^whole from its exponent bits.
  return bitsToFloat(wrappingMul(wrappingAdd(whole, 127), 1 << 23)) * series;
}

// sin x for x in [−π, π] by an odd polynomial of degree 11 (within 7e-6 of
// the true value), in single precision and free of library calls.
template <typename T>
BL_LANE_INLINE T sinePolynomial(T x)
{
  const T x2 = x * x;
  return x * (0.999979377f +
              x2 * (-0.166624367f + x2 * (0.00830897875f + x2 * (-0.000192649182f + x2 * 0.00000214784018f))));
}

// cos(2π t) for t in turns, accurate to about 1e-7 for |t| up to 2^22 (larger
// magnitudes are limited to that, NaN gives 1). Branch-free, so that loops
// over rows vectorise; no table.
template <typename T>
BL_LANE_INLINE T cosTurns(T t)
{
  // Adding and removing 1.5 · 2^23 rounds to the nearest integer for |t| < 2^22
  // without a float-to-int conversion.
  constexpr float kRounder = 12582912.0f;
  t = clampOrLow(t, -4194304.0f, 4194304.0f);
  const T x = t - ((t + kRounder) - kRounder);
  // cos(2π x) = −sin(2π (|x| − 1/4)), and 2π (|x| − 1/4) lies within ±π/2,
  // where the Taylor series to the 11th power is within 6e-8.
  const T w = (absOf(x) - 0.25f) * kTwoPi;
  const T w2 = w * w;
  const float p = -2.50521084e-8f;
  const T s =
      w *
      (1.0f + w2 * (-1.66666667e-1f + w2 * (8.33333333e-3f + w2 * (-1.98412698e-4f + w2 * (2.75573192e-6f + w2 * p)))));
  return -s;
}
}  // namespace bl
