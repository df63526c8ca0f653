/*
 * Turns presses and drags over a row of steps into parameter messages, and paints the row from the
 * stored values. The press settles the axis and the new on/off state once; drag events paint that
 * same state and the release closes the gesture. Drags and releases outside a gesture send
 * nothing. Events and drawing meet in the parameter store, which they reach through the same
 * cached paths.
 */
#include "MultiButton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "BLTextUtils.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
// Property names and the message verb as ready-made paths, so that events and frames don't build
// them from text.
struct MultiButtonNames
{
  Path setParam{"set_param"};
  // Indexed by Axis, so the order must stay pulse, accent, tie.
  std::array<Path, MultiButton::kAxes> rows{Path("param"), Path("accent_param"), Path("tie_param")};
  Path numButtons{"num_buttons"};
  Path opacity{"opacity"};
  Path color{"color"};
  Path color2{"color2"};
  Path indicator{"indicator"};
  Path accent{"accent"};
  Path mark{"mark"};
  Path insetShadow{"inset_shadow"};
  Path track{"track"};
  Path seqTrack{"seq_track"};
  Path seqButtonTrack{"seq_button_track"};
};

const MultiButtonNames& buttonNames()
{
  // Built on the first call rather than during static initialization, whose order across source
  // files is not fixed.
  static const MultiButtonNames n;
  return n;
}

}  // namespace

MultiButton::~MultiButton() = default;

bool MultiButton::knowsParam(const Path& path) const
{
  // The number is dropped unchecked, so a path numbered past the last button matches too.
  const TextFragment base = textUtils::stripFinalNumber(path.toText());
  for (const Path& row : buttonNames().rows)
    if (base == getTextProperty(row)) return true;
  return false;
}

void MultiButton::setupParams()
{
  // The lower bound keeps the divisions by numButtons defined; the upper one keeps button indices
  // inside the path cache.
  numButtons = std::clamp(getIntPropertyOr(*this, buttonNames().numButtons, kMaxButtons), 1, kMaxButtons);
}

Path MultiButton::axisParam(Axis axis, int i) const
{
  return runtimePath(textUtils::addFinalNumber(getTextProperty(buttonNames().rows[axis]), i));
}

const Path& MultiButton::path_(Axis axis, int i) const
{
  static const Value kNoRow;
  const MultiButtonNames& n = buttonNames();
  // Starting from pathsMade_ forces the first build even when the row properties are absent and
  // would compare equal to the empty cache keys.
  bool same = pathsMade_;
  for (std::size_t a = 0; a < kAxes && same; ++a)
  {
    const auto* node = properties.getNode(n.rows[a]);
    same = (node ? node->getValue() : kNoRow) == pathsMadeFrom_[a];
  }
  if (!same)
  {
    // One changed row remakes all three, for all sixteen buttons, so a later change of numButtons
    // needs no rebuild.
    for (std::size_t a = 0; a < kAxes; ++a)
    {
      const auto* node = properties.getNode(n.rows[a]);
      pathsMadeFrom_[a] = node ? node->getValue() : kNoRow;
      for (int b = 0; b < kMaxButtons; ++b) paths_[a][static_cast<std::size_t>(b)] = axisParam(Axis(a), b);
    }
    pathsMade_ = true;
  }
  // The reference points into the cache, so a rebuild changes the path behind it. The index is not
  // checked here.
  return paths_[axis][static_cast<std::size_t>(i)];
}

bool MultiButton::isSet(Axis axis, int i) const
{
  return params.getRealFloatValueAtPath(path_(axis, i)) > 0.5f;
}

void MultiButton::paint_(MessageList& replies, int i, std::uint32_t flags)
{
  const Path& param = path_(paintAxis, i);
  // The store is written before the message is returned, so the next draw and isSet already see
  // the new state.
  params.setFromRealValue(param, Value(paintValue));
  setDirty(true);
  replies.emplace_back(Path(buttonNames().setParam, param), Value(paintValue), flags);
}

