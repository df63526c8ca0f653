#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRandom.h"
#include "BLDSPVectors.h"
#include "OrvatModuleMembers.h"

namespace orvat
{
// The low-frequency oscillator of one voice. Per block it returns the LFO and
// the same LFO a quarter cycle later, each blended with its own smoothed
// random signal and scaled by the level. T is float for one voice (OrvatLFO)
// or bl::Lanes for every voice at once, each lane with its own shape.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
template <typename T>
class OrvatLFOT
{
 public:
  using Int = bl::IntOf<T>;
  static constexpr bool kOneVoice = std::is_same_v<T, float>;

  // One-pole lowpass on an output row.
  struct OutputSmoother
  {
    T inputGain{0.0f};
    T feedbackGain{0.0f};
    T last{0.0f};

    // other: the same smoother of another build of the LFO.
    template <typename Other, typename F>
    void zip(Other& other, F&& f)
    {
      f(inputGain, other.inputGain);
      f(feedbackGain, other.feedbackGain);
      f(last, other.last);
    }
  };

  enum class Shape
  {
    kSine = 0,
    kSaw = 1,
    kSquare = 2,
    kTriangle = 3
  };

  enum InputRow : std::size_t
  {
    kFrequencyRow = 0,    // cycles per sample, per sample; sample 0 also sets the noise smoothing
    kLevelRow = 1,        // output gain, per sample
    kNoiseAmountRow = 2,  // 0 pure waveform .. 1 pure smoothed noise, per sample
    kShapeRow = 3,        // Shape, rounded, read at sample 0 only
    kInputRows = 4
  };
  enum OutputRow : std::size_t
  {
    kLFOOut = 0,      // phase p
    kQuarterOut = 1,  // phase p + 1/4, with its own random signal
    kOutputRows = 2
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;

  // The noise smoothing never goes below 20 Hz. One voice only.
  void setSampleRate(float rate);

  // Phase 0, random generators reseeded, smoother states 0. The output
  // smoothers keep their last outputs so a reset does not click. One voice
  // only.
  void clear();

