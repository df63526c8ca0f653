/*
 * Tests the scalar helpers for ordinary input and for NaN, infinities and values beyond their
 * limits. Each must turn bad input into a usable number, since a NaN let through would spread to
 * whatever is computed from it.
 */
#include "BLDSPMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(DSPMath, CosTurnsMatchesTheCosineOverManyTurns)
{
  double worst = 0.0;
  for (int i = -200000; i <= 200000; ++i)
  {
    const float t = static_cast<float>(i) * 0.0000537f;  // about ±10.7 turns
    // The exact value starts from the already rounded t, so the error measured leaves out the
    // rounding of i * 0.0000537.
    const double exact = std::cos(6.283185307179586 * static_cast<double>(t));
    worst = std::max(worst, std::fabs(static_cast<double>(bl::cosTurns(t)) - exact));
  }
  EXPECT_LT(worst, 3.0e-7);
}

TEST(DSPMath, CosTurnsStaysWithinRangeForAnyInput)
{
  const float inputs[] = {1.0e7f, -1.0e7f, 4194304.5f, kInf, -kInf, kNaN, std::numeric_limits<float>::max()};
  for (float t : inputs)
  {
    const float c = bl::cosTurns(t);
    EXPECT_TRUE(std::isfinite(c)) << t;
    EXPECT_LE(std::fabs(c), 1.000001f) << t;
  }
  // NaN counts as a whole turn, where the cosine is 1.
  EXPECT_NEAR(bl::cosTurns(kNaN), 1.0f, 1e-6f);
}

TEST(DSPMath, ClampsSendNaNToTheirChosenValue)
{
  struct Case
  {
    // The two clamps differ for NaN alone: one gives the lower limit, the other 0.
    float x, orLow, orZero;
  };
  // Limits [-2, 3].
  const Case cases[] = {
      {kNaN, -2.0f, 0.0f}, {kInf, 3.0f, 3.0f}, {-kInf, -2.0f, -2.0f}, {1.5f, 1.5f, 1.5f}, {-7.0f, -2.0f, -2.0f}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(bl::clampOrLow(c.x, -2.0f, 3.0f), c.orLow) << c.x;
    EXPECT_EQ(bl::clampOrZero(c.x, -2.0f, 3.0f), c.orZero) << c.x;
  }
}

TEST(DSPMath, SampleRatesOutsideTheSupportedRangeAreLimited)
{
  EXPECT_EQ(bl::limitSampleRate(44100.0f), 44100.0f);
  EXPECT_EQ(bl::limitSampleRate(0.0f), bl::kMinSampleRate);
  EXPECT_EQ(bl::limitSampleRate(-48000.0f), bl::kMinSampleRate);
  EXPECT_EQ(bl::limitSampleRate(kInf), bl::kMaxSampleRate);
  // NaN is neither above nor below the limits, so it gets a rate of its own.
  EXPECT_EQ(bl::limitSampleRate(kNaN), 48000.0f);
}
