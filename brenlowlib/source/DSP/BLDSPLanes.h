#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

// The sample types the voice modules are written over: plain float for one
// voice, and bl::Lanes, eight voices side by side (lane v = voice v), for the
// bank that runs every voice at once. Module code uses only the operators and
// the free functions below, which mean the same for both, so one source gives
// the per-voice reference and the bank, with the same bits in every lane.
//
// With AVX2 the eight lanes are one 256-bit register; without it (the x86-64
// baseline, SSE2) they are two 128-bit halves whose operations the compiler
// interleaves, which hides the latency of per-sample recursions as well as one
// wide register does. Each build of the lane code lives in its own namespace
// (bl::lanes_sse2, bl::lanes_avx2), so that the two instruction sets never
// share a compiled function; a program runs the one the processor has.
//
// Minimum and maximum keep the scalar meaning x > y ? x : y and x < y ? x : y
// (NaN in x gives y), which is what the SSE instructions compute. Code built
// from this header must not be compiled with FMA contraction or fast math.

// Module code calls small functions on lanes in every sample; they must be
// inlined, since a call passes the lanes through memory.
#define BL_LANE_INLINE [[gnu::always_inline]] inline
// The same for a lambda, written after its parameter list.
#define BL_LANE_INLINE_LAMBDA __attribute__((always_inline))

namespace bl
{
// What a sample type offers besides arithmetic, for float. Comparisons give
// bool masks; every helper has a bl::Lanes overload of the same meaning.
inline float select(bool m, float a, float b)
{
  return m ? a : b;
}
inline std::int32_t select(bool m, std::int32_t a, std::int32_t b)
{
  return m ? a : b;
}
inline bool select(bool m, bool a, bool b)
{
  return m ? a : b;
}
inline float maxOf(float x, float y)
{
  return x > y ? x : y;
}
inline float minOf(float x, float y)
{
  return x < y ? x : y;
}
inline float absOf(float x)
{
  return std::fabs(x);
}
inline float sqrtOf(float x)
{
  return std::sqrt(x);
}
inline bool anyOf(bool m)
{
  return m;
}
inline bool allOf(bool m)
{
  return m;
}
// Truncation toward zero; out of range and NaN give INT32_MIN, as the
// processor's conversion does. Callers limit their values first.
inline std::int32_t truncToInt(float x)
{
  return _mm_cvtt_ss2si(_mm_set_ss(x));
}
// Rounding to the nearest integer, ties to even (the processor's rounding
// mode); out of range and NaN give INT32_MIN.
inline std::int32_t roundToInt(float x)
{
  return _mm_cvt_ss2si(_mm_set_ss(x));
}
inline float toFloat(std::int32_t i)
{
  return static_cast<float>(i);
}
inline std::int32_t floatBits(float x)
{
  std::int32_t i;
  std::memcpy(&i, &x, sizeof i);
  return i;
}
inline float bitsToFloat(std::int32_t i)
{
  float x;
  std::memcpy(&x, &i, sizeof x);
  return x;
}
inline std::int32_t shiftRightLogical(std::int32_t x, int n)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) >> n);
}
// Products and sums of 32-bit integers that wrap around.
inline std::int32_t wrappingMul(std::int32_t a, std::int32_t b)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t wrappingAdd(std::int32_t a, std::int32_t b)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrappingSub(std::int32_t a, std::int32_t b)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Integer and mask types that go with a sample type.
template <typename T>
struct LaneTraits
{
  using Int = std::int32_t;
  using Mask = bool;
  static constexpr int kLanes = 1;
};

template <typename T>
using IntOf = typename LaneTraits<T>::Int;
template <typename T>
using MaskOf = typename LaneTraits<T>::Mask;

#if defined(__AVX2__)
#define BL_LANES_NAMESPACE lanes_avx2
#else
#define BL_LANES_NAMESPACE lanes_sse2
#endif

