/*
 * Tests the reader of the host's text sequences, in which a line holds a time in seconds, an event
 * word and its values. All kinds of event share one struct, so a table checks the common fields
 * and separate checks cover those that belong to a single kind. Text that cannot be read must give
 * no sequence and a message that starts with the line number, counted from 1. The built-in demo
 * sequence is checked for its balance of notes and its end.
 */
#include "EventSequence.h"

#include <gtest/gtest.h>

namespace orvathost
{
namespace
{
using Kind = SequenceEvent::Kind;

TEST(EventSequence, ReadsEveryEvent)
{
  std::string error;
  const auto sequence = parseSequence(R"(# a comment line
0.5 on 60          # defaults: velocity 0.8, channel 0
0.5 on 61 1 15 7
0.75 off 60
1 off 61 0.25 -1
1 choke -1 3 2147483647
1.5 expr 60 tuning -2.5 4
1.5 param osc/pitch 0.25
1.5 param-id 4294967295 -3
2 midi 90 3c 7F
2 sysex F0 7E 01 F7
2 tempo 96.5
2.5 stop
3 play
3 flush gain 0.5 osc/pitch -1
3.5 flush
3.5 reset
3.5 seek -2.25
3.75 reactivate
3.75 reactivate 96000
3.75 state some/state.bin
3.75 no-outputs
4 end
)",
                                      error);
  ASSERT_TRUE(sequence) << error;
  // The text has 22 lines with a time, but "end" sets endSeconds and adds no event. The assertion
  // also keeps the indexing below within the vector.
  ASSERT_EQ(sequence->events.size(), 21u);
  EXPECT_EQ(sequence->endSeconds, 4.0);

  struct Expected
  {
    double seconds;
    Kind kind;
    int key;
    int channel;
    double value;
  };
  // Fields that a line does not give, or that its kind does not use, are expected at their
  // defaults: a note-off without a velocity has 0, and so has a reactivation without a rate. Key
  // or channel -1 is kept as written.
  const Expected expected[] = {
      {0.5, Kind::NoteOn, 60, 0, 0.8},       {0.5, Kind::NoteOn, 61, 15, 1.0},
      {0.75, Kind::NoteOff, 60, 0, 0.0},     {1.0, Kind::NoteOff, 61, -1, 0.25},
      {1.0, Kind::NoteChoke, -1, 3, 0.0},    {1.5, Kind::NoteExpression, 60, 4, -2.5},
      {1.5, Kind::Param, 0, 0, 0.25},        {1.5, Kind::ParamById, 0, 0, -3.0},
      {2.0, Kind::Midi, 0, 0, 0.0},          {2.0, Kind::Sysex, 0, 0, 0.0},
      {2.0, Kind::Tempo, 0, 0, 96.5},        {2.5, Kind::Stop, 0, 0, 0.0},
      {3.0, Kind::Play, 0, 0, 0.0},          {3.0, Kind::Flush, 0, 0, 0.0},
      {3.5, Kind::Flush, 0, 0, 0.0},         {3.5, Kind::Reset, 0, 0, 0.0},
      {3.5, Kind::Seek, 0, 0, -2.25},        {3.75, Kind::Reactivate, 0, 0, 0.0},
      {3.75, Kind::Reactivate, 0, 0, 9.6e4}, {3.75, Kind::LoadState, 0, 0, 0.0},
      {3.75, Kind::NoOutputs, 0, 0, 0.0},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    const SequenceEvent& e = sequence->events[i];
    EXPECT_EQ(e.seconds, expected[i].seconds) << i;
    EXPECT_EQ(e.kind, expected[i].kind) << i;
    EXPECT_EQ(e.key, expected[i].key) << i;
    EXPECT_EQ(e.channel, expected[i].channel) << i;
    EXPECT_EQ(e.value, expected[i].value) << i;
  }
  // Note ids: none unless given.
  EXPECT_EQ(sequence->events[0].noteId, -1);
  EXPECT_EQ(sequence->events[1].noteId, 7);
  EXPECT_EQ(sequence->events[2].noteId, -1);
  // The largest signed 32-bit number, the top of the range of note ids.
  EXPECT_EQ(sequence->events[4].noteId, 2147483647);
  EXPECT_EQ(sequence->events[5].expression, CLAP_NOTE_EXPRESSION_TUNING);
  EXPECT_EQ(sequence->events[6].paramName, "osc/pitch");
  // The largest unsigned 32-bit number; it would not fit a reader that went through a signed
  // 32-bit integer.
  EXPECT_EQ(sequence->events[7].paramId, 4294967295u);
  // The line mixes "3c" and "7F": hex digits are read in either case.
  EXPECT_EQ(sequence->events[8].bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(sequence->events[9].bytes, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x01, 0xF7}));
  EXPECT_EQ(sequence->events[9].line, 11);
  // The names and values of a flush stay in the order of the line, and a flush without any is
  // still an event, as the next check shows.
  EXPECT_EQ(sequence->events[13].flushValues,
            (std::vector<std::pair<std::string, double>>{{"gain", 0.5}, {"osc/pitch", -1.0}}));
  EXPECT_TRUE(sequence->events[14].flushValues.empty());
  EXPECT_EQ(sequence->events[19].file, "some/state.bin");
}

