/*
 * Implements the geometry on four-float values: conversion to and from property values, rounding,
 * and the operations on rectangles and segments. The member forms of intersection and union
 * delegate to the free functions, and the shrinks are grows by a negative amount, so each rule has
 * one place to change. Rectangles are worked on as edges, start plus size, and turned back into a
 * size at the end. No state is shared beyond the constant zero value.
 */
#include "KTMath2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

namespace bl
{
const KTVec KTVec::kZeroValue{};

KTVec::KTVec(const Value& v)
{
  // Leaving early keeps the zeros that val is initialised with.
  if (v.getType() != Value::kFloatArrayType) return;
  // The smaller of the two sizes bounds the copy on both sides: an array of two floats fills 8
  // bytes and leaves components 2 and 3 at 0, and a longer one is cut at 16 bytes.
  const std::size_t bytes = std::min<std::size_t>(v.size(), sizeof(val));
  std::memcpy(val, v.data(), bytes);
}

Value KTVec::toValue() const
{
  return Value({val[0], val[1], val[2], val[3]});
}

KTVec KTVec::getIntPart() const
{
  return KTVec(std::trunc(val[0]), std::trunc(val[1]), std::trunc(val[2]), std::trunc(val[3]));
}

KTVec KTVec::getFracPart() const
{
  const KTVec i = getIntPart();
  // The fraction keeps the sign of the component: -2.75 splits into -2 and -0.75.
  return KTVec(val[0] - i.val[0], val[1] - i.val[1], val[2] - i.val[2], val[3] - i.val[3]);
}

void KTVec::getIntAndFracParts(KTVec& intPart, KTVec& fracPart) const
{
  intPart = getIntPart();
  fracPart = getFracPart();
}

void KTVec::quantize(int n)
{
  // Worked in floats, so components beyond the int range stay defined; the
  // remainder of fmod has the sign of the dividend, as integer % has.
  const float step = static_cast<float>(n);
  for (float& v : val)
  {
    const float i = std::trunc(v);
    // With n = 4, -7.9 truncates to -7, the remainder is -3, and the result is -4.
    v = i - std::fmod(i, step);
  }
}

// Taking the minimum and maximum on each axis makes the size non-negative: corners (5, 1) and (2,
// 4) give x 2, y 1, width 3 and height 3.
Rect::Rect(const Vec2& a, const Vec2& b)
    : KTVec(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()) - std::min(a.x(), b.x()),
            std::max(a.y(), b.y()) - std::min(a.y(), b.y()))
{}

Rect Rect::intersect(const Rect& other) const
{
  return intersectRects(*this, other);
}

bool Rect::intersects(const Rect& other) const
{
  const float left = std::max(x(), other.x());
  const float right = std::min(x() + width(), other.x() + other.width());
  // The negated comparison also rejects an edge that is NaN, which a plain right <= left would let
  // through.
  if (!(right > left)) return false;
  const float top = std::max(y(), other.y());
  const float bottom = std::min(y() + height(), other.y() + other.height());
  if (!(bottom > top)) return false;
  // An overlap so small that this product underflows to 0 counts as none.
  return (right - left) * (bottom - top) > 0.0f;
}

Rect Rect::unionWith(const Rect& other) const
{
  return rectEnclosing(*this, other);
}

void Rect::setToIntersectionWith(const Rect& other)
{
  *this = intersectRects(*this, other);
}

void Rect::setToUnionWith(const Rect& other)
{
  *this = rectEnclosing(*this, other);
}

void Rect::setCenter(const Vec2& p)
{
  // The current size enters the result, so a new width or height has to be set before centring.
  val[0] = p.x() - width() * 0.5f;
  val[1] = p.y() - height() * 0.5f;
}

void Rect::centerInRect(const Rect& r)
{
  val[0] = r.x() + r.width() * 0.5f - width() * 0.5f;
  val[1] = r.y() + r.height() * 0.5f - height() * 0.5f;
}

Rect intersectRects(const Rect& a, const Rect& b)
{
  const float left = std::max(a.x(), b.x());
  const float right = std::min(a.x() + a.width(), b.x() + b.width());
  if (!(right > left)) return Rect();
  const float top = std::max(a.y(), b.y());
  const float bottom = std::min(a.y() + a.height(), b.y() + b.height());
  if (!(bottom > top)) return Rect();
  return Rect(left, top, right - left, bottom - top);
}

