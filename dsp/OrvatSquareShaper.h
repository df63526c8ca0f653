#pragma once

#include <cstdint>

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPVectors.h"

namespace orvat
{
// Turns a sine-like signal into a band-limited square wave. A polynomial
// Σ A_n T_n(x) of Chebyshev polynomials applied to x = cos θ produces exactly
// the harmonics n with amplitudes A_n; the shaper holds 23 such curves, each
// the square-wave series cut off at another harmonic, picks and blends two
// neighbours from a bandwidth control and applies the chosen curve twice (which
// squares the number of harmonics). The curves are built once per process,
// on the main thread when the first shaper is made, and only read afterwards.
class SquareShaper
{
 public:
  static constexpr int kChebyshevRows = 49;
  static constexpr int kCurves = 25;
  static constexpr int kCurvePoints = 64;

  struct Tables
  {
    // Zeroes everything, fills the Chebyshev rows and builds the curves.
    Tables();
    void makeTables();

    // Row n: the coefficients of T_n in ascending powers of x.
    double chebyshev[kChebyshevRows][kChebyshevRows];
    // Curves 0..22 carry the odd harmonics 1..2t + 1 and peak at ±1 at the
    // sample points x_k = k / 31.5 − 1; curve 23 repeats curve 22 for the
    // blend with curve t + 1 at t = 22; curve 24 stays 0 and is never read.
    float curves[kCurves][kCurvePoints];
    // slopes[t][k] = curves[t][k + 1] − curves[t][k]: the same difference the
    // interpolation would form, kept so that a lookup needs no subtraction.
    float slopes[kCurves][kCurvePoints];
    // Each point's value and slope side by side, so that one lookup reads
    // both.
    float pairs[kCurves][kCurvePoints][2];
    // The pair of curve t and that of curve t + 1 at each point, which a
    // blend reads at once (curve 24's stays 0).
    float quads[kCurves][kCurvePoints][4];
  };

  SquareShaper();

  // Shapes x (nominally within [−1, 1]; beyond it the end points hold) with
  // the bandwidth control, of which only sample 0 is read: at or above 1 the
  // output follows the input, and smaller values allow ever more harmonics,
  // up to (2t + 3)² ≤ 1 / control.
  bl::DSPVector operator()(const bl::DSPVector& x, const bl::DSPVector& control) const;

  // The same on 64 samples in place of rows, with the control's sample 0. T
  // is float for one voice or bl::Lanes for every voice, each lane with its
  // own table choice.
  template <typename T>
  void shape(const T* x, T control, T* out) const;
  // The same, handing each output to consume(i, y) as it comes, so that a
  // recursion on the output runs in the loop of the last lookups.
  template <typename T, typename Consume>
  BL_LANE_INLINE void shapeEach(const T* x, T control, Consume&& consume) const;
  // The same with input i from in(i), taken once each before the first
  // output, so that what forms the input runs in the loop of its positions.
  template <typename T, typename In, typename Consume>
  BL_LANE_INLINE void shapeFrom(In&& in, T control, Consume&& consume) const;
  // One voice's 64 samples along time, a lane value of consecutive samples
  // at a time, with the operations shapeEach takes on each sample. L is the
  // lanes of the build that runs it.
  template <typename L = bl::Lanes>
  BL_LANE_INLINE void shapeAlongTime(const float* x, float control, float* out) const;

  const Tables* tables;

