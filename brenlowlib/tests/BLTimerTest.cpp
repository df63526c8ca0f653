#include "BLTimer.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using bl::SharedResourcePointer;
using bl::Timer;
using bl::Timers;

namespace
{
// Holds the process's only handle to the service while the test runs, so each
// test gets a fresh service, and drives it by hand with a fake clock.
class TimerTest : public ::testing::Test
{
 protected:
  TimerTest()
  {
    timers_->setClock([this] { return now_; });
  }

  // Moves the fake clock to ms after the test's start and ticks once.
  void tickAt(std::int64_t ms)
  {
    setTime(ms);
    timers_->tick();
  }
  void setTime(std::int64_t ms) { now_ = Timers::TimePoint(std::chrono::milliseconds(ms)); }

  // Ticks every 16 ms up to and including untilMs and returns the times at
  // which the counter grew.
  std::vector<std::int64_t> tickEvery16(std::int64_t fromMs, std::int64_t untilMs, const int& counter)
  {
    std::vector<std::int64_t> fired;
    for (std::int64_t t = fromMs; t <= untilMs; t += 16)
    {
      const int before = counter;
      tickAt(t);
      if (counter != before) fired.push_back(t);
    }
    return fired;
  }

  SharedResourcePointer<Timers> timers_;
  Timers::TimePoint now_{};
};

struct ScheduleCase
{
  const char* name;
  bool once;
  std::int64_t startAtMs;
  std::int64_t periodMs;
  std::int64_t untilMs;               // ticks every 16 ms up to here
  std::vector<std::int64_t> firesAt;  // the tick times at which it is called

  // Test listings show the case's name rather than its bytes.
  friend void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.name; }
};

class TimerSchedule : public TimerTest, public ::testing::WithParamInterface<ScheduleCase>
{};
}  // namespace

