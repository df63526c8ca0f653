/*
 * Pointer gestures, wheel steps and messages become a parameter value, which is drawn as a partly
 * filled track with an optional signal marker or trace. dragValue is the shared state: edits move
 * it without snapping, the stored value is derived from it, and parameter messages bring it back
 * in line with the store. processGUIEvent hands each event to one handler, and changes are sent
 * within a gesture that a release, or a timer for the wheel, brings to an end. Published signals
 * change display state, not the parameter; setupParams chooses which signals are accepted.
 */
#include "LinearSlider.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"
#include "BLTextUtils.h"
#include "KTItemChooser.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct SliderNames
{
  Path trackHeight{"track_height"};
};

const SliderNames& sliderNames()
{
  static const SliderNames n;
  return n;
}

// How far a rounded end of radius r cuts into a vertical line that lies d
// from the end's straight part (d at or above r: not at all).
float roundedEndInset(float r, float d)
{
  // For r = 10 and d = 4, e is 6 and the result is 10 - sqrt(100 - 36) = 2. At d = 0 or below, the
  // cut is the whole radius.
  if (d >= r) return 0.0f;
  const float e = r - std::max(d, 0.0f);
  return r - std::sqrt(std::max(r * r - e * e, 0.0f));
}
}  // namespace

LinearSlider::LinearSlider(const WidgetProperties& properties) : ParamControl(properties, kMaxScopeVoices) {}

LinearSlider::~LinearSlider() = default;

void LinearSlider::handleMessage(Message message, MessageList* replies)
{
  // Worked out first, because the next line moves the message away.
  const bool setsParam = message.address.getSize() >= 2 && message.address[0] == kSetParamWord;
  Widget::handleMessage(std::move(message), replies);
  // Read from "param" whatever parameter the message set: a voice count for
  // the trace must not move the drag value.
  if (setsParam) dragValue = clampToUnit(storedNormalized_(paramPath_()));
}

void LinearSlider::setupParams()
{
  const ControlNames& n = controlNames();
  hasSignal = hasProperty(n.signalName);
  if (hasSignal) signalName = Symbol(getTextProperty(n.signalName));

  // Reset first, so a repeated setup with missing or unsuitable properties leaves the trace off. A
  // voice count outside the range is refused, not clamped.
  scopeVoices = 0;
  const int voices = truncateToInt32(getFloatProperty(n.scopeVoices));
  if (hasProperty(n.signalName2) && voices >= 1 && voices <= kMaxScopeVoices)
  {
    scopeVoices = voices;
    scopeSignalName = Symbol(getTextProperty(n.signalName2));
  }

  const Path param = paramPath_();
  // The signal choices above don't depend on the description, so they hold even when setup stops
  // here.
  if (!params.getDescription(param)) return;
  rebuildDetents_(param);
  Widget::setupParams();
}

int LinearSlider::liveVoices() const
{
  return scopeVoicesToDraw_(scopeVoices);
}

MessageList LinearSlider::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  // Read here, not in animate: a resting slider is not animated.
  reverseScroll = drawingTheme(dc).getIntProperty(controlNames().reverseDialScroll) != 0;
  MessageList replies;
  EventStart start;
  // Messages that startEvent_ has already added are returned even when the event goes no further.
  if (!startEvent_(event, dc, replies, start)) return replies;

  // A slider of no width has no track: every position is its start.
  const Rect b = getBounds();
  // A slider at x = 3 with width 4 gives 0.25 for a pointer at 4. The result is not limited here:
  // a pointer beyond the ends gives a value outside 0..1, which press_ clamps and drag_ uses for
  // differences.
  const float t = b.width() > 0.0f ? (event.position.x() - b.x()) / b.width() : 0.0f;
  const Vec2 pixels = (event.position - b.topLeft()) * coords.gridSizeInPixels;

  if (event.type == kDownEventType)
    press_(replies, start, event, t, pixels);
  else if (event.type == kDragEventType)
    drag_(replies, start, event, t, pixels);
  else if (event.type == kUpEventType)
    release_(replies, start, event);
  else if (event.type == kScrollEventType)
    wheel_(replies, start, event);
  return replies;
}

