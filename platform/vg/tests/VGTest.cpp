#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "VG.h"
#include "VGTestSupport.h"

namespace
{
using vgtest::Canvas;
using vgtest::Rgba;

constexpr float kPi = 3.14159265f;
const NVGcolor kRed = nvgRGBAf(1, 0, 0, 1);
const NVGcolor kBlue = nvgRGBAf(0, 0, 1, 1);

// The canvas's pixels encoded as a PNG file's bytes; empty when writing
// failed.
std::string pngBytes(const Canvas& source)
{
  testsupport::TemporaryFolder folder;
  const auto path = (folder.path() / "picture.png").string();
  if (!nvgWriteScreenPNG(source.ctx(), path.c_str())) return {};
  return testsupport::readFile(path);
}

void expectColor(Rgba got, Rgba want, int tolerance = 2)
{
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

TEST(VGFill, RectCoversItsInsideAndNothingElse)
{
  Canvas c(40, 40);
  c.fillRect(10, 10, 20, 10, kRed);
  expectColor(c.at(10, 10), {255, 0, 0, 255});
  expectColor(c.at(29, 19), {255, 0, 0, 255});
  EXPECT_EQ(c.at(9, 15).a, 0);
  EXPECT_EQ(c.at(30, 15).a, 0);
  EXPECT_EQ(c.at(20, 20).a, 0);
  EXPECT_EQ(c.at(20, 9).a, 0);
}

// Each sub-path is turned to its own winding before the non-zero fill, so
// what makes a hole is nvgPathWinding, not the direction it was drawn in.
TEST(VGFill, WindingDecidesHolesWhateverTheDrawingDirection)
{
  struct Case
  {
    const char* name;
    bool innerDrawnReversed;
    int innerWinding;
    bool holeExpected;
  };
  const Case cases[] = {
      {"solid inner, same direction", false, NVG_SOLID, false},
      {"solid inner, drawn reversed", true, NVG_SOLID, false},
      {"hole inner, same direction", false, NVG_HOLE, true},
      {"hole inner, drawn reversed", true, NVG_HOLE, true},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    Canvas c(40, 40);
    NVGcontext* ctx = c.ctx();
    nvgBeginPath(ctx);
    nvgRect(ctx, 0, 0, 40, 40);
    if (k.innerDrawnReversed)
    {
      nvgMoveTo(ctx, 10, 10);
      nvgLineTo(ctx, 30, 10);
      nvgLineTo(ctx, 30, 30);
      nvgLineTo(ctx, 10, 30);
      nvgClosePath(ctx);
    }
    else
    {
      nvgRect(ctx, 10, 10, 20, 20);
    }
    nvgPathWinding(ctx, k.innerWinding);
    nvgFillColor(ctx, kRed);
    nvgFill(ctx);
    EXPECT_EQ(c.at(20, 20).a, k.holeExpected ? 0 : 255);
    EXPECT_EQ(c.at(5, 5).a, 255);
  }
}

TEST(VGFill, GlobalAlphaMultipliesColourAlpha)
{
  Canvas c(20, 20);
  nvgGlobalAlpha(c.ctx(), 0.5f);
  c.fillRect(0, 0, 20, 20, nvgRGBAf(0, 0, 1, 0.5f));
  // 0.5 x 0.5 of 255.
  expectColor(c.at(10, 10), {0, 0, 255, 64}, 3);
}

TEST(VGFill, GradientsKeepTheirEndColoursBeyondTheirEnds)
{
  Canvas c(100, 20);
  NVGcontext* ctx = c.ctx();
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 100, 20);
  nvgFillPaint(ctx, nvgLinearGradient(ctx, 20, 0, 80, 0, kRed, kBlue));
  nvgFill(ctx);
  expectColor(c.at(2, 10), {255, 0, 0, 255});
  expectColor(c.at(20, 10), {255, 0, 0, 255}, 6);
  expectColor(c.at(97, 10), {0, 0, 255, 255});
  const Rgba mid = c.at(50, 10);
  EXPECT_NEAR(mid.r, 127, 8);
  EXPECT_NEAR(mid.b, 127, 8);

  Canvas r(100, 100);
  ctx = r.ctx();
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 100, 100);
  nvgFillPaint(ctx, nvgRadialGradient(ctx, 50, 50, 10, 30, kRed, kBlue));
  nvgFill(ctx);
  expectColor(r.at(50, 50), {255, 0, 0, 255});
  expectColor(r.at(55, 50), {255, 0, 0, 255});
  expectColor(r.at(95, 50), {0, 0, 255, 255});
  expectColor(r.at(2, 2), {0, 0, 255, 255});
  EXPECT_NEAR(r.at(70, 50).r, 127, 10);
}

// A paint is read in the user space current when nvgFillPaint is called:
// moving the transform afterwards moves the shape, not the gradient.
TEST(VGFill, PaintStaysInTheUserSpaceItWasSetIn)
{
  Canvas c(100, 10);
  NVGcontext* ctx = c.ctx();
  nvgFillPaint(ctx, nvgLinearGradient(ctx, 0, 0, 10, 0, kRed, kBlue));
  nvgTranslate(ctx, 50, 0);
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 10, 10);
  nvgFill(ctx);
  expectColor(c.at(52, 5), {0, 0, 255, 255});  // beyond the gradient's end at x = 10

  Canvas d(100, 10);
  ctx = d.ctx();
  nvgTranslate(ctx, 50, 0);
  nvgFillPaint(ctx, nvgLinearGradient(ctx, 0, 0, 10, 0, kRed, kBlue));
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 10, 10);
  nvgFill(ctx);
  expectColor(d.at(50, 5), {255, 0, 0, 255}, 30);
  expectColor(d.at(59, 5), {0, 0, 255, 255}, 30);
}

// The 64 x 48 screen filled with a background, then the scissor of the
// drawing under test.
void paintUnder(NVGcontext* vg, NVGcolor background, const float (&scissor)[4])
{
  nvgResetScissor(vg);
  nvgBeginPath(vg);
  nvgRect(vg, 0, 0, 64, 48);
  nvgFillColor(vg, background);
  nvgFill(vg);
  nvgScissor(vg, scissor[0], scissor[1], scissor[2], scissor[3]);
}

// A shape drawn again with the same geometry reuses its coverage: whatever
// it is drawn over, in whatever colour, under whichever scissor, the pixels
// must be those of a context drawing it for the first time.
TEST(VGFill, ShapesDrawnAgainGiveTheBitsOfAFirstDrawing)
{
  struct Draw
  {
    int shape;
    float scissor[4];
    NVGcolor background, color;
  };
  const NVGcolor faint = nvgRGBAf(0.2f, 0.6f, 0.3f, 0.35f);
  const NVGcolor grey = nvgRGBAf(0.5f, 0.5f, 0.5f, 1);
  const NVGcolor amber = nvgRGBAf(0.9f, 0.7f, 0.1f, 1);
  const Draw draws[] = {
      {0, {0, 0, 64, 48}, grey, kRed},         {0, {0, 0, 64, 48}, grey, kRed},
      {0, {0, 0, 64, 48}, kBlue, faint},       {0, {0, 0, 64, 48}, amber, kRed},
      {0, {10, 8, 30, 20}, grey, kRed},        {0, {10.5f, 8.25f, 30, 20}, grey, kRed},
      {0, {10.5f, 8.25f, 30, 20}, grey, kRed}, {0, {10.5f, 8.25f, 30, 20}, kBlue, faint},
      {1, {0, 0, 64, 48}, grey, faint},        {1, {0, 0, 64, 48}, grey, kRed},
      {1, {0, 0, 64, 48}, kBlue, kRed},        {2, {0, 0, 64, 48}, grey, kRed},
      {2, {0, 0, 64, 48}, amber, faint},       {2, {0, 0, 64, 48}, grey, kBlue},
      {0, {0, 0, 64, 48}, kBlue, faint},
  };
  auto draw = [](NVGcontext* vg, const Draw& d) {
    paintUnder(vg, d.background, d.scissor);
    nvgBeginPath(vg);
    if (d.shape == 0)
    {
      // A dial's thin rim.
      nvgArc(vg, 31.3f, 24.6f, 17.5f, 0.75f * kPi, 2 * kPi, NVG_CW);
      nvgStrokeWidth(vg, 1);
      nvgStrokeColor(vg, d.color);
      nvgStroke(vg);
    }
    else if (d.shape == 1)
    {
      nvgCircle(vg, 30.2f, 22.7f, 15.3f);
      nvgFillColor(vg, d.color);
      nvgFill(vg);
    }
    else
    {
      nvgMoveTo(vg, 3.5f, 40.2f);
      for (int i = 1; i < 30; ++i) nvgLineTo(vg, 3.5f + 2.0f * i, 24 + 15 * std::sin(0.7f * i));
      nvgStrokeWidth(vg, 1.5f);
      nvgStrokeColor(vg, d.color);
      nvgStroke(vg);
    }
  };
  Canvas again(64, 48);
  for (std::size_t i = 0; i < std::size(draws); ++i)
  {
    draw(again.ctx(), draws[i]);
    Canvas first(64, 48);
    draw(first.ctx(), draws[i]);
    EXPECT_EQ(again.bytes(), first.bytes()) << "draw " << i;
  }
}