MessageList MultiButton::processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext)
{
  MessageList replies;
  const Rect b = getBounds();
  // The column under the pointer, held to the row; the height is not looked
  // at, so a press anywhere in the widget hits its column.
  const float column = (event.position.x() - b.x()) / (b.width() / static_cast<float>(numButtons));
  // The negated test also sends NaN to column 0, and the cast only sees values within the row.
  // With buttons 0.5 wide, a pointer 3.3 from the left gives 6.6, hence button 6.
  const int k = !(column >= 0.0f)                          ? 0
                : column >= static_cast<float>(numButtons) ? numButtons - 1
                                                           : static_cast<int>(column);

  if (event.type == kDownEventType)
  {
    // Control (or the right button) wins over shift.
    paintAxis = (event.keyModifiers & kControlModifier) ? kTie
                : (event.keyModifiers & kShiftModifier) ? kAccent
                                                        : kPulse;
    // The opposite of the pressed button's state; a drag begun on a lit button therefore switches
    // off every button it crosses.
    paintValue = isSet(paintAxis, k) ? 0.0f : 1.0f;
    lastIndex = k;
    gestureInProgress = true;
    paint_(replies, k, kMsgGestureStart);
  }
  else if (event.type == kDragEventType)
  {
    if (!gestureInProgress || lastIndex < 0 || k == lastIndex) return replies;
    // The run starts on the button the last event painted, sent again.
    const int step = k > lastIndex ? 1 : -1;
    // Fills in columns the pointer skipped between two events: from 2 to 5 it paints 2, 3, 4, 5,
    // and from 5 to 2 the reverse.
    for (int i = lastIndex;; i += step)
    {
      paint_(replies, i, kGestureValueFlag);
      if (i == k) break;
    }
    lastIndex = k;
  }
  else if (event.type == kUpEventType)
  {
    if (gestureInProgress)
    {
      // The end goes to the last button painted, which may differ from the pressed one, and
      // repeats its stored value.
      const Path& param = path_(paintAxis, std::max(lastIndex, 0));
      replies.emplace_back(Path(buttonNames().setParam, param), Value(params.getRealFloatValueAtPath(param)),
                           kMsgGestureEnd);
      gestureInProgress = false;
    }
    lastIndex = -1;
  }
  return replies;
}

void MultiButton::draw(DrawContext dc)
{
  const MultiButtonNames& n = buttonNames();
  NVGcontext* vg = dc.vg;
  const float G = std::trunc(dc.coords.gridSizeInPixels);
  const Rect R = shrink(localPixelRect(dc, *this), G / 128.0f);
  const float u = G / 64.0f;
  const float t = G / 96.0f;

  const float a = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const PropertyTree& theme = drawingTheme(dc);
  const NVGcolor stroke = scaleAlpha(getDrawingColorOr(dc, n.mark, NVGcolor{}), a);
  const NVGcolor track = firstDrawingColor(dc, {n.seqButtonTrack, n.seqTrack, n.track});
  const NVGcolor shadow = scaleAlpha(firstDrawingColor(dc, {n.insetShadow, n.mark}), a);
  const NVGcolor on = scaleAlpha(resolveColorProperty(n.color, theme, NVGcolor{}), 0.75f * a);
  const NVGcolor indicator = scaleAlpha(resolveColorProperty(n.indicator, theme, NVGcolor{}), a);
  // Without its own property, the gradient's top colour lies three quarters of the way from the
  // lit colour to the indicator.
  const NVGcolor color2 = scaleAlpha(resolveColorProperty(n.color2, theme, nvgLerpRGBA(on, indicator, 0.75f)), a);
  const NVGcolor accent = scaleAlpha(resolveColorProperty(n.accent, theme, indicator), a);
  // White takes the accent's own alpha, so the mix lightens the colour without changing its
  // opacity.
  const NVGcolor accentLight = nvgLerpRGBA(accent, nvgRGBAf(1.0f, 1.0f, 1.0f, accent.a), 0.25f);

  const float side = R.width() / static_cast<float>(numButtons);
  for (int i = 0; i < numButtons; ++i)
  {
    // The side comes from the width alone and the squares are centred vertically: a 320 by 40 row
    // of 16 gives 20-pixel squares, 10 pixels down.
    const Rect square(R.x() + static_cast<float>(i) * side, R.y() + (R.height() - side) / 2.0f, side, side);
    if (isSet(kPulse, i))
    {
      nvgBeginPath(vg);
      nvgRect(vg, square.x(), square.y(), square.width(), square.height());
      fillVerticalGradient(vg, square.top(), square.bottom(), color2, on);
    }
    else
    {
      fillRect(vg, square, track);
    }
    strokeRect(vg, square, stroke, t);

    const Rect inner = shrink(square, t / 2.0f);
    drawShadowRect(vg, inner, static_cast<int>(-0.125f * side), shadow, 0.375f);
    // The tie and the accent show whether or not the pulse is on.
    if (isSet(kTie, i))
    {
      // Three sixteenths of the side, along the right edge: 3 pixels in a 16-pixel square.
      const float barWidth = 0.1875f * side;
      nvgBeginPath(vg);
      nvgRect(vg, inner.x() + inner.width() - barWidth, inner.y(), barWidth, inner.height());
      fillVerticalGradient(vg, inner.top(), inner.bottom(), accentLight, accent);
    }
    if (isSet(kAccent, i))
    {
      const Vec2 c = square.center();
      const float radius = 0.125f * side;
      nvgBeginPath(vg);
      nvgCircle(vg, c.x(), c.y(), radius);
      fillVerticalGradient(vg, c.y() - radius, c.y() + radius, accentLight, accent);
    }
  }
  // Drawn last, so the thicker frame covers the outer edges of the squares' own outlines.
  strokeRect(vg, R, stroke, u);
}
}  // namespace bl
