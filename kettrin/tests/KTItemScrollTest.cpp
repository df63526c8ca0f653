#include "KTItemScroll.h"

#include <gtest/gtest.h>

#include <cmath>

using bl::ItemScroll;
using bl::ScrollAnimationResult;

namespace
{
// Both owners scale wheel and trackpad deltas by this many items per unit.
constexpr float kScale = -0.02f;
constexpr int kFrameMs = 16;

ItemScroll scrollAt(float position, int index, bool wrap = true)
{
  ItemScroll s;
  s.wrap = wrap;
  s.position = position;
  s.index = index;
  return s;
}

struct Settled
{
  int frames{0};
  int indexChange{0};
  bool springDone{false};
  bool springBackBegan{false};
};

// Runs frames until no fling or spring is left; at most ten seconds of them.
Settled runUntilIdle(ItemScroll& s, int n)
{
  Settled r;
  for (; r.frames < 625; ++r.frames)
  {
    const ScrollAnimationResult a = bl::animateItemScroll(s, kFrameMs, n);
    r.indexChange += a.indexChange;
    r.springDone = r.springDone || a.springDone;
    r.springBackBegan = r.springBackBegan || a.springBackBegan;
    if (!a.moving && s.wheelCountdown < 0) break;
  }
  return r;
}
}  // namespace

TEST(KTItemScroll, StepItems)
{
  struct Case
  {
    bool wrap;
    int n;
    float position;
    int index;
    float d;
    float position2;
    int index2;
    int change;
  };
  const Case cases[] = {
      {true, 10, 9.9f, 9, 0.25f, 0.15f, 0, -9},   // wraps past the end
      {true, 10, 9.6f, 0, 0.25f, 9.85f, 0, 0},    // just below 10 is item 0
      {true, 10, 0.1f, 0, -0.25f, 9.85f, 0, 0},   // wraps below 0
      {true, 10, 0.0f, 0, -1e-8f, 0.0f, 0, 0},    // a hair below 0 is 0, not 10
      {true, 10, 4.2f, 4, -0.25f, 3.95f, 4, 0},   // halves and more round up
      {true, 10, 4.2f, 4, -0.75f, 3.45f, 3, -1},  //
      {true, 10, 6.0f, -1, 0.25f, 0.25f, 0, 0},   // no item yet: from 0
      {false, 4, 1.0f, 1, 1.75f, 2.75f, 3, 2},    //
      {false, 4, 3.9f, 4, 0.25f, 4.0f, 4, 0},     // stops at the end
      {false, 4, 0.1f, 0, -0.25f, 0.0f, 0, 0},    // stops at the start
      {true, 0, 3.0f, 3, 0.25f, 3.0f, 3, 0},      // an empty list moves nothing
      {false, 0, 0.0f, 0, 0.25f, 0.0f, 0, 0},     //
  };
  for (const Case& c : cases)
  {
    ItemScroll s = scrollAt(c.position, c.index, c.wrap);
    const int change = bl::stepItems(s, c.d, kScale, c.n);
    EXPECT_NEAR(s.position, c.position2, 1e-5f) << c.position << " + " << c.d;
    EXPECT_EQ(s.index, c.index2) << c.position << " + " << c.d;
    EXPECT_EQ(change, c.change) << c.position << " + " << c.d;
  }
}

TEST(KTItemScroll, OverscrollPastTheEnds)
{
  // 0.15 item past 4 is 7.5 input units, below the 10 that show a stretch.
  ItemScroll s = scrollAt(3.9f, 4, false);
  bl::stepItems(s, 0.25f, kScale, 4);
  EXPECT_NEAR(s.motion.pooledOverscroll, -7.5f, 1e-4f);
  EXPECT_EQ(s.motion.stretch, 0.0f);

  // Another 0.25 item (12.5 units) makes 20 units of stretch.
  bl::stepItems(s, 0.25f, kScale, 4);
  EXPECT_FLOAT_EQ(s.motion.stretch, -1.0f);
  EXPECT_EQ(s.position, 4.0f);

  // Moving back first takes up the stretch, then the leftover scrolls.
  EXPECT_EQ(bl::stepItems(s, -0.1f, kScale, 4), 0);
  EXPECT_FLOAT_EQ(s.motion.stretch, -0.75f);
  EXPECT_EQ(s.position, 4.0f);
  EXPECT_EQ(bl::stepItems(s, -0.5f, kScale, 4), 0);
  EXPECT_EQ(s.motion.stretch, 0.0f);
  EXPECT_NEAR(s.position, 3.8f, 1e-5f);
}

