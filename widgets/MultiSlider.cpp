/*
 * Computes sixteen-step fills and runs a row of value sliders whose edits are written to the
 * parameter store and returned as messages. processGUIEvent reduces an event to a column and a
 * height, then hands them to the press, drag, release or wheel step, which share
 * gestureInProgress. A release closes a drag; a wheel gesture is closed by animate once its timer
 * has set scrollEnded, or by a press that comes sooner. Published signals are boiled down to a
 * low, high and newest value per slider, which draw lays over the stored values.
 */
#include "MultiSlider.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "BLTextUtils.h"
#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"

namespace orvat
{
namespace
{
using bl::hash;
using bl::Symbol;

// Made from hashes computed at compile time, so seqFill compares operations as symbols, without
// their text.
constexpr Symbol kSquare = Symbol::fromHash(hash("square"));
constexpr Symbol kSine = Symbol::fromHash(hash("sine"));
constexpr Symbol kSaw = Symbol::fromHash(hash("saw"));
constexpr Symbol kTimesTwo = Symbol::fromHash(hash("x2"));
constexpr Symbol kDivideByTwo = Symbol::fromHash(hash("div2"));
constexpr Symbol kRandom = Symbol::fromHash(hash("random"));
constexpr Symbol kInvert = Symbol::fromHash(hash("invert"));
constexpr Symbol kNormalize = Symbol::fromHash(hash("normalize"));

// One cycle of 0.5 − 0.5 sin(2π i / 16) as single-precision arithmetic gives
// it; its small asymmetries (steps 7 and 8, 13 and 14) are kept as they are.
constexpr SeqValues kSineTable{0x1p-1f,        0x1.3c10eap-2f, 0x1.2bec34p-3f, 0x1.37ca2p-5f,
                               0.0f,           0x1.37ca2p-5f,  0x1.2bec34p-3f, 0x1.3c10fp-2f,
                               0x1.000002p-1f, 0x1.61f78ap-1f, 0x1.b504f4p-1f, 0x1.ec836p-1f,
                               1.0f,           0x1.ec835cp-1f, 0x1.b504fp-1f,  0x1.61f78ap-1f};
}  // namespace

SeqValues seqFillNormalize(const SeqValues& values)
{
  const float largest = *std::max_element(values.begin(), values.end());
  // Guards the division: a largest step of 0 would divide by zero and a negative one would flip
  // signs. The negated form also stops on a NaN maximum. Otherwise, with 0.4 as the largest, a
  // step of 0.1 becomes 0.25.
  if (!(largest > 0.0f)) return values;
  SeqValues result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = values[i] / largest;
  return result;
}

std::optional<SeqValues> seqFill(Symbol operation, const SeqValues& v, bl::RandomScalarSource& random)
{
  // Starts at all zeros, which the square fill relies on for its first eight steps.
  SeqValues r{};
  if (operation == kSquare)
  {
    for (std::size_t i = 8; i < 16; ++i) r[i] = 1.0f;
  }
  else if (operation == kSine)
  {
    r = kSineTable;
  }
  else if (operation == kSaw)
  {
    // Dividing by 15, not 16, makes the last step exactly 1; step 3 gets 0.2.
    for (std::size_t i = 0; i < 16; ++i) r[i] = static_cast<float>(i) / 15.0f;
  }
  else if (operation == kTimesTwo)
  {
    // Twice as fast, played twice: the even steps, then again.
    for (std::size_t i = 0; i < 16; ++i) r[i] = v[(2 * i) % 16];
  }
  else if (operation == kDivideByTwo)
  {
    // The first half at half speed, the steps between interpolated; the
    // last step leads back to the first.
    for (std::size_t j = 0; j < 8; ++j)
    {
      // With v[0] = 0 and v[1] = 1 the result begins 0, 0.5, 1. Step 15 averages v[7] and v[0];
      // the second half of the input is not used.
      r[2 * j] = v[j];
      r[2 * j + 1] = (v[j] + v[(j + 1) % 8]) * 0.5f;
    }
  }
  else if (operation == kRandom)
  {
    r = seqFillRandom(random);
  }
  else if (operation == kInvert)
  {
    for (std::size_t i = 0; i < 16; ++i) r[i] = 1.0f - v[i];
  }
  else if (operation == kNormalize)
  {
    r = seqFillNormalize(v);
  }
  else
  {
    // No result, as opposed to sixteen zeros, lets the caller leave the steps alone on an unknown
    // name.
    return std::nullopt;
  }
  return r;
}
}  // namespace orvat

