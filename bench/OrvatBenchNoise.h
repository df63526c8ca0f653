#pragma once

#include <cstdint>

#include "BLDSPRandom.h"
#include "BLDSPVectors.h"

// Fills a 64-sample row with uniform noise in [-0.5, 0.5), the same from the
// same seed.
inline void fillNoise(float* row, std::uint32_t seed = 1)
{
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    seed = bl::lcgStep(seed);
    row[n] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
}
