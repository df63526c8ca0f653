/*
 * Rolls a fractional position and a whole index through a list in response to wheel, trackpad and
 * frame input. scrollEvent moves the position through stepItems while tracking speed; the end of a
 * gesture or the wheel countdown then picks a fling, a settle or a spring back. Starting such a
 * motion does not move the position, so animateItemScroll has to run each frame to carry it on.
 * Velocity and stretch are in input units with the opposite sign to position, and the scale s
 * converts between them.
 */
#include "KTItemScroll.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"

namespace bl
{
namespace
{
// x rounded to the nearest whole number, halves away from zero.
int nearest(float x)
{
  return truncateToInt32(std::round(x));
}

float signOf(float x)
{
  return static_cast<float>((x > 0.0f) - (x < 0.0f));
}

// i modulo n, made non-negative; n > 0.
int wrapIndex(int i, int n)
{
  // The remainder takes the sign of i: for i = −1 and n = 5, r is −1 and the result 4.
  const int r = i % n;
  return r < 0 ? r + n : r;
}

// x modulo n, within [0, n); n > 0.
float wrapPosition(float x, int n)
{
  const float count = static_cast<float>(n);
  const float p = x - std::floor(x / count) * count;
  // A position a hair below 0 rounds up to exactly n in single precision.
  return p < count ? p : 0.0f;
}

void stop(ItemScroll& scroll)
{
  stopMotion(scroll.motion);
  scroll.springingBack = false;
  scroll.wheelCountdown = -1;
}

// Springs the position onto the current index; with wrapping the shorter way
// about the list, or the way of direction when it is not 0. The target is
// kept a whole number, so the spring ends exactly on the item. With no item
// to settle onto (an empty list, or no current item) the motion just stops.
void settleOntoIndex(ItemScroll& scroll, int n, int direction)
{
  if (n <= 0 || scroll.index < 0)
  {
    stop(scroll);
    return;
  }
  int target = scroll.index;
  if (scroll.wrap)
  {
    const float h = static_cast<float>(target) - scroll.position;
    // Takes off whole turns so that the target is at most about half a list away. With n = 10,
    // index 9 and position 0.25, h is 8.75 and the target becomes −1, so the position rolls down
    // 1.25 items. Direction +1 puts the turn back and it rolls up to 9.
    target -= nearest(h / static_cast<float>(n)) * n;
    const float turned = static_cast<float>(target) - scroll.position;
    if (direction > 0 && turned < 0.0f) target += n;
    if (direction < 0 && turned > 0.0f) target -= n;
  }
  const float h = static_cast<float>(target) - scroll.position;
  // Clears springingBack first; left set, it would make animateItemScroll apply this spring to the
  // stretch instead of the position.
  stop(scroll);
  beginSpring(scroll.motion, -h, 0.0f, static_cast<float>(target), kItemSpringStiffness);
}

void springBackFromStretch(ItemScroll& scroll, float velocity)
{
  beginSpring(scroll.motion, scroll.motion.stretch, velocity, 0.0f, kItemSpringStiffness);
  scroll.springingBack = true;
}

// The position a settle spring comes to rest on.
float validPosition(const ItemScroll& scroll, float target, int n)
{
  // A wrapping settle may aim outside the list: a target of −1 with n = 10 comes to rest as 9.
  if (scroll.wrap) return n > 0 ? wrapPosition(target, n) : 0.0f;
  return std::clamp(target, 0.0f, static_cast<float>(std::max(n, 0)));
}

// One wheel event in step mode: exactly one item the way of direction.
ScrollEventResult stepOneItem(ItemScroll& scroll, int direction, int n)
{
  if (scroll.wrap && n <= 0)
  {
    stop(scroll);
    return {};
  }
  const int old = scroll.index;
  int next = old + direction;
  if (old < 0)
  {
    // With no current item the position starts one item short of 0, against the direction of
    // travel, so the settle can roll onto item 0.
    scroll.position = direction > 0 ? -1.0f : 1.0f;
    next = 0;
  }
  scroll.index = scroll.wrap ? wrapIndex(next, n) : std::clamp(next, 0, std::max(n, 0));
  settleOntoIndex(scroll, n, direction);
  return {.taken = true, .indexChange = scroll.index - old};
}
}  // namespace

int stepItems(ItemScroll& scroll, float d, float s, int n)
{
  if (n <= 0) return 0;
  if (scroll.index < 0)
  {
    scroll.position = 0.0f;
    scroll.index = 0;
  }
  const int old = scroll.index;
  if (scroll.wrap)
  {
    scroll.position = wrapPosition(scroll.position + d, n);
    // With n = 5, position 4.6 rounds to 5 and wraps to index 0, so a step up from item 4 reports
    // −4, not +1.
    scroll.index = wrapIndex(nearest(scroll.position), n);
    return scroll.index - old;
  }
  const float magnitude = std::fabs(s);
  if (s != 0.0f && scroll.motion.stretch != 0.0f)
  {
    // An existing stretch takes the step first, in input units with the sign reversed; only what
    // it leaves over is turned back into items and moves the position.
    const float left = stretchScroll(scroll.motion, -d / magnitude);
    if (left == 0.0f) return 0;
    d = -left * magnitude;
  }
  const float end = static_cast<float>(n);
  const float p = scroll.position + d;
  const float q = std::clamp(p, 0.0f, end);
  scroll.position = q;
  scroll.index = std::clamp(nearest(q), 0, n);
  // The part cut off at an end becomes stretch: from 9.9 with d = 0.2, n = 10 and s = 0.05, the
  // excess of 0.1 item adds −2 input units.
  if (s != 0.0f && p != q) addOverscroll(scroll.motion, -(p - q) / magnitude);
  return scroll.index - old;
}

void advanceItem(ItemScroll& scroll, int k, int n)
{
  if (scroll.wrap && n <= 0) return;
  int next = scroll.index + k;
  if (scroll.index < 0)
  {
    // Starts k items away from item 0, so the following settle has that distance to roll.
    scroll.position = static_cast<float>(-k);
    next = 0;
  }
  scroll.index = scroll.wrap ? wrapIndex(next, n) : std::clamp(next, 0, std::max(n, 0));
}

void enterInactive(ItemScroll& scroll)
{
  stop(scroll);
}

void trackScrollInput(ItemScroll& scroll, float delta, float s, double sampleTime)
{
  // The velocity is opposite in sign to the step delta * s, whatever the sign of s; startFling's
  // negative scale turns it back.
  trackVelocity(scroll.motion, -delta * signOf(s), sampleTime);
}

void startFling(ItemScroll& scroll, float v, float s, int n)
{
  stop(scroll);
  const float scale = -std::fabs(s);
  if (n <= 0)
  {
    beginFling(scroll.motion, v, scale);
    return;
  }
  const float distance = flingDistance(std::min(std::fabs(v), scroll.motion.speedLimit)) * signOf(v) * scale;
  const float start = scroll.position;
  // The scale is stretched or shrunk to land on an item: from 2.25 a distance of 3.5 ends at 5.75,
  // so toItem is 3.75 and the scale grows by 3.75 / 3.5.
  const float toItem = static_cast<float>(nearest(start + distance)) - start;
  // A fling of no speed travels nothing, and one that ends nearest the item
  // it started from has no item to reach: both settle.
  if (distance == 0.0f || toItem == 0.0f || (toItem > 0.0f) != (distance > 0.0f))
  {
    settleOntoIndex(scroll, n, 0);
    return;
  }
  beginFling(scroll.motion, v, scale * toItem / distance);
}

void startSettle(ItemScroll& scroll, int direction, int n)
{
  settleOntoIndex(scroll, n, direction);
}

void observeScrollEnd(ItemScroll& scroll, float s, int n)
{
  if (!scroll.wrap && scroll.motion.stretch != 0.0f)
  {
    // Cleared here because springBackFromStretch, unlike the other two branches, does not call
    // stop.
    scroll.wheelCountdown = -1;
    springBackFromStretch(scroll, scroll.motion.velocity);
  }
  else if (std::fabs(scroll.motion.velocity) > 1.0f)
  {
    startFling(scroll, scroll.motion.velocity, s, n);
  }
  else
  {
    settleOntoIndex(scroll, n, 0);
  }
}

ScrollEventResult scrollEvent(ItemScroll& scroll, const GUIEvent& event, float delta, float s, int n)
{
  const bool trackpad = (event.scrollPhase != kPhaseNone || event.momentumPhase != kPhaseNone) && event.isPrecise;
  if (trackpad)
  {
    if (event.momentumPhase != kPhaseNone) return {};
    ScrollEventResult result;
    if (event.scrollPhase == kPhaseMayBegin || event.scrollPhase == kPhaseBegan)
    {
      // Without wrapping a stretch survives into the new gesture.
      if (scroll.wrap) stopMotion(scroll.motion);
      scroll.springingBack = false;
      scroll.wheelCountdown = -1;
      beginTracking(scroll.motion);
    }
    if (delta != 0.0f && scroll.motion.state == kMotionTracking)
    {
      const float limited = limitScrollSpeed(scroll.motion, delta, event.time);
      trackScrollInput(scroll, limited, s, event.time);
      // Only the movement is capped; the velocity was tracked from the uncapped delta, so a fling
      // keeps its speed.
      const float step = std::clamp(limited * s, -kMaxItemsPerEvent, kMaxItemsPerEvent);
      const bool hadStretch = scroll.motion.stretch != 0.0f;
      result.indexChange = stepItems(scroll, step, s, n);
      result.overscrollBegan = !hadStretch && scroll.motion.stretch != 0.0f;
      result.taken = true;
    }
    // Checked after the delta, so movement carried by the final event still counts. A cancelled
    // gesture loses its speed and cannot fling.
    if (event.scrollPhase == kPhaseEnded || event.scrollPhase == kPhaseCancelled)
    {
      if (event.scrollPhase == kPhaseCancelled) scroll.motion.velocity = 0.0f;
      observeScrollEnd(scroll, s, n);
    }
    return result;
  }

  if (scroll.motion.state != kMotionInactive) stop(scroll);
  const float items = delta * s;
  // Returns without starting the countdown, since stepOneItem has already begun its own settle.
  if (scroll.stepMode && items != 0.0f) return stepOneItem(scroll, items > 0.0f ? 1 : -1, n);
  const float step = scroll.stepMode ? 0.0f : std::clamp(items, -kMaxItemsPerEvent, kMaxItemsPerEvent);
  scroll.wheelCountdown = kWheelSettleTime;
  // Kept because animateItemScroll is not given s when the countdown ends in a fling.
  scroll.wheelScale = s;
  trackVelocityPooled(scroll.motion, -delta * signOf(s), event.time);
  return {.taken = true, .indexChange = stepItems(scroll, step, s, n)};
}

ScrollAnimationResult animateItemScroll(ItemScroll& scroll, int elapsedMs, int n)
{
  ScrollMotion& motion = scroll.motion;
  motion.timeNow += elapsedMs;
  if (motion.state == kMotionFling)
  {
    if (flingFinished(motion))
    {
      settleOntoIndex(scroll, n, 0);
      return {.moving = true};
    }
    ScrollAnimationResult result{.moving = true};
    result.indexChange = stepItems(scroll, flingStep(motion), motion.flingScale, n);
    // The fling has run past an end, so its remaining speed is handed to the spring that pulls the
    // stretch back.
    if (!scroll.wrap && motion.stretch != 0.0f)
    {
      springBackFromStretch(scroll, flingVelocityNow(motion));
      result.springBackBegan = true;
    }
    return result;
  }
  if (motion.state == kMotionSpring)
  {
    const float offset = springPositionNow(motion);
    if (scroll.springingBack)
    {
      if (std::fabs(offset) < 1.0f)
      {
        stop(scroll);
        return {.moving = true, .springDone = true};
      }
      motion.stretch = offset;
      motion.stretchAccumulator = kStretchRatio * offset;
      return {.moving = true};
    }
    if (std::fabs(offset) < 0.005f)
    {
      scroll.position = validPosition(scroll, motion.springTarget, n);
      stop(scroll);
      return {.moving = true, .springDone = true};
    }
    scroll.position = motion.springTarget + offset;
    return {.moving = true};
  }
  if (scroll.wheelCountdown >= 0)
  {
    scroll.wheelCountdown -= elapsedMs;
    // With 16 ms frames the countdown reaches 170 on the fifth frame, where a fast wheel flings; a
    // slower one settles on the sixteenth, at −6.
    if (scroll.wheelCountdown <= kWheelFlingCountdown)
    {
      if (std::fabs(motion.velocity) >= kWheelFlingSpeed)
        observeScrollEnd(scroll, scroll.wheelScale, n);
      else if (scroll.wheelCountdown < 0)
        settleOntoIndex(scroll, n, 0);
    }
  }
  return {};
}
}  // namespace bl
