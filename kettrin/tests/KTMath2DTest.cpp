/*
 * Pins down the arithmetic of rectangles, points and four-component vectors, and the crossing
 * point of two line segments. Rect and Vec2 share the component storage and operators of a vector:
 * a Rect uses the four values as x, y, width and height, while a Vec2 keeps the last two at 0.
 * Results are mostly compared exactly, since the inputs are small numbers that floats hold without
 * rounding; segment crossings get a tolerance. Tables of cases name the failing row through a
 * scoped trace.
 */
#include "KTMath2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using bl::KTVec;
using bl::LineSegment;
using bl::Rect;
using bl::Value;
using bl::Vec2;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One ordered pair with its expected results. Free functions, methods and in-place setters are all
// held to the same row, so a change to one form alone fails.
struct RectPairCase
{
  const char* name;
  Rect a;
  Rect b;
  Rect overlap;
  bool intersects;
  Rect enclosing;
};
}  // namespace

// Overlap and enclosing rectangle of pairs, with the edge cases of each rule:
// touching edges do not overlap, and only the first rectangle is tested for
// emptiness when enclosing.
TEST(Math2D, OverlapAndEnclosingOfPairs)
{
  // In the first row the overlap runs from x = max(0, 2) = 2 to min(4, 6) = 4 and from y = 1 to 4,
  // giving size 2 by 3. With negative sides first, the enclosing right edge is max(4 - 2, 0 + 1) =
  // 2.
  const RectPairCase cases[] = {
      {"overlapping", {0, 0, 4, 4}, {2, 1, 4, 4}, {2, 1, 2, 3}, true, {0, 0, 6, 5}},
      {"nested", {0, 0, 10, 10}, {2, 2, 1, 1}, {2, 2, 1, 1}, true, {0, 0, 10, 10}},
      {"sharing an edge", {0, 0, 2, 2}, {2, 0, 2, 2}, {}, false, {0, 0, 4, 2}},
      {"sharing a corner", {0, 0, 2, 2}, {2, 2, 2, 2}, {}, false, {0, 0, 4, 4}},
      {"apart", {0, 0, 1, 1}, {5, 5, 1, 1}, {}, false, {0, 0, 6, 6}},
      {"empty first", {3, 3, 0, 0}, {5, 6, 1, 2}, {}, false, {5, 6, 1, 2}},
      {"empty second widens the first", {0, 0, 2, 2}, {5, 5, 0, 0}, {}, false, {0, 0, 5, 5}},
      // The product of two negative sides is positive: counted as non-empty, so
      // the result is not simply the second rectangle.
      {"negative sides first", {4, 4, -2, -2}, {0, 0, 1, 1}, {}, false, {0, 0, 2, 2}},
  };
  for (const RectPairCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bl::intersectRects(c.a, c.b), c.overlap);
    EXPECT_EQ(c.a.intersect(c.b), c.overlap);
    EXPECT_EQ(c.a.intersects(c.b), c.intersects);
    EXPECT_EQ(bl::rectEnclosing(c.a, c.b), c.enclosing);
    EXPECT_EQ(bl::unionRects(c.a, c.b), c.enclosing);
    EXPECT_EQ(c.a.unionWith(c.b), c.enclosing);

    // The setters overwrite their own rectangle, so the copy is taken afresh from c.a before the
    // union.
    Rect inPlace = c.a;
    inPlace.setToIntersectionWith(c.b);
    EXPECT_EQ(inPlace, c.overlap);
    inPlace = c.a;
    inPlace.setToUnionWith(c.b);
    EXPECT_EQ(inPlace, c.enclosing);
  }
}

