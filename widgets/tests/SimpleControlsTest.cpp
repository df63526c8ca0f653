// Construction and property defaults of the simple controls: separator,
// text label, text buttons, SVG button, toggle button, menu separator and
// line.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "BLLine.h"
#include "BLMenuSeparator.h"
#include "BLSVGButton.h"
#include "BLSeparator.h"
#include "BLTextButton.h"
#include "BLTextButton2.h"
#include "BLTextLabel.h"
#include "BLToggleButton.h"
#include "KTWidgetTestView.h"
#include "SimpleControlTestSupport.h"

namespace
{
using kttest::text;

// Compares the four channels one by one within 1e-6 instead of bit for bit, because some of the
// expected colours are products and mixes worked out in floats. Alpha counts like the other
// channels, so two colours that differ only in opacity are not the same.
bool sameColor(NVGcolor a, NVGcolor b)
{
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a.rgba[i] - b.rgba[i]) > 1e-6f) return false;
  return true;
}

// The test theme's "ink" and "mark", and a theme without "ink".
struct Themes
{
  // Both themes start as the test theme. noInk then has its whole property tree swapped for an
  // empty one and gets back a single entry, "mark". The swap must come after applyTestTheme, which
  // would otherwise put "ink" back. This "mark" (0.2, 0.3, 0.4) differs from the usual one (0.15,
  // 0.15, 0.2), so a match shows which theme the colour was read from.
  Themes()
  {
    kttest::applyTestTheme(full);
    kttest::applyTestTheme(noInk);
    noInk.properties = bl::Tree<bl::Value>();
    noInk.properties[bl::Path("mark")] = bl::Value({0.2f, 0.3f, 0.4f, 1.0f});
  }
  // The context keeps a pointer to the theme passed in, so that theme has to outlive it; the tests
  // pass a member of a Themes that lives to the end of the test. The first two pointers are null,
  // so a readLook tested this way has to manage with the theme and the coordinates.
  bl::DrawContext dc(bl::DrawingProperties& theme) const { return {nullptr, nullptr, &theme, coords}; }
  bl::DrawingProperties full;
  bl::DrawingProperties noInk;
  bl::GUICoordinates coords;
  // ink and mark repeat by hand the values that applyTestTheme gives to "ink" and "mark". If the
  // test theme changes, these must change with it.
  const NVGcolor ink = nvgRGBAf(0.1f, 0.1f, 0.1f, 1.0f);
  const NVGcolor mark = nvgRGBAf(0.15f, 0.15f, 0.2f, 1.0f);
};

// Runs add_unique against a real view's collection, first for what the new widget holds, then for
// what happens to the path. start() is never called here, so the flags are seen as construction
// left them, before a frame or an event could change them.
TEST(SimpleControls, AddUniqueMakesEachFromItsListAndReplacesTheWidgetAtThePath)
{
  kttest::WidgetHarness h;
  const bl::Collection& widgets = h.view->getWidgets();
  // The same key is given twice on purpose: the pairs form an ordered list, not a map, and the
  // picture of the toggles further down relies on a later pair overriding an earlier one.
  bl::TextLabel* label = widgets.add_unique<bl::TextLabel>(bl::Path("label"), {{"text", "x"}, {"text", "y"}});
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(text(label->getProperty(bl::Path("text"))), "y") << "a later pair wins";
  EXPECT_TRUE(label->isDirty());
  EXPECT_FALSE(label->gestureInProgress);

  // Each kind starts with its own members at rest.
  auto* toggle = widgets.add_unique<bl::ToggleButton>(bl::Path("toggle"), {{"param", "osc/sync"}});
  // The pointers for the toggle are used only while nothing else is stored at "toggle"; each of
  // the other kinds gets a path of its own so that no widget here pushes out another by accident.
  EXPECT_FALSE(toggle->pressed);
  EXPECT_FALSE(toggle->popupTrigger.active);
  EXPECT_FALSE(toggle->popupTrigger.cancelled);
  EXPECT_EQ(toggle->popupTrigger.elapsedMs, 0.0f);
  EXPECT_EQ(toggle->popupTrigger.downPosition, bl::Vec2());
  EXPECT_FALSE(toggle->lockBadgeTrigger.pressed);
  EXPECT_FALSE(toggle->lockBadgeTrigger.over);
  // With no property list given the widget must still be built, and the returned pointer is used
  // at once, so a null result would crash here instead of failing an expectation.
  EXPECT_FALSE(widgets.add_unique<bl::TextButton>(bl::Path("a"))->pressed);
  EXPECT_FALSE(widgets.add_unique<bl::TextButton2>(bl::Path("b"))->pressed);
  EXPECT_FALSE(widgets.add_unique<bl::SVGButton>(bl::Path("c"))->pressed);
  EXPECT_NE(widgets.add_unique<bl::Separator>(bl::Path("d")), nullptr);
  EXPECT_NE(widgets.add_unique<bl::MenuSeparator>(bl::Path("e")), nullptr);

  // A second widget at the path replaces the first; an empty path or a
  // collection on nothing stores nothing.
  bl::TextLabel* second = widgets.add_unique<bl::TextLabel>(bl::Path("label"), {{"text", "z"}});
  // Comparing the stored pointer with the returned one shows that the path now leads to the new
  // widget. label is not touched after this point, since the widget it pointed to has been
  // replaced and may no longer exist.
  EXPECT_EQ(widgets.find(bl::Path("label")).get(), second);
  EXPECT_EQ(widgets.add_unique<bl::TextLabel>(bl::Path(), {{"text", "z"}}), nullptr);
  // A default-constructed Collection has no view behind it; adding to it has to return null and
  // not follow a missing target.
  EXPECT_EQ(bl::Collection().add_unique<bl::SVGButton>(bl::Path("f")), nullptr);
}

