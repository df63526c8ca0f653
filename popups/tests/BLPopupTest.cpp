/*
 * Checks the popup's building blocks from the bottom up and then a whole popup widget. The free
 * functions for geometry, time curves, palette caching, animations and message passing are called
 * with plain values whose results can be worked out by hand. The widget tests drive a small popup
 * with pages through a bench: properties and a state are set, time advances by the milliseconds
 * given to step, and the replies, the popup's fields or the recorded canvas calls are compared.
 * Nothing moves between steps, so a test can look at the exact millisecond where a state ends.
 * Most widget tests first bring the popup to "open", since page changes and most input are checked
 * from there.
 */
#include "BLPopup.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTPanel.h"
#include "KTTestCanvas.h"
#include "KTWidgetTestView.h"
#include "PopupBench.h"
#include "PopupFakes.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;
using bl::Vec2;
namespace pu = bl::popupUtils;
namespace states = bl::popupStates;
using popuptest::addresses;

// Absolute tolerance for values in grid units. Checks on pixel values use a looser one, 1e-3,
// because floats of several hundred carry larger rounding errors.
constexpr float kTol = 1e-5f;

// Compares the four numbers one by one with non-fatal checks, so a failure names the number that
// is off and the rest of the test still runs.
void expectRect(const Rect& r, float x, float y, float w, float h, float tol = kTol)
{
  EXPECT_NEAR(r.x(), x, tol);
  EXPECT_NEAR(r.y(), y, tol);
  EXPECT_NEAR(r.width(), w, tol);
  EXPECT_NEAR(r.height(), h, tol);
}

void expectPoint(const Vec2& p, float x, float y, float tol = kTol)
{
  EXPECT_NEAR(p.x(), x, tol);
  EXPECT_NEAR(p.y(), y, tol);
}

// The position is in the units of the popup's own bounds, so a point read off its content
// rectangle can be passed unchanged.
bl::GUIEvent event(Symbol type, float x, float y)
{
  return bl::makePointerEvent(type, Vec2(x, y));
}

// ---------------------------------------------------------------- geometry

TEST(PopupGeometry, MenuItemsComeFromTheTablesOfTheirCount)
{
  // An orientation that is not kHoriz. The rows with an empty Symbol show that it leads to the
  // same upright tables.
  const Symbol other("other");
  struct Case
  {
    int i, n;
    Rect r;
    Symbol orientation;
    Rect expected;
  };
  const float third = 1.0f / 3.0f;
  // The expected rectangles are unit-square entries scaled by the menu's size and moved to its
  // corner. Item 1 of 2 side by side is the right half, so in {2, 3, 4, 2} it starts at 2 + 0.5 ×
  // 4 = 4 and is 2 wide. With five items the undivided one is the middle: index 2 in the upright
  // table, index 1 in the horizontal one.
  const Case cases[] = {
      {1, 2, {2, 3, 4, 2}, pu::kHoriz, {4, 3, 2, 2}},
      {2, 5, {0, 0, 3, 3}, other, {0, 1, 3, 1}},
      {1, 5, {0, 0, 3, 2}, pu::kHoriz, {1, 0, 1, 2}},
      {0, 1, {1, 1, 2, 2}, Symbol(), {1, 1, 2, 2}},
      {2, 3, {0, 0, 1, 3}, Symbol(), {0, 2, 1, 1}},
      {2, 3, {0, 0, 3, 1}, pu::kHoriz, {2, 0, 1, 1}},
      {3, 4, {0, 0, 2, 2}, pu::kHoriz, {1, 1, 1, 1}},
      {3, 4, {0, 0, 2, 2}, other, {1, 1, 1, 1}},
      {5, 6, {0, 0, 1, 1}, other, {0.5f, 2 * third, 0.5f, third}},
      {5, 6, {0, 0, 1, 1}, pu::kHoriz, {2 * third, 0.5f, third, 0.5f}},
      {4, 5, {0, 0, 1, 1}, pu::kHoriz, {2 * third, 0.5f, third, 0.5f}},
      // Counts outside 1 to 6, and items outside the menu: nothing at the corner.
      {0, 0, {2, 3, 4, 2}, pu::kHoriz, {2, 3, 0, 0}},
      {0, 7, {2, 3, 4, 2}, other, {2, 3, 0, 0}},
      {0, -1, {2, 3, 4, 2}, other, {2, 3, 0, 0}},
      {3, 3, {2, 3, 4, 2}, other, {2, 3, 0, 0}},
      {-1, 3, {2, 3, 4, 2}, pu::kHoriz, {2, 3, 0, 0}},
  };
  for (const Case& c : cases)
  {
    // Failures inside expectRect are reported at the helper's lines, so the trace is what tells
    // which row of the table went wrong.
    SCOPED_TRACE(std::to_string(c.i) + " of " + std::to_string(c.n));
    const Rect r = pu::positionMenuItem(c.i, c.n, c.r, c.orientation);
    expectRect(r, c.expected.x(), c.expected.y(), c.expected.width(), c.expected.height());
  }
}

TEST(PopupGeometry, EveryMenuTilesTheUnitSquare)
{
  // Each layout covers the square exactly once: its areas add up to 1 and
  // no two items overlap.
  for (const auto* table : {&pu::menuRects, &pu::menuRectsHoriz})
  {
    // Fatal, because the loop below indexes six entries and would read past the end of a shorter
    // table. The size check on the items guards the inner loops in the same way.
    ASSERT_EQ(table->size(), 6u);
    for (std::size_t n = 1; n <= 6; ++n)
    {
      const std::vector<Rect>& items = (*table)[n - 1];
      ASSERT_EQ(items.size(), n);
      float area = 0;
      for (std::size_t a = 0; a < n; ++a)
      {
        area += items[a].width() * items[a].height();
        // Neighbouring items share an edge, so this also relies on intersects not counting
        // rectangles that merely touch.
        for (std::size_t b = a + 1; b < n; ++b)
          EXPECT_FALSE(items[a].intersects(items[b])) << n << ": " << a << ", " << b;
      }
      EXPECT_NEAR(area, 1.0f, 1e-6f) << n;
    }
  }
  // Index 3 holds the layout for four items, a two by two grid that is the same in both
  // orientations.
  EXPECT_EQ(pu::menuRectsHoriz[3], pu::menuRects[3]);
}

TEST(PopupGeometry, SidesAndPointsOfARectangle)
{
  // The centre is (2, 2), and nearestSide compares the offsets from it. (1, 1) is off by 1 on both
  // axes and the tie goes to the vertical side; (-1, 2) is off by 3 across and 0 down, hence the
  // left.
  const Rect square(0, 0, 4, 4);
  EXPECT_EQ(pu::nearestSide({1, 1}, square), pu::kTop);  // equal offsets from the centre
  EXPECT_EQ(pu::nearestSide({-1, 2}, square), pu::kLeft);
  EXPECT_EQ(pu::nearestSide({2, 5}, square), pu::kBottom);
  EXPECT_EQ(pu::nearestSide({9, 1}, square), pu::kRight);
  // Judged without the aspect: above a wide rectangle, but further across.
  EXPECT_EQ(pu::nearestSide({2, -3}, Rect(0, 0, 20, 2)), pu::kLeft);

  expectPoint(pu::closestByCityBlocks({0, 0}, {1, 2}, {2, 1}), 2, 1);  // a tie gives b
  expectPoint(pu::closestByCityBlocks({0, 0}, {1, 1}, {2, 1}), 1, 1);
  // 3 across plus 4 down; the straight line would be 5.
  EXPECT_FLOAT_EQ(pu::cityBlockDistance({1, -2}, {-2, 2}), 7);

  // (1, 1) is 1 + 1 from the top centre (2, 0) and 1 + 1 from the left centre (0, 2).
  expectPoint(pu::closestSideCenter({1, 1}, square), 0, 2);
  expectPoint(pu::closestSideCenter({2, 0.5f}, square), 2, 0);
  expectPoint(pu::closestSideCenter({3.9f, 2.5f}, square), 4, 2);

  // Outside the rectangle the point is clamped on both axes. Clamping would leave an inside point
  // where it is, so there x is kept and y goes to the top or bottom edge, which puts the result on
  // the outline again.
  expectPoint(pu::connectionPointOnRect({1, 1}, square), 1, 0);   // inside, above the centre
  expectPoint(pu::connectionPointOnRect({3, 3}, square), 3, 4);   // inside, below it
  expectPoint(pu::connectionPointOnRect({6, -1}, square), 4, 0);  // beyond the top right corner
  expectPoint(pu::connectionPointOnRect({-3, 1}, square), 0, 1);  // level with it, to the left
  expectPoint(pu::connectionPointOnRect({2, 9}, square), 2, 4);

  // Normals point outwards with y growing downwards, so the top's is (0, -1). No side and kCenter
  // have neither a normal nor an opposite and give zeros and an empty Symbol. The exact comparison
  // works because these coordinates are whole numbers.
  const struct
  {
    Symbol side;
    Vec2 center, normal;
    Symbol opposite;
  } sides[] = {{pu::kLeft, {0, 2}, {-1, 0}, pu::kRight}, {pu::kTop, {2, 0}, {0, -1}, pu::kBottom},
               {pu::kRight, {4, 2}, {1, 0}, pu::kLeft},  {pu::kBottom, {2, 4}, {0, 1}, pu::kTop},
               {Symbol(), {0, 0}, {0, 0}, Symbol()},     {pu::kCenter, {0, 0}, {0, 0}, Symbol()}};
  for (const auto& s : sides)
  {
    EXPECT_EQ(pu::centerOfSide(s.side, square), s.center);
    EXPECT_EQ(pu::sideVec(s.side), s.normal);
    EXPECT_EQ(pu::oppositeSide(s.side), s.opposite);
  }
}

