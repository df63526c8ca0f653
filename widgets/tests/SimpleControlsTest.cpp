// Construction and property defaults of the simple controls: separator,
// text label, text buttons, SVG button, toggle button, menu separator and
// line.

#include <gtest/gtest.h>

#include "BLLine.h"
#include "BLMenuSeparator.h"
#include "BLSVGButton.h"
#include "BLSeparator.h"
#include "BLTextButton.h"
#include "BLTextButton2.h"
#include "BLTextLabel.h"
#include "BLToggleButton.h"
#include "KTWidgetTestView.h"

namespace
{
using kttest::text;

bool sameColor(NVGcolor a, NVGcolor b)
{
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a.rgba[i] - b.rgba[i]) > 1e-6f) return false;
  return true;
}

// The test theme's "ink" and "mark", and a theme without "ink".
struct Themes
{
  Themes()
  {
    kttest::applyTestTheme(full);
    kttest::applyTestTheme(noInk);
    noInk.properties = bl::Tree<bl::Value>();
    noInk.properties[bl::Path("mark")] = bl::Value({0.2f, 0.3f, 0.4f, 1.0f});
  }
  bl::DrawContext dc(bl::DrawingProperties& theme) const { return {nullptr, nullptr, &theme, coords}; }
  bl::DrawingProperties full;
  bl::DrawingProperties noInk;
  bl::GUICoordinates coords;
  const NVGcolor ink = nvgRGBAf(0.1f, 0.1f, 0.1f, 1.0f);
  const NVGcolor mark = nvgRGBAf(0.15f, 0.15f, 0.2f, 1.0f);
};

TEST(SimpleControls, AddUniqueMakesEachFromItsListAndReplacesTheWidgetAtThePath)
{
  kttest::WidgetHarness h;
  const bl::Collection& widgets = h.view->getWidgets();
  bl::TextLabel* label = widgets.add_unique<bl::TextLabel>(bl::Path("label"), {{"text", "x"}, {"text", "y"}});
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(text(label->getProperty(bl::Path("text"))), "y") << "a later pair wins";
  EXPECT_TRUE(label->isDirty());
  EXPECT_FALSE(label->gestureInProgress);

  // Each kind starts with its own members at rest.
  auto* toggle = widgets.add_unique<bl::ToggleButton>(bl::Path("toggle"), {{"param", "osc/sync"}});
  EXPECT_FALSE(toggle->pressed);
  EXPECT_FALSE(toggle->popupTrigger.active);
  EXPECT_FALSE(toggle->popupTrigger.cancelled);
  EXPECT_EQ(toggle->popupTrigger.elapsedMs, 0.0f);
  EXPECT_EQ(toggle->popupTrigger.downPosition, bl::Vec2());
  EXPECT_FALSE(toggle->lockBadgeTrigger.pressed);
  EXPECT_FALSE(toggle->lockBadgeTrigger.over);
  EXPECT_FALSE(widgets.add_unique<bl::TextButton>(bl::Path("a"))->pressed);
  EXPECT_FALSE(widgets.add_unique<bl::TextButton2>(bl::Path("b"))->pressed);
  EXPECT_FALSE(widgets.add_unique<bl::SVGButton>(bl::Path("c"))->pressed);
  EXPECT_NE(widgets.add_unique<bl::Separator>(bl::Path("d")), nullptr);
  EXPECT_NE(widgets.add_unique<bl::MenuSeparator>(bl::Path("e")), nullptr);

  // A second widget at the path replaces the first; an empty path or a
  // collection on nothing stores nothing.
  bl::TextLabel* second = widgets.add_unique<bl::TextLabel>(bl::Path("label"), {{"text", "z"}});
  EXPECT_EQ(widgets.find(bl::Path("label")).get(), second);
  EXPECT_EQ(widgets.add_unique<bl::TextLabel>(bl::Path(), {{"text", "z"}}), nullptr);
  EXPECT_EQ(bl::Collection().add_unique<bl::SVGButton>(bl::Path("f")), nullptr);
}

TEST(SimpleControls, TheToggleButtonCountsHoldTimeOnlyWhileItsTriggerIsActive)
{
  bl::ToggleButton toggle;
  EXPECT_TRUE(toggle.animate(40, {}).empty());
  EXPECT_EQ(toggle.popupTrigger.elapsedMs, 0.0f);
  toggle.popupTrigger.active = true;
  toggle.animate(40, {});
  toggle.animate(16, {});
  EXPECT_EQ(toggle.popupTrigger.elapsedMs, 56.0f);
}

