#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BLDSPLanes.h"
#include "BLDSPVectors.h"

namespace orvat
{
// Whether every sample of a row has the bits of its first, in every lane.
template <typename T>
bool rowHolds(const T* row)
{
  const bl::IntOf<T> first = bl::floatBits(row[0]);
  bl::IntOf<T> differing = 0;
  // From sample 0, so that the loop has no remainder to vectorise around.
  for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) differing = differing | (bl::floatBits(row[i]) ^ first);
  return !bl::anyOf(differing != bl::IntOf<T>(0));
}

// The input rows of a block that hold one value throughout (rowHolds), one
// bit per row. A module's parts take them from the caller, who may know them
// already, and work out once what such a row gives every sample.
class HeldRows
{
 public:
  // Rows that hold among the rows of in named by the bits of rows.
  template <typename Block>
  static HeldRows of(const Block& in, std::uint32_t rows)
  {
    HeldRows held;
    for (std::size_t r = 0; r < Block::kRows; ++r)
      if ((rows >> r & 1u) != 0 && rowHolds(in.row(r))) held.add(r);
    return held;
  }
  void add(std::size_t row) { bits_ |= 1u << row; }
  bool has(std::size_t row) const { return (bits_ >> row & 1u) != 0; }

 private:
  std::uint32_t bits_{0};
};

// Sample i of out is at(i) for i from 0 to 63; for a row that holds, at(0)
// throughout, which the others would repeat.
template <typename T, typename F>
BL_LANE_INLINE void formHeldRow(T* out, bool holds, F&& at)
{
  if (holds)
  {
    std::fill(out, out + bl::kFramesPerVector, at(0));
    return;
  }
  for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) out[i] = at(i);
}
}  // namespace orvat
