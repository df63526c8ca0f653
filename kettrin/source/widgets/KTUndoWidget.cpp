/*
 * Mirrors an undo history as a strip of dots between two arrows and turns releases and scrolling
 * into undo and redo requests. Incoming messages update the counts at once, but pushes, marks and
 * unskipped moves wait in a queue that animate plays, so the counts can run ahead of marks_ until
 * it is empty. In the other direction, a scroll changes itemScroll_.index, and the distance from
 * sentPosition_ goes out as steps whose echoes are then counted off. Scrubbing, op tweens and the
 * glide back to undoCount_ share itemScroll_.position, so a scrub first settles the running op.
 * The rectangles that drawing and hit tests use come from resize.
 */
#include "KTUndoWidget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BLNumbers.h"
#include "BLProjection.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
// Ready-made paths, so that drawing and event handling need not build them from text on each call.
struct Names
{
  Path enabled{"enabled"};
  Path opacity{"opacity"};
  Path featureScale{"feature_scale"};
  Path strokeWidth{"stroke_width"};
  Path inkLight{"ink_light"};
  Path ink{"ink"};
  Path mark{"mark"};
  Path ack{"ack"};
  Path requestHistory{"do/request_history"};
  Path undoGesture{"do/undo_gesture"};
  Path redoGesture{"do/redo_gesture"};
};

const Names& names()
{
  static const Names n;
  return n;
}

// Hashed at compile time; handleMessage compares these with the second element of a "do/..."
// address.
constexpr Symbol kHistoryPush = Symbol::fromHash(hash("history_push"));
constexpr Symbol kHistoryPop = Symbol::fromHash(hash("history_pop"));
constexpr Symbol kHistoryRedo = Symbol::fromHash(hash("history_redo"));
constexpr Symbol kHistoryMark = Symbol::fromHash(hash("history_mark"));
constexpr Symbol kHistoryState = Symbol::fromHash(hash("history_state"));

// One wheel unit scrubs this many positions (the sign makes a wheel turned
// back undo).
constexpr float kScrollScale = -0.02f;
// The head glides back to the processor's position at this many ms a
// position.
constexpr float kReturnMsPerPosition = 125.0f;
// Arrow presses reach this far (grid units) beyond their bands.
constexpr float kArrowSlop = 0.03f;

// Rounds before truncating, so a head at 2.6 counts as position 3 and one at 2.4 as 2.
int nearest(float x)
{
  return truncateToInt32(std::round(x));
}

// A saved point: a five-pointed star of outer radius R = 1.6 r, the first
// corner straight above the centre; any other gesture: a disc of radius r.
void drawDot(NVGcontext* vg, float cx, float cy, float r, bool saved)
{
  nvgBeginPath(vg);
  if (saved)
  {
    const float outer = 1.6f * r;
    const float inner = 0.45f * outer;
    for (int k = 0; k < 10; ++k)
    {
      // Ten corners 36 degrees apart, starting at -90 degrees because y grows downwards. Even k
      // gives the tips, odd k the notches: for r = 10 the radii are 16 and 7.2.
      const float angle = -std::numbers::pi_v<float> / 2 + static_cast<float>(k) * std::numbers::pi_v<float> / 5;
      const float radius = k % 2 == 0 ? outer : inner;
      const float x = cx + radius * std::cos(angle);
      const float y = cy + radius * std::sin(angle);
      if (k == 0)
        nvgMoveTo(vg, x, y);
      else
        nvgLineTo(vg, x, y);
    }
    nvgClosePath(vg);
  }
  else
  {
    nvgCircle(vg, cx, cy, r);
  }
  nvgFill(vg);
}