TEST(SimpleControls, LooksReadTheirDefaultsWhenPropertiesAreAbsent)
{
  Themes t;
  const bl::DrawContext dc = t.dc(t.full);

  const bl::TextLabel::Look label = bl::TextLabel().readLook(dc);
  EXPECT_EQ(text(bl::Value(label.style.text)), "");
  EXPECT_EQ(text(bl::Value(label.style.font)), "brenlowsans");
  EXPECT_EQ(label.style.size, 0.25f);
  EXPECT_EQ(label.style.spacing, 0.0f);
  EXPECT_EQ(label.style.horizontalAlign, NVG_ALIGN_LEFT);
  EXPECT_EQ(label.style.verticalAlign, NVG_ALIGN_TOP);
  EXPECT_TRUE(sameColor(label.style.color, t.ink));
  EXPECT_FALSE(label.multiLine);
  EXPECT_FALSE(label.scaleToFit);
  EXPECT_TRUE(label.visible);
  EXPECT_TRUE(label.common.enabled);
  EXPECT_EQ(label.common.opacity, 1.0f);

  const bl::TextButton::Look button = bl::TextButton().readLook(dc);
  EXPECT_EQ(text(button.actionAddress), "do");
  EXPECT_EQ(button.label.size, 0.5f);
  EXPECT_TRUE(sameColor(button.label.color, t.ink));

  const bl::TextButton2::Look two = bl::TextButton2().readLook(dc);
  EXPECT_FALSE(two.action.popup.has_value());
  EXPECT_EQ(text(bl::Value(two.action.floatSide)), "bottom");
  EXPECT_EQ(two.action.targetOffset, bl::Vec2());
  EXPECT_TRUE(two.action.editorMessage.empty());
  EXPECT_EQ(two.second.size, 0.25f);
  EXPECT_EQ(text(bl::Value(two.second.font)), "brenlowsans");

  const bl::SVGButton::Look svg = bl::SVGButton().readLook(dc);
  EXPECT_EQ(svg.glyph, bl::Symbol());
  EXPECT_FALSE(svg.tint.has_value());
  EXPECT_FALSE(svg.tintReplacesOpacity);
  EXPECT_TRUE(sameColor(svg.glyphColor, t.ink));

  const bl::ToggleButton::Look toggle = bl::ToggleButton().readLook(dc);
  EXPECT_TRUE(toggle.param.empty());
  EXPECT_FALSE(toggle.triggerPopup);
  EXPECT_EQ(text(bl::Value(toggle.popup)), "param_popup");
  EXPECT_FALSE(toggle.locked);
  EXPECT_EQ(toggle.size, 0.1f);
  EXPECT_TRUE(sameColor(toggle.color2, NVGcolor{}));

  const bl::MenuSeparator::Look menu = bl::MenuSeparator().readLook();
  EXPECT_EQ(menu.items, 0);
  EXPECT_FALSE(menu.horizontal);
  EXPECT_FALSE(menu.bottomThird);
  EXPECT_EQ(menu.opacity, 1.0f);

  const bl::Separator::Look separator = bl::Separator().readLook(dc);
  EXPECT_EQ(separator.strokeWidth, 0.03125f);
  EXPECT_TRUE(sameColor(separator.color, t.mark));

  // Without "ink" text takes "mark".
  EXPECT_TRUE(sameColor(bl::TextLabel().readLook(t.dc(t.noInk)).style.color, nvgRGBAf(0.2f, 0.3f, 0.4f, 1.0f)));
}

