#include "KTDrawContext.h"

#include <cmath>

#include "BLTextUtils.h"

namespace bl
{
namespace
{
// The outer radius of radial gradient fills, in the image's user units.
constexpr float kRadialGradientRadius = 160.0f;
// Line pitch of wrapped text, in line heights.
constexpr float kTextBoxLineHeight = 1.25f;

// The parser's paint kinds.
constexpr int kPaintNone = 0;
constexpr int kPaintColor = 1;
constexpr int kPaintLinearGradient = 2;
constexpr int kPaintRadialGradient = 3;

// Whether the ray from (x0, y0) in direction (dx, dy) crosses the edge from a
// to b: at a point 0 ≤ s < 1 along the edge and t ≥ 0 along the ray. Edges
// parallel to the ray do not count.
bool rayCrossesEdge(double x0, double y0, double dx, double dy, const float* a, const float* b)
{
  const double ex = static_cast<double>(b[0]) - a[0];
  const double ey = static_cast<double>(b[1]) - a[1];
  const double wx = a[0] - x0;
  const double wy = a[1] - y0;
  const double cross = dx * ey - dy * ex;
  if (std::fabs(cross) < 0.000001) return false;
  const double s = (wx * dy - wy * dx) / cross;
  const double t = (wx * ey - wy * ex) / cross;
  return s >= 0.0 && s < 1.0 && t >= 0.0;
}

// The crossings of the ray with the polygon of a path's on-curve points
// (0, 3, 6, …), closed back to point 0; control points are ignored.
int crossingsWithPath(double x0, double y0, double dx, double dy, const NSVGpath* q)
{
  int crossings = 0;
  const float* first = q->pts;
  const float* previous = first;
  for (int i = 3; i < q->npts; i += 3)
  {
    const float* point = q->pts + 2 * i;
    crossings += rayCrossesEdge(x0, y0, dx, dy, previous, point);
    previous = point;
  }
  return crossings + rayCrossesEdge(x0, y0, dx, dy, previous, first);
}

int pathWinding(const NSVGshape* shape, const NSVGpath* p)
{
  if (p->npts < 1) return NVG_SOLID;
  const double x0 = p->pts[0];
  const double y0 = p->pts[1];
  // Toward the point one unit above and left of the bounding box, and on.
  const double dx = p->bounds[0] - 1.0 - x0;
  const double dy = p->bounds[1] - 1.0 - y0;
  int crossings = 0;
  for (const NSVGpath* q = shape->paths; q != nullptr; q = q->next)
    if (q != p && q->npts >= 4) crossings += crossingsWithPath(x0, y0, dx, dy, q);
  return crossings % 2 == 1 ? NVG_HOLE : NVG_SOLID;
}

NVGcolor unpackColor(unsigned int c)
{
  return nvgRGBA(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff, (c >> 24) & 0xff);
}

// The colour of a colour paint, or the override standing in for it.
NVGcolor paintColor(const NSVGpaint& paint, const NVGcolor* overrideColor, bool multiplyAlpha)
{
  const NVGcolor own = unpackColor(paint.color);
  if (overrideColor == nullptr) return own;
  NVGcolor c = *overrideColor;
  if (multiplyAlpha) c.a *= own.a;
  return c;
}

// A gradient from its first stop's colour to its last one's; the gradient's
// transform maps user space to gradient space, so its inverse places the
// start at (0, 0) and the end at (0, 1).
void fillGradient(NVGcontext* vg, const NSVGpaint& paint)
{
  const NSVGgradient* g = paint.gradient;
  if (g == nullptr || g->nstops < 1) return;
  const NVGcolor inner = unpackColor(g->stops[0].color);
  const NVGcolor outer = unpackColor(g->stops[g->nstops - 1].color);
  float inverse[6];
  nvgTransformInverse(inverse, g->xform);
  float sx, sy, ex, ey;
  nvgTransformPoint(&sx, &sy, inverse, 0.0f, 0.0f);
  nvgTransformPoint(&ex, &ey, inverse, 0.0f, 1.0f);
  const NVGpaint fill = paint.type == kPaintLinearGradient
                            ? nvgLinearGradient(vg, sx, sy, ex, ey, inner, outer)
                            : nvgRadialGradient(vg, sx, sy, 0.0f, kRadialGradientRadius, inner, outer);
  nvgFillPaint(vg, fill);
  nvgFill(vg);
}

void fillShape(NVGcontext* vg, const NSVGpaint& paint, const NVGcolor* overrideColor, bool multiplyAlpha)
{
  switch (paint.type)
  {
    case kPaintNone: return;
    case kPaintColor:
      nvgFillColor(vg, paintColor(paint, overrideColor, multiplyAlpha));
      nvgFill(vg);
      return;
    case kPaintLinearGradient:
    case kPaintRadialGradient:
      if (overrideColor != nullptr)
      {
        nvgFillColor(vg, *overrideColor);
        nvgFill(vg);
      }
      else
      {
        fillGradient(vg, paint);
      }
      return;
    default: nvgFill(vg);
  }
}

// The parser numbers joins 0 miter, 1 round, 2 bevel; the drawing layer
// takes NVG_ROUND and NVG_BEVEL and draws anything else as a miter.
int lineJoinOf(int svgJoin)
{
  switch (svgJoin)
  {
    case 1: return NVG_ROUND;
    case 2: return NVG_BEVEL;
    default: return NVG_MITER;
  }
}

void strokeShape(NVGcontext* vg, const NSVGshape& shape, const NVGcolor* overrideColor, bool multiplyAlpha)
{
  if (shape.stroke.type == kPaintNone) return;
  nvgStrokeWidth(vg, shape.strokeWidth);
  nvgLineCap(vg, shape.strokeLineCap);
  nvgLineJoin(vg, lineJoinOf(shape.strokeLineJoin));
  if (shape.stroke.type == kPaintColor) nvgStrokeColor(vg, paintColor(shape.stroke, overrideColor, multiplyAlpha));
  nvgStroke(vg);
}

// Adds the path's cubic curves to the current path; returns false for a
// path without points.
bool addPath(NVGcontext* vg, const NSVGpath& path)
{
  if (path.npts < 1) return false;
  const float* p = path.pts;
  nvgMoveTo(vg, p[0], p[1]);
  for (int i = 1; i + 2 < path.npts; i += 3)
  {
    const float* c = p + 2 * i;
    nvgBezierTo(vg, c[0], c[1], c[2], c[3], c[4], c[5]);
  }
  if (path.closed) nvgClosePath(vg);
  return true;
}

template <typename WindingOf>
void drawShapes(NVGcontext* vg, const NSVGimage* image, const NVGcolor* overrideColor, bool multiplyAlpha,
                WindingOf windingOf)
{
  if (image == nullptr) return;
  std::size_t pathIndex = 0;
  for (const NSVGshape* shape = image->shapes; shape != nullptr; shape = shape->next)
  {
    if ((shape->flags & NSVG_FLAGS_VISIBLE) == 0)
    {
      for (const NSVGpath* p = shape->paths; p != nullptr; p = p->next) ++pathIndex;
      continue;
    }
    nvgSave(vg);
    if (shape->opacity < 1.0f) nvgGlobalAlpha(vg, shape->opacity);
    nvgBeginPath(vg);
    for (const NSVGpath* p = shape->paths; p != nullptr; p = p->next, ++pathIndex)
      if (addPath(vg, *p)) nvgPathWinding(vg, windingOf(shape, p, pathIndex));
    fillShape(vg, shape->fill, overrideColor, multiplyAlpha);
    strokeShape(vg, *shape, overrideColor, multiplyAlpha);
    nvgRestore(vg);
  }
}

// Sets the alignment and returns the text with its accents composed.
TextFragment prepareText(NVGcontext* vg, const TextFragment& text, int align)
{
  TextFragment composed = textUtils::composeAccents(text);
  nvgTextAlign(vg, align);
  return composed;
}

void drawComposedText(NVGcontext* vg, Vec2 position, const TextFragment& composed)
{
  nvgText(vg, std::round(position.x()), std::round(position.y()), composed.getText(),
          composed.getText() + composed.lengthInBytes());
}
}  // namespace

SVGPathWindings::SVGPathWindings(const NSVGimage* image)
{
  if (image == nullptr) return;
  for (const NSVGshape* shape = image->shapes; shape != nullptr; shape = shape->next)
    for (const NSVGpath* p = shape->paths; p != nullptr; p = p->next)
      windings_.push_back(static_cast<std::uint8_t>(pathWinding(shape, p)));
}

void nvgDrawSVG(NVGcontext* vg, const NSVGimage* image, const SVGPathWindings& windings, const NVGcolor* overrideColor,
                bool multiplyAlpha)
{
  drawShapes(vg, image, overrideColor, multiplyAlpha,
             [&windings](const NSVGshape* shape, const NSVGpath* p, std::size_t index) {
               const int known = windings.windingOf(index);
               return known != 0 ? known : pathWinding(shape, p);
             });
}

void nvgDrawSVG(NVGcontext* vg, const NSVGimage* image, const NVGcolor* overrideColor, bool multiplyAlpha)
{
  drawShapes(vg, image, overrideColor, multiplyAlpha,
             [](const NSVGshape* shape, const NSVGpath* p, std::size_t) { return pathWinding(shape, p); });
}

Rect floatToSide(const Rect& anchor, const Rect& toPlace, float margin, float rightLimit, float bottomLimit,
                 Symbol side)
{
  const float w = toPlace.width();
  const float h = toPlace.height();
  float x = anchor.x() + anchor.width() * 0.5f - w * 0.5f;
  if (side == kSideRight)
  {
    const bool fits = !(anchor.right() + margin + w > rightLimit);
    x = fits ? anchor.right() + margin : anchor.x() - margin - w;
  }
  else if (side == kSideLeft)
  {
    const bool fits = !(anchor.x() - margin - w < 0.0f);
    x = fits ? anchor.x() - margin - w : anchor.right() + margin;
  }
  float y = (bottomLimit + 0.5f - h) * 0.5f;
  if (y + h > bottomLimit - margin) y = bottomLimit - margin - h;
  return Rect(x, y, w, h);
}

Rect floatNearby(const Rect& toPlace, const Rect& anchor, const Rect& container, float margin, Symbol side)
{
  const float w = toPlace.width();
  const float h = toPlace.height();
  const Vec2 a = anchor.center();
  Rect placed;
  if (side == kSideLeft)
    placed = Rect(anchor.x() - margin - w, a.y() - h * 0.5f, w, h);
  else if (side == kSideRight)
    placed = Rect(anchor.right() + margin, a.y() - h * 0.5f, w, h);
  else if (side == kSideTop)
    placed = Rect(a.x() - w * 0.5f, anchor.y() - margin - h, w, h);
  else if (side == kSideBottom)
    placed = Rect(a.x() - w * 0.5f, anchor.bottom() + margin, w, h);
  else if (side == kSideCenter)
    placed = Rect(container.center().x() - w * 0.5f, container.center().y() - h * 0.5f, w, h);
  return constrainInside(placed, container);
}

void drawText(NVGcontext* vg, Vec2 position, const TextFragment& text, int align)
{
  drawComposedText(vg, position, prepareText(vg, text, align));
}

void drawTextLineToFit(NVGcontext* vg, const TextFragment& text, Vec2 position, float size, float spacingRatio,
                       float maxWidth, int align)
{
  const TextFragment composed = textUtils::composeAccents(text);
  nvgFontSize(vg, size);
  nvgTextLetterSpacing(vg, size * spacingRatio);
  nvgTextAlign(vg, align);
  const float width = nvgTextBounds(vg, position.x(), position.y(), composed.getText(),
                                    composed.getText() + composed.lengthInBytes(), nullptr);
  const float fitted = std::trunc(maxWidth < width ? maxWidth / width * size : size);
  nvgFontSize(vg, fitted);
  nvgTextLetterSpacing(vg, fitted * spacingRatio);
  nvgTextAlign(vg, align);
  drawComposedText(vg, position, composed);
}

void drawTextBox(NVGcontext* vg, const Rect& box, const TextFragment& text, int align)
{
  const TextFragment composed = prepareText(vg, text, align);
  nvgTextLineHeight(vg, kTextBoxLineHeight);
  float ascender = 0.0f, descender = 0.0f, lineHeight = 0.0f;
  nvgTextMetrics(vg, &ascender, &descender, &lineHeight);

  // Rows two at a time, each call going on where the last row left off;
  // every row the layer makes moves on by at least one character.
  const char* const end = composed.getText() + composed.lengthInBytes();
  int rows = 0;
  NVGtextRow row[2];
  const char* start = composed.getText();
  while (const int count = nvgTextBreakLines(vg, start, end, box.width(), row, 2))
  {
    rows += count;
    start = row[count - 1].next;
  }
  const float below = static_cast<float>(rows - 1) * kTextBoxLineHeight * lineHeight;

  float y = box.y() + box.height() - below;
  if (align & NVG_ALIGN_TOP)
    y = box.y();
  else if (align & NVG_ALIGN_MIDDLE)
    y = box.y() + box.height() * 0.5f - below * 0.5f;
  nvgTextBox(vg, box.x(), y, box.width(), composed.getText(), end);
}
}  // namespace bl
