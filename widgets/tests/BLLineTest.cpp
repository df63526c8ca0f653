// The line: its points and bounds, its exact place and width, arrowheads and
// colour.

#include "BLLine.h"

#include <gtest/gtest.h>

#include "SimpleControlTestSupport.h"

namespace
{
using bl::Vec2;
using Calls = std::vector<std::vector<double>>;

TEST(Line, KeepsEightPointsAndBoundsThemWithItsMargin)
{
  const bl::Line line({{"margin", 0.5f}}, {Vec2(1, 2), Vec2(3, 1), Vec2(2, 4)});
  EXPECT_EQ(line.pointCount, 3);
  EXPECT_EQ(line.getBounds(), bl::Rect(0.5f, 0.5f, 3.0f, 4.0f));

  std::vector<Vec2> nine;
  for (int i = 0; i < 9; ++i) nine.emplace_back(static_cast<float>(i), 0.0f);
  const bl::Line long_({}, nine);
  EXPECT_EQ(long_.pointCount, 8);
  EXPECT_EQ(long_.points[7], Vec2(7, 0));
  EXPECT_EQ(long_.getBounds(), bl::Rect(-0.125f, -0.125f, 7.25f, 0.25f)) << "the ninth point dropped";

  EXPECT_EQ(bl::Line({}, {Vec2(0, 0), Vec2(1, 0)}).getBounds(), bl::Rect(-0.125f, -0.125f, 1.25f, 0.25f));
  const bl::Line given({{"bounds", bl::Value({1.0f, 1.0f, 1.0f, 1.0f})}}, nine);
  EXPECT_EQ(given.getBounds(), bl::Rect(1, 1, 1, 1));
  const bl::Line none({}, {});
  EXPECT_FALSE(none.hasProperty(bl::Path("bounds")));

  kttest::WidgetHarness h;
  bl::Line* added = h.view->getWidgets().add_unique<bl::Line>(bl::Path("line"), {}, nine);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->pointCount, 8);
}

// Points go to local pixels with the exact grid size and keep the bounds'
// sub-pixel place; the width is not truncated either: 0.03125 × 80.6 =
// 2.51875 (a separator gets 2.5).
TEST(Line, DrawsItsPointsAtTheirExactPlace)
{
  simpletest::Bench bench(80.6f);
  // Bounds (0.875, 0.875, 1.25, 0.75): 70.525 pixels, drawn from 70, so
  // the first point lies at 0.125 × 80.6 + 0.525 = 10.6.
  bl::Line line({{"opacity", 0.5f}}, {Vec2(1, 1), Vec2(2, 1.5f), Vec2(1.5f, 1)});
  bench.draw(line);
  const Calls moves = bench.argsOf("nvgMoveTo");
  const Calls lines = bench.argsOf("nvgLineTo");
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(moves[0][0], 10.6, 1e-3);
  EXPECT_NEAR(moves[0][1], 10.6, 1e-3);
  EXPECT_NEAR(lines[0][0], 91.2, 1e-3);
  EXPECT_NEAR(lines[0][1], 50.9, 1e-3);
  EXPECT_NEAR(lines[1][0], 50.9, 1e-3);
  EXPECT_NEAR(lines[1][1], 10.6, 1e-3);
  EXPECT_NEAR(bench.argsOf("nvgStrokeWidth").front()[0], 2.51875, 1e-5);
  EXPECT_EQ(bench.argsOf("nvgStrokeColor").front(), (std::vector<double>{0.15f, 0.15f, 0.2f, 0.5}));
  EXPECT_EQ(bench.count("nvgFill"), 0u) << "no arrowheads";
}

