#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLSymbol.h"
#include "BLText.h"
#include "KTDrawContextRecord.h"
#include "KTMath2D.h"
#include "SVG.h"
#include "VG.h"

// The drawing routines that widgets and popups share beside the draw context
// record: drawing a parsed SVG image, placing a floating rectangle beside an
// anchor, and text drawn at a point, shrunk to fit a width, or wrapped in a
// box. All draw into the context they are given, in its current transform;
// the font face, fill colour and stroke are whatever the caller set. Main
// thread, inside a widget's draw.

namespace bl
{
// Which paths of a parsed image are drawn as holes, in shape order and then
// path order. A path is a hole when a ray from its first point, running
// away from its bounding box's top-left corner, crosses the outlines of the
// other paths of its shape an odd number of times. This depends only on the
// image, so whoever keeps a parsed image makes this once beside it and hands
// it to every draw.
class SVGPathWindings
{
 public:
  SVGPathWindings() = default;
  explicit SVGPathWindings(const NSVGimage* image);

  // NVG_HOLE or NVG_SOLID for the path numbered pathIndex; 0 when the image
  // had fewer paths.
  int windingOf(std::size_t pathIndex) const { return pathIndex < windings_.size() ? windings_[pathIndex] : 0; }
  std::size_t size() const { return windings_.size(); }

 private:
  std::vector<std::uint8_t> windings_;
};

// Draws every visible shape of the image. With an override colour, every
// colour and gradient fill and every colour stroke takes that colour; when
// multiplyAlpha is set, the override's alpha is multiplied by the alpha of
// the colour it replaces (gradients keep the override as it is). windings
// must be made from this image; without it the hole test runs on this draw.
void nvgDrawSVG(NVGcontext* vg, const NSVGimage* image, const SVGPathWindings& windings, const NVGcolor* overrideColor,
                bool multiplyAlpha);
void nvgDrawSVG(NVGcontext* vg, const NSVGimage* image, const NVGcolor* overrideColor, bool multiplyAlpha);

inline constexpr Symbol kSideLeft = Symbol::fromHash(hash("left"));
inline constexpr Symbol kSideRight = Symbol::fromHash(hash("right"));
inline constexpr Symbol kSideTop = Symbol::fromHash(hash("top"));
inline constexpr Symbol kSideBottom = Symbol::fromHash(hash("bottom"));
inline constexpr Symbol kSideCenter = Symbol::fromHash(hash("center"));

// toPlace moved beside the anchor on side "left" or "right", margin away,
// flipping to the other side where it would pass 0 or rightLimit; any other
// side centres it on the anchor horizontally. Vertically it is centred in 0
// to bottomLimit and kept margin above bottomLimit. The size stays.
Rect floatToSide(const Rect& anchor, const Rect& toPlace, float margin, float rightLimit, float bottomLimit,
                 Symbol side);

// A rectangle of toPlace's size beside the anchor on side "left", "right",
// "top" or "bottom", margin away and centred along it, or centred in the
// container for "center", then kept inside the container (so it may overlap
// the anchor where there is no room); any other side gives the empty
// rectangle kept inside the container.
Rect floatNearby(const Rect& toPlace, const Rect& anchor, const Rect& container, float margin, Symbol side);

// The text routines first compose letters followed by combining accents into
// precomposed letters and set align (NVG_ALIGN_* flags); positions are rounded
// to whole units, halves away from zero.

// One line at the rounded position.
void drawText(NVGcontext* vg, Vec2 position, const TextFragment& text, int align);

// One line at a whole font size no larger than size that fits maxWidth, with
// letter spacing spacingRatio × the size. Measured once, at size: the line
// drawn may be a little narrower than maxWidth.
void drawTextLineToFit(NVGcontext* vg, const TextFragment& text, Vec2 position, float size, float spacingRatio,
                       float maxWidth, int align);

// Text wrapped at the box's width, rows 1.25 line heights apart (the line
// height multiple stays set), with the first row at the box's top
// (NVG_ALIGN_TOP), the block centred on the box's middle (NVG_ALIGN_MIDDLE),
// or the last row on the box's bottom (otherwise).
void drawTextBox(NVGcontext* vg, const Rect& box, const TextFragment& text, int align);
}  // namespace bl
