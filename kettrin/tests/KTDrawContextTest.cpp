#include "KTDrawContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "KTTestCanvas.h"

using bl::Rect;
using bl::Vec2;

namespace
{
using kttest::Canvas;
using Calls = std::vector<std::string>;

constexpr unsigned int packed(int r, int g, int b, int a)
{
  return static_cast<unsigned int>(r | g << 8 | b << 16 | a << 24);
}

// A parsed image built by hand, so that each record holds exactly what a test
// needs. Straight edges become cubics with their control points on the edge.
class TestImage
{
 public:
  NSVGshape& addShape(NSVGpaint fill, NSVGpaint stroke = {})
  {
    NSVGshape& s = shapes_.emplace_back();
    s.fill = fill;
    s.stroke = stroke;
    s.opacity = 1.0f;
    s.strokeWidth = 1.0f;
    s.flags = NSVG_FLAGS_VISIBLE;
    link();
    return s;
  }

  // A polygon through the given corners (x, y pairs), closed or open.
  NSVGpath& addPolygon(NSVGshape& shape, std::vector<float> corners, bool closed = true)
  {
    std::vector<float>& pts = points_.emplace_back();
    const std::size_t n = corners.size() / 2;
    pts.push_back(corners[0]);
    pts.push_back(corners[1]);
    const std::size_t edges = closed ? n : n - 1;
    for (std::size_t i = 0; i < edges; ++i)
    {
      const float* a = &corners[2 * i];
      const float* b = &corners[2 * ((i + 1) % n)];
      for (float f : {a[0], a[1], b[0], b[1], b[0], b[1]}) pts.push_back(f);
    }
    return addPath(shape, pts, closed);
  }

  NSVGpath& addPath(NSVGshape& shape, std::vector<float>& pts, bool closed)
  {
    NSVGpath& p = paths_.emplace_back();
    p.pts = pts.data();
    p.npts = static_cast<int>(pts.size() / 2);
    p.closed = closed;
    p.bounds[0] = p.bounds[1] = 1e9f;
    p.bounds[2] = p.bounds[3] = -1e9f;
    for (std::size_t i = 0; i + 1 < pts.size(); i += 2)
    {
      p.bounds[0] = std::min(p.bounds[0], pts[i]);
      p.bounds[1] = std::min(p.bounds[1], pts[i + 1]);
      p.bounds[2] = std::max(p.bounds[2], pts[i]);
      p.bounds[3] = std::max(p.bounds[3], pts[i + 1]);
    }
    NSVGpath** tail = &shape.paths;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = &p;
    return p;
  }

  // A square of side 2 × half centred on (cx, cy).
  NSVGpath& addSquare(NSVGshape& shape, float cx, float cy, float half)
  {
    return addPolygon(shape, {cx - half, cy - half, cx + half, cy - half, cx + half, cy + half, cx - half, cy + half});
  }

  NSVGgradient* addGradient(std::vector<float> xform, std::vector<unsigned int> colors)
  {
    std::vector<NSVGgradientStop>& stops = stops_.emplace_back();
    for (std::size_t i = 0; i < colors.size(); ++i)
      stops.push_back({colors[i], static_cast<float>(i) / std::max<float>(1.0f, colors.size() - 1.0f)});
    NSVGgradient& g = gradients_.emplace_back();
    std::copy(xform.begin(), xform.end(), g.xform);
    g.nstops = static_cast<int>(stops.size());
    g.stops = stops.data();
    return &g;
  }

  const NSVGimage* image() const { return &image_; }

 private:
  void link()
  {
    image_.shapes = &shapes_.front();
    for (std::size_t i = 0; i + 1 < shapes_.size(); ++i) shapes_[i].next = &shapes_[i + 1];
  }

  NSVGimage image_{40.0f, 40.0f, nullptr};
  std::deque<NSVGshape> shapes_;
  std::deque<NSVGpath> paths_;
  std::deque<std::vector<float>> points_;
  std::deque<NSVGgradient> gradients_;
  std::deque<std::vector<NSVGgradientStop>> stops_;
};

NSVGpaint colorPaint(unsigned int color)
{
  NSVGpaint p{};
  p.type = NSVG_PAINT_COLOR;
  p.color = color;
  return p;
}

NSVGpaint gradientPaint(signed char type, NSVGgradient* g)
{
  NSVGpaint p{};
  p.type = type;
  p.gradient = g;
  return p;
}

// Windings of every path, in order, as the recorded draw set them.
std::vector<double> drawnWindings(const Canvas& c)
{
  std::vector<double> out;
  for (const auto& args : c.argsOf("nvgPathWinding")) out.push_back(args[0]);
  return out;
}
}  // namespace

