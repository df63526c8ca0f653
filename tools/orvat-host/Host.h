#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CLAP.h"
#include "CLAPExtensions.h"
#include "EventLists.h"
#include "Violations.h"

namespace orvathost
{
// The optional host extensions a Host offers. A host with none of them is
// what a plug-in meets in the plainest hosts.
struct HostExtensions
{
  bool log{true};
  bool threadCheck{true};
  bool timerSupport{true};
  bool posixFdSupport{true};
  bool params{true};
  bool gui{true};
  bool state{true};
  bool notePorts{true};

  static HostExtensions none() { return {false, false, false, false, false, false, false}; }
};

// How a Host behaves where CLAP leaves hosts a choice, or where common hosts
// are stricter than CLAP.
struct HostHabits
{
  // Reads the plug-in's extensions once init has returned and never before,
  // as hosts built on clap-helpers do: a timer or file descriptor the
  // plug-in registers before that is refused (such a host aborts).
  bool readsExtensionsAfterInit{false};
  // The answer to the editor's request_resize. Either way the host does not
  // call set_size itself: CLAP leaves that to the host.
  bool acceptsResize{true};
};

struct LogEntry
{
  clap_log_severity severity;
  std::string message;
  // Whether it was logged on the host's main thread.
  bool mainThread{false};
};

// What the plug-in asked of the host, counted.
struct HostRequests
{
  std::uint32_t callbacks{0};
  std::uint32_t restarts{0};
  std::uint32_t processes{0};
  std::uint32_t flushes{0};
  std::uint32_t clears{0};
  std::vector<clap_param_rescan_flags> rescans;
  // clap_host_state.mark_dirty calls.
  std::uint32_t dirtyMarks{0};
  // The flags of each clap_host_note_ports.rescan.
  std::vector<std::uint32_t> notePortRescans;
  // The editor sizes the plug-in asked for ("clap.gui"), in pixels.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
};

// The host side of one plug-in instance: the clap_host record with its
// extensions, the host's main thread and audio thread, and the main thread's
// work (timers, file descriptors, callbacks and flushes the plug-in asked for).
//
// Strict where CLAP is strict: every callback checks the thread it comes on
// and the state of the plug-in, and what it finds wrong goes to violations().
// A main-thread call made on another thread is refused. The plug-in must not
// call the host at all while its create call runs.
//
// The thread that makes the Host is its main thread. Everything below is for
// the main thread unless it says otherwise.
class Host
{
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Host(HostExtensions extensions = {}, std::string name = "orvat-host");
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const clap_host* clapHost() const { return &host_; }
  const HostExtensions& extensions() const { return extensions_; }
  // Before the plug-in is made.
  void setHabits(HostHabits habits) { habits_ = habits; }
  const HostHabits& habits() const { return habits_; }
  // Any thread.
  Violations& violations() { return violations_; }

  // The plug-in's life, told by PluginInstance: create runs between
  // beginCreate and attach; attach takes what create returned (maybe null);
  // detach follows destroy, and reports timers and file descriptors the
  // plug-in left registered.
  void beginCreate();
  void attach(const clap_plugin* plugin);
  void setActive(bool active);
  void detach();
  // Told by PluginInstance when the plug-in's init has returned true: a host
  // that reads the plug-in's extensions late reads them now.
  void initReturned();
  // Any thread.
  bool isActive() const { return active_.load(); }

  // Told by the renderer on its audio thread while it processes.
  void enterAudioThread();
  void leaveAudioThread();
  // Any thread.
  bool isMainThread() const;
  bool isAudioThread() const;

  // Does the main thread's due work, in this order: a flush the plug-in asked
  // for while inactive (while active, its next process call is the flush), a
  // rescan of values, the callback it asked for, its ready file descriptors,
  // its due timers. Waits first, for at most maxWait, until something is due
  // or wake() is called.
  void runMainThreadWork(std::chrono::milliseconds maxWait);
  // Any thread: ends a wait in runMainThreadWork.
  void wake();
  // Audio thread: takes a pending flush request, which the process call about
  // to be made serves.
  bool takeFlushRequest() { return flushRequested_.exchange(false); }
  // Timers run on this clock (steady_clock unless a test replaces it).
  void setClock(Clock clock);

