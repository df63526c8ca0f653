#pragma once

// Transforms and paths of the cairo back end. Paths are kept in device space
// (points pass through the transform current when they are added), split
// into sub-paths with their windings, so that a fill can turn each sub-path
// to its winding before it is filled with the non-zero rule.

#include <cstdint>
#include <utility>
#include <vector>

namespace vg
{
// v rounded by the caller, brought into [lo, hi] before it becomes an int
// (NaN gives lo): coordinates and counts worked out from outside values can
// be far beyond what an int holds.
inline int clampedInt(double v, int lo, int hi)
{
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

struct Point
{
  double x{0}, y{0};
};

// [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
struct Affine
{
  float m[6]{1, 0, 0, 1, 0, 0};

  Point apply(double x, double y) const { return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; }
  bool isFinite() const;
  bool isInvertible() const;
  // A rotation with a uniform scale and a translation (no reflection):
  // circles stay circles and angles only shift.
  bool isSimilarity() const;
  // The scale of a similarity: sqrt(|det|).
  double uniformScale() const;
  // The inverse; false (and out untouched) when this transform is singular.
  bool inverted(Affine& out) const;
  // The transform that applies `first`, then this one.
  Affine after(const Affine& first) const;
  static Affine translation(float x, float y) { return {{1, 0, 0, 1, x, y}}; }
  static Affine scaling(float x, float y) { return {{x, 0, 0, y, 0, 0}}; }
  static Affine rotation(float angle);
};

enum class SegmentKind : std::uint8_t
{
  line,
  cubic,
  arc
};

// One piece of a sub-path, from the end of the previous one (or the
// sub-path's start) to `to`. Circular arcs are kept as arcs, in device
// space, until they are drawn: the rasterizer flattens them directly, and a
// stroke of many arcs about one centre is drawn as their union.
struct Segment
{
  SegmentKind kind{SegmentKind::line};
  Point to;
  Point c1, c2;  // cubic: the control points; arc: c1 is the centre
  double radius{0};
  double startAngle{0};  // arc: radians, positive clockwise on the screen
  double sweep{0};       // arc: signed; positive runs clockwise
};

struct SubPath
{
  Point start;
  std::uint32_t first{0};  // index of its first segment in the path
  std::uint32_t count{0};
  bool closed{false};
  int winding{1};  // NVG_SOLID or NVG_HOLE
};

// Sub-paths share one segment array, so that clearing and refilling a path
// every frame allocates nothing once it has grown.
class Path
{
 public:
  void clear()
  {
    subPaths_.clear();
    segments_.clear();
  }
  bool empty() const { return subPaths_.empty(); }
  bool hasPoints() const { return !subPaths_.empty(); }
  Point lastPoint() const;

  void moveTo(Point p);
  void lineTo(Point p);
  void bezierTo(Point c1, Point c2, Point p);
  // A circular arc from the current point, which lies at its start, to p.
  void arcTo(Point centre, double radius, double startAngle, double sweep, Point p);
  void close();
  void setWinding(int winding);

  const std::vector<SubPath>& subPaths() const { return subPaths_; }
  const Segment* segments(const SubPath& sp) const { return segments_.data() + sp.first; }

 private:
  SubPath& openSubPath();
  void add(const Segment& s);
  std::vector<SubPath> subPaths_;
  std::vector<Segment> segments_;
};

// Twice the signed area enclosed by the sub-path (cubics by their control
// polygon); negative for solid sub-paths once oriented (y grows downwards).
double signedArea(const Path& path, const SubPath& subPath);

// The sub-path's segments run backwards: the start becomes the end. The
// visitor gets (segment, from) for each, the reversed segment ending at its
// `to`.
template <typename Visit>
void forEachReversed(const Path& path, const SubPath& sp, Visit visit)
{
  const Segment* s = path.segments(sp);
  for (std::uint32_t i = sp.count; i-- > 0;)
  {
    Segment r = s[i];
    r.to = i == 0 ? sp.start : s[i - 1].to;
    if (r.kind == SegmentKind::cubic) std::swap(r.c1, r.c2);
    if (r.kind == SegmentKind::arc)
    {
      r.startAngle += r.sweep;
      r.sweep = -r.sweep;
    }
    visit(r);
  }
}

// Adds shapes given in user space through a transform.
class PathBuilder
{
 public:
  PathBuilder(Path& path, const Affine& xform) : path_(path), xform_(xform) {}

  void moveTo(double x, double y) { path_.moveTo(xform_.apply(x, y)); }
  void lineTo(double x, double y) { path_.lineTo(xform_.apply(x, y)); }
  void bezierTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
  // Raised to the cubic with the same curve: an affine transform keeps it, so
  // the elevation is done on the transformed points.
  void quadTo(double cx, double cy, double x, double y);
  void arc(double cx, double cy, double r, double a0, double a1, int dir);
  void arcTo(double x1, double y1, double x2, double y2, double radius);
  void rect(double x, double y, double w, double h);
  void roundedRect(double x, double y, double w, double h, double r);
  void ellipse(double cx, double cy, double rx, double ry);

 private:
  Path& path_;
  const Affine& xform_;
};

// The largest angle (radians) of a chord of a circle of radius r that
// strays at most `tolerance` from it: 2 √(2 t / r) is a little below
// 2 acos(1 - t / r), the exact value.
double chordAngle(double r, double tolerance);

// Polylines of a path in device space, curves flattened to within the
// tolerance (pixels). Points of sub-path i are points[starts[i]] up to
// points[starts[i + 1]]; consecutive duplicates are dropped.
struct Polylines
{
  std::vector<Point> points;
  std::vector<std::uint32_t> starts;  // one more than the sub-paths
  std::vector<bool> closed;
  std::vector<int> windings;

  void clear()
  {
    points.clear();
    starts.assign(1, 0);
    closed.clear();
    windings.clear();
  }
  std::size_t size() const { return closed.size(); }
};

// With `oriented`, each sub-path of more than one segment is run so that its
// signed area matches its winding (solid: negative), as a fill needs.
void flatten(const Path& path, double tolerance, bool oriented, Polylines& out);
}  // namespace vg
