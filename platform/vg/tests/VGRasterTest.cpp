#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "VGGeometry.h"
#include "VGRaster.h"

namespace
{
using vg::Box;
using vg::PixelTarget;
using vg::Rasterizer;

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr double kHalfTurn = 3.14159265358979323846;

// x × a / 255 on each channel, rounded to nearest as the surface's
// compositor rounds; written out per channel, apart from the rasterizer's.
std::uint32_t scaled(std::uint32_t x, std::uint32_t a)
{
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
  {
    const std::uint32_t t = ((x >> shift) & 0xffu) * a + 128;
    out |= ((t + (t >> 8)) >> 8) << shift;
  }
  return out;
}

// The colour at coverage m put over a pixel, one word add as the surface
// does it.
std::uint32_t blended(std::uint32_t color, std::uint32_t m, std::uint32_t under)
{
  const std::uint32_t src = scaled(color, m);
  return src + scaled(under, 255 - (src >> 24));
}

// Valid premultiplied pixels of every kind (clear, opaque, translucent),
// different for each seed.
std::vector<std::uint32_t> background(std::uint32_t seed)
{
  std::vector<std::uint32_t> pixels(kWidth * kHeight);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::uint32_t& p : pixels)
  {
    s = s * 1664525u + 1013904223u;
    const std::uint32_t kind = s >> 30;
    const std::uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : (s >> 16) & 0xff;
    auto channel = [&](int shift) { return a == 0 ? 0 : ((s >> shift) & 0xff) % (a + 1); };
    p = a << 24 | channel(2) << 16 | channel(9) << 8 | channel(17);
  }
  return pixels;
}

PixelTarget targetOf(std::vector<std::uint32_t>& pixels)
{
  return {reinterpret_cast<std::uint8_t*>(pixels.data()), kWidth, kHeight, kWidth * 4};
}

vg::Path arcs(const std::vector<double>& radii, double cx, double cy, double a0, double a1)
{
  vg::Path path;
  const vg::Affine identity;
  vg::PathBuilder builder(path, identity);
  for (double r : radii)
  {
    builder.moveTo(cx + r * std::cos(a0), cy + r * std::sin(a0));
    builder.arc(cx, cy, r, a0, a1, 2 /* NVG_CW */);
  }
  return path;
}

// The shapes the editor draws most: thin arcs alone and as a dial's
// shadow, a scope's trace running past both sides, spans of every length
// from 1 to 17 at fractional places and one across whole rows, a dial's
// face, closed outlines with mitred corners.
void addShape(int shape, Rasterizer& r)
{
  vg::Polylines lines;
  const vg::Affine identity;
  if (shape == 0 || shape == 1)
  {
    const vg::Path path = shape == 0
                              ? arcs({12.5}, 20.3, 16.6, 0.75 * kHalfTurn, 2 * kHalfTurn)
                              : arcs({6, 7, 8, 9, 10, 11, 12, 13}, 22.7, 15.2, 0.75 * kHalfTurn, 2.25 * kHalfTurn);
    ASSERT_TRUE(vg::strokeConcentricArcs(path, 0.5, r));
    return;
  }
  vg::Path path;
  vg::PathBuilder builder(path, identity);
  if (shape == 2)
  {
    builder.moveTo(-2.5, 14.2);
    for (int i = 1; i < 40; ++i) builder.lineTo(-2.5 + 1.35 * i, 15 + 11 * std::sin(0.45 * i));
    vg::flatten(path, 0.25, false, lines);
    vg::strokeOutlines(lines, vg::StrokeStyle{0.5, 0, 3 /* NVG_BEVEL */, 10}, r);
    return;
  }
  if (shape == 5)
  {
    builder.rect(4.25, 3.5, 30.5, 17.25);
    builder.moveTo(12.3, 28.1);
    builder.lineTo(44.6, 6.2);
    builder.lineTo(40.1, 29.7);
    path.close();
    vg::flatten(path, 0.25, false, lines);
    vg::strokeOutlines(lines, vg::StrokeStyle{0.75, 0, 4 /* NVG_MITER */, 10}, r);
    return;
  }
  if (shape == 3)
  {
    for (int n = 1; n <= 17; ++n) builder.rect(0.3 * n + (n % 3) * 0.25, 1.7 * n - 1.4, n, 1.1);
    builder.rect(-3, 30.4, kWidth + 6, 1.3);
  }
  else
  {
    builder.ellipse(23.6, 15.3, 13.7, 13.7);
  }
  vg::flatten(path, 0.25, true, lines);
  r.polygons(lines);
}

