/*
 * Turns a widget's rectangle, colours and properties into NanoVG calls, and answers the small
 * questions about theme, fonts and pixels that come before drawing. The stroked glyphs save and
 * restore the context, so the caller's state returns unchanged; the shadows, rectangles and
 * gradient do not, and leave their last stroke or fill style set. Theme values pass through the
 * property getters with a fallback, so a draw context without drawing properties still gives
 * usable results. Switch readings take one more step, through the frame's store when the context
 * carries one: looked up there first, read from the theme on a miss, then kept for the next
 * caller.
 */
#include "KTWidgetUtils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "BLProjection.h"
#include "KTDrawingResources.h"
#include "KTView.h"

namespace bl
{
namespace
{
// Glyph proportions, as fractions of the rectangle's width.
constexpr float kGlyphInset = 0.275f;
constexpr float kGlyphStroke = 0.1f;

// Shadow lines fainter than this end the shadow.
constexpr float kFaintestShadow = 0.01f;

// Saves the state, moves the origin to r's top-left corner and begins a path
// stroked 0.1 × the width wide; the caller strokes and restores.
void beginGlyph(NVGcontext* vg, const Rect& r)
{
  nvgSave(vg);
  // NanoVG transforms each point as it is added to the path, so the origin has to move before the
  // first nvgMoveTo.
  nvgTranslate(vg, r.x(), r.y());
  nvgStrokeWidth(vg, kGlyphStroke * r.width());
  nvgBeginPath(vg);
}

// Pairs with the one nvgSave made by beginGlyph or drawCloseX. The stroke comes first because the
// restore brings back the caller's stroke width; the stroke colour is the caller's, inherited
// through the save.
void endGlyph(NVGcontext* vg)
{
  nvgStroke(vg);
  nvgRestore(vg);
}

// Replaces the alpha, where scaleAlpha multiplies it: the shadow loops pass a value that already
// includes color.a.
NVGcolor withAlpha(NVGcolor c, float alpha)
{
  return nvgRGBAf(c.r, c.g, c.b, alpha);
}
}  // namespace

void drawChevron(NVGcontext* vg, const Rect& r, bool pointLeft)
{
  const float s = r.width();
  const float inset = kGlyphInset * s;
  const float depth = 0.5f * s - inset;
  // Centres the chevron across the square. With s = 100, inset is 27.5, depth 22.5 and d 38.75, so
  // pointing right the open ends are at x = 38.75 and the tip at 61.25, y running from 27.5
  // through 50 to 72.5.
  const float d = (s - depth) * 0.5f;
  beginGlyph(vg, r);
  if (pointLeft)
  {
    nvgMoveTo(vg, s - d, inset);
    nvgLineTo(vg, s - d - depth, inset + depth);
    nvgLineTo(vg, s - d, s - inset);
  }
  else
  {
    nvgMoveTo(vg, d, inset);
    nvgLineTo(vg, d + depth, inset + depth);
    nvgLineTo(vg, d, s - inset);
  }
  endGlyph(vg);
}

void drawArrow(NVGcontext* vg, const Rect& r, bool pointLeft)
{
  const float s = r.width();
  const float inset = kGlyphInset * s;
  const float h = 0.5f * inset;
  const float d = 0.5f * s - inset;
  // With s = 100, h is 13.75, d 22.5 and e 38.75. Pointing right gives x0 = 52.5, the tip at 75
  // and the shaft's end at 25; pointing left gives 47.5, 25 and 75, the mirror image.
  const float e = (s - d) * 0.5f;
  // The head's open ends sit at x0, its tip at x0 + dx, and the shaft runs
  // from the tip back to xShaft, all at mid-height for the tip.
  const float x0 = pointLeft ? s - e - h : h + e;
  const float dx = pointLeft ? -d : d;
  const float xShaft = pointLeft ? s - e + h : e - h;
  beginGlyph(vg, r);
  nvgMoveTo(vg, x0, inset);
  nvgLineTo(vg, x0 + dx, inset + d);
  nvgLineTo(vg, x0, s - inset);
  nvgMoveTo(vg, x0 + dx, inset + d);
  nvgLineTo(vg, xShaft, 0.5f * s);
  endGlyph(vg);
}

void drawCloseX(NVGcontext* vg, const Rect& r)
{
  const float s = r.width();
  // Stays in r's own coordinates, so the origin is not moved and beginGlyph is not used here.
  const Rect q = shrink(r, kGlyphInset * s);
  nvgSave(vg);
  nvgStrokeWidth(vg, kGlyphStroke * s);
  nvgBeginPath(vg);
  nvgMoveTo(vg, q.left(), q.top());
  nvgLineTo(vg, q.right(), q.bottom());
  nvgMoveTo(vg, q.right(), q.top());
  nvgLineTo(vg, q.left(), q.bottom());
  endGlyph(vg);
}

void drawFilledTriangle(NVGcontext* vg, const Rect& r, bool pointLeft)
{
  const Rect q = shrink(r, kGlyphInset * r.width());
  const float middle = q.y() + q.height() * 0.5f;
  nvgBeginPath(vg);
  if (pointLeft)
  {
    nvgMoveTo(vg, q.left(), middle);
    nvgLineTo(vg, q.right(), q.top());
    nvgLineTo(vg, q.right(), q.bottom());
  }
  else
  {
    // The left-pointing triangle turned by half a turn, so both go round in the same direction.
    nvgMoveTo(vg, q.right(), middle);
    nvgLineTo(vg, q.left(), q.bottom());
    nvgLineTo(vg, q.left(), q.top());
  }
  nvgClosePath(vg);
  nvgFill(vg);
}

void drawRoundRectShadow(NVGcontext* vg, const Rect& r, int width, int radius, NVGcolor color, float opacity)
{
  // Set before the early return, so the stroke width is 1 afterwards even when no ring is drawn.
  nvgStrokeWidth(vg, 1.0f);
  if (width <= 0) return;
  const Projection fade =
      projections::intervalMap({0.0f, static_cast<float>(width)}, {opacity, 0.0f}, projections::easeOutCubic);
  for (int i = 0; i < width; ++i)
  {
    const float alpha = color.a * fade(static_cast<float>(i));
    // Written as a negated comparison so that a NaN alpha also ends the loop. With color.a 1,
    // opacity 0.5 and width 4 the alphas are 0.5, 0.211, 0.0625 and 0.0078: three rings are drawn
    // and the fourth stops it.
    if (!(alpha >= kFaintestShadow)) return;
    const Rect ring = grow(r, static_cast<float>(i));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, ring.x(), ring.y(), ring.width(), ring.height(), static_cast<float>(radius + i));
    nvgStrokeColor(vg, withAlpha(color, alpha));
    nvgStroke(vg);
  }
}