TEST(KTItemScroll, AdvanceItem)
{
  struct Case
  {
    bool wrap;
    int n;
    int index;
    int k;
    int index2;
    float position2;
  };
  const Case cases[] = {
      {true, 10, 9, 1, 0, 5.0f},    //
      {true, 10, 0, -1, 9, 5.0f},   //
      {true, 10, 3, -23, 0, 5.0f},  //
      {true, 10, -1, 1, 0, -1.0f},  // from no item: the spring comes from −1
      {true, 10, -1, -1, 0, 1.0f},  //
      {false, 4, 4, 1, 4, 5.0f},    //
      {false, 4, 0, -1, 0, 5.0f},   //
      {true, 0, 2, 1, 2, 5.0f},     // an empty list: nothing to advance to
  };
  for (const Case& c : cases)
  {
    ItemScroll s = scrollAt(5.0f, c.index, c.wrap);
    bl::advanceItem(s, c.k, c.n);
    EXPECT_EQ(s.index, c.index2) << c.index << " + " << c.k;
    EXPECT_EQ(s.position, c.position2) << c.index << " + " << c.k;
  }
}

TEST(KTItemScroll, SettleRollsTheWayAsked)
{
  struct Case
  {
    int direction;
    int index;
    float position;
    float target;
  };
  const Case cases[] = {
      {1, 0, 9.8f, 10.0f},  // forward across the end
      {0, 0, 9.8f, 10.0f},  // the shorter way is forward too
      {-1, 0, 9.8f, 0.0f},  // backwards the long way round
      {1, 9, 0.2f, 9.0f},   // forward the long way round
      {0, 9, 0.2f, -1.0f},  // the shorter way is backwards
      {-1, 3, 3.4f, 3.0f},  //
      {1, 3, 3.4f, 13.0f},  //
  };
  for (const Case& c : cases)
  {
    ItemScroll s = scrollAt(c.position, c.index);
    bl::startSettle(s, c.direction, 10);
    EXPECT_EQ(s.motion.state, bl::Symbol("spring"));
    EXPECT_NEAR(s.motion.springTarget, c.target, 1e-5f) << c.direction << ", " << c.position;
    EXPECT_NEAR(s.motion.springStart, c.position - c.target, 1e-5f);
    // The spring ends with the position on the item, taken into 0 to 9.
    const Settled r = runUntilIdle(s, 10);
    EXPECT_TRUE(r.springDone);
    EXPECT_EQ(s.position, static_cast<float>(c.index));
    EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
  }
}

TEST(KTItemScroll, SettleTiming)
{
  // From 0.4 item off, the offset falls below 0.005 after ln 80 ÷ 12.5 ≈
  // 0.3506 s: in the 22nd frame of 16 ms (352 ms).
  ItemScroll s = scrollAt(2.4f, 2);
  bl::startSettle(s, 0, 10);
  for (int frame = 1; frame < 22; ++frame)
  {
    const ScrollAnimationResult a = bl::animateItemScroll(s, kFrameMs, 10);
    ASSERT_TRUE(a.moving);
    ASSERT_FALSE(a.springDone) << frame;
  }
  EXPECT_GT(s.position, 2.0f);
  const ScrollAnimationResult last = bl::animateItemScroll(s, kFrameMs, 10);
  EXPECT_TRUE(last.springDone);
  EXPECT_EQ(s.position, 2.0f);
  EXPECT_FALSE(bl::animateItemScroll(s, kFrameMs, 10).moving);
}

