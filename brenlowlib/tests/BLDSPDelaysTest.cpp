#include "BLDSPDelays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;

// Runs `blocks` blocks of `input` (zero-padded) through a block function and
// returns the concatenated output.
template <typename Process>
std::vector<float> run(const std::vector<float>& input, std::size_t blocks, Process process)
{
  std::vector<float> out;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    bl::DSPVector in;
    for (std::size_t n = 0; n < kN; ++n)
    {
      const std::size_t i = b * kN + n;
      in[n] = i < input.size() ? input[i] : 0.0f;
    }
    const bl::DSPVector y = process(in);
    out.insert(out.end(), y.data(), y.data() + kN);
  }
  return out;
}

std::vector<float> impulseAt(std::size_t position)
{
  std::vector<float> x(position + 1, 0.0f);
  x[position] = 1.0f;
  return x;
}

bl::DSPVector constantRow(float v)
{
  return bl::DSPVector(v);
}
}  // namespace

TEST(IntegerDelay, ReturnsTheInputDelayedByWholeSamples)
{
  // Delays below 64 read from the block just written; 100 and 1000 span
  // blocks and the ring's wrap.
  for (int delay : {0, 10, 63, 64, 100, 1000})
  {
    SCOPED_TRACE(delay);
    bl::IntegerDelay d;
    d.resize(1100);
    d.setDelayInSamples(delay);
    const std::size_t at = 5;
    const std::vector<float> y = run(impulseAt(at), 40, [&](const bl::DSPVector& x) { return d(x); });
    for (std::size_t i = 0; i < y.size(); ++i)
      ASSERT_EQ(y[i], i == at + static_cast<std::size_t>(delay) ? 1.0f : 0.0f) << i;
  }
}

TEST(IntegerDelay, SizesToAPowerOfTwoAndClampsTheLength)
{
  bl::IntegerDelay d;
  EXPECT_EQ(d(constantRow(1.0f))[0], 0.0f) << "an unsized ring is silent";
  d.resize(1000);
  EXPECT_EQ(d.buffer.size(), 1024u);
  d.setDelayInSamples(1 << 20);
  EXPECT_EQ(d.delayInSamples, 1023);
  d.setDelayInSamples(-5);
  EXPECT_EQ(d.delayInSamples, 0);
}

TEST(Allpass, ImpulseResponseIsAnAllpassWithALoopOfDelayPlus64)
{
  // Gain 0.5 around a delay of 100: the loop is 164 samples, the response
  // -g, then (1 - g^2) g^(k-1) every 164 samples, with total energy 1.
  constexpr float g = 0.5f;
  bl::Allpass<bl::IntegerDelay> ap;
  ap.gain = g;
  ap.delay.resize(164);
  ap.delay.setDelayInSamples(100);
  const std::vector<float> y = run(impulseAt(0), 200, [&](const bl::DSPVector& x) { return ap(x); });
  EXPECT_FLOAT_EQ(y[0], -g);
  EXPECT_FLOAT_EQ(y[164], 1.0f - g * g);
  EXPECT_FLOAT_EQ(y[328], (1.0f - g * g) * g);
  double energy = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i)
  {
    energy += static_cast<double>(y[i]) * y[i];
    if (i % 164 != 0)
    {
      ASSERT_EQ(y[i], 0.0f) << i;
    }
  }
  EXPECT_NEAR(energy, 1.0, 1e-6);
}

TEST(Allpass, OverAPitchbendableDelayKeepsTheEnergy)
{
  bl::Allpass<bl::PitchbendableDelay> ap;
  ap.gain = 0.6f;
  ap.delay.resize(512);
  const bl::DSPVector lengths = constantRow(200.5f);
  run({}, 1, [&](const bl::DSPVector& x) { return ap(x, lengths); });
  const std::vector<float> y = run(impulseAt(0), 1000, [&](const bl::DSPVector& x) { return ap(x, lengths); });
  double energy = 0.0;
  for (float v : y) energy += static_cast<double>(v) * v;
  EXPECT_NEAR(energy, 1.0, 1e-4);
}

