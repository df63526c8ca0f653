#include "KTAppView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "TestFiles.h"

using bl::AppView;
using bl::DrawContext;
using bl::GUICoordinates;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::ParameterStore;
using bl::Path;
using bl::PropertyTree;
using bl::Rect;
using bl::SharedResourcePointer;
using bl::Symbol;
using bl::Timers;
using bl::Value;
using bl::Vec2;
using bl::View;
using bl::ViewMessagePort;
using bl::Widget;
using bl::WidgetProperties;
namespace keyCodes = bl::keyCodes;

namespace
{
std::string text(const Path& p)
{
  return bl::toStdString(p.toText());
}

std::string text(Symbol s)
{
  return bl::toStdString(s.getTextFragment());
}

// Records what reaches it. Answers events with "from/<name>" when "answers"
// is set ("reply_count" such messages when that is set), and frames with
// "tick/<name>" when "ticks" is set.
class Recorder : public Widget
{
 public:
  explicit Recorder(const WidgetProperties& p = {}) : Widget(p) {}

  MessageList processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext) override
  {
    events.push_back(event);
    if (!getBoolProperty(Path("answers"))) return {};
    const int count = hasProperty(Path("reply_count")) ? getIntProperty(Path("reply_count")) : 1;
    MessageList replies;
    for (int i = 0; i < count; ++i)
      replies.push_back(Message(Path(Path("from"), bl::runtimePath(getTextProperty(Path("name")))), Value(i)));
    return replies;
  }

  MessageList animate(int elapsedMs, DrawContext) override
  {
    elapsed.push_back(elapsedMs);
    if (!getBoolProperty(Path("ticks"))) return {};
    return {Message(Path(Path("tick"), bl::runtimePath(getTextProperty(Path("name")))))};
  }

  void handleMessage(Message m, MessageList* replies) override
  {
    messages.push_back(m);
    if (replies) *replies = scriptedReplies;
    Widget::handleMessage(m, replies);
  }

  void clearResources() override { ++cleared; }

  void receiveFileTree(bl::FileTree* tree) override { fileCounts.push_back(tree->getLeafCount()); }

  std::vector<std::size_t> fileCounts;
  std::vector<GUIEvent> events;
  std::vector<int> elapsed;
  int cleared{0};
  std::vector<Message> messages;
  MessageList scriptedReplies;
};

// An editor view on a 10 x 7 grid with units 40 to 240 points and a fixed
// ratio, recording what the base class hands to its slots.
class TestView : public AppView
{
 public:
  explicit TestView(bool fixedRatio = true)
  {
    if (!fixedRatio) return;
    gridDims_ = Vec2(10, 7);
    fixedRatioSize_ = true;
    gridUnitMin_ = 40;
    gridUnitDefault_ = 80;
    gridUnitMax_ = 240;
  }

  void initializeResources(NVGcontext*) override {}
  void clearResources() override {}
  void layoutView(DrawContext) override { ++layouts; }
  void onGUIEvent(const GUIEvent& e) override { guiEvents.push_back(e); }
  void requestResize(Vec2 size) override { resizes.push_back(size); }
  void onFullQueue() override { ++fullQueues; }
  void onMessage(Message m) override
  {
    received.push_back(m);
    if (onReceive) onReceive(m);
    AppView::onMessage(m);
  }
  int doKeyAction(Symbol action) override
  {
    offered.push_back(text(action));
    if (busyFrames > 0)
    {
      --busyFrames;
      return 1;
    }
    return 0;
  }

  std::vector<std::string> receivedAddresses() const
  {
    std::vector<std::string> out;
    for (const Message& m : received) out.push_back(text(m.address));
    return out;
  }

  using AppView::collections_;
  using AppView::fixedRatioSize_;
  using AppView::gridUnitDefault_;
  using AppView::modalWidgets_;
  using AppView::numberEntryMode_;

  int layouts{0};
  int fullQueues{0};
  int busyFrames{0};
  std::vector<GUIEvent> guiEvents;
  std::vector<Vec2> resizes;
  std::vector<Message> received;
  std::vector<std::string> offered;
  std::function<void(const Message&)> onReceive;
};

// A view of 1000 x 700 pixels at scale 1 (grid unit 100 pixels), on a timer
// service driven by a fake clock.
class AppViewTest : public ::testing::Test
{
 protected:
  AppViewTest()
  {
    timers_->setClock([this] { return now_; });
    view = std::make_unique<TestView>();
    view->viewResized(nullptr, Vec2(1000, 700), 1.0f);
  }

  ~AppViewTest() override
  {
    view.reset();
    timers_->setClock({});
  }

  // Moves the clock and ticks the timer service, as the host timer does.
  void advance(std::int64_t ms)
  {
    now_ += std::chrono::milliseconds(ms);
    timers_->tick();
  }

  void frame() { view->animate(nullptr); }

  Recorder* add(const char* name, Rect bounds, WidgetProperties more = {})
  {
    more.push_back({"name", name});
    more.push_back({"bounds", bounds.toValue()});
    return view->getWidgets().add_unique<Recorder>(Path(name), more);
  }

  void push(Symbol type, float x, float y, std::uint32_t modifiers = 0)
  {
    ASSERT_TRUE(view->pushEvent(bl::makePointerEvent(type, Vec2(x, y), modifiers)));
  }