TEST(KTItemScroll, FlingsEndOnAnItem)
{
  // From 2.3 a fling of 1.5 items would end at 3.8: it is stretched to end
  // on item 4. One of 0.1 item would end at 2.4, nearest item 2 where it
  // started: it settles instead; so does a fling of no speed at all.
  struct Case
  {
    float v;
    bool flings;
    int end;
  };
  const Case cases[] = {
      {-368.93f, true, 4},  // flingDistance(368.93) × 0.02 = 1.5
      {368.93f, true, 1},   // the other way: 0.8, nearest 1
      {-46.15f, false, 2},  // flingDistance(46.15) × 0.02 = 0.1
      {0.0f, false, 2},     //
  };
  for (const Case& c : cases)
  {
    ItemScroll s = scrollAt(2.3f, 2);
    bl::startFling(s, c.v, kScale, 10);
    EXPECT_EQ(s.motion.state, c.flings ? bl::Symbol("fling") : bl::Symbol("spring")) << c.v;
    const Settled r = runUntilIdle(s, 10);
    EXPECT_FLOAT_EQ(s.position, static_cast<float>(c.end)) << c.v;
    EXPECT_EQ(s.index, c.end) << c.v;
    EXPECT_EQ(r.indexChange, c.end - 2) << c.v;
    EXPECT_TRUE(r.springDone) << c.v;
  }
}

TEST(KTItemScroll, FlingPastTheEndSpringsBack)
{
  // From 3.5 of 0..4 a fling of about 4.5 items runs into the end.
  ItemScroll s = scrollAt(3.5f, 4, false);
  bl::startFling(s, -1000.0f, kScale, 4);
  ASSERT_EQ(s.motion.state, bl::Symbol("fling"));
  bool sawStretch = false;
  Settled r;
  for (; r.frames < 200 && s.motion.state != bl::Symbol("inactive"); ++r.frames)
  {
    const ScrollAnimationResult a = bl::animateItemScroll(s, kFrameMs, 4);
    r.springBackBegan = r.springBackBegan || a.springBackBegan;
    r.springDone = r.springDone || a.springDone;
    sawStretch = sawStretch || s.motion.stretch != 0.0f;
    EXPECT_LE(s.position, 4.0f);
  }
  EXPECT_TRUE(r.springBackBegan);
  EXPECT_TRUE(sawStretch);
  EXPECT_TRUE(r.springDone);
  EXPECT_EQ(s.position, 4.0f);
  EXPECT_EQ(s.index, 4);
  EXPECT_EQ(s.motion.stretch, 0.0f);
}

TEST(KTItemScroll, ScrollEndSpringsBackFromAStretch)
{
  ItemScroll s = scrollAt(4.0f, 4, false);
  bl::addOverscroll(s.motion, -100.0f);
  ASSERT_FLOAT_EQ(s.motion.stretch, -5.0f);
  s.motion.velocity = 300.0f;
  s.wheelCountdown = 120;
  bl::observeScrollEnd(s, kScale, 4);
  EXPECT_TRUE(s.springingBack);
  EXPECT_EQ(s.wheelCountdown, -1);
  EXPECT_EQ(s.motion.springStart, -5.0f);
  EXPECT_EQ(s.motion.springVelocity, 300.0f);

  // The stretch follows the spring until it is below 1, then clears.
  float lastStretch = -5.0f;
  Settled r;
  for (; r.frames < 100 && s.motion.state == bl::Symbol("spring"); ++r.frames)
  {
    bl::animateItemScroll(s, kFrameMs, 4);
    if (s.motion.stretch != 0.0f) lastStretch = s.motion.stretch;
    EXPECT_FLOAT_EQ(s.motion.stretchAccumulator, 20.0f * s.motion.stretch);
  }
  EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
  EXPECT_EQ(s.motion.stretch, 0.0f);
  EXPECT_GE(std::fabs(lastStretch), 1.0f);
  EXPECT_EQ(s.position, 4.0f);
  EXPECT_FALSE(s.springingBack);
}

TEST(KTItemScroll, ScrollEndFlingsOrSettles)
{
  // A tracked speed above 1 flings; otherwise the position settles.
  ItemScroll fast = scrollAt(2.3f, 2);
  fast.motion.velocity = -368.93f;
  bl::observeScrollEnd(fast, kScale, 10);
  EXPECT_EQ(fast.motion.state, bl::Symbol("fling"));

  ItemScroll slow = scrollAt(2.3f, 2);
  slow.motion.velocity = 0.5f;
  bl::observeScrollEnd(slow, kScale, 10);
  EXPECT_EQ(slow.motion.state, bl::Symbol("spring"));
  EXPECT_EQ(slow.motion.springTarget, 2.0f);

  // With no current item there is nothing to settle onto: the motion stops
  // and the position stays where it is drawn.
  ItemScroll none = scrollAt(0.0f, -1);
  bl::observeScrollEnd(none, kScale, 10);
  EXPECT_EQ(none.motion.state, bl::Symbol("inactive"));
  runUntilIdle(none, 10);
  EXPECT_EQ(none.position, 0.0f);
  EXPECT_EQ(none.index, -1);
}

