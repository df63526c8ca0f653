#pragma once

#include <cstdint>
#include <limits>
#include <random>

#include "BLDSPVectors.h"

namespace testsupport
{
// Random rows: constant, ramp or noise within a range; in extreme mode some
// rows, or some of their samples, are NaN, infinite or huge instead.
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

  std::uint32_t next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

}  // namespace testsupport
