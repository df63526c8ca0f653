/*
 * Draws a rotary control and turns presses, drags and wheel input into changes of one parameter.
 * Events are sorted to a handler by type; the handlers store the new value in the parameter store
 * and report it in real units as messages that form a gesture. Between events the normalized value
 * is carried in dragValue, which a press or the first wheel event must set before later movement
 * adds to it. Published signals arrive separately and only update the modulated value or the
 * scope's history, which the next draw reads. Drawing can reuse the pixels of the dial's face
 * while its inputs and the background stay the same.
 */
#include "BLDial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "BLNumbers.h"
#include "BLParameterStore.h"
#include "BLTextUtils.h"
#include "KTAppView.h"
#include "KTDrawContext.h"
#include "KTItemChooser.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
// With y pointing down, as in NanoVG, angles grow clockwise on screen. The default arc runs from
// the lower left over the top to the right, 5π/4 in all.
constexpr float kDefaultA0 = 2.3561945f;  // 3π/4
constexpr float kDefaultA1 = 6.2831855f;  // 2π

struct DialNames
{
  Path size{"size"};
  Path a0{"a0"};
  Path a1{"a1"};
  Path opaqueBg{"opaque_bg"};
  Path clipIndicator{"clip_indicator"};
  Path bipolar{"bipolar"};
  Path hilight{"hilight"};
  Path hilightColor{"hilight_color"};
  Path outline{"outline"};
  Path textSize{"text_size"};
  Path centerAdjust{"center_adjust"};
  Path ticks{"ticks"};
  Path opaqueDialBg{"opaque_dial_bg"};
  // Drawing properties of the view.
  Path dialFillOpacity{"dial_fill_opacity"};
  Path dialTextSize{"dial_text_size"};
  Path drawDialNumbers{"draw_dial_numbers"};
  Path dialShadowThickness{"dial_shadow_thickness"};
  Path insetShadow{"inset_shadow"};
  Path infinityImage{"infinity"};
  // Parameter descriptions.
  Path name{"name"};
  Path units{"units"};
  Path listitems{"listitems"};
  Path maxinfinity{"maxinfinity"};
  Path infinityAbove{"infinity_above"};
  Path range{"range"};
  Path realDefault{"real_default"};
};

// Built on the first call, so no Path is constructed during static initialization.
const DialNames& dialNames()
{
  static const DialNames n;
  return n;
}

bool isList(const PropertyTree& description)
{
  return description.getTextProperty(dialNames().units) == TextFragment("list");
}

// A point at radius r and angle a about the origin.
Vec2 polar(float r, float a)
{
  return Vec2(r * std::cos(a), r * std::sin(a));
}

// Leaves a closed slice from the origin as the current path; the caller sets the paint and fills
// it. The arc runs clockwise, so from should not be greater than to.
void sectorPath(NVGcontext* vg, float r, float from, float to)
{
  nvgBeginPath(vg);
  nvgMoveTo(vg, 0.0f, 0.0f);
  const Vec2 start = polar(r, from);
  nvgLineTo(vg, start.x(), start.y());
  nvgArc(vg, 0.0f, 0.0f, r, from, to, NVG_CW);
  nvgClosePath(vg);
}

// The numbers a kept face was drawn from, in a fixed array (a draw
// allocates nothing); unused places stay zero.
struct FaceNumbers
{
  // at() throws if the places run out. The dial's face uses 43: 21 for the region, 10 for switches
  // and geometry, and 4 for each of three colours. Anything added to the key has to fit in the
  // rest.
  std::array<double, 48> numbers{};
  std::size_t count{0};

  void add(std::initializer_list<double> values)
  {
    for (double v : values) numbers.at(count++) = v;
  }
  void add(NVGcolor c) { add({c.r, c.g, c.b, c.a}); }
  void add(const NVGtargetRegion& r)
  {
    // The target id is split into two halves because a double holds whole numbers exactly only up
    // to 2^53; two different 64-bit ids could otherwise compare equal.
    add({double(r.x),
         double(r.y),
         double(r.width),
         double(r.height),
         double(r.target >> 32),
         double(r.target & 0xffffffffu),
         double(r.targetWidth),
         double(r.targetHeight),
         r.scissor[0],
         r.scissor[1],
         r.scissor[2],
         r.scissor[3],
         r.xform[0],
         r.xform[1],
         r.xform[2],
         r.xform[3],
         r.xform[4],
         r.xform[5],
         r.alpha,
         double(r.lineCap),
         double(r.lineJoin)});
  }
};

// The part of the region within the device box, rounded out to whole
// pixels; empty when they do not meet or the box is not finite.
NVGtargetRegion regionPart(NVGtargetRegion r, float x0, float y0, float x1, float y1)
{
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return {};
  // For a region from 10 to 110, a box from 12.7 to 20.2 gives left 12 and right 21, so pixels
  // that are only partly covered are included.
  const int left = std::max(r.x, static_cast<int>(std::max(std::floor(x0), static_cast<float>(r.x))));
  const int top = std::max(r.y, static_cast<int>(std::max(std::floor(y0), static_cast<float>(r.y))));
  const int right =
      std::min(r.x + r.width, static_cast<int>(std::min(std::ceil(x1), static_cast<float>(r.x + r.width))));
  const int bottom =
      std::min(r.y + r.height, static_cast<int>(std::min(std::ceil(y1), static_cast<float>(r.y + r.height))));
  if (right <= left || bottom <= top) return {};
  // Has to come before x and y are changed, as the offset is measured from the old corner. Both
  // the stride and the 4 for each pixel are in bytes.
  r.pixels += static_cast<std::ptrdiff_t>(top - r.y) * r.stride + static_cast<std::ptrdiff_t>(left - r.x) * 4;
  r.x = left;
  r.y = top;
  r.width = right - left;
  r.height = bottom - top;
  return r;
}

