#include "KTWidgetUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "KTAppView.h"
#include "KTTestCanvas.h"
#include "KTView.h"

using bl::Rect;

namespace
{
// A recording context of 100 × 100.
class Recorder : public kttest::Canvas
{
 public:
  Recorder() : Canvas(100, 100, true) {}

  // The alpha of every stroke colour set, in order.
  std::vector<double> strokeAlphas() const
  {
    std::vector<double> out;
    for (const auto& args : argsOf("nvgStrokeColor")) out.push_back(args[3]);
    return out;
  }
};

using Calls = std::vector<std::string>;
}  // namespace

TEST(KTWidgetUtils, GlyphsDrawTheirExactPaths)
{
  struct Case
  {
    const char* what;
    std::function<void(NVGcontext*)> draw;
    Calls calls;
  };
  // s = 40: inset 11, stroke 4. The chevron's depth is 9 and it sits 15.5
  // in; the arrow's head is 9 deep, its half inset 5.5 and e = 15.5. The
  // height 8 of the chevron's and arrow's rectangle plays no part.
  const Case cases[] = {
      {"chevron right",
       [](NVGcontext* vg) { bl::drawChevron(vg, Rect(10, 20, 40, 8), false); },
       {"nvgSave()", "nvgTranslate(10, 20)", "nvgStrokeWidth(4)", "nvgBeginPath()", "nvgMoveTo(15.5, 11)",
        "nvgLineTo(24.5, 20)", "nvgLineTo(15.5, 29)", "nvgStroke()", "nvgRestore()"}},
      {"chevron left",
       [](NVGcontext* vg) { bl::drawChevron(vg, Rect(10, 20, 40, 8), true); },
       {"nvgSave()", "nvgTranslate(10, 20)", "nvgStrokeWidth(4)", "nvgBeginPath()", "nvgMoveTo(24.5, 11)",
        "nvgLineTo(15.5, 20)", "nvgLineTo(24.5, 29)", "nvgStroke()", "nvgRestore()"}},
      {"arrow right",
       [](NVGcontext* vg) { bl::drawArrow(vg, Rect(10, 20, 40, 8), false); },
       {"nvgSave()", "nvgTranslate(10, 20)", "nvgStrokeWidth(4)", "nvgBeginPath()", "nvgMoveTo(21, 11)",
        "nvgLineTo(30, 20)", "nvgLineTo(21, 29)", "nvgMoveTo(30, 20)", "nvgLineTo(10, 20)", "nvgStroke()",
        "nvgRestore()"}},
      {"arrow left",
       [](NVGcontext* vg) { bl::drawArrow(vg, Rect(10, 20, 40, 8), true); },
       {"nvgSave()", "nvgTranslate(10, 20)", "nvgStrokeWidth(4)", "nvgBeginPath()", "nvgMoveTo(19, 11)",
        "nvgLineTo(10, 20)", "nvgLineTo(19, 29)", "nvgMoveTo(10, 20)", "nvgLineTo(30, 20)", "nvgStroke()",
        "nvgRestore()"}},
      // The cross insets both axes by 0.275 × the width but spans the real
      // height: (21, 21, 18, 38).
      {"close",
       [](NVGcontext* vg) { bl::drawCloseX(vg, Rect(10, 10, 40, 60)); },
       {"nvgSave()", "nvgStrokeWidth(4)", "nvgBeginPath()", "nvgMoveTo(21, 21)", "nvgLineTo(39, 59)",
        "nvgMoveTo(39, 21)", "nvgLineTo(21, 59)", "nvgStroke()", "nvgRestore()"}},
      {"triangle right",
       [](NVGcontext* vg) { bl::drawFilledTriangle(vg, Rect(0, 0, 40, 40), false); },
       {"nvgBeginPath()", "nvgMoveTo(29, 20)", "nvgLineTo(11, 29)", "nvgLineTo(11, 11)", "nvgClosePath()",
        "nvgFill()"}},
      {"triangle left",
       [](NVGcontext* vg) { bl::drawFilledTriangle(vg, Rect(0, 0, 40, 40), true); },
       {"nvgBeginPath()", "nvgMoveTo(11, 20)", "nvgLineTo(29, 11)", "nvgLineTo(29, 29)", "nvgClosePath()",
        "nvgFill()"}},
  };
  for (const Case& c : cases)
  {
    Recorder r;
    c.draw(r.vg());
    EXPECT_EQ(r.calls(), c.calls) << c.what;
  }
}

