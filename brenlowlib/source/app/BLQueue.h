#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bl
{
// A fixed-capacity ring through which one producer thread hands elements to
// one consumer thread without a lock. One slot always stays empty, so a ring
// of n slots holds n - 1 elements; a full ring refuses the new element and
// keeps the old ones.
template <typename T>
class Queue
{
 public:
  // A capacity that is not a power of two is rounded up to one (at least 2).
  explicit Queue(std::size_t capacity)
      : data_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), indexMask_(data_.size() - 1)
  {}

  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::size_t capacity() const { return data_.size(); }

  // Producer side.
  bool push(const T& element)
  {
    const std::uint64_t write = writeIndex_.load(std::memory_order_relaxed);
    const std::uint64_t next = (write + 1) & indexMask_;
    if (next == readIndex_.load(std::memory_order_acquire)) return false;
    data_[write] = element;
    writeIndex_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. An empty ring gives a default element.
  T pop()
  {
    T element{};
    pop(element);
    return element;
  }

  // Consumer side: like pop, but reports whether an element was there.
  bool pop(T& out)
  {
    const std::uint64_t read = readIndex_.load(std::memory_order_relaxed);
    if (read == writeIndex_.load(std::memory_order_acquire)) return false;
    out = data_[read];
    readIndex_.store((read + 1) & indexMask_, std::memory_order_release);
    return true;
  }

  // Either side. Called by the consumer it never counts more than are there.
  std::size_t elementsAvailable() const
  {
    const std::uint64_t write = writeIndex_.load(std::memory_order_acquire);
    const std::uint64_t read = readIndex_.load(std::memory_order_acquire);
    return static_cast<std::size_t>((write - read) & indexMask_);
  }

  // Consumer side.
  void clear() { readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  // The two indices sit on their own cache lines so that the producer and the
  // consumer do not slow each other down by writing to a shared line.
  static constexpr std::size_t kCacheLine = 64;

  std::vector<T> data_;
  const std::uint64_t indexMask_;
  alignas(kCacheLine) std::atomic<std::uint64_t> writeIndex_{0};  // written by the producer only
  alignas(kCacheLine) std::atomic<std::uint64_t> readIndex_{0};   // written by the consumer only
};
}  // namespace bl
