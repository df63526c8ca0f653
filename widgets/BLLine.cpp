/*
 * Takes a polyline's points once, gives the widget bounds that contain them, and on each draw
 * turns the points into local pixels, fills the arrowheads and strokes the line between them. The
 * points are in the parent's grid units while drawing is local to the widget, so the bounds'
 * corner is subtracted before scaling. The arrowhead function returns where the line should end,
 * and draw puts that in place of the end point before it builds the stroke.
 */
#include "BLLine.h"

#include <algorithm>
#include <cmath>

#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct LineNames
{
  Path bounds{"bounds"};
  Path margin{"margin"};
  Path strokeWidth{"stroke_width"};
  Path arrowheadStart{"arrowhead_start"};
  Path arrowheadEnd{"arrowhead_end"};
  Path arrowheadSize{"arrowhead_size"};
  Path arrowheadWidth{"arrowhead_width"};
  Path color{"color"};
  Path opacity{"opacity"};
  Path mark{"mark"};
};

const LineNames& lineNames()
{
  static const LineNames n;
  return n;
}
}  // namespace

Line::Line(const WidgetProperties& properties, const std::vector<Vec2>& from) : Widget(properties)
{
  pointCount = static_cast<int>(std::min<std::size_t>(from.size(), kMaxPoints));
  std::copy_n(from.begin(), pointCount, points.begin());

  const LineNames& n = lineNames();
  if (hasProperty(n.bounds) || pointCount == 0) return;
  float left = points[0].x();
  float top = points[0].y();
  float right = left;
  float bottom = top;
  for (int i = 1; i < pointCount; ++i)
  {
    const Vec2& p = points[static_cast<std::size_t>(i)];
    left = std::min(left, p.x());
    top = std::min(top, p.y());
    right = std::max(right, p.x());
    bottom = std::max(bottom, p.y());
  }
  // The points (1, 1) and (3, 1) with the default margin give a rectangle from (0.875, 0.875),
  // 2.25 wide and 0.25 high; without the margin a level line would have bounds of no height.
  setBounds(grow(Rect(left, top, right - left, bottom - top), getFloatPropertyOr(*this, n.margin, 0.125f)));
}

Vec2 drawLineArrowhead(NVGcontext* vg, Vec2 tip, Vec2 neighbour, float length, float width)
{
  const Vec2 d = neighbour - tip;
  const float distance = std::sqrt(d.x() * d.x() + d.y() * d.y());
  // The negated comparison also catches a NaN distance, and the division below never sees zero.
  if (!(distance >= 0.000001f)) return tip;
  const Vec2 u = d / distance;
  const Vec2 base = tip + u * length;
  // With the tip at (0, 0), the neighbour at (10, 0), length 4 and width 2, the base centre is (4,
  // 0) and the corners are (4, 1) and (4, -1).
  const Vec2 across = Vec2(-u.y(), u.x()) * (width * 0.5f);
  const Vec2 a = base + across;
  const Vec2 b = base - across;
  nvgBeginPath(vg);
  nvgMoveTo(vg, tip.x(), tip.y());
  nvgLineTo(vg, a.x(), a.y());
  nvgLineTo(vg, b.x(), b.y());
  nvgClosePath(vg);
  nvgFill(vg);
  return base;
}

void Line::draw(DrawContext dc)
{
  if (pointCount < 2) return;
  const LineNames& n = lineNames();
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  const Vec2 corner = getBounds().topLeft();
  const Vec2 origin = exactLocalPixelRect(dc, *this).topLeft();
  std::array<Vec2, kMaxPoints> local{};
  for (int i = 0; i < pointCount; ++i)
  {
    const auto k = static_cast<std::size_t>(i);
    local[k] = (points[k] - corner) * g + origin;
  }

  const float length = getFloatPropertyOr(*this, n.arrowheadSize, 0.05f) * g;
  const float width = hasProperty(n.arrowheadWidth) ? getFloatProperty(n.arrowheadWidth) * g : length;
  const NVGcolor base =
      hasProperty(n.color) ? colorFromValue(getProperty(n.color)) : getDrawingColorOr(dc, n.mark, NVGcolor{});
  const NVGcolor color = scaleAlpha(base, getFloatPropertyOr(*this, n.opacity, 1.0f));
  nvgFillColor(vg, color);
  const auto last = static_cast<std::size_t>(pointCount - 1);
  // The arrowheads come before the line's own path because each begins a new path, which would
  // discard points already added.
  if (getIntProperty(n.arrowheadStart) != 0) local[0] = drawLineArrowhead(vg, local[0], local[1], length, width);
  if (getIntProperty(n.arrowheadEnd) != 0)
    local[last] = drawLineArrowhead(vg, local[last], local[last - 1], length, width);

  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, getFloatPropertyOr(*this, n.strokeWidth, 0.03125f) * g);
  nvgBeginPath(vg);
  nvgMoveTo(vg, local[0].x(), local[0].y());
  for (std::size_t k = 1; k <= last; ++k) nvgLineTo(vg, local[k].x(), local[k].y());
  nvgStroke(vg);
}
}  // namespace bl