TEST(KTWidgetUtils, RoundRectShadowFadesOutwards)
{
  const NVGcolor grey = nvgRGBAf(0.2f, 0.3f, 0.4f, 1.0f);
  {
    // Four rings growing by one unit, their alphas (1 − i/4)³.
    Recorder r;
    bl::drawRoundRectShadow(r.vg(), Rect(10, 10, 20, 30), 4, 3, grey, 1.0f);
    const Calls expected = {"nvgStrokeWidth(1)",
                            "nvgBeginPath()",
                            "nvgRoundedRect(10, 10, 20, 30, 3)",
                            "nvgStrokeColor(0.2, 0.3, 0.4, 1)",
                            "nvgStroke()",
                            "nvgBeginPath()",
                            "nvgRoundedRect(9, 9, 22, 32, 4)",
                            "nvgStrokeColor(0.2, 0.3, 0.4, 0.421875)",
                            "nvgStroke()",
                            "nvgBeginPath()",
                            "nvgRoundedRect(8, 8, 24, 34, 5)",
                            "nvgStrokeColor(0.2, 0.3, 0.4, 0.125)",
                            "nvgStroke()",
                            "nvgBeginPath()",
                            "nvgRoundedRect(7, 7, 26, 36, 6)",
                            "nvgStrokeColor(0.2, 0.3, 0.4, 0.015625)",
                            "nvgStroke()"};
    EXPECT_EQ(r.calls(), expected);
  }

  struct Case
  {
    int width;
    float colorAlpha;
    float opacity;
    std::vector<double> alphas;
  };
  const Case cases[] = {
      // At i = 8 of 10 the alpha would be 0.2³ = 0.008: eight rings.
      {10, 1.0f, 1.0f, {1, 0.729, 0.512, 0.343, 0.216, 0.125, 0.064, 0.027}},
      // The colour's alpha and the opacity both scale the ramp; the fourth
      // ring's 0.5 × 0.5 × 0.015625 is below 0.01.
      {4, 0.5f, 0.5f, {0.25, 0.10546875, 0.03125}},
      {0, 1.0f, 1.0f, {}},
      {-3, 1.0f, 1.0f, {}},
      {5, 1.0f, 0.0f, {}},
  };
  for (const Case& c : cases)
  {
    Recorder r;
    NVGcolor color = grey;
    color.a = c.colorAlpha;
    bl::drawRoundRectShadow(r.vg(), Rect(0, 0, 10, 10), c.width, 2, color, c.opacity);
    const std::vector<double> alphas = r.strokeAlphas();
    ASSERT_EQ(alphas.size(), c.alphas.size()) << c.width;
    for (std::size_t i = 0; i < alphas.size(); ++i) EXPECT_NEAR(alphas[i], c.alphas[i], 1e-6) << c.width << " " << i;
    // The stroke width is set to 1 even when nothing is drawn.
    EXPECT_EQ(r.calls().front(), "nvgStrokeWidth(1)");
  }
}