TEST(KTItemScroll, EmptyListsStaySound)
{
  // A wrapping list of no items has no positions to wrap into, and a fling
  // on it has no item to end on: every operation stops safely.
  for (bool wrap : {true, false})
  {
    ItemScroll s = scrollAt(0.0f, wrap ? -1 : 0, wrap);
    bl::startFling(s, 800.0f, kScale, 0);
    EXPECT_EQ(s.motion.state, bl::Symbol("fling"));
    runUntilIdle(s, 0);
    EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
    bl::startSettle(s, 1, 0);
    bl::advanceItem(s, 1, 0);
    s.motion.velocity = 500.0f;
    bl::observeScrollEnd(s, kScale, 0);
    runUntilIdle(s, 0);
    EXPECT_EQ(s.position, 0.0f) << wrap;
    EXPECT_EQ(s.index, wrap ? -1 : 0) << wrap;
    EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
  }
}

TEST(KTItemScroll, EnterInactiveStopsEverything)
{
  ItemScroll s = scrollAt(2.3f, 2, false);
  bl::startFling(s, 500.0f, kScale, 4);
  bl::addOverscroll(s.motion, 40.0f);
  s.springingBack = true;
  s.wheelCountdown = 100;
  bl::enterInactive(s);
  EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
  EXPECT_FALSE(s.springingBack);
  EXPECT_EQ(s.wheelCountdown, -1);
  EXPECT_EQ(s.motion.stretch, 0.0f);
  EXPECT_FALSE(bl::animateItemScroll(s, kFrameMs, 4).moving);
}

namespace
{
bl::GUIEvent trackpad(std::int8_t phase, double time, std::int8_t momentum = bl::kPhaseNone)
{
  bl::GUIEvent e;
  e.type = bl::kScrollEventType;
  e.scrollPhase = phase;
  e.momentumPhase = momentum;
  e.isPrecise = true;
  e.time = time;
  return e;
}

bl::GUIEvent wheel(double time)
{
  bl::GUIEvent e;
  e.type = bl::kScrollEventType;
  e.time = time;
  return e;
}
}  // namespace

TEST(KTItemScroll, TrackpadGestureFlingsOnFromWhereItWasLeft)
{
  ItemScroll s = scrollAt(2.0f, 2);
  double t = 10.0;
  EXPECT_FALSE(bl::scrollEvent(s, trackpad(bl::kPhaseBegan, t), 0.0f, kScale, 10).taken);
  EXPECT_EQ(s.motion.state, bl::Symbol("tracking"));
  // Five samples of −6.25 units 16 ms apart: 0.125 item each, upwards.
  int change = 0;
  for (int i = 0; i < 5; ++i)
  {
    t += 0.016;
    const bl::ScrollEventResult r = bl::scrollEvent(s, trackpad(bl::kPhaseChanged, t), -6.25f, kScale, 10);
    EXPECT_TRUE(r.taken);
    change += r.indexChange;
  }
  EXPECT_EQ(s.position, 2.625f);
  EXPECT_EQ(change, 1);
  // 6.25 units every 16 ms is 390.625 units per second, signed so that it
  // carries the position on upwards.
  EXPECT_NEAR(s.motion.velocity, -390.625f, 0.5f);

  t += 0.016;
  bl::scrollEvent(s, trackpad(bl::kPhaseEnded, t), 0.0f, kScale, 10);
  ASSERT_EQ(s.motion.state, bl::Symbol("fling"));
  const Settled r = runUntilIdle(s, 10);
  // flingDistance(390.625) × 0.02 ≈ 1.60 items on from 2.625 ends nearest 4.
  EXPECT_EQ(s.position, 4.0f);
  EXPECT_EQ(s.index, 4);
  EXPECT_EQ(r.indexChange, 1);
}

