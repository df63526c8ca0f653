#pragma once

#include "KTView.h"

namespace bl
{
// The dividing lines between the cells of a popup menu, in the view's
// "mark", 0.015625 grid units wide. Takes no input.
class MenuSeparator : public Widget
{
 public:
  using Widget::Widget;

  struct Look
  {
    int items{0};             // "items": cells between which lines are drawn
    bool horizontal{false};   // "horiz": cells in a row, the figure turned a quarter turn
    bool bottomThird{false};  // "bottomthird": the confirmation layout
    float opacity{1.0f};      // "opacity"
  };
  Look readLook() const;
};
}  // namespace bl
