/*
 * Fills the widget's rectangle with one colour, resolved afresh from properties and theme at each
 * draw.
 */
#include "KTPanel.h"

#include "KTWidgetUtils.h"

namespace bl
{
Panel::~Panel() = default;

void Panel::draw(DrawContext dc)
{
  static const Path kEnabled("enabled");
  static const Path kColor("color");
  static const Path kPanelBackground("panel_bg");
  if (getIntPropertyOr(*this, kEnabled, 1) == 0) return;
  // NVGcolor{} is all zeros, alpha included, so as the last fallback it paints nothing visible.
  const NVGcolor fallback = getDrawingColorOr(dc, kPanelBackground, NVGcolor{});
  const NVGcolor color = resolveColorProperty(kColor, drawingTheme(dc), fallback);
  const Rect r = localPixelRect(dc, *this);
  nvgFillColor(dc.vg, color);
  nvgBeginPath(dc.vg);
  nvgRect(dc.vg, r.x(), r.y(), r.width(), r.height());
  nvgFill(dc.vg);
}
}  // namespace bl
