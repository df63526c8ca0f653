#pragma once

// Transforms and paths of the cairo back end. Paths are kept in device space
// (points pass through the transform current when they are added), split
// into sub-paths with their windings, so that a fill can turn each sub-path
// to its winding before cairo fills it with the non-zero rule.

#include <vector>

namespace vg
{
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
  // The inverse; false (and out untouched) when this transform is singular.
  bool inverted(Affine& out) const;
  // The transform that applies `first`, then this one.
  Affine after(const Affine& first) const;
  static Affine translation(float x, float y) { return {{1, 0, 0, 1, x, y}}; }
  static Affine scaling(float x, float y) { return {{x, 0, 0, y, 0, 0}}; }
  static Affine rotation(float angle);
};

struct Segment
{
  bool cubic{false};
  Point c1, c2, to;  // control points only for cubics
};

struct SubPath
{
  Point start;
  std::vector<Segment> segments;
  bool closed{false};
  int winding{1};  // NVG_SOLID or NVG_HOLE
};

class Path
{
 public:
  void clear() { subPaths_.clear(); }
  bool empty() const { return subPaths_.empty(); }
  bool hasPoints() const { return !subPaths_.empty(); }
  Point lastPoint() const;

  void moveTo(Point p);
  void lineTo(Point p);
  void bezierTo(Point c1, Point c2, Point p);
  void close();
  void setWinding(int winding);

  const std::vector<SubPath>& subPaths() const { return subPaths_; }

 private:
  SubPath& openSubPath();
  std::vector<SubPath> subPaths_;
};

// Twice the signed area of the sub-path's control polygon; negative for
// solid sub-paths once oriented (y grows downwards).
double signedArea(const SubPath& subPath);
// The same sub-path run backwards.
SubPath reversed(const SubPath& subPath);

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
}  // namespace vg
