// The cairo back end: draws into cairo image surfaces (the screen surface and
// framebuffers), keeps the drawing state itself and hands cairo one finished
// path per fill or stroke, in device space.

#include <cairo.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VGBackend.h"
#include "VGGeometry.h"
#include "VGPNGChunks.h"
#include "VGRaster.h"
#include "VGText.h"

namespace vg
{
namespace
{
// Device coordinates are kept inside what cairo's fixed-point numbers hold.
constexpr double kCoordinateLimit = 8.0e6;
// Larger images and framebuffers are refused; cairo's own limit is 32767.
constexpr int kMaxImageSide = 16384;
constexpr std::size_t kMaxStates = 64;
// How far flattened curves may stray from the true ones, in device pixels.
constexpr double kTolerance = 0.25;
// Miter joins longer than this many half widths are bevelled.
constexpr double kMiterLimit = 10;
// Text drawn larger than this many pixels is measured but not drawn: cairo
// would rasterise every glyph at that size.
constexpr float kMaxDrawnTextPixels = 4096;

bool finite(std::initializer_list<float> values)
{
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

double clampCoordinate(double v)
{
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

NVGcolor clampColor(NVGcolor c)
{
  for (float& v : c.rgba) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

cairo_matrix_t toCairo(const Affine& a)
{
  return {a.m[0], a.m[1], a.m[2], a.m[3], a.m[4], a.m[5]};
}

struct ScissorRect
{
  Affine xform;
  float x, y, w, h;
};

struct FillState
{
  NVGpaint paint;
  Affine xform;  // user space of the paint when it was set
};

struct State
{
  FillState fill{NVGpaint{NVGpaintKind::color, 0, 0, 0, 0, 0, {{{1, 1, 1, 1}}}, {{{1, 1, 1, 1}}}, 0, 1}, {}};
  NVGcolor stroke{{{0, 0, 0, 1}}};
  float strokeWidth{1};
  int lineCap{NVG_BUTT};
  int lineJoin{NVG_MITER};
  float alpha{1};
  Affine xform;
  std::vector<ScissorRect> scissor;
  std::uint64_t scissorId{0};  // 0: no scissor
  int font{0};
  float fontSize{16};
  float letterSpacing{0};
  float lineHeight{1};
  int align{NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE};
};

struct Image
{
  cairo_surface_t* surface{nullptr};
  bool framebuffer{false};
  int opaque{-1};  // every pixel's alpha 255: 1, else 0; -1 until looked at
};

// Memory the kept pixels of picture fills may take; the least recently
// drawn go first.
constexpr std::size_t kPatternFillBudget = std::size_t{32} << 20;
// Fills seen once are remembered by key only, each key in one of this many
// places.
constexpr std::size_t kPatternFillSeenSlots = 1024;

// A fill of a whole-pixel rectangle with an opaque picture: every pixel it
// covers becomes the picture's sample there, whatever the pixel held. Keyed
// by all that decides those samples.
struct PatternFill
{
  cairo_surface_t* image{nullptr};
  float paint[5]{};                // the pattern's x0, y0, angle, x1, y1
  Affine xform;                    // the user space the pattern was set in
  Box rect, clip;                  // in device pixels, as cairo is given them
  int x0{0}, y0{0}, x1{0}, y1{0};  // the pixels filled
  int width{0}, height{0};         // of the target
  bool keep{false};                // seen before: its pixels are kept once drawn
  std::vector<std::uint32_t> pixels;
  std::uint64_t lastUse{0};

  bool sameFill(const PatternFill& o) const
  {
    return image == o.image && std::equal(std::begin(paint), std::end(paint), std::begin(o.paint)) &&
           std::equal(std::begin(xform.m), std::end(xform.m), std::begin(o.xform.m)) && same(rect, o.rect) &&
           same(clip, o.clip) && width == o.width && height == o.height;
  }
  static bool same(const Box& a, const Box& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }
  std::uint64_t key() const
  {
    const double k[] = {double(reinterpret_cast<std::uintptr_t>(image)),
                        paint[0],
                        paint[1],
                        paint[2],
                        paint[3],
                        paint[4],
                        xform.m[0],
                        xform.m[1],
                        xform.m[2],
                        xform.m[3],
                        xform.m[4],
                        xform.m[5],
                        rect.x0,
                        rect.y0,
                        rect.x1,
                        rect.y1,
                        clip.x0,
                        clip.y0,
                        clip.x1,
                        clip.y1,
                        double(width),
                        double(height)};
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k), sizeof k));
  }
};

cairo_surface_t* newSurface(int width, int height)
{
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
  {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// Whether the bytes start as a GIF or a PNG file does, the only pictures the
// editor loads. The decoder is built for these two formats alone; checking
// the signature first keeps every other byte string away from it entirely.
bool hasPictureSignature(const unsigned char* data, int ndata)
{
  if (ndata <= 0) return false;
  static constexpr unsigned char kGIF87[] = {'G', 'I', 'F', '8', '7', 'a'};
  static constexpr unsigned char kGIF89[] = {'G', 'I', 'F', '8', '9', 'a'};
  const auto startsWith = [&](const auto& signature) {
    return ndata >= static_cast<int>(sizeof signature) && std::memcmp(data, signature, sizeof signature) == 0;
  };
  return vg::hasPNGSignature({data, static_cast<std::size_t>(ndata)}) || startsWith(kGIF87) || startsWith(kGIF89);
}

// Decoded pixels, premultiplied in cairo's ARGB32 layout, in a surface that
// owns them; null when the data is no image stb_image reads or is too large.
// The pixels are converted where the decoder left them (four bytes a pixel
// both ways, cairo's stride for ARGB32 being four times the width), which
// spares clearing and filling a second buffer of the same size.
cairo_surface_t* decodeImage(const unsigned char* data, int ndata)
{
  if (!data || ndata <= 0) return nullptr;
  // A PNG reaches the decoder only with its chunk list checked.
  std::vector<unsigned char> repaired;
  if (const std::span<const unsigned char> file(data, static_cast<std::size_t>(ndata)); vg::hasPNGSignature(file))
  {
    const std::span<const unsigned char> png = vg::decodablePNG(file, repaired);
    if (png.empty()) return nullptr;
    data = png.data();
    ndata = static_cast<int>(png.size());
  }
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, ndata, &w, &h, &channels) || w <= 0 || h <= 0 || w > kMaxImageSide ||
      h > kMaxImageSide || cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w) != w * 4)
    return nullptr;
  unsigned char* pixels = stbi_load_from_memory(data, ndata, &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (std::size_t i = 0; i < count; ++i)
  {
    unsigned char* p = pixels + 4 * i;
    const unsigned a = p[3];
    std::uint32_t argb = (a << 24) | (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
    if (a != 255)
    {
      auto premultiply = [a](unsigned v) { return (v * a + 127) / 255; };
      argb = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) | premultiply(p[2]);
    }
    std::memcpy(p, &argb, sizeof argb);
  }
  cairo_surface_t* s = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, w * 4);
  static const cairo_user_data_key_t kPixelsKey{};
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kPixelsKey, pixels, stbi_image_free) != CAIRO_STATUS_SUCCESS)
  {
    cairo_surface_destroy(s);
    stbi_image_free(pixels);
    return nullptr;
  }
  return s;
}

