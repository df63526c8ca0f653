#include "OrvatSquareShaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "RandomRows.h"
#include "SeedRun.h"
#include "SignalMeasure.h"

namespace
{
constexpr double kPi = 3.141592653589793;

bl::DSPVector shapeOnce(const orvat::SquareShaper& s, const bl::DSPVector& x, float control)
{
  bl::DSPVector c;
  c[0] = control;
  return s(x, c);
}

// A slow cosine (512 samples per cycle) through the shaper, 64 blocks.
std::vector<float> shapedCosine(float control)
{
  const orvat::SquareShaper s;
  std::vector<float> out;
  for (int b = 0; b < 64; ++b)
  {
    bl::DSPVector x;
    for (std::size_t i = 0; i < 64; ++i)
      x[i] = static_cast<float>(std::cos(2.0 * kPi * static_cast<double>(b * 64 + i) / 512.0));
    const bl::DSPVector y = shapeOnce(s, x, control);
    testsupport::appendRow(out, y.data());
  }
  return out;
}

double harmonic(const std::vector<float>& y, int n)
{
  return testsupport::toneAmplitude(y, n / 512.0, 0, y.size());
}
}  // namespace

TEST(SquareShaper, CurvesAreTheNormalizedSquareSeries)
{
  const orvat::SquareShaper::Tables& t = orvat::getSquareShaperTables();
  for (int c = 0; c <= 22; ++c)
  {
    SCOPED_TRACE(c);
    // The odd harmonics 1..2c + 1 of (π/4) sign(cos θ) at x = cos θ, scaled
    // to peak at ±1; compared point by point. The curves are evaluated as
    // power series, whose terms grow to about 1e13 for the highest curves:
    // cancellation costs those up to 3 % near x = ±1.
    double series[64];
    double peak = 0.0;
    for (int k = 0; k < 64; ++k)
    {
      const double theta = std::acos(std::clamp(k / 31.5 - 1.0, -1.0, 1.0));
      series[k] = 0.0;
      for (int n = 1; n <= 2 * c + 1; n += 2) series[k] += ((n % 4 == 3) ? -1.0 : 1.0) / n * std::cos(n * theta);
      peak = std::max(peak, std::fabs(series[k]));
    }
    const double tolerance = c <= 16 ? 3e-5 : 0.04;
    float largest = 0.0f;
    for (int k = 0; k < 64; ++k)
    {
      EXPECT_NEAR(t.curves[c][k], series[k] / peak, tolerance) << k;
      EXPECT_NEAR(t.curves[c][k], -t.curves[c][63 - k], 2 * tolerance) << k;
      largest = std::max(largest, std::fabs(t.curves[c][k]));
    }
    EXPECT_NEAR(largest, 1.0f, 2e-7f);
  }
  for (int k = 0; k < 64; ++k)
  {
    EXPECT_EQ(t.curves[23][k], t.curves[22][k]);
    EXPECT_EQ(t.curves[24][k], 0.0f);
  }
}

TEST(SquareShaper, ControlSetsTheHarmonicBudget)
{
  // Control 1: curve 0 (x) twice, the input itself.
  const std::vector<float> identity = shapedCosine(1.0f);
  EXPECT_NEAR(harmonic(identity, 1), 1.0, 1e-5);
  EXPECT_LT(harmonic(identity, 3), 1e-5);

  // Control 0.04: c = (√25 − 1) / 2 − 1 = 1, curve 1 (harmonics 1 and 3)
  // composed with itself reaches harmonic 9 and nothing above it.
  const std::vector<float> curve1 = shapedCosine(0.04f);
  EXPECT_GT(harmonic(curve1, 9), 0.01);
  for (int n = 11; n < 40; n += 2) EXPECT_LT(harmonic(curve1, n), 5e-4) << n;

  // Small controls approach a square: third harmonic a third of the first.
  const std::vector<float> fine = shapedCosine(0.0f);
  EXPECT_NEAR(harmonic(fine, 3) / harmonic(fine, 1), 1.0 / 3.0, 0.01);
  EXPECT_GT(harmonic(fine, 25), 0.03);
}

