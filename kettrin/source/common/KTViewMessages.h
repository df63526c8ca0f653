#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "BLMessage.h"
#include "BLQueue.h"

namespace bl
{
class AppView;

// Messages from the processor side on their way into an editor view: one
// ring per producer, so that the main side and the audio side never share a
// slot, merged back into the order they were sent in by the one consumer,
// the view's frame step. A full ring refuses the new message and counts it.
class ViewMessageInbox
{
 public:
  // Slots per ring; a ring of n slots holds n - 1 messages.
  static constexpr std::size_t kSlots = 2048;

  // The main side (the main thread, or the timer service's thread): pushes
  // are serialised among themselves by a lock. False when the ring is full.
  bool pushFromMainSide(const Message& message);

  // The audio thread only (one at a time): wait-free, never allocates, locks
  // or frees. False when the ring is full or the value is too long to copy
  // without allocating.
  bool pushFromAudioSide(const Message& message);

  // The frame step: appends every message pushed before the call, in the
  // order they were sent.
  void drainInto(MessageList& messages);

  // The frame step: whether a message was refused since the last call.
  bool takeRefusals() { return refused_.exchange(0, std::memory_order_relaxed) > 0; }

 private:
  // A message with its place in the order of arrival across both rings.
  struct SequencedMessage
  {
    Message message;
    std::uint64_t sequence{0};
  };

  bool push_(Queue<SequencedMessage>& ring, const Message& message);

  // Each ring: one producer (its side), one consumer (the frame step).
  Queue<SequencedMessage> mainSide_{kSlots};
  Queue<SequencedMessage> audioSide_{kSlots};
  std::mutex mainSideMutex_;                    // held by a main-side push
  std::atomic<std::uint64_t> nextSequence_{0};  // both sides
  std::atomic<std::uint32_t> refused_{0};       // counted by producers, taken by the frame step
};

// Where the processor side sends messages to an editor view. Owned by the
// plug-in, it outlives every view connected to it, and it is the teardown
// handshake: once disconnect() returns, no push is running in the view and
// none will start, so the view may be deleted while the audio thread keeps
// sending.
class ViewMessagePort
{
 public:
  ViewMessagePort() = default;
  ViewMessagePort(const ViewMessagePort&) = delete;
  ViewMessagePort& operator=(const ViewMessagePort&) = delete;
  ~ViewMessagePort() { disconnect(); }

  // Main thread. A view connected elsewhere is disconnected from there first.
  void connect(AppView& view);

  // Main thread. Waits (briefly: one push) for a push in progress to end.
  void disconnect();

  // Any thread but the audio thread; false when no view is connected or the
  // view's ring is full.
  bool enqueue(const Message& message);

  // The audio thread only (one at a time): wait-free, never allocates, locks
  // or frees. False when no view is connected, the ring is full or the value
  // is too long to copy without allocating.
  bool enqueueFromAudioThread(const Message& message);

 private:
  template <typename Push>
  bool withView_(Push push);

  std::atomic<AppView*> view_{nullptr};
  std::atomic<std::uint32_t> pushesInFlight_{0};
};
}  // namespace bl
