#pragma once

#include "KTMath2D.h"

struct NVGcontext;

namespace bl
{
class DrawingProperties;
class DrawingResources;
class FrameSwitches;

// How grid units map to pixels. Set by the application view when the view is
// resized and constant between two resizes.
struct GUICoordinates
{
  float gridSizeInPixels{0.0f};  // one grid unit in backing-store pixels
  Vec2 viewSizeInPixels;         // the whole view in backing-store pixels
  float displayScale{1.0f};      // backing-store pixels per system unit (point)
  Vec2 origin;                   // pixel offset of grid position (0, 0) from the view's top left

  // Grid units to system units (points), where the platform places windows:
  // each component v becomes (origin component + gridSizeInPixels * v) /
  // displayScale, the origin adding to x and y only.
  Vec4 gridToSystem(const Vec4& gridRect) const { return (Vec4(origin) + gridRect * gridSizeInPixels) / displayScale; }
};

// What every widget operation receives: what to draw with and how grid units
// map to pixels. Copied by value into each call; the pointers belong to the
// application view and its platform view and stay valid for the call.
struct DrawContext
{
  NVGcontext* vg{nullptr};
  DrawingResources* resources{nullptr};
  DrawingProperties* drawingProperties{nullptr};  // the view's theme colours, sizes and switches
  GUICoordinates coords;
  // Set by the application view while its widgets animate: the switches of
  // the drawing properties as read this frame (see viewSwitchOn).
  FrameSwitches* frameSwitches{nullptr};
};
}  // namespace bl
