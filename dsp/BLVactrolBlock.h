#pragma once

#include "BLDSPLanes.h"
#include "BLDSPVectors.h"

namespace bl
{
// Runs a vactrol model's one-sample step over a block of samples of type T
// into y. When every lane's input keeps the bits of its first sample and one
// step leaves every lane's state bits where they were (the state has reached
// the input, or the remaining step rounds away), each further step would
// compute the same from the same, so the other 63 are skipped and the block
// holds the state throughout; the answer says whether it did. inputHolds:
// the caller knows that x keeps the bits of its first sample.
template <typename T, typename Model>
bool processVactrolBlock(Model& model, const SignalBlockArrayBase<T, 1>& x, SignalBlockArrayBase<T, 1>& y,
                         bool inputHolds = false)
{
  const IntOf<T> before = floatBits(model.state);
  y[0] = model.process(x[0]);
  IntOf<T> differing = floatBits(y[0]) ^ before;
  if (!inputHolds)
  {
    const IntOf<T> first = floatBits(x[0]);
    // From sample 0, so that the loop has no remainder to vectorise around.
    for (std::size_t i = 0; i < kFramesPerVector; ++i) differing = differing | (floatBits(x[i]) ^ first);
  }
  if (!anyOf(differing != IntOf<T>(0)))
  {
    const T held = y[0];
    y.fill(held);
    return true;
  }
  for (std::size_t i = 1; i < kFramesPerVector; ++i) y[i] = model.process(x[i]);
  return false;
}

template <typename T, typename Model>
SignalBlockArrayBase<T, 1> processVactrolBlock(Model& model, const SignalBlockArrayBase<T, 1>& x)
{
  SignalBlockArrayBase<T, 1> y(kUnfilled);
  processVactrolBlock(model, x, y);
  return y;
}
}  // namespace bl
