#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "BLPath.h"
#include "BLSymbol.h"
#include "BLText.h"
#include "BLTree.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "VG.h"

// Small drawing routines that many widgets and popups share: four glyphs
// drawn inside a rectangle, three soft shadows built from thin strokes whose
// opacity fades with an ease-out curve, the shading of lit elements, and
// plain rectangles.
//
// Each draws into the context it is given, with the colour the caller has set
// unless it says otherwise; main thread, inside a widget's draw.

namespace bl
{
class DrawingProperties;
class Widget;
struct FontResource;

// The first words of the addresses widgets handle: "set_prop" and
// "set_param" followed by a property or parameter path, "do" followed by a
// verb.
inline constexpr Symbol kSetPropWord = Symbol::fromHash(hash("set_prop"));
inline constexpr Symbol kSetParamWord = Symbol::fromHash(hash("set_param"));
inline constexpr Symbol kDoWord = Symbol::fromHash(hash("do"));

// Glyphs. s below is the rectangle's width: the chevron and the arrow are
// drawn in the square of side s at the rectangle's top-left corner and ignore
// its height; the cross and the triangle use the rectangle inset by 0.275 s
// on every side. Strokes are 0.1 s wide.

// A chevron pointing right, or left when pointLeft is set; stroked.
void drawChevron(NVGcontext* vg, const Rect& r, bool pointLeft);
// An arrow with shaft and head pointing right, or left; stroked.
void drawArrow(NVGcontext* vg, const Rect& r, bool pointLeft);
// A cross of the two diagonals; stroked.
void drawCloseX(NVGcontext* vg, const Rect& r);
// A triangle pointing right, or left; filled with the caller's fill colour.
void drawFilledTriangle(NVGcontext* vg, const Rect& r, bool pointLeft);

// Shadows. Both stroke one-unit lines whose alpha falls from color.a ×
// opacity to 0 as (1 − t)³ across the shadow, and stop at the first line whose
// alpha would be below 0.01. They set the stroke width to 1 and leave it so.

// width rings growing outwards from r's edge, ring i with corner radius
// radius + i.
void drawRoundRectShadow(NVGcontext* vg, const Rect& r, int width, int radius, NVGcolor color, float opacity);
// Concentric clockwise arcs about the origin from angle a0 to a1 (radians),
// one per unit of radius from r0 toward r1; r1 itself is never drawn. The
// caller translates to the arc's centre.
void drawShadowArc(NVGcontext* vg, float a0, float a1, float r0, float r1, NVGcolor color, float opacity);

// The shadow of a plain rectangle (no corner radius): |width| one-unit
// strokes, stroke i on r grown by i on every side, i = 0, 1, … for a
// positive width (outwards) and 0, −1, … for a negative one (inwards; width
// 0 draws nothing). Stroke i has the alpha color.a × opacity × (1 − i/width)³:
// the first, on r's own edge, is the strongest, and every stroke is drawn,
// however faint. Leaves the stroke width at 1.
void drawShadowRect(NVGcontext* vg, const Rect& r, int width, NVGcolor color, float opacity);

// The fill of a lit element (a step light, a voice meter cell) for a level
// (1 is full scale): with b = √(level × 1.3333334 × 0.75, held to
// 0.0001..1), from unlit toward lit for b up to 0.5 (level 1/4 gives lit),
// then from lit toward the half-way mix of lit and highlight. A NaN level
// counts as silence.
NVGcolor litElementColor(float level, NVGcolor unlit, NVGcolor lit, NVGcolor highlight);
// The held level that colour is made from: levels with the same one are
// drawn alike.
float litElementLevel(float level);

// A rectangle as one path, filled with the colour, or stroked with the
// colour at the width.
void fillRect(NVGcontext* vg, const Rect& r, NVGcolor color);
void strokeRect(NVGcontext* vg, const Rect& r, NVGcolor color, float width);

// Fills the current path with a vertical gradient, topColor at y = top and
// bottomColor at y = bottom.
void fillVerticalGradient(NVGcontext* vg, float top, float bottom, NVGcolor topColor, NVGcolor bottomColor);

// Properties with a fixed default, as widgets read them at every event and
// draw: the default applies only when the property has no node; a property
// present with another type reads through the converting getters (a float
// from an int, 0 from anything else; a colour from the first four floats of
// a float array, the zero colour from anything else).
float getFloatPropertyOr(const PropertyTree& tree, const Path& path, float fallback);
int getIntPropertyOr(const PropertyTree& tree, const Path& path, int fallback);
NVGcolor getColorPropertyOr(const PropertyTree& tree, const Path& path, NVGcolor fallback);

// The same, read from the view's drawing properties (the theme), which the
// draw context may lack.
float getDrawingFloatOr(const DrawContext& dc, const Path& path, float fallback);
NVGcolor getDrawingColorOr(const DrawContext& dc, const Path& path, NVGcolor fallback);

// The first of the named theme colours that is present, read as a colour;
// the zero colour when none is.
NVGcolor firstDrawingColor(const DrawContext& dc, std::initializer_list<Path> paths);

// The drawing properties of the context, or an empty tree when it has none.
const PropertyTree& drawingTheme(const DrawContext& dc);

// A switch of the drawing properties ("anim_lfos", "anim_signals",
// "draw_dial_numbers"): on when the context has none, when it is absent and
// when it reads non-zero. With frame switches in the context, each switch is
// read from the drawing properties once and then from there.
bool viewSwitchOn(const DrawContext& dc, const Path& path);

// Switches read during one frame's animation, where every control asks for
// the same few: a lookup in the drawing properties each would cost more than
// the rest of an idle control's frame. Holds a few readings in place (no
// allocation); one more is not kept. Emptied by its owner wherever the
// drawing properties may have changed.
class FrameSwitches
{
 public:
  void clear() { count_ = 0; }
  // The readings kept since clear, in the order they were made.
  template <typename F>
  void forEachReading(F&& f) const
  {
    for (std::size_t i = 0; i < count_; ++i) f(readings_[i].path, readings_[i].on);
  }
  // No room for another reading: one made now is not kept.
  bool isFull() const { return count_ == readings_.size(); }
  // The reading of the path, or null when it was not read since clear.
  const bool* find(const Path& path) const;
  void keep(const Path& path, bool on);

