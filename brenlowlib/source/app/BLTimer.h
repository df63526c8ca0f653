#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace bl
{
// A handle to the one process-wide instance of T. The first handle makes the
// instance and the last one deletes it; making and deleting happen under the
// holder's lock, so at most one instance exists at a time. Handles may be made
// and dropped on any thread. T's constructor and destructor must not make a
// handle of T.
template <typename T>
class SharedResourcePointer
{
 public:
  SharedResourcePointer() : instance_(acquire()) {}
  SharedResourcePointer(const SharedResourcePointer&) : instance_(acquire()) {}
  SharedResourcePointer& operator=(const SharedResourcePointer&) = delete;
  ~SharedResourcePointer() { release(); }

  T* get() const { return instance_; }
  T* operator->() const { return instance_; }
  T& operator*() const { return *instance_; }

 private:
  struct Holder
  {
    std::mutex mutex;
    T* instance{nullptr};
    std::uint32_t count{0};
  };

  static Holder& holder()
  {
    static Holder h;
    return h;
  }

  static T* acquire()
  {
    Holder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.count == 0) h.instance = new T();
    ++h.count;
    return h.instance;
  }

  static void release()
  {
    Holder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (--h.count == 0)
    {
      delete h.instance;
      h.instance = nullptr;
    }
  }

  T* instance_;
};

class Timer;

// The process-wide timer service, reached through
// SharedResourcePointer<Timers>. Each tick calls every timer that is due.
//
// Time is taken from a monotonic clock (steady_clock unless a test replaces
// it), so changing the system time neither stalls timers nor fires them all
// at once.
//
// Timer functions are called with no lock held, so a function may start,
// stop, make or destroy timers, itself included. A timer stopped, re-armed or
// destroyed by an earlier function of the same tick is not called in it. A
// function that throws is reported on stderr and the tick goes on with the
// other timers; an empty function is skipped.
//
// Ticks never overlap: a tick asked for while another runs (from another
// thread, or from inside a timer function) does nothing.
class Timers
{
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using ClockFunction = std::function<TimePoint()>;

  static constexpr std::chrono::milliseconds kTickInterval{16};

  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Does nothing when the service already runs. With runOnMainThread true the
  // service relies on its owner to call tick() on the main thread every
  // kTickInterval (the plug-in does so from a host timer) and makes no thread.
  // With false it starts a thread of its own that ticks every kTickInterval;
  // timer functions then run on that thread. Throws std::system_error when
  // the thread cannot be made, and the service stays stopped.
  void start(bool runOnMainThread);

  // Ends the own thread (waiting for a tick in progress) or the external-tick
  // mode. Called from a timer function on the own thread, the thread ends
  // after the current tick. The last handle's release stops the service.
  void stop();

  bool isRunning() const;
  bool hasOwnThread() const;

  // One pass over the registered timers, on the calling thread. Never throws.
  void tick() noexcept;

  // Replaces the clock; an empty function restores steady_clock.
  void setClock(ClockFunction clock);
  TimePoint now() const;

 private:
  friend class Timer;

  struct DueTimer
  {
    Timer* timer;
    std::uint64_t generation;
  };

  TimePoint nowLocked() const;
  std::uint64_t nextGenerationLocked() { return nextGeneration_++; }
  // Waits until no call of the timer runs on another thread. A call on this
  // thread (the timer's own function, or a function that stops or destroys
  // it) is not waited for.
  void waitForCallToEndLocked(std::unique_lock<std::mutex>& lock, const Timer* timer);
  void runOwnThread();

  // Guards the set, the state of every registered timer, the clock and the
  // record of the call in progress.
  mutable std::mutex mutex_;
  std::condition_variable callEnded_;
  // The timers started since their last rest: an editor holds hundreds of
  // timers that mostly rest, and a tick walks only these.
  std::set<Timer*> timers_;
  ClockFunction clock_;
  // Every start, stop and destruction gives its timer a new generation, so a
  // timer collected as due is called only if none of these happened since.
  std::uint64_t nextGeneration_{1};
  const Timer* timerInCall_{nullptr};
  std::thread::id callingThread_;

  // Owned by the tick that holds ticking_.
  std::atomic<bool> ticking_{false};
  std::vector<DueTimer> due_;

  // Guards the running state and the own thread's stop request.
  mutable std::mutex runMutex_;
  std::condition_variable wakeOwnThread_;
  bool running_{false};
  bool ownThread_{false};
  bool stopRequested_{false};
  std::thread thread_;
};

// A function called by the shared service, either once after a delay or
// repeatedly with a period. A timer is inactive until started, and inactive
// again after stop, after its one call, or when its repeats run out.
//
// Any thread may start or stop a timer. stop() and the destructor wait for a
// call of this timer running on another thread, so that afterwards its
// function is not running and will not run again; the timer's own function
// may stop or re-arm it without waiting.
class Timer
{
 public:
  using Function = std::function<void()>;

  // Periods and delays are clamped to 0 .. kMaxMilliseconds (about 31 years).
  static constexpr std::int64_t kMaxMilliseconds = 1'000'000'000'000;

  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Calls f on the first tick at least periodMs after now, then on the first
  // tick at least periodMs after each call, without end. A late tick does not
  // make up for missed periods.
  void start(Function f, std::int64_t periodMs);

  // Calls f once, on the first tick at least delayMs after now.
  void callOnce(Function f, std::int64_t delayMs);

  // The function stays stored but is not called until the timer is started
  // again.
  void stop();

  bool isActive() const;

  // At the next tick of an active timer with a positive start delay, the
  // timer is not called; its wait starts over from that tick and lasts the
  // start delay, after which it follows its period again.
  void setStartDelay(std::int64_t delayMs);

 private:
  friend class Timers;

  void arm(Function f, std::int64_t periodMs, std::int32_t repeats);

  SharedResourcePointer<Timers> timers_;

  // Guarded by the service's mutex.
  std::int32_t repeats_{0};  // 0 inactive, n > 0 calls left, negative without end
  std::shared_ptr<const Function> function_;
  std::int64_t periodMs_{0};
  std::int64_t startDelayMs_{0};
  Timers::TimePoint lastCall_{};
  std::uint64_t generation_{0};
};
}  // namespace bl