  SharedResourcePointer<Timers> timers_;
  Timers::TimePoint now_{};
  std::unique_ptr<TestView> view;
};
}  // namespace

TEST_F(AppViewTest, RepliesReachOnMessageInFrameOrder)
{
  add("w", {0, 0, 10, 7}, {{"answers", 1}, {"ticks", 1}});
  ViewMessagePort port;
  port.connect(*view);

  // Pushed in the opposite order to the one the frame hands them on in.
  view->postMainThreadReply(Message(Path("reply/a")));
  view->enqueueMessage(Message(Path("proc/a")));
  ASSERT_TRUE(port.enqueueFromAudioThread(Message(Path("proc/b"))));
  view->enqueueMessage(Message(Path("proc/c")));
  push(bl::kDownEventType, 10, 10);
  push(bl::kUpEventType, 10, 10);
  frame();

  const std::vector<std::string> expected{"from/w", "from/w", "tick/w", "proc/a", "proc/b", "proc/c", "reply/a"};
  EXPECT_EQ(view->receivedAddresses(), expected);
}

TEST_F(AppViewTest, QueueCapacities)
{
  ViewMessagePort port;
  port.connect(*view);
  for (int i = 0; i < 2048; ++i) view->enqueueMessage(Message(Path("main"), Value(i)));
  for (int i = 0; i < 2048; ++i) port.enqueueFromAudioThread(Message(Path("audio"), Value(i)));
  for (int i = 0; i < 32; ++i) view->postMainThreadReply(Message(Path("reply"), Value(i)));
  // The reply ring is filled on the main thread and says so at once; the
  // processor side's drops are reported by the frame.
  EXPECT_EQ(view->fullQueues, 1);
  frame();
  EXPECT_EQ(view->fullQueues, 2);

  int main = 0, audio = 0, reply = 0;
  for (const Message& m : view->received)
  {
    const std::string a = text(m.address);
    main += a == "main";
    audio += a == "audio";
    reply += a == "reply";
  }
  EXPECT_EQ(main, 2047);
  EXPECT_EQ(audio, 2047);
  EXPECT_EQ(reply, 31);
  // The oldest are kept; the newest was refused.
  EXPECT_EQ(view->received.front().value, Value(0));

  // A reply with an empty address is not queued.
  view->received.clear();
  view->postMainThreadReply(Message());
  frame();
  EXPECT_TRUE(view->received.empty());
}

