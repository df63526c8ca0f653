#include "BLSeparator.h"

#include "KTWidgetUtils.h"

namespace bl
{
Separator::Look Separator::readLook(const DrawContext& dc) const
{
  static const Path kVert("vert");
  static const Path kStrokeWidth("stroke_width");
  static const Path kColor("color");
  static const Path kMark("mark");
  Look look;
  const Rect bounds = getBounds();
  look.vertical = hasProperty(kVert) ? getBoolProperty(kVert) : bounds.height() >= bounds.width();
  look.strokeWidth = getFloatPropertyOr(*this, kStrokeWidth, look.strokeWidth);
  look.color = resolveColorProperty(kColor, drawingTheme(dc), getDrawingColorOr(dc, kMark, NVGcolor{}));
  look.opacity = readCommonLook(*this).opacity;
  return look;
}
}  // namespace bl
