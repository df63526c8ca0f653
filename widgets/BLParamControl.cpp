/*
 * Holds what parameter controls share: opening and closing gestures, snapping to detents, asking
 * for popups, and keeping the recent signal history of each voice. A gesture sends one start
 * message and one end message, and gestureInProgress pairs them. A wheel has no release, so a
 * timer sets the scrollEnded flag and animate, on a later frame, sends the end. Frames must
 * therefore keep running while a gesture or the timer is pending. Detent values are kept
 * normalized and ascending, which the position conversions rely on.
 */
#include "BLParamControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "BLNumbers.h"
#include "KTAppView.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
const Path& requestPopupAddress()
{
  static const Path p("do/request_popup");
  return p;
}

// The projection of a store's nodes for a parameter that has a description;
// null otherwise.
const Projection* projectionToNormalized(const Tree<std::unique_ptr<PropertyTree>>* description,
                                         const Tree<ParameterProjection>* projection)
{
  if (!description || !description->getValue() || !projection || !projection->getValue().realToNormalized)
    return nullptr;
  return &projection->getValue().realToNormalized;
}
}  // namespace

const ControlNames& controlNames()
{
  static const ControlNames n;
  return n;
}

// Gives the place of a value in an ascending list as a fractional index, held to the list's ends.
// With detents 0, 0.25 and 1, the value 0.5 lies a third of the way from index 1 to index 2 and
// gives about 1.33.
float normToDetentPos(const std::vector<float>& detents, float value)
{
  const std::size_t n = detents.size();
  if (n == 0 || value <= detents[0]) return 0.0f;
  const float last = static_cast<float>(n - 1);
  if (value >= detents[n - 1] || n < 2) return last;
  for (std::size_t i = 1; i < n; ++i)
  {
    if (detents[i] < value) continue;
    const float span = detents[i] - detents[i - 1];
    const float below = static_cast<float>(i - 1);
    return span > 0.0f ? below + (value - detents[i - 1]) / span : below;
  }
  return last;
}

float detentPosToNorm(const std::vector<float>& detents, float position)
{
  const std::size_t n = detents.size();
  if (n == 0) return 0.0f;
  // NaN counts as the start.
  if (!(position > 0.0f)) return detents[0];
  // This also ends a list of one entry, and keeps i + 1 below inside the list.
  if (position >= static_cast<float>(n - 1)) return detents[n - 1];
  const std::size_t i = static_cast<std::size_t>(position);
  const float f = position - static_cast<float>(i);
  return detents[i] + (detents[i + 1] - detents[i]) * f;
}

ScopeHistory::ScopeHistory(int maxVoices)
    : minBuffers(static_cast<std::size_t>(maxVoices)),
      maxBuffers(static_cast<std::size_t>(maxVoices)),
      lastMin(static_cast<std::size_t>(maxVoices), 0.0f),
      lastMax(static_cast<std::size_t>(maxVoices), 0.0f),
      lastWritten(static_cast<std::size_t>(maxVoices), 0),
      repeats(static_cast<std::size_t>(maxVoices), 0),
      trace(static_cast<std::size_t>(maxVoices) * kPoints)
{
  for (DSPBuffer& b : minBuffers) b.resize(kPoints);
  for (DSPBuffer& b : maxBuffers) b.resize(kPoints);
}