// A line from (0, 0) to (1, 0) at 80 pixels a unit runs from (10, 10) to
// (90, 10) of its pixel rectangle. An arrowhead 0.1 long is 8 pixels: the
// line stops 8 pixels short and the triangle's base, as wide as it is long
// unless told, fills the gap. Arrowheads are filled first, the line drawn
// over them.
TEST(Line, ArrowheadsStopTheLineAtTheirBases)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"at the end",
       {{"arrowhead_end", 1}, {"arrowhead_size", 0.1f}},
       {"nvgFillColor(0.15, 0.15, 0.2, 1)", "nvgBeginPath()", "nvgMoveTo(90, 10)", "nvgLineTo(82, 6)",
        "nvgLineTo(82, 14)", "nvgClosePath()", "nvgFill()", "nvgStrokeColor(0.15, 0.15, 0.2, 1)", "nvgStrokeWidth(2.5)",
        "nvgBeginPath()", "nvgMoveTo(10, 10)", "nvgLineTo(82, 10)", "nvgStroke()"}},
      {"at both ends, wider than long",
       {{"arrowhead_start", 1}, {"arrowhead_end", 2}, {"arrowhead_size", 0.1f}, {"arrowhead_width", 0.2f}},
       {"nvgFillColor(0.15, 0.15, 0.2, 1)", "nvgBeginPath()", "nvgMoveTo(10, 10)", "nvgLineTo(18, 18)",
        "nvgLineTo(18, 2)", "nvgClosePath()", "nvgFill()", "nvgBeginPath()", "nvgMoveTo(90, 10)", "nvgLineTo(82, 2)",
        "nvgLineTo(82, 18)", "nvgClosePath()", "nvgFill()", "nvgStrokeColor(0.15, 0.15, 0.2, 1)", "nvgStrokeWidth(2.5)",
        "nvgBeginPath()", "nvgMoveTo(18, 10)", "nvgLineTo(82, 10)", "nvgStroke()"}},
      {"the default size: 0.05, 4 pixels",
       {{"arrowhead_end", 1}, {"color", bl::Value({1.0f, 0.0f, 0.0f, 1.0f})}, {"opacity", 0.5f}},
       {"nvgFillColor(1, 0, 0, 0.5)", "nvgBeginPath()", "nvgMoveTo(90, 10)", "nvgLineTo(86, 8)", "nvgLineTo(86, 12)",
        "nvgClosePath()", "nvgFill()", "nvgStrokeColor(1, 0, 0, 0.5)", "nvgStrokeWidth(2.5)", "nvgBeginPath()",
        "nvgMoveTo(10, 10)", "nvgLineTo(86, 10)", "nvgStroke()"}},
      {"a colour given as a theme name is not looked up",
       {{"color", "ink"}},
       {"nvgFillColor(0, 0, 0, 0)", "nvgStrokeColor(0, 0, 0, 0)", "nvgStrokeWidth(2.5)", "nvgBeginPath()",
        "nvgMoveTo(10, 10)", "nvgLineTo(90, 10)", "nvgStroke()"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(80.0f);
    bl::Line line(c.properties, {Vec2(0, 0), Vec2(1, 0)});
    bench.draw(line);
    EXPECT_EQ(bench.calls(), c.calls);
  }
}

// Coinciding points: an arrowhead on a zero-length segment draws nothing and
// leaves the point; fewer than two points draw nothing at all.
TEST(Line, ZeroLengthSegmentsAndTooFewPoints)
{
  simpletest::Bench bench(80.0f);
  bl::Line start({{"arrowhead_start", 1}, {"arrowhead_end", 1}, {"arrowhead_size", 0.1f}},
                 {Vec2(0, 0), Vec2(0, 0), Vec2(1, 0), Vec2(1, 0)});
  bench.draw(start);
  EXPECT_EQ(bench.count("nvgFill"), 0u);
  EXPECT_EQ(bench.argsOf("nvgMoveTo"), (Calls{{10, 10}}));
  EXPECT_EQ(bench.argsOf("nvgLineTo"), (Calls{{10, 10}, {90, 10}, {90, 10}}));

  for (const std::vector<Vec2>& points : {std::vector<Vec2>{}, std::vector<Vec2>{Vec2(1, 1)}})
  {
    simpletest::Bench b(80.0f);
    bl::Line few({{"arrowhead_end", 1}}, points);
    b.draw(few);
    EXPECT_TRUE(b.calls().empty()) << points.size();
  }
}
}  // namespace
