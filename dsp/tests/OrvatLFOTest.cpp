#include "OrvatLFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "SignalMeasure.h"

namespace
{
using orvat::OrvatLFO;
using Signal = std::vector<float>;
constexpr std::size_t kN = bl::kFramesPerVector;
using Rows = bl::SignalBlockArrayBase<float, OrvatLFO::kInputRows>;

struct Settings
{
  float frequency{1.0f / 4096.0f};  // cycles per sample
  float level{1.0f};
  float noise{0.0f};
  float shape{0.0f};
};

Rows makeRows(const Settings& s)
{
  Rows r;
  for (std::size_t n = 0; n < kN; ++n)
  {
    r.row(OrvatLFO::kFrequencyRow)[n] = s.frequency;
    r.row(OrvatLFO::kLevelRow)[n] = s.level;
    r.row(OrvatLFO::kNoiseAmountRow)[n] = s.noise;
    r.row(OrvatLFO::kShapeRow)[n] = s.shape;
  }
  return r;
}

struct Outputs
{
  Signal first;
  Signal second;
};

OrvatLFO freshLFO(float rate = 48000.0f)
{
  OrvatLFO lfo;
  lfo.setSampleRate(rate);
  lfo.clear();
  return lfo;
}

Outputs render(OrvatLFO& lfo, const Settings& s, std::size_t blocks)
{
  const Rows r = makeRows(s);
  Outputs out;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    const auto y = lfo(r);
    testsupport::appendRow(out.first, y.row(0));
    testsupport::appendRow(out.second, y.row(1));
  }
  return out;
}

// Mean distance between upward zero crossings, interpolated linearly.
double meanPeriod(const Signal& s, std::size_t from)
{
  const std::vector<double> crossings = testsupport::risingZeroCrossings(s, from);
  if (crossings.size() < 2) return 0.0;
  return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}
}  // namespace

TEST(OrvatLFO, PeriodFollowsTheRate)
{
  struct Case
  {
    float rate;
    float hz;
  };
  const Case cases[] = {{48000.0f, 0.5f}, {48000.0f, 3.0f},  {48000.0f, 100.0f}, {48000.0f, 440.0f},
                        {22050.0f, 7.0f}, {96000.0f, 60.0f}, {192000.0f, 220.0f}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
    OrvatLFO lfo = freshLFO(c.rate);
    Settings s;
    s.frequency = c.hz / c.rate;
    const double period = c.rate / c.hz;
    const Outputs y = render(lfo, s, static_cast<std::size_t>(4.5 * period / kN) + 2);
    EXPECT_NEAR(meanPeriod(y.first, 0), period, period * 1e-4);
    EXPECT_NEAR(meanPeriod(y.second, 0), period, period * 1e-4);
  }
}

TEST(OrvatLFO, ShapesAtKeyPhasesAndTheSecondOutputAQuarterLater)
{
  // 1/4096 cycle per sample: sample i is at phase (i + 1) / 4096, so phase
  // m/8 falls on sample 512 m - 1. At this rate the output smoother lags by
  // about 0.05 samples, far below the tolerance. Phases next to a jump of the
  // waveform are left out.
  struct Case
  {
    float shape;
    float phase;
    float first;
    float second;
  };
  const Case cases[] = {
      {0, 0.0f, 0.0f, 1.0f},
      {0, 0.25f, 1.0f, 0.0f},
      {0, 0.5f, 0.0f, -1.0f},
      {0, 0.75f, -1.0f, 0.0f},
      {0, 0.125f, 0.7071068f, 0.7071068f},
      {1, 0.125f, -0.75f, -0.25f},
      {1, 0.375f, -0.25f, 0.25f},
      {1, 0.5f, 0.0f, 0.5f},
      {2, 0.125f, 1.0f, 1.0f},
      {2, 0.375f, 1.0f, -1.0f},
      {2, 0.625f, -1.0f, -1.0f},
      {2, 0.875f, -1.0f, 1.0f},
      {3, 0.0f, -1.0f, 0.0f},
      {3, 0.25f, 0.0f, 1.0f},
      {3, 0.5f, 1.0f, 0.0f},
      {3, 0.75f, 0.0f, -1.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << " at phase " << c.phase);
    OrvatLFO lfo = freshLFO();
    Settings s;
    s.shape = c.shape;
    const Outputs y = render(lfo, s, 2 * 4096 / kN);
    const std::size_t i = 4096 + static_cast<std::size_t>(c.phase * 4096.0f) - 1;
    EXPECT_NEAR(y.first[i], c.first, 2e-3);
    EXPECT_NEAR(y.second[i], c.second, 2e-3);
  }
}

