#include "OrvatLFO.h"

#include <array>
#include <cmath>

#include "BLDSPMath.h"
#include "BLDSPRandom.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
using Samples = std::array<float, kN>;

constexpr float kMaxFrequency = 0.5f;  // cycles per sample
constexpr float kMaxLevel = 64.0f;
constexpr float kNoiseRange = 4.0f;
constexpr std::uint32_t kSecondSeed = 0x9E3779B9u;
constexpr float kNoiseDamping = 3.33333325f;

// One-pole output smoothing, 1 - e^-pi and e^-pi.
constexpr float kOutputInputGain = 0.956786096f;
constexpr float kOutputFeedbackGain = 0.0432139151f;

// sin(2 pi x) for x in [0, 1): folded to a quarter wave and evaluated by its
// Taylor series to the 11th power, within 1e-7 of the true value. Free of
// library calls and branches so that the loop vectorises.
inline float sineOfCycles(float x)
{
  const float y = x - 0.5f;                               // sin(2 pi x) = -sin(2 pi y), |y| <= 0.5
  const float a = 0.25f - std::abs(std::abs(y) - 0.25f);  // sin(2 pi |y|) = sin(2 pi a), a <= 0.25
  const float z = bl::kTwoPi * a;
  const float z2 = z * z;
  const float series =
      z * (1.0f +
           z2 * (-1.0f / 6.0f +
                 z2 * (1.0f / 120.0f + z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f + z2 * (-1.0f / 39916800.0f))))));
  return -std::copysign(series, y);
}

inline float sawOfCycles(float x)
{
  return 2.0f * x - 1.0f;
}
inline float squareOfCycles(float x)
{
  return 1.0f - 2.0f * static_cast<float>(x >= 0.5f);
}
inline float triangleOfCycles(float x)
{
  return 1.0f - std::abs(4.0f * x - 2.0f);
}

// Both outputs' waveforms: phase p and p + 1/4, as fractions of a cycle.
template <typename Wave>
void fillWaves(const std::array<float, kN>& p, const std::array<float, kN>& q, Samples& w0, Samples& w1, Wave wave)
{
  for (std::size_t i = 0; i < kN; ++i)
  {
    w0[i] = wave(p[i]);
    w1[i] = wave(q[i]);
  }
}

// The two random rows, +-4, side by side so that the two generators'
// recursions overlap.
void fillRandom(std::uint32_t& state1, Samples& out1, std::uint32_t& state2, Samples& out2)
{
  std::uint32_t x1 = state1, x2 = state2;
  for (std::size_t i = 0; i < kN; ++i)
  {
    out1[i] = bl::nextBipolar(x1) * kNoiseRange;
    out2[i] = bl::nextBipolar(x2) * kNoiseRange;
  }
  state1 = x1;
  state2 = x2;
}

// Both rows through their smoothers' low outputs, in place, side by side so
// that the two recursions overlap. The filters run on local copies, which
// the rows cannot alias.
void smooth(bl::SineSVF& s1, Samples& row1, bl::SineSVF& s2, Samples& row2)
{
  bl::SineSVF f1 = s1, f2 = s2;
  for (std::size_t i = 0; i < kN; ++i)
  {
    f1.tick(row1[i], row1[i]);
    f2.tick(row2[i], row2[i]);
  }
  s1 = f1;
  s2 = f2;
}

// Phase increment of a frequency in cycles per sample, |f| <= 0.5: f 2^32
// rounded to the nearest whole number, halves away from zero.
inline std::int64_t phaseIncrement(float f)
{
  const double scaled = static_cast<double>(f) * 4294967296.0;
  return static_cast<std::int64_t>(scaled + (scaled < 0.0 ? -0.5 : 0.5));
}
}  // namespace

void OrvatLFO::setSampleRate(float rate)
{
  minNoiseCutoff = 20.0f / bl::limitSampleRate(rate);
}

void OrvatLFO::clear()
{
  phase = 0;
  noiseState1 = 0;
  noiseState2 = kSecondSeed;
  noiseSmoother1.clear();
  noiseSmoother2.clear();
  for (OutputSmoother* s : {&outputSmoother1, &outputSmoother2})
  {
    s->inputGain = kOutputInputGain;
    s->feedbackGain = kOutputFeedbackGain;
  }
}

