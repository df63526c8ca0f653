/*
 * Evaluates the float-to-float functions of bl::projections and the window shapes of
 * bl::dspwindows at points whose results can be worked out by hand. Makers such as linear, log and
 * intervalMap build a Projection from intervals, compose chains two of them, and intervalMap bends
 * a mapping between two intervals with a warp. Other tests cover zero-width and zero-based ranges,
 * ownership of the parts, calls on empty projections and evaluation without allocation.
 */
#include "BLProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "AllocationCounter.h"

using bl::Interval;
using bl::Projection;
namespace pr = bl::projections;
namespace win = bl::dspwindows;

namespace
{
// Built while the program starts, as the popup timing curves are.
const Projection kStaticCurve = pr::intervalMap({0, 1}, {1, 0}, pr::easeIn);
}  // namespace

TEST(Projection, LinearMapsAndHandlesAnEmptyInput)
{
  // An input interval of zero width would mean a division by zero; the result is the first end of
  // the output, 3, for any x.
  const Projection flat = pr::linear({0, 0}, {3, 5});
  for (float x : {-10.0f, 0.0f, 0.5f, 1.0f, 1e6f}) EXPECT_EQ(flat(x), 3.0f) << x;

  // The output interval may run downwards: 5 + 0.25 * (3 - 5) = 4.5.
  const Projection reversed = pr::linear({0, 1}, {5, 3});
  EXPECT_FLOAT_EQ(reversed(0.25f), 4.5f);
  EXPECT_FLOAT_EQ(reversed(0.0f), 5.0f);
  EXPECT_FLOAT_EQ(reversed(1.0f), 3.0f);

  const Projection back = pr::linear({20, 20000}, {0, 1});
  EXPECT_FLOAT_EQ(back(20.0f), 0.0f);
  EXPECT_FLOAT_EQ(back(20000.0f), 1.0f);
  EXPECT_FLOAT_EQ(pr::add(1.5f)(2.0f), 3.5f);
}

