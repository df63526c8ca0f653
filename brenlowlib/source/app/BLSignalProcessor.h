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
  //
  // Quiet writing: a signal made with framesKept above 0 (the frames its
  // longest reader keeps) stops writing once it has written the same bits,
  // write after write, for framesKept frames, and writes again at the first
  // write that differs; a reader has by then all it would ever show. A signal
  // may name a silence level: writes whose floats all lie within +-level
  // then count as the same too, for readers that draw such floats alike
  // (the dither under silence). Only a reader that asks for rewrites can know
  // when it lacks the steady value, so the writer goes quiet only after the
  // first request; until then it writes every time, as a signal without
  // framesKept does.
  class PublishedSignal
  {
   public:
    // The ring holds the next power of two of maxFrames * depth * channels
    // floats, at least 64. Arguments below 1 count as 1 (framesKept as 0), a
    // negative decimation power as 0, a silence level not above 0 as none.
    PublishedSignal(int maxFrames, int depth, int channels, int decimationPower, int framesKept = 0,
                    float silenceLevel = 0.0f);
    PublishedSignal(const PublishedSignal&) = delete;
    PublishedSignal& operator=(const PublishedSignal&) = delete;

    std::int64_t getMaxFrames() const { return maxFrames_; }
    std::int64_t getChannels() const { return channels_; }
    std::int64_t getFramesKept() const { return framesKept_; }

    // Whether two runs of floats count as the same for quiet writing: the
    // same bits, or both within the silence level. Any thread.
    bool alike(const float* a, const float* b, std::size_t floats) const;

    // Audio thread: scratch space of maxFrames * channels floats, published
    // by publish().
    float* values() { return values_.data(); }

    // Audio thread. Counts a publishing call and, on every 2^decimationPower-th
    // one, writes the scratch values (all of them), or the first `frames`
    // frames of source (at most maxFrames), into the ring, unless the signal
    // is quiet.
    void publish();
    void publish(const float* source, std::size_t frames);

    // Reader side (any thread): the writer's next write goes to the ring even
    // if quiet, and so do the writes after it until the value has again been
    // written framesKept frames in a row. The first request lets the signal
    // go quiet. Never waits; a signal without framesKept ignores it.
    // Release: a writer that sees the request also sees a counter given to
    // countWritesIn before it.
    void requestRewrite() { rewriteRequests_.fetch_add(1, std::memory_order_release); }

    // Main thread: after every later write into the ring the writer adds 1 to
    // count (release), so that a reader that loads an unchanged count
    // (acquire) knows the rings it counts got nothing since. The count must
    // outlive the writes; null stops the counting.
    void countWritesIn(std::atomic<std::uint32_t>* count) { writeCount_.store(count, std::memory_order_release); }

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
    // Whether the write of these floats is one the readers already hold
    // framesKept frames of; keeps the count of such writes.
    bool isQuietWrite(const float* source, std::size_t floats);

    std::vector<float> values_;
    DSPBuffer ring_;
    std::int64_t maxFrames_;
    std::int64_t channels_;
    std::int32_t decimationPower_;
    std::int32_t decimationCounter_{0};
    std::int64_t framesKept_;
    float silenceLevel_;
    // Main thread writes, audio thread reads.
    std::atomic<std::uint32_t> rewriteRequests_{0};
    std::atomic<std::atomic<std::uint32_t>*> writeCount_{nullptr};
    // Audio thread: the last write, how many frames of it were written in a
    // row and the rewrite requests seen.
    std::vector<float> lastWrite_;
    std::size_t lastWriteFloats_{0};
    std::int64_t steadyFrames_{0};
    std::uint32_t requestsServed_{0};
    bool mayGoQuiet_{false};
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
  // The count the editor's delivery hands its signals to countWritesIn: one
  // load tells it whether any ring got floats since its last frame.
  std::atomic<std::uint32_t> publishedWrites{0};
  float sampleRate{0.0f};
  std::atomic<bool> viewVisible{false};
};
}  // namespace bl
