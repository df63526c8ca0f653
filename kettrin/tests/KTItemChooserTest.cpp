#include "KTItemChooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "KTFiles.h"
#include "KTWidgetTestView.h"

using bl::GUIEvent;
using bl::ItemChooser;
using bl::LockBadgeTrigger;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::PopupTrigger;
using bl::PropertyTree;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using bl::Widget;
using bl::WidgetProperties;
using kttest::describe;
using kttest::DrawBench;
using kttest::text;
using kttest::WidgetHarness;

namespace
{
std::vector<std::string> addresses(const MessageList& messages)
{
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(text(m.address));
  return out;
}

// The eight request messages and the request, as describe() writes them,
// for a widget with the default indicator and side.
std::vector<std::string> requestFor(const char* popup, const char* bounds, const char* click, const char* page,
                                    int open, const std::string& param = "osc/pitch")
{
  return {"set_prop/learn_param 0 " + param,
          std::string("do/set_popup_widget 0 ") + popup,
          "do/set_popup_prop/indicator_color 0 [0.8, 0.8, 0.8, 1]",
          "do/set_popup_prop/modal_param 0 " + param,
          std::string("do/set_popup_prop/target_bounds 0 ") + bounds,
          std::string("do/set_popup_prop/target_click_position 0 ") + click,
          "do/set_popup_prop/float_side 0 bottom",
          std::string("do/set_popup_prop/start_page 0 ") + page,
          "do/request_popup 0 " + std::to_string(open)};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

GUIEvent pointer(bl::Symbol type, Vec2 gridPosition, std::uint32_t modifiers = 0)
{
  GUIEvent e = bl::makePointerEvent(type, gridPosition, modifiers);
  return e;
}

const std::vector<std::string> kCancel{"do/cancel_popup 0 [undefined]"};
}  // namespace

// ---- Popup trigger

TEST(PopupTrigger, APlainPressAsksForADelayedPopupThatOnlyALongHoldKeeps)
{
  const Widget widget({{"param", "osc/pitch"}, {"bounds", Rect(2, 1, 1, 1).toValue()}});
  struct Case
  {
    float heldMs;
    bool taken;
  };
  for (const Case c : {Case{500, false}, Case{1999, false}, Case{2000, true}, Case{2500, true}})
  {
    PopupTrigger trigger;
    MessageList replies;
    const GUIEvent down = pointer(bl::kDownEventType, Vec2(2.5f, 1.5f));
    trigger.onDown(widget, replies, down, Vec2(250, 150), "param_popup");
    EXPECT_EQ(describe(replies), requestFor("param_popup", "[2, 1, 1, 1]", "[2.5, 1.5]", "home", 0));

    replies.clear();
    trigger.elapsedMs = c.heldMs;
    EXPECT_EQ(trigger.onUp(widget, replies, pointer(bl::kUpEventType, Vec2(2.5f, 1.5f)), true, "param_popup"), c.taken)
        << c.heldMs;
    // The release always cancels a request still pending.
    EXPECT_EQ(describe(replies), kCancel);
    EXPECT_FALSE(trigger.active);
  }
}

TEST(PopupTrigger, MovingMoreThanThreePixelsCancelsOnce)
{
  const Widget widget(WidgetProperties{{"param", "osc/pitch"}});
  PopupTrigger trigger;
  MessageList replies;
  trigger.onDown(widget, replies, pointer(bl::kDownEventType, Vec2()), Vec2(100, 100), "param_popup");
  replies.clear();

  trigger.onDrag(replies, Vec2(103, 100));
  EXPECT_TRUE(replies.empty()) << "exactly 3 pixels keeps the request";
  trigger.onDrag(replies, Vec2(100, 104));
  EXPECT_EQ(describe(replies), kCancel);
  trigger.onDrag(replies, Vec2(140, 140));
  trigger.onDrag(replies, Vec2(100, 100));
  EXPECT_EQ(replies.size(), 1u);

  // Moved away, a long hold is still no popup gesture.
  replies.clear();
  trigger.elapsedMs = 3000;
  EXPECT_FALSE(trigger.onUp(widget, replies, pointer(bl::kUpEventType, Vec2()), true, "param_popup"));
  EXPECT_EQ(describe(replies), kCancel);
}

TEST(PopupTrigger, ControlClicksOpenAtOnceAndCommandClicksAreLeftToTheOwner)
{
  const Widget widget({{"param", "osc/pitch"}, {"bounds", Rect(0, 0, 1, 1).toValue()}});
  struct Case
  {
    std::uint32_t modifiers;
    bool inside;
    bool taken;
    std::vector<std::string> onRelease;
  };
  const std::vector<Case> cases{
      {bl::kControlModifier, true, true, requestFor("param_popup", "[0, 0, 1, 1]", "[0.5, 0.5]", "home", 1)},
      {32, true, true, requestFor("param_popup", "[0, 0, 1, 1]", "[0.5, 0.5]", "home", 1)},
      {bl::kControlModifier, false, false, kCancel},
      {bl::kCommandModifier, true, false, kCancel},
      {bl::kCommandModifier | bl::kControlModifier, true, true,
       requestFor("param_popup", "[0, 0, 1, 1]", "[0.5, 0.5]", "home", 1)},
  };
  for (const Case& c : cases)
  {
    PopupTrigger trigger;
    MessageList replies;
    trigger.onDown(widget, replies, pointer(bl::kDownEventType, Vec2(0.5f, 0.5f), c.modifiers), Vec2(50, 50),
                   "param_popup");
    EXPECT_TRUE(replies.empty()) << "modifiers " << c.modifiers;
    const bool taken = trigger.onUp(widget, replies, pointer(bl::kUpEventType, Vec2(0.5f, 0.5f), c.modifiers), c.inside,
                                    "param_popup");
    EXPECT_EQ(taken, c.taken) << "modifiers " << c.modifiers;
    EXPECT_EQ(describe(replies), c.onRelease) << "modifiers " << c.modifiers;
  }
}

TEST(PopupTrigger, RequestsCarryTheWidgetsOwnIndicatorAndSide)
{
  const Widget widget({{"param", "filter/cutoff/lfo"},
                       {"bounds", Rect(1, 2, 3, 4).toValue()},
                       {"indicator", "mark"},
                       {"float_side", "left"}});
  MessageList replies;
  PopupTrigger::sendRequestDetails(widget, replies, pointer(bl::kUpEventType, Vec2(1, 2)), "param_popup", "lfo");
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[0].value, Value("filter/cutoff/lfo"));
  EXPECT_EQ(replies[2].value, Value("mark"));
  EXPECT_EQ(replies[3].value, Value("filter/cutoff/lfo"));
  EXPECT_EQ(replies[6].value, Value("left"));
  EXPECT_EQ(replies[7].value, Value("lfo"));
  for (const Message& m : replies) EXPECT_EQ(m.flags, 0u);
}