// Pictures decoded once per process and shared by every context: an editor
// opened again, or another instance's, finds its pictures decoded (the
// editor's two backgrounds take most of its opening time to decode). Keyed by
// the encoded bytes. The cache keeps a reference to each surface until the
// process ends, so the pixels of a picture stay in memory once it has been
// decoded; surfaces made from encoded data are only read, never drawn into,
// so contexts share them. Any thread: the lock guards the map, and each
// picture is decoded once outside it, so that threads decode different
// pictures at the same time while a thread asking for one being decoded
// waits for it.
class DecodedImages
{
 public:
  ~DecodedImages()
  {
    for (auto& [bytes, slot] : decoded_)
      if (slot->surface) cairo_surface_destroy(slot->surface);
  }

  // A new reference to the picture's surface; null when it does not decode.
  cairo_surface_t* get(const unsigned char* data, int ndata)
  {
    if (!data || !hasPictureSignature(data, ndata)) return nullptr;
    const std::string_view key(reinterpret_cast<const char*>(data), static_cast<std::size_t>(ndata));
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = decoded_.find(key);
      if (found == decoded_.end()) found = decoded_.emplace(std::string(key), std::make_shared<Slot>()).first;
      slot = found->second;
    }
    std::call_once(slot->decoded, [&] { slot->surface = decodeImage(data, ndata); });
    if (slot->surface) return cairo_surface_reference(slot->surface);
    // What does not decode is not kept: asked again, it is tried again.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = decoded_.find(key);
    if (found != decoded_.end() && found->second == slot) decoded_.erase(found);
    return nullptr;
  }

 private:
  struct Slot
  {
    std::once_flag decoded;
    cairo_surface_t* surface{nullptr};  // null when the bytes do not decode
  };

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> decoded_;
};

DecodedImages& decodedImages()
{
  static DecodedImages images;
  return images;
}

NVGimageData dataOf(cairo_surface_t* s)
{
  if (!s) return {nullptr, 0, 0, 0};
  cairo_surface_flush(s);
  return {cairo_image_surface_get_data(s), cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
          cairo_image_surface_get_stride(s)};
}

class CairoBackend final : public Backend
{
 public:
  CairoBackend(int width, int height, bool ownRasterizer)
      : screen_(newSurface(width, height)), ownRasterizer_(ownRasterizer)
  {
    states_.emplace_back();
  }

  ~CairoBackend() override
  {
    if (cr_) cairo_destroy(cr_);
    for (auto& [handle, image] : images_) cairo_surface_destroy(image.surface);
    if (screen_) cairo_surface_destroy(screen_);
  }

  bool ok() const { return screen_ != nullptr; }

  void resizeScreen(int width, int height) override
  {
    cairo_surface_t* s = newSurface(width, height);
    if (!s) return;
    const bool wasTarget = target_ == screen_;
    forgetWriteBoxesOn(screen_);
    cairo_surface_destroy(screen_);
    screen_ = s;
    if (wasTarget || !target_) retarget(screen_);
  }

  NVGimageData screenData() override { return dataOf(screen_); }
  NVGimageData imageData(int image) override { return dataOf(surfaceOf(image)); }

  bool writeScreenPNG(const char* path) override { return writePNG(screen_, path); }
  bool writeImagePNG(int image, const char* path) override { return writePNG(surfaceOf(image), path); }

  int createFramebuffer(int width, int height, int) override
  {
    cairo_surface_t* s = newSurface(width, height);
    if (!s) return 0;
    return addImage(s, true);
  }

