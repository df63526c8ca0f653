/*
 * Turns a drag on a corner handle into size requests and draws the handle as a filled triangle. A
 * press records the starting size and pointer position, and each later drag is worked out from
 * those two, not from the previous event, so rounding never builds up. The base's
 * gestureInProgress links the two halves: events set it and draw picks the colour by it.
 */
#include "KTResizer.h"

#include "KTWidgetUtils.h"

namespace bl
{
Resizer::~Resizer() = default;

MessageList Resizer::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext)
{
  static const Path kAck("ack");
  static const Path kViewSize("set_param/view_size");
  static const Path kFixRatio("fix_ratio");
  const bool wasDragging = gestureInProgress;
  MessageList replies;
  if (event.type == kDownEventType)
  {
    gestureInProgress = true;
    startSize_ = coords.viewSizeInPixels / coords.displayScale;
    downScreenPos_ = event.screenPos;
    lastStep_ = Vec2();
    replies.emplace_back(kAck);
  }
  else if (event.type == kDragEventType && gestureInProgress)
  {
    Vec2 step = event.screenPos - downScreenPos_;
    step.quantize(kStep);
    // Movement within one step sends nothing, so the host is not asked again for a size it already
    // has.
    if (step != lastStep_)
    {
      lastStep_ = step;
      Vec2 size = startSize_ + step;
      const Value ratio = getProperty(kFixRatio);
      if (ratio)
      {
        // The axis that leads keeps what the pointer asked for; the other
        // follows, so the window never shrinks below the pointer.
        const float r = ratio.getFloatValue();
        // With a ratio of 2, 300 x 200 (1.5) is too narrow and becomes 400 x 200, while 500 x 200
        // becomes 500 x 250.
        if (r > size.x() / size.y())
          size.setX(size.y() * r);
        else
          size.setY(size.x() / r);
      }
      replies.emplace_back(kViewSize, Value({size.x(), size.y()}));
    }
  }
  else if (event.type == kUpEventType)
  {
    gestureInProgress = false;
    replies.emplace_back(kAck);
  }
  if (gestureInProgress != wasDragging) setDirty(true);
  return replies;
}

void Resizer::draw(DrawContext dc)
{
  static const Path kMark("mark");
  static const Path kActiveColor("active_color");
  static const Path kPassiveColor("passive_color");
  const NVGcolor mark = getDrawingColorOr(dc, kMark, NVGcolor{});
  const NVGcolor color = gestureInProgress ? getColorPropertyOr(*this, kActiveColor, mark)
                                           : getColorPropertyOr(*this, kPassiveColor, scaleAlpha(mark, 0.333f));
  const Rect r = localPixelRect(dc, *this);
  nvgBeginPath(dc.vg);
  nvgMoveTo(dc.vg, r.right(), r.y());
  nvgLineTo(dc.vg, r.right(), r.bottom());
  nvgLineTo(dc.vg, r.x(), r.bottom());
  nvgClosePath(dc.vg);
  nvgFillColor(dc.vg, color);
  nvgFill(dc.vg);
}
}  // namespace bl
