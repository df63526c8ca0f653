#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLDSPVectors.h"

namespace orvat
{
// The waveguide/delay of one voice: a feedback delay one period of a given
// frequency long, so that with high feedback it rings at that pitch like a
// plucked string and with long periods it echoes. In the loop: a fractional
// allpass read, a peaking filter, a folding saturator, a lowpass and a
// highpass; a dither noise at -100 dB is written with the signal.
//
// Threads: setSampleRate allocates and runs on the main thread at activation;
// clear and the call operator run on the audio thread (or while no block is
// processed) and never allocate, lock or log. The owner reads the meters after
// each block on the audio thread.
class OrvatDelay
{
 public:
  // Direct-form-I biquad: coefficients with a0 normalised to 1, and the last
  // two inputs and outputs.
  struct BiquadCoeffs
  {
    float b0{0.0f}, b1{0.0f}, b2{0.0f}, a1{0.0f}, a2{0.0f};
  };
  struct BiquadState
  {
    float x1{0.0f}, x2{0.0f}, y1{0.0f}, y2{0.0f};
  };

  // Input rows.
  enum Row : std::size_t
  {
    kAudioIn = 0,
    kFrequency = 1,      // Hz; the delay is one period
    kFeedback = 2,       // factor, used up to 1
    kDrive = 3,          // saturator drive, 0..1
    kPeakFrequency = 4,  // Hz
    kPeakAmount = 5,     // boost above 0, cut below; also sharpens the peak
    kInputGain = 6,      // factor, 0..1
    kFrequencyMod = 7,   // octaves, smoothed, applied to kFrequency
    kPeakMod = 8,        // octaves, applied to kPeakFrequency
    kInputRows = 9
  };

  OrvatDelay() = default;
  OrvatDelay(const OrvatDelay&) = delete;
  OrvatDelay& operator=(const OrvatDelay&) = delete;
  OrvatDelay(OrvatDelay&&) = default;
  OrvatDelay& operator=(OrvatDelay&&) = default;

  // Sizes the ring to the smallest power of two of at least two seconds,
  // computes the fixed coefficients and clears. Rates outside
  // bl::kMinSampleRate..bl::kMaxSampleRate are clamped into that range.
  void setSampleRate(float sr);

  // The loop lowpass: Q 0.33 at 0.15 times the rate (halved until at most
  // 73.3 kHz), with a gain of 0.72464.
  static BiquadCoeffs makeLoopLopassCoeffs(float sr);

  // Zeroes the ring, the filter and smoother states and the meters; keeps the
  // coefficients and the dither generator.
  void clear();

  // One block; returns half the loop output. Silence, with no state change,
  // until setSampleRate has run.
  bl::DSPVector operator()(const bl::SignalBlockArrayBase<float, kInputRows>& in);

  std::vector<float> buffer;
  std::size_t mask{0};
  std::size_t writeIndex{0};
  std::uint32_t ditherSeed{0};
  float allpassIn{0.0f};
  float allpassOut{0.0f};
  float freqSmoothA0{0.0f};
  float freqSmoothB1{0.0f};
  float freqSmoothState{0.0f};  // Hz
  BiquadCoeffs peakCoeffs;
  BiquadState peakState;
  // Samples since the last reset, a multiple of 64; paces the peaking-filter
  // updates. Wraps before it can overflow.
  std::int32_t sampleCounter{0};
  BiquadCoeffs loopLopassCoeffs;
  BiquadState loopLopassState;
  BiquadCoeffs loopHighpassCoeffs;
  BiquadState loopHighpassState;
  float modSmoothA0{0.0f};
  float modSmoothB1{0.0f};
  float modSmoothState{0.0f};  // octaves
  float feedbackSample{0.0f};
  float bufferSizeFloat{0.0f};  // ring size, the longest delay in samples
  float outputPeak{0.0f};       // peak of the output, decaying by 0.9995 per block
  float inputPeak{0.0f};        // peak written into the ring in the last block
  float sampleRate{44100.0f};
};
}  // namespace orvat
