/*
 * Plays the host for one plug-in instance and notes each broken rule it detects as a violation.
 * The constructor fills C callback tables with small lambdas that find the Host through host_data
 * and forward to its methods, which check the plug-in's phase and often the calling thread before
 * acting. Requests that may come from other threads set atomic flags and write to an eventfd;
 * runMainThreadWork polls that descriptor together with the plug-in's own, then serves the flags,
 * the descriptors and the timers. The phase moves one way, through beginCreate, attach and detach.
 * Counts and logs are shared under recordsMutex_.
 */
#include "Host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orvathost
{
namespace
{
// The phases only move forward. allowedNow accepts calls in kAlive alone.
enum Phase : int
{
  kBeforeCreate,
  kCreating,
  kAlive,
  kGone
};

// A mask for refusing unknown bits: flags & ~kAllFdFlags is nonzero as soon as a bit outside these
// three is set.
constexpr clap_posix_fd_flags_t kAllFdFlags = CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE | CLAP_POSIX_FD_ERROR;
}  // namespace

Host::Host(HostExtensions extensions, std::string name)
    : extensions_(extensions), name_(std::move(name)), mainThread_(std::this_thread::get_id())
{
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  // Points into name_, so name_ must not change while a plug-in holds this record. The Host cannot
  // be copied, which also keeps this pointer and host_data true.
  host_.name = name_.c_str();
  host_.vendor = "Orvat 2 project";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = [](const clap_host* h, const char* id) {
    return guarded(static_cast<const void*>(nullptr), [&] { return self(h).extension(id); });
  };
  // A restart or process request is only counted here; nothing in this class acts on it.
  host_.request_restart = [](const clap_host* h) {
    guarded([&] {
      if (self(h).allowedNow("clap_host.request_restart")) self(h).record([](HostRequests& r) { ++r.restarts; });
    });
  };
  host_.request_process = [](const clap_host* h) {
    guarded([&] {
      if (self(h).allowedNow("clap_host.request_process")) self(h).record([](HostRequests& r) { ++r.processes; });
    });
  };
  host_.request_callback = [](const clap_host* h) { guarded([&] { self(h).requestCallback(); }); };

  logExtension_.log = [](const clap_host* h, clap_log_severity severity, const char* message) {
    guarded([&] { self(h).log(severity, message); });
  };
  // The phase is checked before the thread, so a question asked during create_plugin gets false
  // even on the right thread, along with a violation.
  threadCheckExtension_.is_main_thread = [](const clap_host* h) {
    return guarded(
        false, [&] { return self(h).allowedNow("clap_host_thread_check.is_main_thread") && self(h).isMainThread(); });
  };
  threadCheckExtension_.is_audio_thread = [](const clap_host* h) {
    return guarded(
        false, [&] { return self(h).allowedNow("clap_host_thread_check.is_audio_thread") && self(h).isAudioThread(); });
  };
  timerExtension_.register_timer = [](const clap_host* h, std::uint32_t periodMs, clap_id* id) {
    return guarded(false, [&] { return self(h).registerTimer(periodMs, id); });
  };
  timerExtension_.unregister_timer = [](const clap_host* h, clap_id id) {
    return guarded(false, [&] { return self(h).unregisterTimer(id); });
  };
  // The editor's requests are recorded and answered by the host's habit;
  // set_size follows only when a test calls it.
  guiExtension_.resize_hints_changed = [](const clap_host* h) {
    // Nothing is counted for this call; it is checked only for coming while the plug-in is alive.
    guarded([&] { self(h).allowedNow("clap_host_gui.resize_hints_changed"); });
  };
  guiExtension_.request_resize = [](const clap_host* h, std::uint32_t width, std::uint32_t height) {
    return guarded(false, [&] {
      if (!self(h).allowedNow("clap_host_gui.request_resize")) return false;
      // The size is recorded whatever the answer is, so a refused request can still be seen in
      // requests().
      self(h).record([&](HostRequests& r) { r.resizes.emplace_back(width, height); });
      return self(h).habits_.acceptsResize;
    });
  };
  guiExtension_.request_show = [](const clap_host*) { return false; };
  guiExtension_.request_hide = [](const clap_host*) { return false; };
  guiExtension_.closed = [](const clap_host*, bool) {};
  fdExtension_.register_fd = [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
    return guarded(false, [&] { return self(h).registerFd(fd, flags); });
  };
  fdExtension_.modify_fd = [](const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
    return guarded(false, [&] { return self(h).modifyFd(fd, flags); });
  };
  fdExtension_.unregister_fd = [](const clap_host* h, int fd) {
    return guarded(false, [&] { return self(h).unregisterFd(fd); });
  };
  paramsExtension_.rescan = [](const clap_host* h, clap_param_rescan_flags flags) {
    guarded([&] { self(h).rescan(flags); });
  };
  paramsExtension_.clear = [](const clap_host* h, clap_id id, clap_param_clear_flags flags) {
    guarded([&] { self(h).clear(id, flags); });
  };
  paramsExtension_.request_flush = [](const clap_host* h) { guarded([&] { self(h).requestFlush(); }); };
  stateExtension_.mark_dirty = [](const clap_host* h) { guarded([&] { self(h).markDirty(); }); };
  notePortsExtension_.supported_dialects = [](const clap_host*) {
    return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
  };
  notePortsExtension_.rescan = [](const clap_host* h, std::uint32_t flags) {
    guarded([&] { self(h).rescanNotePorts(flags); });
  };

  clock_ = [] { return std::chrono::steady_clock::now(); };
  // An eventfd is a counter that poll can wait on. Being nonblocking, it cannot stall the thread
  // that wakes the host or the one that drains it.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // This is the last step of the constructor. After a throw the destructor does not run, and there
  // is no descriptor to close.
  if (wakeFd_ < 0) throw std::runtime_error("cannot make the host's wake-up descriptor");
}

Host::~Host()
{
  close(wakeFd_);
}

Host& Host::self(const clap_host* host)
{
  return *static_cast<Host*>(host->host_data);
}

// Throws on a second use, even when the first create returned null, because the phase never goes
// back to kBeforeCreate.
void Host::beginCreate()
{
  if (phase_.load() != kBeforeCreate) throw std::logic_error("a Host serves one plug-in instance");
  phase_.store(kCreating);
}

// The pointer is stored before the phase, so a thread that sees kAlive also finds the plug-in set.
// A null plug-in goes straight to kGone, and calls after that are violations.
void Host::attach(const clap_plugin* plugin)
{
  plugin_.store(plugin);
  phase_.store(plugin ? kAlive : kGone);
}

// The flag decides who serves a flush request, the main thread or the next process call, and
// whether a rescan of everything is a violation.
void Host::setActive(bool active)
{
  active_.store(active);
}

void Host::initReturned()
{
  extensionsRead_.store(true);
}

// Only a host with the readsExtensionsAfterInit habit can refuse here, and only until initReturned
// is called.
bool Host::extensionsKnown(const char* call)
{
  if (!habits_.readsExtensionsAfterInit || extensionsRead_.load()) return true;
  violations_.add(std::string(call) +
                  " called before init returned, when this host has not read the plug-in's extensions");
  return false;
}

// Leftovers are counted before the lists are cleared, since the violations report those counts.
// Pending requests are dropped because no plug-in is left to serve, but the log, the recorded
// requests and the timer call count stay readable.
void Host::detach()
{
  plugin_.store(nullptr);
  phase_.store(kGone);
  if (!timers_.empty())
    violations_.add(std::to_string(timers_.size()) + " timer(s) still registered after the plug-in was destroyed");
  if (!fds_.empty())
    violations_.add(std::to_string(fds_.size()) +
                    " file descriptor(s) still registered after the plug-in was destroyed");
  timers_.clear();
  fds_.clear();
  callbackRequested_.store(false);
  flushRequested_.store(false);
  extensionsRead_.store(false);
  rescanPending_ = false;
}

void Host::enterAudioThread()
{
  audioThread_.store(std::this_thread::get_id());
}

void Host::leaveAudioThread()
{
  // A default thread id belongs to no running thread, so isAudioThread is false everywhere until
  // the next enterAudioThread.
  audioThread_.store(std::thread::id());
}

bool Host::isMainThread() const
{
  return std::this_thread::get_id() == mainThread_;
}

bool Host::isAudioThread() const
{
  return std::this_thread::get_id() == audioThread_.load();
}

// Callers must stop when this returns false, as the violation is already recorded. The default
// case covers both the time before create and the time after destroy or a failed create.
bool Host::allowedNow(const char* call)
{
  switch (phase_.load())
  {
    case kCreating: violations_.add(std::string(call) + " called during create_plugin"); return false;
    case kAlive: return true;
    default: violations_.add(std::string(call) + " called with no plug-in alive"); return false;
  }
}

// The phase is checked first, so a call that is wrong in both ways is reported once, for the
// phase.
bool Host::onMainThread(const char* call)
{
  if (!allowedNow(call)) return false;
  if (isMainThread()) return true;
  violations_.add(std::string(call) + " called off the main thread" +
                  (isAudioThread() ? " (on the audio thread)" : ""));
  return false;
}

// The change runs with recordsMutex_ held. It must not call anything that takes the same lock,
// such as requests() or log(), or the thread would deadlock.
void Host::record(const std::function<void(HostRequests&)>& change)
{
  std::lock_guard<std::mutex> lock(recordsMutex_);
  change(requests_);
}

// Returns pointers to members, which stay valid as long as the Host does. The query is noted
// before the lookup, so ids that this host does not offer also show up in extensionQueries(). An
// extension switched off in extensions_ gets the same null as an unknown id.
const void* Host::extension(const char* id)
{
  if (!allowedNow("clap_host.get_extension")) return nullptr;
  if (!id)
  {
    violations_.add("clap_host.get_extension given a null id");
    return nullptr;
  }
  {
    // Each id once, so that a plug-in asking again on its audio thread does
    // not make the host allocate there.
    std::lock_guard<std::mutex> lock(recordsMutex_);
    if (std::find(extensionQueries_.begin(), extensionQueries_.end(), id) == extensionQueries_.end())
      extensionQueries_.emplace_back(id);
  }
  if (extensions_.log && std::strcmp(id, CLAP_EXT_LOG) == 0) return &logExtension_;
  if (extensions_.threadCheck && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threadCheckExtension_;
  if (extensions_.timerSupport && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timerExtension_;
  if (extensions_.posixFdSupport && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fdExtension_;
  if (extensions_.params && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &paramsExtension_;
  if (extensions_.gui && std::strcmp(id, CLAP_EXT_GUI) == 0) return &guiExtension_;
  if (extensions_.state && std::strcmp(id, CLAP_EXT_STATE) == 0) return &stateExtension_;
  if (extensions_.notePorts && std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &notePortsExtension_;
  return nullptr;
}

void Host::log(clap_log_severity severity, const char* message)
{
  if (!allowedNow("clap_host_log.log")) return;
  if (!message)
  {
    violations_.add("clap_host_log.log given a null message");
    return;
  }
  LogEntry entry{severity, message, isMainThread()};
  // The echo runs before the lock is taken, so it may read logEntries() itself; the entry is not
  // in there yet. It also has to come before the entry is moved from.
  if (logEcho_) logEcho_(entry);
  std::lock_guard<std::mutex> lock(recordsMutex_);
  log_.push_back(std::move(entry));
}

void Host::requestCallback()
{
  if (!allowedNow("clap_host.request_callback")) return;
  record([](HostRequests& r) { ++r.callbacks; });
  // The flag is set before the wake-up. The other way round, the main thread could wake, find
  // nothing to do and go back to waiting with the request still unserved.
  callbackRequested_.store(true);
  wake();
}

void Host::requestFlush()
{
  if (!allowedNow("clap_host_params.request_flush")) return;
  // Threads other than the audio thread may ask. A refused request is neither counted nor served.
  if (isAudioThread())
  {
    violations_.add("clap_host_params.request_flush called on the audio thread");
    return;
  }
  record([](HostRequests& r) { ++r.flushes; });
  flushRequested_.store(true);
  wake();
}

void Host::rescan(clap_param_rescan_flags flags)
{
  if (!onMainThread("clap_host_params.rescan")) return;
  // Recorded before the check on activity, so a rescan that breaks the rule still shows in
  // requests(), and it still leads to a reread.
  record([&](HostRequests& r) { r.rescans.push_back(flags); });
  if ((flags & CLAP_PARAM_RESCAN_ALL) && active_.load())
    violations_.add("clap_host_params.rescan with CLAP_PARAM_RESCAN_ALL while the plug-in is active");
  // A plain bool is enough because onMainThread has already turned other threads away. The reread
  // waits for serveFds, so it does not run inside the plug-in's own call.
  rescanPending_ = true;
}

void Host::rescanNotePorts(std::uint32_t flags)
{
  if (!onMainThread("clap_host_note_ports.rescan")) return;
  // Note port rescans are recorded and checked only; unlike a parameter rescan, they leave no work
  // pending.
  record([&](HostRequests& r) { r.notePortRescans.push_back(flags); });
  if ((flags & CLAP_NOTE_PORTS_RESCAN_ALL) && active_.load())
    violations_.add("clap_host_note_ports.rescan with CLAP_NOTE_PORTS_RESCAN_ALL while the plug-in is active");
}

// The arguments go unused, since only the number of calls is kept.
void Host::clear(clap_id, clap_param_clear_flags)
{
  if (onMainThread("clap_host_params.clear")) record([](HostRequests& r) { ++r.clears; });
}

void Host::markDirty()
{
  if (onMainThread("clap_host_state.mark_dirty")) record([](HostRequests& r) { ++r.dirtyMarks; });
}

bool Host::registerTimer(std::uint32_t periodMs, clap_id* id)
{
  // The extensionsKnown check has to come before the lookup below. pluginExtension also returns
  // null when the extensions have not been read yet, and that would be reported as a plug-in
  // without timer support.
  if (!onMainThread("clap_host_timer_support.register_timer") ||
      !extensionsKnown("clap_host_timer_support.register_timer"))
    return false;
  const auto* support = pluginExtension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  if (!support || !support->on_timer)
  {
    violations_.add("clap_host_timer_support.register_timer called by a plug-in without clap.timer-support");
    return false;
  }
  if (!id)
  {
    violations_.add("clap_host_timer_support.register_timer given a null id pointer");
    return false;
  }
  // Very short periods are lengthened to 1 ms, as CLAP lets a host do.
  const std::chrono::milliseconds period(std::max<std::uint32_t>(periodMs, 1));
  // The first tick is due one full period from now. No wake-up is needed: this is the main thread,
  // which works out its wait afresh in the next runMainThreadWork. Ids count up from 1, so one
  // that was unregistered is not handed to the next timer.
  timers_.push_back({nextTimerId_, period, clock_() + period});
  *id = nextTimerId_++;
  return true;
}

std::vector<Host::WatchedFd>::iterator Host::findFd(int fd)
{
  return std::find_if(fds_.begin(), fds_.end(), [&](const WatchedFd& w) { return w.fd == fd; });
}

// An unknown id gets false without a violation. Erasing is fine even from inside on_timer, because
// fireTimers looks each timer up again by id.
bool Host::unregisterTimer(clap_id id)
{
  if (!onMainThread("clap_host_timer_support.unregister_timer")) return false;
  const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

bool Host::registerFd(int fd, clap_posix_fd_flags_t flags)
{
  if (!onMainThread("clap_host_posix_fd_support.register_fd") ||
      !extensionsKnown("clap_host_posix_fd_support.register_fd"))
    return false;
  const auto* support = pluginExtension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  if (!support || !support->on_fd)
  {
    violations_.add("clap_host_posix_fd_support.register_fd called by a plug-in without clap.posix-fd-support");
    return false;
  }
  // Bad arguments are answered with false alone, not a violation.
  if (fd < 0 || flags == 0 || (flags & ~kAllFdFlags)) return false;
  // A descriptor has at most one entry, which lets findFd go by number alone; a plug-in changes
  // its flags with modify_fd. The Host only watches the descriptor and does not close it.
  if (findFd(fd) != fds_.end()) return false;
  fds_.push_back({fd, flags});
  return true;
}

bool Host::modifyFd(int fd, clap_posix_fd_flags_t flags)
{
  if (!onMainThread("clap_host_posix_fd_support.modify_fd")) return false;
  const auto it = findFd(fd);
  if (it == fds_.end() || flags == 0 || (flags & ~kAllFdFlags)) return false;
  // The new flags replace the old ones whole and count from the next poll, since serveFds builds
  // its poll list anew each time.
  it->flags = flags;
  return true;
}

bool Host::unregisterFd(int fd)
{
  if (!onMainThread("clap_host_posix_fd_support.unregister_fd")) return false;
  const auto it = findFd(fd);
  if (it == fds_.end()) return false;
  fds_.erase(it);
  return true;
}

// Wake-ups add up in the counter, so several before the next read end one wait, not several. The
// result can be ignored: a write that fails because the counter is full means the descriptor is
// already readable.
void Host::wake()
{
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void Host::setClock(Clock clock)
{
  clock_ = std::move(clock);
}

// The wait is the smallest of maxWait and the time to each timer. It is worked out on clock_, but
// poll then waits in real time, so a replaced clock does not shorten the wait itself.
void Host::runMainThreadWork(std::chrono::milliseconds maxWait)
{
  const auto now = clock_();
  auto wait = maxWait;
  // Rounded up to whole milliseconds: a timer due in 2.3 ms waits 3. Rounding down would end the
  // wait before the timer is due, and fireTimers would find nothing to call.
  for (const Timer& t : timers_)
    wait = std::min(wait, t.next <= now ? std::chrono::milliseconds(0)
                                        : std::chrono::ceil<std::chrono::milliseconds>(t.next - now));
  // Raised to at least 0, because poll takes a negative timeout to mean waiting without limit.
  const int waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  serveFds(waitMs);
  fireTimers();
}

void Host::serveFds(int waitMs)
{
  // Slot 0 is the wake-up descriptor and the plug-in's own follow. This is a copy, so callbacks
  // may change fds_ while the results are read; a descriptor added by one of them is first polled
  // in the next pass.
  std::vector<pollfd> polled{{wakeFd_, POLLIN, 0}};
  for (const WatchedFd& w : fds_)
  {
    // The error flag needs no event bit, as poll reports errors, hang-ups and invalid descriptors
    // unasked. A descriptor registered for errors alone is therefore polled with 0.
    const short events = static_cast<short>(((w.flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) |
                                            ((w.flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0));
    polled.push_back({w.fd, events, 0});
  }
  // A failed poll, for example one interrupted by a signal, loses nothing: the flags and the
  // counter are untouched, so the next pass returns at once if a wake-up is still unread.
  if (poll(polled.data(), polled.size(), waitMs) < 0) return;
  // Read only when written: a timer's tick then costs the wait and nothing more.
  if (polled[0].revents & POLLIN)
  {
    std::uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t drained = read(wakeFd_, &wakes, sizeof wakes);
  }

  const clap_plugin* plugin = plugin_.load();
  if (!plugin) return;
  // The test for activity comes first, so that while the plug-in is active the request stays set
  // for takeFlushRequest. The exchange clears it before the flush, so several requests are served
  // by one call and a new one made during the flush is kept.
  if (!active_.load() && flushRequested_.exchange(false)) flushWhileInactive();
  if (rescanPending_)
  {
    // Cleared before the reread, so a rescan asked for while the values are being read is left for
    // the next pass.
    rescanPending_ = false;
    rereadValues();
  }
  if (callbackRequested_.exchange(false)) plugin->on_main_thread(plugin);

  for (std::size_t i = 1; i < polled.size(); ++i)
  {
    const short revents = polled[i].revents;
    if (!revents) continue;
    // Translates back to CLAP's flags: a pipe with data left whose other end has closed can give
    // POLLIN and POLLHUP together, which becomes READ and ERROR. Errors are passed on even when
    // the plug-in did not register for them.
    const clap_posix_fd_flags_t flags = ((revents & POLLIN) ? CLAP_POSIX_FD_READ : 0) |
                                        ((revents & POLLOUT) ? CLAP_POSIX_FD_WRITE : 0) |
                                        ((revents & (POLLERR | POLLHUP | POLLNVAL)) ? CLAP_POSIX_FD_ERROR : 0);
    // An earlier on_fd may have unregistered this one, or the plug-in may be gone.
    const int fd = polled[i].fd;
    const auto* support = pluginExtension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
    if (findFd(fd) != fds_.end() && support && support->on_fd) support->on_fd(plugin_.load(), fd, flags);
  }
}

// Collects the due ids first and calls afterwards, because on_timer may add or remove timers and
// so invalidate iterators into timers_. A timer registered during these calls is not in the list
// and waits for a later pass.
void Host::fireTimers()
{
  const auto now = clock_();
  std::vector<clap_id> due;
  for (const Timer& t : timers_)
    if (t.next <= now) due.push_back(t.id);
  for (const clap_id id : due)
  {
    // An earlier on_timer may have unregistered this one, or the plug-in may be gone.
    const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    const auto* support = pluginExtension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    if (it == timers_.end() || !support || !support->on_timer) continue;
    // One call however late: a slow main thread does not get a burst of ticks.
    it->next = now + it->period;
    ++timerCalls_;
    support->on_timer(plugin_.load(), id);
  }
}

// The plug-in gets no input events, so the call only gives it a chance to send its own values out.
// They go to flushOutput_, which flushEvents() reads.
void Host::flushWhileInactive()
{
  const clap_plugin* plugin = plugin_.load();
  const auto* params = pluginExtension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params || !params->flush)
  {
    violations_.add("clap_host_params.request_flush called by a plug-in without a clap.params flush");
    return;
  }
  flushInput_.open(nullptr, 0);
  flushOutput_.open(0, 0);
  params->flush(plugin, flushInput_.clap(), flushOutput_.clap());
  flushOutput_.close();
  flushInput_.close();
}

// The values are read and thrown away; the point is to record a violation for each one that cannot
// be read or is not finite. Parameters whose get_info fails are skipped without one.
void Host::rereadValues()
{
  const clap_plugin* plugin = plugin_.load();
  const auto* params = pluginExtension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params || !params->count || !params->get_info || !params->get_value)
  {
    violations_.add("clap_host_params.rescan called by a plug-in without clap.params");
    return;
  }
  const std::uint32_t count = params->count(plugin);
  for (std::uint32_t i = 0; i < count; ++i)
  {
    clap_param_info info{};
    if (!params->get_info(plugin, i, &info)) continue;
    double value = 0.0;
    if (!params->get_value(plugin, info.id, &value) || !std::isfinite(value))
      violations_.add("after a rescan, clap_plugin_params.get_value failed for parameter " + std::to_string(info.id));
  }
}

// This and the two getters below return copies made under the lock, so the caller can go through
// them while other threads keep recording.
std::vector<LogEntry> Host::logEntries() const
{
  std::lock_guard<std::mutex> lock(recordsMutex_);
  return log_;
}

HostRequests Host::requests() const
{
  std::lock_guard<std::mutex> lock(recordsMutex_);
  return requests_;
}

std::vector<std::string> Host::extensionQueries() const
{
  std::lock_guard<std::mutex> lock(recordsMutex_);
  return extensionQueries_;
}
}  // namespace orvathost
