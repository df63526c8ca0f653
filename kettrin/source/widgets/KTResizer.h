#pragma once

#include "KTView.h"

namespace bl
{
// The triangular handle in a corner of the editor with which the user drags
// the window to a new size. It resizes nothing itself: while dragged it
// answers "set_param/view_size" with the new logical size (points), which
// the application view clamps and passes to the host. The drag is measured
// in screen points, which stay put while the window changes under the
// pointer, in steps of 4 points; with "fix_ratio" the size keeps that width
// to height ratio. Main thread.
class Resizer : public Widget
{
 public:
  // Sizes change in steps of this many points.
  static constexpr int kStep = 4;

  explicit Resizer(const WidgetProperties& properties = {}) : Widget(properties) {}
  ~Resizer() override;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;

 private:
  Vec2 downScreenPos_;  // the press's screen position, points
  Vec2 startSize_;      // the view's logical size at the press, points
  Vec2 lastStep_;       // the last quantized drag offset that was sent
};
}  // namespace bl
