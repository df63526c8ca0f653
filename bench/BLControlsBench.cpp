// Frames of an editor full of parameter controls at 1000 x 700 pixels: 40
// dials with 8-voice traces and 20 sliders with 16-voice traces. Each frame
// hands every control a new block of its scope signal, as the editor view
// does once per frame (12 frames of pairs: about 16 ms of 64-sample vectors
// at 48 kHz), so every control is redrawn with every trace moving; for
// comparison, the same controls with their modulated values moving and no
// traces (needles and indicator bars). Each figure is a whole frame (frame
// step, drawing what changed, presenting it) and its share of one 60 Hz
// frame (16.7 ms); the goal for the first is under 4 ms. The last two draw
// one control's trace alone (a dial's 8 voices, a slider's 16), a new block
// taken before each, and one dial drawn whole.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "BLDial.h"
#include "BLParameterStore.h"
#include "LinearSlider.h"
#include "OrvatBenchEditor.h"
#include "OrvatFrameShare.h"

namespace
{
using bl::Path;
using bl::Rect;
using bl::Value;

constexpr int kDials = 40;
constexpr int kSliders = 20;
constexpr int kFramesPerBlock = 12;

struct Control
{
  bl::ParamControl* widget;
  bl::Symbol signal;  // the signal the benchmark feeds
  int voices;
};

// A scope block of the frames: each voice's pair spans a band around a
// slow sine, different per voice and per control.
Value scopeBlock(int voices, int control, int frame)
{
  std::vector<float> floats;
  floats.reserve(static_cast<std::size_t>(2 * voices * kFramesPerBlock));
  for (int f = 0; f < kFramesPerBlock; ++f)
  {
    const float t = static_cast<float>(frame * kFramesPerBlock + f) * 0.01f;
    for (int v = 0; v < voices; ++v)
    {
      const float centre =
          0.5f + 0.4f * std::sin(t * (1.0f + 0.1f * static_cast<float>(v)) + static_cast<float>(control));
      const float spread = 0.02f + 0.05f * static_cast<float>(v % 4);
      floats.push_back(centre - spread);
      floats.push_back(centre + spread);
    }
  }
  return Value(floats);
}

// The controls, each on a parameter of its own ("p0" ...), with their
// scope traces or without.
struct ControlsEditor
{
  explicit ControlsEditor(bool traces)
  {
    auto& theme = editor.view->getDrawingProperties().properties;
    theme[Path("track")] = Value({0.8f, 0.8f, 0.8f, 1.0f});
    theme[Path("shadow")] = Value({0.0f, 0.0f, 0.0f, 1.0f});
    theme[Path("dial_text_color")] = Value({0.1f, 0.1f, 0.1f, 1.0f});
    theme[Path("dial_text_size")] = Value(0.6f);

    const bl::Collection& widgets = editor.view->getWidgets();
    for (int i = 0; i < kDials + kSliders; ++i)
    {
      const std::string param = "p" + std::to_string(i);
      const std::string scope = param + "/scope";
      bl::PropertyTree description;
      description.properties[Path("name")] = Value(param.c_str());
      bl::setParameterInfo(store, bl::runtimePath(param.c_str()), description);
      const bool dial = i < kDials;
      const int voices = dial ? bl::Dial::kMaxScopeVoices : bl::LinearSlider::kMaxScopeVoices;
      const Rect bounds = dial ? Rect(static_cast<float>(i % 10), static_cast<float>(i / 10), 1, 1)
                               : Rect(0.1f + 2.5f * static_cast<float>((i - kDials) % 4),
                                      4.0f + 0.6f * static_cast<float>((i - kDials) / 4), 2.3f, 0.5f);
      bl::WidgetProperties properties{{"param", param.c_str()},
                                      {"bounds", bounds.toValue()},
                                      {"visible", 1},
                                      {"signal_name", (param + "/meter").c_str()},
                                      {"ticks", 11},
                                      {"color", Value({0.9f, 0.4f, 0.1f, 1.0f})},
                                      {"indicator", Value({0.1f, 0.2f, 0.6f, 1.0f})}};
      if (traces)
      {
        properties.push_back({"signal_name_2", scope.c_str()});
        properties.push_back({"scope_voices", voices});
      }
      const Path path = bl::runtimePath(param.c_str());
      bl::ParamControl* widget = dial ? static_cast<bl::ParamControl*>(widgets.add_unique<bl::Dial>(path, properties))
                                      : widgets.add_unique<bl::LinearSlider>(path, properties);
      controls.push_back({widget, bl::Symbol(traces ? scope.c_str() : (param + "/meter").c_str()), voices});
    }
    editor.view->connectWidgetsToParameters(store);
    for (Control& c : controls)
      c.widget->setRealParamValue(bl::runtimePath(c.widget->getTextProperty(Path("param"))), Value(0.5f));

    // Blocks made ahead, so the frames measure the controls and not the
    // making.
    blocks.resize(controls.size());
    for (std::size_t c = 0; c < controls.size(); ++c)
      for (int b = 0; b < kBlocks; ++b)
        blocks[c].push_back(traces ? scopeBlock(controls[c].voices, static_cast<int>(c), b)
                                   : Value({0.5f + 0.4f * std::sin(0.1f * static_cast<float>(b + c))}));
    // Rings full before timing starts.
    for (int warm = 0; warm < 16; ++warm) frame();
  }

  // Every control takes its next block, then the frame runs.
  void frame()
  {
    for (std::size_t c = 0; c < controls.size(); ++c)
      controls[c].widget->processPublishedSignal(blocks[c][block % kBlocks], controls[c].signal);
    ++block;
    editor.frame();
  }

