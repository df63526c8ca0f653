#include "VGRaster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vg
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// Radii and positions closer than this (pixels) are one.
constexpr double kSame = 1e-4;
// How far a flattened arc of a union may stray from the circle, in pixels.
constexpr double kArcTolerance = 0.1;

// x × a / 255 on each 8-bit channel, rounded as the surface's own compositor
// rounds.
std::uint32_t scaleChannels(std::uint32_t x, std::uint32_t a)
{
  std::uint32_t rb = (x & 0xff00ffu) * a + 0x800080u;
  rb = ((rb + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
  std::uint32_t ag = ((x >> 8) & 0xff00ffu) * a + 0x800080u;
  ag = (ag + ((ag >> 8) & 0xff00ffu)) & 0xff00ff00u;
  return rb | ag;
}

std::uint32_t over(std::uint32_t src, std::uint32_t dst)
{
  return src + scaleChannels(dst, 255u - (src >> 24));
}

// n pixels set to v, or v put over them keeping `keep` / 255 of each.
void fillPixels(std::uint32_t* p, int n, std::uint32_t v)
{
  int i = 0;
#if defined(__SSE2__)
  const __m128i v4 = _mm_set1_epi32(static_cast<int>(v));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v4);
#endif
  for (; i < n; ++i) p[i] = v;
}

void overPixels(std::uint32_t* p, int n, std::uint32_t v, std::uint32_t keep)
{
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i v4 = _mm_set1_epi32(static_cast<int>(v));
  auto scale = [&](__m128i x) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, k), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= n; i += 4)
  {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i kept = _mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), scale(_mm_unpackhi_epi8(d, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_add_epi8(kept, v4));
  }
#endif
  for (; i < n; ++i) p[i] = v + scaleChannels(p[i], keep);
}

// The first cell from `from` to `to` (inclusive) that an edge touched, or
// to + 1: the long stretches inside a shape are passed four at a time.
int nextTouched(const float* cells, int from, int to)
{
  int x = from;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; x + 3 <= to; x += 4)
    if (const int nonzero = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(cells + x), zero)))
      return x + __builtin_ctz(static_cast<unsigned>(nonzero));
#endif
  while (x <= to && cells[x] == 0.0f) ++x;
  return x;
}

// ∫₀^z clamp(v, 0, 1) dv.
float rampIntegral(float z)
{
  if (z <= 0) return 0;
  return z < 1 ? 0.5f * z * z : z - 0.5f;
}

double overlap(double a0, double a1, double b0, double b1)
{
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// A stretch [a, b] along a strip; ia and ib name its end points for the
// caller (the angles' sines and cosines of an arc union).
struct Interval
{
  double a, b;
  int ia, ib;
};

// A piece of a union: it covers [lo, hi] across the strips and `span` along
// them.
struct Band
{
  double lo, hi;
  Interval span;
};

// Sorts v by key: linear for input that is already in order or reversed,
// and quick for a few such runs (the voices of a trace), as it merges runs.
template <typename T, typename Key>
void sortRuns(std::vector<T>& v, std::vector<T>& buffer, std::vector<std::size_t>& runs, Key key)
{
  runs.assign(1, 0);
  for (std::size_t i = 0; i < v.size();)
  {
    std::size_t j = i + 1;
    if (j < v.size() && key(v[j]) < key(v[i]))
    {
      while (j < v.size() && key(v[j]) < key(v[j - 1])) ++j;
      std::reverse(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(j));
    }
    else
    {
      while (j < v.size() && !(key(v[j]) < key(v[j - 1]))) ++j;
    }
    runs.push_back(j);
    i = j;
  }
  const auto less = [&](const T& x, const T& y) { return key(x) < key(y); };
  while (runs.size() > 2)
  {
    buffer.resize(v.size());
    std::size_t out = 1;
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2)
    {
      const auto first = v.begin() + static_cast<std::ptrdiff_t>(runs[r]);
      const auto middle = v.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]);
      const auto last = r + 2 < runs.size() ? v.begin() + static_cast<std::ptrdiff_t>(runs[r + 2]) : middle;
      std::merge(first, middle, middle, last, buffer.begin() + static_cast<std::ptrdiff_t>(runs[r]), less);
      runs[out++] = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
    }
    runs.resize(out);
    v.swap(buffer);
  }
}

struct StripScratch
{
  std::vector<Band> bandBuffer;
  std::vector<double> edges, los, his, edgeBuffer;
  std::vector<std::size_t> runs;
  std::vector<const Band*> open;  // covering the current strip, by span start
  std::vector<Interval> merged;
};