// Reads frames of one (min, max) pair per voice, so 12 floats for 2 voices are 3 frames; floats
// left over after the last whole frame are ignored. The number of voices must be at least 1 and no
// more than the constructor was given. The result tells whether the picture needs drawing again.
bool ScopeHistory::take(const float* floats, std::size_t count, int voices, const Projection& toNormalized)
{
  buffersReady = true;
  const std::size_t v = static_cast<std::size_t>(voices);
  const std::size_t frames = count / (2 * v);
  if (frames < 1) return false;

  bool changed = !started;
  constexpr std::size_t kChunk = 32;
  std::array<float, kChunk> mins, maxs;
  for (std::size_t i = 0; i < v; ++i)
  {
    // A voice's pair mostly repeats from frame to frame (a silent or steady
    // voice): a repeat is not mapped again, and once the rings hold nothing
    // but its values, writing them again changes nothing they show.
    std::uint64_t raw = 0;
    bool mapped = false;
    float a = 0.0f, b = 0.0f;
    std::size_t n = 0;
    const auto flush = [&] {
      minBuffers[i].write(mins.data(), n);
      maxBuffers[i].write(maxs.data(), n);
      n = 0;
    };
    for (std::size_t f = 0; f < frames; ++f)
    {
      const float* pair = floats + 2 * (v * f + i);
      // Comparing the 64 bits of the pair, rather than two floats, lets a repeated NaN count as a
      // repeat.
      std::uint64_t bits = 0;
      std::memcpy(&bits, pair, sizeof bits);
      if (!mapped || bits != raw)
      {
        mapped = true;
        raw = bits;
        a = toNormalized(pair[0]);
        b = toNormalized(pair[1]);
      }
      const std::array<float, 2> written{a, b};
      std::uint64_t normalized = 0;
      std::memcpy(&normalized, written.data(), sizeof normalized);
      if (repeats[i] > 0 && normalized == lastWritten[i])
      {
        // After kPoints equal pairs in a row the newest kPoints entries are all this pair, so the
        // write can be left out.
        if (repeats[i] >= kPoints) continue;
        ++repeats[i];
      }
      else
      {
        lastWritten[i] = normalized;
        repeats[i] = 1;
      }
      // The comparison is with the last values that counted as a change, not with the previous
      // frame, so slow drift adds up: steps of 0.00006 are noticed at the second one.
      if (std::fabs(a - lastMin[i]) > 0.0001f || std::fabs(b - lastMax[i]) > 0.0001f)
      {
        lastMin[i] = a;
        lastMax[i] = b;
        changed = true;
      }
      mins[n] = a;
      maxs[n] = b;
      if (++n == kChunk) flush();
    }
    if (n > 0) flush();
  }
  started = true;

  if (changed)
  {
    // A change stays visible until kPoints newer frames have pushed it out, so calls go on
    // returning true for that long after the values settle.
    framesLeft = kPoints;
    return true;
  }
  if (framesLeft < 1) return false;
  framesLeft -= static_cast<int>(std::min<std::size_t>(frames, kPoints));
  return true;
}

// Returns false and leaves the point arrays as they were when the voice has fewer than n points.
// Checking one ring is enough because take writes both in equal amounts. Peeking leaves the points
// in place for the next draw; n must fit minPoints and maxPoints.
bool ScopeHistory::copyNewest(int voice, int n)
{
  const std::size_t i = static_cast<std::size_t>(voice);
  const std::size_t count = static_cast<std::size_t>(n);
  if (minBuffers[i].getReadAvailable() < count) return false;
  minBuffers[i].peekNewest(minPoints.data(), count);
  maxBuffers[i].peekNewest(maxPoints.data(), count);
  return true;
}

ParamControl::ParamControl(const WidgetProperties& properties, int maxScopeVoices)
    : Widget(properties), scope(maxScopeVoices)
{}

ParamControl::~ParamControl() = default;

bool ParamControl::knowsParam(const Path& path) const
{
  const ControlNames& n = controlNames();
  if (hasProperty(n.scopeVoicesParam) && path == runtimePath(getTextProperty(n.scopeVoicesParam))) return true;
  return path == paramPath_();
}

MessageList ParamControl::animate(int, DrawContext dc)
{
  const ControlNames& n = controlNames();
  const bool lfos = viewSwitchOn(dc, n.animLfos);
  const bool signals = viewSwitchOn(dc, n.animSignals);
  if (lfos != animLfos || signals != animSignals)
  {
    animLfos = lfos;
    animSignals = signals;
    setDirty(true);
  }

  MessageList replies;
  // The exchange reads and clears the flag in one step, so an end signalled just afterwards is
  // kept for the next frame.
  if (scrollEnded.exchange(false))
  {
    // Armed again since it ran out: that end is still to come.
    wheelPending_ = scrollTimer.isActive();
    onScrollEnded_();
    if (gestureInProgress)
    {
      const Path param = paramPath_();
      endGesture_(replies, Path(n.setParam, param), wheelEndValue_(param));
    }
  }
  // A control disabled in the middle of a gesture gets no more events that
  // could end it.
  if (gestureInProgress && widgetIsDisabled(*this))
  {
    // If the timer had already set the flag, the next frame finds no gesture open and sends no
    // second end.
    stopScrollTimer_();
    onScrollEnded_();
    const Path param = paramPath_();
    endGesture_(replies, Path(n.setParam, param), storedRealAsFloat_(param));
  }
  // The timer's callback wakes no frames, so resting while it is pending would leave the gesture
  // open. The flag is read again because the timer may have run out since the exchange above.
  if (!gestureInProgress && !wheelPending_ && !scrollEnded.load()) restUntilWoken();
  return replies;
}

float ParamControl::_quantizeNormalizedValue(float x) const
{
  if (!hasProperty(controlNames().detents) || detentValues.empty()) return x;
  return detentValues[nearestDetent_(x)];
}