// ---- Lock badge

TEST(LockBadge, SitsAtTheTopCentreAndIsHitWithinItsRadius)
{
  DrawBench bench(40.0f);
  const Widget widget({{"bounds", Rect(2, 3, 1, 1).toValue()}});
  const bl::LockBadgeDot dot = bl::lockBadgeDot(bench.dc(), Rect(0, 0, 40, 40));
  // Shadow 40 × 0.125 = 5; radius min(min(40, 40) × 0.5 − 5, 5) = 5.
  EXPECT_FLOAT_EQ(dot.shadow, 5.0f);
  EXPECT_FLOAT_EQ(dot.radius, 5.0f);
  EXPECT_EQ(dot.center, Vec2(20, 10));

  LockBadgeTrigger trigger;
  struct Case
  {
    Vec2 offsetPx;  // from the badge's centre
    bool hit;
  };
  for (const Case c :
       {Case{{0, 0}, true}, Case{{5, 0}, true}, Case{{0, -5}, true}, Case{{5.1f, 0}, false}, Case{{4, 4}, false}})
  {
    const Vec2 grid(2 + (20 + c.offsetPx.x()) / 40, 3 + (10 + c.offsetPx.y()) / 40);
    EXPECT_EQ(trigger.hit(bench.dc(), widget, grid), c.hit) << c.offsetPx;
  }

  // Too small for a badge: none is drawn and none is hit.
  const Widget tiny({{"bounds", Rect(0, 0, 0.25f, 0.25f).toValue()}});
  EXPECT_EQ(bl::lockBadgeDot(bench.dc(), Rect(0, 0, 10, 10)).radius, 0.0f);
  EXPECT_FALSE(trigger.hit(bench.dc(), tiny, Vec2(0.125f, 0.1f)));
  bench.draw(const_cast<Widget&>(tiny));
  bl::drawLockBadge(bench.dc(), Rect(0, 0, 10, 10), false);
  EXPECT_TRUE(bench.canvas.calls().empty());
}

TEST(LockBadge, DrawsShadowDiscAndPadlockAndSinksWhenPressed)
{
  DrawBench bench(40.0f);
  bl::drawLockBadge(bench.dc(), Rect(0, 0, 40, 40), true);
  // Pressed: it sinks by min(5, 40 × 0.02) = 0.8 and its shadow shrinks to
  // 4.2, drawn 4 rings wide.
  const auto circles = bench.canvas.argsOf("nvgCircle");
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_DOUBLE_EQ(circles[0][0], 20);
  EXPECT_NEAR(circles[0][1], 10.8, 1e-5);
  EXPECT_DOUBLE_EQ(circles[0][2], 5);
  // Shadow rings first: 0.25 × (1 − i / 4)³ gives 0.25, 0.105 and 0.031;
  // the fourth, 0.004, is too faint. Then the padlock's body.
  const auto rounded = bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_EQ(rounded.size(), 4u);
  EXPECT_NEAR(rounded[0][0], 15, 1e-5);
  EXPECT_NEAR(rounded[0][1], 5.8, 1e-5);
  EXPECT_NEAR(rounded[0][2], 10, 1e-5);
  EXPECT_NEAR(rounded[2][2], 10 + 2 * 2, 1e-5);
  EXPECT_NEAR(rounded[3][0], 20 - 2.5, 1e-5);
  EXPECT_NEAR(rounded[3][1], 10.8 - 0.875, 1e-5);
  EXPECT_NEAR(rounded[3][2], 5, 1e-5);
  EXPECT_NEAR(rounded[3][3], 4.375, 1e-5);
  // The shackle arcs over the top, clockwise on the screen.
  const auto arcs = bench.canvas.argsOf("nvgArc");
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_NEAR(arcs[0][1], 10.8 - 3.5 + 1.25, 1e-5);
  EXPECT_NEAR(arcs[0][2], 1.25, 1e-5);
  EXPECT_NEAR(arcs[0][3], std::numbers::pi, 1e-6);
  EXPECT_EQ(arcs[0][5], NVG_CW);
  // The disc in the default badge colour, the padlock in "mark".
  const auto fills = bench.canvas.argsOf("nvgFillColor");
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_NEAR(fills[0][0], 0.92, 1e-6);
  EXPECT_NEAR(fills[1][2], 0.2, 1e-6);
}

TEST(LockBadge, AReleaseOnTheBadgeOpensTheLocksPage)
{
  DrawBench bench(40.0f);
  const Widget widget({{"param", "osc/pitch"}, {"bounds", Rect(0, 0, 1, 1).toValue()}});
  const Vec2 onBadge(0.5f, 0.25f);
  const Vec2 off(0.5f, 0.9f);
  LockBadgeTrigger trigger;
  MessageList replies;

  EXPECT_FALSE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kDownEventType, off), "param_popup"));
  EXPECT_FALSE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kUpEventType, off), "param_popup"));
  EXPECT_TRUE(replies.empty());

  EXPECT_TRUE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kDownEventType, onBadge), "param_popup"));
  EXPECT_EQ(addresses(replies), std::vector<std::string>{"ack"});
  EXPECT_TRUE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kDragEventType, off), "param_popup"));
  EXPECT_TRUE(trigger.pressed);
  EXPECT_FALSE(trigger.over);
  replies.clear();
  EXPECT_TRUE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kUpEventType, onBadge), "param_popup"));
  EXPECT_EQ(describe(replies), requestFor("param_popup", "[0, 0, 1, 1]", "[0.5, 0.25]", "locks", 1));
  EXPECT_FALSE(trigger.pressed);

  // Released off the badge: taken, but nothing asked for.
  replies.clear();
  trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kDownEventType, onBadge), "param_popup");
  EXPECT_TRUE(trigger.processEvent(widget, replies, bench.dc(), pointer(bl::kUpEventType, off), "param_popup"));
  EXPECT_EQ(addresses(replies), std::vector<std::string>{"ack"});
}