  // Waveforms span -1..1 before the level; the smoothed noise comes from a
  // random signal of +-4 and can exceed 1 when its cutoff is high.
  Outputs operator()(const Inputs& in);

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members()
  {
    return moduleMembers(phase, noiseState1, noiseState2, noiseSmoother1, noiseSmoother2, noiseCutoff, outputSmoother1,
                         outputSmoother2, minNoiseCutoff);
  }
  template <typename Other, typename F>
  void zip(OrvatLFOT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  using State = std::conditional_t<kOneVoice, std::uint32_t, Int>;
  State phase{0};  // a full cycle is 2^32
  State noiseState1{0};
  State noiseState2{0};
  // Two-pole lowpasses (their low outputs) that smooth the random rows.
  bl::SineSVFT<T> noiseSmoother1;
  bl::SineSVFT<T> noiseSmoother2;
  // The cutoff the smoothers' coefficients are for; NaN before the first
  // block.
  T noiseCutoff{std::numeric_limits<float>::quiet_NaN()};
  OutputSmoother outputSmoother1;
  OutputSmoother outputSmoother2;
  T minNoiseCutoff{20.0f / 48000.0f};  // cycles per sample
};

using OrvatLFO = OrvatLFOT<float>;
extern template class OrvatLFOT<float>;

namespace lfo
{
constexpr float kMaxFrequency = 0.5f;  // cycles per sample
constexpr float kMaxLevel = 64.0f;
constexpr float kNoiseRange = 4.0f;
constexpr float kNoiseDamping = 3.33333325f;

// sin(2 pi x) for x in [0, 1): folded to a quarter wave and evaluated by its
// Taylor series to the 11th power, within 1e-7 of the true value. Free of
// library calls and branches so that the loop vectorises.
template <typename T>
BL_LANE_INLINE T sineOfCycles(T x)
{
  const T y = x - 0.5f;                                 // sin(2 pi x) = -sin(2 pi y), |y| <= 0.5
  const T a = 0.25f - bl::absOf(bl::absOf(y) - 0.25f);  // sin(2 pi |y|) = sin(2 pi a), a <= 0.25
  const T z = bl::kTwoPi * a;
  const T z2 = z * z;
  const T series =
      z * (1.0f +
           z2 * (-1.0f / 6.0f +
                 z2 * (1.0f / 120.0f + z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f + z2 * (-1.0f / 39916800.0f))))));
  // -copysign(series, y).
  return -bl::bitsToFloat((bl::floatBits(series) & 0x7FFFFFFF) | (bl::floatBits(y) & INT32_MIN));
}
template <typename T>
BL_LANE_INLINE T sawOfCycles(T x)
{
  return 2.0f * x - 1.0f;
}
template <typename T>
BL_LANE_INLINE T squareOfCycles(T x)
{
  return bl::select(x >= 0.5f, T(-1.0f), T(1.0f));
}
template <typename T>
BL_LANE_INLINE T triangleOfCycles(T x)
{
  return 1.0f - bl::absOf(4.0f * x - 2.0f);
}

// Phase increment of a frequency in cycles per sample, |f| <= 0.5: f 2^32
// rounded to the nearest whole number, halves away from zero, modulo 2^32.
// f 2^32 is exact in single precision; from 2^23 on it is whole.
template <typename T>
BL_LANE_INLINE bl::IntOf<T> phaseIncrement(T f)
{
  const T scaled = f * 4294967296.0f;
  const bl::IntOf<T> whole = bl::truncToInt(scaled);
  const T fraction = bl::select(bl::absOf(scaled) >= 8388608.0f, T(0.0f), scaled - bl::toFloat(whole));
  const bl::IntOf<T> up = bl::select(fraction >= 0.5f, bl::IntOf<T>(1), bl::IntOf<T>(0));
  const bl::IntOf<T> down = bl::select(fraction <= -0.5f, bl::IntOf<T>(1), bl::IntOf<T>(0));
  return bl::wrappingSub(bl::wrappingAdd(whole, up), down);
}
}  // namespace lfo

template <typename T>
typename OrvatLFOT<T>::Outputs OrvatLFOT<T>::operator()(const Inputs& in)
{
  using namespace lfo;
  constexpr std::size_t kN = bl::kFramesPerVector;
  const T* frequency = in.row(kFrequencyRow);
  const T* level = in.row(kLevelRow);
  const T* noiseAmount = in.row(kNoiseAmountRow);

  // Noise smoothing follows sample 0 of the frequency row: 50 times the LFO
  // frequency, at least 20 Hz, at most just below Nyquist; damping 10/3 (Q 0.3).
  const T f0 = bl::limitFinite(frequency[0], -kMaxFrequency, kMaxFrequency, 0.0f);
  const T fc50 = 50.0f * f0;
  const T fc = bl::select(fc50 < minNoiseCutoff, minNoiseCutoff, bl::minOf(T(0.5f), fc50));
  // Coefficients only for a new cutoff: the same bits give the same ones.
  const bl::MaskOf<T> newCutoff = bl::floatBits(fc) != bl::floatBits(noiseCutoff);
  noiseCutoff = fc;
  if constexpr (kOneVoice)
  {
    if (newCutoff) noiseSmoother1.setCoeffs(kNoiseDamping, fc);
  }
  else
  {
    for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
    {
      if (!newCutoff.get(v)) continue;
      float g0, g1, g2;
      bl::sineSVFCoefficients(kNoiseDamping, fc.get(v), g0, g1, g2);
      noiseSmoother1.g0.set(v, g0);
      noiseSmoother1.g1.set(v, g1);
      noiseSmoother1.g2.set(v, g2);
    }
  }
  noiseSmoother2.g0 = noiseSmoother1.g0;
  noiseSmoother2.g1 = noiseSmoother1.g1;
  noiseSmoother2.g2 = noiseSmoother1.g2;

  // The generators advance 64 steps per block whatever the noise amount, so
  // the noise does not depend on when the amount was raised. Both run side
  // by side so that their recursions overlap, and so do the smoothers, on
  // local copies that the rows cannot alias.
  bl::ScratchRow<T> noise1, noise2;
  {
    State x1 = noiseState1, x2 = noiseState2;
    bl::SineSVFT<T> s1 = noiseSmoother1, s2 = noiseSmoother2;
    for (std::size_t i = 0; i < kN; ++i)
    {
      s1.tick(bl::nextBipolar(x1) * kNoiseRange, noise1[i]);
      s2.tick(bl::nextBipolar(x2) * kNoiseRange, noise2[i]);
    }
    noiseState1 = x1;
    noiseState2 = x2;
    noiseSmoother1 = s1;
    noiseSmoother2 = s2;
  }

  // Phases in [0, 1) from the top 24 bits, at sample resolution of the
  // frequency row; the second output's quarter cycle later is added to the
  // accumulator, where it wraps exactly.
  bl::ScratchRow<T> p, q;
  Int ph = phase;
  for (std::size_t i = 0; i < kN; ++i)
  {
    ph = bl::wrappingAdd(ph, phaseIncrement(bl::limitFinite(frequency[i], -kMaxFrequency, kMaxFrequency, 0.0f)));
    p[i] = bl::toFloat(bl::shiftRightLogical(ph, 8)) * (1.0f / 16777216.0f);
    q[i] = bl::toFloat(bl::shiftRightLogical(bl::wrappingAdd(ph, 0x40000000), 8)) * (1.0f / 16777216.0f);
  }
  phase = ph;

  const T shapeValue = bl::limitFinite(in.row(kShapeRow)[0], -8.0f, 8.0f, 0.0f);
  const Int shape = bl::truncToInt(shapeValue + 0.5f);
  bl::ScratchRow<T> wave0, wave1;
  const auto fill = [&](auto wave) {
    for (std::size_t i = 0; i < kN; ++i)
    {
      wave0[i] = wave(p[i]);
      wave1[i] = wave(q[i]);
    }
  };
  const bl::MaskOf<T> saw = shape == 1, square = shape == 2, triangle = shape == 3;
  if (bl::allOf(saw))
    fill([](T x) { return sawOfCycles(x); });
  else if (bl::allOf(square))
    fill([](T x) { return squareOfCycles(x); });
  else if (bl::allOf(triangle))
    fill([](T x) { return triangleOfCycles(x); });
  else if (bl::allOf(!(saw | square | triangle)))
    fill([](T x) { return sineOfCycles(x); });
  else
    fill([&](T x) {
      return bl::select(
          saw, sawOfCycles(x),
          bl::select(square, squareOfCycles(x), bl::select(triangle, triangleOfCycles(x), sineOfCycles(x))));
    });

  Outputs out(bl::kUnfilled);
  T* out0 = out.row(kLFOOut);
  T* out1 = out.row(kQuarterOut);
  OutputSmoother& s1 = outputSmoother1;
  OutputSmoother& s2 = outputSmoother2;
  T z0 = s1.last, z1 = s2.last;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const T amount = bl::limitFinite(noiseAmount[i], 0.0f, 1.0f, 0.0f);
    const T gain = bl::limitFinite(level[i], -kMaxLevel, kMaxLevel, 0.0f);
    const T y0 = (wave0[i] + amount * (noise1[i] - wave0[i])) * gain;
    const T y1 = (wave1[i] + amount * (noise2[i] - wave1[i])) * gain;
    z0 = s1.inputGain * y0 + s1.feedbackGain * z0;
    z1 = s2.inputGain * y1 + s2.feedbackGain * z1;
    out0[i] = z0;
    out1[i] = z1;
  }
  s1.last = z0;
  s2.last = z1;
  return out;
}
}  // namespace orvat
