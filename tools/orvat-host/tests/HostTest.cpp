/*
 * Drives the host from both sides: as a plug-in would, by fetching extension structs through the C
 * interface and calling them from chosen threads, and as the application would, by giving it turns
 * of main-thread work. Requests made by a plug-in are mostly only recorded at first; a later turn
 * of runMainThreadWork acts on them, so tests check counts before and after it. Calls that break a
 * CLAP rule don't stop the test but land in the host's violation list, which is read directly or
 * through finish(), which destroys the instance first. The fake plug-in's control block shows
 * which thread each callback ran on.
 */
#include "Host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "FakePluginFixture.h"

namespace orvathost
{
namespace
{
using namespace std::chrono_literals;
using fakeplugin::Call;
using testkit::anyContains;

class HostTest : public testkit::FakePluginTest
{
 protected:
  // Asks for an extension the way a plug-in does and gives null when the host doesn't offer it.
  // The cast is unchecked, so T must be the struct that CLAP defines for that id. start() must
  // have run, since the host doesn't exist before it.
  template <typename T>
  const T* ext(const char* id) const
  {
    return static_cast<const T*>(host->clapHost()->get_extension(host->clapHost(), id));
  }

  // Joins before it returns, so the callable may capture the test's locals by reference and the
  // test can read the results without further locking.
  void runOn(std::function<void()> call) { std::thread(std::move(call)).join(); }
};

TEST_F(HostTest, OffersOnlyTheExtensionsSwitchedOn)
{
  struct Switch
  {
    const char* id;
    // A pointer to member lets the loop below clear one flag at a time by name, without a branch
    // for each extension.
    bool HostExtensions::*flag;
  };
  const Switch switches[] = {
      {CLAP_EXT_LOG, &HostExtensions::log},
      {CLAP_EXT_THREAD_CHECK, &HostExtensions::threadCheck},
      {CLAP_EXT_TIMER_SUPPORT, &HostExtensions::timerSupport},
      {CLAP_EXT_POSIX_FD_SUPPORT, &HostExtensions::posixFdSupport},
      {CLAP_EXT_PARAMS, &HostExtensions::params},
      {CLAP_EXT_GUI, &HostExtensions::gui},
      {CLAP_EXT_STATE, &HostExtensions::state},
      {CLAP_EXT_NOTE_PORTS, &HostExtensions::notePorts},
  };
  for (const Switch& off : switches)
  {
    HostExtensions extensions;
    extensions.*off.flag = false;
    // start() replaces the host before the instance, so without this the previous pass's instance
    // would outlive the host it was made for. On the first pass there is nothing to destroy.
    instance.reset();
    start(extensions);
    // Exactly the extension switched off must be missing, which also catches a flag wired to the
    // wrong id.
    for (const Switch& s : switches)
      EXPECT_EQ(ext<void>(s.id) != nullptr, s.id != off.id) << "with " << off.id << " off, asking for " << s.id;
    EXPECT_EQ(ext<void>("clap.unknown"), nullptr);
  }
}

TEST_F(HostTest, APluginMeetsAHostWithNoOptionalExtension)
{
  start(HostExtensions::none());
  EXPECT_EQ(host->timerCount(), 0u);
  EXPECT_EQ(host->fdCount(), 0u);
  EXPECT_TRUE(host->logEntries().empty());
  // The plug-in did ask for timer support, so the zero counts above come from the host's answer
  // and not from a plug-in that never tried.
  EXPECT_TRUE(anyContains(host->extensionQueries(), CLAP_EXT_TIMER_SUPPORT));
  EXPECT_TRUE(finish().empty());
}

TEST_F(HostTest, MainThreadCallsFromOtherThreadsAreRefused)
{
  start();
  const auto* params = ext<clap_host_params>(CLAP_EXT_PARAMS);
  const auto* timers = ext<clap_host_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  const auto* fds = ext<clap_host_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  const auto* state = ext<clap_host_state>(CLAP_EXT_STATE);
  const clap_host* h = host->clapHost();
  struct Case
  {
    const char* call;
    // Calls without a result of their own return false here, so for them only the violation text
    // tells whether the host refused.
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"clap_host_params.rescan",
       [&] {
         params->rescan(h, CLAP_PARAM_RESCAN_VALUES);
         return false;
       }},
      {"clap_host_params.clear",
       [&] {
         params->clear(h, 7, CLAP_PARAM_CLEAR_ALL);
         return false;
       }},
      {"clap_host_timer_support.register_timer",
       [&] {
         clap_id id;
         return timers->register_timer(h, 10, &id);
       }},
      {"clap_host_timer_support.unregister_timer", [&] { return timers->unregister_timer(h, 1); }},
      {"clap_host_posix_fd_support.register_fd", [&] { return fds->register_fd(h, 0, CLAP_POSIX_FD_READ); }},
      {"clap_host_posix_fd_support.modify_fd",
       [&] { return fds->modify_fd(h, fake.control->fdWriteEnd, CLAP_POSIX_FD_READ); }},
      {"clap_host_posix_fd_support.unregister_fd", [&] { return fds->unregister_fd(h, 0); }},
      {"clap_host_state.mark_dirty",
       [&] {
         state->mark_dirty(h);
         return false;
       }},
  };
  for (const Case& c : cases)
  {
    // Starts as true so that a call which never ran can't pass for a refused one.
    bool result = true;
    runOn([&] { result = c.make(); });
    EXPECT_FALSE(result) << c.call;
    EXPECT_TRUE(anyContains(host->violations().list(), std::string(c.call) + " called off the main thread")) << c.call;
  }
  EXPECT_TRUE(host->requests().rescans.empty());
  EXPECT_EQ(host->requests().dirtyMarks, 0u);
  // The remaining timer is the one the plug-in registered in init: the refused calls neither added
  // a timer nor removed one.
  EXPECT_EQ(host->timerCount(), 1u);
  // The same call from the main thread is counted, so it was the thread that made the host refuse
  // it before.
  state->mark_dirty(h);
  EXPECT_EQ(host->requests().dirtyMarks, 1u);
}

TEST_F(HostTest, OtherThreadsMayMakeThreadSafeCallsButTheAudioThreadNoFlushRequest)
{
  start();
  const clap_host* h = host->clapHost();
  const auto* check = ext<clap_host_thread_check>(CLAP_EXT_THREAD_CHECK);
  const auto* params = ext<clap_host_params>(CLAP_EXT_PARAMS);
  const auto* log = ext<clap_host_log>(CLAP_EXT_LOG);
  EXPECT_TRUE(check->is_main_thread(h));
  EXPECT_FALSE(check->is_audio_thread(h));
  // Both start as the opposite of what is expected, so the checks fail unless the worker really
  // assigns them.
  bool main = true, audio = false;
  runOn([&] {
    log->log(h, CLAP_LOG_WARNING, "from a worker");
    params->request_flush(h);
    h->request_callback(h);
    main = check->is_main_thread(h);
    // From here until leaveAudioThread the host takes the worker for the audio thread. The same
    // thread thus makes one allowed flush request before this line and one refused after it, which
    // is why a single flush is counted below.
    host->enterAudioThread();
    audio = check->is_audio_thread(h);
    params->request_flush(h);
    host->leaveAudioThread();
  });
  EXPECT_FALSE(main);
  EXPECT_TRUE(audio);
  EXPECT_EQ(host->requests().flushes, 1u);
  EXPECT_EQ(host->requests().callbacks, 1u);
  // The last entry is compared because the plug-in has already logged a message of its own in
  // init.
  EXPECT_EQ(host->logEntries().back().message, "from a worker");
  EXPECT_EQ(host->violations().list(),
            std::vector<std::string>{"clap_host_params.request_flush called on the audio thread"});
}

TEST_F(HostTest, CallbackRequestsFromAnyThreadsCollapseIntoOneMainThreadCall)
{
  start();
  const clap_host* h = host->clapHost();
  runOn([&] { h->request_callback(h); });
  runOn([&] { h->request_callback(h); });
  // A request only leaves a mark; on_main_thread must not run on the requesting thread.
  EXPECT_EQ(callsOf(Call::kOnMainThread), 0);
  host->runMainThreadWork(0ms);
  // The second turn shows that the first one used up the mark: two requests and two turns still
  // make one call.
  host->runMainThreadWork(0ms);
  EXPECT_EQ(callsOf(Call::kOnMainThread), 1);
  EXPECT_EQ(threadOf(Call::kOnMainThread), std::this_thread::get_id());
}

TEST_F(HostTest, TimersFireOnTheHostClockOnTheMainThread)
{
  // The host reads this variable by reference through its clock, so assigning to it moves the
  // host's time and the test needs no real waiting.
  auto now = std::chrono::steady_clock::time_point();
  start({}, [&] { return now; });
  ASSERT_EQ(host->timerCount(), 1u);  // 16 ms, registered at init
  struct Step
  {
    std::chrono::milliseconds at;
    int ticks;
  };
  // A late main thread gets one tick, not a burst; the next is a period later.
  const Step steps[] = {{15ms, 0}, {16ms, 1}, {31ms, 1}, {32ms, 2}, {500ms, 3}, {510ms, 3}, {516ms, 4}};
  // Ticks at 16 and 32 ms follow the period. The turn at 500 ms is far overdue yet adds only one
  // tick, and the next is due at 500 + 16 = 516 ms, so 510 ms still shows 3.
  for (const Step& s : steps)
  {
    now = std::chrono::steady_clock::time_point(s.at);
    host->runMainThreadWork(0ms);
    EXPECT_EQ(fake.control->timerTicks.load(), s.ticks) << s.at.count() << " ms";
    EXPECT_EQ(host->timerCalls(), static_cast<std::uint64_t>(s.ticks)) << s.at.count() << " ms";
  }
  EXPECT_EQ(threadOf(Call::kOnTimer), std::this_thread::get_id());
}

TEST_F(HostTest, ReadyFileDescriptorsAreServedOnTheMainThread)
{
  start();
  ASSERT_EQ(host->fdCount(), 1u);
  ASSERT_EQ(write(fake.control->fdWriteEnd, "abc", 3), 3);
  host->runMainThreadWork(0ms);
  EXPECT_EQ(fake.control->fdReadBytes.load(), 3);
  EXPECT_EQ(threadOf(Call::kOnFd), std::this_thread::get_id());
  // The three bytes were read in the first turn, so the descriptor is no longer ready and on_fd
  // isn't called again.
  host->runMainThreadWork(0ms);
  EXPECT_EQ(callsOf(Call::kOnFd), 1);
}

TEST_F(HostTest, AFlushAskedForWhileInactiveRunsOnTheMainThread)
{
  // Must be set before start(), because init is the call that reads it.
  fake.control->requestFlushInInit = true;
  fake.control->pushGestureInFlush = true;
  start();
  // Init has only asked for the flush; it waits for the next turn of main-thread work.
  EXPECT_EQ(callsOf(Call::kFlush), 0);
  host->runMainThreadWork(0ms);
  EXPECT_EQ(callsOf(Call::kFlush), 1);
  EXPECT_EQ(threadOf(Call::kFlush), std::this_thread::get_id());
  // The gesture arrives as three output events, and the middle one carries the parameter value.
  ASSERT_EQ(host->flushEvents().size(), 3u);
  EXPECT_EQ(host->flushEvents()[1].event.param.value, 0.25);
}

TEST_F(HostTest, RescansRereadValuesAndRescanningAllWhileActiveIsAViolation)
{
  start();
  const auto* params = ext<clap_host_params>(CLAP_EXT_PARAMS);
  params->rescan(host->clapHost(), CLAP_PARAM_RESCAN_VALUES);
  host->runMainThreadWork(0ms);
  EXPECT_TRUE(host->violations().empty());
  ASSERT_TRUE(instance->activate(48000, 1, 64));
  // CLAP allows this flag only while the plug-in is deactivated. The host still records the
  // request, so both flags appear in the list below, and reports the breach separately.
  params->rescan(host->clapHost(), CLAP_PARAM_RESCAN_ALL);
  EXPECT_EQ(host->requests().rescans,
            (std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES, CLAP_PARAM_RESCAN_ALL}));
  EXPECT_TRUE(anyContains(finish(), "CLAP_PARAM_RESCAN_ALL while the plug-in is active"));
}