// Draws the part of a dot inside clip. The scissor is intersected with the one already set, so the
// strip's own clipping still holds, and the restore keeps it from cutting later dots.
void drawDotClipped(NVGcontext* vg, const Rect& clip, float cx, float cy, float r, bool saved, NVGcolor color)
{
  if (clip.width() <= 0.0f) return;
  nvgSave(vg);
  nvgIntersectScissor(vg, clip.x(), clip.y(), clip.width(), clip.height());
  nvgFillColor(vg, color);
  drawDot(vg, cx, cy, r, saved);
  nvgRestore(vg);
}
}  // namespace

// One outline serves both directions: sg mirrors the x offsets about the band's centre, which puts
// the tip x1 left or right of it. The head is as long as half its height, so its edges run at 45
// degrees.
void drawHistoryArrow(NVGcontext* vg, const Rect& band, float k, NVGcolor color, bool pointLeft)
{
  const float x = band.x();
  const float y = band.y();
  const float w = band.width();
  const float h = band.height();
  const float cx = x + w / 2;
  const float A = std::trunc(y + h / 2) + 0.5f;
  const float a = std::ceil(1.5f * k);
  const float b = k / 2 - 0.5f;
  const float sg = pointLeft ? 1.0f : -1.0f;
  const float x1 = cx - 0.165f * w * sg;
  const float x2 = x1 + a * sg;
  const float x3 = cx + 0.165f * w * sg;
  // Shifts the whole arrow so that a thick head is not cut off: with A = 5.5 and a = 6 the top
  // would lie at -0.5, and z = 1.5 moves it to 1. The left-pointing test measures from y = 0, not
  // from the band's top.
  float z = 0.0f;
  if (pointLeft && A - a < 1.0f) z = 1.0f - (A - a);
  if (!pointLeft && A + a > y + h - 1.0f) z = (y + h - 1.0f) - (A + a);
  nvgBeginPath(vg);
  nvgMoveTo(vg, x1, A + z);
  nvgLineTo(vg, x2, A - a + z);
  nvgLineTo(vg, x2, A - b + z);
  nvgLineTo(vg, x3, A - b + z);
  nvgLineTo(vg, x3, A + b + z);
  nvgLineTo(vg, x2, A + b + z);
  nvgLineTo(vg, x2, A + a + z);
  nvgClosePath(vg);
  nvgFillColor(vg, color);
  nvgFill(vg);
}

UndoWidget::UndoWidget(const WidgetProperties& properties) : Widget(properties) {}

UndoWidget::~UndoWidget() = default;

// The strip stands still until the head passes the sixth position, then follows it: with n = 10, h
// = 4 gives 0 and h = 8 gives 2. Past either end the excess is added in full, so the strip moves
// with the overscroll: h = 10.5 gives 4.5. The branches agree at h = 0 and h = n, so nothing jumps
// there.
float UndoWidget::viewFromOffset(float h, int n)
{
  const float count = static_cast<float>(n);
  const float beyond = std::max(count - kVisiblePositions, 0.0f);
  if (h < 0.0f) return h;
  if (h > count) return (h - count) + beyond;
  return std::max(h - kVisiblePositions, 0.0f);
}

float UndoWidget::drawnOffset(float s) const
{
  const float p = itemScroll_.position;
  const float whole = std::floor(p);
  const float f = p - whole;
  // The curve 6f^5 - 15f^4 + 10f^3 is flat at both ends, so the drawn head lingers at whole
  // positions: 3.25 is drawn near 3.10, and 3.5 at 3.5.
  float h = whole + f * f * f * (f * (6 * f - 15) + 10);
  if (s > 0.0f) h -= itemScroll_.motion.stretch / s;
  return h;
}

// A running wheel countdown counts as scrolling even when the motion is inactive, so animate does
// not pull the head back in the meantime.
bool UndoWidget::scrolling() const
{
  return itemScroll_.motion.state != kMotionInactive || itemScroll_.wheelCountdown >= 0;
}

// True while an op moves the head. A push in phase 1 is left out: its dot grows with the head
// already in place.
bool UndoWidget::opTweening() const
{
  return opPhase_ == 2 || (opPhase_ == 1 && (opKind_ == kPop || opKind_ == kRedo));
}

