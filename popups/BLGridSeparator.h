#pragma once

#include <vector>

#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// Thin lines between the items of a popup menu laid out on a grid, in the
// view's "mark" times the widget's "opacity", 1/64 grid unit wide. The popup
// that owns it works the lines out at each layout and hands them over whole;
// the separator knows nothing of the grid. Takes no input.
//
// Main thread only.
class GridSeparator : public Widget
{
 public:
  // From start to end, grid units from the top left corner of the
  // separator's "bounds".
  struct Line
  {
    Vec2 start;
    Vec2 end;
    friend bool operator==(const Line& a, const Line& b) { return a.start == b.start && a.end == b.end; }
  };

  using Widget::Widget;

  // Replaces every line; the next draw shows them.
  void setLines(std::vector<Line> lines);
  const std::vector<Line>& getLines() const { return lines_; }

  // One path of all lines, stroked once; nothing before the first layout.
  void draw(DrawContext dc) override;

 private:
  std::vector<Line> lines_;
};
}  // namespace bl
