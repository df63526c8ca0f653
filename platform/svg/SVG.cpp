/*
 * Turns SVG text into the linked shapes, paths and paints of an NSVGimage. Parser::parseXml walks
 * the markup once with a stack of inherited attributes; shapes are stored as cubic paths in their
 * own coordinates and gradients by id. Parser::build runs after that, because a shape may name a
 * gradient defined further on, and applies the viewBox, the transforms and the unit. The resulting
 * ParsedImage owns the memory its pointers lead to, so it has to be freed through nsvgDelete.
 * Malformed or oversized input yields an empty image, not a partial one.
 */
#include "SVG.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace svg
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Inputs beyond these are refused as a whole: an icon has a few hundred
// points and a handful of nested groups.
constexpr std::size_t kMaxPoints = std::size_t{1} << 21;
// Counts elements open at once, the root included: with 256 open, one more is refused even if it
// closes itself.
constexpr std::size_t kMaxDepth = 256;

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A number at the start of s (locale-independent): sign, digits, fraction,
// exponent. Advances s past it; false when there is none or it is not finite.
bool takeNumber(std::string_view& s, double& out)
{
  // i scans ahead while s stays untouched until the number is accepted, so a failed call consumes
  // nothing.
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digitsStart = i;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
  bool digits = i > digitsStart;
  if (i < n && s[i] == '.')
  {
    const std::size_t fractionStart = ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    digits = digits || i > fractionStart;
  }
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E'))
  {
    // An exponent counts only with digits after it: "2em" is read as 2 and leaves "em" for the
    // unit.
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t expStart = j;
    while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > expStart) i = j;
  }
  const char* begin = s.data();
  // from_chars does not accept a leading plus, though SVG does.
  if (*begin == '+') ++begin;
  const auto result = std::from_chars(begin, s.data() + i, out);
  // A value out of range for a double, such as 1e999, is refused here and not turned into
  // infinity.
  if (result.ec != std::errc() || !std::isfinite(out)) return false;
  s.remove_prefix(i);
  return true;
}

void skipSeparators(std::string_view& s)
{
  while (!s.empty() && (isSpace(s.front()) || s.front() == ',')) s.remove_prefix(1);
}

// An affine map in SVG's order a b c d e f: the new x is m[0] * x + m[2] * y + m[4], the new y is
// m[1] * x + m[3] * y + m[5]. The default is the identity.
struct Xform
{
  double m[6]{1, 0, 0, 1, 0, 0};

  // The transform that applies `first`, then this one.
  Xform after(const Xform& first) const
  {
    const double* f = first.m;
    return {{f[0] * m[0] + f[1] * m[2], f[0] * m[1] + f[1] * m[3], f[2] * m[0] + f[3] * m[2], f[2] * m[1] + f[3] * m[3],
             f[4] * m[0] + f[5] * m[2] + m[4], f[4] * m[1] + f[5] * m[3] + m[5]}};
  }
  void apply(double& x, double& y) const
  {
    // nx is kept apart because the formula for y still needs the old x.
    const double nx = m[0] * x + m[2] * y + m[4];
    y = m[1] * x + m[3] * y + m[5];
    x = nx;
  }
  bool inverted(Xform& out) const
  {
    const double det = m[0] * m[3] - m[2] * m[1];
    // Fails for a map that flattens the plane or nearly does, with a determinant below 1e-12 in
    // size, and for one that overflowed; out is then left alone.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    out.m[0] = m[3] / det;
    out.m[1] = -m[1] / det;
    out.m[2] = -m[2] / det;
    out.m[3] = m[0] / det;
    out.m[4] = (m[2] * m[5] - m[3] * m[4]) / det;
    out.m[5] = (m[1] * m[4] - m[0] * m[5]) / det;
    return true;
  }
  // The mean length of the two mapped unit axes: scale(2, 4) gives 3. build uses it for stroke
  // widths, which are one number and cannot follow uneven scaling.
  double averageScale() const
  {
    return (std::sqrt(m[0] * m[0] + m[1] * m[1]) + std::sqrt(m[2] * m[2] + m[3] * m[3])) * 0.5;
  }
};

// "matrix(...) translate(...) ..." applied left to right as SVG nests them.
Xform parseTransform(std::string_view s)
{
  Xform total;
  while (true)
  {
    skipSeparators(s);
    const std::size_t open = s.find('(');
    if (open == std::string_view::npos) break;
    const std::string_view name = trim(s.substr(0, open));
    const std::size_t close = s.find(')', open);
    if (close == std::string_view::npos) break;
    std::string_view args = s.substr(open + 1, close - open - 1);
    // Removed before the arguments are read, so that the continue for an unknown function still
    // moves on to the next one.
    s.remove_prefix(close + 1);
    double a[6] = {};
    int n = 0;
    // Reads up to six numbers and stops at the first that does not parse; n tells the branches
    // below how many there are. A function with too few is skipped like an unknown one.
    for (skipSeparators(args); n < 6 && takeNumber(args, a[n]); skipSeparators(args)) ++n;
    Xform t;
    if (name == "matrix" && n == 6)
      std::copy(a, a + 6, t.m);
    else if (name == "translate" && n >= 1)
      t = {{1, 0, 0, 1, a[0], n > 1 ? a[1] : 0}};
    else if (name == "scale" && n >= 1)
      t = {{a[0], 0, 0, n > 1 ? a[1] : a[0], 0, 0}};
    else if (name == "rotate" && n >= 1)
    {
      const double r = a[0] * kPi / 180, c = std::cos(r), sn = std::sin(r);
      t = {{c, sn, -sn, c, 0, 0}};
      // With a centre given, the point is shifted so that the centre lies at the origin, turned,
      // and shifted back.
      if (n >= 3) t = Xform{{1, 0, 0, 1, a[1], a[2]}}.after(t.after(Xform{{1, 0, 0, 1, -a[1], -a[2]}}));
    }
    else if (name == "skewX" && n >= 1)
      t = {{1, 0, std::tan(a[0] * kPi / 180), 1, 0, 0}};
    else if (name == "skewY" && n >= 1)
      t = {{1, std::tan(a[0] * kPi / 180), 0, 1, 0, 0}};
    else
      continue;
    // The function read last acts first on a point: "translate(10) scale(2)" sends x = 1 to 2 and
    // then to 12.
    total = total.after(t);
  }
  return total;
}

// --- colours ---

unsigned packRgb(int r, int g, int b)
{
  // Red goes into the lowest byte, as NanoSVG stores colours: (255, 165, 0) becomes 0x00A5FF.
  // Values are clamped first so that one channel cannot spill into the next.
  return static_cast<unsigned>(std::clamp(r, 0, 255)) | static_cast<unsigned>(std::clamp(g, 0, 255)) << 8 |
         static_cast<unsigned>(std::clamp(b, 0, 255)) << 16;
}

struct NamedColor
{
  const char* name;
  unsigned rgb;
};

// Written with blue in the high byte, as packRgb builds them, so red is 0x0000FF. Names match
// exactly, in lower case.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},    {"white", 0xFFFFFF},    {"red", 0x0000FF},       {"green", 0x008000},
    {"blue", 0xFF0000},     {"yellow", 0x00FFFF},   {"cyan", 0xFFFF00},      {"aqua", 0xFFFF00},
    {"magenta", 0xFF00FF},  {"fuchsia", 0xFF00FF},  {"gray", 0x808080},      {"grey", 0x808080},
    {"silver", 0xC0C0C0},   {"maroon", 0x000080},   {"olive", 0x008080},     {"lime", 0x00FF00},
    {"teal", 0x808000},     {"navy", 0x800000},     {"purple", 0x800080},    {"orange", 0x00A5FF},
    {"darkgray", 0xA9A9A9}, {"darkgrey", 0xA9A9A9}, {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3},
};