// Whether the region's pixels are those kept, row by row.
bool regionHolds(const NVGtargetRegion& r, const std::vector<std::uint32_t>& kept)
{
  // The kept pixels are packed without gaps, while the target's rows lie stride bytes apart, so
  // the two can only be compared a row at a time. The caller compares width and height first,
  // which is what makes the kept buffer the right size.
  const std::size_t w = static_cast<std::size_t>(r.width);
  for (int y = 0; y < r.height; ++y)
    if (std::memcmp(r.pixels + static_cast<std::ptrdiff_t>(y) * r.stride, kept.data() + w * y, w * 4) != 0)
      return false;
  return true;
}

void copyRegion(const NVGtargetRegion& r, std::vector<std::uint32_t>& into)
{
  const std::size_t w = static_cast<std::size_t>(r.width);
  // Shrinking or refilling a vector keeps its memory, so copying a region of the same size again
  // allocates nothing.
  into.resize(w * static_cast<std::size_t>(r.height));
  for (int y = 0; y < r.height; ++y)
    std::memcpy(into.data() + w * y, r.pixels + static_cast<std::ptrdiff_t>(y) * r.stride, w * 4);
}

// The reverse of copyRegion; the pixels must have been copied from a region of the same width and
// height.
void writeRegion(const NVGtargetRegion& r, const std::vector<std::uint32_t>& from)
{
  const std::size_t w = static_cast<std::size_t>(r.width);
  for (int y = 0; y < r.height; ++y)
    std::memcpy(r.pixels + static_cast<std::ptrdiff_t>(y) * r.stride, from.data() + w * y, w * 4);
}

// The widget's own colour if it has one, else the view's, read as a float
// array.
NVGcolor ownOrViewColor(const Widget& w, const PropertyTree& theme, const Path& path)
{
  return colorFromValue(w.hasProperty(path) ? w.getProperty(path) : theme.getProperty(path));
}
}  // namespace

Dial::Dial(const WidgetProperties& properties) : ParamControl(properties, kMaxScopeVoices) {}

Dial::~Dial() = default;

void Dial::setupParams()
{
  const ControlNames& n = controlNames();
  if (hasProperty(n.signalName2)) scopeSignalName = Symbol(getTextProperty(n.signalName2));
  // A count outside 1 to kMaxScopeVoices is ignored and leaves scopeVoices as it was.
  const int voices = truncateToInt32(getFloatProperty(n.scopeVoices));
  if (voices >= 1 && voices <= kMaxScopeVoices) scopeVoices = voices;

  const Path param = paramPath_();
  const PropertyTree* description = params.getDescription(param);
  // The scope settings above are taken even without a description; the list items and detents
  // below depend on one.
  if (!description) return;
  if (isList(*description)) listItems = textUtils::split(description->getTextProperty(dialNames().listitems));
  rebuildDetents_(param);
  Widget::setupParams();
}

// Turns an offset from the centre, in grid units, into a position along the arc from 0 to 1, or -1
// for a miss. With the default arc, a point straight up has the angle -π/2; one turn is added to
// give 3π/2, and (3π/2 - 3π/4) / (5π/4) = 0.6. A point straight down becomes 5π/2, which is past
// a1, so it lies in the gap.
float Dial::_trackPositionToNormalValue(Vec2 offset) const
{
  const float r = std::hypot(offset.x(), offset.y());
  // Too close to the centre the angle would jump with the slightest movement. The negated
  // comparison also turns away a radius that is not a number.
  if (!(r >= 0.05f) || r >= getFloatPropertyOr(*this, dialNames().size, 1.0f)) return -1.0f;
  const float a0 = getFloatPropertyOr(*this, dialNames().a0, kDefaultA0);
  const float a1 = getFloatPropertyOr(*this, dialNames().a1, kDefaultA1);
  if (!std::isfinite(a0) || !std::isfinite(a1)) return -1.0f;
  float theta = std::atan2(offset.y(), offset.x());
  // Whole turns up to a0 in one step, so a far-off a0 costs nothing.
  if (theta < a0) theta += kTwoPi * std::ceil((a0 - theta) / kTwoPi);
  if (theta >= a1) return -1.0f;
  return std::clamp((theta - a0) / (a1 - a0), 0.0f, 1.0f);
}

float Dial::_stepToAdjacentDetent(float x, int step) const
{
  const std::size_t n = detentValues.size();
  if (n == 0) return x;
  // Worked out in signed numbers, since the step can be negative: from detent 0, a step of -1
  // gives -1 and is clamped back to 0. Stepping stops at the ends and does not wrap.
  const long j = static_cast<long>(nearestDetent_(x)) + step;
  return detentValues[static_cast<std::size_t>(std::clamp(j, 0L, static_cast<long>(n - 1)))];
}

