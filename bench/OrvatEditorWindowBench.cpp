// The open editor in a host's window, through the test host and the built
// module's "clap.gui": one iteration is one frame the host's 16 ms timer
// runs (the timer service's tick, host automation echoed to the editor, the
// X connection drained, the frame drawn and its changed pixels put into the
// window), on an Xvfb display the benchmark starts. The editor is 1000 x 700
// points at display scale 1 and 2; three loads:
//
// - Idle: nothing changes. Goal: under 0.1 ms a frame.
// - Dial: the host automates one parameter ("osc/pitch") every frame.
//   Goal: under 2 ms.
// - Scopes: eight notes held and the audio thread running, 13 blocks of 64
//   frames (one frame's worth at 48 kHz) between frames, so that every
//   published signal is live. Goal: under 8 ms.
//
// The time is the main thread's CPU time (the audio thread's and the X
// server's are not in it); "goal_%" is its share of the goal, "fps" the
// frames a second the main thread could run back to back.
//
// Without Xvfb the benchmarks skip with a message.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

enum Load
{
  kIdle,
  kDial,
  kScopes
};

constexpr double kGoalMs[] = {0.1, 2.0, 8.0};
constexpr std::uint32_t kBlock = 64;
constexpr int kBlocksPerFrame = 13;

// The audio thread of the scopes load: on each go(), one frame's worth of
// blocks with eight notes held (the first call starts them), then done.
class AudioThread
{
 public:
  AudioThread(PluginInstance& instance, Host& host) : instance_(instance), host_(host), in_(host.violations())
  {
    for (int n = 0; n < 8; ++n)
    {
      orvathost::AnyEvent e{};
      e.note = {{sizeof(clap_event_note), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0},
                -1,
                0,
                0,
                static_cast<std::int16_t>(48 + 3 * n),
                0.8};
      notes_.push_back(e);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~AudioThread()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void frame()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++asked_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return done_ == asked_; });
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
    std::int64_t steady = 0;
    bool first = true;
    for (;;)
    {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || done_ < asked_; });
        if (quit_) break;
      }
      for (int b = 0; b < kBlocksPerFrame; ++b)
      {
        in_.open(notes_.data(), first ? static_cast<std::uint32_t>(notes_.size()) : 0);
        first = false;
        const clap_process process{steady, kBlock, nullptr, nullptr, ports, 0, 2, in_.clap(), nullptr};
        p->process(p, &process);
        in_.close();
        steady += kBlock;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
      }
      wake_.notify_all();
    }
    p->stop_processing(p);
    host_.leaveAudioThread();
  }

  PluginInstance& instance_;
  Host& host_;
  orvathost::InputEventList in_;
  std::vector<orvathost::AnyEvent> notes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t asked_{0}, done_{0};
  bool quit_{false};
  std::thread thread_;
};

void BM_EditorWindowFrame(benchmark::State& state)
{
  const auto load = static_cast<Load>(state.range(0));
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
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("ORVAT_MTS_LIBRARY", "/nonexistent/libMTS.so", 1);
  Display* display = XOpenDisplay(server.name().c_str());
  const std::uint32_t width = 1000 * scale, height = 700 * scale;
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
  auto now = std::chrono::steady_clock::now();
  {
    Host host;
    host.setClock([&] { return now; });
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

    orvathost::ParamInfo pitch{};
    for (const orvathost::ParamInfo& info : instance->params())
      if (info.name == "osc/pitch") pitch = info;
    std::unique_ptr<AudioThread> audio;
    if (load == kScopes)
    {
      instance->activate(48000.0, 1, kBlock);
      audio = std::make_unique<AudioThread>(*instance, host);
    }

    int frame = 0;
    const auto runFrame = [&] {
      if (load == kDial)
        instance->flush(
            {{pitch.id, pitch.cookie, pitch.minValue + (pitch.maxValue - pitch.minValue) * (frame % 100) / 100.0}});
      if (audio) audio->frame();
      now += 16ms;
      host.runMainThreadWork(0ms);
      ++frame;
    };
    // The first frames draw everything and settle the window's size.
    for (int i = 0; i < 30; ++i) runFrame();
    for (auto _ : state) runFrame();

    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["goal_%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kGoalMs[load] / 1000.0 / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    audio.reset();
    gui->destroy(p);
    instance.reset();
  }
  XCloseDisplay(display);
}
}  // namespace

BENCHMARK(BM_EditorWindowFrame)
    ->ArgNames({"load", "scale"})
    ->ArgsProduct({{kIdle, kDial, kScopes}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