  // Any thread.
  std::vector<LogEntry> logEntries() const;
  HostRequests requests() const;
  // The extension ids the plug-in asked for, each once, in the order of their
  // first query.
  std::vector<std::string> extensionQueries() const;
  // Called for every log message on the thread that logs; set before use.
  void setLogEcho(std::function<void(const LogEntry&)> echo) { logEcho_ = std::move(echo); }

  std::size_t timerCount() const { return timers_.size(); }
  // How many times the plug-in's timers have been called.
  std::uint64_t timerCalls() const { return timerCalls_; }
  std::size_t fdCount() const { return fds_.size(); }
  // Events the plug-in sent in flushes that the main thread made.
  const std::vector<RecordedEvent>& flushEvents() const { return flushOutput_.events(); }

 private:
  struct Timer
  {
    clap_id id;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point next;
  };
  struct WatchedFd
  {
    int fd;
    clap_posix_fd_flags_t flags;
  };

  static Host& self(const clap_host* host);
  // Checks that a callback is allowed now; records a violation otherwise.
  bool allowedNow(const char* call);
  bool onMainThread(const char* call);
  void record(const std::function<void(HostRequests&)>& change);

  const void* extension(const char* id);
  void log(clap_log_severity severity, const char* message);
  void requestCallback();
  void requestFlush();
  void rescan(clap_param_rescan_flags flags);
  void rescanNotePorts(std::uint32_t flags);
  void clear(clap_id id, clap_param_clear_flags flags);
  void markDirty();
  bool registerTimer(std::uint32_t periodMs, clap_id* id);
  bool unregisterTimer(clap_id id);
  bool registerFd(int fd, clap_posix_fd_flags_t flags);
  bool modifyFd(int fd, clap_posix_fd_flags_t flags);
  bool unregisterFd(int fd);

  // The plug-in's extension record; null when it has none, is gone, or the
  // host has not read its extensions yet.
  template <typename T>
  const T* pluginExtension(const char* id) const
  {
    const clap_plugin* plugin = plugin_.load();
    if (!plugin || (habits_.readsExtensionsAfterInit && !extensionsRead_.load())) return nullptr;
    return static_cast<const T*>(plugin->get_extension(plugin, id));
  }
  // False, with a violation, for a call that needs the plug-in's extensions
  // before this host has read them.
  bool extensionsKnown(const char* call);
  std::vector<WatchedFd>::iterator findFd(int fd);

  void flushWhileInactive();
  void rereadValues();
  void serveFds(int waitMs);
  void fireTimers();

  HostExtensions extensions_;
  HostHabits habits_;
  std::string name_;
  clap_host host_;
  clap_host_log logExtension_;
  clap_host_thread_check threadCheckExtension_;
  clap_host_timer_support timerExtension_;
  clap_host_posix_fd_support fdExtension_;
  clap_host_params paramsExtension_;
  clap_host_note_ports notePortsExtension_;
  clap_host_gui guiExtension_;
  clap_host_state stateExtension_;

  const std::thread::id mainThread_;
  std::atomic<std::thread::id> audioThread_{};
  std::atomic<const clap_plugin*> plugin_{nullptr};
  std::atomic<int> phase_{0};  // before create, creating, alive, gone
  std::atomic<bool> active_{false};
  std::atomic<bool> extensionsRead_{false};
  std::atomic<bool> callbackRequested_{false};
  std::atomic<bool> flushRequested_{false};
  int wakeFd_{-1};

  Violations violations_;
  mutable std::mutex recordsMutex_;
  std::vector<LogEntry> log_;
  HostRequests requests_;
  std::vector<std::string> extensionQueries_;
  std::function<void(const LogEntry&)> logEcho_;

  // Main thread only.
  Clock clock_;
  std::vector<Timer> timers_;
  clap_id nextTimerId_{1};
  std::uint64_t timerCalls_{0};
  std::vector<WatchedFd> fds_;
  bool rescanPending_{false};
  InputEventList flushInput_{violations_};
  OutputEventList flushOutput_{violations_, 4096};
};
}  // namespace orvathost
