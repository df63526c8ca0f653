#include "OrvatOscillator.h"

#include <algorithm>
#include <cmath>

#include "BLDSPMath.h"
#include "BLDSPRandom.h"

namespace orvat
{
namespace
{
using bl::DSPVector;
using bl::kFramesPerVector;

// A quarter cycle before the peak: both oscillators start at a rising zero.
constexpr std::int32_t kStartPhase = -(1 << 30);

// The limit of the rows without a natural bound (frequencies in cycles per
// sample, the ratio, the noise amount and the waveshape): far beyond anything
// a voice sends, small enough that every product of them stays finite.
constexpr float kRowLimit = 1000.0f;
// The FM index as the voice limits it; the oscillator itself uses up to 11.
constexpr float kMaxIndexRow = 20.0f;
constexpr float kMaxIndex = 11.0f;

// 1.5 v − 0.5 v³ of the unit triangle v of a phase (2^32 units per cycle):
// 1 at phase 0, −1 at −2^31, 0 at ±2^30.
inline float triangleSine(std::int32_t phase)
{
  const float u = (static_cast<float>(phase) * 2.32830644e-10f + 0.5f) * 5.656854f - 1.4142135f - 1.4142135f;
  const float t = 1.4142135f - std::fabs(u);
  return (1.0f - t * t * 0.16666667f) * t * 1.0606601f;
}

// The phase step of a normalized frequency f at the doubled rate:
// f · 0.5 · 2^32 rounded to the nearest integer (ties to even). A step outside
// the signed 32-bit range (and NaN) becomes −2^31, half a cycle.
inline std::uint32_t phaseIncrement(float f)
{
  const double d = static_cast<double>(f * 0.5f) * 4294967296.0;
  if (!(d >= -2147483648.5 && d < 2147483647.5)) return 0x80000000u;
  // Adding and removing 1.5 · 2^52 rounds to the nearest integer, ties to even.
  const double r = (d + 6755399441055744.0) - 6755399441055744.0;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

inline float clamp01(float x)
{
  return bl::clampOrLow(x, 0.0f, 1.0f);
}

// How many multiples of the modulator frequency an FM spectrum of index I
// spreads over, I + 0.5 sqrt(0.5 I); the fold counts as an index of 8 times
// its depth.
inline float sidebandSpread(float index)
{
  return index + 0.5f * std::sqrt(0.5f * index);
}

// Depth of the fold for a bandwidth estimate (cycles per sample) and the
// timbre: deeper for low bandwidths.
inline float foldDepth(float bandwidth, float timbre)
{
  return bl::clampOrLow((1.0f / bandwidth - 1.0f) * 0.02f, 0.01f, 2.5f) * timbre + 0.15f;
}

// The phases of 64 samples: each advances by the step of its frequency.
inline void advancePhases(std::int32_t& phase, const float* freq, std::int32_t* phases)
{
  std::uint32_t steps[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i) steps[i] = phaseIncrement(freq[i]);
  std::uint32_t p = static_cast<std::uint32_t>(phase);
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    p += steps[i];
    phases[i] = static_cast<std::int32_t>(p);
  }
  phase = static_cast<std::int32_t>(p);
}

// Oversampled half h of a row: each of the samples 32h..32h+31 twice.
inline void doubleHalf(const float* row, std::size_t half, float* out)
{
  const float* src = row + half * (kFramesPerVector / 2);
  for (std::size_t j = 0; j < kFramesPerVector / 2; ++j)
  {
    out[2 * j] = src[j];
    out[2 * j + 1] = src[j];
  }
}
}  // namespace

OrvatOscillator::OrvatOscillator() : delayBuffer(kDelaySize, 0.0f) {}

void OrvatOscillator::setSampleRate(float sr)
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
  for (bl::Vactrol* v : {&indexVactrol, &timbreVactrol})
  {
    v->sampleInterval = 1.0f / sr;
    v->calcCoeffs();
  }
}

void OrvatOscillator::clear()
{
  carrierPhase = kStartPhase;
  modulatorPhase = kStartPhase;
  coreFilter.clear();
  freqSmoothState = 0.0f;
  noiseFilter.clear();
  std::fill(delayBuffer.begin(), delayBuffer.end(), 0.0f);
  mainDownsampler.clear();
  modDownsampler.clear();
}

