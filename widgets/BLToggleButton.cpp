/*
 * Draws a square that shows whether a parameter is on, and flips the parameter on release. An
 * event goes first to the lock badge when the button is locked, then to the press logic, which
 * also feeds the popup trigger when "trigger_popup" is set; a release that the trigger consumes
 * does not toggle. While a press is held for the popup, animate adds up its time, and
 * processGUIEvent has to wake the frames for that. Draw takes the on state from params and the
 * press state from the members.
 */
#include "BLToggleButton.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
struct ToggleNames
{
  Path param{"param"};
  Path triggerPopup{"trigger_popup"};
  Path popup{"popup"};
  Path locked{"locked"};
  Path size{"size"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path color2{"color2"};
  Path setParam{"set_param"};
  Path ack{"ack"};
  Path mark{"mark"};
  Path track{"track"};
  Path insetShadow{"inset_shadow"};
};

const ToggleNames& toggleNames()
{
  static const ToggleNames n;
  return n;
}
}  // namespace

// Runs only while frames are awake: it puts itself to rest when no popup press is active, and the
// wakeFrames call in processGUIEvent starts it again.
MessageList ToggleButton::animate(int elapsedMs, DrawContext)
{
  // Only a held press, which a press event starts, counts time.
  if (popupTrigger.active)
    popupTrigger.elapsedMs += static_cast<float>(elapsedMs);
  else
    restUntilWoken();
  return {};
}

ToggleButton::Look ToggleButton::readLook(const DrawContext& dc) const
{
  const ToggleNames& n = toggleNames();
  const PropertyTree& theme = drawingTheme(dc);
  Look look;
  look.param = paramPath_.from(properties[n.param]);
  look.triggerPopup = getIntProperty(n.triggerPopup) != 0;
  if (hasProperty(n.popup)) look.popup = getTextProperty(n.popup);
  look.locked = getIntProperty(n.locked) != 0;
  look.size = getFloatPropertyOr(*this, n.size, look.size);
  look.common = readCommonLook(*this);
  const float alpha = look.common.alpha();
  // The face colour takes three quarters of the common alpha, so at full opacity an opaque "color"
  // ends at 0.75.
  look.color = scaleAlpha(resolveColorProperty(n.color, theme, NVGcolor{}), 0.75f * alpha);
  look.indicator = scaleAlpha(resolveColorProperty(n.indicator, theme, NVGcolor{}), alpha);
  // Without "color2" the gradient's top lies three quarters of the way from color to indicator. At
  // full opacity, alphas of 0.75 and 1 blend to 0.9375.
  look.color2 =
      scaleAlpha(resolveColorProperty(n.color2, theme, nvgLerpRGBA(look.color, look.indicator, 0.75f)), alpha);
  return look;
}

// The caller must pass a parameter path that is not empty. A value of exactly 0.5 counts as off
// and becomes 1, matching the test in draw.
void ToggleButton::toggle_(const Path& param, float normalized, MessageList& replies)
{
  // A float, so that the store converts it through the parameter's
  // projection.
  setNormalizedParamValue(param, Value(normalized > 0.5f ? 0.0f : 1.0f));
  // The value is read back after the store has converted it, so the message carries the real value
  // and not the normalized 0 or 1. Both gesture flags go on this one message, since a toggle
  // begins and ends at once.
  replies.emplace_back(Path(toggleNames().setParam, param), Value(params.getRealFloatValueAtPath(param)),
                       kMsgGestureStart | kMsgGestureEnd);
}