// A timer fires on the first tick at least one period after it was started or
// last called.
INSTANTIATE_TEST_SUITE_P(Timer, TimerSchedule,
                         ::testing::Values(
                             // the tick at 0 ms is already at least 0 ms after the start
                             ScheduleCase{"OnceNoDelay", true, 0, 0, 200, {0}},
                             // the first tick at or after 125 ms is the one at 128 ms
                             ScheduleCase{"Once125", true, 0, 125, 400, {128}},
                             ScheduleCase{"Once16", true, 0, 16, 200, {16}},
                             ScheduleCase{"Once17", true, 0, 17, 200, {32}},
                             ScheduleCase{"Every16", false, 0, 16, 80, {16, 32, 48, 64, 80}},
                             // 20 ms misses every other tick: it is called every 32 ms
                             ScheduleCase{"Every20", false, 0, 20, 160, {32, 64, 96, 128, 160}},
                             // 1008 and 2016 are the first ticks at or after 1000 and 2008
                             ScheduleCase{"Every1000", false, 0, 1000, 3000, {1008, 2016}},
                             // started between ticks, at 10 ms: due at 26, so called at 32
                             ScheduleCase{"StartedBetweenTicks", false, 10, 16, 80, {32, 48, 64, 80}},
                             ScheduleCase{"OnceStartedBetweenTicks", true, 10, 100, 300, {112}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TimerSchedule, FiresOnTheFirstTickAtLeastOnePeriodLater)
{
  const ScheduleCase& c = GetParam();
  int calls = 0;
  Timer timer;
  setTime(c.startAtMs);
  if (c.once)
    timer.callOnce([&] { ++calls; }, c.periodMs);
  else
    timer.start([&] { ++calls; }, c.periodMs);
  const std::int64_t firstTick = (c.startAtMs + 15) / 16 * 16;
  EXPECT_EQ(tickEvery16(firstTick, c.untilMs, calls), c.firesAt);
  EXPECT_EQ(timer.isActive(), !c.once);
}

TEST_F(TimerTest, ALateTickDoesNotCatchUp)
{
  int calls = 0;
  Timer timer;
  timer.start([&] { ++calls; }, 16);
  tickAt(16);
  EXPECT_EQ(calls, 1);
  // 30 periods pass without a tick: one call, and the period counts from it.
  tickAt(500);
  EXPECT_EQ(calls, 2);
  tickAt(510);
  EXPECT_EQ(calls, 2);
  tickAt(516);
  EXPECT_EQ(calls, 3);
}

TEST_F(TimerTest, NeverStartedOrStoppedTimersAreNotCalled)
{
  int calls = 0;
  Timer idle;
  idle.stop();
  EXPECT_FALSE(idle.isActive());

  Timer stopped;
  stopped.start([&] { ++calls; }, 16);
  tickAt(16);
  ASSERT_EQ(calls, 1);
  stopped.stop();
  EXPECT_FALSE(stopped.isActive());
  for (int t = 32; t < 500; t += 16) tickAt(t);
  EXPECT_EQ(calls, 1);

  // Started again, it counts from the new start.
  setTime(505);
  stopped.start([&] { ++calls; }, 16);
  tickAt(512);
  EXPECT_EQ(calls, 1);
  tickAt(528);
  EXPECT_EQ(calls, 2);
}

// A tick stops looking at a timer once it rests; every way back to work
// must bring it back into the tick.
TEST_F(TimerTest, TimersThatRestedFireAgainWhenStarted)
{
  int onceCalls = 0;
  Timer once;
  once.callOnce([&] { ++onceCalls; }, 16);
  for (int t = 16; t <= 160; t += 16) tickAt(t);
  ASSERT_EQ(onceCalls, 1);
  once.callOnce([&] { ++onceCalls; }, 16);
  tickAt(176);
  EXPECT_EQ(onceCalls, 2);
  setTime(180);
  once.start([&] { ++onceCalls; }, 16);
  tickAt(192);
  tickAt(208);
  EXPECT_EQ(onceCalls, 3);

  // A one-shot that arms itself again from its own call, as a bounce clock
  // does, runs on without a gap.
  int chainCalls = 0;
  Timer chain;
  std::function<void()> step = [&] {
    ++chainCalls;
    if (chainCalls < 4) chain.callOnce(step, 16);
  };
  setTime(300);
  chain.callOnce(step, 16);
  for (int t = 320; t <= 448; t += 16) tickAt(t);
  EXPECT_EQ(chainCalls, 4);

  // A start delay set while it rested counts from the first tick after the start.
  int delayedCalls = 0;
  Timer delayed;
  delayed.setStartDelay(100);
  setTime(500);
  delayed.start([&] { ++delayedCalls; }, 16);
  tickAt(512);
  tickAt(528);
  EXPECT_EQ(delayedCalls, 0);
  tickAt(612);
  EXPECT_EQ(delayedCalls, 1);
}

TEST_F(TimerTest, TimersDueInOneTickShareTheirLastCallTime)
{
  std::vector<char> order;
  Timer a;
  Timer b;
  a.start([&] { order.push_back('a'); }, 20);
  setTime(5);
  b.start([&] { order.push_back('b'); }, 20);
  tickAt(16);
  EXPECT_TRUE(order.empty());
  tickAt(32);
  EXPECT_EQ(order.size(), 2u);
  // Both were last called at 32, so both are due again at 52 and not before:
  // b's later start no longer counts.
  tickAt(51);
  EXPECT_EQ(order.size(), 2u);
  tickAt(52);
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(TimerTest, EmptyFunctionsAreSkippedWithoutThrowing)
{
  Timer once;
  once.callOnce(Timer::Function(), 0);
  Timer repeating;
  repeating.start(nullptr, 16);
  int calls = 0;
  Timer other;
  other.start([&] { ++calls; }, 16);
  EXPECT_NO_THROW(tickAt(16));
  EXPECT_EQ(calls, 1);
  // The one-shot counts as done, as if its (empty) function had run.
  EXPECT_FALSE(once.isActive());
  EXPECT_TRUE(repeating.isActive());
}

TEST_F(TimerTest, AThrowingFunctionDoesNotStopTheTick)
{
  int calls = 0;
  Timer thrower;
  thrower.start([] { throw std::runtime_error("deliberate failure in a timer test"); }, 16);
  Timer unknownThrower;
  unknownThrower.start([] { throw 7; }, 16);
  Timer counter;
  counter.start([&] { ++calls; }, 16);
  EXPECT_NO_THROW(tickAt(16));
  EXPECT_NO_THROW(tickAt(32));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(thrower.isActive());
}

// The tick visits timers in the order of their addresses, so the elements of
// an array are visited first to last: the first element's function acts on
// later timers that are already due in the same tick.
TEST_F(TimerTest, AFunctionMayStartAndStopTimers)
{
  std::vector<std::string> calls;
  std::array<Timer, 4> t;
  t[1].start([&] { calls.push_back("rearmed, old"); }, 16);
  t[3].start(
      [&] {
        calls.push_back("self");
        t[3].stop();
      },
      16);
  t[0].callOnce(
      [&] {
        calls.push_back("first");
        t[1].start([&] { calls.push_back("rearmed"); }, 16);
        t[2].callOnce([&] { calls.push_back("started"); }, 0);
      },
      16);
  tickAt(16);
  // t[1] was due but re-armed at 16, t[2] was started at 16: neither is called
  // in this tick.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
  EXPECT_FALSE(t[3].isActive());
  tickAt(32);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "rearmed", "started"}));
  tickAt(48);
  EXPECT_EQ(calls.back(), "rearmed");
  EXPECT_EQ(calls.size(), 5u);
}

