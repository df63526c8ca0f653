#include "BLLine.h"

#include <algorithm>

#include "KTWidgetUtils.h"

namespace bl
{
Line::Line(const WidgetProperties& properties, const std::vector<Vec2>& from) : Widget(properties)
{
  pointCount = static_cast<int>(std::min<std::size_t>(from.size(), kMaxPoints));
  std::copy_n(from.begin(), pointCount, points.begin());

  static const Path kBounds("bounds");
  static const Path kMargin("margin");
  if (hasProperty(kBounds) || pointCount == 0) return;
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
  setBounds(grow(Rect(left, top, right - left, bottom - top), getFloatPropertyOr(*this, kMargin, 0.125f)));
}
}  // namespace bl