// A picture filling whole pixels is kept once drawn twice and copied from
// then on (the editor's background under every redrawn group); whatever was
// under it, under whichever scissor, alpha and pattern placement, the pixels
// must be those of a context drawing it for the first time.
TEST(VGFill, PictureFillsDrawnAgainGiveTheBitsOfAFirstDrawing)
{
  // Two 12 x 9 pictures: one opaque, one with translucent corners.
  Canvas opaqueSource(12, 9), translucentSource(12, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
    {
      const NVGcolor c = nvgRGBAf(x / 11.0f, y / 8.0f, (x + y) % 3 / 2.0f, 1);
      opaqueSource.fillRect(static_cast<float>(x), static_cast<float>(y), 1, 1, c);
      translucentSource.fillRect(static_cast<float>(x), static_cast<float>(y), 1, 1,
                                 nvgRGBAf(c.r, c.g, c.b, (x < 3 && y < 3) ? 0.4f : 1.0f));
    }
  const std::string pictures[] = {pngBytes(opaqueSource), pngBytes(translucentSource)};
  ASSERT_FALSE(pictures[0].empty());
  ASSERT_FALSE(pictures[1].empty());

  struct Draw
  {
    int picture;
    float rect[4], scissor[4];
    float patternX, alpha;
    NVGcolor background;
  };
  const NVGcolor grey = nvgRGBAf(0.5f, 0.5f, 0.5f, 1);
  const NVGcolor amber = nvgRGBAf(0.9f, 0.7f, 0.1f, 1);
  constexpr float kWhole[4] = {0, 0, 64, 48};
  const Draw same = {0, {4, 4, 40, 30}, {0, 0, 64, 48}, -5, 1, grey};
  const auto with = [&](auto change) {
    Draw d = same;
    change(d);
    return d;
  };
  const Draw draws[] = {
      same,
      same,
      same,
      with([&](Draw& d) { d.background = kBlue; }),
      // Whole-pixel scissors, one of them cutting the rectangle.
      with([&](Draw& d) { std::copy(kWhole, kWhole + 4, d.rect); }),
      with([&](Draw& d) { std::copy(kWhole, kWhole + 4, d.rect); }),
      with([&](Draw& d) { std::copy(kWhole, kWhole + 4, d.rect); }),
      with([&](Draw& d) { d.scissor[0] = 10; }),
      with([&](Draw& d) { d.scissor[0] = 10; }),
      with([&](Draw& d) { d.scissor[0] = 10; }),
      with([&](Draw& d) { d.scissor[0] = 10.5f; }),
      with([&](Draw& d) { d.scissor[0] = 10.5f; }),
      with([&](Draw& d) { d.scissor[0] = 10.5f; }),
      with([&](Draw& d) {
        d.scissor[0] = 10.5f;
        d.background = amber;
      }),
      // A rectangle off the pixel grid, a moved pattern, a fainter fill.
      with([&](Draw& d) { d.rect[1] = 4.5f; }),
      with([&](Draw& d) { d.rect[1] = 4.5f; }),
      with([&](Draw& d) { d.rect[1] = 4.5f; }),
      with([&](Draw& d) {
        d.rect[1] = 4.5f;
        d.background = kBlue;
      }),
      with([&](Draw& d) { d.patternX = -4.5f; }),
      with([&](Draw& d) { d.alpha = 0.5f; }),
      with([&](Draw& d) { d.alpha = 0.5f; }),
      with([&](Draw& d) { d.alpha = 0.5f; }),
      with([&](Draw& d) {
        d.alpha = 0.5f;
        d.background = kBlue;
      }),
      // A translucent picture shows what was under it.
      with([&](Draw& d) { d.picture = 1; }),
      with([&](Draw& d) { d.picture = 1; }),
      with([&](Draw& d) { d.picture = 1; }),
      with([&](Draw& d) {
        d.picture = 1;
        d.background = kBlue;
      }),
      same,
  };
  auto draw = [&](NVGcontext* vg, int(&images)[2], const Draw& d) {
    for (int i = 0; i < 2; ++i)
      if (!images[i])
        images[i] = nvgCreateImageMem(vg, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(pictures[i].data())),
                                      static_cast<int>(pictures[i].size()));
    nvgSave(vg);
    paintUnder(vg, d.background, d.scissor);
    nvgGlobalAlpha(vg, d.alpha);
    nvgBeginPath(vg);
    nvgRect(vg, d.rect[0], d.rect[1], d.rect[2], d.rect[3]);
    nvgFillPaint(vg, nvgImagePattern(vg, d.patternX, -5, 74, 58, 0, images[d.picture], 1));
    nvgFill(vg);
    nvgRestore(vg);
  };
  Canvas again(64, 48);
  int againImages[2] = {0, 0};
  for (std::size_t i = 0; i < std::size(draws); ++i)
  {
    draw(again.ctx(), againImages, draws[i]);
    Canvas first(64, 48);
    int firstImages[2] = {0, 0};
    draw(first.ctx(), firstImages, draws[i]);
    EXPECT_TRUE(again.bytes() == first.bytes()) << "draw " << i;
  }
}

// What a context holds before a cut drawing: stripes of opaque and
// translucent colours over grey, so that a pixel written by mistake shows.
void paintPrevious(NVGcontext* vg)
{
  nvgResetScissor(vg);
  nvgBeginPath(vg);
  nvgRect(vg, 0, 0, 64, 48);
  nvgFillColor(vg, nvgRGBAf(0.5f, 0.5f, 0.5f, 1));
  nvgFill(vg);
  for (int i = 0; i < 8; ++i)
  {
    nvgBeginPath(vg);
    nvgRect(vg, 8.0f * i, 0, 8, 48);
    nvgFillColor(vg, nvgRGBAf(0.1f * i, 0.9f - 0.1f * i, 0.5f, i % 2 ? 1.0f : 0.6f));
    nvgFill(vg);
  }
}

// Pixels of two screens that differ where they should be the same: inside
// the box those of `inside`, outside those of `outside`.
int differences(const std::string& got, const std::string& inside, const std::string& outside, const int (&box)[4])
{
  int count = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
    {
      const bool in = x >= box[0] && x < box[2] && y >= box[1] && y < box[3];
      const std::size_t at = static_cast<std::size_t>(y) * 64 * 4 + static_cast<std::size_t>(x) * 4;
      if (got.compare(at, 4, in ? inside : outside, at, 4) != 0) ++count;
    }
  return count;
}