// Calls animate by hand with made-up frame times, so the result does not depend on a clock. The
// first 40 ms pass while the trigger is inactive and must not count; after that 40 + 16 gives 56.
// Had the first call been counted, the sum would be 96. These whole numbers are exact as floats,
// so EXPECT_EQ is enough.
TEST(SimpleControls, TheToggleButtonCountsHoldTimeOnlyWhileItsTriggerIsActive)
{
  bl::ToggleButton toggle;
  EXPECT_TRUE(toggle.animate(40, {}).empty());
  EXPECT_EQ(toggle.popupTrigger.elapsedMs, 0.0f);
  // Set directly instead of through a down event, so that only the counting is tested and not the
  // conditions under which a press arms the trigger.
  toggle.popupTrigger.active = true;
  toggle.animate(40, {});
  toggle.animate(16, {});
  EXPECT_EQ(toggle.popupTrigger.elapsedMs, 56.0f);
}

// Builds each control with no properties and checks the look it resolves to. A changed default
// alters every control whose creator left that property out, so these values are part of what
// creators can rely on.
TEST(SimpleControls, LooksReadTheirDefaultsWhenPropertiesAreAbsent)
{
  Themes t;
  const bl::DrawContext dc = t.dc(t.full);

  // The label is a temporary that is gone when this statement ends, while its Look is read in the
  // lines below. A Look therefore must not refer to anything owned by the widget it was read from.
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
  // With no action given the address is the bare "do"; an action is appended to it, as "save/as"
  // becomes "do/save/as" in the next test.
  EXPECT_EQ(text(button.actionAddress), "do");
  // The default text size depends on the control: 0.5 here, against 0.25 for the plain label and
  // for the second text of TextButton2.
  EXPECT_EQ(button.label.size, 0.5f);
  EXPECT_TRUE(sameColor(button.label.color, t.ink));

  const bl::TextButton2::Look two = bl::TextButton2().readLook(dc);
  // An absent popup is an empty optional, not an empty name, so code using the look can tell "no
  // popup" from a name without comparing texts.
  EXPECT_FALSE(two.action.popup.has_value());
  EXPECT_EQ(text(bl::Value(two.action.floatSide)), "bottom");
  EXPECT_EQ(two.action.targetOffset, bl::Vec2());
  EXPECT_TRUE(two.action.editorMessage.empty());
  EXPECT_EQ(two.second.size, 0.25f);
  EXPECT_EQ(text(bl::Value(two.second.font)), "brenlowsans");

  const bl::SVGButton::Look svg = bl::SVGButton().readLook(dc);
  EXPECT_EQ(svg.glyph, bl::Symbol());
  // No tint is likewise kept apart from a tint of some default colour: the optional stays empty
  // until the property is given.
  EXPECT_FALSE(svg.tint.has_value());
  EXPECT_FALSE(svg.tintReplacesOpacity);
  EXPECT_TRUE(sameColor(svg.glyphColor, t.ink));

  const bl::ToggleButton::Look toggle = bl::ToggleButton().readLook(dc);
  EXPECT_TRUE(toggle.param.empty());
  EXPECT_FALSE(toggle.triggerPopup);
  EXPECT_EQ(text(bl::Value(toggle.popup)), "param_popup");
  EXPECT_FALSE(toggle.locked);
  EXPECT_EQ(toggle.size, 0.1f);
  // With neither "color" nor "indicator" given, the mixed colour comes out with all four channels
  // zero, which is fully transparent, and not as a colour from the theme.
  EXPECT_TRUE(sameColor(toggle.color2, NVGcolor{}));

  // This readLook takes no draw context, so unlike the other looks checked here it cannot depend
  // on the theme.
  const bl::MenuSeparator::Look menu = bl::MenuSeparator().readLook();
  EXPECT_EQ(menu.items, 0);
  EXPECT_FALSE(menu.horizontal);
  EXPECT_FALSE(menu.bottomThird);
  EXPECT_EQ(menu.opacity, 1.0f);

  const bl::Separator::Look separator = bl::Separator().readLook(dc);
  // 0.03125 is 1/32, which a float holds exactly, so the plain comparison is sound.
  EXPECT_EQ(separator.strokeWidth, 0.03125f);
  // A separator falls back to "mark", where the texts and the glyph above fall back to "ink".
  EXPECT_TRUE(sameColor(separator.color, t.mark));

  // Without "ink" text takes "mark".
  EXPECT_TRUE(sameColor(bl::TextLabel().readLook(t.dc(t.noInk)).style.color, nvgRGBAf(0.2f, 0.3f, 0.4f, 1.0f)));
}