TEST_F(AppViewTest, MessagesPushedDuringTheDrainWaitForTheNextFrame)
{
  view->onReceive = [&](const Message& m) {
    if (text(m.address) == "first") view->enqueueMessage(Message(Path("second")));
  };
  view->enqueueMessage(Message(Path("first")));
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"first"});
  frame();
  EXPECT_EQ(view->receivedAddresses(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(AppViewTest, FullEventRingDropsAndMakesUpALostUp)
{
  Recorder* w = add("w", {0, 0, 10, 7}, {{"answers", 1}});
  push(bl::kDownEventType, 10, 10);
  for (int i = 0; i < 62; ++i) push(bl::kDragEventType, 20.0f + i, 30);
  EXPECT_EQ(view->fullQueues, 0);
  // The 64th event does not fit; pushEvent still takes it.
  push(bl::kUpEventType, 500, 500);
  EXPECT_EQ(view->fullQueues, 1);
  frame();

  ASSERT_EQ(w->events.size(), 64u);
  const GUIEvent& madeUp = w->events.back();
  EXPECT_EQ(madeUp.type, bl::kUpEventType);
  // At the last dispatched position (81, 30) pixels, in grid units.
  EXPECT_FLOAT_EQ(madeUp.position.x(), 0.81f);
  EXPECT_FLOAT_EQ(madeUp.position.y(), 0.30f);
  EXPECT_EQ(madeUp.keyModifiers, 0u);
  EXPECT_EQ(view->getRootView().getCapturedWidget(), nullptr);

  // Made up once only.
  frame();
  EXPECT_EQ(w->events.size(), 64u);
}

TEST_F(AppViewTest, KeyEventsBecomeActionsAndNeverReachWidgets)
{
  Recorder* w = add("w", {0, 0, 10, 7}, {{"answers", 1}});
  push(bl::kDragEventType, 30, 40);
  frame();

  // 63 keys fill the ring, so the "up" after them is lost and made up at
  // the last pointer position: keys do not move it.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(view->pushEvent(bl::makeKeyEvent(keyCodes::kEscape, 27)));
  push(bl::kUpEventType, 900, 600);
  view->guiEvents.clear();
  frame();

  EXPECT_EQ(view->offered.size(), 63u);
  EXPECT_EQ(view->offered.front(), "move_out");
  ASSERT_EQ(view->guiEvents.size(), 1u);
  EXPECT_EQ(view->guiEvents[0].type, bl::kUpEventType);
  EXPECT_FLOAT_EQ(view->guiEvents[0].position.x(), 0.3f);
  EXPECT_FLOAT_EQ(view->guiEvents[0].position.y(), 0.4f);
  for (const GUIEvent& e : w->events) EXPECT_NE(e.type, bl::kKeyDownEventType);

  // A key without an action is refused, for the platform to pass on.
  EXPECT_FALSE(view->pushEvent(bl::makeKeyEvent(keyCodes::kZ, 'z')));
}

TEST_F(AppViewTest, NumberEntryModeDecidesWhichKeysAreTaken)
{
  struct Case
  {
    bool numberEntry;
    GUIEvent key;
    const char* action;  // "" when refused
  };
  const Case cases[] = {
      {false, bl::makeKeyEvent(25, '7'), ""},
      {true, bl::makeKeyEvent(25, '7'), "num_7"},
      {false, bl::makeKeyEvent(keyCodes::kDelete, 8), "delete"},
      {true, bl::makeKeyEvent(keyCodes::kDelete, 8), "num_backspace"},
      {true, bl::makeKeyEvent(keyCodes::kZ, 'z', bl::kCommandModifier), "undo"},
      {true, bl::makeKeyEvent(24, '=', bl::kShiftModifier), "num_plus"},
      {true, bl::makeKeyEvent(24, '='), ""},
      {true, bl::makeKeyEvent(18, '1', bl::kOptionModifier), ""},
  };
  for (const Case& c : cases)
  {
    view->numberEntryMode_ = c.numberEntry;
    view->offered.clear();
    EXPECT_EQ(view->pushEvent(c.key), *c.action != 0) << c.action;
    frame();
    if (*c.action)
    {
      EXPECT_EQ(view->offered, std::vector<std::string>{c.action});
    }
  }

  // The action is looked up again in the frame: the mode at that moment counts.
  view->numberEntryMode_ = true;
  view->offered.clear();
  view->pushEvent(bl::makeKeyEvent(keyCodes::kDelete, 8));
  view->numberEntryMode_ = false;
  frame();
  EXPECT_EQ(view->offered, std::vector<std::string>{"delete"});
}

TEST_F(AppViewTest, BusyActionsWaitAndRepeatsDoNotPileUp)
{
  view->busyFrames = 2;
  view->pushEvent(bl::makeKeyEvent(keyCodes::kLeftArrow, 0));
  frame();
  EXPECT_EQ(view->getPendingKeyActionCount(), 1u);
  // An auto-repeat while the action is pending is dropped.
  view->pushEvent(bl::makeKeyEvent(keyCodes::kLeftArrow, 0, 0, true));
  frame();
  // Another key queues behind the pending one.
  view->pushEvent(bl::makeKeyEvent(keyCodes::kRightArrow, 0));
  frame();
  EXPECT_EQ(view->offered, (std::vector<std::string>{"move_left", "move_left", "move_left", "move_right"}));
  EXPECT_EQ(view->getPendingKeyActionCount(), 0u);

  // With nothing pending, the next auto-repeat queues a new action.
  view->pushEvent(bl::makeKeyEvent(keyCodes::kLeftArrow, 0, 0, true));
  frame();
  EXPECT_EQ(view->offered.back(), "move_left");
  EXPECT_EQ(view->offered.size(), 5u);
}

TEST_F(AppViewTest, KeyActionMessagesFollowTheBusyOkProtocol)
{
  Recorder* popup = add("popup", {0, 0, 1, 1});

  popup->scriptedReplies = {Message(Path("set_param/x"), Value(1.0f)), Message(Path("busy"))};
  EXPECT_EQ(view->sendKeyActionMessage(*popup, Message(Path("do/key"))), 1);
  EXPECT_TRUE(view->received.empty());

  popup->scriptedReplies = {Message(Path("ok")), Message(Path("set_prop/y"), Value(2.0f))};
  EXPECT_EQ(view->sendKeyActionMessage(*popup, Message(Path("do/key"))), 0);
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"set_prop/y"});

  popup->scriptedReplies = {};
  EXPECT_EQ(view->sendKeyActionMessage(*popup, Message(Path("do/key"))), 0);
}

TEST_F(AppViewTest, DoubleClicksOnTheTimerClock)
{
  // Two releases 300 ms and 5 points apart: the second carries command.
  push(bl::kUpEventType, 100, 100);
  frame();
  advance(300);
  push(bl::kUpEventType, 105, 100);
  frame();
  // A third 100 ms later starts a new window instead of a triple click.
  advance(100);
  push(bl::kUpEventType, 105, 100);
  frame();
  ASSERT_EQ(view->guiEvents.size(), 3u);
  EXPECT_EQ(view->guiEvents[0].keyModifiers, 0u);
  EXPECT_EQ(view->guiEvents[1].keyModifiers, bl::kCommandModifier);
  EXPECT_EQ(view->guiEvents[2].keyModifiers, 0u);

  // The window closes when the timer service makes its call, on its first
  // tick at least 500 ms after the first release.
  advance(499);
  push(bl::kUpEventType, 105, 100);
  frame();
  EXPECT_EQ(view->guiEvents.back().keyModifiers, bl::kCommandModifier);
  push(bl::kUpEventType, 105, 100);
  frame();
  advance(500);
  push(bl::kUpEventType, 105, 100);
  frame();
  EXPECT_EQ(view->guiEvents.back().keyModifiers, 0u);

  // "down" plays no part; a pressed command key stays set.
  advance(100);
  push(bl::kDownEventType, 105, 100);
  frame();
  push(bl::kUpEventType, 105, 100, bl::kCommandModifier | bl::kShiftModifier);
  frame();
  EXPECT_EQ(view->guiEvents.back().keyModifiers, bl::kCommandModifier | bl::kShiftModifier);
}

