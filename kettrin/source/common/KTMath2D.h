#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "BLValue.h"

namespace bl
{
// Four floats in one 16-byte group, the one value type of the GUI's geometry.
// Points and sizes (Vec2), plain four-number vectors (Vec4) and rectangles
// (Rect) are views of it. x grows to the right and y downwards. A plain value,
// copied freely; nothing here allocates.
class KTVec
{
 public:
  constexpr KTVec() = default;
  constexpr KTVec(float a, float b, float c, float d) : val{a, b, c, d} {}

  // A float array gives its first floats (at most four), the rest 0; any
  // other value gives four zeros.
  explicit KTVec(const Value& v);

  // A float array of the four components, as properties store it.
  Value toValue() const;

  KTVec getIntPart() const;   // each component truncated toward zero
  KTVec getFracPart() const;  // each component minus its truncated part
  void getIntAndFracParts(KTVec& intPart, KTVec& fracPart) const;

  // Each component becomes a multiple of n, rounded toward zero (7 with n = 4
  // gives 4, -7 gives -4). n must not be 0.
  void quantize(int n);

  // Component-wise; a NaN component makes two values unequal.
  friend bool operator==(const KTVec& a, const KTVec& b)
  {
    return a.val[0] == b.val[0] && a.val[1] == b.val[1] && a.val[2] == b.val[2] && a.val[3] == b.val[3];
  }
  friend bool operator!=(const KTVec& a, const KTVec& b) { return !(a == b); }

  static const KTVec kZeroValue;

  alignas(16) float val[4]{0.0f, 0.0f, 0.0f, 0.0f};
};

// A point or a size. Every Vec2 made by the operations of this unit has
// components 2 and 3 equal to 0, so adding one to a rectangle moves it.
class Vec2 : public KTVec
{
 public:
  constexpr Vec2() = default;
  constexpr Vec2(float x, float y) : KTVec(x, y, 0.0f, 0.0f) {}
  explicit Vec2(const Value& v) : Vec2(KTVec(v)) {}
  explicit Vec2(const KTVec& v) : KTVec(v.val[0], v.val[1], 0.0f, 0.0f) {}

  float x() const { return val[0]; }
  float y() const { return val[1]; }
  void setX(float x) { val[0] = x; }
  void setY(float y) { val[1] = y; }
};

// A point in three dimensions (component 3 is 0), such as a projected point
// with its depth.
class Vec3 : public KTVec
{
 public:
  constexpr Vec3() = default;
  constexpr Vec3(float x, float y, float z) : KTVec(x, y, z, 0.0f) {}

  float x() const { return val[0]; }
  float y() const { return val[1]; }
  float z() const { return val[2]; }
  Vec2 xy() const { return Vec2(val[0], val[1]); }
};

// Four independent numbers.
class Vec4 : public KTVec
{
 public:
  constexpr Vec4() = default;
  constexpr Vec4(float a, float b, float c, float d) : KTVec(a, b, c, d) {}
  explicit Vec4(const Value& v) : KTVec(v) {}
  explicit Vec4(const KTVec& v) : KTVec(v) {}
};

// A rectangle: top-left corner (x, y), width and height. Nothing keeps the
// width and height non-negative.
class Rect : public KTVec
{
 public:
  constexpr Rect() = default;
  constexpr Rect(float x, float y, float width, float height) : KTVec(x, y, width, height) {}
  explicit Rect(const Value& v) : KTVec(v) {}
  explicit Rect(const KTVec& v) : KTVec(v) {}

  // The rectangle spanned by two corner points given in any order.
  Rect(const Vec2& a, const Vec2& b);

  float x() const { return val[0]; }
  float y() const { return val[1]; }
  float width() const { return val[2]; }
  float height() const { return val[3]; }
  float left() const { return val[0]; }
  float top() const { return val[1]; }
  float right() const { return val[0] + val[2]; }
  float bottom() const { return val[1] + val[3]; }
  void setX(float x) { val[0] = x; }
  void setY(float y) { val[1] = y; }
  void setWidth(float w) { val[2] = w; }
  void setHeight(float h) { val[3] = h; }
  Vec2 size() const { return Vec2(val[2], val[3]); }

  Rect intersect(const Rect& other) const;
  // True when the overlap has positive area; rectangles that only touch
  // along an edge do not intersect.
  bool intersects(const Rect& other) const;
  // Hit test, half-open: the left and top edges are inside, the right and
  // bottom edges not, so neighbouring rectangles never share a point.
  bool contains(Vec2 p) const { return x() <= p.x() && p.x() < right() && y() <= p.y() && p.y() < bottom(); }
  Rect unionWith(const Rect& other) const;
  void setToIntersectionWith(const Rect& other);
  void setToUnionWith(const Rect& other);

  // Move so that the centre lies on p, or on the centre of r; size kept.
  void setCenter(const Vec2& p);
  void centerInRect(const Rect& r);

