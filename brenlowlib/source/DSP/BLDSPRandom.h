#pragma once

#include <bit>
#include <cstdint>

#include "BLDSPLanes.h"

namespace bl
{
// The linear congruential generator every random row and module of a voice
// uses, so that sequences repeat exactly from their seeds.
constexpr std::uint32_t lcgStep(std::uint32_t x)
{
  return 1664525u * x + 1013904223u;
}

// The top 23 bits of x as the mantissa of a float in [1, 2), mapped to [-1, 1).
inline float lcgToBipolar(std::uint32_t x)
{
  return std::bit_cast<float>((x >> 9) | 0x3F800000u) * 2.0f - 3.0f;
}

// Steps the state and returns the value of the new state in [-1, 1).
inline float nextBipolar(std::uint32_t& state)
{
  state = lcgStep(state);
  return lcgToBipolar(state);
}

// The same for eight generators side by side.
inline Lanes nextBipolar(LaneInts& state)
{
  state = wrappingAdd(wrappingMul(state, LaneInts(1664525)), LaneInts(1013904223));
  return bitsToFloat(shiftRightLogical(state, 9) | LaneInts(0x3F800000)) * 2.0f - 3.0f;
}
}  // namespace bl