TEST_F(AppViewTest, DoubleClickDistanceInPoints)
{
  struct Case
  {
    float scale;
    float pixelsApart;
    bool doubleClick;
  };
  const Case cases[] = {{1, 7.9f, true}, {1, 8.0f, false}, {2, 15.0f, true}, {2, 16.0f, false}};
  for (const Case& c : cases)
  {
    view->viewResized(nullptr, Vec2(1000, 700) * c.scale, c.scale);
    advance(1000);  // any window still open closes
    view->guiEvents.clear();
    push(bl::kUpEventType, 200, 200);
    push(bl::kUpEventType, 200 + c.pixelsApart, 200);
    frame();
    ASSERT_EQ(view->guiEvents.size(), 2u);
    EXPECT_EQ((view->guiEvents[1].keyModifiers & bl::kCommandModifier) != 0, c.doubleClick)
        << "scale " << c.scale << ", " << c.pixelsApart << " pixels";
  }

  // Far away, the window stays open for a later release near the first.
  advance(1000);
  view->guiEvents.clear();
  push(bl::kUpEventType, 200, 200);
  push(bl::kUpEventType, 600, 200);
  push(bl::kUpEventType, 201, 200);
  frame();
  ASSERT_EQ(view->guiEvents.size(), 3u);
  EXPECT_EQ(view->guiEvents[1].keyModifiers, 0u);
  EXPECT_EQ(view->guiEvents[2].keyModifiers, bl::kCommandModifier);
}

TEST_F(AppViewTest, ElapsedTimeSharesTheFrameClock)
{
  Recorder* w = add("w", {0, 0, 1, 1});
  advance(40);
  frame();
  advance(100);
  EXPECT_EQ(view->getElapsedTime(), 100);
  advance(16);
  frame();
  EXPECT_EQ(w->elapsed, (std::vector<int>{40, 16}));

  view->startFrameClock();
  advance(7);
  frame();
  EXPECT_EQ(w->elapsed.back(), 7);
}

TEST_F(AppViewTest, OnlyTheLastViewSizeOfAFrameIsApplied)
{
  for (float w : {500.0f, 600.0f, 700.0f})
    view->enqueueMessage(Message(Path("set_param/view_size"), Value({w, 490.0f})));
  frame();
  ASSERT_EQ(view->received.size(), 1u);
  EXPECT_EQ(view->received[0].value, Value({700.0f, 490.0f}));
  EXPECT_EQ(view->resizes, std::vector<Vec2>{Vec2(700, 490)});

  // A single one is applied even when it is the first message.
  view->received.clear();
  view->enqueueMessage(Message(Path("set_param/view_size"), Value({800.0f, 560.0f})));
  view->enqueueMessage(Message(Path("other")));
  frame();
  EXPECT_EQ(view->receivedAddresses(), (std::vector<std::string>{"set_param/view_size", "other"}));
}

namespace
{
// A processor's parameter descriptions and widgets bound to them, with the
// controller function recording what leaves the view.
class BindingTest : public AppViewTest
{
 protected:
  BindingTest()
  {
    for (const char* name : {"osc/pitch", "filter/cutoff"})
      bl::setParameterInfo(store, Path(name), PropertyTree{{"name", name}, {"range", {0.0f, 10.0f}}});
    dragged = add("dragged", {0, 0, 1, 1}, {{"param", "osc/pitch"}, {"answers", 1}});
    other = add("other", {1, 0, 1, 1}, {{"param", "osc/pitch"}});
    cutoff = add("cutoff", {2, 0, 1, 1}, {{"param", "filter/cutoff"}});
    scope = add("scope", {3, 0, 1, 1}, {{"signal_name", "voices/scope"}, {"signal_name_3", "voices/meter"}});
    chooser = add("chooser", {4, 0, 1, 1}, {{"collection", "presets"}});
    view->setControllerFunction([this](Message m) { controller.push_back(m); });
    view->connectWidgetsToParameters(store);
  }

  std::vector<std::string> controllerAddresses() const
  {
    std::vector<std::string> out;
    for (const Message& m : controller) out.push_back(text(m.address));
    return out;
  }

  ParameterStore store;
  Recorder *dragged, *other, *cutoff, *scope, *chooser;
  std::vector<Message> controller;
};
}  // namespace

TEST_F(BindingTest, WidgetsGetTheirDescriptionsAndIndexes)
{
  ASSERT_NE(dragged->params.getDescription(Path("osc/pitch")), nullptr);
  ASSERT_NE(cutoff->params.getDescription(Path("filter/cutoff")), nullptr);
  EXPECT_EQ(cutoff->params.getDescription(Path("osc/pitch")), nullptr);

  const auto& byParam = view->getParamsToWidgets()[Path("osc/pitch")];
  ASSERT_EQ(byParam.size(), 2u);
  EXPECT_TRUE((byParam[0] == dragged && byParam[1] == other) || (byParam[0] == other && byParam[1] == dragged));
  EXPECT_EQ(view->getCollectionsToWidgets()[Path("presets")], std::vector<Widget*>{chooser});

  // Both signal keys subscribe, though "signal_name_2" is absent.
  EXPECT_EQ(view->getSignalsToWidgets()[Path("voices/scope")], std::vector<Widget*>{scope});
  EXPECT_EQ(view->getSignalsToWidgets()[Path("voices/meter")], std::vector<Widget*>{scope});
  ASSERT_EQ(controller.size(), 2u);
  EXPECT_EQ(text(controller[0].address), "do/subscribe_to_signal");
  EXPECT_EQ(controller[0].value, Value("voices/scope"));
  EXPECT_EQ(controller[1].value, Value("voices/meter"));

  // A rebuild starts the three indexes afresh.
  view->connectWidgetsToParameters(store);
  EXPECT_EQ(view->getParamsToWidgets()[Path("osc/pitch")].size(), 2u);
}

