#pragma once

#include "BLPath.h"
#include "BLTextLabel.h"
#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// A labelled button whose click sends "do" followed by its "action" path.
class TextButton : public Widget
{
 public:
  using Widget::Widget;

  struct Look
  {
    Path actionAddress;  // "do" followed by "action" split at "/"
    TextStyle label;     // "text", "font", "text_size" (0.5 grid units); ink, else mark
    CommonLook common;
  };
  Look readLook(const DrawContext& dc) const;

  // A press on the button is in progress and the pointer is inside it.
  bool pressed{false};
};

// "do" followed by the widget's "action" split at "/"; just "do" without
// an action.
Path actionAddress(const Widget& widget);
}  // namespace bl
