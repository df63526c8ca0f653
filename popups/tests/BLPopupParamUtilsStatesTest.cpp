#include "BLPopupParamUtils.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTMotionUtils.h"
#include "KTPanel.h"
#include "ParamPopupBench.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using popuptest::addresses;
using popuptest::description;
using popuptest::expectRect;
using popuptest::kTol;
using popuptest::ParamBench;
using popuptest::Strings;

// -------------------------------------------------------------------- states

TEST(PopupParamUtilsStates, TheHoldRingClosesInThenTheSpringOpens)
{
  ParamBench b;
  b.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 1, 2.25f, 2.25f).toValue());
  b.state("pre_open");
  EXPECT_EQ(b.popup->getBounds(), Rect(1.5f, 2.5f, 1, 1));  // the 1 × 1 square about the target
  EXPECT_TRUE(b.popup->drawHold);
  EXPECT_FALSE(b.popup->drawBody);
  b.step(1000);
  EXPECT_FLOAT_EQ(b.popup->ringPhase, 0.5f);
  b.step(1000);
  EXPECT_FLOAT_EQ(b.popup->ringPhase, 0.0f);
  EXPECT_EQ(b.current(), "pre_open");
  b.step(1);
  EXPECT_EQ(b.current(), "opening");

  // Opening vector (2, 3) − (5.125, 2.125): bounds grown for the spring's
  // overshoot.
  const Vec2 ov = b.popup->openOffset;
  EXPECT_NEAR(ov.x(), -3.125f, kTol);
  const float grow = std::hypot(ov.x(), ov.y()) * bl::dampedOscillatorOvershoot(0.9f) + 0.25f;
  expectRect(b.popup->getBounds(), Rect(1.5f - grow, 1 - grow, 4.75f + 2 * grow, 2.5f + 2 * grow), "bounds");
  // |ov| = 3.24: the spring is within 1/64 after ln(64 × 3.24) / 18 = 295 ms.
  int t = 0;
  while (b.current() == "opening" && t < 1000)
  {
    b.step(16);
    t += 16;
  }
  EXPECT_EQ(t, 304);
  EXPECT_EQ(b.popup->animatedContent, Rect(4, 1, 2.25f, 2.25f));
  EXPECT_FLOAT_EQ(b.popup->opacity, 1.0f);
}

TEST(PopupParamUtilsStates, ANearTargetOpensAfter251Ms)
{
  ParamBench b;
  // The target's centre 0.5 from the content's: settled well before 251 ms.
  b.set("target_bounds", Rect(4.125f, 1.625f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 1, 2.25f, 2.25f).toValue());
  b.state("pre_open");
  b.state("opening");
  for (int t = 16; t <= 240; t += 16)
  {
    b.step(16);
    EXPECT_EQ(b.current(), "opening") << t;
  }
  b.step(16);  // 256
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsStates, EachOpeningStartsOnItsStartPageOverAFreshStack)
{
  ParamBench b;
  b.set("start_page", Value("locks"));
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(b.popup->currentPage, Path("menu/locks"));
  EXPECT_EQ(b.popup->pageStack, (std::vector<Path>{Path("menu/home"), Path("menu/locks")}));
  EXPECT_EQ(b.child("menu/locks")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 0);
  b.say("do/back");
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));

  // Closed and opened again on the home page: one page, not the old ones.
  b.say("do/close");
  for (int i = 0; i < 10; ++i) b.step(16);
  EXPECT_EQ(b.current(), "closed");
  EXPECT_EQ(b.popup->getIntProperty(Path("number_entry")), 0);
  b.set("start_page", Value("home"));
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(b.popup->pageStack, std::vector<Path>{Path("menu/home")});
}

TEST(PopupParamUtilsStates, TheBounceClockRunsOnAndTheRingRipplesWhileOpen)
{
  ParamBench b;
  b.open(ParamBench::kTarget, ParamBench::kContent);
  // Never reset: it counts every frame since the popup was made.
  const int clock = b.popup->bounceClock;
  b.step(1000);
  EXPECT_EQ(b.popup->bounceClock, clock + 1000);
  EXPECT_NEAR(b.popup->ringPhase, std::fmod(2.0f * (clock + 1000) / 4000.0f, 1.0f), kTol);
  // Without "bounce_popups" the panel keeps still.
  EXPECT_EQ(b.popup->bounceAngle, 0.0f);
  b.step(4000 - b.popup->bounceClock);
  EXPECT_EQ(b.popup->bounceClock, 4000);
  b.step(1);
  EXPECT_EQ(b.popup->bounceClock, 1);
}