TEST(PopupGeometry, TossDirectionFollowsTheAttachedSide)
{
  // Below the target the sign of the horizontal motion decides, so {2, 0} gives 1; above it the
  // sign is mirrored and gives -1. On the left and right the result is fixed at 1 and -1, even at
  // rest or moving the other way. Without a side to hang from there is no direction, however large
  // the motion.
  const struct
  {
    Symbol side;
    Vec2 motion;
    float expected;
  } cases[] = {{pu::kBottom, {0, 3}, 0}, {pu::kBottom, {2, 0}, 1}, {pu::kBottom, {-2, 5}, -1}, {pu::kTop, {2, 0}, -1},
               {pu::kTop, {-2, 0}, 1},   {pu::kTop, {0, -4}, 0},   {pu::kLeft, {0, 0}, 1},     {pu::kLeft, {-5, 3}, 1},
               {pu::kRight, {5, 3}, -1}, {pu::kCenter, {5, 3}, 0}, {Symbol(), {5, 3}, 0}};
  for (const auto& c : cases) EXPECT_EQ(pu::tossDirection(c.side, c.motion), c.expected) << c.side << c.motion;
}

TEST(PopupGeometry, StemLeavesTheFacingSideAlongItsNormal)
{
  // The two outputs differ in kind: end is a point on the popup's edge, while control is an
  // offset, which drawStem adds to the end and subtracts from the target.
  Vec2 end, control;
  pu::stemGeometryForSide(pu::kBottom, {5, 1}, {3, 4, 4, 2}, 80, end, control);
  // The popup floats below its target, so the stem meets its top side, 3 units away. The offset
  // follows that side's normal and is 0.33 of the gap plus an eighth of the grid size: 0.99 + 10 =
  // 10.99 upwards.
  expectPoint(end, 5, 4);
  expectPoint(control, 0, -(0.33f * 3 + 10));

  // Floating on the left of its target, the tail reaches the popup's right side.
  pu::stemGeometryForSide(pu::kLeft, {10, 5}, {3, 4, 4, 2}, 80, end, control);
  expectPoint(end, 7, 5);
  expectPoint(control, 0.33f * 3 + 10, 0);

  // No float side: the side nearest the target (here the top).
  pu::stemGeometryForSide(pu::kCenter, {5, -6}, {3, 4, 4, 2}, 0, end, control);
  expectPoint(end, 5, 4);
  expectPoint(control, 0, -0.33f * 10);
}

struct StemCanvas
{
  // Calls recorded while the canvas was set up are dropped, so a test can compare the whole call
  // list with what drawStem alone issues.
  explicit StemCanvas(float grid) : canvas(400, 400, true)
  {
    coords.gridSizeInPixels = grid;
    nvgClearRecordedCalls(canvas.vg());
  }
  // The two null arguments show that a stem needs nothing beyond the canvas and the coordinates.
  // The canvas belongs to this struct, so the context must not outlive it.
  bl::DrawContext dc() { return {canvas.vg(), nullptr, nullptr, coords}; }
  kttest::Canvas canvas;
  bl::GUICoordinates coords;
};

TEST(PopupGeometry, DrawStemStrokesOneCurveFromTheTarget)
{
  StemCanvas s(80.7f);
  // The popup's top centre is (140, 160), so the target is 120 above it and 40 to the left. The
  // curve's offset is worked out from the 120; the straight distance, about 126.5, plays no part.
  const Vec2 target(100, 40);
  const Rect popup(60, 160, 160, 80);
  // The colour's alpha and the opacity multiply, 0.8 × 0.5 = 0.4. The offset of 49.6 gives the two
  // control points: 40 + 49.6 = 89.6 below the target and 160 - 49.6 = 110.4 above the popup's
  // edge.
  pu::drawStem(s.dc(), nvgRGBAf(1, 0, 0, 0.8f), 0.5f, target, popup, pu::kBottom, Symbol(), 1.0f);
  // 80.7 truncated to 80: width 80 / 32; control 0.33 × 120 + 0.125 × 80 = 49.6.
  EXPECT_EQ(
      s.canvas.calls(),
      (std::vector<std::string>{"nvgBeginPath()", "nvgStrokeColor(1, 0, 0, 0.4)", "nvgStrokeWidth(2.5)",
                                "nvgMoveTo(100, 40)", "nvgBezierTo(100, 89.6, 140, 110.4, 140, 160)", "nvgStroke()"}));

  // Halfway from the right side (floating left of the target) to the top side.
  nvgClearRecordedCalls(s.canvas.vg());
  pu::drawStem(s.dc(), nvgRGBAf(1, 0, 0, 1), 1.0f, target, popup, pu::kBottom, pu::kLeft, 0.5f);
  // The expected curve is built from the two one-sided stems, mixing end and control separately.
  // At one half the mix is the same whichever side counts as the old one; the loop further down
  // settles which side is the new one.
  Vec2 endTop, controlTop, endRight, controlRight;
  pu::stemGeometryForSide(pu::kBottom, target, popup, 80, endTop, controlTop);
  pu::stemGeometryForSide(pu::kLeft, target, popup, 80, endRight, controlRight);
  const Vec2 end = (endTop + endRight) * 0.5f;
  const Vec2 control = (controlTop + controlRight) * 0.5f;
  const auto bezier = s.canvas.lastCall("nvgBezierTo").args;
  // Fatal, since the six arguments are indexed right after.
  ASSERT_EQ(bezier.size(), 6u);
  EXPECT_NEAR(bezier[0], target.x() - control.x(), 1e-3);
  EXPECT_NEAR(bezier[1], target.y() - control.y(), 1e-3);
  EXPECT_NEAR(bezier[2], end.x() + control.x(), 1e-3);
  EXPECT_NEAR(bezier[3], end.y() + control.y(), 1e-3);
  EXPECT_NEAR(bezier[4], end.x(), 1e-3);
  EXPECT_NEAR(bezier[5], end.y(), 1e-3);

  // Progress 1 or more, or not a number: the new side alone.
  for (float progress : {1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()})
  {
    // The recording is emptied for each value, so that a run that drew no curve could not pass on
    // the previous one. A NaN allowed into the mix would spread to the whole curve.
    nvgClearRecordedCalls(s.canvas.vg());
    pu::drawStem(s.dc(), nvgRGBAf(1, 0, 0, 1), 1.0f, target, popup, pu::kBottom, pu::kLeft, progress);
    EXPECT_EQ(s.canvas.lastCall("nvgBezierTo").str(), "nvgBezierTo(100, 89.6, 140, 110.4, 140, 160)") << progress;
  }
}

// ------------------------------------------------------------------ curves

TEST(PopupCurves, ValuesAtTheirMarks)
{
  // The expected values come from simple curves over t, the time divided by the duration. Opening
  // lasts 250 ms and eases out: at 125 ms, 1 - (1 - 0.5)² = 0.75, with position as the remainder,
  // 0.25. Holding is t² over 2000 ms, so 1000 ms gives 0.25. Closing fades as 1 - t² over 125 ms.
  // Cancelling is a straight line over 250 ms, which is why 275 ms gives -0.1, so a caller must
  // cope with values outside 0 to 1.
  const struct
  {
    const bl::Projection* curve;
    const char* name;
    float ms, expected;
  } cases[] = {
      {&pu::holdToDotOpacity, "hold", 1000, 0.25f},
      {&pu::holdToDotOpacity, "hold", 2000, 1},
      {&pu::holdToDotOpacity, "hold", 0, 0},
      {&pu::openingToOpacity, "opacity", 125, 0.75f},
      {&pu::openingToPosition, "position", 125, 0.25f},
      {&pu::openingToContentSize, "size", 125, 0.75f},
      {&pu::openingToOpacity, "opacity", 250, 1},
      {&pu::openingToPosition, "position", 250, 0},
      {&pu::openingToPosition, "position", 0, 1},
      {&pu::closingToContentSize, "swell", 125, 1.25f},
      {&pu::closingToContentSize, "swell", 0, 1},
      {&pu::closingToOpacity, "fade", 62.5f, 0.75f},
      {&pu::closingToPosition, "drift", 62.5f, 0.25f},
      {&pu::closingToOpacity, "fade", 125, 0},
      {&pu::cancelToOpacity, "cancel", 125, 0.5f},
      {&pu::cancelToOpacity, "cancel", 250, 0},
      {&pu::cancelToOpacity, "cancel", 275, -0.1f},
      {&pu::moveChainStemProgress, "chain", 62, 1},
      {&pu::moveStemProgress, "move", 62.5f, 0.75f},
      {&pu::moveStemProgress, "move", 125, 1},
      // Not clamped: past its end an ease-out curve turns back.
      {&pu::openingToOpacity, "opacity", 375, 0.75f},
  };
  for (const auto& c : cases) EXPECT_NEAR((*c.curve)(c.ms), c.expected, 1e-6f) << c.name << " at " << c.ms;
}