MessageList ToggleButton::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  const Look look = readLook(dc);
  const Path& param = look.param;
  // Taken before the event is handled, so toggle_ flips the value that held when the release
  // arrived.
  const float normalized = params.getNormalizedFloatValueAtPath(param);
  MessageList replies;
  if (!look.common.enabled)
  {
    // Answering "ack" alone leaves the parameter, the badge and the popup trigger untouched.
    replies.emplace_back(toggleNames().ack);
    return replies;
  }
  const bool inside = getBounds().contains(event.position);
  const bool before = pressed;
  const bool triggerPopup = look.triggerPopup;
  const TextFragment& popup = look.popup;

  // The badge comes before the button's own press logic. An event it takes ends here, so pressing
  // the badge neither presses nor toggles the button; an event it declines carries on below.
  if (look.locked && lockBadgeTrigger.processEvent(*this, replies, dc, event, popup))
  {
    setDirty(true);
    return replies;
  }

  // The popup trigger measures its 3-unit movement limit in pixels.
  const Vec2 pixels = event.position * coords.gridSizeInPixels;
  if (event.type == kDownEventType)
  {
    pressed = true;
    if (inside) replies.emplace_back(toggleNames().ack);
    if (triggerPopup) popupTrigger.onDown(*this, replies, event, pixels, popup);
    // animate may have put the frames to rest, and without this the held time would not grow.
    if (popupTrigger.active) wakeFrames();
  }
  else if (event.type == kUpEventType)
  {
    pressed = false;
    // The trigger must see the release before the toggle is decided, because its answer says
    // whether the release is already used up.
    const bool consumed = triggerPopup && popupTrigger.onUp(*this, replies, event, inside, popup);
    // Without a parameter there is nothing to toggle, and a "set_param"
    // with no path would address nothing.
    if (inside && !consumed && !param.empty()) toggle_(param, normalized, replies);
  }
  else if (event.type == kDragEventType)
  {
    // Leaving the bounds lifts the press and coming back restores it, so the highlight follows the
    // pointer.
    pressed = inside;
    if (triggerPopup) popupTrigger.onDrag(replies, pixels);
  }
  if (pressed != before) setDirty(true);
  return replies;
}

void ToggleButton::draw(DrawContext dc)
{
  const ToggleNames& n = toggleNames();
  const Look look = readLook(dc);
  NVGcontext* vg = dc.vg;
  const float g = std::trunc(dc.coords.gridSizeInPixels);
  const Rect local = localPixelRect(dc, *this);
  const float alpha = look.common.alpha();
  // The common alpha is already in this colour, so the outline and the press highlight below dim
  // with the button.
  const NVGcolor mark = scaleAlpha(getDrawingColorOr(dc, n.mark, NVGcolor{}), alpha);

  const float s = look.size * g;
  Rect square(0, 0, s, s);
  square.setCenter(local.center());
  // A disabled button is drawn as off whatever the parameter holds.
  const bool on = look.common.enabled && params.getNormalizedFloatValueAtPath(look.param) > 0.5f;
  nvgBeginPath(vg);
  nvgRect(vg, square.x(), square.y(), square.width(), square.height());
  if (on)
  {
    fillVerticalGradient(vg, square.top(), square.bottom(), look.color2, look.color);
  }
  else
  {
    nvgFillColor(vg, getDrawingColorOr(dc, n.track, NVGcolor{}));
    nvgFill(vg);
  }
  if (look.common.enabled && pressed) fillRect(vg, square, scaleAlpha(mark, 0.2f));
  strokeRect(vg, square, mark, g / 64.0f);
  const NVGcolor shadow = scaleAlpha(firstDrawingColor(dc, {n.insetShadow, n.mark}), alpha);
  // A face of any real size casts a few strokes (3 at the largest grid
  // size, 36 for a face a whole unit wide); the bound keeps an absurd
  // "size" from stalling the frame.
  constexpr int kMaxShadowStrokes = 256;
  // The inset is negative, so the larger value is the one nearer zero: a face of 50 pixels gives
  // -7.5, cut to -7, and one of 2000 gives -300, held at -256.
  const int inset = std::max(truncateToInt32(-0.15f * s), -kMaxShadowStrokes);
  drawShadowRect(vg, shrink(square, g / 128.0f), inset, shadow, 0.375f);

  // Drawn last so that the badge lies over the face and its shadow.
  if (look.locked) drawLockBadge(dc, local, lockBadgeTrigger.pressed && lockBadgeTrigger.over);
}
}  // namespace bl