// The kind decides which other fields count. invalid means unreadable, and callers then keep the
// colour they had; none means that nothing is painted. For fill and stroke, current and reference
// stay symbolic until build, when the element's final color and all gradients are known.
struct ColorValue
{
  enum class Kind
  {
    invalid,
    none,
    rgb,
    current,
    reference
  } kind{Kind::invalid};
  unsigned rgb{0};
  float alpha{1};  // from rgba()
  std::string reference;
};

ColorValue parseColor(std::string_view s)
{
  s = trim(s);
  ColorValue c;
  if (s == "none" || s == "transparent")
  {
    c.kind = ColorValue::Kind::none;
    return c;
  }
  if (s == "currentColor")
  {
    c.kind = ColorValue::Kind::current;
    return c;
  }
  if (s.substr(0, 4) == "url(")
  {
    const std::size_t hash = s.find('#'), close = s.find(')');
    // The id is the text between '#' and ')'; a colour listed after the url is not read.
    if (hash == std::string_view::npos || close == std::string_view::npos || close < hash) return c;
    c.kind = ColorValue::Kind::reference;
    c.reference = std::string(trim(s.substr(hash + 1, close - hash - 1)));
    return c;
  }
  if (!s.empty() && s[0] == '#')
  {
    const std::string_view hex = s.substr(1);
    auto digit = [](char h) {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    // Checked before any digit is used, since digit gives -1 for other characters.
    if (!std::all_of(hex.begin(), hex.end(), [&](char h) { return digit(h) >= 0; })) return c;
    // The factor 17 doubles a digit: "f80" gives 255, 136, 0. Lengths other than 3 and 6 stay
    // invalid.
    if (hex.size() == 3)
      c.rgb = packRgb(digit(hex[0]) * 17, digit(hex[1]) * 17, digit(hex[2]) * 17);
    else if (hex.size() == 6)
      c.rgb = packRgb(digit(hex[0]) * 16 + digit(hex[1]), digit(hex[2]) * 16 + digit(hex[3]),
                      digit(hex[4]) * 16 + digit(hex[5]));
    else
      return c;
    c.kind = ColorValue::Kind::rgb;
    return c;
  }
  if (s.substr(0, 4) == "rgb(" || s.substr(0, 5) == "rgba(")
  {
    std::string_view args = s.substr(s.find('(') + 1);
    int channel[3] = {};
    for (int i = 0; i < 3; ++i)
    {
      skipSeparators(args);
      double v = 0;
      if (!takeNumber(args, v)) return c;
      if (!args.empty() && args.front() == '%')
      {
        args.remove_prefix(1);
        // 50% becomes 127.5, which lround then turns into 128.
        v = v * 255 / 100;
      }
      channel[i] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    skipSeparators(args);
    double alpha = 1;
    if (takeNumber(args, alpha)) c.alpha = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    c.rgb = packRgb(channel[0], channel[1], channel[2]);
    c.kind = ColorValue::Kind::rgb;
    return c;
  }
  for (const NamedColor& named : kNamedColors)
    if (s == named.name)
    {
      c.kind = ColorValue::Kind::rgb;
      c.rgb = named.rgb;
      return c;
    }
  return c;
}

unsigned withAlpha(unsigned rgb, double alpha)
{
  // The alpha goes into the top byte and replaces what was there: 0.5 gives 128, or 0x80.
  return (rgb & 0xFFFFFF) | static_cast<unsigned>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255)) << 24;
}

// --- lengths ---

struct Length
{
  double value{0};
  bool percent{false};
  // Tells a length that was given from one left at its default, so that gradients can inherit the
  // missing ones while a written 0 still counts.
  bool set{false};
};

struct Units
{
  double dpi{96};
  // The size behind em and ex; it stays at 16 because font properties are not read.
  double fontSize{16};

  // A length in px, or its percent as it stands.
  bool parse(std::string_view s, Length& out) const
  {
    s = trim(s);
    double v = 0;
    if (!takeNumber(s, v)) return false;
    s = trim(s);
    // Factors from a unit to px: at 96 dpi, 12pt is 12 * 96 / 72 = 16. A bare number is px, and an
    // unknown unit fails instead of being taken as px.
    double scale = 1;
    bool percent = false;
    if (s.empty() || s == "px")
      scale = 1;
    else if (s == "pt")
      scale = dpi / 72;
    else if (s == "pc")
      scale = dpi / 6;
    else if (s == "mm")
      scale = dpi / 25.4;
    else if (s == "cm")
      scale = dpi / 2.54;
    else if (s == "in")
      scale = dpi;
    else if (s == "em")
      scale = fontSize;
    else if (s == "ex")
      scale = fontSize * 0.5;
    else if (s == "%")
      percent = true;
    else
      return false;
    out = Length{v * scale, percent, true};
    return std::isfinite(out.value);
  }
};

// Image coordinates are floats: anything beyond this is clamped to it.
constexpr double kFloatLimit = 1e30;

// NaN becomes 0, since clamp would not catch it; infinities and huge values become 1e30 with their
// sign, which a float can hold.
float narrow(double v)
{
  if (std::isnan(v)) return 0;
  return static_cast<float>(std::clamp(v, -kFloatLimit, kFloatLimit));
}

// The reference is the width, height or diagonal that a percentage refers to: 25% of 80 is 20.
// Other lengths are in px already and pass through.
double resolve(const Length& l, double reference)
{
  return l.percent ? l.value / 100 * reference : l.value;
}

// --- drawing state ---

struct Attr
{
  // The whole chain of transforms from this element's space to the root's, not just its own.
  Xform xform;
  ColorValue fill;
  ColorValue stroke;
  unsigned currentColor{0};
  float fillOpacity{1};
  float strokeOpacity{1};
  // The product of the opacities from the root down to this element.
  float opacity{1};
  // In the element's own units; build scales it with the rest.
  float strokeWidth{1};
  float miterLimit{4};
  char lineJoin{NSVG_JOIN_MITER};
  char lineCap{NSVG_CAP_BUTT};
  char fillRule{NSVG_FILLRULE_NONZERO};
  bool visible{true};
  unsigned stopColor{0};
  float stopOpacity{1};
  // SVG's initial paint: a solid black fill, as rgb starts at 0, and no stroke.
  Attr()
  {
    fill.kind = ColorValue::Kind::rgb;
    stroke.kind = ColorValue::Kind::none;
  }
};

// A gradient as written. The has and set flags record what the element gave itself, so that
// resolvedGradient can take the rest from the gradients it refers to.
struct GradientSpec
{
  bool linear{true};
  std::string href;
  bool hasUnits{false};
  bool userSpace{false};
  bool hasTransform{false};
  Xform transform;
  Length x1, y1, x2, y2, cx, cy, r;
  std::vector<NSVGgradientStop> stops;
};

// One start point, then three points for each cubic, so 2 + 6n values: a single line takes 8.
struct PathData
{
  std::vector<double> pts;  // x, y pairs in the element's own space
  bool closed{false};
};

struct ShapeSpec
{
  Attr attr;  // as it stood on the element
  std::vector<PathData> paths;
};

// Turns path commands into cubic paths.
class CurveBuilder
{
 public:
  // Appends to the caller's list, which must outlive this object: a move adds a path, and drawing
  // calls extend the last one.
  explicit CurveBuilder(std::vector<PathData>& out) : out_(out) {}

  void moveTo(double x, double y)
  {
    out_.push_back(PathData{{x, y}, false});
    x_ = startX_ = x;
    y_ = startY_ = y;
    lastControlX_ = x;
    lastControlY_ = y;
  }