namespace BL_LANES_NAMESPACE
{
#if defined(__AVX2__)
constexpr int kPartWidth = 8;
typedef float NativeFloats __attribute__((vector_size(32)));
typedef std::int32_t NativeInts __attribute__((vector_size(32)));
typedef std::uint32_t NativeUInts __attribute__((vector_size(32)));
#else
constexpr int kPartWidth = 4;
typedef float NativeFloats __attribute__((vector_size(16)));
typedef std::int32_t NativeInts __attribute__((vector_size(16)));
typedef std::uint32_t NativeUInts __attribute__((vector_size(16)));
#endif
constexpr int kLanes = 8;
constexpr int kParts = kLanes / kPartWidth;

BL_LANE_INLINE NativeFloats nativeMax(NativeFloats x, NativeFloats y)
{
#if defined(__AVX2__)
  return _mm256_max_ps(x, y);
#else
  return _mm_max_ps(x, y);
#endif
}
BL_LANE_INLINE NativeFloats nativeMin(NativeFloats x, NativeFloats y)
{
#if defined(__AVX2__)
  return _mm256_min_ps(x, y);
#else
  return _mm_min_ps(x, y);
#endif
}
BL_LANE_INLINE NativeInts nativeRound(NativeFloats x)
{
#if defined(__AVX2__)
  return reinterpret_cast<NativeInts>(_mm256_cvtps_epi32(x));
#else
  return reinterpret_cast<NativeInts>(_mm_cvtps_epi32(x));
#endif
}
BL_LANE_INLINE NativeFloats nativeSqrt(NativeFloats x)
{
#if defined(__AVX2__)
  return _mm256_sqrt_ps(x);
#else
  return _mm_sqrt_ps(x);
#endif
}

// Eight 32-bit integers; also the mask type (all bits set for true).
struct LaneInts
{
  NativeInts p[kParts];

  LaneInts() = default;
  // One value in every lane.
  LaneInts(std::int32_t x)  // NOLINT: a scalar broadcasts like a float does
  {
    for (int i = 0; i < kParts; ++i)
      for (int j = 0; j < kPartWidth; ++j) p[i][j] = x;
  }
  // A mask: all bits set in every lane for true, none for false.
  LaneInts(bool m) : LaneInts(m ? -1 : 0) {}  // NOLINT: as a bool converts for float
  std::int32_t get(int lane) const { return p[lane / kPartWidth][lane % kPartWidth]; }
  void set(int lane, std::int32_t x) { p[lane / kPartWidth][lane % kPartWidth] = x; }
};

#define BL_LANE_INT_OP(op)                                                  \
  BL_LANE_INLINE LaneInts operator op(const LaneInts& x, const LaneInts& y) \
  {                                                                         \
    LaneInts r;                                                             \
    for (int i = 0; i < kParts; ++i) r.p[i] = x.p[i] op y.p[i];             \
    return r;                                                               \
  }
BL_LANE_INT_OP(&)
BL_LANE_INT_OP(|)
BL_LANE_INT_OP(^)
BL_LANE_INT_OP(==)
BL_LANE_INT_OP(!=)
BL_LANE_INT_OP(<)
BL_LANE_INT_OP(>)
BL_LANE_INT_OP(>=)
BL_LANE_INT_OP(<=)
#undef BL_LANE_INT_OP

BL_LANE_INLINE LaneInts operator!(const LaneInts& m)
{
  LaneInts r;
  for (int i = 0; i < kParts; ++i) r.p[i] = ~m.p[i];
  return r;
}

// Wrapping 32-bit arithmetic, done on unsigned lanes.
#define BL_LANE_WRAPPING(name, op)                                                         \
  inline LaneInts name(const LaneInts& a, const LaneInts& b)                               \
  {                                                                                        \
    LaneInts r;                                                                            \
    for (int i = 0; i < kParts; ++i)                                                       \
      r.p[i] = reinterpret_cast<NativeInts>(reinterpret_cast<NativeUInts>(a.p[i])          \
                                                op reinterpret_cast<NativeUInts>(b.p[i])); \
    return r;                                                                              \
  }
BL_LANE_WRAPPING(wrappingMul, *)
BL_LANE_WRAPPING(wrappingAdd, +)
BL_LANE_WRAPPING(wrappingSub, -)
#undef BL_LANE_WRAPPING

BL_LANE_INLINE LaneInts shiftRightLogical(const LaneInts& x, int n)
{
  LaneInts r;
  for (int i = 0; i < kParts; ++i) r.p[i] = reinterpret_cast<NativeInts>(reinterpret_cast<NativeUInts>(x.p[i]) >> n);
  return r;
}

BL_LANE_INLINE bool anyOf(const LaneInts& m)
{
  NativeInts acc = m.p[0];
  for (int i = 1; i < kParts; ++i) acc |= m.p[i];
  for (int j = 0; j < kPartWidth; ++j)
    if (acc[j]) return true;
  return false;
}
BL_LANE_INLINE bool allOf(const LaneInts& m)
{
  NativeInts acc = m.p[0];
  for (int i = 1; i < kParts; ++i) acc &= m.p[i];
  for (int j = 0; j < kPartWidth; ++j)
    if (!acc[j]) return false;
  return true;
}
BL_LANE_INLINE LaneInts select(const LaneInts& m, const LaneInts& a, const LaneInts& b)
{
  LaneInts r;
  for (int i = 0; i < kParts; ++i) r.p[i] = (a.p[i] & m.p[i]) | (b.p[i] & ~m.p[i]);
  return r;
}

// Eight floats, lane v for voice v.
struct Lanes
{
  NativeFloats p[kParts];

