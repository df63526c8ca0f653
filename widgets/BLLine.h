#pragma once

#include <array>
#include <vector>

#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// A polyline of up to eight points in grid units (the coordinates of the
// parent view, like "bounds"), with optional arrowheads at its ends. The
// points are fixed at construction.
class Line : public Widget
{
 public:
  static constexpr int kMaxPoints = 8;

  // Takes the first eight points; later ones are dropped. Without "bounds",
  // the bounds become the points' bounding box grown by "margin" (0.125
  // grid units) on every side, so that the line's width and arrowheads stay
  // inside the rectangle the view clips to; no points, no bounds.
  Line(const WidgetProperties& properties, const std::vector<Vec2>& points);

  std::array<Vec2, kMaxPoints> points{};  // entries past pointCount are (0, 0)
  int pointCount{0};
};
}  // namespace bl