namespace bl
{
namespace
{
struct MultiSliderNames
{
  Path setParam{"set_param"};
  Path param{"param"};
  Path numSliders{"num_sliders"};
  Path signalName{"signal_name"};
  Path triggerPopup{"trigger_popup"};
  Path popup{"popup"};
  Path opacity{"opacity"};
  Path color{"color"};
  Path indicator{"indicator"};
  Path mark{"mark"};
  Path insetShadow{"inset_shadow"};
  Path track{"track"};
  Path seqTrack{"seq_track"};
  Path seqSliderTrack{"seq_slider_track"};
  Path brightGroupDim{"seq_bright_group_dim"};
  Path animLfos{"anim_lfos"};
  Path animSignals{"anim_signals"};
  Path reverseDialScroll{"reverse_dial_scroll"};
  Path ack{"ack"};
};

const MultiSliderNames& sliderNames()
{
  static const MultiSliderNames n;
  return n;
}

constexpr Symbol kFillWord = Symbol::fromHash(hash("fill"));

// The column under a position given in columns, held to the row: truncated
// toward zero, 0 for negative positions (and NaN), the last for positions
// past the end.
int columnAt(float position, int columns)
{
  // Both range checks must come before the cast, since converting a float that an int can't hold
  // is undefined. With 16 columns, 15.9 and 16.0 both give 15, and -0.2 gives 0.
  if (!(position >= 0.0f)) return 0;
  if (position >= static_cast<float>(columns)) return columns - 1;
  return static_cast<int>(position);
}
}  // namespace

MultiSlider::MultiSlider(const WidgetProperties& properties) : Widget(properties) {}

MultiSlider::~MultiSlider() = default;

void MultiSlider::refreshPaths_() const
{
  static const Value kNoParam;
  const auto* node = properties.getNode(sliderNames().param);
  const Value& param = node ? node->getValue() : kNoParam;
  // pathsMade_ is needed for the first call: without "param" the property compares equal to the
  // still empty pathsParam_, and the paths would never be made.
  if (pathsMade_ && param == pathsParam_) return;
  // Makes all sixteen whatever numSliders is, so a change of the slider count needs no rebuild.
  for (int i = 0; i < kMaxSliders; ++i) paths_[static_cast<std::size_t>(i)] = sliderParam(i);
  // The kept nodes belong to the old paths; left in place, they would scale signals by the ranges
  // of other parameters.
  projections_.fill(nullptr);
  pathsParam_ = param;
  pathsMade_ = true;
}

const Path& MultiSlider::path_(int i) const
{
  refreshPaths_();
  return paths_[static_cast<std::size_t>(i)];
}

Path MultiSlider::sliderParam(int i) const
{
  return runtimePath(textUtils::addFinalNumber(getTextProperty(sliderNames().param), i));
}

Rect MultiSlider::sliderBounds(int i) const
{
  const Rect b = getBounds();
  // Sixteen sliders across a width of 8 are 0.5 wide each, so slider 3 starts 1.5 from the left
  // edge.
  const float sw = b.width() / static_cast<float>(numSliders);
  return Rect(b.x() + static_cast<float>(i) * sw, b.y(), sw, b.height());
}

bool MultiSlider::knowsParam(const Path& path) const
{
  return textUtils::stripFinalNumber(path.toText()) == getTextProperty(sliderNames().param);
}

Rect MultiSlider::getParamBounds(const Path& path) const
{
  if (!knowsParam(path)) return getBounds();
  // An empty path has no last symbol to read a number from, so it counts as slider 0.
  const int number = path.empty() ? 0 : textUtils::getFinalNumber(last(path));
  // knowsParam accepts any number, so it is held here: with 8 sliders, a path ending in 12 gets
  // the column of slider 7.
  return sliderBounds(std::clamp(number, 0, numSliders - 1));
}

void MultiSlider::setupParams()
{
  const MultiSliderNames& n = sliderNames();
  // At least 1 because widths are divided by the count, at most 16 because it indexes the fixed
  // arrays.
  numSliders = std::clamp(getIntPropertyOr(*this, n.numSliders, kMaxSliders), 1, kMaxSliders);
  hasSignal = hasProperty(n.signalName);
}

const Tree<ParameterProjection>* MultiSlider::projection_(int i) const
{
  // Must come before the slot is read, as fetching the path may refresh the cache and clear the
  // kept nodes.
  const Path& path = path_(i);
  const Tree<ParameterProjection>*& node = projections_[static_cast<std::size_t>(i)];
  // A failed lookup leaves null in the slot, so it is tried again on the next call and a node
  // added later is found.
  if (!node) node = params.projections.getNode(path);
  return node;
}

float MultiSlider::storedValue_(int i) const
{
  return params.getNormalizedFloatValueAtPath(path_(i));
}

void MultiSlider::send_(MessageList& replies, int i, float value, std::uint32_t flags) const
{
  // Only builds the message; callers write the store themselves beforehand.
  replies.emplace_back(Path(sliderNames().setParam, path_(i)), Value(value), flags);
}

void MultiSlider::closeGesture_(MessageList& replies, int i)
{
  // Reads the store instead of a remembered pointer value, so the end message agrees with whatever
  // the last edit left there.
  send_(replies, i, storedValue_(i), kMsgGestureEnd);
  gestureInProgress = false;
}

MessageList MultiSlider::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  MessageList replies;
  // The event may open a gesture or start a popup hold, both of which need animate to run, and
  // animate may have put the widget to rest.
  wakeFrames();
  const Rect b = getBounds();
  const float local = event.position.x() - b.x();
  const int k = columnAt(local / (b.width() / static_cast<float>(numSliders)), numSliders);
  // Grid y grows downward, so the top edge is 1: a pointer 1 below the top of a slider 4 high
  // gives 0.75. Positions above or below the row are clamped.
  const float v = clampToUnit(1.0f - (event.position.y() - b.y()) / b.height());
  const Vec2 pixels(event.position.x() * coords.gridSizeInPixels, event.position.y() * coords.gridSizeInPixels);
  if (event.type == kDownEventType)
    press_(replies, event, k, v, pixels);
  else if (event.type == kDragEventType)
    drag_(replies, k, v, pixels);
  else if (event.type == kUpEventType)
    release_(replies, event, k);
  else if (event.type == kScrollEventType)
    wheel_(replies, event, dc, k);
  return replies;
}