TEST(KTItemScroll, TrackpadEventsThatAreDroppedOrLimited)
{
  // The system's momentum after the fingers lift is ignored.
  ItemScroll s = scrollAt(2.0f, 2);
  bl::scrollEvent(s, trackpad(bl::kPhaseBegan, 1.0), 0.0f, kScale, 10);
  const bl::ScrollEventResult momentum =
      bl::scrollEvent(s, trackpad(bl::kPhaseNone, 1.02, bl::kPhaseChanged), -10.0f, kScale, 10);
  EXPECT_FALSE(momentum.taken);
  EXPECT_EQ(s.position, 2.0f);
  EXPECT_EQ(s.motion.state, bl::Symbol("tracking"));

  // A first sample may move at most 1000 ÷ 60 units, and any one event at
  // most a quarter item.
  const bl::ScrollEventResult big = bl::scrollEvent(s, trackpad(bl::kPhaseChanged, 1.04), -100.0f, kScale, 10);
  EXPECT_TRUE(big.taken);
  EXPECT_NEAR(s.position, 2.25f, 1e-6f);

  // A gesture cancelled forgets its speed and settles.
  bl::scrollEvent(s, trackpad(bl::kPhaseCancelled, 1.05), 0.0f, kScale, 10);
  EXPECT_EQ(s.motion.state, bl::Symbol("spring"));
  EXPECT_EQ(s.motion.springTarget, 2.0f);

  // A change that arrives while the spring runs, with no gesture begun,
  // is dropped.
  const float before = s.position;
  EXPECT_FALSE(bl::scrollEvent(s, trackpad(bl::kPhaseChanged, 1.06), -5.0f, kScale, 10).taken);
  EXPECT_EQ(s.position, before);
  EXPECT_EQ(s.motion.state, bl::Symbol("spring"));

  // A precise delta without phases is a wheel.
  ItemScroll w = scrollAt(2.0f, 2);
  bl::GUIEvent precise = wheel(1.0);
  precise.isPrecise = true;
  EXPECT_TRUE(bl::scrollEvent(w, precise, -5.0f, kScale, 10).taken);
  EXPECT_EQ(w.wheelCountdown, 250);
}

TEST(KTItemScroll, TrackpadPastTheEndStretchesAndSpringsBack)
{
  ItemScroll s = scrollAt(3.9f, 4, false);
  double t = 1.0;
  bl::scrollEvent(s, trackpad(bl::kPhaseBegan, t), 0.0f, kScale, 4);
  int began = 0;
  for (int i = 0; i < 6; ++i)
  {
    t += 0.016;
    began += bl::scrollEvent(s, trackpad(bl::kPhaseChanged, t), -10.0f, kScale, 4).overscrollBegan;
  }
  EXPECT_EQ(began, 1);
  EXPECT_EQ(s.position, 4.0f);
  // 0.1 of the first 0.2 item fits; the other 5.5 events × 10 units pass
  // the end: 55 units past the 10 that show nothing, at most.
  EXPECT_LT(s.motion.stretch, -2.0f);

  // A new gesture keeps the stretch; lifting springs it back to 0.
  const float stretch = s.motion.stretch;
  bl::scrollEvent(s, trackpad(bl::kPhaseBegan, t + 0.5), 0.0f, kScale, 4);
  EXPECT_EQ(s.motion.stretch, stretch);
  bl::scrollEvent(s, trackpad(bl::kPhaseEnded, t + 0.52), 0.0f, kScale, 4);
  EXPECT_TRUE(s.springingBack);
  const Settled r = runUntilIdle(s, 4);
  EXPECT_TRUE(r.springDone);
  EXPECT_EQ(s.motion.stretch, 0.0f);
  EXPECT_EQ(s.position, 4.0f);
}

TEST(KTItemScroll, WheelNotchSettlesAfterTheCountdown)
{
  // One notch moves 0.02 item down (wrapping below 0) and settles back on
  // item 0 once 250 ms have passed without another.
  ItemScroll s = scrollAt(0.0f, 0);
  const bl::ScrollEventResult r = bl::scrollEvent(s, wheel(3.0), 1.0f, kScale, 10);
  EXPECT_TRUE(r.taken);
  EXPECT_NEAR(s.position, 9.98f, 1e-5f);
  EXPECT_EQ(s.wheelCountdown, 250);
  for (int elapsed = 16; elapsed < 256; elapsed += 16)
  {
    EXPECT_FALSE(bl::animateItemScroll(s, 16, 10).moving);
    ASSERT_EQ(s.motion.state, bl::Symbol("inactive")) << elapsed;
  }
  bl::animateItemScroll(s, 16, 10);  // 256 ms: the countdown is below 0
  EXPECT_EQ(s.motion.state, bl::Symbol("spring"));
  EXPECT_EQ(s.wheelCountdown, -1);
  runUntilIdle(s, 10);
  EXPECT_EQ(s.position, 0.0f);
  EXPECT_EQ(s.index, 0);
}