TEST_F(TimerTest, AFunctionMayStopOrDestroyATimerDueInTheSameTick)
{
  std::array<std::optional<Timer>, 3> t;
  for (auto& timer : t) timer.emplace();
  int victimCalls = 0;
  t[1]->start([&] { ++victimCalls; }, 16);
  t[2]->start([&] { ++victimCalls; }, 16);
  t[0]->start(
      [&] {
        t[1]->stop();
        t[2].reset();
      },
      16);
  tickAt(16);
  EXPECT_EQ(victimCalls, 0);
  EXPECT_FALSE(t[2].has_value());
  tickAt(32);
  EXPECT_EQ(victimCalls, 0);
}

TEST_F(TimerTest, AFunctionMayMakeTimers)
{
  std::vector<std::unique_ptr<Timer>> made;
  int childCalls = 0;
  Timer parent;
  parent.start(
      [&] {
        made.push_back(std::make_unique<Timer>());
        made.back()->callOnce([&] { ++childCalls; }, 0);
      },
      16);
  tickAt(16);
  EXPECT_EQ(childCalls, 0);
  tickAt(32);
  tickAt(48);
  // A child made in one tick is first called in the next: those made at 16
  // and 32 have run, the one made at 48 has not.
  EXPECT_EQ(made.size(), 3u);
  EXPECT_EQ(childCalls, 2);
  made.clear();
  tickAt(64);
  EXPECT_EQ(childCalls, 2);
}

TEST_F(TimerTest, TickInsideATimerFunctionDoesNothing)
{
  int calls = 0;
  Timer timer;
  timer.start(
      [&] {
        ++calls;
        timers_->tick();
      },
      0);
  tickAt(0);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, StartDelayRestartsTheWait)
{
  int calls = 0;
  Timer timer;
  timer.callOnce([&] { ++calls; }, 500);
  tickAt(320);
  timer.setStartDelay(500);
  // The tick at 336 restarts the 500 ms wait: the call comes at the first
  // tick at or after 836, which is 848.
  EXPECT_EQ(tickEvery16(336, 1100, calls), std::vector<std::int64_t>{848});

  Timer repeating;
  repeating.start([&] { ++calls; }, 100);
  repeating.setStartDelay(40);
  // At 1104 the delay is taken: last call = 1104 + 40 - 100, so the next call
  // is at the first tick at or after 1144 (1152), then every 100 ms.
  EXPECT_EQ(tickEvery16(1104, 1400, calls), (std::vector<std::int64_t>{1152, 1264, 1376}));
}

