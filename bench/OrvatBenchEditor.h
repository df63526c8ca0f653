#pragma once

// An editor for the widget benchmarks: a 10 x 7 grid at 1000 x 700 points
// (100 pixels a grid unit) through the headless host view, with the editor's
// font and a plain theme, whose frames run on a clock that only the
// benchmark moves, 16 ms a frame.

#include <chrono>
#include <memory>

#include "BLTimer.h"
#include "KTAppView.h"
#include "KTHeadlessPlatformView.h"
#include "OrvatResources.h"

namespace orvatbench
{
class BenchView : public bl::AppView
{
 public:
  BenchView()
  {
    gridDims_ = bl::Vec2(10, 7);
    fixedRatioSize_ = true;
    auto& theme = drawingProperties_.properties;
    theme[bl::Path("background")] = bl::Value({0.93f, 0.92f, 0.9f, 1.0f});
    theme[bl::Path("mark")] = bl::Value({0.15f, 0.15f, 0.2f, 1.0f});
    theme[bl::Path("ink")] = bl::Value({0.1f, 0.1f, 0.1f, 1.0f});
  }
  void initializeResources(NVGcontext* vg) override
  {
    const int face = nvgCreateFontMem(vg, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                                      static_cast<int>(resources::D_DIN_otf_size), 0);
    drawingResources_.fonts[bl::Path("d_din")] = std::make_unique<bl::FontResource>(bl::FontResource{face});
  }
  void clearResources() override {}
  void layoutView(bl::DrawContext dc) override
  {
    getWidgets().forEach([&](bl::Widget& w) { w.resize(dc); });
  }
};

struct Editor
{
  Editor()
  {
    timers->setClock([this] { return now; });
    view = std::make_unique<BenchView>();
    host = std::make_unique<bl::HeadlessPlatformView>(view.get(), 1000, 700);
    view->initializeResources(host->getNativeDrawContext());
  }
  ~Editor()
  {
    host.reset();
    view.reset();
    timers->setClock({});
  }

  void frame()
  {
    now += std::chrono::milliseconds(16);
    host->runFrame();
  }

  bl::SharedResourcePointer<bl::Timers> timers;
  bl::Timers::TimePoint now{};
  std::unique_ptr<BenchView> view;
  std::unique_ptr<bl::HeadlessPlatformView> host;
};
}  // namespace orvatbench