MessageList Dial::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  MessageList replies;
  EventStart start;
  // startEvent_ can end the event here; replies it has already added are still returned.
  if (!startEvent_(event, dc, replies, start)) return replies;

  const Rect b = getBounds();
  const Vec2 p = event.position;
  const bool inside = b.contains(p);
  // The press finds its place on the arc from the offset in grid units. Drags are measured in
  // pixels, so their speed does not depend on the size of the grid.
  const Vec2 grid = p - b.center();
  const Vec2 pixels = grid * coords.gridSizeInPixels;

  if (event.type == kDownEventType)
    press_(replies, start, event, grid, pixels);
  else if (event.type == kDragEventType)
    drag_(replies, start, event, pixels);
  else if (event.type == kUpEventType)
    release_(replies, start, event, inside);
  else if (event.type == kScrollEventType)
    wheel_(replies, start, event, dc);
  return replies;
}

void Dial::press_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 grid, Vec2 pixels)
{
  if (!startPress_(replies, start, event)) return;
  Value value = storedRealAsFloat_(start.param);
  const bool trigger = triggersPopup_();
  // Set for every press, including one with the command key, because the first drag takes its
  // movement from here.
  lastDragY = pixels.y();
  if (!(event.keyModifiers & kCommandModifier))
  {
    float t = _trackPositionToNormalValue(grid);
    // A miss gives -1 and leaves the value alone, so a press in the middle or in the gap starts a
    // drag from the current value.
    if (t >= 0.0f && t < 1.0f)
    {
      if (start.detentsOn) t = _quantizeNormalizedValue(t);
      setNormalizedParamValue(start.param, Value(t));
      // Read back from the store because the messages carry real units, while t is normalized.
      value = storedRealAsFloat_(start.param);
    }
    if (trigger)
    {
      startDelayedPopupOpen(replies, event);
      // The delayed popup is called off once a drag gets further than kPopupCancelDistance from
      // this point.
      popupPressPoint = pixels;
    }
  }
  // Also on a command press, so that its drags start from the value shown
  // rather than from where the last gesture left off.
  dragValue = clampToUnit(storedNormalized_(start.param));
  beginGesture_(replies, start.address, value);
}

void Dial::drag_(MessageList& replies, const EventStart& start, const GUIEvent& event, Vec2 pixels)
{
  if (!gestureInProgress) return;
  // Movement is taken from the last event and not from the press, so pressing or letting go of
  // shift during a drag changes the speed from there on without making the value jump.
  const float dy = pixels.y() - lastDragY;
  lastDragY = pixels.y();
  if (dy != 0.0f)
  {
    const bool fine = event.keyModifiers & kShiftModifier;
    const float d = dy * -kDragPerPixel * (fine ? 0.1f : 1.0f);
    // A message goes out only when the stored value has changed; movement that stays on the same
    // detent sends nothing.
    if (storeIfChanged_(start.param, dragBy_(d, fine, start.detentsOn)))
      replies.emplace_back(start.address, storedRealAsFloat_(start.param), kGestureValueFlag);
  }
  // Measured from the press and not from the last event, so a slow drift also adds up and cancels
  // the popup.
  const Vec2 moved = pixels - popupPressPoint;
  if (triggersPopup_() && std::hypot(moved.x(), moved.y()) > kPopupCancelDistance) cancelDelayedPopupOpen(replies);
}

void Dial::release_(MessageList& replies, const EventStart& start, const GUIEvent& event, bool inside)
{
  // Comes before endGesture_, so that the gesture's last message carries the value after a return
  // to the default.
  releaseToDefault_(start, event);
  endGesture_(replies, start.address, storedRealAsFloat_(start.param));
  if (!triggersPopup_()) return;
  if (asksForPopup_(event) && inside)
    doImmediatePopupOpen(replies, event);
  else
    cancelDelayedPopupOpen(replies);
}