void drawShadowArc(NVGcontext* vg, float a0, float a1, float r0, float r1, NVGcolor color, float opacity)
{
  nvgStrokeWidth(vg, 1.0f);
  // Equal radii would make the fade divide by zero, and an infinite radius would give a step count
  // that is never reached.
  if (!std::isfinite(r0) || !std::isfinite(r1) || r0 == r1) return;
  // The fade of an interval map of r0..r1 onto opacity..0 with an ease-out
  // curve, worked out in place: each dial draws two of these every frame.
  auto fade = [=](float radius) {
    const float u = (radius - r0) / (r1 - r0);
    return opacity + (0.0f - opacity) * projections::shape::easeOutCubic(u);
  };
  const float step = r1 > r0 ? 1.0f : -1.0f;
  // Counted in whole steps, so that a radius too large for a float to step
  // by 1 still ends.
  const double steps = std::ceil(std::fabs(static_cast<double>(r1) - r0));
  for (double k = 0; k < steps; ++k)
  {
    const float radius = r0 + static_cast<float>(k) * step;
    const float alpha = color.a * fade(radius);
    if (!(alpha >= kFaintestShadow)) return;
    nvgStrokeColor(vg, withAlpha(color, alpha));
    nvgBeginPath(vg);
    nvgArc(vg, 0.0f, 0.0f, radius, a0, a1, NVG_CW);
    nvgStroke(vg);
  }
}

