#include "BLSignalProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "AllocationCounter.h"

using bl::Path;
using bl::SignalProcessor;
using PublishedSignal = bl::SignalProcessor::PublishedSignal;

namespace
{
// Publishes single floats 0, 1, 2 ... and returns how many floats the ring
// holds after n of them, which for n well beyond its size is its size.
std::size_t heldAfterFilling(PublishedSignal& signal, int calls)
{
  std::vector<float> frame(static_cast<std::size_t>(signal.getMaxFrames() * signal.getChannels()));
  for (int i = 0; i < calls; ++i)
  {
    std::fill(frame.begin(), frame.end(), static_cast<float>(i));
    signal.publish(frame.data(), static_cast<std::size_t>(signal.getMaxFrames()));
  }
  return signal.getReadAvailable();
}
}  // namespace

TEST(PublishedSignal, RingSizeIsThePowerOfTwoOfOneWriteTimesDepth)
{
  struct Case
  {
    int maxFrames, depth, channels, power;
    std::size_t ringFloats;
  };
  // 1 * 8 * 1 = 8 -> 64 at least; 2048 * 1 * 4 = 8192; 64 * 1 * 16 = 1024; 1 * 1 * 8 = 8 -> 64.
  const Case cases[] = {{1, 8, 1, 0, 64}, {2048, 1, 4, 0, 8192}, {64, 1, 16, 0, 1024}, {1, 1, 8, 0, 64}};
  for (const Case& c : cases)
  {
    PublishedSignal signal(c.maxFrames, c.depth, c.channels, c.power);
    EXPECT_EQ(heldAfterFilling(signal, 3 * static_cast<int>(c.ringFloats)), c.ringFloats) << c.maxFrames;
  }
}

TEST(PublishedSignal, DecimationWritesEverySixteenthCall)
{
  PublishedSignal signal(1, 1, 1, 4);
  for (int call = 1; call <= 50; ++call)
  {
    const float value = static_cast<float>(call);
    signal.publish(&value, 1);
  }
  std::vector<float> out(8, 0.0f);
  ASSERT_EQ(signal.read(out.data(), 8), 3u);
  EXPECT_EQ(out[0], 16.0f);
  EXPECT_EQ(out[1], 32.0f);
  EXPECT_EQ(out[2], 48.0f);
}

TEST(PublishedSignal, ScratchValuesArePublishedWhole)
{
  PublishedSignal signal(2, 4, 3, 0);
  std::iota(signal.values(), signal.values() + 6, 1.0f);
  signal.publish();
  // A write from an array is cut to maxFrames.
  const std::vector<float> longer(30, 9.0f);
  signal.publish(longer.data(), 10);
  std::vector<float> out(64, 0.0f);
  ASSERT_EQ(signal.read(out.data(), 10), 12u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[5], 6.0f);
  EXPECT_EQ(out[6], 9.0f);
  EXPECT_EQ(out[11], 9.0f);
}

TEST(PublishedSignal, ReadLatestAndPeekLatest)
{
  PublishedSignal signal(1, 64, 1, 0);
  for (int i = 1; i <= 10; ++i)
  {
    const float v = static_cast<float>(i);
    signal.publish(&v, 1);
  }
  float out[2] = {0, 0};
  EXPECT_EQ(signal.peekLatest(out, 2), 2u);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[1], 10.0f);
  EXPECT_EQ(signal.getReadAvailable(), 10u);

  float none[11] = {};
  EXPECT_EQ(signal.peekLatest(none, 11), 0u);
  EXPECT_EQ(none[0], 0.0f);

  out[0] = out[1] = 0.0f;
  EXPECT_EQ(signal.readLatest(out, 2), 2u);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[1], 10.0f);
  EXPECT_EQ(signal.getReadAvailable(), 0u);

  // Fewer than asked: read and readLatest give what there is.
  const float v = 5.0f;
  signal.publish(&v, 1);
  EXPECT_EQ(signal.readLatest(out, 2), 1u);
  EXPECT_EQ(out[0], 5.0f);
}

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One step of a quiet-writing script: a rewrite request when `request`,
// then `calls` publishing calls of `value` (every float of each write), and
// the first float of each write that reached the ring.
struct Step
{
  bool request;
  float value;
  int calls;
  std::vector<float> written;
};

std::vector<float> publishAndRead(PublishedSignal& signal, const Step& step)
{
  if (step.request) signal.requestRewrite();
  const std::size_t frames = static_cast<std::size_t>(signal.getMaxFrames());
  const std::size_t floatsPerWrite = frames * static_cast<std::size_t>(signal.getChannels());
  std::vector<float> write(floatsPerWrite, step.value);
  for (int i = 0; i < step.calls; ++i) signal.publish(write.data(), frames);
  std::vector<float> ring(signal.getReadAvailable());
  signal.readFloats(ring.data(), ring.size());
  std::vector<float> firsts;
  for (std::size_t at = 0; at < ring.size(); at += floatsPerWrite) firsts.push_back(ring[at]);
  return firsts;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
}  // namespace

