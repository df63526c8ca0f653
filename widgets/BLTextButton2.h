#pragma once

#include <optional>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLText.h"
#include "BLTextLabel.h"
#include "KTDrawContextRecord.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTView.h"

// The two popup-opening push buttons (text and vector image) share what a
// click does; this unit has it and the button with two texts. Main thread.

namespace bl
{
// What a click on a popup-opening button does: send "do" followed by its
// "action", or, with "popup", ask for that popup beside the button.
struct ButtonAction
{
  Path actionAddress;                 // "do" followed by "action" split at "/"
  std::optional<TextFragment> popup;  // "popup": the popup a click asks for
  TextFragment floatSide{"bottom"};   // "float_side": where the popup floats
  Vec2 targetOffset;                  // "target_offset", grid units, added to the target's position
  Path editorMessage;                 // "editor_message" split at "/"; sent just before the request
};
ButtonAction readButtonAction(const Widget& widget);

// The replies to a click released at the event's position (grid units).
// Without "popup": "do" followed by the action. With "popup" (whatever its
// value), the immediate request for it, all flagged 0: "do/set_popup_widget"
// (the popup's name), "do/set_popup_prop/modal_param" (empty text: no target
// parameter), ".../target_click_position" (the release position),
// ".../target_bounds" ("bounds" moved by "target_offset"), ".../float_side",
// ".../text_color" ("ink"), then a message addressed by "editor_message"
// with no value (none when the button has no editor message, so no receiver
// meets an empty address), and last "do/request_popup" 1.
void replyToButtonClick(const Widget& button, const GUIEvent& event, MessageList& replies);

// A button with two texts, the second ("text2", "font2", ...) drawn over the
// first, each at its own font, size (exact grid size), alignment, spacing,
// colour and offset; it moves down by 1/32 of a grid unit while held. A click
// sends its action or asks for its popup.
class TextButton2 : public Widget
{
 public:
  using Widget::Widget;

  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  void draw(DrawContext dc) override;

  struct Look
  {
    ButtonAction action;
    TextStyle first;   // "text", "font", "text_size", ... and "text_offset"
    TextStyle second;  // the same names ending in "2"
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is over it.
  bool pressed{false};
};
}  // namespace bl
