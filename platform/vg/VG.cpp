/*
 * Puts a C-style drawing interface over a Backend object: most calls test the context for null and
 * forward to its backend, and those that return a value have a neutral one for a null context. A
 * mutex-guarded registry pairs live contexts with serial numbers, so a framebuffer handle can tell
 * whether its context still exists. Each thread also remembers the context whose framebuffer it
 * bound last, which is how binding null finds the screen to go back to. Saves and restores are
 * counted between nvgBeginFrame and nvgEndFrame, where asserts check that they balance. Gradients
 * and image patterns are plain values that involve no backend until they are used.
 */
#include "VG.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <map>
#include <mutex>

#include "VGBackend.h"
#include "VGGeometry.h"

namespace vg
{
std::unique_ptr<Backend> makeRecordingBackend(std::unique_ptr<Backend> inner);

namespace
{
// Live contexts and the serial each was made with, so that a framebuffer of
// a deleted context is never mistaken for one of a new context that got the
// same address.
std::mutex& registryMutex()
{
  // A local static is built on first use, and only once even with several threads, so contexts can
  // be made during static initialization as well.
  static std::mutex mutex;
  return mutex;
}

// Hold registryMutex for as long as the returned map is in use.
std::map<const NVGcontext*, std::uint64_t>& liveContexts()
{
  static std::map<const NVGcontext*, std::uint64_t> contexts;
  return contexts;
}

// The pointer serves only as a key and is not followed, so asking about a deleted context is fine.
// The lock covers just the lookup: a caller that goes on to use ctx must not run alongside
// nvgDelete for it on another thread.
bool isLive(const NVGcontext* ctx, std::uint64_t serial)
{
  if (!ctx) return false;
  std::lock_guard<std::mutex> lock(registryMutex());
  auto found = liveContexts().find(ctx);
  return found != liveContexts().end() && found->second == serial;
}

NVGcontext* registerContext(std::unique_ptr<Backend> backend)
{
  // A backend that could not be made turns into a null context for the caller.
  if (!backend) return nullptr;
  static std::atomic<std::uint64_t> serials{0};
  // Serials start at 1, so the 0 in an empty BoundContext matches no context. The caller owns the
  // result and releases it with nvgDelete.
  auto* ctx = new NVGcontext{std::move(backend), ++serials};
  std::lock_guard<std::mutex> lock(registryMutex());
  liveContexts()[ctx] = ctx->serial;
  return ctx;
}

// The context whose framebuffer this thread bound last: binding null gives
// it its screen back.
struct BoundContext
{
  NVGcontext* ctx{nullptr};
  std::uint64_t serial{0};
};
// Kept per thread, so threads drawing into different contexts do not disturb each other's null
// bind. It can outlast the context, which is why the serial is compared before use.
thread_local BoundContext tBound;
}  // namespace
}  // namespace vg

NVGcontext* nvgCreateCairo(int screenWidth, int screenHeight, int flags)
{
  // The flag is passed on inverted: the last argument is true when NVG_CAIRO_RASTERIZER is not
  // set.
  return vg::registerContext(vg::makeCairoBackend(screenWidth, screenHeight, !(flags & NVG_CAIRO_RASTERIZER)));
}

NVGcontext* nvgCreateRecorder(int screenWidth, int screenHeight, int flags)
{
  auto inner = vg::makeCairoBackend(screenWidth, screenHeight, !(flags & NVG_CAIRO_RASTERIZER));
  // registerContext tests only the backend it is handed, so a failed inner one has to be caught
  // before it is wrapped.
  if (!inner) return nullptr;
  return vg::registerContext(vg::makeRecordingBackend(std::move(inner)));
}

void nvgDelete(NVGcontext* ctx)
{
  if (!ctx) return;
  {
    // The entry goes before the memory does. Once freed, the address could be given to a new
    // context on another thread, and a late erase would remove that context's entry. The lock ends
    // with this block, so the backend is destroyed without holding it.
    std::lock_guard<std::mutex> lock(vg::registryMutex());
    vg::liveContexts().erase(ctx);
  }
  delete ctx;
}

