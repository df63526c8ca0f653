#include "BLDSPDelays.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "BLDSPMath.h"

namespace bl
{
namespace
{
std::size_t ringSize(std::size_t minimumSize)
{
  return std::bit_ceil(std::max(minimumSize, kFramesPerVector));
}

// Copies n floats from the ring starting at position start, wrapping once.
void readRing(const std::vector<float>& ring, std::size_t start, float* dest, std::size_t n)
{
  const std::size_t first = std::min(n, ring.size() - start);
  std::copy_n(ring.data() + start, first, dest);
  std::copy_n(ring.data(), n - first, dest + first);
}

void writeRing(std::vector<float>& ring, std::size_t start, const float* source, std::size_t n)
{
  const std::size_t first = std::min(n, ring.size() - start);
  std::copy_n(source, first, ring.data() + start);
  std::copy_n(source + first, n - first, ring.data());
}

// Weight of line 2 in the cross-fade: a triangle 0 → 1 → 0 → 1 → 0 over the
// block, zero exactly where line 2 takes a new length and one where line 1
// does.
constexpr std::array<float, kFramesPerVector> kLine2Weight = [] {
  std::array<float, kFramesPerVector> w{};
  for (std::size_t n = 0; n < kFramesPerVector; ++n)
  {
    const std::size_t k = n % 32;
    w[n] = k < 16 ? static_cast<float>(k) / 16.0f : 1.0f - static_cast<float>(k - 16) / 16.0f;
  }
  return w;
}();

bool isSized(const std::vector<float>& ring, std::uint64_t mask)
{
  return ring.size() >= kFramesPerVector && ring.size() == mask + 1;
}

constexpr std::size_t kQuarter = kFramesPerVector / 4;

void resizeLine(PitchbendableDelay::Line& line, std::size_t minimumSize)
{
  const std::size_t size = ringSize(minimumSize);
  line.buffer.assign(size, 0.0f);
  line.mask = size - 1;
  line.writeIndex = 0;
  line.delayInSamples = std::min(line.delayInSamples, static_cast<int>(line.mask));
}

// Takes a new length d in samples: the integer part reads the ring, the
// fraction, kept within [0.618, 1.618) where the ring allows, goes to the
// allpass interpolator, whose coefficient is a quadratic fit around a delay of
// one sample.
void takeLength(PitchbendableDelay::Line& line, float d)
{
  const float longest = static_cast<float>(line.mask);
  d = limitFinite(d, 0.0f, longest + 1.0f, 0.0f);
  float whole = std::floor(d);
  float fraction = d - whole;
  if (fraction < 0.618f && whole > 0.0f)
  {
    whole -= 1.0f;
    fraction += 1.0f;
  }
  line.delayInSamples = std::min(static_cast<int>(whole), static_cast<int>(line.mask));
  const float eta = fraction - 1.0f;
  line.interpCoeff = -0.53f * eta + 0.24f * eta * eta;
}
}  // namespace

void IntegerDelay::resize(std::size_t minimumSize)
{
  const std::size_t size = ringSize(minimumSize);
  buffer.assign(size, 0.0f);
  mask = size - 1;
  writeIndex = 0;
  setDelayInSamples(delayInSamples);
}

void IntegerDelay::setDelayInSamples(int samples)
{
  delayInSamples = std::clamp(samples, 0, static_cast<int>(mask));
}

void IntegerDelay::clear()
{
  std::fill(buffer.begin(), buffer.end(), 0.0f);
}

DSPVector IntegerDelay::operator()(const DSPVector& input)
{
  DSPVector out;
  process(input.data(), out.data());
  return out;
}

void IntegerDelay::process(const float* input, float* output)
{
  if (!isSized(buffer, mask))
  {
    std::fill_n(output, kFramesPerVector, 0.0f);
    return;
  }
  const std::uint64_t delay = static_cast<std::uint64_t>(std::clamp(delayInSamples, 0, static_cast<int>(mask)));
  const std::uint64_t start = writeIndex & mask;
  writeRing(buffer, start, input, kFramesPerVector);
  readRing(buffer, (start - delay) & mask, output, kFramesPerVector);
  writeIndex = (start + kFramesPerVector) & mask;
}

void IntegerDelay::skipSilentBlocks(std::uint64_t blocks)
{
  // Rings are powers of two: the count may wrap, the position does not err.
  if (isSized(buffer, mask)) writeIndex = ((writeIndex & mask) + blocks * kFramesPerVector) & mask;
}

void PitchbendableDelay::resize(std::size_t minimumSize)
{
  resizeLine(line1, minimumSize);
  resizeLine(line2, minimumSize);
}

void PitchbendableDelay::clear()
{
  for (Line* line : {&line1, &line2})
  {
    std::fill(line->buffer.begin(), line->buffer.end(), 0.0f);
    line->interpX1 = 0.0f;
    line->interpY1 = 0.0f;
  }
}

DSPVector PitchbendableDelay::operator()(const DSPVector& input, const DSPVector& lengths)
{
  DSPVector out;
  process(input.data(), lengths.data(), out.data());
  return out;
}

void PitchbendableDelay::process(const float* input, const float* lengths, float* out)
{
  if (!isSized(line1.buffer, line1.mask) || !isSized(line2.buffer, line2.mask))
  {
    std::fill_n(out, kFramesPerVector, 0.0f);
    return;
  }

  using namespace PitchbendableDelayConsts;
  // Lengths change only at the first sample of a 16-sample quarter, so each
  // quarter runs with fixed read distances. Both lines run in one loop so
  // that their recursions overlap.
  float* const ring1 = line1.buffer.data();
  float* const ring2 = line2.buffer.data();
  const std::uint64_t mask1 = line1.mask;
  const std::uint64_t mask2 = line2.mask;
  for (std::size_t start = 0; start < kFramesPerVector; start += kQuarter)
  {
    if (kvDelay1Changes[start]) takeLength(line1, lengths[start]);
    if (kvDelay2Changes[start]) takeLength(line2, lengths[start]);
    const std::uint64_t d1 = static_cast<std::uint64_t>(line1.delayInSamples);
    const std::uint64_t d2 = static_cast<std::uint64_t>(line2.delayInSamples);
    const float c1 = line1.interpCoeff;
    const float c2 = line2.interpCoeff;
    std::uint64_t w1 = line1.writeIndex & mask1;
    std::uint64_t w2 = line2.writeIndex & mask2;
    float x1 = line1.interpX1, y1 = line1.interpY1;
    float x2 = line2.interpX1, y2 = line2.interpY1;
    for (std::size_t n = start; n < start + kQuarter; ++n)
    {
      ring1[w1] = input[n];
      ring2[w2] = input[n];
      const float r1 = ring1[(w1 - d1) & mask1];
      const float r2 = ring2[(w2 - d2) & mask2];
      w1 = (w1 + 1) & mask1;
      w2 = (w2 + 1) & mask2;
      // y = c (r - y') + r', arranged so that the recursion through y' is a
      // single multiply and subtract.
      y1 = (c1 * r1 + x1) - c1 * y1;
      x1 = r1;
      y2 = (c2 * r2 + x2) - c2 * y2;
      x2 = r2;
      out[n] = y1 + (y2 - y1) * kLine2Weight[n];
    }
    line1.writeIndex = w1;
    line2.writeIndex = w2;
    line1.interpX1 = x1;
    line1.interpY1 = y1;
    line2.interpX1 = x2;
    line2.interpY1 = y2;
  }
}

void PitchbendableDelay::skipSilentBlock(const float* lengths)
{
  if (!isSized(line1.buffer, line1.mask) || !isSized(line2.buffer, line2.mask)) return;
  using namespace PitchbendableDelayConsts;
  for (std::size_t start = 0; start < kFramesPerVector; start += kQuarter)
  {
    if (kvDelay1Changes[start]) takeLength(line1, lengths[start]);
    if (kvDelay2Changes[start]) takeLength(line2, lengths[start]);
  }
  skipSilentBlock();
}

void PitchbendableDelay::skipSilentBlocks(std::uint64_t blocks)
{
  if (!isSized(line1.buffer, line1.mask) || !isSized(line2.buffer, line2.mask)) return;
  const std::uint64_t samples = blocks * kFramesPerVector;
  line1.writeIndex = ((line1.writeIndex & line1.mask) + samples) & line1.mask;
  line2.writeIndex = ((line2.writeIndex & line2.mask) + samples) & line2.mask;
}
}  // namespace bl
