#include "OrvatSquareShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
constexpr int kLastCurve = 22;
// Curve positions: x = −1 maps to 0 and x = 1 to 63, points 2/63 apart.
constexpr float kHalfSpan = 31.5f;

// The square wave (π/4) sign(cos θ) as a cosine series: 1, −1/3, 1/5, −1/7, …
double squareAmplitude(int n)
{
  if (n % 2 == 0) return 0.0;
  return (n % 4 == 3) ? -1.0 / n : 1.0 / n;
}

using bl::kFramesPerVector;

// Positions on a curve in the form the lookup uses: the point below (limited
// to 0..62) and the fraction beyond it.
struct Positions
{
  alignas(16) std::int32_t point[kFramesPerVector];
  alignas(16) float fraction[kFramesPerVector];
};

// Splits positions p (within [−1, 64]) into points and fractions; the
// limit is applied to the float, which leaves the integer part of every
// in-range position as it is and keeps the conversion defined.
inline void split(const float* p, Positions& pos)
{
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const std::int32_t n = static_cast<std::int32_t>(bl::clampOrLow(p[i], 0.0f, 62.0f));
    pos.point[i] = n;
    pos.fraction[i] = p[i] - static_cast<float>(n);
  }
}

// Linear interpolation on one curve at the given positions.
inline void lookUp(const float* curve, const float* slope, const Positions& pos, float* out)
{
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const std::int32_t n = pos.point[i];
    out[i] = curve[n] + pos.fraction[i] * slope[n];
  }
}

// One curve applied to its own output, from the positions of the input.
inline void shapeTwice(const float* curve, const float* slope, const Positions& first, float* out)
{
  alignas(16) float v[kFramesPerVector];
  lookUp(curve, slope, first, v);
  for (std::size_t i = 0; i < kFramesPerVector; ++i) v[i] = bl::clampOrLow((v[i] + 1.0f) * kHalfSpan, -1.0f, 64.0f);
  Positions second;
  split(v, second);
  lookUp(curve, slope, second, out);
}
}  // namespace

SquareShaper::Tables::Tables()
{
  std::fill(&chebyshev[0][0], &chebyshev[0][0] + kChebyshevRows * kChebyshevRows, 0.0);
  std::fill(&curves[0][0], &curves[0][0] + kCurves * kCurvePoints, 0.0f);
  std::fill(&slopes[0][0], &slopes[0][0] + kCurves * kCurvePoints, 0.0f);
  // T_0 = 1, T_1 = x, T_n = 2x T_{n−1} − T_{n−2}.
  chebyshev[0][0] = 1.0;
  chebyshev[1][1] = 1.0;
  for (int n = 2; n < kChebyshevRows; ++n)
  {
    chebyshev[n][0] = -chebyshev[n - 2][0];
    for (int k = 1; k < kChebyshevRows; ++k) chebyshev[n][k] = 2.0 * chebyshev[n - 1][k - 1] - chebyshev[n - 2][k];
  }
  makeTables();
}

void SquareShaper::Tables::makeTables()
{
  for (int t = 0; t <= kLastCurve; ++t)
  {
    double poly[kChebyshevRows] = {};
    for (int n = 0; n <= 2 * t + 2; ++n)
    {
      const double amplitude = squareAmplitude(n);
      for (int l = 0; l < kChebyshevRows; ++l) poly[l] += amplitude * chebyshev[n][l];
    }
    double values[kCurvePoints];
    for (int k = 0; k < kCurvePoints; ++k)
    {
      const double x = k / 31.5 - 1.0;
      double power = 1.0;
      double sum = 0.0;
      for (int l = 0; l < kChebyshevRows; ++l)
      {
        sum += poly[l] * power;
        power *= x;
      }
      values[k] = sum;
    }
    // The curves are odd, so scaling by 1 / max maps [min, max] onto [−1, 1].
    const double scale = 1.0 / *std::max_element(values, values + kCurvePoints);
    for (int k = 0; k < kCurvePoints; ++k) curves[t][k] = static_cast<float>(values[k]) * static_cast<float>(scale);
  }
  std::copy(curves[kLastCurve], curves[kLastCurve] + kCurvePoints, curves[kLastCurve + 1]);
  for (int t = 0; t < kCurves; ++t)
    for (int k = 0; k + 1 < kCurvePoints; ++k) slopes[t][k] = curves[t][k + 1] - curves[t][k];
}

const SquareShaper::Tables& getSquareShaperTables()
{
  static const SquareShaper::Tables tables;
  return tables;
}

SquareShaper::SquareShaper() : tables(&getSquareShaperTables()) {}

bl::DSPVector SquareShaper::operator()(const bl::DSPVector& x, const bl::DSPVector& control) const
{
  bl::DSPVector out;
  shape(x.data(), control[0], out.data());
  return out;
}

void SquareShaper::shape(const float* x, float control, float* out) const
{
  // Table choice: b is the harmonic budget, c the curve whose composition,
  // with harmonics up to (2c + 3)², still fits within it.
  const float a = control;
  const float b = (a < 0.00001f) ? 100000.0f : 1.0f / (a < 1.0f ? a : 1.0f);
  const float c = bl::clampOrLow((std::sqrt(b) - 1.0f) * 0.5f - 1.0f, 0.0f, static_cast<float>(kLastCurve));
  const int t = static_cast<int>(c);
  const float d = c - static_cast<float>(t);

  // Position of the input: below −1 the first point, above 1 (and NaN) the last.
  alignas(16) float p[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float xi = x[i];
    p[i] = xi < -1.0f ? 0.0f : ((xi < 1.0f ? xi : 1.0f) + 1.0f) * kHalfSpan;
  }
  Positions first;
  split(p, first);

  shapeTwice(tables->curves[t], tables->slopes[t], first, out);
  // With d = 0 the blend adds 0 times a finite difference.
  if (d == 0.0f) return;
  alignas(16) float high[kFramesPerVector];
  shapeTwice(tables->curves[t + 1], tables->slopes[t + 1], first, high);
  for (std::size_t i = 0; i < kFramesPerVector; ++i) out[i] = out[i] + d * (high[i] - out[i]);
}
}  // namespace orvat
