#pragma once

#include <cstdint>
#include <limits>
#include <random>

#include "BLDSPVectors.h"

namespace testsupport
{
// Random rows for module tests: constant, ramp or noise within a range; in
// extreme mode some rows, or some of their samples, are NaN, infinite or huge
// instead. The same seed gives the same rows.
class RandomRows
{
 public:
  explicit RandomRows(std::uint32_t seed) : rng_(seed) {}

  void fill(float* row, float lo, float hi, bool extreme)
  {
    std::uniform_real_distribution<float> u(lo, hi);
    switch (rng_() % 3)
    {
      case 0:
      {
        const float v = u(rng_);
        for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) row[i] = v;
        break;
      }
      case 1:
      {
        const float a = u(rng_), b = u(rng_);
        for (std::size_t i = 0; i < bl::kFramesPerVector; ++i)
          row[i] = a + (b - a) * static_cast<float>(i) / bl::kFramesPerVector;
        break;
      }
      default:
        for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) row[i] = u(rng_);
    }
    if (!extreme || rng_() % 3 != 0) return;
    static constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         1.0e30f,
                                         -1.0e30f,
                                         1.0e6f,
                                         -1.0e6f,
                                         0.0f};
    const float special = kSpecial[rng_() % 8];
    const bool whole = rng_() % 2 == 0;
    for (std::size_t i = 0; i < bl::kFramesPerVector; ++i)
      if (whole || rng_() % 8 == 0) row[i] = special;
  }

  // Row `row` of a block, named by its module's row enum.
  template <typename Block>
  void fill(Block& block, std::size_t row, float lo, float hi, bool extreme)
  {
    fill(block.row(row), lo, hi, extreme);
  }

  std::uint32_t next() { return rng_(); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

}  // namespace testsupport