  Lanes() = default;
  // One value in every lane.
  Lanes(float x)  // NOLINT: constants in module code broadcast implicitly
  {
    for (int i = 0; i < kParts; ++i)
      for (int j = 0; j < kPartWidth; ++j) p[i][j] = x;
  }
  float get(int lane) const { return p[lane / kPartWidth][lane % kPartWidth]; }
  void set(int lane, float x) { p[lane / kPartWidth][lane % kPartWidth] = x; }

  // Eight consecutive floats, lane 0 first.
  static Lanes load(const float* x)
  {
    Lanes r;
    std::memcpy(r.p, x, sizeof r.p);
    return r;
  }
  void store(float* x) const { std::memcpy(x, p, sizeof p); }

  Lanes& operator+=(const Lanes& y)
  {
    for (int i = 0; i < kParts; ++i) p[i] += y.p[i];
    return *this;
  }
  Lanes& operator-=(const Lanes& y)
  {
    for (int i = 0; i < kParts; ++i) p[i] -= y.p[i];
    return *this;
  }
  Lanes& operator*=(const Lanes& y)
  {
    for (int i = 0; i < kParts; ++i) p[i] *= y.p[i];
    return *this;
  }
};

// Arithmetic gives lanes, comparisons masks; a float operand is the same in
// every lane.
#define BL_LANE_FLOAT_OP(Result, op)                                \
  BL_LANE_INLINE Result operator op(const Lanes& x, const Lanes& y) \
  {                                                                 \
    Result r;                                                       \
    for (int i = 0; i < kParts; ++i) r.p[i] = x.p[i] op y.p[i];     \
    return r;                                                       \
  }                                                                 \
  BL_LANE_INLINE Result operator op(const Lanes& x, float y)        \
  {                                                                 \
    return x op Lanes(y);                                           \
  }                                                                 \
  BL_LANE_INLINE Result operator op(float x, const Lanes& y)        \
  {                                                                 \
    return Lanes(x) op y;                                           \
  }
BL_LANE_FLOAT_OP(Lanes, +)
BL_LANE_FLOAT_OP(Lanes, -)
BL_LANE_FLOAT_OP(Lanes, *)
BL_LANE_FLOAT_OP(Lanes, /)
BL_LANE_FLOAT_OP(LaneInts, <)
BL_LANE_FLOAT_OP(LaneInts, >)
BL_LANE_FLOAT_OP(LaneInts, <=)
BL_LANE_FLOAT_OP(LaneInts, >=)
BL_LANE_FLOAT_OP(LaneInts, ==)
BL_LANE_FLOAT_OP(LaneInts, !=)
#undef BL_LANE_FLOAT_OP

BL_LANE_INLINE Lanes operator-(const Lanes& x)
{
  Lanes r;
  for (int i = 0; i < kParts; ++i) r.p[i] = -x.p[i];
  return r;
}

BL_LANE_INLINE Lanes select(const LaneInts& m, const Lanes& a, const Lanes& b)
{
  Lanes r;
  for (int i = 0; i < kParts; ++i)
    r.p[i] = reinterpret_cast<NativeFloats>((reinterpret_cast<NativeInts>(a.p[i]) & m.p[i]) |
                                            (reinterpret_cast<NativeInts>(b.p[i]) & ~m.p[i]));
  return r;
}
BL_LANE_INLINE Lanes maxOf(const Lanes& x, const Lanes& y)
{
  Lanes r;
  for (int i = 0; i < kParts; ++i) r.p[i] = nativeMax(x.p[i], y.p[i]);
  return r;
}
BL_LANE_INLINE Lanes minOf(const Lanes& x, const Lanes& y)
{
  Lanes r;
  for (int i = 0; i < kParts; ++i) r.p[i] = nativeMin(x.p[i], y.p[i]);
  return r;
}
// Functions of one argument, part by part.
#define BL_LANE_UNARY(Result, name, Argument, expression) \
  BL_LANE_INLINE Result name(const Argument& x)           \
  {                                                       \
    Result r;                                             \
    for (int i = 0; i < kParts; ++i)                      \
    {                                                     \
      const auto part = x.p[i];                           \
      r.p[i] = expression;                                \
    }                                                     \
    return r;                                             \
  }
BL_LANE_UNARY(Lanes, absOf, Lanes, reinterpret_cast<NativeFloats>(reinterpret_cast<NativeInts>(part) & 0x7FFFFFFF))
BL_LANE_UNARY(Lanes, sqrtOf, Lanes, nativeSqrt(part))
BL_LANE_UNARY(LaneInts, truncToInt, Lanes, __builtin_convertvector(part, NativeInts))
BL_LANE_UNARY(LaneInts, roundToInt, Lanes, nativeRound(part))
BL_LANE_UNARY(Lanes, toFloat, LaneInts, __builtin_convertvector(part, NativeFloats))
BL_LANE_UNARY(LaneInts, floatBits, Lanes, reinterpret_cast<NativeInts>(part))
BL_LANE_UNARY(Lanes, bitsToFloat, LaneInts, reinterpret_cast<NativeFloats>(part))
#undef BL_LANE_UNARY

// 0, 1, ..., 7: each lane's own number.
BL_LANE_INLINE LaneInts laneNumbers()
{
  LaneInts r;
  for (int v = 0; v < kLanes; ++v) r.set(v, v);
  return r;
}

// x[index] of each lane's own array: lane v reads bases[v][index.get(v)].
BL_LANE_INLINE Lanes gatherEach(float* const* bases, const LaneInts& index)
{
  Lanes r;
  for (int v = 0; v < kLanes; ++v) r.set(v, bases[v][index.get(v)]);
  return r;
}
// One table for every lane: lane v reads table[index.get(v)]. Eight loads:
// on the processors measured, AVX2's gather instruction was slower.
BL_LANE_INLINE Lanes gather(const float* table, const LaneInts& index)
{
  Lanes r;
  for (int v = 0; v < kLanes; ++v) r.set(v, table[index.get(v)]);
  return r;
}
// A table of value pairs read at a per-lane offset in floats (twice the
// pair's number): lane v reads pairs[index.get(v) + 2 skip] into first and
// the float after it into second, one load for both; and a table of two
// pairs side by side, of which readQuad (AVX2) reads the four floats at
// quads[2 index.get(v)]. Indexes kept in memory load as scalars straight
// into addresses, cheaper than extracting them from a register; offsets so
// counted need no shift there.
struct PairTables
{
  PairTables(const float* pairTable, const float* quadTable) : pairs(pairTable), quads(quadTable) {}

