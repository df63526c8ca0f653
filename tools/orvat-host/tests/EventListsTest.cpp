/*
 * Tests the event lists that the host lends a plug-in for one call, through the same C records a
 * plug-in would use. The input list answers between open and close and on the thread that opened
 * it; the output list checks each pushed event and keeps the good ones with their frame in the
 * whole render. Misuse must be refused and leave a text in the Violations object, while a list
 * that is merely full refuses without one.
 */
#include "EventLists.h"

#include <gtest/gtest.h>

#include <thread>

#include "FakePluginFixture.h"

namespace orvathost
{
namespace
{
using testkit::anyContains;

// Builds a gesture with the right size and space for parameter 7, so a list can object only to its
// time, its place in the order or a lack of room.
clap_event_param_gesture gesture(std::uint32_t time, std::uint16_t type = CLAP_EVENT_PARAM_GESTURE_BEGIN)
{
  return {{sizeof(clap_event_param_gesture), time, CLAP_CORE_EVENT_SPACE_ID, type, 0}, 7};
}

TEST(InputEventList, GivesItsWindowOnlyDuringTheCall)
{
  Violations violations;
  AnyEvent events[2]{};
  events[0].header = {sizeof(clap_event_note), 3, 0, CLAP_EVENT_NOTE_ON, 0};
  events[1].header = {sizeof(clap_event_note), 9, 0, CLAP_EVENT_NOTE_OFF, 0};
  InputEventList list(violations);
  // Taken before open and used again after close, like a plug-in that keeps the pointer beyond its
  // call.
  const clap_input_events* clap = list.clap();

  list.open(events, 2);
  EXPECT_EQ(clap->size(clap), 2u);
  EXPECT_EQ(clap->get(clap, 1), &events[1].header);
  EXPECT_TRUE(violations.empty());
  // Index 2 is one past the last of two events: the answer is null and the violation names both
  // numbers.
  EXPECT_EQ(clap->get(clap, 2), nullptr);
  EXPECT_TRUE(anyContains(violations.list(), "asked for event 2 of 2"));
  list.close();

  EXPECT_EQ(clap->size(clap), 0u);
  EXPECT_TRUE(anyContains(violations.list(), "clap_input_events.size called after the call"));
}

TEST(InputEventList, ThreadsOtherThanTheCallersAreRefused)
{
  Violations violations;
  AnyEvent event{};
  InputEventList list(violations);
  list.open(&event, 1);
  // Starts at 1, so the 0 expected below must come from the refused call. The join comes before
  // size is read, so the two threads do not race for it.
  std::uint32_t size = 1;
  std::thread([&] { size = list.clap()->size(list.clap()); }).join();
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(anyContains(violations.list(), "from another thread"));
}

TEST(OutputEventList, KeepsWellFormedEventsWithTheirFrames)
{
  Violations violations;
  OutputEventList list(violations, 8);
  const clap_output_events* clap = list.clap();
  // The block starts at frame 1000 and has 64 frames, so time 5 becomes frame 1005 and time 63,
  // the last one allowed, becomes 1063.
  list.open(1000, 64);
  const auto begin = gesture(5);
  clap_event_param_value value{
      {sizeof(clap_event_param_value), 5, 0, CLAP_EVENT_PARAM_VALUE, 0}, 7, nullptr, -1, -1, -1, -1, 0.5};
  const auto end = gesture(63, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_TRUE(clap->try_push(clap, &begin.header));
  EXPECT_TRUE(clap->try_push(clap, &value.header));
  EXPECT_TRUE(clap->try_push(clap, &end.header));
  list.close();

  ASSERT_EQ(list.events().size(), 3u);
  EXPECT_EQ(list.events()[0].frame, 1005u);
  EXPECT_EQ(list.events()[1].event.param.value, 0.5);
  EXPECT_EQ(list.events()[2].frame, 1063u);
  EXPECT_EQ(list.events()[2].event.header.type, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_TRUE(violations.empty());
}

TEST(OutputEventList, RefusesMalformedEvents)
{
  struct Case
  {
    const char* what;
    clap_event_header header;
    const char* violation;
  };
  // The header fields are size, time, space, type and flags. A gesture takes 20 bytes, a 16-byte
  // header and a 4-byte parameter id, so 16 is too short. Time 64 is the first one outside a block
  // of 64. The last row uses a space other than the core one and is refused for its size of 8
  // alone.
  const Case cases[] = {
      {"short gesture", {16, 0, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, "has size 16, not 20"},
      {"unknown core type", {20, 0, 0, 99, 0}, "an unknown type"},
      {"beyond the block", {20, 64, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, "at time 64 in a block of 64"},
      {"shorter than a header", {8, 0, 3, 1, 0}, "shorter than its header"},
  };
  for (const Case& c : cases)
  {
    // New objects for each case keep an earlier violation from satisfying the check.
    Violations violations;
    OutputEventList list(violations, 8);
    list.open(0, 64);
    // Room behind the header for the size a malformed event claims.
    AnyEvent event{};
    event.header = c.header;
    EXPECT_FALSE(list.clap()->try_push(list.clap(), &event.header)) << c.what;
    EXPECT_TRUE(list.events().empty()) << c.what;
    EXPECT_TRUE(anyContains(violations.list(), c.violation)) << c.what;
  }
}

TEST(OutputEventList, RefusesEventsOutOfTimeOrderAndWhenFull)
{
  Violations violations;
  OutputEventList list(violations, 2);
  const clap_output_events* clap = list.clap();
  list.open(0, 64);
  // Equal times are in order, so "again" at 10 is taken after "late" at 10. The refused "early"
  // uses no room, which leaves "again" the second of two places and "more" none.
  const auto late = gesture(10), early = gesture(9), again = gesture(10), more = gesture(11);
  EXPECT_TRUE(clap->try_push(clap, &late.header));
  EXPECT_FALSE(clap->try_push(clap, &early.header));
  EXPECT_TRUE(anyContains(violations.list(), "at time 9 pushed after one at 10"));
  EXPECT_TRUE(clap->try_push(clap, &again.header));
  // A full list refuses as a host may; that is no fault of the plug-in.
  EXPECT_FALSE(clap->try_push(clap, &more.header));
  EXPECT_EQ(list.refused(), 1u);
  // The one violation is the push out of order; the push to the full list added to refused()
  // instead.
  EXPECT_EQ(violations.list().size(), 1u);
}
}  // namespace
}  // namespace orvathost