TEST(SquareShaper, ControlsSelectAndBlendCurves)
{
  const orvat::SquareShaper s;
  bl::DSPVector x;
  for (std::size_t i = 0; i < 64; ++i) x[i] = static_cast<float>(i) / 31.5f - 1.0f + 0.003f;

  // 0.01 gives c = (√100 − 1) / 2 − 1 = 3.5: the mean of curve 3 (control
  // 1/81) and curve 4 (control 1/121).
  const bl::DSPVector blend = shapeOnce(s, x, 0.01f);
  const bl::DSPVector c3 = shapeOnce(s, x, 1.0f / 81.0f);
  const bl::DSPVector c4 = shapeOnce(s, x, 1.0f / 121.0f);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(blend[i], 0.5f * (c3[i] + c4[i]), 2e-4f) << i;

  // Anything at or below 0.00001 is curve 22 alone; anything at or above 1 is curve 0.
  const bl::DSPVector finest = shapeOnce(s, x, 0.00001f);
  const bl::DSPVector identity = shapeOnce(s, x, 1.0f);
  for (float control : {0.0f, -4.0f, 1.0e-9f})
  {
    const bl::DSPVector y = shapeOnce(s, x, control);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(y[i], finest[i]) << control;
  }
  for (float control : {5.0f, std::numeric_limits<float>::infinity()})
  {
    const bl::DSPVector y = shapeOnce(s, x, control);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(y[i], identity[i]) << control;
  }
}

TEST(SquareShaper, InputsBeyondTheEndsHoldTheEndPoints)
{
  const orvat::SquareShaper s;
  for (float control : {1.0f, 0.01f, 0.0f})
  {
    bl::DSPVector x;
    const float inputs[] = {1.0f,
                            1.5f,
                            1.0e30f,
                            std::numeric_limits<float>::infinity(),
                            -1.0f,
                            -2.0f,
                            -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < 7; ++i) x[i] = inputs[i];
    const bl::DSPVector y = shapeOnce(s, x, control);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(y[i], y[0]) << control;
    for (std::size_t i = 5; i < 7; ++i) EXPECT_EQ(y[i], y[4]) << control;
    // Odd symmetry, up to the cancellation in the finest curve.
    EXPECT_NEAR(y[0], -y[4], 1e-3f);
    EXPECT_TRUE(std::isfinite(y[0]));
  }
}

// One voice's shaper runs along time in lanes; each sample must keep the bits
// of the shaper taken sample by sample: inputs within, at and beyond the ends
// (NaN and infinities too), controls that blend two curves or take one (the
// first, the last, a curve's exact budget), down to 0 and beyond 1.
TEST(SquareShaper, AlongTimeGivesTheSampleBySampleBits)
{
  const orvat::SquareShaper s;
  const float exact[] = {0.0f,
                         1.0f,
                         2.0f,
                         1.0f / 25.0f,
                         1.0f / 49.0f,
                         1.0f / 2209.0f,
                         1.0e-6f,
                         1.0e-30f,
                         -0.5f,
                         0.7071f,
                         std::numeric_limits<float>::quiet_NaN()};
  const testsupport::SeedRun run("ORVAT_SHAPER", 200);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    testsupport::RandomRows rows(seed);
    float x[64], control[64], along[64], serial[64];
    rows.fill(x, rows.next() % 2 ? -1.0f : -1.5f, rows.next() % 2 ? 1.0f : 1.5f, rows.next() % 2 == 0);
    rows.fill(control, 0.0f, rows.next() % 2 ? 0.05f : 1.2f, false);
    const float a = rows.next() % 3 == 0 ? exact[rows.next() % std::size(exact)] : control[0];
    s.shape(x, a, along);
    s.shapeEach(x, a, [&](std::size_t i, float y) { serial[i] = y; });
    ASSERT_EQ(std::memcmp(along, serial, sizeof along), 0) << run.replay(seed) << ", control " << a;
  }
}