TEST_F(HostTest, RescanningAllNotePortsWhileActiveIsAViolation)
{
  start();
  const auto* notePorts = ext<clap_host_note_ports>(CLAP_EXT_NOTE_PORTS);
  notePorts->rescan(host->clapHost(), CLAP_NOTE_PORTS_RESCAN_ALL);
  EXPECT_TRUE(host->violations().empty());
  ASSERT_TRUE(instance->activate(48000, 1, 64));
  // Renamed ports may be announced while active; it takes both the ALL flag and an active plug-in
  // to make a violation, as the three calls show.
  notePorts->rescan(host->clapHost(), CLAP_NOTE_PORTS_RESCAN_NAMES);
  EXPECT_TRUE(host->violations().empty());
  notePorts->rescan(host->clapHost(), CLAP_NOTE_PORTS_RESCAN_ALL);
  EXPECT_EQ(host->requests().notePortRescans,
            (std::vector<std::uint32_t>{CLAP_NOTE_PORTS_RESCAN_ALL, CLAP_NOTE_PORTS_RESCAN_NAMES,
                                        CLAP_NOTE_PORTS_RESCAN_ALL}));
  EXPECT_TRUE(anyContains(finish(), "CLAP_NOTE_PORTS_RESCAN_ALL while the plug-in is active"));
}

