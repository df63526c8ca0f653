// The SVG button's drawing: the fitted image, its tint, the glyphs, the "?"
// of a missing image, the held shift and the dimming. Its events are the
// popup-opening buttons' (BLTextButton2Test).

#include "BLSVGButton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KTWidgetUtils.h"
#include "SimpleControlTestSupport.h"

namespace
{
using Calls = std::vector<std::vector<double>>;

bl::WidgetProperties props(std::initializer_list<bl::NamedValue> extra, bl::Rect bounds = bl::Rect(0, 0, 1, 1))
{
  bl::WidgetProperties p{{"bounds", bounds.toValue()}};
  p.insert(p.end(), extra.begin(), extra.end());
  return p;
}

// The 128 × 60 icon in 80 × 80 pixels: scale 80 / 128 = 0.625, 80 × 37.5,
// (80 − 37.5) / 2 = 21.25 from the top.
TEST(SVGButton, FitsItsImageKeepingItsProportions)
{
  struct Case
  {
    const char* what;
    float grid;
    bl::Rect bounds;
    bool pressed;
    double shift;
    double dx, dy, scale;
  };
  const Case cases[] = {
      {"square", 80.0f, {0, 0, 1, 1}, false, 0, 0, 21.25, 0.625},
      {"held: down by the truncated grid / 32", 80.9f, {0, 0, 1, 1}, true, 2.5, 0, 21.25, 0.625},
      // 160 × 40: the height decides, 40 / 60; 128 × 2/3 = 85.33 wide.
      {"wide", 80.0f, {0, 0, 2, 0.5f}, false, 0, 80 - 128 * (40.0 / 60) / 2, 0, 40.0 / 60},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(c.grid);
    bl::SVGButton button(props({{"image", "icon"}}, c.bounds));
    button.pressed = c.pressed;
    bench.draw(button);
    const Calls moves = bench.argsOf("nvgTranslate");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], (std::vector<double>{0, c.shift}));
    EXPECT_NEAR(moves[1][0], c.dx, 1e-3);
    EXPECT_NEAR(moves[1][1], c.dy, 1e-3);
    EXPECT_NEAR(bench.argsOf("nvgScale").front()[0], c.scale, 1e-6);
    EXPECT_TRUE(bench.argsOf("nvgGlobalAlpha").empty()) << "full alpha sets none";
    EXPECT_EQ(bench.count("nvgSave"), bench.count("nvgRestore"));
  }
}

// A tint replaces the image's colours: its alpha times each shape's own
// alpha, or unchanged with "tint_replaces_opacity". A theme key the view
// lacks, or a value of another type, gives no tint.
TEST(SVGButton, ATintReplacesTheImageColours)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties extra;
    Calls fills;  // the red half-transparent bar, then the green disc
  };
  // The parser keeps opacities in bytes: 0.5 is 128 / 255.
  const double half = 128 / 255.0;
  const Case cases[] = {
      {"multiplied", {{"tint", bl::Value({0.0f, 0.0f, 1.0f, 0.8f})}}, {{0, 0, 1, 0.8f * half}, {0, 0, 1, 0.8f}}},
      {"replacing", {{"tint", "accent"}, {"tint_replaces_opacity", 1}}, {{0, 0, 1, 0.8f}, {0, 0, 1, 0.8f}}},
      {"a key the theme lacks", {{"tint", "nope"}}, {{0xdd / 255.0, 0, 0, half}, {0, 0xaa / 255.0, 0, 1}}},
      {"a number", {{"tint", 3}}, {{0xdd / 255.0, 0, 0, half}, {0, 0xaa / 255.0, 0, 1}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench;
    bench.theme.properties[bl::Path("accent")] = bl::Value({0.0f, 0.0f, 1.0f, 0.8f});
    bl::WidgetProperties p = props({{"image", "icon"}});
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    bl::SVGButton button(p);
    bench.draw(button);
    const Calls fills = bench.argsOf("nvgFillColor");
    ASSERT_EQ(fills.size(), c.fills.size());
    for (std::size_t i = 0; i < fills.size(); ++i)
      for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(fills[i][k], c.fills[i][k], 1e-6) << i;
  }
}

// A glyph wins over the image and is drawn in ink in a centred square of
// 28/33 of the shorter side; any other glyph name draws nothing.
TEST(SVGButton, GlyphsInTheirSquare)
{
  // 132 × 66 pixels: a square of 56 at (38, 5).
  const bl::Rect square(38, 5, 56, 56);
  struct Case
  {
    const char* glyph;
    std::function<void(NVGcontext*)> expected;
  };
  const Case cases[] = {
      {"close", [&](NVGcontext* vg) { bl::drawCloseX(vg, square); }},
      {"back", [&](NVGcontext* vg) { bl::drawChevron(vg, square, true); }},
      {"triangle_left", [&](NVGcontext* vg) { bl::drawArrow(vg, square, true); }},
      {"triangle_right", [&](NVGcontext* vg) { bl::drawArrow(vg, square, false); }},
      {"star", [](NVGcontext*) {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.glyph);
    simpletest::Bench glyphOnly(66.0f);
    c.expected(glyphOnly.canvas.vg());
    std::vector<std::string> want = glyphOnly.calls();

    simpletest::Bench bench(66.0f);
    bl::SVGButton button(props({{"glyph", c.glyph}, {"image", "icon"}, {"opacity", 0.5f}}, bl::Rect(0, 0, 2, 1)));
    bench.draw(button);
    want.insert(want.begin(),
                {"nvgSave()", "nvgTranslate(0, 0)", "nvgGlobalAlpha(0.5)", "nvgStrokeColor(0.1, 0.1, 0.1, 1)"});
    want.push_back("nvgRestore()");
    EXPECT_EQ(bench.calls(), want);
  }
}

// No glyph and no image (or one the resources lack): a "?" at the centre,
// half a whole-pixel grid unit high, in ink; nothing without the font.
TEST(SVGButton, AMissingImageDrawsAQuestionMark)
{
  for (const char* image : {"", "nope"})
  {
    simpletest::Bench bench(80.9f);
    bl::SVGButton button(props({{"image", image}, {"enabled", 0}}, bl::Rect(0, 0, 1, 0.5f)));
    bench.draw(button);
    EXPECT_EQ(bench.argsOf("nvgGlobalAlpha"), (Calls{{0.25}})) << "disabled";
    EXPECT_EQ(bench.argsOf("nvgFontSize"), (Calls{{40}}));
    EXPECT_EQ(bench.argsOf("nvgFillColor"), (Calls{{0.1f, 0.1f, 0.1f, 1}}));
    EXPECT_EQ(bench.argsOf("nvgTextAlign"), (Calls{{NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE}}));
    // The centre of 80 × 40.
    EXPECT_EQ(bench.canvas.lastCall("nvgText").str(), "nvgText(40, 20, \"?\")");
  }
  simpletest::Bench bench;
  bench.resources.fonts = {};
  bl::SVGButton button(props({}));
  bench.draw(button);
  EXPECT_EQ(bench.calls(), (std::vector<std::string>{"nvgSave()", "nvgTranslate(0, 0)", "nvgRestore()"}));
}
}  // namespace
