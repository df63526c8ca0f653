// The editor's frame step through the headless host view: with 300 widgets
// and nothing changed, with one dial-sized widget changed, and with
// everything changed, at 1000 x 700 pixels. Each figure is also given as a
// share of one 60 Hz frame (16.7 ms).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "BLTextUtils.h"
#include "KTAppView.h"
#include "KTHeadlessPlatformView.h"
#include "OrvatFrameShare.h"
#include "OrvatResources.h"

namespace
{
using bl::DrawContext;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;

// Draws what a dial draws: a plate, a track and a value arc, a needle, a
// centre dot and a readout.
class BenchDial : public bl::Widget
{
 public:
  explicit BenchDial(const bl::WidgetProperties& p) : Widget(p) {}

  void draw(DrawContext dc) override
  {
    NVGcontext* vg = dc.vg;
    // Only the width and height are used: the drawing below places everything relative to the
    // widget's own corner.
    const Rect px = bl::getPixelBounds(dc, *this);
    const float cx = px.width() * 0.5f;
    const float cy = px.height() * 0.45f;
    const float r = std::min(px.width(), px.height()) * 0.32f;
    // Angles grow clockwise from the right because y points down: the track starts at 135 degrees,
    // lower left, and sweeps 270 degrees to the lower right, leaving the gap at the bottom.
    constexpr float kStart = std::numbers::pi_v<float> * 0.75f;
    constexpr float kSweep = std::numbers::pi_v<float> * 1.5f;
    const float value = params.getNormalizedFloatValueAtPath(Path("v"));

    nvgBeginPath(vg);
    nvgRoundedRect(vg, 1, 1, px.width() - 2, px.height() - 2, 4);
    nvgFillColor(vg, nvgRGBAf(0.9f, 0.9f, 0.88f, 1));
    nvgFill(vg);

    nvgStrokeWidth(vg, 3);
    nvgLineCap(vg, NVG_ROUND);
    nvgBeginPath(vg);
    nvgArc(vg, cx, cy, r, kStart, kStart + kSweep, NVG_CW);
    nvgStrokeColor(vg, nvgRGBAf(0.7f, 0.7f, 0.7f, 1));
    nvgStroke(vg);
    nvgBeginPath(vg);
    nvgArc(vg, cx, cy, r, kStart, kStart + kSweep * value, NVG_CW);
    nvgStrokeColor(vg, nvgRGBAf(0.9f, 0.4f, 0.1f, 1));
    nvgStroke(vg);

    // A value of 0.5 gives 0.75 pi + 0.75 pi = 1.5 pi, where the cosine is 0 and the sine -1, so
    // the needle points straight up.
    const float a = kStart + kSweep * value;
    nvgBeginPath(vg);
    nvgMoveTo(vg, cx, cy);
    nvgLineTo(vg, cx + std::cos(a) * r, cy + std::sin(a) * r);
    nvgStrokeColor(vg, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgStroke(vg);
    nvgBeginPath(vg);
    nvgCircle(vg, cx, cy, 2.5f);
    nvgFillColor(vg, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgFill(vg);

    // Face 0 is the first font created in the context, so initializeResources must have run before
    // a dial is drawn.
    nvgFontFaceId(vg, 0);
    nvgFontSize(vg, 10);
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_BASELINE);
    nvgFillColor(vg, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    nvgText(vg, cx, px.height() - 4, "0.50", nullptr);
  }
};

// 300 dials on a 20 x 15 layout over the 10 x 7 grid.
class BenchView : public bl::AppView
{
 public:
  BenchView()
  {
    gridDims_ = Vec2(10, 7);
    fixedRatioSize_ = true;
    drawingProperties_.properties[Path("background")] = Value({0.8f, 0.8f, 0.78f, 1.0f});
    for (int row = 0; row < 15; ++row)
      for (int column = 0; column < 20; ++column)
      {
        // Twenty columns of 0.5 fill the 10 units across and fifteen rows of 7/15 fill the 7 down,
        // so the dials tile the grid without overlapping. At 1000 x 700 pixels each is 50 by about
        // 46.7.
        const Rect bounds(column * 0.5f, row * (7.0f / 15.0f), 0.5f, 7.0f / 15.0f);
        const Path name = bl::runtimePath(
            bl::TextFragment(bl::TextFragment("dial"), bl::textUtils::naturalNumberToText(row * 20 + column)));
        bl::Widget* w = getWidgets().add_unique<BenchDial>(name, {{"bounds", bounds.toValue()}, {"visible", 1}});
        w->params.setFromRealValue(Path("v"), Value(0.5f));
        dials.push_back(w);
      }
  }

  void initializeResources(NVGcontext* vg) override
  {
    // The final 0 tells NanoVG not to free the font bytes, which belong to the resources; the cast
    // is there only because the call takes a non-const pointer.
    nvgCreateFontMem(vg, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                     static_cast<int>(resources::D_DIN_otf_size), 0);
  }
  void clearResources() override {}
  void layoutView(DrawContext) override {}

  std::vector<bl::Widget*> dials;
};

struct Editor
{
  // Declared before host, which takes its address: the view is built first and destroyed last.
  BenchView view;
  bl::HeadlessPlatformView host{&view, 1000, 700};

  Editor()
  {
    // The font has to be loaded before the first frame draws text. Running that frame here keeps
    // the initial drawing out of the timed loops.
    view.initializeResources(host.getNativeDrawContext());
    host.runFrame();
  }
};

void BM_FrameIdle(benchmark::State& state)
{
  Editor editor;
  for (auto _ : state) editor.host.runFrame();
  reportFrameShare(state);
}
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);

void BM_FrameOneDialDirty(benchmark::State& state)
{
  Editor editor;
  // Index 127 is row 6, column 7, a dial inside the grid with its corner at (3.5, 2.8).
  bl::Widget* dial = editor.view.dials[127];
  for (auto _ : state)
  {
    // Marked again before every frame, so that no iteration turns into an idle one.
    dial->setDirty(true);
    editor.host.runFrame();
  }
  reportFrameShare(state);
}
BENCHMARK(BM_FrameOneDialDirty)->Unit(benchmark::kMicrosecond);

void BM_FrameAllDirty(benchmark::State& state)
{
  Editor editor;
  for (auto _ : state)
  {
    editor.view.getRootView().setDirty(true);
    editor.host.runFrame();
  }
  reportFrameShare(state);
}
BENCHMARK(BM_FrameAllDirty)->Unit(benchmark::kMicrosecond);
}  // namespace