// Splits the bands' extent into strips at every band edge and calls
// visit(lo, hi, intervals) for each strip in order, with the union of the
// spans of the bands covering it: sorted, disjoint, merged where they touch.
template <typename Visit>
void sweepStrips(std::vector<Band>& bands, StripScratch& s, Visit visit)
{
  sortRuns(bands, s.bandBuffer, s.runs, [](const Band& b) { return b.lo; });
  s.his.clear();
  s.los.clear();
  for (const Band& b : bands)
  {
    s.los.push_back(b.lo);
    s.his.push_back(b.hi);
  }
  sortRuns(s.his, s.edgeBuffer, s.runs, [](double x) { return x; });
  s.edges.resize(2 * bands.size());
  std::merge(s.his.begin(), s.his.end(), s.los.begin(), s.los.end(), s.edges.begin());
  std::size_t n = 0;
  for (double e : s.edges)
    if (n == 0 || e - s.edges[n - 1] > kSame) s.edges[n++] = e;
  s.edges.resize(n);

  std::size_t next = 0;
  s.open.clear();
  const auto bySpanStart = [](const Band* x, const Band* y) { return x->span.a < y->span.a; };
  for (std::size_t k = 0; k + 1 < s.edges.size(); ++k)
  {
    const double lo = s.edges[k], hi = s.edges[k + 1];
    s.open.erase(std::remove_if(s.open.begin(), s.open.end(), [&](const Band* b) { return b->hi <= lo + kSame; }),
                 s.open.end());
    for (; next < bands.size() && bands[next].lo <= lo + kSame; ++next)
      s.open.insert(std::upper_bound(s.open.begin(), s.open.end(), &bands[next], bySpanStart), &bands[next]);
    s.merged.clear();
    for (const Band* b : s.open)
    {
      const Interval& i = b->span;
      if (!s.merged.empty() && i.a <= s.merged.back().b)
      {
        if (i.b > s.merged.back().b)
        {
          s.merged.back().b = i.b;
          s.merged.back().ib = i.ib;
        }
      }
      else
      {
        s.merged.push_back(i);
      }
    }
    visit(lo, hi, s.merged);
  }
}

// The pieces of [0, 2π] covered by exactly one of two unions: +1 where only
// `now` covers, -1 where only `before` does.
template <typename Visit>
void symmetricDifference(const std::vector<Interval>& before, const std::vector<Interval>& now, Visit visit)
{
  // Every end point of both lists in order, each flipping its list's state.
  std::size_t i = 0, j = 0;
  bool inBefore = false, inNow = false;
  double from = 0;
  int fromId = -1;
  while (i < 2 * before.size() || j < 2 * now.size())
  {
    const double bx = i < 2 * before.size() ? (i % 2 ? before[i / 2].b : before[i / 2].a) : 1e300;
    const double nx = j < 2 * now.size() ? (j % 2 ? now[j / 2].b : now[j / 2].a) : 1e300;
    const bool takeBefore = bx <= nx;
    const double x = takeBefore ? bx : nx;
    const int id = takeBefore ? (i % 2 ? before[i / 2].ib : before[i / 2].ia) : (j % 2 ? now[j / 2].ib : now[j / 2].ia);
    if (inBefore != inNow && x - from > 1e-12) visit(from, fromId, x, id, inNow ? 1 : -1);
    if (takeBefore)
    {
      inBefore = !inBefore;
      ++i;
    }
    else
    {
      inNow = !inNow;
      ++j;
    }
    from = x;
    fromId = id;
  }
}
}  // namespace

struct Rasterizer::Scratch
{
  std::vector<Band> bands;
  StripScratch strips;
  std::vector<Interval> previous;
  std::vector<double> cosines, sines;  // of the arcs' end angles, by id
};

Rasterizer::Rasterizer() : scratch_(new Scratch) {}
Rasterizer::~Rasterizer()
{
  delete scratch_;
}

Rasterizer::Scratch& Rasterizer::scratch()
{
  return *scratch_;
}

std::uint32_t premultipliedPixel(float r, float g, float b, float a)
{
  // As cairo turns a colour into 16-bit premultiplied channels, and the
  // surface keeps their high bytes.
  auto channel = [](double v) { return static_cast<std::uint32_t>(v * 65535.0 + 0.5) >> 8; };
  return channel(a) << 24 | channel(r * a) << 16 | channel(g * a) << 8 | channel(b * a);
}

namespace
{
// A hash of the numbers' bits in four independent lanes, so that long
// descriptions (a moving trace's, hashed at every drawing) cost little;
// kept coverage is matched by comparing whole descriptions, so the hash
// only has to spread them. Each lane turns by its own amount.
std::uint64_t hashOf(const double* v, std::size_t n, std::uint64_t seed = 0)
{
  constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
  std::uint64_t h[4] = {seed ^ n, k, 2 * k, 3 * k};
  const auto mix = [](std::uint64_t lane, double x, int turn) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    lane ^= bits;
    return (lane << turn | lane >> (64 - turn)) * k;
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
  {
    h[0] = mix(h[0], v[i], 23);
    h[1] = mix(h[1], v[i + 1], 29);
    h[2] = mix(h[2], v[i + 2], 31);
    h[3] = mix(h[3], v[i + 3], 37);
  }
  for (int j = 0; i < n; ++i, ++j) h[j] = mix(h[j], v[i], 23);
  std::uint64_t x = h[0] ^ (h[1] << 16 | h[1] >> 48) ^ (h[2] << 32 | h[2] >> 32) ^ (h[3] << 48 | h[3] >> 16);
  x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
  x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}
}  // namespace

void Rasterizer::begin(const Box& clip, const std::vector<double>* shape)
{
  clip_ = clip;
  edges_.clear();
  shape_ = shape;
  if (shape) shapeHash_ = hashOf(shape->data(), shape->size());
}

void Rasterizer::polygons(const Polylines& lines)
{
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    const std::uint32_t first = lines.starts[i], end = lines.starts[i + 1];
    if (end - first < 2) continue;
    for (std::uint32_t k = first; k + 1 < end; ++k) edge(lines.points[k], lines.points[k + 1]);
    edge(lines.points[end - 1], lines.points[first]);
  }
}

