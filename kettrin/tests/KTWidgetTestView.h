#pragma once

// An editor for the tests of the framework's widgets: a 10 x 7 grid at
// 1000 x 700 points (100 pixels a grid unit), the editor's regular face
// loaded as the font "d_din", a theme, every widget laid out (resize) at each
// view resize as the editor view does, and a headless host view that runs
// the frames on a clock the test moves. Input is given in grid units.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLTimer.h"
#include "KTAppView.h"
#include "KTHeadlessPlatformView.h"
#include "KTTestCanvas.h"
#include "OrvatResources.h"
#include "TestFiles.h"
#include "VGRecorder.h"

namespace kttest
{
// The theme every widget test draws with.
inline void applyTestTheme(bl::DrawingProperties& theme)
{
  auto& t = theme.properties;
  t[bl::Path("background")] = bl::Value({0.93f, 0.92f, 0.9f, 1.0f});
  t[bl::Path("mark")] = bl::Value({0.15f, 0.15f, 0.2f, 1.0f});
  t[bl::Path("ink")] = bl::Value({0.1f, 0.1f, 0.1f, 1.0f});
  t[bl::Path("panel_bg")] = bl::Value({0.8f, 0.85f, 0.9f, 1.0f});
}

// Loads the editor's regular face into the context as the font "d_din".
inline void loadTestFont(NVGcontext* vg, bl::DrawingResources& resources)
{
  const int face = nvgCreateFontMem(vg, "KT_sans", const_cast<unsigned char*>(resources::D_DIN_otf),
                                    static_cast<int>(resources::D_DIN_otf_size), 0);
  resources.fonts[bl::Path("d_din")] = std::make_unique<bl::FontResource>(bl::FontResource{face});
}

// Parses the SVG text into the resources' vector images at the name.
inline void addVectorImage(bl::DrawingResources& resources, NVGcontext* vg, const char* name, std::string svg)
{
  resources.vectorImages[bl::Path(name)] = std::make_unique<bl::VectorImage>(nsvgParse(svg.data(), "px", 96.0f), vg);
}

class WidgetTestView : public bl::AppView
{
 public:
  WidgetTestView()
  {
    gridDims_ = bl::Vec2(10, 7);
    fixedRatioSize_ = true;
    gridUnitMin_ = 40;
    gridUnitDefault_ = 80;
    gridUnitMax_ = 240;
    applyTestTheme(drawingProperties_);
  }

  void initializeResources(NVGcontext* vg) override { loadTestFont(vg, drawingResources_); }
  void clearResources() override {}
  void layoutView(bl::DrawContext dc) override
  {
    getWidgets().forEach([&](bl::Widget& w) { w.resize(dc); });
  }
  void onMessage(bl::Message m) override
  {
    received.push_back(m);
    bl::AppView::onMessage(m);
  }

  using bl::AppView::collections_;

  std::vector<bl::Message> received;
};

class WidgetHarness
{
 public:
  static constexpr float kGrid = 100.0f;

  explicit WidgetHarness(bool record = false) : WidgetHarness([] { return std::make_unique<WidgetTestView>(); }, record)
  {}

  // For the harnesses of editors made on the test view: made once the clock
  // is the harness's, which the view's frame clock starts from.
  WidgetHarness(const std::function<std::unique_ptr<WidgetTestView>()>& makeView, bool record)
  {
    timers_->setClock([this] { return now_; });
    view = makeView();
    host = std::make_unique<bl::HeadlessPlatformView>(view.get(), 1000, 700, 1.0f, record);
    view->initializeResources(host->getNativeDrawContext());
    view->setControllerFunction([this](bl::Message m) { controller.push_back(m); });
  }

  ~WidgetHarness()
  {
    host.reset();
    view.reset();
    timers_->setClock({});
  }

  template <typename T>
  T* add(const char* name, bl::WidgetProperties properties)
  {
    properties.push_back({"visible", 1});
    return view->getWidgets().add_unique<T>(bl::Path(name), properties);
  }

  // Binds the widgets to the store's parameters (which runs their
  // setupParams) and runs the first frame, which lays them out.
  void start()
  {
    view->connectWidgetsToParameters(store);
    frame(0);
    received().clear();
  }

  // Moves the clock by ms and runs one frame.
  void frame(std::int64_t ms = 16)
  {
    now_ += std::chrono::milliseconds(ms);
    host->runFrame();
  }

  void frames(int count, std::int64_t ms = 16)
  {
    for (int i = 0; i < count; ++i) frame(ms);
  }

