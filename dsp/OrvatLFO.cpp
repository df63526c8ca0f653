#include "OrvatLFO.h"

#include <array>
#include <cmath>
#include <numbers>

#include "BLDSPLimits.h"
#include "BLDSPRandom.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
using Samples = std::array<float, kN>;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kMaxFrequency = 0.5f;  // cycles per sample
constexpr float kMaxLevel = 64.0f;
constexpr float kNoiseRange = 4.0f;
constexpr std::uint32_t kSecondSeed = 0x9E3779B9u;

// One-pole output smoothing, 1 - e^-pi and e^-pi.
constexpr float kOutputInputGain = 0.956786096f;
constexpr float kOutputFeedbackGain = 0.0432139151f;

// sin(2 pi x) for x in [0, 1): folded to a quarter wave and evaluated by its
// Taylor series to the 11th power, within 1e-7 of the true value and free of
// library calls so the loop vectorises.
inline float sineOfCycles(float x)
{
  float y = x - 0.5f;  // sin(2 pi x) = -sin(2 pi y), |y| <= 0.5
  y = y > 0.25f ? 0.5f - y : (y < -0.25f ? -0.5f - y : y);
  const float z = 2.0f * kPi * y;
  const float z2 = z * z;
  const float series =
      z * (1.0f + z2 * (-1.0f / 6.0f +
                        z2 * (1.0f / 120.0f +
                              z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f + z2 * (-1.0f / 39916800.0f))))));
  return -series;
}

template <typename Wave>
void fillWaves(const std::array<float, kN>& p, Samples& w0, Samples& w1, Wave wave)
{
  for (std::size_t i = 0; i < kN; ++i)
  {
    float q = p[i] + 0.25f;
    q = q >= 1.0f ? q - 1.0f : q;
    w0[i] = wave(p[i]);
    w1[i] = wave(q);
  }
}

void fillRandom(std::uint32_t& state, Samples& out)
{
  for (std::size_t i = 0; i < kN; ++i) out[i] = bl::nextBipolar(state) * kNoiseRange;
}

// Trapezoidal state-variable lowpass, k = 10/3 (Q 0.3), in place.
void smooth(OrvatLFO::NoiseSmoother& s, Samples& row)
{
  float a = s.a, b = s.b;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float v = row[i] - b;
    const float t0 = s.g0 * a + s.g1 * v;
    const float t1 = s.g1 * a + s.g2 * v;
    row[i] = b + t1;
    a += 2.0f * t0;
    b += 2.0f * t1;
  }
  s.a = a;
  s.b = b;
}

void smoothOutput(OrvatLFO::OutputSmoother& s, const Samples& y, float* out)
{
  float z = s.last;
  for (std::size_t i = 0; i < kN; ++i)
  {
    z = s.inputGain * y[i] + s.feedbackGain * z;
    out[i] = z;
  }
  s.last = z;
}
}  // namespace

void OrvatLFO::setSampleRate(float rate) { minNoiseCutoff = 20.0f / bl::limitSampleRate(rate); }

void OrvatLFO::clear()
{
  phase = 0;
  noiseState1 = 0;
  noiseState2 = kSecondSeed;
  noiseSmoother1.a = noiseSmoother1.b = 0.0f;
  noiseSmoother2.a = noiseSmoother2.b = 0.0f;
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
  // frequency, at least 20 Hz, at most just below Nyquist.
  const float f0 = bl::limitFinite(frequency[0], -kMaxFrequency, kMaxFrequency, 0.0f);
  float fc = 50.0f * f0;
  fc = fc < minNoiseCutoff ? minNoiseCutoff : std::min(fc, 0.5f);
  const float w = fc < 0.00001f ? kPi * 0.00001f : kPi * std::min(fc, 0.49f);
  constexpr float k = 3.33333325f;
  const float s1 = std::sin(w);
  const float s2 = std::sin(2.0f * w);
  const float n = 1.0f / (2.0f + k * s2);
  for (NoiseSmoother* s : {&noiseSmoother1, &noiseSmoother2})
  {
    s->g1 = s2 * n;
    s->g0 = (-2.0f * s1 * s1 - k * s2) * n;
    s->g2 = 2.0f * s1 * s1 * n;
  }

  // The generators advance 64 steps per block whatever the noise amount, so
  // the noise does not depend on when the amount was raised.
  Samples noise1, noise2;
  fillRandom(noiseState1, noise1);
  fillRandom(noiseState2, noise2);
  smooth(noiseSmoother1, noise1);
  smooth(noiseSmoother2, noise2);

  // Phase per sample, at sample resolution of the frequency row.
  std::array<std::int64_t, kN> increments;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float f = bl::limitFinite(frequency[i], -kMaxFrequency, kMaxFrequency, 0.0f);
    increments[i] = std::llrint(f * 4294967296.0f);
  }
  std::array<float, kN> p;
  std::uint32_t ph = phase;
  for (std::size_t i = 0; i < kN; ++i)
  {
    ph += static_cast<std::uint32_t>(increments[i]);
    p[i] = static_cast<float>(ph >> 8) * (1.0f / 16777216.0f);
  }
  phase = ph;

  const float shapeValue = bl::limitFinite(in.row(kShape)[0], -8.0f, 8.0f, 0.0f);
  const int shape = static_cast<int>(shapeValue + 0.5f);
  Samples wave0, wave1;
  switch (static_cast<Shape>(shape))
  {
    case Shape::kSaw: fillWaves(p, wave0, wave1, [](float x) { return 2.0f * x - 1.0f; }); break;
    case Shape::kSquare: fillWaves(p, wave0, wave1, [](float x) { return x < 0.5f ? 1.0f : -1.0f; }); break;
    case Shape::kTriangle:
      fillWaves(p, wave0, wave1, [](float x) { return x < 0.5f ? 4.0f * x - 1.0f : 3.0f - 4.0f * x; });
      break;
    default: fillWaves(p, wave0, wave1, sineOfCycles); break;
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
  smoothOutput(outputSmoother1, y0, out.row(0));
  smoothOutput(outputSmoother2, y1, out.row(1));
  return out;
}
}  // namespace orvat