TEST(SimpleControls, LooksReadGivenPropertiesAndConvertOtherTypes)
{
  Themes t;
  const bl::DrawContext dc = t.dc(t.full);

  const bl::TextLabel::Look label = bl::TextLabel({{"text", "Rate"},
                                                   {"h_align", "right"},
                                                   {"v_align", "middle"},
                                                   {"text_size", 1},
                                                   {"text_color", "mark"},
                                                   {"multi_line", 1},
                                                   {"scale_to_fit", 1},
                                                   {"visible", 0},
                                                   {"enabled", 0}})
                                        .readLook(dc);
  EXPECT_EQ(text(bl::Value(label.style.text)), "Rate");
  EXPECT_EQ(label.style.horizontalAlign, NVG_ALIGN_RIGHT);
  EXPECT_EQ(label.style.verticalAlign, NVG_ALIGN_MIDDLE);
  EXPECT_EQ(label.style.size, 1.0f) << "an int reads as a float";
  EXPECT_TRUE(sameColor(label.style.color, t.mark)) << "a theme colour by name";
  EXPECT_TRUE(label.scaleToFit);
  EXPECT_FALSE(label.multiLine) << "fitting one line wins over wrapping";
  EXPECT_FALSE(label.visible);
  EXPECT_FALSE(label.common.enabled);

  // Present with another type: texts read empty, numbers 0, alignments
  // left and top, colours their default; nothing falls back to a default
  // value except colours.
  const bl::TextLabel::Look odd =
      bl::TextLabel(
          {{"text", 5}, {"font", 1.0f}, {"text_size", "big"}, {"h_align", 2}, {"text_color", 3}, {"opacity", "half"}})
          .readLook(dc);
  EXPECT_EQ(text(bl::Value(odd.style.text)), "");
  EXPECT_EQ(text(bl::Value(odd.style.font)), "");
  EXPECT_EQ(odd.style.size, 0.0f);
  EXPECT_EQ(odd.style.horizontalAlign, NVG_ALIGN_LEFT);
  EXPECT_TRUE(sameColor(odd.style.color, t.ink));
  EXPECT_EQ(odd.common.opacity, 0.0f);

  const bl::TextButton2::Look two = bl::TextButton2({{"action", "save/as"},
                                                     {"popup", "files"},
                                                     {"float_side", "left"},
                                                     {"target_offset", bl::Value({0.5f, -1.0f})},
                                                     {"editor_message", "set_prop/page/1"},
                                                     {"text2", "second"},
                                                     {"text_offset2", bl::Value({0.1f, 0.2f})}})
                                        .readLook(dc);
  EXPECT_EQ(text(two.action.actionAddress), "do/save/as");
  ASSERT_TRUE(two.action.popup.has_value());
  EXPECT_EQ(text(bl::Value(*two.action.popup)), "files");
  EXPECT_EQ(text(bl::Value(two.action.floatSide)), "left");
  EXPECT_EQ(two.action.targetOffset, bl::Vec2(0.5f, -1.0f));
  EXPECT_EQ(text(two.action.editorMessage), "set_prop/page/1");
  EXPECT_EQ(text(bl::Value(two.second.text)), "second");
  EXPECT_EQ(two.second.offset, bl::Vec2(0.1f, 0.2f));
  EXPECT_EQ(two.first.offset, bl::Vec2());

  const bl::SVGButton::Look svg =
      bl::SVGButton({{"glyph", "close"}, {"tint", bl::Value({1.0f, 0.0f, 0.0f, 0.5f})}, {"tint_replaces_opacity", 1}})
          .readLook(dc);
  EXPECT_EQ(svg.glyph, bl::Symbol("close"));
  ASSERT_TRUE(svg.tint.has_value());
  EXPECT_TRUE(sameColor(*svg.tint, nvgRGBAf(1.0f, 0.0f, 0.0f, 0.5f)));
  EXPECT_TRUE(svg.tintReplacesOpacity);

  // The third colour lies 75 % of the way from the first to the second.
  const bl::ToggleButton::Look toggle = bl::ToggleButton({{"param", "osc/sync"},
                                                          {"color", bl::Value({0.0f, 0.0f, 0.0f, 1.0f})},
                                                          {"indicator", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})},
                                                          {"locked", 2},
                                                          {"trigger_popup", 1}})
                                            .readLook(dc);
  EXPECT_EQ(text(toggle.param), "osc/sync");
  EXPECT_TRUE(toggle.locked);
  EXPECT_TRUE(toggle.triggerPopup);
  EXPECT_TRUE(sameColor(toggle.color2, nvgRGBAf(0.75f, 0.75f, 0.75f, 1.0f)));
}

TEST(SimpleControls, ASeparatorRunsAlongTheLongerSideUnlessToldOtherwise)
{
  Themes t;
  const bl::DrawContext dc = t.dc(t.full);
  struct Case
  {
    bl::WidgetProperties properties;
    bool vertical;
  };
  const Case cases[] = {
      {{{"bounds", bl::Value({0.0f, 0.0f, 0.1f, 2.0f})}}, true},
      {{{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 0.1f})}}, false},
      {{{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}}, true},
      {{{"bounds", bl::Value({0.0f, 0.0f, 0.1f, 2.0f})}, {"vert", 0}}, false},
      {{{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 0.1f})}, {"vert", 1}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(bl::Separator(c.properties).readLook(dc).vertical, c.vertical);
  EXPECT_TRUE(sameColor(bl::Separator(bl::WidgetProperties{{"color", "ink"}}).readLook(dc).color, t.ink));
}

TEST(SimpleControls, ALineKeepsEightPointsAndBoundsThemWithItsMargin)
{
  const bl::Line line({{"margin", 0.5f}}, {bl::Vec2(1, 2), bl::Vec2(3, 1), bl::Vec2(2, 4)});
  EXPECT_EQ(line.pointCount, 3);
  EXPECT_EQ(line.getBounds(), bl::Rect(0.5f, 0.5f, 3.0f, 4.0f));

  std::vector<bl::Vec2> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back(static_cast<float>(i), 0.0f);
  const bl::Line long_({}, ten);
  EXPECT_EQ(long_.pointCount, 8);
  EXPECT_EQ(long_.points[7], bl::Vec2(7, 0));
  EXPECT_EQ(long_.getBounds(), bl::Rect(-0.125f, -0.125f, 7.25f, 0.25f));

  const bl::Line given({{"bounds", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})}}, ten);
  EXPECT_EQ(given.getBounds(), bl::Rect(1, 1, 1, 1));
  const bl::Line none({}, {});
  EXPECT_FALSE(none.hasProperty(bl::Path("bounds")));

  kttest::WidgetHarness h;
  bl::Line* added = h.view->getWidgets().add_unique<bl::Line>(bl::Path("line"), {}, ten);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->pointCount, 8);
}
}  // namespace