void Rasterizer::row(int y, float xa, float ya, float xb, float yb, float dir, int width)
{
  float* cells = cells_.data() + static_cast<std::size_t>(y) * stride_;
  const float d = dir * (yb - ya);
  const float xmin = std::min(xa, xb), xmax = std::max(xa, xb);
  const int k0 = static_cast<int>(xmin);
  const int k1 = std::min(static_cast<int>(xmax), width);
  rowMin_[y] = std::min(rowMin_[y], k0);
  rowMax_[y] = std::max(rowMax_[y], k1 + 1);
  if (k0 == k1)
  {
    const float inside = static_cast<float>(k0 + 1) - 0.5f * (xa + xb);
    cells[k0] += d * inside;
    cells[k0 + 1] += d * (1 - inside);
    return;
  }
  // The share of cell k to the right of the edge, averaged along it, is
  // (R(k + 1 - xmin) - R(k + 1 - xmax)) / (xmax - xmin) with R the ramp's
  // integral; each cell takes the growth of that share.
  const float scale = 1.0f / (xmax - xmin);
  float before = 0;
  for (int k = k0; k <= k1; ++k)
  {
    const float t = static_cast<float>(k + 1);
    const float share = (rampIntegral(t - xmin) - rampIntegral(t - xmax)) * scale;
    cells[k] += d * (share - before);
    before = share;
  }
  cells[k1 + 1] += d * (1 - before);
}

void Rasterizer::accumulate(const Edge& e, int width, int height)
{
  float x0 = e.x0 - static_cast<float>(left_), y0 = e.y0 - static_cast<float>(top_);
  float x1 = e.x1 - static_cast<float>(left_), y1 = e.y1 - static_cast<float>(top_);
  float dir = 1;
  if (y0 > y1)
  {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1;
  }
  if (y1 <= 0 || y0 >= static_cast<float>(height)) return;
  const float w = static_cast<float>(width);
  if (x0 >= w && x1 >= w) return;  // only cells past the right edge change
  const float dxdy = (x1 - x0) / (y1 - y0);

  // Rows of the part between ya and yb. A part left of the box covers
  // every pixel to its right, as if it ran down the box's left side; a part
  // right of it changes no pixel.
  auto rows = [&](float ya, float yb) {
    const float xm = x0 + (0.5f * (ya + yb) - y0) * dxdy;
    if (xm >= w) return;
    const bool atLeft = xm <= 0;
    // Clamped before conversion: a far-off or NaN end has no int.
    const float rowsEnd = static_cast<float>(height);
    const int first = static_cast<int>(std::floor(std::min(rowsEnd, std::max(0.0f, ya))));
    const int last = static_cast<int>(std::ceil(std::max(0.0f, std::min(rowsEnd, yb))));
    for (int y = first; y < last; ++y)
    {
      const float top = std::max(ya, static_cast<float>(y));
      const float bottom = std::min(yb, static_cast<float>(y + 1));
      if (!(bottom > top)) continue;
      const float xt = atLeft ? 0.0f : std::clamp(x0 + (top - y0) * dxdy, 0.0f, w);
      const float xb = atLeft ? 0.0f : std::clamp(x0 + (bottom - y0) * dxdy, 0.0f, w);
      row(y, xt, top, xb, bottom, dir, width);
    }
  };

  // Split where the edge crosses the box's sides.
  float cuts[2];
  int n = 0;
  for (float side : {0.0f, w})
    if ((x0 < side) != (x1 < side) && x0 != x1)
    {
      const float yc = y0 + (side - x0) * (y1 - y0) / (x1 - x0);
      if (yc > y0 && yc < y1) cuts[n++] = yc;
    }
  if (n == 2 && cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  float from = y0;
  for (int i = 0; i < n; ++i)
  {
    rows(from, cuts[i]);
    from = cuts[i];
  }
  rows(from, y1);
}

namespace
{
// A run of pixels at one coverage: the colour set where it covers an opaque
// colour whole, else put over what is there.
void blendRun(std::uint32_t* p, int n, std::uint32_t mask, std::uint32_t color)
{
  if (mask == 255u && (color >> 24) == 255u)
  {
    fillPixels(p, n, color);
    return;
  }
  const std::uint32_t src = mask == 255u ? color : scaleChannels(color, mask);
  if (n == 1)
    *p = over(src, *p);
  else
    overPixels(p, n, src, 255u - (src >> 24));
}

// The colour put over pixels of their own coverage each, with blendRun's
// arithmetic (a coverage of 0 keeps the pixel, 255 with an opaque colour
// sets it), four at a time. Made once a shape, so that the spans, mostly
// one to three pixels, cost little each.
class MaskedBlend
{
 public:
  explicit MaskedBlend(std::uint32_t color) : color_(color)
  {
#if defined(__SSE2__)
    color16_ = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color)), _mm_setzero_si128());
#endif
  }

  // n pixels from p on; the `room` pixels from p (n or more) are the row's,
  // and where four fit, pixels past n are written back as they were. Masks
  // are read up to the next multiple of four.
  void operator()(std::uint32_t* p, const std::uint8_t* masks, int n, int room) const
  {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(0xff);
    auto scale = [&](__m128i x, __m128i k) {
      const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, k), half);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    auto keepOf = [&](__m128i src) {
      return _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, 0xff), 0xff));
    };
    for (; i < n && i + 4 <= room; i += 4)
    {
      std::uint32_t four;
      std::memcpy(&four, masks + i, sizeof four);
      if (n - i < 4) four &= 0xffffffffu >> (8 * (4 - (n - i)));
      if (four == 0) continue;
      const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
      const __m128i m = _mm_unpacklo_epi16(m16, m16);
      const __m128i srcLo = scale(color16_, _mm_unpacklo_epi32(m, m));
      const __m128i srcHi = scale(color16_, _mm_unpackhi_epi32(m, m));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i keptLo = scale(_mm_unpacklo_epi8(d, zero), keepOf(srcLo));
      const __m128i keptHi = scale(_mm_unpackhi_epi8(d, zero), keepOf(srcHi));
      // Added as whole words, as over() adds them.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                       _mm_add_epi32(_mm_packus_epi16(srcLo, srcHi), _mm_packus_epi16(keptLo, keptHi)));
    }