// Goes by address alone, as a bare pointer brings no serial to compare. Framebuffers get the
// stricter test in vg::isLive.
bool nvgIsLive(const NVGcontext* ctx)
{
  if (!ctx) return false;
  std::lock_guard<std::mutex> lock(vg::registryMutex());
  return vg::liveContexts().count(ctx) != 0;
}

void nvgResizeScreen(NVGcontext* ctx, int width, int height)
{
  if (ctx) ctx->backend->resizeScreen(width, height);
}

NVGimageData nvgScreenData(NVGcontext* ctx)
{
  return ctx ? ctx->backend->screenData() : NVGimageData{};
}

NVGimageData nvgImageData(NVGcontext* ctx, int image)
{
  return ctx ? ctx->backend->imageData(image) : NVGimageData{};
}

bool nvgWriteScreenPNG(NVGcontext* ctx, const char* path)
{
  return ctx && ctx->backend->writeScreenPNG(path);
}

bool nvgWriteImagePNG(NVGcontext* ctx, int image, const char* path)
{
  return ctx && ctx->backend->writeImagePNG(image, path);
}

MNVGframebuffer* mnvgCreateFramebuffer(NVGcontext* ctx, int width, int height, int imageFlags)
{
  if (!ctx) return nullptr;
  const int image = ctx->backend->createFramebuffer(width, height, imageFlags);
  if (image == 0) return nullptr;
  // The serial is copied into the handle so that later calls can recognise it after the context is
  // gone. The caller frees the handle with mnvgDeleteFramebuffer.
  return new MNVGframebuffer{ctx, image, ctx->serial};
}

MNVGframebuffer* mnvgCreateFramebufferOnMemory(NVGcontext* ctx, unsigned char* pixels, int width, int height,
                                               int stride)
{
  if (!ctx) return nullptr;
  const int image = ctx->backend->createFramebufferOnMemory(pixels, width, height, stride);
  if (image == 0) return nullptr;
  return new MNVGframebuffer{ctx, image, ctx->serial};
}

void mnvgBindFramebuffer(MNVGframebuffer* fb)
{
  using vg::tBound;
  if (fb)
  {
    // A framebuffer of a deleted context is ignored, and the current binding stays as it was.
    if (!vg::isLive(fb->ctx, fb->contextSerial)) return;
    fb->ctx->backend->bindFramebuffer(fb->image);
    tBound = {fb->ctx, fb->contextSerial};
    return;
  }
  // Image 0 stands for the screen. Only the context bound last is switched back: after binding
  // framebuffers of two contexts in turn, the first one keeps its framebuffer. tBound is not
  // cleared, so a second null bind goes to the same context.
  if (vg::isLive(tBound.ctx, tBound.serial)) tBound.ctx->backend->bindFramebuffer(0);
}

NVGtargetRegion mnvgTargetRegion(NVGcontext* ctx)
{
  if (!ctx) return {};
  NVGtargetRegion region = ctx->backend->targetRegion();
  // Mixes the serial into the target number so that equal numbers from two contexts come out
  // different. The factor is odd, so distinct serials give distinct 64-bit products.
  region.target ^= ctx->serial * 0x9e3779b97f4a7c15ull;
  return region;
}

void mnvgTargetRegionWritten(NVGcontext* ctx, const NVGtargetRegion& region)
{
  // A region without width is dropped here and does not reach the backend.
  if (ctx && region.width > 0) ctx->backend->targetRegionWritten(region);
}

void mnvgDeleteFramebuffer(MNVGframebuffer* fb)
{
  if (!fb) return;
  // With the context gone there is no backend left to ask, but the handle is still freed below.
  if (vg::isLive(fb->ctx, fb->contextSerial)) fb->ctx->backend->deleteFramebuffer(fb->image);
  delete fb;
}

void nvgBeginFrame(NVGcontext* ctx, float windowWidth, float windowHeight, float devicePixelRatio)
{
  if (!ctx) return;
  // Starting from zero keeps an unbalanced frame from tripping the asserts of the next one.
  ctx->unrestoredSaves = 0;
  ctx->restoreWithoutSave = false;
  ctx->backend->beginFrame(windowWidth, windowHeight, devicePixelRatio);
}