// A quiet signal writes the same bits until its readers hold framesKept
// frames of them, then nothing until the bits change or a reader asks again;
// before the first request it writes every time. Decimation still picks which
// calls may write.
TEST(PublishedSignal, QuietWritingStopsOnceTheReadersHoldTheSteadyValue)
{
  struct Case
  {
    const char* name;
    int maxFrames, channels, power, framesKept;
    float silence;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one-frame writes, one frame kept",
       1,
       1,
       0,
       1,
       0.0f,
       {{false, 1, 3, {1, 1, 1}},
        {true, 1, 4, {1}},
        {false, 2, 3, {2}},
        {false, 1, 1, {1}},
        {true, 1, 2, {1}},
        {false, kNaN, 3, {kNaN}},
        {false, -0.0f, 2, {-0.0f}},
        {false, 0.0f, 2, {0.0f}}}},
      {"scope pairs, three frames kept",
       1,
       2,
       0,
       3,
       0.0f,
       {{true, 5, 6, {5, 5, 5}},
        {false, 5, 4, {}},
        {false, 6, 2, {6, 6}},
        {false, 6, 9, {6}},
        {true, 6, 9, {6, 6, 6}}}},
      {"64-frame writes, 256 frames kept", 64, 4, 0, 256, 0.0f, {{true, 0, 9, {0, 0, 0, 0}}, {false, 0, 9, {}}}},
      {"every fourth call, two frames kept",
       1,
       1,
       2,
       2,
       0.0f,
       {{true, 7, 16, {7, 7}}, {false, 8, 3, {}}, {false, 7, 1, {}}, {false, 8, 4, {8}}, {false, 8, 8, {8}}}},
      {"no frames kept: every write", 1, 1, 0, 0, 0.0f, {{true, 3, 4, {3, 3, 3, 3}}}},
      {"silence level: dither under it is the same, above it a change",
       1,
       2,
       0,
       2,
       1.0e-4f,
       {{true, 1.0e-5f, 3, {1.0e-5f, 1.0e-5f}},
        {false, -2.0e-5f, 3, {}},
        {false, 2.0e-4f, 3, {2.0e-4f, 2.0e-4f}},
        {false, 3.0e-4f, 1, {3.0e-4f}},
        {false, 0.0f, 3, {0.0f, 0.0f}}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PublishedSignal signal(c.maxFrames, 64, c.channels, c.power, c.framesKept, c.silence);
    EXPECT_EQ(signal.getFramesKept(), c.framesKept);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_TRUE(sameBits(publishAndRead(signal, c.steps[i]), c.steps[i].written)) << "step " << i;
  }
}

// Requests come from the reader's thread while the writer writes one value
// on and on: each is answered by the value, without the writer waiting.
TEST(PublishedSignalThreads, EveryRewriteRequestBringsTheSteadyValue)
{
  PublishedSignal signal(1, 8, 2, 0, 4);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const float pair[2] = {0.25f, 0.5f};
    while (!done.load(std::memory_order_acquire)) signal.publish(pair, 1);
  });
  int wrong = 0;
  std::vector<float> out(64);
  for (int request = 0; request < 200; ++request)
  {
    signal.requestRewrite();
    std::size_t n = 0;
    while ((n = signal.readFloats(out.data(), out.size())) == 0) std::this_thread::yield();
    for (std::size_t i = 0; i < n; i += 2) wrong += out[i] != 0.25f || out[i + 1] != 0.5f;
  }
  done.store(true, std::memory_order_release);
  writer.join();
  EXPECT_EQ(wrong, 0);
}