// Hit tests are half-open, so two rectangles that share an edge never both
// take a point on it.
TEST(Math2D, ContainsTakesTheLeftAndTopEdgesOnly)
{
  // Covers x from 1 up to but not including 4, and y from 2 up to but not including 6. NaN
  // compares false with any number, so a point with a NaN coordinate must count as outside.
  const Rect r(1, 2, 3, 4);
  struct Case
  {
    bl::Vec2 p;
    bool inside;
  };
  const Case cases[] = {
      {{1, 2}, true},       {{3.999f, 5.999f}, true},    {{4, 3}, false}, {{2, 6}, false}, {{0.999f, 3}, false},
      {{2, 1.999f}, false}, {{std::nanf(""), 3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p;
  EXPECT_FALSE(Rect().contains(bl::Vec2())) << "an empty rectangle holds nothing";
  EXPECT_FALSE(Rect(2, 0, 2, 2).contains(bl::Vec2(1.999f, 1))) << "the left neighbour keeps its right edge";
}

TEST(Math2D, FoldingIntoAnEmptyRectangleEnclosesAll)
{
  // Starts empty, so the first union yields the first rectangle and the origin is not drawn in.
  // The second widens it to x -1 to 4 and y 2 to 4, the third to x -1 to 7 and y -2 to 4.
  Rect all;
  for (const Rect& r : {Rect(3, 3, 1, 1), Rect(-1, 2, 1, 1), Rect(5, -2, 2, 2)}) all.setToUnionWith(r);
  EXPECT_EQ(all, Rect(-1, -2, 8, 6));
}

TEST(Math2D, RectangleFromCornersInAnyOrder)
{
  EXPECT_EQ(Rect(Vec2(3, 4), Vec2(1, 1)), Rect(1, 1, 2, 3));
  EXPECT_EQ(Rect(Vec2(1, 4), Vec2(3, 1)), Rect(1, 1, 2, 3));
}

TEST(Math2D, GrowAndShrinkDoNotClamp)
{
  // The amount applies to each side, so a size changes by twice as much: shrinking width 4 by 3
  // leaves 4 - 6 = -2, which is kept negative.
  const Rect r(10, 20, 4, 6);
  EXPECT_EQ(bl::grow(r, 1), Rect(9, 19, 6, 8));
  EXPECT_EQ(bl::growWidth(r, 1), Rect(9, 20, 6, 6));
  EXPECT_EQ(bl::growHeight(r, 1), Rect(10, 19, 4, 8));
  EXPECT_EQ(bl::shrink(r, 1), Rect(11, 21, 2, 4));
  EXPECT_EQ(bl::shrinkWidth(r, 3), Rect(13, 20, -2, 6));
  EXPECT_EQ(bl::shrinkHeight(r, 4), Rect(10, 24, 4, -2));
}

TEST(Math2D, ConstrainInsideAContainer)
{
  // A rectangle is moved, not resized: 9 + 4 overshoots the right edge by 3, so x becomes 6.
  const Rect box(0, 0, 10, 10);
  EXPECT_EQ(bl::constrainInside(Rect(9, 9, 4, 4), box), Rect(6, 6, 4, 4));
  EXPECT_EQ(bl::constrainInside(Rect(-3, 2, 4, 4), box), Rect(0, 2, 4, 4));
  EXPECT_EQ(bl::constrainInside(Rect(3, 2, 4, 4), box), Rect(3, 2, 4, 4));
  // Too large to fit: pinned at the top left, sticking out right and bottom.
  EXPECT_EQ(bl::constrainInside(Rect(5, 5, 12, 12), box), Rect(0, 0, 12, 12));
}

TEST(Math2D, AlignRectPlacesInNinePositionsKeepingTheSize)
{
  const Rect k(10, 20, 100, 50);
  const Rect r(0, 0, 20, 10);
  // Columns left, centre, right; rows top, middle, bottom.
  const float xs[3] = {10, 50, 90};
  const float ys[3] = {20, 40, 60};
  // Relies on the flags running row by row from 0 to 8, so that flags % 3 is the column and flags
  // / 3 the row. The centre column is at 10 + (100 - 20) / 2 = 50.
  for (int flags = bl::kAlignTopLeft; flags <= bl::kAlignBottomRight; ++flags)
  {
    SCOPED_TRACE(flags);
    EXPECT_EQ(bl::alignRect(r, k, flags), Rect(xs[flags % 3], ys[flags / 3], 20, 10));
  }
  EXPECT_EQ(bl::alignRect(r, k, bl::kAlignCenter), Rect(50, 40, 20, 10));
  EXPECT_EQ(bl::alignRect(r, k, bl::kAlignBottomRight), Rect(90, 60, 20, 10));
  // Flags outside 0 to 8 return the rectangle where it was.
  EXPECT_EQ(bl::alignRect(r, k, 9), r);
  EXPECT_EQ(bl::alignRect(r, k, -1), r);
}

TEST(Math2D, CentresAndCorners)
{
  Rect r(2, 4, 6, 8);
  EXPECT_EQ(r.center(), Vec2(5, 8));
  EXPECT_EQ(r.topCenter(), Vec2(5, 4));
  EXPECT_EQ(r.topRight(), Vec2(8, 4));
  EXPECT_EQ(r.middleLeft(), Vec2(2, 8));
  EXPECT_EQ(r.middleRight(), Vec2(8, 8));
  EXPECT_EQ(r.bottomLeft(), Vec2(2, 12));
  EXPECT_EQ(r.bottomCenter(), Vec2(5, 12));
  EXPECT_EQ(r.bottomRight(), Vec2(8, 12));
  EXPECT_EQ(r.withTopLeft(Vec2(1, 1)), Rect(1, 1, 6, 8));
  EXPECT_EQ(r.withTopLeft(0, 9), Rect(0, 9, 6, 8));
  // The withTopLeft calls return moved copies and must leave r alone.
  EXPECT_EQ(r, Rect(2, 4, 6, 8));

  r.setCenter(Vec2(0, 0));
  EXPECT_EQ(r, Rect(-3, -4, 6, 8));
  // Only the position changes: x = 10 + (10 - 6) / 2 = 12 and y = 10 + (10 - 8) / 2 = 11.
  r.centerInRect(Rect(10, 10, 10, 10));
  EXPECT_EQ(r, Rect(12, 11, 6, 8));
}

TEST(Math2D, IntegerAndFractionalParts)
{
  // Truncation is toward zero and the fraction keeps the sign, so -1.5 splits into -1 and -0.5,
  // which add up to the value again. Rounding down would give -2 and 0.5.
  const KTVec v(-1.5f, 2.25f, 3.0f, -0.75f);
  EXPECT_EQ(v.getIntPart(), KTVec(-1, 2, 3, 0));
  EXPECT_EQ(v.getFracPart(), KTVec(-0.5f, 0.25f, 0, -0.75f));
  KTVec i, f;
  v.getIntAndFracParts(i, f);
  EXPECT_EQ(i, v.getIntPart());
  EXPECT_EQ(f, v.getFracPart());
}

TEST(Math2D, QuantizeRoundsTowardZeroToMultiples)
{
  KTVec v(7, -7, 8, 3.9f);
  v.quantize(4);
  EXPECT_EQ(v, KTVec(4, -4, 8, 0));

  // Far outside the int range the result stays a defined float.
  KTVec huge(3e10f, -3e10f, 0, 0);
  huge.quantize(4);
  // Converting a float beyond the int range to int is undefined in C++. Floats near 3e10 are 2048
  // apart, so the tolerance of 4 below admits only the input value itself.
  EXPECT_EQ(std::fmod(huge.val[0], 4.0f), 0.0f);
  EXPECT_NEAR(huge.val[0], 3e10f, 4.0f);
}

TEST(Math2D, EqualityIsComponentWiseAndFalseForNaN)
{
  EXPECT_EQ(Rect(1, 2, 3, 4), Rect(1, 2, 3, 4));
  EXPECT_NE(Rect(1, 2, 3, 4), Rect(1, 2, 3, 5));
  // Both operators are checked, because NaN must make == false and != true at the same time.
  EXPECT_FALSE(KTVec(kNaN, 0, 0, 0) == KTVec(kNaN, 0, 0, 0));
  EXPECT_TRUE(KTVec(kNaN, 0, 0, 0) != KTVec(kNaN, 0, 0, 0));
  EXPECT_EQ(KTVec(), KTVec::kZeroValue);
}

TEST(Math2D, ArithmeticKeepsTheLeftType)
{
  // A rectangle in grid units to pixels: times the grid size, plus an origin
  // that moves only x and y.
  const Rect pixels = Rect(1, 2, 3, 4) * 40.0f + Vec2(5, 6);
  // x is 1 × 40 + 5 = 45 and y is 2 × 40 + 6 = 86; the size is only scaled, since the added Vec2
  // holds 0 in those components.
  EXPECT_EQ(pixels, Rect(45, 86, 120, 160));

  // Components 2 and 3 of a Vec2 stay 0, also where they would be 0 / 0.
  const Vec2 q = Vec2(10, 20) / Vec2(2, 4);
  EXPECT_EQ(q, Vec2(5, 5));
  EXPECT_EQ(q.val[2], 0.0f);
  EXPECT_EQ(q.val[3], 0.0f);
  EXPECT_EQ(Vec2(1, 2) - Vec2(3, 5), Vec2(-2, -3));
  EXPECT_EQ(-Vec2(1, -2), Vec2(-1, 2));
}

TEST(Math2D, ConversionFromAndToValues)
{
  // Surplus floats are ignored and lacking ones become 0. A value that is no float array, even a
  // single number, gives the zero rectangle.
  EXPECT_EQ(Rect(Value({1.0f, 2.0f, 3.0f, 4.0f, 5.0f})), Rect(1, 2, 3, 4));
  EXPECT_EQ(Rect(Value({5.0f, 6.0f})), Rect(5, 6, 0, 0));
  EXPECT_EQ(Rect(Value("text")), Rect());
  EXPECT_EQ(Rect(Value(3.0f)), Rect());
  EXPECT_EQ(Rect(Value()), Rect());
  EXPECT_EQ(Vec2(Value({1.0f, 2.0f, 3.0f, 4.0f})), Vec2(1, 2));

  const Value stored = Rect(1, 2, 3, 4).toValue();
  EXPECT_EQ(stored.getType(), Value::kFloatArrayType);
  EXPECT_EQ(stored.getFloatArraySize(), 4u);
  EXPECT_EQ(Rect(stored), Rect(1, 2, 3, 4));
}

TEST(Math2D, StreamsAsBracketedList)
{
  std::ostringstream out;
  out << Rect(1.5f, -2, 3, 4);
  EXPECT_EQ(out.str(), "[1.5, -2, 3, 4]");
}

namespace
{
// An expected (0, 0) stands for no crossing, so the rows that do cross meet at other points.
struct SegmentCase
{
  const char* name;
  LineSegment a;
  LineSegment b;
  Vec2 expected;
};
}  // namespace

TEST(Math2D, SegmentCrossings)
{
  // The off-centre row crosses a third of the way along b, where y = -1 + 6 / 3 = 1, so a result
  // that merely took midpoints would fail.
  const SegmentCase cases[] = {
      {"an X", {{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}, {2, 2}},
      {"an X, second reversed", {{0, 0}, {4, 4}}, {{4, 0}, {0, 4}}, {2, 2}},
      {"crossing off centre", {{0, 1}, {10, 1}}, {{3, -1}, {3, 5}}, {3, 1}},
      {"shared endpoint", {{0, 0}, {4, 4}}, {{4, 4}, {8, 0}}, {0, 0}},
      {"zero-length first", {{1, 1}, {1, 1}}, {{0, 2}, {2, 0}}, {0, 0}},
      {"zero-length second", {{0, 0}, {4, 4}}, {{2, 2}, {2, 2}}, {0, 0}},
      {"parallel", {{0, 0}, {4, 0}}, {{0, 1}, {4, 1}}, {0, 0}},
      {"crossing the line beyond the end", {{0, 0}, {4, 0}}, {{6, -1}, {6, 1}}, {0, 0}},
      {"crossing the line before the start", {{0, 0}, {4, 0}}, {{-1, -1}, {-1, 1}}, {0, 0}},
      // An endpoint exactly on a's line counts as the positive side, like the
      // other endpoint, so no crossing is reported.
      {"ending on the line", {{0, 0}, {4, 0}}, {{2, 0}, {2, 3}}, {0, 0}},
  };
  for (const SegmentCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Vec2 p = bl::intersect(c.a, c.b);
    EXPECT_NEAR(p.x(), c.expected.x(), 1e-5f);
    EXPECT_NEAR(p.y(), c.expected.y(), 1e-5f);
  }
}
