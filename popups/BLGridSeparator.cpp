/*
 * Strokes a stored list of segments as one path, turning grid units into pixels at draw time, so a
 * change of grid size needs no new lines.
 */
#include "BLGridSeparator.h"

#include "KTWidgetUtils.h"

namespace bl
{
void GridSeparator::setLines(std::vector<Line> lines)
{
  lines_ = std::move(lines);
  setDirty(true);
}

void GridSeparator::draw(DrawContext dc)
{
  static const Path kOpacity("opacity");
  static const Path kMark("mark");
  if (lines_.empty()) return;
  const float g = dc.coords.gridSizeInPixels;
  const float opacity = getFloatPropertyOr(*this, kOpacity, 1.0f);
  NVGcolor color = colorFromValue(drawingTheme(dc).getProperty(kMark));
  // Multiplied so that a translucent "mark" stays so: 0.5 with opacity 0.5 draws at 0.25.
  color.a *= opacity;

  NVGcontext* vg = dc.vg;
  nvgBeginPath(vg);
  for (const Line& line : lines_)
  {
    nvgMoveTo(vg, line.start.x() * g, line.start.y() * g);
    nvgLineTo(vg, line.end.x() * g, line.end.y() * g);
  }
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, g / 64.0f);
  nvgStroke(vg);
}
}  // namespace bl