  // Without AVX a quad's transposes cost more than reading its two pairs
  // apart; there is no readQuad there.
  static constexpr bool kQuadReads = kParts == 1;

  BL_LANE_INLINE void read(const LaneInts& index, Lanes& first, Lanes& second, std::int32_t skip = 0) const
  {
    // A vector aliases its elements: the lanes' indexes read in place.
    const std::int32_t* at = reinterpret_cast<const std::int32_t*>(index.p);
    const float* base = pairs + 2 * skip;
    // Lanes 4h .. 4h + 3: the pairs of lanes 4h and 4h + 1, of 4h + 2 and
    // 4h + 3.
    const auto pairsOf = [&](int v) {
      return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(base + at[v])),
                          reinterpret_cast<const __m64*>(base + at[v + 1]));
    };
#if defined(__AVX2__)
    const __m256 low = _mm256_set_m128(pairsOf(4), pairsOf(0));
    const __m256 high = _mm256_set_m128(pairsOf(6), pairsOf(2));
    first.p[0] = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    second.p[0] = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
#else
    for (int half = 0; half < 2; ++half)
    {
      const __m128 low = pairsOf(4 * half);
      const __m128 high = pairsOf(4 * half + 2);
      first.p[half] = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
      second.p[half] = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    }
#endif
  }