TEST_F(BindingTest, ParameterMessagesReachTheControllerAndTheOtherWidgets)
{
  controller.clear();
  // The dial being dragged answers its drag with its new value.
  dragged->gestureInProgress = true;
  dragged->scriptedReplies = {};
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(4.0f), 0));
  EXPECT_EQ(controllerAddresses(), std::vector<std::string>{"set_param/osc/pitch"});
  EXPECT_FLOAT_EQ(other->params.getRealFloatValueAtPath(Path("osc/pitch")), 4.0f);
  EXPECT_TRUE(dragged->messages.empty());

  // The processor's echo (flag 4) updates widgets but is not sent back.
  view->enqueueMessage(Message(Path("set_param/osc/pitch"), Value(6.0f), 4));
  frame();
  EXPECT_EQ(controller.size(), 1u);
  EXPECT_FLOAT_EQ(other->params.getRealFloatValueAtPath(Path("osc/pitch")), 6.0f);
  EXPECT_TRUE(dragged->messages.empty());

  // After the gesture the dragged widget follows again.
  dragged->gestureInProgress = false;
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(7.0f), 4));
  EXPECT_FLOAT_EQ(dragged->params.getRealFloatValueAtPath(Path("osc/pitch")), 7.0f);

  // An undefined value is forwarded but updates no widget.
  other->setDirty(false);
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(), 0));
  EXPECT_EQ(controller.size(), 2u);
  EXPECT_FALSE(other->isDirty());

  // A parameter no widget knows reaches only the controller.
  view->onMessage(Message(Path("set_param/nobody/here"), Value(1.0f), 0));
  EXPECT_EQ(controller.size(), 3u);
  EXPECT_EQ(view->getParamsToWidgets().getNode(Path("nobody/here")), nullptr);
}

TEST_F(BindingTest, ViewSizeIsClampedBeforeItLeaves)
{
  controller.clear();
  view->getRootView().setDirty(false);
  view->onMessage(Message(Path("set_param/view_size"), Value({100000.0f, 10.0f})));
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0].value, Value({2400.0f, 280.0f}));
  EXPECT_EQ(view->resizes, std::vector<Vec2>{Vec2(2400, 280)});
  EXPECT_TRUE(view->getRootView().isDirty());

  // Not a float array: clamped from (0, 0). NaN likewise becomes the least.
  view->onMessage(Message(Path("set_param/view_size"), Value("big")));
  view->onMessage(Message(Path("set_param/view_size"), Value({std::numeric_limits<float>::quiet_NaN(), 1e30f})));
  EXPECT_EQ(view->resizes[1], Vec2(400, 280));
  EXPECT_EQ(view->resizes[2], Vec2(400, 1680));
}

TEST_F(BindingTest, ModalWidgetsSeeTheTargetParameterAsStar)
{
  Recorder* popup = add("popup", {5, 0, 1, 1});
  view->setModalParam(Path("osc/pitch"));
  view->registerModalWidget(Path("osc/pitch/lfo/rate"), popup);
  view->registerModalWidget(Path("osc/pitch/lfo/rate"), popup);
  view->registerModalWidget(Path("osc/pitch"), popup);
  view->registerModalWidget(Path("osc/pitch/lock"), popup);

  view->updateWidgets(Message(Path("set_param/osc/pitch/lfo/rate"), Value(0.5f), 4));
  ASSERT_EQ(popup->messages.size(), 2u);  // registered twice, told twice
  EXPECT_EQ(text(popup->messages[0].address), "set_param/*/lfo/rate");
  EXPECT_EQ(popup->messages[0].value, Value(0.5f));
  EXPECT_EQ(popup->messages[0].flags, 0u);

  view->updateWidgets(Message(Path("set_param/osc/pitch"), Value(2.0f)));
  EXPECT_EQ(text(popup->messages.back().address), "set_param/*");
  view->updateWidgets(Message(Path("set_param/osc/pitch/lock"), Value(1)));
  EXPECT_EQ(text(popup->messages.back().address), "set_param/*/lock");
  EXPECT_EQ(popup->messages.size(), 4u);

  // Paths are compared element by element.
  view->registerModalWidget(Path("osc/pitchy/lock"), popup);
  view->updateWidgets(Message(Path("set_param/osc/pitchy/lock"), Value(1)));
  EXPECT_EQ(popup->messages.size(), 4u);

  // A modal path longer than the parameter's delivers nothing.
  view->setModalParam(Path("osc/pitch/lfo"));
  view->registerModalWidget(Path("osc"), popup);
  view->updateWidgets(Message(Path("set_param/osc"), Value(1)));
  EXPECT_EQ(popup->messages.size(), 4u);

  view->clearModalWidgets();
  view->setModalParam(Path("osc/pitch"));
  view->updateWidgets(Message(Path("set_param/osc/pitch"), Value(3.0f)));
  EXPECT_EQ(popup->messages.size(), 4u);
}

