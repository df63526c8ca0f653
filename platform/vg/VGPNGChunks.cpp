/*
 * Walks the chunks of a PNG once to check their lengths, and a second time, only if an empty IDAT
 * turned up, to copy the others into the caller's storage. The result views either the input or
 * that storage, so both must outlive it.
 */
#include "VGPNGChunks.h"

#include <cstdint>
#include <cstring>

namespace vg
{
namespace
{
constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kFrameBytes = 12;  // length, type and CRC around a chunk's data
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

std::uint32_t bigEndian32(const unsigned char* p)
{
  // Widened before shifting, as a byte of 0x80 or more promoted to int would reach the sign bit;
  // bytes 0, 0, 1, 2 give 258.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

bool isType(const unsigned char* chunk, const char* type)
{
  return std::memcmp(chunk + 4, type, 4) == 0;
}
}  // namespace

bool hasPNGSignature(std::span<const unsigned char> bytes)
{
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::span<const unsigned char> decodablePNG(std::span<const unsigned char> file, std::vector<unsigned char>& storage)
{
  storage.clear();
  if (!hasPNGSignature(file)) return {};
  std::size_t end = sizeof kSignature;
  bool emptyData = false;
  for (bool last = false; !last;)
  {
    if (file.size() - end < kFrameBytes) return {};
    const unsigned char* chunk = file.data() + end;
    const std::uint32_t length = bigEndian32(chunk);
    // Subtracting keeps a huge length from wrapping the sum; the test above ensures kFrameBytes
    // can be taken off.
    if (length > kMaxChunkLength || file.size() - end - kFrameBytes < length) return {};
    emptyData = emptyData || (length == 0 && isType(chunk, "IDAT"));
    last = isType(chunk, "IEND");
    end += kFrameBytes + length;
  }
  const std::span<const unsigned char> chunks = file.first(end);
  if (!emptyData) return chunks;

  storage.assign(chunks.begin(), chunks.begin() + sizeof kSignature);
  for (std::size_t at = sizeof kSignature; at < end;)
  {
    const unsigned char* chunk = chunks.data() + at;
    const std::size_t bytes = kFrameBytes + bigEndian32(chunk);
    // Other empty chunks stay, such as an IEND of 12 bytes, which ends the copy.
    if (bytes > kFrameBytes || !isType(chunk, "IDAT")) storage.insert(storage.end(), chunk, chunk + bytes);
    at += bytes;
  }
  return storage;
}
}  // namespace vg