// ---- Item chooser

namespace
{
// A chooser for "osc/wave" at (1, 3, 3, 1) in a 100-pixel grid: its left
// arrow covers grid x 1 to 1.3, its right arrow 3.7 to 4, the centre lies
// between; the arrows span y 3.125 to 3.875.
constexpr float kLeftX = 1.15f;
constexpr float kRightX = 3.85f;
constexpr float kCentreX = 2.5f;
constexpr float kRowY = 3.5f;

const char* const kFiveWaves = "sine/tri/saw/square/noise";

// listItems: the "listitems" of the parameter's list description; "" gives a
// description without units, null none at all.
struct ChooserRig
{
  explicit ChooserRig(WidgetProperties extra = {}, const char* listItems = kFiveWaves)
  {
    if (listItems && *listItems)
      bl::setParameterInfo(h.store, Path("osc/wave"),
                           PropertyTree{{"name", "osc/wave"}, {"units", "list"}, {"listitems", listItems}});
    else if (listItems)
      bl::setParameterInfo(h.store, Path("osc/wave"), PropertyTree{{"name", "osc/wave"}});
    extra.insert(extra.begin(), {"param", "osc/wave"});
    extra.insert(extra.begin(), {"bounds", Rect(1, 3, 3, 1).toValue()});
    chooser = h.add<ItemChooser>("chooser", extra);
    h.start();
  }

  // The processor's value reaches the chooser; binding again, as a rescan
  // does, makes it the last value sent.
  void seed(const Value& value)
  {
    h.view->enqueueMessage(Message(Path("set_param/osc/wave"), value, 4));
    h.frame();
    h.view->connectWidgetsToParameters(h.store);
    h.frames(20);
    h.take();
  }

  // The "set_param" messages of the frames so far, described.
  std::vector<std::string> sent()
  {
    std::vector<Message> params;
    for (const Message& m : h.take())
      if (text(m.address).starts_with("set_param")) params.push_back(m);
    return describe(params);
  }

  MessageList event(bl::Symbol type, Vec2 grid, std::uint32_t modifiers = 0)
  {
    return h.send(*chooser, pointer(type, grid, modifiers));
  }

  // Two quick moves of 20 pixels upward, 10 ms apart, released outside the
  // arrows: 2000 pixels per second, capped at 1000, fling 2.27 items onward
  // from 0.4, to end on item 3.
  void flingUpwards()
  {
    h.pushTimed(bl::kDownEventType, kCentreX, kRowY, 1.00);
    h.pushTimed(bl::kDragEventType, kCentreX, 3.3f, 1.01);
    h.pushTimed(bl::kDragEventType, kCentreX, 3.1f, 1.02);
    h.pushTimed(bl::kUpEventType, kCentreX, 3.1f, 1.02);
  }

  void addItem(const char* label, const Value& value, std::uint32_t flags = 0)
  {
    chooser->handleMessage(Message(Path(Path("do/add_item"), bl::runtimePath(label)), value, flags), nullptr);
  }

  WidgetHarness h;
  ItemChooser* chooser{nullptr};
};

std::string param(int flags, const std::string& value)
{
  return "set_param/osc/wave " + std::to_string(flags) + " " + value;
}
}  // namespace

TEST(ItemChooser, ArrowsAndCentreClicksStepAndWrap)
{
  struct Case
  {
    int start;
    float x;
    int expected;
  };
  for (const Case c : {Case{0, kRightX, 1}, Case{4, kRightX, 0}, Case{0, kLeftX, 4}, Case{3, kLeftX, 2},
                       Case{4, kCentreX, 0}, Case{1, kCentreX, 2}})
  {
    ChooserRig rig;
    rig.seed(Value(static_cast<float>(c.start)));
    rig.h.click(c.x, kRowY);
    rig.h.frames(20);
    EXPECT_EQ(rig.sent(),
              (std::vector<std::string>{param(1, std::to_string(c.start)), param(2, std::to_string(c.expected))}))
        << c.start << " at x " << c.x;
    EXPECT_EQ(rig.chooser->itemScroll.index, c.expected);
  }
}

TEST(ItemChooser, QuickClicksAreHeldBackAndMerged)
{
  ChooserRig rig;
  rig.seed(Value(0.0f));
  // First click: both messages go at once; the change restarts the 250 ms
  // interval when (1, flags 2) goes out.
  rig.h.down(kRightX, kRowY);
  rig.h.up(kRightX, kRowY);
  rig.h.frame(10);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "0"), param(2, "1")}));
  int sinceSent = 10;
  rig.h.frames(9, 10);
  sinceSent += 90;

  // 100 ms later the second click's (1, flags 1) and (2, flags 2) wait and
  // merge into (2, flags 3), sent at the frame 250 ms after (1, flags 2).
  rig.h.down(kRightX, kRowY);
  rig.h.up(kRightX, kRowY);
  std::vector<std::string> got;
  while (got.empty() && sinceSent < 1000)
  {
    rig.h.frame(10);
    sinceSent += 10;
    got = rig.sent();
  }
  EXPECT_EQ(sinceSent, 250);
  EXPECT_EQ(got, std::vector<std::string>{param(3, "2")});
  rig.h.frames(30, 10);
  EXPECT_TRUE(rig.sent().empty());
}