// ----------------------------------------------------------------- palette

TEST(PopupPalette, CachedUntilTheThemeGenerationChanges)
{
  bl::DrawingProperties theme;
  // Writing through this reference changes the theme behind the palette's back. The palette learns
  // of it through "theme_generation" alone.
  auto& t = theme.properties;
  t[Path("theme_generation")] = Value(3);
  t[Path("paper")] = Value({1, 1, 1, 1});
  t[Path("mark")] = Value({0, 0, 0, 1});
  t[Path("popup/paper")] = Value({0.2f, 0.2f, 0.2f, 1});
  // The names are split at runs of spaces and tabs. "ink" has neither a base value nor a popup
  // variant, so it has to stay absent instead of turning up as an empty property.
  t[Path("popup/keys")] = Value("paper  mark\tink");

  bl::PopupPalette palette;
  EXPECT_FALSE(palette.valid);
  const bl::DrawingProperties& first = palette.get(theme);
  EXPECT_TRUE(palette.valid);
  EXPECT_EQ(first.getProperty(Path("paper")), Value({0.2f, 0.2f, 0.2f, 1}));  // overridden
  EXPECT_EQ(first.getProperty(Path("mark")), Value({0, 0, 0, 1}));            // no popup variant
  EXPECT_FALSE(first.hasProperty(Path("ink")));

  // Same generation: the cached copy, whatever changed meanwhile.
  t[Path("mark")] = Value({1, 0, 0, 1});
  EXPECT_EQ(palette.get(theme).getProperty(Path("mark")), Value({0, 0, 0, 1}));

  // Raising the number is what makes the earlier change of "mark" visible, so code that edits a
  // theme must also change its generation.
  t[Path("theme_generation")] = Value(4);
  EXPECT_EQ(palette.get(theme).getProperty(Path("mark")), Value({1, 0, 0, 1}));
  EXPECT_EQ(palette.generation, Value(4));

  // Without keys the palette is a plain copy.
  bl::DrawingProperties plain;
  plain.properties[Path("paper")] = Value({1, 1, 1, 1});
  plain.properties[Path("popup/paper")] = Value({0, 0, 0, 1});
  // This theme has no generation at all. The fresh palette still fills itself, because it starts
  // out not valid, and without "popup/keys" the "popup/paper" entry overrides nothing.
  bl::PopupPalette copy;
  EXPECT_EQ(copy.get(plain).getProperty(Path("paper")), Value({1, 1, 1, 1}));
}

// -------------------------------------------------------------- animations

struct StepLog
{
  // The progress values handed to step, in order, and the number of times end ran.
  std::vector<float> steps;
  int ends{0};
};

// Both callbacks keep a reference to the log, so the log has to stay alive for as long as the
// animation is run.
std::unique_ptr<bl::Animation> logged(StepLog& log, int duration, bool repeat, bool running)
{
  auto a = std::make_unique<bl::Animation>();
  a->duration = duration;
  a->repeat = repeat;
  a->running = running;
  a->step = [&log](float t) { log.steps.push_back(t); };
  a->end = [&log] { ++log.ends; };
  return a;
}

