#include "KTAppView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>

#include "BLNumbers.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
// The double-click window, and the distance in points within which a second
// release counts.
constexpr std::int64_t kDoubleClickMs = 500;
constexpr float kDoubleClickDistance = 8.0f;

const Path& viewSizeAddress()
{
  static const Path p("set_param/view_size");
  return p;
}
}  // namespace

AppView::AppView() : keyBindings_(defaultKeyBindings())
{
  registerGUIEventTypes();
  frameTimeMark_ = nowMicroseconds_();
  widgetsRoot_.setRemovalHook([this](Widget* w) { forgetWidget_(w); });
  rootView_ = std::make_unique<View>(widgetsRoot_.getCollection());
  widgetsRoot_.getCollection().adopt(*rootView_);
}

AppView::~AppView()
{
  endOpenGestures();
  // Shut the processor side out and end a dialog before any member goes.
  if (port_) port_->disconnect();
  cancelDialogTask();
}

void AppView::onGUIEvent(const GUIEvent&) {}
void AppView::requestResize(Vec2) {}
void AppView::requestResizeEvenIfApplied(Vec2 logicalSize)
{
  requestResize(logicalSize);
}
void AppView::onResize(Vec2) {}
void AppView::makeWidgets() {}
void AppView::prepareToDraw() {}
void AppView::onFullQueue() {}
int AppView::doKeyAction(Symbol)
{
  return 0;
}

std::int64_t AppView::nowMicroseconds_() const
{
  return std::chrono::duration_cast<std::chrono::microseconds>(timerService_->now().time_since_epoch()).count();
}

bool AppView::pushEvent(const GUIEvent& event)
{
  if (!willHandleEvent(event)) return false;
  wakeFrame();
  if (!eventRing_.push(event))
  {
    if (event.type == kUpEventType) upLost_.store(true, std::memory_order_release);
    onFullQueue();
  }
  return true;
}

bool AppView::willHandleEvent(const GUIEvent& event) const
{
  if (event.type != kKeyDownEventType) return true;
  return keyActionFor_(event) != Symbol();
}

Symbol AppView::keyActionFor_(const GUIEvent& event) const
{
  if (numberEntryMode_)
  {
    const Symbol action = findNumberEntryKeyAction(event);
    if (action != Symbol()) return action;
  }
  return findKeyAction(keyBindings_, event);
}

GUIEvent AppView::detectDoubleClicks(GUIEvent event)
{
  return doubleClicks_.mark(event, coordinates_.displayScale);
}

GUIEvent DoubleClickDetector::mark(GUIEvent event, float displayScale)
{
  if (event.type != kUpEventType) return event;
  const Vec2 p = event.position / displayScale;
  if (window_.isActive())
  {
    const Vec2 d = p - firstClickPosition_;
    if (std::sqrt(d.x() * d.x() + d.y() * d.y()) < kDoubleClickDistance)
    {
      event.keyModifiers |= kCommandModifier;
      window_.stop();
    }
    return event;
  }
  firstClickPosition_ = p;
  window_.callOnce([] {}, kDoubleClickMs);
  return event;
}

bool AppView::isFrameDue()
{
  // The flag first: whatever set it is what the frame step must take in.
  if (wakeRequested_.exchange(false, std::memory_order_acquire) || hasFrameWork()) return true;
  // Skipped ticks move the frame clock as frames do, so the next frame's
  // elapsed time is one tick's, as if every frame had run.
  frameTimeMark_ = nowMicroseconds_();
  return false;
}

bool AppView::hasFrameWork() const
{
  return rootView_->willAnimateChildren() || hasChangesToDraw() || !pendingKeyActions_.empty() || dialogPolled_ ||
         dialogRunner_.isRunning();
}