TEST(KTItemScroll, FastWheelFlings)
{
  // Notches of 3 units every 10 ms: 300 units per second, at least 150, so
  // 80 ms after the last one (the countdown at 170) the wheel flings on.
  ItemScroll s = scrollAt(2.0f, 2);
  double t = 5.0;
  for (int i = 0; i < 6; ++i, t += 0.01) bl::scrollEvent(s, wheel(t), -3.0f, kScale, 10);
  EXPECT_NEAR(s.motion.velocity, -300.0f, 1.0f);
  EXPECT_NEAR(s.position, 2.36f, 1e-5f);
  for (int frame = 0; frame < 4; ++frame)
  {
    bl::animateItemScroll(s, 16, 10);
    ASSERT_EQ(s.motion.state, bl::Symbol("inactive")) << frame;
  }
  bl::animateItemScroll(s, 16, 10);  // 80 ms
  EXPECT_EQ(s.motion.state, bl::Symbol("fling"));
  runUntilIdle(s, 10);
  // flingDistance(300) × 0.02 ≈ 1.18 items on from 2.36 ends nearest 4.
  EXPECT_EQ(s.position, 4.0f);

  // A wheel event stops a running fling at once.
  bl::startFling(s, -300.0f, kScale, 10);
  bl::scrollEvent(s, wheel(9.0), -1.0f, kScale, 10);
  EXPECT_EQ(s.motion.state, bl::Symbol("inactive"));
  EXPECT_EQ(s.wheelCountdown, 250);
}

TEST(KTItemScroll, StepModeMovesOneItemPerEvent)
{
  struct Case
  {
    bool wrap;
    int n;
    int index;
    float delta;
    int index2;
    int change;
    float target;
  };
  const Case cases[] = {
      {false, 4, 2, -0.1f, 3, 1, 3.0f},    // any delta is one item
      {false, 4, 2, 40.0f, 1, -1, 1.0f},   //
      {false, 4, 4, -5.0f, 4, 0, 4.0f},    // stops at the end
      {true, 10, 9, -1.0f, 0, -9, 10.0f},  // rolls forward across the end
      {true, 10, 0, 1.0f, 9, 9, -1.0f},    // and backward
      {true, 10, -1, -1.0f, 0, 1, 0.0f},   // from no item: comes from −1
      {true, 0, 3, -1.0f, 3, 0, 0.0f},     // an empty list: nothing moves
  };
  for (const Case& c : cases)
  {
    ItemScroll s = scrollAt(static_cast<float>(std::max(c.index, 0)), c.index, c.wrap);
    s.stepMode = true;
    const bl::ScrollEventResult r = bl::scrollEvent(s, wheel(1.0), c.delta, kScale, c.n);
    EXPECT_EQ(r.taken, c.n > 0 || !c.wrap) << c.index << " " << c.delta;
    EXPECT_EQ(s.index, c.index2) << c.index << " " << c.delta;
    EXPECT_EQ(r.indexChange, c.change) << c.index << " " << c.delta;
    EXPECT_EQ(s.wheelCountdown, -1);
    if (c.index2 != c.index)
    {
      ASSERT_EQ(s.motion.state, bl::Symbol("spring"));
      EXPECT_EQ(s.motion.springTarget, c.target);
      runUntilIdle(s, c.n);
      EXPECT_EQ(s.position, static_cast<float>(c.index2));
    }
  }

  // A zero delta in step mode moves nothing but starts the countdown.
  ItemScroll still = scrollAt(1.0f, 1, false);
  still.stepMode = true;
  EXPECT_TRUE(bl::scrollEvent(still, wheel(1.0), 0.0f, kScale, 4).taken);
  EXPECT_EQ(still.position, 1.0f);
  EXPECT_EQ(still.wheelCountdown, 250);
}
