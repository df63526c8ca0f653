#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "BLValue.h"

// "patcher_matrix", the patch cords as the processor, presets, the plug-in
// state, undo and the editor's patch bay hold them: 64 rows of 64 bits, one
// row per source jack; a cord joins source i to destination n when bit n of
// row i is set. Plain functions on values, callable from any thread; none
// allocates but patcherMatrixValue.

namespace bl
{
inline constexpr int kMaxPatcherJacks = 64;
inline constexpr std::size_t kPatcherMatrixBytes = 512;

using PatcherMatrixRows = std::array<std::uint64_t, kMaxPatcherJacks>;
using PatcherMatrixBytes = std::array<std::uint8_t, kPatcherMatrixBytes>;

// Source and destination each 0 to 63.
constexpr bool hasCord(const PatcherMatrixRows& rows, int source, int destination)
{
  return (rows[static_cast<std::size_t>(source)] >> destination) & 1u;
}

constexpr void setCord(PatcherMatrixRows& rows, int source, int destination, bool joined = true)
{
  const std::uint64_t bit = std::uint64_t{1} << destination;
  std::uint64_t& row = rows[static_cast<std::size_t>(source)];
  row = joined ? row | bit : row & ~bit;
}

// The blob layout: row i in bytes 8i to 8i + 7, least significant byte first,
// whatever the machine's byte order.
PatcherMatrixBytes encodePatcherMatrix(const PatcherMatrixRows& rows);

// The blob of the rows, as the parameter holds it.
Value patcherMatrixValue(const PatcherMatrixRows& rows);

// The rows of a blob of exactly 512 bytes; nothing for any other type or size
// (the value comes from presets and host state).
std::optional<PatcherMatrixRows> decodePatcherMatrix(const Value& value);
}  // namespace bl
