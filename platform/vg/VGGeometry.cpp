/*
 * Builds 2D vector paths under an affine transform and turns them into polylines. PathBuilder
 * takes shapes in user coordinates, maps them with xform_ and stores the result in a Path, so
 * lastPoint() and flatten() work in device coordinates. Path keeps its segments in one shared
 * array; a sub-path is a start point plus a range in that array, and drawing extends the last one.
 * flatten() walks the sub-paths, splits curves to a tolerance through Flattener and can reverse a
 * sub-path so that its signed area suits its winding.
 */
#include "VGGeometry.h"

#include <algorithm>
#include <cmath>

namespace vg
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Control-point distance of a quarter circle of radius 1 drawn as one cubic.
constexpr double kQuarterKappa = 0.5522847493;
// Equals the winding moveTo() gives a new sub-path; flatten() compares with it to choose the
// wanted sign of area.
constexpr int kSolidWinding = 1;  // NVG_SOLID

double length(double x, double y)
{
  return std::sqrt(x * x + y * y);
}
}  // namespace

bool Affine::isFinite() const
{
  return std::all_of(std::begin(m), std::end(m), [](float v) { return std::isfinite(v); });
}

// Products are taken in double because two large floats could overflow in single precision.
// isFinite() also catches a bad translation, which the determinant does not contain.
bool Affine::isInvertible() const
{
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[2]) * m[1];
  return isFinite() && std::isfinite(det) && std::fabs(det) > 1e-12;
}

// True for rotation plus equal scaling without mirroring, within a tolerance that grows with the
// entries. The mirror {1, 0, 0, -1} fails, as its diagonal entries differ by 2.
bool Affine::isSimilarity() const
{
  // Comparisons with NaN fail, so a transform that is not finite fails too.
  const float tol = 1e-5f * (1 + std::fabs(m[0]) + std::fabs(m[1]));
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[2]) * m[1];
  return std::fabs(m[0] - m[3]) < tol && std::fabs(m[1] + m[2]) < tol && det > 1e-12 && det < 1e30;
}

// Unequal scales give their geometric mean: 2 by 8 gives 4.
double Affine::uniformScale() const
{
  return std::sqrt(std::fabs(static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2]));
}

// Leaves out untouched on failure. All six values are computed before the first is written, so out
// may be this object itself.
bool Affine::inverted(Affine& out) const
{
  if (!isInvertible()) return false;
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[2]) * m[1];
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double inv[6] = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  for (int i = 0; i < 6; ++i) out.m[i] = static_cast<float>(inv[i]);
  return true;
}

// The result applies first, then this transform. Doubling after a shift by (3, 0) gives an x
// translation of 3 * 2 = 6; the other order would keep 3.
Affine Affine::after(const Affine& first) const
{
  const float* f = first.m;
  return {{f[0] * m[0] + f[1] * m[2], f[0] * m[1] + f[1] * m[3], f[2] * m[0] + f[3] * m[2], f[2] * m[1] + f[3] * m[3],
           f[4] * m[0] + f[5] * m[2] + m[4], f[4] * m[1] + f[5] * m[3] + m[5]}};
}

Affine Affine::rotation(float angle)
{
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {{c, s, -s, c, 0, 0}};
}

// Needs at least one sub-path. Closing returns the pen to the start, so the closed flag outweighs
// the last segment's end.
Point Path::lastPoint() const
{
  const SubPath& sp = subPaths_.back();
  if (sp.closed || sp.count == 0) return sp.start;
  return segments_[sp.first + sp.count - 1].to;
}

SubPath& Path::openSubPath()
{
  // Drawing on after a close starts a new sub-path at the closed one's start.
  if (subPaths_.back().closed) moveTo(subPaths_.back().start);
  return subPaths_.back();
}

void Path::add(const Segment& s)
{
  // Must come before the push: a sub-path opened here records segments_.size() as its first index,
  // which has to be the index of s.
  SubPath& sp = openSubPath();
  segments_.push_back(s);
  ++sp.count;
}