// A write box cuts what is drawn to whole pixels without changing any of
// them: every pixel inside is the uncut drawing's, every pixel outside what
// was there, on a shape's first drawing and when its coverage or pixels are
// kept and put back; and a shape kept while cut is whole when drawn uncut.
TEST(VGWriteBox, CutsEveryKindOfDrawingAndKeepsEveryPixelInside)
{
  Canvas source(12, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      source.fillRect(static_cast<float>(x), static_cast<float>(y), 1, 1,
                      nvgRGBAf(x / 11.0f, y / 8.0f, (x + y) % 3 / 2.0f, 1));
  const std::string picture = pngBytes(source);
  ASSERT_FALSE(picture.empty());

  // A widget's scissor, off the pixel grid as at a fractional scale.
  const float widget[4] = {5.5f, 4.25f, 52.5f, 38.5f};
  const auto scissored = [&](NVGcontext* vg) { nvgScissor(vg, widget[0], widget[1], widget[2], widget[3]); };
  const NVGcolor faint = nvgRGBAf(0.2f, 0.6f, 0.3f, 0.45f);
  struct Shape
  {
    const char* name;
    void (*draw)(NVGcontext*, int image, const NVGcolor& faint);
    bool wholePixelScissor;
  };
  const Shape shapes[] = {
      {"polygon",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgMoveTo(vg, 7.3f, 40.1f);
         nvgLineTo(vg, 31.7f, 3.2f);
         nvgLineTo(vg, 58.9f, 37.6f);
         nvgLineTo(vg, 29.4f, 29.9f);
         nvgClosePath(vg);
         nvgFillColor(vg, c);
         nvgFill(vg);
       },
       false},
      {"circle",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgCircle(vg, 30.2f, 22.7f, 16.3f);
         nvgFillColor(vg, c);
         nvgFill(vg);
       },
       false},
      {"Bezier stroke",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgMoveTo(vg, 4.2f, 30.3f);
         nvgBezierTo(vg, 20.1f, -5.5f, 40.7f, 60.2f, 60.3f, 12.9f);
         nvgStrokeWidth(vg, 2.6f);
         nvgStrokeColor(vg, c);
         nvgStroke(vg);
       },
       false},
      {"arcs",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgArc(vg, 31.3f, 24.6f, 15.5f, 0.75f * kPi, 2.25f * kPi, NVG_CW);
         nvgMoveTo(vg, 31.3f + 11.0f, 24.6f);
         nvgArc(vg, 31.3f, 24.6f, 11.0f, 0, 1.5f * kPi, NVG_CW);
         nvgStrokeWidth(vg, 3.2f);
         nvgStrokeColor(vg, c);
         nvgStroke(vg);
       },
       false},
      {"thin stroke",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgMoveTo(vg, 3.5f, 40.2f);
         for (int i = 1; i < 30; ++i) nvgLineTo(vg, 3.5f + 2.0f * i, 24 + 15 * std::sin(0.7f * i));
         nvgStrokeWidth(vg, 0.7f);
         nvgStrokeColor(vg, c);
         nvgStroke(vg);
       },
       false},
      {"round caps",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgMoveTo(vg, 8.3f, 9.1f);
         nvgLineTo(vg, 55.2f, 40.4f);
         nvgLineCap(vg, NVG_ROUND);
         nvgStrokeWidth(vg, 5.3f);
         nvgStrokeColor(vg, c);
         nvgStroke(vg);
       },
       false},
      {"gradient",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgBeginPath(vg);
         nvgRoundedRect(vg, 6.4f, 5.7f, 50.3f, 35.1f, 6.2f);
         nvgFillPaint(vg, nvgLinearGradient(vg, 6, 5, 50, 40, c, nvgRGBAf(0.9f, 0.2f, 0.1f, 0.8f)));
         nvgFill(vg);
       },
       false},
      {"text",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgFontFaceId(vg, 0);
         nvgFontSize(vg, 19.3f);
         nvgFillColor(vg, c);
         nvgText(vg, 4.6f, 30.2f, "Waveg 0.73", nullptr);
       },
       false},
      {"turned scissor",
       [](NVGcontext* vg, int, const NVGcolor& c) {
         nvgTranslate(vg, 32, 24);
         nvgRotate(vg, 0.4f);
         nvgIntersectScissor(vg, -22.5f, -12.5f, 45, 25);
         nvgBeginPath(vg);
         nvgCircle(vg, 0.3f, 0.2f, 19.1f);
         nvgFillColor(vg, c);
         nvgFill(vg);
       },
       false},
      {"picture",
       [](NVGcontext* vg, int image, const NVGcolor&) {
         nvgBeginPath(vg);
         nvgRect(vg, 4, 4, 52, 38);
         nvgFillPaint(vg, nvgImagePattern(vg, -5, -5, 74, 58, 0, image, 1));
         nvgFill(vg);
       },
       true},
      {"faded picture",
       [](NVGcontext* vg, int image, const NVGcolor&) {
         nvgBeginPath(vg);
         nvgRect(vg, 4.5f, 4, 52, 38);
         nvgFillPaint(vg, nvgImagePattern(vg, -5.5f, -5, 74, 58, 0.1f, image, 0.6f));
         nvgFill(vg);
       },
       false},
  };
  // Cuts on each side, and on all four.
  const int boxes[][4] = {{23, 0, 64, 48}, {0, 19, 64, 48}, {0, 0, 29, 48}, {0, 0, 64, 27}, {17, 13, 41, 33}};

  struct Screen
  {
    Canvas canvas{64, 48};
    int image{0};
    explicit Screen(const std::string& picture)
    {
      vgtest::loadEditorFonts(canvas.ctx());
      image = nvgCreateImageMem(canvas.ctx(), 0, reinterpret_cast<const unsigned char*>(picture.data()),
                                static_cast<int>(picture.size()));
      paintPrevious(canvas.ctx());
    }
  };
  for (const Shape& shape : shapes)
    for (const auto& box : boxes)
    {
      SCOPED_TRACE(::testing::Message() << shape.name << " cut to " << box[0] << ", " << box[1] << ", " << box[2]
                                        << ", " << box[3]);
      const auto draw = [&](Screen& s) {
        NVGcontext* vg = s.canvas.ctx();
        nvgSave(vg);
        if (shape.wholePixelScissor)
          nvgScissor(vg, 2, 3, 57, 40);
        else
          scissored(vg);
        shape.draw(vg, s.image, faint);
        nvgRestore(vg);
      };
      Screen whole(picture), cut(picture);
      const std::string previous = cut.canvas.bytes();
      std::vector<std::string> uncut;
      for (int k = 0; k < 4; ++k)
      {
        draw(whole);
        uncut.push_back(whole.canvas.bytes());
      }
      ASSERT_TRUE(uncut[0] != previous);
      NVGcontext* vg = cut.canvas.ctx();
      nvgPushWriteBox(vg, float(box[0]), float(box[1]), float(box[2] - box[0]), float(box[3] - box[1]));
      int got[4] = {};
      ASSERT_TRUE(nvgCurrentWriteBox(vg, got));
      EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(box, box + 4));
      for (int k = 0; k < 3; ++k)
      {
        draw(cut);
        EXPECT_EQ(differences(cut.canvas.bytes(), uncut[k], previous, box), 0) << "drawing " << k + 1;
      }
      nvgPopWriteBox(vg);
      EXPECT_FALSE(nvgCurrentWriteBox(vg, got));
      draw(cut);
      EXPECT_EQ(differences(cut.canvas.bytes(), uncut[3], uncut[0], box), 0) << "drawn uncut after";

      // Drawn whole over the same pixels until kept, then cut over them:
      // what was kept whole must not come back outside the box.
      for (int k = 0; k < 2; ++k)
      {
        paintPrevious(vg);
        draw(cut);
      }
      paintPrevious(vg);
      nvgPushWriteBox(vg, float(box[0]), float(box[1]), float(box[2] - box[0]), float(box[3] - box[1]));
      draw(cut);
      nvgPopWriteBox(vg);
      EXPECT_EQ(differences(cut.canvas.bytes(), uncut[0], previous, box), 0) << "cut after kept whole";
    }
}

// The rasterizer's sums along a row start at the scissor's left edge and
// its rows at the top one: a write box must not move them, or shapes come
// out a little different along the cut in a few pixels of many shapes.
TEST(VGWriteBox, ManyShapesCutOnTheLeftAndTopKeepEveryPixel)
{
  Canvas whole(64, 48), cut(64, 48);
  const int box[4] = {21, 17, 64, 48};
  std::uint32_t seed = 12345;
  const auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  int differing = 0;
  for (int i = 0; i < 1000; ++i)
  {
    const float points[8] = {next(2, 62), next(2, 46), next(2, 62), next(2, 46),
                             next(2, 62), next(2, 46), next(2, 62), next(2, 46)};
    const NVGcolor color = nvgRGBAf(next(0, 1), next(0, 1), next(0, 1), next(0.2f, 1));
    const float width = next(0.5f, 4);
    const bool stroke = i % 2;
    const auto draw = [&](NVGcontext* vg) {
      nvgScissor(vg, 3.5f, 2.25f, 58, 44);
      nvgBeginPath(vg);
      nvgMoveTo(vg, points[0], points[1]);
      nvgBezierTo(vg, points[2], points[3], points[4], points[5], points[6], points[7]);
      if (stroke)
      {
        nvgStrokeWidth(vg, width);
        nvgStrokeColor(vg, color);
        nvgStroke(vg);
      }
      else
      {
        nvgLineTo(vg, points[0] + 7, points[1] + 5);
        nvgFillColor(vg, color);
        nvgFill(vg);
      }
    };
    nvgPopWriteBox(cut.ctx());
    paintPrevious(cut.ctx());
    const std::string previous = cut.bytes();
    nvgPushWriteBox(cut.ctx(), float(box[0]), float(box[1]), float(box[2] - box[0]), float(box[3] - box[1]));
    draw(cut.ctx());
    paintPrevious(whole.ctx());
    draw(whole.ctx());
    differing += differences(cut.bytes(), whole.bytes(), previous, box);
  }
  EXPECT_EQ(differing, 0);
}

// Write boxes nest as they narrow, apply to the target they were pushed on
// alone, and are gone at the next frame.
TEST(VGWriteBox, NestsAndAppliesToItsOwnTarget)
{
  Canvas c(64, 48);
  NVGcontext* vg = c.ctx();
  int box[4] = {};
  const auto current = [&] {
    return nvgCurrentWriteBox(vg, box) ? std::vector<int>(box, box + 4) : std::vector<int>{};
  };
  EXPECT_EQ(current(), std::vector<int>{});
  nvgTranslate(vg, 0.5f, 0);
  nvgPushWriteBox(vg, 9.6f, -5, 100, 20.7f);  // pixel centres inside; within the screen
  EXPECT_EQ(current(), std::vector<int>({10, 0, 64, 16}));
  nvgResetTransform(vg);
  nvgPushWriteBox(vg, 30, 8, 60, 30);
  EXPECT_EQ(current(), std::vector<int>({30, 8, 64, 16}));
  nvgPushWriteBox(vg, 0, 20, 5, 5);
  EXPECT_EQ(current(), std::vector<int>({30, 20, 30, 20}));
  c.fillRect(0, 0, 64, 48, kRed);
  EXPECT_TRUE(c.ink(1).empty());
  nvgPopWriteBox(vg);
  EXPECT_EQ(current(), std::vector<int>({30, 8, 64, 16}));

  MNVGframebuffer* fb = mnvgCreateFramebuffer(vg, 16, 16, 0);
  ASSERT_NE(fb, nullptr);
  mnvgBindFramebuffer(fb);
  EXPECT_EQ(current(), std::vector<int>{});
  c.fillRect(0, 0, 16, 16, kBlue);
  expectColor(vgtest::pixelOf(nvgImageData(vg, fb->image), 0, 0), {0, 0, 255, 255});
  mnvgBindFramebuffer(nullptr);
  EXPECT_EQ(current(), std::vector<int>({30, 8, 64, 16}));
  c.fillRect(0, 0, 64, 48, kRed);
  const vgtest::InkBox ink = c.ink();
  EXPECT_EQ(std::vector<int>({ink.left, ink.top, ink.right, ink.bottom}), std::vector<int>({30, 8, 63, 15}));
  mnvgDeleteFramebuffer(fb);

  nvgBeginFrame(vg, 64, 48, 1);
  EXPECT_EQ(current(), std::vector<int>{});
  nvgPopWriteBox(vg);
  EXPECT_EQ(current(), std::vector<int>{});
}