std::size_t ParamControl::nearestDetent_(float x) const
{
  std::size_t nearest = 0;
  float nearestDistance = std::fabs(x - detentValues[0]);
  for (std::size_t i = 1; i < detentValues.size(); ++i)
  {
    const float d = std::fabs(x - detentValues[i]);
    if (d < nearestDistance)
    {
      nearest = i;
      nearestDistance = d;
    }
  }
  return nearest;
}

void ParamControl::sendPopupRequestDetails(MessageList& replies, const GUIEvent& event) const
{
  PopupTrigger::sendRequestDetails(*this, replies, event, popupName_(), TextFragment("home"));
}

// The details go into the list ahead of the request; the value 0 marks a delayed opening, where
// doImmediatePopupOpen sends 1.
void ParamControl::startDelayedPopupOpen(MessageList& replies, const GUIEvent& event) const
{
  sendPopupRequestDetails(replies, event);
  replies.emplace_back(requestPopupAddress(), Value(0));
}

void ParamControl::doImmediatePopupOpen(MessageList& replies, const GUIEvent& event) const
{
  sendPopupRequestDetails(replies, event);
  replies.emplace_back(requestPopupAddress(), Value(1));
}

void ParamControl::cancelDelayedPopupOpen(MessageList& replies) const
{
  static const Path cancel("do/cancel_popup");
  replies.emplace_back(cancel);
}

// Fills in the parameter and address, and returns false when the event needs no further handling:
// the control is disabled, or it is locked and the lock badge took the event.
bool ParamControl::startEvent_(const GUIEvent& event, const DrawContext& dc, MessageList& replies, EventStart& start)
{
  const ControlNames& n = controlNames();
  start.param = paramPath_();
  start.address = Path(n.setParam, start.param);
  if (widgetIsDisabled(*this)) return false;
  start.detentsOn = hasProperty(n.detents);
  if (getIntProperty(n.locked) != 0 && lockBadgeTrigger.processEvent(*this, replies, dc, event, popupName_()))
  {
    setDirty(true);
    return false;
  }
  return true;
}

// Closes a gesture the wheel may have left open, so that a press never starts a second one inside
// it. Returns false when the press asks for the popup instead.
bool ParamControl::startPress_(MessageList& replies, const EventStart& start, const GUIEvent& event)
{
  stopScrollTimer_();
  if (gestureInProgress)
  {
    // The timer is stopped first, so it cannot set the flag again after this; a flag left set
    // would let animate end the gesture this press is about to begin.
    scrollEnded.store(false);
    endGesture_(replies, start.address, storedRealAsFloat_(start.param));
  }
  return !(triggersPopup_() && asksForPopup_(event));
}

// Acts only on an open gesture with the command key held and a numeric default. It changes the
// stored value but sends nothing, so the caller still has to end the gesture.
bool ParamControl::releaseToDefault_(const EventStart& start, const GUIEvent& event)
{
  if (!gestureInProgress || !(event.keyModifiers & kCommandModifier)) return false;
  const Value normalizedDefault = getNormalizedDefaultValue(params, start.param);
  if (normalizedDefault.getType() != Value::kFloatType && normalizedDefault.getType() != Value::kIntType) return false;
  setNormalizedParamValue(start.param, Value(clampToUnit(normalizedDefault.getFloatValue())));
  return true;
}

const Path& ParamControl::paramPath_() const
{
  const Value& param = properties[controlNames().param];
  if (!paramPathMade_ || param != paramValue_)
  {
    paramPathCache_ = runtimePath(param.getTextValue());
    paramValue_ = param;
    paramPathMade_ = true;
    // The cached nodes belong to the old parameter; if kept, paramToNormalized_ would go on
    // converting with its projection.
    paramDescription_ = nullptr;
    paramProjection_ = nullptr;
  }
  return paramPathCache_;
}

TextFragment ParamControl::popupName_() const
{
  const Path& popup = controlNames().popup;
  return hasProperty(popup) ? getTextProperty(popup) : TextFragment("param_popup");
}

bool ParamControl::triggersPopup_() const
{
  return getBoolProperty(controlNames().triggerPopup);
}

bool ParamControl::asksForPopup_(const GUIEvent& event)
{
  return (event.keyModifiers & (kControlModifier | kPopupModifierBit)) != 0;
}

float ParamControl::storedNormalized_(const Path& param) const
{
  return params.getNormalizedFloatValueAtPath(param);
}

Value ParamControl::storedRealAsFloat_(const Path& param) const
{
  return Value(params.getRealFloatValueAtPath(param));
}