TEST(PopupAnimations, StepsByFrameUntilTheEnd)
{
  bl::AnimationTree tree;
  StepLog log;
  tree.add(Path("menu_page"), logged(log, 83, false, true));
  for (int frame = 0; frame < 7; ++frame) bl::runAnimations(tree, 16);
  // The sixth frame brings the time to 96 ms, which is cut to 83, so the last step gets exactly 1
  // and the look at the end does not depend on the frame rate. The seventh frame finds the
  // animation stopped and adds nothing.
  const std::vector<float> expected{16 / 83.f, 32 / 83.f, 48 / 83.f, 64 / 83.f, 80 / 83.f, 1};
  ASSERT_EQ(log.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(log.steps[i], expected[i]);
  EXPECT_EQ(log.ends, 1);
  EXPECT_FALSE(tree[Path("menu_page")]->running);
  EXPECT_EQ(tree[Path("menu_page")]->elapsed, 83);
}

TEST(PopupAnimations, RepeatingWrapsAndStoppedOnesWait)
{
  bl::AnimationTree tree;
  StepLog loop, idle;
  tree.add(Path("loop"), logged(loop, 4000, true, true));
  tree.add(Path("idle"), logged(idle, 100, false, false));
  // Placed just short of the end: 3990 + 20 = 4010 wraps to 10. The surplus is kept, so a loop
  // does not drift with the length of the frames, and wrapping does not count as an end.
  tree[Path("loop")]->elapsed = 3990;
  bl::runAnimations(tree, 20);
  ASSERT_EQ(loop.steps.size(), 1u);
  EXPECT_FLOAT_EQ(loop.steps[0], 10 / 4000.f);
  EXPECT_EQ(loop.ends, 0);
  EXPECT_TRUE(idle.steps.empty());
  // A stopped animation collects no time either; started later, it begins at 0.
  EXPECT_EQ(tree[Path("idle")]->elapsed, 0);
}

TEST(PopupAnimations, ADurationBelowOneMillisecondEndsAtOnce)
{
  bl::AnimationTree tree;
  StepLog log;
  // Dividing by a duration of 0 would make the progress infinite, and wrapping by it has no
  // defined result. The two animations share one log, so the single end expected below also says
  // that the repeating one adds none.
  tree.add(Path("none"), logged(log, 0, false, true));
  tree.add(Path("loop"), logged(log, -5, true, true));
  bl::runAnimations(tree, 16);
  for (float t : log.steps) EXPECT_TRUE(std::isfinite(t));
  EXPECT_EQ(log.ends, 1);
}

TEST(PopupAnimations, AnEndMayStartAnotherAnimation)
{
  bl::AnimationTree tree;
  StepLog first, second;
  tree.add(Path("first"), logged(first, 10, false, true));
  tree.add(Path("second"), logged(second, 10, false, false));
  // Replaces the callback that logged installed, so it has to count the end itself. It changes the
  // tree's animations while runAnimations is still walking through them.
  tree[Path("first")]->end = [&] {
    ++first.ends;
    tree[Path("second")]->running = true;
  };
  // The second animation lasts 10 ms, so one frame of 16 completes it. After two frames it has
  // ended whether or not it already ran on the frame that started it.
  bl::runAnimations(tree, 16);
  bl::runAnimations(tree, 16);
  EXPECT_EQ(first.ends, 1);
  EXPECT_EQ(second.ends, 1);
  EXPECT_EQ(second.steps.back(), 1.0f);
}

TEST(PopupMessages, EachReachesTheSubtreeAndEachChildTheLevelBelow)
{
  bl::CollectionRoot root;
  const bl::Collection& c = root.getCollection();
  c.add_unique_with_collection<bl::View>(Path("menu"));
  c.add_unique_with_collection<bl::View>(Path("menu/home"));
  c.add_unique_with_collection<bl::View>(Path("menu/gui"));
  auto* label = c.add_unique<popuptest::Recorder>(Path("menu/home/label"));
  // No widget is added at "menu/home/box", so this one also shows that a node without a widget
  // does not stop a message on its way down.
  auto* deep = c.add_unique<popuptest::Recorder>(Path("menu/home/box/deep"));
  const bl::WidgetTree& menu = *root.getCollection().getRootNode()->getNode(Path("menu"));

  // A "set_prop" message leaves a property on the widget that receives it, so the properties show
  // who was reached: the two pages one level below, but neither "menu" itself nor the label
  // further down.
  bl::sendMessageToEachChild(menu, Message(Path("set_prop/visible"), Value(0)));
  EXPECT_EQ(c.find(Path("menu/home"))->getIntProperty(Path("visible")), 0);
  EXPECT_TRUE(c.find(Path("menu/gui"))->hasProperty(Path("visible")));
  EXPECT_FALSE(c.find(Path("menu"))->hasProperty(Path("visible")));
  EXPECT_TRUE(label->log.empty());

  // Here the starting node is included, along with its whole subtree, while its sibling is left
  // out. The logs hold one message because the earlier one did not get that deep.
  bl::sendMessageToEach(*menu.getNode(Path("home")), Message(Path("set_prop/opacity"), Value(0.5f)));
  EXPECT_FLOAT_EQ(c.find(Path("menu/home"))->getFloatProperty(Path("opacity")), 0.5f);
  ASSERT_EQ(label->log.size(), 1u);
  ASSERT_EQ(deep->log.size(), 1u);
  EXPECT_FALSE(c.find(Path("menu/gui"))->hasProperty(Path("opacity")));
}

// -------------------------------------------------------------- popup core

// A popup with pages as the settings popup has them: a title with a back
// button, a home page with a button leading to "gui", and a flash panel.
class MenuPopup : public bl::Popup
{
 public:
  // The rectangle handed to the base is the size the popup wants for its content; it comes back as
  // the "content_size" property.
  MenuPopup(bl::Collection widgets, const bl::WidgetProperties& properties)
      : bl::Popup(std::move(widgets), properties, Rect(0, 0, 3, 2))
  {
    for (const char* path : {"title", "menu", "menu/home", "menu/gui"})
      widgets_.add_unique_with_collection<bl::View>(Path(path), {{"draw_background", 0}, {"visible", 1}});
    widgets_.add_unique<popuptest::FakeButton>(
        Path("title/back"), {{"action", "back"}, {"bounds", Rect(0, 0, 0.5f, 0.5f).toValue()}, {"visible", 1}});
    // The action is the page's name below "menu". The button's centre, (2.5, 1.25), is where the
    // page tests expect the zoom to start, so moving the button changes their numbers.
    button = widgets_.add_unique<popuptest::FakeButton>(
        Path("menu/home/gui_button"), {{"action", "gui"}, {"bounds", Rect(2, 1, 1, 0.5f).toValue()}, {"visible", 1}});
    // Sits two levels below "menu", which makes it a probe for whether opacity and dirty marks get
    // down into a page.
    label = widgets_.add_unique<popuptest::Recorder>(Path("menu/home/label"),
                                                     {{"bounds", Rect(0, 0.5f, 1, 1).toValue()}, {"visible", 1}});
    // A direct child of the popup, not part of a page, and missing from resizeSubviews on purpose
    // of its bounds: flashButton takes them from the button, and a layout would overwrite them.
    widgets_.add_unique<bl::Panel>(Path("flash_panel"),
                                   {{"enabled", 0}, {"color", Value({1, 1, 1, 1})}, {"z", 2}, {"visible", 1}});
  }

  // The title and the pages all fill the content and lie on top of each other; visibility decides
  // which page shows. Their bounds start at (0, 0) because children live in content units, so the
  // content's own position is used just for lastLayout.
  void resizeSubviews(Rect content) override
  {
    ++layouts;
    lastLayout = content;
    for (const char* path : {"title", "menu", "menu/home", "menu/gui"})
      child_(Path(path))->setBounds(Rect(0, 0, content.width(), content.height()));
  }

  // Page actions such as "do/back" end here. Anything handlePageAction_ declines goes to the
  // caller through the replies, or is dropped when there is no list.
  void handleDoMessage_(const Message& m, bl::MessageList* replies) override
  {
    if (!handlePageAction_(m) && replies) replies->push_back(m);
  }

  using bl::Popup::child_;
  // Layouts made by the base constructor could not show up here, since a virtual call made there
  // does not reach this class.
  int layouts{0};
  Rect lastLayout;
  // Plain pointers to widgets held by widgets_, valid for as long as the popup lives.
  popuptest::FakeButton* button{nullptr};
  popuptest::Recorder* label{nullptr};
};

// The menu popup in a widget tree of its own, driven directly.
struct PopupBench : popuptest::PopupBench<MenuPopup>
{
  // Target centred on (2, 3), content (4, 5, 4.5, 1.75), opened and stepped
  // to "open".
  void open(bool immediate = true)
  {
    set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
    set("content_bounds", Rect(4, 5, 4.5f, 1.75f).toValue());
    state("pre_open");
    // Asking for "opening" skips the hold; with immediate false the loop has to step through its
    // 2000 ms first. From "opening" the frames arrive at 240 and 256 ms, and the second one passes
    // the limit of 250. The clock of "open" then starts at 250 whatever the overshoot, so tests
    // can count on from there.
    if (immediate) state("opening");
    step(0);
    while (current() != "open") step(16);
  }
};

TEST(PopupCore, StartsClosedWithItsContentSize)
{
  PopupBench b;
  EXPECT_EQ(b.current(), "closed");
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Rect(0, 0, 3, 2).toValue());
  // Closed: no message, no redraw.
  b.popup->setDirty(false);
  EXPECT_TRUE(b.step(16).empty());
  EXPECT_FALSE(b.popup->isDirty());
}

TEST(PopupCore, OpensFromTheTargetCentreOverTime)
{
  PopupBench b;
  b.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 5, 4.5f, 1.75f).toValue());
  // Setting the two rectangles costs a single layout.
  EXPECT_EQ(b.popup->layouts, 1);
  b.state("pre_open");
  b.state("opening");
  // Bounds: the target and the content, grown by a quarter unit.
  expectRect(b.popup->getBounds(), 1.25f, 2.25f, 7.5f, 4.75f);

  // A frame of zero length shows the very start of the animation: the content has its full size
  // but is centred on the target, and its scale and opacity are still 0.
  b.step(0);
  expectPoint(b.popup->animatedContent.center(), 2, 3);
  EXPECT_EQ(b.popup->contentScale, 0.0f);
  EXPECT_EQ(b.popup->opacity, 0.0f);

  b.step(125);
  EXPECT_NEAR(b.popup->contentScale, 0.75f, kTol);
  EXPECT_NEAR(b.popup->opacity, 0.75f, kTol);
  // (4, 5) + 0.25 × ((2, 3) − (6.25, 5.875))
  expectRect(b.popup->animatedContent, 2.9375f, 4.28125f, 4.5f, 1.75f);
  // The layout gets the moving rectangle at full size even though the scale is 0.75. Scaling is
  // left to drawing, so children keep their sizes while the popup grows.
  expectRect(b.popup->lastLayout, 2.9375f, 4.28125f, 4.5f, 1.75f);
  // The title and the page fade in with the popup.
  EXPECT_NEAR(b.popup->child_(Path("title"))->getFloatProperty(Path("opacity")), 0.75f, kTol);
  // The label is inside the page, so the opacity has travelled down the subtree and not just to
  // the top views.
  EXPECT_NEAR(b.popup->label->getFloatProperty(Path("opacity")), 0.75f, kTol);

  b.step(125);
  EXPECT_EQ(b.current(), "opening");  // 250 ms: not yet
  expectRect(b.popup->animatedContent, 4, 5, 4.5f, 1.75f);
  // A state ends when its time exceeds the limit, not when it meets it. The frame at exactly 250
  // ms therefore still belongs to "opening" and shows the final position.
  b.step(1);
  EXPECT_EQ(b.current(), "open");
  EXPECT_EQ(b.popup->stateTime, 250);
}

// Centred in the editor, away from its target, a popup grows and fades in
// where it comes to rest, and swells and fades there when it closes: from
// its first frame it shows nowhere but in its place.
TEST(PopupCore, APopupCentredInTheEditorOpensAndClosesInItsPlace)
{
  PopupBench b;
  b.set("target_bounds", Rect(8.5f, 0, 0.5f, 0.5f).toValue());
  // This value is what pins the popup. The drift from and towards the target is left out, while
  // scale and opacity still animate.
  b.set("float_side", Value("center"));
  b.set("content_bounds", Rect(2.75f, 2.625f, 4.5f, 1.75f).toValue());
  b.state("pre_open");
  b.state("opening");
  // Frames at 0, 16, 125 and 250 ms.
  for (int ms : {0, 16, 109, 125})
  {
    SCOPED_TRACE(ms);
    b.step(ms);
    expectRect(b.popup->animatedContent, 2.75f, 2.625f, 4.5f, 1.75f);
  }
  EXPECT_NEAR(b.popup->contentScale, 1.0f, kTol);
  b.step(1);
  EXPECT_EQ(b.current(), "open");
  b.state("closing");
  expectPoint(b.popup->closeOffset, 0, 0);
  b.step(62);
  expectRect(b.popup->animatedContent, 2.75f, 2.625f, 4.5f, 1.75f);
  // Beside its target it still grows out of it.
  b.set("float_side", Value("bottom"));
  // 62 + 64 = 126 ms, just past the 125 of closing.
  b.step(64);
  EXPECT_EQ(b.current(), "closed");
  b.state("pre_open");
  b.state("opening");
  // With a side to float on, the first frame is back on the centre of the target, 8.5 + 0.25
  // across and 0.25 down.
  b.step(0);
  expectPoint(b.popup->animatedContent.center(), 8.75f, 0.25f);
}

