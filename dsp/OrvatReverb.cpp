#include "OrvatReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "BLDSPLimits.h"
#include "BLDSPRandom.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
constexpr float kBlock = static_cast<float>(kN);
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Length factor k of each allpass stage (its delay is 2 k seconds at size 1)
// and its gain: four input diffusers, then branches A and B alternating.
constexpr std::array<float, OrvatReverb::kAllpassStages> kStageFactor = {
    0.00476f, 0.00358f, 0.00973f, 0.0083f, 0.029f, 0.021f, 0.078f, 0.09f, 0.111f, 0.096f};
constexpr std::array<float, OrvatReverb::kAllpassStages> kStageGain = {0.75f, 0.7f, 0.625f, 0.625f, 0.7f,
                                                                        0.6f,  0.6f, 0.5f,   0.5f,   0.5f};
constexpr float kTankFactorA = 0.035f;
constexpr float kTankFactorB = 0.044f;
constexpr float kTankGain = 0.66f;

constexpr float kMaxSize = 4.0f;
constexpr float kGlideSeconds = 0.1f;
constexpr std::int32_t kInitialGlideVectors = 32;

// Decorrelator lengths come from a fixed seed, so they are the same on every
// set-up.
constexpr std::uint32_t kDecorrelatorSeed = 661456u;
constexpr float kDecorrelatorSeconds = 0.06f;
constexpr float kDecorrelatorGain1 = 0.5f;
constexpr float kDecorrelatorGain2 = 0.6f;

// Sizes an allpass over an IntegerDelay for a loop of t seconds: the delay is
// the loop less the 64-sample hand-over.
void setUpDecorrelatorStage(bl::Allpass<bl::IntegerDelay>& stage, float seconds, float sr, float gain)
{
  const float samples = std::max(seconds * sr - kBlock, 0.0f);
  stage.delay.resize(static_cast<std::size_t>(samples) + kN);
  stage.delay.setDelayInSamples(static_cast<int>(samples));
  stage.gain = gain;
}

void onePole(OrvatReverb::OnePole& f, bl::DSPVector& x)
{
  float s = f.state;
  for (std::size_t n = 0; n < kN; ++n)
  {
    s += f.coeff * (x[n] - s);
    x[n] = s;
  }
  f.state = s;
}

bl::DSPVector bandpass(OrvatReverb::Bandpass& f, const bl::DSPVector& x)
{
  bl::DSPVector y;
  float x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
  for (std::size_t n = 0; n < kN; ++n)
  {
    const float v = f.b0 * x[n] + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = v;
    y[n] = v;
  }
  f.x1 = x1;
  f.x2 = x2;
  f.y1 = y1;
  f.y2 = y2;
  return y;
}

// Delay row of a stage: its loop length max(64, S k) less the 64 samples that
// every stage's block hand-over adds.
bl::DSPVector stageDelay(const bl::DSPVector& scaledSize, float factor)
{
  bl::DSPVector d;
  for (std::size_t n = 0; n < kN; ++n) d[n] = std::max(kBlock, scaledSize[n] * factor) - kBlock;
  return d;
}

bl::DSPVector sum(const bl::DSPVector& a, const bl::DSPVector& b)
{
  bl::DSPVector s;
  for (std::size_t n = 0; n < kN; ++n) s[n] = a[n] + b[n];
  return s;
}

bl::DSPVector scaled(const bl::DSPVector& a, float g)
{
  bl::DSPVector s;
  for (std::size_t n = 0; n < kN; ++n) s[n] = a[n] * g;
  return s;
}
}  // namespace

OrvatReverb::OrvatReverb() { sizeGlide.setGlideTimeInVectors(kInitialGlideVectors); }

