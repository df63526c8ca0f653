#pragma once

#include <cstddef>

#include "BLDSPVectors.h"

namespace orvat
{
// The voice's state-variable filter: a saturating two-integrator filter run
// four times per sample, its lowpass, highpass and bandpass outputs blended
// per sample by a mix row. It has no sample-rate setting: the cutoff arrives
// already divided by the sample rate.
//
// Threads: audio thread only (the owner may clear it on the main thread while
// the audio thread does not run the voice). The voice reads the two states to
// tell when the filter has gone quiet.
class OrvatFilter
{
 public:
  enum InputRow : std::size_t
  {
    kAudioRow,
    kCutoffRow,     // cycles per sample, limited to [0.0005, 0.5]
    kResonanceRow,  // 0: most damping; from about 1.05 on none is left
    kMixRow,        // −1 lowpass, 0 inverted highpass, +1 bandpass, blended between
    kInputRows
  };
  using Inputs = bl::SignalBlockArrayBase<float, kInputRows>;

  void clear()
  {
    lowpassState = 0.0f;
    bandpassState = 0.0f;
  }

  bl::DSPVector operator()(const Inputs& in);

  float lowpassState{0.0f};
  float bandpassState{0.0f};
};
}  // namespace orvat
