#include "OrvatDelay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "BLDSPMath.h"
#include "BLDSPRandom.h"

namespace orvat
{
namespace
{
using bl::kTwoPi;

// Dither written with the signal, -100 dB: it keeps the loop filters out of
// denormal range and gives a silent string something to ring on.
constexpr float kNoiseScale = 0.00001f;

constexpr float kShortestDelay = 2.5f;  // samples

// Beyond these the controls have no further audible effect; the limits keep
// every product finite.
constexpr float kMaxOctaves = 16.0f;
constexpr float kMaxPeakAmount = 100.0f;
constexpr float kMaxDrive = 100.0f;

// Peak coefficients are recomputed every 16 samples. The sample counter wraps
// at 2^30, a multiple of 16, instead of overflowing after 12 hours at 48 kHz.
constexpr std::int32_t kPeakUpdateInterval = 16;
constexpr std::int32_t kCounterWrap = 1 << 30;

inline float biquad(const OrvatDelay::BiquadCoeffs& c, OrvatDelay::BiquadState& s, float x)
{
  // The last output enters last, keeping the recursion short.
  const float y = (c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a2 * s.y2) - c.a1 * s.y1;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// Peaking filter at F Hz with amount P: the centre gain is Ab / Aa (about 2.2
// at P = 6, 0.48 at P = -6) and the bandwidth narrows as |P| grows.
OrvatDelay::BiquadCoeffs makePeakCoeffs(float frequency, float amount, float sr)
{
  const float omega = frequency < 10.0f ? kTwoPi * 10.0f / sr : kTwoPi * std::min(frequency, sr * 0.25f) / sr;
  const float q = 0.02f * (amount * amount + 1.0f);
  const float alpha = std::sin(omega) / (2.0f * q);
  const float ab = 1.0f + 0.062f * amount + 0.002f * amount * amount;
  const float aa = 1.0f - 0.066f * amount + 0.0016f * amount * amount;
  const float m = 1.0f / (1.0f + alpha * aa);
  OrvatDelay::BiquadCoeffs c;
  c.b0 = (1.0f + alpha * ab) * m;
  c.b1 = c.a1 = -2.0f * std::cos(omega) * m;
  c.b2 = (1.0f - alpha * ab) * m;
  c.a2 = (1.0f - alpha * aa) * m;
  return c;
}

// A folding saturator: about linear with slope 3.9 near 0, peaking at 1.085
// near p = 0.43 and -1.009 near p = -0.41, folding back through 0 near 0.89
// and -0.84, and exactly 0 from |p| = sqrt(2) on. The 0.05 s^2 term makes it
// asymmetric.
inline float saturate(float p)
{
  constexpr float kLimit = 2.8284271f;  // 2 sqrt(2)
  const float s = std::clamp(2.0f * p, -kLimit, kLimit);
  const float s2 = s * s;
  return 1.3061224f * (1.0f - 0.25f * s2 + s2 * s2 * (1.0f / 64.0f)) * (0.05f * s2 + (3.0f - s2) * p);
}
}  // namespace

OrvatDelay::BiquadCoeffs OrvatDelay::makeLoopLopassCoeffs(float sr)
{
  sr = bl::limitSampleRate(sr);
  float r = sr;
  while (r > 73333.33f) r *= 0.5f;
  const float omega = kTwoPi * 0.15f * r / sr;
  const float alpha = std::sin(omega) * 0.5f / 0.33f;
  const float m = 1.0f / (1.0f + alpha);
  const float cosOmega = std::cos(omega);
  BiquadCoeffs c;
  c.b0 = c.b2 = 0.72464f * m * (1.0f - cosOmega) * 0.5f;
  c.b1 = 0.72464f * m * (1.0f - cosOmega);
  c.a1 = -2.0f * cosOmega * m;
  c.a2 = (1.0f - alpha) * m;
  return c;
}

void OrvatDelay::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;

  // At least two seconds: 131072 samples at 44.1 and 48 kHz.
  const std::size_t size = std::bit_ceil(static_cast<std::size_t>(2.0f * sr));
  buffer.assign(size, 0.0f);
  mask = size - 1;
  bufferSizeFloat = static_cast<float>(size);

  freqSmoothB1 = std::exp(-kTwoPi * 160.0f / sr);
  freqSmoothA0 = 1.0f - freqSmoothB1;
  modSmoothA0 = 0.5440619f;
  modSmoothB1 = 0.45593813f;

  loopLopassCoeffs = makeLoopLopassCoeffs(sr);

  // Highpass at 40 Hz, Q 0.33.
  const float omega = kTwoPi * 40.0f / sr;
  const float alpha = std::sin(omega) * 0.5f / 0.33f;
  const float m = 1.0f / (1.0f + alpha);
  const float cosOmega = std::cos(omega);
  loopHighpassCoeffs.b0 = loopHighpassCoeffs.b2 = m * (1.0f + cosOmega) * 0.5f;
  loopHighpassCoeffs.b1 = -m * (1.0f + cosOmega);
  loopHighpassCoeffs.a1 = -2.0f * cosOmega * m;
  loopHighpassCoeffs.a2 = (1.0f - alpha) * m;

