// The editor view: opening it, and the published-signal hand-off of one
// frame.
//
// Opening: what the plug-in glue does when the host shows the editor, with a
// headless drawing context at the default 800 x 560 — the view made, its
// resources loaded (three fonts, two 2000 x 1400 pictures decoded, ten
// icons parsed), sized, its widgets made and bound to the 861 parameter
// descriptions, every widget shown and the first frame drawn. The processor
// exists already (the host made it with the plug-in). Goal: under 150 ms.
// The pictures are decoded once per process and shared, so the figure is
// that of every open after the first. The first in a process also decodes
// them, the second on a helper thread while this one decodes the first: run
// with --benchmark_min_time=0 for that one cold iteration, as its own
// process, on two cores (its real time is the figure; its CPU time leaves
// out the helper's).
//
// Hand-off: at 60 frames per second a frame gathers 12.5 vectors of 64
// samples at 48 kHz; every published signal of the synth (a meter per
// modulatable parameter, the per-voice scopes, the jacks, the sequencer, the
// voices and the four-channel output scope) receives 13 vectors' worth and
// has one subscriber. The time is the frame step's hand-off alone: reading
// every ring and handing each subscriber its copy (what the widgets then do
// with it is measured by the widget benchmarks). Goal: under 1 ms, also
// shown as a share of one 60 Hz frame (16.7 ms).
//
// File popup's first frame: the editor open at 800 x 560 with its frames on
// a host's 16 ms tick in real time; the header's file button clicked halfway
// between two ticks, as a click comes on average. The time runs from the
// click to the end of the first frame that shows any of the file popup where
// it comes to rest (its pixels there differ from the editor's picture
// before the click). Goal: within 40 ms.
//
// Preset echo: after a preset load the processor reports every parameter's
// value to the editor ("set_param/<path>" with flag 4, one per description
// of the synth's table), and one frame's message hub takes them all: wildcard,
// lock, MTS-ESP, clock, display-setting and learn tests, then the widget
// updates of the bound widgets. Goal: under 3 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "BLPopup.h"
#include "KTCLAPView.h"
#include "KTHeadlessPlatformView.h"
#include "KTProcessorUtils.h"
#include "MTSLibrary.h"
#include "OrvatFrameShare.h"
#include "OrvatSynth.h"
#include "OrvatSynthView.h"
#include "SynthTestRig.h"

namespace
{
constexpr int kVectorsPerFrame = 13;

const mtsesp::Library& noMTS()
{
  static const mtsesp::Library none;
  return none;
}

void BM_OpenEditor(benchmark::State& state)
{
  orvat::OrvatSynth synth(noMTS());
  for (auto _ : state)
  {
    auto view = std::make_unique<orvat::OrvatSynthView>(&synth);
    auto host = std::make_unique<bl::HeadlessPlatformView>(view.get(), 800, 560);
    NVGcontext* vg = host->getNativeDrawContext();
    view->initializeResources(vg);
    view->viewResized(vg, host->getNativeSize(), 1.0f);
    view->makeWidgets();
    view->connectWidgetsToParameters(synth.params);
    view->showAllWidgets();
    host->runFrame();
    benchmark::DoNotOptimize(host->getPixel(400, 300));
    view->clearResources();
    host.reset();
    view.reset();
  }
  state.SetLabel("goal 150 ms");
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond);

// The editor open as the plug-in opens it, its frames paced by a host's 16 ms
// tick on the real clock.
struct PacedEditor
{
  PacedEditor() : view(&synth), host(&view, 800, 560)
  {
    NVGcontext* vg = host.getNativeDrawContext();
    view.initializeResources(vg);
    view.viewResized(vg, host.getNativeSize(), 1.0f);
    view.makeWidgets();
    view.connectWidgetsToParameters(synth.params);
    view.prepareToDraw();
    view.startFrameClock();
    next = std::chrono::steady_clock::now();
    ticks(30);
  }
  ~PacedEditor() { view.clearResources(); }

  void tick()
  {
    next += kTick;
    std::this_thread::sleep_until(next);
    host.runFrame();
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i) tick();
  }

  // The presented picture's pixels in a rectangle of grid units.
  std::vector<std::uint32_t> picture(bl::Rect r) const
  {
    std::vector<std::uint32_t> pixels;
    for (int y = static_cast<int>(r.y() * 80); y < static_cast<int>(r.bottom() * 80); ++y)
      for (int x = static_cast<int>(r.x() * 80); x < static_cast<int>(r.right() * 80); ++x)
        pixels.push_back(host.getPixel(x, y));
    return pixels;
  }

  static constexpr std::chrono::milliseconds kTick{16};
  orvat::OrvatSynth synth{noMTS()};
  orvat::OrvatSynthView view;
  bl::HeadlessPlatformView host;
  std::chrono::steady_clock::time_point next;
};

