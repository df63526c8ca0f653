/*
 * Shows one folder of a file tree as a scrolling list, with a back arrow and the current path in a
 * header. Clicks on folders change the current directory, and clicks on files only send a
 * parameter change; the selection moves when that parameter comes back as a message. Changing
 * directory rebuilds the rows, which layout, hit testing and drawing then share. Scroll positions
 * are kept in grid units, while motion, stretch and velocity are in pixels, so the grid size
 * converts between them. Events start a motion and animate carries it on.
 */
#include "KTTreeView.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"
#include "BLTextUtils.h"
#include "KTDrawContext.h"
#include "KTDrawingResources.h"
#include "KTFiles.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct Names
{
  Path param{"param"};
  Path textSize{"text_size"};
  Path hasScroll{"has_scroll"};
  Path opacity{"opacity"};
  Path strokeWidth{"stroke_width"};
  Path commonStrokeWidth{"common_stroke_width"};
  Path font{"font"};
  Path drawBackground{"draw_background"};
  Path drawBorder{"draw_border"};
  Path missingFolderText{"missing_folder_text"};
  Path atRoot{"at_root"};
  Path mark{"mark"};
  Path ink{"ink"};
  Path background{"background"};
  Path ack{"ack"};
  Path goOut{"do/go_out"};
  Path goIn{"do/go_in"};
  Path viewSetParam{"view/set_param"};
};

// Built on the first call and then shared by all tree views, so no path is hashed again per event
// or frame.
const Names& names()
{
  static const Names n;
  return n;
}

constexpr Symbol kGoOutWord = Symbol::fromHash(hash("go_out"));
constexpr Symbol kSetDirWord = Symbol::fromHash(hash("set_dir"));

// A choice is one whole change: the first and the last message of its
// gesture.
constexpr std::uint32_t kOneShotFlags = kMsgGestureStart | kMsgGestureEnd;

// Plain wheel events end in a fling when the pooled speed (pixels per
// second) reaches kWheelFlingSpeed once kWheelFlingCountdown of the
// kWheelSettleMs countdown is left, 80 ms after the last event; slower ones
// stop when it runs out.
constexpr std::int32_t kWheelSettleMs = 250;
constexpr std::int32_t kWheelFlingCountdown = 170;
constexpr float kWheelFlingSpeed = 150.0f;

// Gives the parent folder: "a/b/c" becomes "a/b". The test adds to i instead of subtracting from
// the unsigned size, so an empty path stays empty and does not wrap around.
TextPath withoutLast(const TextPath& path)
{
  TextPath out;
  for (std::size_t i = 0; i + 1 < path.getSize(); ++i) out.push_back(path[i]);
  return out;
}

TextPath child(const TextPath& parent, const TextFragment& name)
{
  TextPath out = parent;
  out.push_back(name);
  return out;
}

// Half open, so areas that share an edge never both claim a point: a press exactly at the header's
// bottom belongs to the list.
bool between(float v, float lo, float hi)
{
  return lo <= v && v < hi;
}
}  // namespace

TreeView::TreeView(const WidgetProperties& properties) : Widget(properties) {}

TreeView::~TreeView() = default;

// Keeps the pointer without taking ownership, so the tree must outlive its use here. The rows are
// not rebuilt until setupParams or a change of directory.
void TreeView::receiveFileTree(FileTree* tree)
{
  fileTree_ = tree;
}

std::vector<TreeView::item> TreeView::getTreeItemsAtPath(const TextPath& path) const
{
  std::vector<item> rows;
  if (!fileTree_) return rows;
  using Nodes = FileTree::Nodes;
  const Nodes& root = fileTree_->getNodes();
  const Nodes* node = root.getNode(path);
  if (!node) return rows;

  auto addRows = [&rows](const TextPath& parent, Nodes::Children::const_iterator from,
                         Nodes::Children::const_iterator to) {
    // A node without a value counts as a folder, one with a value as a file.
    for (auto it = from; it != to; ++it) rows.push_back({child(parent, it->first), !it->second.getValue()});
  };
  // The empty path is caught here because the sibling lookup below needs a last name to search
  // for.
  if (path.empty() || !node->getChildren().empty())
  {
    addRows(path, node->getChildren().begin(), node->getChildren().end());
    return rows;
  }
  // A file: the entries that follow it among its siblings.
  const TextPath parentPath = withoutLast(path);
  const Nodes* parent = root.getNode(parentPath);
  if (!parent) return rows;
  const Nodes::Children& siblings = parent->getChildren();
  // upper_bound starts just past the name itself: with siblings a, b and c, the path to b yields
  // only c.
  addRows(parentPath, siblings.upper_bound(path[path.getSize() - 1]), siblings.end());
  return rows;
}

