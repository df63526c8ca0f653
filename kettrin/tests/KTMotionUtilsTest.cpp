#include "KTMotionUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using bl::ScrollMotion;

namespace
{
ScrollMotion motionWithLimit(float limit)
{
  ScrollMotion m;
  m.speedLimit = limit;
  return m;
}

// Steps a fling in 16 ms frames until it is finished; returns the distance
// the steps added up to. A fling still running after a minute fails.
float runFling(ScrollMotion& m)
{
  float travelled = 0.0f;
  for (int frame = 0; !bl::flingFinished(m); ++frame)
  {
    if (frame == 60 * 1000 / 16)
    {
      ADD_FAILURE() << "the fling still runs after a minute";
      break;
    }
    m.timeNow += 16.0;
    travelled += bl::flingStep(m);
  }
  return travelled;
}
}  // namespace

TEST(KTMotionUtils, CurvesAtKnownPoints)
{
  struct Case
  {
    const char* what;
    std::function<float()> f;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      // ln 2 ÷ 4
      {"flingDuration(25)", [] { return bl::flingDuration(25.0f); }, 0.1732868, 1e-6},
      {"flingDistance(25)", [] { return bl::flingDistance(25.0f); }, 1.91783, 1e-4},
      {"flingDuration(100)", [] { return bl::flingDuration(100.0f); }, 0.4023595, 1e-6},
      {"flingDistance(100)", [] { return bl::flingDistance(100.0f); }, 14.94101, 1e-3},
      {"flingDistance(1000)", [] { return bl::flingDistance(1000.0f); }, 226.790, 1e-2},
      {"flingDistance(0)", [] { return bl::flingDistance(0.0f); }, 0.0, 0.0},
      {"flingVelocityForDistance(0)", [] { return bl::flingVelocityForDistance(0.0f); }, 0.0, 0.0},
      {"flingVelocityForDistance(1)", [] { return bl::flingVelocityForDistance(1.0f); }, 7.71050, 1e-4},
      // Not the inverse of flingDistance: 14.94 asks for about 90.3, not 100.
      {"flingVelocityForDistance(14.94)", [] { return bl::flingVelocityForDistance(14.94f); }, 90.2837, 1e-3},
      // A distance behind the start asks for the same speed backwards, where
      // the formula alone would take the logarithm of a negative number.
      {"flingVelocityForDistance(-1)", [] { return bl::flingVelocityForDistance(-1.0f); }, -7.71050, 1e-4},
      {"flingVelocityForDistance(-50)", [] { return bl::flingVelocityForDistance(-50.0f); }, -254.9306, 1e-2},
      // e^(−20 · 0.1 ÷ 1.6)
      {"springPositionAtTime(1,0,0.1,20)", [] { return bl::springPositionAtTime(1.0f, 0.0f, 0.1f, 20.0f); }, 0.286505,
       1e-5},
      // e^(−π · 0.5 ÷ √0.75)
      {"dampedOscillatorOvershoot(0.5)", [] { return bl::dampedOscillatorOvershoot(0.5f); }, 0.163034, 1e-5},
      {"dampedOscillatorEnvelope(0.1,20,0.5)", [] { return bl::dampedOscillatorEnvelope(0.1f, 20.0f, 0.5f); },
       std::exp(-1.0), 1e-6},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.f(), c.expected, c.tolerance) << c.what;
}

TEST(KTMotionUtils, FlingCurvesAgree)
{
  for (float u : {1.0f, 25.0f, 100.0f, 1000.0f, 20000.0f})
  {
    const float end = bl::flingDuration(u);
    EXPECT_NEAR(bl::flingVelocityAtTime(u, 0.0f), u, u * 1e-6f) << u;
    EXPECT_NEAR(bl::flingVelocityAtTime(u, end), 0.0f, 1e-3f * u) << u;
    // The velocity is the slope of the position.
    const float t = 0.5f * end;
    const float h = 1e-3f * end;
    const float slope = (bl::flingPositionAtTime(u, t + h) - bl::flingPositionAtTime(u, t - h)) / (2.0f * h);
    EXPECT_NEAR(slope, bl::flingVelocityAtTime(u, t), 2e-3f * (u + 25.0f)) << u;
  }
}

