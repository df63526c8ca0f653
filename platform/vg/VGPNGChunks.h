#pragma once

// The chunk list of a PNG file, checked before the picture decoder reads it.
// Any thread.

#include <span>
#include <vector>

namespace vg
{
bool hasPNGSignature(std::span<const unsigned char> bytes);

// The bytes of a PNG file as the decoder may be given them; empty when they
// must not be decoded. Each chunk must lie whole within the bytes with a
// length the format allows (below 2^31), and the list must reach IEND;
// bytes after it are left off. IDAT chunks of no length are valid and add
// nothing to the image data, so they are left out (in a copy made in
// `storage`): the decoder would copy into a buffer it has not made yet for
// one that comes first.
std::span<const unsigned char> decodablePNG(std::span<const unsigned char> file, std::vector<unsigned char>& storage);
}  // namespace vg