// Computed anew from the properties, bounds and rows at each call, so it cannot go stale. All
// lengths are in grid units. With text size 0.125, 20 rows and a height of 2, a row is 0.175, the
// header 0.20625, the content 3.5 and maxScroll 3.5 - 1.79375 = 1.70625.
TreeView::ScrollLayout TreeView::getScrollLayout() const
{
  const Names& n = names();
  const float t = getFloatPropertyOr(*this, n.textSize, 0.125f);
  ScrollLayout L;
  L.rowHeight = 1.4f * t;
  L.headerHeight = 1.65f * t;
  L.contentHeight = static_cast<float>(items_.size()) * L.rowHeight;
  L.maxScroll = std::max(0.0f, L.contentHeight - (getBounds().height() - L.headerHeight));
  // "has_scroll" 0 turns off the scrollbar and user scrolling but leaves maxScroll as it is, so
  // scrollToItemCentered can still bring a row into view.
  L.scrollable = !items_.empty() && getIntPropertyOr(*this, n.hasScroll, 1) != 0 && L.maxScroll > 0.0f;
  return L;
}

// Rebuilds what depends on currentDir_, so it must run after that is set. When the selected path
// is not among the new rows, the scroll position stays as the caller left it.
void TreeView::setupParams()
{
  items_ = getTreeItemsAtPath(currentDir_);
  atRoot_ = currentDir_.empty();
  properties[names().atRoot] = Value(atRoot_ ? 1 : 0);
  scrollToItemCentered(selectedPath_);
}

// Clears the wheel countdown along with the motion; otherwise animate would go on running it down
// and act on it later.
void TreeView::stopScrolling_()
{
  stopMotion(scrollMotion_);
  wheelSettleMs_ = -1;
}

void TreeView::setCurrentDir(const TextPath& path)
{
  // Setting the same folder again keeps the scroll position and any running motion.
  if (path == currentDir_) return;
  currentDir_ = path;
  // Reset before setupParams, which may then centre the selected row; the other way round, that
  // position would be lost.
  scrollPosition_ = 0.0f;
  setupParams();
  stopScrolling_();
  setDirty(true);
}

// Moves to the parent and centres the folder just left, so the user sees where they came from. The
// path is copied first because setCurrentDir overwrites currentDir_. Returns false at the root,
// where nothing changes.
bool TreeView::goOut()
{
  if (atRoot_) return false;
  const TextPath left = currentDir_;
  setCurrentDir(withoutLast(currentDir_));
  scrollToItemCentered(left);
  return true;
}

// Compares without extensions, so a path finds its row even when only the extension differs. The
// first match wins; -1 means no row.
int TreeView::indexOfRow_(const TextPath& path) const
{
  const TextPath wanted = FileUtils::removeExtensionFromPath(path);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (FileUtils::removeExtensionFromPath(items_[i].path) == wanted) return static_cast<int>(i);
  return -1;
}

// Puts the row's middle at the list's middle, as far as the ends allow. With rows of 0.175 and a
// list of 1.79375, row 10 gives 1.8375 - 0.896875 = 0.940625. An unknown path changes nothing.
// Stopping a motion and asking for a redraw are left to the caller.
void TreeView::scrollToItemCentered(const TextPath& path)
{
  const int i = indexOfRow_(path);
  if (i < 0) return;
  const ScrollLayout L = getScrollLayout();
  const float listHeight = getBounds().height() - L.headerHeight;
  scrollPosition_ =
      std::clamp((static_cast<float>(i) + 0.5f) * L.rowHeight - listHeight * 0.5f, 0.0f, std::max(L.maxScroll, 0.0f));
}

