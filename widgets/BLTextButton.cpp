/*
 * Holds the press, drag and release logic that the push buttons share, and a button that shows one
 * word. An event updates the caller's pressed flag and the widget's gesture flag, and a true
 * result tells the caller to add its own click replies after any "ack". TextButton answers a click
 * with its action address, and its draw reads pressed to shift the word.
 */
#include "BLTextButton.h"

#include <cmath>

#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTWidgetUtils.h"

namespace bl
{
bool takePushButtonEvent(Widget& button, bool& pressed, const GUIEvent& event, MessageList& replies)
{
  static const Path kAck("ack");
  if (widgetIsDisabled(button))
  {
    replies.emplace_back(kAck);
    return false;
  }
  // The event position and the bounds are both in grid units, so no pixel conversion is needed.
  const bool over = button.getBounds().contains(event.position);
  const bool before = pressed;
  bool click = false;
  if (event.type == kDownEventType)
  {
    pressed = true;
    button.gestureInProgress = true;
    if (over) replies.emplace_back(kAck);
  }
  else if (event.type == kDragEventType)
  {
    // A drag whose press this button did not see leaves pressed alone. Within a gesture, dragging
    // off and back presses the button again, so a release there still clicks.
    if (button.gestureInProgress) pressed = over;
  }
  else if (event.type == kUpEventType)
  {
    pressed = false;
    // The click must be worked out before the gesture flag is cleared on the next line, or no
    // release would count.
    click = button.gestureInProgress && over;
    button.gestureInProgress = false;
  }
  // Comparing with the state at entry asks for a redraw only when the look changes, not on each
  // drag.
  if (pressed != before) button.setDirty(true);
  return click;
}

Path actionAddress(const Widget& widget)
{
  static const Path kDo("do");
  static const Path kAction("action");
  return Path(kDo, runtimePath(widget.getTextProperty(kAction)));
}

TextButton::Look TextButton::readLook(const DrawContext& dc) const
{
  static const Path kText("text");
  static const Path kFont("font");
  static const Path kTextSize("text_size");
  Look look;
  look.actionAddress = actionAddress(*this);
  look.label.text = getTextProperty(kText);
  if (hasProperty(kFont)) look.label.font = getTextProperty(kFont);
  // Overrides the 0.25 that TextStyle starts with; on a grid of 60.7 pixels the word is 0.5 * 60 =
  // 30 pixels high.
  look.label.size = getFloatPropertyOr(*this, kTextSize, 0.5f);
  look.label.color = defaultTextColor(dc);
  look.label.horizontalAlign = NVG_ALIGN_CENTER;
  look.label.verticalAlign = NVG_ALIGN_MIDDLE;
  look.common = readCommonLook(*this);
  return look;
}

MessageList TextButton::processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext)
{
  MessageList replies;
  if (takePushButtonEvent(*this, pressed, event, replies)) replies.emplace_back(actionAddress(*this));
  return replies;
}

void TextButton::draw(DrawContext dc)
{
  const Look look = readLook(dc);
  const FontResource* font = findFont(dc, look.label.font);
  if (!font) return;
  NVGcontext* vg = dc.vg;
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  if (pressed) nvgTranslate(vg, 0.0f, g / 32.0f);
  const float size = look.label.size * g;
  nvgFontFaceId(vg, font->handle);
  nvgFontSize(vg, size);
  // Letter spacing is context state, so a value set for an earlier text could otherwise still
  // apply.
  nvgTextLetterSpacing(vg, 0.0f);
  nvgFillColor(vg, scaleAlpha(look.label.color, look.common.alpha()));
  drawText(vg, alignedAnchor(localPixelRect(dc, *this), look.label.align()), look.label.text, look.label.align());
}
}  // namespace bl
