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

double length(double x, double y)
{
  return std::sqrt(x * x + y * y);
}
}  // namespace

bool Affine::isFinite() const
{
  return std::all_of(std::begin(m), std::end(m), [](float v) { return std::isfinite(v); });
}

bool Affine::isInvertible() const
{
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[2]) * m[1];
  return isFinite() && std::isfinite(det) && std::fabs(det) > 1e-12;
}

bool Affine::inverted(Affine& out) const
{
  if (!isInvertible()) return false;
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[2]) * m[1];
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double inv[6] = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  for (int i = 0; i < 6; ++i) out.m[i] = static_cast<float>(inv[i]);
  return true;
}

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

Point Path::lastPoint() const
{
  const SubPath& sp = subPaths_.back();
  if (sp.closed || sp.segments.empty()) return sp.start;
  return sp.segments.back().to;
}

SubPath& Path::openSubPath()
{
  // Drawing on after a close starts a new sub-path at the closed one's start.
  if (subPaths_.back().closed) moveTo(subPaths_.back().start);
  return subPaths_.back();
}

void Path::moveTo(Point p)
{
  subPaths_.push_back(SubPath{p, {}, false, 1});
}

void Path::lineTo(Point p)
{
  if (subPaths_.empty())
  {
    moveTo(p);
    return;
  }
  openSubPath().segments.push_back(Segment{false, {}, {}, p});
}

void Path::bezierTo(Point c1, Point c2, Point p)
{
  if (subPaths_.empty()) moveTo(c1);
  openSubPath().segments.push_back(Segment{true, c1, c2, p});
}

void Path::close()
{
  if (!subPaths_.empty()) subPaths_.back().closed = true;
}

void Path::setWinding(int winding)
{
  if (!subPaths_.empty()) subPaths_.back().winding = winding;
}

double signedArea(const SubPath& subPath)
{
  double area = 0;
  Point prev = subPath.start;
  auto edge = [&](Point p) {
    area += prev.x * p.y - p.x * prev.y;
    prev = p;
  };
  for (const Segment& s : subPath.segments)
  {
    if (s.cubic)
    {
      edge(s.c1);
      edge(s.c2);
    }
    edge(s.to);
  }
  edge(subPath.start);
  return area;
}

SubPath reversed(const SubPath& subPath)
{
  SubPath out;
  out.closed = subPath.closed;
  out.winding = subPath.winding;
  out.start = subPath.segments.empty() ? subPath.start : subPath.segments.back().to;
  out.segments.reserve(subPath.segments.size());
  for (std::size_t i = subPath.segments.size(); i-- > 0;)
  {
    const Segment& s = subPath.segments[i];
    const Point to = i == 0 ? subPath.start : subPath.segments[i - 1].to;
    out.segments.push_back(Segment{s.cubic, s.c2, s.c1, to});
  }
  return out;
}

void PathBuilder::bezierTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
  path_.bezierTo(xform_.apply(c1x, c1y), xform_.apply(c2x, c2y), xform_.apply(x, y));
}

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
  const int pieces = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (kPi * 0.5))), 1, 4);
  const double step = sweep / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4);

  double angle = a0;
  double px = cx + r * std::cos(angle);
  double py = cy + r * std::sin(angle);
  if (path_.hasPoints())
    lineTo(px, py);
  else
    moveTo(px, py);
  for (int i = 0; i < pieces; ++i)
  {
    const double next = a0 + step * (i + 1);
    const double nx = cx + r * std::cos(next);
    const double ny = cy + r * std::sin(next);
    bezierTo(px - k * r * std::sin(angle), py + k * r * std::cos(angle), nx + k * r * std::sin(next),
             ny - k * r * std::cos(next), nx, ny);
    angle = next;
    px = nx;
    py = ny;
  }
}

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
  const double cosAngle = std::clamp(d0x * d1x + d0y * d1y, -1.0, 1.0);
  const double angle = std::acos(cosAngle);
  const double tangentDistance = radius / std::tan(angle / 2);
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
  double sweep = a1 - a0;
  while (sweep > kPi) sweep -= 2 * kPi;
  while (sweep <= -kPi) sweep += 2 * kPi;
  arc(cx, cy, radius, a0, a0 + sweep, sweep > 0 ? 2 : 1);
}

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
}  // namespace vg