TEST(ItemChooser, ASingleItemNeverStepsOrOpensTheBrowser)
{
  ChooserRig rig({{"popup", "browser"}}, "only");
  rig.seed(Value(0.0f));
  for (const float x : {kLeftX, kCentreX, kRightX})
  {
    rig.h.click(x, kRowY);
    rig.h.frames(20);
    EXPECT_EQ(describe(rig.h.take()), (std::vector<std::string>{param(1, "0"), param(2, "0")})) << x;
  }
  // A drag does not step either.
  rig.h.down(kCentreX, kRowY);
  rig.h.frame();
  rig.h.drag(kCentreX, kRowY - 2);
  rig.h.frame();
  rig.h.up(kCentreX, kRowY - 2);
  rig.h.frames(20);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "0"), param(2, "0")}));
  EXPECT_EQ(rig.chooser->itemScroll.index, 0);

  // Wheels produce nothing and leave the chooser clean.
  rig.chooser->setDirty(false);
  const GUIEvent wheel = bl::makeScrollEvent(Vec2(kCentreX, kRowY), Vec2(0, 3));
  EXPECT_TRUE(rig.h.send(*rig.chooser, wheel).empty());
  EXPECT_FALSE(rig.chooser->isDirty());
}

TEST(ItemChooser, ACentreClickOpensTheBrowserPopup)
{
  ChooserRig rig({{"popup", "presets/browser"},
                  {"popup_size", Value({4.0f, 3.0f})},
                  {"collection", "presets"},
                  {"editor_message", "do/remember_browser"},
                  {"float_side", "left"}});
  rig.seed(Value(2.0f));
  rig.h.click(kCentreX, kRowY);
  EXPECT_EQ(describe(rig.h.take()), (std::vector<std::string>{
                                        param(1, "2"),
                                        "set_prop/learn_param 0 osc/wave",
                                        "do/set_popup_widget 0 presets/browser",
                                        "do/set_popup_prop/target_bounds 0 [1, 3, 3, 1]",
                                        "do/set_popup_prop/popup_size 0 [4, 3]",
                                        "do/set_popup_prop/target_click_position 0 [2.5, 3.5]",
                                        "do/set_popup_prop/float_side 0 left",
                                        "do/set_popup_prop/indicator_color 0 [0.8, 0.8, 0.8, 1]",
                                        "do/set_popup_prop/collection 0 presets",
                                        "do/remember_browser 0 [undefined]",
                                        "do/request_popup 0 1",
                                        param(2, "2"),
                                    }));

  // Moved 5 points before the release: no click, the request is cancelled
  // and the drum settles where it was.
  rig.h.down(kCentreX, kRowY);
  rig.h.frame();
  rig.h.drag(kCentreX, kRowY + 0.05f);
  rig.h.frame();
  rig.h.up(kCentreX, kRowY + 0.05f);
  rig.h.frames(20);
  EXPECT_EQ(describe(rig.h.take()),
            (std::vector<std::string>{param(1, "2"), "do/cancel_popup 0 [undefined]", param(2, "2")}));
}

TEST(ItemChooser, DragsStepSilentlyAndTheReleaseSendsTheResult)
{
  ChooserRig rig;
  rig.seed(Value(0.0f));
  // 100 pixels upward move one item forward.
  rig.h.down(kCentreX, kRowY);
  rig.h.frame();
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(1, "0")});
  for (const float y : {3.0f, 2.0f, 1.9f})
  {
    rig.h.drag(kCentreX, y);
    rig.h.frame();
  }
  EXPECT_EQ(rig.chooser->itemScroll.index, 2);
  EXPECT_TRUE(rig.sent().empty());
  rig.h.up(kCentreX, 1.9f);
  rig.h.frame();
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(2, "2")});

  // Within the interval that (2, flags 2) started, the next press's flags-1
  // message waits and leaves with the value reached when the interval ends.
  rig.h.down(kCentreX, kRowY);
  rig.h.frame();
  rig.h.drag(kCentreX, kRowY - 1);
  rig.h.frame();
  EXPECT_TRUE(rig.sent().empty());
  rig.h.frames(16);
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(1, "3")});
  rig.h.drag(kCentreX, kRowY - 2);
  rig.h.frame();
  rig.h.up(kCentreX, kRowY - 2);
  rig.h.frames(20);
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(2, "4")});
}

TEST(ItemChooser, AFlingKeepsTheGestureOpenUntilTheDrumRests)
{
  ChooserRig rig;
  rig.seed(Value(0.0f));
  rig.flingUpwards();
  rig.h.frame();
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(1, "0")});
  EXPECT_EQ(rig.chooser->itemScroll.motion.state, bl::kMotionFling);
  EXPECT_TRUE(rig.chooser->gestureInProgress);

  std::vector<std::string> got;
  int frames = 0;
  while (rig.chooser->gestureInProgress && frames < 200)
  {
    rig.h.frame();
    ++frames;
    const std::vector<std::string> now = rig.sent();
    got.insert(got.end(), now.begin(), now.end());
  }
  EXPECT_GT(frames, 5);
  EXPECT_EQ(got, std::vector<std::string>{param(2, "3")});
  EXPECT_EQ(rig.chooser->itemScroll.index, 3);
}

TEST(ItemChooser, APressDuringAFlingClosesTheOldGestureFirst)
{
  ChooserRig rig;
  rig.seed(Value(0.0f));
  rig.flingUpwards();
  rig.h.frames(3);
  ASSERT_EQ(rig.chooser->itemScroll.motion.state, bl::kMotionFling);
  rig.sent();

  rig.h.down(kCentreX, kRowY);
  rig.h.frames(20);
  const std::string now = std::to_string(rig.chooser->itemScroll.index);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(2, now), param(1, now)}));
  EXPECT_TRUE(rig.chooser->gestureInProgress);
}

