#pragma once

#include "KTView.h"

namespace bl
{
// A named vector image of the drawing resources ("image_name"), scaled to fit
// the widget's rectangle with its proportions kept and centred in it; "tint"
// (a colour or the name of a theme colour) replaces its solid colours and
// gradients, keeping each shape's alpha. Takes no events. Main thread.
class SVGImage : public Widget
{
 public:
  explicit SVGImage(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~SVGImage() override;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;
};
}  // namespace bl