OrvatOscillator::Outputs OrvatOscillator::operator()(const Inputs& in)
{
  const float sr = sampleRate;
  const float* noiseRow = in.row(kNoiseRow);
  const float* ratioRow = in.row(kRatioRow);
  const float* offsetRow = in.row(kOffsetRow);
  const float* indexRow = in.row(kIndexRow);
  const float* timbreRow = in.row(kTimbreRow);
  const float* carrierRow = in.row(kCarrierRow);
  const float* linearRow = in.row(kLinearFMRow);
  const float* waveshapeRow = in.row(kWaveshapeRow);

  DSPVector indexIn, timbreIn;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    indexIn[i] = bl::clampOrZero(indexRow[i], 0.0f, kMaxIndexRow);
    timbreIn[i] = bl::clampOrZero(timbreRow[i], 0.0f, 1.0f);
  }
  const DSPVector index = indexVactrol(indexIn);
  const DSPVector timbre = timbreVactrol(timbreIn);

  const float minDeviationFreq = 0.001f / sr;
  const float maxDeviationFreq = 100000.0f / sr;
  const float minNoiseFreq = 40.0f / sr;
  const float maxNoiseFreq = 12000.0f / sr;
  const float indexFreqLimit = 10000.0f / sr;

  alignas(16) float carrier[kFramesPerVector], modFreq[kFramesPerVector], deviation[kFramesPerVector];
  alignas(16) float bandwidth[kFramesPerVector], noiseMix[kFramesPerVector], waveshape[kFramesPerVector];
  alignas(16) float noiseFreq[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float c =
        bl::clampOrZero(carrierRow[i], -kRowLimit, kRowLimit) + bl::clampOrZero(linearRow[i], -kRowLimit, kRowLimit);
    const float fm =
        bl::clampOrZero(offsetRow[i], -kRowLimit, kRowLimit) + bl::clampOrZero(ratioRow[i], -kRowLimit, kRowLimit) * c;
    const float fmA = bl::clampOrLow(fm, minDeviationFreq, maxDeviationFreq);
    noiseFreq[i] = bl::clampOrLow(fm, minNoiseFreq, maxNoiseFreq);
    // The index is reduced so that c + I · fmA stays at or below 10 kHz where
    // possible, and never exceeds 11.
    const float room = bl::clampOrLow((indexFreqLimit - c) / fmA, 0.0f, kMaxIndex);
    const float idx = bl::clampOrLow(index[i], 0.0f, room);
    const float noise = bl::clampOrZero(noiseRow[i], 0.0f, kRowLimit);
    carrier[i] = c;
    modFreq[i] = fm;
    deviation[i] = fmA * idx;
    bandwidth[i] = sidebandSpread(idx) * std::fabs(fm) + c;
    noiseMix[i] = noise * noise;
    waveshape[i] = bl::clampOrZero(waveshapeRow[i], -kRowLimit, kRowLimit);
  }

  // Noise: a low-pass at the smoothed modulator frequency, retuned once per
  // block from the smoothed value at sample 0. A constant frequency at which
  // the smoother has settled leaves it where it is for the whole block.
  bool steadyFreq = true;
  for (std::size_t i = 1; i < kFramesPerVector; ++i) steadyFreq &= (noiseFreq[i] == noiseFreq[0]);
  float smoothed = freqSmoothA0 * noiseFreq[0] + freqSmoothB1 * freqSmoothState;
  const float noiseCutoff = smoothed;
  if (!(steadyFreq && smoothed == freqSmoothState))
    for (std::size_t i = 1; i < kFramesPerVector; ++i) smoothed = freqSmoothA0 * noiseFreq[i] + freqSmoothB1 * smoothed;
  freqSmoothState = smoothed;
  noiseFilter.setCoeffs(1.0f, noiseCutoff);
  alignas(16) float noise[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    float low;
    noiseFilter.tick(bl::nextBipolar(noiseSeed), low);
    noise[i] = low;
  }

  // The core runs twice, on oversampled rows made of each half block's
  // samples repeated twice.
  DSPVector audioHalves[2], modHalves[2];
  for (std::size_t h = 0; h < 2; ++h)
  {
    doubleHalf(carrier, h, coreRows_[kCoreCarrier].data());
    doubleHalf(timbre.data(), h, coreRows_[kCoreTimbre].data());
    doubleHalf(waveshape, h, coreRows_[kCoreWaveshape].data());
    doubleHalf(bandwidth, h, coreRows_[kCoreBandwidth].data());
    doubleHalf(modFreq, h, coreRows_[kCoreModulator].data());
    doubleHalf(deviation, h, coreRows_[kCoreDeviation].data());
    doubleHalf(noiseMix, h, coreRows_[kCoreNoiseMix].data());
    doubleHalf(noise, h, coreRows_[kCoreNoise].data());
    audioHalves[h] = processCore(coreRows_[kCoreCarrier], coreRows_[kCoreTimbre], coreRows_[kCoreWaveshape],
                                 coreRows_[kCoreBandwidth], coreRows_[kCoreModulator], coreRows_[kCoreDeviation],
                                 coreRows_[kCoreNoiseMix], coreRows_[kCoreNoise], modHalves[h]);
  }

  Outputs out;
  float* audioOut = out.row(kAudioOut);
  float* modOut = out.row(kModulatorOut);
  bl::Downsampler2x<float>::processPair(mainDownsampler, audioHalves[0].data(), audioHalves[1].data(), audioOut,
                                        modDownsampler, modHalves[0].data(), modHalves[1].data(), modOut);
  float* freqOut = out.row(kFrequencyOut);
  for (std::size_t i = 0; i < kFramesPerVector; ++i) freqOut[i] = carrier[i] + deviation[i] * modOut[i];
  return out;
}

