// The separator: direction, sub-pixel placement, width from the whole-pixel
// grid size, colour.

#include "BLSeparator.h"

#include <gtest/gtest.h>

#include "SimpleControlTestSupport.h"

namespace
{
using Calls = std::vector<std::vector<double>>;

// The size check returns from this helper alone, not from the calling test. It has to come first,
// since the loop indexes both vectors by the size of the first.
void expectNear(const std::vector<double>& got, const std::vector<double>& want)
{
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
}

// At 80.6 pixels a unit the whole-pixel corner drops the fraction of the
// exact position: x 1.3 lies at 104.78, drawn 0.78 into the pixel
// rectangle that starts at 104. Width 0.03125 × 80 = 2.5.
TEST(Separator, RunsThroughTheMiddleAtItsExactPlace)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    std::vector<double> from, to;
  };
  // The middle is taken from the exact size: 0.1 × 80.6 = 8.06 high puts the wide line at y 4.03,
  // and 0.78 + 2 × 80.6 = 161.98 ends it. For the tall one x 0.5 lies at 40.3, so 0.3 into its
  // pixel, and 0.3 + 4.03 = 4.33. "vert" overrides the direction that the proportions would give,
  // and a square counts as tall.
  const Case cases[] = {
      {"wide: horizontal", {{"bounds", bl::Value({1.3f, 0.0f, 2.0f, 0.1f})}}, {0.78, 4.03}, {161.98, 4.03}},
      {"tall: vertical", {{"bounds", bl::Value({0.5f, 1.3f, 0.1f, 2.0f})}}, {4.33, 0.78}, {4.33, 161.98}},
      {"square: vertical", {{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}}, {40.3, 0}, {40.3, 80.6}},
      {"tall told horizontal",
       {{"bounds", bl::Value({0.5f, 1.3f, 0.1f, 2.0f})}, {"vert", 0}},
       {0.3, 81.38},
       {8.36, 81.38}},
      {"wide told vertical", {{"bounds", bl::Value({1.3f, 0.0f, 2.0f, 0.1f})}, {"vert", 1}}, {81.38, 0}, {81.38, 8.06}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(80.6f);
    bl::Separator separator(c.properties);
    bench.draw(separator);
    // Compared exactly: the unrounded grid would give 0.03125 × 80.6 = 2.51875.
    EXPECT_EQ(bench.argsOf("nvgStrokeWidth"), (Calls{{2.5}}));
    const Calls moves = bench.argsOf("nvgMoveTo");
    const Calls lines = bench.argsOf("nvgLineTo");
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    expectNear(moves[0], c.from);
    expectNear(lines[0], c.to);
    EXPECT_EQ(bench.count("nvgStroke"), 1u);
  }
}

TEST(Separator, ColourWidthAndOpacity)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties extra;
    std::vector<double> stroke;
    double width;
  };
  // The last two cases fail differently. A name whose theme value is no colour gives transparent
  // black, while a property that is neither name nor array leaves the default mark colour in
  // place.
  const Case cases[] = {
      {"mark", {}, {0.15f, 0.15f, 0.2f, 1}, 2.5},
      {"a theme name, half opacity", {{"color", "ink"}, {"opacity", 0.5f}}, {0.1f, 0.1f, 0.1f, 0.5}, 2.5},
      {"an array, a wider stroke",
       {{"color", bl::Value({1.0f, 0.0f, 0.0f, 1.0f})}, {"stroke_width", 0.0625f}},
       {1, 0, 0, 1},
       5},
      {"a name that holds no colour", {{"color", "broken"}}, {0, 0, 0, 0}, 2.5},
      {"a number", {{"color", 7}}, {0.15f, 0.15f, 0.2f, 1}, 2.5},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(80.9f);
    bench.theme.properties[bl::Path("broken")] = bl::Value(1.0f);
    bl::WidgetProperties p{{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 0.1f})}};
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    bl::Separator separator(p);
    bench.draw(separator);
    expectNear(bench.argsOf("nvgStrokeColor").front(), c.stroke);
    // The grid of 80.9 counts as 80, so a stroke of 0.0625 is exactly 5 wide, not 5.056.
    EXPECT_EQ(bench.argsOf("nvgStrokeWidth").front()[0], c.width);
  }
}
}  // namespace
