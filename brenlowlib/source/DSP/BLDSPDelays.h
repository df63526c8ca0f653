#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLDSPVectors.h"

// Block-processing delay lines for the reverb: a ring read at a whole number
// of samples, a delay whose length may move every block without clicks, and a
// Schroeder allpass over either. Every class here runs on the audio thread and
// never allocates there; its owner sizes the buffers (main thread, at
// activation) and clears them while no block is being processed. Data members
// are public so that owners can set lengths and gains directly.

namespace bl
{
// A power-of-two ring read a whole number of samples behind the write
// position, 64 samples at a time.
class IntegerDelay
{
 public:
  IntegerDelay() = default;
  IntegerDelay(const IntegerDelay&) = delete;
  IntegerDelay& operator=(const IntegerDelay&) = delete;
  IntegerDelay(IntegerDelay&&) = default;
  IntegerDelay& operator=(IntegerDelay&&) = default;

  // Sizes the ring to the smallest power of two of at least minimumSize
  // samples (and at least one vector), zeroed, and starts writing at 0. A
  // block is written before it is read, so a delay of d needs d + 64.
  // Allocates: set-up only.
  void resize(std::size_t minimumSize);

  // Sets the read distance, clamped to [0, ring size - 1].
  void setDelayInSamples(int samples);

  // Zeroes the ring; the write position and the length stay.
  void clear();

  // Writes the 64 input samples, then returns for each one the sample that
  // lies delayInSamples behind it. A delay below 64 therefore reads samples of
  // the block just written. Silence while the ring is not sized.
  DSPVector operator()(const DSPVector& input);

  // The same on 64 floats at input and output, which may be the same.
  void process(const float* input, float* output);

  // What process does to the write position on a block of zeros. For a ring
  // holding only +0, which such a block leaves as it is.
  void skipSilentBlock() { skipSilentBlocks(1); }
  // The same for that many blocks at once.
  void skipSilentBlocks(std::uint64_t blocks);

  std::vector<float> buffer;
  int delayInSamples{0};
  std::uint64_t writeIndex{0};
  std::uint64_t mask{0};
};

// At which sample of a block each line of a PitchbendableDelay takes a new
// length: a line changes only where its share of the cross-fade is zero.
namespace PitchbendableDelayConsts
{
inline constexpr std::array<int, kFramesPerVector> kvDelay1Changes = [] {
  std::array<int, kFramesPerVector> t{};
  t[16] = t[48] = 1;
  return t;
}();
inline constexpr std::array<int, kFramesPerVector> kvDelay2Changes = [] {
  std::array<int, kFramesPerVector> t{};
  t[0] = t[32] = 1;
  return t;
}();
}  // namespace PitchbendableDelayConsts

// A delay whose length can change every block without clicks: two lines fed
// the same input, each holding its length for 32 samples and taking a new one
// only while it is faded out of a triangular cross-fade. The fraction of a
// length comes from a first-order allpass interpolator.
class PitchbendableDelay
{
 public:
  struct Line
  {
    std::vector<float> buffer;
    int delayInSamples{0};
    std::uint64_t writeIndex{0};
    std::uint64_t mask{0};
    float interpCoeff{0.0f};
    float interpX1{0.0f};
    float interpY1{0.0f};
  };

  PitchbendableDelay() = default;
  PitchbendableDelay(const PitchbendableDelay&) = delete;
  PitchbendableDelay& operator=(const PitchbendableDelay&) = delete;
  PitchbendableDelay(PitchbendableDelay&&) = default;
  PitchbendableDelay& operator=(PitchbendableDelay&&) = default;

  // Sizes both lines to the smallest power of two of at least minimumSize
  // samples (and at least one vector), zeroed, writing from 0. Set-up only.
  void resize(std::size_t minimumSize);

  // Zeroes both rings and both interpolators; positions and lengths stay.
  void clear();

  // lengths: the requested delay in samples (fractional) for every sample;
  // each line samples it twice per block (line 2 at samples 0 and 32, line 1
  // at 16 and 48). Lengths are clamped to [0, ring size - 1]; NaN counts as 0.
  DSPVector operator()(const DSPVector& input, const DSPVector& lengths);

  // The same on 64 floats at input, lengths and output; output may be
  // input.
  void process(const float* input, const float* lengths, float* output);

  // What process does to the write positions and lengths on a block of zeros.
  // For rings and interpolators holding only +0, which such a block leaves
  // as they are whatever the lengths.
  void skipSilentBlock(const float* lengths);
  // The same for lengths that the lines hold already (every sample of the
  // row the one the lines took last): only the write positions move.
  void skipSilentBlock() { skipSilentBlocks(1); }
  // The same for that many blocks at once.
  void skipSilentBlocks(std::uint64_t blocks);

  Line line1;
  Line line2;
};

// A Schroeder allpass that works a whole block at a time: the feedback of this
// block is the delay's output of the previous one, so the loop is the delay's
// length plus 64 samples. Owners ask for the loop they want minus 64.
template <typename Delay>
class Allpass
{
 public:
  // For an IntegerDelay.
  DSPVector operator()(const DSPVector& input)
  {
    DSPVector out;
    process(input.data(), out.data());
    return out;
  }

  // For a PitchbendableDelay: the length row goes to the delay.
  DSPVector operator()(const DSPVector& input, const DSPVector& lengths)
  {
    DSPVector out;
    process(input.data(), lengths.data(), out.data());
    return out;
  }

  // The same on 64 floats at input (and lengths) and output, which may be the
  // same.
  void process(const float* input, float* output)
  {
    std::array<float, kFramesPerVector> v;
    mix(input, v, output);
    delay.process(v.data(), delayedBlock.data());
  }
  void process(const float* input, const float* lengths, float* output)
  {
    std::array<float, kFramesPerVector> v;
    mix(input, v, output);
    delay.process(v.data(), lengths, delayedBlock.data());
  }

  void clear()
  {
    delay.clear();
    delayedBlock.fill(0.0f);
  }

  Delay delay;
  DSPVector delayedBlock;
  float gain{0.0f};

 private:
  void mix(const float* input, std::array<float, kFramesPerVector>& v, float* output) const
  {
    const float g = gain;
    for (std::size_t n = 0; n < kFramesPerVector; ++n)
    {
      v[n] = input[n] + g * delayedBlock[n];
      output[n] = delayedBlock[n] - g * v[n];
    }
  }
};
}  // namespace bl