TEST(KTWidgetUtils, ShadowArcStepsTowardTheEndRadius)
{
  const NVGcolor black = nvgRGBAf(0, 0, 0, 1);
  {
    // From 20 down to 10: radii 20 to 13, since at 12 the alpha would be
    // 0.2³ = 0.008; each arc clockwise about the origin.
    Recorder r;
    bl::drawShadowArc(r.vg(), 0.5f, 2.5f, 20.0f, 10.0f, black, 1.0f);
    const auto arcs = r.argsOf("nvgArc");
    ASSERT_EQ(arcs.size(), 8u);
    for (std::size_t i = 0; i < arcs.size(); ++i)
      EXPECT_EQ(arcs[i], (std::vector<double>{0, 0, 20.0 - i, 0.5, 2.5, NVG_CW})) << i;
    const std::vector<double> alphas = r.strokeAlphas();
    EXPECT_NEAR(alphas[0], 1.0, 1e-6);
    EXPECT_NEAR(alphas[7], 0.027, 1e-6);
    const Calls firstArc = {"nvgStrokeWidth(1)", "nvgStrokeColor(0, 0, 0, 1)", "nvgBeginPath()",
                            "nvgArc(0, 0, 20, 0.5, 2.5, 2)", "nvgStroke()"};
    const Calls calls = r.calls();
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 5), firstArc);
  }

  struct Case
  {
    float r0;
    float r1;
    std::vector<double> radii;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {10.0f, 20.0f, {10, 11, 12, 13, 14, 15, 16, 17}},  // upwards too
      {10.0f, 12.0f, {10, 11}},                          // the end radius itself is never drawn
      {10.0f, 12.5f, {10, 11}},                          // 12 would be 0.008
      {5.0f, 5.0f, {}},                                  //
      {5.0f, inf, {}},                                   // no end to step toward
      {std::nanf(""), 5.0f, {}},                         //
  };
  for (const Case& c : cases)
  {
    Recorder r;
    bl::drawShadowArc(r.vg(), 0.0f, 1.0f, c.r0, c.r1, black, 1.0f);
    std::vector<double> radii;
    for (const auto& arc : r.argsOf("nvgArc")) radii.push_back(arc[2]);
    EXPECT_EQ(radii, c.radii) << c.r0 << " to " << c.r1;
    EXPECT_EQ(r.calls().front(), "nvgStrokeWidth(1)");
  }
}

TEST(KTWidgetUtils, RectShadowDrawsEveryRingOutwardsOrInwards)
{
  const NVGcolor grey = nvgRGBAf(0.2f, 0.3f, 0.4f, 0.5f);
  {
    // Three rings outwards on plain rectangles, alphas 0.5 × 0.8 × (1, 8/27,
    // 1/27).
    Recorder r;
    bl::drawShadowRect(r.vg(), Rect(10, 10, 20, 30), 3, grey, 0.8f);
    const Calls expected = {
        "nvgStrokeWidth(1)", "nvgBeginPath()", "nvgRect(10, 10, 20, 30)", "nvgStrokeColor(0.2, 0.3, 0.4, 0.4)",
        "nvgStroke()",       "nvgBeginPath()", "nvgRect(9, 9, 22, 32)",   "nvgStrokeColor(0.2, 0.3, 0.4, 0.118518)",
        "nvgStroke()",       "nvgBeginPath()", "nvgRect(8, 8, 24, 34)",   "nvgStrokeColor(0.2, 0.3, 0.4, 0.0148148)",
        "nvgStroke()"};
    EXPECT_EQ(r.calls(), expected);
  }

  struct Case
  {
    int width;
    std::vector<double> insets;  // of each ring from the rectangle's edge
    std::vector<double> alphas;
  };
  const Case cases[] = {
      // Inwards: i = 0, −1; the second ring (1 − 1/2)³ = 0.125.
      {-2, {0, 1}, {1, 0.125}},
      // Every ring is drawn however faint: the tenth of ten is 0.001.
      {10, {0, -1, -2, -3, -4, -5, -6, -7, -8, -9}, {1, 0.729, 0.512, 0.343, 0.216, 0.125, 0.064, 0.027, 0.008, 0.001}},
      {0, {}, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.width);
    Recorder r;
    bl::drawShadowRect(r.vg(), Rect(40, 40, 20, 20), c.width, nvgRGBAf(0, 0, 0, 1), 1.0f);
    std::vector<double> insets;
    for (const auto& rect : r.argsOf("nvgRect")) insets.push_back(rect[0] - 40);
    EXPECT_EQ(insets, c.insets);
    const std::vector<double> alphas = r.strokeAlphas();
    ASSERT_EQ(alphas.size(), c.alphas.size());
    for (std::size_t i = 0; i < alphas.size(); ++i) EXPECT_NEAR(alphas[i], c.alphas[i], 1e-6) << i;
    EXPECT_EQ(r.calls().back(), c.width == 0 ? "nvgStrokeWidth(1)" : "nvgStroke()");
  }
}