TEST(KTDrawContext, SVGShapesDrawInOrder)
{
  TestImage t;
  // Opaque blue at half alpha, filled; a square from (0, 0) to (10, 10).
  NSVGshape& fill = t.addShape(colorPaint(packed(0, 0, 255, 128)));
  t.addPolygon(fill, {0, 0, 10, 0, 10, 10, 0, 10});
  // Stroked only, half opaque, round caps and bevel joins, an open line.
  NSVGshape& stroke = t.addShape({}, colorPaint(packed(255, 0, 0, 255)));
  stroke.opacity = 0.5f;
  stroke.strokeWidth = 2.0f;
  stroke.strokeLineCap = NSVG_CAP_ROUND;
  stroke.strokeLineJoin = NSVG_JOIN_BEVEL;
  t.addPolygon(stroke, {0, 20, 5, 25, 10, 20}, false);
  // Hidden: skipped.
  NSVGshape& hidden = t.addShape(colorPaint(packed(0, 255, 0, 255)));
  hidden.flags = 0;
  t.addPolygon(hidden, {0, 0, 1, 0, 1, 1});
  // Neither filled nor stroked: only its save and restore.
  NSVGshape& bare = t.addShape({});
  t.addPolygon(bare, {30, 30, 31, 30, 31, 31}, false);

  Canvas c(40, 40, true);
  bl::nvgDrawSVG(c.vg(), t.image(), nullptr, true);
  const Calls expected = {
      "nvgSave()",
      "nvgBeginPath()",
      "nvgMoveTo(0, 0)",
      "nvgBezierTo(0, 0, 10, 0, 10, 0)",
      "nvgBezierTo(10, 0, 10, 10, 10, 10)",
      "nvgBezierTo(10, 10, 0, 10, 0, 10)",
      "nvgBezierTo(0, 10, 0, 0, 0, 0)",
      "nvgClosePath()",
      "nvgPathWinding(1)",
      "nvgFillColor(0, 0, 1, 0.501961)",
      "nvgFill()",
      "nvgRestore()",
      "nvgSave()",
      "nvgGlobalAlpha(0.5)",
      "nvgBeginPath()",
      "nvgMoveTo(0, 20)",
      "nvgBezierTo(0, 20, 5, 25, 5, 25)",
      "nvgBezierTo(5, 25, 10, 20, 10, 20)",
      "nvgPathWinding(1)",
      "nvgStrokeWidth(2)",
      "nvgLineCap(1)",
      "nvgLineJoin(3)",
      "nvgStrokeColor(1, 0, 0, 1)",
      "nvgStroke()",
      "nvgRestore()",
      "nvgSave()",
      "nvgBeginPath()",
      "nvgMoveTo(30, 30)",
      "nvgBezierTo(30, 30, 31, 30, 31, 30)",
      "nvgBezierTo(31, 30, 31, 31, 31, 31)",
      "nvgPathWinding(1)",
      "nvgRestore()",
  };
  EXPECT_EQ(c.calls(), expected);
}

TEST(KTDrawContext, SVGLineJoinsTakeTheDrawingLayersCodes)
{
  struct Case
  {
    char join;
    int drawn;
  };
  for (const Case& k :
       {Case{NSVG_JOIN_MITER, NVG_MITER}, Case{NSVG_JOIN_ROUND, NVG_ROUND}, Case{NSVG_JOIN_BEVEL, NVG_BEVEL}})
  {
    TestImage t;
    NSVGshape& s = t.addShape({}, colorPaint(packed(0, 0, 0, 255)));
    s.strokeLineJoin = k.join;
    t.addPolygon(s, {0, 0, 10, 0, 10, 10}, false);
    Canvas c(20, 20, true);
    bl::nvgDrawSVG(c.vg(), t.image(), nullptr, false);
    EXPECT_EQ(c.argsOf("nvgLineJoin"), (std::vector<std::vector<double>>{{double(k.drawn)}})) << int(k.join);
  }
}

