#include "OrvatOscillator.h"

#include <algorithm>
#include <cmath>

namespace orvat
{
namespace
{
// A quarter cycle before the peak: both oscillators start at a rising zero.
constexpr std::int32_t kStartPhase = -(1 << 30);
// The DC blocker's corner: a 0 Hz component that arises falls by 80 dB
// within 0.75 s (a time constant of 80 ms), while 20 Hz loses 0.04 dB.
constexpr float kDCBlockerCornerHz = 2.0f;
// A settling blocker's corner at first, and how long it takes to glide down
// to its own: the DC it meets falls by 80 dB within about 100 ms.
constexpr float kSettlingCornerHz = 20.0f;
constexpr float kSettlingSeconds = 0.2f;
}  // namespace

template <typename T>
void OrvatOscillatorT<T>::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;
  fadeScale = sr / 18000.0f;
  carrierPhase = kStartPhase;
  modulatorPhase = kStartPhase;
  // The core filter runs at the doubled rate, so its centre lies at 200 Hz.
  coreFilter.setCoeffs(0.3f, 100.0f / sr);
  freqSmoothB1 = std::exp(-bl::kTwoPi * 100.0f / sr);
  freqSmoothA0 = 1.0f - freqSmoothB1;
  dcBlocker.setCorner(kDCBlockerCornerHz, sr);
  bl::DCBlockerT<T> settling;
  settling.setCorner(kSettlingCornerHz, sr);
  settlingPole = settling.pole;
  settlingLength = std::max(1.0f, std::round(kSettlingSeconds * sr / static_cast<float>(bl::kFramesPerVector)));
  for (bl::Vactrol* v : {&indexVactrol, &timbreVactrol})
  {
    v->sampleInterval = 1.0f / sr;
    v->calcCoeffs();
  }
}

template <typename T>
void OrvatOscillatorT<T>::clear()
{
  carrierPhase = kStartPhase;
  modulatorPhase = kStartPhase;
  coreFilter.clear();
  freqSmoothState = 0.0f;
  noiseFilter.clear();
  std::fill(delayBuffer.begin(), delayBuffer.end(), 0.0f);
  mainDownsampler.clear();
  modDownsampler.clear();
  dcBlocker.clear();
}

template <typename T>
void OrvatOscillatorT<T>::settleDCBlocker()
{
  settlingVectors = settlingLength;
}

template class OrvatOscillatorT<float>;
}  // namespace orvat