bool TreeView::itemFullyVisible(const TextPath& path) const
{
  const int i = indexOfRow_(path);
  if (i < 0) return false;
  const ScrollLayout L = getScrollLayout();
  const float top = static_cast<float>(i) * L.rowHeight;
  return top >= scrollPosition_ && top + L.rowHeight <= scrollPosition_ + (getBounds().height() - L.headerHeight);
}

void TreeView::followParam_(const Value& value)
{
  // Stored first, since setCurrentDir centres the list on selectedPath_ by way of setupParams.
  selectedPath_ = TextPath(value.getTextValue());
  const TextPath folder = withoutLast(selectedPath_);
  if (folder != currentDir_) setCurrentDir(folder);
  // A row already in full view leaves the list where it is, so choosing a file by click does not
  // make the list jump.
  if (!itemFullyVisible(selectedPath_))
  {
    scrollToItemCentered(selectedPath_);
    stopScrolling_();
    setDirty(true);
  }
}

// The two "do" commands are finished here and return early. A change of the widget's own parameter
// moves the list and then still goes on to Widget::handleMessage.
void TreeView::handleMessage(Message message, MessageList* replies)
{
  const Path& address = message.address;
  const Symbol head = address.empty() ? Symbol() : address[0];
  if (head != kSetPropWord && head != kSetParamWord && head != kDoWord)
  {
    // Not for the browser: handed back to whoever sent it.
    if (replies) replies->push_back(message);
  }
  else if (head == kDoWord && address.getSize() >= 2 && address[1] == kGoOutWord)
  {
    // The result is dropped: unlike a click on the arrow, this sends no "do/go_out" reply.
    goOut();
    return;
  }
  else if (head == kDoWord && address.getSize() >= 2 && address[1] == kSetDirWord)
  {
    setCurrentDir(TextPath(message.value.getTextValue()));
    return;
  }
  else if (head == kSetParamWord && tail(address) == runtimePath(getTextProperty(names().param)))
  {
    followParam_(message.value);
  }
  Widget::handleMessage(message, replies);
}

// Moves the list by pixels and passes what lies beyond an end to the overscroll. With g 100,
// position 1.70 and maxScroll 1.70625, a delta of 5 asks for 175 pixels, stops at 170.625 and
// hands on 4.375. Divides by g, which must not be 0.
void TreeView::moveByPixels_(float deltaPx, const ScrollLayout& L, float g)
{
  const float q = scrollPosition_ * g + deltaPx;
  const float k = std::clamp(q, 0.0f, L.maxScroll * g);
  scrollPosition_ = k / g;
  if (q != k) addOverscroll(scrollMotion_, q - k);
}

void TreeView::applyScrollDeltaPx(float delta, const ScrollLayout& L, float g)
{
  // While the list is stretched, the delta acts on the stretch first, and only what stretchScroll
  // returns moves the rows.
  if (scrollMotion_.stretch != 0.0f)
  {
    delta = stretchScroll(scrollMotion_, delta);
    if (delta == 0.0f) return;
  }
  moveByPixels_(delta, L, g);
}

// Picks what follows a finished trackpad gesture. Stretch comes before speed, since a list pulled
// past its end has to spring back even when the fingers leave it fast. A speed of 1 pixel per
// second or less just stops.
void TreeView::observeScrollEnd()
{
  if (scrollMotion_.state != kMotionTracking) return;
  const float s = scrollMotion_.stretch;
  const float v = scrollMotion_.velocity;
  if (s != 0.0f)
    beginSpring(scrollMotion_, s, v, 0.0f, kSpringStiffness);
  else if (std::fabs(v) > 1.0f)
    beginFling(scrollMotion_, v, 1.0f);
  else
    stopMotion(scrollMotion_);
}