TEST(OrvatLFO, SineIsCloseToTheTrueSineOverAWholeCycle)
{
  // 2^-20 cycles per sample: the output smoother's lag of 0.045 samples
  // costs less than 3e-7 here, once it has left its start at 0.
  OrvatLFO lfo = freshLFO();
  Settings s;
  s.frequency = 1.0f / 1048576.0f;
  const Outputs y = render(lfo, s, 1048576 / kN);
  double worst = 0.0;
  for (std::size_t i = 8; i < y.first.size(); i += 3)
  {
    const double phase = static_cast<double>(i + 1) / 1048576.0;
    worst = std::max(worst, std::abs(y.first[i] - std::sin(2.0 * std::numbers::pi * phase)));
    worst = std::max(worst, std::abs(y.second[i] - std::cos(2.0 * std::numbers::pi * phase)));
  }
  EXPECT_LT(worst, 1.0e-6);
}

TEST(OrvatLFO, StartsAtPhaseZeroAfterClear)
{
  // The first smoothed value of the second output is 0.957 * sin(pi / 2).
  OrvatLFO lfo = freshLFO();
  const Outputs y = render(lfo, Settings(), 1);
  EXPECT_NEAR(y.first[0], 0.0f, 2e-3);
  EXPECT_NEAR(y.second[0], 0.956786f, 1e-4);
  EXPECT_GT(y.second[3], y.second[0]);
  EXPECT_NEAR(y.second[3], 1.0f, 1e-3);
}

TEST(OrvatLFO, OneCyclePerBlockSawBeforeSmoothing)
{
  // With 1/64 cycle per sample the saw is 2 (i + 1) / 64 - 1 for i < 63 and
  // -1 where the phase wraps at 63; the outputs are those values through the
  // one-pole z = 0.956786 y + 0.043214 z'.
  OrvatLFO lfo = freshLFO();
  Settings s;
  s.frequency = 1.0f / 64.0f;
  s.shape = 1.0f;
  const Outputs y = render(lfo, s, 1);
  float z = 0.0f;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float saw = i < 63 ? 2.0f * static_cast<float>(i + 1) / 64.0f - 1.0f : -1.0f;
    z = 0.956786096f * saw + 0.0432139151f * z;
    ASSERT_NEAR(y.first[i], z, 1e-6) << i;
  }
}

