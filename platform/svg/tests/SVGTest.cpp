/*
 * Feeds small SVG texts to nsvgParse and checks the shapes that come back: path points, bounds,
 * transforms, paints, gradients, sizes, and what happens with broken or extreme input. Most tests
 * wrap a fragment in a 100 by 100 svg element, walk the linked shapes and paths with the helpers
 * below, and compare floats within a tolerance. The helpers return bare pointers into the image,
 * so the Image owning them has to stay in scope while they are used. Case tables run under
 * SCOPED_TRACE, which puts the input text into a failure's message. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SVG.h"

namespace
{
struct ImageDeleter
{
  void operator()(NSVGimage* image) const { nsvgDelete(image); }
};
using Image = std::unique_ptr<NSVGimage, ImageDeleter>;

// Takes the text by value because nsvgParse wants a mutable char*, which a string literal cannot
// supply. The copy dies on return, which is fine as the parser does not keep the pointer.
Image parse(std::string text, const char* units = "px", float dpi = 96)
{
  return Image(nsvgParse(text.data(), units, dpi));
}

// There is no viewBox, so one user unit is one pixel and expected coordinates can be read straight
// from the fragment. The fixed size also gives percentages a base: a width of 50% becomes 50.
Image parseBody(const std::string& body)
{
  return parse("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + body + "</svg>");
}

// Flattens the linked list in its own order, so a test can count the shapes and index them in the
// order they were written.
std::vector<const NSVGshape*> shapesOf(const NSVGimage* image)
{
  std::vector<const NSVGshape*> out;
  for (const NSVGshape* s = image->shapes; s; s = s->next) out.push_back(s);
  return out;
}

std::vector<const NSVGpath*> pathsOf(const NSVGshape* shape)
{
  std::vector<const NSVGpath*> out;
  for (const NSVGpath* p = shape->paths; p; p = p->next) out.push_back(p);
  return out;
}

// The on-curve points of a path: the start, then every third point.
std::vector<std::pair<float, float>> anchors(const NSVGpath* p)
{
  std::vector<std::pair<float, float>> out;
  // i counts points and each point takes two floats. With npts = 7 it visits points 0, 3 and 6, at
  // floats 0, 6 and 12, skipping the two controls of each cubic.
  for (int i = 0; i < p->npts; i += 3) out.emplace_back(p->pts[2 * i], p->pts[2 * i + 1]);
  return out;
}

// Gives null unless the image holds exactly one shape with exactly one path, so a surplus shape or
// subpath fails a test just as a lost one does. Do not pass a temporary Image: the result would
// dangle once the statement ends.
const NSVGpath* onlyPath(const Image& image)
{
  const auto shapes = shapesOf(image.get());
  if (shapes.size() != 1) return nullptr;
  const auto paths = pathsOf(shapes[0]);
  return paths.size() == 1 ? paths[0] : nullptr;
}

void expectAnchors(const NSVGpath* p, const std::vector<std::pair<float, float>>& want)
{
  // A failed ASSERT returns from this helper only, and the calling test goes on. Here it guards
  // the dereference in anchors, and the size check below guards the indexing in the loop.
  ASSERT_NE(p, nullptr);
  const auto got = anchors(p);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
  {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-3) << "point " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-3) << "point " << i;
  }
}

// Here index counts all points, controls included: cubic k has its controls at 3k + 1 and 3k + 2
// and ends at 3k + 3. The path must be non-null and hold more than index points, since neither is
// checked.
void expectPoint(const NSVGpath* p, int index, float x, float y)
{
  EXPECT_NEAR(p->pts[2 * index], x, 1e-3);
  EXPECT_NEAR(p->pts[2 * index + 1], y, 1e-3);
}

TEST(SVGPath, EveryCommandGivesItsEndPoints)
{
  struct Case
  {
    const char* d;
    std::vector<std::pair<float, float>> anchors;
    bool closed;
  };
  // Upper case letters take absolute coordinates and lower case ones relative to the current
  // point: "m10 20 l30 40" ends at (40, 60). Numbers need no separator when a sign or a second dot
  // starts the next one, so "10-20.5.5-1e1" reads as 10, -20.5, 0.5, -10. Arc flags are single
  // digits, so "1110 0" is flag 1, flag 1, then the end point (10, 0).
  const Case cases[] = {
      {"M10 20 L30 40", {{10, 20}, {30, 40}}, false},
      {"m10 20 l30 40", {{10, 20}, {40, 60}}, false},
      {"M10 20 30 40 50 20", {{10, 20}, {30, 40}, {50, 20}}, false},  // pairs after a move are lines
      {"m10 20 5 5", {{10, 20}, {15, 25}}, false},
      {"M10 20 H50 V0 h-5 v5", {{10, 20}, {50, 20}, {50, 0}, {45, 0}, {45, 5}}, false},
      {"M0 0 C10 0 20 10 20 20", {{0, 0}, {20, 20}}, false},
      {"M0 0 c10 0 20 10 20 20 s10 10 20 0", {{0, 0}, {20, 20}, {40, 20}}, false},
      {"M0 0 Q10 0 10 10 T20 20", {{0, 0}, {10, 10}, {20, 20}}, false},
      {"M0 0 L10 0 L10 10 Z", {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true},
      {"M10-20.5.5-1e1", {{10, -20.5f}, {0.5f, -10}}, false},
      {"M0,0 A10,10 0 0,1 20,0", {{0, 0}, {10, -10}, {20, 0}}, false},
      // Packed flags; the large arc over a chord of 10 reaches 10 + sqrt(75) above it.
      {"M0 0 a10 10 0 1110 0", {{0, 0}, {5, -18.660254f}, {10, 0}}, false},
      {"M0 0 L10 10 L20 x L30 30", {{0, 0}, {10, 10}}, false},  // an error ends the path data
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.d);
    const Image image = parseBody(std::string("<path d=\"") + k.d + "\"/>");
    const NSVGpath* p = onlyPath(image);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->closed, k.closed ? 1 : 0);
    // One start point plus three per cubic, so npts is 1, 4, 7 and so on. A remainder would mean a
    // cut-off cubic.
    EXPECT_EQ((p->npts - 1) % 3, 0);
    const auto got = anchors(p);
    // Arcs are split into quarter turns: compare the ends and, for arcs, the
    // point halfway.
    if (std::string(k.d).find_first_of("Aa") != std::string::npos)
    {
      // Both arcs in the table span at least half a turn, so they need two or more pieces. The
      // exact number of pieces is left open.
      ASSERT_GE(got.size(), 3u);
      EXPECT_NEAR(got.front().first, k.anchors.front().first, 1e-3);
      EXPECT_NEAR(got.back().first, k.anchors.back().first, 1e-3);
      EXPECT_NEAR(got.back().second, k.anchors.back().second, 1e-3);
      // y grows downwards, so the top of the arc is the smallest y, bounds[1]. The tolerance is
      // wider than for anchors because cubics only approximate a circle.
      EXPECT_NEAR(p->bounds[1], k.anchors[1].second, 1e-2);  // the arc's top
      continue;
    }
    expectAnchors(p, k.anchors);
  }
}

TEST(SVGPath, ControlPointsOfLinesQuadraticsAndReflections)
{
  // A line is a cubic with its controls at a third and two thirds.
  const Image line = parseBody("<path d=\"M0 0 L30 60\"/>");
  const NSVGpath* p = onlyPath(line);
  expectPoint(p, 1, 10, 20);
  expectPoint(p, 2, 20, 40);
  // A quadratic's controls lie two thirds of the way to its control point.
  const Image quad = parseBody("<path d=\"M0 0 Q30 30 60 0 T120 0\"/>");
  // First cubic: 2/3 of the way from (0, 0) to (30, 30) is (20, 20), and 2/3 of the way from the
  // end (60, 0) to (30, 30) is (40, 20).
  p = onlyPath(quad);
  expectPoint(p, 1, 20, 20);
  expectPoint(p, 2, 40, 20);
  // T reflects the control (30, 30) about (60, 0) to (90, -30).
  expectPoint(p, 4, 80, -20);
  // From the end point (120, 0), two thirds of the way to the reflected control (90, -30) is (100,
  // -20).
  expectPoint(p, 5, 100, -20);
  // S reflects the previous second control; after a non-curve it uses the
  // current point.
  const Image smooth = parseBody("<path d=\"M0 0 C0 10 10 10 10 0 S20 -10 20 0 L30 0 S40 10 40 0\"/>");
  // The cubics are C, S, L, S, so their first controls are points 1, 4, 7 and 10. Point 4 is (10,
  // 10) mirrored about (10, 0), giving (10, -10). Point 10 follows a line, so it stays on the
  // current point (30, 0).
  p = onlyPath(smooth);
  expectPoint(p, 4, 10, -10);
  expectPoint(p, 10, 30, 0);
}

TEST(SVGPath, BoundsFollowTheCurvesNotTheirControls)
{
  // Bounds taken from the control points would reach y = -40, so this arch tells the two methods
  // apart. In x the curve runs steadily from 0 to 40, and its ends give those limits.
  const Image image = parseBody("<path d=\"M0 0 C0 -40 40 -40 40 0\"/>");
  const NSVGpath* p = onlyPath(image);
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(p->bounds[0], 0, 1e-3);
  EXPECT_NEAR(p->bounds[1], -30, 1e-3);  // 3/4 of the controls' height at t = 0.5
  EXPECT_NEAR(p->bounds[2], 40, 1e-3);
  EXPECT_NEAR(p->bounds[3], 0, 1e-3);
}

TEST(SVGElements, BasicShapesBecomePaths)
{
  struct Case
  {
    const char* element;
    float bounds[4];
    bool closed;
  };
  // Bounds are min x, min y, max x, max y: the circle at (50, 40) with radius 10 covers 40 to 60
  // by 30 to 50. The polyline and polygon share their points and differ only in being closed. In
  // the last row 1in is 96 px at the 96 dpi that parseBody uses.
  const Case cases[] = {
      {"<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\"/>", {10, 20, 40, 60}, true},
      {"<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"5\"/>", {10, 20, 40, 60}, true},
      {"<circle cx=\"50\" cy=\"40\" r=\"10\"/>", {40, 30, 60, 50}, true},
      {"<ellipse cx=\"50\" cy=\"40\" rx=\"20\" ry=\"10\"/>", {30, 30, 70, 50}, true},
      {"<line x1=\"5\" y1=\"6\" x2=\"50\" y2=\"60\"/>", {5, 6, 50, 60}, false},
      {"<polyline points=\"0,0 10,20 30,5\"/>", {0, 0, 30, 20}, false},
      {"<polygon points=\"0 0 10 20 30 5\"/>", {0, 0, 30, 20}, true},
      {"<rect x=\"0\" y=\"0\" width=\"50%\" height=\"1in\"/>", {0, 0, 50, 96}, true},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.element);
    const Image image = parseBody(k.element);
    const NSVGpath* p = onlyPath(image);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p->bounds[i], k.bounds[i], 1e-2) << i;
    EXPECT_EQ(p->closed, k.closed ? 1 : 0);
  }
  // A rounded rect's corner is cut: its first point is rx along the top.
  const Image rounded = parseBody("<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"5\"/>");
  expectPoint(onlyPath(rounded), 0, 15, 20);
  // Zero sizes draw nothing.
  EXPECT_EQ(parseBody("<rect width=\"0\" height=\"10\"/><circle r=\"0\"/>")->shapes, nullptr);
}

TEST(SVGElements, TransformsNestAndScaleStrokes)
{
  // The innermost transform applies first, then each enclosing group's. The path's second point
  // (2, 1) goes to (-1, 2), then (-2, 4), then (8, 24).
  const Image image = parseBody(
      "<g transform=\"translate(10 20)\"><g transform=\"scale(2)\">"
      "<path d=\"M1 1 L2 1\" stroke=\"#000\" stroke-width=\"3\" transform=\"rotate(90)\"/></g></g>");
  const NSVGpath* p = onlyPath(image);
  ASSERT_NE(p, nullptr);
  // rotate(90) takes (1, 1) to (-1, 1); scale 2 to (-2, 2); translate to (8, 22).
  expectAnchors(p, {{8, 22}, {8, 24}});
  // Only the scale changes the width: 3 times 2 is 6, while rotating and translating leave it
  // alone.
  EXPECT_NEAR(image->shapes->strokeWidth, 6, 1e-4);

  // Within one transform list the rightmost entry acts first: skewX(45) moves (0, 10) to (10, 10),
  // then the matrix adds (5, 6), giving (15, 16). The other order would give (21, 16). The line
  // has no length, yet it still has to yield a path with both its points.
  const Image matrix = parseBody("<path transform=\"matrix(1 0 0 1 5 6) skewX(45)\" d=\"M0 10 L0 10\"/>");
  expectAnchors(onlyPath(matrix), {{15, 16}, {15, 16}});
}

TEST(SVGPaint, ColoursOpacitiesAndStrokeStyle)
{
  struct Case
  {
    const char* attributes;
    int fillType;
    unsigned fillColor;
    int strokeType;
    unsigned strokeColor;
  };
  // Packed colours have red in the low byte, so they read backwards from the SVG text: #f80 is
  // ff8800 and becomes 0xFF0088FF. Fractions are rounded to a byte: 0.5 of 255 is 127.5 and gives
  // 0x80, 0.2 gives 51 or 0x33. A style property beats the attribute of the same name, so the blue
  // fill wins over red. A reference to an absent gradient paints nothing, whereas an unreadable
  // colour leaves the default black.
  const Case cases[] = {
      {"", NSVG_PAINT_COLOR, 0xFF000000, NSVG_PAINT_NONE, 0},
      {"fill=\"#f80\"", NSVG_PAINT_COLOR, 0xFF0088FF, NSVG_PAINT_NONE, 0},
      {"fill=\"#102030\" fill-opacity=\"0.5\"", NSVG_PAINT_COLOR, 0x80302010, NSVG_PAINT_NONE, 0},
      {"fill=\"rgb(255, 0, 50%)\"", NSVG_PAINT_COLOR, 0xFF8000FF, NSVG_PAINT_NONE, 0},
      {"fill=\"none\" stroke=\"red\"", NSVG_PAINT_NONE, 0, NSVG_PAINT_COLOR, 0xFF0000FF},
      {"style=\"fill:blue; stroke : #00ff00 ;stroke-opacity:0.2\" fill=\"red\"", NSVG_PAINT_COLOR, 0xFFFF0000,
       NSVG_PAINT_COLOR, 0x3300FF00},
      {"color=\"#123456\" fill=\"currentColor\"", NSVG_PAINT_COLOR, 0xFF563412, NSVG_PAINT_NONE, 0},
      {"fill=\"url(#missing)\"", NSVG_PAINT_NONE, 0, NSVG_PAINT_NONE, 0},
      {"fill=\"nonsense\"", NSVG_PAINT_COLOR, 0xFF000000, NSVG_PAINT_NONE, 0},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.attributes);
    const Image image = parseBody(std::string("<rect width=\"10\" height=\"10\" ") + k.attributes + "/>");
    ASSERT_NE(image->shapes, nullptr);
    const NSVGshape* s = image->shapes;
    EXPECT_EQ(s->fill.type, k.fillType);
    // color shares a union with the gradient pointer, so it only has a meaning when the type is
    // NSVG_PAINT_COLOR.
    if (k.fillType == NSVG_PAINT_COLOR)
    {
      EXPECT_EQ(s->fill.color, k.fillColor);
    }
    EXPECT_EQ(s->stroke.type, k.strokeType);
    if (k.strokeType == NSVG_PAINT_COLOR)
    {
      EXPECT_EQ(s->stroke.color, k.strokeColor);
    }
  }

  // Opacity multiplies down the tree, 0.5 times 0.5 being 0.25, and the line cap is inherited from
  // the group.
  const Image styled = parseBody(
      "<g opacity=\"0.5\" stroke-linecap=\"round\"><rect width=\"1\" height=\"1\" opacity=\"0.5\" "
      "stroke-linejoin=\"bevel\" fill-rule=\"evenodd\" stroke-miterlimit=\"7\"/></g>"
      "<g style=\"display:none\"><rect width=\"1\" height=\"1\"/></g><rect width=\"1\" height=\"1\" "
      "visibility=\"hidden\"/><defs><rect width=\"1\" height=\"1\"/></defs>");
  const auto shapes = shapesOf(styled.get());
  ASSERT_EQ(shapes.size(), 3u) << "shapes in defs are not drawn";
  EXPECT_NEAR(shapes[0]->opacity, 0.25f, 1e-6);
  EXPECT_EQ(shapes[0]->strokeLineCap, NSVG_CAP_ROUND);
  EXPECT_EQ(shapes[0]->strokeLineJoin, NSVG_JOIN_BEVEL);
  EXPECT_EQ(shapes[0]->fillRule, NSVG_FILLRULE_EVENODD);
  EXPECT_FLOAT_EQ(shapes[0]->miterLimit, 7);
  EXPECT_EQ(shapes[0]->flags, NSVG_FLAGS_VISIBLE);
  // Shapes under display:none or with visibility hidden stay in the list with the visible flag
  // cleared, so code that draws an image has to test the flag.
  EXPECT_EQ(shapes[1]->flags, 0);
  EXPECT_EQ(shapes[2]->flags, 0);
}

// Applies the matrix to an image point and compares the result with the expected gradient point.
// Testing where known points land keeps the cases readable, with no need to spell out six matrix
// entries.
void expectMaps(const float* xform, float x, float y, float gx, float gy)
{
  const float mx = xform[0] * x + xform[2] * y + xform[4];
  const float my = xform[1] * x + xform[3] * y + xform[5];
  EXPECT_NEAR(mx, gx, 1e-4) << "(" << x << ", " << y << ")";
  EXPECT_NEAR(my, gy, 1e-4) << "(" << x << ", " << y << ")";
}

// A gradient's transform takes image space to gradient space, where a
// linear gradient runs from (0, 0) to (0, 1) and a radial one is the unit
// circle.
TEST(SVGPaint, GradientsWithTheirTransforms)
{
  const Image image = parseBody(
      "<defs><linearGradient id=\"user\" gradientUnits=\"userSpaceOnUse\" x1=\"10\" y1=\"0\" x2=\"30\" y2=\"0\">"
      "<stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"50%\" style=\"stop-color:#00ff00\"/>"
      "<stop offset=\"1\" stop-color=\"blue\" stop-opacity=\"0.5\"/></linearGradient>"
      "<linearGradient id=\"box\" href=\"#user\" gradientUnits=\"objectBoundingBox\" x1=\"0\" y1=\"0\" x2=\"0\" "
      "y2=\"1\"/>"
      "<radialGradient id=\"round\" cx=\"50\" cy=\"60\" r=\"20\" gradientUnits=\"userSpaceOnUse\" "
      "gradientTransform=\"translate(5 0)\"><stop offset=\"0\" stop-color=\"#fff\"/>"
      "<stop offset=\"1\" stop-color=\"#000\"/></radialGradient></defs>"
      "<rect x=\"0\" y=\"0\" width=\"40\" height=\"10\" fill=\"url(#user)\"/>"
      "<rect x=\"20\" y=\"40\" width=\"10\" height=\"50\" fill=\"url( #box )\" transform=\"translate(1 0)\"/>"
      "<circle cx=\"50\" cy=\"50\" r=\"30\" fill=\"url(#round)\"/>");
  const auto shapes = shapesOf(image.get());
  ASSERT_EQ(shapes.size(), 3u);

  ASSERT_EQ(shapes[0]->fill.type, NSVG_PAINT_LINEAR_GRADIENT);
  const NSVGgradient* g = shapes[0]->fill.gradient;
  ASSERT_EQ(g->nstops, 3);
  EXPECT_EQ(g->stops[0].color, 0xFF0000FFu);
  EXPECT_EQ(g->stops[1].color, 0xFF00FF00u);
  EXPECT_FLOAT_EQ(g->stops[1].offset, 0.5f);
  // stop-opacity ends up in the stop's own alpha byte: blue at 0.5 is 0x80FF0000.
  EXPECT_EQ(g->stops[2].color, 0x80FF0000u);
  // The vector runs from x = 10 to x = 30 in user space, so those two points have to land on the
  // start (0, 0) and the end (0, 1). The rect's own box, 0 to 40, plays no part.
  expectMaps(g->xform, 10, 0, 0, 0);
  expectMaps(g->xform, 30, 0, 0, 1);

  // Bounding-box units over the rect's own box, stops through href, the
  // element's transform included.
  ASSERT_EQ(shapes[1]->fill.type, NSVG_PAINT_LINEAR_GRADIENT);
  g = shapes[1]->fill.gradient;
  EXPECT_EQ(g->nstops, 3);
  // The rect covers x 20 to 30 and y 40 to 90, and translate(1 0) moves its left edge to 21. The
  // vector from (0, 0) to (0, 1) of the box therefore runs from (21, 40) to (21, 90).
  expectMaps(g->xform, 21, 40, 0, 0);
  expectMaps(g->xform, 21, 90, 0, 1);

  ASSERT_EQ(shapes[2]->fill.type, NSVG_PAINT_RADIAL_GRADIENT);
  g = shapes[2]->fill.gradient;
  // gradientTransform shifts the centre (50, 60) to (55, 60). One radius of 20 to the right, (75,
  // 60), has to land on the unit circle at (1, 0).
  expectMaps(g->xform, 55, 60, 0, 0);
  expectMaps(g->xform, 75, 60, 1, 0);
}

TEST(SVGImage, ViewBoxSizesAndUnits)
{
  // A 128-unit view box shown at 64 px: everything halves.
  Image image = parse(
      "<svg viewBox=\"0 0 128 128\" width=\"64\" height=\"64\"><path d=\"M0 0 L128 64\" stroke=\"#000\" "
      "stroke-width=\"4\"/></svg>");
  EXPECT_FLOAT_EQ(image->width, 64);
  EXPECT_FLOAT_EQ(image->height, 64);
  expectAnchors(onlyPath(image), {{0, 0}, {64, 32}});
  EXPECT_FLOAT_EQ(image->shapes->strokeWidth, 2);

  // Without width and height the view box gives the size; a wider box than
  // the view is centred.
  image = parse("<svg viewBox=\"10 10 120 60\"><rect x=\"10\" y=\"10\" width=\"1\" height=\"1\"/></svg>");
  EXPECT_FLOAT_EQ(image->width, 120);
  EXPECT_FLOAT_EQ(image->height, 60);
  image = parse("<svg viewBox=\"0 0 100 50\" width=\"100\" height=\"100\"><path d=\"M0 0 L100 50\"/></svg>");
  // The scale is the smaller of 100 / 100 and 100 / 50, which is 1. The drawing is then 50 high in
  // a view of 100, and the spare 50 is split evenly, moving it down by 25.
  expectAnchors(onlyPath(image), {{0, 25}, {100, 75}});

  // Physical units at the given dots per inch, and output in other units.
  image = parse("<svg width=\"1in\" height=\"72pt\"><path d=\"M0 0 L1 1\"/></svg>", "px", 96);
  // 72pt is one inch, so both sides come to 96 px.
  EXPECT_FLOAT_EQ(image->width, 96);
  EXPECT_FLOAT_EQ(image->height, 96);
  image = parse("<svg width=\"96\" height=\"48\"><path d=\"M0 0 L96 0\"/></svg>", "in", 96);
  EXPECT_FLOAT_EQ(image->width, 1);
  // Coordinates are converted along with the size: x = 96 px at 96 dpi is 1 inch.
  expectAnchors(onlyPath(image), {{0, 0}, {1, 0}});
}

TEST(SVGImage, XmlAroundTheDrawing)
{
  // The rects inside the comment and the CDATA section are text and must not be drawn, and the >
  // that ends the ENTITY declaration must not end the DOCTYPE around it. Attribute values may use
  // single quotes, and &#35; has to be decoded to # before the colour is read.
  const Image image = parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [ <!ENTITY x \"y\"> ]>\n<!-- a comment <rect/> -->"
      "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\" width='10' height='10'><title>T &amp; x</title>"
      "<desc><![CDATA[<rect width=\"5\"/>]]></desc><g><rect width=\"5\" height=\"5\" fill=\"&#35;ff0000\"/></g>"
      "</svg>");
  const auto shapes = shapesOf(image.get());
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->fill.color, 0xFF0000FFu);
}

TEST(SVGRobustness, MalformedInputGivesAnEmptyImage)
{
  // Most of these contain a rect that could be drawn by itself. The expected result is still no
  // shapes, so an error late in the text also discards what was read before it.
  const char* inputs[] = {
      "",
      "plain text",
      "<rect width=\"10\" height=\"10\"/>",                               // no svg element
      "<svg><rect width=\"10\" height=\"10\"/>",                          // never closed
      "<svg><rect width=\"10\" height=\"10\"></svg>",                     // mismatched close
      "<svg><rect width=\"10 height=\"10\"/></svg>",                      // attribute quotes
      "<svg><rect width=10 height=\"10\"/></svg>",                        // unquoted value
      "<svg><rect width=\"10\" height=\"10\"/></svg",                     // truncated close tag
      "<svg><rect width=\"10\" height=\"10\"/><!-- unterminated </svg>",  // open comment
      "<svg><<rect width=\"10\" height=\"10\"/></svg>",                   // empty tag name
      "<svg><rect width=\"10\" height=\"10\" / ></svg>",                  // stray slash
  };
  for (const char* input : inputs)
  {
    SCOPED_TRACE(input);
    const Image image = parse(input);
    // Bad text gives an empty image, not null. Null is kept for null input, which is checked after
    // the loop.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->shapes, nullptr);
    EXPECT_EQ(image->width, 0);
    EXPECT_EQ(image->height, 0);
  }
  EXPECT_EQ(nsvgParse(nullptr, "px", 96), nullptr);
  // Nothing is expected here beyond a normal return: deleting null has to be harmless.
  nsvgDelete(nullptr);
}

TEST(SVGRobustness, HugeInputsAreRefused)
{
  std::string deep = "<svg>";
  // The text is well formed but nested 100,000 groups deep. It has to be refused as a whole, so
  // the rect in the middle must not appear.
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  deep += "<rect width=\"1\" height=\"1\"/>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  EXPECT_EQ(parse(deep + "</svg>")->shapes, nullptr);

  std::string many = "<svg><path d=\"M0 0";
  // Each h1 is a line stored as a cubic and adds three points, so the path would need 1 + 3 *
  // 800,000 = 2,400,001 of them, which is over the limit on points.
  for (int i = 0; i < 800000; ++i) many += "h1";
  EXPECT_EQ(parse(many + "\"/></svg>")->shapes, nullptr);

  // 1e300 fits a double but not a float, and scaled by 1e300 again it overflows a double as well.
  // The coordinates and the stroke width still have to come out finite.
  const Image extreme = parseBody("<path d=\"M1e300 -1e300 L1e-300 5\" transform=\"scale(1e300)\" stroke=\"red\"/>");
  const NSVGpath* p = onlyPath(extreme);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 2 * p->npts; ++i) EXPECT_TRUE(std::isfinite(p->pts[i]));
  EXPECT_TRUE(std::isfinite(extreme->shapes->strokeWidth));
}

// Arcs whose radii, rotation or end points lie near the ends of what a
// double holds: no number overflows into an undefined conversion (the
// sanitizer build checks), every path is whole and every point finite. Radii
// of 1e78 around a chord of a few pixels (their squares' product overflows)
// leave the chord itself.
TEST(SVGRobustness, ArcsWithExtremeNumbersAreWellDefined)
{
  const char* arcs[] = {
      "M10 20 A1e78 1e78 0 0 1 50 40",
      "M10 20 A1e78 1e78 0 1 0 50 40",
      "M10 20 A1e154 1e-154 30 0 1 50 40",
      "M10 20 A1e300 1e300 1e300 1 1 50 40",
      "M10 20 A1e-300 1e300 90 0 0 50 40 Z",
      "M-1e300 1e300 A1 1 0 0 1 1e300 -1e300",
      "M1e308 1e308 A1e308 1e308 0 1 1 -1e308 -1e308",
      "M0 0 a1e78 2e78 45 1 1 1e-300 1e-300 a1e200 1e200 0 0 0 1e200 0",
  };
  for (const char* d : arcs)
  {
    SCOPED_TRACE(d);
    const Image image = parseBody(std::string("<path d=\"") + d + "\" stroke=\"red\"/>");
    ASSERT_NE(image, nullptr);
    for (const NSVGshape* shape : shapesOf(image.get()))
    {
      for (const float b : shape->bounds) EXPECT_TRUE(std::isfinite(b));
      for (const NSVGpath* p : pathsOf(shape))
      {
        // Four points are the start and one whole cubic, so a path made only of a start point
        // fails here.
        ASSERT_GE(p->npts, 4);
        ASSERT_EQ((p->npts - 1) % 3, 0);
        for (int i = 0; i < 2 * p->npts; ++i) EXPECT_TRUE(std::isfinite(p->pts[i])) << "coordinate " << i;
      }
    }
  }

  // The chord is about 44.7 long, and an arc of radius 1e78 bulges from it by the chord squared
  // over eight radii, roughly 2.5e-76. At float precision that is a straight line, and the two
  // anchors expected below mean a single cubic.
  const Image chord = parseBody("<path d=\"M10 20 A1e78 1e78 0 0 1 50 40\" stroke=\"red\"/>");
  const NSVGpath* p = onlyPath(chord);
  ASSERT_NE(p, nullptr);
  expectAnchors(p, {{10, 20}, {50, 40}});
  // Its control points on the chord too, y = 15 + x / 2.
  for (int i = 0; i < p->npts; ++i) EXPECT_NEAR(p->pts[2 * i + 1], 15 + p->pts[2 * i] / 2, 1e-3) << "point " << i;
}

// Every truncation and many random corruptions of a realistic icon parse
// without a fault (the sanitizer build checks memory and arithmetic), and
// whatever comes back is well formed.
TEST(SVGRobustness, FuzzedIconsNeverFault)
{
  const std::string icon =
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 128 128\" width=\"128\" "
      "height=\"128\"><defs><linearGradient id=\"g\" x1=\"0\" x2=\"1\"><stop offset=\"0\" stop-color=\"#fff\"/>"
      "<stop offset=\"1\" stop-color=\"#000\" stop-opacity=\".5\"/></linearGradient></defs>"
      "<g transform=\"translate(64 64) rotate(30) scale(1.5 .5)\" style=\"stroke:#333;stroke-width:2\">"
      "<path d=\"M-40,0 C-40-22 -22-40 0-40 S40-22 40,0 Q40 40 0 40 T-40 0 A20 30 45 1 0 10 10 z m5 5 h10v10H5Z\" "
      "fill=\"url(#g)\"/><circle cx=\"0\" cy=\"0\" r=\"8\" fill=\"rgb(10%,20%,30%)\"/>"
      "<polygon points=\"1,2 3,4 5,6\" opacity=\"0.3\"/><rect x=\"-5\" y=\"-5\" width=\"10\" height=\"10\" rx=\"2\"/>"
      "</g></svg>";
  // The fixed seed makes the sequence of edits the same on each run, so a failing input can be
  // reproduced.
  std::uint32_t seed = 12345;
  // A linear congruential generator in 32-bit unsigned arithmetic, where wrapping is well defined.
  // With a power-of-two modulus the lowest bits repeat after very short cycles, and the small
  // remainders taken below depend on them, so the low eight bits are dropped.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Characters that mean something to the XML, number, path or colour syntax, so edits tend to
  // reach deep into the parser. Indexing by sizeof alphabet - 1 leaves out the terminating NUL,
  // which would cut the text short.
  const char alphabet[] = "<>/=\"' -.,0123456789eEMmLlCcAaZz#()";
  // An ASSERT in a lambda returns from the lambda alone, so after a failure the loops below carry
  // on with the next input.
  auto check = [](const std::string& text) {
    std::string copy = text;
    NSVGimage* image = nsvgParse(copy.data(), "px", 96);
    ASSERT_NE(image, nullptr);
    for (const NSVGshape* s = image->shapes; s; s = s->next)
      for (const NSVGpath* p = s->paths; p; p = p->next)
      {
        // Together with the remainder check below this means at least four points, since 2 and 3
        // do not have the form 1 + 3n.
        ASSERT_GE(p->npts, 2);
        ASSERT_EQ((p->npts - 1) % 3, 0);
        for (int i = 0; i < 2 * p->npts; ++i) ASSERT_TRUE(std::isfinite(p->pts[i]));
      }
    nsvgDelete(image);
  };
  check(icon);
  // Runs from the empty string to the icon without its last character; the whole icon was checked
  // just before.
  for (std::size_t length = 0; length < icon.size(); ++length) check(icon.substr(0, length));
  for (int round = 0; round < 3000; ++round)
  {
    std::string mutated = icon;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e)
    {
      // The remainder needs a non-empty string, which the refill at the end of each edit
      // guarantees.
      const std::size_t at = next() % mutated.size();
      switch (next() % 3)
      {
        case 0: mutated[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        // Removes one to eight characters. Near the end of the text erase stops at the last one,
        // so the count may run past it.
        case 1: mutated.erase(at, 1 + next() % 8); break;
        default: mutated.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
      }
      // Without this, an erase that emptied the text would make the next edit divide by zero when
      // it picks a position.
      if (mutated.empty()) mutated = "<";
    }
    check(mutated);
  }
}
}  // namespace
