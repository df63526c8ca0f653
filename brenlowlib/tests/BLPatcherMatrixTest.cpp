#include "BLPatcherMatrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using ::testing::ElementsAre;

TEST(PatcherMatrix, RowsAreStoredLeastSignificantByteFirst)
{
  bl::PatcherMatrixRows rows{};
  rows[0] = 0x0807060504030201ull;
  rows[63] = std::uint64_t{1} << 63;
  const bl::PatcherMatrixBytes bytes = bl::encodePatcherMatrix(rows);
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(bytes[511], 0x80);
  EXPECT_EQ(bl::decodePatcherMatrix(bl::Value(bytes.data(), bytes.size())), rows);

  // Anything but a 512-byte blob is not a matrix.
  const std::vector<std::uint8_t> zeros(513, 0);
  for (const bl::Value& v : {bl::Value(zeros.data(), 511), bl::Value(zeros.data(), 513), bl::Value(), bl::Value(1.0f),
                             bl::Value("!BLOB!AAAA"), bl::Value(std::vector<float>(128, 0.0f))})
    EXPECT_FALSE(bl::decodePatcherMatrix(v).has_value()) << v;
}

// A cord from source s to destination d is bit d % 8 of byte 8s + d / 8, in
// the blob presets and host states keep; taking it away clears that bit alone.
TEST(PatcherMatrix, ACordIsOneBitOfTheBlob)
{
  bl::PatcherMatrixRows rows{};
  bl::setCord(rows, 1, 14);
  bl::setCord(rows, 14, 30);
  bl::setCord(rows, 63, 63);
  bl::setCord(rows, 14, 31);
  bl::setCord(rows, 14, 31, false);
  EXPECT_TRUE(bl::hasCord(rows, 14, 30));
  EXPECT_FALSE(bl::hasCord(rows, 14, 31));
  EXPECT_FALSE(bl::hasCord(rows, 30, 14));
  const bl::Value blob = bl::patcherMatrixValue(rows);
  ASSERT_EQ(blob.size(), bl::kPatcherMatrixBytes);
  std::vector<std::uint8_t> want(bl::kPatcherMatrixBytes, 0);
  want[8 * 1 + 1] = 0x40;
  want[8 * 14 + 3] = 0x40;
  want[8 * 63 + 7] = 0x80;
  EXPECT_EQ(std::vector<std::uint8_t>(blob.data(), blob.data() + blob.size()), want);
}