TEST_F(HostTest, LogsKeepSeverityAndText)
{
  start();
  ASSERT_EQ(host->logEntries().size(), 1u);
  EXPECT_EQ(host->logEntries()[0].severity, CLAP_LOG_INFO);
  EXPECT_EQ(host->logEntries()[0].message, "fake ready");
  // A null text adds no log entry, so the count stays at one, but it is reported as a violation.
  ext<clap_host_log>(CLAP_EXT_LOG)->log(host->clapHost(), CLAP_LOG_ERROR, nullptr);
  EXPECT_EQ(host->logEntries().size(), 1u);
  EXPECT_TRUE(anyContains(host->violations().list(), "null message"));
}

// The fake plug-in registers its timer and descriptor in init, which a host
// that reads extensions late refuses; once init has returned it may.
TEST_F(HostTest, AHostThatReadsExtensionsLateRefusesRegistrationsInInit)
{
  // The pass with the habit off is the control: the same plug-in then registers both and causes no
  // violation.
  for (const bool late : {false, true})
  {
    HostHabits habits;
    habits.readsExtensionsAfterInit = late;
    start({}, {}, habits);
    EXPECT_EQ(host->timerCount(), late ? 0u : 1u);
    EXPECT_EQ(host->fdCount(), late ? 0u : 1u);
    clap_id id = CLAP_INVALID_ID;
    // Init has returned by now, so registering succeeds under either habit. The timer is removed
    // again at once, or it would still be registered when finish() destroys the plug-in.
    EXPECT_TRUE(ext<clap_host_timer_support>(CLAP_EXT_TIMER_SUPPORT)->register_timer(host->clapHost(), 10, &id));
    EXPECT_TRUE(ext<clap_host_timer_support>(CLAP_EXT_TIMER_SUPPORT)->unregister_timer(host->clapHost(), id));
    const std::vector<std::string> violations = finish();
    EXPECT_EQ(anyContains(violations, "clap_host_timer_support.register_timer called before init returned"), late);
    EXPECT_EQ(anyContains(violations, "clap_host_posix_fd_support.register_fd called before init returned"), late);
    // Two refused registrations, one timer and one descriptor, and nothing else.
    EXPECT_EQ(violations.size(), late ? 2u : 0u);
  }
}