// Works out all hit areas from one layout, in grid units relative to the widget, before it looks
// at the event. A disabled widget answers nothing and keeps its state.
MessageList TreeView::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext)
{
  const Names& n = names();
  MessageList replies;
  if (widgetIsDisabled(*this)) return replies;
  const Path param = runtimePath(getTextProperty(n.param));
  const ScrollLayout L = getScrollLayout();
  hasScrollbar_ = L.scrollable;
  // Kept to compare at the end, so that a change in press state asks for a redraw whichever branch
  // caused it.
  const bool wasRowValid = pressedRowValid_, wasList = listPressed_, wasThumb = thumbDragging_, wasBack = backPressed_;
  const std::int32_t wasRow = pressedRow_;

  const float g = coords.gridSizeInPixels;
  const Rect bounds = getBounds();
  const float w = bounds.width();
  const float h = bounds.height();
  const float lx = event.position.x() - bounds.x();
  const float ly = event.position.y() - bounds.y();
  const float E = L.headerHeight;
  const float rowSpan = ly - E + scrollPosition_;
  // With a header of 0.20625, rows of 0.175 and scroll 0.5, a pointer at 0.6 gives 0.89375 /
  // 0.175, so row 5. Negative spans are ruled out first because truncation would turn them into
  // row 0.
  const std::int32_t r = L.rowHeight > 0.0f && rowSpan >= 0.0f ? truncateToInt32(rowSpan / L.rowHeight) : -1;
  const bool inBack = between(lx, 0.0f, E) && between(ly, 0.0f, E);
  const float listWidth = L.scrollable ? w - kScrollbarWidth : w;
  const bool inList = between(lx, 0.0f, listWidth) && between(ly, E, h);
  const float listHeight = h - E;
  // The thumb takes the same share of the track as the list shows of its content: 1.79375 / 3.5 of
  // 1.79375 is about 0.92.
  const float thumbLength = L.scrollable ? listHeight / L.contentHeight * listHeight : 0.0f;
  const float thumbTop =
      L.scrollable ? (scrollPosition_ + scrollMotion_.stretch / g) / L.maxScroll * (listHeight - thumbLength) + E
                   : 0.0f;
  const bool inTrack = L.scrollable && between(lx, w - kScrollbarWidth, w) && between(ly, E, h);
  const bool inThumb = inTrack && between(ly, thumbTop, thumbTop + thumbLength);
  const bool onRow = r >= 0 && r < static_cast<std::int32_t>(items_.size());

  if (event.type == kDownEventType)
  {
    if (inBack)
    {
      // At the root the press is still acknowledged, but nothing is armed, so the release does
      // nothing.
      if (!atRoot_) backPressed_ = true;
      replies.emplace_back(n.ack);
    }
    else if (inList)
    {
      listPressed_ = true;
      if (onRow)
      {
        pressedRow_ = r;
        pressedRowValid_ = true;
      }
      replies.emplace_back(n.ack);
    }
    else if (inThumb)
    {
      stopScrolling_();
      thumbDragging_ = true;
      dragStart_ = Vec2(lx, ly);
      dragStartScroll_ = scrollPosition_;
      setDirty(true);
      replies.emplace_back(n.ack);
    }
    else if (inTrack)
    {
      // A page: the list height less one row, at least one row, in pixels.
      float v = flingVelocityForDistance(g * std::max(listHeight - L.rowHeight, L.rowHeight));
      // A press above the thumb pages towards the start.
      if (ly < thumbTop) v = -v;
      beginFling(scrollMotion_, v, 1.0f);
      setDirty(true);
      replies.emplace_back(n.ack);
    }
  }
  else if (event.type == kDragEventType)
  {
    // Sliding off the pressed row cancels the choice and sliding back restores it, as pressedRow_
    // keeps its value meanwhile.
    pressedRowValid_ = listPressed_ && r == pressedRow_;
    if (thumbDragging_ && L.scrollable)
    {
      const float travel = listHeight - thumbLength;
      if (travel > 0.0f)
      {
        // Measured from the press, so the thumb stays under the pointer where it was grabbed.
        // Moving by half the free travel scrolls half of maxScroll.
        scrollPosition_ =
            std::clamp(dragStartScroll_ + (ly - dragStart_.y()) / travel * L.maxScroll, 0.0f, L.maxScroll);
        setDirty(true);
      }
    }
  }
  else if (event.type == kUpEventType)
  {
    if (backPressed_)
    {
      backPressed_ = false;
      // The release must still be on the arrow, and the reply goes out only if the folder really
      // changed.
      if (inBack && goOut()) replies.emplace_back(n.goOut);
    }
    else if (inList && pressedRowValid_ && r == pressedRow_ && onRow)
    {
      // A copy, because setCurrentDir replaces items_ and a reference into it would dangle.
      const item row = items_[static_cast<std::size_t>(r)];
      const Value text(row.path.toText());
      if (row.isFolder)
      {
        setCurrentDir(row.path);
        replies.emplace_back(n.goIn, text);
      }
      else
      {
        // selectedPath_ is not touched here; the mark moves when the parameter change arrives
        // through handleMessage.
        replies.emplace_back(Path(n.viewSetParam, param), text, kOneShotFlags);
      }
    }
    listPressed_ = thumbDragging_ = pressedRowValid_ = false;
  }
  else if (event.type == kScrollEventType && L.scrollable)
  {
    const float dy = event.delta.y();
    const bool trackpad = (event.scrollPhase != kPhaseNone || event.momentumPhase != kPhaseNone) && event.isPrecise;
    if (!trackpad)
    {
      if (scrollMotion_.state != kMotionInactive) stopMotion(scrollMotion_);
      // Precise deltas are used as pixels; line deltas are first turned into rows and then pixels.
      // A positive delta scrolls towards the start, hence the minus signs below.
      const float p = event.isPrecise ? dy : dy * L.rowHeight * kRowsPerWheelLine * g;
      scrollPosition_ = std::clamp(scrollPosition_ - p / g, 0.0f, L.maxScroll);
      trackVelocityPooled(scrollMotion_, -p, event.time);
      // Each wheel event restarts the countdown, so animate decides on a fling only after the
      // wheel has rested.
      wheelSettleMs_ = kWheelSettleMs;
      setDirty(true);
    }
    else if (event.momentumPhase == kPhaseNone)
    {
      // The system's momentum events are ignored: the list makes its own
      // fling.
      if (event.scrollPhase == kPhaseMayBegin || event.scrollPhase == kPhaseBegan)
      {
        // Without this, a countdown left by an earlier wheel event could end the new gesture in
        // the middle.
        wheelSettleMs_ = -1;
        beginTracking(scrollMotion_);
        setDirty(true);
      }
      if (dy != 0.0f && scrollMotion_.state == kMotionTracking)
      {
        const float d = limitScrollSpeed(scrollMotion_, -dy, event.time);
        trackVelocity(scrollMotion_, d, event.time);
        applyScrollDeltaPx(d, L, g);
        setDirty(true);
      }
      // Handled after the delta, so movement in the closing event still counts towards the speed.
      if (event.scrollPhase == kPhaseEnded || event.scrollPhase == kPhaseCancelled)
      {
        // A cancelled gesture must not fling, but with its speed at 0 it can still spring back
        // from a stretch.
        if (event.scrollPhase == kPhaseCancelled) scrollMotion_.velocity = 0.0f;
        observeScrollEnd();
        setDirty(true);
      }
    }
  }

  if (pressedRowValid_ != wasRowValid || listPressed_ != wasList || thumbDragging_ != wasThumb ||
      backPressed_ != wasBack || pressedRow_ != wasRow)
    setDirty(true);
  return replies;
}

