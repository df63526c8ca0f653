// The application view's sizing in grid units: the grid and coordinates for
// a new size, widgets of a fixed size in points, and the sizes asked for and
// proposed. Sizes handed to viewResized are backing-store pixels; logical
// sizes are points. Main thread only.

#include <algorithm>
#include <cmath>

#include "KTAppView.h"

namespace bl
{
namespace
{
// NaN, which no comparison places, becomes the low end.
float clampComponent(float v, float lo, float hi)
{
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

Vec2 clampSize(Vec2 size, Vec2 low, Vec2 high)
{
  return Vec2(clampComponent(size.x(), low.x(), high.x()), clampComponent(size.y(), low.y(), high.y()));
}
}  // namespace

void AppView::viewResized(NVGcontext* vg, Vec2 sizeInPixels, float displayScale)
{
  float g;
  if (fixedRatioSize_)
  {
    // The smaller ratio lets the whole grid fit: 1000 by 400 pixels with a grid of 10 by 5 gives
    // min(100, 80) = 80 pixels per unit, and the root view becomes 12.5 by 5 units.
    g = std::min(sizeInPixels.x() / gridDims_.x(), sizeInPixels.y() / gridDims_.y());
  }
  else
  {
    g = static_cast<float>(gridUnitDefault_) * displayScale;
    // Here the unit is fixed and the grid follows the size: 1200 by 600 pixels at 60 points and
    // scale 2 give 10 by 5 units. The counts may be fractional.
    gridDims_ = sizeInPixels / g;
  }
  coordinates_.gridSizeInPixels = g;
  coordinates_.viewSizeInPixels = sizeInPixels;
  coordinates_.displayScale = displayScale;
  coordinates_.origin = Vec2();
  rootView_->setBounds(Rect(0, 0, sizeInPixels.x() / g, sizeInPixels.y() / g));
  // Needs the coordinates stored above. layoutView comes after it and so has the last word on
  // bounds.
  layoutFixedSizeWidgets_();
  layoutView(DrawContext{vg, &drawingResources_, &drawingProperties_, coordinates_});
  rootView_->setDirty(true);
}

void AppView::layoutFixedSizeWidgets_()
{
  static const Path kFixedSize("fixed_size");
  static const Path kAnchor("anchor");
  static const Path kFixedBounds("fixed_bounds");
  const GUICoordinates& c = coordinates_;
  const Vec2 viewInPoints = c.viewSizeInPixels / c.displayScale;
  getWidgets().forEach([&](Widget& w) {
    // The presence of the property decides, not its value.
    if (w.getProperty(kFixedSize).getType() == Value::kUndefinedType) return;
    const Vec2 anchor(w.getProperty(kAnchor));
    const Rect fixed(w.getProperty(kFixedBounds));
    // The anchor is a fraction of the view: 800 points wide, anchor x 1 and fixed x -100 put the
    // left edge at 700.
    const Rect points(viewInPoints.x() * anchor.x() + fixed.x(), viewInPoints.y() * anchor.y() + fixed.y(),
                      fixed.width(), fixed.height());
    w.setBounds((points * c.displayScale - c.origin) / c.gridSizeInPixels);
  });
}

Vec2 AppView::constrainSize(Vec2 logicalSize) const
{
  // Each axis is clamped on its own, so the ratio may change; fitSizeInside is the one that keeps
  // it.
  const Vec2 low = gridDims_ * static_cast<float>(gridUnitMin_);
  const Vec2 high = gridDims_ * static_cast<float>(gridUnitMax_);
  return clampSize(logicalSize, low, high);
}

Vec2 AppView::fitSizeInside(Vec2 size, float scale) const
{
  // Zero, a negative scale and NaN all count as 1.
  const float s = scale > 0.0f ? scale : 1.0f;
  const Vec2 low = gridDims_ * (static_cast<float>(gridUnitMin_) * s);
  const Vec2 high = gridDims_ * (static_cast<float>(gridUnitMax_) * s);

  Vec2 result;
  // Keeps zero out of the ratio's divisions.
  if (gridDims_.x() <= 0.0f || gridDims_.y() <= 0.0f || size.x() <= 0.0f || size.y() <= 0.0f)
  {
    result = clampSize(size, low, high);
  }
  else
  {
    const float r = gridDims_.x() / gridDims_.y();
    result = size;
    const float d = size.x() - size.y() * r;
    // Sides rounded by up to half a unit each move d by up to (1 + r) / 2, so such sizes stay as
    // they are. With r = 2 the limit is 1.5: 1001 by 500 is kept, 1000 by 400 becomes 800 by 400.
    if (std::fabs(d) > (1.0f + r) * 0.5f)
    {
      if (d > 0.0f)
        result.setX(size.y() * r);
      else
        result.setY(size.x() / r);
    }
    // One side out of range replaces both, which keeps the ratio.
    if (result.x() > high.x() + 0.5f || result.y() > high.y() + 0.5f)
      result = high;
    else if (result.x() < low.x() - 0.5f || result.y() < low.y() - 0.5f)
      result = low;
  }
  // Halves away from zero.
  auto roundComponent = [](float v) { return std::trunc(v + std::copysign(0.49999997f, v)); };
  return Vec2(roundComponent(result.x()), roundComponent(result.y()));
}
}  // namespace bl