TEST(SimpleControls, LooksReadGivenPropertiesAndConvertOtherTypes)
{
  Themes t;
  const bl::DrawContext dc = t.dc(t.full);

  // Each value differs from the default checked in the test before, so a property that was ignored
  // would show. The flags are given as the ints 0 and 1, which have to read as false and true.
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
  // Both flags are set to 1 in the list above, so this shows readLook settling the conflict
  // itself; code that draws from the look never sees the two set together.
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
  // "big" reads as 0 and not as the default 0.25: the default stands in for a missing property,
  // not for one of the wrong type. The opacity "half" below goes the same way, to 0 instead of 1.
  EXPECT_EQ(odd.style.size, 0.0f);
  // The 2 given here is also the number of NVG_ALIGN_CENTER in NanoVG. The expected left shows
  // that an alignment is read by its name and that a raw flag value is not let through.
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
  // An ASSERT and not an EXPECT, because the next line dereferences the optional, which is
  // undefined when it is empty. The tint below is guarded in the same way.
  ASSERT_TRUE(two.action.popup.has_value());
  EXPECT_EQ(text(bl::Value(*two.action.popup)), "files");
  EXPECT_EQ(text(bl::Value(two.action.floatSide)), "left");
  EXPECT_EQ(two.action.targetOffset, bl::Vec2(0.5f, -1.0f));
  EXPECT_EQ(text(two.action.editorMessage), "set_prop/page/1");
  EXPECT_EQ(text(bl::Value(two.second.text)), "second");
  EXPECT_EQ(two.second.offset, bl::Vec2(0.1f, 0.2f));
  // Only "text_offset2" was given, so the first text must stay at zero: the suffixed property acts
  // on the second text alone and the two do not share an offset.
  EXPECT_EQ(two.first.offset, bl::Vec2());

  const bl::SVGButton::Look svg =
      bl::SVGButton({{"glyph", "close"}, {"tint", bl::Value({1.0f, 0.0f, 0.0f, 0.5f})}, {"tint_replaces_opacity", 1}})
          .readLook(dc);
  EXPECT_EQ(svg.glyph, bl::Symbol("close"));
  ASSERT_TRUE(svg.tint.has_value());
  EXPECT_TRUE(sameColor(*svg.tint, nvgRGBAf(1.0f, 0.0f, 0.0f, 0.5f)));
  EXPECT_TRUE(svg.tintReplacesOpacity);

  // As drawn: the first colour at 0.75 of its alpha, the third 75 % of the
  // way from that to the second.
  const bl::ToggleButton::Look toggle = bl::ToggleButton({{"param", "osc/sync"},
                                                          {"color", bl::Value({0.0f, 0.0f, 0.0f, 1.0f})},
                                                          {"indicator", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})},
                                                          {"locked", 2},
                                                          {"trigger_popup", 1}})
                                            .readLook(dc);
  EXPECT_EQ(text(toggle.param), "osc/sync");
  // The property was given as 2, so the flag holds for a number other than 1 as well.
  EXPECT_TRUE(toggle.locked);
  EXPECT_TRUE(toggle.triggerPopup);
  EXPECT_TRUE(sameColor(toggle.color, nvgRGBAf(0.0f, 0.0f, 0.0f, 0.75f)));
  // The mix starts from the already faded first colour (0, 0, 0, 0.75) and goes 75 % of the way to
  // the indicator (1, 1, 1, 1). Each colour channel gives 0 + 0.75 × 1 = 0.75, and alpha gives
  // 0.75 + 0.75 × 0.25 = 0.9375. Mixing before the fade would give another alpha, so the order of
  // the two steps matters.
  EXPECT_TRUE(sameColor(toggle.color2, nvgRGBAf(0.75f, 0.75f, 0.75f, 0.9375f)));
}

