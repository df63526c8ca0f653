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

// The state n steps after x, in about 2 log2(n) multiplications: each step
// is the same affine map, so the maps of 2^k steps compose by squaring.
constexpr std::uint32_t lcgSkip(std::uint32_t x, std::uint64_t n)
{
  std::uint32_t a = 1664525u, c = 1013904223u;
  std::uint32_t skipA = 1u, skipC = 0u;
  for (; n != 0; n >>= 1)
  {
    if ((n & 1u) != 0)
    {
      skipA *= a;
      skipC = a * skipC + c;
    }
    c = a * c + c;
    a *= a;
  }
  return skipA * x + skipC;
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

// The same generator as an object: each call steps the state and returns the
// new state's value in [-1, 1). Starts from state 0 unless seeded, so two
// sources made alike give the same series.
struct RandomScalarSource
{
  float operator()() { return nextBipolar(state); }

  std::uint32_t state{0};
};
}  // namespace bl
