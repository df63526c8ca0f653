#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace bl
{
// Hands whole values from one writer thread to one reader thread without a
// lock, a copy on the reader's side or a wait on either side: three slots, one
// owned by the writer, one by the reader and one in between. The writer fills
// its slot and swaps it with the one in between; the reader, when a fresh one
// is waiting there, swaps it with its own. A value published twice before the
// reader takes one is replaced: the reader always gets the newest.
//
// Threads: writeSlot and publish belong to the writer thread, take and
// readSlot to the reader thread. The three indexes always name three
// different slots, so neither side touches the slot the other is using.
template <typename T>
class TripleBuffer
{
 public:
  // The slot in between carries this bit while it holds a value the reader
  // has not taken yet.
  static constexpr std::uint32_t kFresh = 4;
  static constexpr std::uint32_t kSlotMask = 3;

  // Every slot starts as a copy of the initial value, so that slots holding
  // containers are sized once, here, and never grow later.
  explicit TripleBuffer(const T& initial = T()) : slots_{initial, initial, initial} {}
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer: the slot to fill before publish. It holds whatever was published
  // two turns ago (or the initial value): write every part that counts.
  T& writeSlot() { return slots_[writeIndex_]; }

  // Writer: hands the filled slot over and takes the one in between as the
  // next slot to fill.
  void publish()
  {
    const std::uint32_t previous = shared_.exchange(writeIndex_ | kFresh, std::memory_order_acq_rel);
    writeIndex_ = previous & kSlotMask;
  }

  // Reader: takes the newest published value, if one came since the last
  // take, and answers whether it did.
  bool take()
  {
    if ((shared_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    const std::uint32_t previous = shared_.exchange(readIndex_, std::memory_order_acq_rel);
    readIndex_ = previous & kSlotMask;
    return true;
  }

  // Reader: the value taken last (the initial value before any).
  const T& readSlot() const { return slots_[readIndex_]; }

  // For tests: the three slot indexes (writer's, in between with its fresh
  // bit, reader's). Only meaningful while neither side is working.
  std::uint32_t writeIndex() const { return writeIndex_; }
  std::uint32_t sharedIndex() const { return shared_.load(std::memory_order_acquire); }
  std::uint32_t readIndex() const { return readIndex_; }

 private:
  std::array<T, 3> slots_;
  std::uint32_t writeIndex_{0};  // writer thread only
  // Aligned apart from the writer's and the reader's own indexes, which each
  // side writes without telling the other.
  alignas(64) std::atomic<std::uint32_t> shared_{1};
  alignas(64) std::uint32_t readIndex_{2};  // reader thread only
};
}  // namespace bl