void LinearSlider::press_(MessageList& replies, const EventStart& start, const GUIEvent& event, float t, Vec2 pixels)
{
  if (!startPress_(replies, start, event)) return;
  Value value = storedRealAsFloat_(start.param);
  const bool trigger = triggersPopup_();
  // With the command modifier the press leaves the value alone and starts no popup delay, but the
  // gesture still begins, carrying the value already stored.
  if (!(event.keyModifiers & kCommandModifier))
  {
    dragValue = clampToUnit(t);
    // dragValue keeps the exact position while the snapped one is stored. With detents at 0.25 and
    // 0.5, a press at 0.3 stores 0.25, and later movement continues from 0.3.
    const float v = start.detentsOn ? _quantizeNormalizedValue(dragValue) : dragValue;
    setNormalizedParamValue(start.param, Value(v));
    // Read back after the store, so the gesture starts with the new real value.
    value = storedRealAsFloat_(start.param);
    if (trigger)
    {
      startDelayedPopupOpen(replies, event);
      popupPressPoint = pixels;
    }
  }
  // Set for every accepted press, command modifier included; otherwise the first drag would
  // measure from an older position.
  lastTrackPosition = t;
  beginGesture_(replies, start.address, value);
}

void LinearSlider::drag_(MessageList& replies, const EventStart& start, const GUIEvent& event, float t, Vec2 pixels)
{
  // Without a gesture, the last track position may belong to an earlier press.
  if (!gestureInProgress) return;
  if (t != lastTrackPosition)
  {
    const bool fine = event.keyModifiers & kShiftModifier;
    // Each step is scaled by itself, so pressing or letting go of Shift during a drag causes no
    // jump. A move of 0.2 of the width counts as 0.02 with Shift.
    const float d = (t - lastTrackPosition) * (fine ? 0.1f : 1.0f);
    lastTrackPosition = t;
    if (storeIfChanged_(start.param, dragBy_(d, fine, start.detentsOn)))
      replies.emplace_back(start.address, storedRealAsFloat_(start.param), kGestureValueFlag);
  }
  // Checked even when t is unchanged, because vertical movement counts too. The distance is
  // measured straight from the press point, so jitter around it doesn't add up.
  const Vec2 moved = pixels - popupPressPoint;
  if (triggersPopup_() && std::hypot(moved.x(), moved.y()) > kPopupCancelDistance) cancelDelayedPopupOpen(replies);
}

void LinearSlider::release_(MessageList& replies, const EventStart& start, const GUIEvent& event)
{
  // This comes before endGesture_, so that the closing value is read after any change made here.
  // dragValue is read again as well, or the next wheel step would start from the old position.
  if (releaseToDefault_(start, event)) dragValue = clampToUnit(storedNormalized_(start.param));
  endGesture_(replies, start.address, storedRealAsFloat_(start.param));
  if (!triggersPopup_()) return;
  // A release that doesn't ask for the popup cancels a pending one, so a short click doesn't open
  // it later.
  if (asksForPopup_(event))
    doImmediatePopupOpen(replies, event);
  else
    cancelDelayedPopupOpen(replies);
}

void LinearSlider::wheel_(MessageList& replies, const EventStart& start, const GUIEvent& event)
{
  const float delta = event.delta.y();
  if (delta == 0.0f || !std::isfinite(delta)) return;
  const bool fine = event.keyModifiers & kShiftModifier;
  // The sign is kept when both flags agree and flipped when just one is set, so an inverted event
  // under reversed scrolling counts as plain delta.
  const float signedDelta = event.isInverted == reverseScroll ? delta : -delta;
  // A delta of 1 moves the value by 0.04, by 0.004 with Shift, by 0.02 over detents and by 0.002
  // with both.
  const float amount = 0.04f * signedDelta * (fine ? 0.1f : 1.0f) * (start.detentsOn ? 0.5f : 1.0f);
  // Slow movement over detents gathers in the drag value until the nearest
  // detent changes.
  dragValue = clampToUnit(dragValue + amount);
  // Shift also turns the snapping off here, so a fine turn can store a value between detents.
  const float value = start.detentsOn && !fine ? _quantizeNormalizedValue(dragValue) : dragValue;
  // dragValue keeps its movement even when nothing is stored. The timer is left untouched then, so
  // turning within one detent doesn't prolong a gesture.
  if (!storeIfChanged_(start.param, value)) return;

  const Value real = storedRealAsFloat_(start.param);
  if (gestureInProgress)
  {
    // Inside a press the timer is stopped and stays so: the release ends
    // the gesture.
    scrollTimer.setStartDelay(kWheelGestureMs);
    replies.emplace_back(start.address, real, kGestureValueFlag);
    return;
  }
  // A wheel has no release, so the timer is armed to close the gesture begun here.
  armScrollTimer_(kWheelGestureMs);
  beginGesture_(replies, start.address, real);
}

