#include "BLDSPDenormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Kept out of the optimizer's reach, so that the arithmetic happens at run time.
float multiply(float a, float b)
{
  volatile float x = a;
  volatile float y = b;
  return x * y;
}
}  // namespace

#if defined(__SSE__) || defined(__x86_64__) || defined(__aarch64__)
TEST(DenormalGuard, FlushesDenormalsOnlyWhileItLives)
{
  const float tiny = std::numeric_limits<float>::min();  // smallest normal, 1.18e-38
  const float denormal = tiny / 4.0f;
  ASSERT_EQ(std::fpclassify(multiply(tiny, 0.25f)), FP_SUBNORMAL);
  {
    bl::DenormalGuard guard;
    // A result below the normal range becomes 0, and a denormal operand reads as 0.
    EXPECT_EQ(multiply(tiny, 0.25f), 0.0f);
    EXPECT_EQ(multiply(denormal, 1.0f), 0.0f);
    {
      bl::DenormalGuard nested;
      EXPECT_EQ(multiply(tiny, 0.25f), 0.0f);
    }
    EXPECT_EQ(multiply(tiny, 0.25f), 0.0f);
  }
  EXPECT_EQ(std::fpclassify(multiply(tiny, 0.25f)), FP_SUBNORMAL);
  EXPECT_EQ(multiply(denormal, 1.0f), denormal);
}
#endif