// Waking the frames lets animate end the gesture if the control is disabled before a release
// arrives.
void ParamControl::beginGesture_(MessageList& replies, const Path& address, const Value& value)
{
  replies.emplace_back(address, value, kMsgGestureStart);
  gestureInProgress = true;
  wakeFrames();
}

// Does nothing without an open gesture, so the release, timer and disabling paths can each call it
// and one start still gets one end.
void ParamControl::endGesture_(MessageList& replies, const Path& address, const Value& value)
{
  if (!gestureInProgress) return;
  replies.emplace_back(address, value, kMsgGestureEnd);
  gestureInProgress = false;
}

bool ParamControl::storeIfChanged_(const Path& param, float normalized)
{
  if (normalized == storedNormalized_(param)) return false;
  setNormalizedParamValue(param, Value(normalized));
  return true;
}

// Moves dragValue by d and returns the value to store. dragValue itself stays unsnapped, so
// movements too small to reach the next detent add up over several events.
float ParamControl::dragBy_(float d, bool fine, bool detentsOn)
{
  if (!std::isfinite(d)) d = 0.0f;
  const std::size_t n = detentValues.size();
  if (detentsOn && !fine && n >= 2)
  {
    // Every interval between neighbours takes the same travel, however
    // wide it is.
    const float last = static_cast<float>(n - 1);
    // With detents 0, 0.25 and 1, dragValue 0.25 and d 0.25, the position goes from 1 to 1 + 0.25
    // * 2 = 1.5; dragValue becomes 0.625 and the rounded index 2 returns 1.
    const float p = std::clamp(normToDetentPos(detentValues, dragValue) + d * last, 0.0f, last);
    dragValue = detentPosToNorm(detentValues, p);
    return detentValues[static_cast<std::size_t>(std::round(p))];
  }
  dragValue = clampToUnit(dragValue + d);
  return detentsOn && !fine ? _quantizeNormalizedValue(dragValue) : dragValue;
}

void ParamControl::rebuildDetents_(const Path& param)
{
  const ControlNames& n = controlNames();
  if (!hasProperty(n.detents)) return;
  const Projection* toNormalized = toNormalized_(param);
  // Leaving before the clear keeps the earlier list while the parameter has no usable projection.
  if (!toNormalized) return;
  detentValues.clear();
  for (float real : getFloatVectorProperty(n.detents))
  {
    const float normalized = (*toNormalized)(real);
    // A projection may give no finite result for some real values, as a logarithm does at 0; such
    // detents are dropped, since a NaN would also break the sort.
    if (std::isfinite(normalized)) detentValues.push_back(clampToUnit(normalized));
  }
  // Sorting is needed even for an ordered property, because a projection that falls as the real
  // value rises reverses the order.
  std::sort(detentValues.begin(), detentValues.end());
}

const Projection* ParamControl::toNormalized_(const Path& param) const
{
  if (param == paramPath_()) return paramToNormalized_();
  return projectionToNormalized(params.descriptions.getNode(param), params.projections.getNode(param));
}

// The nodes are kept only once both are found, so a parameter that appears later is still picked
// up. Their contents are checked on every call, and the cache relies on the nodes staying where
// they are in the trees.
const Projection* ParamControl::paramToNormalized_() const
{
  const Path& param = paramPath_();
  if (!paramProjection_)
  {
    const auto* description = params.descriptions.getNode(param);
    const auto* projection = params.projections.getNode(param);
    if (!description || !projection) return nullptr;
    paramDescription_ = description;
    paramProjection_ = projection;
  }
  return projectionToNormalized(paramDescription_, paramProjection_);
}

void ParamControl::armScrollTimer_(int milliseconds)
{
  // The callback does no more than set the flag; the messages and the gesture state are left to
  // animate.
  scrollTimer.callOnce([this] { scrollEnded.store(true); }, milliseconds);
  wheelPending_ = true;
  wakeFrames();
}

void ParamControl::stopScrollTimer_()
{
  // Once stopped it makes no call, and one in progress has finished.
  scrollTimer.stop();
  wheelPending_ = false;
}

// Holds the stored count between 1 and n: for n = 4, a stored 6 gives 4 and a stored 0 gives 1.
// Without the property or a stored value all n are drawn.
int ParamControl::scopeVoicesToDraw_(int n) const
{
  const Path& voicesParam = controlNames().scopeVoicesParam;
  if (!hasProperty(voicesParam)) return n;
  const Value value = params.getRealValueAtPath(scopeVoicesPath_.from(properties[voicesParam]));
  if (!value) return n;
  const int x = truncateToInt32(value.getFloatValue());
  if (x <= 0) return 1;
  return std::min(x, n);
}
}  // namespace bl