  void lineTo(double x, double y)
  {
    ensurePath();
    // A line is stored as a cubic with its controls at the thirds: (0, 0) to (3, 6) gets (1, 2)
    // and (2, 4).
    const double dx = x - x_, dy = y - y_;
    cubicTo(x_ + dx / 3, y_ + dy / 3, x - dx / 3, y - dy / 3, x, y);
  }

  void cubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
  {
    ensurePath();
    auto& p = out_.back().pts;
    p.insert(p.end(), {c1x, c1y, c2x, c2y, x, y});
    lastControlX_ = c2x;
    lastControlY_ = c2y;
    x_ = x;
    y_ = y;
  }

  // Raises the quadratic to an equal cubic, whose controls lie two thirds of the way from each end
  // to the quadratic's own. That own control is stored afterwards, over the one cubicTo left,
  // because a following T reflects it.
  void quadTo(double cx, double cy, double x, double y)
  {
    cubicTo(x_ + 2.0 / 3 * (cx - x_), y_ + 2.0 / 3 * (cy - y_), x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), x, y);
    lastControlX_ = cx;
    lastControlY_ = cy;
  }

  // The SVG arc from the current point to (x, y), as at most four cubics.
  void arcTo(double rx, double ry, double rotation, bool largeArc, bool sweep, double x, double y)
  {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const double x1 = x_, y1 = y_;
    // Without a radius the arc is a line, and without distance between its ends no centre is
    // defined.
    if (rx < 1e-9 || ry < 1e-9 || (std::fabs(x - x1) < 1e-9 && std::fabs(y - y1) < 1e-9))
    {
      lineTo(x, y);
      return;
    }
    const double phi = rotation * kPi / 180, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // Moves the chord's midpoint to the origin and turns the axes to match the ellipse's. Names
    // ending in p belong to that frame, where the end point is the start point negated.
    const double dx2 = (x1 - x) / 2, dy2 = (y1 - y) / 2;
    const double x1p = cosPhi * dx2 + sinPhi * dy2;
    const double y1p = -sinPhi * dx2 + cosPhi * dy2;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Radii too small to span the two ends grow by one factor until they just do: points 4 apart
    // with both radii 1 give lambda 4, so the radii become 2.
    if (lambda > 1)
    {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // Rounding can take num just below zero, above all when the radii were grown; max keeps the
    // root real.
    double coef = den > 0 ? std::sqrt(std::max(num, 0.0) / den) : 0;
    // Two ellipses of this size can pass through both ends; the flags together pick on which side
    // of the chord the centre lies.
    if (largeArc == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry;
    const double cyp = -coef * ry * x1p / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    // From (1, 0) to (0, 1) with radii 1, sweep set and largeArc clear, the centre comes out as
    // (0, 0), theta1 as 0 and delta as pi / 2.
    const double theta1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    // Radii or end points so large that the squares above overflow (radii
    // near 1e78 do) leave no centre: the arc is taken as its chord, which is
    // what radii that dwarf the chord come to.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta))
    {
      lineTo(x, y);
      return;
    }
    // atan2 gives the shorter turn. The sweep flag fixes the direction, so a full turn is added or
    // taken away where the two disagree.
    if (!sweep && delta > 0) delta -= 2 * kPi;
    if (sweep && delta < 0) delta += 2 * kPi;
    // One cubic for each quarter turn begun. Subtracting 1e-9 keeps a quarter that rounding made
    // slightly too long from being split in two.
    const int pieces = std::clamp(static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9)), 1, 4);
    const double step = delta / pieces;
    // How far the controls lie along the tangents for a piece of this angle; a quarter turn gives
    // about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double t, double& px, double& py) {
      px = cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi;
      py = cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi;
    };
    auto tangent = [&](double t, double& tx, double& ty) {
      tx = -rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi;
      ty = -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi;
    };
    double t = theta1;
    for (int i = 0; i < pieces; ++i)
    {
      const double t2 = t + step;
      double p0x, p0y, p1x, p1y, d0x, d0y, d1x, d1y;
      point(t, p0x, p0y);
      point(t2, p1x, p1y);
      tangent(t, d0x, d0y);
      tangent(t2, d1x, d1y);
      // The last piece ends exactly on the requested point, so that rounding leaves no gap before
      // the next segment or a close.
      if (i == pieces - 1)
      {
        p1x = x;
        p1y = y;
      }
      cubicTo(p0x + k * d0x, p0y + k * d0y, p1x - k * d1x, p1y - k * d1y, p1x, p1y);
      t = t2;
    }
  }

  void close()
  {
    if (out_.empty()) return;
    PathData& p = out_.back();
    // Adds the closing line unless the path is back at its start; a lone move gets none. p stays
    // valid through lineTo, which starts a new path only after a closed one, and a closed path
    // already ends at its start.
    if (p.pts.size() >= 4 && (p.pts[p.pts.size() - 2] != startX_ || p.pts.back() != startY_)) lineTo(startX_, startY_);
    p.closed = true;
    x_ = startX_;
    y_ = startY_;
  }

  double x() const { return x_; }
  double y() const { return y_; }
  // The reflection of the last control point about the current point.
  double reflectedX() const { return 2 * x_ - lastControlX_; }
  double reflectedY() const { return 2 * y_ - lastControlY_; }
  // Makes the reflected point the current point itself, for use after segments that are not
  // curves.
  void forgetControl()
  {
    lastControlX_ = x_;
    lastControlY_ = y_;
  }

 private:
  void ensurePath()
  {
    // Drawing on after a close, with no move in between, starts a new path at the point the close
    // returned to.
    if (out_.empty() || out_.back().closed) moveTo(x_, y_);
  }

  std::vector<PathData>& out_;
  double x_{0}, y_{0}, startX_{0}, startY_{0};
  double lastControlX_{0}, lastControlY_{0};
};

