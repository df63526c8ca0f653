/*
 * Shows the connections between a row of input jacks and a row of output jacks as cords, and lets
 * the user make, move, select and delete them. Mouse events and "do" messages edit the cord list
 * and mark the connection matrix as changed; the next animate sends the whole matrix as one
 * parameter message with gesture flags. A matrix received from the controller goes the other way
 * and rebuilds the list. The front of the list is the top cord on screen. Drags hold raw pointers
 * to cords, which a linked list keeps valid through reordering, so a cord must be let go of before
 * it is erased.
 */
#include "BLPatcher.h"

#include <algorithm>
#include <cmath>

#include "BLPath.h"
#include "BLSymbol.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
// Grid units.
constexpr float kTrackMargin = 0.25f;
constexpr float kEndExtension = 0.25f;
constexpr float kHandleSize = 0.15f;
constexpr float kHandleHalf = kHandleSize * 0.5f;
// Cord segments are horizontal or vertical, so their rectangles have no thickness until they are
// grown by these tolerances.
constexpr float kPointTolerance = 0.075f;
constexpr float kRectTolerance = 0.0625f;
constexpr float kRubberBandGrowth = 0.01f;

// An equilateral triangle of side s is s * kSqrt3 / 2 high; the arrow heads are built from that.
constexpr float kSqrt3 = 1.7320508f;

// The colour of a cord whose inlet end is on no jack.
constexpr NVGcolor kLightGrey{0.9f, 0.9f, 0.9f, 1.0f};
constexpr NVGcolor kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr NVGcolor kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr NVGcolor kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// The loose-end colour in the form of a property value, so that it can be compared with jack
// colours and stored as a highlight colour.
bl::Value lightGreyValue()
{
  return bl::Value({kLightGrey.r, kLightGrey.g, kLightGrey.b, kLightGrey.a});
}

constexpr bl::Symbol kMatrixWord = bl::Symbol::fromHash(bl::hash("patcher_matrix"));
constexpr bl::Symbol kDeleteSelectedWord = bl::Symbol::fromHash(bl::hash("delete_selected"));
constexpr bl::Symbol kDragWord = bl::Symbol::fromHash(bl::hash("drag"));

float length(bl::Vec2 v)
{
  return std::hypot(v.x(), v.y());
}

NVGcolor withAlpha(NVGcolor c, float alpha)
{
  c.a = alpha;
  return c;
}

// A cross of two diagonal strokes of the given size centred on c.
void drawCross(NVGcontext* vg, bl::Vec2 c, float size, float width, NVGcolor color)
{
  const float h = size * 0.5f;
  nvgBeginPath(vg);
  nvgMoveTo(vg, c.x() - h, c.y() - h);
  nvgLineTo(vg, c.x() + h, c.y() + h);
  nvgMoveTo(vg, c.x() - h, c.y() + h);
  nvgLineTo(vg, c.x() + h, c.y() - h);
  nvgStrokeWidth(vg, width);
  nvgStrokeColor(vg, color);
  nvgStroke(vg);
}

// The alpha factor of one ring of a shadow made of k translucent rings.
float shadowRingAlpha(int k)
{
  // Halves with each further ring, because the rings overlap and add up: 0.5 for one ring, 0.125
  // for three. From seven rings on (1/128 is about 0.0078) the floor of 0.008 holds.
  return std::max(std::exp2(static_cast<float>(-k)), 0.008f);
}

// Index of the first attached jack that contains the point, or -1. The point must be in the
// coordinates of the jacks' bounds, not local to the patcher.
int jackUnderPoint(const std::vector<bl::Widget*>& jacks, bl::Vec2 editorPoint)
{
  for (std::size_t k = 0; k < jacks.size(); ++k)
    if (jacks[k] && jacks[k]->getBounds().contains(editorPoint)) return static_cast<int>(k);
  return -1;
}

// Jack numbers start at 1 here and indices at 0. Attaching jack 3 to an empty list makes three
// slots with 0 and 1 null, so lookups must expect null slots. A number outside 1..kMaxPatcherJacks
// is refused and changes nothing.
bool attachJack(std::vector<bl::Widget*>& jacks, unsigned n, bl::Widget* jack)
{
  if (n < 1 || n > static_cast<unsigned>(kMaxPatcherJacks)) return false;
  if (jacks.size() < n) jacks.resize(n, nullptr);
  jacks[n - 1] = jack;
  return true;
}

}  // namespace

const PatchBayNames& patchBayNames()
{
  static const PatchBayNames names;
  return names;
}

// Moves the point a quarter of the triangle's height in the direction the arrow points: for size 8
// the height is about 6.93 and the shift about 1.73.
bl::Vec2 arrowHeadCenter(bl::Vec2 point, float size, bool down)
{
  const float quarterHeight = size * kSqrt3 * 0.5f * 0.25f;
  return bl::Vec2(point.x(), point.y() + (down ? quarterHeight : -quarterHeight));
}

