/*
 * Builds a one-page popup of buttons that act on a whole sequence, and passes their messages up.
 * The tables fillNames() and gridItems() drive it: the constructor makes the fill buttons from the
 * first, while the layout and the separator lines come from the second. An item's name is its path
 * below "menu/home" and, for the "seq_fill" actions, also the last word of the message, which lets
 * handleDoMessage_ find the button to flash.
 */
#include "OrvatPopupSeq.h"

#include <set>
#include <string_view>
#include <utility>

#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "BLTextLabel.h"
#include "KTPanel.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct SeqWords
{
  Symbol seqFill{"seq_fill"};
  Symbol seqClearLfos{"seq_clear_lfos"};
  Path home{"menu/home"};
  Path menu{"menu"};
  Path title{"title"};
  Path close{"title/close"};
  Path separator{"menu/home/separator"};
  Path clearLfos{"menu/home/clear_lfos"};
  Path mark{"mark"};
};

const SeqWords& words()
{
  static const SeqWords w;
  return w;
}

constexpr float kMargin = 0.125f;       // around the grid, and once more above and below it
constexpr float kTitleHeight = 0.375f;  // also the close box's side
constexpr float kTextInset = 0.03125f;  // around the text buttons
constexpr float kTextSize = 0.21228752f;
}  // namespace

const std::vector<const char*>& OrvatPopupSeq::fillNames()
{
  static const std::vector<const char*> names{"square", "sine", "saw", "x2", "div2", "random"};
  return names;
}

// Fields are name, column, row, columns, rows. Two rows of three single cells and three full-width
// rows cover all 15 cells without overlap; the names must match the children made in the
// constructor.
const std::vector<OrvatPopupSeq::GridItem>& OrvatPopupSeq::gridItems()
{
  static const std::vector<GridItem> items{
      {"square", 0, 0, 1, 1},    {"sine", 1, 0, 1, 1},   {"saw", 2, 0, 1, 1},
      {"x2", 0, 1, 1, 1},        {"div2", 1, 1, 1, 1},   {"random", 2, 1, 1, 1},
      {"normalize", 0, 2, 3, 1}, {"invert", 0, 3, 3, 1}, {"clear_lfos", 0, 4, 3, 1},
  };
  return items;
}

OrvatPopupSeq::OrvatPopupSeq(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  passesSetParamUp_ = true;
  // The popup core steps and draws only visible children; the pages'
  // visibility is the page display's.
  const auto view = [this](const Path& path, int z) {
    widgets_.add_unique_with_collection<View>(path, {{"z", Value(z)}, {"draw_background", Value(0)}, {"visible", 1}});
  };
  view(words().title, -2);
  widgets_.add_unique<SVGButton>(words().close, {{"glyph", "close"}, {"action", "close"}, {"visible", 1}});
  view(words().menu, -1);
  view(words().home, -1);
  // One name serves as path, image and last word of the action, so renaming a fill changes all
  // three.
  for (const char* fill : fillNames())
    widgets_.add_unique<SVGButton>(Path(words().home, Path(fill)),
                                   {{"image", fill},
                                    {"tint", "icon_color"},
                                    {"action", Value(TextFragment(TextFragment("seq_fill/"), fill))},
                                    {"visible", 1}});
  const std::pair<const char*, const char*> texts[] = {
      {"normalize", "normalize"}, {"invert", "invert"}, {"clear_lfos", "clear all LFOs"}};
  for (const auto& [name, text] : texts)
  {
    // Comparing through a string_view compares the characters; two const char* would be compared
    // by address.
    const bool clears = name == std::string_view("clear_lfos");
    widgets_.add_unique<TextButton>(
        Path(words().home, Path(name)),
        {{"text", text},
         {"action", clears ? Value("seq_clear_lfos") : Value(TextFragment(TextFragment("seq_fill/"), name))},
         {"text_size", kTextSize},
         {"visible", 1}});
  }
  widgets_.add_unique<GridSeparator>(words().separator, {{"visible", 1}});
  widgets_.add_unique<Panel>(Path("flash_panel"), {{"bounds", Value({0.0f, 0.0f, 0.0f, 0.0f})},
                                                   {"enabled", Value(0)},
                                                   {"color", Value({1.0f, 1.0f, 1.0f, 1.0f})},
                                                   {"z", Value(2)},
                                                   {"visible", 1}});
}

OrvatPopupSeq::~OrvatPopupSeq() = default;

