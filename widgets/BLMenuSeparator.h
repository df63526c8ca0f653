#pragma once

#include "KTDrawContextRecord.h"
#include "KTView.h"

namespace bl
{
// The dividing lines between the cells of a popup menu of two to six items,
// on the same boundaries as the menu's item rectangles, in the view's "mark",
// 1/64 of the whole-pixel grid size wide. Takes no input. Main thread.
class MenuSeparator : public Widget
{
 public:
  using Widget::Widget;

  // Rows (a column with "horiz": the figure turned a quarter turn about the
  // centre) for 2 or 3 items, a 2 × 2 grid for 4, two half cells, a full
  // row and two half cells for 5, two columns of three for 6; other counts
  // draw nothing. "bottomthird" draws the confirmation layout instead: a rule
  // at two thirds of the height with the third below divided into "items"
  // cells (dividers only while the cells are at least a pixel wide); it is
  // never turned.
  void draw(DrawContext dc) override;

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
