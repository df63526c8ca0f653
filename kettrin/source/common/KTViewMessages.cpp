#include "KTViewMessages.h"

#include <thread>

#include "KTAppView.h"

namespace bl
{
bool ViewMessageInbox::pushFromMainSide(const Message& message)
{
  std::lock_guard<std::mutex> lock(mainSideMutex_);
  return push_(mainSide_, message);
}

bool ViewMessageInbox::pushFromAudioSide(const Message& message)
{
  // A longer value would be copied into a heap block.
  if (message.value.size() > Value::kLocalDataBytes)
  {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return push_(audioSide_, message);
}

bool ViewMessageInbox::push_(Queue<SequencedMessage>& ring, const Message& message)
{
  // The ring's slot is written by this one producer; the sequence number
  // places the message among those of the other ring.
  SequencedMessage s{message, nextSequence_.fetch_add(1, std::memory_order_relaxed)};
  const bool pushed = ring.push(s);
  if (!pushed) refused_.fetch_add(1, std::memory_order_relaxed);
  return pushed;
}

void ViewMessageInbox::drainInto(MessageList& messages)
{
  // Counted first, so busy producers cannot keep the frame from finishing;
  // the two rings are merged back into the order the messages were sent in.
  std::size_t fromMain = mainSide_.elementsAvailable();
  std::size_t fromAudio = audioSide_.elementsAvailable();
  SequencedMessage a, b;
  bool haveA = fromMain > 0 && mainSide_.pop(a);
  bool haveB = fromAudio > 0 && audioSide_.pop(b);
  while (haveA || haveB)
  {
    if (haveA && (!haveB || a.sequence < b.sequence))
    {
      messages.push_back(std::move(a.message));
      haveA = --fromMain > 0 && mainSide_.pop(a);
    }
    else
    {
      messages.push_back(std::move(b.message));
      haveB = --fromAudio > 0 && audioSide_.pop(b);
    }
  }
}

void ViewMessagePort::connect(AppView& view)
{
  if (view.port_ && view.port_ != this) view.port_->disconnect();
  disconnect();
  view.port_ = this;
  view_.store(&view, std::memory_order_seq_cst);
}

void ViewMessagePort::disconnect()
{
  AppView* view = view_.exchange(nullptr, std::memory_order_seq_cst);
  // A push that read the old pointer has raised the count before reading it;
  // once the count is 0 no push can reach the view any more.
  while (pushesInFlight_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  if (view && view->port_ == this) view->port_ = nullptr;
}

template <typename Push>
bool ViewMessagePort::withView_(Push push)
{
  pushesInFlight_.fetch_add(1, std::memory_order_seq_cst);
  AppView* view = view_.load(std::memory_order_seq_cst);
  const bool pushed = view && push(*view);
  pushesInFlight_.fetch_sub(1, std::memory_order_seq_cst);
  return pushed;
}

bool ViewMessagePort::enqueue(const Message& message)
{
  return withView_([&](AppView& view) {
    const bool pushed = view.processorMessages_.pushFromMainSide(message);
    view.wakeFrame();
    return pushed;
  });
}

bool ViewMessagePort::enqueueFromAudioThread(const Message& message)
{
  return withView_([&](AppView& view) {
    const bool pushed = view.processorMessages_.pushFromAudioSide(message);
    view.wakeFrame();
    return pushed;
  });
}
}  // namespace bl