TEST_F(TimerTest, HugePeriodsDoNotOverflow)
{
  int calls = 0;
  Timer timer;
  timer.start([&] { ++calls; }, std::numeric_limits<std::int64_t>::max());
  timer.setStartDelay(std::numeric_limits<std::int64_t>::max());
  tickAt(16);
  tickAt(1'000'000'000);
  EXPECT_EQ(calls, 0);
  Timer negative;
  negative.start([&] { ++calls; }, -5);
  tickAt(1'000'000'016);
  EXPECT_EQ(calls, 1);
}

// Setting the system time must neither stall nor burst the timers.
static_assert(Timers::Clock::is_steady);

TEST_F(TimerTest, WithoutAFakeClockTheSteadyClockIsRead)
{
  timers_->setClock(nullptr);
  const auto before = Timers::Clock::now();
  const auto t = timers_->now();
  EXPECT_LE(before, t);
  EXPECT_LE(t, Timers::Clock::now());
}

TEST_F(TimerTest, ThePlugInsTickingModeMakesNoThread)
{
  timers_->start(true);
  EXPECT_TRUE(timers_->isRunning());
  EXPECT_FALSE(timers_->hasOwnThread());
  timers_->start(false);
  EXPECT_FALSE(timers_->hasOwnThread());
  timers_->stop();
  EXPECT_FALSE(timers_->isRunning());
}

namespace
{
struct Counted
{
  Counted() { ++alive; }
  ~Counted() { --alive; }
  static inline int alive = 0;
};
}  // namespace

TEST(SharedResourcePointer, TheFirstHandleMakesAndTheLastDeletes)
{
  EXPECT_EQ(Counted::alive, 0);
  Counted* first = nullptr;
  {
    SharedResourcePointer<Counted> a;
    first = a.get();
    EXPECT_EQ(Counted::alive, 1);
    {
      SharedResourcePointer<Counted> b;
      SharedResourcePointer<Counted> c(b);
      EXPECT_EQ(b.get(), first);
      EXPECT_EQ(c.get(), first);
    }
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
  SharedResourcePointer<Counted> again;
  EXPECT_EQ(Counted::alive, 1);
}

TEST(SharedResourcePointer, TheLastTimerDeletesTheServiceAndANewOneIsStopped)
{
  {
    Timer timer;
    SharedResourcePointer<Timers> timers;
    timers->start(false);
    EXPECT_TRUE(timers->hasOwnThread());
  }
  // The old service stopped and joined its thread when it was deleted; the
  // new one ticks only once started.
  SharedResourcePointer<Timers> timers;
  EXPECT_FALSE(timers->isRunning());
}

// The service ticking on its own thread while the main thread starts, stops,
// makes and destroys timers.
TEST(TimerThreads, MainThreadControlsTimersWhileTheServiceTicks)
{
  SharedResourcePointer<Timers> timers;
  timers->start(false);
  ASSERT_TRUE(timers->hasOwnThread());

  std::atomic<int> calls{0};
  std::atomic<bool> inCall{false};
  for (int round = 0; round < 8; ++round)
  {
    auto timer = std::make_unique<Timer>();
    timer->start(
        [&] {
          inCall = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ++calls;
          inCall = false;
        },
        0);
    // Stop or destroy it while a call runs: both wait for that call, and
    // afterwards nothing more runs.
    const int target = calls + 2;
    while (calls < target || !inCall) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (round % 2 == 0)
      timer->stop();
    else
      timer.reset();
    EXPECT_FALSE(inCall);
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(calls, after);
  }

  // A one-shot started from the main thread runs once on the service thread.
  std::atomic<int> once{0};
  Timer oneShot;
  oneShot.callOnce([&] { ++once; }, 0);
  while (oneShot.isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(once, 1);

  timers->stop();
  EXPECT_FALSE(timers->isRunning());
}