  std::vector<bl::Message>& received() { return view->received; }

  // The messages of the frames so far, emptied.
  std::vector<bl::Message> take()
  {
    std::vector<bl::Message> out;
    out.swap(view->received);
    return out;
  }

  static bl::Vec2 points(float gx, float gy) { return bl::Vec2(gx * kGrid, gy * kGrid); }

  void down(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseDown(points(gx, gy), modifiers); }
  void drag(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseDrag(points(gx, gy), modifiers); }
  void up(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseUp(points(gx, gy), modifiers); }
  // A press in one frame and its release in the next.
  void click(float gx, float gy, std::uint32_t modifiers = 0)
  {
    down(gx, gy, modifiers);
    frame();
    up(gx, gy, modifiers);
    frame();
  }
  // A pointer event with a timestamp (seconds), for drags whose speed counts.
  void pushTimed(bl::Symbol type, float gx, float gy, double seconds)
  {
    bl::GUIEvent e = bl::makePointerEvent(type, points(gx, gy));
    e.time = seconds;
    view->pushEvent(e);
  }
  void wheel(float gx, float gy, float lines, double seconds = 0.0)
  {
    host->scroll(points(gx, gy), bl::Vec2(0, lines), bl::kPhaseNone, bl::kPhaseNone, false, seconds);
  }

  // The event handed to the widget directly, in grid units, as its view
  // would hand it.
  bl::MessageList send(bl::Widget& widget, const bl::GUIEvent& event)
  {
    const bl::GUICoordinates& c = view->getCoordinates();
    return widget.processGUIEvent(c, event, bl::DrawContext{nullptr, nullptr, nullptr, c});
  }

  NVGcontext* vg() const { return host->getNativeDrawContext(); }

  std::vector<NVGrecordedCall> recordedCalls() const { return nvgRecordedCalls(vg()); }

  // Every widget drawn again on the next frame, with a clean record.
  void redrawAll()
  {
    view->getRootView().setDirty(true);
    nvgClearRecordedCalls(vg());
  }

  // Writes the presented image for people to look at; the path.
  std::string writePicture(const char* name) const
  {
    const std::string path = (testsupport::testScratchRoot() / name).string();
    EXPECT_TRUE(host->writePNG(path.c_str())) << path;
    return path;
  }

  bl::ParameterStore store;
  std::vector<bl::Message> controller;
  std::unique_ptr<WidgetTestView> view;
  std::unique_ptr<bl::HeadlessPlatformView> host;

 private:
  bl::SharedResourcePointer<bl::Timers> timers_;
  bl::Timers::TimePoint now_{};
};

// One widget drawn alone on a recording canvas with the test theme and font,
// at a grid of grid pixels, for checking exact drawing calls.
struct DrawBench
{
  explicit DrawBench(float grid = 100.0f, int width = 1000, int height = 700)
      : canvas(width, height, true), width_(width), height_(height)
  {
    loadTestFont(canvas.vg(), resources);
    applyTestTheme(theme);
    coords.gridSizeInPixels = grid;
    coords.viewSizeInPixels = bl::Vec2(static_cast<float>(width), static_cast<float>(height));
    nvgClearRecordedCalls(canvas.vg());
  }

  bl::DrawContext dc() { return {canvas.vg(), &resources, &theme, coords}; }

  // Lays the widget out, then draws it on a clear canvas with a clean record.
  void draw(bl::Widget& widget)
  {
    widget.resize(dc());
    nvgResizeScreen(canvas.vg(), width_, height_);
    nvgBeginFrame(canvas.vg(), static_cast<float>(width_), static_cast<float>(height_), 1);
    nvgClearRecordedCalls(canvas.vg());
    widget.draw(dc());
  }

  Canvas canvas;
  bl::DrawingResources resources;
  bl::DrawingProperties theme;
  bl::GUICoordinates coords;

 private:
  int width_;
  int height_;
};

inline std::string text(const bl::Path& p)
{
  return bl::toStdString(p.toText());
}

inline std::string text(const bl::Value& v)
{
  return bl::toStdString(v.getTextValue());
}

// "address flags value" of each message, for comparing whole sequences.
inline std::vector<std::string> describe(const std::vector<bl::Message>& messages)
{
  std::vector<std::string> out;
  for (const bl::Message& m : messages)
  {
    std::ostringstream s;
    s << text(m.address) << " " << m.flags << " " << m.value;
    out.push_back(s.str());
  }
  return out;
}
}  // namespace kttest