void MultiSlider::press_(MessageList& replies, const GUIEvent& event, int k, float v, Vec2 pixels)
{
  const MultiSliderNames& n = sliderNames();
  if (getIntProperty(n.triggerPopup) != 0)
  {
    // Remembered apart from dragIndex, so the release asks about the pressed slider even if the
    // pointer has moved to another.
    popupIndex = k;
    popupTrigger.onDown(*this, replies, event, pixels, popupName_(), path_(k), sliderBounds(k));
    if (event.keyModifiers & (kControlModifier | kPopupModifierBit))
    {
      // The press only prepares the popup; it is still taken, so that the
      // release reaches this widget wherever it happens.
      if (replies.empty()) replies.emplace_back(n.ack);
      return;
    }
  }
  // A press during the wait ends the wheel gesture at once, on the slider the wheel last changed.
  // scrollEnded is cleared because a timer that has already run out would otherwise make animate
  // close the drag that starts below.
  scrollTimer.stop();
  if (gestureInProgress)
  {
    scrollEnded = false;
    closeGesture_(replies, scrollIndex);
  }
  // Stored before the message is returned, so the slider shows the new height without waiting for
  // a reply.
  setNormalizedParamValue(path_(k), Value(v));
  send_(replies, k, v, kMsgGestureStart);
  dragIndex = k;
  dragValue = v;
  gestureInProgress = true;
}

TextFragment MultiSlider::popupName_() const
{
  const MultiSliderNames& n = sliderNames();
  return hasProperty(n.popup) ? getTextProperty(n.popup) : TextFragment("param_popup");
}

