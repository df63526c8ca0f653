#pragma once

#include <cstdint>
#include <memory>

#include "BLTimer.h"
#include "KTAppView.h"
#include "KTGUIEvent.h"
#include "KTMath2D.h"
#include "KTRetainedFrame.h"
#include "VG.h"

namespace bl
{
// The host view without a window: runs an application view's frames exactly
// as the window does (resize when due, the frame step, drawing into a
// retained offscreen framebuffer, presenting it) but presents to an image of
// its own, which tests read or write to PNG. Input comes from the synthetic
// event helpers, in points as a platform delivers it. Time is the shared
// timer service's clock, which the view can take over, so timed rules run
// without sleeping.
//
// Presenting copies only the framebuffer pixels the frame repainted, and
// nothing when nothing changed; the picture is the same as copying all of it.
//
// Main thread only, like the window it stands for.
class HeadlessPlatformView
{
 public:
  // With recording, the drawing context also records every call it gets
  // (VGRecorder.h). The view is not attached to appView's life: delete it
  // first.
  HeadlessPlatformView(AppView* appView, int widthInPoints, int heightInPoints, float displayScale = 1.0f,
                       bool recording = false);
  ~HeadlessPlatformView();
  HeadlessPlatformView(const HeadlessPlatformView&) = delete;
  HeadlessPlatformView& operator=(const HeadlessPlatformView&) = delete;

  NVGcontext* getNativeDrawContext() const { return vg_; }

  // Size in points and display scale, as the host sets them; they take
  // effect at the start of the next frame.
  void setPlatformViewSize(int widthInPoints, int heightInPoints);
  void setPlatformViewScale(float displayScale);

  // No frame runs afterwards.
  void stopDrawing() { stopped_ = true; }

  // One display refresh: ticks the shared timer service (as the host timer
  // does before each frame), brings the framebuffer and the application
  // view's size up to date when due, runs the frame step, renders into the
  // framebuffer and presents what changed.
  void runFrame();

  // Puts the shared timer service on a clock that only advanceTime moves,
  // starting at 0; the steady clock is restored when the view goes.
  void useManualClock();
  void advanceTime(std::int64_t milliseconds);
  // advanceTime, then runFrame, count times.
  void runFrames(int count, std::int64_t millisecondsPerFrame = 16);

  // Synthetic input, in points from the view's top left (the screen position
  // is the same point, as for a view at the screen's corner). Right-button
  // events carry the control bit. Each returns what pushEvent answered.
  bool mouseDown(Vec2 points, std::uint32_t modifiers = 0, bool rightButton = false);
  bool mouseDrag(Vec2 points, std::uint32_t modifiers = 0, bool rightButton = false);
  bool mouseUp(Vec2 points, std::uint32_t modifiers = 0, bool rightButton = false);
  // A press and a release at one point.
  void click(Vec2 points, std::uint32_t modifiers = 0);
  // Not pushed when the delta is zero and neither phase is a transition (a
  // phase other than none and changed), as the platform does.
  bool scroll(Vec2 points, Vec2 delta, std::int8_t scrollPhase = kPhaseNone, std::int8_t momentumPhase = kPhaseNone,
              bool isPrecise = false, double time = 0.0);
  // False when the application view does not take the key (the host would
  // get it).
  bool key(std::uint32_t keyCode, std::uint32_t keyChar, std::uint32_t modifiers = 0, bool repeat = false);

  // The framebuffer's size in pixels (at least 16 per side once a frame ran).
  Vec2 getFramebufferSize() const { return frame_.getFramebufferSize(); }
  // Size in backing pixels: points times the display scale.
  Vec2 getNativeSize() const { return frame_.getNativeSize(); }

  // The presented image: premultiplied ARGB words; 0 outside it.
  std::uint32_t getPixel(int x, int y) const;
  NVGimageData getPixels() const;
  // The retained framebuffer's pixels, in the same form.
  NVGimageData getFramebufferPixels() const { return frame_.getFramebufferPixels(); }
  bool writePNG(const char* path) const;

  // How often a frame presented anything, and the pixels the last one did.
  std::uint64_t getPresentCount() const { return presentCount_; }
  Rect getLastPresentedRegion() const { return lastPresented_; }
  // How many frames rendered into the framebuffer.
  std::uint64_t getRenderCount() const { return frame_.getRenderCount(); }

 private:
  void present_(const Rect& region);
  bool pushPointer_(Symbol type, Vec2 points, std::uint32_t modifiers, bool rightButton);

  AppView* appView_;
  NVGcontext* vg_{nullptr};
  RetainedFrame frame_;
  bool stopped_{false};

  SharedResourcePointer<Timers> timers_;
  bool ownsClock_{false};
  Timers::TimePoint manualNow_{};

  std::uint64_t presentCount_{0};
  Rect lastPresented_;
};
}  // namespace bl
