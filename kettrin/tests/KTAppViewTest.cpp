#include "KTAppView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KTAppViewTestKit.h"

namespace appviewtest
{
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
}  // namespace appviewtest