#endif
    for (; i < n; ++i)
      if (masks[i]) p[i] = over(scaleChannels(color_, masks[i]), p[i]);
  }

 private:
  std::uint32_t color_;
#if defined(__SSE2__)
  __m128i color16_;
#endif
};

// Memory the kept coverage may take; the least recently drawn goes first.
constexpr std::size_t kCoverageBudget = std::size_t{24} << 20;
// Shapes seen once are remembered by key only, each key in one of this many
// sets of kSeenWays places, the most recent first: a shape whose place
// others took waits a drawing longer. With a place each, two shapes of one
// place drawn in turn would never be kept.
constexpr std::size_t kSeenSets = 4096;
constexpr std::size_t kSeenWays = 4;
}  // namespace

bool Rasterizer::compositeKept(const PixelTarget& target, std::uint32_t color, Box& touched)
{
  if (!shape_ || !target.data) return false;
  Coverage* c = findCoverage(coverageKey(target));
  if (!c || c->width != target.width || c->height != target.height || c->clip.x0 != clip_.x0 ||
      c->clip.y0 != clip_.y0 || c->clip.x1 != clip_.x1 || c->clip.y1 != clip_.y1 || c->shape != *shape_)
    return false;
  c->lastUse = ++uses_;
  const MaskedBlend blendMasked(color);
  const int roomEnd = std::min(target.width, writeX1_);
  for (const Run& r : c->runs)
  {
    if (r.y < writeY0_ || r.y >= writeY1_) continue;
    const int a = std::max<int>(r.x, writeX0_), b = std::min(r.x + r.n, writeX1_);
    if (a >= b) continue;
    auto* p = reinterpret_cast<std::uint32_t*>(target.data + static_cast<std::ptrdiff_t>(r.y) * target.stride) + a;
    if (r.mask)
      blendRun(p, b - a, r.mask, color);
    else
      blendMasked(p, c->masks.data() + r.masks + (a - r.x), b - a, roomEnd - a);
  }
  touched = written(c->touched);
  return true;
}

void Rasterizer::setWriteBox(int x0, int y0, int x1, int y1)
{
  writeX0_ = x0;
  writeY0_ = y0;
  writeX1_ = x1;
  writeY1_ = y1;
}

Box Rasterizer::written(const Box& touched) const
{
  const Box b{std::max(touched.x0, double(writeX0_)), std::max(touched.y0, double(writeY0_)),
              std::min(touched.x1, double(writeX1_)), std::min(touched.y1, double(writeY1_))};
  return b.empty() ? Box{} : b;
}

Box Rasterizer::composite(const PixelTarget& target, std::uint32_t color)
{
  Box touched;
  if (!edges_.empty() && target.data)
  {
    if (!shape_)
    {
      touched = written(sweep(target, color, false));
    }
    else
    {
      // Coverage is kept from a shape's second drawing on, so that shapes
      // drawn once (a moving trace) cost no memory.
      const std::uint64_t key = coverageKey(target);
      if (seen_.empty()) seen_.assign(kSeenSets * kSeenWays, 0);
      std::uint64_t* set = seen_.data() + key % kSeenSets * kSeenWays;
      if (std::find(set, set + kSeenWays, key) != set + kSeenWays)
      {
        const Box all = sweep(target, color, true);
        keepCoverage(key, target, all);
        touched = written(all);
      }
      else
      {
        std::copy_backward(set, set + kSeenWays - 1, set + kSeenWays);
        set[0] = key;
        touched = written(sweep(target, color, false));
      }
    }
  }
  edges_.clear();
  shape_ = nullptr;
  return touched;
}

std::uint64_t Rasterizer::coverageKey(const PixelTarget& target) const
{
  const double frame[] = {clip_.x0, clip_.y0, clip_.x1, clip_.y1, double(target.width), double(target.height)};
  return hashOf(frame, std::size(frame), shapeHash_);
}

Rasterizer::Coverage* Rasterizer::findCoverage(std::uint64_t key)
{
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = key & mask;; i = (i + 1) & mask)
  {
    const Slot& slot = slots_[i];
    if (slot.index == 0) return nullptr;
    if (slot.key == key) return &coverages_[slot.index - 1];
  }
}

void Rasterizer::indexCoverages()
{
  std::size_t size = 64;
  while (size < 2 * coverages_.size() + 2) size *= 2;
  slots_.assign(size, Slot{});
  for (std::size_t k = 0; k < coverages_.size(); ++k)
  {
    std::size_t i = coverages_[k].key & (size - 1);
    while (slots_[i].index != 0) i = (i + 1) & (size - 1);
    slots_[i] = {coverages_[k].key, static_cast<std::uint32_t>(k + 1)};
  }
}