TEST(Projection, LogAndExpAreInverse)
{
  const Interval range{20, 20000};
  // log and exp made from a range are warps from 0..1 to 0..1, not conversions to real units;
  // intervalMap does the scaling. At 0.5 the log warp gives (632.456 - 20) / 19980 = 0.03065,
  // which is why it lies far below the straight line.
  const Projection log = pr::log(range);
  const Projection exp = pr::exp(range);
  EXPECT_FLOAT_EQ(log(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(log(1.0f), 1.0f);

  // 20 * (20000 / 20)^0.5 = 20 * sqrt(1000) = 632.456
  const Projection toReal = pr::intervalMap({0, 1}, range, log);
  // The inverse swaps the intervals and uses the exp warp: 632.456 first becomes 0.03065 of the
  // range, and exp takes that back to 0.5.
  const Projection toNormalized = pr::intervalMap(range, {0, 1}, exp);
  EXPECT_NEAR(toReal(0.5f), 632.456f, 0.01f);
  EXPECT_NEAR(toNormalized(632.456f), 0.5f, 1e-5f);

  for (int i = 0; i <= 100; ++i)
  {
    const float x = i / 100.0f;
    EXPECT_NEAR(exp(log(x)), x, 1e-5f) << x;
    EXPECT_NEAR(toNormalized(toReal(x)), x, 1e-5f) << x;
  }
  // A log warp bends below the straight line.
  EXPECT_LT(log(0.5f), 0.5f);
}

TEST(Projection, DegenerateLogRanges)
{
  for (float x : {0.0f, 0.3f, 1.0f})
  {
    // A range from 0 has no finite ratio between its ends, and equal ends have a log ratio of 0 to
    // divide by. Both cases turn into a constant, the low end of the range.
    EXPECT_EQ(pr::log({0, 10})(x), 0.0f);
    EXPECT_EQ(pr::exp({0, 10})(x), 0.0f);
    EXPECT_EQ(pr::log({5, 5})(x), 5.0f);
    EXPECT_EQ(pr::exp({5, 5})(x), 5.0f);
    EXPECT_EQ(pr::logZeroThresh({0, 10})(x), 0.0f);
    EXPECT_EQ(pr::logZeroThresh({5, 5})(x), 5.0f);
    EXPECT_EQ(pr::expZeroThresh({0, 10})(x), 0.0f);
    // With equal ends this one gives 0, unlike exp above, which gives the low end 5.
    EXPECT_EQ(pr::expZeroThresh({5, 5})(x), 0.0f);
  }
}

TEST(Projection, ZeroThresholdVariantsSnapTheBottomToZero)
{
  const Interval range{0.001f, 10};
  // Unlike log and exp, the zero-threshold pair works in real units, so no intervalMap is needed:
  // toReal(1) is 10 itself.
  const Projection toReal = pr::logZeroThresh(range);
  const Projection toNormalized = pr::expZeroThresh(range);

  // 0.001 * 10000^0.5 = 0.1
  EXPECT_EQ(toReal(0.0f), 0.0f);
  EXPECT_NEAR(toReal(0.5f), 0.1f, 1e-6f);
  EXPECT_NEAR(toReal(1.0f), 10.0f, 1e-4f);

  // The threshold is 1.001 * 0.001 = 0.001001.
  EXPECT_EQ(toNormalized(0.001f), 0.0f);
  EXPECT_EQ(toNormalized(0.0010009f), 0.0f);
  EXPECT_EQ(toNormalized(0.0f), 0.0f);
  // 0.0010009 and 0.0010011 lie just on either side of the threshold, which pins it down to about
  // one part in ten thousand.
  EXPECT_GT(toNormalized(0.0010011f), 0.0f);
  EXPECT_NEAR(toNormalized(0.1f), 0.5f, 1e-6f);
  EXPECT_NEAR(toNormalized(10.0f), 1.0f, 1e-6f);

  // Even the smallest step survives the round trip: 0.001 * 10000^0.01 = 0.0010965, above the
  // threshold 0.001001. Zero is checked separately above.
  for (int i = 1; i <= 100; ++i)
  {
    const float x = i / 100.0f;
    EXPECT_NEAR(toNormalized(toReal(x)), x, 1e-5f) << x;
  }
}

TEST(Projection, ComposeAppliesTheSecondFirst)
{
  // The second argument runs first: 3 * 3 + 1 = 10 here, and (3 + 1)^2 = 16 on the next line.
  EXPECT_EQ(bl::compose(pr::add(1), pr::squared)(3.0f), 10.0f);
  EXPECT_EQ(bl::compose(pr::squared, pr::add(1))(3.0f), 16.0f);
}

TEST(Projection, ProjectionsOwnTheirParts)
{
  Projection inner = pr::add(2);
  const Projection outer = bl::compose(pr::squared, inner);
  // outer must hold its own copy of inner. It still computes (1 + 2)^2 = 9 after the change; a
  // reference to inner would now give 0.
  inner = pr::zero;
  EXPECT_EQ(outer(1.0f), 9.0f);
  // easeIn(0.5) = 0.25, mapped onto (1, 0), is 0.75. The curve is built during static
  // initialization, whose order across source files C++ leaves open, so pr::easeIn has to be
  // usable by then.
  EXPECT_FLOAT_EQ(kStaticCurve(0.5f), 0.75f);
}

TEST(Projection, EmptyProjectionsThrowWhenCalled)
{
  const Projection empty;
  EXPECT_THROW(empty(1.0f), std::bad_function_call);
  // An empty part inside compose or intervalMap gives the same exception as calling an empty
  // projection directly, not a silent default.
  EXPECT_THROW(bl::compose(pr::unity, empty)(1.0f), std::bad_function_call);
  EXPECT_THROW(pr::intervalMap({0, 1}, {0, 2}, empty)(1.0f), std::bad_function_call);
}

TEST(Projection, EvaluationAllocatesNothing)
{
  // Built before counting starts, since constructing a projection may allocate; the counter covers
  // the calls alone. clip runs first, so the map receives values from 0 to 1.
  const Projection p = bl::compose(pr::intervalMap({0, 1}, {20, 20000}, pr::log({20, 20000})), pr::clip);
  float sum = 0.0f;
  {
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) sum += p(i / 1000.0f) + pr::easeInOutCubic(0.3f) + win::blackman(0.2f);
    EXPECT_EQ(counter.allocations(), 0u);
  }
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(Projection, NamedShapesAtTheirKeyPoints)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    const char* name;
    // A reference, so the table calls the named shapes themselves and not copies of them.
    const Projection& shape;
    float x;
    float expected;
  } cases[] = {
      {"zero", pr::zero, 0.7f, 0.0f},
      {"unity", pr::unity, -3.0f, -3.0f},
      {"squared", pr::squared, 0.5f, 0.25f},
      {"flip", pr::flip, 0.25f, 0.75f},
      {"clip low", pr::clip, -2.0f, 0.0f},
      {"clip mid", pr::clip, 0.3f, 0.3f},
      {"clip high", pr::clip, 7.0f, 1.0f},
      {"smoothstep 0", pr::smoothstep, 0.0f, 0.0f},
      {"smoothstep 1/4", pr::smoothstep, 0.25f, 0.15625f},  // 3/16 - 2/64
      {"smoothstep 1/2", pr::smoothstep, 0.5f, 0.5f},
      {"smoothstep 1", pr::smoothstep, 1.0f, 1.0f},
      {"flatcenter 0", pr::flatcenter, 0.0f, 0.0f},  // 4 * (-1/8) + 1/2
      {"flatcenter 1/2", pr::flatcenter, 0.5f, 0.5f},
      {"flatcenter 1", pr::flatcenter, 1.0f, 1.0f},
      {"bell centre", pr::bell, 0.5f, 1.0f},
      {"bell edge", pr::bell, 0.0f, 1.0f / 1024.0f},
      {"bell other edge", pr::bell, 1.0f, 1.0f / 1024.0f},
      {"easeIn", pr::easeIn, 0.5f, 0.25f},
      {"easeOut", pr::easeOut, 0.5f, 0.75f},
      {"easeInOut 1/4", pr::easeInOut, 0.25f, 0.125f},
      {"easeInOut 1/2", pr::easeInOut, 0.5f, 0.5f},
      {"easeInOut 3/4", pr::easeInOut, 0.75f, 0.875f},
      {"easeInCubic", pr::easeInCubic, 0.5f, 0.125f},
      {"easeOutCubic", pr::easeOutCubic, 0.5f, 0.875f},
      {"easeInOutCubic 1/4", pr::easeInOutCubic, 0.25f, 0.0625f},  // 0.5 * 0.5^3
      {"easeInOutCubic 3/4", pr::easeInOutCubic, 0.75f, 0.9375f},
      {"easeInQuartic", pr::easeInQuartic, 0.5f, 0.0625f},
      {"easeOutQuartic", pr::easeOutQuartic, 0.5f, 0.9375f},
      {"easeInOutQuartic 1/4", pr::easeInOutQuartic, 0.25f, 0.03125f},  // 0.5 * 0.5^4
      {"easeInOutQuartic 3/4", pr::easeInOutQuartic, 0.75f, 0.96875f},
      {"overshoot peak", pr::overshoot, 0.75f, 1.125f},
      {"overshoot end", pr::overshoot, 1.0f, 1.0f},
      {"bisquared", pr::bisquared, -0.5f, -0.25f},
      {"invBisquared negative", pr::invBisquared, -0.25f, -0.5f},
      {"invBisquared positive", pr::invBisquared, 0.81f, 0.9f},
  };
  // The in-out shapes mirror their first half: easeInOut at 3/4 is 1 - (2 * 0.25)^2 / 2 = 0.875,
  // matching 0.125 at 1/4. easeOut mirrors easeIn: 1 - (1 - 0.5)^2 = 0.75.
  for (const auto& c : cases) EXPECT_NEAR(c.shape(c.x), c.expected, 1e-6f) << c.name;

  // NaN is checked apart from the table because EXPECT_NEAR fails whenever a value is NaN. clip
  // has to pass it on, not turn it into 0 or 1.
  EXPECT_TRUE(std::isnan(pr::clip(nan)));
  for (const Projection* ease : {&pr::easeIn, &pr::easeOut, &pr::easeInOut, &pr::easeInCubic, &pr::easeOutCubic,
                                 &pr::easeInOutCubic, &pr::easeInQuartic, &pr::easeOutQuartic, &pr::easeInOutQuartic})
  {
    // The ends are compared exactly, so an animation driven by an ease starts and finishes on its
    // end values without a rounding gap.
    EXPECT_EQ((*ease)(0.0f), 0.0f);
    EXPECT_EQ((*ease)(1.0f), 1.0f);
    // Equal neighbours are allowed, falling ones are not. The steps also cross 0.5, where the two
    // halves of an in-out shape meet.
    for (int i = 0; i < 100; ++i) EXPECT_LE((*ease)(i / 100.0f), (*ease)((i + 1) / 100.0f)) << "not monotonic";
  }
  // Covers both signs, since bisquared keeps the sign and so can be inverted below 0: -0.6 gives
  // -0.36, and the inverse gives -0.6 again.
  for (int i = -100; i <= 100; ++i)
  {
    const float x = i / 100.0f;
    EXPECT_NEAR(pr::invBisquared(pr::bisquared(x)), x, 1e-6f);
  }
}

