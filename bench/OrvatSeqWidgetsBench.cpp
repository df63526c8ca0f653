// One editor frame of the sequencer and output displays at 48 kHz: at 60
// frames per second a frame gathers 12.5 vectors of 64 samples, so the
// output scope receives 800 frames of 4 floats (3,200 floats), the value
// sliders 13 frames of 16 values, the step lights 13 frames of 8 steps and
// the output stage 13 frames of 16 floats on each of its four scope
// signals. Each case delivers its signals and draws its widget with cairo
// at a grid of 100 pixels (a 1000 x 700 editor), as the editor's frame step
// does; the last case does all four. Figures are also given as a share of
// one 60 Hz frame (16.7 ms).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BLValue.h"
#include "KTView.h"
#include "MultiSlider.h"
#include "OrvatFrameShare.h"
#include "OutputPan.h"
#include "OutputScope.h"
#include "StepDisplay.h"

namespace
{
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kVectorsPerFrame = 13;

std::vector<float> wave(std::size_t n, float step)
{
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.8f * std::sin(static_cast<float>(i) * step);
  return out;
}

// The four displays in an editor-like theme, with one frame's signals made
// ahead; the frame step builds each delivery's value from them again, as
// the editor view does.
class Displays
{
 public:
  Displays() : vg_(nvgCreateCairo(kWidth, kHeight, NVG_ANTIALIAS))
  {
    auto& t = theme_.properties;
    t[Path("mark")] = Value({0.15f, 0.15f, 0.2f, 1.0f});
    t[Path("track")] = Value({0.8f, 0.8f, 0.82f, 1.0f});
    t[Path("seq_track")] = Value({0.85f, 0.86f, 0.88f, 1.0f});
    t[Path("inset_shadow")] = Value({0.0f, 0.0f, 0.1f, 0.6f});
    t[Path("seq_color")] = Value({0.3f, 0.5f, 0.8f, 1.0f});
    t[Path("seq_indicator")] = Value({1.0f, 0.6f, 0.1f, 1.0f});
    coords_.gridSizeInPixels = 100.0f;
    coords_.viewSizeInPixels = bl::Vec2(kWidth, kHeight);

    sliders = std::make_unique<bl::MultiSlider>(bl::WidgetProperties{{"bounds", Rect(0.5f, 1, 4, 1).toValue()},
                                                                     {"param", "seq/value"},
                                                                     {"num_sliders", 16},
                                                                     {"signal_name", "seq_values"},
                                                                     {"color", "seq_color"},
                                                                     {"indicator", "seq_indicator"}});
    sliders->setupParams();
    sliders->handleMessage(bl::Message(Path("do/fill/sine")), nullptr);
    lights = std::make_unique<bl::StepDisplay>(bl::WidgetProperties{{"bounds", Rect(0.5f, 2, 4, 0.25f).toValue()},
                                                                    {"num_steps", 16},
                                                                    {"color", "seq_color"},
                                                                    {"indicator", "seq_indicator"}});
    lights->setupParams();
    stage = std::make_unique<bl::OutputPan>(
        bl::WidgetProperties{{"bounds", Rect(5, 1, 2, 1.5f).toValue()}, {"color", "mark"}, {"scope_voices", 8}});
    stage->setupParams();
    scope = std::make_unique<bl::OutputScope>(
        bl::WidgetProperties{{"bounds", Rect(7.5f, 1, 2, 1.5f).toValue()}, {"color", "mark"}});

    scopeFloats_ = wave(800 * 4, 0.013f);
    seqValues_ = wave(kVectorsPerFrame * 16, 0.37f);
    for (float& v : seqValues_) v = 0.5f + 0.5f * v;
    for (int f = 0; f < kVectorsPerFrame; ++f)
      for (int v = 0; v < 8; ++v) steps_.push_back(v < 4 ? static_cast<float>((f / 4 + v) % 16) : NAN);
    panFloats_ = wave(kVectorsPerFrame * 16, 0.11f);
  }
  ~Displays() { nvgDelete(vg_); }
  Displays(const Displays&) = delete;
  Displays& operator=(const Displays&) = delete;