void Rasterizer::keepCoverage(std::uint64_t key, const PixelTarget& target, const Box& touched)
{
  const auto bytesOf = [](const Coverage& c) {
    return c.shape.size() * sizeof(double) + c.runs.size() * (sizeof(Run) + sizeof(std::uint32_t)) + c.masks.size() +
           sizeof(Coverage);
  };
  recordedMasks_.insert(recordedMasks_.end(), 3, 0);  // read four at a time
  Coverage c{key, *shape_, clip_, target.width, target.height, recordedRuns_, recordedMasks_, touched, ++uses_};
  const std::size_t bytes = bytesOf(c);
  if (bytes > kCoverageBudget / 4) return;
  if (Coverage* old = findCoverage(key))
  {
    coverageBytes_ += bytes - bytesOf(*old);
    *old = std::move(c);
    return;
  }
  if (coverageBytes_ + bytes > kCoverageBudget)
  {
    // Down to three quarters of the budget, the least recently drawn first.
    std::sort(coverages_.begin(), coverages_.end(),
              [](const Coverage& x, const Coverage& y) { return x.lastUse > y.lastUse; });
    while (!coverages_.empty() && coverageBytes_ + bytes > kCoverageBudget / 4 * 3)
    {
      coverageBytes_ -= bytesOf(coverages_.back());
      coverages_.pop_back();
    }
    indexCoverages();
  }
  coverageBytes_ += bytes;
  coverages_.push_back(std::move(c));
  if (2 * coverages_.size() + 2 > slots_.size())
  {
    indexCoverages();
    return;
  }
  std::size_t i = key & (slots_.size() - 1);
  while (slots_[i].index != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {key, static_cast<std::uint32_t>(coverages_.size())};
}

Box Rasterizer::sweep(const PixelTarget& target, std::uint32_t color, bool record)
{
  recordedRuns_.clear();
  recordedMasks_.clear();
  float minX = edges_[0].x0, maxX = minX, minY = edges_[0].y0, maxY = minY;
  for (const Edge& e : edges_)
  {
    minX = std::min({minX, e.x0, e.x1});
    maxX = std::max({maxX, e.x0, e.x1});
    minY = std::min({minY, e.y0, e.y1});
    maxY = std::max({maxY, e.y0, e.y1});
  }
  constexpr int kFar = 1000000;
  const int x0 =
      std::max({clampedInt(std::floor(clip_.x0), -kFar, kFar), 0, clampedInt(std::floor(minX), -kFar, kFar)});
  const int y0 =
      std::max({clampedInt(std::floor(clip_.y0), -kFar, kFar), 0, clampedInt(std::floor(minY), -kFar, kFar)});
  const int x1 =
      std::min({clampedInt(std::ceil(clip_.x1), -kFar, kFar), target.width, clampedInt(std::ceil(maxX), -kFar, kFar)});
  const int y1 =
      std::min({clampedInt(std::ceil(clip_.y1), -kFar, kFar), target.height, clampedInt(std::ceil(maxY), -kFar, kFar)});
  const int width = x1 - x0, height = y1 - y0;
  if (width <= 0 || height <= 0) return {};
  // The write box limits the blends alone; a shape drawn for keeping is
  // swept whole.
  const bool writesNone = writeX0_ >= x1 || writeX1_ <= x0 || writeY0_ >= y1 || writeY1_ <= y0;
  if (writesNone && !record) return {};

  left_ = x0;
  top_ = y0;
  stride_ = width + 2;
  // Cells are kept zero between shapes: the sweep clears what it read.
  if (cells_.size() < static_cast<std::size_t>(stride_) * height)
    cells_.resize(static_cast<std::size_t>(stride_) * height, 0.0f);
  rowMin_.assign(static_cast<std::size_t>(height), INT_MAX);
  rowMax_.assign(static_cast<std::size_t>(height), -1);
  if (rowMasks_.size() < static_cast<std::size_t>(width) + 3) rowMasks_.resize(static_cast<std::size_t>(width) + 3);
  for (const Edge& e : edges_) accumulate(e, width, height);

  // The clip's fractional edges.
  const float firstColumn = static_cast<float>(overlap(x0, x0 + 1, clip_.x0, clip_.x1));
  const float lastColumn = static_cast<float>(overlap(x1 - 1, x1, clip_.x0, clip_.x1));
  Box touched{double(x1), double(y1), double(x0), double(y0)};
  const MaskedBlend blendMasked(color);
  for (int y = 0; y < height; ++y)
  {
    if (rowMax_[y] < rowMin_[y]) continue;
    float* cells = cells_.data() + static_cast<std::size_t>(y) * stride_;
    const int from = rowMin_[y], to = std::min(rowMax_[y], width - 1);
    const float rowWeight = static_cast<float>(overlap(y0 + y, y0 + y + 1, clip_.y0, clip_.y1));
    auto* pixels =
        reinterpret_cast<std::uint32_t*>(target.data + static_cast<std::ptrdiff_t>(y0 + y) * target.stride) + x0;
    auto maskOf = [&](float sum, float columnWeight) {
      return static_cast<std::uint32_t>(std::min(std::fabs(sum), 1.0f) * rowWeight * columnWeight * 255.0f + 0.5f);
    };
    const auto ry = static_cast<std::uint16_t>(y0 + y);
    // The columns this row may write, and how far blends of four may reach.
    const bool rowWritten = !writesNone && y0 + y >= writeY0_ && y0 + y < writeY1_;
    if (!rowWritten && !record)
    {
      std::fill(cells + rowMin_[y], cells + rowMax_[y] + 1, 0.0f);
      continue;
    }
    const int writeFrom = rowWritten ? std::clamp(writeX0_, x0, x1) - x0 : 0;
    const int writeTo = rowWritten ? std::clamp(writeX1_, x0, x1) - x0 : 0;
    const int roomEnd = std::min(target.width, writeX1_) - x0;
    int first = width, last = -1;
    // Edge pixels and short runs gather into one span of per-pixel
    // coverage, blended at once; long runs of one coverage go alone.
    std::uint8_t* masks = rowMasks_.data();
    int spanX = -1, spanEnd = 0;  // spanEnd: past the span's last covered pixel
    const auto flush = [&] {
      if (spanX < 0) return;
      const int a = std::max(spanX, writeFrom), b = std::min(spanEnd, writeTo);
      if (a < b) blendMasked(pixels + a, masks + a, b - a, roomEnd - a);
      if (record)
      {
        recordedRuns_.push_back({ry, static_cast<std::uint16_t>(x0 + spanX),
                                 static_cast<std::uint16_t>(spanEnd - spanX), 0,
                                 static_cast<std::uint32_t>(recordedMasks_.size())});
        recordedMasks_.insert(recordedMasks_.end(), masks + spanX, masks + spanEnd);
      }
      spanX = -1;
    };
    const auto gather = [&](int x, int n, std::uint32_t mask) {
      if (!mask && spanX < 0) return;
      if (spanX < 0) spanX = x;
      for (int i = x; i < x + n; ++i) masks[i] = static_cast<std::uint8_t>(mask);
      if (!mask) return;
      spanEnd = x + n;
      first = std::min(first, x);
      last = x + n - 1;
    };
    const auto run = [&](int x, int n, std::uint32_t mask) {
      flush();
      if (!mask) return;
      const int a = std::max(x, writeFrom), b = std::min(x + n, writeTo);
      if (a < b) blendRun(pixels + a, b - a, mask, color);
      first = std::min(first, x);
      last = x + n - 1;
      if (!record) return;
      const auto rx = static_cast<std::uint16_t>(x0 + x);
      Run* prev = recordedRuns_.empty() ? nullptr : &recordedRuns_.back();
      if (prev && prev->y == ry && prev->mask == mask && prev->x + prev->n == rx)
        prev->n = static_cast<std::uint16_t>(prev->n + n);
      else
        recordedRuns_.push_back({ry, rx, static_cast<std::uint16_t>(n), static_cast<std::uint8_t>(mask), 0});
    };
    float sum = 0;
    for (int x = from; x < width;)
    {
      if (x <= to)
      {
        sum += cells[x];
        cells[x] = 0;
      }
      gather(x, 1, maskOf(sum, x == 0 ? firstColumn : x == width - 1 ? lastColumn : 1.0f));
      ++x;
      // The cells no edge touched keep the coverage; past `to` none did.
      int end = nextTouched(cells, x, to);
      if (end > to) end = width;
      if (end == x) continue;
      const int inner = std::min(end, width - 1);
      if (inner > x)
      {
        // Runs shorter than overPixels' four are blended pixel by pixel
        // there too.
        if (inner - x < 4)
          gather(x, inner - x, maskOf(sum, 1.0f));
        else
          run(x, inner - x, maskOf(sum, 1.0f));
      }
      x = inner;
    }
    flush();
    std::fill(cells + to + 1, cells + rowMax_[y] + 1, 0.0f);
    if (last < first) continue;
    touched.x0 = std::min<double>(touched.x0, x0 + first);
    touched.x1 = std::max<double>(touched.x1, x0 + last + 1);
    touched.y0 = std::min<double>(touched.y0, y0 + y);
    touched.y1 = std::max<double>(touched.y1, y0 + y + 1);
  }
  return touched.empty() ? Box{} : touched;
}

namespace
{
Point sub(Point a, Point b)
{
  return {a.x - b.x, a.y - b.y};
}
Point add(Point a, Point b)
{
  return {a.x + b.x, a.y + b.y};
}
Point scaled(Point a, double s)
{
  return {a.x * s, a.y * s};
}

// The outline of one polyline's stroke as a chain of points, emitted as
// closed polygons.
class OutlineWriter
{
 public:
  OutlineWriter(const StrokeStyle& style, Rasterizer& out) : style_(style), out_(out) {}

  void polyline(const Point* p, std::size_t n, bool closed)
  {
    if (closed && n > 2 && std::fabs(p[n - 1].x - p[0].x) < 1e-9 && std::fabs(p[n - 1].y - p[0].y) < 1e-9) --n;
    if (n == 1 || (n == 2 && closed))
    {
      if (n == 1)
        dot(p[0]);
      else
        open(p, n);
      return;
    }
    if (n < 2) return;
    if (closed)
    {
      loop(p, n, 1);
      loop(p, n, -1);
    }
    else
    {
      open(p, n);
    }
  }

 private:
  static Point unitNormal(Point a, Point b)
  {
    const Point d = sub(b, a);
    const double l = std::hypot(d.x, d.y);
    return l > 0 ? Point{-d.y / l, d.x / l} : Point{0, 0};
  }

  void point(Point p)
  {
    if (havePoint_)
      out_.edge(last_, p);
    else
      first_ = p;
    last_ = p;
    havePoint_ = true;
  }
  void closeChain()
  {
    if (havePoint_) out_.edge(last_, first_);
    havePoint_ = false;
  }

  // A square cap on a lone point: cairo draws it axis-aligned.
  void dot(Point p)
  {
    if (style_.cap != 2 /* NVG_SQUARE */) return;
    const double h = style_.halfWidth;
    point({p.x - h, p.y - h});
    point({p.x + h, p.y - h});
    point({p.x + h, p.y + h});
    point({p.x - h, p.y + h});
    closeChain();
  }

  // The join at vertex v on the side the normals point to: na of the
  // segment before v, nb of the one after, both to the same side of the
  // direction of travel.
  void join(Point v, Point na, Point nb)
  {
    const double h = style_.halfWidth;
    const Point a = add(v, scaled(na, h)), b = add(v, scaled(nb, h));
    const double turn = na.x * nb.y - na.y * nb.x;  // > 0: bends towards the normals' side
    if (turn > 0 || std::fabs(turn) < 1e-12)
    {
      // Inner side (or straight on): through the vertex.
      point(a);
      if (std::fabs(turn) >= 1e-12) point(v);
      point(b);
      return;
    }
    point(a);
    const double cosine = na.x * nb.x + na.y * nb.y;
    if (style_.join != 3 /* NVG_BEVEL */ && 2.0 / (1 + cosine) <= style_.miterLimit * style_.miterLimit)
      point(add(v, scaled(add(na, nb), h / (1 + cosine))));
    point(b);
  }

  void open(const Point* p, std::size_t n)
  {
    const double h = style_.halfWidth;
    const bool square = style_.cap == 2;
    Point n0 = unitNormal(p[0], p[1]);
    Point d0{n0.y, -n0.x};
    const Point start = square ? sub(p[0], scaled(d0, h)) : p[0];
    point(add(start, scaled(n0, h)));
    Point prev = n0;
    for (std::size_t i = 1; i + 1 < n; ++i)
    {
      const Point next = unitNormal(p[i], p[i + 1]);
      join(p[i], prev, next);
      prev = next;
    }
    Point dn{prev.y, -prev.x};
    const Point end = square ? add(p[n - 1], scaled(dn, h)) : p[n - 1];
    point(add(end, scaled(prev, h)));
    point(sub(end, scaled(prev, h)));
    for (std::size_t i = n - 1; i-- > 1;)
    {
      // Back along the other side: the normals of the way back.
      const Point before = unitNormal(p[i - 1], p[i]);
      join(p[i], scaled(prev, -1), scaled(before, -1));
      prev = before;
    }
    point(sub(start, scaled(n0, h)));
    closeChain();
  }

  // One side of a closed polyline, all the way round.
  void loop(const Point* p, std::size_t n, double side)
  {
    for (std::size_t k = 0; k < n; ++k)
    {
      const std::size_t i = side > 0 ? k : n - 1 - k;
      const Point a = p[(i + n - 1) % n], v = p[i], b = p[(i + 1) % n];
      Point na = unitNormal(a, v), nb = unitNormal(v, b);
      if (side < 0)
      {
        // Travelling backwards: the path's right side is now on the left.
        std::swap(na, nb);
        na = scaled(na, -1);
        nb = scaled(nb, -1);
      }
      join(v, na, nb);
    }
    closeChain();
  }

  const StrokeStyle& style_;
  Rasterizer& out_;
  Point first_, last_;
  bool havePoint_{false};
};

// The sub-path's only segment that is not a line of length zero, or null;
// start is where that segment begins.
const Segment* onlySegment(const Path& path, const SubPath& sp, Point& start)
{
  if (sp.closed) return nullptr;
  const Segment* found = nullptr;
  Point from = sp.start;
  const Segment* s = path.segments(sp);
  for (std::uint32_t i = 0; i < sp.count; ++i)
  {
    const bool empty = s[i].kind == SegmentKind::line && std::fabs(s[i].to.x - from.x) < kSame &&
                       std::fabs(s[i].to.y - from.y) < kSame;
    if (!empty)
    {
      if (found) return nullptr;
      found = &s[i];
      start = from;
    }
    from = s[i].to;
  }
  return found;
}
}  // namespace

void strokeOutlines(const Polylines& lines, const StrokeStyle& style, Rasterizer& out)
{
  OutlineWriter writer(style, out);
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    const std::uint32_t first = lines.starts[i], end = lines.starts[i + 1];
    if (end > first) writer.polyline(lines.points.data() + first, end - first, lines.closed[i]);
  }
}