// The direction comes from the bounds' width and height: 0.1 × 2 is vertical and 2 × 0.1 is not.
// The square case fixes the tie, which goes to vertical. In the last two rows "vert" contradicts
// the shape and has to win in both directions, so a given 0 must count as an answer and not as a
// missing property.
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
  // A given colour name is looked up in the theme and takes the place of the default "mark".
  EXPECT_TRUE(sameColor(bl::Separator(bl::WidgetProperties{{"color", "ink"}}).readLook(dc).color, t.ink));
}

// Bounds as x, y, width and height in grid units. The float parameters let callers mix ints and
// floats, as in box(5, 0.5f, 1.5f, 0.5f), while bl::Value still receives four floats.
bl::Value box(float x, float y, float w, float h)
{
  return bl::Value({x, y, w, h});
}

// One picture per control, with its variants side by side, in the tests'
// folder for people to look at.
TEST(SimpleControls, PicturesForPeopleToLookAt)
{
  // One picture: the name of the file to write and the function that fills an empty editor for it.
  // add runs before the editor is started and may send input as well as add widgets, as the text
  // button picture does.
  struct Picture
  {
    const char* file;
    std::function<void(kttest::WidgetHarness&)> add;
  };
  const Picture pictures[] = {
      {"simple-text-label.png",
       [](kttest::WidgetHarness& h) {
         h.add<bl::TextLabel>("title", {{"bounds", box(0.5f, 0.5f, 4, 0.5f)},
                                        {"text", "OSCILLATOR"},
                                        {"font", "brenlowsansexp"},
                                        {"text_size", 0.35f},
                                        {"text_color", "mark"},
                                        {"h_align", "center"},
                                        {"v_align", "middle"}});
         h.add<bl::TextLabel>("small", {{"bounds", box(0.5f, 1.5f, 4, 0.5f)},
                                        {"text", "pitch"},
                                        {"font", "brenlowsansoblique"},
                                        {"h_align", "right"},
                                        {"v_align", "bottom"}});
         // The text is too long for a box 1.5 wide at size 0.4, so the picture shows the
         // shrinking; the "wrap" label next to it shows long text broken into lines instead.
         h.add<bl::TextLabel>("fit", {{"bounds", box(5, 0.5f, 1.5f, 0.5f)},
                                      {"text", "a rather long label"},
                                      {"text_size", 0.4f},
                                      {"scale_to_fit", 1},
                                      {"v_align", "middle"}});
         h.add<bl::TextLabel>("wrap", {{"bounds", box(5, 1.5f, 3, 2)},
                                       {"text", "Save the changes to this patch before loading another one?"},
                                       {"multi_line", 1},
                                       {"h_align", "center"},
                                       {"v_align", "middle"}});
         h.add<bl::TextLabel>("dim", {{"bounds", box(0.5f, 2.5f, 4, 0.5f)}, {"text", "disabled"}, {"enabled", 0}});
       }},
      {"simple-separator.png",
       [](kttest::WidgetHarness& h) {
         h.add<bl::Separator>("h", {{"bounds", box(0.5f, 1.3f, 4, 0.1f)}});
         h.add<bl::Separator>("v", {{"bounds", box(5.3f, 0.5f, 0.1f, 3)}});
         h.add<bl::Separator>("thick", {{"bounds", box(6, 0.5f, 3, 0.2f)}, {"stroke_width", 0.1f}, {"color", "ink"}});
       }},
      {"simple-line.png",
       [](kttest::WidgetHarness& h) {
         // A line is placed by its list of points and not by bounds. The points are an extra
         // constructor argument, so it goes through add_unique, which passes them on after the
         // properties.
         h.view->getWidgets().add_unique<bl::Line>(
             bl::Path("route"),
             {{"visible", 1}, {"arrowhead_end", 1}, {"arrowhead_size", 0.15f}, {"arrowhead_width", 0.12f}},
             std::vector<bl::Vec2>{{1, 1}, {3, 1}, {3, 2.5f}, {5, 2.5f}});
         h.view->getWidgets().add_unique<bl::Line>(bl::Path("both"),
                                                   {{"visible", 1},
                                                    {"arrowhead_start", 1},
                                                    {"arrowhead_end", 1},
                                                    {"arrowhead_size", 0.2f},
                                                    {"stroke_width", 0.05f}},
                                                   std::vector<bl::Vec2>{{6, 1}, {9, 3}});
       }},
      {"simple-menu-separator.png",
       [](kttest::WidgetHarness& h) {
         // Draws one column for each item count from 2 to 6, the default direction above and the
         // horizontal one below. x steps by 1.9 for boxes 1.6 wide, leaving gaps of 0.3: n = 2
         // starts at 0.25 and n = 6 at 7.85. The count is part of each widget's name because a
         // repeated name would replace the earlier widget.
         for (int n = 2; n <= 6; ++n)
         {
           const float x = 0.25f + 1.9f * static_cast<float>(n - 2);
           h.add<bl::MenuSeparator>(("m" + std::to_string(n)).c_str(),
                                    {{"bounds", box(x, 0.25f, 1.6f, 2)}, {"items", n}});
           h.add<bl::MenuSeparator>(("h" + std::to_string(n)).c_str(),
                                    {{"bounds", box(x, 2.5f, 1.6f, 2)}, {"items", n}, {"horiz", 1}});
         }
         h.add<bl::MenuSeparator>("confirm",
                                  {{"bounds", box(0.25f, 4.75f, 3, 1.5f)}, {"items", 2}, {"bottomthird", 1}});
       }},
      {"simple-text-button.png",
       [](kttest::WidgetHarness& h) {
         h.add<bl::TextButton>("save", {{"bounds", box(0.5f, 0.5f, 2, 0.75f)}, {"text", "save"}});
         h.add<bl::TextButton>("held", {{"bounds", box(3, 0.5f, 2, 0.75f)}, {"text", "held"}});
         h.add<bl::TextButton>("off", {{"bounds", box(5.5f, 0.5f, 2, 0.75f)}, {"text", "off"}, {"enabled", 0}});
         // The point (4, 0.8) lies inside "held", which spans 3 to 5 across and 0.5 to 1.25 down.
         // No up event follows, so the frame is drawn with that button still pressed.
         h.down(4, 0.8f);
       }},
      {"simple-text-button2.png",
       [](kttest::WidgetHarness& h) {
         h.add<bl::TextButton2>("plate", {{"bounds", box(0.5f, 0.5f, 3, 1)},
                                          {"text", "ORVAT"},
                                          {"font", "brenlowsansexp"},
                                          {"text_size", 0.45f},
                                          {"h_align", "center"},
                                          {"v_align", "middle"},
                                          {"text_offset", bl::Value({0.0f, -0.15f})},
                                          {"text2", "2.0.3"},
                                          {"text_size2", 0.2f},
                                          {"h_align2", "right"},
                                          {"v_align2", "bottom"},
                                          {"text_color2", "mark"},
                                          {"popup", "message_popup"}});
       }},
      {"simple-svg-button.png",
       [](kttest::WidgetHarness& h) {
         h.add<bl::SVGButton>("icon", {{"bounds", box(0.5f, 0.5f, 1, 1)}, {"image", "icon"}});
         h.add<bl::SVGButton>("tinted", {{"bounds", box(2, 0.5f, 1, 1)}, {"image", "icon"}, {"tint", "mark"}});
         const char* glyphs[] = {"close", "back", "triangle_left", "triangle_right"};
         // The glyph's name serves as the widget's name too, which keeps the four apart. They land
         // at x = 0.5, 2, 3.5 and 5, in a row below the image buttons.
         for (int i = 0; i < 4; ++i)
           h.add<bl::SVGButton>(glyphs[i],
                                {{"bounds", box(0.5f + 1.5f * static_cast<float>(i), 2, 1, 1)}, {"glyph", glyphs[i]}});
         // The editor registers no image called "nope", so this one shows what the button looks
         // like when its image cannot be found.
         h.add<bl::SVGButton>("missing", {{"bounds", box(3.5f, 0.5f, 1, 1)}, {"image", "nope"}});
         h.add<bl::SVGButton>("dim", {{"bounds", box(5, 0.5f, 1, 1)}, {"image", "icon"}, {"enabled", 0}});
       }},
      {"simple-toggle-button.png",
       [](kttest::WidgetHarness& h) {
         // One toggle of the row: its name, which is also the parameter it shows, the normalized
         // value to display, and properties that add to or override the common ones.
         struct Toggle
         {
           const char* name;
           float on;
           bl::WidgetProperties extra;
         };
         const Toggle toggles[] = {{"off", 0, {}},
                                   {"on", 1, {}},
                                   {"disabled", 1, {{"enabled", 0}}},
                                   {"locked", 1, {{"locked", 1}}},
                                   {"small", 1, {{"size", 0.1f}}}};
         float x = 0.5f;
         for (const Toggle& t : toggles)
         {
           bl::WidgetProperties p{{"param", t.name},
                                  {"bounds", box(x, 0.5f, 1, 1)},
                                  {"size", 0.4f},
                                  {"color", bl::Value({0.85f, 0.3f, 0.1f, 1.0f})},
                                  {"indicator", bl::Value({1.0f, 0.85f, 0.4f, 1.0f})}};
           // The extras must go in at the end, because the later of two pairs with the same key
           // wins: "small" has 0.4 from the common list and then 0.1 from its own, and is drawn at
           // 0.1.
           p.insert(p.end(), t.extra.begin(), t.extra.end());
           // The value is handed straight to the widget under the same path that its "param"
           // names, so no parameter has to be described in a store for the picture.
           h.add<bl::ToggleButton>(t.name, p)->setNormalizedParamValue(bl::Path(t.name), bl::Value(t.on));
           x += 1.5f;
         }
       }},
  };
  for (const Picture& picture : pictures)
  {
    SCOPED_TRACE(picture.file);
    // Each picture gets an editor of its own, so widgets and a held press do not carry over to the
    // next. It has to be this editor and not a plain WidgetHarness, since the pictures use the
    // "brenlowsans" font names and the image "icon" that it registers.
    auto h = simpletest::makeEditor();
    // These two theme colours are added before any widget is, so they are in place by the first
    // frame.
    h->view->getDrawingProperties().properties[bl::Path("track")] = bl::Value({0.75f, 0.74f, 0.72f, 1.0f});
    h->view->getDrawingProperties().properties[bl::Path("inset_shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 0.6f});
    picture.add(*h);
    h->start();
    h->frame();
    // Checks only that a file was written; whether the picture looks right is left to the person
    // viewing it. It must come after start() and frame(), which produce what is written.
    EXPECT_TRUE(std::filesystem::exists(controltest::writePicture(*h, picture.file)));
  }
}

// Properties no creator sets: values of the wrong type, NaN and infinite
// numbers, absurd sizes and counts. Every control draws and answers events
// without crashing or stalling, its drawing state balanced.
TEST(SimpleControls, HostilePropertiesNeitherCrashNorStall)
{
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<bl::WidgetProperties> hostile = {
      {{"bounds", "here"}, {"text", bl::Value({1.0f, 2.0f})}, {"font", 3}, {"text_color", 1}, {"color", "nope"}},
      {{"bounds", bl::Value({nan, nan, nan, nan})},
       {"text", "x"},
       {"text_size", nan},
       {"size", nan},
       {"stroke_width", nan}},
      {{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 1.0f})},
       {"text", "x"},
       {"text_size", 1e30f},
       {"size", 1e30f},
       {"items", 1 << 30},
       {"bottomthird", 1},
       {"stroke_width", inf},
       {"arrowhead_size", inf},
       {"arrowhead_end", 1}},
      {{"bounds", bl::Value({-5.0f, -5.0f, -2.0f, -1.0f})},
       {"text", "x"},
       {"scale_to_fit", 1},
       {"text_size", -1.0f},
       {"items", -7},
       {"horiz", 1},
       {"size", -1.0f},
       {"text_offset", "far"},
       {"target_offset", 2}},
      {{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})},
       {"text", "x"},
       {"multi_line", 1},
       {"text_spacing", inf},
       {"glyph", 5},
       {"tint", bl::Value({nan})},
       {"opacity", nan},
       {"enabled", nan},
       {"locked", 1},
       {"param", 9}},
  };
  using Make = std::function<std::unique_ptr<bl::Widget>(const bl::WidgetProperties&)>;
  // The factories let one loop run all eight kinds against each of the five property lists, 40
  // combinations in all. A control gets lists with keys meant for others too, and has to cope with
  // those as well.
  const std::pair<const char*, Make> kinds[] = {
      {"label", [](const bl::WidgetProperties& p) { return std::make_unique<bl::TextLabel>(p); }},
      {"separator", [](const bl::WidgetProperties& p) { return std::make_unique<bl::Separator>(p); }},
      {"line",
       [](const bl::WidgetProperties& p) {
         // The first two points coincide and so do the last two, which leaves segments of length
         // zero at both ends. Such a segment has no direction, so a line or arrowhead that divides
         // by its length must handle this case.
         return std::make_unique<bl::Line>(p, std::vector<bl::Vec2>{{0, 0}, {0, 0}, {1, 1}, {1, 1}});
       }},
      {"menu separator", [](const bl::WidgetProperties& p) { return std::make_unique<bl::MenuSeparator>(p); }},
      {"text button", [](const bl::WidgetProperties& p) { return std::make_unique<bl::TextButton>(p); }},
      {"text button 2", [](const bl::WidgetProperties& p) { return std::make_unique<bl::TextButton2>(p); }},
      {"SVG button", [](const bl::WidgetProperties& p) { return std::make_unique<bl::SVGButton>(p); }},
      {"toggle", [](const bl::WidgetProperties& p) { return std::make_unique<bl::ToggleButton>(p); }},
  };
  for (const auto& [kind, make] : kinds)
  {
    for (std::size_t i = 0; i < hostile.size(); ++i)
    {
      // Names the combination in a failure message, for example "toggle 2" for the toggle with the
      // third property list.
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(i));
      // A new bench for each combination, because its constructor ends by clearing the recorded
      // calls: the counts below then cover this one draw alone.
      simpletest::Bench bench(80.0f);
      std::unique_ptr<bl::Widget> widget = make(hostile[i]);
      bench.draw(*widget);
      // A save without its restore would leave this control's transform, scissor or font in force
      // for whatever is drawn next on the same context.
      EXPECT_EQ(bench.count("nvgSave"), bench.count("nvgRestore"));
      // The limit catches work that grows with a property. The third list asks for 1 << 30 items,
      // so even one call for each item would pass 2000 at once and go on for over a billion calls.
      EXPECT_LT(bench.calls().size(), 2000u);
      // The three types go to the same widget in the order of a real gesture, so the drag and the
      // up meet whatever state the down left. answer hands them over directly, so controls with
      // NaN or negative bounds get them too, where a hit test might filter them out.
      for (bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
        EXPECT_LE(simpletest::answer(*widget, simpletest::at(type, 0.5f, 0.5f)).size(), 9u);
    }
  }
}
}  // namespace
