#pragma once

#include "KTGUIEvent.h"
#include "KTMotionUtils.h"

// Item-wise scrolling for widgets that show one item of a list at a time and
// let the user roll through it: a fractional position that is drawn, the
// current whole item, and a ScrollMotion that turns trackpad gestures,
// mouse-wheel notches and drags into flings that end exactly on an item,
// springs that settle on the nearest item, and an elastic stretch past the
// ends.
//
// In every function n is the owner's item count and s its scale, the items
// that one unit of input delta moves, with the owner's sign. With wrapping,
// positions and indices run over 0 to n − 1 and wrap, and n ≤ 0 is an empty
// list that nothing moves; without wrapping they stay within 0 to n inclusive
// (an owner with positions 0 to N passes N).
//
// Main thread only, inside the owner's event handling and frame step.

namespace bl
{
inline constexpr float kItemSpeedLimit = 1000.0f;
inline constexpr float kItemSpringStiffness = 20.0f;
// The most one trackpad or wheel event moves, in items.
inline constexpr float kMaxItemsPerEvent = 0.25f;
// A wheel scroll settles this long (ms) after its last event; a wheel fast
// enough (kWheelFlingSpeed input units per second) flings once the countdown
// is down to kWheelFlingCountdown, 80 ms after the last event.
inline constexpr int kWheelSettleTime = 250;
inline constexpr int kWheelFlingCountdown = 170;
inline constexpr float kWheelFlingSpeed = 150.0f;

struct ItemScroll
{
  // Positions wrap around n items; otherwise they stop at 0 and n.
  bool wrap{true};
  // Each mouse-wheel event moves exactly one item.
  bool stepMode{false};
  // The fractional position the owner draws, in items.
  float position{0.0f};
  // The current whole item; −1 means none (the next step takes the position
  // as 0).
  int index{0};
  ScrollMotion motion{.speedLimit = kItemSpeedLimit};
  // The running spring acts on the overscroll stretch, not on the position.
  bool springingBack{false};
  // Milliseconds left until a wheel scroll settles; −1 means none.
  int wheelCountdown{-1};
  // The scale of the last wheel event, for the fling the countdown may start.
  float wheelScale{0.0f};
};

struct ScrollEventResult
{
  // The event moved the scroll.
  bool taken{false};
  // The new index minus the old.
  int indexChange{0};
  // The stretch went from 0 to non-zero during this event.
  bool overscrollBegan{false};
};

struct ScrollAnimationResult
{
  // A fling or spring ran this frame; the owner should redraw.
  bool moving{false};
  int indexChange{0};
  // A spring came to rest this frame.
  bool springDone{false};
  // A fling reached an end and the stretch started springing back.
  bool springBackBegan{false};
};

// Moves the position by d items; returns the index change.
int stepItems(ItemScroll& scroll, float d, float s, int n);
// Moves the current index by k whole items and leaves the position for a
// following settle spring (startSettle).
void advanceItem(ItemScroll& scroll, int k, int n);
// Stops any fling, spring or wheel countdown.
void enterInactive(ItemScroll& scroll);
// Tracks the speed of input delta at a sample time in seconds, signed so that
// a positive velocity moves the position up when s is negative.
void trackScrollInput(ItemScroll& scroll, float delta, float s, double sampleTime);
// A fling at v input units per second, scaled so that it ends exactly on an
// item; a fling too short to reach another item settles instead.
void startFling(ItemScroll& scroll, float v, float s, int n);
// A spring onto the current index that rolls the way of direction (+1 or −1,
// 0 the shorter way) even when the other way about the list is shorter.
void startSettle(ItemScroll& scroll, int direction, int n);
// The end of a trackpad gesture: a spring back from past an end, a fling at
// the tracked speed, or a settle onto the current index.
void observeScrollEnd(ItemScroll& scroll, float s, int n);
// A "scroll" event whose vertical delta is delta. A trackpad gesture tracks
// its speed and flings on its own when the fingers lift (the system's
// momentum events are ignored); a mouse wheel moves the position at once and
// settles, or flings when it turned fast, shortly after its last event.
ScrollEventResult scrollEvent(ItemScroll& scroll, const GUIEvent& event, float delta, float s, int n);
// Once per frame, with the milliseconds since the previous frame.
ScrollAnimationResult animateItemScroll(ItemScroll& scroll, int elapsedMs, int n);
}  // namespace bl
