/*
 * Checks how the view turns a pixel size and a display scale into a grid, root bounds and widget
 * bounds. Most tests use the fixture's view, which has a fixed 10 x 7 ratio and is already sized
 * to 1000 x 700 at scale 1; one builds a view without a fixed ratio. Sizes go in through
 * viewResized, and the results are read back from the coordinates, the root view and the widgets.
 */
#include "KTAppView.h"

#include <gtest/gtest.h>

#include "KTAppViewTestKit.h"

namespace appviewtest
{
TEST_F(AppViewTest, FixedRatioGridFollowsTheSize)
{
  struct Case
  {
    Vec2 size;
    float grid;
    Rect root;
  };
  // The tighter side sets the unit: 1000 x 800 gives min(1000 / 10, 800 / 7) = 100, so the root
  // grows to 8 rows while the grid dimensions stay 10 x 7.
  const Case cases[] = {
      {{1000, 700}, 100, {0, 0, 10, 7}},
      {{1000, 800}, 100, {0, 0, 10, 8}},
      {{2000, 700}, 100, {0, 0, 20, 7}},
  };
  for (const Case& c : cases)
  {
    // Cleared on each pass, so the dirty check below can only be met by this resize; the first
    // case repeats the fixture's size and must still lay out once.
    view->getRootView().setDirty(false);
    const int layoutsBefore = view->layouts;
    view->viewResized(nullptr, c.size, 1.0f);
    EXPECT_FLOAT_EQ(view->getCoordinates().gridSizeInPixels, c.grid);
    EXPECT_EQ(view->getRootView().getBounds(), c.root);
    EXPECT_EQ(view->getCoordinates().viewSizeInPixels, c.size);
    EXPECT_EQ(view->getGridDims(), Vec2(10, 7));
    EXPECT_EQ(view->layouts, layoutsBefore + 1);
    EXPECT_TRUE(view->getRootView().isDirty());
  }
}

TEST_F(AppViewTest, FreeGridTakesItsCountsFromTheSize)
{
  TestView free(false);
  free.viewResized(nullptr, Vec2(1200, 600), 2.0f);
  // 120 pixels at scale 2 is 60 points a unit: 1200 / 120 = 10 columns, 600 / 120 = 5 rows.
  EXPECT_FLOAT_EQ(free.getCoordinates().gridSizeInPixels, 120.0f);
  EXPECT_EQ(free.getGridDims(), Vec2(10, 5));
  EXPECT_EQ(free.getRootView().getBounds(), Rect(0, 0, 10, 5));
}

TEST_F(AppViewTest, ConstrainAndFitSizes)
{
  // Units run from 40 to 240 points, so the limits are 400 x 280 and 2400 x 1680.
  EXPECT_EQ(view->constrainSize(Vec2(100, 100)), Vec2(400, 280));
  EXPECT_EQ(view->constrainSize(Vec2(5000, 5000)), Vec2(2400, 1680));
  EXPECT_EQ(view->constrainSize(Vec2(1000, 700)), Vec2(1000, 700));

  struct Case
  {
    Vec2 in;
    float scale;
    Vec2 out;
  };
  // Limits grow with the scale (240 * 10 * 2 = 4800), and scales of 0 and -3 act as 1. For 1700 x
  // 1000 the height decides: 1000 * 10 / 7 rounds to 1429.
  const Case cases[] = {
      {{1000, 700}, 1, {1000, 700}},   {{1001, 700}, 1, {1001, 700}},  // off the ratio by 1.0, within about 1.21
      {{1000, 701}, 1, {1000, 700}},                                   // off by about 1.43
      {{1000, 800}, 1, {1000, 700}},   {{1700, 1000}, 1, {1429, 1000}}, {{5000, 3500}, 1, {2400, 1680}},
      {{100, 70}, 1, {400, 280}},      {{0, 500}, 1, {400, 500}},       {{2000, 1400}, 2, {2000, 1400}},
      {{5000, 3500}, 2, {4800, 3360}}, {{100, 70}, 0, {400, 280}},      {{100, 70}, -3, {400, 280}},
  };
  for (const Case& c : cases) EXPECT_EQ(view->fitSizeInside(c.in, c.scale), c.out) << c.in << " at " << c.scale;
}

TEST_F(AppViewTest, FixedSizeWidgetsKeepTheirSizeInPoints)
{
  Recorder* resizer = add(
      "resizer", {}, {{"fixed_size", 1}, {"anchor", {1.0f, 1.0f}}, {"fixed_bounds", {-16.0f, -16.0f, 16.0f, 16.0f}}});
  Recorder* centred = add("centred", {}, {{"fixed_size", 1}, {"anchor", {0.5f, 0.5f}}});
  Recorder* plain = add("plain", {1, 1, 1, 1});

  for (float scale : {1.0f, 2.0f, 1.5f})
  {
    // Size and scale grow together, so the view stays 1000 x 700 points and the square's left edge
    // is 1000 - 16 = 984.
    view->viewResized(nullptr, Vec2(1000, 700) * scale, scale);
    DrawContext dc;
    dc.coords = view->getCoordinates();
    // The 16-point square in the bottom-right corner at every scale.
    const Rect px = bl::getPixelBounds(dc, *resizer);
    EXPECT_NEAR(px.x(), 984 * scale, 1.0f);
    EXPECT_NEAR(px.y(), 684 * scale, 1.0f);
    EXPECT_NEAR(px.width(), 16 * scale, 1.0f);
    EXPECT_NEAR(px.height(), 16 * scale, 1.0f);
  }
  // Without fixed bounds the widget is an empty rectangle at its anchor, in grid units: 0.5 * 10
  // and 0.5 * 7.
  EXPECT_EQ(centred->getBounds(), Rect(5, 3.5f, 0, 0));
  EXPECT_EQ(plain->getBounds(), Rect(1, 1, 1, 1));
}
}  // namespace appviewtest
