#pragma once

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
  };

  SquareShaper();

  // Shapes x (nominally within [−1, 1]; beyond it the end points hold) with
  // the bandwidth control, of which only sample 0 is read: at or above 1 the
  // output follows the input, and smaller values allow ever more harmonics,
  // up to (2t + 3)² ≤ 1 / control.
  bl::DSPVector operator()(const bl::DSPVector& x, const bl::DSPVector& control) const;

  // The same on 64 samples in place of rows, with the control's sample 0.
  void shape(const float* x, float control, float* out) const;

  const Tables* tables;
};

// The shared curves, built on the first call (thread-safe).
const SquareShaper::Tables& getSquareShaperTables();
}  // namespace orvat