TEST(PopupCore, StateTimesAndTheirThresholds)
{
  {
    PopupBench b;
    b.set("target_bounds", Rect(1, 1, 1, 1).toValue());
    b.state("pre_open");
    expectRect(b.popup->getBounds(), 1.25f, 1.25f, 0.5f, 0.5f);  // the hold square
    // The hold fades in as (t / 2000)², so halfway gives 0.25. At exactly 2000 ms it still holds;
    // one more millisecond starts the opening without a request from outside.
    b.step(1000);
    EXPECT_NEAR(b.popup->opacity, 0.25f, kTol);
    b.step(1000);
    EXPECT_EQ(b.current(), "pre_open");
    b.step(1);
    EXPECT_EQ(b.current(), "opening");
  }
  {
    PopupBench b;
    b.open();
    b.step(3750);  // 250 + 3750 = 4000
    EXPECT_EQ(b.popup->stateTime, 4000);
    // 4001 wraps to 1: an open popup's clock runs in a loop of 4000 ms, the length of one bounce.
    b.step(1);
    EXPECT_EQ(b.popup->stateTime, 1);
    b.state("closing");
    b.step(125);
    EXPECT_EQ(b.current(), "closing");
    EXPECT_EQ(b.popup->opacity, 0.0f);
    // The frame that ends the closing returns no message itself. The report is kept for the next
    // one, so the owner hears of it when the popup is already "closed".
    EXPECT_TRUE(b.step(1).empty());
    EXPECT_EQ(b.current(), "closed");
    expectRect(b.popup->getBounds(), 0, 0, 0, 0);
    // The clock is off while the popup is closed.
    EXPECT_EQ(b.popup->stateTime, -1);
    // The closing report comes once, from the next frame step.
    EXPECT_EQ(addresses(b.step(16)), std::vector<std::string>{"do/popup_closed"});
    EXPECT_TRUE(b.step(16).empty());
  }
  {
    PopupBench b;
    b.state("pre_open");
    b.state("cancel");
    b.step(250);
    EXPECT_EQ(b.current(), "cancel");
    EXPECT_FLOAT_EQ(b.popup->opacity, 0.0f);
    b.step(1);
    EXPECT_EQ(b.current(), "closed");
    EXPECT_EQ(addresses(b.step(16)), std::vector<std::string>{"do/popup_closed"});
  }
}

TEST(PopupCore, RequestsThatChangeNothing)
{
  PopupBench b;
  // Closing or cancelling a closed popup, and asking for the current state.
  for (const char* s : {"closing", "cancel", "closed"})
  {
    b.state(s);
    EXPECT_EQ(b.current(), "closed") << s;
    EXPECT_TRUE(b.step(16).empty()) << s;
  }
  // A cancel under way is not turned into a closing, which would bring in a panel that had not
  // been shown.
  b.state("pre_open");
  b.state("cancel");
  b.state("closing");
  EXPECT_EQ(b.current(), "cancel");

  // A state the core does not know is kept and redrawn every frame.
  PopupBench u;
  u.open();
  // An unknown name is a state like the others: its clock starts at 0, but no time limit leads out
  // of it.
  u.state("wobbling");
  EXPECT_EQ(u.current(), "wobbling");
  EXPECT_EQ(u.popup->stateTime, 0);
  u.popup->setDirty(false);
  u.step(16);
  EXPECT_TRUE(u.popup->isDirty());
}

TEST(PopupCore, MoveOutClosesOnlyAnOpenPopup)
{
  PopupBench b;
  b.set("content_bounds", Rect(4, 5, 3, 2).toValue());
  b.state("pre_open");
  b.state("opening");
  EXPECT_EQ(addresses(b.say("do/move_out")), std::vector<std::string>{"busy"});
  EXPECT_EQ(b.current(), "opening");
  while (b.current() != "open") b.step(16);
  // "ok" comes together with the start of the closing. "busy" leaves the state as it was, both
  // while opening and once the closing has begun.
  EXPECT_EQ(addresses(b.say("do/move_out")), (std::vector<std::string>{"ack", "ok"}));
  EXPECT_EQ(b.current(), "closing");
  EXPECT_EQ(addresses(b.say("do/move_out")), std::vector<std::string>{"busy"});
  // Unlike "do/move_out", a plain close is acknowledged even when the popup is closing already.
  EXPECT_EQ(addresses(b.say("do/close")), std::vector<std::string>{"ack"});
}

TEST(PopupCore, MessagesItPassesUpAndKeeps)
{
  PopupBench b;
  bl::MessageList replies;
  // Messages addressed to the view and acknowledgements go up unchanged. The bare "set_param"
  // stops at the popup, and "set_prop" is stored as one of its properties.
  b.popup->handleMessage(Message(Path("view/set_param/current_patch"), Value("a")), &replies);
  b.popup->handleMessage(Message(Path("ack")), &replies);
  b.popup->handleMessage(Message(Path("set_param/osc/pitch"), Value(3.0f)), &replies);
  b.popup->handleMessage(Message(Path("set_prop/colour"), Value(2)), &replies);
  EXPECT_EQ(addresses(replies), (std::vector<std::string>{"view/set_param/current_patch", "ack"}));
  EXPECT_EQ(b.popup->getIntProperty(Path("colour")), 2);
  // Without a reply list nothing is added anywhere.
  b.popup->handleMessage(Message(Path("ack")), nullptr);

  // Rectangles that are not float arrays read as zeros.
  b.set("target_bounds", Value("nowhere"));
  expectRect(b.popup->targetBounds, 0, 0, 0, 0);
}

TEST(PopupCore, ClosingBoundsHoldEverythingTheAnimationReaches)
{
  PopupBench b;
  b.open();
  b.state("closing");
  // closeOffset = ((6.25, 5.875) − (2, 3)) × 0.25
  expectPoint(b.popup->closeOffset, 1.0625f, 0.71875f);
  // Read once, before the loop: these bounds have to be large enough from the start for the
  // swelling to 1.25 and the drift by closeOffset together.
  const Rect bounds = b.popup->getBounds();
  for (int t = 0; t <= 126; t += 7)
  {
    const Rect content = b.popup->animatedContent;
    // The scale works about the content's centre, so the area reached is the scaled size set
    // around that centre. Scaling from the corner would test a different rectangle.
    Rect reach(0, 0, content.width() * b.popup->contentScale, content.height() * b.popup->contentScale);
    reach.setCenter(content.center());
    EXPECT_GE(reach.x(), bounds.x() - kTol);
    EXPECT_GE(reach.y(), bounds.y() - kTol);
    EXPECT_LE(reach.right(), bounds.right() + kTol);
    EXPECT_LE(reach.bottom(), bounds.bottom() + kTol);
    b.step(7);
  }
  // The square at the target has to fit too, as the popup draws there as well as in its content.
  EXPECT_LE(bounds.x(), b.popup->holdRect.x());
  EXPECT_LE(bounds.y(), b.popup->holdRect.y());
}

TEST(PopupCore, BounceOnlyWhenTheEditorAllowsIt)
{
  PopupBench b;
  // One loop of the phase rocks the popup there and back, and the bob peaks at both extremes,
  // phases 0 and 0.5. At 0.125 it is halfway to level: the angle is half of 1/128, and the bob is
  // the square of one half, 0.25.
  const struct
  {
    float phase, angle, bob;
  } cases[] = {
      {0.0f, -1.0f / 128, 1}, {0.125f, -0.125f / 32, 0.25f}, {0.25f, 0, 0}, {0.5f, 1.0f / 128, 1}, {0.75f, 0, 0},
  };
  b.bench.theme.properties[Path("bounce_popups")] = Value(1);
  for (const auto& c : cases)
  {
    b.popup->_setBounceVariables(c.phase, b.bench.dc());
    EXPECT_NEAR(b.popup->bounceAngle, c.angle, 1e-7f) << c.phase;
    EXPECT_NEAR(b.popup->bounceOffset.y(), c.bob, 1e-6f) << c.phase;
    EXPECT_EQ(b.popup->bounceOffset.x(), 0);
  }
  // The rocking stays within 1/128 radian.
  for (float p = 0; p < 1; p += 0.01f)
  {
    b.popup->_setBounceVariables(p, b.bench.dc());
    EXPECT_LE(std::fabs(b.popup->bounceAngle), 1.0f / 128 + 1e-7f);
  }
  // Switching the property off resets both values at the next call, so a popup caught in
  // mid-bounce does not stay tilted.
  b.bench.theme.properties[Path("bounce_popups")] = Value(0);
  b.popup->_setBounceVariables(0.125f, b.bench.dc());
  EXPECT_EQ(b.popup->bounceAngle, 0);
  EXPECT_EQ(b.popup->bounceOffset, Vec2());
}