Value LinearSlider::wheelEndValue_(const Path& param) const
{
  return storedRealAsFloat_(param);
}

void LinearSlider::processPublishedSignal(Value samples, Symbol name)
{
  if (samples.getType() != Value::kFloatArrayType || samples.getFloatArraySize() == 0) return;
  const Projection* toNormalized = paramToNormalized_();
  if (!toNormalized) return;
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t count = samples.getFloatArraySize();

  // Tested before the marker's signal: if both names are equal, the delivery goes to the trace
  // alone.
  if (scopeVoices > 0 && name == scopeSignalName)
  {
    // History is taken even while animSignals is off; just the redraw is withheld.
    if (scope.take(floats, count, scopeVoices, *toNormalized) && animSignals) setDirty(true);
    return;
  }
  if (!hasSignal || name != signalName) return;
  // The marker follows the last float of the delivery, the newest one.
  const float m = (*toNormalized)(floats[count - 1]);
  if (!std::isfinite(m)) return;
  // The comparison is with the last accepted value, so slow drift adds up: from 0.5, a move to
  // 0.50006 is dropped, but 0.50012 passes. The first finite value is accepted whatever it is.
  if (!signalSeen || std::fabs(m - modulatedValue) > 0.0001f)
  {
    modulatedValue = m;
    if (animLfos) setDirty(true);
  }
  signalSeen = true;
}

