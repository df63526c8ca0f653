#pragma once

#include "BLDSPVectors.h"

namespace bl
{
// Runs a vactrol model's one-sample step over a block. A constant input that
// one step leaves where it is (the state has reached it, or the remaining step
// rounds away) gives the same state for the whole block, so the other 63
// steps are skipped; the result is the same as stepping every sample.
template <typename Model>
DSPVector processVactrolBlock(Model& model, const DSPVector& x)
{
  DSPVector y;
  bool constant = true;
  for (std::size_t i = 1; i < kFramesPerVector; ++i) constant &= (x[i] == x[0]);
  const float before = model.state;
  y[0] = model.process(x[0]);
  if (constant && y[0] == before)
  {
    y.fill(before);
    return y;
  }
  for (std::size_t i = 1; i < kFramesPerVector; ++i) y[i] = model.process(x[i]);
  return y;
}
}  // namespace bl