TEST(KTMotionUtils, DampedOscillator)
{
  // Released from 1 at rest, the first swing bottoms out at minus the
  // overshoot, half a damped period after the start.
  const float omega = 20.0f;
  const float zeta = 0.5f;
  const float halfPeriod = std::numbers::pi_v<float> / (omega * std::sqrt(1.0f - zeta * zeta));
  EXPECT_NEAR(bl::dampedOscillatorAtTime(1.0f, 0.0f, halfPeriod, omega, zeta), -bl::dampedOscillatorOvershoot(zeta),
              1e-5f);
  EXPECT_FLOAT_EQ(bl::dampedOscillatorAtTime(0.7f, 3.0f, 0.0f, omega, zeta), 0.7f);

  // Critical damping and beyond are taken as 0.999, so nothing divides by
  // zero; no damping and negative damping give the undamped oscillator.
  for (float t : {0.0f, 0.05f, 0.3f})
  {
    EXPECT_EQ(bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, 1.0f),
              bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, 0.999f));
    EXPECT_EQ(bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, 5.0f),
              bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, 0.999f));
    EXPECT_EQ(bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, -3.0f),
              bl::dampedOscillatorAtTime(1.0f, 2.0f, t, omega, 0.0f));
    EXPECT_NEAR(bl::dampedOscillatorAtTime(1.0f, 0.0f, t, omega, 0.0f), std::cos(omega * t), 1e-5f);
    // Without a restoring force the start velocity carries on.
    EXPECT_FLOAT_EQ(bl::dampedOscillatorAtTime(1.0f, 2.0f, t, 0.0f, 0.5f), 1.0f + 2.0f * t);
  }
  // Points swing component by component.
  const bl::Vec2 p = bl::dampedOscillatorAtTime(bl::Vec2(3, -2), bl::Vec2(1, 4), 0.07f, omega, zeta);
  EXPECT_EQ(p, bl::Vec2(bl::dampedOscillatorAtTime(3, 1, 0.07f, omega, zeta),
                        bl::dampedOscillatorAtTime(-2, 4, 0.07f, omega, zeta)));
  EXPECT_EQ(p.val[2], 0.0f);
  EXPECT_EQ(p.val[3], 0.0f);

  EXPECT_EQ(bl::dampedOscillatorOvershoot(1.0f), bl::dampedOscillatorOvershoot(0.999f));
  EXPECT_TRUE(std::isfinite(bl::dampedOscillatorOvershoot(1.0f)));
  EXPECT_EQ(bl::dampedOscillatorEnvelope(0.2f, omega, 2.0f), bl::dampedOscillatorEnvelope(0.2f, omega, 0.999f));
}

TEST(KTMotionUtils, StartAndStop)
{
  ScrollMotion m = motionWithLimit(1000.0f);
  m.timeNow = 500.0;
  bl::beginFling(m, -3000.0f, 0.5f);
  EXPECT_EQ(m.state, bl::Symbol("fling"));
  EXPECT_EQ(m.flingSpeed, 1000.0f);
  EXPECT_EQ(m.flingSign, -1.0f);
  EXPECT_EQ(m.flingScale, 0.5f);
  EXPECT_EQ(m.startTime, 500.0);

  bl::beginFling(m, 0.0f, 1.0f);
  EXPECT_EQ(m.flingSpeed, 0.0f);
  EXPECT_EQ(m.flingSign, -1.0f);
  EXPECT_TRUE(bl::flingFinished(m));

  bl::beginFling(m, 300.0f, 1.0f);
  EXPECT_EQ(m.flingSpeed, 300.0f);
  EXPECT_EQ(m.flingSign, 1.0f);

  m.velocity = 12.0f;
  m.lastSampleTime = 4.0;
  m.pooledDelta = 3.0f;
  m.stretch = 0.5f;
  m.stretchAccumulator = 10.0f;
  m.pooledOverscroll = 2.0f;
  bl::stopMotion(m);
  EXPECT_EQ(m.state, bl::Symbol("inactive"));
  EXPECT_EQ(m.velocity, 0.0f);
  EXPECT_EQ(m.lastSampleTime, 0.0);
  EXPECT_EQ(m.pooledDelta, 0.0f);
  EXPECT_EQ(m.stretch, 0.0f);
  EXPECT_EQ(m.stretchAccumulator, 0.0f);
  EXPECT_EQ(m.pooledOverscroll, 0.0f);
  // The fling's fields, the clock and the limit stay.
  EXPECT_EQ(m.flingSpeed, 300.0f);
  EXPECT_EQ(m.timeNow, 500.0);
  EXPECT_EQ(m.speedLimit, 1000.0f);

  // Tracking keeps a stretch and rebuilds its accumulator from it.
  m.stretch = 0.3f;
  m.velocity = 5.0f;
  m.pooledOverscroll = 4.0f;
  bl::beginTracking(m);
  EXPECT_EQ(m.state, bl::Symbol("tracking"));
  EXPECT_EQ(m.stretch, 0.3f);
  EXPECT_FLOAT_EQ(m.stretchAccumulator, 6.0f);
  EXPECT_EQ(m.velocity, 0.0f);
  EXPECT_EQ(m.pooledOverscroll, 0.0f);
}

