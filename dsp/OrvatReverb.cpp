#include "OrvatReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "BLDSPFilters.h"
#include "BLDSPMath.h"
#include "BLDSPRandom.h"
#include "BLDSPRowFacts.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
constexpr float kBlock = static_cast<float>(kN);
using bl::kTwoPi;

// Length factor k of each allpass stage (its delay is 2 k seconds at size 1)
// and its gain: four input diffusers, then branches A and B alternating.
constexpr std::array<float, OrvatReverb::kAllpassStages> kStageFactor = {0.00476f, 0.00358f, 0.00973f, 0.0083f, 0.029f,
                                                                         0.021f,   0.078f,   0.09f,    0.111f,  0.096f};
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

// Working rows: plain arrays, so that the many intermediate rows of a block
// cost no zero-filling.
using Row = std::array<float, kN>;

// One-pole lowpass s += lambda (x - s), in place, written as
// s = lambda x + (1 - lambda) s so that the recursion is one multiply and one
// add.
void onePole(OrvatReverb::OnePole& f, Row& x)
{
  bl::onePoleLowpass(f.a0, f.b1, f.state, x.data(), x.data());
}

// Two one-poles side by side, so that their recursions overlap.
void onePoles(OrvatReverb::OnePole& f, Row& x, OrvatReverb::OnePole& g, Row& y)
{
  bl::onePoleLowpassPair(f.a0, f.b1, f.state, x.data(), x.data(), g.a0, g.b1, g.state, y.data(), y.data());
}

// Two band-passes side by side: y[n] = b0 x[n] + b2 x[n-2] - a1 y[n-1] -
// a2 y[n-2], the last output entering last.
void bandpasses(OrvatReverb::Bandpass& f, const Row& x, Row& xOut, OrvatReverb::Bandpass& g, const Row& y, Row& yOut)
{
  float fx1 = f.x1, fx2 = f.x2, fy1 = f.y1, fy2 = f.y2;
  float gx1 = g.x1, gx2 = g.x2, gy1 = g.y1, gy2 = g.y2;
  for (std::size_t n = 0; n < kN; ++n)
  {
    const float u = (f.b0 * x[n] + f.b2 * fx2 - f.a2 * fy2) - f.a1 * fy1;
    const float v = (g.b0 * y[n] + g.b2 * gx2 - g.a2 * gy2) - g.a1 * gy1;
    fx2 = fx1;
    fx1 = x[n];
    fy2 = fy1;
    fy1 = u;
    xOut[n] = u;
    gx2 = gx1;
    gx1 = y[n];
    gy2 = gy1;
    gy1 = v;
    yOut[n] = v;
  }
  f.x1 = fx1;
  f.x2 = fx2;
  f.y1 = fy1;
  f.y2 = fy2;
  g.x1 = gx1;
  g.x2 = gx2;
  g.y1 = gy1;
  g.y2 = gy2;
}

// Delay row of a stage: its loop length max(64, S k) less the 64 samples
// that every stage's block hand-over adds.
Row stageDelay(const Row& scaledSize, float factor)
{
  Row d;
  for (std::size_t n = 0; n < kN; ++n) d[n] = std::max(kBlock, scaledSize[n] * factor) - kBlock;
  return d;
}

float targetSize(float size, const bl::LinearGlide& glide)
{
  return std::isnan(size) ? glide.getTarget() : 2.0f * std::clamp(size, 0.0f, kMaxSize);
}

// Zeros of either sign: the input lowpass turns them into +0.
bool isSilent(const bl::DSPVector& x)
{
  std::uint32_t bits = 0;
  for (std::size_t n = 0; n < kN; ++n) bits |= std::bit_cast<std::uint32_t>(x[n]) & 0x7FFFFFFFu;
  return bits == 0;
}

bool allPositiveZero(const float* x, std::size_t count)
{
  std::uint32_t bits = 0;
  for (std::size_t n = 0; n < count; ++n) bits |= std::bit_cast<std::uint32_t>(x[n]);
  return bits == 0;
}

// Whether the block written last into a ring was all +0. A ring that is not
// sized is never written.
bool wroteZeros(const std::vector<float>& ring, std::uint64_t writeIndex, std::uint64_t mask)
{
  if (ring.size() < kN || ring.size() != mask + 1) return true;
  std::uint32_t bits = 0;
  const std::uint64_t start = writeIndex - kN;
  for (std::size_t n = 0; n < kN; ++n) bits |= std::bit_cast<std::uint32_t>(ring[(start + n) & mask]);
  return bits == 0;
}

