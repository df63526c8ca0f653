#include "OrvatDelay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace orvat
{
namespace
{
using bl::kTwoPi;

constexpr float kMaxPeakAmount = 100.0f;

// Peaking filter at F Hz with amount P: its centre gain is that of
// delay::peakFactors, and the bandwidth narrows as |P| grows.
bl::BiquadCoeffs<float> makePeakCoeffs(float frequency, float amount, float sr)
{
  const float omega = frequency < 10.0f ? kTwoPi * 10.0f / sr : kTwoPi * std::min(frequency, sr * 0.25f) / sr;
  const float q = 0.02f * (amount * amount + 1.0f);
  const float alpha = std::sin(omega) / (2.0f * q);
  const auto [ab, aa] = delay::peakFactors(amount);
  const float m = 1.0f / (1.0f + alpha * aa);
  bl::BiquadCoeffs<float> c;
  c.b0 = (1.0f + alpha * ab) * m;
  c.b1 = c.a1 = -2.0f * std::cos(omega) * m;
  c.b2 = (1.0f - alpha * ab) * m;
  c.a2 = (1.0f - alpha * aa) * m;
  return c;
}
}  // namespace

bl::BiquadCoeffs<float> delayPeakCoeffs(float peakFrequency, float peakMod, float peakAmount, float sr)
{
  const float mod = bl::limitFinite(peakMod, -delay::kMaxOctaves, delay::kMaxOctaves, 0.0f);
  const float f = std::exp2(mod) * bl::limitFinite(peakFrequency, 0.0f, sr, 0.0f);
  const float amount = bl::limitFinite(peakAmount, -kMaxPeakAmount, kMaxPeakAmount, 0.0f);
  return makePeakCoeffs(f, amount, sr);
}

template <typename T>
bl::BiquadCoeffs<float> OrvatDelayT<T>::makeLoopLopassCoeffs(float sr)
{
  sr = bl::limitSampleRate(sr);
  float r = sr;
  while (r > 73333.33f) r *= 0.5f;
  const float omega = kTwoPi * 0.15f * r / sr;
  const float alpha = std::sin(omega) * 0.5f / 0.33f;
  const float m = 1.0f / (1.0f + alpha);
  const float cosOmega = std::cos(omega);
  bl::BiquadCoeffs<float> c;
  c.b0 = c.b2 = 0.72464f * m * (1.0f - cosOmega) * 0.5f;
  c.b1 = 0.72464f * m * (1.0f - cosOmega);
  c.a1 = -2.0f * cosOmega * m;
  c.a2 = (1.0f - alpha) * m;
  return c;
}

template <typename T>
void OrvatDelayT<T>::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;

  // At least two seconds: 131072 samples at 44.1 and 48 kHz.
  const std::size_t size = std::bit_ceil(static_cast<std::size_t>(2.0f * sr));
  buffer.assign(size, 0.0f);
  mask = static_cast<std::int32_t>(size - 1);
  bufferSizeFloat = static_cast<float>(size);

  freqSmoothB1 = std::exp(-kTwoPi * 160.0f / sr);
  freqSmoothA0 = 1.0f - freqSmoothB1;
  modSmoothA0 = 0.5440619f;
  modSmoothB1 = 0.45593813f;

  loopLopassCoeffs = makeLoopLopassCoeffs(sr);
  peakInputs.fill(std::numeric_limits<float>::quiet_NaN());

  // Highpass at 40 Hz, Q 0.33.
  const float omega = kTwoPi * 40.0f / sr;
  const float alpha = std::sin(omega) * 0.5f / 0.33f;
  const float m = 1.0f / (1.0f + alpha);
  const float cosOmega = std::cos(omega);
  loopHighpassCoeffs.b0 = loopHighpassCoeffs.b2 = m * (1.0f + cosOmega) * 0.5f;
  loopHighpassCoeffs.b1 = -m * (1.0f + cosOmega);
  loopHighpassCoeffs.a1 = -2.0f * cosOmega * m;
  loopHighpassCoeffs.a2 = (1.0f - alpha) * m;

  ringWritten = 0;
  clear();
}

template <typename T>
void OrvatDelayT<T>::clear()
{
  // Stale slots left from an earlier clear lie within what was written.
  staleStart = ringStart;
  staleLength = ready() ? ringWritten : 0;
  if (staleLength != 0)
  {
    ringStart = 0;
    ringWritten = mask + 1;
  }
  writeIndex = 0;
  allpassIn = allpassOut = 0.0f;
  inputPeak = outputPeak = 0.0f;
  freqSmoothState = 0.0f;
  modSmoothState = 0.0f;
  feedbackSample = 0.0f;
  peakState = BiquadState();
  loopLopassState = BiquadState();
  loopHighpassState = BiquadState();
  sampleCounter = 0;
}