 private:
  // Curve t blended by d towards curve t + 1, over kCount values of T: in(i)
  // gives the input, consume(i, y) takes the output.
  template <typename T, std::size_t kCount, typename In, typename Consume>
  BL_LANE_INLINE void shapeWith(bl::IntOf<T> t, T d, In&& in, Consume&& consume) const;
};

// The shared curves, built on the first call (thread-safe).
const SquareShaper::Tables& getSquareShaperTables();

namespace shaper
{
constexpr int kLastCurve = 22;
// Curve positions: x = −1 maps to 0 and x = 1 to 63, points 2/63 apart.
constexpr float kHalfSpan = 31.5f;

// A position on a curve in the form the lookup uses: the point below
// (limited to 0..62), as the offset of its pair from the first curve's first
// pair in floats (twice the points between them), and the fraction beyond
// it.
template <typename T>
struct Position
{
  bl::IntOf<T> point;
  T fraction;
};

// Splits a position p (within [−1, 64]) on the curve whose first pair is
// `start` floats on; the limit is applied to the float, which leaves the
// integer part of every in-range position as it is and keeps the conversion
// defined.
template <typename T>
BL_LANE_INLINE Position<T> splitAt(T p, bl::IntOf<T> start)
{
  const bl::IntOf<T> n = bl::truncToInt(bl::clampOrLow(p, 0.0f, 62.0f));
  return {bl::wrappingAdd(bl::wrappingAdd(n, n), start), p - bl::toFloat(n)};
}

// The position of an input: below −1 the first point, above 1 (and NaN) the
// last.
template <typename T>
BL_LANE_INLINE Position<T> inputPosition(T x, bl::IntOf<T> start)
{
  return splitAt(bl::select(x < -1.0f, T(0.0f), (bl::minOf(x, T(1.0f)) + 1.0f) * kHalfSpan), start);
}

// The curves' points: value and slope side by side, and the pairs of two
// neighbouring curves side by side.
template <typename T>
using Curve = typename bl::PairTablesOf<T>::type;
// Linear interpolation at a position, or at the same point of the curve
// skip curves after it.
template <typename T>
BL_LANE_INLINE T lookUpAt(const Curve<T>& curve, const Position<T>& pos, std::int32_t skip = 0)
{
  T value, slope;
  curve.read(pos.point, value, slope, skip * SquareShaper::kCurvePoints);
  return value + pos.fraction * slope;
}
// The same at a position on a curve and on the next, with one read.
template <typename T>
BL_LANE_INLINE void lookUpBoth(const Curve<T>& curve, const Position<T>& pos, T& low, T& high)
{
  T lowValue, lowSlope, highValue, highSlope;
  if constexpr (Curve<T>::kQuadReads)
    curve.readQuad(pos.point, lowValue, lowSlope, highValue, highSlope);
  else
  {
    curve.read(pos.point, lowValue, lowSlope);
    curve.read(pos.point, highValue, highSlope, SquareShaper::kCurvePoints);
  }
  low = lowValue + pos.fraction * lowSlope;
  high = highValue + pos.fraction * highSlope;
}

// The position of a curve's own output on the curve starting at `start`.
template <typename T>
BL_LANE_INLINE Position<T> positionOf(T y, bl::IntOf<T> start)
{
  return splitAt(bl::clampOrLow((y + 1.0f) * kHalfSpan, -1.0f, 64.0f), start);
}

// The table choice of a control: b is the harmonic budget, c the curve whose
// composition, with harmonics up to (2c + 3)², still fits within it; t is
// its whole part and d the blend towards curve t + 1.
template <typename T>
struct CurveChoice
{
  BL_LANE_INLINE explicit CurveChoice(T a)
  {
    const T b = bl::select(a < 0.00001f, T(100000.0f), 1.0f / bl::minOf(a, T(1.0f)));
    const T c = bl::clampOrLow((bl::sqrtOf(b) - 1.0f) * 0.5f - 1.0f, 0.0f, static_cast<float>(kLastCurve));
    t = bl::truncToInt(c);
    d = c - bl::toFloat(t);
  }
  bl::IntOf<T> t;
  T d;
};
}  // namespace shaper

template <typename T, std::size_t kCount, typename In, typename Consume>
void SquareShaper::shapeWith(bl::IntOf<T> t, T d, In&& in, Consume&& consume) const
{
  using namespace shaper;
  const bl::IntOf<T> start = bl::wrappingMul(t, 2 * kCurvePoints);
  Position<T> first[kCount];
  for (std::size_t i = 0; i < kCount; ++i) first[i] = inputPosition(in(i), start);

  // Curve t applied to its own output, and where it blends, curve t + 1 the
  // same way in the same loops; the second positions are made as the first
  // lookups come.
  const Curve<T> curve(&tables->pairs[0][0][0], &tables->quads[0][0][0]);
  Position<T> second[kCount];
  // With d = 0 the blend adds 0 times a finite difference.
  const bl::MaskOf<T> single = d == 0.0f;
  if (bl::allOf(single))
  {
    for (std::size_t i = 0; i < kCount; ++i) second[i] = positionOf(lookUpAt(curve, first[i]), start);
    for (std::size_t i = 0; i < kCount; ++i) consume(i, lookUpAt(curve, second[i]));
    return;
  }
  Position<T> secondHigh[kCount];
  for (std::size_t i = 0; i < kCount; ++i)
  {
    T low, high;
    lookUpBoth(curve, first[i], low, high);
    second[i] = positionOf(low, start);
    secondHigh[i] = positionOf(high, start);
  }
  for (std::size_t i = 0; i < kCount; ++i)
  {
    const T low = lookUpAt(curve, second[i]);
    const T high = lookUpAt(curve, secondHigh[i], 1);
    consume(i, bl::select(single, low, low + d * (high - low)));
  }
}

template <typename T, typename In, typename Consume>
void SquareShaper::shapeFrom(In&& in, T control, Consume&& consume) const
{
  const shaper::CurveChoice<T> choice(control);
  shapeWith<T, bl::kFramesPerVector>(choice.t, choice.d, in, consume);
}

template <typename T, typename Consume>
void SquareShaper::shapeEach(const T* x, T control, Consume&& consume) const
{
  shapeFrom([x](std::size_t i) BL_LANE_INLINE_LAMBDA { return x[i]; }, control, consume);
}

template <typename T>
void SquareShaper::shape(const T* x, T control, T* out) const
{
  shapeEach(x, control, [out](std::size_t i, T y) { out[i] = y; });
}

template <typename L>
void SquareShaper::shapeAlongTime(const float* x, float control, float* out) const
{
  constexpr std::size_t kWidth = bl::LaneTraits<L>::kLanes;
  static_assert(bl::kFramesPerVector % kWidth == 0);
  // The choice once, for every lane.
  const shaper::CurveChoice<float> choice(control);
  shapeWith<L, bl::kFramesPerVector / kWidth>(
      bl::IntOf<L>(choice.t), L(choice.d), [x](std::size_t g) BL_LANE_INLINE_LAMBDA { return L::load(x + g * kWidth); },
      [out](std::size_t g, const L& y) BL_LANE_INLINE_LAMBDA { y.store(out + g * kWidth); });
}

// One voice: shapeAlongTime.
template <>
void SquareShaper::shape<float>(const float* x, float control, float* out) const;
}  // namespace orvat
