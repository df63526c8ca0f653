/*
 * Checks a ring of floats by writing ramps, whose values tell which floats survived and in what
 * order. The single-threaded cases cover sizing, overflow, wrapping, discarding, peeking and
 * copying, mostly on a ring of 64 so that a few short writes reach its end. One case feeds the
 * same steps to a ring in one-thread mode and to a default one and expects equal results. The last
 * runs a writer and a reader at the same time and checks only the fill level.
 */
#include "BLDSPBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
std::vector<float> ramp(std::size_t n, float start)
{
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}
}  // namespace

TEST(DSPBuffer, SizesArePowersOfTwoOfAtLeast64)
{
  // Requests round up to the next power of two: 4096 already is one and stays, while 4160 needs
  // 8192. Zero still gives the minimum of 64.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 64}, {1, 64}, {65, 128}, {4096, 4096}, {4160, 8192}};
  for (const auto& [request, size] : cases)
  {
    bl::DSPBuffer b;
    b.resize(request);
    EXPECT_EQ(b.size(), size) << request;
    EXPECT_EQ(b.getReadAvailable(), 0u);
    EXPECT_EQ(b.getWriteAvailable(), size);
  }
}

TEST(DSPBuffer, UnsizedRingIgnoresWrites)
{
  bl::DSPBuffer b;
  const auto data = ramp(8, 0);
  b.write(data.data(), 8);
  // Left uninitialised on purpose: the read must return 0, and the contents are not looked at.
  float out[8];
  EXPECT_EQ(b.read(out, 8), 0u);
}

TEST(DSPBuffer, OverflowKeepsTheNewestFloats)
{
  bl::DSPBuffer b;
  b.resize(64);
  const auto first = ramp(60, 0);
  b.write(first.data(), 60);
  const auto second = ramp(10, 100);
  b.write(second.data(), 10);
  EXPECT_EQ(b.getReadAvailable(), 64u);
  std::vector<float> out(64);
  EXPECT_EQ(b.read(out.data(), 64), 64u);
  EXPECT_EQ(out[0], 6.0f);  // the first 6 old floats are lost
  // 60 old and 10 new floats exceed 64 by 6, so 54 old ones (6 to 59) fill out[0] to out[53] and
  // the new ones follow from out[54].
  EXPECT_EQ(out[53], 59.0f);
  EXPECT_EQ(out[54], 100.0f);
  EXPECT_EQ(out[63], 109.0f);
}

TEST(DSPBuffer, WritesWrapAtTheEndOfStorage)
{
  bl::DSPBuffer b;
  b.resize(64);
  std::vector<float> out(64);
  const auto a = ramp(64, 0);
  b.write(a.data(), 64);
  EXPECT_EQ(b.read(out.data(), 64), 64u);
  // The next write starts at position 0 again and reads back whole.
  const auto c = ramp(40, 500);
  b.write(c.data(), 40);
  b.read(out.data(), 20);
  // 20 floats are still unread and 40 more make 60, so nothing is lost. This write starts at
  // position 40: 24 floats reach the end of storage and 16 continue from position 0.
  b.write(c.data(), 40);
  std::vector<float> rest(60);
  EXPECT_EQ(b.read(rest.data(), 60), 60u);
  EXPECT_EQ(rest[0], 520.0f);
  EXPECT_EQ(rest[20], 500.0f);
  EXPECT_EQ(rest[59], 539.0f);
}

TEST(DSPBuffer, ReadTakesWhatIsThere)
{
  bl::DSPBuffer b;
  b.resize(64);
  const auto ten = ramp(10, 1);
  b.write(ten.data(), 10);
  std::vector<float> out(64);
  EXPECT_EQ(b.read(out.data(), 64), 10u);
  EXPECT_EQ(out[9], 10.0f);
  b.writeZeros(5);
  EXPECT_EQ(b.getReadAvailable(), 5u);
  b.clear();
  EXPECT_EQ(b.getReadAvailable(), 0u);
}