// Levels through the shading of lit elements: b = √(level × 1.3333334 ×
// 0.75, held to 0.0001..1) moves from unlit to lit up to b = 0.5, then from
// lit toward the half-way mix of lit and highlight.
TEST(KTWidgetUtils, LitElementsShadeFromUnlitThroughLitTowardTheHighlight)
{
  const NVGcolor unlit = nvgRGBAf(0, 0, 0, 1);
  const NVGcolor lit = nvgRGBAf(1, 0, 0, 1);
  const NVGcolor highlight = nvgRGBAf(1, 1, 1, 0);
  struct Case
  {
    float level;
    NVGcolor want;
  };
  const Case cases[] = {
      {0.0f, nvgRGBAf(0.02f, 0, 0, 1)},  // b = 0.01: 2 % toward lit
      {-5.0f, nvgRGBAf(0.02f, 0, 0, 1)},
      {std::nanf(""), nvgRGBAf(0.02f, 0, 0, 1)},  // silence
      {1.0f / 16.0f, nvgRGBAf(0.5f, 0, 0, 1)},    // b = 0.25
      {0.25f, lit},                               // b = 0.5
      {0.75f, nvgRGBAf(1, 0.5f * (2 * std::sqrt(0.75f) - 1), 0.5f * (2 * std::sqrt(0.75f) - 1),
                       1 - 0.5f * (2 * std::sqrt(0.75f) - 1))},
      {1.0f, nvgRGBAf(1, 0.5f, 0.5f, 0.5f)},  // b = 1: half-way to the highlight
      {40.0f, nvgRGBAf(1, 0.5f, 0.5f, 0.5f)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.level);
    const NVGcolor got = bl::litElementColor(c.level, unlit, lit, highlight);
    EXPECT_NEAR(got.r, c.want.r, 1e-6);
    EXPECT_NEAR(got.g, c.want.g, 1e-6);
    EXPECT_NEAR(got.b, c.want.b, 1e-6);
    EXPECT_NEAR(got.a, c.want.a, 1e-6);
  }
}

// The readings every widget shares: presence decides the default, present
// values of another type read through the converting getters.
TEST(KTWidgetUtils, SharedReadingsOfEnabledOpacitySwitchesAndUnitValues)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    bool disabled;
    float opacity;
  };
  const Case cases[] = {
      {"nothing set", {}, false, 1.0f},
      {"disabled", {{"enabled", 0}}, true, 0.25f},
      {"0.9 reads 0", {{"enabled", 0.9f}, {"opacity", 0.5f}}, true, 0.125f},
      {"text reads 0", {{"enabled", "yes"}}, true, 0.25f},
      {"enabled 2", {{"enabled", 2}, {"opacity", 0.5f}}, false, 0.5f},
      {"opacity of another type", {{"opacity", "half"}}, false, 0.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const bl::Widget w(c.properties);
    EXPECT_EQ(bl::widgetIsDisabled(w), c.disabled);
    EXPECT_EQ(bl::widgetOpacity(w), c.opacity);
  }

  bl::DrawingProperties theme;
  bl::DrawContext dc{nullptr, nullptr, &theme, {}};
  const bl::Path animLfos("anim_lfos");
  EXPECT_TRUE(bl::viewSwitchOn({}, animLfos)) << "no drawing properties";
  EXPECT_TRUE(bl::viewSwitchOn(dc, animLfos)) << "absent";
  theme.properties[animLfos] = bl::Value(0);
  EXPECT_FALSE(bl::viewSwitchOn(dc, animLfos));
  theme.properties[animLfos] = bl::Value(3);
  EXPECT_TRUE(bl::viewSwitchOn(dc, animLfos));

  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const std::pair<float, float> units[] = {{-1, 0}, {0, 0},    {0.25f, 0.25f}, {1, 1},
                                           {7, 1},  {kNaN, 0}, {kInf, 1},      {-kInf, 0}};
  for (const auto& [x, want] : units) EXPECT_EQ(bl::clampToUnit(x), want) << x;
}