TEST(PopupCore, InputWhileOpeningOpenAndClosed)
{
  PopupBench b;
  // Closed and waiting: nothing is taken.
  EXPECT_TRUE(b.send(event(bl::kDragEventType, 5, 6)).empty());
  b.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 5, 4.5f, 1.75f).toValue());
  b.state("pre_open");
  EXPECT_TRUE(b.send(event(bl::kUpEventType, 5, 6)).empty());
  b.state("opening");
  b.step(0);
  b.step(200);
  // A click on the "gui" button, where it is now: taken, not passed on.
  const Vec2 button = b.popup->animatedContent.topLeft() + Vec2(2.5f, 1.25f);
  // The reply alone does not tell whether the button got the press; the page stack, still one deep
  // afterwards, does.
  EXPECT_EQ(addresses(b.send(event(bl::kDownEventType, button.x(), button.y()))), std::vector<std::string>{"ack"});
  EXPECT_EQ(addresses(b.send(event(bl::kUpEventType, button.x(), button.y()))), std::vector<std::string>{"ack"});
  EXPECT_EQ(b.popup->pageStack.size(), 1u);
  EXPECT_TRUE(b.send(event(bl::kDownEventType, 0.1f, 0.1f)).empty());

  // 200 + 51 = 251 ms, the first millisecond past the opening.
  b.step(51);
  ASSERT_EQ(b.current(), "open");
  EXPECT_TRUE(b.send(event(bl::kDownEventType, 1, 1)).empty());
  // Outside its content an open popup leaves presses and scrolls to others but takes drags and
  // releases, which lets a drag begun inside end anywhere.
  EXPECT_EQ(addresses(b.send(event(bl::kDragEventType, 1, 1))), std::vector<std::string>{"ack"});
  EXPECT_EQ(addresses(b.send(event(bl::kUpEventType, 1, 1))), std::vector<std::string>{"ack"});
  EXPECT_TRUE(b.send(bl::makeScrollEvent(Vec2(1, 1), Vec2(0, 1))).empty());
  // Inside, over nothing that takes it: still taken.
  EXPECT_EQ(addresses(b.send(event(bl::kDownEventType, 4.1f, 6.6f))), std::vector<std::string>{"ack"});
}

TEST(PopupCore, ChildrenGetEventsInContentUnitsAndTheirActionsAreHandled)
{
  PopupBench b;
  b.open();
  // The "gui" button at (2, 1, 1, 0.5) in the content (4, 5): a click on it
  // is a page change, handled by the popup, which answers "ack".
  EXPECT_EQ(addresses(b.send(event(bl::kDownEventType, 6.5f, 6.25f))), std::vector<std::string>{"ack"});
  EXPECT_TRUE(b.send(event(bl::kUpEventType, 6.5f, 6.25f)).empty());
  // (6.5, 6.25) less the content's corner (4, 5) is (2.5, 1.25), the middle of the button, whose
  // action puts its page on the stack.
  EXPECT_EQ(b.popup->pageStack.back(), Path("menu/gui"));

  // A release outside the content still reaches the child holding the press.
  b.send(event(bl::kDownEventType, 6.5f, 6.25f));
  EXPECT_EQ(addresses(b.send(event(bl::kUpEventType, 0.5f, 0.5f))), std::vector<std::string>{"ack"});
}

TEST(PopupCore, InputFollowsTheDrawnTransform)
{
  // A popup drawn rotated and scaled takes a click where its child is drawn:
  // the event is mapped back through the content's transform.
  for (float angle : {0.0f, 0.2f, -0.6f})
    for (float scale : {1.0f, 0.5f, 1.25f})
    {
      // A new popup for each combination, because a successful click changes the page and the
      // button would be hidden for the next one.
      PopupBench b;
      b.open();
      // Written straight into the popup with no frame step before the events, as a step could work
      // the values out anew.
      b.popup->bounceAngle = angle;
      b.popup->contentScale = scale;
      b.popup->bounceOffset = Vec2(0, 1);
      // The button's centre, (2.5, 1.25) in the content, where it is drawn.
      const Vec2 drawn = b.popup->contentToView(b.popup->animatedContent.topLeft() + Vec2(2.5f, 1.25f), 100);
      const std::optional<Vec2> back = b.popup->viewToContent(drawn, 100);
      ASSERT_TRUE(back);
      // The mapped point is still measured from the view's origin, so the content's corner is
      // taken off to compare it in the children's units. The tolerance is wider because the point
      // has been rotated and scaled both ways.
      expectPoint(*back - b.popup->animatedContent.topLeft(), 2.5f, 1.25f, 1e-4f);

      b.send(event(bl::kDownEventType, drawn.x(), drawn.y()));
      b.send(event(bl::kUpEventType, drawn.x(), drawn.y()));
      EXPECT_EQ(b.popup->pageStack.back(), Path("menu/gui")) << angle << " " << scale;
    }

  // A collapsed content has no inverse, and an event on it is routed unmapped.
  PopupBench b;
  b.open();
  b.popup->contentScale = 0;
  EXPECT_FALSE(b.popup->viewToContent(Vec2(5, 6), 100));
  // A NaN is not equal to 0, so a test for zero alone would let it through and give coordinates
  // that hit nothing.
  b.popup->contentScale = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(b.popup->viewToContent(Vec2(5, 6), 100));
  EXPECT_EQ(addresses(b.send(event(bl::kDownEventType, 4.5f, 5.5f))), std::vector<std::string>{"ack"});
}

TEST(PopupCore, DirtyMarksOnlyVisibleChildren)
{
  PopupBench b;
  b.open();
  // Cleared on its own, so that the last check does not depend on a mark left over from the
  // opening.
  b.popup->child_(Path("menu/gui"))->setDirty(false);
  b.popup->setDirty(false);
  // Open and standing still: a frame marks nothing.
  b.step(16);
  EXPECT_FALSE(b.popup->isDirty());
  EXPECT_FALSE(b.popup->label->isDirty());
  // A child marked: the frame marks the popup with every visible child.
  b.popup->child_(Path("menu/home/gui_button"))->setDirty(true);
  // Marking a child does not spread by itself; the next frame step finds the mark and carries it
  // to the popup and the visible widgets.
  b.step(16);
  EXPECT_TRUE(b.popup->isDirty());
  EXPECT_TRUE(b.popup->label->isDirty());
  EXPECT_FALSE(b.popup->child_(Path("menu/gui"))->isDirty());  // hidden by the home page
}

TEST(PopupCore, AChildCaptureEndsWhenThePopupCloses)
{
  PopupBench b;
  b.open();
  b.send(event(bl::kDownEventType, 6.5f, 6.25f));
  ASSERT_NE(b.popup->getCapturedWidget(), nullptr);
  b.say("do/close");
  // One step well past the 125 ms of closing. A capture that outlived it would keep sending drags
  // to a child of a closed popup.
  b.step(200);
  EXPECT_EQ(b.popup->getCapturedWidget(), nullptr);
}

// ----------------------------------------------------------------- drawing

struct DrawnPopup : PopupBench
{
  DrawnPopup()
  {
    // The colours differ in each component that is checked, so a recorded colour tells which
    // property it came from; the 0.5 in blue marks the shadow.
    auto& t = bench.theme.properties;
    t[Path("paper")] = Value({1, 1, 0.9f, 1});
    t[Path("inset_shadow")] = Value({0, 0, 0.5f, 1});
    t[Path("mark")] = Value({0.2f, 0.2f, 0.2f, 1});
  }
  // Covers the last drawing alone: the counts stay at 1 when a test calls drawn a second time.
  int count(const std::string& name) { return static_cast<int>(bench.canvas.argsOf(name).size()); }
};

