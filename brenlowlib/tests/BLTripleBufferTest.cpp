/*
 * Checks a three-slot hand-over between one writer and one reader. Publishing swaps the writer's
 * slot with the shared one and marks it fresh; taking swaps the shared slot with the reader's, but
 * only while that mark is set. Two tests step through this on one thread, and the last runs both
 * sides at once.
 */
#include "BLTripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

TEST(TripleBuffer, SlotIndexesFollowTheHandOver)
{
  bl::TripleBuffer<int> buffer(-1);
  EXPECT_EQ(buffer.writeIndex(), 0u);
  EXPECT_EQ(buffer.sharedIndex(), 1u);
  EXPECT_EQ(buffer.readIndex(), 2u);
  EXPECT_FALSE(buffer.take());
  EXPECT_EQ(buffer.readSlot(), -1);

  buffer.writeSlot() = 10;
  buffer.publish();
  EXPECT_EQ(buffer.sharedIndex(), 0u | bl::TripleBuffer<int>::kFresh);
  EXPECT_EQ(buffer.writeIndex(), 1u);

  EXPECT_TRUE(buffer.take());
  EXPECT_EQ(buffer.readIndex(), 0u);
  EXPECT_EQ(buffer.sharedIndex(), 2u);
  EXPECT_EQ(buffer.readSlot(), 10);
  // Nothing new: the reader keeps what it has.
  EXPECT_FALSE(buffer.take());
  EXPECT_EQ(buffer.readSlot(), 10);
}

TEST(TripleBuffer, TheReaderGetsOnlyTheNewestOfSeveralValues)
{
  bl::TripleBuffer<int> buffer;
  for (int value : {1, 2, 3})
  {
    buffer.writeSlot() = value;
    buffer.publish();
    // The mask removes the fresh mark and leaves the slot number. The three indexes must stay
    // distinct, or both sides could touch one slot.
    const std::array<std::uint32_t, 3> slots = {buffer.writeIndex(), buffer.sharedIndex() & 3u, buffer.readIndex()};
    EXPECT_NE(slots[0], slots[1]);
    EXPECT_NE(slots[1], slots[2]);
    EXPECT_NE(slots[0], slots[2]);
  }
  EXPECT_TRUE(buffer.take());
  EXPECT_EQ(buffer.readSlot(), 3);
  EXPECT_FALSE(buffer.take());
}

// Each value is a run of equal numbers: a reader that ever saw a slot the
// writer was filling would see two different numbers in one value.
TEST(TripleBufferThreads, TheReaderNeverSeesAHalfWrittenValue)
{
  using Value = std::array<std::uint64_t, 64>;
  bl::TripleBuffer<Value> buffer(Value{});
  constexpr std::uint64_t kValues = 100000;

  std::thread writer([&] {
    for (std::uint64_t n = 1; n <= kValues; ++n)
    {
      buffer.writeSlot().fill(n);
      buffer.publish();
    }
  });

  // Starts below the first published value, 1. The reader may skip values, but the last one stays
  // in the shared slot until taken, so the loop ends.
  std::uint64_t last = 0;
  bool torn = false;
  bool backwards = false;
  while (last < kValues)
  {
    if (!buffer.take()) continue;
    const Value& value = buffer.readSlot();
    for (std::uint64_t x : value) torn = torn || x != value[0];
    backwards = backwards || value[0] <= last;
    last = value[0];
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
}