  int createFramebufferOnMemory(unsigned char* pixels, int width, int height, int stride) override
  {
    if (!pixels || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))
      return 0;
    cairo_surface_t* s = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
    {
      cairo_surface_destroy(s);
      return 0;
    }
    return addImage(s, true);
  }

  void bindFramebuffer(int image) override
  {
    if (image == 0)
    {
      retarget(screen_);
      return;
    }
    auto found = images_.find(image);
    if (found != images_.end() && found->second.framebuffer) retarget(found->second.surface);
  }

  void deleteFramebuffer(int image) override
  {
    auto found = images_.find(image);
    if (found != images_.end() && found->second.framebuffer) deleteImage(image);
  }

  NVGtargetRegion targetRegion() override
  {
    const State& s = state();
    const float* m = s.xform.m;
    Box clip;
    if (!ensureTarget() || m[0] != 1 || m[1] != 0 || m[2] != 0 || m[3] != 1 || !deviceClip(clip)) return {};
    const PixelTarget t = pixelTarget();
    NVGtargetRegion r;
    r.x = static_cast<int>(std::clamp(std::floor(clip.x0), 0.0, double(t.width)));
    r.y = static_cast<int>(std::clamp(std::floor(clip.y0), 0.0, double(t.height)));
    int x1 = static_cast<int>(std::clamp(std::ceil(clip.x1), 0.0, double(t.width)));
    int y1 = static_cast<int>(std::clamp(std::ceil(clip.y1), 0.0, double(t.height)));
    // Pixels outside the write box are not the caller's to read or write.
    if (writeBoxApplies())
    {
      r.x = std::max(r.x, writeBox_[0]);
      r.y = std::max(r.y, writeBox_[1]);
      x1 = std::min(x1, writeBox_[2]);
      y1 = std::min(y1, writeBox_[3]);
    }
    if (!t.data || x1 <= r.x || y1 <= r.y) return {};
    r.width = x1 - r.x;
    r.height = y1 - r.y;
    r.stride = t.stride;
    r.pixels = t.data + static_cast<std::ptrdiff_t>(r.y) * t.stride + static_cast<std::ptrdiff_t>(r.x) * 4;
    r.target = reinterpret_cast<std::uintptr_t>(target_);
    r.targetWidth = t.width;
    r.targetHeight = t.height;
    const double box[] = {clip.x0, clip.y0, clip.x1, clip.y1};
    std::copy(std::begin(box), std::end(box), r.scissor);
    std::copy(m, m + 6, r.xform);
    r.alpha = s.alpha;
    r.lineCap = s.lineCap;
    r.lineJoin = s.lineJoin;
    return r;
  }

  void targetRegionWritten(const NVGtargetRegion& r) override
  {
    if (target_) cairo_surface_mark_dirty_rectangle(target_, r.x, r.y, r.width, r.height);
  }

  void beginFrame(float, float, float) override
  {
    states_.assign(1, State{});
    path_.clear();
    if (!target_) retarget(screen_);
    writeBoxes_.clear();
    syncWriteBox();
  }

  void endFrame() override
  {
    if (target_) cairo_surface_flush(target_);
  }

  void save() override
  {
    if (states_.size() < kMaxStates) states_.push_back(states_.back());
  }

  void restore() override
  {
    if (states_.size() > 1) states_.pop_back();
  }

  void strokeColor(NVGcolor color) override
  {
    if (finite({color.r, color.g, color.b, color.a})) state().stroke = clampColor(color);
  }

  void fillColor(NVGcolor color) override
  {
    if (!finite({color.r, color.g, color.b, color.a})) return;
    NVGpaint paint;
    paint.innerColor = paint.outerColor = clampColor(color);
    state().fill = FillState{paint, {}};
  }

  void fillPaint(const NVGpaint& paint) override
  {
    const NVGpaint& p = paint;
    if (!finite({p.x0, p.y0, p.x1, p.y1, p.angle, p.alpha}) ||
        !finite({p.innerColor.r, p.innerColor.g, p.innerColor.b, p.innerColor.a, p.outerColor.r, p.outerColor.g,
                 p.outerColor.b, p.outerColor.a}))
      return;
    NVGpaint kept = paint;
    kept.innerColor = clampColor(kept.innerColor);
    kept.outerColor = clampColor(kept.outerColor);
    kept.alpha = std::clamp(kept.alpha, 0.0f, 1.0f);
    state().fill = FillState{kept, state().xform};
  }

  void strokeWidth(float width) override
  {
    if (std::isfinite(width)) state().strokeWidth = std::max(width, 0.0f);
  }

  void lineCap(int cap) override
  {
    if (cap == NVG_BUTT || cap == NVG_ROUND || cap == NVG_SQUARE) state().lineCap = cap;
  }

  void lineJoin(int join) override { state().lineJoin = join; }

  void globalAlpha(float alpha) override
  {
    if (std::isfinite(alpha)) state().alpha = std::clamp(alpha, 0.0f, 1.0f);
  }

  void resetTransform() override { state().xform = Affine{}; }
  void translate(float x, float y) override { transform(Affine::translation(x, y), {x, y}); }
  void rotate(float angle) override { transform(Affine::rotation(angle), {angle}); }
  void scale(float x, float y) override { transform(Affine::scaling(x, y), {x, y}); }

  int createImageMem(int, const unsigned char* data, int ndata) override
  {
    cairo_surface_t* s = decodedImages().get(data, ndata);
    return s ? addImage(s, false) : 0;
  }

  void imageSize(int image, int* w, int* h) override
  {
    cairo_surface_t* s = surfaceOf(image);
    if (w) *w = s ? cairo_image_surface_get_width(s) : 0;
    if (h) *h = s ? cairo_image_surface_get_height(s) : 0;
  }

  void deleteImage(int image) override
  {
    auto found = images_.find(image);
    if (found == images_.end()) return;
    if (target_ == found->second.surface) retarget(screen_);
    forgetWriteBoxesOn(found->second.surface);
    const cairo_surface_t* surface = found->second.surface;
    patternFills_.erase(std::remove_if(patternFills_.begin(), patternFills_.end(),
                                       [&](const PatternFill& f) {
                                         if (f.image != surface) return false;
                                         patternFillBytes_ -= f.pixels.size() * sizeof(std::uint32_t);
                                         return true;
                                       }),
                        patternFills_.end());
    cairo_surface_destroy(found->second.surface);
    images_.erase(found);
  }

  void scissor(float x, float y, float w, float h) override
  {
    if (!finite({x, y, w, h})) return;
    state().scissor.clear();
    addScissor(x, y, w, h);
  }

  void intersectScissor(float x, float y, float w, float h) override
  {
    if (finite({x, y, w, h})) addScissor(x, y, w, h);
  }

  void resetScissor() override
  {
    state().scissor.clear();
    state().scissorId = 0;
  }

  void pushWriteBox(float x, float y, float w, float h) override
  {
    // A box it cannot take leaves the one in force, for the pop to come.
    if (!finite({x, y, w, h}) || !ensureTarget())
    {
      writeBoxes_.push_back(writeBoxes_.empty() ? WriteBox{{}, nullptr} : writeBoxes_.back());
      return;
    }
    const Affine& t = state().xform;
    const Point corners[] = {t.apply(x, y), t.apply(x + w, y), t.apply(x, y + h), t.apply(x + w, y + h)};
    double x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (const Point& p : corners)
    {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    // The pixels whose centres are inside, within the target.
    const auto pixel = [](double v, int size) {
      return static_cast<int>(std::clamp(std::ceil(v - 0.5), 0.0, static_cast<double>(size)));
    };
    const int width = cairo_image_surface_get_width(target_), height = cairo_image_surface_get_height(target_);
    WriteBox b{{pixel(x0, width), pixel(y0, height), pixel(x1, width), pixel(y1, height)}, target_};
    if (writeBoxApplies())
    {
      b.box[0] = std::max(b.box[0], writeBox_[0]);
      b.box[1] = std::max(b.box[1], writeBox_[1]);
      b.box[2] = std::min(b.box[2], writeBox_[2]);
      b.box[3] = std::min(b.box[3], writeBox_[3]);
    }
    b.box[2] = std::max(b.box[0], b.box[2]);
    b.box[3] = std::max(b.box[1], b.box[3]);
    writeBoxes_.push_back(b);
    syncWriteBox();
  }

  void popWriteBox() override
  {
    if (writeBoxes_.empty()) return;
    writeBoxes_.pop_back();
    syncWriteBox();
  }

  bool currentWriteBox(int* box) override
  {
    if (!writeBoxApplies()) return false;
    std::copy(std::begin(writeBox_), std::end(writeBox_), box);
    return true;
  }

  void beginPath() override { path_.clear(); }

  void moveTo(float x, float y) override
  {
    if (finite({x, y})) builder().moveTo(x, y);
  }

  void lineTo(float x, float y) override
  {
    if (finite({x, y})) builder().lineTo(x, y);
  }

  void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) override
  {
    if (finite({c1x, c1y, c2x, c2y, x, y})) builder().bezierTo(c1x, c1y, c2x, c2y, x, y);
  }

  void quadTo(float cx, float cy, float x, float y) override
  {
    if (finite({cx, cy, x, y})) builder().quadTo(cx, cy, x, y);
  }

  void arcTo(float x1, float y1, float x2, float y2, float radius) override
  {
    if (finite({x1, y1, x2, y2, radius})) builder().arcTo(x1, y1, x2, y2, radius);
  }

  void closePath() override { path_.close(); }

  void pathWinding(int dir) override
  {
    if (dir == NVG_SOLID || dir == NVG_HOLE) path_.setWinding(dir);
  }

  void arc(float cx, float cy, float r, float a0, float a1, int dir) override
  {
    if (finite({cx, cy, r, a0, a1})) builder().arc(cx, cy, r, a0, a1, dir);
  }

  void rect(float x, float y, float w, float h) override
  {
    if (finite({x, y, w, h})) builder().rect(x, y, w, h);
  }

  void roundedRect(float x, float y, float w, float h, float r) override
  {
    if (finite({x, y, w, h, r})) builder().roundedRect(x, y, w, h, r);
  }

  void circle(float cx, float cy, float r) override
  {
    if (finite({cx, cy, r})) builder().ellipse(cx, cy, r, r);
  }

  void fill() override
  {
    if (path_.empty() || !ensureTarget()) return;
    NVGcolor color;
    Box clip;
    if (ownRasterizer_ && solidFill(color) && deviceClip(clip))
    {
      describeShape({0});
      raster_.begin(clip, &shape_);
      if (compositeKept(color)) return;
      flatten(path_, kTolerance, true, polylines_);
      raster_.polygons(polylines_);
      composite(color);
      return;
    }
    PatternFill kept;
    if (ownRasterizer_ && keptPatternFill(kept)) return;
    if (!prepare()) return;
    addPathToCairo(true);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    float patternAlpha = 1;
    if (!keepOutside(cairoPathReach(false)) || !setFillSource(patternAlpha))
    {
      cairo_new_path(cr_);
      return;
    }
    if (patternAlpha >= 1)
    {
      cairo_fill(cr_);
    }
    else
    {
      cairo_save(cr_);
      cairo_clip(cr_);
      cairo_paint_with_alpha(cr_, patternAlpha);
      cairo_restore(cr_);
    }
    putBackOutside();
    if (kept.keep) keepPatternFill(std::move(kept));
  }

  void stroke() override
  {
    const State& s = state();
    if (path_.empty() || !s.xform.isInvertible() || !ensureTarget()) return;
    if (ownRasterizer_ && ownStroke()) return;
    if (!prepare()) return;
    addPathToCairo(false);
    cairo_set_source_rgba(cr_, s.stroke.r, s.stroke.g, s.stroke.b, s.stroke.a * s.alpha);
    // A transform that keeps shapes (rotation, uniform scale) strokes at a
    // scaled width in device space, cairo's faster path; others stroke with
    // the transform so that the pen is distorted with it.
    const float* x = s.xform.m;
    const double scale = std::sqrt(std::fabs(static_cast<double>(x[0]) * x[3] - static_cast<double>(x[1]) * x[2]));
    const bool similarity = std::fabs(x[0] - x[3]) < 1e-5f * (1 + std::fabs(x[0])) &&
                            std::fabs(x[1] + x[2]) < 1e-5f * (1 + std::fabs(x[1]));
    if (similarity)
    {
      cairo_set_line_width(cr_, s.strokeWidth * scale);
    }
    else
    {
      const cairo_matrix_t m = toCairo(s.xform);
      cairo_set_matrix(cr_, &m);
      cairo_set_line_width(cr_, s.strokeWidth);
    }
    cairo_set_line_cap(cr_, s.lineCap == NVG_ROUND    ? CAIRO_LINE_CAP_ROUND
                            : s.lineCap == NVG_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, s.lineJoin == NVG_ROUND   ? CAIRO_LINE_JOIN_ROUND
                             : s.lineJoin == NVG_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, kMiterLimit);
    if (keepOutside(cairoPathReach(true)))
      cairo_stroke(cr_);
    else
      cairo_new_path(cr_);
    putBackOutside();
    cairo_identity_matrix(cr_);
  }

  int createFontMem(const char*, const unsigned char* data, int ndata) override
  {
    std::unique_ptr<Font> font = Font::load(data, ndata);
    if (!font) return -1;
    fonts_.push_back(std::move(font));
    return static_cast<int>(fonts_.size()) - 1;
  }

  void fontSize(float size) override
  {
    if (std::isfinite(size)) state().fontSize = std::max(size, 0.0f);
  }

  void textLetterSpacing(float spacing) override
  {
    if (std::isfinite(spacing)) state().letterSpacing = spacing;
  }

  void textLineHeight(float lineHeight) override
  {
    if (std::isfinite(lineHeight)) state().lineHeight = lineHeight;
  }

  void textAlign(int align) override { state().align = align; }
  void fontFaceId(int font) override { state().font = font; }

  float text(float x, float y, const char* string, const char* end) override
  {
    const TextStyle style = textStyle();
    if (!style.font || !string || !finite({x, y})) return x;
    if (!end) end = string + std::strlen(string);
    glyphs_.clear();
    const LineMeasure line = layoutLine(style, string, end, &glyphs_);
    const float left = x - horizontalOffset(line.advance);
    const float baseline = y + verticalOffset(style);
    drawGlyphs(style, line, left, baseline);
    return left + line.advance;
  }

  void textBox(float x, float y, float breakRowWidth, const char* string, const char* end) override
  {
    const TextStyle style = textStyle();
    if (!style.font || !string || !finite({x, y, breakRowWidth})) return;
    if (!end) end = string + std::strlen(string);
    const int align = state().align;
    const float step = style.font->lineHeight() * style.size * state().lineHeight;
    state().align = NVG_ALIGN_LEFT | (align & ~(NVG_ALIGN_LEFT | NVG_ALIGN_CENTER | NVG_ALIGN_RIGHT));
    NVGtextRow rows[2];
    for (int n; (n = breakLines(style, string, end, breakRowWidth, rows, 2)) > 0; string = rows[n - 1].next)
    {
      for (int i = 0; i < n; ++i)
      {
        float rowX = x;
        if (align & NVG_ALIGN_CENTER)
          rowX = x + breakRowWidth * 0.5f - rows[i].width * 0.5f;
        else if (align & NVG_ALIGN_RIGHT)
          rowX = x + breakRowWidth - rows[i].width;
        text(rowX, y, rows[i].start, rows[i].end);
        y += step;
      }
    }
    state().align = align;
  }

  float textBounds(float x, float y, const char* string, const char* end, float* bounds) override
  {
    const TextStyle style = textStyle();
    if (!style.font || !string || !finite({x, y}))
    {
      if (bounds) std::fill(bounds, bounds + 4, 0.0f);
      return 0;
    }
    if (!end) end = string + std::strlen(string);
    const LineMeasure line = layoutLine(style, string, end, nullptr);
    if (bounds)
    {
      const float left = x - horizontalOffset(line.advance);
      const float baseline = y + verticalOffset(style);
      bounds[0] = left + line.inkMin;
      bounds[1] = baseline - style.font->ascender() * style.size;
      bounds[2] = left + line.inkMax;
      bounds[3] = baseline - style.font->descender() * style.size;
    }
    return line.advance;
  }

  void textMetrics(float* ascender, float* descender, float* lineh) override
  {
    const TextStyle style = textStyle();
    const float size = style.font ? style.size : 0.0f;
    if (ascender) *ascender = style.font ? style.font->ascender() * size : 0.0f;
    if (descender) *descender = style.font ? style.font->descender() * size : 0.0f;
    if (lineh) *lineh = style.font ? style.font->lineHeight() * size : 0.0f;
  }

  int textBreakLines(const char* string, const char* end, float breakRowWidth, NVGtextRow* rows, int maxRows) override
  {
    if (!string) return 0;
    if (!end) end = string + std::strlen(string);
    return breakLines(textStyle(), string, end, breakRowWidth, rows, maxRows);
  }

 private:
  State& state() { return states_.back(); }
  const State& state() const { return states_.back(); }
  PathBuilder builder() { return PathBuilder(path_, state().xform); }

  void transform(const Affine& t, std::initializer_list<float> args)
  {
    if (!finite(args)) return;
    const Affine next = state().xform.after(t);
    if (next.isFinite()) state().xform = next;
  }

  cairo_surface_t* surfaceOf(int image) const
  {
    auto found = images_.find(image);
    return found == images_.end() ? nullptr : found->second.surface;
  }

  int addImage(cairo_surface_t* s, bool framebuffer)
  {
    const int handle = nextImage_++;
    images_[handle] = Image{s, framebuffer};
    return handle;
  }

  static bool writePNG(cairo_surface_t* s, const char* path)
  {
    return s && path && cairo_surface_write_to_png(s, path) == CAIRO_STATUS_SUCCESS;
  }

  void retarget(cairo_surface_t* s)
  {
    if (cr_ && target_ == s && cairo_status(cr_) == CAIRO_STATUS_SUCCESS) return;
    if (cr_) cairo_destroy(cr_);
    cr_ = nullptr;
    target_ = s;
    appliedScissorId_ = 0;
    syncWriteBox();
    if (!s) return;
    cr_ = cairo_create(s);
    cairo_set_tolerance(cr_, kTolerance);
    // Cairo's fast antialiasing (4 x 4 samples a pixel) draws an editor
    // frame in about two thirds of the time of its default; text keeps its
    // own grey-scale antialiasing.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_FAST);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
  }

  void addScissor(float x, float y, float w, float h)
  {
    state().scissor.push_back(ScissorRect{state().xform, x, y, std::max(w, 0.0f), std::max(h, 0.0f)});
    state().scissorId = ++scissorSerial_;
  }

  // A cairo context on the target, remade after an error.
  bool ensureTarget()
  {
    if (!target_) retarget(screen_);
    if (cr_ && cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
    {
      cairo_surface_t* target = target_;
      retarget(nullptr);
      retarget(target);
    }
    return cr_ != nullptr;
  }

  // Makes the cairo context ready to draw: a usable context on the target,
  // an identity transform and the state's scissor as its clip.
  bool prepare()
  {
    if (!ensureTarget()) return false;
    cairo_identity_matrix(cr_);
    if (appliedScissorId_ != state().scissorId)
    {
      cairo_reset_clip(cr_);
      for (const ScissorRect& r : state().scissor)
      {
        if (!r.xform.isInvertible())
        {
          cairo_rectangle(cr_, 0, 0, 0, 0);
          cairo_clip(cr_);
          continue;
        }
        const cairo_matrix_t m = toCairo(r.xform);
        cairo_set_matrix(cr_, &m);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_clip(cr_);
      }
      cairo_identity_matrix(cr_);
      appliedScissorId_ = state().scissorId;
    }
    return true;
  }

  // The scissor as one device rectangle, false when a scissor is turned
  // (cairo clips that). A singular scissor transform clips everything.
  bool deviceClip(Box& box) const
  {
    box = {0, 0, double(cairo_image_surface_get_width(target_)), double(cairo_image_surface_get_height(target_))};
    for (const ScissorRect& r : state().scissor)
    {
      const float* m = r.xform.m;
      if (m[1] != 0 || m[2] != 0) return false;
      if (!r.xform.isInvertible())
      {
        box = {};
        return true;
      }
      const Point a = r.xform.apply(r.x, r.y), b = r.xform.apply(r.x + r.w, r.y + r.h);
      box.x0 = std::max(box.x0, std::min(a.x, b.x));
      box.y0 = std::max(box.y0, std::min(a.y, b.y));
      box.x1 = std::min(box.x1, std::max(a.x, b.x));
      box.y1 = std::min(box.y1, std::max(a.y, b.y));
    }
    return true;
  }

  // The fill paint when it is one colour: a colour, or a gradient whose two
  // colours are the same.
  bool solidFill(NVGcolor& color) const
  {
    const NVGpaint& p = state().fill.paint;
    if (p.kind == NVGpaintKind::imagePattern) return false;
    if (p.kind != NVGpaintKind::color &&
        !std::equal(std::begin(p.innerColor.rgba), std::end(p.innerColor.rgba), std::begin(p.outerColor.rgba)))
      return false;
    color = p.innerColor;
    return true;
  }

  // Strokes with our rasterizer, unless the stroke needs cairo (a transform
  // that distorts the pen, round caps or joins, a turned scissor).
  bool ownStroke()
  {
    const State& s = state();
    Box clip;
    if (!s.xform.isSimilarity() || s.lineCap == NVG_ROUND || s.lineJoin == NVG_ROUND || !deviceClip(clip)) return false;
    const double halfWidth = 0.5 * s.strokeWidth * s.xform.uniformScale();
    if (!(halfWidth > 0)) return false;
    describeShape({1, halfWidth, double(s.lineCap), double(s.lineJoin)});
    raster_.begin(clip, &shape_);
    if (compositeKept(s.stroke)) return true;
    if (s.lineCap != NVG_BUTT ||
        (!strokeConcentricArcs(path_, halfWidth, raster_) && !strokeAxisAlignedLines(path_, halfWidth, raster_)))
    {
      flatten(path_, kTolerance, false, polylines_);
      strokeOutlines(polylines_, StrokeStyle{halfWidth, s.lineCap, s.lineJoin, kMiterLimit}, raster_);
    }
    composite(s.stroke);
    return true;
  }

  // The path with what else decides its edges (the operation and the
  // pen), as the rasterizer keeps shapes by.
  void describeShape(std::initializer_list<double> operation)
  {
    std::size_t size = operation.size();
    for (const SubPath& sp : path_.subPaths())
    {
      size += 5;
      const Segment* segments = path_.segments(sp);
      for (std::uint32_t i = 0; i < sp.count; ++i)
        size += segments[i].kind == SegmentKind::line ? 3 : segments[i].kind == SegmentKind::cubic ? 7 : 8;
    }
    shape_.resize(size);
    double* out = std::copy(operation.begin(), operation.end(), shape_.data());
    const auto put = [&out](std::initializer_list<double> values) {
      out = std::copy(values.begin(), values.end(), out);
    };
    for (const SubPath& sp : path_.subPaths())
    {
      put({sp.start.x, sp.start.y, double(sp.count), double(sp.closed), double(sp.winding)});
      const Segment* segments = path_.segments(sp);
      for (std::uint32_t i = 0; i < sp.count; ++i)
      {
        const Segment& g = segments[i];
        put({double(g.kind), g.to.x, g.to.y});
        if (g.kind == SegmentKind::cubic)
          put({g.c1.x, g.c1.y, g.c2.x, g.c2.y});
        else if (g.kind == SegmentKind::arc)
          put({g.c1.x, g.c1.y, g.radius, g.startAngle, g.sweep});
      }
    }
  }

  static bool isOpaque(Image& image)
  {
    if (image.opaque < 0)
    {
      const NVGimageData d = dataOf(image.surface);
      bool opaque = d.pixels && cairo_image_surface_get_format(image.surface) == CAIRO_FORMAT_ARGB32;
      for (int y = 0; opaque && y < d.height; ++y)
      {
        const auto* row = reinterpret_cast<const std::uint32_t*>(d.pixels + static_cast<std::ptrdiff_t>(y) * d.stride);
        opaque = std::all_of(row, row + d.width, [](std::uint32_t p) { return (p >> 24) == 255u; });
      }
      image.opaque = opaque ? 1 : 0;
    }
    return image.opaque == 1;
  }

  // The path as the box of a rectangle with whole-pixel corners that it
  // winds once; false for any other path.
  bool wholePixelRect(Box& box) const
  {
    if (path_.subPaths().size() != 1) return false;
    const SubPath& sp = path_.subPaths()[0];
    const Segment* segments = path_.segments(sp);
    box = {sp.start.x, sp.start.y, sp.start.x, sp.start.y};
    Point from = sp.start;
    double area = 0;
    for (std::uint32_t i = 0; i <= sp.count; ++i)
    {
      if (i < sp.count && segments[i].kind != SegmentKind::line) return false;
      const Point to = i < sp.count ? segments[i].to : sp.start;
      if (to.x != from.x && to.y != from.y) return false;
      area += from.x * to.y - to.x * from.y;
      box = {std::min(box.x0, to.x), std::min(box.y0, to.y), std::max(box.x1, to.x), std::max(box.y1, to.y)};
      from = to;
    }
    // Corners on the box alone, so no edge crosses it: the winding inside is
    // the area over the box's.
    const auto onCorner = [&](Point p) { return (p.x == box.x0 || p.x == box.x1) && (p.y == box.y0 || p.y == box.y1); };
    if (!onCorner(sp.start)) return false;
    for (std::uint32_t i = 0; i < sp.count; ++i)
      if (!onCorner(segments[i].to)) return false;
    const auto whole = [](double v) { return std::floor(v) == v && std::fabs(v) < kCoordinateLimit; };
    return whole(box.x0) && whole(box.y0) && whole(box.x1) && whole(box.y1) && !box.empty() &&
           std::fabs(area) * 0.5 == (box.x1 - box.x0) * (box.y1 - box.y0);
  }

  // Fills a whole-pixel rectangle with an opaque picture from the pixels
  // kept from the same fill; false when it is not such a fill or none are
  // kept, with `fill` telling the caller whether to keep the pixels it
  // draws.
  bool keptPatternFill(PatternFill& fill)
  {
    const State& s = state();
    const NVGpaint& p = s.fill.paint;
    if (p.kind != NVGpaintKind::imagePattern || !(p.alpha * s.alpha >= 1)) return false;
    auto image = images_.find(p.image);
    if (image == images_.end() || image->second.framebuffer || image->second.surface == target_ ||
        !isOpaque(image->second))
      return false;
    Box clip, rect;
    if (!deviceClip(clip) || !wholePixelRect(rect)) return false;
    const Box region{std::max(clip.x0, rect.x0), std::max(clip.y0, rect.y0), std::min(clip.x1, rect.x1),
                     std::min(clip.y1, rect.y1)};
    if (region.empty() || std::floor(region.x0) != region.x0 || std::floor(region.y0) != region.y0 ||
        std::floor(region.x1) != region.x1 || std::floor(region.y1) != region.y1)
      return false;
    fill.image = image->second.surface;
    const float paint[5] = {p.x0, p.y0, p.angle, p.x1, p.y1};
    std::copy(std::begin(paint), std::end(paint), std::begin(fill.paint));
    fill.xform = s.fill.xform;
    fill.rect = rect;
    fill.clip = clip;
    fill.x0 = int(region.x0);
    fill.y0 = int(region.y0);
    fill.x1 = int(region.x1);
    fill.y1 = int(region.y1);
    fill.width = cairo_image_surface_get_width(target_);
    fill.height = cairo_image_surface_get_height(target_);
    // The pixels to write: within the write box. A fill it cuts is drawn
    // cut, so its pixels are not kept.
    int x0 = fill.x0, y0 = fill.y0, x1 = fill.x1, y1 = fill.y1;
    if (writeBoxApplies())
    {
      x0 = std::max(x0, writeBox_[0]);
      y0 = std::max(y0, writeBox_[1]);
      x1 = std::min(x1, writeBox_[2]);
      y1 = std::min(y1, writeBox_[3]);
    }
    const bool cut = x0 != fill.x0 || y0 != fill.y0 || x1 != fill.x1 || y1 != fill.y1;
    for (PatternFill& kept : patternFills_)
    {
      if (!kept.sameFill(fill)) continue;
      kept.lastUse = ++patternFillUses_;
      if (x0 >= x1 || y0 >= y1) return true;
      const PixelTarget t = pixelTarget();
      const std::size_t w = static_cast<std::size_t>(fill.x1 - fill.x0);
      for (int y = y0; y < y1; ++y)
        std::memcpy(
            t.data + static_cast<std::ptrdiff_t>(y) * t.stride + std::ptrdiff_t{4} * x0,
            kept.pixels.data() + static_cast<std::size_t>(y - fill.y0) * w + static_cast<std::size_t>(x0 - fill.x0),
            static_cast<std::size_t>(x1 - x0) * sizeof(std::uint32_t));
      cairo_surface_mark_dirty_rectangle(target_, x0, y0, x1 - x0, y1 - y0);
      return true;
    }
    if (patternFillsSeen_.empty()) patternFillsSeen_.assign(kPatternFillSeenSlots, 0);
    const std::uint64_t key = fill.key();
    std::uint64_t& slot = patternFillsSeen_[key % kPatternFillSeenSlots];
    fill.keep = slot == key && !cut;
    slot = key;
    return false;
  }

  // Keeps the pixels the fill just drew.
  void keepPatternFill(PatternFill&& fill)
  {
    const std::size_t w = static_cast<std::size_t>(fill.x1 - fill.x0);
    const std::size_t bytes = w * static_cast<std::size_t>(fill.y1 - fill.y0) * sizeof(std::uint32_t);
    if (bytes > kPatternFillBudget / 4 || cairo_status(cr_) != CAIRO_STATUS_SUCCESS) return;
    if (patternFillBytes_ + bytes > kPatternFillBudget)
    {
      std::sort(patternFills_.begin(), patternFills_.end(),
                [](const PatternFill& a, const PatternFill& b) { return a.lastUse > b.lastUse; });
      while (!patternFills_.empty() && patternFillBytes_ + bytes > kPatternFillBudget / 4 * 3)
      {
        patternFillBytes_ -= patternFills_.back().pixels.size() * sizeof(std::uint32_t);
        patternFills_.pop_back();
      }
    }
    const PixelTarget t = pixelTarget();
    fill.pixels.reserve(bytes / sizeof(std::uint32_t));
    for (int y = fill.y0; y < fill.y1; ++y)
    {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(t.data + static_cast<std::ptrdiff_t>(y) * t.stride) + fill.x0;
      fill.pixels.insert(fill.pixels.end(), row, row + w);
    }
    fill.lastUse = ++patternFillUses_;
    patternFillBytes_ += bytes;
    patternFills_.push_back(std::move(fill));
  }

  PixelTarget pixelTarget()
  {
    cairo_surface_flush(target_);
    return {cairo_image_surface_get_data(target_), cairo_image_surface_get_width(target_),
            cairo_image_surface_get_height(target_), cairo_image_surface_get_stride(target_)};
  }

  std::uint32_t devicePixel(NVGcolor color) const
  {
    return premultipliedPixel(color.r, color.g, color.b, color.a * state().alpha);
  }

  bool writeBoxApplies() const { return writeTarget_ && writeTarget_ == target_; }

  // Takes the write box in force from the stack; the rasterizer writes
  // within it while its target is bound.
  void syncWriteBox()
  {
    writeTarget_ = writeBoxes_.empty() ? nullptr : writeBoxes_.back().target;
    if (writeTarget_) std::copy(std::begin(writeBoxes_.back().box), std::end(writeBoxes_.back().box), writeBox_);
    if (writeBoxApplies())
      raster_.setWriteBox(writeBox_[0], writeBox_[1], writeBox_[2], writeBox_[3]);
    else
      raster_.liftWriteBox();
  }

  // Before cairo draws what may reach the device box `reach` (under the
  // scissor applied by prepare): false when it would write no pixel of the
  // write box, and is to be skipped; else the pixels outside the box that
  // it may write are kept for putBackOutside. A clip of cairo's own at the
  // box would change the coverage of pixels along it.
  bool keepOutside(const Box& reach)
  {
    outside_ = {};
    if (!writeBoxApplies()) return true;
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_identity_matrix(cr_);
    cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
    cairo_set_matrix(cr_, &m);
    // A pixel further out than its antialiasing reaches is not written.
    const auto limit = [](double v, int size) {
      return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size)));
    };
    const int width = cairo_image_surface_get_width(target_), height = cairo_image_surface_get_height(target_);
    const int x0 = limit(std::floor(std::max(reach.x0, cx0)) - 1, width);
    const int y0 = limit(std::floor(std::max(reach.y0, cy0)) - 1, height);
    const int x1 = limit(std::ceil(std::min(reach.x1, cx1)) + 1, width);
    const int y1 = limit(std::ceil(std::min(reach.y1, cy1)) + 1, height);
    const int* b = writeBox_;
    if (std::max(x0, b[0]) >= std::min(x1, b[2]) || std::max(y0, b[1]) >= std::min(y1, b[3])) return false;
    if (x0 >= b[0] && y0 >= b[1] && x1 <= b[2] && y1 <= b[3]) return true;
    outside_ = {x0, y0, x1, y1};
    const PixelTarget t = pixelTarget();
    const std::size_t w = static_cast<std::size_t>(x1 - x0);
    outsidePixels_.resize(w * static_cast<std::size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y)
      std::memcpy(outsidePixels_.data() + static_cast<std::size_t>(y - y0) * w,
                  t.data + static_cast<std::ptrdiff_t>(y) * t.stride + std::ptrdiff_t{4} * x0,
                  w * sizeof(std::uint32_t));
    return true;
  }

  void putBackOutside()
  {
    const Outside o = outside_;
    if (o.x0 >= o.x1) return;
    outside_ = {};
    const PixelTarget t = pixelTarget();
    const int* b = writeBox_;
    const std::size_t w = static_cast<std::size_t>(o.x1 - o.x0);
    const auto putBack = [&](int y, int from, int to) {
      if (from < to)
        std::memcpy(
            t.data + static_cast<std::ptrdiff_t>(y) * t.stride + std::ptrdiff_t{4} * from,
            outsidePixels_.data() + static_cast<std::size_t>(y - o.y0) * w + static_cast<std::size_t>(from - o.x0),
            static_cast<std::size_t>(to - from) * sizeof(std::uint32_t));
    };
    for (int y = o.y0; y < o.y1; ++y)
    {
      if (y < b[1] || y >= b[3])
      {
        putBack(y, o.x0, o.x1);
        continue;
      }
      putBack(y, o.x0, std::min(o.x1, b[0]));
      putBack(y, std::max(o.x0, b[2]), o.x1);
    }
    cairo_surface_mark_dirty_rectangle(target_, o.x0, o.y0, o.x1 - o.x0, o.y1 - o.y0);
  }

  // The device box of the path cairo holds, in the user space current.
  Box cairoPathReach(bool stroke)
  {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stroke)
      cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
    else
      cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    return deviceBox(x0, y0, x1, y1);
  }

  Box deviceBox(double x0, double y0, double x1, double y1) const
  {
    double xs[] = {x0, x1, x0, x1}, ys[] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr_, &xs[i], &ys[i]);
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
  }

  // A surface about to be destroyed takes its write boxes with it: another
  // made at its address is not theirs.
  void forgetWriteBoxesOn(const cairo_surface_t* s)
  {
    for (WriteBox& b : writeBoxes_)
      if (b.target == s) b.target = nullptr;
    syncWriteBox();
  }

  void markTouched(const Box& touched)
  {
    if (!touched.empty())
      cairo_surface_mark_dirty_rectangle(target_, int(touched.x0), int(touched.y0), int(touched.x1 - touched.x0),
                                         int(touched.y1 - touched.y0));
  }

  void composite(NVGcolor color) { markTouched(raster_.composite(pixelTarget(), devicePixel(color))); }

  // The shape just begun from its kept coverage; false when none is kept.
  bool compositeKept(NVGcolor color)
  {
    Box touched;
    if (!raster_.compositeKept(pixelTarget(), devicePixel(color), touched)) return false;
    markTouched(touched);
    return true;
  }

  void addPathToCairo(bool orient)
  {
    cairo_new_path(cr_);
    auto point = [](Point p) { return Point{clampCoordinate(p.x), clampCoordinate(p.y)}; };
    auto add = [&](const Segment& s) {
      const Point to = point(s.to);
      if (s.kind == SegmentKind::cubic)
      {
        const Point c1 = point(s.c1), c2 = point(s.c2);
        cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, to.x, to.y);
      }
      else if (s.kind == SegmentKind::arc)
      {
        const Point c = point(s.c1);
        const double r = std::min(s.radius, kCoordinateLimit);
        if (s.sweep >= 0)
          cairo_arc(cr_, c.x, c.y, r, s.startAngle, s.startAngle + s.sweep);
        else
          cairo_arc_negative(cr_, c.x, c.y, r, s.startAngle, s.startAngle + s.sweep);
      }
      else
      {
        cairo_line_to(cr_, to.x, to.y);
      }
    };
    for (const SubPath& sp : path_.subPaths())
    {
      const bool flip = orient && sp.count > 1 && ((signedArea(path_, sp) < 0) != (sp.winding == NVG_SOLID));
      const Point start = point(flip && sp.count ? path_.segments(sp)[sp.count - 1].to : sp.start);
      cairo_move_to(cr_, start.x, start.y);
      if (flip)
      {
        forEachReversed(path_, sp, add);
      }
      else
      {
        const Segment* segments = path_.segments(sp);
        for (std::uint32_t i = 0; i < sp.count; ++i) add(segments[i]);
      }
      if (sp.closed) cairo_close_path(cr_);
    }
  }

  // Sets the fill paint as cairo's source, in device space; image patterns
  // give their alpha back for the caller to paint with.
  bool setFillSource(float& patternAlpha)
  {
    const State& s = state();
    const NVGpaint& p = s.fill.paint;
    if (p.kind == NVGpaintKind::color)
    {
      cairo_set_source_rgba(cr_, p.innerColor.r, p.innerColor.g, p.innerColor.b, p.innerColor.a * s.alpha);
      return true;
    }
    Affine toDevice = s.fill.xform;
    cairo_pattern_t* pattern = nullptr;
    if (p.kind == NVGpaintKind::imagePattern)
    {
      cairo_surface_t* image = surfaceOf(p.image);
      if (!image || image == target_) return false;
      const float w = static_cast<float>(cairo_image_surface_get_width(image));
      const float h = static_cast<float>(cairo_image_surface_get_height(image));
      toDevice = toDevice.after(Affine::translation(p.x0, p.y0))
                     .after(Affine::rotation(p.angle))
                     .after(Affine::scaling(p.x1 / w, p.y1 / h));
      pattern = cairo_pattern_create_for_surface(image);
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
      patternAlpha = p.alpha * s.alpha;
    }
    else
    {
      pattern = p.kind == NVGpaintKind::linearGradient
                    ? cairo_pattern_create_linear(p.x0, p.y0, p.x1, p.y1)
                    : cairo_pattern_create_radial(p.x0, p.y0, std::max(p.x1, 0.0f), p.x0, p.y0, std::max(p.y1, 0.0f));
      const NVGcolor& i = p.innerColor;
      const NVGcolor& o = p.outerColor;
      cairo_pattern_add_color_stop_rgba(pattern, 0, i.r, i.g, i.b, i.a * s.alpha);
      cairo_pattern_add_color_stop_rgba(pattern, 1, o.r, o.g, o.b, o.a * s.alpha);
    }
    Affine toPattern;
    if (!toDevice.inverted(toPattern) || cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS)
    {
      cairo_pattern_destroy(pattern);
      return false;
    }
    const cairo_matrix_t m = toCairo(toPattern);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, pattern);
    cairo_pattern_destroy(pattern);
    return true;
  }

  TextStyle textStyle()
  {
    const State& s = state();
    Font* font = s.font >= 0 && s.font < static_cast<int>(fonts_.size()) ? fonts_[s.font].get() : nullptr;
    return TextStyle{font, s.fontSize, s.letterSpacing};
  }

  float horizontalOffset(float advance) const
  {
    const int align = states_.back().align;
    if (align & NVG_ALIGN_CENTER) return advance * 0.5f;
    if (align & NVG_ALIGN_RIGHT) return advance;
    return 0;
  }

  float verticalOffset(const TextStyle& style) const
  {
    const int align = states_.back().align;
    const Font& f = *style.font;
    if (align & NVG_ALIGN_TOP) return f.ascender() * style.size;
    if (align & NVG_ALIGN_MIDDLE) return (f.ascender() + f.descender()) * 0.5f * style.size;
    if (align & NVG_ALIGN_BOTTOM) return f.descender() * style.size;
    return 0;
  }

  // The device box the glyphs' ink may reach. Each glyph's outline box holds
  // its ink; cairo rounds a glyph's origin to the pixel and its image out to
  // whole pixels, which the margin covers.
  Box inkReach(const LineMeasure& line, float left, float baseline) const
  {
    constexpr double kMargin = 2;
    const Affine& t = state().xform;
    const double x0 = double(left) + line.inkMin, x1 = double(left) + line.inkMax;
    const double y0 = double(baseline) - line.inkTop, y1 = double(baseline) - line.inkBottom;
    Box ink{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Point& p : {t.apply(x0, y0), t.apply(x1, y0), t.apply(x0, y1), t.apply(x1, y1)})
      ink = {std::min(ink.x0, p.x), std::min(ink.y0, p.y), std::max(ink.x1, p.x), std::max(ink.y1, p.y)};
    return {ink.x0 - kMargin, ink.y0 - kMargin, ink.x1 + kMargin, ink.y1 + kMargin};
  }

  void drawGlyphs(const TextStyle& style, const LineMeasure& line, float left, float baseline)
  {
    const State& s = state();
    const float emSize = style.size * style.font->emPerHeight();
    const float a = std::sqrt(std::fabs(s.xform.m[0] * s.xform.m[3] - s.xform.m[1] * s.xform.m[2]));
    if (glyphs_.empty() || !(emSize > 0) || emSize * a > kMaxDrawnTextPixels || !s.xform.isInvertible() ||
        !ensureTarget())
      return;
    cairoGlyphs_.resize(glyphs_.size());
    for (std::size_t i = 0; i < glyphs_.size(); ++i)
      cairoGlyphs_[i] = cairo_glyph_t{glyphs_[i].index, left + glyphs_[i].x, baseline};

    // Under a scissor of upright rectangles every pixel the glyphs can touch
    // is known: nothing to draw when none is left, and a run drawn over the
    // same pixels before is copied.
    KeptGlyphRuns::Area area;
    Box clip;
    if (deviceClip(clip))
    {
      const Box reach = inkReach(line, left, baseline);
      Box box{std::floor(std::max(clip.x0, reach.x0)), std::floor(std::max(clip.y0, reach.y0)),
              std::ceil(std::min(clip.x1, reach.x1)), std::ceil(std::min(clip.y1, reach.y1))};
      // A run is compared, copied and kept only where it may write.
      if (writeBoxApplies())
        box = {std::max(box.x0, double(writeBox_[0])), std::max(box.y0, double(writeBox_[1])),
               std::min(box.x1, double(writeBox_[2])), std::min(box.y1, double(writeBox_[3]))};
      if (clip.empty() || box.empty()) return;
      if (s.fill.paint.kind == NVGpaintKind::color)
      {
        const NVGcolor& c = s.fill.paint.innerColor;
        runKey_.assign({double(emSize), double(reinterpret_cast<std::uintptr_t>(style.font)), c.r, c.g, c.b, c.a,
                        s.alpha, clip.x0, clip.y0, clip.x1, clip.y1});
        runKey_.insert(runKey_.end(), std::begin(s.xform.m), std::end(s.xform.m));
        for (const cairo_glyph_t& g : cairoGlyphs_) runKey_.insert(runKey_.end(), {double(g.index), g.x, g.y});
        const PixelTarget t = pixelTarget();
        area = {t.data, t.stride, int(box.x0), int(box.y0), int(box.x1), int(box.y1)};
        if (keptRuns_.reuse(runKey_, area))
        {
          cairo_surface_mark_dirty_rectangle(target_, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
          return;
        }
      }
    }
    if (!prepare()) return;
    float patternAlpha = 1;
    if (!setFillSource(patternAlpha)) return;
    const cairo_matrix_t m = toCairo(s.xform);
    cairo_set_matrix(cr_, &m);
    cairo_set_font_face(cr_, style.font->cairoFace());
    cairo_set_font_size(cr_, emSize);
    // Glyphs reach less than two ems from their origins.
    const auto [first, last] = std::minmax_element(
        glyphs_.begin(), glyphs_.end(), [](const PlacedGlyph& a, const PlacedGlyph& b) { return a.x < b.x; });
    const double reach = 2.0 * emSize;
    if (keepOutside(deviceBox(left + first->x - reach, baseline - reach, left + last->x + reach, baseline + reach)))
      cairo_show_glyphs(cr_, cairoGlyphs_.data(), static_cast<int>(cairoGlyphs_.size()));
    putBackOutside();
    cairo_identity_matrix(cr_);
    if (area.data && cairo_status(cr_) == CAIRO_STATUS_SUCCESS)
    {
      cairo_surface_flush(target_);
      keptRuns_.keep(area);
    }
  }

  cairo_surface_t* screen_{nullptr};
  cairo_surface_t* target_{nullptr};
  cairo_t* cr_{nullptr};
  std::uint64_t appliedScissorId_{0};
  std::uint64_t scissorSerial_{0};
  // Write boxes as pushed, and the one in force, [x0, y0, x1, y1], which
  // applies while its target is bound.
  struct WriteBox
  {
    int box[4];
    const cairo_surface_t* target;
  };
  std::vector<WriteBox> writeBoxes_;
  int writeBox_[4]{};
  const cairo_surface_t* writeTarget_{nullptr};
  // The pixels a cairo drawing may write outside the write box, as before.
  struct Outside
  {
    int x0, y0, x1, y1;
  };
  Outside outside_{};
  std::vector<std::uint32_t> outsidePixels_;

  std::vector<State> states_;
  Path path_;
  bool ownRasterizer_;
  Polylines polylines_;
  std::vector<double> shape_;
  Rasterizer raster_;
  std::vector<PatternFill> patternFills_;
  std::vector<std::uint64_t> patternFillsSeen_;
  std::size_t patternFillBytes_{0};
  std::uint64_t patternFillUses_{0};

  std::map<int, Image> images_;
  int nextImage_{1};
  std::vector<std::unique_ptr<Font>> fonts_;

  std::vector<PlacedGlyph> glyphs_;
  std::vector<cairo_glyph_t> cairoGlyphs_;
  std::vector<double> runKey_;
  KeptGlyphRuns keptRuns_;
};
}  // namespace

std::unique_ptr<Backend> makeCairoBackend(int screenWidth, int screenHeight, bool ownRasterizer)
{
  auto backend = std::make_unique<CairoBackend>(screenWidth, screenHeight, ownRasterizer);
  if (!backend->ok()) return nullptr;
  return backend;
}

bool prepareImageMem(const unsigned char* data, int ndata)
{
  cairo_surface_t* s = decodedImages().get(data, ndata);
  if (!s) return false;
  cairo_surface_destroy(s);
  return true;
}
}  // namespace vg
