#pragma once

// The back-end table behind every context: each context call of VG.h goes to
// one of these operations unchanged. The cairo back end draws; the recording
// back end writes the call down and hands it to a cairo back end.

#include <cstdint>
#include <memory>

#include "VG.h"

namespace vg
{
class Backend
{
 public:
  virtual ~Backend() = default;

  virtual void resizeScreen(int width, int height) = 0;
  virtual NVGimageData screenData() = 0;
  virtual NVGimageData imageData(int image) = 0;
  virtual bool writeScreenPNG(const char* path) = 0;
  virtual bool writeImagePNG(int image, const char* path) = 0;

  // Framebuffers are images; binding image 0 makes the screen the target.
  virtual int createFramebuffer(int width, int height, int imageFlags) = 0;
  virtual int createFramebufferOnMemory(unsigned char* pixels, int width, int height, int stride) = 0;
  virtual void bindFramebuffer(int image) = 0;
  virtual void deleteFramebuffer(int image) = 0;
  // Only the drawing back end has pixels to give; others give none.
  virtual NVGtargetRegion targetRegion() { return {}; }
  virtual void targetRegionWritten(const NVGtargetRegion&) {}

  virtual void beginFrame(float windowWidth, float windowHeight, float devicePixelRatio) = 0;
  virtual void endFrame() = 0;

  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void strokeColor(NVGcolor color) = 0;
  virtual void fillColor(NVGcolor color) = 0;
  virtual void fillPaint(const NVGpaint& paint) = 0;
  virtual void strokeWidth(float width) = 0;
  virtual void lineCap(int cap) = 0;
  virtual void lineJoin(int join) = 0;
  virtual void globalAlpha(float alpha) = 0;

  virtual void resetTransform() = 0;
  virtual void translate(float x, float y) = 0;
  virtual void rotate(float angle) = 0;
  virtual void scale(float x, float y) = 0;

  virtual int createImageMem(int imageFlags, const unsigned char* data, int ndata) = 0;
  virtual void imageSize(int image, int* w, int* h) = 0;
  virtual void deleteImage(int image) = 0;

  virtual void scissor(float x, float y, float w, float h) = 0;
  virtual void intersectScissor(float x, float y, float w, float h) = 0;
  virtual void resetScissor() = 0;
  virtual void pushWriteBox(float x, float y, float w, float h) = 0;
  virtual void popWriteBox() = 0;
  virtual bool currentWriteBox(int* box) = 0;

  virtual void beginPath() = 0;
  virtual void moveTo(float x, float y) = 0;
  virtual void lineTo(float x, float y) = 0;
  virtual void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual void quadTo(float cx, float cy, float x, float y) = 0;
  virtual void arcTo(float x1, float y1, float x2, float y2, float radius) = 0;
  virtual void closePath() = 0;
  virtual void pathWinding(int dir) = 0;
  virtual void arc(float cx, float cy, float r, float a0, float a1, int dir) = 0;
  virtual void rect(float x, float y, float w, float h) = 0;
  virtual void roundedRect(float x, float y, float w, float h, float r) = 0;
  virtual void circle(float cx, float cy, float r) = 0;
  virtual void fill() = 0;
  virtual void stroke() = 0;

  virtual int createFontMem(const char* name, const unsigned char* data, int ndata) = 0;
  virtual void fontSize(float size) = 0;
  virtual void textLetterSpacing(float spacing) = 0;
  virtual void textLineHeight(float lineHeight) = 0;
  virtual void textAlign(int align) = 0;
  virtual void fontFaceId(int font) = 0;
  virtual float text(float x, float y, const char* string, const char* end) = 0;
  virtual void textBox(float x, float y, float breakRowWidth, const char* string, const char* end) = 0;
  virtual float textBounds(float x, float y, const char* string, const char* end, float* bounds) = 0;
  virtual void textMetrics(float* ascender, float* descender, float* lineh) = 0;
  virtual int textBreakLines(const char* string, const char* end, float breakRowWidth, NVGtextRow* rows,
                             int maxRows) = 0;
};

// With ownRasterizer, solid-colour fills and strokes are drawn by the
// rasterizer of VGRaster.h; without, by cairo.
std::unique_ptr<Backend> makeCairoBackend(int screenWidth, int screenHeight, bool ownRasterizer);

// Decodes the picture into the process-wide cache that every context's
// nvgCreateImageMem takes it from; false when it does not decode.
bool prepareImageMem(const unsigned char* data, int ndata);
}  // namespace vg

struct NVGcontext
{
  std::unique_ptr<vg::Backend> backend;
  std::uint64_t serial{0};
  // Since the frame began: saves not yet restored, and whether a restore
  // found no save of its own. A frame must end with both at rest; debug
  // builds assert it.
  int unrestoredSaves{0};
  bool restoreWithoutSave{false};
};