void BM_FilePopupFirstFrame(benchmark::State& state)
{
  PacedEditor editor;
  auto* popup = dynamic_cast<bl::Popup*>(editor.view.getWidgets().find(bl::Path("files_popup")).get());
  const bl::Vec2 button = editor.view.getWidgets().find(bl::Path("file"))->getBounds().center() * 80.0f;
  const auto close = [&] {
    editor.host.key(53, 27);  // Escape
    editor.ticks(30);
  };
  // Where the popup comes to rest.
  editor.host.click(button);
  editor.ticks(30);
  const bl::Rect rest = popup->contentBounds;
  close();

  double frames = 0;
  for (auto _ : state)
  {
    const std::vector<std::uint32_t> before = editor.picture(rest);
    std::this_thread::sleep_until(editor.next + PacedEditor::kTick / 2);
    const auto click = std::chrono::steady_clock::now();
    editor.host.click(button);
    do
    {
      editor.tick();
      ++frames;
    } while (editor.picture(rest) == before);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - click).count());
    close();
  }
  state.counters["frames"] = frames / static_cast<double>(state.iterations());
  state.SetLabel("goal 40 ms");
}
BENCHMARK(BM_FilePopupFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The part of opening that loads the resources: after the first iteration
// the pictures are found decoded.
void BM_LoadResources(benchmark::State& state)
{
  orvat::OrvatSynth synth(noMTS());
  orvat::OrvatSynthView view(&synth);
  bl::HeadlessPlatformView host(&view, 800, 560);
  for (auto _ : state)
  {
    view.initializeResources(host.getNativeDrawContext());
    view.clearResources();
  }
}
BENCHMARK(BM_LoadResources)->Unit(benchmark::kMillisecond);

void BM_PresetEchoThroughTheHub(benchmark::State& state)
{
  orvat::OrvatSynth synth(noMTS());
  orvat::OrvatSynthView view(&synth);
  bl::HeadlessPlatformView host(&view, 800, 560);
  NVGcontext* vg = host.getNativeDrawContext();
  view.initializeResources(vg);
  view.viewResized(vg, host.getNativeSize(), 1.0f);
  view.makeWidgets();
  view.connectWidgetsToParameters(synth.params);
  std::vector<bl::Message> echo;
  for (const auto& description : synth.params.descriptions)
  {
    if (!description) continue;
    const bl::Path path = bl::runtimePath(description->getTextProperty(bl::Path("name")));
    if (path.empty() || path == bl::Path("view_size")) continue;
    echo.emplace_back(bl::Path(bl::Path("set_param"), path), synth.params.getRealValueAtPath(path),
                      bl::kMsgFromController);
  }
  for (auto _ : state)
  {
    for (const bl::Message& m : echo) view.onMessage(m);
  }
  state.counters["messages"] = static_cast<double>(echo.size());
  // Share of the 3 ms goal, in percent (printed with a trailing "s").
  state.counters["goal_%"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.003 / 100.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("goal 3 ms");
}
BENCHMARK(BM_PresetEchoThroughTheHub)->Unit(benchmark::kMicrosecond);

void BM_SignalHandOffOfAFrame(benchmark::State& state)
{
  testsupport::SynthRig rig;
  orvat::OrvatSynth& synth = rig.synth;
  orvat::OrvatSynthView view(&synth);
  int signals = 0;
  for (auto it = synth.publishedSignals.begin(); it != synth.publishedSignals.end(); ++it)
  {
    if (!*it) continue;
    ++signals;
    const bl::TextFragment name = it.getCurrentPath().toText(U'/');
    view.getWidgets().add_unique<bl::Widget>(bl::runtimePath(bl::textUtils::replace(name, U'/', U'-')),
                                             {{"signal_name", bl::Value(name)}});
  }
  view.connectWidgetsToParameters(synth.params);
  synth.viewVisible = true;
  for (int key = 48; key < 56; ++key) rig.noteOn(key);

  std::size_t floats = 0;
  bl::PublishedSignalDelivery delivery;
  for (auto _ : state)
  {
    // The audio thread's 13 vectors, not timed.
    rig.render(kVectorsPerFrame * bl::kFramesPerVector);
    rig.clearOutput();
    for (auto it = synth.publishedSignals.begin(); it != synth.publishedSignals.end(); ++it)
      if (*it) floats += (*it)->getReadAvailable();
    const auto start = std::chrono::steady_clock::now();
    delivery.deliver(synth, view.getSignalsToWidgets(), view.getSignalReaderChanges());
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["signals"] = signals;
  state.counters["floats"] = static_cast<double>(floats) / static_cast<double>(state.iterations());
  reportFrameShare(state);
  state.SetLabel("goal 1 ms");
}
BENCHMARK(BM_SignalHandOffOfAFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace
