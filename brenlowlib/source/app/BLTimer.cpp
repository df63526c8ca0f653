#include "BLTimer.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace bl
{
namespace
{
std::int64_t clampMilliseconds(std::int64_t ms)
{
  return std::clamp<std::int64_t>(ms, 0, Timer::kMaxMilliseconds);
}
}  // namespace

Timers::Timers() = default;

Timers::~Timers()
{
  stop();
  std::unique_lock<std::mutex> lock(runMutex_);
  if (!thread_.joinable()) return;
  // Only when the last handle was dropped by a function on the own thread.
  if (thread_.get_id() == std::this_thread::get_id())
  {
    thread_.detach();
    return;
  }
  std::thread ending = std::move(thread_);
  lock.unlock();
  ending.join();
}

void Timers::start(bool runOnMainThread)
{
  std::unique_lock<std::mutex> lock(runMutex_);
  if (running_) return;
  if (runOnMainThread)
  {
    running_ = true;
    ownThread_ = false;
    return;
  }
  if (thread_.joinable())
  {
    // The own thread was asked to stop from inside one of its ticks. When
    // this is that thread, it simply keeps running; otherwise let it end.
    if (thread_.get_id() == std::this_thread::get_id())
    {
      stopRequested_ = false;
      running_ = true;
      ownThread_ = true;
      return;
    }
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
    lock.lock();
    if (running_) return;
  }
  stopRequested_ = false;
  thread_ = std::thread([this] { runOwnThread(); });
  running_ = true;
  ownThread_ = true;
}

void Timers::stop()
{
  std::unique_lock<std::mutex> lock(runMutex_);
  if (!running_) return;
  running_ = false;
  if (!ownThread_) return;
  ownThread_ = false;
  stopRequested_ = true;
  wakeOwnThread_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) return;
  std::thread ending = std::move(thread_);
  lock.unlock();
  ending.join();
}

bool Timers::isRunning() const
{
  std::lock_guard<std::mutex> lock(runMutex_);
  return running_;
}

bool Timers::hasOwnThread() const
{
  std::lock_guard<std::mutex> lock(runMutex_);
  return ownThread_;
}

void Timers::runOwnThread()
{
  std::unique_lock<std::mutex> lock(runMutex_);
  // Paced by the real clock whatever clock the timers read.
  Clock::time_point next = Clock::now() + kTickInterval;
  while (!stopRequested_)
  {
    if (wakeOwnThread_.wait_until(lock, next, [this] { return stopRequested_; })) break;
    lock.unlock();
    tick();
    lock.lock();
    next += kTickInterval;
    const Clock::time_point realNow = Clock::now();
    if (next < realNow) next = realNow + kTickInterval;
  }
}

void Timers::setClock(ClockFunction clock)
{
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

Timers::TimePoint Timers::now() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return nowLocked();
}

Timers::TimePoint Timers::nowLocked() const
{
  return clock_ ? clock_() : Clock::now();
}

void Timers::waitForCallToEndLocked(std::unique_lock<std::mutex>& lock, const Timer* timer)
{
  const std::thread::id self = std::this_thread::get_id();
  callEnded_.wait(lock, [&] { return timerInCall_ != timer || callingThread_ == self; });
}

void Timers::tick() noexcept
{
  if (ticking_.exchange(true, std::memory_order_acquire)) return;

  due_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const TimePoint now = nowLocked();
    for (auto it = timers_.begin(); it != timers_.end();)
    {
      Timer* t = *it;
      // A timer at rest leaves the set here rather than when its last call
      // is collected, so that the call still finds it below.
      if (t->repeats_ == 0)
      {
        it = timers_.erase(it);
        continue;
      }
      ++it;
      if (t->startDelayMs_ > 0)
      {
        t->lastCall_ = now + std::chrono::milliseconds(t->startDelayMs_ - t->periodMs_);
        t->startDelayMs_ = 0;
        continue;
      }
      // Whole milliseconds suffice: for a whole number of milliseconds p,
      // floor(elapsed) >= p exactly when elapsed >= p.
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastCall_);
      if (elapsed.count() < t->periodMs_) continue;
      if (t->repeats_ > 0) --t->repeats_;
      t->lastCall_ = now;
      if (t->function_ && *t->function_) due_.push_back({t, t->generation_});
    }
  }

  for (const DueTimer& due : due_)
  {
    std::shared_ptr<const Timer::Function> f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!timers_.contains(due.timer) || due.timer->generation_ != due.generation) continue;
      f = due.timer->function_;
      timerInCall_ = due.timer;
      callingThread_ = std::this_thread::get_id();
    }
    try
    {
      (*f)();
    }
    catch (const std::exception& e)
    {
      std::cerr << "bl::Timers: a timer function threw: " << e.what() << '\n';
    }
    catch (...)
    {
      std::cerr << "bl::Timers: a timer function threw\n";
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timerInCall_ = nullptr;
    }
    callEnded_.notify_all();
  }

  ticking_.store(false, std::memory_order_release);
}

Timer::Timer() = default;

Timer::~Timer()
{
  std::shared_ptr<const Function> doomed;
  {
    std::unique_lock<std::mutex> lock(timers_->mutex_);
    timers_->timers_.erase(this);
    generation_ = timers_->nextGenerationLocked();
    timers_->waitForCallToEndLocked(lock, this);
    doomed = std::move(function_);
  }
}

void Timer::arm(Function f, std::int64_t periodMs, std::int32_t repeats)
{
  // Made before taking the lock, and swapped out so the old function is
  // destroyed after it is released: destroying a closure may run any code.
  std::shared_ptr<const Function> fresh = std::make_shared<const Function>(std::move(f));
  std::lock_guard<std::mutex> lock(timers_->mutex_);
  function_.swap(fresh);
  periodMs_ = clampMilliseconds(periodMs);
  repeats_ = repeats;
  lastCall_ = timers_->nowLocked();
  generation_ = timers_->nextGenerationLocked();
  timers_->timers_.insert(this);
}

void Timer::start(Function f, std::int64_t periodMs)
{
  arm(std::move(f), periodMs, -1);
}

void Timer::callOnce(Function f, std::int64_t delayMs)
{
  arm(std::move(f), delayMs, 1);
}

void Timer::stop()
{
  std::unique_lock<std::mutex> lock(timers_->mutex_);
  repeats_ = 0;
  generation_ = timers_->nextGenerationLocked();
  timers_->waitForCallToEndLocked(lock, this);
}

bool Timer::isActive() const
{
  std::lock_guard<std::mutex> lock(timers_->mutex_);
  return repeats_ != 0;
}

void Timer::setStartDelay(std::int64_t delayMs)
{
  std::lock_guard<std::mutex> lock(timers_->mutex_);
  startDelayMs_ = clampMilliseconds(delayMs);
}
}  // namespace bl