void nvgEndFrame(NVGcontext* ctx)
{
  if (!ctx) return;
  // The flag is needed besides the count: restore, save, restore ends with a count of 0 although
  // the first restore had no match. Both checks vanish in builds with NDEBUG.
  assert(!ctx->restoreWithoutSave && "nvgRestore without a matching nvgSave in this frame");
  assert(ctx->unrestoredSaves == 0 && "the frame ends with states saved and not restored");
  ctx->backend->endFrame();
}

NVGcolor nvgRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
  // Maps bytes 0-255 onto 0-1, so 255 becomes exactly 1.
  return nvgRGBAf(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

NVGcolor nvgRGBAf(float r, float g, float b, float a)
{
  NVGcolor c;
  c.r = r;
  c.g = g;
  c.b = b;
  c.a = a;
  return c;
}

NVGcolor nvgLerpRGBA(NVGcolor c0, NVGcolor c1, float u)
{
  // u is clamped to 0-1 and NaN counts as 0, so the result stays between the two colors. A channel
  // going from 0.2 to 1.0 at u = 0.25 gives 0.4.
  u = std::isnan(u) ? 0.0f : std::fmin(std::fmax(u, 0.0f), 1.0f);
  NVGcolor c;
  for (int i = 0; i < 4; ++i) c.rgba[i] = c0.rgba[i] * (1 - u) + c1.rgba[i] * u;
  return c;
}

void nvgSave(NVGcontext* ctx)
{
  if (!ctx) return;
  ++ctx->unrestoredSaves;
  ctx->backend->save();
}

void nvgRestore(NVGcontext* ctx)
{
  if (!ctx) return;
  // The count stops at zero and the flag records the surplus call; the backend receives the
  // restore in either case.
  if (ctx->unrestoredSaves > 0)
    --ctx->unrestoredSaves;
  else
    ctx->restoreWithoutSave = true;
  ctx->backend->restore();
}

void nvgStrokeColor(NVGcontext* ctx, NVGcolor color)
{
  if (ctx) ctx->backend->strokeColor(color);
}

void nvgFillColor(NVGcontext* ctx, NVGcolor color)
{
  if (ctx) ctx->backend->fillColor(color);
}

void nvgFillPaint(NVGcontext* ctx, NVGpaint paint)
{
  if (ctx) ctx->backend->fillPaint(paint);
}

void nvgStrokeWidth(NVGcontext* ctx, float width)
{
  if (ctx) ctx->backend->strokeWidth(width);
}

// The cap goes on as a plain int without a check of its value here; nvgLineJoin, nvgPathWinding
// and nvgTextAlign do the same.
void nvgLineCap(NVGcontext* ctx, int cap)
{
  if (ctx) ctx->backend->lineCap(cap);
}

void nvgLineJoin(NVGcontext* ctx, int join)
{
  if (ctx) ctx->backend->lineJoin(join);
}

void nvgGlobalAlpha(NVGcontext* ctx, float alpha)
{
  if (ctx) ctx->backend->globalAlpha(alpha);
}

void nvgResetTransform(NVGcontext* ctx)
{
  if (ctx) ctx->backend->resetTransform();
}

void nvgTranslate(NVGcontext* ctx, float x, float y)
{
  if (ctx) ctx->backend->translate(x, y);
}

void nvgRotate(NVGcontext* ctx, float angle)
{
  if (ctx) ctx->backend->rotate(angle);
}

void nvgScale(NVGcontext* ctx, float x, float y)
{
  if (ctx) ctx->backend->scale(x, y);
}

int nvgTransformInverse(float* dst, const float* src)
{
  if (!dst || !src) return 0;
  vg::Affine a;
  // Working on a copy lets dst and src be the same array.
  std::copy(src, src + 6, a.m);
  vg::Affine inverse;
  const bool ok = a.inverted(inverse);
  // dst is written even when there is no inverse, so callers must look at the result before using
  // it.
  std::copy(inverse.m, inverse.m + 6, dst);
  return ok ? 1 : 0;
}

// The six floats hold the matrix column by column, with the offset last: {2, 0, 0, 2, 10, 20}
// takes (3, 4) to (16, 28). The source comes in by value, so dstx and dsty may point to the
// variables it was read from.
void nvgTransformPoint(float* dstx, float* dsty, const float* xform, float srcx, float srcy)
{
  if (!dstx || !dsty || !xform) return;
  *dstx = xform[0] * srcx + xform[2] * srcy + xform[4];
  *dsty = xform[1] * srcx + xform[3] * srcy + xform[5];
}

int nvgCreateImageMem(NVGcontext* ctx, int imageFlags, const unsigned char* data, int ndata)
{
  return ctx ? ctx->backend->createImageMem(imageFlags, data, ndata) : 0;
}

// Takes no context, so it can be called before one exists.
bool nvgPrepareImageMem(const unsigned char* data, int ndata)
{
  return vg::prepareImageMem(data, ndata);
}

void nvgImageSize(NVGcontext* ctx, int image, int* w, int* h)
{
  if (ctx)
  {
    ctx->backend->imageSize(image, w, h);
    return;
  }
  // Gives callers a defined size of 0 by 0 when there is no context; either pointer may be null on
  // this path.
  if (w) *w = 0;
  if (h) *h = 0;
}

void nvgDeleteImage(NVGcontext* ctx, int image)
{
  if (ctx) ctx->backend->deleteImage(image);
}

// The context is unused and nothing is drawn; the paint takes effect once it is passed to
// nvgFillPaint. Here the two coordinate pairs are the start and end points.
NVGpaint nvgLinearGradient(NVGcontext*, float sx, float sy, float ex, float ey, NVGcolor icol, NVGcolor ocol)
{
  NVGpaint p;
  p.kind = NVGpaintKind::linearGradient;
  p.x0 = sx;
  p.y0 = sy;
  p.x1 = ex;
  p.y1 = ey;
  p.innerColor = icol;
  p.outerColor = ocol;
  return p;
}

// Shares its fields with the linear gradient but gives them another meaning: x0 and y0 are the
// center, while x1 is the inner and y1 the outer radius. Readers must look at kind first.
NVGpaint nvgRadialGradient(NVGcontext*, float cx, float cy, float inr, float outr, NVGcolor icol, NVGcolor ocol)
{
  NVGpaint p;
  p.kind = NVGpaintKind::radialGradient;
  p.x0 = cx;
  p.y0 = cy;
  p.x1 = inr;
  p.y1 = outr;
  p.innerColor = icol;
  p.outerColor = ocol;
  return p;
}

// The paint refers to the image by number only, so it does not keep the image alive.
NVGpaint nvgImagePattern(NVGcontext*, float ox, float oy, float ex, float ey, float angle, int image, float alpha)
{
  NVGpaint p;
  p.kind = NVGpaintKind::imagePattern;
  p.x0 = ox;
  p.y0 = oy;
  p.x1 = ex;
  p.y1 = ey;
  p.angle = angle;
  p.image = image;
  p.alpha = alpha;
  return p;
}

void nvgScissor(NVGcontext* ctx, float x, float y, float w, float h)
{
  if (ctx) ctx->backend->scissor(x, y, w, h);
}

void nvgIntersectScissor(NVGcontext* ctx, float x, float y, float w, float h)
{
  if (ctx) ctx->backend->intersectScissor(x, y, w, h);
}

void nvgResetScissor(NVGcontext* ctx)
{
  if (ctx) ctx->backend->resetScissor();
}

// Write boxes are not counted the way saves are, so the asserts in nvgEndFrame do not notice a
// missing nvgPopWriteBox.
void nvgPushWriteBox(NVGcontext* ctx, float x, float y, float w, float h)
{
  if (ctx) ctx->backend->pushWriteBox(x, y, w, h);
}

void nvgPopWriteBox(NVGcontext* ctx)
{
  if (ctx) ctx->backend->popWriteBox();
}

bool nvgCurrentWriteBox(NVGcontext* ctx, int* box)
{
  // Without a context or a box the result is false and nothing is written.
  return ctx && box && ctx->backend->currentWriteBox(box);
}

void nvgBeginPath(NVGcontext* ctx)
{
  if (ctx) ctx->backend->beginPath();
}

void nvgMoveTo(NVGcontext* ctx, float x, float y)
{
  if (ctx) ctx->backend->moveTo(x, y);
}

void nvgLineTo(NVGcontext* ctx, float x, float y)
{
  if (ctx) ctx->backend->lineTo(x, y);
}

void nvgBezierTo(NVGcontext* ctx, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
  if (ctx) ctx->backend->bezierTo(c1x, c1y, c2x, c2y, x, y);
}

void nvgQuadTo(NVGcontext* ctx, float cx, float cy, float x, float y)
{
  if (ctx) ctx->backend->quadTo(cx, cy, x, y);
}

void nvgArcTo(NVGcontext* ctx, float x1, float y1, float x2, float y2, float radius)
{
  if (ctx) ctx->backend->arcTo(x1, y1, x2, y2, radius);
}

void nvgClosePath(NVGcontext* ctx)
{
  if (ctx) ctx->backend->closePath();
}

void nvgPathWinding(NVGcontext* ctx, int dir)
{
  if (ctx) ctx->backend->pathWinding(dir);
}

void nvgArc(NVGcontext* ctx, float cx, float cy, float r, float a0, float a1, int dir)
{
  if (ctx) ctx->backend->arc(cx, cy, r, a0, a1, dir);
}

void nvgRect(NVGcontext* ctx, float x, float y, float w, float h)
{
  if (ctx) ctx->backend->rect(x, y, w, h);
}

void nvgRoundedRect(NVGcontext* ctx, float x, float y, float w, float h, float r)
{
  if (ctx) ctx->backend->roundedRect(x, y, w, h, r);
}

void nvgCircle(NVGcontext* ctx, float cx, float cy, float r)
{
  if (ctx) ctx->backend->circle(cx, cy, r);
}

void nvgFill(NVGcontext* ctx)
{
  if (ctx) ctx->backend->fill();
}

void nvgStroke(NVGcontext* ctx)
{
  if (ctx) ctx->backend->stroke();
}

// The unnamed last argument is ignored. A missing context gives -1 here, whereas the image calls
// use 0.
int nvgCreateFontMem(NVGcontext* ctx, const char* name, unsigned char* data, int ndata, int)
{
  return ctx ? ctx->backend->createFontMem(name, data, ndata) : -1;
}

void nvgFontSize(NVGcontext* ctx, float size)
{
  if (ctx) ctx->backend->fontSize(size);
}

void nvgTextLetterSpacing(NVGcontext* ctx, float spacing)
{
  if (ctx) ctx->backend->textLetterSpacing(spacing);
}

void nvgTextLineHeight(NVGcontext* ctx, float lineHeight)
{
  if (ctx) ctx->backend->textLineHeight(lineHeight);
}

void nvgTextAlign(NVGcontext* ctx, int align)
{
  if (ctx) ctx->backend->textAlign(align);
}

void nvgFontFaceId(NVGcontext* ctx, int font)
{
  if (ctx) ctx->backend->fontFaceId(font);
}

float nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end)
{
  // Without a context the result is x itself, as if the text had no width, so runs chained by the
  // returned position stay in place.
  return ctx ? ctx->backend->text(x, y, string, end) : x;
}

