#pragma once

#include <vector>

#include "BLGridSeparator.h"
#include "BLPath.h"
#include "BLPopup.h"
#include "KTMath2D.h"
#include "KTView.h"

namespace bl
{
// The sequencer module's popup ("seq_popup"): one page of whole-sequence
// operations. Six fills drawn as icons, "normalize", "invert" and "clear all
// LFOs" send "do/seq_fill/<name>" or "do/seq_clear_lfos" up to the editor
// and flash the pressed item; the popup stays open. The cross in the title
// and the key action "do/move_out" (Escape) close it. It has no back
// button, no page changes and no tail.
//
// Main thread only: made by the editor view, sent messages, stepped and
// drawn inside its frame step and message handling.
class OrvatPopupSeq : public Popup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 2.25f, 2.25f};

  // The fills in their order: icon names, button names and action words.
  static const std::vector<const char*>& fillNames();

  // One item of the page's grid of 3 columns and 5 rows.
  struct GridItem
  {
    const char* name;  // below "menu/home"
    int column;
    int row;
    int columns;
    int rows;
  };
  static constexpr int kGridColumns = 3;
  static constexpr int kGridRows = 5;
  static const std::vector<GridItem>& gridItems();

  // The lines on the cell edges that border some item and lie inside the
  // grid, runs of edges joined: the horizontal ones first (by row, then
  // column), then the vertical ones (by column, then row). Cells are
  // cellWidth × cellHeight.
  static std::vector<GridSeparator::Line> separatorLines(const std::vector<GridItem>& items, int columns, int rows,
                                                         float cellWidth, float cellHeight);

  OrvatPopupSeq(Collection widgets, const WidgetProperties& properties);
  ~OrvatPopupSeq() override;

  // Title, grid area, items and separator for the content's size.
  void resizeSubviews(Rect content) override;

 protected:
  void handleDoMessage_(const Message& message, MessageList* replies) override;
};
}  // namespace bl
