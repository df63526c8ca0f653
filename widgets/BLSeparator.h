#pragma once

#include "KTDrawContextRecord.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// A straight rule through the middle of its rectangle, vertical or
// horizontal, placed at the rectangle's exact (sub-pixel) position. Takes no
// input. Main thread.
class Separator : public Widget
{
 public:
  using Widget::Widget;

  void draw(DrawContext dc) override;

  struct Look
  {
    // "vert"; absent: vertical when the rectangle is at least as high as
    // wide.
    bool vertical{true};
    float strokeWidth{0.03125f};  // "stroke_width", grid units of the whole-pixel grid size
    NVGcolor color{};             // "color" (theme name or float array); else the view's "mark"
    float opacity{1.0f};          // "opacity"
  };
  Look readLook(const DrawContext& dc) const;
};
}  // namespace bl
