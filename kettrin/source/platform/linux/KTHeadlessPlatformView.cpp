/*
 * Drives an application view without a window. Synthetic input goes to the view as events at once,
 * while the picture read back changes only when a frame presents. A frame ticks the timers, lets
 * the retained frame draw into its framebuffer, then copies the changed rectangles to the drawing
 * context's own image, which the pixel getters and the PNG writer read. On the manual clock, time
 * has to be advanced before a frame for timers to come due.
 */
#include "KTHeadlessPlatformView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "BLNumbers.h"

namespace bl
{
namespace
{
NVGcontext* makeContext(Vec2 pixels, bool recording)
{
  // Same truncation and lower bound as the retained framebuffer, so the two agree in size: 5
  // points at scale 2 make 10 pixels, raised to 16.
  const int w = std::max(16, truncateToInt32(pixels.x()));
  const int h = std::max(16, truncateToInt32(pixels.y()));
  const int flags = NVG_ANTIALIAS | NVG_TRIPLE_BUFFER;
  return recording ? nvgCreateRecorder(w, h, flags) : nvgCreateCairo(w, h, flags);
}

bool isPhaseTransition(std::int8_t phase)
{
  return phase != kPhaseNone && phase != kPhaseChanged;
}
}  // namespace

// vg_ is declared before frame_, so the context exists when frame_ takes it. The scale is checked
// here too because frame_, which applies the same rule, is not built yet.
HeadlessPlatformView::HeadlessPlatformView(AppView* appView, int widthInPoints, int heightInPoints, float displayScale,
                                           bool recording)
    : appView_(appView),
      vg_(makeContext(Vec2(static_cast<float>(widthInPoints), static_cast<float>(heightInPoints)) *
                          (displayScale > 0.0f ? displayScale : 1.0f),
                      recording)),
      frame_(appView, vg_, Vec2(static_cast<float>(widthInPoints), static_cast<float>(heightInPoints)), displayScale)
{}

HeadlessPlatformView::~HeadlessPlatformView()
{
  // The framebuffer has to go while its context is alive; left to the destructor of frame_, it
  // would be freed after nvgDelete.
  frame_.releaseFramebuffer();
  if (vg_) nvgDelete(vg_);
  // The installed clock captures this and would dangle in the shared timers. A view that never
  // took the clock over leaves it alone.
  if (ownsClock_) timers_->setClock({});
}

void HeadlessPlatformView::setPlatformViewSize(int widthInPoints, int heightInPoints)
{
  frame_.setSize(widthInPoints, heightInPoints);
}

void HeadlessPlatformView::setPlatformViewScale(float displayScale)
{
  frame_.setScale(displayScale);
}

void HeadlessPlatformView::useManualClock()
{
  ownsClock_ = true;
  timers_->setClock([this] { return manualNow_; });
}

void HeadlessPlatformView::advanceTime(std::int64_t milliseconds)
{
  manualNow_ += std::chrono::milliseconds(milliseconds);
}

void HeadlessPlatformView::runFrames(int count, std::int64_t millisecondsPerFrame)
{
  for (int i = 0; i < count; ++i)
  {
    advanceTime(millisecondsPerFrame);
    runFrame();
  }
}

void HeadlessPlatformView::runFrame()
{
  if (stopped_) return;
  timers_->tick();
  const Rect region = frame_.runFrame();
  // Leaves without calling presented(), so a pending full present stays pending. A non-empty
  // region also means the framebuffer exists, which present_ relies on.
  if (region == Rect()) return;
  present_(region);
  frame_.presented();
}

void HeadlessPlatformView::present_(const Rect& region)
{
  const Vec2 size = frame_.getFramebufferSize();
  const float w = size.x(), h = size.y();
  nvgBeginFrame(vg_, w, h, 1.0f);
  // The pattern spans the whole framebuffer from the origin, so each rectangle below picks up the
  // pixels at its own position, unscaled.
  const NVGpaint image = nvgImagePattern(vg_, 0, 0, w, h, 0, frame_.getBackingLayer()->framebuffer->image, 1.0f);
  nvgSave(vg_);
  nvgResetTransform(vg_);
  nvgBeginPath(vg_);
  // Only the damaged rectangles, as the window puts them: a rectangle the
  // frame forgot shows as a stale picture.
  for (const Rect& r : frame_.getDamagedRects()) nvgRect(vg_, r.x(), r.y(), r.width(), r.height());
  nvgFillPaint(vg_, image);
  nvgFill(vg_);
  nvgRestore(vg_);
  nvgEndFrame(vg_);
  ++presentCount_;
  lastPresented_ = region;
}

bool HeadlessPlatformView::pushPointer_(Symbol type, Vec2 points, std::uint32_t modifiers, bool rightButton)
{
  if (!appView_) return false;
  // The event position is in pixels, screenPos in points: at scale 2 a press at (10, 20) arrives
  // as (20, 40).
  GUIEvent e = makePointerEvent(type, points * frame_.getScale(), modifiers | (rightButton ? kControlModifier : 0u));
  e.screenPos = points;
  return appView_->pushEvent(e);
}

bool HeadlessPlatformView::mouseDown(Vec2 points, std::uint32_t modifiers, bool rightButton)
{
  return pushPointer_(kDownEventType, points, modifiers, rightButton);
}

bool HeadlessPlatformView::mouseDrag(Vec2 points, std::uint32_t modifiers, bool rightButton)
{
  return pushPointer_(kDragEventType, points, modifiers, rightButton);
}

bool HeadlessPlatformView::mouseUp(Vec2 points, std::uint32_t modifiers, bool rightButton)
{
  return pushPointer_(kUpEventType, points, modifiers, rightButton);
}

void HeadlessPlatformView::click(Vec2 points, std::uint32_t modifiers)
{
  mouseDown(points, modifiers);
  mouseUp(points, modifiers);
}

bool HeadlessPlatformView::scroll(Vec2 points, Vec2 delta, std::int8_t scrollPhase, std::int8_t momentumPhase,
                                  bool isPrecise, double time)
{
  if (!appView_) return false;
  if (delta == Vec2() && !isPhaseTransition(scrollPhase) && !isPhaseTransition(momentumPhase)) return false;
  GUIEvent e = makeScrollEvent(points * frame_.getScale(), delta, scrollPhase, momentumPhase, isPrecise, time);
  e.screenPos = points;
  return appView_->pushEvent(e);
}

bool HeadlessPlatformView::key(std::uint32_t keyCode, std::uint32_t keyChar, std::uint32_t modifiers, bool repeat)
{
  return appView_ && appView_->pushEvent(makeKeyEvent(keyCode, keyChar, modifiers, repeat));
}

NVGimageData HeadlessPlatformView::getPixels() const
{
  return nvgScreenData(vg_);
}

std::uint32_t HeadlessPlatformView::getPixel(int x, int y) const
{
  const NVGimageData d = getPixels();
  if (!d.pixels || x < 0 || y < 0 || x >= d.width || y >= d.height) return 0;
  // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
  // words.
  const auto* row = reinterpret_cast<const std::uint32_t*>(d.pixels + static_cast<std::size_t>(y) * d.stride);
  return row[x];
}

bool HeadlessPlatformView::writePNG(const char* path) const
{
  return nvgWriteScreenPNG(vg_, path);
}
}  // namespace bl
