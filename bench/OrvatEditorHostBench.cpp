// The open editor in a host as a user meets it: the built module through the
// test host, the host's 16 ms timer on the real clock, and an audio thread
// running the synth in real time (48 kHz, 256-frame blocks, one block every
// 5.3 ms) on an Xvfb display of the benchmark's own. The editor is 800 x 560
// points at display scale 1 and 2. Situations:
//
// - Silent: no audio thread, the editor idle.
// - Running: audio running, no notes (the delay's dither and the silent
//   voices' signals still arrive). Goal: nothing drawn, nothing sent, main
//   thread at most 0.5 % of a core.
// - Held: four notes held on the default patch. Goal: at most 5 %.
// - Restruck: the four notes struck again 30 times a second. Goal: at most
//   10 %.
// - Hidden: notes re-struck with the editor hidden.
//
// Each run lasts a few seconds of real time. Counters: "main_%" is the main
// thread's CPU time (its own CPU clock) as a share of one core, "goal_%" its
// share of the goal, "frames/s" the timer ticks that sent anything to the X
// server, "kB/s" the bytes the editor's connection sent to the server (counted
// by a relay between the editor and the server; pixels through shared memory
// are not in it, their requests are).
//
// Without Xvfb the benchmarks skip with a message.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLists.h"
#include "Host.h"
#include "PluginInstance.h"
#include "PluginLibrary.h"
#include "VirtualDisplay.h"

namespace
{
using namespace std::chrono_literals;
using orvathost::Host;
using orvathost::PluginInstance;
using orvathost::PluginLibrary;

enum Situation
{
  kSilent,
  kRunning,
  kHeld,
  kRestruck,
  kHidden
};

constexpr double kGoalPercent[] = {0.5, 0.5, 5.0, 10.0, 0.5};
constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr auto kRunTime = 4s;
constexpr int kNotes = 4;
constexpr std::int16_t kKeys[kNotes] = {48, 55, 60, 64};

double threadCpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int unixSocket()
{
  return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A display of its own in front of the real server: every connection to it
// is relayed to the server's socket, and the bytes clients send are counted.
// Its name is an abstract socket, which Xlib tries first, taken atomically so
// that displays of other processes are never met.
class CountingRelay
{
 public:
  explicit CountingRelay(const std::string& serverName) : serverPath_("/tmp/.X11-unix/X" + serverName.substr(1))
  {
    for (int number = 700; number < 900 && name_.empty(); ++number)
    {
      const int fd = unixSocket();
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0)
      {
        listener_ = fd;
        name_ = ":" + std::to_string(number);
      }
      else
        close(fd);
    }
    if (!name_.empty()) thread_ = std::thread([this] { run(); });
  }
  ~CountingRelay()
  {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  const std::string& name() const { return name_; }
  std::uint64_t bytesToServer() const { return bytes_.load(); }

 private:
  struct Pair
  {
    int client, server;
  };

  void run()
  {
    std::vector<Pair> pairs;
    std::vector<char> buffer(1 << 16);
    while (!quit_)
    {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs)
      {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) accept_(pairs);
      std::vector<Pair> open;
      for (std::size_t i = 0; i < pairs.size(); ++i)
      {
        const Pair p = pairs[i];
        const bool clientOk = relay_(fds[1 + 2 * i].revents, p.client, p.server, buffer, true);
        const bool serverOk = relay_(fds[2 + 2 * i].revents, p.server, p.client, buffer, false);
        if (clientOk && serverOk)
          open.push_back(p);
        else
        {
          close(p.client);
          close(p.server);
        }
      }
      pairs = std::move(open);
    }
    for (const Pair& p : pairs)
    {
      close(p.client);
      close(p.server);
    }
  }

  void accept_(std::vector<Pair>& pairs)
  {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = unixSocket();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, serverPath_.data(), serverPath_.size());
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
      close(client);
      close(server);
      return;
    }
    pairs.push_back({client, server});
  }

  // False when the connection ended.
  bool relay_(short revents, int from, int to, std::vector<char>& buffer, bool counted)
  {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n <= 0) return false;
    if (counted) bytes_ += static_cast<std::uint64_t>(n);
    for (ssize_t done = 0; done < n;)
    {
      const ssize_t w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  std::string serverPath_;
  std::string name_;
  int listener_{-1};
  std::atomic<bool> quit_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

orvathost::AnyEvent noteEvent(std::uint16_t type, std::int16_t key, std::uint32_t time)
{
  orvathost::AnyEvent e{};
  e.note = {{sizeof(clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID, type, 0}, -1, 0, 0, key, 0.8};
  return e;
}

// Processes a block every 5.3 ms of real time until it goes: the four notes
// struck at the start, and again every 1600 frames when restriking.
class RealTimeAudio
{
 public:
  RealTimeAudio(PluginInstance& instance, Host& host, bool notes, bool restrike)
      : instance_(instance), host_(host), in_(host.violations()), notes_(notes), restrike_(restrike)
  {
    thread_ = std::thread([this] { run(); });
  }
  ~RealTimeAudio()
  {
    quit_ = true;
    thread_.join();
  }

 private:
  void run()
  {
    host_.enterAudioThread();
    const clap_plugin* p = instance_.plugin();
    p->start_processing(p);
    std::vector<std::vector<float>> channels(4, std::vector<float>(kBlock));
    float* front[2] = {channels[0].data(), channels[1].data()};
    float* rear[2] = {channels[2].data(), channels[3].data()};
    clap_audio_buffer ports[2] = {{front, nullptr, 2, 0, 0}, {rear, nullptr, 2, 0, 0}};
    constexpr std::int64_t kRestrikeFrames = 1600;
    constexpr std::int64_t kEndBefore = 32;
    std::vector<orvathost::AnyEvent> events;
    std::int64_t steady = 0;
    const auto period = std::chrono::duration<double>(kBlock / kSampleRate);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t block = 0; !quit_; ++block)
    {
      events.clear();
      // Each strike after the first ends the notes a little before it.
      const auto add = [&](std::uint16_t type, std::int64_t at) {
        if (at < steady || at >= steady + static_cast<std::int64_t>(kBlock)) return;
        for (std::int16_t key : kKeys) events.push_back(noteEvent(type, key, static_cast<std::uint32_t>(at - steady)));
      };
      const auto firstStrikeFrom = [&](std::int64_t frame) {
        return (frame + kRestrikeFrames - 1) / kRestrikeFrames * kRestrikeFrames;
      };
      if (restrike_)
      {
        const std::int64_t ending = firstStrikeFrom(steady + kEndBefore);
        if (ending > 0) add(CLAP_EVENT_NOTE_OFF, ending - kEndBefore);
      }
      if (notes_)
      {
        const std::int64_t strike = firstStrikeFrom(steady);
        if (strike == 0 || restrike_) add(CLAP_EVENT_NOTE_ON, strike);
      }
      in_.open(events.data(), static_cast<std::uint32_t>(events.size()));
      const clap_process process{steady, kBlock, nullptr, nullptr, ports, 0, 2, in_.clap(), nullptr};
      p->process(p, &process);
      in_.close();
      steady += kBlock;
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                period * static_cast<double>(block + 1)));
    }
    p->stop_processing(p);
    host_.leaveAudioThread();
  }

  PluginInstance& instance_;
  Host& host_;
  orvathost::InputEventList in_;
  bool notes_, restrike_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