TEST_F(BindingTest, ReplacedWidgetsLeaveIndexesAndCaptures)
{
  // The dial takes a press, so the root view captures it.
  push(bl::kDownEventType, 50, 50);
  frame();
  ASSERT_EQ(view->getRootView().getCapturedWidget(), dragged);

  view->setModalParam(Path("osc/pitch"));
  view->registerModalWidget(Path("osc/pitch"), dragged);
  Recorder* replacement = view->getWidgets().add_unique<Recorder>(
      Path("dragged"), {{"name", "new"}, {"bounds", {0.0f, 0.0f, 1.0f, 1.0f}}, {"answers", 1}});

  EXPECT_EQ(view->getRootView().getCapturedWidget(), nullptr);
  EXPECT_EQ(view->getParamsToWidgets()[Path("osc/pitch")], std::vector<Widget*>{other});
  // Delivering to the old index entries would touch freed memory.
  view->onMessage(Message(Path("set_param/osc/pitch"), Value(1.0f)));
  push(bl::kUpEventType, 50, 50);
  frame();
  ASSERT_EQ(replacement->events.size(), 1u);

  // A capture held by a nested view is released too.
  View* popup =
      view->getWidgets().add_unique_with_collection<View>(Path("popup"), {{"bounds", {0.0f, 0.0f, 10.0f, 7.0f}}});
  popup->getWidgets().add_unique<Recorder>(Path("item"),
                                           {{"name", "item"}, {"bounds", {6.0f, 6.0f, 1.0f, 1.0f}}, {"answers", 1}});
  push(bl::kDownEventType, 650, 650);
  frame();
  ASSERT_NE(popup->getCapturedWidget(), nullptr);
  view->getWidgets().remove(Path("popup/item"));
  EXPECT_EQ(popup->getCapturedWidget(), nullptr);
  push(bl::kUpEventType, 650, 650);
  frame();
}

TEST_F(BindingTest, AGestureLeftOpenEndsWhenItsWidgetGoesOrTheViewCloses)
{
  dragged->handleMessage(Message(Path("set_param/osc/pitch"), Value(4.0f)), nullptr);
  dragged->gestureInProgress = true;
  cutoff->handleMessage(Message(Path("set_param/filter/cutoff"), Value(7.0f)), nullptr);
  cutoff->gestureInProgress = true;
  controller.clear();

  view->getWidgets().add_unique<Recorder>(Path("dragged"), {{"name", "new"}});
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0], Message(Path("set_param/osc/pitch"), Value(4.0f), 2));

  // Closing the view ends the rest; widgets without a gesture send nothing.
  controller.clear();
  view.reset();
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0], Message(Path("set_param/filter/cutoff"), Value(7.0f), 2));
}

TEST_F(BindingTest, CollectionsAreRescannedForTheirWidgets)
{
  testsupport::TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "a.blpreset", "a");
  view->collections_[Path("presets")] =
      std::make_unique<bl::FileTree>(bl::fsToBLPath(folder.path()), bl::TextFragment("blpreset"));

  view->updateCollection(Path("presets"));
  EXPECT_EQ(chooser->fileCounts, std::vector<std::size_t>{1});
  testsupport::writeFile(folder.path() / "b.blpreset", "b");
  view->updateCollection(Path("presets"));
  EXPECT_EQ(chooser->fileCounts, (std::vector<std::size_t>{1, 2}));

  // A name without a collection does nothing.
  view->updateCollection(Path("scales"));
  view->updateCollection(Path());
  EXPECT_EQ(chooser->fileCounts.size(), 2u);
}

TEST_F(BindingTest, ShowAllAndClearResourcesReachEveryDepth)
{
  Recorder* deep = view->getWidgets().add_unique<Recorder>(Path("group/deep"), {{"visible", 0}});
  view->showAllWidgets();
  EXPECT_EQ(deep->getProperty(Path("visible")), Value(1));
  EXPECT_EQ(other->getProperty(Path("visible")), Value(1));

  Recorder* line = view->getRootView().getBackgroundWidgets().add_unique<Recorder>(Path("line"));
  view->clearWidgetResources();
  EXPECT_EQ(deep->cleared, 1);
  EXPECT_EQ(other->cleared, 1);
  EXPECT_EQ(line->cleared, 1);
}

TEST_F(AppViewTest, FixedRatioGridFollowsTheSize)
{
  struct Case
  {
    Vec2 size;
    float grid;
    Rect root;
  };
  const Case cases[] = {
      {{1000, 700}, 100, {0, 0, 10, 7}},
      {{1000, 800}, 100, {0, 0, 10, 8}},
      {{2000, 700}, 100, {0, 0, 20, 7}},
  };
  for (const Case& c : cases)
  {
    view->getRootView().setDirty(false);
    const int layoutsBefore = view->layouts;
    view->viewResized(nullptr, c.size, 1.0f);
    EXPECT_FLOAT_EQ(view->getCoordinates().gridSizeInPixels, c.grid);
    EXPECT_EQ(view->getRootView().getBounds(), c.root);
    EXPECT_EQ(view->getCoordinates().viewSizeInPixels, c.size);
    EXPECT_EQ(view->getGridDims(), Vec2(10, 7));
    EXPECT_EQ(view->layouts, layoutsBefore + 1);
    EXPECT_TRUE(view->getRootView().isDirty());
  }
}

