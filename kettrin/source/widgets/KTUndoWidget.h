#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "KTItemScroll.h"
#include "KTView.h"
#include "VG.h"

namespace bl
{
// Shows the processor's undo history and moves through it: an undo arrow in
// the top quarter, a strip of dots in the middle half (one per gesture,
// oldest on the left, saved points as stars), a redo arrow in the bottom
// quarter. A head separates the gestures in effect (bright, left of it) from
// the undone ones (dim). Releasing on an arrow, or scrolling over the strip,
// asks the processor for one "do/undo_gesture" or "do/redo_gesture" per
// position passed.
//
// The widget never changes the history itself: it mirrors it from the
// "do/history_push", "do/history_pop", "do/history_redo", "do/history_mark"
// and "do/history_state" messages the processor sends after every change,
// and animates each change in turn (a new dot slides in and grows, the head
// glides). While the user scrubs, the echoes of the widget's own steps are
// counted off without an animation, so the strip follows the pointer.
//
// Main thread only, inside the application view's frame step.
class UndoWidget : public Widget
{
 public:
  // Positions visible across the strip.
  static constexpr float kVisiblePositions = 6.0f;
  // A lone change animates each phase this long; queued changes share it,
  // each phase at least kShortestOpMs.
  static constexpr std::int32_t kOpMs = 125;
  static constexpr std::int32_t kShortestOpMs = 40;
  // Steps whose echo has not come back are forgotten after this long.
  static constexpr std::int32_t kEchoTimeoutMs = 1001;
  // Starts and phase ends played in one frame at the most.
  static constexpr int kMaxOpStepsPerFrame = 64;
  // Counts beyond this are taken as this: no real history comes near it, and
  // sums of counts stay far from overflowing.
  static constexpr std::int32_t kMaxCount = 1 << 20;

  enum OpKind : std::int32_t
  {
    kPush = 0,
    kPop = 1,
    kRedo = 2,
    kMark = 3
  };

  struct PendingOp
  {
    std::int32_t kind{kPush};
    bool saved{false};
    std::int32_t count{0};  // gestures in the history after the change
  };

  explicit UndoWidget(const WidgetProperties& properties = {});
  ~UndoWidget() override;

  void handleMessage(Message message, MessageList* replies) override;
  MessageList processGUIEvent(const GUICoordinates& coords, GUIEvent event, DrawContext dc) override;
  MessageList animate(int elapsedMs, DrawContext dc) override;
  void resize(DrawContext dc) override;
  void draw(DrawContext dc) override;

  // The position shown at the strip's left edge for the head at h among n
  // dots, so that the head sits six positions from it.
  static float viewFromOffset(float h, int n);
  // The head as drawn: the scroll position with an eased step between whole
  // positions, less the overscroll stretch (pixels) over the dot spacing s.
  float drawnOffset(float s) const;
  bool scrolling() const;
  bool opTweening() const;
  void resetScrollGesture();
  void sendArrowStep(MessageList& replies, int direction);
  void flushSteps(MessageList& replies);
  void takeOverFromOps();
  void startNextOp();
  void syncToHistoryState(const std::vector<float>& v);

  std::int32_t getUndoCount() const { return undoCount_; }
  std::int32_t getRedoCount() const { return redoCount_; }
  const std::vector<std::uint8_t>& getMarks() const { return marks_; }
  std::int32_t getDroppedCount() const { return droppedCount_; }
  const std::deque<PendingOp>& getPendingOps() const { return pendingOps_; }
  std::int32_t getOpPhase() const { return opPhase_; }
  std::int32_t getOpDurationMs() const { return opDurationMs_; }
  std::int32_t getStepsInFlight() const { return stepsInFlight_; }
  std::int32_t getEchoesToSkip() const { return echoesToSkip_; }
  float getHeadPosition() const { return itemScroll_.position; }

 private:
  std::int32_t totalCount_() const { return undoCount_ + redoCount_; }
  void setCounts_(float undo, float redo);
  void echoArrived_();
  void dropPendingMoves_();

  std::deque<PendingOp> pendingOps_;
  std::int32_t undoCount_{0};
  std::int32_t redoCount_{0};
  std::vector<std::uint8_t> marks_;  // one per dot: 1 for a saved point
  std::int32_t droppedCount_{0};
  ItemScroll itemScroll_{.wrap = false, .stepMode = true};
  std::int32_t sentPosition_{0};
  std::int32_t stepsInFlight_{0};
  std::int32_t echoWaitMs_{0};
  std::int32_t echoesToSkip_{0};
  std::int32_t opPhase_{0};  // 0 none, 1 running, 2 sliding the strip before a new dot shows
  std::int32_t opElapsedMs_{0};
  std::int32_t opDurationMs_{kOpMs};
  std::int32_t opKind_{kPush};
  std::int32_t newDotIndex_{0};
  float tweenFrom_{0.0f};
  float tweenTo_{0.0f};
  bool historyRequested_{false};
  bool undoArrowPressed_{false};
  bool redoArrowPressed_{false};
  bool resyncRequested_{false};
  Rect undoArrowRect_;  // grid units from the widget's top left
  Rect redoArrowRect_;
  Rect dotsRect_;
};

// A filled arrow across the middle 0.33 of the band (pixels) with a shaft k
// thick, pointing left or right; its head is kept a pixel inside the
// widget's top (pointing left) or the band's bottom (pointing right).
void drawHistoryArrow(NVGcontext* vg, const Rect& band, float k, NVGcolor color, bool pointLeft);
}  // namespace bl
