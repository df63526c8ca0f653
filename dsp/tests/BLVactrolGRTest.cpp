/*
 * Checks a vactrol model both sample by sample and in blocks of 64. The tests preset and read its
 * public fields directly, so a case can start from a chosen state. Where limits or block handling
 * matter, two instances run in step and must agree exactly, as a difference in state would carry
 * into later samples.
 */
#include "BLVactrolGR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(VactrolGR, DecaySettingFollowsItsLaw)
{
  bl::VactrolGR v;
  struct Case
  {
    float decay, scale;
  };
  // (1 + 0.05) / (max(d, 0) + 0.05).
  const Case cases[] = {{1.0f, 1.0f},
                        {0.0f, 21.0f},
                        {-3.0f, 21.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 21.0f},
                        {2.0f, 1.05f / 2.05f}};
  for (const Case& c : cases)
  {
    v.setDecay(c.decay);
    EXPECT_FLOAT_EQ(v.decayScale, c.scale) << c.decay;
  }
}

TEST(VactrolGR, InputsAreLimitedToTheCeilingAndZero)
{
  bl::VactrolGR over, atCeiling;
  for (int i = 0; i < 500; ++i) ASSERT_EQ(over.process(2.0f), atCeiling.process(1.5f));

  bl::VactrolGR negative, zero;
  negative.state = zero.state = 0.8f;
  // Even steps feed NaN and odd ones -5; both must decay the preset 0.8 exactly as 0 does.
  for (int i = 0; i < 5000; ++i)
  {
    const float g = negative.process(i % 2 ? -5.0f : std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(g, zero.process(0.0f));
    ASSERT_GE(g, 0.0f);
  }
  EXPECT_LT(zero.state, 0.1f);
}

TEST(VactrolGR, AttackFloorSetsTheSlowestRise)
{
  bl::VactrolGR v;
  v.sampleInterval = 1.0f / 48000.0f;
  v.setAttackFloorHz(800.0f);
  // 1 − e^(−2π · 800 / 48000) = 1 − e^(−0.10472).
  EXPECT_NEAR(v.attackFloor, 0.0994231f, 1e-6f);

  // Slow rates, so that the implicit step alone would rise far more slowly.
  bl::VactrolGR floored = v, plain = v;
  floored.linearRate = plain.linearRate = 0.4f;
  floored.quadraticRate = plain.quadraticRate = 400.0f;
  plain.setAttackFloorHz(0.0f);
  EXPECT_EQ(plain.attackFloor, 0.0f);
  for (int i = 0; i < 20; ++i)
  {
    const float before = floored.state;
    const float g = floored.process(1.0f);
    // The factor 0.9999 leaves room for rounding.
    ASSERT_GE(g - before, (1.0f - before) * floored.attackFloor * 0.9999f) << i;
    plain.process(1.0f);
  }
  // Twenty steps at the floor alone, from 0, give 1 − e^(−20 · 0.10472) ≈ 0.877.
  EXPECT_GT(floored.state, 0.85f);
  EXPECT_LT(plain.state, 0.25f);
}

TEST(VactrolGR, BlockMatchesSingleStepsAlsoOnceSettled)
{
  bl::VactrolGR block;
  block.setAttackFloorHz(800.0f);
  bl::VactrolGR single = block;
  for (int b = 0; b < 300; ++b)
  {
    bl::DSPVector x;
    // Ramps up to 1.26, then 285 constant blocks to settle on, then a drop that must end the
    // settled state.
    for (std::size_t i = 0; i < 64; ++i) x[i] = b < 5 ? 0.02f * static_cast<float>(i) : (b < 290 ? 0.5f : 0.0f);
    const bl::DSPVector y = block(x);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(y[i], single.process(x[i])) << b << " " << i;
  }
}