TEST(OrvatLFO, ShapeIsRoundedAtSampleZero)
{
  struct Case
  {
    float value;
    float shape;
  };
  const Case cases[] = {{0.4f, 0}, {0.6f, 1}, {1.49f, 1}, {2.5f, 3}, {3.4f, 3}, {4.0f, 0}, {-1.0f, 0}, {100.0f, 0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    Settings s;
    s.frequency = 3.0f / 4096.0f;
    s.shape = c.shape;
    OrvatLFO reference = freshLFO();
    const Outputs expected = render(reference, s, 4);
    s.shape = c.value;
    OrvatLFO lfo = freshLFO();
    Rows r = makeRows(s);
    for (std::size_t n = 1; n < kN; ++n) r.row(OrvatLFO::kShapeRow)[n] = 2.0f;  // only sample 0 counts
    Signal first;
    for (int b = 0; b < 4; ++b) testsupport::appendRow(first, lfo(r).row(0));
    EXPECT_EQ(first, expected.first);
  }
}

TEST(OrvatLFO, LevelScalesTheOutputsAndZeroSilencesThemAtOnce)
{
  OrvatLFO full = freshLFO(), half = freshLFO(), inverted = freshLFO();
  Settings s;
  const Outputs a = render(full, s, 8);
  s.level = 0.5f;
  const Outputs b = render(half, s, 8);
  s.level = -2.0f;
  const Outputs c = render(inverted, s, 8);
  for (std::size_t i = 0; i < a.first.size(); ++i)
  {
    ASSERT_NEAR(b.first[i], 0.5f * a.first[i], 1e-6);
    ASSERT_NEAR(c.second[i], -2.0f * a.second[i], 1e-6);
  }
  s.level = 0.0f;
  const Outputs silent = render(half, s, 1);
  EXPECT_LT(testsupport::peakAbs(silent.first, 4), 1e-5f);
  EXPECT_LT(testsupport::peakAbs(silent.second, 4), 1e-5f);
}

TEST(OrvatLFO, NoiseIsRepeatableFromItsSeedsAndIndependentPerOutput)
{
  Settings s;
  s.noise = 1.0f;
  s.frequency = 2.0f / 48000.0f;
  OrvatLFO a = freshLFO(), b = freshLFO();
  const Outputs x = render(a, s, 200);
  s.shape = 2.0f;  // with noise 1 the waveform has no influence
  const Outputs y = render(b, s, 200);
  for (std::size_t i = 0; i < x.first.size(); ++i)
  {
    ASSERT_NEAR(x.first[i], y.first[i], 1e-6) << i;
    ASSERT_NEAR(x.second[i], y.second[i], 1e-6) << i;
  }
  EXPECT_GT(testsupport::peakAbs(x.first), 0.05f);
  EXPECT_LT(std::abs(testsupport::correlation(x.first, x.second, 0, x.first.size())), 0.3);

  // clear reseeds the generators: the same noise again, once the output
  // smoother has forgotten where it stood.
  a.clear();
  const Outputs again = render(a, s, 200);
  for (std::size_t i = 16; i < again.first.size(); ++i) ASSERT_NEAR(again.first[i], x.first[i], 1e-6) << i;

  // Half noise is the halfway blend of waveform and noise.
  OrvatLFO c = freshLFO(), pure = freshLFO();
  s.noise = 0.5f;
  const Outputs blend = render(c, s, 20);
  s.noise = 0.0f;
  const Outputs wave = render(pure, s, 20);
  for (std::size_t i = 0; i < blend.first.size(); ++i)
    ASSERT_NEAR(blend.first[i], 0.5f * (wave.first[i] + x.first[i]), 1e-5) << i;
}

TEST(OrvatLFO, NoiseSmoothingFollowsTheRateAtSampleZeroOnly)
{
  // The noise is smoothed at 50 times the LFO frequency (at least 20 Hz):
  // at 10 Hz the cutoff is 500 Hz and the noise moves far more from sample to
  // sample than at the 20 Hz floor.
  const auto roughness = [](const Signal& s) {
    double sum = 0.0;
    for (std::size_t i = 1; i < s.size(); ++i) sum += std::abs(s[i] - s[i - 1]);
    return sum / static_cast<double>(s.size() - 1);
  };
  Settings s;
  s.noise = 1.0f;
  s.frequency = 0.1f / 48000.0f;
  OrvatLFO slow = freshLFO();
  const Outputs calm = render(slow, s, 100);
  s.frequency = 10.0f / 48000.0f;
  OrvatLFO fast = freshLFO();
  const Outputs busy = render(fast, s, 100);
  EXPECT_GT(roughness(busy.first), 10.0 * roughness(calm.first));

  // Samples 1..63 of the frequency row do not touch the noise.
  OrvatLFO moved = freshLFO();
  Rows r = makeRows(s);
  for (std::size_t n = 1; n < kN; ++n) r.row(OrvatLFO::kFrequencyRow)[n] = 0.01f;
  Signal first;
  for (int b = 0; b < 100; ++b) testsupport::appendRow(first, moved(r).row(0));
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], busy.first[i], 1e-6) << i;
}

TEST(OrvatLFO, FrequencyActsAtSampleResolution)
{
  // A saw held at phase 0 for half a block, then one cycle per 64 samples:
  // flat for 32 samples, rising from the 33rd.
  OrvatLFO lfo = freshLFO();
  Rows r = makeRows(Settings{0.0f, 1.0f, 0.0f, 1.0f});
  for (std::size_t n = 32; n < kN; ++n) r.row(OrvatLFO::kFrequencyRow)[n] = 1.0f / 64.0f;
  lfo(makeRows(Settings{0.0f, 1.0f, 0.0f, 1.0f}));
  const auto y = lfo(r);
  for (std::size_t n = 1; n < 32; ++n) ASSERT_EQ(y.row(0)[n], y.row(0)[0]) << n;
  for (std::size_t n = 32; n < kN; ++n) ASSERT_GT(y.row(0)[n], y.row(0)[n - 1]) << n;
}

TEST(OrvatLFO, NonFiniteControlsNeverPoisonTheState)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (std::size_t row = 0; row < OrvatLFO::kInputRows; ++row)
  {
    for (float bad : {kNaN, kInf, -kInf, 1.0e30f})
    {
      SCOPED_TRACE(testing::Message() << "row " << row << " = " << bad);
      OrvatLFO lfo = freshLFO();
      const Rows good = makeRows(Settings{0.001f, 1.0f, 0.5f, 0.0f});
      Rows hostile = good;
      for (std::size_t n = 0; n < kN; ++n) hostile.row(row)[n] = bad;
      Signal out;
      for (int b = 0; b < 3; ++b) testsupport::appendRow(out, lfo(hostile).row(0));
      for (int b = 0; b < 20; ++b) testsupport::appendRow(out, lfo(good).row(0));
      ASSERT_TRUE(testsupport::allFinite(out));
      EXPECT_GT(testsupport::peakAbs(out, out.size() - kN), 0.0f);
    }
  }
}
