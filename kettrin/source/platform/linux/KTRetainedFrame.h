#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KTAppView.h"
#include "KTMath2D.h"
#include "VG.h"

namespace bl
{
// The frame order every host view shares: bring the retained framebuffer and
// the application view's size up to date when due, run the frame step, render
// into the framebuffer, and say which framebuffer pixels must reach the
// screen. How they get there (an offscreen image, an X11 window) is the
// owner's.
//
// Main thread only. The drawing context is the owner's and must outlive this.
class RetainedFrame
{
 public:
  RetainedFrame(AppView* appView, NVGcontext* vg, Vec2 sizeInPoints, float displayScale);
  ~RetainedFrame();
  RetainedFrame(const RetainedFrame&) = delete;
  RetainedFrame& operator=(const RetainedFrame&) = delete;

  // Size in points and display scale (not above 0 counts as 1); they take
  // effect at the start of the next frame.
  void setSize(int widthInPoints, int heightInPoints);
  void setScale(float displayScale);
  // The next frame presents the whole framebuffer (the screen lost it).
  void invalidate() { needsFullPresent_ = true; }

  // One refresh; the framebuffer pixels to present, whole pixels inside the
  // framebuffer, or an empty rectangle when nothing changed. Call
  // presented() once they are on the screen.
  Rect runFrame();
  // The rectangles of the last frame's region that changed, whole pixels
  // inside it; presenting them alone is presenting the region. Empty with
  // the region.
  const std::vector<Rect>& getDamagedRects() const { return damaged_; }
  // Frees the framebuffer before its drawing context goes; the next frame
  // makes a new one.
  void releaseFramebuffer()
  {
    backingLayer_.reset();
    needsResize_ = true;
  }
  void presented() { needsFullPresent_ = false; }
  // How many frames rendered (a frame with nothing to draw does not).
  std::uint64_t getRenderCount() const { return renderCount_; }

  Vec2 getSizeInPoints() const { return systemSize_; }
  float getScale() const { return displayScale_; }
  // Size in backing pixels: points times the display scale.
  Vec2 getNativeSize() const { return systemSize_ * displayScale_; }
  // The framebuffer's size in pixels (at least 16 per side once a frame ran);
  // zero before.
  Vec2 getFramebufferSize() const;
  // Null before the first frame or when it could not be made.
  const DrawableImage* getBackingLayer() const { return backingLayer_.get(); }
  // The framebuffer's pixels: premultiplied ARGB words.
  NVGimageData getFramebufferPixels() const;

 private:
  void doResize_();

  AppView* appView_;
  NVGcontext* vg_;
  std::unique_ptr<DrawableImage> backingLayer_;
  Vec2 systemSize_;  // points, whole numbers
  float displayScale_{1.0f};
  bool needsResize_{true};
  bool needsFullPresent_{true};  // the screen is new, was resized or lost its pixels
  std::vector<Rect> damaged_;
  std::uint64_t renderCount_{0};
};
}  // namespace bl
