#pragma once

#include <array>
#include <vector>

#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "VG.h"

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

  // The polyline in "color" (a float array; any other value is transparent
  // black, no theme name is looked up; absent: the view's "mark") times
  // "opacity", "stroke_width" grid units wide, with a filled arrowhead of
  // "arrowhead_size" by "arrowhead_width" grid units at the first point
  // ("arrowhead_start") and the last ("arrowhead_end"), the line stopping at
  // their bases. Sizes use the exact grid size, so the line keeps its
  // sub-pixel place and width. Fewer than two points draw nothing.
  void draw(DrawContext dc) override;

  // Main thread; fixed after construction.
  std::array<Vec2, kMaxPoints> points{};  // entries past pointCount are (0, 0)
  int pointCount{0};
};

// A filled isosceles arrowhead with its tip at tip, pointing away from
// neighbour, length long along the line and width wide across it at its
// base. Returns the centre of the base, where the line should end; draws
// nothing and returns tip when the two points are closer than 0.000001.
Vec2 drawLineArrowhead(NVGcontext* vg, Vec2 tip, Vec2 neighbour, float length, float width);
}  // namespace bl