TEST(SignalProcessor, PublishesOnlyWhileAViewIsShown)
{
  SignalProcessor processor;
  const Path scope("out/scope");
  processor.publishedSignals[scope] = std::make_unique<PublishedSignal>(1, 1, 1, 0);
  PublishedSignal& signal = *processor.publishedSignals[scope];
  const float one = 1.0f;

  processor.publishSignal(scope, &one, 1);
  EXPECT_EQ(signal.getReadAvailable(), 0u);

  processor.viewVisible = true;
  const Path missing("out/missing");
  const Path parent("out");
  const Path quiet("out/quiet");
  processor.publishedSignals[quiet] = std::make_unique<PublishedSignal>(4, 1, 2, 0, 8);
  processor.publishedSignals[quiet]->requestRewrite();
  const float moving[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  {
    testsupport::AllocationCounter counter;
    processor.publishSignal(scope, &one, 1);
    processor.publishSignal(missing, &one, 1);
    processor.publishSignal(parent, &one, 1);
    for (int i = 0; i < 8; ++i) processor.publishSignal(quiet, moving + i % 2, 4);
    EXPECT_EQ(counter.allocations(), 0u);
  }
  EXPECT_EQ(signal.getReadAvailable(), 1u);
  // A path without a signal made no node.
  EXPECT_EQ(processor.publishedSignals.getNode(missing), nullptr);

  processor.viewVisible = false;
  processor.publishSignal(scope, &one, 1);
  EXPECT_EQ(signal.getReadAvailable(), 1u);
}

TEST(SignalProcessor, StartsEmptyAndSetsThroughItsStore)
{
  SignalProcessor processor;
  EXPECT_FALSE(processor.sendToView);
  EXPECT_EQ(processor.sampleRate, 0.0f);
  EXPECT_FALSE(processor.viewVisible);
  EXPECT_EQ(processor.publishedSignals.begin(), processor.publishedSignals.end());

  processor.setSampleRate(44100.0);
  EXPECT_EQ(processor.sampleRate, 44100.0f);

  bl::setParameterInfo(processor.params, "filter/cutoff", bl::PropertyTree{{"range", {20.0f, 20000.0f}}, {"log", 1}});
  processor.setParamFromRealValue("filter/cutoff", 632.4555f);
  EXPECT_NEAR(processor.params.getNormalizedFloatValueAtPath("filter/cutoff"), 0.5f, 1e-6f);
}

TEST(PublishedSignalThreads, AReaderThatKeepsUpGetsEveryFrameInOrder)
{
  // 4 frames of 2 channels per write, ring of 4 * 4 * 2 = 32 -> 64 floats.
  PublishedSignal signal(4, 4, 2, 0);
  constexpr int kWrites = 20000;
  std::thread writer([&] {
    float frames[8];
    for (int w = 0; w < kWrites; ++w)
    {
      // Waits for room, so that no frame is lost to overflow.
      while (signal.getReadAvailable() > 64 - 8) std::this_thread::yield();
      for (int f = 0; f < 4; ++f) frames[2 * f] = frames[2 * f + 1] = static_cast<float>(4 * w + f);
      signal.publish(frames, 4);
    }
  });

  // Keeps draining after a mismatch so that the writer can finish.
  int framesRead = 0;
  int mismatches = 0;
  std::vector<float> out(64);
  while (framesRead < 4 * kWrites)
  {
    const std::size_t n = signal.read(out.data(), 32);
    if (n == 0) std::this_thread::yield();
    for (std::size_t i = 0; i < n; i += 2, ++framesRead)
      if (out[i] != static_cast<float>(framesRead) || out[i + 1] != out[i]) ++mismatches;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(signal.getReadAvailable(), 0u);
}

// A reader that reads only when the count of writes has moved since its last
// look misses nothing: the count moves after the floats land, so a look that
// finds it moved finds them. The writer waits for each float to arrive before
// the next (a float stuck behind an unmoved count fails the test); the reader
// looks all the time, to fall between a write and its count. Quiet writes,
// and those answering requests, count as any.
TEST(PublishedSignalThreads, AReaderThatReadsOnlyWhenTheCountMovesMissesNothing)
{
  PublishedSignal signal(1, 64, 1, 0);
  PublishedSignal quiet(1, 8, 1, 0, 2);
  std::atomic<std::uint32_t> writes{0};
  signal.countWritesIn(&writes);
  quiet.countWritesIn(&writes);
  quiet.requestRewrite();
  constexpr int kWrites = 20000;
  std::atomic<int> received{0};
  std::atomic<bool> stuck{false};
  // Taken before the writer starts: its first count must read as a move.
  std::uint32_t seen = writes.load(std::memory_order_acquire);
  std::thread writer([&] {
    for (int w = 0; w < kWrites && !stuck.load(std::memory_order_relaxed); ++w)
    {
      const float v = static_cast<float>(w);
      signal.publish(&v, 1);
      const float steady = 1.0f;
      quiet.publish(&steady, 1);
      const auto start = std::chrono::steady_clock::now();
      while (received.load(std::memory_order_acquire) <= w)
      {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) stuck.store(true);
        if (stuck.load(std::memory_order_relaxed)) break;
        std::this_thread::yield();
      }
    }
  });

  int next = 0;
  int mismatches = 0;
  int quietFloats = 0;
  std::vector<float> out(64);
  const auto look = [&] {
    const std::uint32_t now = writes.load(std::memory_order_acquire);
    if (now == seen) return;
    seen = now;
    const std::size_t n = signal.readFloats(out.data(), out.size());
    for (std::size_t i = 0; i < n; ++i) mismatches += out[i] != static_cast<float>(next++);
    received.store(next, std::memory_order_release);
    quietFloats += static_cast<int>(quiet.readFloats(out.data(), out.size()));
  };
  while (next < kWrites && !stuck.load(std::memory_order_relaxed)) look();
  writer.join();
  EXPECT_FALSE(stuck.load());
  EXPECT_EQ(next, kWrites);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(quietFloats, 2);

  // A request's answer moves the count too.
  quiet.requestRewrite();
  const float steady = 1.0f;
  quiet.publish(&steady, 1);
  look();
  EXPECT_EQ(quietFloats, 3);
}