void Path::moveTo(Point p)
{
  subPaths_.push_back(SubPath{p, static_cast<std::uint32_t>(segments_.size()), 0, false, 1});
}

void Path::lineTo(Point p)
{
  if (subPaths_.empty())
  {
    moveTo(p);
    return;
  }
  Segment s;
  s.to = p;
  add(s);
}

void Path::bezierTo(Point c1, Point c2, Point p)
{
  // An empty path starts at the first control point, which quadTo() matches by taking its control
  // point as p0.
  if (subPaths_.empty()) moveTo(c1);
  Segment s;
  s.kind = SegmentKind::cubic;
  s.c1 = c1;
  s.c2 = c2;
  s.to = p;
  add(s);
}

// Unlike lineTo() and bezierTo(), this needs a sub-path already begun. The end point p is stored
// as given, so it must agree with the centre, radius and angles.
void Path::arcTo(Point centre, double radius, double startAngle, double sweep, Point p)
{
  Segment s;
  s.kind = SegmentKind::arc;
  s.c1 = centre;
  s.radius = radius;
  s.startAngle = startAngle;
  s.sweep = sweep;
  s.to = p;
  add(s);
}

// Only sets a flag and stores no closing segment; the next add() sees it and opens a new sub-path.
void Path::close()
{
  if (!subPaths_.empty()) subPaths_.back().closed = true;
}

void Path::setWinding(int winding)
{
  if (!subPaths_.empty()) subPaths_.back().winding = winding;
}

// Returns twice the shoelace area, joining the end to the start even if the sub-path is open.
// Cubics count through their control polygon, so their share is approximate. The square (0,0),
// (0,1), (1,1), (1,0) gives -2.
double signedArea(const Path& path, const SubPath& subPath)
{
  double area = 0;
  Point prev = subPath.start;
  auto edge = [&](Point p) {
    area += prev.x * p.y - p.x * prev.y;
    prev = p;
  };
  const Segment* segments = path.segments(subPath);
  for (std::uint32_t i = 0; i < subPath.count; ++i)
  {
    const Segment& s = segments[i];
    if (s.kind == SegmentKind::cubic)
    {
      edge(s.c1);
      edge(s.c2);
    }
    // The circular segment between the chord and the arc, twice its area,
    // signed as the arc turns.
    if (s.kind == SegmentKind::arc) area += s.radius * s.radius * (s.sweep - std::sin(s.sweep));
    edge(s.to);
  }
  edge(subPath.start);
  return area;
}

void PathBuilder::bezierTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
  path_.bezierTo(xform_.apply(c1x, c1y), xform_.apply(c2x, c2y), xform_.apply(x, y));
}

// Raises the quadratic to an equal cubic, with handles two thirds of the way to the control point.
// From (0,0) via (3,3) to (6,0) they are (2,2) and (4,2). p0 is already in device space, so c and
// p are mapped first.
void PathBuilder::quadTo(double cx, double cy, double x, double y)
{
  const Point c = xform_.apply(cx, cy);
  const Point p = xform_.apply(x, y);
  const Point p0 = path_.hasPoints() ? path_.lastPoint() : c;
  constexpr double k = 2.0 / 3.0;
  path_.bezierTo(Point{p0.x + k * (c.x - p0.x), p0.y + k * (c.y - p0.y)},
                 Point{p.x + k * (c.x - p.x), p.y + k * (c.y - p.y)}, p);
}