// Advances the motion clock, then the wheel countdown, then a running fling or spring. A fling
// started by the countdown therefore takes its first step in the same call.
MessageList TreeView::animate(int elapsedMs, DrawContext dc)
{
  const float g = dc.coords.gridSizeInPixels;
  scrollMotion_.timeNow += elapsedMs;
  const ScrollLayout L = getScrollLayout();
  hasScrollbar_ = L.scrollable;
  // The bounds or text size may have changed since the last frame and lowered maxScroll.
  if (scrollPosition_ < 0.0f || scrollPosition_ > L.maxScroll)
  {
    scrollPosition_ = std::clamp(scrollPosition_, 0.0f, L.maxScroll);
    setDirty(true);
  }

  if (wheelSettleMs_ >= 0)
  {
    wheelSettleMs_ -= elapsedMs;
    // At 16 ms a frame, 250 falls to 170 after five frames, and from then on a fast enough speed
    // starts the fling. A slower one is tested each frame until the countdown drops below 0.
    if (wheelSettleMs_ <= kWheelFlingCountdown)
    {
      if (std::fabs(scrollMotion_.velocity) >= kWheelFlingSpeed)
      {
        wheelSettleMs_ = -1;
        beginFling(scrollMotion_, scrollMotion_.velocity, 1.0f);
      }
      else if (wheelSettleMs_ < 0)
      {
        stopMotion(scrollMotion_);
      }
    }
  }

  if (scrollMotion_.state == kMotionFling)
  {
    if (flingFinished(scrollMotion_))
    {
      stopMotion(scrollMotion_);
    }
    else if (g > 0.0f)
    {
      float d = flingStep(scrollMotion_);
      if (scrollMotion_.stretch != 0.0f) d = stretchScroll(scrollMotion_, d);
      if (d != 0.0f) moveByPixels_(d, L, g);
      // Hitting an end turns the fling into a spring back.
      if (scrollMotion_.stretch != 0.0f)
        beginSpring(scrollMotion_, scrollMotion_.stretch, flingVelocityNow(scrollMotion_), 0.0f, kSpringStiffness);
    }
    setDirty(true);
  }
  else if (scrollMotion_.state == kMotionSpring)
  {
    // Within one pixel of rest the spring is over, as the remaining movement would hardly show.
    const float x = springPositionNow(scrollMotion_);
    if (std::fabs(x) < 1.0f)
    {
      stopMotion(scrollMotion_);
    }
    else
    {
      scrollMotion_.stretch = x;
      scrollMotion_.stretchAccumulator = kStretchRatio * x;
    }
    setDirty(true);
  }
  return {};
}