void BM_EditorInHost(benchmark::State& state)
{
  const auto situation = static_cast<Situation>(state.range(0));
  const auto scale = static_cast<std::uint32_t>(state.range(1));
  if (!testsupport::onPath("Xvfb"))
  {
    state.SkipWithError("Xvfb is not installed: no display to open the editor on");
    return;
  }
  testsupport::VirtualDisplay server("2400x1800x24");
  if (server.name().empty())
  {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  CountingRelay relay(server.name());
  if (relay.name().empty())
  {
    state.SkipWithError("no display name free for the relay");
    return;
  }
  // The editor's connection goes through the relay, the host's straight to
  // the server.
  setenv("DISPLAY", relay.name().c_str(), 1);
  setenv("ORVAT_MTS_LIBRARY", "/nonexistent/libMTS.so", 1);
  Display* display = XOpenDisplay(server.name().c_str());
  const std::uint32_t width = 800 * scale, height = 560 * scale;
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  std::string error;
  const auto library = PluginLibrary::open(ORVAT_PLUGIN_FILE, error);
  if (!library)
  {
    state.SkipWithError(error.c_str());
    return;
  }
  {
    Host host;
    auto instance = PluginInstance::create(*library, host, "Orvat 2-id", error);
    if (!instance || !instance->init())
    {
      state.SkipWithError(("the plug-in did not start: " + error).c_str());
      return;
    }
    const clap_plugin* p = instance->plugin();
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    gui->create(p, CLAP_WINDOW_API_X11, false);
    gui->set_scale(p, static_cast<double>(scale));
    gui->set_size(p, width, height);
    gui->set_parent(p, &window);
    gui->show(p);
    if (situation == kHidden) gui->hide(p);

    std::unique_ptr<RealTimeAudio> audio;
    if (situation != kSilent)
    {
      instance->activate(kSampleRate, 1, kBlock);
      audio = std::make_unique<RealTimeAudio>(*instance, host, situation >= kHeld, situation >= kRestruck);
    }
    const auto serve = [&](std::chrono::steady_clock::duration time) {
      const auto end = std::chrono::steady_clock::now() + time;
      while (std::chrono::steady_clock::now() < end) host.runMainThreadWork(16ms);
    };
    // The first frames draw everything and the notes reach their sustain.
    serve(1s);

    double cpu = 0.0, seconds = 0.0;
    std::uint64_t bytes = 0, frames = 0;
    for (auto _ : state)
    {
      const double cpu0 = threadCpuSeconds();
      const std::uint64_t bytes0 = relay.bytesToServer();
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + kRunTime;
      std::uint64_t before = bytes0;
      while (std::chrono::steady_clock::now() < end)
      {
        host.runMainThreadWork(16ms);
        // The relay passes the bytes on within its next poll.
        const std::uint64_t after = relay.bytesToServer();
        if (after != before) ++frames;
        before = after;
      }
      cpu += threadCpuSeconds() - cpu0;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      seconds += elapsed;
      bytes += relay.bytesToServer() - bytes0;
      state.SetIterationTime(elapsed);
    }
    const double percent = 100.0 * cpu / seconds;
    state.counters["main_%"] = percent;
    state.counters["goal_%"] = 100.0 * percent / kGoalPercent[situation];
    state.counters["frames/s"] = static_cast<double>(frames) / seconds;
    state.counters["kB/s"] = static_cast<double>(bytes) / seconds / 1000.0;
    audio.reset();
    gui->destroy(p);
    instance.reset();
    const std::vector<std::string> violations = host.violations().list();
    if (!violations.empty()) state.SkipWithError(("the host saw a violation: " + violations.front()).c_str());
  }
  XCloseDisplay(display);
}
}  // namespace

BENCHMARK(BM_EditorInHost)
    ->ArgNames({"situation", "scale"})
    ->ArgsProduct({{kSilent, kRunning, kHeld, kRestruck, kHidden}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
