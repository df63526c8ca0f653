#pragma once

// The editor's 2-D drawing interface: an opaque drawing context with a saved
// state stack, paths filled and stroked with colours, gradients and image
// patterns, scissoring, transforms, text from fonts loaded from memory, and
// offscreen framebuffers whose images can be drawn as patterns.
//
// Coordinates are user units: at the identity transform one unit is one pixel
// of the bound surface, y grows downwards and angles are radians, positive
// clockwise on the screen. Colours are straight (not premultiplied) red,
// green, blue and alpha in 0 to 1.
//
// Every call takes a null context, an unknown image or font handle, a
// non-finite number or a size of zero or less as a harmless no-op (queries
// then answer zero, an empty result or 0 as a handle); a restore without a
// save does nothing.
//
// A context and everything made in it belong to the thread that created it,
// normally the main thread. Only nvgIsLive may be called from any thread.

#include <cstdint>

struct NVGcontext;

struct NVGcolor
{
  union
  {
    float rgba[4];
    struct
    {
      float r, g, b, a;
    };
  };
};

// A paint is a plain value; it is read in the user space current when it is
// handed to nvgFillPaint, so later transforms do not move it.
enum class NVGpaintKind : int
{
  color,
  linearGradient,
  radialGradient,
  imagePattern
};

struct NVGpaint
{
  NVGpaintKind kind{NVGpaintKind::color};
  // linearGradient: start (x0, y0), end (x1, y1).
  // radialGradient: centre (x0, y0), inner radius x1, outer radius y1.
  // imagePattern: top-left corner (x0, y0), drawn size (x1, y1), rotation angle.
  float x0{0}, y0{0}, x1{0}, y1{0}, angle{0};
  NVGcolor innerColor{};  // colour, or the gradient's colour at its start or inner radius
  NVGcolor outerColor{};  // the gradient's colour at its end or outer radius
  int image{0};
  float alpha{1};  // image patterns: multiplies the image
};

enum NVGwinding
{
  NVG_CCW = 1,  // the orientation of solid shapes
  NVG_CW = 2,   // the orientation of holes
};

enum NVGsolidity
{
  NVG_SOLID = 1,
  NVG_HOLE = 2,
};

enum NVGlineCap
{
  NVG_BUTT = 0,
  NVG_ROUND = 1,
  NVG_SQUARE = 2,
  NVG_BEVEL = 3,
  NVG_MITER = 4,
};

enum NVGalign
{
  NVG_ALIGN_LEFT = 1 << 0,
  NVG_ALIGN_CENTER = 1 << 1,
  NVG_ALIGN_RIGHT = 1 << 2,
  NVG_ALIGN_TOP = 1 << 3,
  NVG_ALIGN_MIDDLE = 1 << 4,
  NVG_ALIGN_BOTTOM = 1 << 5,
  NVG_ALIGN_BASELINE = 1 << 6,
};

// Context creation flags. Drawing is always antialiased; the first two are
// kept so that callers can pass the values they pass on other platforms.
// NVG_CAIRO_RASTERIZER has every fill and stroke drawn by cairo itself
// rather than by the context's own, faster rasterizer: the pictures differ
// only in the antialiasing of edges; tests compare the two.
enum NVGcreateFlags
{
  NVG_ANTIALIAS = 1 << 0,
  NVG_TRIPLE_BUFFER = 1 << 13,
  NVG_CAIRO_RASTERIZER = 1 << 14,
};

// One row of nvgTextBreakLines: [start, end) is the row's text without
// trailing white space, next is where the following row starts, width the
// row's advance, minx and maxx its ink extent from the row's left edge.
struct NVGtextRow
{
  const char* start;
  const char* end;
  const char* next;
  float width;
  float minx, maxx;
};

// An offscreen framebuffer: a persistent image of its context. image is its
// image handle, usable with nvgImagePattern and nvgImageSize.
struct MNVGframebuffer
{
  NVGcontext* ctx;
  int image;
  std::uint64_t contextSerial;  // tells a deleted context from a new one at the same address
};

