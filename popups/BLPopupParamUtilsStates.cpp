// The parameter popup's states, moves, animation and drawing: what its copy of
// the popup core adds (the spring opening, the bounce clock, the hold ring,
// the "moving" state with its stem and toss).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "BLPopupParamUtils.h"
#include "BLPopupParamUtilsWords.h"
#include "KTMotionUtils.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;
using namespace paramPopup;

// The speed of the panel's springs (radians per second) and their damping.
constexpr float kSpringFrequency = 20.0f;
constexpr float kSpringDamping = 0.9f;
// A spring has settled once it stays within this of its rest (grid units).
constexpr float kSettled = 1.0f / 64.0f;
// The largest sideways toss of a move, radians, and when it has settled.
constexpr float kTossAngle = 0.05f;
constexpr float kTossSettled = 0.0005f;

constexpr float kRingMs = 2000.0f;

float lengthOf(Vec2 v)
{
  return std::hypot(v.x(), v.y());
}

float fraction(float x)
{
  return x - std::trunc(x);
}

Rect square(Vec2 centre, float side)
{
  return Rect(centre.x() - side * 0.5f, centre.y() - side * 0.5f, side, side);
}
}  // namespace

bool PopupParamUtils::readyForKeyAction() const
{
  const Symbol state = getState();
  return (state == kOpen || (state == kMoving && legArrived)) && pendingMessage.address.empty() && !pageChangeRunning();
}

bool PopupParamUtils::doStateChange(Symbol newState)
{
  const ParamPopupWords& w = words();
  const Symbol current = getState();
  if (newState == kMoving && current == kMoving)
  {
    beginMoveLeg_(true);
    stateTime = 0;
    return true;
  }
  if (newState == current) return false;
  if ((current == kClosed || current == kCancel) && (newState == kClosing || newState == kCancel)) return false;
  if (current == kMoving && newState == kClosing)
  {
    // A move cut short lands at once where it was going.
    targetCenter = legEnd;
    animatedContent = contentBounds;
    holdRect = square(targetCenter, 1.0f);
    toss = 0.0f;
    tossClock = -1;
    resizeSubviews(contentBounds);
  }
  if (newState == kClosing) ringPhase = 0.0f;
  if (!Popup::doStateChange(newState)) return false;

  if (current == kMoving && newState == kOpen) pendingMessage = Message(w.popupMoved);
  if (newState == kOpening)
  {
    // Room for the spring's overshoot beyond the content.
    const float overshoot = lengthOf(openOffset) * dampedOscillatorOvershoot(kSpringDamping);
    setBounds(grow(unionRects(targetBounds, contentBounds), overshoot + 0.25f));
    toss = 0.0f;
    tossClock = -1;
  }
  else if (newState == kClosed)
  {
    properties[w.numberEntry] = Value(0);
  }
  else if (newState == kMoving)
  {
    beginMoveLeg_(false);
  }
  return true;
}

void PopupParamUtils::beginMoveLeg_(bool chainedLeg)
{
  const ParamPopupWords& w = words();
  const Rect oldTarget = targetBounds;
  const Rect oldContent = contentBounds;
  chained = chainedLeg;
  legDuration = chainedLeg ? 62 : 125;
  legStart = targetCenter;
  contentLag = animatedContent.center() - moveContentBounds.center();
  legEnd = moveTargetBounds.center();
  const Vec2 d = legEnd - legStart;
  sag = Vec2(0.0f, 0.25f * lengthOf(d) + 0.5f * std::fabs(d.y()));
  // A chained leg tips on toward the side the first one chose.
  if (!chainedLeg) tossTarget = popupUtils::tossDirection(floatSide, d) * kTossAngle;
  tossAtLegStart = toss;
  tossClock = -1;

  targetBounds = moveTargetBounds;
  properties[w.targetBounds] = targetBounds.toValue();
  floatSide = moveFloatSide;
  contentBounds = moveContentBounds;
  properties[w.contentBounds] = contentBounds.toValue();

  // Everything the leg may reach: both targets and panels, the panel where
  // it is, the lowest point of the stem's arc, the spring's overshoot and
  // the corners the toss swings out.
  Rect reach = unionRects(unionRects(oldTarget, targetBounds), unionRects(oldContent, contentBounds));
  reach = unionRects(reach, animatedContent);
  reach = unionRects(reach, square((legStart + legEnd) * 0.5f + sag, 1.0f));
  const float margin = lengthOf(contentLag) * dampedOscillatorOvershoot(kSpringDamping) +
                       0.5f * std::max(contentBounds.width(), contentBounds.height()) * std::sin(kTossAngle) + 0.25f;
  setBounds(grow(reach, margin));

  drawTail = drawBody = true;
  legArrived = false;
  updateMoveButtonEnables(currentPage);
}