TEST(PopupDrawing, PanelShadowOutlineAndChildrenUnderTheContentTransform)
{
  DrawnPopup d;
  // A fractional grid size separates two rules: positions and sizes use the full 80.7, while line
  // widths and corners use the whole 80.
  d.bench.coords.gridSizeInPixels = 80.7f;
  d.open();
  d.drawn();
  // Content (4, 5, 4.5, 1.75) from the bounds' corner (1.25, 2.25), at 80.7.
  const Rect rc((4 - 1.25f) * 80.7f, (5 - 2.25f) * 80.7f, 4.5f * 80.7f, 1.75f * 80.7f);
  const auto panels = d.bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_GE(panels.size(), 2u);
  // The shadow's first ring: the content grown by 80 / 64, corner 80 / 8.
  EXPECT_NEAR(panels[0][0], rc.x() - 1.25, 1e-3);
  EXPECT_NEAR(panels[0][4], 10, 1e-6);
  // The panel itself, corner 80 / 64 = 1 (whole pixels).
  const auto& panel = panels[panels.size() - 2];
  // 2.75 × 80.7 = 221.925, with the fraction kept.
  EXPECT_NEAR(panel[0], rc.x(), 1e-3);
  EXPECT_NEAR(panel[2], rc.width(), 1e-3);
  EXPECT_EQ(panel[4], 1);
  EXPECT_EQ(d.bench.canvas.lastCall("nvgFillColor").str(), "nvgFillColor(1, 1, 0.9, 1)");
  EXPECT_EQ(d.bench.canvas.lastCall("nvgStrokeWidth").args[0], 2.5);  // 2 × 80 / 64
  EXPECT_EQ(d.bench.canvas.lastCall("nvgStrokeColor").str(), "nvgStrokeColor(0.2, 0.2, 0.2, 1)");
  // The shadow's rings in "inset_shadow" at a quarter of the opacity.
  EXPECT_NEAR(d.bench.canvas.argsOf("nvgStrokeColor")[0][3], 0.25, 1e-6);
  EXPECT_EQ(d.bench.canvas.argsOf("nvgStrokeColor")[0][2], 0.5);
  // No tail without "popup_tail".
  EXPECT_EQ(d.count("nvgBezierTo"), 0);
  EXPECT_EQ(d.count("nvgCircle"), 0);
  EXPECT_FLOAT_EQ(d.popup->getFloatProperty(Path("opacity")), 1.0f);
}

TEST(PopupDrawing, BouncedContentIsRotatedAndMovedAboutItsCentre)
{
  DrawnPopup d;
  d.bench.theme.properties[Path("bounce_popups")] = Value(1);
  d.open();
  d.step(125);  // phase (250 + 16k + 125) / 4000
  const auto calls = d.drawn();
  const auto rotations = d.bench.canvas.argsOf("nvgRotate");
  ASSERT_FALSE(rotations.empty());
  // The angle is passed on in radians, the unit nvgRotate takes.
  EXPECT_NEAR(rotations[0][0], d.popup->bounceAngle, 1e-6);
  EXPECT_NE(d.popup->bounceAngle, 0.0f);
  // translate(centre + bob), rotate, scale(1), translate(−centre)
  const auto translations = d.bench.canvas.argsOf("nvgTranslate");
  ASSERT_GE(translations.size(), 2u);
  // The pair moves to the centre and back, so x cancels out. What is left in y is the bob, counted
  // in 32nds of a grid unit of 100 pixels.
  EXPECT_NEAR(translations[0][0], -translations[1][0], 1e-3);
  EXPECT_NEAR(translations[0][1] + translations[1][1], d.popup->bounceOffset.y() * 100 / 32, 1e-3);

  // Without bouncing: no rotation at all.
  DrawnPopup flat;
  flat.open();
  flat.step(125);
  flat.drawn();
  for (const auto& r : flat.bench.canvas.argsOf("nvgRotate")) EXPECT_EQ(r[0], 0);
}

TEST(PopupDrawing, TailAndDotWithPopupTailEvenWhileCollapsed)
{
  DrawnPopup d;
  d.popup->properties[Path("popup_tail")] = Value(1);
  d.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  d.set("content_bounds", Rect(4, 5, 4.5f, 1.75f).toValue());
  d.state("pre_open");
  d.state("opening");
  d.step(0);
  // Scale 0: the dot at the target, no tail (the transform has no inverse).
  d.drawn();
  // Drawing is relative to the corner of the popup's bounds: the target's centre (2, 3) less
  // (1.25, 2.25) is (0.75, 0.75), or 75 pixels each way.
  ASSERT_EQ(d.count("nvgCircle"), 1);
  EXPECT_EQ(d.bench.canvas.lastCall("nvgCircle").args, (std::vector<double>{75, 75, 16}));
  EXPECT_EQ(d.count("nvgBezierTo"), 0);
  for (const auto& a : d.bench.canvas.argsOf("nvgMoveTo"))
    for (double v : a) EXPECT_TRUE(std::isfinite(v));

  while (d.current() != "open") d.step(16);
  d.drawn();
  EXPECT_EQ(d.count("nvgCircle"), 1);
  EXPECT_EQ(d.count("nvgBezierTo"), 1);

  // Cancelled: the dot alone fades out.
  DrawnPopup c;
  c.popup->properties[Path("popup_tail")] = Value(1);
  c.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  c.state("pre_open");
  // No time has passed in the hold, so there is no dot to draw yet.
  c.drawn();
  EXPECT_EQ(c.count("nvgCircle"), 0);
  c.state("cancel");
  c.step(125);
  c.drawn();
  EXPECT_EQ(c.count("nvgCircle"), 1);
  EXPECT_NEAR(c.bench.canvas.lastCall("nvgFillColor").args[3], 0.5, 1e-6);
  // No content was set and the popup was not opened, so a cancel must bring out neither the panel
  // nor its shadow.
  EXPECT_EQ(c.count("nvgRoundedRect"), 0);
}

TEST(PopupDrawing, ChildrenTakeThePopupVariantsOfTheTheme)
{
  DrawnPopup d;
  auto& t = d.bench.theme.properties;
  t[Path("panel_bg")] = Value({1, 0, 0, 1});
  t[Path("popup/panel_bg")] = Value({0, 1, 0, 1});
  t[Path("popup/keys")] = Value("panel_bg");
  d.open();
  // The flash panel serves as a child that draws a theme colour. The name is set after this call
  // and no frame is stepped before drawing, because the flash animation writes four floats into
  // the same "color" property.
  d.popup->flashButton(Path("menu/home/gui_button"), false);
  d.popup->child_(Path("flash_panel"))->properties[Path("color")] = Value("panel_bg");
  d.drawn();
  EXPECT_EQ(d.bench.canvas.lastCall("nvgFillColor").str(), "nvgFillColor(0, 1, 0, 1)");
}

// ------------------------------------------------------------------- pages

TEST(PopupPages, OpeningShowsTheHomePage)
{
  PopupBench b;
  b.open();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  ASSERT_EQ(b.popup->pageStack.size(), 1u);
  EXPECT_EQ(b.popup->child_(Path("menu/home"))->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.popup->child_(Path("menu/gui"))->getIntProperty(Path("visible")), 0);
  // At home there is nowhere to go back to, so the back button takes no input until a page is
  // opened.
  EXPECT_EQ(b.popup->child_(Path("title/back"))->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.popup->child_(Path("menu/home"))->getProperty(Path("position")), Value({0, 0}));

  // Going out from home does nothing.
  b.popup->changeMenuPage(Path("out"));
  EXPECT_EQ(b.popup->pageStack.size(), 1u);
  // The request was turned down before an animation was set up, so the tree has no entry for it.
  EXPECT_EQ(b.popup->animations.getNode(Path("menu_page")), nullptr);
}

TEST(PopupPages, InAndBackOutZoomingFromTheButton)
{
  PopupBench b;
  b.open();
  // The name is looked up among the buttons' actions to find the one to zoom from.
  b.popup->changeMenuPage(Path("gui"));
  // Button centre (2.5, 1.25) from the content centre (2.25, 0.875).
  expectPoint(b.popup->zoomOrigin, 0.25f, 0.375f);
  // The stack grows at once, but currentPage follows when the new page has finished entering, as
  // the checks below show. Code that needs the destination should look at the stack.
  EXPECT_EQ(b.popup->pageStack.size(), 2u);

  bl::View* home = static_cast<bl::View*>(b.popup->child_(Path("menu/home")));
  bl::View* gui = static_cast<bl::View*>(b.popup->child_(Path("menu/gui")));
  // The leaving step at its end: the old page swells to 4 and fades out.
  for (int i = 0; i < 5; ++i) b.step(16);
  EXPECT_EQ(gui->getIntProperty(Path("visible")), 0);
  b.step(16);  // 96 ms ≥ 83: the end shows the new page
  EXPECT_FLOAT_EQ(home->getFloatProperty(Path("scale")), 4.0f);
  EXPECT_FLOAT_EQ(home->getFloatProperty(Path("opacity")), 0.0f);
  EXPECT_EQ(Vec2(home->getProperty(Path("position"))), Vec2(-0.25f, -0.375f));
  EXPECT_EQ(gui->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.popup->child_(Path("title/back"))->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));

  b.step(16);
  // Entering from 1 / 1.75 of its size at the button.
  EXPECT_GT(gui->getFloatProperty(Path("scale")), 1 / 1.75f);
  EXPECT_LT(gui->getFloatProperty(Path("scale")), 1.0f);
  // With the frame above that makes 17 × 16 = 272 ms, past the 250 of the entering step.
  for (int i = 0; i < 16; ++i) b.step(16);
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("scale")), 1.0f);
  EXPECT_EQ(Vec2(gui->getProperty(Path("position"))), Vec2(0, 0));
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("opacity")), 1.0f);
  EXPECT_EQ(b.popup->currentPage, Path("menu/gui"));

  b.say("do/back");
  EXPECT_FALSE(b.popup->pageDirectionIn);
  expectPoint(b.popup->zoomOrigin, 0.25f, 0.375f);
  // The leaving page takes 6 frames to pass 83 ms and the entering one 16 to pass 250, so 24
  // frames cover both with two to spare.
  for (int i = 0; i < 24; ++i) b.step(16);
  ASSERT_EQ(b.popup->pageStack.size(), 1u);
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_FLOAT_EQ(home->getFloatProperty(Path("scale")), 1.0f);
  // Going out, the scale is 1 / (1 + 0.75 × t) and ends at 1 / 1.75. Going in, the page left
  // behind uses 1 / (1 - 0.75 × t) and ends at 4.
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("scale")), 1 / 1.75f);  // shrunk towards its button
}