 private:
  struct Reading
  {
    Path path;
    bool on{false};
  };
  std::array<Reading, 8> readings_{};
  std::size_t count_{0};
};

// The font of that name in the drawing resources; null when the context has
// no resources, they hold no such font, or its creation failed.
const FontResource* findFont(const DrawContext& dc, const TextFragment& name);
// Its handle for the drawing layer; 0 (the first font loaded) when there is
// none.
int fontHandleFor(const DrawContext& dc, const TextFragment& name);

// "enabled" is present and reads 0 as an int (0.9 reads 0): the widget takes
// no input and draws dimmed.
bool widgetIsDisabled(const PropertyTree& widget);
// "opacity" (1 when absent), a quarter of it when the widget is disabled.
float widgetOpacity(const PropertyTree& widget);

// A widget's own drawing space: (0, 0) to its "bounds" size times the grid
// size, each truncated toward zero to whole pixels.
Rect localPixelRect(const DrawContext& dc, const DrawingProperties& widget);

// The widget's "bounds" in pixels at their exact place, relative to the
// whole-pixel corner the view moves the origin to: x and y are the
// fractional parts of the exact position, width and height exact.
Rect exactLocalPixelRect(const DrawContext& dc, const Widget& widget);

// c with its alpha multiplied by k.
NVGcolor scaleAlpha(NVGcolor c, float k);

// x held to 0..1; NaN gives 0, so no value outside the range is stored or
// sent.
float clampToUnit(float x);
}  // namespace bl