  void deliverScope() { scope->processPublishedSignal(Value(scopeFloats_), Symbol("out_scope")); }
  void deliverSliders() { sliders->processPublishedSignal(Value(seqValues_), Symbol("seq_values")); }
  void deliverLights() { lights->processPublishedSignal(Value(steps_), Symbol("seq_step")); }
  void deliverStage()
  {
    for (const Symbol& name : stageSignals_) stage->processPublishedSignal(Value(panFloats_), name);
  }

  void beginFrame() { nvgBeginFrame(vg_, kWidth, kHeight, 1.0f); }
  void endFrame() { nvgEndFrame(vg_); }

  // As a view draws a widget: clipped to its pixel rectangle, translated
  // there.
  void draw(bl::Widget& w)
  {
    const bl::DrawContext dc{vg_, nullptr, &theme_, coords_};
    w.animate(16, dc);
    const Rect r = bl::getPixelBounds(dc, w);
    nvgSave(vg_);
    nvgIntersectScissor(vg_, r.x(), r.y(), r.width(), r.height());
    nvgTranslate(vg_, r.x(), r.y());
    w.draw(dc);
    nvgRestore(vg_);
    w.setDirty(false);
  }

  std::unique_ptr<bl::MultiSlider> sliders;
  std::unique_ptr<bl::StepDisplay> lights;
  std::unique_ptr<bl::OutputPan> stage;
  std::unique_ptr<bl::OutputScope> scope;

 private:
  NVGcontext* vg_;
  bl::DrawingProperties theme_;
  bl::GUICoordinates coords_;
  std::vector<float> scopeFloats_;
  std::vector<float> seqValues_;
  std::vector<float> steps_;
  std::vector<float> panFloats_;
  const Symbol stageSignals_[4] = {Symbol("out/pan_x/scope"), Symbol("out/pan_y/scope"), Symbol("out/reverb/scope"),
                                   Symbol("out/reverb_size/scope")};
};

enum Part
{
  kScopePart = 1,
  kSlidersPart = 2,
  kLightsPart = 4,
  kStagePart = 8,
  kAllParts = 15
};

void frame(benchmark::State& state)
{
  const auto parts = static_cast<int>(state.range(0));
  Displays d;
  for (auto _ : state)
  {
    d.beginFrame();
    if (parts & kScopePart)
    {
      d.deliverScope();
      d.draw(*d.scope);
    }
    if (parts & kSlidersPart)
    {
      d.deliverSliders();
      d.draw(*d.sliders);
    }
    if (parts & kLightsPart)
    {
      d.deliverLights();
      d.draw(*d.lights);
    }
    if (parts & kStagePart)
    {
      d.deliverStage();
      d.draw(*d.stage);
    }
    d.endFrame();
  }
  reportFrameShare(state);
}

// The signals alone, without drawing.
void signalsOnly(benchmark::State& state)
{
  Displays d;
  for (auto _ : state)
  {
    d.deliverScope();
    d.deliverSliders();
    d.deliverLights();
    d.deliverStage();
  }
  reportFrameShare(state);
}
}  // namespace

BENCHMARK(frame)->Name("SeqDisplaysFrame/scope")->Arg(kScopePart)->Unit(benchmark::kMicrosecond);
BENCHMARK(frame)->Name("SeqDisplaysFrame/sliders")->Arg(kSlidersPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(frame)->Name("SeqDisplaysFrame/lights")->Arg(kLightsPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(frame)->Name("SeqDisplaysFrame/stage")->Arg(kStagePart)->Unit(benchmark::kMicrosecond);
BENCHMARK(frame)->Name("SeqDisplaysFrame/all")->Arg(kAllParts)->Unit(benchmark::kMicrosecond);
BENCHMARK(signalsOnly)->Name("SeqDisplaysSignals/all")->Unit(benchmark::kMicrosecond);