// Pixels of an image or of the screen: premultiplied ARGB in native-endian
// 32-bit words, rows stride bytes apart. Valid until the next drawing call.
struct NVGimageData
{
  const std::uint8_t* pixels;
  int width;
  int height;
  int stride;
};

// Contexts. A context draws into its screen surface, an image of the given
// size in pixels, until a framebuffer is bound. nvgCreateCairo draws with
// cairo; nvgCreateRecorder also records every call (VGRecorder.h). Both
// return null for a size of zero or less. nvgDelete deletes either kind with
// everything made in it; framebuffer records made in it must still be given
// to mnvgDeleteFramebuffer, which then only frees the record.
NVGcontext* nvgCreateCairo(int screenWidth, int screenHeight, int flags);
NVGcontext* nvgCreateRecorder(int screenWidth, int screenHeight, int flags);
void nvgDelete(NVGcontext* ctx);

// Whether ctx is a context that exists now. Contexts are registered from
// their creation until just before their deletion, under one process-wide
// mutex; any thread may ask.
bool nvgIsLive(const NVGcontext* ctx);

// The screen surface: its size (the content is cleared) and its pixels.
void nvgResizeScreen(NVGcontext* ctx, int width, int height);
NVGimageData nvgScreenData(NVGcontext* ctx);
NVGimageData nvgImageData(NVGcontext* ctx, int image);
bool nvgWriteScreenPNG(NVGcontext* ctx, const char* path);
bool nvgWriteImagePNG(NVGcontext* ctx, int image, const char* path);

// Framebuffers. Binding null makes the screen the target again of the context
// whose framebuffer was bound last on this thread.
MNVGframebuffer* mnvgCreateFramebuffer(NVGcontext* ctx, int width, int height, int imageFlags);
// A framebuffer drawing into the caller's memory: rows of premultiplied ARGB
// words (NVGimageData's layout), stride bytes apart, a multiple of 4 and at
// least 4 * width; 4-byte aligned. The memory is neither cleared nor freed
// and must outlive the framebuffer. Null for memory it cannot draw on.
MNVGframebuffer* mnvgCreateFramebufferOnMemory(NVGcontext* ctx, unsigned char* pixels, int width, int height,
                                               int stride);
void mnvgBindFramebuffer(MNVGframebuffer* fb);
void mnvgDeleteFramebuffer(MNVGframebuffer* fb);

// The pixels the current scissor leaves drawable on the bound target (the
// scissor's device box rounded out to whole pixels, held to the target and
// to the write box in force), for a caller that keeps pixels it drew and
// puts them back. Every number that decides where a shape drawn now lands is
// given, so that the caller can tell when kept pixels still hold. Empty (width 0) without a target, with a
// turned scissor or a transform other than a translation. The pixels are
// valid until the next drawing call; a caller that writes them says so with
// mnvgTargetRegionWritten before drawing on.
struct NVGtargetRegion
{
  std::uint8_t* pixels{nullptr};  // the region's top-left pixel, NVGimageData's layout
  int x{0}, y{0}, width{0}, height{0}, stride{0};
  std::uint64_t target{0};  // the context and target surface, as an identity
  int targetWidth{0}, targetHeight{0};
  double scissor[4]{};  // exact device box: x0, y0, x1, y1
  float xform[6]{};
  float alpha{0};  // the global alpha
  int lineCap{0}, lineJoin{0};
};
NVGtargetRegion mnvgTargetRegion(NVGcontext* ctx);
void mnvgTargetRegionWritten(NVGcontext* ctx, const NVGtargetRegion& region);

// Frames. nvgBeginFrame resets the state stack to one default state (identity
// transform, no scissor, white fill, black stroke of width 1, butt caps, miter
// joins, alpha 1, font 0 at size 16, left and baseline alignment); the window
// size and pixel ratio are accepted for the caller's sake, one unit is one
// pixel. nvgEndFrame finishes the frame's drawing.
void nvgBeginFrame(NVGcontext* ctx, float windowWidth, float windowHeight, float devicePixelRatio);
void nvgEndFrame(NVGcontext* ctx);

