/*
 * Checks what a Panel paints and when it paints nothing. A table of property sets is run through a
 * DrawBench at 30 pixels per grid unit, and the recorded canvas calls give the fill colour and the
 * rectangle. A last test expects nothing and only writes a picture.
 */
#include "KTPanel.h"

#include <gtest/gtest.h>

#include <vector>

#include "KTWidgetTestView.h"

using bl::Panel;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::WidgetProperties;
using kttest::DrawBench;
using kttest::WidgetHarness;

TEST(Panel, FillsItsBoundsWithItsColourOrThePanelBackground)
{
  struct Case
  {
    const char* what;
    WidgetProperties properties;
    bool removeThemeBackground;
    std::vector<double> fill;  // empty: nothing drawn
  };
  // The colour expected wherever the properties give no usable one: an unknown name or a plain
  // number falls back to it just as a missing property does.
  const std::vector<double> panelBg{0.8, 0.85, 0.9, 1};
  // Three floats leave the fourth component at 0, so that fill is green with alpha 0.
  const std::vector<Case> cases{
      {"no colour", {}, false, panelBg},
      {"a theme colour by name", {{"color", "mark"}}, false, {0.15, 0.15, 0.2, 1}},
      {"a colour", {{"color", Value({1.0f, 0.0f, 0.0f, 1.0f})}}, false, {1, 0, 0, 1}},
      {"three floats", {{"color", Value({0.0f, 1.0f, 0.0f})}}, false, {0, 1, 0, 0}},
      {"an unknown name", {{"color", "nothing"}}, false, panelBg},
      {"a number", {{"color", 3.0f}}, false, panelBg},
      {"neither colour nor theme", {}, true, {0, 0, 0, 0}},
      {"enabled", {{"enabled", 1}}, false, panelBg},
      {"disabled", {{"enabled", 0}}, false, {}},
      {"enabled 0.5, truncated", {{"enabled", 0.5f}}, false, {}},
      {"enabled as text", {{"enabled", "yes"}}, false, {}},
  };
  for (const Case& c : cases)
  {
    DrawBench bench(30.0f);
    // An empty Value takes the theme's colour away; the panel then still draws, with four zeros.
    if (c.removeThemeBackground) bench.theme.properties[Path("panel_bg")] = Value();
    WidgetProperties properties = c.properties;
    properties.push_back({"bounds", Rect(1, 1, 2.5f, 1.25f).toValue()});
    Panel panel(properties);
    bench.draw(panel);
    // Disabled means no canvas call at all, so there is no last call to read.
    if (c.fill.empty())
    {
      EXPECT_TRUE(bench.canvas.calls().empty()) << c.what;
      continue;
    }
    std::vector<double> fill;
    for (double v : bench.canvas.lastCall("nvgFillColor").args) fill.push_back(v);
    // Stops here on a wrong count, since the loop below reads four elements.
    ASSERT_EQ(fill.size(), 4u) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fill[i], c.fill[i], 1e-6) << c.what;
    // 2.5 × 1.25 grid units at 30 pixels: 75 × 37.5, cut to whole pixels.
    EXPECT_EQ(bench.canvas.lastCall("nvgRect").args, (std::vector<double>{0, 0, 75, 37})) << c.what;
  }
}

TEST(Panel, PictureForPeopleToLookAt)
{
  WidgetHarness h;
  h.add<Panel>("back", {{"bounds", Rect(0.5f, 0.5f, 9, 6).toValue()}, {"z", 2}});
  h.add<Panel>("red", {{"bounds", Rect(1, 1, 2, 1).toValue()}, {"color", Value({0.8f, 0.2f, 0.2f, 1.0f})}});
  h.add<Panel>("marked", {{"bounds", Rect(4, 1, 2, 1).toValue()}, {"color", "mark"}});
  h.add<Panel>("off", {{"bounds", Rect(7, 1, 2, 1).toValue()}, {"enabled", 0}});
  h.start();
  h.writePicture("panel.png");
}
