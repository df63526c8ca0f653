#pragma once

#include <type_traits>

#include "BLDSPVectors.h"

namespace bl
{
// Runs a vactrol model's one-sample step over a block of samples of type T.
// For one voice, a constant input that one step leaves where it is (the state
// has reached it, or the remaining step rounds away) gives the same state for
// the whole block, so the other 63 steps are skipped; stepping them gives the
// same result, which is what the lanes do.
template <typename T, typename Model>
SignalBlockArrayBase<T, 1> processVactrolBlock(Model& model, const SignalBlockArrayBase<T, 1>& x)
{
  SignalBlockArrayBase<T, 1> y(kUnfilled);
  const T before = model.state;
  y[0] = model.process(x[0]);
  if constexpr (std::is_same_v<T, float>)
  {
    bool constant = true;
    for (std::size_t i = 1; i < kFramesPerVector; ++i) constant &= (x[i] == x[0]);
    if (constant && y[0] == before)
    {
      y.fill(before);
      return y;
    }
  }
  for (std::size_t i = 1; i < kFramesPerVector; ++i) y[i] = model.process(x[i]);
  return y;
}
}  // namespace bl