TEST(VGScissor, ReplaceIntersectResetAndRestore)
{
  struct Case
  {
    const char* name;
    void (*apply)(NVGcontext*);
    bool leftQuarter, middle, rightQuarter;
  };
  const Case cases[] = {
      {"scissor", [](NVGcontext* c) { nvgScissor(c, 0, 0, 60, 10); }, true, true, false},
      {"intersect", [](NVGcontext* c) { nvgScissor(c, 0, 0, 60, 10), nvgIntersectScissor(c, 40, 0, 60, 10); }, false,
       true, false},
      {"scissor replaces", [](NVGcontext* c) { nvgScissor(c, 0, 0, 30, 10), nvgScissor(c, 70, 0, 30, 10); }, false,
       false, true},
      {"reset", [](NVGcontext* c) { nvgScissor(c, 0, 0, 10, 10), nvgResetScissor(c); }, true, true, true},
      {"restored", [](NVGcontext* c) { nvgSave(c), nvgScissor(c, 0, 0, 10, 10), nvgRestore(c); }, true, true, true},
      {"kept across save",
       [](NVGcontext* c) { nvgScissor(c, 40, 0, 20, 10), nvgSave(c), nvgResetScissor(c), nvgRestore(c); }, false, true,
       false},
      {"in the transform of the call",
       [](NVGcontext* c) { nvgTranslate(c, 70, 0), nvgScissor(c, 0, 0, 30, 10), nvgResetTransform(c); }, false, false,
       true},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    Canvas c(100, 10);
    k.apply(c.ctx());
    c.fillRect(0, 0, 100, 10, kRed);
    EXPECT_EQ(c.at(20, 5).a, k.leftQuarter ? 255 : 0);
    EXPECT_EQ(c.at(50, 5).a, k.middle ? 255 : 0);
    EXPECT_EQ(c.at(80, 5).a, k.rightQuarter ? 255 : 0);
  }
}

TEST(VGTargetRegion, TheScissorsPixelsRoundedOutAndHeldToTheTarget)
{
  struct Case
  {
    const char* name;
    void (*apply)(NVGcontext*);
    int x, y, width, height;  // width 0: no region
  };
  const Case cases[] = {
      {"no scissor: the whole target", [](NVGcontext*) {}, 0, 0, 100, 40},
      {"whole pixels", [](NVGcontext* c) { nvgScissor(c, 10, 5, 20, 10); }, 10, 5, 20, 10},
      {"parts of pixels rounded out", [](NVGcontext* c) { nvgScissor(c, 10.5f, 5.25f, 20, 10); }, 10, 5, 21, 11},
      {"held to the target", [](NVGcontext* c) { nvgScissor(c, -5, 30, 200, 50); }, 0, 30, 100, 10},
      {"translated", [](NVGcontext* c) { nvgTranslate(c, 3, 4), nvgScissor(c, 0, 0, 5, 5); }, 3, 4, 5, 5},
      {"off the target", [](NVGcontext* c) { nvgScissor(c, 200, 0, 5, 5); }, 0, 0, 0, 0},
      {"scaled", [](NVGcontext* c) { nvgScale(c, 2, 2); }, 0, 0, 0, 0},
      {"a turned scissor", [](NVGcontext* c) { nvgRotate(c, 0.3f), nvgScissor(c, 0, 0, 5, 5), nvgResetTransform(c); },
       0, 0, 0, 0},
      {"held to the write box", [](NVGcontext* c) { nvgScissor(c, 10, 5, 20, 10), nvgPushWriteBox(c, 15, 0, 50, 8); },
       15, 5, 15, 3},
      {"a write box apart from the scissor",
       [](NVGcontext* c) { nvgScissor(c, 10, 5, 20, 10), nvgPushWriteBox(c, 50, 0, 10, 10); }, 0, 0, 0, 0},
      {"a write box popped", [](NVGcontext* c) { nvgPushWriteBox(c, 50, 0, 10, 10), nvgPopWriteBox(c); }, 0, 0, 100,
       40},
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    Canvas c(100, 40);
    k.apply(c.ctx());
    const NVGtargetRegion r = mnvgTargetRegion(c.ctx());
    EXPECT_EQ(r.width, k.width);
    if (k.width == 0) continue;
    EXPECT_EQ(r.x, k.x);
    EXPECT_EQ(r.y, k.y);
    EXPECT_EQ(r.height, k.height);
    const NVGimageData screen = nvgScreenData(c.ctx());
    EXPECT_EQ(r.pixels, screen.pixels + r.y * screen.stride + r.x * 4);
  }

  // Pixels written there are what later drawing blends over; two contexts
  // alike tell themselves apart.
  Canvas c(100, 40), other(100, 40);
  nvgScissor(c.ctx(), 10, 10, 10, 10);
  const NVGtargetRegion r = mnvgTargetRegion(c.ctx());
  EXPECT_NE(r.target, mnvgTargetRegion(other.ctx()).target);
  for (int y = 0; y < r.height; ++y)
    std::fill_n(reinterpret_cast<std::uint32_t*>(r.pixels + y * r.stride), r.width, 0xff0000ffu);
  mnvgTargetRegionWritten(c.ctx(), r);
  c.fillRect(0, 0, 100, 40, nvgRGBAf(1, 0, 0, 0.5f));
  EXPECT_NEAR(c.at(15, 15).b, 128, 2);
  EXPECT_NEAR(c.at(15, 15).r, 128, 2);
  EXPECT_EQ(c.at(5, 5).a, 0);
}

TEST(VGScissor, ClipsStrokes)
{
  Canvas c(40, 40);
  nvgScissor(c.ctx(), 0, 0, 20, 40);
  c.strokeLine(0, 20, 40, 20, 6, kBlue);
  expectColor(c.at(10, 20), {0, 0, 255, 255});
  EXPECT_EQ(c.at(30, 20).a, 0);
  EXPECT_EQ(c.at(10, 25).a, 0);
}

// A scissor set under a rotation is the rotated rectangle: the corners of
// its axis-aligned bounding box stay clear.
TEST(VGScissor, RotatedScissorIsTheRotatedRectangle)
{
  Canvas c(100, 100);
  NVGcontext* ctx = c.ctx();
  nvgTranslate(ctx, 50, 50);
  nvgRotate(ctx, kPi / 4);
  nvgScissor(ctx, -20, -20, 40, 40);
  nvgResetTransform(ctx);
  c.fillRect(0, 0, 100, 100, kRed);
  EXPECT_EQ(c.at(50, 50).a, 255);
  EXPECT_EQ(c.at(50, 25).a, 255);  // the diamond's top reaches 50 - 28.3
  EXPECT_EQ(c.at(25, 25).a, 0);    // inside the bounding box, outside the diamond
  EXPECT_EQ(c.at(75, 75).a, 0);
}

// Joins other than round and bevel draw as miters: the tip of a right-angle
// corner stroked 10 wide is covered only by a miter.
TEST(VGStroke, UnknownJoinsAreMiters)
{
  struct Case
  {
    int join;
    bool tipCovered;
  };
  for (Case k : {Case{NVG_MITER, true}, Case{0, true}, Case{2, true}, Case{NVG_BEVEL, false}, Case{NVG_ROUND, false}})
  {
    SCOPED_TRACE(k.join);
    Canvas c(60, 60);
    NVGcontext* ctx = c.ctx();
    nvgBeginPath(ctx);
    nvgMoveTo(ctx, 10, 30);
    nvgLineTo(ctx, 30, 30);
    nvgLineTo(ctx, 30, 50);
    nvgStrokeWidth(ctx, 10);
    nvgLineJoin(ctx, k.join);
    nvgStrokeColor(ctx, kRed);
    nvgStroke(ctx);
    EXPECT_EQ(c.at(34, 26).a > 200, k.tipCovered);
    EXPECT_EQ(c.at(25, 30).a, 255);
  }
}