  Rect withTopLeft(const Vec2& p) const { return Rect(p.x(), p.y(), width(), height()); }
  Rect withTopLeft(float x, float y) const { return Rect(x, y, width(), height()); }

  Vec2 center() const { return Vec2(x() + width() * 0.5f, y() + height() * 0.5f); }
  Vec2 topLeft() const { return Vec2(x(), y()); }
  Vec2 topCenter() const { return Vec2(x() + width() * 0.5f, y()); }
  Vec2 topRight() const { return Vec2(x() + width(), y()); }
  Vec2 middleLeft() const { return Vec2(x(), y() + height() * 0.5f); }
  Vec2 middleRight() const { return Vec2(x() + width(), y() + height() * 0.5f); }
  Vec2 bottomLeft() const { return Vec2(x(), y() + height()); }
  Vec2 bottomCenter() const { return Vec2(x() + width() * 0.5f, y() + height()); }
  Vec2 bottomRight() const { return Vec2(x() + width(), y() + height()); }
};

struct LineSegment
{
  Vec2 start;
  Vec2 end;
};

// The nine places of one rectangle inside another, for alignRect.
enum alignFlags
{
  kAlignTopLeft = 0,
  kAlignTopCenter = 1,
  kAlignTopRight = 2,
  kAlignMiddleLeft = 3,
  kAlignCenter = 4,
  kAlignMiddleRight = 5,
  kAlignBottomLeft = 6,
  kAlignBottomCenter = 7,
  kAlignBottomRight = 8
};

// Component-wise arithmetic on the views. The result has the type of the
// left operand, so a rectangle plus a Vec2 moves the rectangle, and a
// rectangle times a float scales all four components. A Vec2 result keeps
// components 2 and 3 at 0 (a Vec2 divided by a Vec2 would otherwise make
// them 0 / 0).
template <typename T>
concept KTVecType = std::derived_from<T, KTVec>;

namespace math2DDetail
{
template <KTVecType T, typename Op>
T componentWise(const KTVec& a, const KTVec& b, Op op)
{
  T r;
  for (int i = 0; i < 4; ++i) r.val[i] = op(a.val[i], b.val[i]);
  if constexpr (std::is_same_v<T, Vec2>) r.val[2] = r.val[3] = 0.0f;
  return r;
}
}  // namespace math2DDetail

template <KTVecType T>
T operator+(const T& a, const KTVec& b)
{
  return math2DDetail::componentWise<T>(a, b, [](float p, float q) { return p + q; });
}
template <KTVecType T>
T operator-(const T& a, const KTVec& b)
{
  return math2DDetail::componentWise<T>(a, b, [](float p, float q) { return p - q; });
}
template <KTVecType T>
T operator*(const T& a, const KTVec& b)
{
  return math2DDetail::componentWise<T>(a, b, [](float p, float q) { return p * q; });
}
template <KTVecType T>
T operator/(const T& a, const KTVec& b)
{
  return math2DDetail::componentWise<T>(a, b, [](float p, float q) { return p / q; });
}
template <KTVecType T>
T operator*(const T& a, float k)
{
  return math2DDetail::componentWise<T>(a, a, [k](float p, float) { return p * k; });
}
template <KTVecType T>
T operator/(const T& a, float k)
{
  return math2DDetail::componentWise<T>(a, a, [k](float p, float) { return p / k; });
}
template <KTVecType T>
T operator-(const T& a)
{
  return math2DDetail::componentWise<T>(a, a, [](float p, float) { return -p; });
}

// The overlap of a and b; the zero rectangle when they do not overlap with
// positive area.
Rect intersectRects(const Rect& a, const Rect& b);

// The smallest rectangle holding both. Only a is tested for emptiness: when
// its area is not positive the result is b unchanged, so folding rectangles
// into an empty start gives their enclosing rectangle.
Rect rectEnclosing(const Rect& a, const Rect& b);
Rect unionRects(const Rect& a, const Rect& b);

Rect grow(const Rect& r, float d);
Rect growWidth(const Rect& r, float d);
Rect growHeight(const Rect& r, float d);
// None of the shrinks clamps: shrinking by more than half a side gives a
// negative size.
Rect shrink(const Rect& r, float d);
Rect shrinkWidth(const Rect& r, float d);
Rect shrinkHeight(const Rect& r, float d);

// r moved, size kept, to lie inside the container as far as it fits; a
// rectangle larger than the container sticks out at the right and bottom.
Rect constrainInside(const Rect& r, const Rect& container);

// r moved, size kept, to one of nine places in the container. A value outside
// alignFlags leaves r where it is.
Rect alignRect(const Rect& r, const Rect& container, int flags);

// Where the two segments cross, or (0, 0) when they do not: also for a
// zero-length segment and for segments that share an endpoint.
Vec2 intersect(const LineSegment& a, const LineSegment& b);

// Writes "[x, y, width, height]" (for any view: the four components).
std::ostream& operator<<(std::ostream& out, const KTVec& v);
}  // namespace bl