// Adds an equilateral triangle around its centroid to the current path; the caller begins the path
// and fills it. The tip lies twice as far from the centre as the base: for size 12, about 6.93 and
// 3.46, together the height of 10.39.
void nvgArrowHead(NVGcontext* vg, bl::Vec2 centre, float size, bool down)
{
  const float sign = down ? 1.0f : -1.0f;
  const float tip = size / kSqrt3;
  const float base = size / (2.0f * kSqrt3);
  nvgMoveTo(vg, centre.x(), centre.y() + sign * tip);
  nvgLineTo(vg, centre.x() + size * 0.5f, centre.y() - sign * base);
  nvgLineTo(vg, centre.x() - size * 0.5f, centre.y() - sign * base);
  nvgClosePath(vg);
}

// PatchCord

void Patcher::PatchCord::computeHandleRects()
{
  // Without two points there is no direction to take, and the handles stay as they were.
  if (points.size() < 2) return;
  const bl::Vec2 p0 = points.front(), p1 = points[1];
  const bl::Vec2 p3 = points.back(), p2 = points[points.size() - 2];
  // Each handle square lies on the side of its end point where the cord runs. A cord that leaves
  // p0 downwards (y grows downwards) has the square hanging below p0, otherwise it stands above.
  inletHandle =
      bl::Rect(p0.x() - kHandleHalf, p0.y() < p1.y() ? p0.y() : p0.y() - kHandleSize, kHandleSize, kHandleSize);
  outletHandle =
      bl::Rect(p3.x() - kHandleHalf, p2.y() < p3.y() ? p3.y() - kHandleSize : p3.y(), kHandleSize, kHandleSize);
}

// Direction of the last segment, which the arrow head follows. A cord that has no segment yet
// counts as pointing down.
bool Patcher::PatchCord::endPointsDown() const
{
  if (points.size() < 2) return true;
  return points.back().y() > points[points.size() - 2].y();
}

// Tests the grown bounding rectangle of each segment. That is exact enough only because routeCord
// makes horizontal and vertical segments; a diagonal one would claim its whole rectangle.
bool Patcher::PatchCord::coversPoint(bl::Vec2 p) const
{
  for (std::size_t k = 1; k < points.size(); ++k)
    if (bl::grow(bl::Rect(points[k - 1], points[k]), kPointTolerance).contains(p)) return true;
  return false;
}

bool Patcher::PatchCord::intersectsRect(const bl::Rect& r) const
{
  for (std::size_t k = 1; k < points.size(); ++k)
    if (bl::grow(bl::Rect(points[k - 1], points[k]), kRectTolerance).intersects(r)) return true;
  return false;
}

NVGcolor Patcher::PatchCord::getPaintColor() const
{
  // An unselected cord is drawn a quarter of the way towards black, so a component of 0.8 becomes
  // 0.6.
  return selected ? color : nvgLerpRGBA(color, kOpaqueBlack, 0.25f);
}

// Strokes the cord with rounded corners in the stroke colour and width already set, which lets
// draw and drawShadow share it. g turns grid units into pixels. A cord that was never routed has
// no points and draws nothing.
void Patcher::PatchCord::drawPath(NVGcontext* vg, float g) const
{
  if (points.size() < 4) return;
  nvgBeginPath(vg);
  const bl::Vec2 first = points.front() * g;
  nvgMoveTo(vg, first.x(), first.y());
  for (std::size_t k = 1; k + 1 < points.size(); ++k)
  {
    const bl::Vec2 prev = points[k - 1] * g, corner = points[k] * g, next = points[k + 1] * g;
    const float a = length(corner - prev), b = length(next - corner);
    // The radius is a sixteenth of a grid unit (4 pixels at g = 64), but at most half of either
    // neighbouring segment, so that the curves at both ends of a short segment cannot overlap.
    const float r = std::min({g / 16.0f, a * 0.5f, b * 0.5f});
    // The radius is 0 when a neighbouring segment has no length. The plain corner then avoids
    // dividing by a zero a or b.
    if (r > 0.0f)
    {
      // The curve's ends lie r before and r after the corner, which is where an arc of radius r
      // touches both sides of a right angle.
      const bl::Vec2 before = corner - (corner - prev) * (r / a);
      const bl::Vec2 after = corner + (next - corner) * (r / b);
      nvgLineTo(vg, before.x(), before.y());
      nvgArcTo(vg, corner.x(), corner.y(), after.x(), after.y(), r);
    }
    else
    {
      nvgLineTo(vg, corner.x(), corner.y());
    }
  }
  const bl::Vec2 last = points.back() * g;
  nvgLineTo(vg, last.x(), last.y());
  nvgStroke(vg);
}

void Patcher::PatchCord::draw(const bl::DrawContext& dc) const
{
  // A cord that is not distinct joins a pair another cord already joins, so only one of the two is
  // drawn.
  if (!distinct) return;
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  // Positions use the exact grid size, stroke widths and symbol sizes the truncated one.
  const float gi = std::trunc(g);
  const NVGcolor paint = getPaintColor();
  nvgStrokeColor(vg, paint);
  nvgStrokeWidth(vg, gi / 24.0f);
  drawPath(vg, g);
  if (points.size() < 3) return;

  // The triangle's base sits on the last point and its tip points along the
  // last segment, so its centroid lies a third of its height beyond.
  const float side = gi / 6.0f;
  const bool down = endPointsDown();
  const float third = side * kSqrt3 * 0.5f / 3.0f;
  const bl::Vec2 last = points.back() * g;
  nvgBeginPath(vg);
  nvgArrowHead(vg, bl::Vec2(last.x(), last.y() + (down ? third : -third)), side, down);
  nvgFillColor(vg, paint);
  nvgFill(vg);
}