TEST(ItemChooser, AddedItemsAreInsertedInOrderOneAnimationAfterAnother)
{
  ChooserRig rig({{"send_values_from_list", 1}}, nullptr);
  ItemChooser& c = *rig.chooser;
  auto labels = [&c] {
    std::vector<std::string> out;
    for (const ItemChooser::Item& item : c.items) out.push_back(bl::toStdString(item.label));
    return out;
  };

  // Three in one frame: the first at once, the others queued; a duplicate of
  // a queued one is refused.
  rig.addItem("Pad", Value(1.0f));
  rig.addItem("Bass", Value(2.0f), 4);
  rig.addItem("Lead", Value(3.0f));
  rig.addItem("Bass", Value(2.0f));
  EXPECT_EQ(labels(), std::vector<std::string>{"Pad"});
  EXPECT_EQ(c.itemQueue.size(), 2u);

  // All replies come with the next frame: flags 3, or 7 for a message that
  // came from the processor.
  rig.h.frame(50);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(3, "1"), param(7, "2"), param(3, "3")}));

  rig.h.frames(2, 50);
  EXPECT_EQ(labels(), std::vector<std::string>{"Pad"});
  rig.h.frame(50);  // 200 ms: the first animation ends, the next item goes in
  EXPECT_EQ(labels(), (std::vector<std::string>{"Bass", "Pad"}));
  EXPECT_EQ(c.addAnimTarget, 0);
  rig.h.frames(4, 50);  // 400 ms
  EXPECT_EQ(labels(), (std::vector<std::string>{"Bass", "Lead", "Pad"}));
  EXPECT_EQ(c.addAnimTarget, 1);
  rig.h.frames(4, 50);
  EXPECT_EQ(c.addAnimTarget, -1);
  EXPECT_EQ(c.itemScroll.index, 1);
  EXPECT_FLOAT_EQ(c.itemScroll.position, 1.0f);
  EXPECT_TRUE(rig.sent().empty());

  // Already in the list, or the current item's value: nothing added, no
  // reply, but drawn again.
  c.setDirty(false);
  rig.addItem("Pad", Value(1.0f));
  rig.addItem("Other", Value(3.0f));
  EXPECT_TRUE(c.isDirty());
  rig.h.frame();
  EXPECT_EQ(c.items.size(), 3u);
  EXPECT_TRUE(rig.sent().empty());
}

TEST(ItemChooser, ItemsAddedToAListSendTheirIndex)
{
  // A list built by "do/add_item" has no "listitems"; stepping through it
  // still sends each item's index.
  ChooserRig rig({}, nullptr);
  rig.addItem("c", Value(30.0f));
  rig.addItem("a", Value(10.0f));
  rig.addItem("b", Value(20.0f));
  rig.h.frames(13, 50);
  ASSERT_EQ(rig.chooser->items.size(), 3u);
  EXPECT_EQ(rig.chooser->itemScroll.index, 1);
  rig.sent();

  rig.h.click(kRightX, kRowY);
  rig.h.frames(20);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "1"), param(2, "2")}));
  rig.h.frames(20);
  rig.h.click(kRightX, kRowY);
  rig.h.frames(20);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "2"), param(2, "0")}));
}

TEST(ItemChooser, FileTreeModeSelectsFilesByPathWhateverTheirExtension)
{
  testsupport::TemporaryFolder folder;
  for (const char* name : {"Bass/Deep.blpreset", "Bass/Sub.blpreset", "Lead.blpreset", "Pad.blpreset"})
  {
    std::filesystem::create_directories((folder.path() / name).parent_path());
    testsupport::writeFile(folder.path() / name, "x");
  }
  ChooserRig rig({{"collection", "presets"}}, "");
  rig.h.view->collections_[Path("presets")] =
      std::make_unique<bl::FileTree>(bl::fsToBLPath(folder.path()), bl::TextFragment("blpreset"));
  rig.h.view->updateCollection(Path("presets"));
  ItemChooser& c = *rig.chooser;
  ASSERT_TRUE(c.fileTreeMode);
  ASSERT_EQ(c.items.size(), 4u);
  EXPECT_EQ(c.items[0].value, Value("Bass/Deep.blpreset"));
  EXPECT_EQ(c.items[3].label, bl::TextFragment("Pad.blpreset"));

  auto receive = [&](const char* value) {
    rig.h.view->enqueueMessage(Message(Path("set_param/osc/wave"), Value(value), 4));
    rig.h.frame();
  };
  receive("Bass/Sub");
  EXPECT_EQ(c.itemScroll.index, 1);
  EXPECT_EQ(c.getCurrentValueToSend(), Value("Bass/Sub.blpreset"));

  // A value that names no file is kept and shown; an arrow then takes the
  // first file.
  receive("Old/Gone.blpreset");
  EXPECT_EQ(c.itemScroll.index, -1);
  EXPECT_EQ(c.getCurrentValueToSend(), Value("Old/Gone.blpreset"));
  rig.h.frames(20);
  rig.sent();
  rig.h.click(kRightX, kRowY);
  rig.h.frames(20);
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "Old/Gone.blpreset"), param(2, "Bass/Deep.blpreset")}));
  EXPECT_EQ(c.itemScroll.index, 0);

  // Value-list mode ignores every "set_param"; list mode one that changes
  // nothing.
  ChooserRig values({{"send_values_from_list", 1}}, nullptr);
  values.addItem("x", Value(5.0f));
  values.h.frames(5, 50);
  values.h.view->enqueueMessage(Message(Path("set_param/osc/wave"), Value(9.0f), 4));
  values.h.frame();
  EXPECT_EQ(values.chooser->getCurrentValueToSend(), Value(5.0f));
}

TEST(ItemChooser, AnOverrideTurnsTheChooserIntoAButton)
{
  ChooserRig rig(WidgetProperties{{"popup", "browser"}});
  rig.seed(Value(1.0f));
  rig.chooser->handleMessage(Message(Path("do/override"), Value("Loading")), nullptr);
  ASSERT_TRUE(rig.chooser->overrideActive);
  rig.h.click(kRightX, kRowY);
  // The press is only acknowledged; the release asks for the browser.
  const std::vector<std::string> all = addresses(rig.h.take());
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), "ack");
  EXPECT_EQ(all[1], "set_prop/learn_param");
  EXPECT_EQ(all.back(), "do/request_popup");
  EXPECT_EQ(rig.chooser->itemScroll.index, 1);

  // An empty text or a value that is no text ends it.
  for (const Value& end : {Value(""), Value(3.0f), Value()})
  {
    rig.chooser->handleMessage(Message(Path("do/override"), Value("Busy")), nullptr);
    rig.chooser->handleMessage(Message(Path("do/override"), end), nullptr);
    EXPECT_FALSE(rig.chooser->overrideActive) << end;
  }

  // An override that begins during a gesture closes it, from the next frame.
  rig.h.down(kLeftX, kRowY);
  rig.h.frames(20);
  rig.sent();
  rig.chooser->handleMessage(Message(Path("do/override"), Value("Saving")), nullptr);
  EXPECT_FALSE(rig.chooser->gestureInProgress);
  rig.h.frame();
  EXPECT_EQ(rig.sent(), std::vector<std::string>{param(2, "1")});
  rig.h.up(kLeftX, kRowY);
  rig.h.frame();
  EXPECT_TRUE(rig.sent().empty());
}

