#pragma once

// The cairo back end's own coverage rasterizer for solid-colour fills and
// strokes, drawn straight into the pixels of a cairo image surface.
//
// Coverage is exact area: each directed edge adds its signed area to a row
// of cells, a running sum along the row gives each pixel its winding-weighted
// coverage, and the non-zero rule takes min(|sum|, 1). Where two outlines of
// one shape overlap, that sum counts their common part twice, so a pixel on
// the edge of both may come out darker than the true union; in the interior
// the clamp makes it exact. Strokes of many overlapping pieces (the traces of
// the editor's controls) are first turned into the outline of their union,
// which is exact and far cheaper than stroking each piece.
//
// Main thread, as its context.

#include <climits>
#include <cstdint>
#include <vector>

#include "VGGeometry.h"

namespace vg
{
// A rectangle in device pixels, possibly fractional.
struct Box
{
  double x0{0}, y0{0}, x1{0}, y1{0};
  bool empty() const { return !(x1 > x0 && y1 > y0); }
};

// Pixels of an ARGB32 image surface: premultiplied, native-endian words.
struct PixelTarget
{
  std::uint8_t* data{nullptr};
  int width{0};
  int height{0};
  int stride{0};
};

// A colour as the surface stores it: premultiplied 8-bit channels in one
// word, alpha in the top byte.
std::uint32_t premultipliedPixel(float r, float g, float b, float a);

class Rasterizer
{
 public:
  // Starts a shape clipped to the box (device pixels, fractional edges give
  // partial coverage). A shape given a description (numbers that decide its
  // edges wholly) has its coverage kept once it has been drawn twice, for
  // compositeKept; the description must outlive the shape.
  void begin(const Box& clip, const std::vector<double>* shape = nullptr);
  // Composites the coverage kept for the described shape just begun, clipped
  // alike, on a target of the same size: true, and the box of touched
  // pixels; false when none is kept (the edges are then to be added).
  bool compositeKept(const PixelTarget& target, std::uint32_t color, Box& touched);
  // Limits the pixels that composite and compositeKept write to [x0, x1) ×
  // [y0, y1) in whole device pixels, without changing the coverage of any
  // pixel inside (the clip alone decides that), nor what is kept; it holds
  // for every later shape until lifted.
  void setWriteBox(int x0, int y0, int x1, int y1);
  void liftWriteBox() { setWriteBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX); }
  // One directed edge of a closed outline.
  void edge(Point a, Point b)
  {
    if (a.y == b.y) return;  // adds no area
    edges_.push_back(
        {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y)});
  }
  // Every sub-path as a closed polygon (the fill of a path).
  void polygons(const Polylines& lines);
  // Fills the shape with the non-zero rule and composites the colour over
  // the target; the box of touched pixels, empty when nothing was drawn.
  Box composite(const PixelTarget& target, std::uint32_t color);

  // Scratch space of the union strokes, kept between shapes.
  struct Scratch;
  Scratch& scratch();

  Rasterizer();
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

 private:
  struct Edge
  {
    float x0, y0, x1, y1;
  };
  // Pixels of one coverage on a row of the target; with a coverage of 0,
  // each pixel has its own, in masks from the given place on.
  struct Run
  {
    std::uint16_t y, x, n;
    std::uint8_t mask;
    std::uint32_t masks;
  };
  // A shape's coverage, kept for when it is drawn again.
  struct Coverage
  {
    std::uint64_t key;
    std::vector<double> shape;
    Box clip;
    int width, height;
    std::vector<Run> runs;
    std::vector<std::uint8_t> masks;
    Box touched;
    std::uint64_t lastUse;
  };

  void accumulate(const Edge& e, int width, int height);
  void row(int y, float x0, float y0, float x1, float y1, float dir, int width);
  // With `record`, the runs drawn are left in recordedRuns_ and
  // recordedMasks_.
  Box sweep(const PixelTarget& target, std::uint32_t color, bool record);
  Box written(const Box& touched) const;
  std::uint64_t coverageKey(const PixelTarget& target) const;
  Coverage* findCoverage(std::uint64_t key);
  void indexCoverages();
  void keepCoverage(std::uint64_t key, const PixelTarget& target, const Box& touched);

  Box clip_;
  std::vector<Edge> edges_;
  std::vector<float> cells_;  // (width + 2) per row
  std::vector<int> rowMin_, rowMax_;
  std::vector<std::uint8_t> rowMasks_;
  std::vector<Run> recordedRuns_;
  std::vector<std::uint8_t> recordedMasks_;
  int left_{0}, top_{0}, stride_{0};
  int writeX0_{INT_MIN}, writeY0_{INT_MIN}, writeX1_{INT_MAX}, writeY1_{INT_MAX};
  // The editor redraws many unchanged shapes (a control's face under a
  // moving trace): their coverage is kept, by description, clip and target
  // size.
  const std::vector<double>* shape_{nullptr};
  std::uint64_t shapeHash_{0};
  std::vector<Coverage> coverages_;
  // Open addressing by key, at most half full; index 0: empty, else the
  // place in coverages_ plus one.
  struct Slot
  {
    std::uint64_t key{0};
    std::uint32_t index{0};
  };
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> seen_;
  std::size_t coverageBytes_{0};
  std::uint64_t uses_{0};
  Scratch* scratch_{nullptr};
};

// Stroke styles as VG.h numbers them (NVG_BUTT, NVG_SQUARE; NVG_BEVEL,
// anything else a miter). Round caps and joins are not drawn here.
struct StrokeStyle
{
  double halfWidth{0.5};
  int cap{0};
  int join{4};
  double miterLimit{10};
};

// The outline of each polyline's stroke: open ones with their caps, closed
// ones as two loops; inner joins pass through the vertex, so every part of
// the stroke has a non-zero winding.
void strokeOutlines(const Polylines& lines, const StrokeStyle& style, Rasterizer& out);

// A path whose sub-paths are each one circular arc, all about one centre,
// stroked with butt caps: the union of their annular sectors. False (and
// nothing added) when the path is not of that kind.
bool strokeConcentricArcs(const Path& path, double halfWidth, Rasterizer& out);

// A path whose sub-paths are each one horizontal or vertical line, stroked
// with butt caps: the union of their rectangles. False (and nothing added)
// when the path is not of that kind.
bool strokeAxisAlignedLines(const Path& path, double halfWidth, Rasterizer& out);
}  // namespace vg
