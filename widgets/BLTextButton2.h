#pragma once

#include <optional>

#include "BLPath.h"
#include "BLText.h"
#include "BLTextLabel.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "KTView.h"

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
  Path editorMessage;                 // "editor_message" split at "/"; ends every popup request
};
ButtonAction readButtonAction(const Widget& widget);

// A button with two texts, the second ("text2", "font2", ...) drawn over the
// first, that sends its action or asks for its popup.
class TextButton2 : public Widget
{
 public:
  using Widget::Widget;

  struct Look
  {
    ButtonAction action;
    TextStyle first;   // "text", "font", "text_size", ... and "text_offset"
    TextStyle second;  // the same names ending in "2"
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is inside it.
  bool pressed{false};
};
}  // namespace bl