TEST(KTDrawContext, HoleTest)
{
  struct Case
  {
    const char* what;
    std::vector<std::vector<float>> squares;  // per path: centre x, centre y, half side
    std::vector<double> windings;
  };
  const Case cases[] = {
      {"one path", {{20, 20, 10}}, {NVG_SOLID}},
      {"ring", {{20, 20, 15}, {20, 20, 8}}, {NVG_SOLID, NVG_HOLE}},
      {"ring, inner path first", {{20, 20, 8}, {20, 20, 15}}, {NVG_HOLE, NVG_SOLID}},
      {"inside two others", {{20, 20, 18}, {20, 20, 12}, {20, 20, 5}}, {NVG_SOLID, NVG_HOLE, NVG_SOLID}},
      {"side by side", {{10, 20, 5}, {30, 20, 5}}, {NVG_SOLID, NVG_SOLID}},
      {"two holes in one", {{20, 20, 18}, {12, 20, 4}, {28, 20, 4}}, {NVG_SOLID, NVG_HOLE, NVG_HOLE}},
  };
  for (const Case& k : cases)
  {
    TestImage t;
    NSVGshape& s = t.addShape(colorPaint(packed(255, 0, 0, 255)));
    for (const auto& q : k.squares) t.addSquare(s, q[0], q[1], q[2]);

    const bl::SVGPathWindings windings(t.image());
    ASSERT_EQ(windings.size(), k.windings.size()) << k.what;
    for (std::size_t i = 0; i < windings.size(); ++i) EXPECT_EQ(windings.windingOf(i), k.windings[i]) << k.what;

    // Drawn with the windings made beforehand and without, the same.
    Canvas cached(40, 40, true);
    bl::nvgDrawSVG(cached.vg(), t.image(), windings, nullptr, false);
    EXPECT_EQ(drawnWindings(cached), k.windings) << k.what;
    Canvas uncached(40, 40, true);
    bl::nvgDrawSVG(uncached.vg(), t.image(), nullptr, false);
    EXPECT_EQ(uncached.calls(), cached.calls()) << k.what;
  }

  // Only paths of the same shape count: a square inside another shape's
  // square stays solid.
  TestImage t;
  t.addSquare(t.addShape(colorPaint(packed(255, 0, 0, 255))), 20, 20, 15);
  t.addSquare(t.addShape(colorPaint(packed(0, 0, 255, 255))), 20, 20, 5);
  Canvas c(40, 40, true);
  bl::nvgDrawSVG(c.vg(), t.image(), bl::SVGPathWindings(t.image()), nullptr, false);
  EXPECT_EQ(drawnWindings(c), (std::vector<double>{NVG_SOLID, NVG_SOLID}));
}

TEST(KTDrawContext, SVGOverrideColour)
{
  struct Case
  {
    const char* what;
    bool gradientFill;
    bool multiplyAlpha;
    double fillAlpha;
  };
  const Case cases[] = {
      // The shape's own fill alpha is 128 / 255.
      {"colour, alpha multiplied", false, true, 0.5 * 128 / 255},
      {"colour, alpha kept", false, false, 0.5},
      {"gradient, flag set", true, true, 0.5},
      {"gradient, flag clear", true, false, 0.5},
  };
  for (const Case& k : cases)
  {
    TestImage t;
    NSVGpaint fill = k.gradientFill ? gradientPaint(NSVG_PAINT_LINEAR_GRADIENT,
                                                    t.addGradient({1, 0, 0, 1, 0, 0}, {packed(255, 0, 0, 128)}))
                                    : colorPaint(packed(255, 0, 0, 128));
    NSVGshape& s = t.addShape(fill, colorPaint(packed(0, 0, 255, 64)));
    t.addSquare(s, 20, 20, 10);
    const NVGcolor tint = nvgRGBAf(0, 1, 0, 0.5f);
    Canvas c(40, 40, true);
    bl::nvgDrawSVG(c.vg(), t.image(), &tint, k.multiplyAlpha);
    const auto fills = c.argsOf("nvgFillColor");
    ASSERT_EQ(fills.size(), 1u) << k.what;
    EXPECT_EQ(fills[0][1], 1.0) << k.what;
    EXPECT_NEAR(fills[0][3], k.fillAlpha, 1e-6) << k.what;
    EXPECT_TRUE(c.argsOf("nvgFillPaint").empty()) << k.what;
    // A colour stroke takes the tint like a colour fill (its own alpha 64).
    const auto strokes = c.argsOf("nvgStrokeColor");
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_NEAR(strokes[0][3], k.multiplyAlpha ? 0.5 * 64 / 255 : 0.5, 1e-6) << k.what;
  }
}

