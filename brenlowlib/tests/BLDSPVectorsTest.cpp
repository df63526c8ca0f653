/*
 * Checks how blocks of 64-sample rows lie in memory, and that writing, copying and growing them
 * leaves other samples alone.
 */
#include "BLDSPVectors.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(SignalBlock, RowsAreContiguousAndAligned)
{
  bl::SignalBlockArrayBase<float, 8> block;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % 16, 0u);
  EXPECT_EQ(block.row(3), block.data() + 192);
  for (std::size_t i = 0; i < block.kSize; ++i) ASSERT_EQ(block[i], 0.0f);
}

TEST(SignalBlock, RowViewAssignmentChangesOneRowOnly)
{
  bl::SignalBlockArrayBase<float, 8> block(1.0f);
  block.rowView(3) = bl::DSPVector(5.0f);
  // Row 3 is samples 3 * 64 = 192 to 255; a write one sample too long would show in its
  // neighbours.
  for (std::size_t i = 0; i < block.kSize; ++i) ASSERT_EQ(block[i], (i >= 192 && i < 256) ? 5.0f : 1.0f) << i;
  const bl::DSPVector row = block.getRow(3);
  EXPECT_EQ(row[0], 5.0f);
  EXPECT_EQ(row[63], 5.0f);
}

TEST(SignalBlock, BlocksCopyWhole)
{
  bl::SignalBlockArrayBase<float, 4> a(2.0f);
  bl::SignalBlockArrayBase<float, 4> b = a;
  // Clearing a after the copy shows that b holds samples of its own.
  a.fill(0.0f);
  EXPECT_EQ(b[255], 2.0f);
}

TEST(SignalBlockDynamic, GrowsWithRowsOfZeros)
{
  bl::SignalBlockDynamic block(2);
  EXPECT_EQ(block.getRows(), 2u);
  // Here the index picks a row, where the fixed-size block's picks a sample.
  block[1].fill(3.0f);
  block.appendRow();
  EXPECT_EQ(block.getRows(), 3u);
  EXPECT_EQ(block.row(2)[10], 0.0f);
  EXPECT_EQ(block.row(1)[10], 3.0f);
  block.clear();
  EXPECT_EQ(block.row(1)[10], 0.0f);
}