// Colours.
NVGcolor nvgRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
NVGcolor nvgRGBAf(float r, float g, float b, float a);
NVGcolor nvgLerpRGBA(NVGcolor c0, NVGcolor c1, float u);  // u clamped to 0..1

// State. nvgSave pushes the whole state (transform, scissor, paints, stroke
// width, cap, join, global alpha and text settings); nvgRestore pops it, and
// does nothing on the frame's first state. Debug builds assert at
// nvgEndFrame that every save of the frame was restored and every restore
// had its save.
void nvgSave(NVGcontext* ctx);
void nvgRestore(NVGcontext* ctx);

void nvgStrokeColor(NVGcontext* ctx, NVGcolor color);
void nvgFillColor(NVGcontext* ctx, NVGcolor color);
void nvgFillPaint(NVGcontext* ctx, NVGpaint paint);
void nvgStrokeWidth(NVGcontext* ctx, float width);  // user units, scaled by the transform
void nvgLineCap(NVGcontext* ctx, int cap);          // NVG_BUTT, NVG_ROUND or NVG_SQUARE
void nvgLineJoin(NVGcontext* ctx, int join);        // NVG_ROUND, NVG_BEVEL; any other value is a miter
void nvgGlobalAlpha(NVGcontext* ctx, float alpha);  // sets the factor on every later fill and stroke

// Transforms. A transform is [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
// Each call applies its transform before the current one.
void nvgResetTransform(NVGcontext* ctx);
void nvgTranslate(NVGcontext* ctx, float x, float y);
void nvgRotate(NVGcontext* ctx, float angle);
void nvgScale(NVGcontext* ctx, float x, float y);
int nvgTransformInverse(float* dst, const float* src);  // 1 on success; 0 (dst identity) when singular
void nvgTransformPoint(float* dstx, float* dsty, const float* xform, float srcx, float srcy);

// Images. nvgCreateImageMem decodes PNG and GIF (first frame), the editor's
// formats, and refuses every other format unread; it returns 0 when the data
// cannot be decoded.
int nvgCreateImageMem(NVGcontext* ctx, int imageFlags, const unsigned char* data, int ndata);
void nvgImageSize(NVGcontext* ctx, int image, int* w, int* h);
void nvgDeleteImage(NVGcontext* ctx, int image);
// Any thread, no context: decodes the picture into the process-wide cache
// that nvgCreateImageMem of every context takes decoded pictures from, so
// that pictures can be decoded side by side before their images are made.
// False when the data cannot be decoded.
bool nvgPrepareImageMem(const unsigned char* data, int ndata);

// Paints. Gradients keep their end colours beyond their ends; an image
// pattern keeps its edge pixels beyond the image.
NVGpaint nvgLinearGradient(NVGcontext* ctx, float sx, float sy, float ex, float ey, NVGcolor icol, NVGcolor ocol);
NVGpaint nvgRadialGradient(NVGcontext* ctx, float cx, float cy, float inr, float outr, NVGcolor icol, NVGcolor ocol);
NVGpaint nvgImagePattern(NVGcontext* ctx, float ox, float oy, float ex, float ey, float angle, int image, float alpha);

// Scissoring, in the transform current at the call: nvgScissor replaces the
// scissor, nvgIntersectScissor intersects it, nvgResetScissor removes it.
void nvgScissor(NVGcontext* ctx, float x, float y, float w, float h);
void nvgIntersectScissor(NVGcontext* ctx, float x, float y, float w, float h);
void nvgResetScissor(NVGcontext* ctx);

