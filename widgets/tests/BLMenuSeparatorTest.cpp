// The menu separator: its segment tables, the quarter turn, the confirmation
// layout, its width, and that its lines are the boundaries between the item
// rectangles the popups lay their menus out with.

#include "BLMenuSeparator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BLPopup.h"
#include "SimpleControlTestSupport.h"

namespace
{
using bl::Vec2;

struct Segment
{
  Vec2 from, to;
};

// The segments of one draw as recorded (relative to the centre, before any
// turn).
std::vector<Segment> segments(const simpletest::Bench& bench)
{
  const auto moves = bench.argsOf("nvgMoveTo");
  const auto lines = bench.argsOf("nvgLineTo");
  EXPECT_EQ(moves.size(), lines.size());
  std::vector<Segment> out;
  for (std::size_t i = 0; i < std::min(moves.size(), lines.size()); ++i)
    out.push_back({Vec2(static_cast<float>(moves[i][0]), static_cast<float>(moves[i][1])),
                   Vec2(static_cast<float>(lines[i][0]), static_cast<float>(lines[i][1]))});
  return out;
}

std::vector<Segment> draw(int items, bool horiz, bool bottomThird, float grid = 100.0f,
                          bl::Rect bounds = {0, 0, 3, 1.8f})
{
  simpletest::Bench bench(grid);
  bl::MenuSeparator separator(
      {{"bounds", bounds.toValue()}, {"items", items}, {"horiz", horiz ? 1 : 0}, {"bottomthird", bottomThird ? 1 : 0}});
  bench.draw(separator);
  EXPECT_EQ(bench.count("nvgStroke"), segments(bench).empty() ? 0u : 1u) << "one path, stroked once";
  return segments(bench);
}

void expectSegments(const std::vector<Segment>& got, const std::vector<Segment>& want)
{
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
  {
    EXPECT_NEAR(got[i].from.x(), want[i].from.x(), 1e-3) << i;
    EXPECT_NEAR(got[i].from.y(), want[i].from.y(), 1e-3) << i;
    EXPECT_NEAR(got[i].to.x(), want[i].to.x(), 1e-3) << i;
    EXPECT_NEAR(got[i].to.y(), want[i].to.y(), 1e-3) << i;
  }
}

// 300 × 180 pixels: a = 150, b = 90, s = 30 (a sixth of the thickness).
TEST(MenuSeparator, SegmentTables)
{
  const float a = 150, b = 90, s = 30;
  struct Case
  {
    int items;
    std::vector<Segment> segments;
  };
  const Case cases[] = {
      {2, {{{-a, 0}, {a, 0}}}},
      {3, {{{-a, -s}, {a, -s}}, {{-a, s}, {a, s}}}},
      {4, {{{-a, 0}, {a, 0}}, {{0, -b}, {0, b}}}},
      {5, {{{0, -b}, {0, -s}}, {{-a, -s}, {a, -s}}, {{-a, s}, {a, s}}, {{0, s}, {0, b}}}},
      {6, {{{-a, -s}, {a, -s}}, {{-a, s}, {a, s}}, {{0, -b}, {0, b}}}},
      {0, {}},
      {1, {}},
      {7, {}},
      {-3, {}},
      {1 << 30, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.items);
    expectSegments(draw(c.items, false, false), c.segments);
    // Turned, the figure's length is the height: a = 90, b = 150, s = 50.
    std::vector<Segment> turned;
    for (const Segment& seg : c.segments)
      turned.push_back({Vec2(seg.from.x() * 0.6f, seg.from.y() / 0.6f), Vec2(seg.to.x() * 0.6f, seg.to.y() / 0.6f)});
    expectSegments(draw(c.items, true, false), turned);
  }
}

// The frame moves to the centre and, with "horiz", turns a quarter turn;
// the stroke is the whole-pixel grid size / 64 in "mark" times "opacity".
TEST(MenuSeparator, FrameWidthAndColour)
{
  for (const float grid : {80.0f, 80.9f})
  {
    simpletest::Bench bench(grid);
    bl::MenuSeparator separator(
        {{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 3.0f})}, {"items", 3}, {"horiz", 1}, {"opacity", 0.5f}});
    bench.draw(separator);
    EXPECT_EQ(bench.argsOf("nvgStrokeWidth"), (std::vector<std::vector<double>>{{1.25}})) << grid;
    const double W = std::trunc(2 * grid), H = std::trunc(3 * grid);
    EXPECT_EQ(bench.argsOf("nvgTranslate"), (std::vector<std::vector<double>>{{W / 2, H / 2}}));
    ASSERT_EQ(bench.count("nvgRotate"), 1u);
    EXPECT_NEAR(bench.argsOf("nvgRotate")[0][0], 1.5707964, 1e-6);
    EXPECT_EQ(bench.argsOf("nvgStrokeColor"), (std::vector<std::vector<double>>{{0.15f, 0.15f, 0.2f, 0.5}}));
  }
  simpletest::Bench bench;
  bl::MenuSeparator plain({{"bounds", bl::Value({0.0f, 0.0f, 2.0f, 3.0f})}, {"items", 2}});
  bench.draw(plain);
  EXPECT_EQ(bench.count("nvgRotate"), 0u);
  EXPECT_TRUE(simpletest::answer(plain, simpletest::at(bl::kDownEventType, 1, 1)).empty());
}

