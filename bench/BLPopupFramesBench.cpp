// The parameter popup, the file popup, the settings popup and the output
// popup, each open over an editor of 1000 x 700 pixels for 600 frames of
// 16 ms (9.6 s): the opening, the bounce (on), and every 100 frames a page
// change, or for the parameter popup also a move to another place and a
// number typed on its keypad, for the settings popup a save of the defaults
// and the voices waking, for the output popup a change of the positions. Each frame is the whole editor frame (the
// frame step, drawing what changed into the retained framebuffer and presenting it); the figures are the mean and the
// worst frame in milliseconds, and the mean's share of one 60 Hz frame. Goal: under 2 ms a frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "BLPopupFiles.h"
#include "BLPopupParamUtils.h"
#include "BXPopupUtils.h"
#include "OrvatBenchEditor.h"
#include "OrvatPopupHeader.h"
#include "OrvatPopupOutput.h"
#include "PopupFakes.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;

constexpr int kFrames = 600;

// The bench editor with the popups' colours and fonts, the synth's
// parameter table and a popup layer that opens the popup at once.
struct PopupEditor
{
  PopupEditor()
  {
    auto& theme = editor.view->getDrawingProperties().properties;
    theme[Path("paper")] = Value({1.0f, 1.0f, 0.96f, 1.0f});
    theme[Path("inset_shadow")] = Value({0.0f, 0.0f, 0.0f, 1.0f});
    theme[Path("panel_bg")] = Value({0.8f, 0.85f, 0.9f, 1.0f});
    theme[Path("bounce_popups")] = Value(1);
    auto& fonts = editor.view->getDrawingResources().fonts;
    for (const char* name : {"brenlowsans", "brenlowsansoblique"})
      fonts[Path(name)] = std::make_unique<bl::FontResource>(*fonts[Path("d_din")]);
    synth.loadSynthTable();
    layer.containerSize = bl::Vec2(10, 7);
    layer.appView = editor.view.get();
  }

  template <typename T>
  T* add(const char* name, bl::WidgetProperties properties = {})
  {
    properties.push_back({"z", -2});
    properties.push_back({"visible", 1});
    return editor.view->getWidgets().add_unique_with_collection<T>(Path(name), properties);
  }

  void open(const char* popup, const char* param, Rect target, const char* side)
  {
    editor.view->connectWidgetsToParameters(synth.params);
    editor.frame();
    layer.setPopupWidget(Path(popup));
    layer.bufferPopupProp(bl::Symbol("modal_param"), Value(param));
    layer.bufferPopupProp(bl::Symbol("target_bounds"), target.toValue());
    layer.bufferPopupProp(bl::Symbol("float_side"), Value(side));
    layer.handleRequestForPopup(editor.view->getRootView(), synth, true);
  }

  // The frames, each timed; at every hundredth the action for it. Adds the
  // frames' milliseconds to sum and keeps the longest in worst.
  void run(benchmark::State& state, const std::function<void(int)>& every100, double& sum, double& worst)
  {
    using Clock = std::chrono::steady_clock;
    double total = 0;
    for (int i = 0; i < kFrames; ++i)
    {
      if (i % 100 == 50) every100(i / 100);
      const Clock::time_point start = Clock::now();
      editor.frame();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      total += ms;
      worst = std::max(worst, ms);
    }
    sum += total;
    state.SetIterationTime(total / 1000.0);
  }

  orvatbench::Editor editor;
  popuptest::FakeSynth synth;
  bl::PopupsLayer layer;
};

void report(benchmark::State& state, double sum, double worst)
{
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["mean_ms"] = sum / frames;
  state.counters["max_ms"] = worst;
  state.counters["frame_%"] = 100.0 * (sum / frames) / (1000.0 / 60.0);
}

void send(bl::Widget& popup, const char* address, const Value& value = Value())
{
  popup.handleMessage(Message(Path(address), value), nullptr);
}

void BM_ParamPopupFrames(benchmark::State& state)
{
  double sum = 0;
  double worst = 0;
  for (auto _ : state)
  {
    PopupEditor e;
    auto* popup = e.add<bl::PopupParamUtils>("param_popup");
    e.open("param_popup", "osc/pitch", Rect(2, 5, 1, 1), "top");
    auto* p = popup;
    e.run(
        state,
        [p](int step) {
          switch (step)
          {
            case 0: send(*p, "do/lfo"); break;
            case 1: send(*p, "do/back"); break;
            case 2:
              send(*p, "set_prop/move_target_bounds", Rect(6, 2, 1, 1).toValue());
              send(*p, "set_prop/move_content_bounds", Rect(5.375f, 3.75f, 2.25f, 2.25f).toValue());
              send(*p, "set_prop/move_float_side", Value("bottom"));
              send(*p, "set_prop/state", Value("moving"));
              break;
            case 3: send(*p, "do/number"); break;
            case 4:
              for (const char* key : {"do/key/4", "do/key/4", "do/key/0", "do/key/enter"}) send(*p, key);
              break;
            default: send(*p, "do/back"); break;
          }
        },
        sum, worst);
  }
  report(state, sum, worst);
}
BENCHMARK(BM_ParamPopupFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FilePopupFrames(benchmark::State& state)
{
  double sum = 0;
  double worst = 0;
  for (auto _ : state)
  {
    PopupEditor e;
    auto* popup = e.add<bl::PopupFiles>("files_popup", {{"param", "current_patch"}});
    send(*popup, "set_param/current_patch", Value("Bass/Deep 1.blpreset"));
    e.open("files_popup", "", Rect(0.5f, 0.1f, 0.3f, 0.3f), "bottom");
    auto* p = popup;
    e.run(
        state,
        [p](int step) {
          const char* pages[] = {"do/save", "do/back", "do/paste", "do/back", "do/revert", "do/back"};
          send(*p, pages[step]);
        },
        sum, worst);
  }
  report(state, sum, worst);
}
BENCHMARK(BM_FilePopupFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A module popup of class T opened centred as its panel's "more" button
// asks for it; every hundredth frame the action for it.
template <typename T>
void moduleFrames(benchmark::State& state, const char* name, const std::function<void(T&, int)>& every100)
{
  double sum = 0;
  double worst = 0;
  for (auto _ : state)
  {
    PopupEditor e;
    T* popup = e.add<T>(name);
    e.open(name, "", Rect(9, 0.1f, 0.3f, 0.3f), "center");
    e.run(
        state, [&](int step) { every100(*popup, step); }, sum, worst);
  }
  report(state, sum, worst);
}

void BM_SettingsPopupFrames(benchmark::State& state)
{
  moduleFrames<bl::OrvatPopupHeader>(state, "header_popup", [](bl::OrvatPopupHeader& p, int step) {
    switch (step)
    {
      case 0: send(p, "do/gui"); break;
      case 1: send(p, "do/save_gui_defaults"); break;
      case 2: send(p, "do/back"); break;
      case 3: send(p, "do/system"); break;
      case 4:
        p.getWidgets()
            .find(Path("menu/system/voice_dots"))
            ->processPublishedSignal(Value({1, 1, 0, 1, 0, 0, 0, 1}), bl::Symbol("voice_awake"));
        break;
      default: send(p, "do/back"); break;
    }
  });
}
BENCHMARK(BM_SettingsPopupFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OutputPopupFrames(benchmark::State& state)
{
  moduleFrames<bl::OrvatPopupOutput>(state, "output_popup", [](bl::OrvatPopupOutput& p, int step) {
    send(*p.getWidgets().find(Path("menu/home/positions")), "set_param/out/positions", Value(step % 4));
  });
}
BENCHMARK(BM_OutputPopupFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}  // namespace