TEST(KTMotionUtils, FlingRunsItsDistance)
{
  for (float v : {25.0f, -100.0f, 1000.0f, 5000.0f})
  {
    ScrollMotion m = motionWithLimit(1000.0f);
    m.timeNow = 1234.0;
    bl::beginFling(m, v, -0.02f);
    const float speed = std::min(std::fabs(v), 1000.0f);
    EXPECT_FLOAT_EQ(bl::flingVelocityNow(m), v > 0.0f ? speed : -speed);
    const float travelled = runFling(m);
    // The last frame may run past the stop, where the curve turns back by
    // at most 25 units per second for one frame.
    const float expected = bl::flingDistance(speed) * (v > 0.0f ? 1.0f : -1.0f) * -0.02f;
    EXPECT_NEAR(travelled, expected, 0.02f * 25.0f * 0.016f) << v;
    EXPECT_LE(bl::flingVelocityNow(m) * (v > 0.0f ? 1.0f : -1.0f), 1e-3f) << v;
  }
}

TEST(KTMotionUtils, Springs)
{
  ScrollMotion m;
  m.timeNow = 100.0;
  bl::beginSpring(m, -0.4f, 0.0f, 3.0f, 20.0f);
  EXPECT_EQ(m.state, bl::Symbol("spring"));
  EXPECT_EQ(m.springTarget, 3.0f);
  EXPECT_EQ(bl::springPositionNow(m), -0.4f);
  m.timeNow += 100.0;
  EXPECT_FLOAT_EQ(bl::springPositionNow(m), -0.4f * 0.2865048f);

  // A spring from −0.4 is within 0.005 of its target after ln 80 ÷ 12.5 ≈
  // 0.3506 s.
  m.timeNow = 100.0 + 349.0;
  EXPECT_GE(std::fabs(bl::springPositionNow(m)), 0.005f);
  m.timeNow = 100.0 + 352.0;
  EXPECT_LT(std::fabs(bl::springPositionNow(m)), 0.005f);

  // Without stiffness a spring would hold its offset for ever; it stands at
  // its target at once instead.
  for (float k : {0.0f, -5.0f, std::nanf("")})
  {
    bl::beginSpring(m, 2.0f, 1.0f, 7.0f, k);
    EXPECT_EQ(bl::springPositionNow(m), 0.0f) << k;
  }
}

TEST(KTMotionUtils, LimitScrollSpeed)
{
  ScrollMotion m = motionWithLimit(1000.0f);
  // First sample of a gesture: 1/60 s at 1000 units per second.
  EXPECT_NEAR(bl::limitScrollSpeed(m, 40.0f, 3.0), 1000.0f / 60.0f, 1e-4f);
  EXPECT_NEAR(bl::limitScrollSpeed(m, -40.0f, 3.0), -1000.0f / 60.0f, 1e-4f);
  EXPECT_EQ(bl::limitScrollSpeed(m, 5.0f, 3.0), 5.0f);

  m.lastSampleTime = 3.0;
  EXPECT_NEAR(bl::limitScrollSpeed(m, 100.0f, 3.05), 50.0f, 1e-3f);
  // A pause of 0.1 s or more, a sample at or before the last one and a
  // sample without a timestamp count 1/60 s.
  for (double t : {3.2, 3.1, 3.0, 2.9, 0.0})
    EXPECT_NEAR(bl::limitScrollSpeed(m, 100.0f, t), 1000.0f / 60.0f, 1e-3f) << t;
}