// The confirmation layout: a full-width rule at two thirds of the height,
// the third below it cut into "items" cells by dividers from the rule down
// to the bottom edge. Never turned; dividers only while a cell is at least
// a pixel wide.
TEST(MenuSeparator, BottomThird)
{
  const float a = 150, s = 30, half = 90;
  struct Case
  {
    const char* what;
    int items;
    bool horiz;
    std::vector<Segment> segments;
  };
  const Case cases[] = {
      {"two cells", 2, false, {{{-a, s}, {a, s}}, {{0, s}, {0, half}}}},
      {"three cells", 3, false, {{{-a, s}, {a, s}}, {{-50, s}, {-50, half}}, {{50, s}, {50, half}}}},
      {"horiz is ignored", 2, true, {{{-a, s}, {a, s}}, {{0, s}, {0, half}}}},
      {"no count: the rule alone", 0, false, {{{-a, s}, {a, s}}}},
      {"one cell", 1, false, {{{-a, s}, {a, s}}}},
      {"more cells than pixels", 301, false, {{{-a, s}, {a, s}}}},
      {"a huge count", 1 << 30, false, {{{-a, s}, {a, s}}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    expectSegments(draw(c.items, c.horiz, true), c.segments);
  }
  EXPECT_EQ(draw(300, false, true).size(), 300u) << "a pixel a cell";
}

// Each line lies on the boundary between two item rectangles that the
// popups give a menu of that many items in the same rectangle and
// orientation, and every such boundary is drawn.
TEST(MenuSeparator, LinesAreTheBoundariesBetweenMenuItems)
{
  const bl::Rect box(0, 0, 300, 180);
  auto onEdge = [](const bl::Rect& r, Vec2 p) {
    const float e = 1e-3f;
    const bool acrossX = p.x() >= r.left() - e && p.x() <= r.right() + e;
    const bool acrossY = p.y() >= r.top() - e && p.y() <= r.bottom() + e;
    return (acrossY && (std::fabs(p.x() - r.left()) < e || std::fabs(p.x() - r.right()) < e)) ||
           (acrossX && (std::fabs(p.y() - r.top()) < e || std::fabs(p.y() - r.bottom()) < e));
  };
  for (const bool horiz : {false, true})
  {
    for (int n = 2; n <= 6; ++n)
    {
      SCOPED_TRACE(std::to_string(n) + (horiz ? " horiz" : ""));
      std::vector<bl::Rect> items;
      for (int i = 0; i < n; ++i)
        items.push_back(bl::popupUtils::positionMenuItem(i, n, box, horiz ? bl::popupUtils::kHoriz : bl::Symbol()));
      // The drawn segments in the widget's pixels: about the centre, turned
      // a quarter turn (x, y) → (−y, x) with "horiz".
      std::vector<Segment> drawn;
      for (const Segment& s : draw(n, horiz, false))
      {
        auto place = [&](Vec2 p) { return (horiz ? Vec2(-p.y(), p.x()) : p) + box.center(); };
        drawn.push_back({place(s.from), place(s.to)});
      }
      auto countOn = [&](Vec2 p) {
        int k = 0;
        for (const bl::Rect& r : items) k += onEdge(r, p) ? 1 : 0;
        return k;
      };
      for (const Segment& s : drawn)
        for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        {
          const Vec2 p = s.from + (s.to - s.from) * t;
          EXPECT_GE(countOn(p), 2) << "a line between items at " << p;
        }
      // Every shared edge: the middle of each inner side of each item lies
      // on a drawn segment.
      auto onDrawn = [&](Vec2 p) {
        for (const Segment& s : drawn)
        {
          const Vec2 d = s.to - s.from, q = p - s.from;
          const float len2 = d.x() * d.x() + d.y() * d.y();
          const float t = (q.x() * d.x() + q.y() * d.y()) / len2;
          const Vec2 foot = s.from + d * t;
          if (t >= -1e-4f && t <= 1 + 1e-4f && std::hypot(foot.x() - p.x(), foot.y() - p.y()) < 1e-3f) return true;
        }
        return false;
      };
      for (const bl::Rect& r : items)
        for (const Vec2 side : {r.topCenter(), r.bottomCenter(), r.middleLeft(), r.middleRight()})
        {
          const bool outer = std::fabs(side.x()) < 1e-3f || std::fabs(side.x() - 300) < 1e-3f ||
                             std::fabs(side.y()) < 1e-3f || std::fabs(side.y() - 180) < 1e-3f;
          if (!outer)
          {
            EXPECT_TRUE(onDrawn(side)) << "an item side at " << side << " is drawn";
          }
        }
    }
  }
}
}  // namespace