TEST(KTDrawContext, SVGGradients)
{
  // Gradient space runs from (0, 0) to (0, 1); this transform puts those at
  // (10, 5) and (10, 45) of the image: x' = x − 10, y' = (y − 5) ÷ 40.
  const std::vector<float> xform = {1, 0, 0, 1.0f / 40, -10, -5.0f / 40};
  const std::vector<unsigned int> stops = {packed(255, 0, 0, 255), packed(0, 255, 0, 255), packed(0, 0, 255, 51)};
  struct Case
  {
    signed char type;
    std::string paint;
  };
  const Case cases[] = {
      // From the first stop's colour to the last one's; the middle stop is
      // not used.
      {NSVG_PAINT_LINEAR_GRADIENT, "nvgFillPaint(10, 5, 10, 45, 1, 0, 0, 1, 0, 0, 1, 0.2, \"linear\")"},
      // Centred on the start, radii 0 and 160 whatever the gradient says.
      {NSVG_PAINT_RADIAL_GRADIENT, "nvgFillPaint(10, 5, 0, 160, 1, 0, 0, 1, 0, 0, 1, 0.2, \"radial\")"},
  };
  for (const Case& k : cases)
  {
    TestImage t;
    t.addSquare(t.addShape(gradientPaint(k.type, t.addGradient(xform, stops))), 20, 20, 10);
    Canvas c(40, 40, true);
    bl::nvgDrawSVG(c.vg(), t.image(), nullptr, true);
    const Calls calls = c.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[calls.size() - 3], k.paint);
    EXPECT_EQ(calls[calls.size() - 2], "nvgFill()");
  }
}

TEST(KTDrawContext, SVGRecordsThatCannotBeDrawnAsTheySay)
{
  TestImage t;
  // A gradient without stops has no colours: the shape is not filled.
  t.addSquare(t.addShape(gradientPaint(NSVG_PAINT_LINEAR_GRADIENT, t.addGradient({1, 0, 0, 1, 0, 0}, {}))), 5, 5, 2);
  // A paint of another kind fills with whatever paint is current.
  NSVGpaint other{};
  other.type = 7;
  t.addSquare(t.addShape(other), 5, 5, 2);
  // Paths whose points do not make whole curves draw the curves they have
  // and read nothing past their points; a path without points draws nothing.
  NSVGshape& broken = t.addShape(colorPaint(packed(0, 0, 0, 255)));
  std::vector<float> five = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  std::vector<float> three = {0, 0, 1, 1, 2, 2};
  std::vector<float> none;
  t.addPath(broken, five, true);
  t.addPath(broken, three, false);
  t.addPath(broken, none, false);

  Canvas c(40, 40, true);
  bl::nvgDrawSVG(c.vg(), t.image(), bl::SVGPathWindings(t.image()), nullptr, false);
  // Both squares: begun, drawn as four curves, closed and solid.
  const Calls square = {"nvgSave()",
                        "nvgBeginPath()",
                        "nvgMoveTo(3, 3)",
                        "nvgBezierTo(3, 3, 7, 3, 7, 3)",
                        "nvgBezierTo(7, 3, 7, 7, 7, 7)",
                        "nvgBezierTo(7, 7, 3, 7, 3, 7)",
                        "nvgBezierTo(3, 7, 3, 3, 3, 3)",
                        "nvgClosePath()",
                        "nvgPathWinding(1)"};
  Calls expected = square;
  expected.push_back("nvgRestore()");
  expected.insert(expected.end(), square.begin(), square.end());
  for (const char* call : {"nvgFill()", "nvgRestore()", "nvgSave()", "nvgBeginPath()", "nvgMoveTo(0, 0)",
                           "nvgBezierTo(1, 1, 2, 2, 3, 3)", "nvgClosePath()", "nvgPathWinding(1)", "nvgMoveTo(0, 0)",
                           "nvgPathWinding(1)", "nvgFillColor(0, 0, 0, 1)", "nvgFill()", "nvgRestore()"})
    expected.push_back(call);
  EXPECT_EQ(c.calls(), expected);

  // Nothing to draw.
  bl::nvgDrawSVG(c.vg(), nullptr, nullptr, false);
  const NSVGimage empty{10, 10, nullptr};
  bl::nvgDrawSVG(c.vg(), &empty, nullptr, false);
  EXPECT_EQ(c.calls().size(), expected.size());
  EXPECT_EQ(bl::SVGPathWindings(nullptr).size(), 0u);
}