void Patcher::PatchCord::drawHandles(const bl::DrawContext& dc) const
{
  if (!distinct || points.size() < 2) return;
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  const float gi = std::trunc(g);
  const NVGcolor paint = getPaintColor();
  const NVGcolor crossColor = withAlpha(paint, paint.a * 0.5f);

  // An end on a jack shows a handle to grab, a loose end a half-transparent cross at the end point
  // itself.
  if (input >= 0)
  {
    const bl::Vec2 c = inletHandle.center() * g;
    nvgBeginPath(vg);
    nvgCircle(vg, c.x(), c.y(), inletHandle.width() * g * 0.5f);
    nvgFillColor(vg, paint);
    nvgFill(vg);
  }
  else
  {
    drawCross(vg, points.front() * g, gi / 4.0f, gi / 24.0f, crossColor);
  }

  if (output >= 0)
  {
    const float side = gi / 6.0f;
    const bool down = endPointsDown();
    nvgBeginPath(vg);
    nvgArrowHead(vg, arrowHeadCenter(outletHandle.center() * g, side, down), side, down);
    nvgFillColor(vg, paint);
    nvgFill(vg);
  }
  else
  {
    drawCross(vg, points.back() * g, gi / 4.0f, gi / 24.0f, crossColor);
  }
}

void Patcher::PatchCord::drawShadow(const bl::DrawContext& dc) const
{
  if (!selected || !distinct) return;
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  const float w = std::trunc(g) / 24.0f;
  // At least one ring. With g = 64 the cord is 2.67 pixels wide, so there are two rings, stroked
  // 4.67 and 6.67 pixels wide, each at half the shadow colour's alpha (2 * 0.25).
  const int k = static_cast<int>(std::floor(std::max(1.0f, w)));
  const NVGcolor s = getDrawingColorOr(dc, patchBayNames().shadow, NVGcolor{});
  nvgStrokeColor(vg, withAlpha(s, s.a * 2.0f * shadowRingAlpha(k)));
  for (int j = 0; j < k; ++j)
  {
    // Every ring strokes the full width beneath the cord, so the rings pile up near it and the
    // shadow fades outwards, one pixel further on each side per ring.
    nvgStrokeWidth(vg, w + 2.0f + 2.0f * static_cast<float>(j));
    drawPath(vg, g);
  }
}

void Patcher::PatchCord::drawHandleShadows(const bl::DrawContext& dc) const
{
  if (!selected || !distinct || points.size() < 2) return;
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  const float gi = std::trunc(g);
  // Ring count from the grid size, at least one. The first ring has the size of the handle itself
  // and each later one is larger; loose ends cast no handle shadow.
  const int k = static_cast<int>(std::floor(std::max(1.0f, gi / 32.0f)));
  const NVGcolor s = getDrawingColorOr(dc, patchBayNames().shadow, NVGcolor{});
  const NVGcolor fill = withAlpha(s, s.a * shadowRingAlpha(k));
  const float side = gi / 6.0f;
  const bool down = endPointsDown();
  const bl::Vec2 inletCentre = inletHandle.center() * g;
  const bl::Vec2 outletCentre = arrowHeadCenter(outletHandle.center() * g, side, down);
  for (int j = 0; j < k; ++j)
  {
    const float grow = static_cast<float>(j);
    if (input >= 0)
    {
      nvgBeginPath(vg);
      nvgCircle(vg, inletCentre.x(), inletCentre.y(), inletHandle.width() * g * 0.5f + 2.0f * grow);
      nvgFillColor(vg, fill);
      nvgFill(vg);
    }
    if (output >= 0)
    {
      nvgBeginPath(vg);
      nvgArrowHead(vg, outletCentre, side + 4.0f * grow, down);
      nvgFillColor(vg, fill);
      nvgFill(vg);
    }
  }
}

// Patcher

Patcher::Patcher(const bl::WidgetProperties& properties) : bl::Widget(properties) {}

bool Patcher::addInput(unsigned n, bl::Widget* jack)
{
  return attachJack(inputs_, n, jack);
}

bool Patcher::addOutput(unsigned n, bl::Widget* jack)
{
  return attachJack(outputs_, n, jack);
}

