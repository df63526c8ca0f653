#include "KTRetainedFrame.h"

#include <algorithm>
#include <cmath>

#include "BLNumbers.h"

namespace bl
{
namespace
{
// The framebuffer never gets smaller than this per side.
constexpr int kMinFramebufferSide = 16;

int framebufferSide(float pixels)
{
  return std::max(kMinFramebufferSide, truncateToInt32(pixels));
}

float validScale(float scale)
{
  return scale > 0.0f ? scale : 1.0f;
}
}  // namespace

RetainedFrame::RetainedFrame(AppView* appView, NVGcontext* vg, Vec2 sizeInPoints, float displayScale)
    : appView_(appView), vg_(vg), systemSize_(sizeInPoints), displayScale_(validScale(displayScale))
{}

RetainedFrame::~RetainedFrame() = default;

void RetainedFrame::setSize(int widthInPoints, int heightInPoints)
{
  systemSize_ = Vec2(static_cast<float>(std::max(widthInPoints, 0)), static_cast<float>(std::max(heightInPoints, 0)));
  needsResize_ = true;
}

void RetainedFrame::setScale(float displayScale)
{
  displayScale_ = validScale(displayScale);
  needsResize_ = true;
}

Rect RetainedFrame::runFrame()
{
  damaged_.clear();
  if (needsResize_) doResize_();
  if (!appView_ || !vg_ || !backingLayer_ || !backingLayer_->framebuffer) return Rect();
  // An editor at rest costs a tick this question and nothing more.
  if (!needsFullPresent_ && !appView_->isFrameDue()) return Rect();

  // Read before the frame step, so a resize it asks for waits for the next
  // refresh.
  const float w = static_cast<float>(backingLayer_->width);
  const float h = static_cast<float>(backingLayer_->height);
  appView_->animate(vg_);

  const Rect all(0, 0, w, h);
  // Nothing marked since the last render: it would draw nothing, and binding
  // the framebuffer and cleaning the tree up after it are most of an idle
  // frame. The framebuffer still holds the picture for a full present.
  if (!needsFullPresent_ && !appView_->hasChangesToDraw()) return Rect();
  ++renderCount_;
  if (memory_) memory_->beforeDrawing();
  mnvgBindFramebuffer(backingLayer_->framebuffer);
  nvgBeginFrame(vg_, w, h, 1.0f);
  appView_->render(vg_);
  nvgEndFrame(vg_);
  mnvgBindFramebuffer(nullptr);

  // Whole pixels around what changed, inside the framebuffer.
  const auto wholePixels = [&](const Rect& r) {
    return intersectRects(
        Rect(Vec2(std::floor(r.left()), std::floor(r.top())), Vec2(std::ceil(r.right()), std::ceil(r.bottom()))), all);
  };
  if (needsFullPresent_)
  {
    damaged_.push_back(all);
    return all;
  }
  const Rect region = appView_->getRepaintedRegion();
  if (region == Rect()) return Rect();
  for (const Rect& r : appView_->getRepaintedRects())
  {
    const Rect whole = wholePixels(r);
    if (whole != Rect()) damaged_.push_back(whole);
  }
  const Rect bounds = wholePixels(region);
  if (damaged_.empty() && bounds != Rect()) damaged_.push_back(bounds);
  return bounds;
}

void RetainedFrame::doResize_()
{
  needsResize_ = false;
  if (!vg_) return;
  const Vec2 native = getNativeSize();
  const int w = framebufferSide(native.x());
  const int h = framebufferSide(native.y());
  if (!backingLayer_ || backingLayer_->width != static_cast<std::uint64_t>(w) ||
      backingLayer_->height != static_cast<std::uint64_t>(h))
  {
    backingLayer_.reset();
    const FramebufferMemory::Pixels lent = memory_ ? memory_->lend(w, h) : FramebufferMemory::Pixels{};
    if (lent.pixels) backingLayer_ = std::make_unique<DrawableImage>(vg_, w, h, lent.pixels, lent.stride);
    if (!backingLayer_ || !backingLayer_->framebuffer) backingLayer_ = std::make_unique<DrawableImage>(vg_, w, h);
    nvgResizeScreen(vg_, w, h);
    needsFullPresent_ = true;
  }
  // Even when the framebuffer is kept, the view hears about the size.
  if (appView_) appView_->viewResized(vg_, native, displayScale_);
}

Vec2 RetainedFrame::getFramebufferSize() const
{
  if (!backingLayer_) return Vec2();
  return Vec2(static_cast<float>(backingLayer_->width), static_cast<float>(backingLayer_->height));
}

NVGimageData RetainedFrame::getFramebufferPixels() const
{
  if (!backingLayer_ || !backingLayer_->framebuffer) return NVGimageData{};
  return nvgImageData(vg_, backingLayer_->framebuffer->image);
}
}  // namespace bl