// Forgets unanswered steps and makes undoCount_ the base for the next ones, so the counts must be
// set first. The position stays, which lets the head move on smoothly from where it is.
void UndoWidget::resetScrollGesture()
{
  enterInactive(itemScroll_);
  stepsInFlight_ = echoWaitMs_ = echoesToSkip_ = 0;
  sentPosition_ = itemScroll_.index = undoCount_;
}

void UndoWidget::setCounts_(float undo, float redo)
{
  undoCount_ = std::clamp(truncateToInt32(undo), 0, kMaxCount);
  redoCount_ = std::clamp(truncateToInt32(redo), 0, kMaxCount);
}

// Each echo restarts the timeout in animate. The guard keeps the count from going negative on
// changes this widget did not ask for.
void UndoWidget::echoArrived_()
{
  if (stepsInFlight_ > 0) --stepsInFlight_;
  echoWaitMs_ = 0;
}

// Pushes and marks stay queued because they edit marks_; pops and redos just move the head.
void UndoWidget::dropPendingMoves_()
{
  std::erase_if(pendingOps_, [](const PendingOp& op) { return op.kind == kPop || op.kind == kRedo; });
}

// Expects the undo count, the redo count, then one number per dot: {2, 1, 0, 1, 0} gives three
// dots, the second a star, with the head at 2. Queued ops are dropped, or they would be applied on
// top of the new list.
void UndoWidget::syncToHistoryState(const std::vector<float>& v)
{
  if (v.size() < 2) return;
  setCounts_(v[0], v[1]);
  pendingOps_.clear();
  opPhase_ = 0;
  opElapsedMs_ = 0;
  // Cleared nowhere else, so a mismatch found by animate leads to one request until a state
  // arrives.
  resyncRequested_ = false;
  resetScrollGesture();
  marks_.clear();
  for (std::size_t i = 2; i < v.size(); ++i) marks_.push_back(v[i] > 0.5f ? 1 : 0);
  droppedCount_ = 0;
  itemScroll_.position = static_cast<float>(undoCount_);
  setDirty(true);
}

void UndoWidget::handleMessage(Message message, MessageList* replies)
{
  wakeFrames();
  const Path& address = message.address;
  if (address.empty() || address[0] != kDoWord)
  {
    Widget::handleMessage(message, replies);
    return;
  }
  if (address.getSize() < 2) return;
  const Symbol verb = address[1];
  const std::vector<float> v = message.value.getFloatVector();
  // Counts arrive as floats; a change of count is the sum of the two.
  auto countOf = [](float a, float b) { return std::clamp(truncateToInt32(a + b), 0, 2 * kMaxCount); };
  if (verb == kHistoryPush)
  {
    if (v.size() < 3) return;
    setCounts_(v[1], v[2]);
    pendingOps_.push_back({kPush, v[0] > 0.5f, countOf(v[1], v[2])});
    // A new gesture ends any scrubbing.
    resetScrollGesture();
    setDirty(true);
  }
  else if (verb == kHistoryPop || verb == kHistoryRedo)
  {
    const bool redo = verb == kHistoryRedo;
    // A redo list begins with the saved flag, so its counts start at 1; a pop list holds the
    // counts alone.
    const std::size_t first = redo ? 1 : 0;
    if (v.size() < first + 2) return;
    setCounts_(v[first], v[first + 1]);
    echoArrived_();
    // The head moved already when the user scrolled, so this echo updates the counts and is not
    // played. Arrow steps do not raise echoesToSkip_, so their echoes are animated.
    if (echoesToSkip_ > 0)
    {
      --echoesToSkip_;
      return;
    }
    pendingOps_.push_back({redo ? kRedo : kPop, redo && v[0] > 0.5f, countOf(v[first], v[first + 1])});
    setDirty(true);
  }
  else if (verb == kHistoryMark)
  {
    if (v.size() >= 2) setCounts_(v[0], v[1]);
    pendingOps_.push_back({kMark, true, totalCount_()});
    setDirty(true);
  }
  else if (verb == kHistoryState)
  {
    syncToHistoryState(v);
  }
}

