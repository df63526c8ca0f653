/*
 * Drives a resizer with hand-made pointer events and checks the sizes it asks for, the picture of
 * its handle and its work inside a whole editor. The first three tests call the widget directly:
 * send() builds an event and returns the widget's replies unaltered. The last one goes through a
 * harness and its host, so the sizes are read from the messages that arrived at the controller. A
 * press has to come before the drags, which are answered only until the release.
 */
#include "KTResizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "KTWidgetTestView.h"

using bl::GUICoordinates;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Rect;
using bl::Resizer;
using bl::Value;
using bl::Vec2;
using kttest::describe;
using kttest::DrawBench;
using kttest::WidgetHarness;

namespace
{
// A view of 2000 × 1400 pixels at display scale 2: 1000 × 700 points.
GUICoordinates coordinates()
{
  GUICoordinates c;
  c.gridSizeInPixels = 200;
  c.viewSizeInPixels = Vec2(2000, 1400);
  c.displayScale = 2;
  return c;
}

MessageList send(Resizer& r, bl::Symbol type, Vec2 screen)
{
  // At 200 pixels a grid unit the view is 10 × 7 units, so this point lies in its bottom right
  // corner. It is the same for every event: the sizes the tests expect can only follow from the
  // screen position.
  GUIEvent e = bl::makePointerEvent(type, Vec2(9.9f, 6.9f));
  e.screenPos = screen;
  return r.processGUIEvent(coordinates(), e, bl::DrawContext{nullptr, nullptr, nullptr, coordinates()});
}

const Vec2 kPress(500, 300);
}  // namespace

TEST(Resizer, DragsChangeTheSizeInStepsOfFourPoints)
{
  Resizer resizer;
  EXPECT_EQ(describe(send(resizer, bl::kDownEventType, kPress)), std::vector<std::string>{"ack 0 [undefined]"});
  struct Move
  {
    Vec2 by;
    std::vector<std::string> sent;
  };
  // Offsets count from the press, not from the move before, and are cut towards zero to whole
  // steps of 4: 7 gives 4, so 704, and -7 gives -4, so 996, not 992. A move that lands on the same
  // steps as the last sends nothing, so the order of the rows matters.
  const std::vector<Move> moves{
      {{3, 7}, {"set_param/view_size 0 [1000, 704]"}},
      {{3, 7.9f}, {}},
      {{4, 8}, {"set_param/view_size 0 [1004, 708]"}},
      {{-7, -3}, {"set_param/view_size 0 [996, 700]"}},
      {{-4, -3.9f}, {}},
      {{0, 0}, {"set_param/view_size 0 [1000, 700]"}},
  };
  for (const Move& m : moves) EXPECT_EQ(describe(send(resizer, bl::kDragEventType, kPress + m.by)), m.sent) << m.by;
  EXPECT_EQ(describe(send(resizer, bl::kUpEventType, kPress)), std::vector<std::string>{"ack 0 [undefined]"});

  // After the release, and before any press, drags are ignored.
  EXPECT_TRUE(send(resizer, bl::kDragEventType, kPress + Vec2(40, 40)).empty());
  Resizer fresh;
  EXPECT_TRUE(send(fresh, bl::kDragEventType, kPress + Vec2(40, 40)).empty());
  EXPECT_TRUE(send(fresh, bl::kScrollEventType, kPress).empty());
}

TEST(Resizer, AFixedRatioFollowsTheLeadingAxis)
{
  Resizer resizer({{"fix_ratio", 10.0f / 7.0f}});
  send(resizer, bl::kDownEventType, kPress);
  struct Case
  {
    Vec2 by;
    float width, height;
  };
  // From 1000 × 700: wider than 10:7 makes the height follow, taller the
  // width; the size never shrinks below what the pointer asks for.
  for (const Case c : {Case{{40, 0}, 1040, 728}, Case{{0, 40}, 1057.142857f, 740}, Case{{40, 40}, 1057.142857f, 740},
                       Case{{-40, 0}, 1000, 700}, Case{{-40, -40}, 960, 672}})
  {
    const MessageList m = send(resizer, bl::kDragEventType, kPress + c.by);
    // Stops the test before m[0] could read an empty list. The second and third cases end at the
    // same size, yet each must send its own message.
    ASSERT_EQ(m.size(), 1u) << c.by;
    const std::vector<float> size = m[0].value.getFloatVector();
    EXPECT_NEAR(size[0], c.width, 1e-3) << c.by;
    EXPECT_NEAR(size[1], c.height, 1e-3) << c.by;
  }
}