DSPVector OrvatOscillator::processCore(const DSPVector& carrierFreq, const DSPVector& timbre,
                                       const DSPVector& waveshape, const DSPVector& bandwidth,
                                       const DSPVector& modulatorFreq, const DSPVector& deviation,
                                       const DSPVector& noiseMix, const DSPVector& noise, DSPVector& modulatorOut)
{
  // Modulator, faded out linearly towards 18 kHz, then crossfaded to noise.
  alignas(16) std::int32_t phases[kFramesPerVector];
  advancePhases(modulatorPhase, modulatorFreq.data(), phases);
  alignas(16) float instantFreq[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    float m = triangleSine(phases[i]) * clamp01(1.0f - modulatorFreq[i] * fadeScale);
    m = m + (noise[i] - m) * noiseMix[i];
    modulatorOut[i] = m;
    instantFreq[i] = carrierFreq[i] + m * deviation[i];
  }

  // Carrier with linear FM through zero; a negative frequency is not faded.
  advancePhases(carrierPhase, instantFreq, phases);
  alignas(16) float carrier[kFramesPerVector], folded[kFramesPerVector];
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float c = triangleSine(phases[i]) * clamp01(1.0f - instantFreq[i] * fadeScale);
    carrier[i] = c;
    // Fold through a sine whose phase the carrier drives:
    // cos(2π ((s b + A2) + 0.25) − π), written in turns.
    const float a2 = timbre[i];
    const float depth = foldDepth(bandwidth[i], a2);
    const float s = c + a2 * ((3.0f - c * c) * (c * 0.5f) - c);
    folded[i] = bl::cosTurns(((s * depth + a2) + 0.25f) - 0.5f);
  }

  // Band-limited square of the fold through the resonant band filter. The
  // shaper's table choice reads the controls at sample 0 only.
  const float depth0 = foldDepth(bandwidth[0], timbre[0]);
  alignas(16) float squaredFold[kFramesPerVector];
  shaper.shape(folded, sidebandSpread(8.0f * depth0) * bandwidth[0] * 0.5f, squaredFold);
  DSPVector out;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    float low;
    const float band = coreFilter.tick(squaredFold[i], low);
    const float u = folded[i];
    out[i] = u + timbre[i] * (band - u) + 0.3f * timbre[i] * carrier[i];
  }

  bool anyShape = false;
  bool anyPulse = false;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    anyShape |= (waveshape[i] != 0.0f);
    anyPulse |= (waveshape[i] > 0.0f);
  }

  // The quarter-period delay keeps hearing the carrier even while no waveshape
  // asks for it, so that the pulse variant starts from a full ring.
  std::size_t w = delayWriteIndex;
  float* ring = delayBuffer.data();
  alignas(16) float delayed[kFramesPerVector];
  if (anyPulse)
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i)
    {
      ring[w] = carrier[i];
      // 0.5 / |f| oversampled samples is a quarter of the carrier's period.
      const float d = bl::clampOrLow(0.5f / std::fabs(carrierFreq[i]), 1.0f, static_cast<float>(delayMask - 1));
      const std::size_t n = static_cast<std::size_t>(d);
      const float f = d - static_cast<float>(n);
      const float y0 = ring[(w - n) & delayMask];
      const float y1 = ring[(w - n - 1) & delayMask];
      delayed[i] = y0 + f * (y1 - y0);
      w = (w + 1) & delayMask;
    }
  }
  else
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i)
    {
      ring[w] = carrier[i];
      w = (w + 1) & delayMask;
    }
  }
  delayWriteIndex = w;

  // Without any waveshape the crossfade adds 0 times a finite difference.
  if (!anyShape) return out;

  alignas(16) float square[kFramesPerVector];
  shaper.shape(carrier, bandwidth[0] * 0.5f, square);
  if (anyPulse)
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i)
    {
      const float a3 = waveshape[i];
      const float p = a3 > 0.0f ? (delayed[i] + 1.0f) * square[i] * 0.5f : square[i];
      out[i] = out[i] + (p - out[i]) * std::fabs(a3);
    }
  }
  else
  {
    for (std::size_t i = 0; i < kFramesPerVector; ++i) out[i] = out[i] + (square[i] - out[i]) * std::fabs(waveshape[i]);
  }
  return out;
}
}  // namespace orvat