TEST(KTDrawContext, SVGIconPixels)
{
  // A ring and, beside it, a square inside two others, parsed from text and
  // drawn by cairo at twice the size.
  char text[] =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
      "<path fill='#ff0000' d='M2 2 H18 V18 H2 Z M6 6 H14 V14 H6 Z'/>"
      "<path fill='#0000ff' d='M22 2 H38 V18 H22 Z M24 4 H36 V16 H24 Z M27 7 H33 V13 H27 Z'/>"
      "</svg>";
  NSVGimage* image = nsvgParse(text, "px", 96);
  ASSERT_NE(image, nullptr);
  const bl::SVGPathWindings windings(image);

  Canvas c(80, 40, false);
  nvgScale(c.vg(), 2, 2);
  bl::nvgDrawSVG(c.vg(), image, windings, nullptr, true);
  EXPECT_EQ(c.pixel(8, 20), (std::vector<int>{255, 0, 0, 255}));   // the ring's body
  EXPECT_EQ(c.pixel(20, 20), (std::vector<int>{0, 0, 0, 0}));      // its hole
  EXPECT_EQ(c.pixel(46, 20), (std::vector<int>{0, 0, 255, 255}));  // the outer square
  EXPECT_EQ(c.pixel(51, 20), (std::vector<int>{0, 0, 0, 0}));      // the hole in it
  EXPECT_EQ(c.pixel(60, 20), (std::vector<int>{0, 0, 255, 255}));  // solid again inside the hole

  // A tint recolours every fill, keeping the holes.
  Canvas tinted(80, 40, false);
  nvgScale(tinted.vg(), 2, 2);
  const NVGcolor green = nvgRGBAf(0, 1, 0, 1);
  bl::nvgDrawSVG(tinted.vg(), image, windings, &green, true);
  EXPECT_EQ(tinted.pixel(8, 20), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(tinted.pixel(20, 20), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(tinted.pixel(60, 20), (std::vector<int>{0, 255, 0, 255}));
  nsvgDelete(image);
}

TEST(KTDrawContext, FloatNearby)
{
  const Rect anchor(40, 40, 20, 10);
  const Rect container(0, 0, 100, 100);
  const Rect size(0, 0, 30, 16);
  struct Case
  {
    const char* side;
    Rect anchor;
    Rect expected;
  };
  const Case cases[] = {
      {"left", anchor, Rect(8, 37, 30, 16)},     // 40 − 2 − 30, 45 − 8
      {"right", anchor, Rect(62, 37, 30, 16)},   //
      {"top", anchor, Rect(35, 22, 30, 16)},     // 50 − 15, 40 − 2 − 16
      {"bottom", anchor, Rect(35, 52, 30, 16)},  //
      {"center", anchor, Rect(35, 42, 30, 16)},  // the container's centre, not the anchor's
      {"middle", anchor, Rect(0, 0, 0, 0)},      // no such side
      // No room on the right: pushed back inside, over the anchor.
      {"right", Rect(80, 40, 10, 10), Rect(70, 37, 30, 16)},
      {"top", Rect(80, 5, 10, 10), Rect(70, 0, 30, 16)},
  };
  for (const Case& k : cases)
    EXPECT_EQ(bl::floatNearby(size, k.anchor, container, 2, bl::Symbol(k.side)), k.expected)
        << k.side << " of " << k.anchor;

  // "center" ignores the anchor.
  EXPECT_EQ(bl::floatNearby(size, Rect(-500, 900, 1, 1), Rect(10, 20, 50, 60), 2, bl::Symbol("center")),
            Rect(20, 42, 30, 16));
}

TEST(KTDrawContext, FloatToSide)
{
  const Rect toPlace(123, 456, 30, 20);
  struct Case
  {
    const char* side;
    Rect anchor;
    float bottomLimit;
    Rect expected;
  };
  // Right limit 200, margin 4. Vertically (Y + 0.5 − h) ÷ 2, unless that
  // comes within 4 of Y.
  const Case cases[] = {
      {"right", Rect(50, 10, 20, 10), 100, Rect(74, 40.25f, 30, 20)},
      {"right", Rect(170, 10, 20, 10), 100, Rect(136, 40.25f, 30, 20)},  // 194 + 30 > 200: flips left
      {"left", Rect(50, 10, 20, 10), 100, Rect(16, 40.25f, 30, 20)},
      {"left", Rect(20, 10, 20, 10), 100, Rect(44, 40.25f, 30, 20)},  // 20 − 4 − 30 < 0: flips right
      {"top", Rect(50, 10, 20, 10), 100, Rect(45, 40.25f, 30, 20)},   // centred on the anchor
      {"right", Rect(50, 10, 20, 10), 20, Rect(74, -4, 30, 20)},      // 0.25 + 20 > 16: up to 20 − 4 − 20
  };
  for (const Case& k : cases)
    EXPECT_EQ(bl::floatToSide(k.anchor, toPlace, 4, 200, k.bottomLimit, bl::Symbol(k.side)), k.expected)
        << k.side << " of " << k.anchor;
}

TEST(KTDrawContext, DrawTextRoundsHalvesAwayFromZero)
{
  Canvas c(40, 40, true);
  c.useEditorFont();
  bl::drawText(c.vg(), Vec2(2.5f, -2.5f), "e\xcc\x81t\xc3\xa9", NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
  bl::drawText(c.vg(), Vec2(-1.4f, 7.5f), "a", NVG_ALIGN_CENTER);
  // The accent composes with its letter.
  const Calls expected = {"nvgTextAlign(9)", "nvgText(3, -3, \"\xc3\xa9t\xc3\xa9\")", "nvgTextAlign(2)",
                          "nvgText(-1, 8, \"a\")"};
  EXPECT_EQ(c.calls(), expected);
}

TEST(KTDrawContext, DrawTextLineToFit)
{
  Canvas c(200, 60, true);
  c.useEditorFont();
  const bl::TextFragment text("Oscillator");
  const int align = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
  auto advanceAt = [&](float size, float spacing) {
    nvgFontSize(c.vg(), size);
    nvgTextLetterSpacing(c.vg(), spacing);
    return nvgTextBounds(c.vg(), 0, 0, text.getText(), nullptr, nullptr);
  };
  const float width21 = advanceAt(21.0f, 2.1f);
  ASSERT_GT(width21, 40.0f);

  struct Case
  {
    float size;
    float maxWidth;
    float drawnSize;
  };
  const Case cases[] = {
      {21.0f, 2.0f * width21, 21.0f},  // fits
      {21.0f, width21, 21.0f},         // just fits
      {21.0f, 0.5f * width21, 10.0f},  // twice as wide: the whole part of 10.5
      {10.5f, 1000.0f, 10.0f},         // a size that fits is truncated too
      {21.0f, 0.1f * width21, 2.0f},   //
  };
  for (const Case& k : cases)
  {
    nvgClearRecordedCalls(c.vg());
    bl::drawTextLineToFit(c.vg(), text, Vec2(100.5f, 30.2f), k.size, 0.1f, k.maxWidth, align);
    const auto sizes = c.argsOf("nvgFontSize");
    const auto spacings = c.argsOf("nvgTextLetterSpacing");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_FLOAT_EQ(sizes[0][0], k.size);
    EXPECT_FLOAT_EQ(sizes[1][0], k.drawnSize) << k.maxWidth;
    // The spacing keeps its ratio to the size.
    EXPECT_FLOAT_EQ(spacings[1][0], k.drawnSize * 0.1f);
    const NVGrecordedCall drawn = c.lastCall("nvgText");
    EXPECT_EQ(drawn.args, (std::vector<double>{101, 30}));
    EXPECT_EQ(drawn.text, "Oscillator");
    // Measured at the size drawn, the line fits.
    EXPECT_LE(advanceAt(k.drawnSize, k.drawnSize * 0.1f), k.maxWidth) << k.maxWidth;
  }
}

TEST(KTDrawContext, DrawTextBoxPlacesTheBlockOfRows)
{
  Canvas c(200, 200, true);
  c.useEditorFont();
  nvgFontSize(c.vg(), 20.0f);
  float ascender = 0, descender = 0, lineHeight = 0;
  nvgTextMetrics(c.vg(), &ascender, &descender, &lineHeight);
  ASSERT_GT(lineHeight, 0.0f);
  const float pitch = 1.25f * lineHeight;

  // A box as wide as the wider of "Alpha Beta" and "Gamma Delta" wraps the
  // four words into those two rows; new lines make rows of their own.
  auto advance = [&](const char* s) { return nvgTextBounds(c.vg(), 0, 0, s, nullptr, nullptr); };
  const float width = std::max(advance("Alpha Beta"), advance("Gamma Delta")) + 1.0f;
  ASSERT_GT(advance("Alpha Beta Gamma"), width);
  const Rect box(10, 20, width, 150);

  struct Case
  {
    const char* text;
    int align;
    float y;
  };
  const Case cases[] = {
      {"Alpha", NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 20.0f},
      {"Alpha", NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 95.0f},
      {"Alpha", NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 170.0f},
      {"Alpha", NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE, 170.0f},
      {"Alpha Beta Gamma Delta", NVG_ALIGN_CENTER | NVG_ALIGN_TOP, 20.0f},
      {"Alpha Beta Gamma Delta", NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE, 95.0f - 0.5f * pitch},
      {"Alpha Beta Gamma Delta", NVG_ALIGN_CENTER | NVG_ALIGN_BOTTOM, 170.0f - pitch},
      {"a\nb\nc\nd\ne", NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 95.0f - 2.0f * pitch},
      {"a\nb\nc\nd\ne", NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM, 170.0f - 4.0f * pitch},
  };
  for (const Case& k : cases)
  {
    nvgClearRecordedCalls(c.vg());
    bl::drawTextBox(c.vg(), box, k.text, k.align);
    const NVGrecordedCall drawn = c.lastCall("nvgTextBox");
    ASSERT_EQ(drawn.args.size(), 3u);
    EXPECT_EQ(drawn.args[0], 10.0);
    EXPECT_NEAR(drawn.args[1], k.y, 1e-3) << k.text << " " << k.align;
    EXPECT_EQ(drawn.args[2], static_cast<double>(width));
    EXPECT_EQ(drawn.text, k.text);
    EXPECT_EQ(c.argsOf("nvgTextLineHeight"), (std::vector<std::vector<double>>{{1.25}}));
  }
}

TEST(KTDrawContext, TextBoxPixelsEndOnTheBoxBottom)
{
  // Three rows aligned to the bottom: the last row's descender lies on the
  // box's bottom edge and the first row starts two pitches above it.
  Canvas c(200, 200, false);
  c.useEditorFont();
  nvgFontSize(c.vg(), 20.0f);
  nvgFillColor(c.vg(), nvgRGBAf(0, 0, 0, 1));
  bl::drawTextBox(c.vg(), Rect(10, 20, 180, 160), "Hg\nHg\nHg", NVG_ALIGN_LEFT | NVG_ALIGN_BOTTOM);
  int lowest = -1;
  int highest = 200;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (c.pixel(x, y)[3] > 128)
      {
        lowest = std::max(lowest, y);
        highest = std::min(highest, y);
      }
  EXPECT_NEAR(lowest, 179, 2);
  float ascender = 0, descender = 0, lineHeight = 0;
  nvgTextMetrics(c.vg(), &ascender, &descender, &lineHeight);
  // The rows' ink spans two pitches of 1.25 line heights and some of a third
  // row, at most from its ascender to its descender.
  EXPECT_GT(lowest - highest, 2.5f * lineHeight);
  EXPECT_LE(lowest - highest, 2.5f * lineHeight + ascender - descender + 1.0f);
}