TEST(Resizer, TheHandleDarkensWhileDragged)
{
  DrawBench bench(100.0f);
  Resizer plain({{"bounds", Rect(9.7f, 6.7f, 0.3f, 0.3f).toValue()}});
  bench.draw(plain);
  // 0.3 grid units at 100 pixels: a 30-pixel right triangle in the bottom
  // right, in "mark" at a third of its alpha.
  std::vector<std::vector<double>> corners;
  // Both kinds of call go into one list to keep the outline in drawing order. The points are
  // relative to the widget's own corner, not to the view, where it starts at (970, 670).
  for (const NVGrecordedCall& call : nvgRecordedCalls(bench.canvas.vg()))
    if (call.name == "nvgMoveTo" || call.name == "nvgLineTo") corners.push_back(call.args);
  EXPECT_EQ(corners, (std::vector<std::vector<double>>{{30, 0}, {30, 30}, {0, 30}}));
  // The tolerance is tight enough to tell the factor 0.333 from an exact third.
  EXPECT_NEAR(bench.canvas.lastCall("nvgFillColor").args[3], 0.333, 1e-6);

  send(plain, bl::kDownEventType, kPress);
  // The press alone, before any drag, must ask for a redraw, or the darker handle would not show
  // until something moved.
  EXPECT_TRUE(plain.isDirty());
  bench.draw(plain);
  EXPECT_NEAR(bench.canvas.lastCall("nvgFillColor").args[3], 1.0, 1e-6);

  // Colours of its own; one that is not a float array is transparent.
  Resizer coloured({{"active_color", Value({1.0f, 0.0f, 0.0f, 1.0f})}, {"passive_color", "grey"}});
  bench.draw(coloured);
  EXPECT_EQ(bench.canvas.lastCall("nvgFillColor").args, (std::vector<double>{0, 0, 0, 0}));
  send(coloured, bl::kDownEventType, kPress);
  bench.draw(coloured);
  EXPECT_EQ(bench.canvas.lastCall("nvgFillColor").args, (std::vector<double>{1, 0, 0, 1}));
}

TEST(Resizer, TheEditorsHandleStaysInTheCornerAndItsSizesAreClamped)
{
  WidgetHarness h;
  h.add<Resizer>("resizer", {{"bounds", Rect(9.7f, 6.7f, 0.3f, 0.3f).toValue()},
                             {"fix_ratio", 10.0f / 7.0f},
                             {"z", -3},
                             {"fixed_size", 1},
                             {"fixed_bounds", Value({-16.0f, -16.0f, 16.0f, 16.0f})},
                             {"anchor", Value({1.0f, 1.0f})}});
  h.start();
  // The middle of the 16-point box that hangs from the bottom right corner of a 1000 × 700 editor.
  // The next drag goes 40 points right, giving 1040 wide and 1040 × 7 / 10 = 728 high.
  h.host->mouseDown(Vec2(992, 692));
  h.frame();
  h.host->mouseDrag(Vec2(1032, 692));
  h.frame();
  h.host->mouseDrag(Vec2(20, 20));
  h.frame();
  h.host->mouseUp(Vec2(20, 20));
  h.frame();
  // Keeps only the size messages, whatever else the controller received. Comparing the whole list
  // also shows that the release adds no third size.
  std::vector<std::string> sizes;
  for (const Message& m : h.controller)
    if (m.address == Path("set_param/view_size")) sizes.push_back(describe({m})[0]);
  // The second drag asks for far less than the smallest editor (400 × 280).
  EXPECT_EQ(sizes, (std::vector<std::string>{"set_param/view_size 0 [1040, 728]", "set_param/view_size 0 [400, 280]"}));
  h.writePicture("resizer.png");
}