bl::SignalBlockArrayBase<float, 2> OrvatLFO::operator()(const bl::SignalBlockArrayBase<float, kInputRows>& in)
{
  const float* frequency = in.row(kFrequency);
  const float* level = in.row(kLevel);
  const float* noiseAmount = in.row(kNoiseAmount);

  // Noise smoothing follows sample 0 of the frequency row: 50 times the LFO
  // frequency, at least 20 Hz, at most just below Nyquist; damping 10/3 (Q 0.3).
  const float f0 = bl::limitFinite(frequency[0], -kMaxFrequency, kMaxFrequency, 0.0f);
  float fc = 50.0f * f0;
  fc = fc < minNoiseCutoff ? minNoiseCutoff : std::min(fc, 0.5f);
  noiseSmoother1.setCoeffs(kNoiseDamping, fc);
  noiseSmoother2.g0 = noiseSmoother1.g0;
  noiseSmoother2.g1 = noiseSmoother1.g1;
  noiseSmoother2.g2 = noiseSmoother1.g2;

  // The generators advance 64 steps per block whatever the noise amount, so
  // the noise does not depend on when the amount was raised.
  Samples noise1, noise2;
  fillRandom(noiseState1, noise1, noiseState2, noise2);
  smooth(noiseSmoother1, noise1, noiseSmoother2, noise2);

  // Phase per sample, at sample resolution of the frequency row.
  std::array<std::int64_t, kN> increments;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float f = bl::limitFinite(frequency[i], -kMaxFrequency, kMaxFrequency, 0.0f);
    increments[i] = phaseIncrement(f);
  }
  // Phases in [0, 1) from the top 24 bits; the second output's quarter
  // cycle later is added to the accumulator, where it wraps exactly.
  std::array<std::uint32_t, kN> phases;
  std::uint32_t ph = phase;
  for (std::size_t i = 0; i < kN; ++i)
  {
    ph += static_cast<std::uint32_t>(increments[i]);
    phases[i] = ph;
  }
  phase = ph;
  std::array<float, kN> p, q;
  for (std::size_t i = 0; i < kN; ++i)
  {
    p[i] = static_cast<float>(phases[i] >> 8) * (1.0f / 16777216.0f);
    q[i] = static_cast<float>((phases[i] + 0x40000000u) >> 8) * (1.0f / 16777216.0f);
  }

  const float shapeValue = bl::limitFinite(in.row(kShape)[0], -8.0f, 8.0f, 0.0f);
  const int shape = static_cast<int>(shapeValue + 0.5f);
  Samples wave0, wave1;
  switch (static_cast<Shape>(shape))
  {
    case Shape::kSaw: fillWaves(p, q, wave0, wave1, sawOfCycles); break;
    case Shape::kSquare: fillWaves(p, q, wave0, wave1, squareOfCycles); break;
    case Shape::kTriangle: fillWaves(p, q, wave0, wave1, triangleOfCycles); break;
    default: fillWaves(p, q, wave0, wave1, sineOfCycles); break;
  }

  Samples y0, y1;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float amount = bl::limitFinite(noiseAmount[i], 0.0f, 1.0f, 0.0f);
    const float gain = bl::limitFinite(level[i], -kMaxLevel, kMaxLevel, 0.0f);
    y0[i] = (wave0[i] + amount * (noise1[i] - wave0[i])) * gain;
    y1[i] = (wave1[i] + amount * (noise2[i] - wave1[i])) * gain;
  }

  bl::SignalBlockArrayBase<float, 2> out;
  OutputSmoother& s1 = outputSmoother1;
  OutputSmoother& s2 = outputSmoother2;
  bl::onePoleLowpassPair(s1.inputGain, s1.feedbackGain, s1.last, y0.data(), out.row(0), s2.inputGain, s2.feedbackGain,
                         s2.last, y1.data(), out.row(1));
  return out;
}
}  // namespace orvat