// Sends one message per position between the last one sent and the scroll index: index 5 after
// sentPosition_ 8 gives three undo steps.
void UndoWidget::flushSteps(MessageList& replies)
{
  const std::int32_t d = itemScroll_.index - sentPosition_;
  if (d == 0) return;
  const std::int32_t steps = d < 0 ? -d : d;
  const Path& address = d < 0 ? names().undoGesture : names().redoGesture;
  for (std::int32_t i = 0; i < steps; ++i) replies.emplace_back(address);
  sentPosition_ = itemScroll_.index;
  stepsInFlight_ += steps;
  echoesToSkip_ += steps;
}

// Scrubbed steps go out first to keep the requests in order. The target counts from sentPosition_,
// not undoCount_, so from 5 two quick undo releases ask for 4 and then 3 before an echo is back.
// The head waits for the echo to move it.
void UndoWidget::sendArrowStep(MessageList& replies, int direction)
{
  flushSteps(replies);
  enterInactive(itemScroll_);
  const std::int32_t b = sentPosition_ + direction;
  if (b < 0 || b > totalCount_()) return;
  replies.emplace_back(direction < 0 ? names().undoGesture : names().redoGesture);
  sentPosition_ = b;
  ++stepsInFlight_;
  itemScroll_.index = b;
}

// Ends the running op at its target, so that it and the scroll do not both write the position. A
// sliding push goes on to phase 1, where its dot still grows.
void UndoWidget::takeOverFromOps()
{
  dropPendingMoves_();
  if (opPhase_ == 2)
  {
    itemScroll_.position = tweenTo_;
    opPhase_ = 1;
    opElapsedMs_ = 0;
  }
  else if (opPhase_ == 1 && (opKind_ == kPop || opKind_ == kRedo))
  {
    itemScroll_.position = tweenTo_;
    opPhase_ = 0;
    opElapsedMs_ = 0;
  }
  // With steps unanswered, undoCount_ lags behind what was asked for and must not become the base.
  if (stepsInFlight_ == 0)
  {
    sentPosition_ = itemScroll_.index = undoCount_;
    itemScroll_.position = static_cast<float>(undoCount_);
  }
}

// The queue must not be empty. Phase 0 on return means the change is already complete and takes no
// time.
void UndoWidget::startNextOp()
{
  const PendingOp op = pendingOps_.front();
  pendingOps_.pop_front();
  // Counted after the pop: a lone op gets 125 ms, the first of three 125 / 3 = 41, and the first
  // of four is raised from 31 to 40.
  opDurationMs_ = std::max(kOpMs / static_cast<std::int32_t>(pendingOps_.size() + 1), kShortestOpMs);
  opKind_ = op.kind;
  setDirty(true);

  float p = itemScroll_.position;
  int o = nearest(p);
  const int n = static_cast<int>(marks_.size());
  switch (op.kind)
  {
    case kPush:
    {
      o = std::max(o, 0);
      // The gestures after the head were overwritten.
      if (o < n) marks_.resize(static_cast<std::size_t>(o));
      marks_.push_back(op.saved ? 1 : 0);
      // The history dropped its oldest gestures.
      const std::size_t keep = static_cast<std::size_t>(std::max(op.count, 0));
      if (marks_.size() > keep)
      {
        const std::size_t drop = marks_.size() - keep;
        marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(drop));
        droppedCount_ += static_cast<std::int32_t>(drop);
        // Dot indexes fell by drop, so the head falls with them and stays at the same dot.
        p -= static_cast<float>(drop);
      }
      const int m = static_cast<int>(marks_.size());
      newDotIndex_ = m - 1;
      tweenFrom_ = p;
      tweenTo_ = static_cast<float>(m);
      // With 5 dots and the head at 4 both views are 0. With 8 dots and the head at 7 the end
      // needs view 2 but the strip shows 1, so it slides first.
      if (static_cast<float>(std::max(m - 6, 0)) <= viewFromOffset(p, m) + 0.01f)
      {
        // The strip already shows the end: the new dot grows at once.
        p = static_cast<float>(m);
        opPhase_ = 1;
      }
      else
      {
        opPhase_ = 2;
      }
      itemScroll_.position = p;
      break;
    }
    case kPop:
      if (o < 1)
      {
        opPhase_ = 0;
        break;
      }
      tweenFrom_ = p;
      tweenTo_ = static_cast<float>(o - 1);
      opPhase_ = 1;
      break;
    case kRedo:
      if (o < n)
      {
        tweenFrom_ = p;
        tweenTo_ = static_cast<float>(o + 1);
        opPhase_ = 1;
      }
      else
      {
        opPhase_ = 0;
      }
      break;
    case kMark:
      // The mark belongs to the gesture just left of the head: a head at 3 marks index 2, and a
      // head at 0 marks none.
      if (o > 0 && o <= n) marks_[static_cast<std::size_t>(o - 1)] = 1;
      opPhase_ = 0;
      break;
    default: break;
  }
}