TEST(VGStroke, WidthScalesWithTheTransform)
{
  Canvas c(60, 60);
  nvgScale(c.ctx(), 4, 4);
  c.strokeLine(0, 7.5f, 15, 7.5f, 2, kRed);
  const vgtest::InkBox ink = c.ink();
  EXPECT_EQ(ink.top, 26);  // 4 x (7.5 - 1)
  EXPECT_EQ(ink.bottom, 33);
}

TEST(VGPath, ArcsCirclesAndRoundedRects)
{
  Canvas c(100, 100);
  NVGcontext* ctx = c.ctx();
  // A clockwise half disc from 0 to pi covers the lower half on the screen.
  nvgBeginPath(ctx);
  nvgArc(ctx, 25, 25, 20, 0, kPi, NVG_CW);
  nvgClosePath(ctx);
  nvgFillColor(ctx, kRed);
  nvgFill(ctx);
  EXPECT_EQ(c.at(25, 35).a, 255);
  EXPECT_EQ(c.at(25, 15).a, 0);

  nvgBeginPath(ctx);
  nvgCircle(ctx, 75, 25, 20);
  nvgFill(ctx);
  EXPECT_EQ(c.at(75, 25).a, 255);
  EXPECT_EQ(c.at(75, 6).a, 255);
  EXPECT_EQ(c.at(58, 8).a, 0);  // outside the circle, inside its box

  // A radius beyond half the side is clamped: a 20 x 20 rect with radius 50
  // is a circle of radius 10.
  nvgBeginPath(ctx);
  nvgRoundedRect(ctx, 15, 65, 20, 20, 50);
  nvgFill(ctx);
  EXPECT_EQ(c.at(25, 75).a, 255);
  EXPECT_EQ(c.at(16, 66).a, 0);

  // An arc to a corner rounds it: the corner itself stays clear.
  nvgBeginPath(ctx);
  nvgMoveTo(ctx, 50, 90);
  nvgArcTo(ctx, 90, 90, 90, 50, 20);
  nvgLineTo(ctx, 90, 50);
  nvgStrokeWidth(ctx, 2);
  nvgStrokeColor(ctx, kBlue);
  nvgStroke(ctx);
  EXPECT_EQ(c.at(89, 89).a, 0);
  EXPECT_GT(c.at(60, 90).a, 100);
  EXPECT_GT(c.at(84, 84).a, 100);  // on the rounding, 20 (1 - 1 / sqrt 2) from both sides
}

// A quadratic curve through the transform: its apex at t = 1/2 lies at
// p0/4 + c/2 + p/4, user (20, 20) here, device (50, 30).
TEST(VGPath, QuadraticCurvesKeepTheirShapeUnderATransform)
{
  Canvas c(100, 100);
  NVGcontext* ctx = c.ctx();
  nvgTranslate(ctx, 10, 10);
  nvgScale(ctx, 2, 1);
  nvgBeginPath(ctx);
  nvgMoveTo(ctx, 0, 0);
  nvgQuadTo(ctx, 20, 40, 40, 0);
  nvgClosePath(ctx);
  nvgFillColor(ctx, kRed);
  nvgFill(ctx);
  EXPECT_EQ(c.at(50, 27).a, 255);
  EXPECT_EQ(c.at(50, 33).a, 0);
  // At user x = 6 (t = 0.15) the curve is at y = 80 t (1 - t) = 10.2.
  EXPECT_EQ(c.at(22, 15).a, 255);
  EXPECT_EQ(c.at(22, 25).a, 0);
}

TEST(VGTransform, InverseAndPoint)
{
  const float xform[6] = {2, 0, 0, 4, 10, 20};
  float inverse[6];
  ASSERT_EQ(nvgTransformInverse(inverse, xform), 1);
  float x = 0, y = 0;
  nvgTransformPoint(&x, &y, inverse, 14, 28);
  EXPECT_FLOAT_EQ(x, 2);
  EXPECT_FLOAT_EQ(y, 2);
  const float singular[6] = {1, 2, 2, 4, 0, 0};
  EXPECT_EQ(nvgTransformInverse(inverse, singular), 0);
}

TEST(VGColor, ConversionsAndLerp)
{
  const NVGcolor c = nvgRGBA(255, 0, 51, 255);
  EXPECT_FLOAT_EQ(c.r, 1);
  EXPECT_FLOAT_EQ(c.b, 0.2f);
  const NVGcolor m = nvgLerpRGBA(nvgRGBAf(0, 0, 0, 1), nvgRGBAf(1, 1, 1, 1), 0.25f);
  EXPECT_FLOAT_EQ(m.g, 0.25f);
  EXPECT_FLOAT_EQ(nvgLerpRGBA(nvgRGBAf(0, 0, 0, 1), nvgRGBAf(1, 1, 1, 1), 3).r, 1);
}

// The flow of a frame: widgets draw into a persistent framebuffer, which is
// then drawn to the screen as an image pattern.
TEST(VGFramebuffer, PersistsAndDrawsAsAnImagePattern)
{
  NVGcontext* ctx = nvgCreateCairo(40, 40, NVG_ANTIALIAS);
  MNVGframebuffer* fb = mnvgCreateFramebuffer(ctx, 20, 20, 0);
  ASSERT_NE(fb, nullptr);
  int w = 0, h = 0;
  nvgImageSize(ctx, fb->image, &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 20);

  mnvgBindFramebuffer(fb);
  nvgBeginFrame(ctx, 20, 20, 1);
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 10, 20);
  nvgFillColor(ctx, kRed);
  nvgFill(ctx);
  nvgEndFrame(ctx);
  EXPECT_EQ(nvgScreenData(ctx).pixels[0], 0) << "the screen is not drawn into while a framebuffer is bound";

  for (int frame = 0; frame < 2; ++frame)  // the second frame draws nothing new into the framebuffer
  {
    mnvgBindFramebuffer(fb);
    nvgBeginFrame(ctx, 20, 20, 1);
    nvgEndFrame(ctx);
    mnvgBindFramebuffer(nullptr);
    nvgBeginFrame(ctx, 40, 40, 1);
    nvgSave(ctx);
    nvgResetTransform(ctx);
    nvgBeginPath(ctx);
    nvgRect(ctx, 0, 0, 40, 40);
    nvgFillPaint(ctx, nvgImagePattern(ctx, 0, 0, 40, 40, 0, fb->image, 1));
    nvgFill(ctx);
    nvgRestore(ctx);
    nvgEndFrame(ctx);
    const NVGimageData screen = nvgScreenData(ctx);
    expectColor(vgtest::pixelOf(screen, 5, 30), {255, 0, 0, 255});  // the pattern is scaled by 2
    EXPECT_EQ(vgtest::pixelOf(screen, 30, 30).a, 0);
  }
  mnvgDeleteFramebuffer(fb);
  nvgDelete(ctx);
}

// A framebuffer on the caller's memory (a window's shared image) draws the
// bits its own memory would get, keeps to its rows (bytes between them stay
// as they were) and leaves the memory to the caller; memory it cannot draw on
// gets no framebuffer.
TEST(VGFramebuffer, DrawsIntoTheCallersMemoryAsIntoItsOwn)
{
  constexpr int kW = 23, kH = 17, kStride = 4 * kW + 12;
  NVGcontext* ctx = nvgCreateCairo(kW, kH, NVG_ANTIALIAS);
  std::vector<unsigned char> memory(static_cast<std::size_t>(kStride) * kH, 0xAB);
  for (int y = 0; y < kH; ++y) std::fill_n(memory.begin() + y * kStride, 4 * kW, 0);
  MNVGframebuffer* lent = mnvgCreateFramebufferOnMemory(ctx, memory.data(), kW, kH, kStride);
  MNVGframebuffer* own = mnvgCreateFramebuffer(ctx, kW, kH, 0);
  ASSERT_NE(lent, nullptr);
  for (MNVGframebuffer* fb : {lent, own})
  {
    mnvgBindFramebuffer(fb);
    nvgBeginFrame(ctx, kW, kH, 1);
    nvgBeginPath(ctx);
    nvgCircle(ctx, 11.3f, 8.6f, 7.2f);
    nvgFillColor(ctx, nvgRGBAf(0.2f, 0.6f, 0.3f, 0.7f));
    nvgFill(ctx);
    nvgBeginPath(ctx);
    nvgMoveTo(ctx, 0.5f, 16);
    nvgLineTo(ctx, 22, 1.5f);
    nvgStrokeColor(ctx, kRed);
    nvgStroke(ctx);
    nvgEndFrame(ctx);
    mnvgBindFramebuffer(nullptr);
  }
  const NVGimageData lentData = nvgImageData(ctx, lent->image);
  const NVGimageData ownData = nvgImageData(ctx, own->image);
  EXPECT_EQ(lentData.pixels, memory.data());
  EXPECT_EQ(lentData.stride, kStride);
  int drawn = 0;
  for (int y = 0; y < kH; ++y)
  {
    const unsigned char* row = memory.data() + y * kStride;
    EXPECT_EQ(std::memcmp(row, ownData.pixels + y * ownData.stride, 4 * kW), 0) << "row " << y;
    EXPECT_EQ(std::count(row + 4 * kW, row + kStride, 0xAB), kStride - 4 * kW) << "row " << y;
    drawn += static_cast<int>(std::count_if(row, row + 4 * kW, [](unsigned char b) { return b != 0; }));
  }
  EXPECT_GT(drawn, 0);
  mnvgDeleteFramebuffer(lent);
  mnvgDeleteFramebuffer(own);
  EXPECT_EQ(memory[4 * kW], 0xAB);

  EXPECT_EQ(mnvgCreateFramebufferOnMemory(ctx, nullptr, kW, kH, kStride), nullptr);
  EXPECT_EQ(mnvgCreateFramebufferOnMemory(ctx, memory.data(), kW, kH, 4 * kW - 4), nullptr);
  EXPECT_EQ(mnvgCreateFramebufferOnMemory(ctx, memory.data(), kW, kH, 4 * kW + 2), nullptr);
  EXPECT_EQ(mnvgCreateFramebufferOnMemory(ctx, memory.data(), 0, kH, kStride), nullptr);
  EXPECT_EQ(mnvgCreateFramebufferOnMemory(nullptr, memory.data(), kW, kH, kStride), nullptr);
  nvgDelete(ctx);
}