bool wroteZeros(const bl::PitchbendableDelay& d)
{
  return wroteZeros(d.line1.buffer, d.line1.writeIndex, d.line1.mask) &&
         wroteZeros(d.line2.buffer, d.line2.writeIndex, d.line2.mask);
}

bool wroteZeros(const bl::IntegerDelay& d)
{
  return wroteZeros(d.buffer, d.writeIndex, d.mask);
}

bool interpolatorsAtZero(const bl::PitchbendableDelay& d)
{
  const float states[] = {d.line1.interpX1, d.line1.interpY1, d.line2.interpX1, d.line2.interpY1};
  return allPositiveZero(states, 4);
}
}  // namespace

OrvatReverb::OrvatReverb()
{
  sizeGlide.setGlideTimeInVectors(kInitialGlideVectors);
}

void OrvatReverb::setSampleRate(float sr)
{
  catchUp();
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;
  sizeGlide.setGlideTimeInVectors(std::max(1, static_cast<int>(kGlideSeconds * sr / kBlock)));

  for (std::size_t i = 0; i < kAllpassStages; ++i) allpasses[i].gain = kStageGain[i];

  const float lambda = std::sin(kTwoPi * std::min(0.25f * sr, 5000.0f) / sr);
  // y = s + λ (x − s), as a0 = λ and b1 = 1 − λ.
  inputLowpass.a0 = dampingA.a0 = dampingB.a0 = lambda;
  inputLowpass.b1 = dampingA.b1 = dampingB.b1 = 1.0f - lambda;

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

  longestRing = std::max(tankDelayA.line1.buffer.size(), tankDelayB.line1.buffer.size());
  for (const auto& a : allpasses) longestRing = std::max(longestRing, a.delay.line1.buffer.size());
  for (const Decorrelator& d : decorrelators)
    longestRing = std::max({longestRing, d.first.delay.buffer.size(), d.second.delay.buffer.size()});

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
  atRest = true;
  quietSamples = 0;
  lengthsConstant = false;
}

OrvatReverb::Outputs OrvatReverb::operator()(const bl::DSPVector& input, float size)
{
  if (restsThrough(input, size)) return Outputs();
  return process(input, size);
}

bool OrvatReverb::restsThrough(const bl::DSPVector& input, float size)
{
  if (!atRest || !isSilent(input)) return false;
  skipSilentBlock(targetSize(size, sizeGlide));
  return true;
}

void OrvatReverb::skipSilentBlock(float target)
{
  // A glide at rest on the target changes nothing, and its output stands at
  // the target throughout.
  if (sizeGlide.restsAt(target) && lengthsConstant && bl::sameBits(sizeGlide.getOutput()[0], constantSize))
  {
    ++behindBlocks;
    return;
  }
  const bl::DSPVector& glided = sizeGlide.advance(target);
  const bool constant = bl::constantBits(glided.data());
  if (constant && lengthsConstant && bl::sameBits(glided[0], constantSize))
  {
    // Only the write positions move, all by one block: counted until needed.
    ++behindBlocks;
    return;
  }
  catchUp();
  Row scaledSize;
  for (std::size_t n = 0; n < kN; ++n) scaledSize[n] = glided[n] * sampleRate;
  for (std::size_t i = 0; i < kAllpassStages; ++i)
    allpasses[i].delay.skipSilentBlock(stageDelay(scaledSize, kStageFactor[i]).data());
  tankDelayA.skipSilentBlock(stageDelay(scaledSize, kTankFactorA).data());
  tankDelayB.skipSilentBlock(stageDelay(scaledSize, kTankFactorB).data());
  lengthsConstant = constant;
  constantSize = glided[0];
  for (Decorrelator& d : decorrelators)
  {
    d.first.delay.skipSilentBlock();
    d.second.delay.skipSilentBlock();
  }
}

void OrvatReverb::catchUp()
{
  if (behindBlocks == 0) return;
  for (auto& a : allpasses) a.delay.skipSilentBlocks(behindBlocks);
  tankDelayA.skipSilentBlocks(behindBlocks);
  tankDelayB.skipSilentBlocks(behindBlocks);
  for (Decorrelator& d : decorrelators)
  {
    d.first.delay.skipSilentBlocks(behindBlocks);
    d.second.delay.skipSilentBlocks(behindBlocks);
  }
  behindBlocks = 0;
}