// Coverage of each pixel (0 to 255): opaque white over a clear target.
std::vector<std::uint32_t> coverage(int shape, const Box& clip, Box& touched)
{
  std::vector<std::uint32_t> pixels(kWidth * kHeight, 0);
  Rasterizer r;
  r.begin(clip);
  addShape(shape, r);
  touched = r.composite(targetOf(pixels), 0xffffffffu);
  for (std::uint32_t& p : pixels)
  {
    EXPECT_EQ(p, (p & 0xffu) * 0x01010101u) << "not white at one coverage";
    p &= 0xffu;
  }
  return pixels;
}

bool sameBox(const Box& a, const Box& b)
{
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

std::uint64_t hashOf(const std::vector<std::uint32_t>& values)
{
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint32_t v : values) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Every pixel a shape covers, drawn plainly or from kept coverage, over
// every kind of pixel and in colours of every alpha, must be the colour at
// that pixel's coverage put over it by the integer formula, and the
// coverage must be that of the measured shapes: a changed rounding, kernel
// or edge pixel fails here.
TEST(VGRaster, EveryPixelIsItsCoverageOfTheColourOverWhatWasThere)
{
  struct Case
  {
    int shape;
    Box clip;
    std::uint64_t coverageHash;
  };
  const Box whole{0, 0, kWidth, kHeight};
  const Box partial{2.5, 3.25, 41.75, 27.5};
  const Box outside{60, 40, 70, 50};
  const Case cases[] = {
      {0, whole, 4836285410887054349ull},    {0, partial, 5903612369901972585ull},
      {1, whole, 2534030201974740189ull},    {1, partial, 11241660154135140041ull},
      {2, whole, 13922024241240329294ull},   {2, partial, 10042433190319523778ull},
      {3, whole, 9118908465199256624ull},    {3, partial, 17853468933947055912ull},
      {4, whole, 3564745919043412775ull},    {4, partial, 4350003266896927223ull},
      {4, outside, 7687748990322580261ull},  {5, whole, 6782125528588957720ull},
      {5, partial, 16519725188371164467ull},
  };
  const std::uint32_t colors[] = {
      vg::premultipliedPixel(0.2f, 0.2f, 0.2f, 1),
      vg::premultipliedPixel(0, 0, 0, 0.25f),
      vg::premultipliedPixel(0.9f, 0.7f, 0.1f, 0.05f),
      vg::premultipliedPixel(0.1f, 0.1f, 0.6f, 0.8f),
      vg::premultipliedPixel(1, 1, 1, 1),
  };
  Rasterizer r;
  for (std::size_t c = 0; c < std::size(cases); ++c)
  {
    const Case& k = cases[c];
    Box bounds;
    const std::vector<std::uint32_t> masks = coverage(k.shape, k.clip, bounds);
    EXPECT_EQ(hashOf(masks), k.coverageHash) << "case " << c;
    Box covered{kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (masks[y * kWidth + x])
          covered = {std::min<double>(covered.x0, x), std::min<double>(covered.y0, y),
                     std::max<double>(covered.x1, x + 1), std::max<double>(covered.y1, y + 1)};
    EXPECT_TRUE(sameBox(bounds, covered)) << "case " << c << ": the touched box is not the covered pixels' box";

    // The described shape is kept from its second drawing on and then
    // drawn from what was kept, in any colour; what one case keeps must
    // never reach the next.
    const std::vector<double> description{double(c)};
    for (std::size_t i = 0; i < std::size(colors); ++i)
      for (int drawing = i == 0 ? 0 : 1; drawing < 4; ++drawing)
      {
        const bool described = drawing > 0;
        std::vector<std::uint32_t> pixels = background(static_cast<std::uint32_t>(c * 100 + i * 10 + drawing));
        std::vector<std::uint32_t> want = pixels;
        for (std::size_t p = 0; p < pixels.size(); ++p)
          if (masks[p]) want[p] = blended(colors[i], masks[p], pixels[p]);
        r.begin(k.clip, described ? &description : nullptr);
        Box touched;
        const bool kept = described && r.compositeKept(targetOf(pixels), colors[i], touched);
        EXPECT_EQ(kept, described && (i > 0 || drawing > 2))
            << "case " << c << " colour " << i << " drawing " << drawing;
        if (!kept)
        {
          addShape(k.shape, r);
          touched = r.composite(targetOf(pixels), colors[i]);
        }
        EXPECT_TRUE(sameBox(touched, bounds));
        for (std::size_t p = 0; p < pixels.size(); ++p)
          if (pixels[p] != want[p])
          {
            ADD_FAILURE() << "case " << c << " colour " << i << " drawing " << drawing << ": pixel (" << p % kWidth
                          << ", " << p / kWidth << ") of coverage " << masks[p] << " is " << std::hex << pixels[p]
                          << ", not " << want[p];
            break;
          }
      }
  }
}
}  // namespace