TEST(PopupPages, StepValuesAtTheirEnds)
{
  PopupBench b;
  b.open();
  b.popup->changeMenuPage(Path("gui"));
  // These references point into the popup's animations. A page change sets up the same names
  // again, so they have to be fetched anew after it.
  bl::Animation& leaving = *b.popup->animations[Path("menu_page")];
  bl::Animation& entering = *b.popup->animations[Path("menu_page2")];
  EXPECT_EQ(leaving.duration, 83);
  EXPECT_EQ(entering.duration, 250);
  // The second half waits; the end of the first one starts it.
  EXPECT_FALSE(entering.running);
  bl::Widget* gui = b.popup->child_(Path("menu/gui"));
  entering.step(0);
  EXPECT_NEAR(gui->getFloatProperty(Path("scale")), 1 / 1.75f, 1e-6f);
  EXPECT_EQ(Vec2(gui->getProperty(Path("position"))), b.popup->zoomOrigin);
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("opacity")), 0.0f);

  // A page no button leads to scales and fades about its centre.
  b.popup->changeMenuPage(Path("nowhere"));
  // The origin is reset, not kept from the page before, so a page opened without a button does not
  // zoom from an unrelated spot.
  EXPECT_EQ(b.popup->zoomOrigin, Vec2());
}

TEST(PopupPages, FlashGrowsFromTheButtonAndMayClose)
{
  PopupBench b;
  b.open();
  bl::Widget* panel = b.popup->child_(Path("flash_panel"));
  b.popup->button->setBounds(Rect(1, 1, 1, 0.25f));
  b.popup->flashButton(Path("menu/home/gui_button"), false);
  EXPECT_EQ(panel->getIntProperty(Path("enabled")), 1);
  // The panel starts exactly on the button. The page fills the content, so the button's bounds can
  // be used for the panel without conversion.
  expectRect(panel->getBounds(), 1, 1, 1, 0.25f);
  b.step(125);
  EXPECT_NEAR(panel->getFloatVectorProperty(Path("color"))[3], 0.125f, 1e-6f);  // (1 − 0.5)³
  // 125 + 8 × 16 = 253 ms, past the flash's 250.
  for (int i = 0; i < 8; ++i) b.step(16);
  // Grown by a 16th of a unit on each side: 1 - 0.0625 = 0.9375, and 0.25 + 0.125 = 0.375 high.
  expectRect(panel->getBounds(), 0.9375f, 0.9375f, 1.125f, 0.375f);
  EXPECT_EQ(panel->getFloatVectorProperty(Path("color")), (std::vector<float>{0.88f, 0.94f, 1.0f, 0.0f}));
  EXPECT_EQ(panel->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.current(), "open");

  b.popup->flashButtonAndClose(Path("menu/home/gui_button"));
  // The flash ends on reaching 250 ms, 240 + 10. Animations stop when the time meets the duration,
  // unlike the popup's states, which have to exceed theirs.
  b.step(240);
  EXPECT_EQ(b.current(), "open");
  b.step(10);
  EXPECT_EQ(b.current(), "closing");
}

TEST(PopupPages, TargetInsertion)
{
  PopupBench b;
  b.set("target", Value("osc/pitch"));
  // The "*" is replaced by the whole target path, which may be several elements long. A message
  // without one stays as it is, and the flags are kept.
  bl::MessageList list{Message(Path("set_param/*/lfo/rate"), Value(1.0f), 1), Message(Path("do/back"))};
  b.popup->_insertTargetParameter(list);
  EXPECT_EQ(addresses(list), (std::vector<std::string>{"set_param/osc/pitch/lfo/rate", "do/back"}));
  EXPECT_EQ(list[0].flags, 1u);

  // At most fifteen elements are kept.
  b.set("target", Value("a/b/c/d/e/f/g/h/i/j/k/l/m"));
  bl::MessageList longList{Message(Path("set_param/*/lfo/rate"))};
  // 1 + 13 + 2 makes 16 elements, one too many, so "rate" at the end is dropped and "lfo" becomes
  // the last, at index 14.
  b.popup->_insertTargetParameter(longList);
  EXPECT_EQ(longList[0].address.getSize(), 15u);
  EXPECT_EQ(longList[0].address[14], Symbol("lfo"));
}
}  // namespace

namespace
{
// The two steps of a page change at their midpoints, the frame on which the
// new page starts, and a change that overtakes an unfinished one.
TEST(PopupPages, MidwayStepsAndAnOvertakenChange)
{
  PopupBench b;
  b.open();
  bl::Widget* home = b.popup->child_(Path("menu/home"));
  bl::Widget* gui = b.popup->child_(Path("menu/gui"));
  b.popup->changeMenuPage(Path("gui"));
  const Vec2 zoom = b.popup->zoomOrigin;
  // With a zero origin the position checks below would hold whatever the steps did.
  ASSERT_NE(zoom, Vec2());
  bl::Animation& leaving = *b.popup->animations[Path("menu_page")];
  bl::Animation& entering = *b.popup->animations[Path("menu_page2")];
  entering.step(0.5f);
  // e = (1 − ½)³ = 0.125 going in.
  EXPECT_NEAR(gui->getFloatProperty(Path("scale")), 1 / 1.09375f, 1e-6f);
  // Opacity follows the plain progress, while scale and position follow the cube, so the page is
  // nearly in place when it is half faded in.
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("opacity")), 0.5f);
  expectPoint(Vec2(gui->getProperty(Path("position"))), zoom.x() * 0.125f, zoom.y() * 0.125f);
  // a = −½ going in: the old page swells to 1 / (1 − 0.375) towards the
  // button's side.
  leaving.step(0.5f);
  EXPECT_NEAR(home->getFloatProperty(Path("scale")), 1 / 0.625f, 1e-6f);
  EXPECT_FLOAT_EQ(home->getFloatProperty(Path("opacity")), 0.5f);
  expectPoint(Vec2(home->getProperty(Path("position"))), -zoom.x() * 0.5f, -zoom.y() * 0.5f);

  // The leaving page's last step, then its end on the same frame; the new
  // page takes its first step only on the next frame.
  b.step(83);
  EXPECT_FLOAT_EQ(home->getFloatProperty(Path("scale")), 4.0f);
  EXPECT_EQ(gui->getIntProperty(Path("visible")), 1);
  EXPECT_TRUE(entering.running);
  // Starting the second animation gives it no share of the frame that ended the first, so the new
  // page does not skip its opening look.
  EXPECT_EQ(entering.elapsed, 0);

  // Overtaken halfway in: the unfinished change never ends, so its page
  // keeps its last step's look, and the next change starts from the top of
  // the stack.
  b.step(125);
  const float halfwayScale = gui->getFloatProperty(Path("scale"));
  EXPECT_GT(halfwayScale, 1 / 1.75f);
  EXPECT_LT(halfwayScale, 1.0f);
  b.popup->changeMenuPage(Path("out"));
  // The entering step had not ended, so currentPage still named the home page when the change was
  // asked for. Taking the page to leave from the stack avoids animating the wrong one.
  EXPECT_EQ(b.popup->previousPage, Path("menu/gui"));
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("scale")), halfwayScale);
  // The page being left stays the current one until the new page is in.
  EXPECT_EQ(b.popup->currentPage, Path("menu/gui"));
  EXPECT_EQ(b.popup->newPage, Path("menu/home"));

  // Halfway out going back: the page shrinks towards 1 / 1.75.
  bl::Animation& back = *b.popup->animations[Path("menu_page")];
  back.step(0.5f);
  // Going out, 1 / (1 + 0.75 × 0.5) = 1 / 1.375.
  EXPECT_NEAR(gui->getFloatProperty(Path("scale")), 1 / 1.375f, 1e-6f);
  EXPECT_FLOAT_EQ(gui->getFloatProperty(Path("opacity")), 0.5f);
}
}  // namespace