TEST_F(AppViewTest, FreeGridTakesItsCountsFromTheSize)
{
  TestView free(false);
  free.viewResized(nullptr, Vec2(1200, 600), 2.0f);
  EXPECT_FLOAT_EQ(free.getCoordinates().gridSizeInPixels, 120.0f);
  EXPECT_EQ(free.getGridDims(), Vec2(10, 5));
  EXPECT_EQ(free.getRootView().getBounds(), Rect(0, 0, 10, 5));
}

TEST_F(AppViewTest, ConstrainAndFitSizes)
{
  EXPECT_EQ(view->constrainSize(Vec2(100, 100)), Vec2(400, 280));
  EXPECT_EQ(view->constrainSize(Vec2(5000, 5000)), Vec2(2400, 1680));
  EXPECT_EQ(view->constrainSize(Vec2(1000, 700)), Vec2(1000, 700));

  struct Case
  {
    Vec2 in;
    float scale;
    Vec2 out;
  };
  const Case cases[] = {
      {{1000, 700}, 1, {1000, 700}},   {{1001, 700}, 1, {1001, 700}},  // off the ratio by 1.0, within about 1.21
      {{1000, 701}, 1, {1000, 700}},                                   // off by about 1.43
      {{1000, 800}, 1, {1000, 700}},   {{1700, 1000}, 1, {1429, 1000}}, {{5000, 3500}, 1, {2400, 1680}},
      {{100, 70}, 1, {400, 280}},      {{0, 500}, 1, {400, 500}},       {{2000, 1400}, 2, {2000, 1400}},
      {{5000, 3500}, 2, {4800, 3360}}, {{100, 70}, 0, {400, 280}},      {{100, 70}, -3, {400, 280}},
  };
  for (const Case& c : cases) EXPECT_EQ(view->fitSizeInside(c.in, c.scale), c.out) << c.in << " at " << c.scale;
}

TEST_F(AppViewTest, FixedSizeWidgetsKeepTheirSizeInPoints)
{
  Recorder* resizer = add(
      "resizer", {}, {{"fixed_size", 1}, {"anchor", {1.0f, 1.0f}}, {"fixed_bounds", {-16.0f, -16.0f, 16.0f, 16.0f}}});
  Recorder* centred = add("centred", {}, {{"fixed_size", 1}, {"anchor", {0.5f, 0.5f}}});
  Recorder* plain = add("plain", {1, 1, 1, 1});

  for (float scale : {1.0f, 2.0f, 1.5f})
  {
    view->viewResized(nullptr, Vec2(1000, 700) * scale, scale);
    DrawContext dc;
    dc.coords = view->getCoordinates();
    // The 16-point square in the bottom-right corner at every scale.
    const Rect px = bl::getPixelBounds(dc, *resizer);
    EXPECT_NEAR(px.x(), 984 * scale, 1.0f);
    EXPECT_NEAR(px.y(), 684 * scale, 1.0f);
    EXPECT_NEAR(px.width(), 16 * scale, 1.0f);
    EXPECT_NEAR(px.height(), 16 * scale, 1.0f);
  }
  EXPECT_EQ(centred->getBounds(), Rect(5, 3.5f, 0, 0));
  EXPECT_EQ(plain->getBounds(), Rect(1, 1, 1, 1));
}

TEST_F(AppViewTest, HostileInputIsHandledWithBoundedWork)
{
  Recorder* w = add("w", {0, 0, 10, 7}, {{"answers", 1}, {"reply_count", 500}});
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();

  // Positions no widget can hold, and an "up" that no "down" preceded.
  push(bl::kUpEventType, kNaN, 10);
  push(bl::kUpEventType, kNaN, kNaN);
  push(bl::kDragEventType, kInf, -kInf);
  push(bl::kDownEventType, 3e38f, -3e38f);
  frame();
  EXPECT_TRUE(w->events.empty());
  EXPECT_EQ(view->guiEvents.size(), 4u);
  EXPECT_EQ(view->getRootView().getCapturedWidget(), nullptr);

  // A flood: each frame takes at most what the ring holds.
  for (int i = 0; i < 10000; ++i) view->pushEvent(bl::makePointerEvent(bl::kDragEventType, Vec2(5, 5)));
  frame();
  EXPECT_EQ(w->events.size(), 63u);
  frame();
  EXPECT_EQ(w->events.size(), 63u);

  // A widget answering with hundreds of messages: all reach onMessage, in order.
  view->received.clear();
  push(bl::kDragEventType, 5, 5);
  frame();
  ASSERT_EQ(view->received.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(view->received[i].value, Value(i));

  // A zero-sized view does not divide its way into trouble either.
  view->viewResized(nullptr, Vec2(0, 0), 1.0f);
  push(bl::kDownEventType, 5, 5);
  push(bl::kUpEventType, 5, 5);
  frame();
}

TEST_F(AppViewTest, MainThreadTasksReplyThroughTheNextFrame)
{
  view->runOnMainThread([] { return Message(Path("task/done"), Value(1)); });
  view->runOnMainThread([] { return Message(); });
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"task/done"});

  // With a task function installed, the task goes there.
  std::vector<bl::MainThreadTask> parked;
  view->setMainThreadTaskFunction([&](bl::MainThreadTask t) { parked.push_back(std::move(t)); });
  view->runOnMainThread([] { return Message(Path("task/later")); });
  ASSERT_EQ(parked.size(), 1u);
  view->postMainThreadReply(parked[0]());
  view->received.clear();
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"task/later"});
}