TEST(ItemChooser, ADisabledChooserAnswersNothing)
{
  ChooserRig rig({{"enabled", 0}, {"locked", 1}, {"trigger_popup", 1}});
  rig.seed(Value(1.0f));
  const Vec2 badge(2.5f, 3.25f);
  for (const Vec2 p : {badge, Vec2(kLeftX, kRowY), Vec2(kCentreX, kRowY)})
  {
    for (const bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
      EXPECT_TRUE(rig.event(type, p).empty());
    EXPECT_TRUE(rig.h.send(*rig.chooser, bl::makeScrollEvent(p, Vec2(0, 1))).empty());
  }
  EXPECT_EQ(rig.chooser->itemScroll.index, 1);
}

TEST(ItemChooser, ParameterPopupsByHoldControlClickAndLockBadge)
{
  ChooserRig rig({{"trigger_popup", 1}, {"locked", 1}});
  rig.seed(Value(1.0f));
  const auto request = [](const char* click, const char* page, int open) {
    return requestFor("param_popup", "[1, 3, 3, 1]", click, page, open, "osc/wave");
  };

  // Held for 2.5 s: the delayed request, then the release is no click.
  rig.h.down(kRightX, kRowY);
  rig.h.frame();
  EXPECT_EQ(describe(rig.h.take()), concat({param(1, "1")}, request("[3.85, 3.5]", "home", 0)));
  rig.h.frames(160);
  rig.h.up(kRightX, kRowY);
  rig.h.frames(20);
  EXPECT_EQ(describe(rig.h.take()), concat(kCancel, {param(2, "1")}));
  EXPECT_EQ(rig.chooser->itemScroll.index, 1);

  // A control-click opens at once and does not step.
  rig.h.down(kRightX, kRowY, bl::kControlModifier);
  rig.h.frame();
  rig.h.up(kRightX, kRowY, bl::kControlModifier);
  rig.h.frames(20);
  EXPECT_EQ(describe(rig.h.take()),
            concat(concat({param(1, "1")}, request("[3.85, 3.5]", "home", 1)), {param(2, "1")}));
  EXPECT_EQ(rig.chooser->itemScroll.index, 1);

  // The lock badge at the top centre takes the press: the locks page, and
  // no value.
  rig.h.click(2.5f, 3.25f);
  EXPECT_EQ(describe(rig.h.take()), concat({"ack 0 [undefined]"}, request("[2.5, 3.25]", "locks", 1)));
}

TEST(ItemChooser, HostileInputReadsNothingOutOfRange)
{
  {
    // No items in list mode: every event is ignored.
    ChooserRig rig({}, nullptr);
    for (const bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
      EXPECT_TRUE(rig.event(type, Vec2(kCentreX, kRowY)).empty());
  }
  {
    // After "do/clear_items" the current index lies past the end of the
    // next list: nothing is sent for it.
    ChooserRig rig({{"send_values_from_list", 1}}, nullptr);
    rig.addItem("a", Value(1.0f));
    rig.addItem("b", Value(2.0f));
    rig.addItem("c", Value(3.0f));
    rig.h.frames(13, 50);
    ASSERT_EQ(rig.chooser->itemScroll.index, 2);
    rig.sent();
    rig.chooser->handleMessage(Message(Path("do/clear_items")), nullptr);
    rig.addItem("z", Value(9.0f));
    rig.h.frame();
    EXPECT_EQ(rig.sent(), std::vector<std::string>{param(3, "9")});
    EXPECT_EQ(rig.chooser->itemScroll.index, 2);
    EXPECT_FALSE(rig.chooser->getCurrentValueToSend());
    rig.h.click(kCentreX, kRowY);
    EXPECT_TRUE(rig.sent().empty());
    rig.h.frames(20);
    rig.sent();
    rig.h.click(kCentreX, kRowY);
    rig.h.frames(20);
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{param(1, "9"), param(2, "9")}));
  }
  {
    // Values of the wrong type or range.
    ChooserRig rig;
    rig.seed(Value(2.0f));
    for (const Value& v : {Value(1e9f), Value(-7.0f), Value(std::nanf("")), Value("text"), Value({1.0f}),
                           Value(static_cast<const void*>("ab"), 2)})
    {
      rig.h.view->enqueueMessage(Message(Path("set_param/osc/wave"), v, 4));
      rig.h.frame();
      EXPECT_GE(rig.chooser->itemScroll.index, 0) << v;
      EXPECT_LT(rig.chooser->itemScroll.index, 5) << v;
    }
    for (const char* address : {"do", "do/add_item", "set_prop", "do/override/x"})
      rig.chooser->handleMessage(Message(Path(address), Value({1.0f, 2.0f})), nullptr);
    rig.chooser->properties[Path("bounds")] = Value("nowhere");
    MessageList replies;
    rig.chooser->doImmediateBrowserPopupOpen(replies, pointer(bl::kUpEventType, Vec2(1, 1)));
    EXPECT_EQ(replies[2].value, Rect().toValue());
    rig.h.frames(3);
  }
}

// ---- Item chooser drawing

