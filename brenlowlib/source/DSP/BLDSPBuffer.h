#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bl
{
// A float ring for one writer thread and one reader thread, sized to a power
// of two of at least 64. Both indices run modulo twice the size so that a full
// ring and an empty one differ. A write that finds too little room keeps the
// newest floats; the oldest unread ones are lost.
class DSPBuffer
{
 public:
  DSPBuffer() = default;
  DSPBuffer(const DSPBuffer& other);
  DSPBuffer& operator=(const DSPBuffer&) = delete;

  // Not while either side is transferring. Empties the ring.
  void resize(std::size_t n);
  void clear() { readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release); }

  std::size_t size() const { return size_; }

  // Both sides on one thread from now on: the floats are copied plainly,
  // in loops the compiler runs a vector at a time.
  void useOnOneThread() { oneThread_ = true; }

  // Never more than the ring holds, also while a writer that overflows is
  // moving the read index at the same time.
  std::size_t getReadAvailable() const;
  std::size_t getWriteAvailable() const { return size_ - getReadAvailable(); }

  // Writer side. Of more than size() floats only the newest size() are kept.
  // Inline where the ring is on one thread and the floats fit before its end
  // into room nobody has to read: a copy of a known length is then a few
  // moves (the audio context writes every vector this way).
  void write(const float* source, std::size_t n)
  {
    if (oneThread_)
    {
      const std::uint64_t write = writeIndex_.load(std::memory_order_relaxed);
      const std::uint64_t unread = (write - readIndex_.load(std::memory_order_relaxed)) & distanceMask_;
      const std::size_t position = write & indexMask_;
      if (n <= size_ - position && n <= size_ - unread)
      {
        std::copy(source, source + n, data_ + position);
        writeIndex_.store((write + n) & distanceMask_, std::memory_order_release);
        return;
      }
    }
    writeAny(source, n);
  }
  void writeZeros(std::size_t n);

  // Reader side: copies min(n, readable) floats and returns that count.
  std::size_t read(float* destination, std::size_t n);

  // Reader side: drops min(n, readable) of the oldest floats and returns that
  // count.
  std::size_t discard(std::size_t n);

  // Reader side: when at least n floats are readable, copies the newest n
  // (those just before the write position) without advancing and returns n;
  // otherwise copies nothing and returns 0.
  std::size_t peekNewest(float* destination, std::size_t n) const;

 private:
  void setMasks();
  void writeAny(const float* source, std::size_t n);
  template <typename Copy>
  void writeWith(std::size_t n, Copy copy);

  std::vector<float> storage_;
  float* data_{nullptr};
  std::size_t size_{0};
  std::uint64_t indexMask_{0};
  std::uint64_t distanceMask_{0};
  std::atomic<std::uint64_t> writeIndex_{0};
  std::atomic<std::uint64_t> readIndex_{0};
  bool oneThread_{false};
};
}  // namespace bl