void Dial::wheel_(MessageList& replies, const EventStart& start, const GUIEvent& event, const DrawContext& dc)
{
  const float delta = event.delta.y();
  // A delta that is infinite or not a number would otherwise stay in dragValue and spoil the
  // events after it.
  if (delta == 0.0f || !std::isfinite(delta)) return;
  // Only the first wheel event of a series reads the store. Later ones build on dragValue, which
  // can hold movement too small to show in the stored value.
  if (!scrollActive)
  {
    scrollActive = true;
    dragValue = clampToUnit(storedNormalized_(start.param));
    scrollAccumulator = 0.0f;
  }
  // Every wheel event restarts the wait, so the gesture ends 125 ms after
  // the last one.
  armScrollTimer_(kWheelGestureMs);

  const bool fine = event.keyModifiers & kShiftModifier;
  const bool reverse = drawingTheme(dc).getBoolProperty(controlNames().reverseDialScroll);
  // The device's inversion and the view's setting cancel out: the sign is kept if both or neither
  // are on, and turned if just one is.
  const float signedDelta = event.isInverted == reverse ? delta : -delta;
  // With detents on, the 0.02 counts only for fine scrolling, which moves 0.002 per unit; stepping
  // uses just the sign.
  const float amount = (start.detentsOn ? 0.02f : 0.01f) * signedDelta;
  float value;
  if (!start.detentsOn || fine)
  {
    dragValue = clampToUnit(dragValue + amount * (fine ? 0.1f : 1.0f));
    value = dragValue;
  }
  else
  {
    // One detent per wheel unit, or per 10 units of a trackpad's precise
    // deltas; the remainder waits for the next event.
    const float perStep = event.isPrecise ? 10.0f : 1.0f;
    // Takes the size from the delta and the direction from amount. Three precise deltas of 4 add
    // up to 12: the third makes one step and leaves 2.
    scrollAccumulator += std::copysign(std::fabs(delta), amount);
    value = dragValue;
    const float pending = std::fabs(scrollAccumulator);
    if (pending >= perStep)
    {
      const int step = scrollAccumulator > 0.0f ? 1 : -1;
      const float steps = std::floor(pending / perStep);
      scrollAccumulator = static_cast<float>(step) * std::fmod(pending, perStep);
      // More steps than detents end at the same detent.
      const std::size_t limit = std::max<std::size_t>(detentValues.size(), 1);
      // Compared as floats before the cast, because a number too large for size_t cannot be
      // converted.
      const std::size_t moves = steps >= static_cast<float>(limit) ? limit : static_cast<std::size_t>(steps);
      for (std::size_t i = 0; i < moves; ++i) value = _stepToAdjacentDetent(value, step);
    }
    dragValue = value;
  }

  if (!storeIfChanged_(start.param, value)) return;
  const Value real = storedRealAsFloat_(start.param);
  // A gesture starts only with the first wheel event that changes the stored value, so scrolling
  // against the end of the range starts none. If one is already running, the value joins it.
  if (gestureInProgress)
    replies.emplace_back(start.address, real, kGestureValueFlag);
  else
    beginGesture_(replies, start.address, real);
}

Value Dial::wheelEndValue_(const Path& param) const
{
  return params.getRealValueAtPath(param);
}

void Dial::onScrollEnded_()
{
  // The next wheel event will take its starting value from the store again.
  scrollActive = false;
}

void Dial::processPublishedSignal(Value samples, Symbol signalName)
{
  if (samples.getType() != Value::kFloatArrayType) return;
  // Signals arrive in real units and are kept normalized; without a projection for the parameter
  // they are dropped.
  const Projection* toNormalized = paramToNormalized_();
  if (!toNormalized) return;
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t count = samples.getFloatArraySize();

  // Every path in here returns, so a scope signal never reaches the modulated value below.
  if (scopeSignalName != Symbol() && signalName == scopeSignalName)
  {
    if (scopeVoices == 0) return;
    if (scope.take(floats, count, scopeVoices, *toNormalized) && animSignals) setDirty(true);
    return;
  }

  if (count == 0) return;
  const float m = (*toNormalized)(floats[0]);
  // Compared with the last value accepted and not the last one received, so a slow drift gets
  // through once it adds up to more than 0.0001. The value is kept even when animation is off;
  // only the redraw depends on that.
  if (std::isfinite(m) && std::fabs(modulatedValue - m) > 0.0001f)
  {
    modulatedValue = m;
    if (animLfos) setDirty(true);
  }
}

