#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BLDSPFilters.h"
#include "BLDSPVectors.h"
#include "BLVactrol.h"
#include "OrvatSquareShaper.h"

namespace orvat
{
// The sound source of a voice: a modulator that frequency-modulates a carrier
// (both sine-like, linear FM through zero), a timbre control that folds the
// carrier through a sine and blends in a band-limited square of the fold
// through a resonant band filter, a waveshape control that crossfades towards a
// band-limited square or a pulse-like variant, and a noise source that can
// replace the modulator. The audio path runs at twice the sample rate and is
// decimated by two half-band downsamplers.
//
// Frequencies are normalized: cycles per sample at the block's sample rate sr.
//
// Threads: constructed, given its sample rate and cleared on the main thread
// (while the audio thread does not run the voice); operator() runs on the audio
// thread and allocates nothing. Every member belongs to the audio thread
// afterwards.
class OrvatOscillator
{
 public:
  // Input rows.
  enum InputRow : std::size_t
  {
    kNoiseRow,      // 0..1: the modulator is crossfaded to noise by its square
    kRatioRow,      // modulator frequency = offset + ratio × carrier
    kOffsetRow,     // modulator frequency offset, cycles per sample
    kIndexRow,      // FM index, smoothed by a vactrol; limited to 0..11
    kTimbreRow,     // 0..1, smoothed by a vactrol
    kCarrierRow,    // carrier frequency, cycles per sample
    kLinearFMRow,   // added to the carrier frequency, cycles per sample
    kWaveshapeRow,  // sign: square (≤ 0) or pulse (> 0); magnitude: crossfade
    kInputRows
  };
  // Output rows.
  enum OutputRow : std::size_t
  {
    kAudioOut,      // the oscillator's sound
    kModulatorOut,  // the modulator after the noise crossfade
    kFrequencyOut,  // the carrier's instantaneous frequency, cycles per sample
    kOutputRows
  };

  using Inputs = bl::SignalBlockArrayBase<float, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<float, kOutputRows>;

  // Allocates the delay ring and binds the shaper to the shared square tables
  // (building them on first use).
  OrvatOscillator();
  OrvatOscillator(const OrvatOscillator&) = delete;
  OrvatOscillator& operator=(const OrvatOscillator&) = delete;

  // Rate-dependent constants; both phases restart a quarter cycle before
  // their peaks. Keeps every other state.
  void setSampleRate(float sr);

  // Phases, the filter, smoother and downsampler states and the delay ring
  // back to their start; the noise seed, the vactrols and the ring's write
  // position stay.
  void clear();

  Outputs operator()(const Inputs& in);

  static constexpr std::size_t kDelaySize = 32768;

  // Phases, 2^32 units per cycle, wrapping.
  std::int32_t carrierPhase{0};
  std::int32_t modulatorPhase{0};
  std::uint32_t noiseSeed{0};
  // One-pole smoother (100 Hz) of the noise filter's frequency.
  float freqSmoothA0{0.0f};
  float freqSmoothB1{0.0f};
  float freqSmoothState{0.0f};
  // Low-pass of the noise, tuned to the modulator frequency once per block.
  bl::SineSVF noiseFilter;
  SquareShaper shaper;
  // Resonant band filter of the fold (k = 0.3, 200 Hz).
  bl::SineSVF coreFilter;
  // Ring of the quarter-period delay, in oversampled samples.
  std::vector<float> delayBuffer;
  std::size_t delayMask{kDelaySize - 1};
  std::size_t delayWriteIndex{0};
  bl::Downsampler2x<float> mainDownsampler;
  bl::Downsampler2x<float> modDownsampler;
  bl::Vactrol indexVactrol;
  bl::Vactrol timbreVactrol;
  float sampleRate{44100.0f};
  // sr / 18000: both oscillators fade out linearly towards 18 kHz.
  float fadeScale{2.45f};

 private:
  // One oversampled half block; the carrier frequency also sets the
  // quarter-period delay.
  bl::DSPVector processCore(const bl::DSPVector& carrierFreq, const bl::DSPVector& timbre,
                            const bl::DSPVector& waveshape, const bl::DSPVector& bandwidth,
                            const bl::DSPVector& modulatorFreq, const bl::DSPVector& deviation,
                            const bl::DSPVector& noiseMix, const bl::DSPVector& noise, bl::DSPVector& modulatorOut);

  // The eight control rows of one oversampled half block, kept here so that
  // making them costs no zero-filling. Scratch only: no state between blocks.
  enum CoreRow : std::size_t
  {
    kCoreCarrier,
    kCoreTimbre,
    kCoreWaveshape,
    kCoreBandwidth,
    kCoreModulator,
    kCoreDeviation,
    kCoreNoiseMix,
    kCoreNoise,
    kCoreRows
  };
  bl::DSPVector coreRows_[kCoreRows];
};
}  // namespace orvat
