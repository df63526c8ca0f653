/*
 * Formats a message as text and delivers messages through handleMessage, where a null reply list
 * tells the receiver that no reply is expected.
 */
#include "BLMessage.h"

#include <ostream>

namespace bl
{
std::ostream& operator<<(std::ostream& out, const Message& m)
{
  return out << m.address << ": " << m.value << " [" << m.flags << "]";
}

MessageList MessageReceiver::processMessageList(MessageList messages)
{
  MessageList replies;
  // One list serves the whole batch, so later messages append after earlier replies.
  for (const Message& m : messages) handleMessage(m, &replies);
  return replies;
}

void sendMessage(MessageReceiver& receiver, const Message& message)
{
  receiver.handleMessage(message, nullptr);
}

void sendMessageExpectingReply(MessageReceiver& receiver, const Message& message, MessageList* replies)
{
  receiver.handleMessage(message, replies);
}
}  // namespace bl