namespace
{
// A chooser drawn alone: 3 x 1 grid units at 100 pixels, five items, the
// current one index.
struct DrawnChooser
{
  explicit DrawnChooser(WidgetProperties extra = {}, int index = 1, const char* listItems = kFiveWaves)
      : chooser([&] {
          extra.push_back({"bounds", Rect(1, 3, 3, 1).toValue()});
          extra.push_back({"param", "osc/wave"});
          return extra;
        }())
  {
    bl::setParameterInfo(chooser.params, Path("osc/wave"),
                         PropertyTree{{"name", "osc/wave"}, {"units", "list"}, {"listitems", listItems}});
    chooser.params.setFromRealValue(Path("osc/wave"), Value(static_cast<float>(index)));
    chooser.setupParams();
  }

  // The text calls with the alpha of the fill colour each was drawn in.
  std::vector<std::pair<std::string, double>> texts() const
  {
    std::vector<std::pair<std::string, double>> out;
    double alpha = -1;
    for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
    {
      if (call.name == "nvgFillColor") alpha = call.args[3];
      if (call.name == "nvgText") out.emplace_back(call.text, alpha);
    }
    return out;
  }

  // The points of every nvgMoveTo and nvgLineTo, in order.
  std::vector<std::vector<double>> points() const
  {
    std::vector<std::vector<double>> out;
    for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
      if (call.name == "nvgMoveTo" || call.name == "nvgLineTo") out.push_back(call.args);
    return out;
  }

  void draw() { bench.draw(chooser); }

  ItemChooser chooser;
  DrawBench bench;
};
}  // namespace

TEST(ItemChooserDrawing, BracketsFrameTheArrowAreas)
{
  DrawnChooser d;
  d.draw();
  // W 300, H 100: arrows 0.75 H = 75 high and 0.4 × 75 = 30 wide at both
  // ends; lines 100 / 64 = 1.5625 wide, the brackets inset by half of it.
  EXPECT_EQ(d.chooser.leftArrowRect, Rect(0, 12.5f, 30, 75));
  EXPECT_EQ(d.chooser.rightArrowRect, Rect(270, 12.5f, 30, 75));
  const std::vector<std::vector<double>> expected{{29.21875, 87.5},  {0.78125, 87.5},   {0.78125, 12.5},
                                                  {29.21875, 12.5},  {270.78125, 12.5}, {299.21875, 12.5},
                                                  {299.21875, 87.5}, {270.78125, 87.5}};
  EXPECT_EQ(d.points(), expected);
  EXPECT_EQ(d.bench.canvas.lastCall("nvgStrokeWidth").args, std::vector<double>{1.5625});

  // A pressed arrow's bracket sinks by 100 / 64 pixels, and the rows with it.
  d.chooser.pressedLeft = true;
  d.draw();
  EXPECT_EQ(d.points()[0], (std::vector<double>{29.21875, 89.0625}));
  EXPECT_EQ(d.points()[4], (std::vector<double>{270.78125, 12.5}));
}

TEST(ItemChooserDrawing, RowsFadeWithTheirDistanceFromTheCurrentItem)
{
  {
    // At rest two rows' worth: the neighbours are visited but invisible.
    DrawnChooser d;
    d.draw();
    EXPECT_EQ(d.texts(), (std::vector<std::pair<std::string, double>>{{"sine", 0}, {"tri", 1}, {"saw", 0}}));
    // Centred, one line height (1.1 × 50) apart.
    const auto at = d.bench.canvas.argsOf("nvgText");
    EXPECT_NEAR(at[1][0], 150, 0.51);
    EXPECT_NEAR(at[1][1] - at[0][1], 55, 1.01);
  }
  {
    // As many rows as fit: three here, the neighbours at a ninth.
    DrawnChooser d({{"vertical_overflow", 1}, {"text_size", 100.0f / 330.0f}});
    d.draw();
    const auto texts = d.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NEAR(texts[0].second, 1.0 / 9, 1e-3);
    EXPECT_NEAR(texts[1].second, 1.0, 1e-6);
    EXPECT_NEAR(texts[2].second, 1.0 / 9, 1e-3);
  }
  {
    // One item: only itself.
    DrawnChooser d({}, 0, "only");
    d.draw();
    EXPECT_EQ(d.texts(), (std::vector<std::pair<std::string, double>>{{"only", 1}}));
  }
  {
    // Disabled: a quarter of the ink, the background as it is.
    DrawnChooser d({{"enabled", 0}, {"draw_background", 1}, {"opacity", 0.8f}});
    d.draw();
    EXPECT_NEAR(d.bench.canvas.lastCall("nvgStrokeColor").args[3], 0.2, 1e-6);
    EXPECT_NEAR(d.texts()[1].second, 0.2, 1e-6);
    EXPECT_NEAR(d.bench.canvas.argsOf("nvgFillColor").front()[3], 1.0, 1e-6);
  }
  {
    // A missing image is drawn as text, its prefix included.
    DrawnChooser d({}, 1, "img_a/img_nothing/img_b");
    d.draw();
    EXPECT_EQ(d.texts()[1].first, "img_nothing");
  }
}

TEST(ItemChooserDrawing, AnAddedRowGrowsPastItsSizeAndBack)
{
  DrawnChooser d;
  d.chooser.addAnimTarget = 1;
  d.chooser.addAnimProgress = 0.75f;
  d.draw();
  // overshoot(0.75) = 1.125: the row's size 50 × 1.125 = 56.25, fitted to a
  // whole size.
  std::vector<double> sizes;
  for (const auto& args : d.bench.canvas.argsOf("nvgFontSize")) sizes.push_back(args[0]);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), 56.0), sizes.end());
  // The rows after it move down by the extra height.
  const auto at = d.bench.canvas.argsOf("nvgText");
  EXPECT_NEAR(at[2][1] - at[0][1], 55 * 2.125, 1.01);
}