void LinearSlider::draw(DrawContext dc)
{
  const ControlNames& n = controlNames();
  const Path param = paramPath_();
  const PropertyTree* description = params.getDescription(param);
  if (!description) return;
  NVGcontext* vg = dc.vg;
  const PropertyTree& theme = drawingTheme(dc);

  const TextFragment font = hasProperty(n.font) ? getTextProperty(n.font) : TextFragment("brenlowsansexp");
  const int fontHandle = fontHandleFor(dc, font);
  // Values outside 0..1 (a value the view set beyond the range) fill the
  // whole track or none of it.
  const float normalized = clampToUnit(storedNormalized_(param));
  const float real = params.getRealFloatValueAtPath(param);
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const Rect local = localPixelRect(dc, *this);
  const float W = local.width();
  const float H = local.height();

  const float o = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const float fillOpacity = getFloatPropertyOr(*this, n.fillOpacity, 0.7f);
  const float f = getFloatPropertyOr(*this, n.featureScale, 1.0f);
  const bool enabled = getBoolPropertyWithDefault(n.enabled, true);
  // The marker and the trace use o directly, because they are drawn only while enabled.
  const float opacity = enabled ? o : o * 0.25f;

  const NVGcolor mark = scaleAlpha(colorFromValue(theme.getProperty(n.mark)), opacity);
  const NVGcolor shadow = scaleAlpha(colorFromValue(theme.getProperty(n.shadow)), opacity);
  const NVGcolor track = colorFromValue(theme.getProperty(n.track));
  const NVGcolor textColor = scaleAlpha(colorFromValue(theme.getProperty(n.dialTextColor)), opacity);
  const NVGcolor fill = scaleAlpha(resolveColorProperty(n.color, theme, NVGcolor{}), fillOpacity * opacity);

  const Path& trackHeight = sliderNames().trackHeight;
  const float th = hasProperty(trackHeight) ? getFloatProperty(trackHeight) * g : 0.5f * H;
  const float m = 0.015625f * g * f;
  // The outline is centred on trackRect's edge and inner starts where that stroke ends. With g =
  // 64, f = 1, W = 200, H = 32 and no track height set, m is 1 and th is 16: trackRect starts at
  // 0.5 with width 199, and inner at 1 with width 198.
  const Rect trackRect(m * 0.5f, (H - th) * 0.5f, W - m, th);
  const float trackRadius = th * 0.25f;
  const Rect inner(trackRect.x() + m * 0.5f, trackRect.y() + m * 0.5f, trackRect.width() - m, th - m);
  const float innerRadius = trackRadius - m * 0.5f;
  const float tx = trackRect.x();
  const float ty = trackRect.y();
  const float tw = trackRect.width();

  auto trackPath = [&] {
    nvgBeginPath(vg);
    nvgRoundedRect(vg, tx, ty, tw, th, trackRadius);
  };

  nvgSave(vg);
  trackPath();
  nvgFillColor(vg, track);
  nvgFill(vg);

  if (enabled && normalized * tw > 0.0f)
  {
    // A rounded left end and a straight edge at the value.
    nvgSave(vg);
    // The full track shape is filled through a clip as wide as the value. The inner save and
    // restore remove the clip before the marker and outline are drawn.
    nvgIntersectScissor(vg, tx, ty, normalized * tw, th);
    trackPath();
    nvgFillColor(vg, fill);
    nvgFill(vg);
    nvgRestore(vg);
  }

  if (enabled && hasSignal)
  {
    const NVGcolor indicator = resolveColorProperty(n.indicator, theme, NVGcolor{});
    nvgSave(vg);
    nvgIntersectScissor(vg, tx, ty, tw, th);
    if (viewSwitchOn(dc, n.animSignals) && scope.buffersReady && scopeVoices > 0)
    {
      drawScopeTrace(dc, inner, innerRadius, 2.0f * m, indicator, o);
    }
    else
    {
      // Until a first sample has arrived, or with the animation off, the marker rests at the
      // stored value.
      const float v = viewSwitchOn(dc, n.animLfos) && signalSeen ? modulatedValue : normalized;
      const float x = tx + clampToUnit(v) * tw;
      const float left = x - m;
      const float right = x + m;
      // Near an end the marker is shortened to follow the rounding. At value 0 its left edge lies
      // outside inner, the distance is negative and the cut is the whole radius.
      const float inset = roundedEndInset(innerRadius, std::min(left - inner.x(), inner.x() + inner.width() - right));
      nvgBeginPath(vg);
      nvgRect(vg, left, ty + inset, 2.0f * m, th - 2.0f * inset);
      nvgFillColor(vg, scaleAlpha(indicator, o));
      nvgFill(vg);
    }
    nvgRestore(vg);
  }

  // Rings shrinking inwards from the inner edge, fading as (1 - i/s)³.
  const float s = 0.03125f * g * f;
  nvgStrokeWidth(vg, 1.0f);
  if (s > 0.0f)
  {
    const Projection fade = projections::intervalMap({0.0f, s}, {0.25f, 0.0f}, projections::easeOutCubic);
    for (int i = 0; static_cast<float>(i) < s; ++i)
    {
      const float fi = static_cast<float>(i);
      const float alpha = shadow.a * fade(fi);
      const float w = inner.width() - 2.0f * fi;
      const float h = inner.height() - 2.0f * fi;
      // Later rings are both fainter and smaller, so the loop can stop at the first one that
      // fails.
      if (alpha < 0.01f || w <= 0.0f || h <= 0.0f) break;
      nvgBeginPath(vg);
      nvgRoundedRect(vg, inner.x() + fi, inner.y() + fi, w, h, std::max(innerRadius - fi, 0.0f));
      nvgStrokeColor(vg, nvgRGBAf(shadow.r, shadow.g, shadow.b, alpha));
      nvgStroke(vg);
    }
  }

  trackPath();
  nvgStrokeColor(vg, mark);
  nvgStrokeWidth(vg, m);
  nvgStroke(vg);

  const std::vector<float> detents = getFloatVectorProperty(n.detents);
  if (!detents.empty())
  {
    // Detents are real values and need the projection to find their place; without one they are
    // taken as already normalized.
    const Projection* toNormalized = toNormalized_(param);
    nvgStrokeColor(vg, mark);
    nvgStrokeWidth(vg, 0.0078125f * g * f);
    nvgBeginPath(vg);
    for (float detent : detents)
    {
      const float x = tx + (toNormalized ? (*toNormalized)(detent) : detent) * tw;
      if (!std::isfinite(x)) continue;
      // The ticks stand above the track, ending one m clear of the outline's outer edge.
      nvgMoveTo(vg, x, ty - 3.5f * m);
      nvgLineTo(vg, x, ty - 1.5f * m);
    }
    nvgStroke(vg);
  }

  if (enabled && getIntPropertyOr(*this, n.drawNumber, 1) != 0)
  {
    const int decimals =
        description->getIntProperty(n.integerValues) != 0 ? 0 : getIntPropertyOr(*this, n.precision, 2);
    static const Symbol kDefaultFormat("default");
    const TextFragment text = textUtils::formatNumber(real, 2, decimals, false, kDefaultFormat);
    nvgFontFaceId(vg, fontHandle);
    nvgFontSize(vg, 0.18f * g * f);
    nvgTextLetterSpacing(vg, 1.0f);
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFillColor(vg, textColor);
    nvgText(vg, tx + tw * 0.5f, ty + th * 0.5f, text.getText(), nullptr);
  }
  nvgRestore(vg);

  // Drawn after nvgRestore, so the badge doesn't inherit the font and stroke settings used above.
  // It looks pressed only while the pointer is still over it.
  if (getIntProperty(n.locked) != 0) drawLockBadge(dc, local, lockBadgeTrigger.pressed && lockBadgeTrigger.over);
}

