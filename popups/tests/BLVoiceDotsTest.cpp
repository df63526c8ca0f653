#include "BLVoiceDots.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"

namespace
{
using bl::Path;
using bl::Value;

// Which dots are lit, as a text of 8 characters: '1' lit, '0' not.
std::string litDots(const bl::VoiceDots& dots)
{
  std::string s;
  for (int k = 0; k < 8; ++k) s += dots.isLit(k) ? '1' : '0';
  return s;
}

std::unique_ptr<bl::VoiceDots> madeWith(std::optional<int> numDots)
{
  auto dots =
      std::make_unique<bl::VoiceDots>(numDots ? bl::WidgetProperties{{"num_dots", *numDots}} : bl::WidgetProperties{});
  dots->setupParams();
  return dots;
}

TEST(VoiceDots, TheDotCountFromNumDots)
{
  struct Case
  {
    std::optional<int> numDots;
    int count;
  };
  for (const Case& c :
       {Case{std::nullopt, 8}, Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{8, 8}, Case{12, 8}})
    EXPECT_EQ(madeWith(c.numDots)->getDotCount(), c.count) << c.numDots.value_or(-99);
}

TEST(VoiceDots, TheNewestFrameLightsTheDotsAboveOneHalf)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case
  {
    int numDots;
    std::vector<float> delivery;
    const char* lit;  // after the delivery, from all dots off
  };
  const Case cases[] = {
      // One frame: above one half lights, exactly one half and NaN do not.
      {8, {1, 0, 0.5001f, 0.5f, nan, 1, 0, 1}, "10100101"},
      // Three frames: only the newest counts.
      {8, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "01000001"},
      // Fewer floats than a frame: nothing changes.
      {8, {1, 1, 1, 1}, "00000000"},
      // With three dots each still shows its own voice, the first three of
      // the newest frame; the others stay off.
      {3, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1}, "10100000"},
      {1, {0, 1, 1, 1, 1, 1, 1, 1}, "00000000"},
  };
  for (const Case& c : cases)
  {
    const auto dots = madeWith(c.numDots);
    dots->processPublishedSignal(Value(c.delivery), bl::Symbol("voice_awake"));
    EXPECT_EQ(litDots(*dots), c.lit) << c.numDots << " dots, " << c.delivery.size() << " floats";
  }
  // Not a float array: nothing changes.
  const auto dots = madeWith(8);
  dots->setDirty(false);
  dots->processPublishedSignal(Value("awake"), bl::Symbol("voice_awake"));
  EXPECT_EQ(litDots(*dots), "00000000");
  EXPECT_FALSE(dots->isDirty());
}

TEST(VoiceDots, OnlyAChangeMarksItDirtyAndNothingIsAllocated)
{
  const auto made = madeWith(8);
  bl::VoiceDots& dots = *made;
  const Value awake(std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0});
  const Value asleep(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0});
  const bl::Symbol name("voice_awake");
  dots.setDirty(false);
  dots.processPublishedSignal(awake, name);
  EXPECT_TRUE(dots.isDirty());
  dots.setDirty(false);
  dots.processPublishedSignal(awake, name);
  EXPECT_FALSE(dots.isDirty());
  // Other floats, the same flags: 0.7 and 0.9 are as awake as 1.
  dots.processPublishedSignal(Value(std::vector<float>{0.7f, 0, 0, 0.9f, 0, 0, 0, 0}), name);
  EXPECT_FALSE(dots.isDirty());
  {
    testsupport::AllocationCounter counter;
    dots.processPublishedSignal(asleep, name);
    dots.processPublishedSignal(awake, name);
    EXPECT_EQ(counter.allocations(), 0u);
  }
  EXPECT_TRUE(dots.isDirty());
}

TEST(VoiceDots, DotsSpreadOverTheWidthUnlitAtHalfAlpha)
{
  kttest::DrawBench bench(100.7f);
  bl::VoiceDots dots({{"bounds", bl::Rect(3, 2, 0.75f, 0.125f).toValue()}, {"opacity", 0.5f}});
  dots.setupParams();
  dots.processPublishedSignal(Value(std::vector<float>{0, 1, 0, 0, 0, 0, 0, 1}), bl::Symbol("voice_awake"));
  bench.draw(dots);
  // Each dot a path of its own: 8 circles, 8 fills.
  const auto circles = bench.canvas.argsOf("nvgCircle");
  const auto fills = bench.canvas.argsOf("nvgFillColor");
  ASSERT_EQ(circles.size(), 8u);
  ASSERT_EQ(fills.size(), 8u);
  // The strip is trunc(0.75 × 100.7) = 75 by trunc(0.125 × 100.7) = 12
  // pixels: cells of 75 / 8, centres on y = 6; the radius 100 / 48 from the
  // whole-pixel grid unit.
  for (std::size_t k = 0; k < 8; ++k)
  {
    EXPECT_NEAR(circles[k][0], (static_cast<double>(k) + 0.5) * 75.0 / 8.0, 1e-4) << k;
    EXPECT_NEAR(circles[k][1], 6.0, 1e-6) << k;
    EXPECT_NEAR(circles[k][2], 100.0 / 48.0, 1e-5) << k;
    // The theme's mark (alpha 1) at the widget's opacity, halved when unlit.
    const bool lit = k == 1 || k == 7;
    EXPECT_NEAR(fills[k][3], lit ? 0.5 : 0.25, 1e-6) << k;
    EXPECT_NEAR(fills[k][0], 0.15, 1e-6) << k;
  }
}
}  // namespace