#if defined(__AVX2__)
  BL_LANE_INLINE void readQuad(const LaneInts& index, Lanes& a, Lanes& b, Lanes& c, Lanes& d) const
  {
    const std::int32_t* at = reinterpret_cast<const std::int32_t*>(index.p);
    const auto quadOf = [&](int v) { return _mm_loadu_ps(quads + 2 * static_cast<std::ptrdiff_t>(at[v])); };
    // Lanes v and v + 4 in one register, then a transpose in each half.
    __m256 r[4];
    for (int v = 0; v < 4; ++v) r[v] = _mm256_set_m128(quadOf(v + 4), quadOf(v));
    const __m256 ab01 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 ab23 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 cd01 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 cd23 = _mm256_unpackhi_ps(r[2], r[3]);
    a.p[0] = _mm256_shuffle_ps(ab01, ab23, _MM_SHUFFLE(1, 0, 1, 0));
    b.p[0] = _mm256_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 2, 3, 2));
    c.p[0] = _mm256_shuffle_ps(cd01, cd23, _MM_SHUFFLE(1, 0, 1, 0));
    d.p[0] = _mm256_shuffle_ps(cd01, cd23, _MM_SHUFFLE(3, 2, 3, 2));
  }
#endif

  const float* pairs;
  const float* quads;
};

