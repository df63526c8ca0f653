/*
 * Moves floats through a power-of-two ring whose two indices are the only state the writer and the
 * reader both change. A transfer masks its index to a position, copies up to the end of the
 * storage, copies any rest from the start, and only then publishes the advanced index. Writes go
 * through writeWith, which takes the copying step as a callable, so plain and atomic copies share
 * the index arithmetic. A ring of size zero, as after a failed allocation, turns transfers into
 * no-ops.
 */
#include "BLDSPBuffer.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>

#include "BLDSPVectors.h"

namespace bl
{
namespace
{
// The ring's floats are reached through relaxed atomics: when a write
// overflows, the writer may overwrite floats the reader is copying, and the
// reader then gets either value rather than a data race.
void storeFloats(float* dest, const float* source, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) std::atomic_ref<float>(dest[i]).store(source[i], std::memory_order_relaxed);
}

void storeZeros(float* dest, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) std::atomic_ref<float>(dest[i]).store(0.0f, std::memory_order_relaxed);
}

void loadFloats(float* dest, float* source, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) dest[i] = std::atomic_ref<float>(source[i]).load(std::memory_order_relaxed);
}
}  // namespace

// The indices are not copied, so the copy starts out empty whatever the source had unread.
DSPBuffer::DSPBuffer(const DSPBuffer& other)
{
  try
  {
    storage_ = other.storage_;
    size_ = other.size_;
    oneThread_ = other.oneThread_;
  }
  catch (const std::bad_alloc&)
  {
    storage_.clear();
    size_ = 0;
  }
  // Needed on both paths: data_ must point into this object's own storage, or be null after a
  // failure.
  setMasks();
}

void DSPBuffer::resize(std::size_t n)
{
  writeIndex_.store(0);
  readIndex_.store(0);
  // Rounded up to a power of two; a request above the largest one a size_t
  // holds is taken as that one, so the rounding cannot overflow.
  constexpr std::size_t kLargest = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  // With 64 frames per vector, a request of 0 gives 64 and one of 100 gives 128.
  const std::size_t size = std::bit_ceil(std::clamp(n, kFramesPerVector, kLargest));
  try
  {
    storage_.resize(size);
    size_ = size;
  }
  catch (const std::bad_alloc&)
  {
    storage_.clear();
    size_ = 0;
  }
  setMasks();
}

// Must follow each change of storage_ or size_. A size of 64 gives an index mask of 63 and a
// distance mask of 127.
void DSPBuffer::setMasks()
{
  data_ = size_ ? storage_.data() : nullptr;
  indexMask_ = size_ ? size_ - 1 : 0;
  distanceMask_ = size_ ? 2 * size_ - 1 : 0;
}

std::size_t DSPBuffer::getReadAvailable() const
{
  const std::uint64_t write = writeIndex_.load(std::memory_order_acquire);
  const std::uint64_t read = readIndex_.load(std::memory_order_acquire);
  // An overflowing write publishes its write index before it moves the read index, so the distance
  // can briefly exceed the size; the cap hides that.
  return std::min<std::size_t>((write - read) & distanceMask_, size_);
}

template <typename Copy>
void DSPBuffer::writeWith(std::size_t n, Copy copy)
{
  if (size_ == 0) return;
  // Of 100 floats into a ring of 64, the first 36 are skipped.
  const std::size_t skipped = n > size_ ? n - size_ : 0;
  n -= skipped;
  const std::size_t writable = getWriteAvailable();
  const std::uint64_t write = writeIndex_.load(std::memory_order_relaxed);
  const std::size_t position = write & indexMask_;
  const std::size_t first = std::min(n, size_ - position);
  copy(data_ + position, skipped, first);
  if (first < n) copy(data_, skipped + first, n - first);
  const std::uint64_t next = (write + n) & distanceMask_;
  writeIndex_.store(next, std::memory_order_release);
  // Leaves the ring exactly full. With size 64, write 10 and read 100, 38 floats are unread;
  // writing 40 moves write to 50 and read to 114, dropping the 14 oldest.
  if (writable < n) readIndex_.store((next - size_) & distanceMask_, std::memory_order_release);
}

void DSPBuffer::writeAny(const float* source, std::size_t n)
{
  if (oneThread_)
    writeWith(n, [source](float* dest, std::size_t offset, std::size_t count) {
      std::copy(source + offset, source + offset + count, dest);
    });
  else
    writeWith(
        n, [source](float* dest, std::size_t offset, std::size_t count) { storeFloats(dest, source + offset, count); });
}

void DSPBuffer::writeZeros(std::size_t n)
{
  if (oneThread_)
    writeWith(n, [](float* dest, std::size_t, std::size_t count) { std::fill(dest, dest + count, 0.0f); });
  else
    writeWith(n, [](float* dest, std::size_t, std::size_t count) { storeZeros(dest, count); });
}

std::size_t DSPBuffer::read(float* destination, std::size_t n)
{
  if (size_ == 0) return 0;
  const std::size_t count = std::min(n, getReadAvailable());
  const std::uint64_t read = readIndex_.load(std::memory_order_relaxed);
  const std::size_t position = read & indexMask_;
  const std::size_t first = std::min(count, size_ - position);
  // The captureless lambda converts to loadFloats' pointer type, which lets one variable hold
  // either.
  const auto load =
      oneThread_ ? [](float* to, float* from, std::size_t n) { std::copy(from, from + n, to); } : loadFloats;
  load(destination, data_ + position, first);
  if (first < count) load(destination + first, data_, count - first);
  readIndex_.store((read + count) & distanceMask_, std::memory_order_release);
  return count;
}

std::size_t DSPBuffer::discard(std::size_t n)
{
  if (size_ == 0) return 0;
  const std::size_t count = std::min(n, getReadAvailable());
  const std::uint64_t read = readIndex_.load(std::memory_order_relaxed);
  readIndex_.store((read + count) & distanceMask_, std::memory_order_release);
  return count;
}

std::size_t DSPBuffer::peekNewest(float* destination, std::size_t n) const
{
  if (size_ == 0 || n == 0 || getReadAvailable() < n) return 0;
  const std::uint64_t write = writeIndex_.load(std::memory_order_acquire);
  // Unsigned wrap-around is harmless under the mask: write 10, n 20 and size 64 give position 54,
  // so 10 floats come from each end.
  const std::size_t position = (write - n) & indexMask_;
  const std::size_t first = std::min(n, size_ - position);
  loadFloats(destination, data_ + position, first);
  if (first < n) loadFloats(destination + first, data_, n - first);
  return n;
}
}  // namespace bl