// A popup opened on (2, 3) with its content at (4, 1), then moved to the
// target (5, 6)–(6, 7) with its content at (6, 2).
struct MovingBench : ParamBench
{
  static constexpr Rect kNextTarget{5, 6, 1, 1};
  static constexpr Rect kNextContent{6, 2, 2.25f, 2.25f};

  MovingBench()
  {
    set("float_side", Value("left"));
    open(kTarget, kContent);
  }
  void move(Rect target = kNextTarget, Rect content = kNextContent, const char* side = "bottom")
  {
    set("move_target_bounds", target.toValue());
    set("move_content_bounds", content.toValue());
    set("move_float_side", Value(side));
    state("moving");
  }
  // Frames until the state leaves "moving"; every message of those frames.
  bl::MessageList untilSettled(int* ms = nullptr)
  {
    bl::MessageList all;
    int t = 0;
    while (current() == "moving" && t < 3000)
    {
      for (Message& m : step(16)) all.push_back(m);
      t += 16;
    }
    if (ms) *ms = t;
    return all;
  }
};

TEST(PopupParamUtilsStates, AMoveRunsTheStemThenThePanelAndReportsOnce)
{
  MovingBench b;
  b.move();
  EXPECT_EQ(b.current(), "moving");
  // d = (5.5, 6.5) − (2, 3) = (3.5, 3.5); sag 0.25 |d| + 0.5 |d.y|.
  const float sag = 0.25f * std::hypot(3.5f, 3.5f) + 0.5f * 3.5f;
  EXPECT_NEAR(b.popup->sag.y(), sag, kTol);
  // The toss leans away from the old side ("left": positive).
  EXPECT_FLOAT_EQ(b.popup->tossTarget, 0.05f);
  EXPECT_EQ(b.popup->targetBounds, MovingBench::kNextTarget);
  EXPECT_EQ(b.popup->getProperty(Path("content_bounds")), MovingBench::kNextContent.toValue());
  // The bounds hold the old and new places and the arc's lowest point.
  const Rect bounds = b.popup->getBounds();
  EXPECT_LE(bounds.y(), 1.0f);
  EXPECT_GE(bounds.bottom(), (3.0f + 6.5f) / 2 + sag + 0.5f);

  b.step(64);
  // p = 1 − (64 / 125 − 1)²; the point on the arc; the panel still where it was.
  const float p = 1.0f - (64.0f / 125.0f - 1.0f) * (64.0f / 125.0f - 1.0f);
  EXPECT_NEAR(b.popup->targetCenter.x(), 2 + 3.5f * p, 1e-4f);
  EXPECT_NEAR(b.popup->targetCenter.y(), 3 + 3.5f * p + 4 * p * (1 - p) * sag, 1e-4f);
  EXPECT_NEAR(b.popup->toss, 0.05f * p, 1e-6f);
  EXPECT_EQ(b.popup->animatedContent, Rect(4, 1, 2.25f, 2.25f));
  EXPECT_FALSE(b.popup->legArrived);
  // Every event is swallowed while moving, a press outside included.
  EXPECT_EQ(addresses(b.send(bl::makePointerEvent(bl::kDownEventType, Vec2(0.1f, 0.1f)))), Strings{"ack"});
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});

  b.step(64);  // 128: the stem has arrived
  EXPECT_TRUE(b.popup->legArrived);
  EXPECT_EQ(b.popup->targetCenter, Vec2(5.5f, 6.5f));
  EXPECT_EQ(b.popup->tossClock, 0);
  EXPECT_EQ(b.popup->stateTime, 0);
  // Arrived, it takes key actions again.
  EXPECT_TRUE(b.popup->readyForKeyAction());

  // The panel's spring (lagging by (−2, −1)) and the toss settle, then one
  // report.
  int ms = 0;
  const bl::MessageList during = b.untilSettled(&ms);
  for (const Message& m : during) EXPECT_NE(m.address, Path("do/popup_moved"));
  EXPECT_EQ(b.current(), "open");
  EXPECT_GE(ms, 256);  // the toss alone needs about 256 ms
  EXPECT_EQ(b.popup->animatedContent, MovingBench::kNextContent);
  EXPECT_EQ(b.popup->toss, 0.0f);
  EXPECT_FALSE(b.popup->readyForKeyAction());  // the report is held back
  const bl::MessageList next = b.step(16);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].address, Path("do/popup_moved"));
  EXPECT_TRUE(addresses(b.step(16)).empty());
}