MessageList UndoWidget::processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext)
{
  MessageList replies;
  wakeFrames();
  if (getIntPropertyOr(*this, names().enabled, 1) == 0) return replies;
  const bool wasPressed = undoArrowPressed_ || redoArrowPressed_;
  const Rect bounds = getBounds();
  const Vec2 local(event.position.x() - bounds.x(), event.position.y() - bounds.y());
  const bool inUndo = grow(undoArrowRect_, kArrowSlop).contains(local);
  const bool inRedo = grow(redoArrowRect_, kArrowSlop).contains(local);

  if (event.type == kDownEventType)
  {
    undoArrowPressed_ = inUndo && undoCount_ > 0;
    redoArrowPressed_ = inRedo && redoCount_ > 0;
    if (bounds.contains(event.position)) replies.emplace_back(names().ack);
  }
  else if (event.type == kDragEventType)
  {
    // Leaving the arrow cancels the press; coming back does not restore it, and the release sends
    // nothing.
    undoArrowPressed_ = undoArrowPressed_ && inUndo;
    redoArrowPressed_ = redoArrowPressed_ && inRedo;
  }
  else if (event.type == kUpEventType)
  {
    if (inUndo && undoArrowPressed_)
      sendArrowStep(replies, -1);
    else if (inRedo && redoArrowPressed_)
      sendArrowStep(replies, +1);
    undoArrowPressed_ = redoArrowPressed_ = false;
  }
  else if (event.type == kScrollEventType)
  {
    const std::int32_t N = totalCount_();
    if (N > 0)
    {
      // Done as a gesture begins; repeating it in mid-scrub could throw the head back to
      // undoCount_.
      if (!scrolling()) takeOverFromOps();
      const ScrollEventResult r = scrollEvent(itemScroll_, event, event.delta.y(), kScrollScale, N);
      if (r.indexChange != 0) flushSteps(replies);
      if (r.taken) setDirty(true);
    }
    if (replies.empty()) replies.emplace_back(names().ack);
  }

  if ((undoArrowPressed_ || redoArrowPressed_) != wasPressed) setDirty(true);
  return replies;
}