  static constexpr int kBlocks = 64;
  orvatbench::Editor editor;
  bl::ParameterStore store;
  std::vector<Control> controls;
  std::vector<std::vector<Value>> blocks;
  int block{0};
};

void BM_ControlsWithMovingScopesFrame(benchmark::State& state)
{
  ControlsEditor controls(true);
  for (auto _ : state) controls.frame();
  reportFrameShare(state);
}
BENCHMARK(BM_ControlsWithMovingScopesFrame)->Unit(benchmark::kMicrosecond);

void BM_ControlsWithMovingNeedlesFrame(benchmark::State& state)
{
  ControlsEditor controls(false);
  for (auto _ : state) controls.frame();
  reportFrameShare(state);
}
BENCHMARK(BM_ControlsWithMovingNeedlesFrame)->Unit(benchmark::kMicrosecond);

// One control of the editor above takes its next block and draws its trace
// into a context of its own, 240 x 160 pixels.
template <typename DrawTrace>
void drawOneTrace(benchmark::State& state, std::size_t index, DrawTrace drawTrace)
{
  ControlsEditor editor(true);
  Control& control = editor.controls[index];
  NVGcontext* vg = nvgCreateCairo(240, 160, NVG_ANTIALIAS);
  bl::DrawContext dc;
  dc.vg = vg;
  dc.drawingProperties = &editor.editor.view->getDrawingProperties();
  dc.resources = &editor.editor.view->getDrawingResources();
  dc.coords = editor.editor.view->getCoordinates();
  for (auto _ : state)
  {
    control.widget->processPublishedSignal(editor.blocks[index][editor.block++ % ControlsEditor::kBlocks],
                                           control.signal);
    nvgBeginFrame(vg, 240, 160, 1);
    drawTrace(*control.widget, dc);
    nvgEndFrame(vg);
  }
  nvgDelete(vg);
  reportFrameShare(state);
}

void BM_OneDialTrace(benchmark::State& state)
{
  drawOneTrace(state, 0, [](bl::ParamControl& dial, const bl::DrawContext& dc) {
    nvgTranslate(dc.vg, 120, 80);
    static_cast<bl::Dial&>(dial).drawScopeTrace(dc);
  });
}
BENCHMARK(BM_OneDialTrace)->Unit(benchmark::kMicrosecond);

// The first dial of the editor above drawn whole with its trace moving, in
// its own scissor over a painted background, as the view draws a dirty
// dial; sized and with a translucent track as the synth's large dials: the
// fills under the trace put back from the last frame (1) or drawn (0), at
// scale 1 and 2, with the 8-voice trace (1) or a needle (0).
void BM_OneDialDraw(benchmark::State& state)
{
  ControlsEditor editor(true);
  auto& theme = editor.editor.view->getDrawingProperties().properties;
  theme[Path("track")] = Value({0.0f, 0.15f, 0.32f, 0.15f});
  theme[Path("anim_signals")] = Value(static_cast<int>(state.range(2)));
  Control& control = editor.controls[0];
  auto& dial = static_cast<bl::Dial&>(*control.widget);
  dial.properties[Path("size")] = Value(0.475f);
  dial.keepsFace = state.range(0) != 0;
  bl::DrawContext dc;
  dc.drawingProperties = &editor.editor.view->getDrawingProperties();
  dc.resources = &editor.editor.view->getDrawingResources();
  dc.coords = editor.editor.view->getCoordinates();
  dc.coords.gridSizeInPixels *= static_cast<float>(state.range(1));
  const int side = static_cast<int>(std::ceil(dc.coords.gridSizeInPixels)) + 20;
  dc.vg = nvgCreateCairo(side, side, NVG_ANTIALIAS);
  for (auto _ : state)
  {
    control.widget->processPublishedSignal(editor.blocks[0][editor.block++ % ControlsEditor::kBlocks], control.signal);
    nvgBeginFrame(dc.vg, static_cast<float>(side), static_cast<float>(side), 1);
    nvgBeginPath(dc.vg);
    nvgRect(dc.vg, 0, 0, static_cast<float>(side), static_cast<float>(side));
    nvgFillColor(dc.vg, nvgRGBAf(0.9f, 0.88f, 0.85f, 1.0f));
    nvgFill(dc.vg);
    nvgSave(dc.vg);
    nvgIntersectScissor(dc.vg, 10, 10, static_cast<float>(side - 20), static_cast<float>(side - 20));
    nvgTranslate(dc.vg, 10, 10);
    dial.draw(dc);
    nvgRestore(dc.vg);
    nvgEndFrame(dc.vg);
  }
  nvgDelete(dc.vg);
  reportFrameShare(state);
}
BENCHMARK(BM_OneDialDraw)->ArgsProduct({{0, 1}, {1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The slider's trace into its inner track at 100 pixels a grid unit (a
// 230 x 50 slider: track 25 pixels high, margin 1.5625).
void BM_OneSliderTrace(benchmark::State& state)
{
  drawOneTrace(state, kDials, [](bl::ParamControl& slider, const bl::DrawContext& dc) {
    static_cast<bl::LinearSlider&>(slider).drawScopeTrace(dc, Rect(1.5625f, 13.28f, 226.875f, 23.44f), 5.47f, 3.125f,
                                                          nvgRGBAf(0.1f, 0.2f, 0.6f, 1.0f), 1.0f);
  });
}
BENCHMARK(BM_OneSliderTrace)->Unit(benchmark::kMicrosecond);
}  // namespace
