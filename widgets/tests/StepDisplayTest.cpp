/*
 * These tests feed a step display arrays of floats as published signals and check which of its
 * sixteen lights come on, when it asks for a redraw, and what it draws. Each float is a step
 * position, truncated and wrapped into the row, and NaN marks a slot that lights nothing. A
 * display needs setupParams() before its first frame, because that call turns the "num_steps"
 * property into the count used for wrapping. The drawing tests read back recorded NanoVG calls and
 * compare shapes and colours with hand-worked numbers.
 */
#include "StepDisplay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::Path;
using bl::Rect;
using bl::StepDisplay;
using bl::Value;

namespace
{
const float kNaN = NAN;

// Builds the expected row of lights. Steps must lie in 0 to 15, as they index the array unchecked;
// a repeated step just sets the same light again.
std::array<float, 16> lit(std::initializer_list<int> steps)
{
  std::array<float, 16> out{};
  for (int s : steps) out[static_cast<std::size_t>(s)] = 1.0f;
  return out;
}

std::unique_ptr<StepDisplay> made(int steps = 16)
{
  auto d = std::make_unique<StepDisplay>(
      bl::WidgetProperties{{"bounds", Rect(0, 0, 4, 0.25f).toValue()}, {"num_steps", steps}});
  d->setupParams();
  return d;
}

TEST(StepDisplaySignal, TheNewestFrameLightsTheVoicesSteps)
{
  struct Case
  {
    const char* name;
    std::vector<float> floats;
    int steps;
    std::array<float, 16> want;
  };
  // Wrapping gives a result in 0 to 15 for negative steps too: -1 becomes 15, and -17 becomes 15
  // as well, so the second row expects three lights from four values. Truncation comes before
  // wrapping: -0.5 becomes 0, where rounding down would give -1 and light step 15. The float
  // nearest 1e30 is a multiple of 16, so it lands on 0.
  const Case cases[] = {
      {"two voices on one step light it once", {3, 3, 7, kNaN, kNaN, kNaN, kNaN, kNaN}, 16, lit({3, 7})},
      {"steps wrap into the row", {16, -1, 33, -17, kNaN, kNaN, kNaN, kNaN}, 16, lit({0, 15, 1})},
      {"steps are truncated toward zero", {2.9f, -0.5f, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 16, lit({2, 0})},
      {"only the last eight floats count",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kNaN, kNaN, kNaN, kNaN},
       16,
       lit({9, 10, 11, 12})},
      {"fewer than eight are all taken", {4, 5, 6}, 16, lit({4, 5, 6})},
      {"all NaN turns every light off", std::vector<float>(8, kNaN), 16, lit({})},
      {"values beyond any step light nothing", {INFINITY, -INFINITY, kNaN, kNaN, kNaN, kNaN, kNaN, 2}, 16, lit({2})},
      {"huge values still wrap", {1e30f, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 16, lit({0})},
      {"eight steps wrap at eight", {8, 9, -1, kNaN, kNaN, kNaN, kNaN, kNaN}, 8, lit({0, 1, 7})},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto d = made(c.steps);
    // Sixteen zeros light step 0 first, so each case also proves that a new frame replaces the old
    // lights. Without this the all-NaN case would pass on a display that ignored the frame.
    d->processPublishedSignal(Value(std::vector<float>(16, 0.0f)), bl::Symbol());
    d->processPublishedSignal(Value(c.floats), bl::Symbol("seq_step"));
    EXPECT_EQ(d->getLights(), c.want);
  }
}

TEST(StepDisplaySignal, RedrawsOnlyWhenALightChanges)
{
  const auto owner = made();
  StepDisplay& d = *owner;
  const Value frame(std::vector<float>{5, 5, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
  // Clears the flag left by construction and setup, so that the next check sees only what the
  // frame did.
  d.setDirty(false);
  d.processPublishedSignal(frame, bl::Symbol());
  EXPECT_TRUE(d.isDirty());
  d.setDirty(false);
  d.processPublishedSignal(frame, bl::Symbol());
  EXPECT_FALSE(d.isDirty()) << "the same frame again";
  d.processPublishedSignal(Value(std::vector<float>{5, kNaN}), bl::Symbol());
  EXPECT_FALSE(d.isDirty()) << "another frame with the same steps";
  // An empty value, a single number, text and an empty array are not frames. They leave step 5
  // lit, unlike an array of NaN, which turns every light off.
  for (const Value& ignored : {Value(), Value(3.0f), Value("5"), Value(std::vector<float>{})})
    d.processPublishedSignal(ignored, bl::Symbol());
  EXPECT_FALSE(d.isDirty());
  EXPECT_EQ(d.getLights(), lit({5}));
}

TEST(StepDisplaySignal, TakingAFrameAllocatesNothing)
{
  const auto d = made();
  std::vector<Value> batches;
  // The arrays are built before the counter exists, since building them allocates. Batch i holds
  // only the value i, so each one moves the light and the changing path is measured, not just the
  // early way out.
  for (int i = 0; i < 8; ++i) batches.emplace_back(std::vector<float>(100, static_cast<float>(i)));
  testsupport::AllocationCounter counter;
  for (Value& v : batches) d->processPublishedSignal(std::move(v), bl::Symbol());
  EXPECT_EQ(counter.allocations(), 0u);
}

// "num_steps" indexes the sixteen lights and divides the step values: held
// to 1..16.
TEST(StepDisplaySetup, TheStepCountIsHeldToOneToSixteen)
{
  struct Case
  {
    Value property;
    int want;
  };
  for (const Case& c :
       {Case{Value(), 16}, Case{Value(8), 8}, Case{Value(0), 1}, Case{Value(-4), 1}, Case{Value(40), 16}})
  {
    SCOPED_TRACE(::testing::PrintToString(c.property));
    StepDisplay d(bl::WidgetProperties{{"bounds", Rect(0, 0, 4, 0.25f).toValue()}});
    // The row with an empty Value leaves the property unset and so checks the count used when none
    // is given.
    if (c.property) d.properties[Path("num_steps")] = c.property;
    d.setupParams();
    EXPECT_EQ(d.getStepCount(), c.want);
    // These steps fit every count under test: with 1 all three wrap to light 0, with 8 they light
    // 3 and 7, with 16 they light 3 and 15. At least one light is therefore on in each row.
    d.processPublishedSignal(Value(std::vector<float>{19, 3, -1, kNaN}), bl::Symbol());
    float count = 0;
    for (float l : d.getLights()) count += l;
    EXPECT_GE(count, 1.0f);
  }
}

// At grid 100 a display of 4 x 0.25 units is 400 x 25 pixels: with 16 steps
// each is 25 wide, the lights sit at x 12.5 + 25 i, y 12.5, radius 100/32.
TEST(StepDisplayDrawing, CirclesAtTheColumnCentresInUnlitAndLitColours)
{
  kttest::DrawBench bench;
  auto& theme = bench.theme.properties;
  theme[Path("seq_track")] = Value({0.8f, 0.8f, 0.8f, 1.0f});
  StepDisplay d({{"bounds", Rect(0, 0, 4, 0.25f).toValue()},
                 {"color", Value({1.0f, 0.0f, 0.0f, 1.0f})},
                 {"indicator", Value({1.0f, 1.0f, 0.0f, 1.0f})},
                 {"opacity", 0.5f}});
  d.setupParams();
  d.processPublishedSignal(Value(std::vector<float>{2, kNaN}), bl::Symbol());
  bench.draw(d);
  const auto calls = nvgRecordedCalls(bench.canvas.vg());
  const std::vector<seqtest::Shape> fills = seqtest::shapes(calls, false);
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(calls, true);
  ASSERT_EQ(fills.size(), 16u);
  ASSERT_EQ(strokes.size(), 16u);
  EXPECT_EQ(fills[2].path, (std::vector<std::string>{"nvgCircle(62.5, 12.5, 3.125)", "nvgClosePath()"}));
  EXPECT_EQ(strokes[15].path, std::vector<std::string>{"nvgCircle(387.5, 12.5, 3.125)"});
  // The outline is a third of the radius: 3.125 / 3 is about 1.04 pixels.
  EXPECT_NEAR(strokes[0].strokeWidth, 100.0 / 96.0, 1e-6);
  // The mark at half alpha outlines every light.
  seqtest::expectColor(strokes[0].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.5f));

  // Unlit: the step track (half-way from the track to the faded mark) moved
  // 2 % toward the colour. Lit: half-way from the colour to the indicator.
  const NVGcolor mark = seqtest::rgba(0.15f, 0.15f, 0.2f, 0.5f);
  // The blend covers alpha too: the step track comes out as (0.475, 0.475, 0.5, 0.75), and 2 %
  // toward the half-transparent red makes the unlit fill about (0.4855, 0.4655, 0.49, 0.745).
  const NVGcolor stepTrack = nvgLerpRGBA(seqtest::rgba(0.8f, 0.8f, 0.8f, 1.0f), mark, 0.5f);
  seqtest::expectColor(fills[0].color, nvgLerpRGBA(stepTrack, seqtest::rgba(1, 0, 0, 0.5f), 0.02f), 1e-5);
  seqtest::expectColor(fills[2].color, seqtest::rgba(1.0f, 0.5f, 0.0f, 0.5f), 1e-6);
  // The save and restore enclose all other calls, so drawing state set by this widget does not
  // leak into the next one.
  EXPECT_EQ(calls.front().name, "nvgSave");
  EXPECT_EQ(calls.back().name, "nvgRestore");

  // With eight steps the lights are twice as far apart.
  StepDisplay eight({{"bounds", Rect(0, 0, 4, 0.25f).toValue()}, {"num_steps", 8}});
  eight.setupParams();
  bench.draw(eight);
  const std::vector<seqtest::Shape> eightFills = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), false);
  ASSERT_EQ(eightFills.size(), 8u);
  // Columns are now 400 / 8 = 50 pixels wide, so the second centre is 25 + 50 = 75. The radius
  // stays 3.125 because it follows the grid size, not the column width.
  EXPECT_EQ(eightFills[1].path, (std::vector<std::string>{"nvgCircle(75, 12.5, 3.125)", "nvgClosePath()"}));
}

TEST(StepDisplayDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  harness.view->getDrawingProperties().properties[Path("seq_track")] = Value({0.85f, 0.86f, 0.88f, 1.0f});
  StepDisplay* d = harness.add<StepDisplay>("seq-step-display", {{"bounds", Rect(0.5f, 1, 8, 0.25f).toValue()},
                                                                 {"num_steps", 16},
                                                                 {"signal_name", "seq_step"},
                                                                 {"color", Value({0.3f, 0.5f, 0.8f, 1.0f})},
                                                                 {"indicator", Value({1.0f, 0.9f, 0.4f, 1.0f})}});
  harness.start();
  // The frame goes in after the harness has started and before it renders, so the picture shows
  // lights 3, 9 and 14.
  d->processPublishedSignal(Value(std::vector<float>{3, 3, 9, 14, kNaN, kNaN, kNaN, kNaN}), bl::Symbol());
  harness.frame();
  EXPECT_TRUE(seqtest::writePicture(harness, "stepdisplay.png"));
}
}  // namespace