void MultiSlider::drag_(MessageList& replies, int k, float v, Vec2 pixels)
{
  // After a press that only prepared the popup no gesture was opened, and dragging leaves the
  // values alone.
  if (!gestureInProgress) return;
  const int j = dragIndex;
  if (j >= 0 && j != k)
  {
    // The sliders passed over lie on the straight line from the last point
    // to this one.
    const int d = k - j;
    const int step = d > 0 ? 1 : -1;
    // Starts beside j, whose value is already set, and runs in either direction up to and
    // including k.
    for (int i = j + step;; i += step)
    {
      // From slider 2 at 0.2 to slider 5 at 0.8, sliders 3, 4 and 5 get 0.4, 0.6 and 0.8. Going
      // left, both i - j and d are negative, so the fraction stays positive. The last slider takes
      // v itself, free of rounding.
      const float value = i == k ? v : dragValue + (v - dragValue) * static_cast<float>(i - j) / static_cast<float>(d);
      setNormalizedParamValue(path_(i), Value(value));
      send_(replies, i, value, kGestureValueFlag);
      if (i == k) break;
    }
  }
  else if (j == k)
  {
    setNormalizedParamValue(path_(k), Value(v));
    send_(replies, k, v, kGestureValueFlag);
  }
  // Updated only after the loop, which still needs the previous point as the start of its line.
  dragIndex = k;
  dragValue = v;
  if (getIntProperty(sliderNames().triggerPopup) != 0) popupTrigger.onDrag(replies, pixels);
}

void MultiSlider::release_(MessageList& replies, const GUIEvent& event, int k)
{
  if (getIntProperty(sliderNames().triggerPopup) != 0 && popupIndex >= 0)
  {
    const bool inside = getBounds().contains(event.position);
    popupTrigger.onUp(*this, replies, event, inside, popupName_(), path_(popupIndex), sliderBounds(popupIndex));
    // Cleared so that a later release without a popup press of its own does not reach the trigger.
    popupIndex = -1;
  }
  if (event.keyModifiers & kCommandModifier)
  {
    // A parameter without a description has no default to go back to.
    const Value reset = getNormalizedDefaultValue(params, path_(k));
    if (reset)
    {
      setNormalizedParamValue(path_(k), reset);
      replies.emplace_back(Path(sliderNames().setParam, path_(k)), reset, kGestureValueFlag);
    }
  }
  if (gestureInProgress) closeGesture_(replies, std::max(dragIndex, 0));
  dragIndex = -1;
}

void MultiSlider::wheel_(MessageList& replies, const GUIEvent& event, const DrawContext& dc, int k)
{
  const float delta = event.delta.y();
  // A zero delta has no direction, and a NaN or infinite one must not reach the stored value.
  if (delta == 0.0f || !std::isfinite(delta)) return;
  const float before = storedValue_(k);
  const bool reverse = dc.drawingProperties && dc.drawingProperties->getBoolProperty(sliderNames().reverseDialScroll);
  // The delta keeps its sign when the event's inversion and the view's setting agree, and flips
  // when they differ: from 0.5, a delta of 3 leads to 0.53 or to 0.47.
  const float step = event.isInverted == reverse ? delta : -delta;
  const float after = clampToUnit(before + kWheelStep * step);
  // Turning further at either end changes nothing, so it neither opens a gesture nor prolongs the
  // wait.
  if (after == before) return;
  setNormalizedParamValue(path_(k), Value(after));
  // Wheel steps on different sliders within the wait share one gesture, whose end goes to the
  // slider recorded here last.
  scrollIndex = k;
  if (gestureInProgress)
  {
    // Restarts a running wait; a drag gesture has none to restart.
    scrollTimer.setStartDelay(kWheelGestureMs);
    send_(replies, k, after, kGestureValueFlag);
  }
  else
  {
    // The callback only raises a flag; animate, which has a reply list to return, sends the end.
    scrollTimer.callOnce([this] { scrollEnded = true; }, kWheelGestureMs);
    send_(replies, k, after, kMsgGestureStart);
    gestureInProgress = true;
  }
}

