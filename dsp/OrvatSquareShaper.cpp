/*
 * Builds the lookup tables once and runs the one-voice path of the shaper. Table data goes from
 * Chebyshev coefficients to polynomials, normalised curves, slopes and finally the interleaved
 * pairs and quads that lookups read, so the stages must keep this order. Shapers share the one
 * static table set through a pointer.
 */
#include "OrvatSquareShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
using shaper::kLastCurve;

// The square wave (π/4) sign(cos θ) as a cosine series: 1, −1/3, 1/5, −1/7, …
double squareAmplitude(int n)
{
  // Also catches n = 0, which would otherwise divide by zero.
  if (n % 2 == 0) return 0.0;
  return (n % 4 == 3) ? -1.0 / n : 1.0 / n;
}
}  // namespace

SquareShaper::Tables::Tables()
{
  // Later steps rely on these zeros: the recurrence reads coefficients above a row's degree, and
  // curve 24 and the slopes at point 63 are never computed.
  std::fill(&chebyshev[0][0], &chebyshev[0][0] + kChebyshevRows * kChebyshevRows, 0.0);
  std::fill(&curves[0][0], &curves[0][0] + kCurves * kCurvePoints, 0.0f);
  std::fill(&slopes[0][0], &slopes[0][0] + kCurves * kCurvePoints, 0.0f);
  std::fill(&pairs[0][0][0], &pairs[0][0][0] + kCurves * kCurvePoints * 2, 0.0f);
  std::fill(&quads[0][0][0], &quads[0][0][0] + kCurves * kCurvePoints * 4, 0.0f);
  // T_0 = 1, T_1 = x, T_n = 2x T_{n−1} − T_{n−2}.
  chebyshev[0][0] = 1.0;
  chebyshev[1][1] = 1.0;
  for (int n = 2; n < kChebyshevRows; ++n)
  {
    // Column 0 has no k − 1 neighbour, so only the T_{n−2} term remains; T_2 becomes 2x² − 1.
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
    // The top n is even and adds nothing, so t = 1 gives T_1 − T_3/3 = 2x − (4/3)x³.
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
  // Must precede the slope loop, so that curve 23 gets slopes too.
  std::copy(curves[kLastCurve], curves[kLastCurve] + kCurvePoints, curves[kLastCurve + 1]);
  for (int t = 0; t < kCurves; ++t)
    for (int k = 0; k + 1 < kCurvePoints; ++k) slopes[t][k] = curves[t][k + 1] - curves[t][k];
  for (int t = 0; t < kCurves; ++t)
    for (int k = 0; k < kCurvePoints; ++k)
    {
      pairs[t][k][0] = curves[t][k];
      pairs[t][k][1] = slopes[t][k];
    }
  // Stops one short because curve 24 has no successor.
  for (int t = 0; t + 1 < kCurves; ++t)
    for (int k = 0; k < kCurvePoints; ++k)
    {
      quads[t][k][0] = curves[t][k];
      quads[t][k][1] = slopes[t][k];
      quads[t][k][2] = curves[t + 1][k];
      quads[t][k][3] = slopes[t + 1][k];
    }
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

template <>
void SquareShaper::shape<float>(const float* x, float control, float* out) const
{
  // All inputs become positions before the first output is stored, so out may be x itself. A
  // control of 0.0625 gives budget 16 and c = 0.5: curves 0 and 1 blended equally.
  shapeAlongTime(x, control, out);
}
}  // namespace orvat