TEST(DSPBuffer, DiscardAndPeekNewestAcrossTheWrap)
{
  bl::DSPBuffer b;
  b.resize(64);
  const auto first = ramp(60, 0);
  b.write(first.data(), 60);
  EXPECT_EQ(b.discard(50), 50u);
  // 10 left (50..59); 8 more wrap past the end of storage (60..67).
  const auto more = ramp(8, 60);
  b.write(more.data(), 8);
  std::vector<float> out(6, -1.0f);
  // The newest six are 62 to 67, which lie on both sides of the wrap. Peeking consumes nothing, so
  // all 10 + 8 = 18 floats stay readable.
  EXPECT_EQ(b.peekNewest(out.data(), 6), 6u);
  EXPECT_EQ(out, ramp(6, 62));
  EXPECT_EQ(b.getReadAvailable(), 18u);

  std::vector<float> untouched(19, -1.0f);
  // Unlike read, which hands over what there is, peekNewest gives nothing when asked for more than
  // is stored, and leaves the output as it was.
  EXPECT_EQ(b.peekNewest(untouched.data(), 19), 0u);
  EXPECT_EQ(untouched, std::vector<float>(19, -1.0f));

  EXPECT_EQ(b.discard(100), 18u);
  EXPECT_EQ(b.getReadAvailable(), 0u);
}

TEST(DSPBuffer, AWriteLongerThanTheRingKeepsItsNewestPart)
{
  bl::DSPBuffer b;
  b.resize(64);
  const auto big = ramp(100, 0);
  b.write(big.data(), 100);
  std::vector<float> out(64);
  EXPECT_EQ(b.read(out.data(), 64), 64u);
  // Of 100 floats only the last 64 fit, so the oldest one kept is 100 - 64 = 36.
  EXPECT_EQ(out[0], 36.0f);
  EXPECT_EQ(out[63], 99.0f);
}

TEST(DSPBuffer, ACopyIsEmpty)
{
  bl::DSPBuffer b;
  b.resize(128);
  const auto data = ramp(30, 0);
  b.write(data.data(), 30);
  // The copy takes over the size but not the 30 unread floats.
  const bl::DSPBuffer copy(b);
  EXPECT_EQ(copy.size(), 128u);
  EXPECT_EQ(copy.getReadAvailable(), 0u);
}

// A ring used on one thread copies plainly and gives what the two-thread
// ring gives: writes that wrap, overflow and zeros, reads and discards of
// every length; among them a write that fits before the ring's end but not
// into the room its unread floats leave.
TEST(DSPBuffer, OneThreadRingGivesTheSameFloats)
{
  bl::DSPBuffer shared, own;
  shared.resize(128);
  own.resize(128);
  own.useOnOneThread();
  float next = 1.0f;
  // Each row is {floats written, floats read, zeros written}; the zeros go in before the read. In
  // the third row the write position is 148 - 128 = 20, so 90 floats end at 110, before the end of
  // storage, yet 48 unread floats leave room for only 80: the 10 oldest are dropped.
  const std::size_t steps[][3] = {{100, 100, 0}, {48, 0, 0},   {90, 40, 0}, {100, 40, 0}, {90, 200, 0},
                                  {64, 0, 30},   {300, 64, 0}, {0, 0, 0},   {17, 500, 3}};
  for (const auto& step : steps)
  {
    const std::vector<float> in = ramp(step[0], next);
    // Carrying the ramp on gives every written float its own value, so a stale or misplaced one
    // cannot pass for the right one.
    next += static_cast<float>(step[0]);
    shared.write(in.data(), in.size());
    own.write(in.data(), in.size());
    shared.writeZeros(step[2]);
    own.writeZeros(step[2]);
    // No ramp value or zero equals -1, so comparing the whole vectors also shows whether either
    // read touched slots past its count.
    std::vector<float> a(step[1], -1.0f), b(step[1], -1.0f);
    EXPECT_EQ(shared.read(a.data(), a.size()), own.read(b.data(), b.size()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(shared.getReadAvailable(), own.getReadAvailable());
  }
  EXPECT_EQ(shared.discard(50), own.discard(50));
  std::vector<float> a(200, -1.0f), b(200, -1.0f);
  EXPECT_EQ(shared.read(a.data(), a.size()), own.read(b.data(), b.size()));
  EXPECT_EQ(a, b);
}

TEST(DSPBufferThreads, ReaderNeverGetsMoreThanTheRingHolds)
{
  bl::DSPBuffer b;
  b.resize(64);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto data = ramp(48, 0);
    // Each write is three times as long as a read, so the ring can overflow while the reader is at
    // work.
    for (int i = 0; i < 20000; ++i) b.write(data.data(), 48);
    done = true;
  });
  std::size_t largest = 0;
  std::vector<float> out(64);
  while (!done)
  {
    // The level is taken before the read, when it is highest. The count is unsigned, so one that
    // fell below zero would show up as a huge value.
    largest = std::max(largest, b.getReadAvailable());
    b.read(out.data(), 16);
  }
  writer.join();
  EXPECT_LE(largest, 64u);
}