void Dial::draw(DrawContext dc)
{
  const ControlNames& n = controlNames();
  const DialNames& dn = dialNames();
  NVGcontext* vg = dc.vg;
  const PropertyTree& theme = drawingTheme(dc);
  const Path param = paramPath_();

  // Registers a plain 0 to 1 description, so that the lookup below has something to dereference
  // and later draws find it in place.
  if (!params.getDescription(param))
  {
    const TextFragment name = param.toText();
    std::printf("warning: no param %s for Dial\n", name.getText());
    PropertyTree description;
    description.properties[dn.name] = Value(name);
    description.properties[dn.range] = Value({0.0f, 1.0f});
    description.properties[dn.realDefault] = Value(0.0f);
    setParameterInfo(params, param, description);
  }
  const PropertyTree& description = *params.getDescription(param);
  const float real = params.getRealFloatValueAtPath(param);
  if (std::isnan(real)) std::fputs("nan\v", stdout);

  const bool enabled = getBoolPropertyWithDefault(n.enabled, true);
  const float opacity = getFloatPropertyOr(*this, n.opacity, 1.0f) * (enabled ? 1.0f : 0.25f);
  const float fillOpacity =
      hasProperty(n.fillOpacity) ? getFloatProperty(n.fillOpacity) : getDrawingFloatOr(dc, dn.dialFillOpacity, 1.0f);
  const float size = getFloatPropertyOr(*this, dn.size, 1.0f);
  const float f = getFloatPropertyOr(*this, n.featureScale, 1.0f);
  const float textSize =
      hasProperty(dn.textSize) ? getFloatProperty(dn.textSize) : getDrawingFloatOr(dc, dn.dialTextSize, 0.0f);
  const float a0 = getFloatPropertyOr(*this, dn.a0, kDefaultA0);
  const float a1 = getFloatPropertyOr(*this, dn.a1, kDefaultA1);

  const NVGcolor mark = scaleAlpha(colorFromValue(theme.getProperty(n.mark)), opacity);
  const NVGcolor shadow = scaleAlpha(colorFromValue(theme.getProperty(n.shadow)), opacity);
  const NVGcolor insetShadow = scaleAlpha(firstDrawingColor(dc, {dn.insetShadow, n.mark}), opacity);
  const NVGcolor textColor = scaleAlpha(ownOrViewColor(*this, theme, n.dialTextColor), opacity);
  const NVGcolor hilightColor = resolveColorProperty(dn.hilightColor, theme, nvgRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
  const NVGcolor fill = scaleAlpha(resolveColorProperty(n.color, theme, NVGcolor{}), fillOpacity * opacity);
  const NVGcolor indicatorColor = resolveColorProperty(n.indicator, theme, NVGcolor{});
  const NVGcolor indicator = scaleAlpha(indicatorColor, opacity);
  const NVGcolor track = ownOrViewColor(*this, theme, getBoolProperty(dn.opaqueBg) ? dn.opaqueDialBg : n.track);

  // Radii and line widths come from the grid size cut to whole pixels: a grid of 60.7 counts as 60
  // and gives R = 45 at size 1. The centre further down uses the exact size instead.
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const float R = 0.75f * size * g;
  const float w = g * f / 64.0f;
  const float hairline = g * f / 32.0f;
  const float t = getDrawingFloatOr(dc, dn.dialShadowThickness, 0.03125f) * g * f;
  const float tickWidth = g * f / 128.0f;
  const float tickInner = R + 2.0f * w;
  // At size 1 a tick starts 2w outside the arc and is 3w + 1.7w - 2w = 2.7w long; larger dials get
  // longer ticks.
  const float tickOuter = R + 3.0f * w + 2.0f * w * (size - 0.15f);

  // Values outside 0..1 (a value the view set beyond the range) are drawn
  // at the ends of the arc.
  const float v = enabled ? clampToUnit(storedNormalized_(param)) : 0.0f;
  const float s = a1 - a0;
  const float valueAngle = a0 + v * s;
  float sectorStart = a0;
  float sectorEnd = valueAngle;
  // A bipolar dial fills from the middle of the arc to the value. The two ends are ordered so that
  // the sector runs clockwise on either side: at v = 0.25 it goes from the value to the middle. At
  // 0.5 it is empty.
  if (getBoolProperty(dn.bipolar))
  {
    const float mid = a0 + s * 0.5f;
    sectorStart = v > 0.5f ? mid : valueAngle;
    sectorEnd = v > 0.5f ? valueAngle : mid;
  }
  // True when the ends meet after whole turns, as with 0 and 2π. The default ends are 3π/4 and 0
  // after reduction, so they are not a circle.
  const bool fullCircle = std::fabs(std::fmod(a0, kTwoPi) - std::fmod(a1, kTwoPi)) < 0.01f;

  // The centre of the exact rectangle, in the space the view moved to its
  // whole-pixel corner.
  const float exactGrid = dc.coords.gridSizeInPixels;
  const Rect b = getBounds();
  const Vec2 exactCorner = b.topLeft() * exactGrid + dc.coords.origin;
  // Only the fraction of the corner is added, because the view has already moved by the whole
  // pixels: a corner at 10.4 leaves 0.4.
  const Vec2 centre = (exactCorner - Vec2(exactCorner.getIntPart())) + b.size() * (exactGrid * 0.5f) +
                      Vec2(getProperty(dn.centerAdjust)) * g;

  // Everything up to nvgRestore is drawn about the dial's centre. drawReadout_ moves and scales
  // this space without putting it back, so it must stay the last thing drawn before the restore.
  nvgSave(vg);
  nvgTranslate(vg, centre.x(), centre.y());

  const bool hilight = fullCircle && getBoolProperty(dn.hilight);
  const bool valueSector = enabled && sectorEnd - sectorStart > 0.01f;
  // Whatever this lambda reads must also go into the key below; otherwise a kept face would still
  // be shown after that input had changed.
  auto drawFace = [&] {
    if (fullCircle)
    {
      nvgBeginPath(vg);
      nvgCircle(vg, 0.0f, 0.0f, R);
      nvgFillColor(vg, track);
      nvgFill(vg);
      if (hilight)
      {
        nvgBeginPath(vg);
        // The middle of the stroke: half the hairline on each side puts the ring's inner edge at R
        // + w / 2, which is also the middle of the outline.
        nvgCircle(vg, 0.0f, 0.0f, R + hairline * 0.5f + w * 0.5f);
        nvgStrokeWidth(vg, hairline);
        nvgStrokeColor(vg, hilightColor);
        nvgStroke(vg);
      }
    }
    else
    {
      sectorPath(vg, R, a0, a1);
      nvgFillColor(vg, track);
      nvgFill(vg);
    }
    if (valueSector)
    {
      sectorPath(vg, R, sectorStart, sectorEnd);
      nvgFillPaint(vg, nvgLinearGradient(vg, 0.0f, -R, 0.0f, R, fill, fill));
      nvgFill(vg);
    }
  };
  if (keepsFace)
  {
    // The fills reach R, the highlight ring R + hairline + w / 2 from the
    // centre; outside the box of that (and a pixel of their edges) nothing
    // is drawn, so nothing there needs to be compared or kept.
    const float reach = R + hairline + w + 2.0f;
    auto faceRegion = [vg, reach] {
      const NVGtargetRegion whole = mnvgTargetRegion(vg);
      // Elements 4 and 5 of the transform are its translation, which here is the dial's centre in
      // device pixels.
      return regionPart(whole, whole.xform[4] - reach, whole.xform[5] - reach, whole.xform[4] + reach,
                        whole.xform[5] + reach);
    };
    const NVGtargetRegion region = faceRegion();
    FaceNumbers key;
    key.add(region);
    key.add({fullCircle ? 1.0f : 0.0f, hilight ? 1.0f : 0.0f, valueSector ? 1.0f : 0.0f, R, hairline, w, a0, a1,
             sectorStart, sectorEnd});
    key.add(track);
    key.add(hilightColor);
    key.add(fill);
    drawKeptFace_(vg, region, key.numbers, drawFace, faceRegion);
  }
  else
  {
    // Cleared so that the flag does not go on reporting an earlier draw.
    drewKeptFace_ = false;
    drawFace();
  }

  if (enabled)
  {
    // Once the scope has data, its trace takes the place of the needle.
    if (viewSwitchOn(dc, n.animSignals) && scope.buffersReady && scopeVoices != 0)
    {
      drawScopeTrace_(vg, {g, f, size, a0, a1, opacity, indicatorColor});
    }
    else
    {
      const bool followsSignal = viewSwitchOn(dc, n.animLfos) && hasProperty(n.signalName);
      // The modulated value is not clamped, so this angle can lie beyond the arc; the clipping in
      // drawNeedle_ deals with that.
      drawNeedle_(vg, followsSignal ? a0 + modulatedValue * s : valueAngle, a0, a1, R, g * f / 96.0f, indicator);
    }
  }

  // Drawn after the sector and the needle so that it lies on top of them.
  drawShadowArc(vg, a0, a1, R, R - t, insetShadow, 0.25f);
  if (getBoolPropertyWithDefault(dn.outline, true))
  {
    nvgBeginPath(vg);
    nvgArc(vg, 0.0f, 0.0f, R + w * 0.5f, a0, a1, NVG_CW);
    nvgStrokeWidth(vg, w);
    nvgStrokeColor(vg, mark);
    nvgStroke(vg);
    drawShadowArc(vg, a0, a1, R, R - t * 0.5f, shadow, 0.25f);
  }

  const int ticks = getIntProperty(dn.ticks);
  if (ticks > 0)
  {
    nvgBeginPath(vg);
    for (int i = 0; i < ticks; ++i)
    {
      // A single tick sits at the start of the arc, as the spacing would divide by zero. Five
      // ticks lie a quarter of the arc apart, with one on each end.
      const float angle = ticks == 1 ? a0 : a0 + static_cast<float>(i) * s / static_cast<float>(ticks - 1);
      const Vec2 inner = polar(tickInner, angle);
      const Vec2 outer = polar(tickOuter, angle);
      nvgMoveTo(vg, inner.x(), inner.y());
      nvgLineTo(vg, outer.x(), outer.y());
    }
    nvgStrokeWidth(vg, tickWidth);
    nvgStrokeColor(vg, mark);
    nvgStroke(vg);
  }

  if (hasProperty(n.detents))
  {
    const Projection* toNormalized = toNormalized_(param);
    for (float detent : getFloatVectorProperty(n.detents))
    {
      // Detents are given in real units where the parameter has a projection, otherwise as
      // normalized positions. Those that do not map to a finite number are left out.
      const float p = toNormalized ? (*toNormalized)(detent) : detent;
      if (!std::isfinite(p)) continue;
      const Vec2 inner = polar(tickInner, a0 + p * s);
      const Vec2 outer = polar(tickOuter, a0 + p * s);
      nvgBeginPath(vg);
      nvgMoveTo(vg, inner.x(), inner.y());
      nvgLineTo(vg, outer.x(), outer.y());
      nvgStrokeColor(vg, mark);
      nvgStrokeWidth(vg, tickWidth);
      nvgStroke(vg);
    }
  }

  if (enabled && getBoolPropertyWithDefault(n.drawNumber, true) && viewSwitchOn(dc, dn.drawDialNumbers))
    drawReadout_(dc, description, real, R, 0.25f * g * textSize, textColor);

  nvgRestore(vg);

  // Comes after the restore, since the badge is placed by the widget's own rectangle and not about
  // the dial's centre.
  if (getBoolProperty(n.locked))
    drawLockBadge(dc, localPixelRect(dc, *this), lockBadgeTrigger.pressed && lockBadgeTrigger.over);
}

// Draws the face, or puts back a kept copy of it. The first draw with a new key only remembers the
// key; the second also copies the background before drawing and the result after it; from the
// third on, the copy is written if the pixels underneath are still the same. An empty region is
// simply drawn.
template <typename DrawFace, typename FaceRegion>
void Dial::drawKeptFace_(NVGcontext* vg, const NVGtargetRegion& region, const KeptFace::Key& key, DrawFace&& drawFace,
                         FaceRegion&& faceRegion)
{
  const bool keepable = region.width > 0;
  // The order matters: the sizes are compared before regionHolds reads the kept pixels. The
  // background has to match too, because the copy already contains it blended with the face.
  drewKeptFace_ = keepable && face_.valid && face_.key == key && face_.width == region.width &&
                  face_.height == region.height && regionHolds(region, face_.under);
  if (drewKeptFace_)
  {
    writeRegion(region, face_.face);
    // The pixels were written without going through the context's own drawing, so it is told which
    // ones changed.
    mnvgTargetRegionWritten(vg, region);
    return;
  }
  // Kept from the second draw with the same numbers on, so that a dial
  // turned every frame copies nothing.
  const bool keep = keepable && face_.lastKeySet && face_.lastKey == key;
  face_.lastKey = key;
  face_.lastKeySet = true;
  // The buffers are about to be overwritten or to go out of date, so the copy counts as valid
  // again only after both parts and the key are in place.
  face_.valid = false;
  if (keep) copyRegion(region, face_.under);
  drawFace();
  if (!keep) return;
  copyRegion(faceRegion(), face_.face);
  face_.key = key;
  face_.width = region.width;
  face_.height = region.height;
  face_.valid = true;
}

void Dial::drawNeedle_(NVGcontext* vg, float angle, float a0, float a1, float R, float h, NVGcolor color) const
{
  const bool clip = getBoolPropertyWithDefault(dialNames().clipIndicator, true);
  // Within 45° of an end, the needle reaches at most 0.71R to the side plus a little for its
  // width, so a clip rectangle this long cuts it only at the end of the arc.
  const float L = R * (1.0f + 0.7071068f);
  nvgSave(vg);
  // Near an end of the arc the needle is clipped to the arc's side of that
  // end, so it never shows past it.
  if (angle < a0 + kPi * 0.25f)
  {
    nvgRotate(vg, a0);
    // The clip has to be set between the two rotations, while x still points along the end of the
    // arc. Positive y is then the clockwise side, where the arc lies; at the other end it is
    // negative y.
    if (clip) nvgIntersectScissor(vg, 0.0f, 0.0f, R, L);
    nvgRotate(vg, angle - a0);
  }
  else if (angle > a1 - kPi * 0.25f)
  {
    nvgRotate(vg, a1);
    if (clip) nvgIntersectScissor(vg, 0.0f, -L, R, L);
    nvgRotate(vg, angle - a1);
  }
  else
  {
    nvgRotate(vg, angle);
  }
  nvgBeginPath(vg);
  nvgMoveTo(vg, 0.0f, 0.0f);
  // The needle starts as a point at the centre, reaches its half-width h at distance h, and keeps
  // that width out to R.
  nvgLineTo(vg, h, -h);
  nvgLineTo(vg, R, -h);
  nvgLineTo(vg, R, h);
  nvgLineTo(vg, h, h);
  nvgClosePath(vg);
  nvgStrokeWidth(vg, 0.0f);
  nvgFillColor(vg, color);
  nvgFill(vg);
  nvgRestore(vg);
}

void Dial::drawReadout_(const DrawContext& dc, const PropertyTree& description, float real, float R, float th,
                        NVGcolor color) const
{
  const ControlNames& n = controlNames();
  const DialNames& dn = dialNames();
  NVGcontext* vg = dc.vg;
  const float u = 0.45f * th;

  // The limit is infinity_above if the description has one; otherwise it is the top of the range,
  // less a small allowance for rounding.
  const bool showsInfinity =
      description.getIntProperty(dn.maxinfinity) != 0 &&
      (description.hasProperty(dn.infinityAbove) ? real > description.getFloatProperty(dn.infinityAbove)
                                                 : real >= description.getIntervalProperty(dn.range).hi - 0.00001f);
  if (showsInfinity)
  {
    if (!dc.resources) return;
    const std::unique_ptr<VectorImage>& image = std::as_const(dc.resources->vectorImages)[dn.infinityImage];
    // The image is scaled by dividing by its width, so one without a positive width is not drawn.
    // No number is shown in its place.
    if (!image || !image->image || !(image->width > 0.0f)) return;
    nvgTranslate(vg, -0.25f * u, 0.1875f * R);
    const float scale = 3.5f * u / image->width;
    nvgScale(vg, scale, scale);
    nvgDrawSVG(vg, image->image, image->windings, &color, true);
    return;
  }

  TextFragment text;
  if (isList(description))
  {
    const int index = truncateToInt32(real);
    // An index outside the list leaves the text empty and draws nothing.
    if (index >= 0 && static_cast<std::size_t>(index) < listItems.size())
      text = listItems[static_cast<std::size_t>(index)];
  }
  else
  {
    const int decimals = description.getIntProperty(n.integerValues) != 0 ? 0 : getIntPropertyOr(*this, n.precision, 2);
    static const Symbol kDefaultFormat("default");
    text = textUtils::formatNumber(real, 2, decimals, false, kDefaultFormat);
  }
  const bool negative = text.lengthInBytes() > 0 && text.getText()[0] == '-';
  // A negative number starts further left, so that its digits stay roughly where those of a
  // positive one are. With th = 20, u is 9, and the text starts at -2.25 or, with a minus sign, at
  // -6.75.
  const float x = -0.25f * u - (negative ? 0.5f * u : 0.0f);
  const TextFragment font = hasProperty(n.font) ? getTextProperty(n.font) : TextFragment("brenlowsansexp");
  nvgFontFaceId(vg, fontHandleFor(dc, font));
  nvgFontSize(vg, th);
  nvgTextLetterSpacing(vg, 1.0f);
  nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
  nvgFillColor(vg, color);
  nvgText(vg, x, 0.125f * R, text.getText(), nullptr);
}

// Draws the trace alone, about the current origin, so the caller must already have moved that to
// the dial's centre. Unlike draw(), it does not fade a disabled dial.
void Dial::drawScopeTrace(const DrawContext& dc)
{
  const ControlNames& n = controlNames();
  const DialNames& dn = dialNames();
  drawScopeTrace_(dc.vg, {std::trunc(dc.coords.gridSizeInPixels), getFloatPropertyOr(*this, n.featureScale, 1.0f),
                          getFloatPropertyOr(*this, dn.size, 1.0f), getFloatPropertyOr(*this, dn.a0, kDefaultA0),
                          getFloatPropertyOr(*this, dn.a1, kDefaultA1), getFloatPropertyOr(*this, n.opacity, 1.0f),
                          resolveColorProperty(n.indicator, drawingTheme(dc), NVGcolor{})});
}

void Dial::drawScopeTrace_(NVGcontext* vg, const TraceLook& look)
{
  const ControlNames& n = controlNames();
  // The names are bound by position and must follow the order of TraceLook's members, as must the
  // lists that fill it.
  const auto [g, f, size, a0, a1, opacity, indicator] = look;
  const float s = a1 - a0;

  const int voices = _scopeDrawVoices(scopeVoices);
  int points = std::min(truncateToInt32(getFloatPropertyOr(*this, n.scopePoints, 128.0f)), ScopeHistory::kPoints);
  // At least two points, so that the division by points - 1 below is defined.
  if (points < 3) points = 2;
  // The radial distance between points, chosen so that the last one falls on the dial's radius.
  // With g = 64, size 1 and 128 points it is 48 / 127, about 0.38 pixels.
  const float q = size * g * 0.75f / static_cast<float>(points - 1);
  const float minLength = g / 48.0f * f;
  nvgStrokeWidth(vg, 2.0f * q);

  // Each point's arc is worked out once; arcs that span more minimum
  // lengths are drawn in later, fainter passes.
  std::size_t count = 0;
  for (int voice = 0; voice < voices; ++voice)
  {
    if (!scope.copyNewest(voice, points)) continue;
    for (int j = 0; j < points; ++j)
    {
      const float r = static_cast<float>(j) * q;
      // Leaves out the centre, where the division by r further down would give huge or infinite
      // angles.
      if (r < 1.0f) continue;
      const float a = scope.minPoints[static_cast<std::size_t>(j)];
      const float b = scope.maxPoints[static_cast<std::size_t>(j)];
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      float lo = std::min(a0 + a * s, a0 + b * s);
      float hi = std::max(a0 + a * s, a0 + b * s);
      const float mid = (lo + hi) * 0.5f;
      // The angle that spans minLength at this radius: with g = 96 and f = 1 the length is 2
      // pixels, which at r = 40 is 0.05 radians. Narrower arcs are widened about their middle so
      // that they stay visible.
      const float m = minLength / r;
      if (hi - lo < m)
      {
        lo = mid - m * 0.5f;
        hi = mid + m * 0.5f;
      }
      // This close to the centre, m is more than 2 radians, so the widened arc is held to one
      // radian on each side.
      if (r < minLength * 0.5f)
      {
        lo = std::clamp(lo, mid - 1.0f, mid + 1.0f);
        hi = std::clamp(hi, mid - 1.0f, mid + 1.0f);
      }
      lo = std::max(a0, std::min(lo, a1));
      hi = std::max(a0, std::min(hi, a1));
      // The pass is the number of minimum lengths in the arc, from 1 to 8, less one. A span of
      // 0.16 with m = 0.05 counts 3, so it goes in pass 2 and is drawn at a third of the opacity.
      scope.trace[count++] = {r, lo, hi, std::clamp(truncateToInt32((hi - lo) / m), 1, 8) - 1};
    }
  }
  // A path has a single stroke colour, so arcs of equal opacity are collected into one path; this
  // takes at most eight strokes however many points there are.
  for (int pass = 0; pass < 8; ++pass)
  {
    nvgStrokeColor(vg, scaleAlpha(indicator, opacity / static_cast<float>(pass + 1)));
    nvgBeginPath(vg);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i)
    {
      const ScopeHistory::TracePoint& arc = scope.trace[i];
      if (arc.pass != pass) continue;
      const Vec2 start = polar(arc.at, arc.lo);
      nvgMoveTo(vg, start.x(), start.y());
      nvgArc(vg, 0.0f, 0.0f, arc.at, arc.lo, arc.hi, NVG_CW);
      any = true;
    }
    if (any) nvgStroke(vg);
  }
}

int Dial::_scopeDrawVoices(int n) const
{
  return scopeVoicesToDraw_(n);
}
}  // namespace bl