TEST(ItemChooserDrawing, WhatIsDrawnDependsOnTheMode)
{
  {
    // No font: nothing at all, not even the background.
    DrawnChooser d({{"font", "missing"}, {"draw_background", 1}});
    d.draw();
    EXPECT_TRUE(d.bench.canvas.calls().empty());
  }
  {
    // An empty list: the brackets only.
    DrawnChooser d({}, 0, "");
    d.chooser.items.clear();
    d.draw();
    EXPECT_TRUE(d.texts().empty());
    EXPECT_EQ(d.points().size(), 8u);
  }
  {
    // The override text replaces the items; no badge.
    DrawnChooser d({{"locked", 1}});
    d.chooser.handleMessage(Message(Path("do/override"), Value("Loading")), nullptr);
    d.draw();
    EXPECT_EQ(d.texts(), (std::vector<std::pair<std::string, double>>{{"Loading", 1}}));
    EXPECT_TRUE(d.bench.canvas.argsOf("nvgCircle").empty());
  }
  {
    // Locked with items: the badge after the rows, at the top centre.
    DrawnChooser d({{"locked", 1}});
    d.draw();
    const auto circles = d.bench.canvas.argsOf("nvgCircle");
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0], (std::vector<double>{150, 25, 12.5}));
  }
  {
    // File-tree mode without a match shows the unmatched value's short name.
    DrawnChooser d({{"short_names_only", 1}});
    d.chooser.fileTreeMode = true;
    d.chooser.items.clear();
    d.chooser.unmatchedText = "Old/Gone.blpreset";
    d.draw();
    EXPECT_EQ(d.texts(), (std::vector<std::pair<std::string, double>>{{"Gone", 1}}));
  }
}

// The alpha of each pixel of a chooser of one item drawn alone at a grid
// size, by column and row; without the item (nothing but the brackets) when
// label is null.
std::vector<std::vector<int>> chooserAlpha(float grid, WidgetProperties properties, const char* label, int width,
                                           int height)
{
  properties.push_back({"param", "osc/wave"});
  ItemChooser chooser(properties);
  bl::setParameterInfo(chooser.params, Path("osc/wave"),
                       PropertyTree{{"name", "osc/wave"}, {"units", "list"}, {"listitems", label ? label : "x"}});
  chooser.setupParams();
  if (!label) chooser.items.clear();
  DrawBench bench(grid, width, height);
  bench.draw(chooser);
  std::vector<std::vector<int>> alpha(static_cast<std::size_t>(width), std::vector<int>(height));
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) alpha[x][y] = bench.canvas.pixel(x, y)[3];
  return alpha;
}

// Every label, long or short, keeps at least one clear column of pixels from
// each bracket, in the choosers' styles of the editor's popups and panels at
// the editor's grid units from its smallest size (400 x 280: 40 pixels) over
// its default (800 x 560: 80) to its largest (240). The text is what drawing
// the label adds to the brackets alone.
TEST(ItemChooserDrawing, TextsKeepClearOfTheirBrackets)
{
  struct Style
  {
    const char* name;
    float itemWidth, itemHeight, textSize, strokeWidth;
  };
  const Style styles[] = {
      {"popup", 0.75f, 0.25f, 0.28305f, 0.03125f},
      {"panel, narrow", 0.3125f, 0.140625f, 0.17f, 1.0f / 64.0f},
      {"panel, wide", 0.675f, 0.140625f, 0.17f, 1.0f / 64.0f},
  };
  const char* const labels[] = {"1",       "8",       "off", "sine",     "normal", "classic", "center",
                                "corners", "reverse", "MPE", "WWWWWWWW", "jjj",    "fTf",     "[x]"};
  for (const float grid : {40.0f, 80.0f, 240.0f})
    for (const Style& style : styles)
    {
      const WidgetProperties properties{{"item_width", style.itemWidth},
                                        {"item_height", style.itemHeight},
                                        {"text_size", style.textSize},
                                        {"stroke_width", style.strokeWidth},
                                        {"bounds", Rect(0, 0, style.itemWidth + 0.25f, 0.5f).toValue()}};
      const int width = static_cast<int>(grid * (style.itemWidth + 0.25f));
      const int height = static_cast<int>(grid * 0.5f);
      const auto brackets = chooserAlpha(grid, properties, nullptr, width, height);
      int leftBracket = -1, rightBracket = width;
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
          if (brackets[x][y] > 0)
          {
            if (x < width / 2)
              leftBracket = std::max(leftBracket, x);
            else
              rightBracket = std::min(rightBracket, x);
          }
      for (const char* label : labels)
      {
        SCOPED_TRACE(std::string(style.name) + " at " + std::to_string(static_cast<int>(grid)) + ": " + label);
        const auto drawn = chooserAlpha(grid, properties, label, width, height);
        int textLeft = width, textRight = -1;
        for (int x = 0; x < width; ++x)
          for (int y = 0; y < height; ++y)
            if (drawn[x][y] != brackets[x][y])
            {
              textLeft = std::min(textLeft, x);
              textRight = std::max(textRight, x);
            }
        ASSERT_GE(textRight, textLeft) << "no text drawn";
        EXPECT_GE(textLeft - leftBracket, 2) << "the text touches its opening bracket";
        EXPECT_GE(rightBracket - textRight, 2) << "the text touches its closing bracket";
      }
    }
}

TEST(ItemChooserDrawing, PictureForPeopleToLookAt)
{
  WidgetHarness h;
  bl::setParameterInfo(h.store, Path("osc/wave"),
                       PropertyTree{{"name", "osc/wave"}, {"units", "list"}, {"listitems", kFiveWaves}});
  h.add<ItemChooser>("plain", {{"bounds", Rect(1, 1, 3, 1).toValue()}, {"param", "osc/wave"}});
  h.add<ItemChooser>("locked", {{"bounds", Rect(1, 3, 3, 1).toValue()}, {"param", "osc/wave"}, {"locked", 1}});
  h.add<ItemChooser>("tall", {{"bounds", Rect(5, 1, 3, 3).toValue()},
                              {"param", "osc/wave"},
                              {"vertical_overflow", 1},
                              {"item_height", 0.8f},
                              {"text_size", 0.4f},
                              {"draw_background", 1}});
  h.start();
  h.view->enqueueMessage(Message(Path("set_param/osc/wave"), Value(2.0f), 4));
  h.frames(2);
  h.wheel(6.5f, 2.5f, 10.0f);
  h.frames(3);
  h.writePicture("item-chooser.png");
}