template <typename T>
bool OrvatDelayT<T>::followLength(const Inputs& in)
{
  const T* frequencyMod = in.row(kFrequencyModRow);
  const T* frequency = in.row(kFrequencyRow);
  const bool rowsConstant = bl::constantBits(frequencyMod) && bl::constantBits(frequency);
  T modState = modSmoothState;
  T freqState = freqSmoothState;
  smoothLength(frequencyMod[0], frequency[0], modState, freqState);
  const bool still = bl::sameBits(modState, modSmoothState) && bl::sameBits(freqState, freqSmoothState);
  // Constant rows at smoothers that have settled on them leave them so.
  if (rowsConstant && still) return true;
  for (std::size_t i = 1; i < bl::kFramesPerVector; ++i)
    smoothLength(frequencyMod[i], frequency[i], modState, freqState);
  modSmoothState = modState;
  freqSmoothState = freqState;
  return false;
}

template <typename T>
void OrvatDelayT<T>::skip(std::uint64_t samples)
{
  if (!ready()) return;
  writeIndex = static_cast<Int>((static_cast<std::uint64_t>(writeIndex) + samples) & static_cast<std::uint64_t>(mask));
  // A ring of zeros is written from where the delay wakes; one with echoes
  // in it holds them where the skipped span does not reach.
  if (ringWritten == 0)
    ringStart = writeIndex;
  else
    ringWritten = static_cast<Int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(ringWritten) + samples,
                                                           static_cast<std::uint64_t>(mask) + 1));
  ditherSeed = bl::lcgSkip(ditherSeed, samples);
  sampleCounter = static_cast<Int>((static_cast<std::uint64_t>(sampleCounter) + samples) &
                                   static_cast<std::uint64_t>(delay::kCounterWrap - 1));
}

namespace
{
// Zeroes `count` slots of a ring from `from` on, wrapping at mask + 1.
void zeroSlots(float* ring, std::uint32_t mask, std::uint32_t from, std::uint32_t count)
{
  from &= mask;
  const std::uint32_t first = std::min(count, mask + 1 - from);
  std::fill(ring + from, ring + from + first, 0.0f);
  std::fill(ring, ring + (count - first), 0.0f);
}
}  // namespace

void settleStaleSlots(float* ring, std::int32_t mask, std::int32_t w, const std::int32_t* back, std::int32_t& start,
                      std::int32_t& length)
{
  constexpr std::uint32_t kN = bl::kFramesPerVector;
  const auto m = static_cast<std::uint32_t>(mask);
  const std::uint32_t size = m + 1;
  const auto at = static_cast<std::uint32_t>(w);
  // A wholly stale ring has no ends yet: it starts where the block writes.
  std::uint32_t first = length == static_cast<std::int32_t>(size) ? at : static_cast<std::uint32_t>(start) & m;
  const auto staleAt = [&](std::uint32_t slot) { return ((slot - first) & m) < static_cast<std::uint32_t>(length); };
  for (std::uint32_t i = 0; i < kN; ++i)
  {
    const std::uint32_t slot = (at + i - static_cast<std::uint32_t>(back[i])) & m;
    if (staleAt(slot)) ring[slot] = 0.0f;
  }

  // As offsets from the span's first slot: the span is [lo, hi), the block
  // writes [o, o + kN), wrapping.
  std::uint32_t lo = 0;
  std::uint32_t hi = static_cast<std::uint32_t>(length);
  const std::uint32_t o = (at - first) & m;
  const std::uint32_t end = o + kN;
  if (end > size) lo = std::min(end - size, hi);
  if (o < hi && lo < hi)
  {
    if (o <= lo)
      lo = std::min(std::max(lo, end), hi);
    else if (end >= hi)
      hi = o;
    else if (o - lo <= hi - end)
    {
      zeroSlots(ring, m, first + lo, o - lo);
      lo = end;
    }
    else
    {
      zeroSlots(ring, m, first + end, hi - end);
      hi = o;
    }
  }
  const std::uint32_t zeroed = std::min(static_cast<std::uint32_t>(delay::kStaleSlotsZeroedPerBlock), hi - lo);
  zeroSlots(ring, m, first + hi - zeroed, zeroed);
  hi -= zeroed;
  start = static_cast<std::int32_t>((first + lo) & m);
  length = static_cast<std::int32_t>(hi - lo);
}

template class OrvatDelayT<float>;
}  // namespace orvat