MessageList UndoWidget::animate(int elapsedMs, DrawContext)
{
  MessageList replies;
  if (!historyRequested_)
  {
    historyRequested_ = true;
    replies.emplace_back(names().requestHistory);
  }

  const std::int32_t N = totalCount_();
  const ScrollAnimationResult r = animateItemScroll(itemScroll_, elapsedMs, N);
  if (r.indexChange != 0 || r.springDone) flushSteps(replies);
  if (r.moving) setDirty(true);

  if (stepsInFlight_ > 0)
  {
    echoWaitMs_ += elapsedMs;
    // More than a second without an echo: the processor had nothing to undo
    // or redo, or messages were lost.
    if (echoWaitMs_ >= kEchoTimeoutMs) stepsInFlight_ = echoWaitMs_ = echoesToSkip_ = 0;
  }

  const bool scrub = scrolling();
  // The scrub shows them already.
  if (scrub) dropPendingMoves_();

  if (opPhase_ == 0 && pendingOps_.empty())
  {
    opElapsedMs_ = 0;
    // While steps are unanswered undoCount_ is out of date, and gliding to it would pull the head
    // the wrong way.
    if (!scrub && stepsInFlight_ == 0)
    {
      sentPosition_ = itemScroll_.index = undoCount_;
      const float target = static_cast<float>(undoCount_);
      const float p = itemScroll_.position;
      const float reach = static_cast<float>(elapsedMs) / kReturnMsPerPosition;
      // A 16 ms frame covers 16 / 125 = 0.128 positions. Stopping exactly on the target matters,
      // because the resting test below compares for equality.
      const float next = p < target ? std::min(p + reach, target) : std::max(p - reach, target);
      if (next != p)
      {
        itemScroll_.position = next;
        setDirty(true);
      }
    }
    // A missed message: the whole history is asked for once more.
    if (static_cast<std::int32_t>(marks_.size()) != N && !resyncRequested_)
    {
      resyncRequested_ = true;
      replies.emplace_back(names().requestHistory);
    }
    if (!scrub && !r.moving && stepsInFlight_ == 0 && itemScroll_.position == static_cast<float>(undoCount_))
      restUntilWoken();
    return replies;
  }

  opElapsedMs_ += elapsedMs;
  setDirty(true);
  // Time left over carries into the next phase: 150 ms against a 125 ms phase leaves 25. Whatever
  // exceeds the step limit goes on in the next frame.
  for (int k = 0; k < kMaxOpStepsPerFrame; ++k)
  {
    if (opPhase_ == 0)
    {
      if (pendingOps_.empty())
      {
        opElapsedMs_ = 0;
        break;
      }
      // A change that needs no animation takes no time.
      startNextOp();
      continue;
    }
    if (opElapsedMs_ < opDurationMs_) break;
    opElapsedMs_ -= opDurationMs_;
    if (opPhase_ == 2)
    {
      itemScroll_.position = tweenTo_;
      opPhase_ = 1;
    }
    else
    {
      if (opKind_ == kPop || opKind_ == kRedo) itemScroll_.position = tweenTo_;
      opPhase_ = 0;
    }
  }

  if (opTweening())
  {
    const float x = std::clamp(static_cast<float>(opElapsedMs_) / static_cast<float>(opDurationMs_), 0.0f, 1.0f);
    itemScroll_.position = tweenFrom_ + (tweenTo_ - tweenFrom_) * projections::shape::easeOutCubic(x);
  }
  return replies;
}

// Splits the height 1 : 2 : 1, relative to the widget's corner like the local point in
// processGUIEvent.
void UndoWidget::resize(DrawContext)
{
  const Rect b = getBounds();
  const float w = b.width();
  const float h = b.height();
  undoArrowRect_ = Rect(0, 0, w, 0.25f * h);
  dotsRect_ = Rect(0, 0.25f * h, w, 0.5f * h);
  redoArrowRect_ = Rect(0, 0.75f * h, w, 0.25f * h);
}