TEST(PopupParamUtilsStates, AMoveDuringAnotherChainsOnAndReportsOnce)
{
  MovingBench b;
  b.move();
  b.step(128);
  b.step(32);  // the panel on its way
  const Vec2 reached = b.popup->targetCenter;
  const float tossTarget = b.popup->tossTarget;
  b.move(Rect(1, 5, 1, 1), Rect(2, 1, 2.25f, 2.25f), "right");
  EXPECT_TRUE(b.popup->chained);
  EXPECT_EQ(b.popup->legDuration, 62);
  EXPECT_EQ(b.popup->legStart, reached);
  EXPECT_EQ(b.popup->tossTarget, tossTarget);  // kept from the first leg
  EXPECT_EQ(b.popup->stateTime, 0);
  b.step(32);
  // 0.75 of the way at 31 ms of 62.
  const float p = 1.0f - (32.0f / 62.0f - 1.0f) * (32.0f / 62.0f - 1.0f);
  EXPECT_NEAR(b.popup->targetCenter.x(), reached.x() + (1.5f - reached.x()) * p, 1e-4f);
  const bl::MessageList messages = b.untilSettled();
  int reports = 0;
  for (const Message& m : messages) reports += m.address == Path("do/popup_moved");
  for (const Message& m : b.step(16)) reports += m.address == Path("do/popup_moved");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(b.popup->targetCenter, Vec2(1.5f, 5.5f));
}

TEST(PopupParamUtilsStates, AMoveWithoutSidewaysMotionDoesNotToss)
{
  MovingBench b;
  b.set("float_side", Value("top"));
  b.move(Rect(1.5f, 5.5f, 1, 1), Rect(4, 3, 2.25f, 2.25f), "top");
  EXPECT_EQ(b.popup->tossTarget, 0.0f);
  for (int i = 0; i < 60 && b.current() == "moving"; ++i)
  {
    b.step(16);
    EXPECT_EQ(b.popup->toss, 0.0f);
  }
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsStates, ACloseMidMoveLandsAtOnceAndReportsOnlyTheClose)
{
  MovingBench b;
  b.move();
  b.step(48);
  EXPECT_EQ(addresses(b.say("do/close")), Strings{"ack"});
  EXPECT_EQ(b.current(), "closing");
  EXPECT_EQ(b.popup->targetCenter, Vec2(5.5f, 6.5f));
  EXPECT_EQ(b.popup->animatedContent, MovingBench::kNextContent);
  EXPECT_EQ(b.popup->toss, 0.0f);
  EXPECT_EQ(b.popup->tossClock, -1);
  EXPECT_EQ(b.popup->ringPhase, 0.0f);
  Strings all;
  for (int i = 0; i < 12; ++i)
    for (const std::string& a : addresses(b.step(16))) all.push_back(a);
  EXPECT_EQ(all, Strings{"do/popup_closed"});
  EXPECT_EQ(b.current(), "closed");
}

TEST(PopupParamUtilsStates, ACancelledWaitFadesToClosed)
{
  ParamBench b;
  b.set("target_bounds", ParamBench::kTarget.toValue());
  b.state("pre_open");
  b.step(100);
  b.state("cancel");
  EXPECT_FALSE(b.popup->drawHold);
  b.state("closing");  // ignored while cancelled
  EXPECT_EQ(b.current(), "cancel");
  b.step(250);
  EXPECT_EQ(b.current(), "cancel");
  b.step(1);
  EXPECT_EQ(b.current(), "closed");
  EXPECT_EQ(addresses(b.step(16)), Strings{"do/popup_closed"});
}

// ------------------------------------------------------------------- drawing