void drawShadowRect(NVGcontext* vg, const Rect& r, int width, NVGcolor color, float opacity)
{
  nvgStrokeWidth(vg, 1.0f);
  const int step = width > 0 ? 1 : -1;
  // Compared with != so that one loop serves both signs; a width of 0 never enters it, which also
  // keeps the division below from meeting a zero.
  for (int i = 0; i != width; i += step)
  {
    // i and width share their sign, so the quotient runs from 0 towards 1 either way: width −4
    // gives 1, 0.75, 0.5 and 0.25, cubed below to 1, 0.42, 0.125 and 0.016.
    const float remaining = 1.0f - static_cast<float>(i) / static_cast<float>(width);
    const Rect ring = grow(r, static_cast<float>(i));
    nvgBeginPath(vg);
    nvgRect(vg, ring.x(), ring.y(), ring.width(), ring.height());
    nvgStrokeColor(vg, withAlpha(color, color.a * opacity * remaining * remaining * remaining));
    nvgStroke(vg);
  }
}

float litElementLevel(float level)
{
  const float v = level * 1.3333334f * 0.75f;
  // NaN fails the comparison and takes the floor.
  return v >= 0.0001f ? std::min(v, 1.0f) : 0.0001f;
}

NVGcolor litElementColor(float level, NVGcolor unlit, NVGcolor lit, NVGcolor highlight)
{
  // The floor of 0.0001 makes b at least 0.01, so a silent element is still 2% of the way from
  // unlit to lit. Level 0.64 gives b = 0.8 and a blend of 0.6 towards the half-way mix, which is
  // 30% highlight. Both branches give lit at b = 0.5, so the colour has no jump there.
  const float b = std::sqrt(litElementLevel(level));
  if (b > 0.5f)
    return nvgLerpRGBA(lit, nvgLerpRGBA(lit, highlight, 0.5f),
                       static_cast<float>(2.0 * (static_cast<double>(b) - 0.5)));
  return nvgLerpRGBA(unlit, lit, 2.0f * b);
}

void fillRect(NVGcontext* vg, const Rect& r, NVGcolor color)
{
  nvgBeginPath(vg);
  nvgRect(vg, r.x(), r.y(), r.width(), r.height());
  nvgFillColor(vg, color);
  nvgFill(vg);
}

void strokeRect(NVGcontext* vg, const Rect& r, NVGcolor color, float width)
{
  nvgBeginPath(vg);
  nvgRect(vg, r.x(), r.y(), r.width(), r.height());
  nvgStrokeColor(vg, color);
  nvgStrokeWidth(vg, width);
  nvgStroke(vg);
}

// Adds no path of its own: the caller must have built one, and the gradient stays behind as the
// fill paint. top and bottom are in the coordinates current at the call.
void fillVerticalGradient(NVGcontext* vg, float top, float bottom, NVGcolor topColor, NVGcolor bottomColor)
{
  nvgFillPaint(vg, nvgLinearGradient(vg, 0.0f, top, 0.0f, bottom, topColor, bottomColor));
  nvgFill(vg);
}

float getFloatPropertyOr(const PropertyTree& tree, const Path& path, float fallback)
{
  return tree.hasProperty(path) ? tree.getFloatProperty(path) : fallback;
}

int getIntPropertyOr(const PropertyTree& tree, const Path& path, int fallback)
{
  return tree.hasProperty(path) ? tree.getIntProperty(path) : fallback;
}

NVGcolor getColorPropertyOr(const PropertyTree& tree, const Path& path, NVGcolor fallback)
{
  return tree.hasProperty(path) ? colorFromValue(tree.getProperty(path)) : fallback;
}

float getDrawingFloatOr(const DrawContext& dc, const Path& path, float fallback)
{
  return dc.drawingProperties ? getFloatPropertyOr(*dc.drawingProperties, path, fallback) : fallback;
}

NVGcolor getDrawingColorOr(const DrawContext& dc, const Path& path, NVGcolor fallback)
{
  return dc.drawingProperties ? getColorPropertyOr(*dc.drawingProperties, path, fallback) : fallback;
}

