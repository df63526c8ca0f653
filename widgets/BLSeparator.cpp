/*
 * Draws a single stroked line between the midpoints of two opposite edges, with direction, width
 * and colour read from the properties at each draw.
 */
#include "BLSeparator.h"

#include <cmath>

#include "KTWidgetUtils.h"

namespace bl
{
Separator::Look Separator::readLook(const DrawContext& dc) const
{
  static const Path kVert("vert");
  static const Path kStrokeWidth("stroke_width");
  static const Path kColor("color");
  static const Path kMark("mark");
  static const Path kOpacity("opacity");
  Look look;
  const Rect bounds = getBounds();
  // "vert" wins over the shape when present, so a tall rectangle with "vert" 0 gets a horizontal
  // line. Without it, a square counts as vertical.
  look.vertical = hasProperty(kVert) ? getBoolProperty(kVert) : bounds.height() >= bounds.width();
  look.strokeWidth = getFloatPropertyOr(*this, kStrokeWidth, look.strokeWidth);
  look.color = resolveColorProperty(kColor, drawingTheme(dc), getDrawingColorOr(dc, kMark, NVGcolor{}));
  look.opacity = getFloatPropertyOr(*this, kOpacity, 1.0f);
  return look;
}

void Separator::draw(DrawContext dc)
{
  const Look look = readLook(dc);
  const Rect r = exactLocalPixelRect(dc, *this);
  const Vec2 from = look.vertical ? r.topCenter() : r.middleLeft();
  const Vec2 to = look.vertical ? r.bottomCenter() : r.middleRight();
  NVGcontext* vg = dc.vg;
  nvgStrokeColor(vg, scaleAlpha(look.color, look.opacity));
  // Truncating keeps the width steady between whole grid sizes: 0.03125 of a grid of 64.9 pixels
  // is 2 pixels, as at 64.
  nvgStrokeWidth(vg, look.strokeWidth * std::trunc(dc.coords.gridSizeInPixels));
  nvgBeginPath(vg);
  nvgMoveTo(vg, from.x(), from.y());
  nvgLineTo(vg, to.x(), to.y());
  nvgStroke(vg);
}
}  // namespace bl