bool OrvatReverb::settled()
{
  bool quiet = wroteZeros(tankDelayA) && wroteZeros(tankDelayB);
  for (const auto& a : allpasses) quiet = quiet && wroteZeros(a.delay);
  for (const Decorrelator& d : decorrelators) quiet = quiet && wroteZeros(d.first.delay) && wroteZeros(d.second.delay);
  quietSamples = quiet ? std::min(quietSamples + kN, longestRing) : 0;
  if (quietSamples < longestRing) return false;

  const float filters[] = {inputLowpass.state, dampingA.state, dampingB.state, bandpassA.x1, bandpassA.x2, bandpassA.y1,
                           bandpassA.y2,       bandpassB.x1,   bandpassB.x2,   bandpassB.y1, bandpassB.y2};
  bool zero = allPositiveZero(filters, std::size(filters)) && allPositiveZero(feedbackToA.data(), kN) &&
              allPositiveZero(feedbackToB.data(), kN) && interpolatorsAtZero(tankDelayA) &&
              interpolatorsAtZero(tankDelayB);
  for (const auto& a : allpasses)
    zero = zero && allPositiveZero(a.delayedBlock.data(), kN) && interpolatorsAtZero(a.delay);
  for (const Decorrelator& d : decorrelators)
    zero =
        zero && allPositiveZero(d.first.delayedBlock.data(), kN) && allPositiveZero(d.second.delayedBlock.data(), kN);
  return zero;
}

OrvatReverb::Outputs OrvatReverb::process(const bl::DSPVector& input, float size)
{
  catchUp();
  const bl::DSPVector glided = sizeGlide(targetSize(size, sizeGlide));
  lengthsConstant = bl::constantBits(glided.data());
  constantSize = glided[0];
  Row scaledSize;
  for (std::size_t n = 0; n < kN; ++n) scaledSize[n] = glided[n] * sampleRate;

  // Input: lowpass, then four diffusers in place.
  Row u;
  for (std::size_t n = 0; n < kN; ++n) u[n] = bl::limitAudio(input[n]);
  onePole(inputLowpass, u);
  for (std::size_t i = 0; i < 4; ++i)
    allpasses[i].process(u.data(), stageDelay(scaledSize, kStageFactor[i]).data(), u.data());

  // Both branches up to their damping, then the two dampings side by side.
  Row a, b;
  tankDelayA.process(feedbackToA.data(), stageDelay(scaledSize, kTankFactorA).data(), a.data());
  tankDelayB.process(feedbackToB.data(), stageDelay(scaledSize, kTankFactorB).data(), b.data());
  for (std::size_t n = 0; n < kN; ++n)
  {
    a[n] += u[n];
    b[n] += u[n];
  }
  allpasses[4].process(a.data(), stageDelay(scaledSize, kStageFactor[4]).data(), a.data());
  allpasses[5].process(b.data(), stageDelay(scaledSize, kStageFactor[5]).data(), b.data());
  allpasses[6].process(a.data(), stageDelay(scaledSize, kStageFactor[6]).data(), a.data());
  allpasses[7].process(b.data(), stageDelay(scaledSize, kStageFactor[7]).data(), b.data());
  onePoles(dampingA, a, dampingB, b);
  for (std::size_t n = 0; n < kN; ++n)
  {
    a[n] *= kTankGain;
    b[n] *= kTankGain;
  }

  // The branches' ends go to the other branch's start in the next block.
  allpasses[8].process(a.data(), stageDelay(scaledSize, kStageFactor[8]).data(), feedbackToB.data());
  allpasses[9].process(b.data(), stageDelay(scaledSize, kStageFactor[9]).data(), feedbackToA.data());

  Row tapA, tapB;
  bandpasses(bandpassA, a, tapA, bandpassB, b, tapB);
  Outputs out;
  decorrelators[0].process(tapA.data(), out.row(kBranchA1Out));
  decorrelators[1].process(tapB.data(), out.row(kBranchB1Out));
  decorrelators[2].process(tapA.data(), out.row(kBranchA2Out));
  decorrelators[3].process(tapB.data(), out.row(kBranchB2Out));

  if (!isSilent(input))
  {
    atRest = false;
    quietSamples = 0;
  }
  else if (!atRest)
  {
    atRest = settled();
  }
  return out;
}
}  // namespace orvat
