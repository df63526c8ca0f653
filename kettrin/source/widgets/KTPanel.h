#pragma once

#include "KTView.h"

namespace bl
{
// A rectangle of one colour: "color" (a float array, or the name of a
// drawing property), else the theme's "panel_bg". "enabled" 0 hides it.
// Passive: takes no events and no parameters. Popups use panels as
// backgrounds and flashes. Main thread.
class Panel : public Widget
{
 public:
  explicit Panel(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~Panel() override;

  void draw(DrawContext dc) override;
};
}  // namespace bl
