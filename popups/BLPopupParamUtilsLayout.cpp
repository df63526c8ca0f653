// The parameter popup's layout: every child placed for the content's size, in
// the content's own grid units, and the keypad's separator lines.

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "BLPopupParamUtils.h"
#include "BLPopupParamUtilsWords.h"

namespace bl
{
namespace
{
using namespace paramPopup;

// The keypad: four columns and four rows of keys above the number field.
struct KeyCell
{
  const char* name;
  // Column and row name the key's top left cell, counted from 0; columns and rows say how many
  // cells it spans.
  int column;
  int row;
  int columns;
  int rows;
};
// Fifteen keys cover the sixteen cells, because enter spans two. The names are the last part of
// the paths made in the constructor. keypadLines derives the separators from this table, so a key
// moved here moves its lines too.
constexpr std::array<KeyCell, 15> kKeypad{{{"key_7", 0, 0, 1, 1},
                                           {"key_8", 1, 0, 1, 1},
                                           {"key_9", 2, 0, 1, 1},
                                           {"key_sign", 3, 0, 1, 1},
                                           {"key_4", 0, 1, 1, 1},
                                           {"key_5", 1, 1, 1, 1},
                                           {"key_6", 2, 1, 1, 1},
                                           {"key_clear", 3, 1, 1, 1},
                                           {"key_1", 0, 2, 1, 1},
                                           {"key_2", 1, 2, 1, 1},
                                           {"key_3", 2, 2, 1, 1},
                                           {"key_backspace", 3, 2, 1, 1},
                                           {"key_0", 0, 3, 1, 1},
                                           {"key_point", 1, 3, 1, 1},
                                           {"key_enter", 2, 3, 2, 1}}};
constexpr int kKeyColumns = 4;
constexpr int kKeyRows = 4;  // the number field takes a fifth row below them

// Grid units: the panel's margins and the title buttons' side.
constexpr float kMargin = 0.125f;
constexpr float kTitleButton = 0.375f;

// A label under the widget whose bounds are r: one unit wide, a quarter
// high, centred on r's bottom edge and resting on it.
Rect labelUnder(Rect r)
{
  // For r = (0, 0, 1, 1) the bottom centre is (0.5, 1) and the label is (0, 0.75, 1, 0.25), so it
  // covers the lowest quarter of the widget.
  const Vec2 bottom = r.bottomCenter();
  return Rect(bottom.x() - 0.5f, bottom.y() - 0.25f, 1.0f, 0.25f);
}
}  // namespace

// Collects the edges of the keys as one-cell pieces, then joins them. The present table gives six
// lines: three across the full width, two down the full height at x = 1 and 2, and one at x = 3
// that stops at y = 3, above the enter key.
std::vector<GridSeparator::Line> PopupParamUtils::keypadLines()
{
  // Edge pieces one cell long: horizontal ones by (row, column), vertical
  // ones by (x, row); none along the outside of the key rows.
  std::set<std::pair<int, int>> across;
  // Neighbouring keys both report the edge they share; a set keeps it once. Its sorted order also
  // puts the pieces of one line next to each other, which joinRuns relies on.
  std::set<std::pair<int, int>> down;
  for (const KeyCell& k : kKeypad)
  {
    for (int j = k.column; j < k.column + k.columns; ++j)
    {
      // Edges on the rim of the key rows are left out, so the first row adds nothing above itself
      // and the last row nothing below.
      if (k.row > 0) across.insert({k.row, j});
      if (k.row + k.rows < kKeyRows) across.insert({k.row + k.rows, j});
    }
    for (int i = k.row; i < k.row + k.rows; ++i)
    {
      // A wide key adds pieces at its outer sides and none inside, which is why no line cuts
      // through enter.
      if (k.column > 0) down.insert({k.column, i});
      if (k.column + k.columns < kKeyColumns) down.insert({k.column + k.columns, i});
    }
  }
  // Runs of pieces that continue one another become one line each.
  std::vector<GridSeparator::Line> lines;
  auto joinRuns = [&lines](const std::set<std::pair<int, int>>& pieces, bool horizontal) {
    auto it = pieces.begin();
    while (it != pieces.end())
    {
      const int line = it->first;
      const int first = it->second;
      int last = first;
      // The run ends at a new line or at a gap. For x = 3 the pieces 0, 1 and 2 follow one
      // another, so last becomes 2.
      for (++it; it != pieces.end() && it->first == line && it->second == last + 1; ++it) last = it->second;
      const auto l = static_cast<float>(line);
      const auto a = static_cast<float>(first);
      // A piece reaches from its index to the next one, so the run ends at last + 1: pieces 0 to 2
      // give a line from 0 to 3.
      const auto b = static_cast<float>(last + 1);
      lines.push_back(horizontal ? GridSeparator::Line{Vec2(a, l), Vec2(b, l)}
                                 : GridSeparator::Line{Vec2(l, a), Vec2(l, b)});
    }
  };
  joinRuns(across, true);
  joinRuns(down, false);
  return lines;
}

void PopupParamUtils::placeKeypad_(Rect keys)
{
  const float cw = keys.width() / kKeyColumns;
  const float ch = keys.height() / (kKeyRows + 1);
  for (const KeyCell& k : kKeypad)
    if (Widget* key = child_(Path(words().numberPage, Path(k.name))))
      key->setBounds(Rect(keys.x() + static_cast<float>(k.column) * cw, keys.y() + static_cast<float>(k.row) * ch,
                          static_cast<float>(k.columns) * cw, static_cast<float>(k.rows) * ch));
  if (Widget* field = child_(words().field))
    field->setBounds(Rect(keys.x(), keys.y() + kKeyRows * ch, kKeyColumns * cw, ch));
  if (auto* separator = dynamic_cast<GridSeparator*>(child_(words().keypadSeparator)))
  {
    // The separator covers the key rows but not the field, so its height is four rows and not
    // five.
    separator->setBounds(Rect(keys.x(), keys.y(), kKeyColumns * cw, kKeyRows * ch));
    std::vector<GridSeparator::Line> lines = keypadLines();
    for (GridSeparator::Line& line : lines)
    {
      // The lines are scaled from cells to grid units but not moved by keys.x() and keys.y(),
      // because they count from the separator's own corner.
      line.start = Vec2(line.start.x() * cw, line.start.y() * ch);
      line.end = Vec2(line.end.x() * cw, line.end.y() * ch);
    }
    separator->setLines(std::move(lines));
  }
}

// Places the children of every page whichever one is showing, so changing the page needs no new
// layout. Bounds are worked out from the width and height alone.
void PopupParamUtils::resizeSubviews(Rect content)
{
  const float width = content.width();
  const float height = content.height();
  const Rect whole(0, 0, width, height);
  // The second shrink takes a further margin off the height, which the item cells of the pages
  // share.
  const Rect items = shrinkHeight(shrink(whole, kMargin), kMargin);
  // Without an orientation the empty Symbol selects the vertical table: four items form two rows
  // of two, and two items lie one above the other.
  auto cell = [&items](int i, int n, Symbol orientation = Symbol()) {
    return popupUtils::positionMenuItem(i, n, items, orientation);
  };
  auto down = [](Rect r, float dy) { return Rect(r.x(), r.y() + dy, r.width(), r.height()); };

  placeChild_("menu", whole);
  placeChild_("menu/home", whole);
  placeChild_("menu/home/lfo_button", cell(0, 4));
  placeChild_("menu/home/learn_button", cell(1, 4));
  placeChild_("menu/home/locks_button", cell(2, 4));
  placeChild_("menu/home/number_button", cell(3, 4));
  placeChild_("menu/home/separator", items);

  placeChild_("menu/lfo", whole);
  // The dials sit slightly below their cells. The labels are computed from the shifted rectangles,
  // so they move along.
  const Rect rate = down(cell(2, 4), 0.0625f);
  const Rect amount = down(cell(3, 4), 0.0625f);
  placeChild_("menu/lfo/shape", cell(0, 4));
  placeChild_("menu/lfo/sync", cell(1, 4));
  placeChild_("menu/lfo/rate", rate);
  placeChild_("menu/lfo/ratio", rate);
  placeChild_("menu/lfo/amount", amount);
  placeChild_("menu/lfo/separator", items);
  placeChild_("menu/lfo/rate_label", labelUnder(rate));
  placeChild_("menu/lfo/ratio_label", labelUnder(rate));
  placeChild_("menu/lfo/amount_label", labelUnder(amount));

  placeChild_("menu/learn", whole);
  // The horizontal table puts the two learn controls side by side, source on the left.
  const Rect source = cell(0, 2, popupUtils::kHoriz);
  const Rect learnAmount = cell(1, 2, popupUtils::kHoriz);
  placeChild_("menu/learn/source", source);
  placeChild_("menu/learn/amount", learnAmount);
  placeChild_("menu/learn/separator", items);
  placeChild_("menu/learn/source_label", labelUnder(source));
  placeChild_("menu/learn/amount_label", labelUnder(learnAmount));

  placeChild_("menu/locks", whole);
  const Rect lock = cell(0, 2);
  placeChild_("menu/locks/lock", lock);
  placeChild_("menu/locks/lock_label", labelUnder(lock));
  placeChild_("menu/locks/clear_locks", shrink(cell(1, 2), 0.0625f));
  placeChild_("menu/locks/separator", items);

  placeChild_("menu/number", whole);
  placeKeypad_(shrinkHeight(items, kMargin));

  // The title covers the whole content and not just a top strip, because the move buttons lie in
  // the bottom corners. At 2.25 by 2.25 the next button starts at (1.875, 1.875).
  placeChild_("title", whole);
  placeChild_("title/back", Rect(0, 0, kTitleButton, kTitleButton));
  placeChild_("title/close", Rect(width - kTitleButton, 0, kTitleButton, kTitleButton));
  placeChild_("title/move_prev", Rect(0, height - kTitleButton, kTitleButton, kTitleButton));
  placeChild_("title/move_next", Rect(width - kTitleButton, height - kTitleButton, kTitleButton, kTitleButton));

  // Records that the children have new bounds and still await their resize.
  childResizePending = true;
}
}  // namespace bl