void PopupParamUtils::stepMove_()
{
  const float t = static_cast<float>(stateTime);
  if (!legArrived)
  {
    // The stem: the target point runs along an arc that dips below the
    // straight line; the panel waits.
    const float clamped = std::min(t, static_cast<float>(legDuration));
    const float p = chained ? popupUtils::moveChainStemProgress(clamped) : popupUtils::moveStemProgress(clamped);
    targetCenter = legStart + (legEnd - legStart) * p + sag * (4.0f * p * (1.0f - p));
    toss = tossAtLegStart + (tossTarget - tossAtLegStart) * p;
    animatedContent = contentBounds + contentLag;
    if (stateTime >= legDuration)
    {
      targetCenter = legEnd;
      holdRect = square(legEnd, 1.0f);
      toss = tossTarget;
      tossClock = 0;
      legArrived = true;
      stateTime = 0;
    }
    return;
  }
  // The panel follows on its spring while the toss swings back upright.
  const float s = t / 1000.0f;
  animatedContent = contentBounds + dampedOscillatorAtTime(contentLag, Vec2(), s, kSpringFrequency, kSpringDamping);
  resizeSubviews(animatedContent);
  if (dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) * lengthOf(contentLag) < kSettled && tossClock < 0)
  {
    animatedContent = contentBounds;
    resizeSubviews(contentBounds);
    setBounds(grow(unionRects(targetBounds, contentBounds), 0.25f));
    doStateChange(kOpen);
  }
}

bool PopupParamUtils::resting_() const
{
  return tossClock < 0 && Popup::resting_();
}

// The bounce keeps its phase across closings, so an opening bounces from
// where the clock stands; the LFO page follows its sync while closed too.
bool PopupParamUtils::restFrame_(int elapsedMs)
{
  advanceBounceClock_(elapsedMs);
  showRateOrRatio_();
  restingSince_ = timers_->now();
  return false;
}

void PopupParamUtils::advanceBounceClock_(int elapsedMs)
{
  std::int64_t ms = elapsedMs;
  if (restingSince_)
  {
    // The frame's own time is in elapsedMs already.
    const auto rested = std::chrono::duration_cast<std::chrono::milliseconds>(timers_->now() - *restingSince_);
    ms += std::max<std::int64_t>(0, rested.count() - elapsedMs);
    restingSince_.reset();
  }
  bounceClock = static_cast<int>((bounceClock + ms - 1) % 4000 + 1);
}

void PopupParamUtils::beginFrame_(int elapsedMs, const DrawContext& dc)
{
  // Children that keep pixel geometry are laid out again only when the
  // editor's size changed, not at every frame of a spring.
  if (childResizePending && dc.coords.viewSizeInPixels != lastViewSize)
  {
    lastViewSize = dc.coords.viewSizeInPixels;
    widgets_.forEach([&dc](Widget& child) { child.resize(dc); });
  }
  childResizePending = false;

  advanceBounceClock_(elapsedMs);

  if (tossClock >= 0)
  {
    tossClock += elapsedMs;
    const float s = static_cast<float>(tossClock) / 1000.0f;
    toss = dampedOscillatorAtTime(tossTarget, 0.0f, s, kSpringFrequency, kSpringDamping);
    if (std::fabs(tossTarget) * dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) < kTossSettled)
    {
      toss = 0.0f;
      tossClock = -1;
    }
  }

  showRateOrRatio_();
  updateNumberField();
}

