/*
 * Puts TrigInput through events and drawing: a press, drag or release must get an empty reply, and
 * the recorded canvas calls must match the expected coordinates and colours. The drawing tests
 * share one fixture, which fixes the grid at 80 pixels a unit and sets two theme colours that
 * expected fills are taken from. Each case builds its own widget from properties, draws it once
 * and reads the calls back.
 */
#include "BLPatcherTrigInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "WidgetTestCanvas.h"

namespace
{
using bl::TrigInput;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

TEST(TrigInput, TakesNoEventsSoPressesReachTheWidgetBelow)
{
  TrigInput jack({{"bounds", bl::Rect(0, 0, 1, 1).toValue()}});
  for (bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
  {
    bl::GUIEvent e;
    e.type = type;
    e.position = bl::Vec2(0.5f, 0.5f);
    EXPECT_TRUE(jack.processGUIEvent({}, e, {}).empty());
  }
}

class TrigInputDrawing : public ::testing::Test, public widgettest::WidgetCanvas
{
 protected:
  TrigInputDrawing() : WidgetCanvas(100, 100, 80.0f)
  {
    setThemeColor("mark", {0.1f, 0.2f, 0.3f, 1.0f});
    setThemeColor("env_color", {0.9f, 0.5f, 0.1f, 1.0f});
  }
};

TEST_F(TrigInputDrawing, TheTriangleHangsFromTheTopOrStandsOnTheBottom)
{
  // Bounds 0.4 × 0.2 at a grid of 80: 32 × 16 pixels, a triangle of side 16.
  for (int up : {0, 1})
  {
    TrigInput jack({{"bounds", bl::Rect(2, 3, 0.4f, 0.2f).toValue()}, {"points_up", up}});
    const std::vector<NVGrecordedCall> calls = draw(jack);
    EXPECT_THAT(namesOf(calls), ElementsAre("nvgBeginPath", "nvgMoveTo", "nvgLineTo", "nvgLineTo", "nvgClosePath",
                                            "nvgFillColor", "nvgFill"));
    ASSERT_EQ(calls.size(), 7u);
    // The middle is 32 / 2 = 16 and half a side is 8, so the base runs from x 8 to 24 with the
    // apex at x 16. As y grows downwards, base 0 is the top edge. The corner (2, 3) appears in no
    // coordinate: drawing is relative to the widget.
    const double base = up ? 16 : 0, apex = up ? 0 : 16;
    EXPECT_THAT(calls[1].args, ElementsAre(8, base)) << up;
    EXPECT_THAT(calls[2].args, ElementsAre(24, base)) << up;
    EXPECT_THAT(calls[3].args, ElementsAre(16, apex)) << up;
  }
}

TEST_F(TrigInputDrawing, LitInTheSourcesColourElseInTheMark)
{
  struct Case
  {
    bl::WidgetProperties properties;
    std::vector<float> fill;
  };
  // Disabling quarters the opacity: 0.5 × 0.25 = 0.125. Lit without a usable colour gives opaque
  // grey, not the mark.
  const Case cases[] = {
      {{}, {0.1f, 0.2f, 0.3f, 1}},
      {{{"opacity", 0.5f}, {"enabled", 0}}, {0.1f, 0.2f, 0.3f, 0.125f}},
      // The source's colour as it is, whatever the jack's opacity.
      {{{"hilight", 1}, {"hilight_color", "env_color"}, {"opacity", 0.5f}}, {0.9f, 0.5f, 0.1f, 1}},
      {{{"hilight", 1}, {"hilight_color", bl::Value({0.9f, 0.9f, 0.9f, 1.0f})}}, {0.9f, 0.9f, 0.9f, 1}},
      {{{"hilight", 1}}, {0.5f, 0.5f, 0.5f, 1}},
      {{{"hilight", 1}, {"hilight_color", "no_such_colour"}}, {0.5f, 0.5f, 0.5f, 1}},
      {{{"hilight", 0}, {"hilight_color", "env_color"}}, {0.1f, 0.2f, 0.3f, 1}},
  };
  for (const Case& c : cases)
  {
    bl::WidgetProperties properties = c.properties;
    properties.push_back({"bounds", bl::Rect(2, 3, 0.4f, 0.2f).toValue()});
    TrigInput jack(properties);
    draw(jack);
    EXPECT_THAT(canvas.lastCall("nvgFillColor").args, Pointwise(FloatNear(1e-6f), c.fill));
  }
}
}  // namespace
