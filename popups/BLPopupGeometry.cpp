// The geometry and timing curves of popups, the palette and the animation
// driver (declared in BLPopup.h).

#include <cmath>
#include <sstream>
#include <string>

#include "BLPopup.h"

namespace bl
{
namespace popupUtils
{
namespace
{
constexpr float kThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
}  // namespace

// Definition order is initialisation order: the lists before the tables.
const std::vector<Rect> m1{{0, 0, 1, 1}};
// Cells are fractions of a unit square, in item order from the top down and then left to right, so
// that one table serves popups of different sizes.
const std::vector<Rect> m2{{0, 0, 1, 0.5f}, {0, 0.5f, 1, 0.5f}};
const std::vector<Rect> m3{{0, 0, 1, kThird}, {0, kThird, 1, kThird}, {0, kTwoThirds, 1, kThird}};
const std::vector<Rect> m4{{0, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f}, {0, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}};
// The third item takes the whole middle row; items 0 and 1 share the row above it, items 3 and 4
// the row below.
const std::vector<Rect> m5{{0, 0, 0.5f, kThird},
                           {0.5f, 0, 0.5f, kThird},
                           {0, kThird, 1, kThird},
                           {0, kTwoThirds, 0.5f, kThird},
                           {0.5f, kTwoThirds, 0.5f, kThird}};
const std::vector<Rect> m6{{0, 0, 0.5f, kThird},          {0.5f, 0, 0.5f, kThird},
                           {0, kThird, 0.5f, kThird},     {0.5f, kThird, 0.5f, kThird},
                           {0, kTwoThirds, 0.5f, kThird}, {0.5f, kTwoThirds, 0.5f, kThird}};

const std::vector<Rect> h1{{0, 0, 1, 1}};
const std::vector<Rect> h2{{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}};
const std::vector<Rect> h3{{0, 0, kThird, 1}, {kThird, 0, kThird, 1}, {kTwoThirds, 0, kThird, 1}};
const std::vector<Rect> h4 = m4;
// Item 1 is the full-height middle column, so the order is the top left corner, the middle, the
// top right corner, then the two bottom corners.
const std::vector<Rect> h5{{0, 0, kThird, 0.5f},
                           {kThird, 0, kThird, 1},
                           {kTwoThirds, 0, kThird, 0.5f},
                           {0, 0.5f, kThird, 0.5f},
                           {kTwoThirds, 0.5f, kThird, 0.5f}};
const std::vector<Rect> h6{{0, 0, kThird, 0.5f},    {kThird, 0, kThird, 0.5f},    {kTwoThirds, 0, kThird, 0.5f},
                           {0, 0.5f, kThird, 0.5f}, {kThird, 0.5f, kThird, 0.5f}, {kTwoThirds, 0.5f, kThird, 0.5f}};

// The layout for n items sits at index n - 1, so the lists must stay in order of their length.
const std::vector<std::vector<Rect>> menuRects{m1, m2, m3, m4, m5, m6};
const std::vector<std::vector<Rect>> menuRectsHoriz{h1, h2, h3, h4, h5, h6};

// Scales the item's unit cell into r. For i = 2, n = 4 and r = (0.125, 0.125, 2, 2), the cell (0,
// 0.5, 0.5, 0.5) becomes (0.125, 1.125, 1, 1).
Rect positionMenuItem(int i, int n, Rect r, Symbol orientation)
{
  // An orientation other than kHoriz, the empty Symbol included, takes the vertical table.
  const auto& table = orientation == kHoriz ? menuRectsHoriz : menuRects;
  Rect u;
  // The table ends at six items. Outside the range nothing is looked up and u stays a default
  // Rect.
  if (n >= 1 && n <= static_cast<int>(table.size()) && i >= 0 && i < n)
    u = table[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(i)];
  return Rect(r.x() + u.x() * r.width(), r.y() + u.y() * r.height(), u.width() * r.width(), u.height() * r.height());
}

// Left and top edges belong to the rectangle, right and bottom edges do not, so a point on the
// edge shared by two neighbouring cells lies in one of them.
bool rectContains(const Rect& r, Vec2 p)
{
  return r.x() <= p.x() && p.x() < r.right() && r.y() <= p.y() && p.y() < r.bottom();
}

float cityBlockDistance(Vec2 a, Vec2 b)
{
  return std::fabs(a.x() - b.x()) + std::fabs(a.y() - b.y());
}

// A tie goes to b, because the comparison is strict.
Vec2 closestByCityBlocks(Vec2 p, Vec2 a, Vec2 b)
{
  return cityBlockDistance(p, b) > cityBlockDistance(p, a) ? a : b;
}

// Takes the nearer of top and bottom and the nearer of left and right, then compares those two
// centres. For r = (0, 0, 4, 2) and p = (1, 0) they are (2, 0) at distance 1 and (0, 1) at
// distance 2, so the top wins. A tie goes to the left or right side.
Vec2 closestSideCenter(Vec2 p, Rect r)
{
  const Vec2 c = r.center();
  const Vec2 horizontalSide = p.y() < c.y() ? r.topCenter() : r.bottomCenter();
  const Vec2 verticalSide = p.x() < c.x() ? r.middleLeft() : r.middleRight();
  return closestByCityBlocks(p, horizontalSide, verticalSide);
}

Vec2 centerOfSide(Symbol side, Rect r)
{
  if (side == kLeft) return r.middleLeft();
  if (side == kTop) return r.topCenter();
  if (side == kRight) return r.middleRight();
  if (side == kBottom) return r.bottomCenter();
  return Vec2();
}

// Compares the offsets from the centre, not the distances to the edges, so the rectangle's
// proportions play no part. Equal offsets give top or bottom, and the centre itself gives bottom.
Symbol nearestSide(Vec2 p, Rect r)
{
  const Vec2 c = r.center();
  if (std::fabs(p.x() - c.x()) > std::fabs(p.y() - c.y())) return p.x() < c.x() ? kLeft : kRight;
  return p.y() < c.y() ? kTop : kBottom;
}

// For r = (0, 0, 4, 2), a point (1, 5) keeps its x and gives (1, 2), (6, 1) keeps its y and gives
// (4, 1), and (6, 5) gives the corner (4, 2).
Vec2 connectionPointOnRect(Vec2 p, Rect r)
{
  const Vec2 c = r.center();
  // This test comes first, so a point inside r is moved to the top or bottom edge and not to the
  // left or right one.
  if (r.left() <= p.x() && p.x() < r.right()) return Vec2(p.x(), p.y() < c.y() ? r.top() : r.bottom());
  if (r.top() <= p.y() && p.y() < r.bottom()) return Vec2(p.x() < c.x() ? r.left() : r.right(), p.y());
  return Vec2(p.x() < c.x() ? r.left() : r.right(), p.y() < c.y() ? r.top() : r.bottom());
}

// Unit vectors pointing out of the rectangle, with y growing downwards; an unknown side gives a
// default Vec2.
Vec2 sideVec(Symbol side)
{
  if (side == kLeft) return Vec2(-1, 0);
  if (side == kTop) return Vec2(0, -1);
  if (side == kRight) return Vec2(1, 0);
  if (side == kBottom) return Vec2(0, 1);
  return Vec2();
}

// The empty Symbol stands for "no side", which stemGeometryForSide tests for.
Symbol oppositeSide(Symbol side)
{
  if (side == kLeft) return kRight;
  if (side == kRight) return kLeft;
  if (side == kTop) return kBottom;
  if (side == kBottom) return kTop;
  return Symbol();
}

// When the popup is attached at its right or left side the direction is fixed. At the top or
// bottom it follows the sign of the horizontal motion, reversed for the bottom: floating at kTop
// with motion.x() = 3 gives -1, and no horizontal motion gives 0.
float tossDirection(Symbol floatSide, Vec2 motion)
{
  const Symbol attached = oppositeSide(floatSide);
  const float sign = motion.x() > 0.0f ? 1.0f : (motion.x() < 0.0f ? -1.0f : 0.0f);
  if (attached == kRight) return 1.0f;
  if (attached == kLeft) return -1.0f;
  if (attached == kTop) return sign;
  if (attached == kBottom) return -sign;
  return 0.0f;
}

// The stem ends at the middle of the popup side that faces the target, which is the side opposite
// to where the popup floats. The control value is an offset from the ends of the curve, not a
// point.
void stemGeometryForSide(Symbol floatSide, Vec2 target, Rect popup, float unit, Vec2& end, Vec2& control)
{
  Symbol side = oppositeSide(floatSide);
  // Without a usable float side, the target's position decides where the stem attaches.
  if (side == Symbol()) side = nearestSide(target, popup);
  end = centerOfSide(side, popup);
  const bool horizontalSide = side == kTop || side == kBottom;
  const float distance = horizontalSide ? std::fabs(target.y() - end.y()) : std::fabs(target.x() - end.x());
  // With unit 64 and the target 100 pixels below the popup's bottom edge, the offset is (0, 33 +
  // 8). The unit term keeps the curve's handles from shrinking to nothing when the distance is 0.
  control = sideVec(side) * (0.33f * distance + 0.125f * unit);
}

void drawStem(const DrawContext& dc, NVGcolor color, float opacity, Vec2 target, Rect popup, Symbol floatSide,
              Symbol previousFloatSide, float progress)
{
  NVGcontext* vg = dc.vg;
  const float unit = std::trunc(dc.coords.gridSizeInPixels);
  Vec2 end, control;
  stemGeometryForSide(floatSide, target, popup, unit, end, control);
  if (progress < 1.0f)
  {
    Vec2 previousEnd, previousControl;
    stemGeometryForSide(previousFloatSide, target, popup, unit, previousEnd, previousControl);
    // End and handle are blended by the same progress, so a stem that changes sides slides there
    // instead of jumping. At progress 1 and above the old side is not computed.
    end = previousEnd + (end - previousEnd) * progress;
    control = previousControl + (control - previousControl) * progress;
  }
  color.a *= opacity;
  nvgBeginPath(vg);
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, unit / 32.0f);
  nvgMoveTo(vg, target.x(), target.y());
  // The offset is subtracted at the target and added at the popup, so the curve leaves both ends
  // along the normal of the attached side.
  const Vec2 c1 = target - control;
  const Vec2 c2 = end + control;
  nvgBezierTo(vg, c1.x(), c1.y(), c2.x(), c2.y(), end.x(), end.y());
  nvgStroke(vg);
}

namespace
{
Projection eased(float endMs, Interval output, const Projection& shape)
{
  return projections::intervalMap({0.0f, endMs}, output, shape);
}
}  // namespace

const Projection holdToDotOpacity = eased(2000.0f, {0.0f, 1.0f}, projections::easeIn);
const Projection cancelToOpacity = projections::linear({0.0f, 250.0f}, {1.0f, 0.0f});
const Projection openingToContentSize = eased(250.0f, {0.0f, 1.0f}, projections::easeOut);
const Projection openingToPosition = eased(250.0f, {1.0f, 0.0f}, projections::easeOut);
const Projection openingToOpacity = eased(250.0f, {0.0f, 1.0f}, projections::easeOut);
// The content grows to 1.25 while closingToOpacity fades it to 0 over the same 125 ms, so these
// durations should change together.
const Projection closingToContentSize = eased(125.0f, {1.0f, 1.25f}, projections::easeIn);
const Projection closingToPosition = eased(125.0f, {0.0f, 1.0f}, projections::easeIn);
const Projection closingToOpacity = eased(125.0f, {1.0f, 0.0f}, projections::easeIn);
const Projection moveStemProgress = eased(125.0f, {0.0f, 1.0f}, projections::easeOut);
const Projection moveChainStemProgress = eased(62.0f, {0.0f, 1.0f}, projections::easeOut);
}  // namespace popupUtils