// The write box: the device pixels of the bound target outside which nothing
// is written, whatever is drawn. It changes no pixel inside: shapes are cut
// by the scissor alone, as they are without a write box. Write boxes belong
// to the context, not to the saved state, on a stack of their own that
// nvgBeginFrame empties; each applies to the target bound when it was
// pushed. nvgPushWriteBox takes a rectangle in the current transform
// (turned: its bounding box), keeps the pixels whose centres lie inside it
// and narrows the write box in force to them; nvgPopWriteBox puts back the
// one before. nvgCurrentWriteBox answers whether a write box applies to the
// bound target and gives it as [x0, y0, x1, y1] (x1 and y1 exclusive,
// within the target): whatever writes pixels of its own (kept pixels put
// back) writes only those, or draws as usual.
void nvgPushWriteBox(NVGcontext* ctx, float x, float y, float w, float h);
void nvgPopWriteBox(NVGcontext* ctx);
bool nvgCurrentWriteBox(NVGcontext* ctx, int* box);

// Paths. Points are taken through the transform current at each call. A fill
// first turns each sub-path to its winding (solid by default, nvgPathWinding
// sets the last sub-path's) and then fills with the non-zero rule.
void nvgBeginPath(NVGcontext* ctx);
void nvgMoveTo(NVGcontext* ctx, float x, float y);
void nvgLineTo(NVGcontext* ctx, float x, float y);
void nvgBezierTo(NVGcontext* ctx, float c1x, float c1y, float c2x, float c2y, float x, float y);
// A quadratic curve from the current point through the control point (cx,
// cy) to (x, y); without a current point it starts at the control point.
void nvgQuadTo(NVGcontext* ctx, float cx, float cy, float x, float y);
void nvgArcTo(NVGcontext* ctx, float x1, float y1, float x2, float y2, float radius);
void nvgClosePath(NVGcontext* ctx);
void nvgPathWinding(NVGcontext* ctx, int dir);  // NVG_SOLID / NVG_CCW or NVG_HOLE / NVG_CW
// An arc from angle a0 to a1 in direction dir (NVG_CW or NVG_CCW); when the
// path has points, a line joins the last one to the arc's start.
void nvgArc(NVGcontext* ctx, float cx, float cy, float r, float a0, float a1, int dir);
void nvgRect(NVGcontext* ctx, float x, float y, float w, float h);
void nvgRoundedRect(NVGcontext* ctx, float x, float y, float w, float h, float r);
void nvgCircle(NVGcontext* ctx, float cx, float cy, float r);
void nvgFill(NVGcontext* ctx);
void nvgStroke(NVGcontext* ctx);

// Text. A font's size is its pixel height from ascender to descender (not its
// em size). Alignment: horizontally by the advance (letter spacing included),
// vertically TOP puts the ascender, MIDDLE the middle between ascender and
// descender, BOTTOM the descender and BASELINE the baseline at y. Letter
// spacing is added between glyphs. Text is UTF-8; invalid bytes are skipped.
// nvgCreateFontMem copies the data and returns a handle from 0 up, or -1.
int nvgCreateFontMem(NVGcontext* ctx, const char* name, unsigned char* data, int ndata, int freeData);
void nvgFontSize(NVGcontext* ctx, float size);
void nvgTextLetterSpacing(NVGcontext* ctx, float spacing);
void nvgTextLineHeight(NVGcontext* ctx, float lineHeight);  // a multiple of the font's line height
void nvgTextAlign(NVGcontext* ctx, int align);
void nvgFontFaceId(NVGcontext* ctx, int font);
// Draws [string, end) (end null: up to the terminating zero); returns the x
// after the text.
float nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end);
// Rows broken at breakRowWidth, each aligned horizontally within it, stepped
// by the line height times the line-height multiple.
void nvgTextBox(NVGcontext* ctx, float x, float y, float breakRowWidth, const char* string, const char* end);
// Returns the advance; bounds (may be null) gets [xmin, ymin, xmax, ymax]:
// the ink's horizontal extent and the line's vertical extent.
float nvgTextBounds(NVGcontext* ctx, float x, float y, const char* string, const char* end, float* bounds);
void nvgTextMetrics(NVGcontext* ctx, float* ascender, float* descender, float* lineh);
// Breaks text at spaces (or inside a word longer than the row) so that rows
// fit breakRowWidth, and at new lines; fills at most maxRows rows.
int nvgTextBreakLines(NVGcontext* ctx, const char* string, const char* end, float breakRowWidth, NVGtextRow* rows,
                      int maxRows);