// Null for -1 (a loose end), for an index past the list and for a slot with no jack attached, so
// callers can pass a cord's end without checking it first.
bl::Widget* Patcher::inputJack_(int index) const
{
  return index >= 0 && static_cast<std::size_t>(index) < inputs_.size() ? inputs_[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

bl::Widget* Patcher::outputJack_(int index) const
{
  return index >= 0 && static_cast<std::size_t>(index) < outputs_.size() ? outputs_[static_cast<std::size_t>(index)]
                                                                         : nullptr;
}

// Puts the new cord on top. If either jack is missing, the cord is still added but neither
// connected nor routed. Nothing is marked for sending here. The pointer stays valid until the cord
// is erased.
Patcher::PatchCord* Patcher::addCord(int input, int output)
{
  PatchCord& cord = cords_.emplace_front();
  if (inputJack_(input) && outputJack_(output))
  {
    cord.input = cord.track = input;
    cord.output = output;
    routeCord(cord);
  }
  return &cord;
}

std::list<Patcher::PatchCord>::iterator Patcher::find_(const PatchCord* cord)
{
  // Compares addresses only and never reads through the pointer given.
  return std::find_if(cords_.begin(), cords_.end(), [cord](const PatchCord& c) { return &c == cord; });
}

// Drops the drag state's pointers to a cord that is about to be erased. Call it before the erase,
// or draggedCords_ or newCord_ would be left pointing at freed memory.
void Patcher::letGoOf_(const PatchCord* cord)
{
  const auto dragged = std::find(draggedCords_.begin(), draggedCords_.end(), cord);
  const bool wasMoving = dragged != draggedCords_.end() || cord == newCord_;
  if (dragged != draggedCords_.end()) draggedCords_.erase(dragged);
  if (cord == newCord_) newCord_ = nullptr;
  // The jacks it lit would otherwise stay lit until the next drag.
  if (wasMoving) unhilightAll();
}

void Patcher::removeCord(const PatchCord* cord)
{
  const auto it = find_(cord);
  if (it == cords_.end()) return;
  letGoOf_(cord);
  cords_.erase(it);
  markMatrixChanged_();
}

// Compares both ends as plain indices, so a loose end (-1) matches another loose end, and a cord
// already holding the pair counts itself; otherCordJoins_ leaves the cord itself out.
bool Patcher::cordExists(int input, int output) const
{
  return std::any_of(cords_.begin(), cords_.end(),
                     [&](const PatchCord& c) { return c.input == input && c.output == output; });
}

bool Patcher::otherCordJoins_(const PatchCord& cord) const
{
  return std::any_of(cords_.begin(), cords_.end(), [&](const PatchCord& c) {
    return &c != &cord && c.input == cord.input && c.output == cord.output;
  });
}

void Patcher::removeSelectedCords()
{
  for (auto it = cords_.begin(); it != cords_.end();)
  {
    if (it->selected)
    {
      letGoOf_(&*it);
      it = cords_.erase(it);
    }
    else
    {
      ++it;
    }
  }
  markMatrixChanged_();
}

void Patcher::selectCord(const PatchCord* cord, bool selected)
{
  const auto it = find_(cord);
  if (it != cords_.end()) it->selected = selected;
}

void Patcher::moveCordToFront(const PatchCord* cord)
{
  const auto it = find_(cord);
  // Splicing relinks the node without copying it, so pointers to the cord held by a drag stay
  // valid.
  if (it != cords_.end()) cords_.splice(cords_.begin(), cords_, it);
}

void Patcher::setHilight_(bl::Widget* jack, bool on)
{
  if (!jack) return;
  const bl::Value value(on ? 1 : 0);
  // An unchanged highlight is not written again, so the many events of a drag over one jack do not
  // redraw it each time.
  if (jack->getProperty(patchBayNames().hilight) == value) return;
  jack->properties[patchBayNames().hilight] = value;
  jack->setDirty(true);
}

// Clears the highlight of every jack but the one at litIndex; -1 clears them all.
void Patcher::unhilightOthers_(const std::vector<bl::Widget*>& jacks, int litIndex)
{
  for (std::size_t k = 0; k < jacks.size(); ++k)
    if (static_cast<int>(k) != litIndex) setHilight_(jacks[k], false);
}

void Patcher::unhilightAll()
{
  unhilightOthers_(inputs_, -1);
  unhilightOthers_(outputs_, -1);
}

void Patcher::deselectAll()
{
  for (PatchCord& c : cords_) c.selected = false;
  unhilightAll();
}

// One row per input, one bit per output: a cord from input 2 to output 5 sets bit 5 (32) in row 2.
// Cords with a loose end are left out, and two cords on the same pair give the same single bit.
PatcherMatrixRows Patcher::getConnectionRows() const
{
  PatcherMatrixRows rows{};
  for (const PatchCord& c : cords_)
    if (c.isComplete() && c.input < kMaxPatcherJacks)
      rows[static_cast<std::size_t>(c.input)] |= std::uint64_t{1} << (c.output % kMaxPatcherJacks);
  return rows;
}

PatcherMatrixBytes Patcher::getConnectionMatrix() const
{
  return encodePatcherMatrix(getConnectionRows());
}

// Routing

bl::Vec2 Patcher::connectPoint_(const bl::Widget& jack) const
{
  // Jack and patcher bounds share one coordinate system; subtracting the patcher's corner makes
  // the result local. The cord meets the edge of the jack that faces the patcher: the bottom of a
  // jack above its centre, the top of any other.
  const bl::Rect j = jack.getBounds();
  const bl::Rect p = getBounds();
  const bool jackAbove = p.center().y() > j.center().y();
  return (jackAbove ? j.bottomCenter() : j.topCenter()) - p.topLeft();
}

bl::Vec2 Patcher::getInletConnectPoint(const bl::Widget& jack) const
{
  return connectPoint_(jack);
}

bl::Vec2 Patcher::getOutletConnectPoint(const bl::Widget& jack) const
{
  return connectPoint_(jack);
}

void Patcher::routeCord(PatchCord& cord)
{
  // Each source owns one track; the tracks spread evenly from kTrackMargin
  // below the top to kTrackMargin above the bottom.
  const float h = getBounds().height();
  // With a height of 2 and four inputs the tracks lie at 0.25, 0.75, 1.25 and 1.75. A single input
  // takes the top track, which also avoids dividing by n - 1 = 0.
  const std::size_t n = inputs_.size();
  float trackY = kTrackMargin;
  if (n > 1) trackY += static_cast<float>(cord.track) * (h - 2.0f * kTrackMargin) / static_cast<float>(n - 1);

  // Only ends on a jack are placed here. A loose end keeps the point the drag stored in it, so
  // that point must be set before routing.
  if (const bl::Widget* jack = inputJack_(cord.input)) cord.inletPoint = getInletConnectPoint(*jack);
  if (const bl::Widget* jack = outputJack_(cord.output)) cord.outletPoint = getOutletConnectPoint(*jack);

  // A short cord between jacks on one side stays close to that side.
  const bl::Vec2 a = cord.inletPoint, b = cord.outletPoint;
  const float mid = h * 0.5f;
  // Horizontal plus vertical distance between the ends. Two top jacks 0.3 apart give a track no
  // lower than 0.3; two bottom ones in a height of 2 give a track no higher than 1.7.
  const float d = std::abs(b.x() - a.x()) + std::abs(b.y() - a.y());
  if (a.y() < mid && b.y() < mid)
    trackY = std::min(trackY, d);
  else if (a.y() > mid && b.y() > mid)
    trackY = std::max(trackY, h - d);

  // Down or up to the track, along it, then to the other end. The hit tests rely on these right
  // angles and drawPath on the four points.
  cord.points = {a, bl::Vec2(a.x(), trackY), bl::Vec2(b.x(), trackY), b};
  // Must come before the ends are extended below, since the handles are derived from the first and
  // last points.
  cord.computeHandleRects();

  // Ends on a jack reach into it; the handles stay at the connection points.
  if (cord.input >= 0) cord.points.front().setY(a.y() + (a.y() < mid ? -kEndExtension : kEndExtension));
  if (cord.output >= 0) cord.points.back().setY(b.y() + (b.y() < mid ? -kEndExtension : kEndExtension));
}

int Patcher::getInputUnderPoint(bl::Vec2 p) const
{
  // The point is local to the patcher; adding its corner gives the coordinates of the jacks'
  // bounds.
  return jackUnderPoint(inputs_, p + getBounds().topLeft());
}

int Patcher::getOutputUnderPoint(bl::Vec2 p) const
{
  return jackUnderPoint(outputs_, p + getBounds().topLeft());
}

// Messages

void Patcher::handleMessage(bl::Message message, bl::MessageList* replies)
{
  const bl::Path& address = message.address;
  if (address.getSize() >= 1 && address[0] == kSetParamWord)
  {
    receiveMatrix_(message);
    return;
  }
  if (address.getSize() >= 1 && address[0] == kDoWord)
  {
    // Every "do" message ends here, known or not, and so does every "set_param"; only other
    // addresses reach the base class.
    if (address.getSize() < 2) return;
    if (address[1] == kDeleteSelectedWord)
    {
      removeSelectedCords();
      setDirty(true);
    }
    else if (address[1] == kDragWord)
    {
      // The drag value is a position in the coordinates of the patcher's own bounds, made local
      // here. Flags that are exactly the start or end flag begin or finish the new cord; all
      // others move it.
      const bl::Vec2 p = bl::Vec2(message.value) - getBounds().topLeft();
      if (message.flags == bl::kMsgGestureStart)
        outletDragStarted_(p);
      else if (message.flags == bl::kMsgGestureEnd)
        outletDragEnded_();
      else
        outletDrag_(p);
    }
    return;
  }
  bl::Widget::handleMessage(message, replies);
}

void Patcher::receiveMatrix_(const bl::Message& message)
{
  // Only the processor's and the host's values rebuild the cords; the editor
  // echoes this widget's own messages back without flag 4.
  const bl::Path& address = message.address;
  if (address.getSize() != 2 || address[1] != kMatrixWord || !(message.flags & bl::kMsgFromController)) return;
  const std::optional<PatcherMatrixRows> rows = decodePatcherMatrix(message.value);
  // A value that cannot be decoded leaves the present cords untouched.
  if (!rows) return;

  cords_.clear();
  // Row by row, each new cord in front, so the last bit decoded is on top.
  // A bit whose jacks are not attached makes no cord, so it is gone from the
  // next matrix sent.
  const int rowCount = std::min<int>(kMaxPatcherJacks, static_cast<int>(inputs_.size()));
  const int bitCount = std::min<int>(kMaxPatcherJacks, static_cast<int>(outputs_.size()));
  for (int i = 0; i < rowCount; ++i)
  {
    const std::uint64_t row = (*rows)[static_cast<std::size_t>(i)];
    // Input indices are rows and output indices are bits, the same layout getConnectionRows
    // writes.
    if (row == 0 || !inputJack_(i)) continue;
    for (int j = 0; j < bitCount; ++j)
      if (((row >> j) & 1u) && outputJack_(j)) addCord(i, j);
  }

  // These pointers referred to cords that the clear above destroyed, so a drag in progress is
  // abandoned. Later drag events then find no cord to move.
  draggedCords_.clear();
  newCord_ = nullptr;
  dragMode_ = kNoDrag;
  jackDragActive_ = false;
  jackDragOutput_ = -1;
  unhilightAll();
  // The received matrix replaces any change not sent yet, so it is never
  // sent back; only a gesture it cut short still owes its closing message.
  matrixChanged_ = false;
  // With the drag state cleared, animate flags this message as the end of the gesture.
  if (gestureOpen_) markMatrixChanged_();
  setDirty(true);
}

void Patcher::markMatrixChanged_()
{
  matrixChanged_ = true;
  // animate rests after each call, so without the wake the change would not be sent.
  wakeFrames();
}

// Sends at most one message per frame, however many edits came before it. Within a drag the first
// message opens the gesture and later ones carry no flag. Outside a drag it closes an open
// gesture, or carries start and end together for a single edit such as a delete. A drag that never
// changed the matrix opens no gesture.
bl::MessageList Patcher::animate(int, bl::DrawContext)
{
  // Walked again when the matrix changes.
  restUntilWoken();
  if (!matrixChanged_) return {};
  const PatcherMatrixBytes bytes = getConnectionMatrix();
  std::uint32_t flags = 0;
  if (jackDragActive_ || dragMode_ != kNoDrag)
  {
    flags = gestureOpen_ ? 0 : bl::kMsgGestureStart;
    gestureOpen_ = true;
  }
  else
  {
    flags = gestureOpen_ ? bl::kMsgGestureEnd : bl::kMsgGestureStart | bl::kMsgGestureEnd;
    gestureOpen_ = false;
  }
  matrixChanged_ = false;
  static const bl::Path address("set_param/patcher_matrix");
  return {bl::Message(address, bl::Value(bytes.data(), bytes.size()), flags)};
}

// Gestures

bl::MessageList Patcher::processGUIEvent(const bl::GUICoordinates&, bl::GUIEvent event, bl::DrawContext)
{
  if (widgetIsDisabled(*this)) return {};
  const bl::Vec2 p = event.position - getBounds().topLeft();
  const bool shift = event.keyModifiers & bl::kShiftModifier;
  if (event.type == bl::kDownEventType)
    mouseDown_(p, shift);
  else if (event.type == bl::kDragEventType)
    mouseDrag_(p, shift);
  else if (event.type == bl::kUpEventType)
    mouseUp_();
  static const bl::Path ack("ack");
  return {bl::Message(ack)};
}

// Gives the cord the ends i and o, either of which may be -1, and routes it again. Returns true
// only when both ends are on jacks and no other cord joined that pair. The caller first stores the
// mouse position in the end being dragged, for use while it is loose.
bool Patcher::moveCord_(PatchCord& cord, int i, int o)
{
  if (i != cord.input || o != cord.output)
  {
    // Must be tested before the cord takes its new ends, or it would find itself and never be
    // distinct.
    cord.distinct = !cordExists(i, o);
    cord.input = i;
    // A cord pulled off its input keeps its last track, so its horizontal run does not jump while
    // the end is loose.
    if (i >= 0) cord.track = i;
    cord.output = o;
    markMatrixChanged_();
  }
  // refreshCordColors skips cords without an input jack, so this colour lasts until the end is on
  // a jack again.
  if (i < 0) cord.color = kLightGrey;
  routeCord(cord);
  return cord.isComplete() && cord.distinct;
}

bl::Value Patcher::inletColorValue_(const PatchCord& cord) const
{
  if (const bl::Widget* jack = inputJack_(cord.input)) return jack->getProperty(patchBayNames().color);
  return lightGreyValue();
}

void Patcher::mouseDown_(bl::Vec2 p, bool shift)
{
  downPos_ = dragPos_ = p;
  movedSincePress_ = false;
  dragMode_ = kNoDrag;
  draggedCords_.clear();

  // The list runs from top to bottom, so the first hit is the cord the user sees uppermost.
  PatchCord* top = nullptr;
  for (PatchCord& c : cords_)
    if (c.points.size() >= 2 && c.coversPoint(p))
    {
      top = &c;
      break;
    }

  // With shift, a press toggles the cord under it or starts a rubber band; it never grabs a
  // handle.
  if (shift)
  {
    if (top)
    {
      moveCordToFront(top);
      top->selected = !top->selected;
    }
    else
    {
      dragMode_ = kRubberBand;
    }
    setDirty(true);
    return;
  }

  // Selected cords whose handles share the spot move together.
  for (PatchCord& c : cords_)
  {
    if (!c.selected) continue;
    if (c.inletHandle.contains(p))
    {
      draggedCords_.push_back(&c);
      dragMode_ = kMovingInlets;
    }
    else if (c.outletHandle.contains(p))
    {
      draggedCords_.push_back(&c);
      dragMode_ = kMovingOutlets;
    }
  }
  // With no selected handle under the point, the handle of an unselected cord can still start a
  // drag, of that cord alone.
  if (draggedCords_.empty())
  {
    for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
    {
      if (it->inletHandle.contains(p))
        dragMode_ = kMovingInlets;
      else if (it->outletHandle.contains(p))
        dragMode_ = kMovingOutlets;
      else
        continue;
      draggedCords_.push_back(&*it);
      break;
    }
  }

  if (!draggedCords_.empty())
  {
    // Deselecting first leaves exactly the grabbed cords selected.
    deselectAll();
    for (PatchCord* c : draggedCords_) c->selected = true;
  }
  else if (top)
  {
    moveCordToFront(top);
    deselectAll();
    top->selected = true;
  }
  else
  {
    deselectAll();
    dragMode_ = kRubberBand;
  }
  setDirty(true);
}

void Patcher::mouseDrag_(bl::Vec2 p, bool shift)
{
  dragPos_ = p;
  // Stays set even if the mouse returns to where it was pressed; mouseUp_ uses it to tell a drag
  // from a click.
  if (p != downPos_) movedSincePress_ = true;

  if (dragMode_ == kMovingOutlets)
  {
    const int o = getOutputUnderPoint(p);
    bool anyJoined = false;
    for (PatchCord* c : draggedCords_)
    {
      c->outletPoint = p;
      // Unlike ||, this |= calls moveCord_ for every cord, even once one has joined.
      anyJoined |= moveCord_(*c, c->input, o);
    }
    const bool lit = anyJoined && o >= 0;
    if (lit)
    {
      // The highlight takes the colour the dragged cords share, or light grey as soon as two of
      // them differ.
      bl::Value colour = inletColorValue_(*draggedCords_.front());
      for (const PatchCord* c : draggedCords_)
        if (inletColorValue_(*c) != colour) colour = lightGreyValue();
      bl::Widget* jack = outputJack_(o);
      setHilight_(jack, true);
      jack->properties[patchBayNames().hilightColor] = colour;
    }
    unhilightOthers_(outputs_, lit ? o : -1);
  }
  else if (dragMode_ == kMovingInlets)
  {
    const int i = getInputUnderPoint(p);
    bool anyJoined = false;
    for (PatchCord* c : draggedCords_)
    {
      c->inletPoint = p;
      anyJoined |= moveCord_(*c, i, c->output);
    }
    const bool lit = anyJoined && i >= 0;
    if (lit) setHilight_(inputJack_(i), true);
    unhilightOthers_(inputs_, lit ? i : -1);
  }
  else if (dragMode_ == kRubberBand)
  {
    const bl::Rect band = bl::grow(bl::Rect(downPos_, dragPos_), kRubberBandGrowth);
    // Without shift the selection is rebuilt on each move, so cords the band leaves are deselected
    // again; with shift they stay selected.
    if (!shift) deselectAll();
    for (PatchCord& c : cords_)
      if (c.intersectsRect(band)) c.selected = true;
  }
  setDirty(true);
}

void Patcher::mouseUp_()
{
  // A mere click on a handle must not delete anything, so ends are checked only after a move.
  if (movedSincePress_ && (dragMode_ == kMovingOutlets || dragMode_ == kMovingInlets))
  {
    unhilightAll();
    // An end dropped on no jack deletes its cord, and so does an end that
    // lands on a pair another cord already joins: kept, it would be an
    // invisible connection that outlives its visible twin.
    const std::vector<PatchCord*> moved = draggedCords_;
    // Walks a copy, because removeCord takes each cord out of draggedCords_ through letGoOf_.
    for (PatchCord* c : moved)
    {
      const bool offJack = dragMode_ == kMovingOutlets ? c->output < 0 : c->input < 0;
      if (offJack || !c->distinct) removeCord(c);
    }
  }
  dragMode_ = kNoDrag;
  draggedCords_.clear();
  // Even with no further change, an open gesture needs one more message to close it. The drag mode
  // is already cleared, so animate sends it with the end flag.
  if (gestureOpen_) markMatrixChanged_();
  setDirty(true);
}

// New cords out of a source jack

void Patcher::addNewIncompleteCord_(int input, bl::Vec2 p)
{
  // The input must have a jack attached, as it is used unchecked. Deselecting also clears all
  // highlights, so it has to come before this jack is lit.
  deselectAll();
  PatchCord& cord = cords_.emplace_front();
  bl::Widget* jack = inputJack_(input);
  setHilight_(jack, true);
  jack->properties[patchBayNames().hilightColor] = jack->getProperty(patchBayNames().color);
  cord.input = cord.track = input;
  cord.inletPoint = getInletConnectPoint(*jack);
  cord.output = -1;
  cord.outletPoint = p;
}

void Patcher::outletDragStarted_(bl::Vec2 p)
{
  newCord_ = nullptr;
  const int i = getInputUnderPoint(p);
  // A drag that starts on no input jack makes no cord but still counts as active; its later
  // messages only redraw.
  if (i >= 0)
  {
    addNewIncompleteCord_(i, p);
    newCord_ = &cords_.front();
    routeCord(*newCord_);
    newCord_->selected = true;
    jackDragOutput_ = -1;
  }
  jackDragActive_ = true;
  setDirty(true);
}

void Patcher::outletDrag_(bl::Vec2 p)
{
  if (!newCord_)
  {
    setDirty(true);
    return;
  }
  const int o = getOutputUnderPoint(p);
  // Remembered for the end of the drag, which decides by this output and not by a position of its
  // own.
  jackDragOutput_ = o;
  newCord_->outletPoint = p;
  const bool lit = moveCord_(*newCord_, newCord_->input, o) && o >= 0;
  if (lit)
  {
    bl::Widget* jack = outputJack_(o);
    setHilight_(jack, true);
    jack->properties[patchBayNames().hilightColor] = inletColorValue_(*newCord_);
  }
  // A selected cord is drawn above the unselected ones; its handles stay hidden while the jack
  // drag is active.
  newCord_->selected = true;
  unhilightOthers_(outputs_, lit ? o : -1);
  setDirty(true);
}

void Patcher::outletDragEnded_()
{
  if (newCord_)
  {
    newCord_->selected = false;
    setHilight_(inputJack_(newCord_->input), false);
    if (jackDragOutput_ < 0)
    {
      removeCord(newCord_);
    }
    else
    {
      setHilight_(outputJack_(jackDragOutput_), false);
      // The new cord is in the list with these ends already, so the test must leave it out;
      // cordExists would always find it.
      if (otherCordJoins_(*newCord_)) removeCord(newCord_);
    }
  }
  newCord_ = nullptr;
  jackDragOutput_ = -1;
  jackDragActive_ = false;
  if (gestureOpen_) markMatrixChanged_();
  setDirty(true);
}

// Drawing

void Patcher::refreshCordColors(const bl::DrawContext& dc)
{
  const bl::PropertyTree& table = drawingTheme(dc);
  for (PatchCord& c : cords_)
  {
    const bl::Widget* jack = inputJack_(c.input);
    if (!jack) continue;
    // A jack's cordColor wins, then its color, then grey. Cords without an input jack keep the
    // colour they have.
    const NVGcolor plain = jack->resolveColorProperty(patchBayNames().color, table, kGrey);
    c.color = jack->resolveColorProperty(patchBayNames().cordColor, table, plain);
  }
}

void Patcher::draw(bl::DrawContext dc)
{
  NVGcontext* vg = dc.vg;
  const float g = dc.coords.gridSizeInPixels;
  // Before any cord is drawn, since the cords paint with the colour stored in them.
  refreshCordColors(dc);

  const bl::Rect bounds = getBounds();
  const bl::Rect background(bl::Rect(0, 0, bounds.width() * g, bounds.height() * g).getIntPart());
  const bl::PropertyTree& table = drawingTheme(dc);
  nvgBeginPath(vg);
  nvgRect(vg, background.x(), background.y(), background.width(), background.height());
  nvgFillColor(vg, resolveColorProperty(patchBayNames().color, table,
                                        getDrawingColorOr(dc, patchBayNames().panelBackground, NVGcolor{})));
  nvgFill(vg);

  // The view placed the origin on whole pixels; the cords keep the strip's
  // exact position so that they meet jacks drawn at fractional pixels.
  const bl::Vec2 offset = exactLocalPixelRect(dc, *this).topLeft();
  if (offset != bl::Vec2()) nvgTranslate(vg, offset.x(), offset.y());

  // Reverse order paints the front of the list last, on top. Unselected cords come first, then all
  // shadows, then the selected cords, so no shadow falls on a selected cord.
  for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
    if (!it->selected) it->draw(dc);
  for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
  {
    if (!it->selected) continue;
    it->drawShadow(dc);
    if (!jackDragActive_) it->drawHandleShadows(dc);
  }
  for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
  {
    if (!it->selected) continue;
    it->draw(dc);
    if (!jackDragActive_) it->drawHandles(dc);
  }

  if (dragMode_ == kRubberBand)
  {
    // The press and drag points are local grid positions; the band is drawn last, over all the
    // cords.
    const bl::Rect band = bl::Rect(downPos_ * g, dragPos_ * g);
    nvgBeginPath(vg);
    nvgRect(vg, band.x(), band.y(), band.width(), band.height());
    nvgStrokeColor(vg, kWhite);
    nvgStrokeWidth(vg, 1.0f);
    nvgStroke(vg);
    nvgFillColor(vg, withAlpha(kWhite, 0.1f));
    nvgFill(vg);
  }
}
}  // namespace bl
