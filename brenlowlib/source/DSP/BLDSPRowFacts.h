#pragma once

// The facts about rows of 64 samples that the shortcuts rest on, each said
// once, for every module, the voice lanes and the shortcut records. T is
// float for one voice or bl::Lanes for every voice at once; a fact holds
// for lanes when it holds in every lane.
//
// Constant: every sample has the bits of the first (+0 and -0 differ, a NaN
// has its own bits), so that work done once for the first sample gives what
// doing it for each would. Settled: fed its input, one step of a one-pole
// smoother gives its state's bits.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BLDSPLanes.h"
#include "BLDSPVectors.h"

namespace bl
{
// Whether a and b have the same bits.
template <typename T>
BL_LANE_INLINE bool sameBits(T a, T b)
{
  return !anyOf(floatBits(a) != floatBits(b));
}

// Whether the row is constant.
template <typename T>
BL_LANE_INLINE bool constantBits(const T* row)
{
  const IntOf<T> first = floatBits(row[0]);
  IntOf<T> differing = 0;
  // From sample 0, one flag over all samples, so that the loop vectorises
  // without a remainder.
  for (std::size_t i = 0; i < kFramesPerVector; ++i) differing = differing | (floatBits(row[i]) ^ first);
  return !anyOf(differing != IntOf<T>(0));
}

// Whether the row is constant at these bits.
inline bool constantAt(const float* row, std::uint32_t bits)
{
  return static_cast<std::uint32_t>(floatBits(row[0])) == bits && constantBits(row);
}

// Whether fed x, one step of the one-pole smoother y = a0 x + b1 y leaves
// its state's bits.
template <typename T>
BL_LANE_INLINE bool onePoleSettled(T a0, T b1, T state, T x)
{
  return sameBits(a0 * x + b1 * state, state);
}

// Not a shortcut's fact: whether every sample equals the first as numbers
// compare (+0 equals -0, a NaN equals nothing). Work that gives the same
// bits for equal numbers may be done once for such a row.
inline bool equalValues(const float* row)
{
  // One flag over all samples, so that the loop vectorises.
  int differs = 0;
  for (std::size_t k = 1; k < kFramesPerVector; ++k) differs |= row[k] != row[0] ? 1 : 0;
  return differs == 0;
}

// The input rows of a block that are constant, one bit per row. A module's
// parts take them from the caller, who may know them already, and work out
// once what such a row gives every sample.
class ConstantRows
{
 public:
  // The constant ones among the rows of in named by the bits of rows.
  template <typename Block>
  static ConstantRows of(const Block& in, std::uint32_t rows)
  {
    ConstantRows constant;
    for (std::size_t r = 0; r < Block::kRows; ++r)
      if ((rows >> r & 1u) != 0 && constantBits(in.row(r))) constant.add(r);
    return constant;
  }
  void add(std::size_t row) { bits_ |= 1u << row; }
  bool has(std::size_t row) const { return (bits_ >> row & 1u) != 0; }

 private:
  std::uint32_t bits_{0};
};

// The 64 samples of out set to value, eight stores a loop step: a lane
// value's 64 stores would otherwise take a loop step each.
template <typename T>
BL_LANE_INLINE void fillRow(T* out, T value)
{
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kFramesPerVector; ++i) out[i] = value;
}

// Sample i of out is at(i) for i from 0 to 63; for a constant row
// (constant), at(0) throughout, which the others would repeat.
template <typename T, typename F>
BL_LANE_INLINE void formRowOnce(T* out, bool constant, F&& at)
{
  if (constant)
  {
    fillRow(out, at(0));
    return;
  }
  for (std::size_t i = 0; i < kFramesPerVector; ++i) out[i] = at(i);
}
}  // namespace bl