// Within a frame's animation a switch is read once; the owner clears the
// readings when the drawing properties may change.
TEST(KTWidgetUtils, FrameSwitchesKeepEachReadingUntilCleared)
{
  bl::DrawingProperties theme;
  bl::FrameSwitches switches;
  bl::DrawContext dc{nullptr, nullptr, &theme, {}};
  dc.frameSwitches = &switches;
  const bl::Path animLfos("anim_lfos"), animSignals("anim_signals");
  theme.properties[animLfos] = bl::Value(0);
  EXPECT_FALSE(bl::viewSwitchOn(dc, animLfos));
  EXPECT_TRUE(bl::viewSwitchOn(dc, animSignals)) << "absent";
  theme.properties[animLfos] = bl::Value(1);
  theme.properties[animSignals] = bl::Value(0);
  EXPECT_FALSE(bl::viewSwitchOn(dc, bl::Path("anim_lfos"))) << "kept, found by the path's value";
  EXPECT_TRUE(bl::viewSwitchOn(dc, animSignals)) << "kept";
  switches.clear();
  EXPECT_TRUE(bl::viewSwitchOn(dc, animLfos));
  EXPECT_FALSE(bl::viewSwitchOn(dc, animSignals));

  // More switches than it keeps: each still reads what the properties hold.
  switches.clear();
  std::vector<bl::Path> many;
  for (int i = 0; i < 20; ++i)
  {
    many.push_back(bl::runtimePath(("switch_" + std::to_string(i)).c_str()));
    theme.properties[many.back()] = bl::Value(i % 3 == 0 ? 1 : 0);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bl::viewSwitchOn(dc, many[static_cast<std::size_t>(i)]), i % 3 == 0) << i;

  const bl::DrawContext bare{nullptr, nullptr, nullptr, {}, &switches};
  switches.clear();
  EXPECT_TRUE(bl::viewSwitchOn(bare, animSignals)) << "no drawing properties";
}

// Fonts are found by name; a missing one, or one whose creation failed, is
// none.
TEST(KTWidgetUtils, FontsAreFoundByNameAndFailedOnesAreNone)
{
  bl::DrawingResources resources;
  resources.fonts[bl::Path("sans")] = std::make_unique<bl::FontResource>(bl::FontResource{3});
  resources.fonts[bl::Path("broken")] = std::make_unique<bl::FontResource>(bl::FontResource{-1});
  const bl::DrawContext dc{nullptr, &resources, nullptr, {}};
  ASSERT_NE(bl::findFont(dc, "sans"), nullptr);
  EXPECT_EQ(bl::fontHandleFor(dc, "sans"), 3);
  EXPECT_EQ(bl::findFont(dc, "broken"), nullptr);
  EXPECT_EQ(bl::findFont(dc, "serif"), nullptr);
  EXPECT_EQ(bl::findFont(dc, ""), nullptr);
  EXPECT_EQ(bl::findFont({}, "sans"), nullptr) << "a context without resources";
  EXPECT_EQ(bl::fontHandleFor(dc, "serif"), 0);
}

// The exact rectangle keeps the fractional part of the position that the
// view's whole-pixel corner drops: bounds x 1.3 at 80.6 pixels a unit lie at
// 104.78, drawn from the corner at 104.
TEST(KTWidgetUtils, ExactLocalRectangleKeepsTheSubPixelPlacement)
{
  bl::DrawContext dc;
  dc.coords.gridSizeInPixels = 80.6f;
  const bl::Widget w({{"bounds", bl::Value({1.3f, 0.5f, 2.0f, 0.1f})}});
  const Rect exact = bl::exactLocalPixelRect(dc, w);
  EXPECT_NEAR(exact.x(), 0.78, 1e-4);
  EXPECT_NEAR(exact.y(), 0.3, 1e-4);
  EXPECT_NEAR(exact.width(), 161.2, 1e-4);
  EXPECT_NEAR(exact.height(), 8.06, 1e-4);
  dc.coords.origin = bl::Vec2(0.5f, 0.25f);
  const Rect shifted = bl::exactLocalPixelRect(dc, w);
  EXPECT_NEAR(shifted.x(), 0.28, 1e-4) << "105.28 from the corner at 105";
  EXPECT_NEAR(shifted.y(), 0.55, 1e-4);
  EXPECT_EQ(bl::localPixelRect(dc, w), Rect(0, 0, 161, 8));
}