// Feeds the commands to a CurveBuilder. An error ends the reading but keeps the segments already
// built. command is the one in force, repeated while numbers follow; previous is the last one
// carried out, which S and T look at.
void parsePathData(std::string_view d, std::vector<PathData>& out)
{
  CurveBuilder b(out);
  char command = 0;
  char previous = 0;
  auto numbers = [&](double* v, int n) {
    for (int i = 0; i < n; ++i)
    {
      skipSeparators(d);
      if (!takeNumber(d, v[i])) return false;
    }
    return true;
  };
  // Flags are single characters and may run into what follows: "0110 10" holds the flags 0 and 1,
  // then x = 10 and y = 10. takeNumber would swallow 0110 whole.
  auto flag = [&](bool& f) {
    skipSeparators(d);
    if (d.empty() || (d.front() != '0' && d.front() != '1')) return false;
    f = d.front() == '1';
    d.remove_prefix(1);
    return true;
  };
  while (true)
  {
    skipSeparators(d);
    if (d.empty()) return;
    const char c = d.front();
    // strchr would also match a NUL, but none gets here: the input ends at the first one and
    // decodeEntities drops code 0.
    if (std::strchr("MmLlHhVvCcSsQqTtAaZz", c) != nullptr)
    {
      command = c;
      d.remove_prefix(1);
    }
    else if (command == 0 || command == 'Z' || command == 'z')
    {
      return;  // numbers with no command to repeat: an error ends the path data
    }
    const bool relative = command >= 'a';
    // Taken once per command, so all points of a relative curve count from where it began, not
    // from one another.
    const double ox = relative ? b.x() : 0, oy = relative ? b.y() : 0;
    double v[7];
    // Setting bit 0x20 turns a capital into its small letter, so both forms share a branch.
    switch (command | 0x20)
    {
      case 'm':
        if (!numbers(v, 2)) return;
        b.moveTo(ox + v[0], oy + v[1]);
        command = relative ? 'l' : 'L';  // pairs after a move are lines
        break;
      case 'l':
        if (!numbers(v, 2)) return;
        b.lineTo(ox + v[0], oy + v[1]);
        break;
      case 'h':
        if (!numbers(v, 1)) return;
        b.lineTo(ox + v[0], b.y());
        break;
      case 'v':
        if (!numbers(v, 1)) return;
        b.lineTo(b.x(), oy + v[0]);
        break;
      case 'c':
        if (!numbers(v, 6)) return;
        b.cubicTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
        break;
      case 's':
      {
        if (!numbers(v, 4)) return;
        // The reflection is for a curve that follows another cubic; after other commands the first
        // control is the current point.
        const bool follows = std::strchr("CcSs", previous) != nullptr;
        const double c1x = follows ? b.reflectedX() : b.x(), c1y = follows ? b.reflectedY() : b.y();
        b.cubicTo(c1x, c1y, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        break;
      }
      case 'q':
        if (!numbers(v, 4)) return;
        b.quadTo(ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        break;
      case 't':
      {
        if (!numbers(v, 2)) return;
        const bool follows = std::strchr("QqTt", previous) != nullptr;
        const double cx = follows ? b.reflectedX() : b.x(), cy = follows ? b.reflectedY() : b.y();
        b.quadTo(cx, cy, ox + v[0], oy + v[1]);
        break;
      }
      case 'a':
      {
        bool largeArc = false, sweep = false;
        if (!numbers(v, 3) || !flag(largeArc) || !flag(sweep) || !numbers(v + 3, 2)) return;
        b.arcTo(v[0], v[1], v[2], largeArc, sweep, ox + v[3], oy + v[4]);
        break;
      }
      case 'z': b.close(); break;
    }
    if ((command | 0x20) != 'c' && (command | 0x20) != 's' && (command | 0x20) != 'q' && (command | 0x20) != 't')
      b.forgetControl();
    previous = command;
  }
}

void addEllipse(std::vector<PathData>& out, double cx, double cy, double rx, double ry)
{
  CurveBuilder b(out);
  // The control distance for a quarter circle of radius 1, scaled by each radius below. The four
  // quarters start at the right and meet on the axes.
  constexpr double k = 0.5522847493;
  b.moveTo(cx + rx, cy);
  b.cubicTo(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
  b.cubicTo(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
  b.cubicTo(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
  b.cubicTo(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
  b.close();
}

void addRect(std::vector<PathData>& out, double x, double y, double w, double h, double rx, double ry)
{
  CurveBuilder b(out);
  if (rx <= 0 && ry <= 0)
  {
    b.moveTo(x, y);
    b.lineTo(x + w, y);
    b.lineTo(x + w, y + h);
    b.lineTo(x, y + h);
    b.close();
    return;
  }
  // One radius given stands for both. Each is then cut to half its side, so that neighbouring
  // corners cannot overlap: a width of 10 allows an rx of 5.
  if (rx <= 0) rx = ry;
  if (ry <= 0) ry = rx;
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  // Measured from the corner here, not from the start of the curve: with rx = 10 the control lies
  // about 4.477 from the corner.
  constexpr double k = 1 - 0.5522847493;
  b.moveTo(x + rx, y);
  b.lineTo(x + w - rx, y);
  b.cubicTo(x + w - rx * k, y, x + w, y + ry * k, x + w, y + ry);
  b.lineTo(x + w, y + h - ry);
  b.cubicTo(x + w, y + h - ry * k, x + w - rx * k, y + h, x + w - rx, y + h);
  b.lineTo(x + rx, y + h);
  b.cubicTo(x + rx * k, y + h, x, y + h - ry * k, x, y + h - ry);
  b.lineTo(x, y + ry);
  b.cubicTo(x, y + ry * k, x + rx * k, y, x + rx, y);
  b.close();
}

void addPolyline(std::vector<PathData>& out, std::string_view points, bool close)
{
  CurveBuilder b(out);
  double x = 0, y = 0;
  for (int n = 0;; ++n)
  {
    skipSeparators(points);
    if (!takeNumber(points, x)) break;
    skipSeparators(points);
    // A last x without its y is dropped.
    if (!takeNumber(points, y)) break;
    if (n == 0)
      b.moveTo(x, y);
    else
      b.lineTo(x, y);
  }
  if (close && !out.empty()) b.close();
}

// Bounds of a cubic path with its curves' extremes.
void curveBounds(const std::vector<double>& p, double bounds[4])
{
  bounds[0] = bounds[2] = p[0];
  bounds[1] = bounds[3] = p[1];
  auto include = [&](double x, double y) {
    bounds[0] = std::min(bounds[0], x);
    bounds[1] = std::min(bounds[1], y);
    bounds[2] = std::max(bounds[2], x);
    bounds[3] = std::max(bounds[3], y);
  };
  for (std::size_t i = 2; i + 5 < p.size(); i += 6)
  {
    // Cubics share their ends: the last point of one is the first of the next, hence the step of
    // six values with a window of eight.
    const double* q = &p[i - 2];  // p0, c1, c2, p1
    include(q[6], q[7]);
    for (int axis = 0; axis < 2; ++axis)
    {
      // For y values 0, 4, 4, 0 this gives a = 0, b = -8 and c = 4, so t = 0.5 and y = 3: the
      // bound is 3 although the controls reach 4.
      const double a0 = q[axis], a1 = q[2 + axis], a2 = q[4 + axis], a3 = q[6 + axis];
      // Roots of the derivative a t^2 + b t + c.
      const double a = -a0 + 3 * a1 - 3 * a2 + a3, b = 2 * (a0 - 2 * a1 + a2), c = a1 - a0;
      double roots[2];
      int n = 0;
      // Without a square term the derivative is a straight line with one root, or none when b
      // vanishes too; dividing by 2 * a would fail here.
      if (std::fabs(a) < 1e-12)
      {
        if (std::fabs(b) > 1e-12) roots[n++] = -c / b;
      }
      else
      {
        const double disc = b * b - 4 * a * c;
        if (disc >= 0)
        {
          roots[n++] = (-b + std::sqrt(disc)) / (2 * a);
          roots[n++] = (-b - std::sqrt(disc)) / (2 * a);
        }
      }
      for (int r = 0; r < n; ++r)
      {
        const double t = roots[r];
        // The ends are already included, and roots outside 0 to 1 lie off the curve.
        if (t <= 0 || t >= 1) continue;
        const double u = 1 - t;
        const double at = u * u * u * a0 + 3 * u * u * t * a1 + 3 * u * t * t * a2 + t * t * t * a3;
        if (axis == 0)
          include(at, q[1]);  // y unchanged: only x is widened
        else
          include(q[0], at);
      }
    }
  }
}

// --- the image being built ---

struct ParsedImage : NSVGimage
{
  // The storage behind the image's pointers. Deques, because adding at the end leaves earlier
  // elements where they are, and the links between shapes, paths, gradients and stops hold plain
  // addresses.
  std::deque<NSVGshape> shapeStore;
  std::deque<NSVGpath> pathStore;
  std::deque<std::vector<float>> pointStore;
  std::deque<NSVGgradient> gradientStore;
  std::deque<std::vector<NSVGgradientStop>> stopStore;
};

struct XmlAttribute
{
  // A view into the input text, which stays in place for the whole parse; the value is a copy
  // because decoding changes it.
  std::string_view name;
  std::string value;
};

// Handles the five XML names and numeric references: "&#65;" and "&#x41;" both give A. Unknown
// names and codes from 0x80 up vanish, while an '&' with no ';' within the next ten characters
// stays as text.
std::string decodeEntities(std::string_view s)
{
  std::string out;
  out.reserve(s.size());
  while (!s.empty())
  {
    if (s.front() != '&')
    {
      out += s.front();
      s.remove_prefix(1);
      continue;
    }
    const std::size_t semi = s.find(';');
    if (semi == std::string_view::npos || semi > 10)
    {
      out += '&';
      s.remove_prefix(1);
      continue;
    }
    const std::string_view entity = s.substr(1, semi - 1);
    s.remove_prefix(semi + 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (!entity.empty() && entity[0] == '#')
    {
      unsigned code = 0;
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      // When no digits can be read, code stays 0 and nothing is added.
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (code > 0 && code < 0x80) out += static_cast<char>(code);
    }
  }
  return out;
}

class Parser
{
 public:
  Parser(double dpi) { units_.dpi = dpi; }

  // False for malformed XML.
  bool parseXml(std::string_view text)
  {
    // Names of the elements still open, innermost last; an end tag must match the last one.
    std::vector<std::string_view> open;
    std::vector<XmlAttribute> attrs;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    auto startsWith = [&](std::string_view prefix) { return text.substr(pos, prefix.size()) == prefix; };
    auto skipTo = [&](std::string_view end) {
      const std::size_t found = text.find(end, pos);
      if (found == std::string_view::npos) return false;
      pos = found + end.size();
      return true;
    };
    while (pos < n)
    {
      const std::size_t lt = text.find('<', pos);
      if (lt == std::string_view::npos) break;
      pos = lt;
      // The order of these tests matters: comments and CDATA sections also begin with "<!" and
      // have to be recognised before the general case.
      if (startsWith("<!--"))
      {
        if (!skipTo("-->")) return false;
      }
      else if (startsWith("<![CDATA["))
      {
        if (!skipTo("]]>")) return false;
      }
      else if (startsWith("<?"))
      {
        if (!skipTo("?>")) return false;
      }
      else if (startsWith("<!"))
      {
        const std::size_t bracket = text.find('[', pos), gt = text.find('>', pos);
        if (gt == std::string_view::npos) return false;
        // A DOCTYPE with an internal subset has '>' characters inside its brackets, so the skip
        // goes to the ']' first and then to the closing '>'.
        if (bracket != std::string_view::npos && bracket < gt)
        {
          if (!skipTo("]")) return false;
        }
        if (!skipTo(">")) return false;
      }
      else if (startsWith("</"))
      {
        const std::size_t gt = text.find('>', pos);
        if (gt == std::string_view::npos) return false;
        const std::string_view name = trim(text.substr(pos + 2, gt - pos - 2));
        if (open.empty() || open.back() != name) return false;
        open.pop_back();
        endElement(name);
        pos = gt + 1;
      }
      else
      {
        ++pos;
        const std::size_t nameStart = pos;
        while (pos < n && !isSpace(text[pos]) && text[pos] != '/' && text[pos] != '>') ++pos;
        const std::string_view name = text.substr(nameStart, pos - nameStart);
        if (name.empty()) return false;
        attrs.clear();
        bool selfClosing = false;
        while (true)
        {
          while (pos < n && isSpace(text[pos])) ++pos;
          if (pos >= n) return false;
          if (text[pos] == '>')
          {
            ++pos;
            break;
          }
          if (text[pos] == '/')
          {
            if (pos + 1 >= n || text[pos + 1] != '>') return false;
            pos += 2;
            selfClosing = true;
            break;
          }
          const std::size_t attrStart = pos;
          while (pos < n && !isSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '/') ++pos;
          const std::string_view attrName = text.substr(attrStart, pos - attrStart);
          while (pos < n && isSpace(text[pos])) ++pos;
          if (attrName.empty() || pos >= n || text[pos] != '=') return false;
          ++pos;
          while (pos < n && isSpace(text[pos])) ++pos;
          if (pos >= n || (text[pos] != '"' && text[pos] != '\'')) return false;
          const char quote = text[pos++];
          // Searching for the matching quote lets a value contain '>', '/' and '='.
          const std::size_t close = text.find(quote, pos);
          if (close == std::string_view::npos) return false;
          attrs.push_back({attrName, decodeEntities(text.substr(pos, close - pos))});
          pos = close + 1;
        }
        if (open.size() >= kMaxDepth) return false;
        startElement(name, attrs);
        // startElement pushes attributes that endElement pops, so an element that closes itself
        // needs both calls.
        if (selfClosing)
          endElement(name);
        else
          open.push_back(name);
      }
      // addShape returns nothing and reports too many points through this flag, which is read
      // after each piece of markup.
      if (tooBig_) return false;
    }
    // An element left open, or text without an svg element, counts as malformed too.
    return open.empty() && sawRoot_;
  }

  NSVGimage* build(const char* units);

 private:
  Attr& attr() { return attrs_.back(); }

  void startElement(std::string_view name, const std::vector<XmlAttribute>& attrs)
  {
    // Starting from a copy of the parent's attributes is what makes them inherit; endElement drops
    // the copy again.
    attrs_.push_back(attrs_.empty() ? Attr{} : attrs_.back());
    Attr& a = attr();
    // Stop colours do not inherit: each element starts again from opaque black.
    a.stopColor = 0;
    a.stopOpacity = 1;
    const float parentOpacity = attrs_.size() > 1 ? attrs_[attrs_.size() - 2].opacity : 1.0f;
    a.opacity = parentOpacity;
    // Style declarations override presentation attributes.
    for (const XmlAttribute& x : attrs)
      if (x.name != "style") applyProperty(x.name, x.value);
    for (const XmlAttribute& x : attrs)
      if (x.name == "style") parseStyle(x.value);
    if (name == "svg")
    {
      // The first svg element sets the size and viewBox; nested ones leave them alone.
      if (!sawRoot_) readRoot(attrs);
      sawRoot_ = true;
    }
    else if (name == "defs" || name == "symbol" || name == "clipPath" || name == "mask" || name == "pattern" ||
             name == "marker")
    {
      // A count, not a flag, because these elements can nest. Shapes inside are not drawn, but
      // gradients have a branch of their own without this test, so those in defs are still
      // collected.
      ++hiddenDepth_;
    }
    else if (name == "linearGradient" || name == "radialGradient")
    {
      startGradient(name == "linearGradient", attrs);
    }
    else if (name == "stop")
    {
      addStop(attrs);
    }
    else if (sawRoot_ && hiddenDepth_ == 0)
    {
      addShape(name, attrs);
    }
  }

  void endElement(std::string_view name)
  {
    if (name == "defs" || name == "symbol" || name == "clipPath" || name == "mask" || name == "pattern" ||
        name == "marker")
      hiddenDepth_ = std::max(hiddenDepth_ - 1, 0);
    // From here on a stop has no gradient to join and addStop ignores it.
    if (name == "linearGradient" || name == "radialGradient") gradient_ = nullptr;
    attrs_.pop_back();
  }

  void parseStyle(std::string_view style)
  {
    while (!style.empty())
    {
      const std::size_t semi = style.find(';');
      const std::string_view item = style.substr(0, semi);
      // The last declaration may come without a semicolon; the whole rest is then consumed and the
      // loop ends.
      style.remove_prefix(semi == std::string_view::npos ? style.size() : semi + 1);
      const std::size_t colon = item.find(':');
      if (colon == std::string_view::npos) continue;
      applyProperty(trim(item.substr(0, colon)), trim(item.substr(colon + 1)));
    }
  }

  static float opacityOf(std::string_view v, float fallback)
  {
    double d = 0;
    v = trim(v);
    if (!takeNumber(v, d)) return fallback;
    // "50%" gives 0.5, while a bare 50 is clamped to 1.
    if (!v.empty() && v.front() == '%') d /= 100;
    return static_cast<float>(std::clamp(d, 0.0, 1.0));
  }

  // Sets one property on the innermost element, whether it came from an attribute or from a style.
  // Names it does not know are ignored, so startElement can pass all attributes through. A colour
  // that cannot be read leaves the inherited one in place.
  void applyProperty(std::string_view name, std::string_view value)
  {
    Attr& a = attr();
    value = trim(value);
    Length l;
    if (name == "transform")
      a.xform = a.xform.after(parseTransform(value));
    else if (name == "fill")
    {
      ColorValue c = parseColor(value);
      if (c.kind != ColorValue::Kind::invalid) a.fill = c;
    }
    else if (name == "stroke")
    {
      ColorValue c = parseColor(value);
      if (c.kind != ColorValue::Kind::invalid) a.stroke = c;
    }
    else if (name == "color")
    {
      ColorValue c = parseColor(value);
      if (c.kind == ColorValue::Kind::rgb) a.currentColor = c.rgb;
    }
    else if (name == "opacity")
      a.opacity *= opacityOf(value, 1);
    else if (name == "fill-opacity")
      a.fillOpacity = opacityOf(value, a.fillOpacity);
    else if (name == "stroke-opacity")
      a.strokeOpacity = opacityOf(value, a.strokeOpacity);
    else if (name == "stroke-width" && units_.parse(value, l) && l.value >= 0)
      a.strokeWidth = narrow(resolve(l, viewportDiagonal()));
    else if (name == "stroke-miterlimit" && units_.parse(value, l))
      a.miterLimit = narrow(l.value);
    else if (name == "stroke-linejoin")
      a.lineJoin = value == "round" ? NSVG_JOIN_ROUND : value == "bevel" ? NSVG_JOIN_BEVEL : NSVG_JOIN_MITER;
    else if (name == "stroke-linecap")
      a.lineCap = value == "round" ? NSVG_CAP_ROUND : value == "square" ? NSVG_CAP_SQUARE : NSVG_CAP_BUTT;
    else if (name == "fill-rule")
      a.fillRule = value == "evenodd" ? NSVG_FILLRULE_EVENODD : NSVG_FILLRULE_NONZERO;
    else if (name == "display")
      a.visible = a.visible && value != "none";
    else if (name == "visibility")
      a.visible = value == "visible" ? true : value == "hidden" || value == "collapse" ? false : a.visible;
    else if (name == "stop-color")
    {
      ColorValue c = parseColor(value);
      if (c.kind == ColorValue::Kind::rgb) a.stopColor = c.rgb;
      if (c.kind == ColorValue::Kind::current) a.stopColor = a.currentColor;
    }
    else if (name == "stop-opacity")
      a.stopOpacity = opacityOf(value, 1);
  }

  void readRoot(const std::vector<XmlAttribute>& attrs)
  {
    // A width or height in percent is ignored and stays 0, since the size of the surroundings is
    // not known; build then takes that side from the viewBox if there is one.
    for (const XmlAttribute& x : attrs)
    {
      Length l;
      if (x.name == "width" && units_.parse(x.value, l) && !l.percent)
        width_ = l.value;
      else if (x.name == "height" && units_.parse(x.value, l) && !l.percent)
        height_ = l.value;
      else if (x.name == "viewBox")
      {
        std::string_view v = x.value;
        double b[4];
        int n = 0;
        for (skipSeparators(v); n < 4 && takeNumber(v, b[n]); skipSeparators(v)) ++n;
        // A viewBox with fewer than four numbers or without area is ignored: build divides by its
        // sides.
        if (n == 4 && b[2] > 0 && b[3] > 0)
        {
          std::copy(b, b + 4, viewBox_);
          hasViewBox_ = true;
        }
      }
      else if (x.name == "preserveAspectRatio")
        aspect_ = x.value;
    }
  }

  double viewportWidth() const { return hasViewBox_ ? viewBox_[2] : width_; }
  double viewportHeight() const { return hasViewBox_ ? viewBox_[3] : height_; }
  // SVG's reference for percentages that are neither horizontal nor vertical, such as a radius: a
  // viewport of 30 by 40 gives sqrt(1250), about 35.4.
  double viewportDiagonal() const
  {
    return std::sqrt((viewportWidth() * viewportWidth() + viewportHeight() * viewportHeight()) / 2);
  }

  // Leaves out untouched and returns false when the attribute is missing or unreadable, so the
  // caller's preset value serves as the default.
  bool lengthOf(const std::vector<XmlAttribute>& attrs, std::string_view name, double reference, double& out) const
  {
    for (const XmlAttribute& x : attrs)
    {
      Length l;
      if (x.name == name && units_.parse(x.value, l))
      {
        out = resolve(l, reference);
        return true;
      }
    }
    return false;
  }

  static const std::string* valueOf(const std::vector<XmlAttribute>& attrs, std::string_view name)
  {
    for (const XmlAttribute& x : attrs)
      if (x.name == name) return &x.value;
    return nullptr;
  }

  void addShape(std::string_view name, const std::vector<XmlAttribute>& attrs)
  {
    // Copies the attributes now, because endElement pops them long before build runs.
    ShapeSpec shape{attr(), {}};
    const double w = viewportWidth(), h = viewportHeight(), diag = viewportDiagonal();
    auto len = [&](std::string_view n, double reference) {
      double v = 0;
      lengthOf(attrs, n, reference, v);
      return v;
    };
    if (name == "path")
    {
      if (const std::string* d = valueOf(attrs, "d")) parsePathData(*d, shape.paths);
    }
    else if (name == "rect")
    {
      const double rw = len("width", w), rh = len("height", h);
      if (rw > 0 && rh > 0) addRect(shape.paths, len("x", w), len("y", h), rw, rh, len("rx", w), len("ry", h));
    }
    else if (name == "circle")
    {
      const double r = len("r", diag);
      if (r > 0) addEllipse(shape.paths, len("cx", w), len("cy", h), r, r);
    }
    else if (name == "ellipse")
    {
      const double rx = len("rx", w), ry = len("ry", h);
      if (rx > 0 && ry > 0) addEllipse(shape.paths, len("cx", w), len("cy", h), rx, ry);
    }
    else if (name == "line")
    {
      CurveBuilder b(shape.paths);
      b.moveTo(len("x1", w), len("y1", h));
      b.lineTo(len("x2", w), len("y2", h));
    }
    else if (name == "polyline" || name == "polygon")
    {
      if (const std::string* points = valueOf(attrs, "points")) addPolyline(shape.paths, *points, name == "polygon");
    }
    else
    {
      return;
    }
    // A path of a single move draws nothing and is dropped. The paths kept hold at least one
    // cubic, which curveBounds and build count on.
    std::erase_if(shape.paths, [](const PathData& p) { return p.pts.size() < 4; });
    if (shape.paths.empty()) return;
    // Added up over the whole document, so many small shapes can reach the limit as well as one
    // large one.
    for (const PathData& p : shape.paths) points_ += p.pts.size() / 2;
    if (points_ > kMaxPoints)
    {
      tooBig_ = true;
      return;
    }
    shapes_.push_back(std::move(shape));
  }

  void startGradient(bool linear, const std::vector<XmlAttribute>& attrs)
  {
    const std::string* id = valueOf(attrs, "id");
    // Without an id no paint can refer to the gradient, so nothing is stored.
    if (!id) return;
    GradientSpec& g = gradients_[*id];
    g = GradientSpec{};
    g.linear = linear;
    // The address stays good while other gradients are added, as a std::map does not move its
    // entries. A repeated id has just been reset, so the later definition replaces the earlier.
    gradient_ = &g;
    for (const XmlAttribute& x : attrs)
    {
      Length l;
      if (x.name == "gradientUnits")
      {
        g.hasUnits = true;
        g.userSpace = x.value == "userSpaceOnUse";
      }
      else if (x.name == "gradientTransform")
      {
        g.hasTransform = true;
        g.transform = parseTransform(x.value);
      }
      else if (x.name == "href" || x.name == "xlink:href")
      {
        const std::string_view v = trim(x.value);
        if (!v.empty() && v.front() == '#') g.href = std::string(v.substr(1));
      }
      else if (units_.parse(x.value, l))
      {
        Length* target = x.name == "x1"   ? &g.x1
                         : x.name == "y1" ? &g.y1
                         : x.name == "x2" ? &g.x2
                         : x.name == "y2" ? &g.y2
                         : x.name == "cx" ? &g.cx
                         : x.name == "cy" ? &g.cy
                         : x.name == "r"  ? &g.r
                                          : nullptr;
        if (target) *target = l;
      }
    }
  }

  void addStop(const std::vector<XmlAttribute>& attrs)
  {
    if (!gradient_) return;
    double offset = 0;
    if (const std::string* o = valueOf(attrs, "offset"))
    {
      std::string_view v = trim(*o);
      if (takeNumber(v, offset) && !v.empty() && v.front() == '%') offset /= 100;
    }
    offset = std::clamp(offset, 0.0, 1.0);
    // Offsets never run backwards: 0.2 after 0.5 is stored as 0.5.
    if (!gradient_->stops.empty()) offset = std::max(offset, static_cast<double>(gradient_->stops.back().offset));
    gradient_->stops.push_back({withAlpha(attr().stopColor, attr().stopOpacity), static_cast<float>(offset)});
  }

  // The gradient with its href chain's missing parts filled in.
  GradientSpec resolvedGradient(const GradientSpec& g) const
  {
    GradientSpec out = g;
    const GradientSpec* from = &g;
    // Walks from the nearest gradient outwards and fills only what is still missing, so nearer
    // values win. The limit of eight hops also ends a chain that leads back to itself.
    for (int hop = 0; hop < 8 && !from->href.empty(); ++hop)
    {
      auto found = gradients_.find(from->href);
      if (found == gradients_.end()) break;
      from = &found->second;
      if (out.stops.empty()) out.stops = from->stops;
      if (!out.hasUnits && from->hasUnits) out.hasUnits = true, out.userSpace = from->userSpace;
      if (!out.hasTransform && from->hasTransform) out.hasTransform = true, out.transform = from->transform;
      for (auto [mine, theirs] :
           {std::pair{&out.x1, &from->x1}, std::pair{&out.y1, &from->y1}, std::pair{&out.x2, &from->x2},
            std::pair{&out.y2, &from->y2}, std::pair{&out.cx, &from->cx}, std::pair{&out.cy, &from->cy},
            std::pair{&out.r, &from->r}})
        if (!mine->set) *mine = *theirs;
    }
    return out;
  }

  Units units_;
  std::vector<Attr> attrs_;
  std::vector<ShapeSpec> shapes_;
  std::map<std::string, GradientSpec, std::less<>> gradients_;
  GradientSpec* gradient_{nullptr};
  int hiddenDepth_{0};
  bool sawRoot_{false};
  bool tooBig_{false};
  std::size_t points_{0};
  double width_{0}, height_{0};
  double viewBox_[4]{};
  bool hasViewBox_{false};
  std::string aspect_;
};

// How many of the requested unit make up one px: at 96 dpi a px is 25.4 / 96, about 0.2646 mm. A
// null or unknown unit is taken as px.
double unitsPerPx(const char* units, double dpi)
{
  const std::string_view u = units ? units : "px";
  if (u == "pt") return 72 / dpi;
  if (u == "pc") return 6 / dpi;
  if (u == "mm") return 25.4 / dpi;
  if (u == "cm") return 2.54 / dpi;
  if (u == "in") return 1 / dpi;
  return 1;
}

NSVGimage* Parser::build(const char* units)
{
  auto* image = new ParsedImage;
  image->width = 0;
  image->height = 0;
  image->shapes = nullptr;

  // Local space to image space: the viewBox fitted into width and height,
  // then the requested unit.
  Xform view;
  double width = width_, height = height_;
  if (hasViewBox_)
  {
    // A side that was not given takes the viewBox's length, which makes its scale 1.
    if (width <= 0) width = viewBox_[2];
    if (height <= 0) height = viewBox_[3];
    double sx = width / viewBox_[2], sy = height / viewBox_[3];
    // Halves centre the drawing, the default alignment. A 24 by 24 viewBox at the origin in 48 by
    // 96 has scales 2 and 4; the smaller keeps it whole, and the 48 left over in height shift it
    // down by 24. With slice the scale is 4 and x shifts by -24.
    double alignX = 0.5, alignY = 0.5;
    const std::string_view aspect = trim(aspect_);
    if (aspect.substr(0, 4) != "none")
    {
      const bool slice = aspect.find("slice") != std::string_view::npos;
      const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
      sx = sy = s;
      if (aspect.find("xMin") != std::string_view::npos) alignX = 0;
      if (aspect.find("xMax") != std::string_view::npos) alignX = 1;
      if (aspect.find("YMin") != std::string_view::npos) alignY = 0;
      if (aspect.find("YMax") != std::string_view::npos) alignY = 1;
    }
    else
    {
      alignX = alignY = 0;
    }
    view = {{sx, 0, 0, sy, -viewBox_[0] * sx + (width - viewBox_[2] * sx) * alignX,
             -viewBox_[1] * sy + (height - viewBox_[3] * sy) * alignY}};
  }
  const double unitScale = unitsPerPx(units, units_.dpi);
  // The unit scale acts last, so points, stroke widths and bounds all come out in the requested
  // unit.
  view = Xform{{unitScale, 0, 0, unitScale, 0, 0}}.after(view);

  NSVGshape* last = nullptr;
  // Starts inside out, so that the first shape's bounds replace all four values.
  double imageBounds[4] = {1e300, 1e300, -1e300, -1e300};
  for (const ShapeSpec& spec : shapes_)
  {
    const Xform toImage = view.after(spec.attr.xform);
    NSVGshape& shape = image->shapeStore.emplace_back();
    shape = NSVGshape{};
    shape.opacity = spec.attr.opacity;
    shape.strokeWidth = narrow(spec.attr.strokeWidth * toImage.averageScale());
    // Not scaled: the miter limit is a ratio to the stroke width.
    shape.miterLimit = spec.attr.miterLimit;
    shape.strokeLineJoin = spec.attr.lineJoin;
    shape.strokeLineCap = spec.attr.lineCap;
    shape.fillRule = spec.attr.fillRule;
    // A hidden shape stays in the list with the flag clear, and it still counts towards the
    // image's bounds.
    shape.flags = spec.attr.visible ? NSVG_FLAGS_VISIBLE : 0;
    double localBounds[4] = {1e300, 1e300, -1e300, -1e300};
    double shapeBounds[4] = {1e300, 1e300, -1e300, -1e300};
    NSVGpath* lastPath = nullptr;
    for (const PathData& data : spec.paths)
    {
      double b[4];
      // Taken in the shape's own space for gradients in bounding box units, and again after the
      // transform for the output, since the box of a rotated curve is not the rotated box.
      curveBounds(data.pts, b);
      for (int i = 0; i < 2; ++i) localBounds[i] = std::min(localBounds[i], b[i]);
      for (int i = 2; i < 4; ++i) localBounds[i] = std::max(localBounds[i], b[i]);
      std::vector<double> moved = data.pts;
      for (std::size_t i = 0; i + 1 < moved.size(); i += 2) toImage.apply(moved[i], moved[i + 1]);
      curveBounds(moved, b);
      // Created at its final length and not resized later, so the pointer kept in the path stays
      // valid.
      std::vector<float>& pts = image->pointStore.emplace_back(moved.size());
      std::transform(moved.begin(), moved.end(), pts.begin(), narrow);
      NSVGpath& path = image->pathStore.emplace_back();
      path = NSVGpath{pts.data(),
                      static_cast<int>(pts.size() / 2),
                      static_cast<char>(data.closed ? 1 : 0),
                      {narrow(b[0]), narrow(b[1]), narrow(b[2]), narrow(b[3])},
                      nullptr};
      for (int i = 0; i < 2; ++i) shapeBounds[i] = std::min(shapeBounds[i], b[i]);
      for (int i = 2; i < 4; ++i) shapeBounds[i] = std::max(shapeBounds[i], b[i]);
      (lastPath ? lastPath->next : shape.paths) = &path;
      lastPath = &path;
    }
    for (int i = 0; i < 4; ++i) shape.bounds[i] = narrow(shapeBounds[i]);
    for (int i = 0; i < 2; ++i) imageBounds[i] = std::min(imageBounds[i], shapeBounds[i]);
    for (int i = 2; i < 4; ++i) imageBounds[i] = std::max(imageBounds[i], shapeBounds[i]);

    // Makes the fill or stroke paint of the current shape. The result paints nothing when the
    // gradient's id is unknown, when it has no stops, or when its map cannot be inverted. The
    // opacity passed in is that of the fill or stroke; the element's own stays in shape.opacity
    // and is not multiplied in here.
    auto makePaint = [&](const ColorValue& c, float opacity) {
      NSVGpaint p{};
      p.type = NSVG_PAINT_NONE;
      if (c.kind == ColorValue::Kind::rgb || c.kind == ColorValue::Kind::current)
      {
        p.type = NSVG_PAINT_COLOR;
        p.color = withAlpha(c.kind == ColorValue::Kind::rgb ? c.rgb : spec.attr.currentColor, opacity * c.alpha);
      }
      else if (c.kind == ColorValue::Kind::reference)
      {
        auto found = gradients_.find(c.reference);
        if (found == gradients_.end()) return p;
        const GradientSpec g = resolvedGradient(found->second);
        if (g.stops.empty()) return p;
        if (g.stops.size() == 1)
        {
          p.type = NSVG_PAINT_COLOR;
          p.color = withAlpha(g.stops[0].color, ((g.stops[0].color >> 24) / 255.0) * opacity);
          return p;
        }
        // Gradient space to local space, then to image space.
        const double bw = localBounds[2] - localBounds[0], bh = localBounds[3] - localBounds[1];
        // In bounding box units the unit square is stretched over the shape's untransformed box;
        // in user space the coordinates already are the shape's.
        Xform units = g.userSpace ? Xform{} : Xform{{bw, 0, 0, bh, localBounds[0], localBounds[1]}};
        const double rw = g.userSpace ? viewportWidth() : 1, rh = g.userSpace ? viewportHeight() : 1;
        const double rd = g.userSpace ? viewportDiagonal() : 1;
        Xform geometry;
        if (g.linear)
        {
          const double x1 = g.x1.set ? resolve(g.x1, rw) : 0, y1 = g.y1.set ? resolve(g.y1, rh) : 0;
          const double x2 = g.x2.set ? resolve(g.x2, rw) : rw, y2 = g.y2.set ? resolve(g.y2, rh) : 0;
          // Sends (0, 0) to the gradient's start and (0, 1) to its end, so that after inversion y
          // runs from 0 to 1 along it. With start (0, 0) and end (1, 0), the point x = 0.25 gets y
          // = 0.25.
          geometry = {{y2 - y1, -(x2 - x1), x2 - x1, y2 - y1, x1, y1}};
        }
        else
        {
          const double r = g.r.set ? resolve(g.r, rd) : 0.5 * rd;
          // Sends the unit circle to the gradient's circle, so that after inversion the distance
          // from the origin runs from 0 at the centre to 1 at the radius.
          geometry = {{r, 0, 0, r, g.cx.set ? resolve(g.cx, rw) : 0.5 * rw, g.cy.set ? resolve(g.cy, rh) : 0.5 * rh}};
        }
        // Applied from the inside out: the gradient's line or circle, its own transform, the box
        // or user space, then the shape's way to the image.
        const Xform toGradientImage = toImage.after(units.after(g.transform.after(geometry)));
        Xform inverse;
        // A box without height, as a horizontal line has, or a radius of 0 leaves no inverse, and
        // the paint stays at none.
        if (!toGradientImage.inverted(inverse)) return p;
        NSVGgradient& grad = image->gradientStore.emplace_back();
        for (int i = 0; i < 6; ++i) grad.xform[i] = narrow(inverse.m[i]);
        // A copy for this paint, because its opacity is multiplied into the stops and the same
        // gradient may serve others: a stop alpha of 128 at opacity 0.5 becomes 64.
        std::vector<NSVGgradientStop>& stops = image->stopStore.emplace_back(g.stops);
        for (NSVGgradientStop& s : stops) s.color = withAlpha(s.color, ((s.color >> 24) / 255.0) * opacity);
        grad.nstops = static_cast<int>(stops.size());
        grad.stops = stops.data();
        p.type = g.linear ? NSVG_PAINT_LINEAR_GRADIENT : NSVG_PAINT_RADIAL_GRADIENT;
        p.gradient = &grad;
      }
      return p;
    };
    shape.fill = makePaint(spec.attr.fill, spec.attr.fillOpacity);
    shape.stroke = makePaint(spec.attr.stroke, spec.attr.strokeOpacity);
    (last ? last->next : image->shapes) = &shape;
    last = &shape;
  }

  if (width > 0 && height > 0)
  {
    image->width = narrow(width * unitScale);
    image->height = narrow(height * unitScale);
  }
  else if (last)
  {
    // Without a usable size the image reaches from the origin to the far edges of the shapes: a
    // rect of 20 by 20 at (10, 10) gives 30 by 30. The bounds are already in the requested unit,
    // so unitScale is not applied again.
    image->width = narrow(std::max(imageBounds[2], 0.0));
    image->height = narrow(std::max(imageBounds[3], 0.0));
  }
  return image;
}
}  // namespace
}  // namespace svg

// Reads input up to its first NUL and does not change it. Null input gives null, while malformed
// text gives an image of size 0 without shapes, which the caller still has to delete. A dpi that
// is not positive and finite is replaced by 96.
NSVGimage* nsvgParse(char* input, const char* units, float dpi)
{
  if (!input) return nullptr;
  svg::Parser parser(dpi > 0 && std::isfinite(dpi) ? dpi : 96.0);
  if (!parser.parseXml(std::string_view(input)))
  {
    auto* empty = new svg::ParsedImage;
    empty->width = 0;
    empty->height = 0;
    empty->shapes = nullptr;
    return empty;
  }
  return parser.build(units);
}

void nsvgDelete(NSVGimage* image)
{
  // The storage belongs to ParsedImage, so the delete has to go through that type for the deques
  // to be freed. The image must therefore come from nsvgParse; null is allowed and does nothing.
  delete static_cast<svg::ParsedImage*>(image);
}