TEST(PopupParamUtilsDrawing, RingPanelWithoutShadowAndThemedDials)
{
  ParamBench b;
  b.bench.theme.properties[Path("paper")] = Value({1.0f, 1.0f, 0.9f, 1.0f});
  b.set("indicator_color", Value({0.0f, 0.5f, 1.0f, 1.0f}));
  b.set("target_bounds", ParamBench::kTarget.toValue());
  b.set("content_bounds", ParamBench::kContent.toValue());
  b.state("pre_open");
  b.step(500);
  // Waiting: only the ring, radius 0.75 × 100 / 2, alpha (1 − 0.75)³.
  b.drawn();
  const auto circles = b.bench.canvas.argsOf("nvgCircle");
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_NEAR(circles[0][2], 37.5, 1e-4);
  const auto ring = b.bench.canvas.lastCall("nvgStrokeColor").args;
  EXPECT_NEAR(ring[3], 0.015625, 1e-6);
  EXPECT_EQ(ring[2], 1.0);
  EXPECT_EQ(b.bench.canvas.lastCall("nvgStrokeWidth").args[0], 100.0 / 32);
  EXPECT_TRUE(b.bench.canvas.argsOf("nvgRoundedRect").empty());

  b.state("opening");
  for (int i = 0; i < 40 && b.current() != "open"; ++i) b.step(16);
  b.step(0);
  b.popup->toss = 0.02f;
  b.drawn();
  // The panel and its outline only: no rings of a shadow.
  const auto panels = b.bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_GE(panels.size(), 2u);
  EXPECT_NEAR(panels[0][2], 225, 1e-3);
  EXPECT_EQ(panels[0][4], 1);                                           // 100 / 64 in whole pixels
  EXPECT_NEAR(b.bench.canvas.argsOf("nvgFillColor")[0][2], 0.9, 1e-6);  // paper
  // Rotated by the bounce and the toss.
  EXPECT_NEAR(b.bench.canvas.argsOf("nvgRotate")[0][0], b.popup->bounceAngle + 0.02f, 1e-6);
  // The four dials in the theme's mark (faint) and ink.
  for (const char* dial : {"menu/lfo/rate", "menu/lfo/ratio", "menu/lfo/amount", "menu/learn/amount"})
  {
    EXPECT_EQ(b.child(dial)->getProperty(Path("color")), Value({0.15f, 0.15f, 0.2f, 0.3f})) << dial;
    EXPECT_EQ(b.child(dial)->getProperty(Path("indicator")), Value({0.1f, 0.1f, 0.1f, 1.0f})) << dial;
  }

  // Closed: nothing at all.
  b.say("do/close");
  for (int i = 0; i < 10; ++i) b.step(16);
  EXPECT_TRUE(b.drawn().empty());
}

TEST(PopupParamUtilsDrawing, RateOrRatioByTheSync)
{
  ParamBench b;
  auto* sync = b.child("menu/lfo/sync");
  bl::setParameterInfo(sync->params, Path("*/lfo/sync"), description({{"range", Value({0.0f, 1.0f})}}));
  struct Case
  {
    float sync;
    int rate;
  };
  for (const Case& c : {Case{0.0f, 1}, Case{0.49f, 1}, Case{0.5f, 0}, Case{1.0f, 0}})
  {
    sync->handleMessage(Message(Path("set_param/*/lfo/sync"), Value(c.sync)), nullptr);
    b.step(16);
    EXPECT_EQ(b.child("menu/lfo/rate")->getIntProperty(Path("visible")), c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/rate_label")->getIntProperty(Path("visible")), c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/ratio")->getIntProperty(Path("visible")), 1 - c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/ratio_label")->getIntProperty(Path("visible")), 1 - c.rate) << c.sync;
  }
}

TEST(PopupParamUtilsDrawing, ChildrenAreResizedOnlyWhenTheViewSizeChanged)
{
  struct CountingChild : bl::Widget
  {
    using bl::Widget::Widget;
    void resize(bl::DrawContext) override { ++resizes; }
    int resizes{0};
  };
  ParamBench b;
  auto* child = b.popup->getWidgets().add_unique<CountingChild>(Path("menu/home/counting"), {{"visible", 1}});
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(child->resizes, 1);  // the first layout, every frame after it the same size
  b.popup->resizeSubviews(ParamBench::kContent);
  b.step(16);
  EXPECT_EQ(child->resizes, 1);
  EXPECT_FALSE(b.popup->childResizePending);
  b.bench.coords.viewSizeInPixels = Vec2(1200, 840);
  b.step(16);  // no layout since: nothing
  EXPECT_EQ(child->resizes, 1);
  b.popup->resizeSubviews(ParamBench::kContent);
  b.step(16);
  EXPECT_EQ(child->resizes, 2);
}
}  // namespace