Rect rectEnclosing(const Rect& a, const Rect& b)
{
  // b gets no such test: joining (10, 10, 5, 5) with a zero rectangle as b stretches the result to
  // (0, 0, 15, 15).
  if (!(a.width() * a.height() > 0.0f)) return b;
  const float minX = std::min(a.x(), b.x());
  const float minY = std::min(a.y(), b.y());
  const float maxX = std::max(a.x() + a.width(), b.x() + b.width());
  const float maxY = std::max(a.y() + a.height(), b.y() + b.height());
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

Rect unionRects(const Rect& a, const Rect& b)
{
  return rectEnclosing(a, b);
}

Rect grow(const Rect& r, float d)
{
  // The size grows by twice d because both sides move, which keeps the centre: (10, 10, 4, 4)
  // grown by 1 is (9, 9, 6, 6).
  return Rect(r.x() - d, r.y() - d, r.width() + 2 * d, r.height() + 2 * d);
}

Rect growWidth(const Rect& r, float d)
{
  return Rect(r.x() - d, r.y(), r.width() + 2 * d, r.height());
}

Rect growHeight(const Rect& r, float d)
{
  return Rect(r.x(), r.y() - d, r.width(), r.height() + 2 * d);
}

Rect shrink(const Rect& r, float d)
{
  return grow(r, -d);
}

Rect shrinkWidth(const Rect& r, float d)
{
  return growWidth(r, -d);
}

Rect shrinkHeight(const Rect& r, float d)
{
  return growHeight(r, -d);
}

Rect constrainInside(const Rect& r, const Rect& container)
{
  auto axis = [](float start, float size, float containerStart, float containerSize) {
    // How far the far edge passes the container's: a start of 8 with size 5 in a container from 0
    // to 10 overhangs by 3 and moves to 5.
    const float overhang = std::max((start + size) - (containerStart + containerSize), 0.0f);
    // The near edge is applied last and so wins: size 12 in that container would start at -2, but
    // is held at 0.
    return std::max(start - overhang, containerStart);
  };
  return Rect(axis(r.x(), r.width(), container.x(), container.width()),
              axis(r.y(), r.height(), container.y(), container.height()), r.width(), r.height());
}

Rect alignRect(const Rect& r, const Rect& container, int flags)
{
  // This check also keeps both array indices below within 0 to 2.
  if (flags < kAlignTopLeft || flags > kAlignBottomRight) return r;
  const Rect& k = container;
  // The column is flags % 3 (left, centre, right), the row flags / 3.
  const float xs[3] = {k.x(), k.x() + k.width() * 0.5f - r.width() * 0.5f, k.x() + k.width() - r.width()};
  const float ys[3] = {k.y(), k.y() + k.height() * 0.5f - r.height() * 0.5f, k.y() + k.height() - r.height()};
  // For kAlignMiddleRight, 5 % 3 = 2 picks the right column and 5 / 3 = 1 the middle row.
  return r.withTopLeft(xs[flags % 3], ys[flags / 3]);
}

Vec2 intersect(const LineSegment& a, const LineSegment& b)
{
  // Zero-length segments must leave here, since the direction is found by dividing by the length.
  if (a.start == a.end || b.start == b.end) return Vec2();
  if (a.start == b.start || a.start == b.end || a.end == b.start || a.end == b.end) return Vec2();

  const Vec2 d = a.end - a.start;
  const float length = std::sqrt(d.x() * d.x() + d.y() * d.y());
  const float cx = d.x() / length;
  const float cy = d.y() / length;

  // b's endpoints in a frame where a starts at the origin and runs along +x.
  auto along = [&](const Vec2& p) { return cx * (p.x() - a.start.x()) + cy * (p.y() - a.start.y()); };
  auto across = [&](const Vec2& p) { return cx * (p.y() - a.start.y()) - cy * (p.x() - a.start.x()); };
  const float alongStart = along(b.start), alongEnd = along(b.end);
  const float acrossStart = across(b.start), acrossEnd = across(b.end);

  // A point exactly on a's line counts as the positive side. Passing the test below means the two
  // across values differ in sign class, so the division that follows never has a zero divisor.
  auto side = [](float v) { return v < 0.0f ? -1 : 1; };
  if (side(acrossStart) == side(acrossEnd)) return Vec2();

  // Interpolates along b to where its across value is 0. For a from (0, 0) to (4, 0) and b from
  // (1, -1) to (3, 1), t = 3 + (1 - 3) * 1 / 2 = 2, the point (2, 0).
  const float t = alongEnd + (alongStart - alongEnd) * acrossEnd / (acrossEnd - acrossStart);
  // Half-open: a crossing at a's start counts, one at its end does not.
  if (t >= 0.0f && t < length) return a.start + Vec2(t * cx, t * cy);
  return Vec2();
}

std::ostream& operator<<(std::ostream& out, const KTVec& v)
{
  return out << "[" << v.val[0] << ", " << v.val[1] << ", " << v.val[2] << ", " << v.val[3] << "]";
}
}  // namespace bl