bool strokeConcentricArcs(const Path& path, double halfWidth, Rasterizer& out)
{
  Rasterizer::Scratch& s = out.scratch();
  s.bands.clear();
  s.cosines.clear();
  s.sines.clear();
  // Ids 0 and 1: the angles 0 and 2π, where a span that wraps is split.
  s.cosines.insert(s.cosines.end(), {1.0, 1.0});
  s.sines.insert(s.sines.end(), {0.0, 0.0});
  Point centre;
  for (const SubPath& sp : path.subPaths())
  {
    Point start;
    const Segment* arc = onlySegment(path, sp, start);
    if (!arc || arc->kind != SegmentKind::arc || arc->radius < halfWidth) return false;
    if (s.bands.empty())
      centre = arc->c1;
    else if (std::fabs(arc->c1.x - centre.x) > kSame || std::fabs(arc->c1.y - centre.y) > kSame)
      return false;
    const double lo = arc->radius - halfWidth, hi = arc->radius + halfWidth;
    const double length = std::fabs(arc->sweep);
    if (length >= kTwoPi - 1e-9)
    {
      s.bands.push_back({lo, hi, {0, kTwoPi, 0, 1}});
      continue;
    }
    // The sines and cosines of the ends from the end points themselves, so
    // that the outline meets them exactly.
    const bool clockwise = arc->sweep >= 0;
    const Point first = clockwise ? start : arc->to, last = clockwise ? arc->to : start;
    const int ia = static_cast<int>(s.cosines.size());
    const double unit = 1 / arc->radius;
    s.cosines.push_back((first.x - centre.x) * unit);
    s.sines.push_back((first.y - centre.y) * unit);
    s.cosines.push_back((last.x - centre.x) * unit);
    s.sines.push_back((last.y - centre.y) * unit);
    double a = clockwise ? arc->startAngle : arc->startAngle + arc->sweep;
    a -= kTwoPi * std::floor(a / kTwoPi);
    const double b = a + length;
    if (b <= kTwoPi)
    {
      s.bands.push_back({lo, hi, {a, b, ia, ia + 1}});
    }
    else
    {
      s.bands.push_back({lo, hi, {a, kTwoPi, ia, 1}});
      s.bands.push_back({lo, hi, {0, b - kTwoPi, 0, ia + 1}});
    }
  }
  if (s.bands.empty()) return false;

  auto at = [&](double r, int id) { return Point{centre.x + r * s.cosines[id], centre.y + r * s.sines[id]}; };
  // An arc at radius r from angle a (end point id ia) to b, clockwise when
  // sign > 0: chords turned step by step, ending exactly on the end point
  // the radial edges use.
  auto arc = [&](double r, double maxStep, double a, int ia, double b, int ib, int sign) {
    if (sign < 0)
    {
      std::swap(a, b);
      std::swap(ia, ib);
    }
    const double sweep = b - a;
    const int n = clampedInt(std::ceil(std::fabs(sweep) / maxStep), 1, 1024);
    Point from = at(r, ia);
    if (n > 1)
    {
      const double step = sweep / n, cs = std::cos(step), sn = std::sin(step);
      double dx = s.cosines[ia] * r, dy = s.sines[ia] * r;
      for (int i = 1; i < n; ++i)
      {
        const double nx = dx * cs - dy * sn;
        dy = dx * sn + dy * cs;
        dx = nx;
        const Point p{centre.x + dx, centre.y + dy};
        out.edge(from, p);
        from = p;
      }
    }
    out.edge(from, at(r, ib));
  };
  auto boundary = [&](double r, const std::vector<Interval>& below, const std::vector<Interval>& above) {
    const double maxStep = chordAngle(r, kArcTolerance);
    symmetricDifference(below, above, [&](double a, int ia, double b, int ib, int sign) {
      // Ids stand for the angles: a span's ends at 0 or 2π use ids 0 and 1.
      arc(r, maxStep, a, ia < 0 ? 0 : ia, b, ib < 0 ? 1 : ib, sign);
    });
  };

  s.previous.clear();
  double top = 0;
  sweepStrips(s.bands, s.strips, [&](double lo, double hi, const std::vector<Interval>& spans) {
    boundary(lo, s.previous, spans);
    // Radial sides, inwards at the start of each span and outwards at its
    // end; none where a span meets its neighbour across angle 0.
    const bool wraps = spans.size() > 1 && spans.front().a <= 0 && spans.back().b >= kTwoPi;
    for (std::size_t i = 0; i < spans.size(); ++i)
    {
      const Interval& v = spans[i];
      if (v.a <= 0 && v.b >= kTwoPi) continue;
      if (!(wraps && i == 0)) out.edge(at(hi, v.ia), at(lo, v.ia));
      if (!(wraps && i + 1 == spans.size())) out.edge(at(lo, v.ib), at(hi, v.ib));
    }
    s.previous = spans;
    top = hi;
  });
  boundary(top, s.previous, {});
  return true;
}

bool strokeAxisAlignedLines(const Path& path, double halfWidth, Rasterizer& out)
{
  Rasterizer::Scratch& s = out.scratch();
  s.bands.clear();
  for (const SubPath& sp : path.subPaths())
  {
    Point from;
    const Segment* line = onlySegment(path, sp, from);
    if (!line || line->kind != SegmentKind::line) return false;
    const Point to = line->to;
    if (from.y == to.y)
      s.bands.push_back(
          {from.y - halfWidth, from.y + halfWidth, {std::min(from.x, to.x), std::max(from.x, to.x), -1, -1}});
    else if (from.x == to.x)
      s.bands.push_back(
          {std::min(from.y, to.y), std::max(from.y, to.y), {from.x - halfWidth, from.x + halfWidth, -1, -1}});
    else
      return false;
  }
  if (s.bands.empty()) return false;
  // Horizontal sides add no area: only the vertical ones are drawn.
  sweepStrips(s.bands, s.strips, [&](double lo, double hi, const std::vector<Interval>& spans) {
    for (const Interval& v : spans)
    {
      out.edge({v.a, hi}, {v.a, lo});
      out.edge({v.b, lo}, {v.b, hi});
    }
  });
  return true;
}
}  // namespace vg