MessageList MultiSlider::animate(int elapsedMs, DrawContext dc)
{
  const MultiSliderNames& n = sliderNames();
  MessageList replies;
  if (popupTrigger.active) popupTrigger.elapsedMs += static_cast<float>(elapsedMs);
  const bool lfos = viewSwitchOn(dc, n.animLfos);
  const bool signals = viewSwitchOn(dc, n.animSignals);
  // Redraws only when a switch has changed, not on every frame.
  if (lfos != showSignalValue || signals != showSignalRange)
  {
    showSignalValue = lfos;
    showSignalRange = signals;
    setDirty(true);
  }
  // The exchange reads and clears in one atomic step, so a flag raised meanwhile by the timer is
  // not lost. It comes first in the condition so that a stale flag is dropped even when no gesture
  // is open.
  if (scrollEnded.exchange(false) && gestureInProgress) closeGesture_(replies, scrollIndex);
  // A wheel gesture's end comes from a timer that only sets scrollEnded, so
  // the slider keeps being walked while one is open.
  if (!gestureInProgress && !popupTrigger.active) restUntilWoken();
  return replies;
}

void MultiSlider::processPublishedSignal(Value samples, Symbol)
{
  const float* floats = samples.getFloatArrayPtr();
  const std::size_t size = samples.getFloatArraySize();
  const auto sliders = static_cast<std::size_t>(numSliders);
  // Less than one whole frame is ignored, which also guarantees at least one pass of the inner
  // loop below.
  if (!floats || size < sliders) return;
  // Whole frames only: 40 floats for 16 sliders make 2 frames, and the last 8 are left out.
  const std::size_t frames = size / sliders;
  bool changed = false;
  for (std::size_t i = 0; i < sliders; ++i)
  {
    const auto* projection = projection_(static_cast<int>(i));
    const auto normalized = [&](float real) {
      // Without a projection the real value is taken as already normalized.
      return clampToUnit(projection ? projection->getValue().realToNormalized(real) : real);
    };
    // Each bound starts at the opposite end of the unit range, so the first sample replaces both.
    float lo = 1.0f;
    float hi = 0.0f;
    float newest = 0.0f;
    for (std::size_t f = 0; f < frames; ++f)
    {
      // Frames follow one another with one value per slider: frame 2 of slider 3 is at index 35
      // when there are 16. After the loop newest holds the last frame's value.
      newest = normalized(floats[f * sliders + i]);
      lo = std::min(lo, newest);
      hi = std::max(hi, newest);
    }
    // Compared with the values last kept, not with the previous batch, so a slow drift adds up
    // until it passes the threshold and is shown.
    const auto moved = [](float a, float b) { return std::fabs(a - b) > 0.0001f; };
    if (moved(lo, signalMin[i]) || moved(hi, signalMax[i]) || moved(newest, signalLast[i]))
    {
      signalMin[i] = lo;
      signalMax[i] = hi;
      signalLast[i] = newest;
      changed = true;
    }
  }
  if (changed && showSignalValue) setDirty(true);
}

void MultiSlider::handleMessage(Message message, MessageList* replies)
{
  wakeFrames();
  const Path& address = message.address;
  // The size is tested first because the next two tests index the address. A bare "do/fill" passes
  // as well, but its last word names no operation and fill_ does nothing.
  if (address.getSize() >= 2 && address[0] == kDoWord && address[1] == kFillWord)
  {
    fill_(last(address), replies);
    return;
  }
  Widget::handleMessage(message, replies);
}

void MultiSlider::fill_(Symbol operation, MessageList* replies)
{
  // The operations work on exactly sixteen steps.
  if (numSliders != kMaxSliders) return;
  orvat::SeqValues values;
  // All steps are read before any is written, since fills such as "x2" and "div2" build one step
  // from others.
  for (int i = 0; i < kMaxSliders; ++i) values[static_cast<std::size_t>(i)] = storedValue_(i);
  const std::optional<orvat::SeqValues> result = orvat::seqFill(operation, values, randomSource);
  if (!result) return;
  for (int i = 0; i < kMaxSliders; ++i)
  {
    const float value = (*result)[static_cast<std::size_t>(i)];
    // Written even when there is no reply list, in which case the fill changes the store without
    // sending messages.
    setNormalizedParamValue(path_(i), Value(value));
    // One gesture, so that the whole fill is one undo step.
    const std::uint32_t flags = i == 0 ? kMsgGestureStart : i == kMaxSliders - 1 ? kMsgGestureEnd : kGestureValueFlag;
    if (replies) send_(*replies, i, value, flags);
  }
  setDirty(true);
}