// Lane v writes x.get(v) to bases[v][index.get(v)].
BL_LANE_INLINE void scatterEach(float* const* bases, const LaneInts& index, const Lanes& x)
{
  for (int v = 0; v < kLanes; ++v) bases[v][index.get(v)] = x.get(v);
}
// Transposes eight rows of 64 samples (row v for lane v) into 64 lane
// values, and back.
BL_LANE_INLINE void rowsToLanes(const float* const* rows, Lanes* out)
{
  for (int k = 0; k < 64; k += 4)
  {
    __m128 a[4], b[4];
    for (int v = 0; v < 4; ++v)
    {
      a[v] = _mm_loadu_ps(rows[v] + k);
      b[v] = _mm_loadu_ps(rows[v + 4] + k);
    }
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
    for (int j = 0; j < 4; ++j)
    {
#if defined(__AVX2__)
      out[k + j].p[0] = _mm256_set_m128(b[j], a[j]);
#else
      out[k + j].p[0] = a[j];
      out[k + j].p[1] = b[j];
#endif
    }
  }
}
BL_LANE_INLINE void lanesToRows(const Lanes* in, float* const* rows)
{
  for (int k = 0; k < 64; k += 4)
  {
    __m128 a[4], b[4];
    for (int j = 0; j < 4; ++j)
    {
#if defined(__AVX2__)
      a[j] = _mm256_castps256_ps128(in[k + j].p[0]);
      b[j] = _mm256_extractf128_ps(in[k + j].p[0], 1);
#else
      a[j] = in[k + j].p[0];
      b[j] = in[k + j].p[1];
#endif
    }
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
    for (int v = 0; v < 4; ++v)
    {
      _mm_storeu_ps(rows[v] + k, a[v]);
      _mm_storeu_ps(rows[v + 4] + k, b[v]);
    }
  }
}
}  // namespace BL_LANES_NAMESPACE

using BL_LANES_NAMESPACE::absOf;
using BL_LANES_NAMESPACE::allOf;
using BL_LANES_NAMESPACE::anyOf;
using BL_LANES_NAMESPACE::bitsToFloat;
using BL_LANES_NAMESPACE::floatBits;
using BL_LANES_NAMESPACE::gather;
using BL_LANES_NAMESPACE::gatherEach;
using BL_LANES_NAMESPACE::LaneInts;
using BL_LANES_NAMESPACE::laneNumbers;
using BL_LANES_NAMESPACE::Lanes;
using BL_LANES_NAMESPACE::maxOf;
using BL_LANES_NAMESPACE::minOf;
using BL_LANES_NAMESPACE::PairTables;
using BL_LANES_NAMESPACE::roundToInt;
using BL_LANES_NAMESPACE::scatterEach;
using BL_LANES_NAMESPACE::select;
using BL_LANES_NAMESPACE::shiftRightLogical;
using BL_LANES_NAMESPACE::sqrtOf;
using BL_LANES_NAMESPACE::toFloat;
using BL_LANES_NAMESPACE::truncToInt;
using BL_LANES_NAMESPACE::wrappingAdd;
using BL_LANES_NAMESPACE::wrappingMul;
using BL_LANES_NAMESPACE::wrappingSub;

template <>
struct LaneTraits<Lanes>
{
  using Int = LaneInts;
  using Mask = LaneInts;
  static constexpr int kLanes = BL_LANES_NAMESPACE::kLanes;
};

// x[index] for float sample types, so that module code can say the same for
// one voice and for eight.
BL_LANE_INLINE float gather(const float* table, std::int32_t index)
{
  return table[index];
}
// One voice's PairTables.
template <typename T>
struct PairTablesOf
{
  using type = PairTables;
};
template <>
struct PairTablesOf<float>
{
  struct type
  {
    type(const float* pairTable, const float* quadTable) : pairs(pairTable), quads(quadTable) {}
    static constexpr bool kQuadReads = true;
    BL_LANE_INLINE void read(std::int32_t index, float& first, float& second, std::int32_t skip = 0) const
    {
      first = pairs[index + 2 * skip];
      second = pairs[index + 2 * skip + 1];
    }
    BL_LANE_INLINE void readQuad(std::int32_t index, float& a, float& b, float& c, float& d) const
    {
      const float* q = quads + 2 * static_cast<std::ptrdiff_t>(index);
      a = q[0];
      b = q[1];
      c = q[2];
      d = q[3];
    }
    const float* pairs;
    const float* quads;
  };
};
}  // namespace bl
