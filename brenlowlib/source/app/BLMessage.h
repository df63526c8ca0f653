#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "BLPath.h"
#include "BLValue.h"

namespace bl
{
// A self-contained value that can be copied into queues and across threads:
// an address ("set_param" plus a parameter path, "set_prop" plus a property
// name, "do" plus a verb), a value (undefined when the message carries none)
// and a flags word. The core library gives no flag bit a meaning of its own;
// senders and receivers agree on them.
struct Message
{
  Message() = default;
  Message(const Path& addressIn, const Value& valueIn = Value(), std::uint32_t flagsIn = 0)
      : address(addressIn), value(valueIn), flags(flagsIn)
  {}

  friend bool operator==(const Message& a, const Message& b)
  {
    return a.address == b.address && a.value == b.value && a.flags == b.flags;
  }
  friend bool operator!=(const Message& a, const Message& b) { return !(a == b); }

  Path address;
  Value value;
  std::uint32_t flags{0};
};

std::ostream& operator<<(std::ostream& out, const Message& m);

// Replies are appended in the order they are made.
using MessageList = std::vector<Message>;

// Anything that handles messages. Delivery is a synchronous call on the
// caller's thread; nothing is queued and no lock is taken.
class MessageReceiver
{
 public:
  // replies is null when the sender expects no reply; a receiver appends only
  // to a list it was given.
  virtual void handleMessage(Message message, MessageList* replies) = 0;
  virtual ~MessageReceiver() = default;

  // Handles each message in order with one common reply list and returns it.
  MessageList processMessageList(MessageList messages);
};

// Delivers a copy of the message with no reply list, so no reply can be made.
void sendMessage(MessageReceiver& receiver, const Message& message);

// Delivers a copy of the message; replies are appended to the given list.
void sendMessageExpectingReply(MessageReceiver& receiver, const Message& message, MessageList* replies);
}  // namespace bl
