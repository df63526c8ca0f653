#pragma once

#include <cstddef>
#include <cstdint>

#include "BLDSPFilters.h"
#include "BLDSPVectors.h"

namespace orvat
{
// The low-frequency oscillator of one voice. Per block it returns the LFO and
// the same LFO a quarter cycle later, each blended with its own smoothed
// random signal and scaled by the level.
//
// Threads: setSampleRate runs at activation; clear and the call operator run
// on the audio thread and never allocate, lock or log.
class OrvatLFO
{
 public:
  // One-pole lowpass on an output row.
  struct OutputSmoother
  {
    float inputGain{0.0f};
    float feedbackGain{0.0f};
    float last{0.0f};
  };

  enum class Shape
  {
    kSine = 0,
    kSaw = 1,
    kSquare = 2,
    kTriangle = 3
  };

  // Input rows.
  enum Row : std::size_t
  {
    kFrequency = 0,    // cycles per sample, per sample; sample 0 also sets the noise smoothing
    kLevel = 1,        // output gain, per sample
    kNoiseAmount = 2,  // 0 pure waveform .. 1 pure smoothed noise, per sample
    kShape = 3,        // Shape, rounded, read at sample 0 only
    kInputRows = 4
  };

  // The noise smoothing never goes below 20 Hz.
  void setSampleRate(float rate);

  // Phase 0, random generators reseeded, smoother states 0. The output
  // smoothers keep their last outputs so a reset does not click.
  void clear();

  // Row 0 is the LFO at phase p, row 1 the LFO at p + 1/4 with an independent
  // random signal. Waveforms span -1..1 before the level; the smoothed noise
  // comes from a random signal of +-4 and can exceed 1 when its cutoff is high.
  bl::SignalBlockArrayBase<float, 2> operator()(const bl::SignalBlockArrayBase<float, kInputRows>& in);

  std::uint32_t phase{0};  // a full cycle is 2^32
  std::uint32_t noiseState1{0};
  std::uint32_t noiseState2{0};
  // Two-pole lowpasses (their low outputs) that smooth the random rows.
  bl::SineSVF noiseSmoother1;
  bl::SineSVF noiseSmoother2;
  OutputSmoother outputSmoother1;
  OutputSmoother outputSmoother2;
  float minNoiseCutoff{20.0f / 48000.0f};  // cycles per sample
};
}  // namespace orvat