void AppView::animate(NVGcontext* vg)
{
  ++frameSteps_;
  const DrawContext dc{vg, &drawingResources_, &drawingProperties_, coordinates_};
  MessageList replies;

  // Counted first: nothing pushed meanwhile is taken by this frame.
  for (std::size_t n = eventRing_.elementsAvailable(); n > 0; --n)
  {
    GUIEvent event;
    if (!eventRing_.pop(event)) break;
    if (event.type == kKeyDownEventType)
      takeKeyEvent_(event);
    else
      dispatchEvent_(detectDoubleClicks(event), dc, replies);
  }

  if (upLost_.exchange(false, std::memory_order_acq_rel))
  {
    // No widget keeps a capture for want of its release.
    GUIEvent up;
    up.type = kUpEventType;
    up.position = lastEventPosition_;
    dispatchEvent_(up, dc, replies);
  }

  const std::int64_t now = nowMicroseconds_();
  const int elapsedMs = truncateToInt32(static_cast<double>((now - frameTimeMark_) / 1000));
  frameTimeMark_ = now;
  // The drawing properties change only through messages, applied below.
  if (switchWatch_.startFrame(dc)) widgetsRoot_.getCollection().wakeAll();
  DrawContext animating = dc;
  animating.frameSwitches = &switchWatch_.readings();
  MessageList animation = rootView_->animate(elapsedMs, animating);
  switchWatch_.keepReadings();
  replies.insert(replies.end(), std::make_move_iterator(animation.begin()), std::make_move_iterator(animation.end()));

  processorMessages_.drainInto(replies);
  if (std::optional<Message> dialogReply = dialogRunner_.takeReply()) postMainThreadReply(*dialogReply);
  for (std::size_t n = replyQueue_.elementsAvailable(); n > 0; --n)
  {
    Message m;
    if (!replyQueue_.pop(m)) break;
    replies.push_back(std::move(m));
  }

  // Only the last view-size change of the frame is applied.
  auto last =
      std::find_if(replies.rbegin(), replies.rend(), [](const Message& m) { return m.address == viewSizeAddress(); });
  if (last != replies.rend())
  {
    for (auto it = std::next(last); it != replies.rend(); ++it)
      if (it->address == viewSizeAddress()) *it = Message();
  }

  for (const Message& m : replies)
    if (!m.address.empty()) onMessage(m);

  runPendingKeyActions_();

  if (processorMessages_.takeRefusals()) onFullQueue();
  dialogPolled_ = dialogRunner_.isRunning();
}

bool FrameSwitchWatch::startFrame(const DrawContext& dc)
{
  readings_.clear();
  if (unwatched_) return true;
  for (const auto& [path, on] : seen_)
    if (viewSwitchOn(dc, path) != on) return true;
  return false;
}

void FrameSwitchWatch::keepReadings()
{
  if (readings_.isFull()) unwatched_ = true;
  readings_.forEachReading([this](const Path& path, bool on) {
    auto seen =
        std::find_if(seen_.begin(), seen_.end(), [&](const std::pair<Path, bool>& s) { return s.first == path; });
    if (seen == seen_.end())
      seen_.emplace_back(path, on);
    else
      seen->second = on;
  });
}

bool AppView::hasChangesToDraw() const
{
  static const Path pulsingSwitch("draw_dirty_widgets");
  if (drawingProperties_.hasProperty(pulsingSwitch) && drawingProperties_.getIntProperty(pulsingSwitch) != 0)
    return true;
  return !renderedMarks_ || *renderedMarks_ != widgetsRoot_.getCollection().getMarkCount();
}

