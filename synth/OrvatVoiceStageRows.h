#pragma once

// What the stage files of VoiceEngine share (OrvatVoiceSources.cpp,
// OrvatVoiceChain.cpp, OrvatVoicePlacement.cpp): the helpers their stages
// form rows with, the engine's members that each of them calls, and the
// AVX2 build of a step. Inline, so that each file's AVX2 steps take them in
// whole. Included by those files alone. Audio thread; nothing here
// allocates.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <xmmintrin.h>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRowFacts.h"
#include "BLNumbers.h"
#include "OrvatVoiceEngine.h"

namespace orvat
{
namespace stage_rows
{
inline constexpr std::size_t kN = bl::kFramesPerVector;
using Controls = bl::EventsToSignals::Voice;
using ScratchRow = bl::ScratchRow<>;

// What enters a smoother of the voice is limited to this, far beyond the
// clamps that every smoothed row meets later, so that an infinite or NaN cord
// sum cannot stick in the smoother's state.
inline constexpr float kSmoothedLimit = 10000.0f;

inline float smoothable(float x)
{
  return bl::limitFinite(x, -kSmoothedLimit, kSmoothedLimit, 0.0f);
}

// Rows never overlap: a copy of known size, which the compiler writes out
// in place of a call.
inline void copyRow(const float* from, float* to)
{
  std::memcpy(to, from, kN * sizeof(float));
}

// NaN gives the low end: a bad value from a cord lands somewhere harmless.
inline float clampf(float x, float lo, float hi)
{
  return bl::clampOrLow(x, lo, hi);
}

// 2^clamp(x, lo, hi) for each sample of a row; once for a row of equal
// values. Eight samples at a time in the lane type: its conversions are
// vector instructions with the scalar ones' results, which the compiler
// does not vectorise from the scalar form.
inline void exp2Row(const float* x, float lo, float hi, float* out)
{
  if (bl::equalValues(x))
  {
    std::fill(out, out + kN, bl::exp2Approx(clampf(x[0], lo, hi)));
    return;
  }
  using bl::Lanes;
  constexpr std::size_t kLaneWidth = bl::LaneTraits<Lanes>::kLanes;
  static_assert(kN % kLaneWidth == 0);
  for (std::size_t k = 0; k < kN; k += kLaneWidth)
    bl::exp2Approx(bl::clampOrLow(Lanes::load(x + k), lo, hi)).store(out + k);
}

// out[k] = f(k) for each sample. One row per loop keeps the loop's pointers
// few enough for the vectoriser's overlap checks.
template <typename F>
void formRow(float* out, F&& f)
{
  for (std::size_t k = 0; k < kN; ++k) out[k] = f(k);
}

struct RowRange
{
  float min;
  float max;
};

// The compiler does not turn a floating-point minimum over a loop into vector
// instructions on its own (NaN rules): four lanes at a time by hand, with the
// SSE instructions of every x86-64 processor. A NaN sample may or may not
// show, which meters and thresholds tolerate.
inline RowRange rangeOf(const float* row)
{
  __m128 lo = _mm_loadu_ps(row);
  __m128 hi = lo;
  for (std::size_t k = 4; k < kN; k += 4)
  {
    const __m128 x = _mm_loadu_ps(row + k);
    lo = _mm_min_ps(x, lo);
    hi = _mm_max_ps(x, hi);
  }
  alignas(16) float lows[4];
  alignas(16) float highs[4];
  _mm_store_ps(lows, lo);
  _mm_store_ps(highs, hi);
  RowRange r{lows[0], highs[0]};
  for (std::size_t j = 1; j < 4; ++j)
  {
    r.min = std::min(r.min, lows[j]);
    r.max = std::max(r.max, highs[j]);
  }
  return r;
}

// The one-pole smoother over a row, in place. A settled smoother fed a row
// of equal values gives its state throughout: then the loop is skipped, with
// the same result. Answers whether it was settled, its state unchanged.
inline bool smoothRow(OnePole& smoother, float* row)
{
  if (bl::equalValues(row) && settledAt(smoother, row[0]))
  {
    std::fill(row, row + kN, smoother.state);
    return true;
  }
  bl::onePoleLowpass(smoother.a0, smoother.b1, smoother.state, row, row);
  return false;
}

// The sum of the sources in the mask, one bit each.
inline void sumSources(const SourceRows& sources, std::uint32_t mask, float* out)
{
  std::fill(out, out + kN, 0.0f);
  for (std::size_t j = 0; j < static_cast<std::size_t>(kNumPatcherSources); ++j)
  {
    if (((mask >> j) & 1u) == 0) continue;
    const float* source = sources.row(j);
    for (std::size_t k = 0; k < kN; ++k) out[k] += source[k];
  }
}
}  // namespace stage_rows

template <std::size_t N>
void VoiceEngine::sumDestinations(VoiceDSP& voice, const std::array<PatchDestination, N>& destinations)
{
  static_assert(N <= kChainPatcherDests.size());
  for (std::size_t i = 0; i < N; ++i)
  {
    const auto d = static_cast<std::size_t>(destinations[i]);
    const std::uint32_t mask = in_.cordMasks[d];
    float* out = voice.destinationRows.write(d);
    const std::uint64_t bit = std::uint64_t{1} << d;
    if (mask == 0)
    {
      if (!voice.shortcuts.zeroRowUnchanged(bit, skipUnchanged_)) std::fill(out, out + stage_rows::kN, 0.0f);
      voice.shortcuts.noteZeroRow(bit);
      continue;
    }
    voice.shortcuts.noteJoinedRow(bit);
    const float* sum = nullptr;
    for (std::size_t earlier = 0; earlier < i && !sum; ++earlier)
      if (in_.cordMasks[static_cast<std::size_t>(destinations[earlier])] == mask) sum = cordSums_.row(earlier);
    if (!sum)
    {
      stage_rows::sumSources(voice.sourceRows, mask, cordSums_.row(i));
      sum = cordSums_.row(i);
    }
    const float* amount = rows_.amountRow(d);
    for (std::size_t k = 0; k < stage_rows::kN; ++k) out[k] = sum[k] * amount[k];
  }
}

inline void VoiceEngine::sumTrigger(const VoiceDSP& voice, PatchDestination destination, float* out) const
{
  ReadCheck::destination(static_cast<std::size_t>(destination));
  stage_rows::sumSources(voice.sourceRows, in_.cordMasks[static_cast<std::size_t>(destination)], out);
}

inline void VoiceEngine::meter(VoiceDSP& voice, int index, const float* row) const
{
  const stage_rows::RowRange r = stage_rows::rangeOf(row);
  voice.meterMin[static_cast<std::size_t>(index)] = r.min;
  voice.meterMax[static_cast<std::size_t>(index)] = r.max;
}

inline void VoiceEngine::meterValue(VoiceDSP& voice, int index, float value) const
{
  voice.meterMin[static_cast<std::size_t>(index)] = value;
  voice.meterMax[static_cast<std::size_t>(index)] = value;
}

inline void VoiceEngine::meterScaled(VoiceDSP& voice, int index, const float* row, float factor) const
{
  const stage_rows::RowRange r = stage_rows::rangeOf(row);
  voice.meterMin[static_cast<std::size_t>(index)] = r.min * factor;
  voice.meterMax[static_cast<std::size_t>(index)] = r.max * factor;
}

// The step's callees are inlined into the AVX2 body (flatten); those that
// stay calls run their baseline build, so no shared inline function is ever
// built for AVX2. AVX2 brings no FMA: each operation gives the baseline bits.
// Each stage file instantiates its own steps, whose bodies it holds.
template <auto kStep, typename... Args>
[[gnu::target("avx2"), gnu::flatten]] void VoiceEngine::inAVX2(Args&&... args)
{
  (this->*kStep)(std::forward<Args>(args)...);
}
}  // namespace orvat