void UndoWidget::draw(DrawContext dc)
{
  const Names& nm = names();
  NVGcontext* vg = dc.vg;
  const float u = std::trunc(dc.coords.gridSizeInPixels);
  float opacity = getFloatPropertyOr(*this, nm.opacity, 1.0f);
  if (getIntPropertyOr(*this, nm.enabled, 1) == 0) opacity *= 0.33f;
  const NVGcolor col = scaleAlpha(firstDrawingColor(dc, {nm.inkLight, nm.ink, nm.mark}), opacity);

  const float k =
      getFloatPropertyOr(*this, nm.featureScale, 1.0f) * getFloatPropertyOr(*this, nm.strokeWidth, 1.0f / 64.0f) * u;
  const float sink = u / 64.0f;
  drawHistoryArrow(vg, undoArrowRect_ * u + Vec2(0, undoArrowPressed_ ? sink : 0.0f), k,
                   undoCount_ > 0 ? col : scaleAlpha(col, 0.33f), true);
  drawHistoryArrow(vg, redoArrowRect_ * u + Vec2(0, redoArrowPressed_ ? sink : 0.0f), k,
                   redoCount_ > 0 ? col : scaleAlpha(col, 0.33f), false);

  const int n = static_cast<int>(marks_.size());
  if (n == 0) return;
  const Rect band = dotsRect_ * u;
  const float ax = band.x(), ay = band.y(), aw = band.width(), ah = band.height();
  const float s = aw / kVisiblePositions;
  const float H = drawnOffset(s);
  const float V = viewFromOffset(H, n);
  const bool pushShown = opKind_ == kPush && opPhase_ != 0;
  float t = 1.0f;
  if (pushShown)
    t = opPhase_ == 1 ? projections::shape::easeOutCubic(std::clamp(
                            static_cast<float>(opElapsedMs_) / static_cast<float>(opDurationMs_), 0.0f, 1.0f))
                      : 0.0f;
  const float r0 = std::min(0.22f * ah, 0.3f * s);
  const NVGcolor dim = scaleAlpha(col, 0.25f);

  nvgSave(vg);
  nvgIntersectScissor(vg, ax, ay, aw, ah);
  // One spare dot on the left and one or more on the right cover those cut by an edge: V = 2.4
  // gives indexes 1 to 8 if there are that many.
  const int firstShown = truncateToInt32(std::floor(V));
  const int from = std::max(firstShown, 1) - 1;
  const int to = std::min(firstShown + 6, n - 1);
  for (int i = from; i <= to; ++i)
  {
    // The share of the dot left of the head: H = 3.25 gives 1 for dots 0 to 2, 0.25 for dot 3 and
    // 0 beyond.
    float f = std::clamp(H - static_cast<float>(i), 0.0f, 1.0f);
    float r = r0;
    if (pushShown && i == newDotIndex_)
    {
      // A new dot is bright from the start; while the strip still slides, t is 0 and the dot is
      // skipped.
      f = 1.0f;
      r = t * r0;
    }
    if (r <= 0.0f) continue;
    const float cx = ax + s * (static_cast<float>(i) - V + 0.5f);
    // The dots zigzag, and keep their level when old ones are dropped.
    const bool even = (static_cast<std::int64_t>(droppedCount_) + i) % 2 == 0;
    const float cy = ay + (even ? 0.4f : 0.6f) * ah;
    const bool saved = marks_[static_cast<std::size_t>(i)] != 0;
    // A star's side tips lie sin 72 degrees = 0.951 of the outer radius from its centre, 15.2 for
    // r = 10.
    const float e = saved ? 1.6f * 0.951f * r : r;
    if (cx + e <= ax || cx - e >= ax + aw) continue;
    if (f >= 1.0f || f <= 0.0f)
    {
      nvgFillColor(vg, f >= 1.0f ? col : dim);
      drawDot(vg, cx, cy, r, saved);
      continue;
    }
    // Half undone: bright left of the split, dim right of it.
    const float xs = std::clamp(cx - e + 2 * e * f, ax, ax + aw);
    drawDotClipped(vg, Rect(ax, ay, xs - ax, ah), cx, cy, r, saved, col);
    drawDotClipped(vg, Rect(xs, ay, ax + aw - xs, ah), cx, cy, r, saved, dim);
  }
  nvgRestore(vg);
}
}  // namespace bl
