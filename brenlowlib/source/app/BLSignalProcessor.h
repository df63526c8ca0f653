#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BLDSPBuffer.h"
#include "BLDSPVectors.h"
#include "BLMessage.h"
#include "BLParameterStore.h"
#include "BLPath.h"
#include "BLTree.h"

namespace bl
{
class AudioContext;

// The base of the audio processor: its parameter store, the signals it
// publishes for display, the hand-off of messages to the editor, its sample
// rate and whether an editor is shown.
//
// Threads: made, set up and destroyed on the main thread. processBlock runs
// on the audio thread. sendToView is installed on the main thread before the
// editor opens and called from either thread; its target decides how the
// message crosses. viewVisible is written on the main thread and read on the
// audio thread; a stale read only delays publishing by a block.
class SignalProcessor
{
 public:
  // One displayable signal: a float ring that the audio thread fills, on
  // every 2^decimationPower-th publishing call, and the editor drains once
  // per frame. One writer thread and one reader thread. A full ring drops its
  // oldest floats. Data are frames of `channels` interleaved floats.
  class PublishedSignal
  {
   public:
    // The ring holds the next power of two of maxFrames * depth * channels
    // floats, at least 64. Arguments below 1 count as 1, a negative
    // decimation power as 0.
    PublishedSignal(int maxFrames, int depth, int channels, int decimationPower);
    PublishedSignal(const PublishedSignal&) = delete;
    PublishedSignal& operator=(const PublishedSignal&) = delete;

    std::int64_t getMaxFrames() const { return maxFrames_; }
    std::int64_t getChannels() const { return channels_; }

    // Audio thread: scratch space of maxFrames * channels floats, published
    // by publish().
    float* values() { return values_.data(); }

    // Audio thread. Counts a publishing call and, on every 2^decimationPower-th
    // one, writes the scratch values (all of them), or the first `frames`
    // frames of source (at most maxFrames), into the ring.
    void publish();
    void publish(const float* source, std::size_t frames);

    // Reader side (main thread). All counts in floats unless named frames.
    std::size_t getReadAvailable() const { return ring_.getReadAvailable(); }

    // Copies min(readable, frames * channels) floats and returns the count.
    std::size_t read(float* destination, std::size_t frames);

    // Copies min(readable, floats) floats, whole frames or not, and returns
    // the count.
    std::size_t readFloats(float* destination, std::size_t floats) { return ring_.read(destination, floats); }

    // Drops the oldest floats so that at most frames * channels remain, then
    // reads as read() does.
    std::size_t readLatest(float* destination, std::size_t frames);

    // When at least frames * channels floats are readable, copies the newest
    // of them without consuming anything and returns the count; otherwise
    // copies nothing and returns 0.
    std::size_t peekLatest(float* destination, std::size_t frames) const;

   private:
    void writeToRing(const float* source, std::size_t floats);

    std::vector<float> values_;
    DSPBuffer ring_;
    std::int64_t maxFrames_;
    std::int64_t channels_;
    std::int32_t decimationPower_;
    std::int32_t decimationCounter_{0};
  };

  SignalProcessor() = default;
  SignalProcessor(const SignalProcessor&) = delete;
  SignalProcessor& operator=(const SignalProcessor&) = delete;
  virtual ~SignalProcessor() = default;

  // Audio thread: one 64-frame vector. Does nothing in the base.
  virtual void processBlock(const SignalBlockDynamic& inputs, SignalBlockDynamic& outputs, AudioContext* context);

  // Called after the audio context is cleared when the host resets the
  // plug-in. Does nothing in the base.
  virtual void onHostReset() {}

  // Main thread, at activation.
  virtual void setSampleRate(double rate);

  // Main thread: sets the parameter from a value in its own units.
  void setParamFromRealValue(const Path& path, float value);

  // Audio thread: publishes through the signal at the path while a view is
  // shown, with the signal's decimation. A path without a signal is skipped;
  // the lookup makes no nodes.
  void publishSignal(const Path& path, const float* source, std::size_t frames);

  // Empty until the editor is created; callers test it before calling.
  std::function<void(Message)> sendToView;
  ParameterStore params;
  // Made at construction, never resized while audio runs.
  Tree<std::unique_ptr<PublishedSignal>> publishedSignals;
  float sampleRate{0.0f};
  std::atomic<bool> viewVisible{false};
};
}  // namespace bl
