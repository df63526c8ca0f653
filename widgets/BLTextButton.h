#pragma once

#include "BLMessage.h"
#include "BLPath.h"
#include "BLTextLabel.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTView.h"

// The plain push button of the popups, and the press-and-release logic every
// push button shares. Main thread: events, frames and drawing run in the
// editor's frame step.

namespace bl
{
// One event through a push button. Disabled ("enabled" present and 0), the
// button answers every event with "ack" alone and changes nothing. Else a
// "down" presses it (anywhere: the view only sends a press outside while
// the button holds the gesture) and answers "ack" over the button, which
// makes the view send it the rest of the gesture; a "drag" of that gesture
// keeps it pressed only over the button; an "up" releases it. pressed and the
// widget's gesture flag are the button's own; a change of pressed marks it
// dirty. True when the event completes a click: the release, over the
// button, of a press the button saw. Over means inside "bounds", left and
// top edges included.
bool takePushButtonEvent(Widget& button, bool& pressed, const GUIEvent& event, MessageList& replies);

// "do" followed by the widget's "action" split at "/"; just "do" without
// an action.
Path actionAddress(const Widget& widget);

// A word drawn in the view's "ink" ("mark" without "ink") at the centre of
// its rectangle, "text_size" (0.5) grid units high, that moves down by 1/32
// of a grid unit while held. A click sends "do" followed by its "action"
// path; the popup that owns it carries the action out. No background, no
// frame.
class TextButton : public Widget
{
 public:
  using Widget::Widget;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;

  struct Look
  {
    Path actionAddress;  // "do" followed by "action" split at "/"
    TextStyle label;     // "text", "font", "text_size" (0.5 grid units); ink, else mark
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is over it.
  bool pressed{false};
};
}  // namespace bl
