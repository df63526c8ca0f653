#pragma once

// SVG text parsed into shapes made of cubic Bézier paths, for the GUI to
// draw itself. The subset is what our icons use: path (every command; arcs
// and quadratics become cubics), rect (with rounded corners), circle,
// ellipse, line, polyline and polygon; g and svg with transforms; fill,
// stroke, stroke-width, stroke-linecap, stroke-linejoin, stroke-miterlimit,
// fill-rule, opacity, fill-opacity, stroke-opacity, display and visibility,
// as attributes or in a style attribute; colours (#rgb, #rrggbb, rgb(),
// rgba(), common names, currentColor) and linear and radial gradients (with
// stops, gradientUnits, gradientTransform and href to another gradient's
// stops). Shapes inside defs are not drawn. Lengths may carry px, pt, pc, mm,
// cm, in, em or % and are turned into the requested unit at the given dots
// per inch; a viewBox scales and centres the drawing into width and height.
//
// Malformed XML, an input without an svg element, or more than a few
// million points give an empty image (no shapes, size 0 x 0); malformed path
// data ends that path where the error is, as SVG renderers do.
//
// Plain records; an image belongs to whoever parsed it.

// Paint kinds.
enum NSVGpaintType
{
  NSVG_PAINT_NONE = 0,
  NSVG_PAINT_COLOR = 1,
  NSVG_PAINT_LINEAR_GRADIENT = 2,
  NSVG_PAINT_RADIAL_GRADIENT = 3,
};

enum NSVGlineJoin
{
  NSVG_JOIN_MITER = 0,
  NSVG_JOIN_ROUND = 1,
  NSVG_JOIN_BEVEL = 2,
};

enum NSVGlineCap
{
  NSVG_CAP_BUTT = 0,
  NSVG_CAP_ROUND = 1,
  NSVG_CAP_SQUARE = 2,
};

enum NSVGfillRule
{
  NSVG_FILLRULE_NONZERO = 0,
  NSVG_FILLRULE_EVENODD = 1,
};

enum NSVGflags
{
  NSVG_FLAGS_VISIBLE = 0x01,
};

// A packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
struct NSVGgradientStop
{
  unsigned int color;
  float offset;  // 0 to 1
};

struct NSVGgradient
{
  // From image space to gradient space, [a b c d e f] with x' = a x + c y + e,
  // y' = b x + d y + f. A linear gradient runs from (0, 0) to (0, 1) of
  // gradient space; a radial one is the unit circle around (0, 0).
  float xform[6];
  int nstops;
  NSVGgradientStop* stops;
};

struct NSVGpaint
{
  signed char type;  // NSVGpaintType
  union
  {
    unsigned int color;  // packed, alpha = fill-opacity or stroke-opacity
    NSVGgradient* gradient;
  };
};

struct NSVGpath
{
  float* pts;  // x, y pairs: the start point, then three points per cubic
  int npts;    // number of points (pairs)
  char closed;
  float bounds[4];  // min x, min y, max x, max y of the curves
  NSVGpath* next;
};

struct NSVGshape
{
  NSVGpaint fill;
  NSVGpaint stroke;
  float opacity;      // 0 to 1, the product of the element's and its groups'
  float strokeWidth;  // in the image's units, scaled with the shape
  float miterLimit;
  char strokeLineJoin;  // NSVGlineJoin
  char strokeLineCap;   // NSVGlineCap
  char fillRule;        // NSVGfillRule
  unsigned char flags;  // NSVG_FLAGS_VISIBLE
  float bounds[4];
  NSVGpath* paths;
  NSVGshape* next;
};

struct NSVGimage
{
  float width;
  float height;
  NSVGshape* shapes;
};

// Parses NUL-terminated SVG text (not changed; the pointer is not kept).
// units: "px" (also for null), "pt", "pc", "mm", "cm" or "in"; dpi: dots per
// inch, 96 when zero or less. Null only for null input.
NSVGimage* nsvgParse(char* input, const char* units, float dpi);
void nsvgDelete(NSVGimage* image);