// The LFO page shows the synced ratio or the free rate.
void PopupParamUtils::showRateOrRatio_()
{
  const ParamPopupWords& w = words();
  const Widget* sync = child_(w.sync);
  const bool synced = sync && sync->params.getNormalizedFloatValueAtPath(w.syncParam) >= 0.5f;
  // Written only when it changes: a closed popup does this every frame.
  auto show = [&](const Path& path, bool on) {
    Widget* shown = child_(path);
    if (!shown) return;
    const Value visible(on ? 1 : 0);
    const Tree<Value>* node = shown->properties.getNode(w.visible);
    if (!node || node->getValue() != visible) shown->properties[w.visible] = visible;
  };
  for (const Path* path : {&w.rate, &w.rateLabel}) show(*path, !synced);
  for (const Path* path : {&w.ratio, &w.ratioLabel}) show(*path, synced);
}

bool PopupParamUtils::stepState_(Symbol state, const DrawContext& dc)
{
  const int t = stateTime;
  auto bounce = [&] {
    const float phase = static_cast<float>(bounceClock) / 4000.0f;
    _setBounceVariables(phase, dc);
    ringPhase = fraction(2.0f * phase);
  };
  if (state == kPreOpen)
  {
    ringPhase = 1.0f - std::min(static_cast<float>(std::max(t, 0)) / kRingMs, 1.0f);
    return Popup::stepState_(state, dc);
  }
  if (state == kOpening)
  {
    const float clamped = static_cast<float>(std::min(t, 250));
    opacity = popupUtils::openingToOpacity(clamped);
    contentScale = popupUtils::openingToContentSize(clamped);
    const float s = static_cast<float>(t) / 1000.0f;
    animatedContent = contentBounds + dampedOscillatorAtTime(openOffset, Vec2(), s, kSpringFrequency, kSpringDamping);
    resizeSubviews(animatedContent);
    fadeContent_(opacity);
    bounce();
    if (t >= 251 && dampedOscillatorEnvelope(s, kSpringFrequency, kSpringDamping) * lengthOf(openOffset) < kSettled)
    {
      animatedContent = contentBounds;
      resizeSubviews(contentBounds);
      doStateChange(kOpen);
    }
    return true;
  }
  if (state == kOpen)
  {
    if (t >= 4001) stateTime -= 4000;
    bounce();
    return true;
  }
  if (state == kMoving)
  {
    stepMove_();
    bounce();
    return true;
  }
  return Popup::stepState_(state, dc);
}

// ------------------------------------------------------- input and drawing

MessageList PopupParamUtils::processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc)
{
  // Nothing reaches the children while the popup travels.
  static const Path kAck("ack");
  if (getState() == kMoving) return {Message(kAck)};
  return Popup::processGUIEvent(coords, event, dc);
}

void PopupParamUtils::draw(DrawContext dc)
{
  const ParamPopupWords& w = words();
  if (getState() == kClosed) return;
  const DrawContext pdc = withPalette_(dc);
  const PropertyTree& pal = *pdc.drawingProperties;
  NVGcolor mark = colorFromValue(pal.getProperty(w.mark));
  mark.a *= 0.3f;
  const NVGcolor inkColor = colorFromValue(pal.getProperty(w.ink));
  const Value ink({inkColor.r, inkColor.g, inkColor.b, inkColor.a});
  for (const Path& path : w.themedDials)
  {
    if (Widget* dial = child_(path))
    {
      dial->properties[w.color] = Value({mark.r, mark.g, mark.b, mark.a});
      dial->properties[w.indicator] = ink;
    }
  }
  Popup::draw(dc);
}

void PopupParamUtils::drawHoldIndicator_(const DrawContext& dc, Vec2 targetPixels)
{
  const float ig = std::trunc(dc.coords.gridSizeInPixels);
  const float radius = ringPhase * ig * 0.5f;
  if (!(radius > 0.0f)) return;
  static const NVGcolor kDefaultIndicator = nvgRGBA(255, 20, 80, 255);
  NVGcolor color = resolveColorValue(getProperty(words().indicatorColor), *dc.drawingProperties, kDefaultIndicator);
  const float fade = 1.0f - ringPhase;
  color.a *= fade * fade * fade;
  NVGcontext* vg = dc.vg;
  nvgBeginPath(vg);
  nvgCircle(vg, targetPixels.x(), targetPixels.y(), radius);
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, ig / 32.0f);
  nvgStroke(vg);
}
}  // namespace bl
