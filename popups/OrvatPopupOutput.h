#pragma once

#include "OrvatPopupHeader.h"

namespace bl
{
// The OUTPUT module's popup ("output_popup", opened from the panel's "more"
// button): a chooser for where the voices sit among the four speakers
// ("out/positions") and a dial for how far out they sit
// ("out/positions_scale"), side by side on one page. Their "set_param"
// messages go up unchanged; the editor view sends them on to the processor.
//
// Main thread only.
class OrvatPopupOutput : public ModulePopup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 2, 2};

  OrvatPopupOutput(Collection widgets, const WidgetProperties& properties);
  ~OrvatPopupOutput() override;

  // The chooser in the left half and the dial in the right half of the
  // content inside a margin, each captioned along its bottom edge.
  void resizeSubviews(Rect content) override;
  // The dial in the palette's colours (a theme change shows at the next
  // draw): "mark" at 30 % of its alpha, its indicator in "ink" ("mark" when
  // the palette has no ink); then the core's drawing.
  void draw(DrawContext dc) override;
};
}  // namespace bl
