#pragma once

#include "BLDSPLanes.h"
#include "BLDSPVectors.h"

namespace bl
{
// Runs a vactrol model's one-sample step over a block of samples of type T.
// When every lane's input keeps the bits of its first sample and one step
// leaves every lane's state bits where they were (the state has reached the
// input, or the remaining step rounds away), each further step would compute
// the same from the same, so the other 63 are skipped and the block holds the
// state throughout.
template <typename T, typename Model>
SignalBlockArrayBase<T, 1> processVactrolBlock(Model& model, const SignalBlockArrayBase<T, 1>& x)
{
  SignalBlockArrayBase<T, 1> y(kUnfilled);
  const IntOf<T> before = floatBits(model.state);
  y[0] = model.process(x[0]);
  const IntOf<T> first = floatBits(x[0]);
  IntOf<T> differing = floatBits(y[0]) ^ before;
  for (std::size_t i = 1; i < kFramesPerVector; ++i) differing = differing | (floatBits(x[i]) ^ first);
  if (!anyOf(differing != IntOf<T>(0)))
  {
    const T held = y[0];
    y.fill(held);
    return y;
  }
  for (std::size_t i = 1; i < kFramesPerVector; ++i) y[i] = model.process(x[i]);
  return y;
}
}  // namespace bl