// Presence alone decides: a path that exists but holds no colour yields the zero colour, and the
// later paths are not tried.
NVGcolor firstDrawingColor(const DrawContext& dc, std::initializer_list<Path> paths)
{
  if (!dc.drawingProperties) return NVGcolor{};
  for (const Path& p : paths)
    if (dc.drawingProperties->hasProperty(p)) return colorFromValue(dc.drawingProperties->getProperty(p));
  return NVGcolor{};
}

const PropertyTree& drawingTheme(const DrawContext& dc)
{
  // Static, so the returned reference stays valid after the call; contexts without properties
  // share this one tree.
  static const PropertyTree kNone;
  return dc.drawingProperties ? *dc.drawingProperties : kNone;
}

bool viewSwitchOn(const DrawContext& dc, const Path& path)
{
  // A kept reading wins over the theme, so a changed switch shows only once the store has been
  // cleared.
  if (const bool* kept = dc.frameSwitches ? dc.frameSwitches->find(path) : nullptr) return *kept;
  const bool on = !dc.drawingProperties || getIntPropertyOr(*dc.drawingProperties, path, 1) != 0;
  if (dc.frameSwitches) dc.frameSwitches->keep(path, on);
  return on;
}

// The pointer leads into the store itself, and a keep after a clear may overwrite what it points
// to, so read it at once as viewSwitchOn does.
const bool* FrameSwitches::find(const Path& path) const
{
  for (std::size_t i = 0; i < count_; ++i)
    if (readings_[i].path == path) return &readings_[i].on;
  return nullptr;
}

void FrameSwitches::keep(const Path& path, bool on)
{
  // Does not look for duplicates: callers try find first. When full, the reading is dropped, and
  // that switch is read from the theme at every request.
  if (count_ == readings_.size()) return;
  readings_[count_++] = {path, on};
}

// The result points into the drawing resources, so use it only while they hold that font.
const FontResource* findFont(const DrawContext& dc, const TextFragment& name)
{
  if (!dc.resources) return nullptr;
  // Looked up by hash, so drawing registers no text.
  const FontResource* font = std::as_const(dc.resources->fonts).getValueFromHash(hashOnlyPath(name.getText())).get();
  return font && font->handle >= 0 ? font : nullptr;
}

int fontHandleFor(const DrawContext& dc, const TextFragment& name)
{
  const FontResource* font = findFont(dc, name);
  return font ? font->handle : 0;
}

bool widgetIsDisabled(const PropertyTree& widget)
{
  static const Path kEnabled("enabled");
  return getIntPropertyOr(widget, kEnabled, 1) == 0;
}

float widgetOpacity(const PropertyTree& widget)
{
  static const Path kOpacity("opacity");
  const float opacity = getFloatPropertyOr(widget, kOpacity, 1.0f);
  // An opacity of 0.8 becomes 0.2 when disabled. The property is not held to 0..1 here.
  return widgetIsDisabled(widget) ? opacity * 0.25f : opacity;
}

Rect localPixelRect(const DrawContext& dc, const DrawingProperties& widget)
{
  const float g = dc.coords.gridSizeInPixels;
  const Rect bounds = widget.getBounds();
  // Only the size of the bounds is used, not their position: 2.5 × 1.3 grid units at 25 pixels
  // give 62.5 × 32.5, cut to 62 × 32.
  return Rect(Rect(0, 0, bounds.width() * g, bounds.height() * g).getIntPart());
}

Rect exactLocalPixelRect(const DrawContext& dc, const Widget& widget)
{
  const Rect exact = widget.getBounds() * dc.coords.gridSizeInPixels + dc.coords.origin;
  // With x = 1.5, a grid of 25 and an origin at 10, the exact left edge is 47.5; the view's corner
  // is at 47, so the result starts at 0.5.
  return exact - getPixelBounds(dc, widget).topLeft();
}

NVGcolor scaleAlpha(NVGcolor c, float k)
{
  c.a *= k;
  return c;
}

float clampToUnit(float x)
{
  // Negated so that NaN is caught here; with x <= 0 it would pass on to the next line and come out
  // as 1.
  if (!(x > 0.0f)) return 0.0f;
  return x < 1.0f ? x : 1.0f;
}
}  // namespace bl