// Copies the base properties and lays the popup variants over them, once per theme generation. A
// property changed without a new generation value is not picked up. The reference is to the cache
// itself, which the next rebuild overwrites.
DrawingProperties& PopupPalette::get(const DrawingProperties& drawingProperties)
{
  static const Path kGeneration("theme_generation");
  static const Path kKeys("popup/keys");
  static const Path kPopup("popup");

  const Value current = drawingProperties.getProperty(kGeneration);
  // The valid flag forces the first build, when generation does not yet hold a value read from a
  // theme.
  if (valid && current == generation) return properties;

  properties.properties = drawingProperties.properties;
  std::istringstream words(toStdString(drawingProperties.getTextProperty(kKeys)));
  std::string word;
  while (words >> word)
  {
    const Path key = runtimePath(word.c_str());
    const Path variant(kPopup, key);
    // A listed key such as "mark" is replaced by "popup/mark" where that exists; otherwise the
    // copied base value stays.
    if (drawingProperties.hasProperty(variant)) properties.properties[key] = drawingProperties.getProperty(variant);
  }
  valid = true;
  generation = current;
  return properties;
}

void runAnimations(AnimationTree& animations, int ms)
{
  for (const std::unique_ptr<Animation>& slot : animations)
  {
    Animation& a = *slot;
    if (!a.running) continue;
    // Keeps the divisions below from dividing by zero.
    const int duration = a.duration < 1 ? 1 : a.duration;
    a.elapsed += ms;
    if (a.repeat)
    {
      // Subtracting keeps the remainder, so the cycle does not drift: with duration 100, 95 + 16 =
      // 111 becomes 11 and the step gets 0.11.
      if (a.elapsed >= duration) a.elapsed -= duration;
      a.step(static_cast<float>(a.elapsed) / static_cast<float>(duration));
    }
    else if (a.elapsed >= duration)
    {
      // The state is settled before the callbacks run, so an end callback that sets running again
      // is not overruled here. The last step gets exactly 1, however late the frame came.
      a.running = false;
      a.elapsed = duration;
      a.step(1.0f);
      if (a.end) a.end();
    }
    else
    {
      a.step(static_cast<float>(a.elapsed) / static_cast<float>(duration));
    }
  }
}

void sendMessageToEach(const WidgetTree& tree, const Message& message)
{
  if (Widget* root = tree.getValue().get()) sendMessage(*root, message);
  for (const std::unique_ptr<Widget>& widget : tree) sendMessage(*widget, message);
}

// Goes one level down, unlike sendMessageToEach, and passes over nodes that hold no widget.
void sendMessageToEachChild(const WidgetTree& tree, const Message& message)
{
  for (const auto& [key, child] : tree.getChildren())
    if (Widget* widget = child.getValue().get()) sendMessage(*widget, message);
}
}  // namespace bl