void PathBuilder::arc(double cx, double cy, double r, double a0, double a1, int dir)
{
  // Clockwise (dir 2) runs towards larger angles; a sweep of a full turn or
  // more is one full circle.
  double sweep = a1 - a0;
  // Below a full turn, one step of 2π is enough: from 0 to -π/2 with dir 2 the sweep becomes 3π/2.
  // Equal angles leave it 0.
  if (dir == 2)
  {
    if (std::fabs(sweep) >= 2 * kPi)
      sweep = 2 * kPi;
    else
      while (sweep < 0) sweep += 2 * kPi;
  }
  else
  {
    if (std::fabs(sweep) >= 2 * kPi)
      sweep = -2 * kPi;
    else
      while (sweep > 0) sweep -= 2 * kPi;
  }

  // A negative radius, or a transform that mirrors, skews or scales unevenly, takes the cubic
  // route below. The sweep passes through unchanged here because a similarity keeps the turning
  // direction.
  if (xform_.isSimilarity() && r >= 0)
  {
    // A circle in device space too: kept as an arc, turned by the
    // transform's rotation. Its ends in single precision, as the angles
    // came: the editor draws thousands of arcs a frame.
    const float start = static_cast<float>(a0), end = static_cast<float>(a0 + sweep);
    const double fr = r;
    const double sx = cx + fr * std::cos(start), sy = cy + fr * std::sin(start);
    if (path_.hasPoints())
      lineTo(sx, sy);
    else
      moveTo(sx, sy);
    const double turn =
        xform_.m[1] == 0 && xform_.m[0] > 0 ? 0.0 : std::atan2(static_cast<double>(xform_.m[1]), xform_.m[0]);
    path_.arcTo(xform_.apply(cx, cy), r * xform_.uniformScale(), a0 + turn, sweep,
                xform_.apply(cx + fr * std::cos(end), cy + fr * std::sin(end)));
    return;
  }

  const double px = cx + r * std::cos(a0);
  const double py = cy + r * std::sin(a0);
  if (path_.hasPoints())
    lineTo(px, py);
  else
    moveTo(px, py);

  // Each cubic covers at most a quarter turn: a sweep of 3π/2 gives 3 pieces. A sweep of 0 still
  // gives 1, which keeps the division below valid.
  const int pieces = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (kPi * 0.5))), 1, 4);
  const double step = sweep / pieces;
  // Handle length relative to the radius, about 0.5523 for a quarter turn. It carries the sign of
  // step, so the handles point along the direction of travel either way round.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double angle = a0;
  double x = px, y = py;
  for (int i = 0; i < pieces; ++i)
  {
    const double next = a0 + step * (i + 1);
    const double nx = cx + r * std::cos(next);
    const double ny = cy + r * std::sin(next);
    bezierTo(x - k * r * std::sin(angle), y + k * r * std::cos(angle), nx + k * r * std::sin(next),
             ny - k * r * std::cos(next), nx, ny);
    angle = next;
    x = nx;
    y = ny;
  }
}

// Rounds the corner at (x1, y1) with a circle touching both legs. The angles and radius belong to
// user space, so the current point is mapped back through the inverse; without a current point or
// an inverse nothing is drawn.
void PathBuilder::arcTo(double x1, double y1, double x2, double y2, double radius)
{
  if (!path_.hasPoints()) return;
  Affine inverse;
  if (!xform_.inverted(inverse)) return;
  const Point last = path_.lastPoint();
  const Point p0 = inverse.apply(last.x, last.y);

  // Directions from the corner to both neighbours.
  double d0x = p0.x - x1, d0y = p0.y - y1;
  double d1x = x2 - x1, d1y = y2 - y1;
  const double l0 = length(d0x, d0y);
  const double l1 = length(d1x, d1y);
  constexpr double kTiny = 1e-4;
  if (l0 < kTiny || l1 < kTiny || radius < kTiny)
  {
    lineTo(x1, y1);
    return;
  }
  d0x /= l0;
  d0y /= l0;
  d1x /= l1;
  d1y /= l1;
  // Rounding can push the dot product just past 1, where acos() would give NaN.
  const double cosAngle = std::clamp(d0x * d1x + d0y * d1y, -1.0, 1.0);
  const double angle = std::acos(cosAngle);
  const double tangentDistance = radius / std::tan(angle / 2);
  // Legs that nearly fold back on each other make the half angle tiny and this distance huge or
  // infinite, so the corner stays sharp.
  if (!std::isfinite(tangentDistance) || tangentDistance > 10000)
  {
    lineTo(x1, y1);
    return;
  }
  double bx = d0x + d1x, by = d0y + d1y;
  const double bl = length(bx, by);
  bx /= bl;
  by /= bl;
  const double centreDistance = radius / std::sin(angle / 2);
  const double cx = x1 + bx * centreDistance;
  const double cy = y1 + by * centreDistance;
  const double a0 = std::atan2(y1 + d0y * tangentDistance - cy, x1 + d0x * tangentDistance - cx);
  const double a1 = std::atan2(y1 + d1y * tangentDistance - cy, x1 + d1x * tangentDistance - cx);
  // The two atan2() results can differ by almost a full turn; wrapping into (-π, π] picks the
  // short way round.
  double sweep = a1 - a0;
  while (sweep > kPi) sweep -= 2 * kPi;
  while (sweep <= -kPi) sweep += 2 * kPi;
  // arc() also draws the line to the first tangent point. From (0,0) round (10,0) towards (10,10)
  // with radius 2, the centre is (8,2) and the arc runs from (8,0) to (10,2), a sweep of π/2.
  arc(cx, cy, radius, a0, a0 + sweep, sweep > 0 ? 2 : 1);
}

