/*
 * Tests bl::Message as a value type and the ways of delivering it to a bl::MessageReceiver. A
 * recording receiver answers with a predictable number of replies, so the tests can check what
 * arrived, whether a reply list came with it, and which replies were collected in what order.
 */
#include "BLMessage.h"

#include <gtest/gtest.h>

#include <vector>

using bl::Message;
using bl::MessageList;
using bl::Path;
using bl::Value;

namespace
{
// Replies to each message as many times as its int value says, and records
// what it was handed.
class Replier : public bl::MessageReceiver
{
 public:
  void handleMessage(Message message, MessageList* replies) override
  {
    received.push_back(message);
    // Recorded for every message, even one that asks for no replies, so the entries line up with
    // received.
    sawReplyList.push_back(replies != nullptr);
    const int n = message.value.getIntValue();
    // The counter becomes the reply's value, which makes order checkable: a value of 2 yields 0,
    // then 1. Zero yields nothing.
    for (int i = 0; i < n; ++i)
      if (replies) replies->push_back(Message(message.address, Value(i), 4));
  }

  std::vector<Message> received;
  std::vector<bool> sawReplyList;
};
}  // namespace

TEST(Message, AddressOnlyHasAnUndefinedValueAndNoFlags)
{
  const Message m("do/save");
  EXPECT_EQ(m.address, Path("do/save"));
  EXPECT_EQ(m.value.getType(), Value::kUndefinedType);
  EXPECT_EQ(m.flags, 0u);
  EXPECT_EQ(Message().address.getSize(), 0u);
}

TEST(Message, CopiesOwnTheirValue)
{
  // 64 floats are 256 bytes, more than a value holds inside itself.
  const std::vector<float> big(64, 0.5f);
  // Declared outside the block so that it outlives original; a copy that merely pointed at the
  // original's floats would dangle by the time it is read.
  Message copy;
  {
    const Message original("set_param/seq/values", Value(big), 3);
    copy = original;
  }
  EXPECT_EQ(copy.value.getFloatVector(), big);
  EXPECT_EQ(copy.flags, 3u);
}

TEST(MessageReceiver, ProcessMessageListCollectsRepliesInOrder)
{
  Replier r;
  // Asks for 0, 1 and 2 replies, so three are expected, grouped in the order of the messages.
  const MessageList in = {Message("a", Value(0)), Message("b", Value(1)), Message("c", Value(2))};
  const MessageList replies = r.processMessageList(in);
  EXPECT_EQ(r.received, in);
  EXPECT_EQ(r.sawReplyList, (std::vector<bool>{true, true, true}));
  const MessageList expected = {Message("b", Value(0), 4), Message("c", Value(0), 4), Message("c", Value(1), 4)};
  EXPECT_EQ(replies, expected);

  Replier idle;
  EXPECT_TRUE(idle.processMessageList({}).empty());
  EXPECT_TRUE(idle.received.empty());
}

TEST(MessageReceiver, SendMessageGivesNoReplyList)
{
  Replier r;
  bl::sendMessage(r, Message("x", Value(2), 1));
  ASSERT_EQ(r.received.size(), 1u);
  EXPECT_EQ(r.received[0], Message("x", Value(2), 1));
  // The value 2 would have produced two replies, but the receiver was handed a null list.
  EXPECT_FALSE(r.sawReplyList[0]);
}

TEST(MessageReceiver, SendExpectingReplyAppendsToTheGivenList)
{
  Replier r;
  // The existing entry must stay in front, showing that the list is neither cleared nor replaced.
  MessageList replies = {Message("earlier")};
  bl::sendMessageExpectingReply(r, Message("x", Value(2)), &replies);
  const MessageList expected = {Message("earlier"), Message("x", Value(0), 4), Message("x", Value(1), 4)};
  EXPECT_EQ(replies, expected);
}