TEST(Projection, WindowsAreSymmetricWithTheirPeakInTheMiddle)
{
  EXPECT_EQ(win::rectangle(0.25f), 1.0f);
  EXPECT_EQ(win::rectangle(0.75f), 1.0f);
  // nextafter gives the closest float outside each edge, so the window has to include both 0.25
  // and 0.75 and drop to 0 right beyond them.
  EXPECT_EQ(win::rectangle(std::nextafter(0.25f, 0.0f)), 0.0f);
  EXPECT_EQ(win::rectangle(std::nextafter(0.75f, 1.0f)), 0.0f);
  EXPECT_EQ(win::triangle(0.5f), 1.0f);
  EXPECT_EQ(win::triangle(0.0f), 0.0f);
  EXPECT_EQ(win::triangle(1.0f), 0.0f);

  const struct
  {
    const char* name;
    const Projection& window;
    // Expected at both 0 and 1. It need not be 0: hamming stops at 0.08 and flatTop dips slightly
    // below zero, so no lower bound is checked.
    float atEdge;
  } cosineWindows[] = {
      {"raisedCosine", win::raisedCosine, 0.0f},
      {"hamming", win::hamming, 0.08f},          // 0.54 - 0.46
      {"blackman", win::blackman, 0.0f},         // 0.42 - 0.5 + 0.08
      {"flatTop", win::flatTop, -0.000421051f},  // alternating sum of the five coefficients
  };
  for (const auto& w : cosineWindows)
  {
    EXPECT_NEAR(w.window(0.0f), w.atEdge, 1e-5f) << w.name;
    EXPECT_NEAR(w.window(1.0f), w.atEdge, 1e-5f) << w.name;
    EXPECT_NEAR(w.window(0.5f), 1.0f, 1e-5f) << w.name;
    // Half the range is enough, because each x is compared with its mirror 1 - x. The upper bound
    // leaves 1e-5 for rounding in the sums of cosines.
    for (int i = 0; i <= 50; ++i)
    {
      const float x = i / 100.0f;
      EXPECT_NEAR(w.window(x), w.window(1.0f - x), 1e-5f) << w.name << " at " << x;
      EXPECT_LE(w.window(x), 1.0f + 1e-5f) << w.name << " at " << x;
    }
  }
}
