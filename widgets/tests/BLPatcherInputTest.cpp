/*
 * Checks a jack widget from outside, through the messages it returns, its dirty flag and the
 * drawing calls it makes. The gesture tests feed it hand-made pointer events and compare the
 * message list each one yields. The level tests publish signal values and then read the stored
 * level, the redraw flag or the recorded colours. The drawing tests share a fixture that supplies
 * a recording canvas and theme colours, so a jack must get its level before it is drawn.
 */
#include "BLPatcherInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KTProcessorUtils.h"
#include "WidgetTestCanvas.h"

namespace
{
using bl::PatcherInput;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

bl::GUIEvent pointer(bl::Symbol type, bl::Vec2 p)
{
  bl::GUIEvent e;
  e.type = type;
  e.position = p;
  return e;
}

// The address comes from "patcher_in" with its final number dropped and "do/drag" added, so
// "strip/patcher3" keeps its "strip" prefix. For "12" no name is left once the number is gone, and
// the whole gesture stays silent.
TEST(PatcherInput, ForwardsItsPressDragsAndReleaseToThePatcher)
{
  struct Case
  {
    const char* patcherIn;
    const char* address;  // empty: nothing is sent
  };
  const Case cases[] = {
      {"patcher12", "patcher/do/drag"}, {"strip/patcher3", "strip/patcher/do/drag"}, {"12", ""},  // names no Patcher
  };
  for (const Case& c : cases)
  {
    PatcherInput jack({{"bounds", bl::Rect(1, 2, 0.3f, 0.3f).toValue()}, {"patcher_in", c.patcherIn}});
    const bl::GUICoordinates coords;
    const bl::Vec2 p(1.1f, 2.2f);
    const bl::MessageList down = jack.processGUIEvent(coords, pointer(bl::kDownEventType, p), {});
    const bl::MessageList drag = jack.processGUIEvent(coords, pointer(bl::kDragEventType, p), {});
    // Read between drag and release, because the release must clear it again. It is checked only
    // for jacks that have an address.
    const bool during = jack.gestureInProgress;
    const bl::MessageList up = jack.processGUIEvent(coords, pointer(bl::kUpEventType, p), {});
    // Scrolling yields nothing even when the jack has an address, so this stands ahead of the
    // branch and runs for each case.
    EXPECT_TRUE(jack.processGUIEvent(coords, pointer(bl::kScrollEventType, p), {}).empty());
    EXPECT_FALSE(jack.gestureInProgress);
    if (*c.address == 0)
    {
      EXPECT_TRUE(down.empty() && drag.empty() && up.empty()) << c.patcherIn;
      continue;
    }
    const bl::Path address(c.address);
    const bl::Value position({1.1f, 2.2f});
    // ElementsAre also fixes the count: one message per event, with the pointer position passed on
    // unchanged and only the flags telling press, drag and release apart.
    EXPECT_THAT(down, ElementsAre(bl::Message(address, position, bl::kMsgGestureStart))) << c.patcherIn;
    EXPECT_THAT(drag, ElementsAre(bl::Message(address, position, 0))) << c.patcherIn;
    EXPECT_THAT(up, ElementsAre(bl::Message(address, position, bl::kMsgGestureEnd))) << c.patcherIn;
    EXPECT_TRUE(during);
  }

  // Disabled, it answers nothing, so a press goes on to what lies below.
  PatcherInput disabled({{"patcher_in", "patcher1"}, {"enabled", 0}});
  for (bl::Symbol type : {bl::kDownEventType, bl::kDragEventType, bl::kUpEventType})
    EXPECT_TRUE(disabled.processGUIEvent({}, pointer(type, {}), {}).empty());
}

TEST(PatcherInput, RedrawsOnlyForALevelChangeOfMoreThanAThousandth)
{
  PatcherInput jack;
  // Clears the state left by construction, so that the first step shows only its own effect.
  jack.setDirty(false);
  struct Step
  {
    bl::Value signal;
    float level;
    bool dirty;
  };
  // The steps run in order on one jack, and each is compared with the last level accepted, not the
  // last one received. 0.4991 is 0.0009 from the stored 0.5 and is dropped, but it would be 0.0018
  // from 0.5009 had that been kept.
  const Step steps[] = {
      {bl::Value({0.5f}), 0.5f, true},
      {bl::Value({0.5009f}), 0.5f, false},
      {bl::Value({0.4991f}), 0.5f, false},
      {bl::Value({0.9f, 0.1f, 0.502f}), 0.502f, true},  // the newest frame of the delivery
      {bl::Value(std::vector<float>{}), 0.502f, false},
      {bl::Value(0.9f), 0.502f, false},  // not a signal delivery
  };
  for (const Step& s : steps)
  {
    jack.processPublishedSignal(s.signal, bl::Symbol());
    EXPECT_FLOAT_EQ(jack.getLevel(), s.level) << s.signal;
    EXPECT_EQ(jack.isDirty(), s.dirty) << s.signal;
    jack.setDirty(false);
  }
}

// The grid of 80.6 is deliberately not whole, so sizes taken from the truncated 80 differ from
// positions that use the full value.
class PatcherInputDrawing : public ::testing::Test, public widgettest::WidgetCanvas
{
 protected:
  PatcherInputDrawing() : WidgetCanvas(200, 200, 80.6f)
  {
    setThemeColor("mark", {0.1f, 0.1f, 0.1f, 1.0f});
    setThemeColor("opaque_dial_bg", {1.0f, 1.0f, 1.0f, 1.0f});
    setThemeColor("lfo_color", {0.2f, 0.4f, 0.8f, 1.0f});
  }
};

TEST_F(PatcherInputDrawing, TheDotBrightensWithTheLevel)
{
  // Colour (0.2, 0.4, 0.8) from the theme, indicator white, background
  // white: silence is 2 % of the way from the background to the colour, 1/3
  // the colour itself, 4/3 or more the colour halfway to the indicator.
  struct Case
  {
    float level;
    std::vector<float> fill;
  };
  // For silence the red is 1 - 0.02 × 0.8 = 0.984, and at 4/3 it is (0.2 + 1) / 2 = 0.6. The rows
  // for -2 and 10 show that levels beyond either end are clamped.
  const Case cases[] = {
      {0.0f, {0.984f, 0.988f, 0.996f, 1}},  {-2.0f, {0.984f, 0.988f, 0.996f, 1}}, {1.0f / 3.0f, {0.2f, 0.4f, 0.8f, 1}},
      {4.0f / 3.0f, {0.6f, 0.7f, 0.9f, 1}}, {10.0f, {0.6f, 0.7f, 0.9f, 1}},
  };
  for (const Case& c : cases)
  {
    PatcherInput jack({{"bounds", bl::Rect(1, 2, 0.3f, 0.3f).toValue()},
                       {"color", "lfo_color"},
                       {"indicator", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})}});
    jack.processPublishedSignal(bl::Value({c.level}), bl::Symbol());
    draw(jack);
    EXPECT_THAT(canvas.lastCall("nvgFillColor").args, Pointwise(FloatNear(1e-5f), c.fill)) << c.level;
  }
}

