#include "BLVactrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
bl::Vactrol vactrolAt(float sampleRate)
{
  bl::Vactrol v;
  v.sampleInterval = 1.0f / sampleRate;
  v.calcCoeffs();
  return v;
}

// Steps with a constant input until the output crosses the level; returns
// the number of steps.
int stepsUntilBelow(bl::Vactrol& v, float input, float level)
{
  int n = 0;
  while (v.state > level && n < 10000000)
  {
    v.process(input);
    ++n;
  }
  return n;
}
}  // namespace

TEST(Vactrol, CoefficientsAt48kHz)
{
  const bl::Vactrol v = vactrolAt(48000.0f);
  // sin(2π · 0.16 / τ / 48000) for τ = 0.2 ms, 10.5 ms and 1.05 s:
  // corner frequencies 800 Hz, 15.238 Hz and 0.15238 Hz.
  EXPECT_NEAR(v.attackCoeff, 0.1045285f, 2e-7f);
  EXPECT_NEAR(v.fastDecayCoeff, 0.00199466f, 2e-9f);
  EXPECT_NEAR(v.slowDecayCoeff, 1.99466e-5f, 1e-10f);
  EXPECT_EQ(v.levelThreshold, 0.5f);
  EXPECT_EQ(v.levelScale, 2.0f);
}

TEST(Vactrol, WithoutCoefficientsItHoldsItsOutput)
{
  bl::Vactrol v;
  for (float x : {1.0f, -3.0f, 100.0f}) EXPECT_EQ(v.process(x), 0.0f);
  const bl::DSPVector y = v(bl::DSPVector(5.0f));
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(y[i], 0.0f);
}

TEST(Vactrol, RisesFastAndFallsEverMoreSlowly)
{
  bl::Vactrol v = vactrolAt(48000.0f);
  EXPECT_FLOAT_EQ(v.process(1.0f), v.attackCoeff);
  for (int i = 0; i < 1000; ++i) v.process(1.0f);
  EXPECT_NEAR(v.state, 1.0f, 1e-6f);

  // From 1 to 0.5 at the fast coefficient alone: ln 2 / 0.0019947 ≈ 347 steps.
  const int fastHalf = stepsUntilBelow(v, 0.0f, 0.5f);
  EXPECT_NEAR(fastHalf, 347, 2);
  // Below 0.5 the slow decay blends in: every further halving takes longer.
  int previous = fastHalf;
  for (float level : {0.25f, 0.125f, 0.0625f})
  {
    const int steps = stepsUntilBelow(v, 0.0f, level);
    EXPECT_GT(steps, previous) << level;
    previous = steps;
  }
  EXPECT_GT(previous, 3 * fastHalf);

  // At or below 0 only the slow coefficient acts.
  v.clear();
  EXPECT_FLOAT_EQ(v.process(-1.0f), -v.slowDecayCoeff);
}

TEST(Vactrol, BadInputsLeaveTheStateFinite)
{
  bl::Vactrol v = vactrolAt(48000.0f);
  for (int i = 0; i < 100; ++i) v.process(0.7f);
  const float before = v.state;
  EXPECT_EQ(v.process(std::numeric_limits<float>::quiet_NaN()), before);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(v.process(std::numeric_limits<float>::infinity())));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(v.process(-std::numeric_limits<float>::infinity())));
  // And it still finds its way back.
  for (int i = 0; i < 200000; ++i) v.process(0.0f);
  EXPECT_LT(std::fabs(v.state), 1.0f);
}

TEST(Vactrol, BlockMatchesSingleStepsAlsoOnceSettled)
{
  bl::Vactrol block = vactrolAt(44100.0f);
  bl::Vactrol single = block;
  // A moving input, then a long constant one (where the output settles and
  // stops changing), then a step away from it.
  for (int b = 0; b < 400; ++b)
  {
    bl::DSPVector x;
    for (std::size_t i = 0; i < 64; ++i) x[i] = b < 10 ? 0.01f * static_cast<float>(i) : (b < 390 ? 0.3f : -0.2f);
    const bl::DSPVector y = block(x);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(y[i], single.process(x[i])) << b << " " << i;
  }
}
