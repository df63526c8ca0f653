/*
 * Checks how actors queue and drain messages and how the registry finds them by name. The
 * ActorTest cases call the timer service by hand under a fake clock, so a drain happens exactly
 * when a test ticks; the registry cases drain by direct call. The last test uses the service's own
 * thread and real waiting instead.
 */
#include "BLActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using bl::Actor;
using bl::ActorRegistry;
using bl::Message;
using bl::Path;
using bl::SharedResourcePointer;
using bl::Timers;
using bl::Value;

namespace
{
// Records the int value of every message it handles.
class Recorder : public Actor
{
 public:
  using Actor::Actor;
  // Stops here because the members below are destroyed before the base destructor runs, and a
  // drain after that would write into them.
  ~Recorder() override { stop(); }

  void onMessage(Message message) override
  {
    // Recording comes before onHandle, so a message whose handler stops the actor is still listed.
    // The count goes up after the push, so a thread that sees n knows n entries were stored.
    handled.push_back(message.value.getIntValue());
    ++handledCount;
    if (onHandle) onHandle(message);
  }
  void onFullQueue() override { ++fullQueueCalls; }

  std::vector<int> handled;
  // The counters are atomic because a test may read them while another thread drains; the plain
  // vector may be read only when no drain can run.
  std::atomic<int> handledCount{0};
  std::atomic<int> fullQueueCalls{0};
  std::function<void(const Message&)> onHandle;
};

Message numbered(int i)
{
  return Message("note", Value(i), 0);
}

// Half open: range(0, 3) gives 0, 1, 2.
std::vector<int> range(int from, int to)
{
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// Drives the timer service by hand with a fake clock; 16 ms per tick.
class ActorTest : public ::testing::Test
{
 protected:
  ActorTest()
  {
    // Time stands still except in tick(). The service is never started in these tests, so no
    // thread ticks behind their back.
    timers_->setClock([this] { return now_; });
  }

  void tick()
  {
    // The clock moves first so that the pass already sees the new time.
    now_ += std::chrono::milliseconds(16);
    timers_->tick();
  }

  // Keeps the one service instance, and with it the fake clock, alive for the whole test.
  SharedResourcePointer<Timers> timers_;
  Timers::TimePoint now_{};
};
}  // namespace

TEST_F(ActorTest, MoreSendsThanSlotsBetweenDrains)
{
  Recorder actor(256);
  actor.start(16);
  for (int i = 0; i < 300; ++i) actor.enqueueMessage(numbered(i));
  // 256 slots hold 255 messages; the other 45 are refused.
  EXPECT_EQ(actor.fullQueueCalls, 45);
  EXPECT_TRUE(actor.handled.empty());
  tick();
  EXPECT_EQ(actor.handled, range(0, 255));
  tick();
  // The second tick finds an empty queue: refused messages are lost, not retried.
  EXPECT_EQ(actor.handled.size(), 255u);
  // Room again after the drain.
  actor.enqueueMessage(numbered(1000));
  tick();
  EXPECT_EQ(actor.handled.back(), 1000);
  EXPECT_EQ(actor.fullQueueCalls, 45);
}

TEST_F(ActorTest, AMessageSentToItselfWaitsForTheNextDrain)
{
  Recorder actor(8);
  actor.onHandle = [&](const Message& m) {
    const int i = m.value.getIntValue();
    // The limit stops echoes from being echoed: 3 sends 103, and 103 sends nothing.
    if (i < 100) actor.enqueueMessage(numbered(i + 100));
  };
  actor.start(16);
  // Seven messages fill a queue of 8 slots.
  for (int i = 0; i < 7; ++i) actor.enqueueMessage(numbered(i));
  tick();
  EXPECT_EQ(actor.handled, range(0, 7));
  // The queue was full when the drain began and each handled message made
  // room for one echo, so every echo fitted.
  EXPECT_EQ(actor.fullQueueCalls, 0);
  tick();
  EXPECT_EQ(actor.handled.size(), 14u);
  EXPECT_EQ(std::vector<int>(actor.handled.begin() + 7, actor.handled.end()), range(100, 107));
}

TEST_F(ActorTest, NothingIsHandledAfterStop)
{
  Recorder actor(8);
  actor.start(16);
  for (int i = 0; i < 3; ++i) actor.enqueueMessage(numbered(i));
  actor.stop();
  for (int t = 0; t < 10; ++t) tick();
  EXPECT_TRUE(actor.handled.empty());
  // A direct call handles nothing either, so it is the stopped state that blocks the drain, not
  // just the missing timer call.
  actor.handleMessagesInQueue();
  EXPECT_TRUE(actor.handled.empty());

  // Messages pile up until the queue is full.
  for (int i = 3; i < 8; ++i) actor.enqueueMessage(numbered(i));
  // Messages 0 to 2 are still queued, 3 to 6 take the four free places, and 7 is refused.
  EXPECT_EQ(actor.fullQueueCalls, 1);

  actor.start(16);
  tick();
  EXPECT_EQ(actor.handled, range(0, 7));
}

TEST_F(ActorTest, StopInsideOnMessageEndsTheDrain)
{
  Recorder actor(8);
  actor.onHandle = [&](const Message& m) {
    if (m.value.getIntValue() == 1) actor.stop();
  };
  actor.start(16);
  for (int i = 0; i < 4; ++i) actor.enqueueMessage(numbered(i));
  tick();
  // Message 1 is recorded and then stops the actor; 2 and 3 stay queued and come out after the
  // restart.
  EXPECT_EQ(actor.handled, range(0, 2));
  actor.onHandle = nullptr;
  actor.start(16);
  tick();
  EXPECT_EQ(actor.handled, range(0, 4));
}

TEST_F(ActorTest, TheDrainFollowsTheStartInterval)
{
  Recorder actor(8);
  actor.start(40);
  actor.enqueueMessage(numbered(1));
  tick();  // 16 ms
  tick();  // 32 ms
  EXPECT_TRUE(actor.handled.empty());
  tick();  // 48 ms: at least 40 ms after the start
  EXPECT_EQ(actor.handled, std::vector<int>{1});
}

TEST(ActorRegistry, RegisterLookUpAndRemove)
{
  SharedResourcePointer<ActorRegistry> registry;
  Recorder a;
  Recorder b;
  registry->doRegister("other/a/b", &a);
  registry->doRegister("synth/main", &a);
  registry->doRegister("synth", &b);
  // The empty path registers nothing, as the name lookup for b further down confirms by giving
  // "synth".
  registry->doRegister(Path(), &b);

  EXPECT_EQ(registry->getActor("synth/main"), &a);
  EXPECT_EQ(registry->getActor("other/a/b"), &a);
  EXPECT_EQ(registry->getActor("synth"), &b);
  // This node exists only on the way to "other/a/b" and holds no actor.
  EXPECT_EQ(registry->getActor("other/a"), nullptr);
  EXPECT_EQ(registry->getActor("synth/nobody"), nullptr);
  // An actor listed under several names carries the one registered last.
  EXPECT_EQ(a.getName(), Path("synth/main"));

  // Depth first, children ordered by the hash of their key.
  const Path firstOfA = bl::Symbol("other") < bl::Symbol("synth") ? Path("other/a/b") : Path("synth/main");
  EXPECT_EQ(registry->getActorNameFromPointer(&a), firstOfA);
  EXPECT_EQ(registry->getActorNameFromPointer(&b), Path("synth"));
  Recorder stranger;
  EXPECT_TRUE(registry->getActorNameFromPointer(&stranger).empty());

  // Removal goes by pointer and clears both names of a; b stays, although its node is the parent
  // of "synth/main".
  registry->doRemove(&a);
  EXPECT_EQ(registry->getActor("synth/main"), nullptr);
  EXPECT_EQ(registry->getActor("other/a/b"), nullptr);
  EXPECT_TRUE(a.getName().empty());
  EXPECT_EQ(registry->getActor("synth"), &b);
}

TEST(ActorRegistry, DumpListsRegisteredActorsByDepth)
{
  SharedResourcePointer<ActorRegistry> registry;
  Recorder a;
  registry->doRegister("x/y/z", &a);
  std::ostringstream expected;
  // The nodes x and x/y hold no actor and get no line, yet they count towards the depth of 3.
  expected << "  x/y/z [" << static_cast<const void*>(&a) << "] \n(max depth: 3)\n";
  std::ostringstream out;
  registry->dump(out);
  EXPECT_EQ(out.str(), expected.str());
}

TEST(ActorRegistry, SendingByNameReachesOnlyRegisteredActors)
{
  Recorder actor;
  // No registry exists and no actor is registered: the message is dropped.
  bl::sendMessageToActor("controller", Message("do/stop_learn"));
  actor.handleMessagesInQueue();
  EXPECT_TRUE(actor.handled.empty());

  SharedResourcePointer<ActorRegistry> registry;
  registry->doRegister("controller", &actor);
  bl::sendMessageToActor("controller", numbered(5));
  // Nobody is registered at the deeper name, and the message is not passed up to the actor at
  // "controller".
  bl::sendMessageToActor("controller/deeper", numbered(6));
  actor.handleMessagesInQueue();
  EXPECT_EQ(actor.handled, std::vector<int>{5});
}

TEST(ActorRegistry, ADestroyedActorLeavesTheRegistry)
{
  SharedResourcePointer<ActorRegistry> registry;
  {
    Recorder doomed;
    registry->doRegister("doomed", &doomed);
    ASSERT_EQ(registry->getActor("doomed"), &doomed);
  }
  // The actor's destruction alone must clear the entry; the test never calls doRemove.
  EXPECT_EQ(registry->getActor("doomed"), nullptr);
  // Would write into the destroyed actor's queue if it were still listed.
  bl::sendMessageToActor("doomed", numbered(1));
}

// The main thread sends while the service's own thread drains.
TEST(ActorThreads, EveryMessageArrivesInOrderAndNoneAfterStop)
{
  SharedResourcePointer<Timers> timers;
  timers->start(false);
  Recorder actor;
  // With an interval of 0 the drain is due on every tick.
  actor.start(0);
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount;)
  {
    // A changed counter shows that the message was refused. The same number is then sent again
    // after a pause, so the accepted messages form an unbroken sequence. This works because only
    // this thread sends.
    const int refused = actor.fullQueueCalls;
    actor.enqueueMessage(numbered(i));
    if (actor.fullQueueCalls == refused)
      ++i;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (actor.handledCount < kCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must come before handled is read, since the service's thread writes that vector without a
  // lock.
  actor.stop();
  EXPECT_EQ(actor.handled, range(0, kCount));

  for (int i = 0; i < 10; ++i) actor.enqueueMessage(numbered(i));
  // Long enough for about two tick intervals of 16 ms, in which a drain that survived stop would
  // show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(actor.handledCount, kCount);
  timers->stop();
}
