/*
 * Converts the cord matrix to a 512-byte blob and back; the two loops mirror each other, so a
 * change of layout must be made in both.
 */
#include "BLPatcherMatrix.h"

namespace bl
{
PatcherMatrixBytes encodePatcherMatrix(const PatcherMatrixRows& rows)
{
  PatcherMatrixBytes bytes{};
  // A cord from source 2 to destination 9 lands in byte 2 * 8 + 1 = 17, as bit 1.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<std::uint8_t>(rows[i] >> (8 * b));
  return bytes;
}

Value patcherMatrixValue(const PatcherMatrixRows& rows)
{
  const PatcherMatrixBytes bytes = encodePatcherMatrix(rows);
  return Value(bytes.data(), bytes.size());
}

std::optional<PatcherMatrixRows> decodePatcherMatrix(const Value& value)
{
  if (value.getType() != Value::kBlobType || value.size() != kPatcherMatrixBytes) return std::nullopt;
  PatcherMatrixRows rows{};
  const std::uint8_t* bytes = value.data();
  // Each byte is widened before the shift, because shifts of up to 56 would overflow an int.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t b = 0; b < 8; ++b) rows[i] |= static_cast<std::uint64_t>(bytes[i * 8 + b]) << (8 * b);
  return rows;
}
}  // namespace bl
