#include "KTHeadlessPlatformView.h"

#include <algorithm>
#include <chrono>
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

bool isPhaseTransition(std::int8_t phase)
{
  return phase != kPhaseNone && phase != kPhaseChanged;
}
}  // namespace

HeadlessPlatformView::HeadlessPlatformView(AppView* appView, int widthInPoints, int heightInPoints, float displayScale,
                                           bool recording)
    : appView_(appView),
      systemSize_(static_cast<float>(widthInPoints), static_cast<float>(heightInPoints)),
      displayScale_(displayScale > 0.0f ? displayScale : 1.0f)
{
  const int w = framebufferSide(systemSize_.x() * displayScale_);
  const int h = framebufferSide(systemSize_.y() * displayScale_);
  const int flags = NVG_ANTIALIAS | NVG_TRIPLE_BUFFER;
  vg_ = recording ? nvgCreateRecorder(w, h, flags) : nvgCreateCairo(w, h, flags);
}

HeadlessPlatformView::~HeadlessPlatformView()
{
  backingLayer_.reset();
  if (vg_) nvgDelete(vg_);
  if (ownsClock_) timers_->setClock({});
}

void HeadlessPlatformView::setPlatformViewSize(int widthInPoints, int heightInPoints)
{
  systemSize_ = Vec2(static_cast<float>(std::max(widthInPoints, 0)), static_cast<float>(std::max(heightInPoints, 0)));
  needsResize_ = true;
}

void HeadlessPlatformView::setPlatformViewScale(float displayScale)
{
  displayScale_ = displayScale > 0.0f ? displayScale : 1.0f;
  needsResize_ = true;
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
  if (needsResize_) doResize_();
  if (!appView_ || !vg_ || !backingLayer_ || !backingLayer_->framebuffer) return;

  // Read before the frame step, so a resize it asks for waits for the next
  // refresh.
  const float w = static_cast<float>(backingLayer_->width);
  const float h = static_cast<float>(backingLayer_->height);
  appView_->animate(vg_);

  mnvgBindFramebuffer(backingLayer_->framebuffer);
  nvgBeginFrame(vg_, w, h, 1.0f);
  appView_->render(vg_);
  nvgEndFrame(vg_);
  mnvgBindFramebuffer(nullptr);

  const Rect region = needsFullPresent_ ? Rect(0, 0, w, h) : appView_->getRepaintedRegion();
  if (region == Rect()) return;
  present_(region);
  needsFullPresent_ = false;
}

void HeadlessPlatformView::doResize_()
{
  needsResize_ = false;
  if (!vg_) return;
  const Vec2 native = getNativeSize();
  const int w = framebufferSide(native.x());
  const int h = framebufferSide(native.y());
  if (!backingLayer_ || backingLayer_->width != static_cast<std::uint64_t>(w) ||
      backingLayer_->height != static_cast<std::uint64_t>(h))
  {
    auto layer = std::make_unique<DrawableImage>(vg_, w, h);
    backingLayer_ = std::move(layer);
    nvgResizeScreen(vg_, w, h);
    needsFullPresent_ = true;
  }
  // Even when the framebuffer is kept, the view hears about the size.
  if (appView_) appView_->viewResized(vg_, native, displayScale_);
}

void HeadlessPlatformView::present_(const Rect& region)
{
  const float w = static_cast<float>(backingLayer_->width);
  const float h = static_cast<float>(backingLayer_->height);
  // Whole pixels around what changed, inside the image.
  const Rect r(Vec2(std::floor(region.left()), std::floor(region.top())),
               Vec2(std::ceil(region.right()), std::ceil(region.bottom())));
  const Rect clipped = intersectRects(r, Rect(0, 0, w, h));
  if (clipped == Rect()) return;

  nvgBeginFrame(vg_, w, h, 1.0f);
  const NVGpaint image = nvgImagePattern(vg_, 0, 0, w, h, 0, backingLayer_->framebuffer->image, 1.0f);
  nvgSave(vg_);
  nvgResetTransform(vg_);
  nvgScissor(vg_, clipped.x(), clipped.y(), clipped.width(), clipped.height());
  nvgBeginPath(vg_);
  nvgRect(vg_, 0, 0, w, h);
  nvgFillPaint(vg_, image);
  nvgFill(vg_);
  nvgRestore(vg_);
  nvgEndFrame(vg_);
  ++presentCount_;
  lastPresented_ = clipped;
}

bool HeadlessPlatformView::pushPointer_(Symbol type, Vec2 points, std::uint32_t modifiers, bool rightButton)
{
  if (!appView_) return false;
  GUIEvent e = makePointerEvent(type, points * displayScale_, modifiers | (rightButton ? kControlModifier : 0u));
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
  GUIEvent e = makeScrollEvent(points * displayScale_, delta, scrollPhase, momentumPhase, isPrecise, time);
  e.screenPos = points;
  return appView_->pushEvent(e);
}

bool HeadlessPlatformView::key(std::uint32_t keyCode, std::uint32_t keyChar, std::uint32_t modifiers, bool repeat)
{
  return appView_ && appView_->pushEvent(makeKeyEvent(keyCode, keyChar, modifiers, repeat));
}

Vec2 HeadlessPlatformView::getFramebufferSize() const
{
  if (!backingLayer_) return Vec2();
  return Vec2(static_cast<float>(backingLayer_->width), static_cast<float>(backingLayer_->height));
}

NVGimageData HeadlessPlatformView::getPixels() const
{
  return nvgScreenData(vg_);
}

NVGimageData HeadlessPlatformView::getFramebufferPixels() const
{
  if (!backingLayer_ || !backingLayer_->framebuffer) return NVGimageData{};
  return nvgImageData(vg_, backingLayer_->framebuffer->image);
}

std::uint32_t HeadlessPlatformView::getPixel(int x, int y) const
{
  const NVGimageData d = getPixels();
  if (!d.pixels || x < 0 || y < 0 || x >= d.width || y >= d.height) return 0;
  const auto* row = reinterpret_cast<const std::uint32_t*>(d.pixels + static_cast<std::size_t>(y) * d.stride);
  return row[x];
}

bool HeadlessPlatformView::writePNG(const char* path) const
{
  return nvgWriteScreenPNG(vg_, path);
}
}  // namespace bl