// For positive w and h this order gives a signedArea() of -2wh before the transform, the sign
// flatten() wants for solid winding.
void PathBuilder::rect(double x, double y, double w, double h)
{
  moveTo(x, y);
  lineTo(x, y + h);
  lineTo(x + w, y + h);
  lineTo(x + w, y);
  path_.close();
}

void PathBuilder::roundedRect(double x, double y, double w, double h, double r)
{
  if (r < 0.1)
  {
    rect(x, y, w, h);
    return;
  }
  // Capped at half of each side and signed like it, so negative sizes still round inwards. A 10 by
  // 4 box with r = 5 gets rx = 5 and ry = 2, hence elliptical corners.
  const double rx = std::min(r, std::fabs(w) * 0.5) * (w < 0 ? -1 : 1);
  const double ry = std::min(r, std::fabs(h) * 0.5) * (h < 0 ? -1 : 1);
  const double kx = rx * (1 - kQuarterKappa);
  const double ky = ry * (1 - kQuarterKappa);
  moveTo(x, y + ry);
  lineTo(x, y + h - ry);
  bezierTo(x, y + h - ky, x + kx, y + h, x + rx, y + h);
  lineTo(x + w - rx, y + h);
  bezierTo(x + w - kx, y + h, x + w, y + h - ky, x + w, y + h - ry);
  lineTo(x + w, y + ry);
  bezierTo(x + w, y + ky, x + w - kx, y, x + w - rx, y);
  lineTo(x + rx, y);
  bezierTo(x + kx, y, x, y + ky, x, y + ry);
  path_.close();
}

// For positive radii this turns the same way as rect().
void PathBuilder::ellipse(double cx, double cy, double rx, double ry)
{
  const double kx = rx * kQuarterKappa;
  const double ky = ry * kQuarterKappa;
  moveTo(cx - rx, cy);
  bezierTo(cx - rx, cy + ky, cx - kx, cy + ry, cx, cy + ry);
  bezierTo(cx + kx, cy + ry, cx + rx, cy + ky, cx + rx, cy);
  bezierTo(cx + rx, cy - ky, cx + kx, cy - ry, cx, cy - ry);
  bezierTo(cx - kx, cy - ry, cx - rx, cy - ky, cx - rx, cy);
  path_.close();
}
namespace
{
class Flattener
{
 public:
  Flattener(double tolerance, Polylines& out) : tolerance_(tolerance), out_(out) {}

  void point(Point p)
  {
    // Compares only within the current polyline, so one that begins where the previous ended keeps
    // its first point. starts must already hold an entry here.
    const std::size_t begin = out_.starts.back();
    if (out_.points.size() > begin)
    {
      const Point& last = out_.points.back();
      if (std::fabs(last.x - p.x) < 1e-9 && std::fabs(last.y - p.y) < 1e-9) return;
    }
    out_.points.push_back(p);
  }

  // The curve helpers emit interior points only; the stored end point follows, so rounding in them
  // never shifts a joint.
  void segment(Point from, const Segment& s)
  {
    if (s.kind == SegmentKind::cubic)
      cubic(from, s);
    else if (s.kind == SegmentKind::arc)
      arc(s);
    point(s.to);
  }