void MultiSlider::draw(DrawContext dc)
{
  const MultiSliderNames& n = sliderNames();
  NVGcontext* vg = dc.vg;
  const float G = std::trunc(dc.coords.gridSizeInPixels);
  // Inset slightly, so that the outline, which straddles the edge, has room inside the widget.
  const Rect R = shrink(localPixelRect(dc, *this), G / 128.0f);
  const float u = G / 64.0f;
  const float t = G / 96.0f;

  const float opacity = getFloatPropertyOr(*this, n.opacity, 1.0f);
  const PropertyTree& theme = drawingTheme(dc);
  const NVGcolor stroke = scaleAlpha(getDrawingColorOr(dc, n.mark, NVGcolor{}), opacity);
  const NVGcolor insetShadow = firstDrawingColor(dc, {n.insetShadow, n.mark});
  const NVGcolor shadow = scaleAlpha(insetShadow, opacity);
  const NVGcolor overlay = scaleAlpha(insetShadow, 0.3f);
  const NVGcolor track = firstDrawingColor(dc, {n.seqSliderTrack, n.seqTrack, n.track});
  const float dim = getDrawingFloatOr(dc, n.brightGroupDim, 0.0f);
  const NVGcolor color = resolveColorProperty(n.color, theme, NVGcolor{});
  const NVGcolor fill = scaleAlpha(color, opacity);
  // A quarter of the way from the slider colour to red, to set the shaded groups apart.
  const NVGcolor fillAlt = scaleAlpha(nvgLerpRGBA(color, nvgRGBAf(1.0f, 0.0f, 0.0f, 1.0f), 0.25f), opacity);
  const NVGcolor indicator = scaleAlpha(resolveColorProperty(n.indicator, theme, NVGcolor{}), opacity);

  const float sw = R.width() / static_cast<float>(numSliders);
  for (int i = 0; i < numSliders; ++i)
  {
    const auto s = static_cast<std::size_t>(i);
    const float x = R.x() + static_cast<float>(i) * sw;
    const Rect column(x, R.y(), sw, R.height());
    const float a = storedValue_(i);
    // Steps 4 to 7 and 12 to 15 are always shaded, so the row reads in
    // groups of four; the others only in themes that dim them.
    const bool shadedGroup = (i & 4) != 0;
    fillRect(vg, column, track);
    const float e = shadedGroup ? 1.0f : dim;
    if (e > 0.0f) fillRect(vg, column, scaleAlpha(overlay, e));
    // Measured up from the bottom: a value of 0.25 in a row 80 pixels high fills the lowest 20.
    const float f = a * R.height();
    if (f > 0.0f) fillRect(vg, Rect(x, R.y() + R.height() - f, sw, f), shadedGroup ? fillAlt : fill);

    if (hasSignal)
    {
      // A still value shows as a thin bar at full strength, a moving one as
      // a taller, fainter bar over its range.
      const float b = showSignalValue ? signalLast[s] : a;
      // With the range switched off, both ends fall on b and the bar shrinks to its minimum
      // height.
      const float lo = showSignalRange ? signalMin[s] : b;
      const float hi = showSignalRange ? signalMax[s] : b;
      const float yLo = R.y() + (1.0f - lo) * R.height();
      const float yHi = R.y() + (1.0f - hi) * R.height();
      // Never thinner than two outline widths, so a still value remains visible.
      const float q = std::max(yLo - yHi, 2.0f * t);
      // Falls as the bar grows. With t = 1, a bar 2 high has ratio 1 and full strength, one 4 high
      // about 0.71, and from 8 upward the strength stays at the floor of 0.5.
      const float ratio = std::min(1.0f, 2.0f * t / q);
      nvgSave(vg);
      // A bar of minimum height centred on 0 or 1 would stick out of the column by half its
      // height. Save and restore confine the clipping to this bar.
      nvgIntersectScissor(vg, column.x(), column.y(), column.width(), column.height());
      fillRect(vg, Rect(x, (yLo + yHi - q) / 2.0f, sw, q), scaleAlpha(indicator, std::max(0.5f, std::sqrt(ratio))));
      nvgRestore(vg);
    }

    strokeRect(vg, column, stroke, t);
    // Drawn after the fill and the signal bar, so the shading lies over both.
    drawShadowRect(vg, shrink(column, t / 2.0f), static_cast<int>(-0.125f * sw), shadow, 0.375f);
  }
  strokeRect(vg, R, stroke, u);
}
}  // namespace bl
