/*
 * Exercises a bounded first-in, first-out queue: how much it holds, what an empty pop gives back,
 * order across wraparound, clearing, and the rounding of its capacity. The single-threaded tests
 * can expect exact counts. The last test sets a producer thread against the calling thread as
 * consumer, where a reported count may already be too low but must not be too high.
 */
#include "BLMessage.h"
#include "BLQueue.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Queue, HoldsOneLessThanItsCapacity)
{
  bl::Queue<int> q(8);
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(q.push(i));
  EXPECT_FALSE(q.push(8));
  EXPECT_EQ(q.elementsAvailable(), 7u);
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(q.push(8));
  for (int i = 2; i <= 8; ++i) EXPECT_EQ(q.pop(), i);
}

TEST(Queue, EmptyPopGivesADefaultElement)
{
  bl::Queue<bl::Message> messages(8);
  EXPECT_EQ(messages.pop(), bl::Message());
  EXPECT_TRUE(messages.push(bl::Message("set_param/osc/pitch", bl::Value(0.5f), 1)));
  EXPECT_EQ(messages.pop(), bl::Message("set_param/osc/pitch", bl::Value(0.5f), 1));
  EXPECT_EQ(messages.pop(), bl::Message());

  bl::Queue<int> q(8);
  EXPECT_EQ(q.pop(), 0);
  int out = 5;
  // The form with an output argument reports emptiness by its result and must leave the argument
  // alone, so the 5 survives.
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, 5);
  EXPECT_EQ(q.elementsAvailable(), 0u);
  EXPECT_TRUE(q.push(3));
  EXPECT_TRUE(q.pop(out));
  EXPECT_EQ(out, 3);
}

TEST(Queue, IndicesWrapAround)
{
  bl::Queue<int> q(8);
  for (int round = 0; round < 50; ++round)
  {
    // Values keep rising across rounds, so an element left over from an earlier round would show
    // up as a wrong number.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(q.push(round * 7 + i));
    ASSERT_EQ(q.elementsAvailable(), 7u);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(q.pop(), round * 7 + i);
    ASSERT_EQ(q.elementsAvailable(), 0u);
  }
}

TEST(Queue, ClearEmptiesIt)
{
  bl::Queue<int> q(8);
  for (int i = 1; i <= 5; ++i) q.push(i);
  q.clear();
  EXPECT_EQ(q.elementsAvailable(), 0u);
  EXPECT_EQ(q.pop(), 0);
}

TEST(Queue, CapacityIsAPowerOfTwo)
{
  EXPECT_EQ(bl::Queue<int>(2048).capacity(), 2048u);
  EXPECT_EQ(bl::Queue<int>(100).capacity(), 128u);
  EXPECT_EQ(bl::Queue<int>(0).capacity(), 2u);
}

// A million elements through a small ring, so that both ends wrap around and
// meet often. The consumer drains as an actor does: it counts what is waiting
// and then pops exactly that many, each of which must be there.
TEST(QueueThreads, AMillionElementsArriveInOrder)
{
  bl::Queue<int> q(64);
  constexpr int kCount = 1000000;
  std::thread producer([&] {
    // Advances only when the push succeeds, so a full queue means trying the same value again and
    // no number is skipped.
    for (int i = 1; i <= kCount;)
      if (q.push(i)) ++i;
  });
  int expected = 1;
  int outOfOrder = 0;
  int missing = 0;
  while (expected <= kCount)
  {
    const std::size_t n = q.elementsAvailable();
    for (std::size_t i = 0; i < n; ++i)
    {
      int v = 0;
      if (!q.pop(v))
      {
        ++missing;
        continue;
      }
      outOfOrder += v != expected;
      ++expected;
    }
  }
  producer.join();
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(q.elementsAvailable(), 0u);
}