TEST_F(PatcherInputDrawing, DotAndHilightRingSizes)
{
  // Bounds (1, 2, 0.3, 0.3) at a grid of 80.6 lie at (80.6, 161.2), drawn
  // from the whole pixel (80, 161): the centre is 0.6 + 12.09 and 0.2 +
  // 12.09 in. Grid 80 truncated: dot radius 80/24 → 3, outline 80/64, ring
  // radius 80/16 = 5 and width 80/32.
  PatcherInput jack({{"bounds", bl::Rect(1, 2, 0.3f, 0.3f).toValue()},
                     {"color", bl::Value({0.2f, 0.4f, 0.8f, 1.0f})},
                     {"hilight", 1},
                     {"opacity", 0.5f},
                     {"enabled", 0}});
  const std::vector<NVGrecordedCall> calls = draw(jack);
  const std::vector<std::string> names = namesOf(calls);
  // The indices below are positions in this list, so an added or reordered drawing call shifts
  // them. The dot is filled and outlined from one path, while the ring begins its own.
  EXPECT_THAT(names, ElementsAre("nvgSave", "nvgTranslate", "nvgBeginPath", "nvgCircle", "nvgFillColor", "nvgFill",
                                 "nvgStrokeColor", "nvgStrokeWidth", "nvgStroke", "nvgBeginPath", "nvgCircle",
                                 "nvgStrokeColor", "nvgStrokeWidth", "nvgStroke", "nvgRestore"));
  ASSERT_EQ(calls.size(), names.size());
  EXPECT_NEAR(calls[1].args[0], 0.6 + 12.09, 1e-3);
  EXPECT_NEAR(calls[1].args[1], 0.2 + 12.09, 1e-3);
  // Both circles are centred on 0, 0 because the translation has already moved the origin to the
  // middle of the jack.
  EXPECT_THAT(calls[3].args, ElementsAre(0, 0, 3));
  EXPECT_THAT(calls[7].args, ElementsAre(1.25));
  EXPECT_THAT(calls[10].args, ElementsAre(0, 0, 5));
  EXPECT_THAT(calls[12].args, ElementsAre(2.5));
  // Disabled at opacity 0.5: the mark and the colour at an eighth.
  EXPECT_THAT(calls[6].args, Pointwise(FloatNear(1e-6f), std::vector<float>{0.1f, 0.1f, 0.1f, 0.125f}));
  // Opacity 0.5 times a quarter for being disabled gives 0.125. The ring uses the jack's own
  // colour here, as no "hilight_color" is set.
  EXPECT_THAT(calls[11].args, Pointwise(FloatNear(1e-6f), std::vector<float>{0.2f, 0.4f, 0.8f, 0.125f}));
}
}  // namespace