  clear();
}

void OrvatDelay::clear()
{
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  writeIndex = 0;
  allpassIn = allpassOut = 0.0f;
  inputPeak = outputPeak = 0.0f;
  freqSmoothState = 0.0f;
  modSmoothState = 0.0f;
  feedbackSample = 0.0f;
  peakState = BiquadState();
  loopLopassState = BiquadState();
  loopHighpassState = BiquadState();
  sampleCounter = 0;
}

bl::DSPVector OrvatDelay::operator()(const bl::SignalBlockArrayBase<float, kInputRows>& in)
{
  bl::DSPVector out;
  if (buffer.empty() || buffer.size() != mask + 1) return out;

  constexpr std::size_t kN = bl::kFramesPerVector;
  const float* audio = in.row(kAudioIn);
  const float* frequency = in.row(kFrequency);
  const float* feedback = in.row(kFeedback);
  const float* drive = in.row(kDrive);
  const float* peakFrequency = in.row(kPeakFrequency);
  const float* peakAmount = in.row(kPeakAmount);
  const float* inputGain = in.row(kInputGain);
  const float* frequencyMod = in.row(kFrequencyMod);
  const float* peakMod = in.row(kPeakMod);

  // Delay length per sample: the modulation and the frequency each through
  // their one-pole smoother, then one period less the sample that the
  // feedback path adds. The smoothers run on local copies: the input rows
  // could alias the members.
  std::array<float, kN> smoothedFrequency;
  float modState = modSmoothState;
  float freqState = freqSmoothState;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float mod = bl::limitFinite(frequencyMod[i], -kMaxOctaves, kMaxOctaves, 0.0f);
    modState = modSmoothA0 * mod + modSmoothB1 * modState;
    const float f = bl::exp2Approx(modState) * bl::limitFinite(frequency[i], 0.0f, sampleRate, 0.0f);
    freqState = freqSmoothA0 * f + freqSmoothB1 * freqState;
    smoothedFrequency[i] = freqState;
  }
  modSmoothState = modState;
  freqSmoothState = freqState;

  // The read distance and the allpass coefficient that supplies the
  // fraction, kept in [0.5, 1.5) samples. Written without branches so that
  // the loop vectorises; lengths are positive, so truncation is floor.
  std::array<std::int32_t, kN> readBack;
  std::array<float, kN> eta;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float length =
        bl::clampOrLow(sampleRate / (smoothedFrequency[i] + 0.01f) - 1.0f, kShortestDelay, bufferSizeFloat);
    const std::int32_t whole = static_cast<std::int32_t>(length);
    const float fraction = length - static_cast<float>(whole);
    const std::int32_t shortFraction = fraction < 0.5f ? 1 : 0;
    const float b = fraction + static_cast<float>(shortFraction);
    readBack[i] = whole - shortFraction - 1;
    eta[i] = (1.0f - b) / (1.0f + b);
  }

  // Per-sample controls, limited so that no value can poison the loop.
  std::array<float, kN> feedbackGain;
  std::array<float, kN> driveGain;
  for (std::size_t i = 0; i < kN; ++i)
  {
    feedbackGain[i] = bl::limitFinite(feedback[i], std::numeric_limits<float>::lowest(), 1.0f, 0.0f);
    driveGain[i] = 0.5f * (bl::limitFinite(drive[i], -kMaxDrive, kMaxDrive, 0.0f) + 0.75f);
  }

  // The loop runs on local copies of its state: the ring writes could alias
  // members, which would otherwise force every state through memory.
  float* const ring = buffer.data();
  const std::size_t ringMask = mask;
  std::size_t w = writeIndex;
  std::uint32_t seed = ditherSeed;
  float apIn = allpassIn, apOut = allpassOut;
  BiquadCoeffs peak = peakCoeffs;
  BiquadState peakS = peakState, lowS = loopLopassState, highS = loopHighpassState;
  const BiquadCoeffs low = loopLopassCoeffs, high = loopHighpassCoeffs;
  // Position of sample 0 within the 16-sample update interval; masking keeps
  // the arithmetic in range whatever the owner stored in the counter.
  const std::int32_t updatePhase = sampleCounter & (kPeakUpdateInterval - 1);
  float y = feedbackSample;
  float peakIn = 0.0f;
  float peakOut = 0.0f;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float loopIn = bl::limitAudio(inputGain[i] * audio[i] + feedbackGain[i] * y);
    peakIn = std::max(peakIn, std::abs(loopIn));

    const std::size_t j = w & ringMask;
    ring[j] = bl::nextBipolar(seed) * kNoiseScale + loopIn;

    const float x = ring[(j - static_cast<std::size_t>(readBack[i])) & ringMask];
    const float ap = eta[i] * x + apIn - eta[i] * apOut;
    apIn = x;
    apOut = ap;

    if (((updatePhase + static_cast<std::int32_t>(i)) & (kPeakUpdateInterval - 1)) == 0)
    {
      const float mod = bl::limitFinite(peakMod[i], -kMaxOctaves, kMaxOctaves, 0.0f);
      const float f = std::exp2(mod) * bl::limitFinite(peakFrequency[i], 0.0f, sampleRate, 0.0f);
      const float amount = bl::limitFinite(peakAmount[i], -kMaxPeakAmount, kMaxPeakAmount, 0.0f);
      peak = makePeakCoeffs(f, amount, sampleRate);
    }
    const float p = biquad(peak, peakS, ap);
    const float h = driveGain[i] * saturate(p);
    y = biquad(high, highS, biquad(low, lowS, h));
    out[i] = 0.5f * y;
    peakOut = std::max(peakOut, std::abs(0.5f * y));
    ++w;
  }
  writeIndex = w & ringMask;
  ditherSeed = seed;
  allpassIn = apIn;
  allpassOut = apOut;
  peakCoeffs = peak;
  peakState = peakS;
  loopLopassState = lowS;
  loopHighpassState = highS;
  feedbackSample = y;
  sampleCounter = (sampleCounter & (kCounterWrap - 1)) + static_cast<std::int32_t>(kN);
  outputPeak = std::max(peakOut, 0.9995f * outputPeak);
  inputPeak = peakIn;
  return out;
}
}  // namespace orvat