TEST(EventSequence, OrdersByTimeKeepingTheOrderOfLinesAtOneTime)
{
  std::string error;
  // The two notes at 1 s must stay as 60 then 64 after sorting, which an unstable sort would not
  // promise. The note-off written first moves to the end.
  const auto sequence = parseSequence("2 off 60\n1 on 60\n1 on 64\n0 on 67\n", error);
  ASSERT_TRUE(sequence) << error;
  std::vector<int> keys;
  for (const SequenceEvent& e : sequence->events) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<int>{67, 60, 64, 60}));
  // Without an "end" line the field stays empty, and a render then takes its length from the last
  // event and the tail.
  EXPECT_FALSE(sequence->endSeconds);
}

TEST(EventSequence, RefusesLinesThatAreNotEvents)
{
  struct Case
  {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"x on 60", "line 1: time \"x\" is not a number"},
      {"-1 on 60", "line 1: time \"-1\""},
      {"nan on 60", "line 1: time \"nan\""},
      {"0 on", "line 1: missing key"},
      {"0 on 128", "line 1: key \"128\""},
      {"0 on 60 1.5", "line 1: velocity \"1.5\""},
      {"0 on 60 0.5 16", "line 1: channel \"16\""},
      {"0 on 60 0.5 0 -2", "line 1: note id \"-2\""},
      {"0 on 60 0.5 0 9 1", "line 1: more words than the event takes"},
      {"\n\n0 expr 60 wobble 1", "line 3: unknown expression \"wobble\""},
      {"0 param gain", "line 1: missing value"},
      {"0 midi 90 3C", "line 1: missing MIDI byte"},
      {"0 midi 90 3C 100", "line 1: MIDI byte \"100\" is not a hex number"},
      {"0 sysex", "line 1: missing SysEx bytes"},
      {"0 tempo 0", "line 1: tempo \"0\""},
      {"0 seek", "line 1: missing song position"},
      {"0 seek 1e7", "line 1: song position \"1e7\""},
      {"0 dance", "line 1: unknown event \"dance\""},
      {"0 flush gain", "line 1: missing value"},
      {"0 reactivate 0", "line 1: sample rate \"0\""},
      {"0 state", "line 1: missing state file"},
      {"0 no-outputs 1", "line 1: more words than the event takes"},
      {"1 end\n2 end", "line 2: a second end"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_FALSE(parseSequence(c.text, error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so the table may leave out
    // the rest of a message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
  }
}

TEST(EventSequence, DemoPlaysNotesAndEnds)
{
  const Sequence demo = demoSequence();
  ASSERT_TRUE(demo.endSeconds);
  ASSERT_FALSE(demo.events.empty());
  int held = 0;
  for (const SequenceEvent& e : demo.events)
  {
    // Strictly before the end, so that no demo event falls on the frame where the render stops.
    EXPECT_LT(e.seconds, *demo.endSeconds);
    // Adds one for a note-on and takes one off for a note-off. A sum of 0 means equal numbers of
    // both; it does not compare their keys.
    held += e.kind == Kind::NoteOn ? 1 : e.kind == Kind::NoteOff ? -1 : 0;
  }
  EXPECT_EQ(held, 0);
}
}  // namespace
}  // namespace orvathost