TEST_F(AppViewTest, AudioSidePushesNeverAllocate)
{
  ViewMessagePort port;
  port.connect(*view);
  const Message echo(Path("set_param/osc/pitch"), Value(0.5f), 4);
  const Message name(Path("do/tuning_name"), Value("a scale name that fits in place"), 4);
  std::vector<float> many(64, 1.0f);
  const Message tooLong(Path("do/too_long"), Value(many), 4);
  for (int round = 0; round < 3; ++round)
  {
    {
      testsupport::AllocationCounter counter;
      for (int i = 0; i < 1000; ++i)
      {
        port.enqueueFromAudioThread(echo);
        port.enqueueFromAudioThread(name);
      }
      // Refused rather than copied into a heap block.
      EXPECT_FALSE(port.enqueueFromAudioThread(tooLong));
      EXPECT_EQ(counter.allocations(), 0u);
      EXPECT_EQ(counter.frees(), 0u);
    }
    frame();
  }

  // Without a view nothing is pushed.
  port.disconnect();
  EXPECT_FALSE(port.enqueueFromAudioThread(echo));
  EXPECT_FALSE(port.enqueue(echo));
}

// A dialog runs on a thread of its own; its reply comes through a frame, and
// cancelling ends it without a reply.
TEST_F(AppViewTest, DialogThreadsReplyThroughTheFrame)
{
  EXPECT_TRUE(view->runDialogTask([] { return Message(Path("dialog/chose"), Value("a.blpreset")); }));
  while (view->isDialogRunning()) std::this_thread::yield();
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"dialog/chose"});

  std::atomic<bool> started{false};
  ASSERT_TRUE(view->runDialogTask([&] {
    started = true;
    while (!bl::currentFileDialogCancel()->isCancelled()) std::this_thread::yield();
    return Message(Path("dialog/late"));
  }));
  // One dialog at a time.
  EXPECT_FALSE(view->runDialogTask([] { return Message(Path("dialog/second")); }));
  while (!started) std::this_thread::yield();
  view->cancelDialogTask();
  EXPECT_FALSE(view->isDialogRunning());
  frame();
  EXPECT_EQ(view->receivedAddresses(), std::vector<std::string>{"dialog/chose"});
}

// The audio thread keeps sending while the main thread runs frames and then
// deletes the view; the port shuts it out first, so nothing is pushed into a
// view being deleted. Run under ThreadSanitizer.
TEST(AppViewThreads, AudioThreadSendsWhileTheViewCloses)
{
  ViewMessagePort port;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> accepted{0};
  std::thread audio([&] {
    const Message echo(Path("set_param/osc/pitch"), Value(0.5f), 4);
    while (!stop.load(std::memory_order_acquire))
      if (port.enqueueFromAudioThread(echo)) accepted.fetch_add(1, std::memory_order_relaxed);
  });

  std::size_t handled = 0;
  for (int round = 0; round < 20; ++round)
  {
    auto view = std::make_unique<TestView>();
    view->viewResized(nullptr, Vec2(1000, 700), 1.0f);
    port.connect(*view);
    const std::uint64_t before = accepted.load(std::memory_order_relaxed);
    // Frames run until the audio thread has got messages through to this view.
    for (int i = 0; i < 10000 && accepted.load(std::memory_order_relaxed) == before; ++i)
    {
      view->enqueueMessage(Message(Path("main/side")));
      view->animate(nullptr);
      std::this_thread::yield();
    }
    view->animate(nullptr);
    handled += view->received.size();
    if (round % 2) port.disconnect();
    view.reset();  // a view still connected disconnects itself first
  }
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_GT(accepted.load(), 0u);
  EXPECT_GT(handled, 0u);
}

TEST(VectorImage, FindsItsHoleWindingsOnceWhenMade)
{
  char text[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
      "<path d='M1 1 H9 V9 H1 Z M3 3 H7 V7 H3 Z'/><path d='M11 1 H19 V9 H11 Z'/></svg>";
  const bl::VectorImage ring(nsvgParse(text, "px", 96), nullptr);
  EXPECT_EQ(ring.width, 20.0f);
  ASSERT_EQ(ring.windings.size(), 3u);
  EXPECT_EQ(ring.windings.windingOf(0), NVG_SOLID);
  EXPECT_EQ(ring.windings.windingOf(1), NVG_HOLE);
  EXPECT_EQ(ring.windings.windingOf(2), NVG_SOLID);

  const bl::VectorImage failed(nullptr, nullptr);
  EXPECT_EQ(failed.windings.size(), 0u);
}