void OrvatReverb::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;
  sizeGlide.setGlideTimeInVectors(std::max(1, static_cast<int>(kGlideSeconds * sr / kBlock)));

  for (std::size_t i = 0; i < kAllpassStages; ++i) allpasses[i].gain = kStageGain[i];

  const float lambda = std::sin(kTwoPi * std::min(0.25f * sr, 5000.0f) / sr);
  inputLowpass.coeff = dampingA.coeff = dampingB.coeff = lambda;

  // Band-pass at min(0.33 sr, 1400 Hz) with a quality factor of 0.3.
  const float omega = kTwoPi * std::min(0.33f * sr, 1400.0f) / sr;
  const float alpha = std::sin(omega) * 0.5f / 0.3f;
  for (Bandpass* b : {&bandpassA, &bandpassB})
  {
    b->b0 = alpha / (1.0f + alpha);
    b->b2 = -alpha / (1.0f + alpha);
    b->a1 = -2.0f * std::cos(omega) / (1.0f + alpha);
    b->a2 = (1.0f - alpha) / (1.0f + alpha);
  }

  // Rings for sizes up to 1: the delay at size 1 plus the hand-over block.
  for (std::size_t i = 0; i < kAllpassStages; ++i)
  {
    const float samples = 2.0f * kStageFactor[i] * sr - kBlock;
    allpasses[i].delay.resize(static_cast<std::size_t>(std::max(samples, 0.0f)) + kN);
  }
  tankDelayA.resize(static_cast<std::size_t>(2.0f * kTankFactorA * sr) + kN);
  tankDelayB.resize(static_cast<std::size_t>(2.0f * kTankFactorB * sr) + kN);

  std::uint32_t r = kDecorrelatorSeed;
  for (Decorrelator& d : decorrelators)
  {
    const float a = (bl::nextBipolar(r) * 0.5f + 0.5f) * 0.2f + 0.2f;  // [0.2, 0.4)
    setUpDecorrelatorStage(d.first, a * kDecorrelatorSeconds, sr, kDecorrelatorGain1);
    setUpDecorrelatorStage(d.second, (1.0f - a) * kDecorrelatorSeconds, sr, kDecorrelatorGain2);
  }

  clear();
}

void OrvatReverb::clear()
{
  for (auto& a : allpasses) a.clear();
  tankDelayA.clear();
  tankDelayB.clear();
  for (auto& d : decorrelators) d.clear();
  inputLowpass.state = dampingA.state = dampingB.state = 0.0f;
  for (Bandpass* b : {&bandpassA, &bandpassB}) b->x1 = b->x2 = b->y1 = b->y2 = 0.0f;
  feedbackToA.fill(0.0f);
  feedbackToB.fill(0.0f);
  const std::int32_t glideVectors = sizeGlide.getGlideTimeInVectors();
  sizeGlide = bl::LinearGlide();
  sizeGlide.setGlideTimeInVectors(glideVectors);
}

bl::SignalBlockArrayBase<float, OrvatReverb::kOutputs> OrvatReverb::operator()(const bl::DSPVector& input,
                                                                                 float size)
{
  const float target = std::isnan(size) ? sizeGlide.getTarget() : 2.0f * std::clamp(size, 0.0f, kMaxSize);
  const bl::DSPVector glided = sizeGlide(target);
  const bl::DSPVector scaledSize = scaled(glided, sampleRate);

  bl::DSPVector x;
  for (std::size_t n = 0; n < kN; ++n) x[n] = bl::limitAudio(input[n]);
  onePole(inputLowpass, x);
  bl::DSPVector u = x;
  for (std::size_t i = 0; i < 4; ++i) u = allpasses[i](u, stageDelay(scaledSize, kStageFactor[i]));

  const bl::DSPVector intoA = sum(u, tankDelayA(feedbackToA, stageDelay(scaledSize, kTankFactorA)));
  bl::DSPVector a = allpasses[6](allpasses[4](intoA, stageDelay(scaledSize, kStageFactor[4])),
                                 stageDelay(scaledSize, kStageFactor[6]));
  onePole(dampingA, a);
  const bl::DSPVector tankA = scaled(a, kTankGain);
  const bl::DSPVector endA = allpasses[8](tankA, stageDelay(scaledSize, kStageFactor[8]));

  const bl::DSPVector intoB = sum(u, tankDelayB(feedbackToB, stageDelay(scaledSize, kTankFactorB)));
  bl::DSPVector b = allpasses[7](allpasses[5](intoB, stageDelay(scaledSize, kStageFactor[5])),
                                 stageDelay(scaledSize, kStageFactor[7]));
  onePole(dampingB, b);
  const bl::DSPVector tankB = scaled(b, kTankGain);
  const bl::DSPVector endB = allpasses[9](tankB, stageDelay(scaledSize, kStageFactor[9]));

  feedbackToA = endB;
  feedbackToB = endA;

  const bl::DSPVector tapA = bandpass(bandpassA, tankA);
  const bl::DSPVector tapB = bandpass(bandpassB, tankB);
  bl::SignalBlockArrayBase<float, kOutputs> out;
  out.rowView(0) = decorrelators[0](tapA);
  out.rowView(1) = decorrelators[1](tapB);
  out.rowView(2) = decorrelators[2](tapA);
  out.rowView(3) = decorrelators[3](tapB);
  return out;
}
}  // namespace orvat
