#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KTAppView.h"
#include "KTMath2D.h"
#include "VG.h"

namespace bl
{
// Memory an owner lends the framebuffer to draw in: pixels drawn where the
// owner shows them from (a window's shared image) need no copy to be shown.
class FramebufferMemory
{
 public:
  struct Pixels
  {
    unsigned char* pixels{nullptr};
    int stride{0};  // bytes from one row to the next
  };

  // Memory for a framebuffer of the size, laid out as
  // mnvgCreateFramebufferOnMemory takes it; none (or memory it cannot draw
  // on) and the framebuffer has its own. Asked each time a framebuffer is
  // made, once the last one is gone: what was lent before is free again.
  virtual Pixels lend(int width, int height) = 0;
  // Called before a frame draws into the framebuffer: once it returns,
  // nothing else may read or write the lent memory until the frame ends.
  virtual void beforeDrawing() = 0;

 protected:
  ~FramebufferMemory() = default;
};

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
  // framebuffer, or an empty rectangle when nothing changed. A refresh whose
  // view has no frame due (AppView::isFrameDue) runs no frame step. Call
  // presented() once they are on the screen.
  Rect runFrame();
  // The rectangles of the last frame's region that changed, whole pixels
  // inside it; presenting them alone is presenting the region. Empty with
  // the region.
  const std::vector<Rect>& getDamagedRects() const { return damaged_; }
  // Framebuffers made from now on draw into memory the owner lends (null:
  // their own). The owner outlives this or sets null first.
  void setFramebufferMemory(FramebufferMemory* memory) { memory_ = memory; }
  // Frees the framebuffer before its drawing context goes (or before lent
  // memory goes); the next frame makes a new one and draws all of it.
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
  FramebufferMemory* memory_{nullptr};
  std::unique_ptr<DrawableImage> backingLayer_;
  Vec2 systemSize_;  // points, whole numbers
  float displayScale_{1.0f};
  bool needsResize_{true};
  bool needsFullPresent_{true};  // the screen is new, was resized or lost its pixels
  std::vector<Rect> damaged_;
  std::uint64_t renderCount_{0};
};
}  // namespace bl
