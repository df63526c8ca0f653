#pragma once

// A small editor for the host-view tests: coloured swatches on a grey
// background, on a 10 x 7 fixed-ratio grid.

#include <cstdint>
#include <vector>

#include "KTAppView.h"

namespace kttest
{
using bl::AppView;
using bl::DrawContext;
using bl::GUICoordinates;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using bl::Widget;
using bl::WidgetProperties;

// Fills its pixel bounds with its "color"; records the events and frame
// times that reach it and answers every event, so it takes presses.
class Swatch : public Widget
{
 public:
  explicit Swatch(const WidgetProperties& p = {}) : Widget(p) {}

  void draw(DrawContext dc) override
  {
    const Rect px = bl::getPixelBounds(dc, *this);
    nvgBeginPath(dc.vg);
    nvgRect(dc.vg, 0, 0, px.width(), px.height());
    nvgFillColor(dc.vg, bl::colorFromValue(getProperty(Path("color"))));
    nvgFill(dc.vg);
  }

  MessageList processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext) override
  {
    events.push_back(event);
    return {Message(Path("ack"))};
  }

  MessageList animate(int elapsedMs, DrawContext) override
  {
    elapsed.push_back(elapsedMs);
    return {};
  }

  std::vector<GUIEvent> events;
  std::vector<int> elapsed;
};

// A 10 x 7 fixed-ratio editor on a grey background.
class SwatchView : public AppView
{
 public:
  SwatchView()
  {
    gridDims_ = Vec2(10, 7);
    fixedRatioSize_ = true;
    drawingProperties_.properties[Path("background")] = Value({0.5f, 0.5f, 0.5f, 1.0f});
  }
  void initializeResources(NVGcontext*) override {}
  void clearResources() override {}
  void layoutView(DrawContext) override { ++layouts; }
  // Events as the view dispatches them (positions in grid units) and the
  // key actions it runs.
  void onGUIEvent(const GUIEvent& e) override { viewEvents.push_back(e); }
  int doKeyAction(bl::Symbol action) override
  {
    actions.push_back(action);
    return 0;
  }
  void onMessage(Message m) override
  {
    received.push_back(m);
    AppView::onMessage(m);
  }

  Swatch* add(const char* name, Rect bounds, std::vector<float> rgba)
  {
    return getWidgets().add_unique<Swatch>(Path(name),
                                           {{"bounds", bounds.toValue()}, {"visible", 1}, {"color", Value(rgba)}});
  }

  int layouts{0};
  std::vector<GUIEvent> viewEvents;
  std::vector<bl::Symbol> actions;
  std::vector<Message> received;
};

inline constexpr std::uint32_t kGrey = 0xFF808080;
inline constexpr std::uint32_t kRed = 0xFFFF0000;
inline constexpr std::uint32_t kBlue = 0xFF0000FF;
inline constexpr std::uint32_t kGreen = 0xFF00FF00;

}  // namespace kttest