  // The pushed size is both the end of this polyline and the start of the next.
  void end(bool closed, int winding)
  {
    out_.starts.push_back(static_cast<std::uint32_t>(out_.points.size()));
    out_.closed.push_back(closed);
    out_.windings.push_back(winding);
  }

 private:
  // Uniform steps: a cubic split in n deviates from its chords by at most
  // 3/4 of its largest second difference over n².
  void cubic(Point p0, const Segment& s)
  {
    const double ddx = std::max(std::fabs(p0.x - 2 * s.c1.x + s.c2.x), std::fabs(s.c1.x - 2 * s.c2.x + s.to.x));
    const double ddy = std::max(std::fabs(p0.y - 2 * s.c1.y + s.c2.y), std::fabs(s.c1.y - 2 * s.c2.y + s.to.y));
    const double dd = std::sqrt(ddx * ddx + ddy * ddy);
    // With dd = 12 and a tolerance of 0.25 this is sqrt(36) = 6 steps. The cap of 256 bounds the
    // work, so very large curves may exceed the tolerance.
    const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * dd / tolerance_))), 1, 256);
    for (int i = 1; i < n; ++i)
    {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      point({a * p0.x + b * s.c1.x + c * s.c2.x + d * s.to.x, a * p0.y + b * s.c1.y + c * s.c2.y + d * s.to.y});
    }
  }

  // Chords whose sagitta is the tolerance, turned step by step.
  void arc(const Segment& s)
  {
    const double r = std::fabs(s.radius);
    const double maxStep = chordAngle(r, tolerance_);
    // Clamped before conversion: a huge radius asks for more chords than an
    // int holds.
    const int n = static_cast<int>(std::clamp(std::ceil(std::fabs(s.sweep) / maxStep), 1.0, 1024.0));
    const double step = s.sweep / n;
    // One sine and cosine serve all steps, as each point is the previous offset rotated by step.
    const double cs = std::cos(step), sn = std::sin(step);
    double dx = std::cos(s.startAngle) * r, dy = std::sin(s.startAngle) * r;
    for (int i = 1; i < n; ++i)
    {
      const double nx = dx * cs - dy * sn;
      dy = dx * sn + dy * cs;
      dx = nx;
      point({s.c1.x + dx, s.c1.y + dy});
    }
  }

  double tolerance_;
  Polylines& out_;
};
}  // namespace

// The sagitta is about r * angle² / 8, solved here for the angle: r = 100 and tolerance 0.25 give
// about 0.141, or 45 chords for a full circle. Small radii, zero included, use a quarter turn.
double chordAngle(double r, double tolerance)
{
  return r > 2 * tolerance ? 2 * std::sqrt(2 * tolerance / r) : kPi * 0.5;
}

// Replaces the contents of out with one polyline per sub-path, in the same order. A sub-path with
// no segments yields a single point.
void flatten(const Path& path, double tolerance, bool oriented, Polylines& out)
{
  out.clear();
  Flattener f(tolerance, out);
  for (const SubPath& sp : path.subPaths())
  {
    // Solid sub-paths should have negative area and others non-negative.
    const bool flip = oriented && sp.count > 1 && ((signedArea(path, sp) < 0) != (sp.winding == kSolidWinding));
    if (flip)
    {
      // The reversed walk begins at the far end, so the last segment's end point takes the place
      // of start.
      Point from = sp.count ? path.segments(sp)[sp.count - 1].to : sp.start;
      f.point(from);
      forEachReversed(path, sp, [&](const Segment& s) {
        f.segment(from, s);
        from = s.to;
      });
    }
    else
    {
      f.point(sp.start);
      Point from = sp.start;
      const Segment* s = path.segments(sp);
      for (std::uint32_t i = 0; i < sp.count; ++i)
      {
        f.segment(from, s[i]);
        from = s[i].to;
      }
    }
    f.end(sp.closed, sp.winding);
  }
}
}  // namespace vg