void AppView::render(NVGcontext* vg)
{
  repaintedRegion_ = Rect();
  repaintedRects_.clear();
  const GUICoordinates& c = coordinates_;
  if (c.viewSizeInPixels.x() == 0.0f || c.viewSizeInPixels.y() == 0.0f) return;
  // Before drawing: a mark made while drawing asks for the next render.
  renderedMarks_ = widgetsRoot_.getCollection().getMarkCount();

  const float g = c.gridSizeInPixels;
  const Rect grid = rootView_->getBounds();
  const Rect root(grid.x() * g + c.origin.x(), grid.y() * g + c.origin.y(), grid.width() * g, grid.height() * g);
  nvgIntersectScissor(vg, root.x(), root.y(), root.width(), root.height());
  nvgTranslate(vg, root.x(), root.y());

  DrawContext dc{vg, &drawingResources_, &drawingProperties_, c};
  dc.coords.origin = c.origin - root.topLeft();
  rootView_->draw(dc);
  // A drawn view leaves itself and everything below it clean; walking the
  // whole tree again would cost an idle frame a fifth of its time.
  if (rootView_->isTransparent()) rootView_->setDirty(false);

  const Rect drawn = rootView_->getRepaintedRegion();
  if (drawn == Rect()) return;
  repaintedRegion_ = intersectRects(drawn + root.topLeft(), root);
  for (const Rect& r : rootView_->getRepaintedRects())
  {
    const Rect inside = intersectRects(r + root.topLeft(), root);
    if (inside.width() > 0.0f && inside.height() > 0.0f) repaintedRects_.push_back(inside);
  }
}

void AppView::dispatchEvent_(const GUIEvent& event, const DrawContext& dc, MessageList& replies)
{
  lastEventPosition_ = event.position;
  GUIEvent inGrid = event;
  inGrid.position = (event.position - coordinates_.origin) / coordinates_.gridSizeInPixels;
  onGUIEvent(inGrid);
  MessageList answer = rootView_->processGUIEvent(coordinates_, inGrid, dc);
  replies.insert(replies.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
}

void AppView::takeKeyEvent_(const GUIEvent& event)
{
  // Auto-repeats do not pile up behind an action that is still pending.
  if (event.keyRepeat && !pendingKeyActions_.empty()) return;
  // Looked up again: the number-entry mode may have changed since the push.
  const Symbol action = keyActionFor_(event);
  if (action != Symbol()) pendingKeyActions_.push_back(action);
}

void AppView::runPendingKeyActions_()
{
  while (!pendingKeyActions_.empty())
  {
    if (doKeyAction(pendingKeyActions_.front()) == 1) return;
    pendingKeyActions_.pop_front();
  }
}

int AppView::sendKeyActionMessage(Widget& widget, Message message)
{
  MessageList replies;
  widget.handleMessage(std::move(message), &replies);
  if (classifyKeyActionReplies(replies) == 1) return 1;
  for (Message& reply : replies)
    if (!isKeyActionReply(reply)) onMessage(std::move(reply));
  return 0;
}

void AppView::enqueueMessage(const Message& message)
{
  processorMessages_.pushFromMainSide(message);
  // Either way the next frame has work: the message, or the report of its loss.
  wakeFrame();
}

void AppView::postMainThreadReply(const Message& message)
{
  if (message.address.empty()) return;
  wakeFrame();
  if (!replyQueue_.push(message)) onFullQueue();
}

void AppView::runOnMainThread(MainThreadTask task)
{
  if (mainThreadTaskFunction_)
  {
    mainThreadTaskFunction_(std::move(task));
    return;
  }
  postMainThreadReply(task());
}

bool AppView::runDialogTask(MainThreadTask task)
{
  if (dialogTaskFunction_) return dialogTaskFunction_(std::move(task));
  // Frames poll a running dialog from the next one on.
  wakeFrame();
  return dialogRunner_.start(std::move(task));
}

void AppView::cancelDialogTask()
{
  dialogRunner_.cancel();
}

void AppView::startFrameClock()
{
  frameTimeMark_ = nowMicroseconds_();
}

std::int64_t AppView::getElapsedTime()
{
  const std::int64_t now = nowMicroseconds_();
  const std::int64_t elapsed = (now - frameTimeMark_) / 1000;
  frameTimeMark_ = now;
  return elapsed;
}
}  // namespace bl