// CLAP lets a host answer a resize request either way without calling
// set_size; the answer is the host's habit.
TEST_F(HostTest, AnswersResizeRequestsByItsHabit)
{
  for (const bool accepts : {true, false})
  {
    HostHabits habits;
    habits.acceptsResize = accepts;
    start({}, {}, habits);
    EXPECT_EQ(ext<clap_host_gui>(CLAP_EXT_GUI)->request_resize(host->clapHost(), 900, 630), accepts);
    // The request is recorded whether it was accepted or not. It stands alone in the list because
    // each pass starts a new host.
    EXPECT_EQ(host->requests().resizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{900, 630}}));
    EXPECT_TRUE(finish().empty());
  }
}

TEST_F(HostTest, CallsDuringCreateAndTimersLeftAtDestroyAreViolations)
{
  // Both switches are set before start(): creation reads the first, and destruction, inside
  // finish(), the second.
  fake.control->touchHostInCreate = true;
  fake.control->keepTimerAtDestroy = true;
  // Calling the host during creation is only recorded; the instance is still made and initialized.
  start();
  const std::vector<std::string> violations = finish();
  EXPECT_TRUE(anyContains(violations, "clap_host.get_extension called during create_plugin"));
  EXPECT_TRUE(anyContains(violations, "1 timer(s) still registered after the plug-in was destroyed"));
}
}  // namespace
}  // namespace orvathost