// The history is drawn as horizontal bars, one row per point and voice, each reaching from that
// point's minimum to its maximum. Bars are first gathered in scope.trace, then stroked in four
// passes by width. The stroke settings changed here are undone by the caller's nvgRestore, and its
// scissor keeps the bars inside the track.
void LinearSlider::drawScopeTrace(const DrawContext& dc, const Rect& r, float cornerRadius, float minWidth,
                                  NVGcolor color, float opacity)
{
  NVGcontext* vg = dc.vg;
  const int voices = liveVoices();
  int points =
      std::min(truncateToInt32(getFloatPropertyOr(*this, controlNames().scopePoints, 128.0f)), ScopeHistory::kPoints);
  // At least two points are needed, because the step divides by points - 1.
  if (points < 3) points = 2;
  const float step = r.height() / static_cast<float>(points - 1);
  const float bottom = r.y() + r.height();
  // Strokes are twice as thick as the row spacing, so neighbouring rows overlap and the trace has
  // no gaps.
  nvgStrokeWidth(vg, 2.0f * step);

  // Each point's stroke is worked out once; wider strokes go to later
  // passes, drawn fainter, so the trace keeps a similar brightness whatever
  // the spread.
  std::size_t count = 0;
  for (int voice = 0; voice < voices; ++voice)
  {
    if (!scope.copyNewest(voice, points)) continue;
    for (int i = 0; i < points; ++i)
    {
      const float a = scope.minPoints[static_cast<std::size_t>(i)];
      const float b = scope.maxPoints[static_cast<std::size_t>(i)];
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      const float xa = r.x() + a * r.width();
      const float xb = r.x() + b * r.width();
      float lo = std::min(xa, xb);
      float hi = std::max(xa, xb);
      // A steady signal has equal minimum and maximum and would vanish; the bar is widened around
      // its middle instead.
      if (hi - lo < minWidth)
      {
        lo = (xa + xb) * 0.5f - minWidth * 0.5f;
        hi = (xa + xb) * 0.5f + minWidth * 0.5f;
      }
      // The oldest point at the bottom edge, the newest at the top.
      const float y = bottom - static_cast<float>(i) * step;
      const float inset = roundedEndInset(cornerRadius, std::min(y - step - r.y(), bottom - (y + step)));
      const float left = r.x() + inset;
      const float right = r.x() + r.width() - inset;
      // Bars are held within the rounded ends. One that lies wholly beyond an end shrinks to zero
      // length there.
      lo = std::max(left, std::min(lo, right));
      hi = std::max(left, std::min(hi, right));
      // With minWidth 2, a spread of 5 gives 2 and goes to pass 1, while 9 gives 4 and goes to
      // pass 3. scope.trace needs room for voices times points entries.
      scope.trace[count++] = {y, lo, hi, std::clamp(truncateToInt32((hi - lo) / minWidth), 1, 4) - 1};
    }
  }
  for (int pass = 0; pass < 4; ++pass)
  {
    // At opacity 1 the four passes have alpha factors of about 1, 0.71, 0.58 and 0.5.
    nvgStrokeColor(vg, scaleAlpha(color, std::sqrt(opacity / static_cast<float>(pass + 1))));
    nvgBeginPath(vg);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i)
    {
      const ScopeHistory::TracePoint& row = scope.trace[i];
      if (row.pass != pass) continue;
      nvgMoveTo(vg, row.lo, row.at);
      nvgLineTo(vg, row.hi, row.at);
      any = true;
    }
    if (any) nvgStroke(vg);
  }
}
}  // namespace bl