TEST(PitchbendableDelay, FractionalLengthsDelayByTheRequestedTime)
{
  // The centroid of the impulse response is the delay at low frequencies: the
  // whole samples plus the interpolator's (1 - c) / (1 + c). For 10.3 the
  // line reads 9 samples back with c = -0.53 * 0.3 + 0.24 * 0.09 = -0.1374,
  // giving 9 + 1.1374 / 0.8626 = 10.319.
  struct Case
  {
    float length;
    int whole;
    float coeff;
  };
  const Case cases[] = {
      {10.3f, 9, -0.1374f}, {10.7f, 10, 0.1806f}, {64.0f, 63, 0.0f}, {100.5f, 99, -0.2050f}, {1000.25f, 999, -0.1175f}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.length);
    bl::PitchbendableDelay d;
    d.resize(2048);
    const bl::DSPVector lengths = constantRow(c.length);
    run({}, 1, [&](const bl::DSPVector& x) { return d(x, lengths); });
    EXPECT_EQ(d.line1.delayInSamples, c.whole);
    EXPECT_EQ(d.line2.delayInSamples, c.whole);
    EXPECT_NEAR(d.line1.interpCoeff, c.coeff, 1e-4);

    const std::vector<float> y = run(impulseAt(0), 40, [&](const bl::DSPVector& x) { return d(x, lengths); });
    double sum = 0.0, moment = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
      sum += y[i];
      moment += static_cast<double>(i) * y[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_NEAR(moment / sum, c.length, 0.03);
  }
}

TEST(PitchbendableDelay, EachLineTakesItsLengthAtItsOwnTwoSamples)
{
  // A length row that differs at every sample: line 2 keeps what it read at
  // sample 32 (132 → 131 whole samples and a fraction of 1), line 1 what it
  // read at 48.
  bl::PitchbendableDelay d;
  d.resize(512);
  bl::DSPVector lengths;
  for (std::size_t n = 0; n < kN; ++n) lengths[n] = 100.0f + static_cast<float>(n);
  d(bl::DSPVector(), lengths);
  EXPECT_EQ(d.line2.delayInSamples, 131);
  EXPECT_EQ(d.line1.delayInSamples, 147);
}

TEST(PitchbendableDelay, ALengthJumpCrossFadesWithoutAClick)
{
  // A 500 Hz sine at 48 kHz moves at most 2 pi 500 / 48000 = 0.065 per
  // sample. Jumping from 100 to 148 samples turns the delayed sine upside
  // down (48 samples = half a cycle): a hard switch would jump by up to 2,
  // the 16-sample cross-fade adds at most 2 / 16 to the slope.
  constexpr double kFreq = 500.0 / 48000.0;
  std::vector<float> sine(64 * 40);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * kFreq * static_cast<double>(i)));

  bl::PitchbendableDelay d;
  d.resize(256);
  std::size_t block = 0;
  const std::vector<float> y =
      run(sine, 40, [&](const bl::DSPVector& x) { return d(x, constantRow(block++ < 20 ? 100.0f : 148.0f)); });
  float largestStep = 0.0f;
  for (std::size_t i = 64 * 4; i < y.size(); ++i) largestStep = std::max(largestStep, std::abs(y[i] - y[i - 1]));
  EXPECT_LT(largestStep, 0.2f);
  // Whole lengths need no interpolation: the settled output is the input
  // exactly 148 samples late.
  for (std::size_t i = 64 * 22; i < y.size(); ++i) ASSERT_FLOAT_EQ(y[i], sine[i - 148]) << i;
}

TEST(PitchbendableDelay, BadLengthsStayInsideTheRing)
{
  const float kInf = std::numeric_limits<float>::infinity();
  const float lengths[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0e9f, 1.0e9f, 0.0f, 0.4f};
  for (float length : lengths)
  {
    SCOPED_TRACE(length);
    bl::PitchbendableDelay d;
    d.resize(128);
    const std::vector<float> y =
        run(impulseAt(3), 20, [&](const bl::DSPVector& x) { return d(x, constantRow(length)); });
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GE(d.line1.delayInSamples, 0);
    EXPECT_LE(d.line1.delayInSamples, 127);
  }
  bl::PitchbendableDelay unsized;
  EXPECT_EQ(unsized(constantRow(1.0f), constantRow(10.0f))[63], 0.0f);
}
