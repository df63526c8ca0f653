/*
 * Passes floats for display from the audio thread to a reader through a ring. Both publish methods
 * end in writeToRing, which first drops calls by decimation, then lets isQuietWrite hold back a
 * steady signal, and only then writes and counts. The reader takes the floats in order, skips to
 * the newest or peeks at them.
 */
#include "BLSignalProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bl
{
namespace
{
// Returns 64 bits so that the constructor multiplies frames and channels without int overflow.
std::int64_t atLeastOne(int n)
{
  return n < 1 ? 1 : n;
}
}  // namespace

SignalProcessor::PublishedSignal::PublishedSignal(int maxFrames, int depth, int channels, int decimationPower,
                                                  int framesKept, float silenceLevel)
    : maxFrames_(atLeastOne(maxFrames)),
      channels_(atLeastOne(channels)),
      decimationPower_(std::clamp(decimationPower, 0, 30)),
      framesKept_(std::max(framesKept, 0)),
      silenceLevel_(silenceLevel > 0.0f ? silenceLevel : 0.0f)
{
  const std::size_t writeFloats = static_cast<std::size_t>(maxFrames_ * channels_);
  values_.resize(writeFloats);
  ring_.resize(writeFloats * static_cast<std::size_t>(atLeastOne(depth)));
  // Sized for the largest possible write, so the audio thread never has to allocate.
  if (framesKept_ > 0) lastWrite_.resize(writeFloats);
}

bool SignalProcessor::PublishedSignal::alike(const float* a, const float* b, std::size_t floats) const
{
  // Bits, not values: NaN repeats, and -0 differs from 0.
  if (std::memcmp(a, b, floats * sizeof(float)) == 0) return true;
  if (silenceLevel_ == 0.0f) return false;
  const auto silent = [this, floats](const float* f) {
    // The comparison is negated so that NaN counts as not silent.
    for (std::size_t i = 0; i < floats; ++i)
      if (!(std::fabs(f[i]) <= silenceLevel_)) return false;
    return true;
  };
  return silent(a) && silent(b);
}

bool SignalProcessor::PublishedSignal::isQuietWrite(const float* source, std::size_t floats)
{
  const std::uint32_t requests = rewriteRequests_.load(std::memory_order_acquire);
  // A request restarts the count of steady frames, so the current value is written again for the
  // full span.
  if (requests != requestsServed_)
  {
    requestsServed_ = requests;
    steadyFrames_ = 0;
    mayGoQuiet_ = true;
  }
  // A differing length is caught before alike compares any floats. Within a steady run the stored
  // write stays the first one.
  if (floats != lastWriteFloats_ || !alike(source, lastWrite_.data(), floats))
  {
    std::memcpy(lastWrite_.data(), source, floats * sizeof(float));
    lastWriteFloats_ = floats;
    steadyFrames_ = 0;
  }
  // Tested before adding: with 100 frames kept and writes of 64 frames, the count goes 0, 64, 128,
  // so two writes pass and the third is held back.
  if (mayGoQuiet_ && steadyFrames_ >= framesKept_) return true;
  steadyFrames_ += static_cast<std::int64_t>(floats) / channels_;
  return false;
}

void SignalProcessor::PublishedSignal::writeToRing(const float* source, std::size_t floats)
{
  // With a power of 3 the counter reaches 8 on every eighth call. The constructor limits the power
  // to 30 so that the shift fits 32 bits.
  if (++decimationCounter_ < (std::int32_t{1} << decimationPower_)) return;
  decimationCounter_ = 0;
  if (framesKept_ > 0 && isQuietWrite(source, floats)) return;
  ring_.write(source, floats);
  // After the floats: a reader that sees the new count finds them.
  if (std::atomic<std::uint32_t>* count = writeCount_.load(std::memory_order_acquire))
    count->fetch_add(1, std::memory_order_release);
}

void SignalProcessor::PublishedSignal::publish()
{
  writeToRing(values_.data(), values_.size());
}

void SignalProcessor::PublishedSignal::publish(const float* source, std::size_t frames)
{
  const std::size_t n = std::min(frames, static_cast<std::size_t>(maxFrames_));
  writeToRing(source, n * static_cast<std::size_t>(channels_));
}

std::size_t SignalProcessor::PublishedSignal::read(float* destination, std::size_t frames)
{
  return ring_.read(destination, frames * static_cast<std::size_t>(channels_));
}

std::size_t SignalProcessor::PublishedSignal::readLatest(float* destination, std::size_t frames)
{
  const std::size_t wanted = frames * static_cast<std::size_t>(channels_);
  const std::size_t available = ring_.getReadAvailable();
  // With 300 floats readable and 128 wanted, the oldest 172 are dropped.
  if (available > wanted) ring_.discard(available - wanted);
  return ring_.read(destination, wanted);
}

std::size_t SignalProcessor::PublishedSignal::peekLatest(float* destination, std::size_t frames) const
{
  return ring_.peekNewest(destination, frames * static_cast<std::size_t>(channels_));
}

void SignalProcessor::processBlock(const SignalBlockDynamic&, SignalBlockDynamic&, AudioContext*) {}

void SignalProcessor::setSampleRate(double rate)
{
  sampleRate = static_cast<float>(rate);
}

void SignalProcessor::setParamFromRealValue(const Path& path, float value)
{
  params.setFromRealValue(path, Value(value));
}

void SignalProcessor::publishSignal(const Path& path, const float* source, std::size_t frames)
{
  if (!viewVisible.load(std::memory_order_relaxed)) return;
  // The const reference selects the const lookup, as a plain one could add a node on the audio
  // thread.
  const Tree<std::unique_ptr<PublishedSignal>>& signals = publishedSignals;
  if (PublishedSignal* signal = signals[path].get()) signal->publish(source, frames);
}
}  // namespace bl