TEST(VGImage, DecodesFromMemoryAndRefusesGarbage)
{
  // A 2 x 1 PNG written by the screen of another context.
  Canvas source(2, 1);
  source.fillRect(0, 0, 1, 1, kBlue);
  testsupport::TemporaryFolder folder;
  const auto path = (folder.path() / "two.png").string();
  ASSERT_TRUE(nvgWriteScreenPNG(source.ctx(), path.c_str()));
  const std::string png = testsupport::readFile(path);

  Canvas c(4, 4);
  const int image =
      nvgCreateImageMem(c.ctx(), 0, reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  ASSERT_NE(image, 0);
  int w = 0, h = 0;
  nvgImageSize(c.ctx(), image, &w, &h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  expectColor(vgtest::pixelOf(nvgImageData(c.ctx(), image), 0, 0), {0, 0, 255, 255});
  EXPECT_EQ(vgtest::pixelOf(nvgImageData(c.ctx(), image), 1, 0).a, 0);

  // A 1 x 1 GIF whose one pixel is entry 0 of its two-colour table, red:
  // the editor's background pictures are GIFs.
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0xFF, 0,
                               0,   0,   0,   0,   0x21, 0xF9, 4, 0, 0, 0,    0,    0, 0x2C, 0,    0,
                               0,   0,   1,   0,   1,    0,    0, 2, 2, 0x44, 1,    0, 0x3B};
  const int gifImage = nvgCreateImageMem(c.ctx(), 0, gif, sizeof gif);
  ASSERT_NE(gifImage, 0);
  expectColor(vgtest::pixelOf(nvgImageData(c.ctx(), gifImage), 0, 0), {255, 0, 0, 255});

  const unsigned char garbage[] = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
  EXPECT_EQ(nvgCreateImageMem(c.ctx(), 0, garbage, sizeof garbage), 0);
  EXPECT_EQ(nvgCreateImageMem(c.ctx(), 0, reinterpret_cast<const unsigned char*>(png.data()), 20), 0);
  nvgDeleteImage(c.ctx(), image);
  nvgImageSize(c.ctx(), image, &w, &h);
  EXPECT_EQ(w, 0);
}

std::string bigEndian16(unsigned v)
{
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string bigEndian32(unsigned v)
{
  return bigEndian16(v >> 16) + bigEndian16(v & 0xFFFF);
}

// A baseline JPEG of one grey pixel: a quantisation table of ones, and DC
// and AC tables of one one-bit code each (difference 0, end of block).
std::string oneGreyPixelJPEG()
{
  const auto table = [](char classAndId) {
    return "\xFF\xC4" + bigEndian16(20) + classAndId + '\x01' + std::string(15, '\0') + '\0';
  };
  return "\xFF\xD8" + ("\xFF\xDB" + bigEndian16(67) + '\0' + std::string(64, '\x01')) +
         ("\xFF\xC0" + bigEndian16(11) + '\x08' + bigEndian16(1) + bigEndian16(1) + std::string("\x01\x01\x11\0", 4)) +
         table('\x00') + table('\x10') + ("\xFF\xDA" + bigEndian16(8) + std::string("\x01\x01\0\0\x3F\0", 6)) +
         "\x3F\xFF\xD9";
}

// Only the editor's formats are decoded. Each of these is a whole, valid
// one-pixel picture that a decoder built for every format reads; all are
// refused by their first bytes, before any decoder runs.
TEST(VGImage, RefusesEveryFormatButGIFAndPNG)
{
  const struct
  {
    const char* format;
    std::string bytes;
  } cases[] = {
      {"binary PPM", std::string("P6\n1 1\n255\n\xFF\0\0", 14)},
      {"binary PGM", "P5\n1 1\n255\n\x80"},
      {"16-bit PGM", std::string("P5\n1 1\n65535\n\x80\0", 15)},
      {"BMP", "BM" + std::string("\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0", 28) +
                  std::string(24, '\0') + std::string("\0\0\xFF\0", 4)},
      {"TGA", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\0\0\xFF", 21)},
      {"PSD", "8BPS" + bigEndian16(1) + std::string(6, '\0') + bigEndian16(3) + bigEndian32(1) + bigEndian32(1) +
                  bigEndian16(8) + bigEndian16(3) + std::string(14, '\0') + std::string("\xFF\0\0", 3)},
      {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81"},
      {"JPEG", oneGreyPixelJPEG()},
  };
  Canvas c(4, 4);
  for (const auto& picture : cases)
  {
    SCOPED_TRACE(picture.format);
    const auto* bytes = reinterpret_cast<const unsigned char*>(picture.bytes.data());
    const int size = static_cast<int>(picture.bytes.size());
    EXPECT_EQ(nvgCreateImageMem(c.ctx(), 0, bytes, size), 0);
    EXPECT_FALSE(nvgPrepareImageMem(bytes, size));
  }
}

// A PNG file's chunks after its signature, and the file they make again,
// each chunk with its CRC (the zlib polynomial, reflected).
struct PNGChunk
{
  std::string type;
  std::string data;
};

std::vector<PNGChunk> chunksOf(const std::string& png)
{
  std::vector<PNGChunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();)
  {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

std::uint32_t crcOf(const std::string& bytes)
{
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes)
  {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string chunkBytes(const PNGChunk& chunk)
{
  return bigEndian32(static_cast<unsigned>(chunk.data.size())) + chunk.type + chunk.data +
         bigEndian32(crcOf(chunk.type + chunk.data));
}

std::string pngFromChunks(const std::vector<PNGChunk>& chunks)
{
  std::string png("\x89PNG\r\n\x1A\n", 8);
  for (const PNGChunk& chunk : chunks) png += chunkBytes(chunk);
  return png;
}

// The format lets image data be split into IDAT chunks of any length, zero
// included, and a chunk of no data adds nothing to it: such a file decodes
// to its picture, as a full decoder reads it. A chunk that does not fit in
// the file (cut short, or a length past the format's 2^31 - 1) or a file
// without its end chunk decodes to nothing. None reaches undefined
// behaviour in the decoder (the sanitizer build runs this).
TEST(VGImage, PNGChunksAreCheckedBeforeDecoding)
{
  Canvas source(3, 2);
  source.fillRect(0, 1, 3, 1, kBlue);
  source.fillRect(1, 0, 1, 1, nvgRGBA(255, 0, 0, 128));
  const std::string png = pngBytes(source);
  ASSERT_FALSE(png.empty());
  std::vector<PNGChunk> head;  // the chunks before the image data
  std::string data;            // the image data of every IDAT chunk
  for (const PNGChunk& chunk : chunksOf(png))
  {
    if (chunk.type == "IDAT")
      data += chunk.data;
    else if (chunk.type != "IEND" && data.empty())
      head.push_back(chunk);
  }
  ASSERT_FALSE(head.empty());
  ASSERT_GT(data.size(), 2u);
  const PNGChunk end{"IEND", ""};
  const PNGChunk empty{"IDAT", ""};
  const PNGChunk first{"IDAT", data.substr(0, data.size() / 2)};
  const PNGChunk second{"IDAT", data.substr(data.size() / 2)};
  const auto with = [&](std::vector<PNGChunk> chunks) {
    chunks.insert(chunks.begin(), head.begin(), head.end());
    return pngFromChunks(chunks);
  };
  const std::string whole = with({{"IDAT", data}, end});
  const std::string longerThanTheFile = with({}) + bigEndian32(static_cast<unsigned>(data.size()) + 1) + "IDAT" + data +
                                        bigEndian32(crcOf("IDAT" + data)) + chunkBytes(end);
  const struct
  {
    const char* label;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"one IDAT", whole, true},
      {"an empty IDAT first", with({empty, first, second, end}), true},
      {"empty IDATs between and after", with({first, empty, second, empty, end}), true},
      {"bytes after IEND", whole + "trailing", true},
      {"only an empty IDAT", with({empty, end}), false},
      {"an IDAT one byte longer than the file holds", longerThanTheFile, false},
      {"a length of 2^31", with({}) + bigEndian32(0x80000000u) + "IDAT" + data, false},
      {"cut inside the IDAT", whole.substr(0, whole.size() - 20), false},
      {"cut inside a chunk's length", whole.substr(0, whole.size() - 10), false},
      {"no IEND", with({{"IDAT", data}}), false},
  };
  Canvas c(4, 4);
  const int reference =
      nvgCreateImageMem(c.ctx(), 0, reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  ASSERT_NE(reference, 0);
  const NVGimageData expected = nvgImageData(c.ctx(), reference);
  for (const auto& picture : cases)
  {
    SCOPED_TRACE(picture.label);
    const auto* bytes = reinterpret_cast<const unsigned char*>(picture.bytes.data());
    const int size = static_cast<int>(picture.bytes.size());
    EXPECT_EQ(nvgPrepareImageMem(bytes, size), picture.decodes);
    const int image = nvgCreateImageMem(c.ctx(), 0, bytes, size);
    ASSERT_EQ(image != 0, picture.decodes);
    if (!image) continue;
    const NVGimageData got = nvgImageData(c.ctx(), image);
    ASSERT_EQ(got.width, 3);
    ASSERT_EQ(got.height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
      {
        const Rgba g = vgtest::pixelOf(got, x, y);
        const Rgba e = vgtest::pixelOf(expected, x, y);
        EXPECT_EQ(std::vector<int>({g.r, g.g, g.b, g.a}), std::vector<int>({e.r, e.g, e.b, e.a})) << x << "," << y;
      }
    nvgDeleteImage(c.ctx(), image);
  }
}

// A picture is decoded once and its pixels shared by every context that
// loads the same bytes; one context deleting its image, or going away, leaves
// the others' pixels whole.
TEST(VGImage, ContextsShareAPictureDecodedOnce)
{
  Canvas source(3, 2);
  source.fillRect(0, 1, 3, 1, kBlue);
  source.fillRect(1, 0, 1, 1, nvgRGBA(255, 0, 0, 128));
  const std::string png = pngBytes(source);
  ASSERT_FALSE(png.empty());
  const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
  // A copy at another address: the bytes, not where they are, name it.
  const std::string copy = png;

  auto first = std::make_unique<Canvas>(4, 4);
  const int a = nvgCreateImageMem(first->ctx(), 0, bytes, static_cast<int>(png.size()));
  Canvas second(4, 4);
  const int b = nvgCreateImageMem(second.ctx(), 0, reinterpret_cast<const unsigned char*>(copy.data()),
                                  static_cast<int>(copy.size()));
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  const NVGimageData shared = nvgImageData(second.ctx(), b);
  EXPECT_EQ(nvgImageData(first->ctx(), a).pixels, shared.pixels);
  const Rgba translucent = vgtest::pixelOf(shared, 1, 0);
  EXPECT_NEAR(translucent.a, 128, 1);

  nvgDeleteImage(first->ctx(), a);
  first.reset();
  expectColor(vgtest::pixelOf(nvgImageData(second.ctx(), b), 0, 1), {0, 0, 255, 255});
  const Rgba kept = vgtest::pixelOf(nvgImageData(second.ctx(), b), 1, 0);
  EXPECT_EQ(std::vector<int>({kept.r, kept.g, kept.b, kept.a}),
            std::vector<int>({translucent.r, translucent.g, translucent.b, translucent.a}));
  // Drawn after the other context is gone.
  nvgBeginPath(second.ctx());
  nvgRect(second.ctx(), 0, 0, 3, 2);
  nvgFillPaint(second.ctx(), nvgImagePattern(second.ctx(), 0, 0, 3, 2, 0, b, 1));
  nvgFill(second.ctx());
  expectColor(second.at(0, 1), {0, 0, 255, 255});
}

TEST(VGFrame, BeginFrameResetsTheStateStack)
{
  Canvas c(40, 40);
  NVGcontext* ctx = c.ctx();
  nvgSave(ctx);
  nvgTranslate(ctx, 20, 20);
  nvgScissor(ctx, 0, 0, 5, 5);
  nvgGlobalAlpha(ctx, 0.1f);
  nvgSave(ctx);
  nvgBeginFrame(ctx, 40, 40, 1);
  c.fillRect(0, 0, 10, 10, kRed);
  expectColor(c.at(5, 5), {255, 0, 0, 255});
  nvgRestore(ctx);  // nothing left to restore
  c.fillRect(30, 30, 10, 10, kRed);
  expectColor(c.at(35, 35), {255, 0, 0, 255});
}

// A frame must end with its saves and restores paired: debug builds stop at
// nvgEndFrame otherwise, release builds draw on. A restore before its save
// is caught even when the counts come out even.
TEST(VGFrame, EndingAnUnbalancedFrameAssertsInDebugBuilds)
{
  const struct
  {
    const char* calls;    // s: nvgSave, r: nvgRestore
    const char* failure;  // the debug build's message; null for a balanced frame
  } cases[] = {
      {"ssrrsr", nullptr},
      {"", nullptr},
      {"ssr", "saved and not restored"},
      {"srr", "without a matching nvgSave"},
      {"rsr", "without a matching nvgSave"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.calls);
    const auto frame = [&c] {
      Canvas canvas(8, 8);
      for (const char* call = c.calls; *call; ++call) (*call == 's' ? nvgSave : nvgRestore)(canvas.ctx());
      nvgEndFrame(canvas.ctx());
      nvgBeginFrame(canvas.ctx(), 8, 8, 1);
      canvas.fillRect(0, 0, 8, 8, kRed);
      EXPECT_EQ(canvas.at(4, 4).a, 255);
    };
    if (c.failure)
      EXPECT_DEBUG_DEATH(frame(), c.failure);
    else
      frame();
  }
}

// Hostile calls change nothing and break nothing: afterwards the context
// still draws exactly.
TEST(VGRobustness, BadCallsAreHarmless)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  nvgSave(nullptr);
  nvgFill(nullptr);
  EXPECT_EQ(nvgText(nullptr, 3, 4, "x", nullptr), 3);
  EXPECT_EQ(nvgCreateFontMem(nullptr, "KT_sans", nullptr, 0, 0), -1);
  EXPECT_EQ(nvgCreateImageMem(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(mnvgCreateFramebuffer(nullptr, 10, 10, 0), nullptr);
  mnvgBindFramebuffer(nullptr);
  mnvgDeleteFramebuffer(nullptr);
  EXPECT_EQ(nvgCreateCairo(0, 10, 0), nullptr);
  EXPECT_EQ(nvgCreateRecorder(10, -1, 0), nullptr);

  Canvas c(40, 40);
  NVGcontext* ctx = c.ctx();
  nvgRestore(ctx);
  nvgRestore(ctx);
  EXPECT_EQ(mnvgCreateFramebuffer(ctx, 0, 10, 0), nullptr);
  EXPECT_EQ(mnvgCreateFramebuffer(ctx, -5, -5, 0), nullptr);
  EXPECT_EQ(mnvgCreateFramebuffer(ctx, 1 << 20, 4, 0), nullptr);
  EXPECT_EQ(nvgCreateFontMem(ctx, "KT_sans", nullptr, 10, 0), -1);
  unsigned char notAFont[64] = {};
  EXPECT_EQ(nvgCreateFontMem(ctx, "KT_sans", notAFont, sizeof notAFont, 0), -1);
  nvgDeleteImage(ctx, 12345);
  nvgImageSize(ctx, 12345, nullptr, nullptr);
  nvgFontFaceId(ctx, 99);
  EXPECT_EQ(nvgText(ctx, 1, 2, "no such font", nullptr), 1);
  nvgFontFaceId(ctx, -7);
  EXPECT_EQ(nvgTextBounds(ctx, 0, 0, "x", nullptr, nullptr), 0);
  NVGtextRow rows[2];
  EXPECT_EQ(nvgTextBreakLines(ctx, "a b", nullptr, 10, rows, 2), 0);

  // A write box it cannot take leaves the one in force until popped.
  int box[4] = {};
  nvgPushWriteBox(nullptr, 0, 0, 10, 10);
  nvgPopWriteBox(nullptr);
  EXPECT_FALSE(nvgCurrentWriteBox(nullptr, box));
  EXPECT_FALSE(nvgCurrentWriteBox(ctx, nullptr));
  nvgPushWriteBox(ctx, 0, 0, 10, 10);
  nvgPushWriteBox(ctx, nan, 0, inf, 10);
  EXPECT_TRUE(nvgCurrentWriteBox(ctx, box));
  EXPECT_EQ(std::vector<int>(box, box + 4), std::vector<int>({0, 0, 10, 10}));
  nvgPopWriteBox(ctx);
  EXPECT_TRUE(nvgCurrentWriteBox(ctx, box));
  nvgPopWriteBox(ctx);
  EXPECT_FALSE(nvgCurrentWriteBox(ctx, box));

  nvgTranslate(ctx, nan, 0);
  nvgScale(ctx, inf, 1);
  nvgRotate(ctx, nan);
  nvgStrokeWidth(ctx, nan);
  nvgGlobalAlpha(ctx, nan);
  nvgFillColor(ctx, nvgRGBAf(nan, 0, 0, 1));
  nvgFillPaint(ctx, nvgLinearGradient(ctx, nan, 0, 1, 1, kRed, kBlue));
  nvgFillPaint(ctx, nvgImagePattern(ctx, 0, 0, 10, 10, 0, 777, 1));
  nvgBeginPath(ctx);
  nvgMoveTo(ctx, nan, nan);
  nvgLineTo(ctx, inf, 3);
  nvgBezierTo(ctx, 1, nan, 2, 2, 3, 3);
  nvgQuadTo(ctx, nan, 1, 2, inf);
  nvgArc(ctx, 10, 10, nan, 0, 1, NVG_CW);
  nvgArcTo(ctx, 1, 1, 2, 2, nan);
  nvgRect(ctx, 0, 0, nan, 10);
  nvgRoundedRect(ctx, 0, 0, 10, 10, inf);
  nvgCircle(ctx, 0, 0, -5);
  nvgPathWinding(ctx, 17);
  nvgFill(ctx);  // an unknown image pattern fills nothing
  nvgMoveTo(ctx, 1e30f, -1e30f);
  nvgLineTo(ctx, -1e30f, 1e30f);
  nvgStroke(ctx);
  // Concentric arcs of a huge radius ask for more chords than an int holds.
  nvgBeginPath(ctx);
  nvgArc(ctx, 20, 20, 1e30f, 0, 1, NVG_CW);
  nvgArc(ctx, 20, 20, 2e30f, 0, 1, NVG_CW);
  nvgStroke(ctx);
  // So do a curve bent by huge control points and an arc of a huge sweep.
  nvgBeginPath(ctx);
  nvgMoveTo(ctx, 0, 0);
  nvgBezierTo(ctx, 1e30f, 0, 0, 1e30f, 5, 5);
  nvgArc(ctx, 20, 20, 5, 0, 1e30f, NVG_CW);
  nvgFill(ctx);
  nvgStroke(ctx);
  nvgScissor(ctx, 0, 0, -10, -10);
  nvgIntersectScissor(ctx, nan, 0, 1, 1);
  c.fillRect(0, 0, 40, 40, kRed);
  EXPECT_EQ(c.at(20, 20).a, 0) << "a scissor of negative size clips everything";
  nvgResetScissor(ctx);
  nvgScale(ctx, 0, 0);
  c.fillRect(0, 0, 40, 40, kRed);
  nvgStroke(ctx);
  nvgResetTransform(ctx);
  nvgLineCap(ctx, 99);

  c.fillRect(5, 5, 10, 10, kBlue);
  expectColor(c.at(10, 10), {0, 0, 255, 255});
  EXPECT_EQ(c.at(20, 20).a, 0);
}

TEST(VGRegistry, ContextsAreLiveFromCreationToDeletion)
{
  NVGcontext* ctx = nvgCreateCairo(8, 8, 0);
  EXPECT_TRUE(nvgIsLive(ctx));
  MNVGframebuffer* fb = mnvgCreateFramebuffer(ctx, 4, 4, 0);
  mnvgBindFramebuffer(fb);
  nvgDelete(ctx);
  EXPECT_FALSE(nvgIsLive(ctx));
  EXPECT_FALSE(nvgIsLive(nullptr));
  // The framebuffer of a deleted context can still be bound and deleted.
  mnvgBindFramebuffer(fb);
  mnvgBindFramebuffer(nullptr);
  mnvgDeleteFramebuffer(fb);
}

TEST(VGRegistryThreads, LivenessIsAskedWhileContextsComeAndGo)
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i)
      {
        NVGcontext* ctx = nvgCreateCairo(4, 4, 0);
        EXPECT_TRUE(nvgIsLive(ctx));
        nvgBeginFrame(ctx, 4, 4, 1);
        nvgEndFrame(ctx);
        nvgDelete(ctx);
      }
    });
  for (std::thread& t : threads) t.join();
}

// Threads preparing the same pictures at once: each decodes once, into the
// cache every context's images come from; bytes that do not decode are
// refused everywhere and not kept.
TEST(VGImageThreads, PicturesPreparedOnThreadsAreSharedByContexts)
{
  Canvas source(5, 3);
  source.fillRect(0, 0, 5, 3, kBlue);
  source.fillRect(2, 1, 1, 1, nvgRGBA(0, 255, 0, 255));
  const std::string png = pngBytes(source);
  ASSERT_FALSE(png.empty());
  const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
  const int size = static_cast<int>(png.size());
  const unsigned char junk[] = {'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0x80, 7, 7, 7};

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      EXPECT_TRUE(nvgPrepareImageMem(bytes, size));
      EXPECT_FALSE(nvgPrepareImageMem(junk, sizeof junk));
    });
  for (std::thread& t : threads) t.join();

  Canvas first(4, 4), second(4, 4);
  const int a = nvgCreateImageMem(first.ctx(), 0, bytes, size);
  const int b = nvgCreateImageMem(second.ctx(), 0, bytes, size);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(nvgImageData(first.ctx(), a).pixels, nvgImageData(second.ctx(), b).pixels);
  expectColor(vgtest::pixelOf(nvgImageData(first.ctx(), a), 2, 1), {0, 255, 0, 255});
  expectColor(vgtest::pixelOf(nvgImageData(first.ctx(), a), 4, 2), {0, 0, 255, 255});
  EXPECT_EQ(nvgCreateImageMem(first.ctx(), 0, junk, sizeof junk), 0);
  EXPECT_FALSE(nvgPrepareImageMem(nullptr, 0));
}

// A scene like a corner of the editor, written as a PNG for people to look
// at: ORVAT_TEST_TMP (build/platform/vg/tmp) / vg-reference-scene.png.
TEST(VGReferenceScene, WritesAPicture)
{
  Canvas c(320, 200);
  NVGcontext* ctx = c.ctx();
  const int font = vgtest::loadEditorFonts(ctx);
  ASSERT_EQ(font, 0);
  nvgBeginPath(ctx);
  nvgRect(ctx, 0, 0, 320, 200);
  nvgFillPaint(ctx,
               nvgLinearGradient(ctx, 0, 0, 0, 200, nvgRGBAf(0.93f, 0.92f, 0.88f, 1), nvgRGBAf(0.8f, 0.78f, 0.74f, 1)));
  nvgFill(ctx);
  for (int i = 0; i < 3; ++i)
  {
    const float cx = 50 + i * 80.0f, cy = 60;
    nvgBeginPath(ctx);
    nvgArc(ctx, cx, cy, 28, 0.75f * kPi, 2.25f * kPi, NVG_CW);
    nvgStrokeWidth(ctx, 5);
    nvgStrokeColor(ctx, nvgRGBAf(0.2f, 0.2f, 0.2f, 0.3f));
    nvgStroke(ctx);
    nvgBeginPath(ctx);
    nvgArc(ctx, cx, cy, 28, 0.75f * kPi, (0.75f + 0.5f * (i + 1)) * kPi, NVG_CW);
    nvgStrokeColor(ctx, nvgRGBAf(0.85f, 0.35f, 0.1f, 1));
    nvgStroke(ctx);
    nvgBeginPath(ctx);
    nvgCircle(ctx, cx, cy, 20);
    nvgFillPaint(ctx,
                 nvgRadialGradient(ctx, cx - 6, cy - 6, 2, 24, nvgRGBAf(1, 1, 1, 1), nvgRGBAf(0.6f, 0.6f, 0.6f, 1)));
    nvgFill(ctx);
    nvgFontFaceId(ctx, i);
    nvgFontSize(ctx, 16);
    nvgTextAlign(ctx, NVG_ALIGN_CENTER | NVG_ALIGN_TOP);
    nvgFillColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
    const char* labels[] = {"Pitch A#3", "Fold_amt", "Rate 4 Hz"};
    nvgText(ctx, cx, cy + 34, labels[i], nullptr);
  }
  nvgBeginPath(ctx);
  nvgRoundedRect(ctx, 20, 130, 280, 16, 8);
  nvgFillColor(ctx, nvgRGBAf(0.3f, 0.3f, 0.3f, 0.25f));
  nvgFill(ctx);
  nvgSave(ctx);
  nvgIntersectScissor(ctx, 20, 130, 180, 16);
  nvgBeginPath(ctx);
  nvgRoundedRect(ctx, 20, 130, 280, 16, 8);
  nvgFillColor(ctx, nvgRGBAf(0.1f, 0.5f, 0.8f, 1));
  nvgFill(ctx);
  nvgRestore(ctx);
  nvgFontFaceId(ctx, font);
  nvgFontSize(ctx, 13);
  nvgTextAlign(ctx, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
  nvgFillColor(ctx, nvgRGBAf(0.1f, 0.1f, 0.1f, 1));
  nvgTextBox(ctx, 20, 155, 280, "A text box wraps its words at the width it is given, row by row.", nullptr);

  const std::filesystem::path dir = testsupport::testScratchRoot();
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "vg-reference-scene.png").string();
  ASSERT_TRUE(nvgWriteScreenPNG(ctx, path.c_str()));
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}
}  // namespace
