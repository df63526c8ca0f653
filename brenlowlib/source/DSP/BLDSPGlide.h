#pragma once

#include <array>
#include <cstdint>

#include "BLDSPVectors.h"

namespace bl
{
// A linear ramp to a new target over a whole number of 64-frame vectors: the
// output reaches the target at the last sample of the n-th vector and stays
// there. With n = 0 it jumps to every new target at once.
class LinearGlide
{
 public:
  void setGlideTimeInVectors(std::int32_t vectors)
  {
    vectorCount_ = vectors > 0 ? vectors : 0;
    inverseCount_ = vectorCount_ > 0 ? 1.0f / static_cast<float>(vectorCount_) : 0.0f;
  }
  std::int32_t getGlideTimeInVectors() const { return vectorCount_; }

  // Sets the target and jumps there at the next vector.
  void setValue(float x)
  {
    target_ = x;
    counter_ = 0;
  }

  // One vector ramping toward x; returns a copy of the output.
  DSPVector operator()(float x) { return advance(x); }

  // The same step without the copy, for callers that read the vector in place.
  // The reference stays valid until the next call.
  const DSPVector& advance(float x)
  {
    // Also true when either is NaN.
    if (x != target_)
    {
      target_ = x;
      counter_ = vectorCount_;
    }
    if (counter_ == 0)
    {
      output_.fill(target_);
      step_ = 0.0f;
    }
    else if (counter_ == vectorCount_)  // a new target; counter_ is not 0, so vectorCount_ > 0
    {
      const float v = output_[kFramesPerVector - 1];
      step_ = (target_ - v) * inverseCount_;
      for (std::size_t i = 0; i < kFramesPerVector; ++i) output_[i] = v + step_ * kRampFractions[i];
    }
    else if (counter_ > 0)
    {
      for (std::size_t i = 0; i < kFramesPerVector; ++i) output_[i] += step_;
    }
    if (counter_ >= 0) --counter_;
    return output_;
  }

  // Whether advance(x) would change nothing: the output stands at the
  // target, which x is (never for NaN).
  bool restsAt(float x) const { return counter_ < 0 && x == target_; }

  float getTarget() const { return target_; }
  const DSPVector& getOutput() const { return output_; }

 private:
  // (i + 1) / 64 for every frame i, made at compile time so that the audio
  // thread never runs an initialiser. Scaling by a power of two is exact, so
  // step * kRampFractions[i] equals step * (i + 1) / 64.
  static constexpr std::array<float, kFramesPerVector> kRampFractions = [] {
    std::array<float, kFramesPerVector> f{};
    for (std::size_t i = 0; i < kFramesPerVector; ++i)
      f[i] = static_cast<float>(i + 1) / static_cast<float>(kFramesPerVector);
    return f;
  }();

  DSPVector output_;
  float step_{0.0f};
  float target_{0.0f};
  float inverseCount_{0.0f};
  std::int32_t vectorCount_{0};
  std::int32_t counter_{0};
};
}  // namespace bl
