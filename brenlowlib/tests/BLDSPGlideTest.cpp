/*
 * Checks bl::LinearGlide and the random generator behind bl::nextBipolar against values worked out
 * by hand. The glide is called once per 64-sample vector with its target and keeps its position
 * between calls, so the order of calls matters. The generator's state is a plain integer that
 * nextBipolar advances in place.
 */
#include "BLDSPGlide.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "BLDSPRandom.h"

TEST(LinearGlide, RampsToTheTargetOverWholeVectors)
{
  bl::LinearGlide glide;
  glide.setGlideTimeInVectors(4);
  // Four vectors for a distance of 1: each covers a quarter, and its last sample sits exactly on
  // the quarter.
  const float ends[] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (float end : ends)
  {
    const bl::DSPVector v = glide(1.0f);
    EXPECT_FLOAT_EQ(v[63], end);
  }
  const bl::DSPVector settled = glide(1.0f);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(settled[i], 1.0f);
}

TEST(LinearGlide, FirstVectorIsAStraightLine)
{
  bl::LinearGlide glide;
  glide.setGlideTimeInVectors(1);
  const bl::DSPVector v = glide(64.0f);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(v[i], static_cast<float>(i + 1));
}

TEST(LinearGlide, WithoutGlideTimeItJumps)
{
  bl::LinearGlide glide;
  const bl::DSPVector v = glide(1.0f);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(v[i], 1.0f);
  glide.setGlideTimeInVectors(10);
  // Without this the glide would set off from 1 and need ten vectors to reach -2.
  glide.setValue(-2.0f);
  EXPECT_EQ(glide(-2.0f)[0], -2.0f);
}

TEST(DSPRandom, GeneratorMatchesItsDefinition)
{
  std::uint32_t x = 0;
  EXPECT_EQ(bl::lcgStep(0), 1013904223u);
  const float first = bl::nextBipolar(x);
  EXPECT_EQ(x, 1013904223u);
  // (1013904223 >> 9) / 2^23 + 1 = 1.9336..., times 2 minus 3.
  EXPECT_FLOAT_EQ(first, (1.0f + static_cast<float>(1013904223u >> 9) / 8388608.0f) * 2.0f - 3.0f);
  for (int i = 0; i < 10000; ++i)
  {
    const float v = bl::nextBipolar(x);
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
  }
}

// Skipping n steps lands where n single steps do, for short runs and across
// the powers of two the skip composes; long skips add up.
TEST(DSPRandom, ASkipIsThatManySteps)
{
  for (const std::uint32_t start : {0u, 1u, 0x9e3779b9u})
  {
    std::uint32_t x = start;
    for (std::uint64_t n = 0; n <= 4100; ++n)
    {
      // Compared before x steps, so x is n steps from start; n = 0 must return start itself.
      ASSERT_EQ(bl::lcgSkip(start, n), x) << start << ", " << n;
      x = bl::lcgStep(x);
    }
    // Too many steps to walk singly, so two skips are compared with one.
    constexpr std::uint64_t kLong = (std::uint64_t{1} << 40) + 12345;
    EXPECT_EQ(bl::lcgSkip(bl::lcgSkip(start, kLong), 777), bl::lcgSkip(start, kLong + 777));
    // The generator's period is 2^32.
    EXPECT_EQ(bl::lcgSkip(start, std::uint64_t{1} << 32), start);
  }
}
