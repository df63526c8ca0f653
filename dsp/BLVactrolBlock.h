#pragma once

#include "BLDSPLanes.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"

namespace bl
{
// Runs a vactrol model's one-sample step over a block of samples of type T
// into y. When the input is constant and one step leaves every lane's state
// bits where they were (the state has reached the input, or the remaining
// step rounds away), each further step would compute the same from the
// same, so the other 63 are skipped and the block is the state throughout;
// the answer says whether it did. inputConstant: the caller knows that x is
// constant.
template <typename T, typename Model>
bool processVactrolBlock(Model& model, const SignalBlockArrayBase<T, 1>& x, SignalBlockArrayBase<T, 1>& y,
                         bool inputConstant = false)
{
  const T before = model.state;
  y[0] = model.process(x[0]);
  if (sameBits(y[0], before) && (inputConstant || constantBits(x.data())))
  {
    fillRow(y.data(), y[0]);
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