// Leaves a square of side R at the left for the folder's chevron or the selection dot and centres
// the text in the row's height. Extensions are hidden in the display only. The font must not be
// null, and the caller sets the colours.
void TreeView::drawTextItem(NVGcontext* vg, const item& row, const FontResource* font, Vec2 topLeft, float S, float R,
                            float maxWidth) const
{
  nvgFontFaceId(vg, font->handle);
  const TextFragment name = row.path.empty() ? TextFragment() : row.path[row.path.getSize() - 1];
  drawTextLineToFit(vg, textUtils::stripExtension(name), Vec2(topLeft.x() + R, topLeft.y() + (R - S) * 0.5f), S, 0.0f,
                    maxWidth, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
  if (row.isFolder) drawChevron(vg, Rect(topLeft.x(), topLeft.y(), R, R), false);
}

// Draws in local pixels, from the background up to the border, which comes last so that nothing
// covers it. Without a font the texts are left out, but the scrollbar, arrow and lines still
// appear.
void TreeView::draw(DrawContext dc)
{
  const Names& n = names();
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  const ScrollLayout L = getScrollLayout();
  const Rect local = localPixelRect(dc, *this);
  const float W = local.width();
  const float H = local.height();
  const float R = L.rowHeight * g;
  const float E = L.headerHeight * g;
  const float S = getFloatPropertyOr(*this, n.textSize, 0.125f) * g;
  const float D = H - E;
  const float listWidth = L.scrollable ? W - kScrollbarWidth * g : W;
  // The stretch is added for display only; scrollPosition_ itself stays within its range.
  const float O = scrollPosition_ * g + scrollMotion_.stretch;
  const float K = getFloatPropertyOr(*this, n.strokeWidth, getDrawingFloatOr(dc, n.commonStrokeWidth, 0.0f)) * g;
  const float opacity = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const NVGcolor mark = scaleAlpha(getDrawingColorOr(dc, n.mark, NVGcolor{}), opacity);
  const NVGcolor ink = scaleAlpha(firstDrawingColor(dc, {n.ink, n.mark}), opacity);

  if (getBoolProperty(n.drawBackground))
  {
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, W, H);
    nvgFillColor(vg, getDrawingColorOr(dc, n.background, NVGcolor{}));
    nvgFill(vg);
  }

  const FontResource* font = findFont(dc, hasProperty(n.font) ? getTextProperty(n.font) : TextFragment("d_din"));

  if (font)
  {
    nvgSave(vg);
    // Cuts off rows that reach only partly into the list, which would otherwise paint over the
    // header.
    nvgIntersectScissor(vg, 0, E, listWidth, D);
    nvgFillColor(vg, ink);
    nvgStrokeColor(vg, ink);
    const int count = static_cast<int>(items_.size());
    if (R > 0.0f && count > 0)
    {
      // Only the rows that reach into the list area: the first whose bottom
      // lies below its top (the pressed row may sink into it), the last
      // whose top lies above its bottom.
      const float sink = g / 32.0f;
      // With R 17.5, O 40, D 179 and g 100, the sink is 3.125: 36.875 / 17.5 gives first 2, and
      // 219 / 17.5 rounds up to 13, so last is 12. The clamps cover an overstretched list, where O
      // lies outside the content.
      const int first = std::clamp(truncateToInt32(std::floor((O - sink) / R)), 0, count);
      const int last = std::clamp(truncateToInt32(std::ceil((O + D) / R)) - 1, -1, count - 1);
      const TextPath chosen = FileUtils::removeExtensionFromPath(selectedPath_);
      for (int i = first; i <= last; ++i)
      {
        float y = E + static_cast<float>(i) * R - O;
        if (pressedRowValid_ && i == pressedRow_) y += sink;
        const item& row = items_[static_cast<std::size_t>(i)];
        drawTextItem(vg, row, font, Vec2(0, y), S, R, listWidth - E);
        if (!row.isFolder && FileUtils::removeExtensionFromPath(row.path) == chosen)
        {
          nvgBeginPath(vg);
          nvgCircle(vg, 0.5f * R, y + 0.5f * R, 0.1f * R);
          nvgFillColor(vg, scaleAlpha(ink, 0.5f));
          nvgFill(vg);
          // Restores the full ink for the next row's text after the paler dot.
          nvgFillColor(vg, ink);
        }
      }
    }
    nvgRestore(vg);

    if (fileTree_ && !fileTree_->rootExists())
    {
      nvgSave(vg);
      nvgIntersectScissor(vg, 0, E, listWidth, D);
      nvgFillColor(vg, ink);
      nvgFontFaceId(vg, font->handle);
      const int align = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
      const TextFragment notice =
          hasProperty(n.missingFolderText) ? getTextProperty(n.missingFolderText) : TextFragment("folder not found");
      drawTextLineToFit(vg, notice, Vec2(listWidth / 2, E + D / 2 - R / 2), S, 0.0f, listWidth - R, align);
      drawTextLineToFit(vg, filePathToText(fileTree_->getRootPath()), Vec2(listWidth / 2, E + D / 2 + R / 2), S, 0.0f,
                        listWidth - R, align);
      nvgRestore(vg);
    }
  }

  if (L.scrollable)
  {
    const float bar = kScrollbarWidth * g;
    float P = D / (L.contentHeight * g) * D;
    float Q = O / (L.maxScroll * g) * (D - P) + E;
    // Pulled past the start, the thumb would rise into the header; it is shortened by that part
    // instead.
    if (Q < E)
    {
      P -= E - Q;
      Q = E;
    }
    nvgBeginPath(vg);
    nvgRect(vg, W - bar, Q, bar, P);
    nvgFillColor(vg, thumbDragging_ ? mark : scaleAlpha(mark, 0.33f));
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgMoveTo(vg, W - bar, E);
    nvgLineTo(vg, W - bar, E + D);
    nvgStrokeWidth(vg, K / 2);
    nvgStrokeColor(vg, mark);
    nvgStroke(vg);
  }

  // The arrow is dimmed at the root, where it has nowhere to go.
  nvgStrokeColor(vg, atRoot_ ? scaleAlpha(ink, 0.25f) : ink);
  drawChevron(vg, Rect(0, (E - R) / 2 + (backPressed_ ? g / 32.0f : 0.0f), R, R), true);

  if (font)
  {
    nvgFontFaceId(vg, font->handle);
    nvgFillColor(vg, ink);
    drawTextLineToFit(vg, TextFragment("/", currentDir_.toText()), Vec2(R, (E - S) / 2), S, 0.0f, W - R,
                      NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
  }

  nvgBeginPath(vg);
  nvgMoveTo(vg, 0, E);
  nvgLineTo(vg, W, E);
  nvgStrokeWidth(vg, K / 2);
  nvgStrokeColor(vg, mark);
  nvgStroke(vg);

  if (getBoolProperty(n.drawBorder))
  {
    // NanoVG centres a stroke on its path, so insetting by half the width keeps the whole border
    // inside the widget.
    const Rect border = shrink(Rect(0, 0, W, H), K / 2);
    nvgBeginPath(vg);
    nvgRect(vg, border.x(), border.y(), border.width(), border.height());
    nvgStrokeWidth(vg, K);
    nvgStrokeColor(vg, mark);
    nvgStroke(vg);
  }
}
}  // namespace bl