void nvgTextBox(NVGcontext* ctx, float x, float y, float breakRowWidth, const char* string, const char* end)
{
  if (ctx) ctx->backend->textBox(x, y, breakRowWidth, string, end);
}

float nvgTextBounds(NVGcontext* ctx, float x, float y, const char* string, const char* end, float* bounds)
{
  if (ctx) return ctx->backend->textBounds(x, y, string, end, bounds);
  // bounds is optional and otherwise needs room for four floats; zeroing it spares callers from
  // reading unset values.
  if (bounds) std::fill(bounds, bounds + 4, 0.0f);
  return 0;
}

void nvgTextMetrics(NVGcontext* ctx, float* ascender, float* descender, float* lineh)
{
  if (ctx)
  {
    ctx->backend->textMetrics(ascender, descender, lineh);
    return;
  }
  // Each output is optional on this path, and those given are set to zero.
  if (ascender) *ascender = 0;
  if (descender) *descender = 0;
  if (lineh) *lineh = 0;
}

int nvgTextBreakLines(NVGcontext* ctx, const char* string, const char* end, float breakRowWidth, NVGtextRow* rows,
                      int maxRows)
{
  // Zero rows without a context means that rows is left unwritten, so callers should read only as
  // many rows as the result says.
  return ctx ? ctx->backend->textBreakLines(string, end, breakRowWidth, rows, maxRows) : 0;
}