void OrvatPopupSeq::resizeSubviews(Rect content)
{
  const float w = content.width(), h = content.height();
  for (const Path* page : {&words().menu, &words().home})
    if (Widget* v = child_(*page)) v->setBounds(Rect(0, 0, w, h));

  // Three margins above make 0.375, the title's height, so the grid starts right below the title
  // bar. A content of 2.25 × 2.25 gives a grid of (0.125, 0.375, 2, 1.5), with cells about 0.667
  // wide and 0.3 high.
  const Rect grid(kMargin, kMargin + kMargin + kMargin, w - 2 * kMargin, h - 2 * (kMargin + kMargin + kMargin));
  const float cw = grid.width() / kGridColumns;
  const float ch = grid.height() / kGridRows;
  // Sized so that an icon button is 1.2 times as high as a cell reduced by 0.0625. With cells 0.3
  // high that is 1.2 × 0.2375 = 0.285, which leaves a margin of 0.0075 on each side.
  const float iconMargin = (ch - 1.2f * (ch - 0.0625f)) * 0.5f;
  for (const GridItem& item : gridItems())
  {
    const Rect block(grid.x() + static_cast<float>(item.column) * cw, grid.y() + static_cast<float>(item.row) * ch,
                     static_cast<float>(item.columns) * cw, static_cast<float>(item.rows) * ch);
    // A single-column item is an icon, a wider one a text button.
    const float inset = item.columns == 1 ? iconMargin : kTextInset;
    if (Widget* w2 = child_(Path(words().home, Path(item.name)))) w2->setBounds(shrink(block, inset));
  }
  if (auto* separator = dynamic_cast<GridSeparator*>(child_(words().separator)))
  {
    // The bounds are the grid itself, because separatorLines measures from the grid's corner and
    // not from the popup's.
    separator->setBounds(Rect(grid.x(), grid.y(), kGridColumns * cw, kGridRows * ch));
    separator->setLines(separatorLines(gridItems(), kGridColumns, kGridRows, cw, ch));
  }
  if (Widget* title = child_(words().title)) title->setBounds(Rect(0, 0, w, kTitleHeight));
  if (Widget* close = child_(words().close)) close->setBounds(Rect(w - kTitleHeight, 0, kTitleHeight, kTitleHeight));
}

std::vector<GridSeparator::Line> OrvatPopupSeq::separatorLines(const std::vector<GridItem>& items, int columns,
                                                               int rows, float cellWidth, float cellHeight)
{
  // Edges as (row, column) for the top edge of a cell, (column, row) for
  // its left edge; only edges inside the grid.
  std::set<std::pair<int, int>> horizontal, vertical;
  // Neighbours name their common edge with the same pair, and the set keeps it once: the bottom of
  // "square" and the top of "x2" are both (1, 0).
  for (const GridItem& item : items)
  {
    for (int j = item.column; j < item.column + item.columns; ++j)
    {
      if (item.row > 0) horizontal.insert({item.row, j});
      // An item's bottom edge is stored as the top edge of the row below it. The test leaves out
      // the grid's own lower border, just as row > 0 leaves out the upper one.
      if (item.row + item.rows <= rows - 1) horizontal.insert({item.row + item.rows, j});
    }
    for (int i = item.row; i < item.row + item.rows; ++i)
    {
      if (item.column > 0) vertical.insert({item.column, i});
      if (item.column + item.columns <= columns - 1) vertical.insert({item.column + item.columns, i});
    }
  }

  // Runs of neighbouring edges on one grid line become one line.
  std::vector<GridSeparator::Line> lines;
  // Works because a set of pairs is sorted by grid line and then by position, so edges that touch
  // follow each other. For gridItems() this gives four horizontal lines over all three columns and
  // two vertical lines over the first two rows.
  const auto join = [&lines](const std::set<std::pair<int, int>>& edges, auto makeLine) {
    auto it = edges.begin();
    while (it != edges.end())
    {
      const int line = it->first, first = it->second;
      int last = first;
      // Moves on by at least one edge each time, so the outer loop ends. A gap or a new grid line
      // stops the run.
      for (++it; it != edges.end() && it->first == line && it->second == last + 1; ++it) last = it->second;
      lines.push_back(makeLine(line, first, last));
    }
  };
  join(horizontal, [&](int i, int j0, int j1) {
    // j0 and j1 are the first and last cell of the run, both included, hence j1 + 1 for the right
    // end: cells 0 to 2 make a line three cells long.
    const float y = static_cast<float>(i) * cellHeight;
    return GridSeparator::Line{Vec2(static_cast<float>(j0) * cellWidth, y),
                               Vec2(static_cast<float>(j1 + 1) * cellWidth, y)};
  });
  join(vertical, [&](int j, int i0, int i1) {
    const float x = static_cast<float>(j) * cellWidth;
    return GridSeparator::Line{Vec2(x, static_cast<float>(i0) * cellHeight),
                               Vec2(x, static_cast<float>(i1 + 1) * cellHeight)};
  });
  return lines;
}

void OrvatPopupSeq::handleDoMessage_(const Message& message, MessageList* replies)
{
  const Path& address = message.address;
  if (address.getSize() < 2) return;
  if (address[1] == words().seqClearLfos)
  {
    // Sent up unchanged; the sequence itself is not touched here. The flash follows even when
    // there is no reply list.
    if (replies) replies->push_back(message);
    flashButton(words().clearLfos, false);
  }
  else if (address[1] == words().seqFill)
  {
    if (replies) replies->push_back(message);
    // Rebuilds the button's path from the words after the verb: "do/seq_fill/div2" flashes
    // "menu/home/div2".
    Path item = words().home;
    for (std::size_t i = 2; i < address.getSize(); ++i) item.push_back(address[i]);
    flashButton(item, false);
  }
}

}  // namespace bl