TEST(KTMotionUtils, TrackVelocity)
{
  ScrollMotion m = motionWithLimit(1000.0f);
  bl::trackVelocity(m, 2.0f, 1.0);
  EXPECT_EQ(m.velocity, 0.0f);
  bl::trackVelocity(m, 2.0f, 1.02);
  EXPECT_NEAR(m.velocity, 100.0f, 1e-3f);
  bl::trackVelocity(m, 2.0f, 1.2);
  EXPECT_EQ(m.velocity, 0.0f);
  EXPECT_EQ(m.lastSampleTime, 1.2);
}

TEST(KTMotionUtils, TrackVelocityPooled)
{
  // A sample at 4.98 without movement, three deltas of 1 at 5.0 and one at
  // 5.05: the three pool, and at 5.05 they give 3 ÷ 0.05.
  ScrollMotion m = motionWithLimit(1000.0f);
  bl::trackVelocityPooled(m, 0.0f, 4.98);
  for (int i = 0; i < 3; ++i) bl::trackVelocityPooled(m, 1.0f, 5.0);
  EXPECT_EQ(m.velocity, 0.0f);
  EXPECT_EQ(m.pooledDelta, 3.0f);
  bl::trackVelocityPooled(m, 1.0f, 5.05);
  EXPECT_NEAR(m.velocity, 60.0f, 1e-3f);
  EXPECT_EQ(m.pooledDelta, 1.0f);

  // With a speed already tracked the new rate is averaged in: 1 ÷ 0.05 = 20.
  bl::trackVelocityPooled(m, 1.0f, 5.10);
  EXPECT_NEAR(m.velocity, (60.0f + 20.0f) * 0.5f, 1e-3f);

  // After a pause the speed starts again from 0.
  bl::trackVelocityPooled(m, 1.0f, 6.0);
  EXPECT_EQ(m.velocity, 0.0f);
}

TEST(KTMotionUtils, OverscrollStretch)
{
  ScrollMotion m;
  bl::addOverscroll(m, 4.0f);
  bl::addOverscroll(m, 4.0f);
  EXPECT_EQ(m.stretch, 0.0f);
  bl::addOverscroll(m, 4.0f);
  EXPECT_FLOAT_EQ(m.stretch, 0.6f);
  EXPECT_EQ(m.pooledOverscroll, 0.0f);

  struct Case
  {
    float amount;
    float result;
    float stretch;
  };
  const Case cases[] = {
      {-20.0f, -8.0f, 0.0f},  // crosses zero: the leftover comes back
      {-6.0f, 0.0f, 0.3f},    // absorbed, the stretch shrinks
      {8.0f, 0.0f, 1.0f},     // absorbed, the stretch grows
      {-12.0f, 0.0f, 0.0f},   // exactly to zero: absorbed
  };
  for (const Case& c : cases)
  {
    ScrollMotion s;
    s.stretch = 0.6f;
    s.stretchAccumulator = 12.0f;
    s.pooledOverscroll = 3.0f;
    EXPECT_FLOAT_EQ(bl::stretchScroll(s, c.amount), c.result) << c.amount;
    EXPECT_FLOAT_EQ(s.stretch, c.stretch) << c.amount;
    EXPECT_FLOAT_EQ(s.stretchAccumulator, 20.0f * c.stretch) << c.amount;
  }

  // A stretch below the start end (negative) absorbs input that deepens it.
  ScrollMotion below;
  bl::addOverscroll(below, -30.0f);
  EXPECT_FLOAT_EQ(below.stretch, -1.5f);
  EXPECT_EQ(bl::stretchScroll(below, -10.0f), 0.0f);
  EXPECT_FLOAT_EQ(below.stretch, -2.0f);
  EXPECT_FLOAT_EQ(bl::stretchScroll(below, 50.0f), 10.0f);
  EXPECT_EQ(below.stretch, 0.0f);
}
