#include "BLEventsToSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "SeedRun.h"

namespace
{
// Vectors after which a smoothed row holds its new value exactly: 15 of
// ramp at 48 kHz (960 / 64), then one at the target.
constexpr int kSettled = 16;

using bl::Event;
using Voice = bl::EventsToSignals::Voice;
// Converter::row's name for the age row, which is no control row.
constexpr std::size_t kAgeRow = 100;

// A converter at a sample rate with a polyphony, driven one vector at a time
// the way the audio context drives it.
class Converter
{
 public:
  explicit Converter(int polyphony = 4, double rate = 48000.0) : e_(std::make_unique<bl::EventsToSignals>())
  {
    e_->setSampleRate(rate);
    e_->setPolyphony(polyphony);
  }

  bl::EventsToSignals& operator*() { return *e_; }
  bl::EventsToSignals* operator->() { return e_.get(); }

  void add(std::uint8_t type, int key, int time, float v1, float v2 = 0.0f, int channel = 1, int noteId = -1)
  {
    Event ev;
    ev.type = type;
    ev.key = static_cast<std::uint16_t>(key);
    ev.time = time;
    ev.value1 = v1;
    ev.value2 = v2;
    ev.channel = static_cast<std::uint8_t>(channel);
    ev.noteId = noteId;
    e_->addEvent(ev);
  }
  void noteOn(int key, int time = 0, float velocity = 1.0f, int channel = 1)
  {
    add(Event::kNoteOn, key, time, static_cast<float>(key), velocity, channel);
  }
  void noteOff(int key, int time = 0, int channel = 1)
  {
    add(Event::kNoteOff, key, time, static_cast<float>(key), 0.0f, channel);
  }
  void controller(int number, float value, int time = 0, int channel = 1)
  {
    add(Event::kController, number, time, value, 0.0f, channel);
  }
  void pedal(bool down, int time = 0) { add(Event::kSustainPedal, 0, time, down ? 1.0f : 0.0f); }

  void vector()
  {
    e_->makeSignalBlock();
    e_->adjustEventsInBuffer(64);
  }
  void vectors(int n)
  {
    for (int i = 0; i < n; ++i) vector();
  }

  const Voice& voice(int v) const { return e_->getVoice(v); }
  // A control row, or with kAgeRow the age row.
  const float* row(int v, std::size_t r) const
  {
    return r == kAgeRow ? e_->getVoice(v).ageRow().data() : e_->getVoice(v).outputs.row(r);
  }
  float last(int v, std::size_t r) const { return row(v, r)[63]; }

 private:
  std::unique_ptr<bl::EventsToSignals> e_;
};

std::vector<int> busyKeys(const Converter& c, int polyphony)
{
  std::vector<int> keys;
  for (int v = 1; v <= polyphony; ++v) keys.push_back(c.voice(v).busy ? static_cast<int>(c.voice(v).key) : -1);
  return keys;
}
}  // namespace

// ---------------------------------------------------------------------------
// Voice allocation

TEST(EventsToSignalsAllocation, TakesTheNextFreeVoiceAfterTheLastOneTaken)
{
  Converter c(4);
  for (int key : {60, 62, 64, 65}) c.noteOn(key);
  c.vector();
  EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{60, 62, 64, 65}));

  // The search starts after voice 4, wraps to voice 1 (busy) and takes 2.
  c.noteOff(62);
  c.noteOn(70, 5);
  c.vector();
  EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{60, 70, 64, 65}));
  EXPECT_EQ(c->getLastVoiceTaken(), 2);

  // Round robin, not lowest free: with voices 1 and 3 free after voice 2 was
  // taken last, voice 3 comes first.
  c.noteOff(60);
  c.noteOff(64);
  c.noteOn(72, 1);
  c.vector();
  EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{-1, 70, 72, 65}));
}

TEST(EventsToSignalsAllocation, StealsTheVoiceWithTheNearestKey)
{
  struct Case
  {
    int newKey;
    int stolenVoice;
  };
  // Holding 60 on voice 1 and 64 on voice 2: 63 is nearer 64; 62 is 2 from
  // both and the lower voice wins.
  for (const Case& k : {Case{63, 2}, Case{62, 1}, Case{50, 1}, Case{127, 2}})
  {
    Converter c(2);
    c.noteOn(60);
    c.noteOn(64);
    c.vector();
    c.noteOn(k.newKey, 20, 0.5f);
    c.vector();
    const Voice& stolen = c.voice(k.stolenVoice);
    EXPECT_EQ(stolen.key, k.newKey) << k.newKey;
    // One sample of gate 0 just before the new note, so envelopes retrigger.
    const float* gate = c.row(k.stolenVoice, Voice::kGateRow);
    EXPECT_EQ(gate[18], 1.0f) << k.newKey;
    EXPECT_EQ(gate[19], 0.0f) << k.newKey;
    EXPECT_EQ(gate[20], 0.5f) << k.newKey;
    EXPECT_EQ(c->countActiveVoices(), 2);
  }
}

TEST(EventsToSignalsAllocation, StealingAtSampleZeroStartsTheNoteOneSampleLate)
{
  Converter c(1);
  c.noteOn(60);
  c.vector();
  c.noteOn(61, 0, 0.25f);
  c.vector();
  const float* gate = c.row(1, Voice::kGateRow);
  EXPECT_EQ(gate[0], 0.0f);
  EXPECT_EQ(gate[1], 0.25f);
  EXPECT_EQ(gate[63], 0.25f);
}

TEST(EventsToSignalsAllocation, KeyZeroIsARealNote)
{
  Converter c(2);
  c.noteOn(0);
  c.noteOn(5);
  c.vector();
  // Key 0 keeps its voice: the next note takes the other voice instead.
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{0, 5}));
  EXPECT_EQ(c.last(1, Voice::kGateRow), 1.0f);

  // With both busy, a new note steals by distance, and key 0 still counts.
  c.noteOn(3, 10);
  c.vector();
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{0, 3}));

  // Its note-off releases it, and only it.
  c.noteOff(0, 30);
  c.vector();
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{-1, 3}));
  EXPECT_EQ(c.row(1, Voice::kGateRow)[29], 1.0f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[30], 0.0f);
}

TEST(EventsToSignalsAllocation, OneNoteOffReleasesEveryVoiceHoldingTheKey)
{
  Converter c(3);
  c.noteOn(60);
  c.noteOn(60, 1);
  c.noteOn(67, 2);
  c.vector();
  c.noteOff(60, 10);
  c.vector();
  EXPECT_EQ(busyKeys(c, 3), (std::vector<int>{-1, -1, 67}));
}

TEST(EventsToSignalsAllocation, MPENoteOffMatchesTheChannel)
{
  Converter c(2);
  c->protocol = bl::EventsToSignals::kMPEProtocol;
  c.noteOn(60, 0, 1.0f, 3);
  c.noteOn(60, 0, 1.0f, 4);
  c.vector();
  c.noteOff(60, 0, 3);
  c.vector();
  EXPECT_FALSE(c.voice(1).busy);
  EXPECT_TRUE(c.voice(2).busy);
  EXPECT_EQ(c.voice(2).channel, 4);
}

TEST(EventsToSignalsAllocation, NotesOnChannelsBeyondSixteenAreSkipped)
{
  Converter c(2);
  c.noteOn(60, 0, 1.0f, 17);
  c.noteOn(61, 0, 1.0f, 200);
  c.noteOn(62, 0, 1.0f, 16);
  c.vector();
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{62, -1}));
  EXPECT_EQ(c->countHeldKeys(), 1);
}

TEST(EventsToSignalsAllocation, PolyphonyChangesClearTheVoicesAndAreBounded)
{
  Converter c(4);
  c.noteOn(60);
  c.noteOn(62);
  c.vector();
  EXPECT_EQ(c->setPolyphony(2), 2);
  EXPECT_EQ(c->countActiveVoices(), 0);
  // Allocation restarts at voice 1.
  c.noteOn(64);
  c.vector();
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{64, -1}));

  EXPECT_EQ(c->setPolyphony(40), 16);
  EXPECT_EQ(c->setPolyphony(-3), 0);
  EXPECT_EQ(c->getPolyphony(), 0);
}

// A change of voices or protocol ends every note at the next vector's first
// sample, as All Notes Off does, lets go of the keys and keeps the pending
// events; a voice that ended its note keeps ringing for its release.
TEST(EventsToSignalsAllocation, ChangingPolyphonyOrProtocolEndsNotesAndKeepsEvents)
{
  for (const bool protocolChange : {false, true})
  {
    Converter c(4);
    c->setUnison(true);
    c.noteOn(60);
    c.vector();
    c.noteOff(60, 70);
    c.noteOn(64, 100);
    if (protocolChange)
      c->changeProtocol(bl::EventsToSignals::kMPEProtocol);
    else
      EXPECT_EQ(c->changePolyphony(2), 2);
    EXPECT_EQ(c->getPendingEvents(), 2u);
    c.vector();
    const int voices = protocolChange ? 4 : 2;
    for (int v = 1; v <= voices; ++v)
    {
      EXPECT_EQ(c.row(v, Voice::kGateRow)[0], 0.0f) << protocolChange;
      EXPECT_EQ(c.voice(v).allNotesOffSample, 0) << protocolChange;
      EXPECT_EQ(c.voice(v).lastKey, 60) << protocolChange;
    }
    EXPECT_EQ(c->countHeldKeys(), 0);
    // Key 60's note-off finds no key held; 64 starts afresh.
    c.vector();
    EXPECT_EQ(c->countHeldKeys(), 1);
    EXPECT_EQ(c.row(1, Voice::kGateRow)[36], 1.0f);
    c.noteOff(64);
    c.vector();
    EXPECT_EQ(c->countActiveVoices(), 0);
  }
}

TEST(EventsToSignalsAllocation, ClearLetsGoOfTheKeys)
{
  Converter c(2);
  c->setUnison(true);
  c.noteOn(60);
  c.vector();
  c->clear();
  EXPECT_EQ(c->countHeldKeys(), 0);
  // Released, 64 leaves no key for the voices to return to.
  c.noteOn(64);
  c.noteOff(64, 10);
  c.vector();
  EXPECT_EQ(c->countActiveVoices(), 0);
}

TEST(EventsToSignalsAllocation, VoicesAbovePolyphonyKeepTheirRows)
{
  Converter c(2);
  c.noteOn(60);
  c.noteOn(62);
  c.vector();
  c->setPolyphony(1);
  c.noteOn(65);
  c.vector();
  // Voice 2 is neither given notes nor ended any more; its rows stay.
  EXPECT_EQ(c.last(2, Voice::kPitchRow), 62.0f);
  EXPECT_EQ(c.last(2, Voice::kGateRow), 1.0f);
  EXPECT_EQ(c.last(1, Voice::kPitchRow), 65.0f);
}

// ---------------------------------------------------------------------------
// Sustain pedal and unison

TEST(EventsToSignalsPedal, HoldsReleasedNotesUntilItGoesUp)
{
  Converter c(2);
  c.pedal(true);
  c.noteOn(60);
  c.vector();
  c.noteOff(60, 10);
  c.vector();
  EXPECT_EQ(c.last(1, Voice::kGateRow), 1.0f);
  EXPECT_TRUE(c.voice(1).sustained);
  EXPECT_EQ(c->getKeyState(60).state, bl::EventsToSignals::KeyState::kSustained);

  // The held note ends at the pedal's own sample.
  c.pedal(false, 40);
  c.vector();
  const float* gate = c.row(1, Voice::kGateRow);
  EXPECT_EQ(gate[39], 1.0f);
  EXPECT_EQ(gate[40], 0.0f);
  EXPECT_FALSE(c.voice(1).busy);
  EXPECT_EQ(c->getKeyState(60).state, bl::EventsToSignals::KeyState::kOff);
}

// A key struck again while the pedal alone holds its note starts that voice
// again: one sample of gate 0 before the new note, so that its envelopes
// start over. Another key, or the key while still held, takes a voice.
TEST(EventsToSignalsPedal, AKeyStruckAgainUnderThePedalRetriggersItsVoice)
{
  Converter c(4);
  c.pedal(true);
  c.noteOn(57);
  c.noteOff(57, 10);
  c.noteOn(57, 30, 0.5f);
  c.vector();
  EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{57, -1, -1, -1}));
  const float* gate = c.row(1, Voice::kGateRow);
  EXPECT_EQ(gate[28], 1.0f);
  EXPECT_EQ(gate[29], 0.0f);
  EXPECT_EQ(gate[30], 0.5f);
  EXPECT_FALSE(c.voice(1).sustained);
  EXPECT_EQ(c->getKeyState(57).state, bl::EventsToSignals::KeyState::kHeld);

  c.noteOn(57, 0);
  c.noteOn(60, 10);
  c.noteOff(60, 20);
  c.noteOn(62, 30);
  c.vector();
  EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{57, 57, 60, 62}));
}

TEST(EventsToSignalsPedal, HeldKeysStayWhenThePedalGoesUp)
{
  Converter c(2);
  c.pedal(true);
  c.noteOn(60);
  c.noteOn(64);
  c.noteOff(60, 5);
  c.pedal(false, 10);
  c.vector();
  EXPECT_EQ(busyKeys(c, 2), (std::vector<int>{-1, 64}));
  EXPECT_EQ(c->getKeyState(64).state, bl::EventsToSignals::KeyState::kHeld);
}

TEST(EventsToSignalsUnison, AllVoicesFollowTheMostRecentHeldKey)
{
  Converter c(3);
  c->setUnison(true);
  c.noteOn(60, 0, 0.8f);
  c.vectors(10);
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_EQ(c.voice(v).key, 60);
    EXPECT_EQ(c.last(v, Voice::kPitchRow), 60.0f);
  }

  // A second key glides every voice to it without restarting the age.
  const float ageBefore = c.last(1, kAgeRow);
  c.noteOn(67, 0, 0.9f);
  c.vector();
  EXPECT_EQ(c.voice(2).key, 67);
  EXPECT_GT(c.last(1, kAgeRow), ageBefore);

  // Releasing 67 returns all voices to 60 with their age restarted.
  c.noteOff(67, 32);
  c.vector();
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_EQ(c.voice(v).key, 60);
    EXPECT_EQ(c.last(v, Voice::kPitchRow), 60.0f);
    EXPECT_EQ(c.last(v, Voice::kGateRow), 0.9f);  // the gate carries on
    // Restarted at sample 32: 32 samples old at sample 63.
    EXPECT_FLOAT_EQ(c.last(v, kAgeRow), 32.0f / 48000.0f);
  }

  // Releasing 60 releases every voice, even with the pedal down.
  c.pedal(true);
  c.noteOff(60, 1);
  c.vector();
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_FALSE(c.voice(v).busy);
    EXPECT_EQ(c.last(v, Voice::kGateRow), 0.0f);
  }
}

TEST(EventsToSignalsUnison, ReleasingASilentKeyChangesNothing)
{
  Converter c(2);
  c->setUnison(true);
  c.noteOn(60);
  c.noteOn(67);
  c.vector();
  c.noteOff(60);
  c.vector();
  EXPECT_EQ(c.voice(1).key, 67);
  EXPECT_EQ(c.last(1, Voice::kGateRow), 1.0f);
}

// Unison switched with keys 60, 64 and 67 held (67 last): on, every voice
// takes 67 at the next vector's first sample, the voice that sounds it
// carrying on; off, each held key has a voice again, the most recent first,
// and the voices left over are released. Each key then ends with its own
// note-off.
TEST(EventsToSignalsUnison, SwitchingWithKeysHeldMovesTheVoicesOntoTheNewLayout)
{
  for (const bool mpe : {false, true})
  {
    SCOPED_TRACE(mpe ? "MPE" : "MIDI");
    Converter c(4);
    if (mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
    c.noteOn(60, 0, 0.5f, 2);
    c.noteOn(64, 0, 0.6f, 3);
    c.noteOn(67, 0, 0.7f, 4);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{60, 64, 67, -1}));

    c->setUnison(true);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{67, 67, 67, 67}));
    for (int v = 1; v <= 4; ++v)
    {
      EXPECT_EQ(c.voice(v).channel, 4) << v;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[0], 0.7f) << v;
      EXPECT_EQ(c.last(v, Voice::kPitchRow), 67.0f) << v;
    }
    // The voice that sounded 67 was not started again.
    EXPECT_GT(c.last(3, kAgeRow), c.last(1, kAgeRow));

    // Releasing the sounding key returns to the most recent held key, 64.
    c.noteOff(67, 0, 4);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{64, 64, 64, 64}));

    c->setUnison(false);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{64, 60, -1, -1}));
    EXPECT_EQ(c.last(2, Voice::kGateRow), 0.5f);
    EXPECT_EQ(c.voice(2).channel, 2);
    EXPECT_EQ(c.last(3, Voice::kGateRow), 0.0f);
    c.noteOff(60, 0, 2);
    c.noteOff(64, 0, 3);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{-1, -1, -1, -1}));

    // A switch on and off again before a vector changes nothing.
    c.noteOn(62);
    c.vector();
    c->setUnison(true);
    c->setUnison(false);
    c.vector();
    EXPECT_EQ(busyKeys(c, 4), (std::vector<int>{-1, -1, 62, -1}));
  }
}

// A choke of the sounding key while others are held goes back to the most
// recent of them, as a note-off does; a choke of the last held key silences.
TEST(EventsToSignalsUnison, AChokeGoesBackToTheLatestHeldKeyAsANoteOffDoes)
{
  Converter choked(3), released(3);
  for (Converter* c : {&choked, &released})
  {
    (*c)->setUnison(true);
    c->noteOn(60, 0, 0.9f);
    c->noteOn(64, 10, 0.9f);
    c->noteOn(67, 20, 0.9f);
    c->vector();
  }
  choked.add(Event::kNoteChoke, 67, 30, 0.0f);
  released.noteOff(67, 30);
  choked.vector();
  released.vector();
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_EQ(choked.voice(v).key, 64) << v;
    EXPECT_EQ(choked.voice(v).chokeSample, -1) << v;
    for (std::size_t row : {std::size_t{Voice::kGateRow}, std::size_t{Voice::kPitchRow}, kAgeRow})
      EXPECT_TRUE(std::equal(choked.row(v, row), choked.row(v, row) + 64, released.row(v, row))) << v << " " << row;
  }
  choked.add(Event::kNoteChoke, 64, 5, 0.0f);
  choked.add(Event::kNoteChoke, 60, 9, 0.0f);
  choked.vector();
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_FALSE(choked.voice(v).busy) << v;
    EXPECT_EQ(choked.voice(v).chokeSample, 9) << v;
  }
}

namespace
{
// One step of a random phrase for the property below.
struct NoteStep
{
  enum Kind : std::uint8_t
  {
    kOn,
    kOff,
    kChoke,
    kWildcardOff,
    kUnisonOn,
    kUnisonOff,
    kPedalDown,
    kPedalUp,
    kVector,
  };
  Kind kind;
  int key;
  int channel;
  int time;
};

std::string describe(const NoteStep& s)
{
  static const char* const kNames[] = {"on",         "off",        "choke",    "wildcard off", "unison on",
                                       "unison off", "pedal down", "pedal up", "vector"};
  std::ostringstream text;
  text << kNames[s.kind];
  if (s.kind <= NoteStep::kChoke) text << " key " << s.key << " channel " << s.channel;
  if (s.kind != NoteStep::kVector && s.kind != NoteStep::kUnisonOn && s.kind != NoteStep::kUnisonOff)
    text << " at " << s.time;
  return text.str();
}

// Plays the steps, then ends every note still held (each with its own
// note-off, by key), lifts the pedal and runs one vector. Returns what is
// wrong then: a voice that still holds a note or whose gate is open.
std::string endsEveryNote(const std::vector<NoteStep>& steps, bool mpe)
{
  constexpr int kPolyphony = 4;
  Converter c(kPolyphony);
  if (mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
  // The notes the host has not ended, as the host keeps them: a key on a
  // channel; in the MIDI protocol an exact key ends it on every channel.
  std::vector<std::pair<int, int>> held;
  const auto endKey = [&](int key, int channel) {
    std::erase_if(held, [&](const auto& n) { return n.first == key && (!mpe || n.second == channel); });
  };
  for (const NoteStep& s : steps)
  {
    switch (s.kind)
    {
      case NoteStep::kOn:
        c.noteOn(s.key, s.time, 0.8f, s.channel);
        if (std::find(held.begin(), held.end(), std::pair{s.key, s.channel}) == held.end())
          held.emplace_back(s.key, s.channel);
        break;
      case NoteStep::kOff:
        c.noteOff(s.key, s.time, s.channel);
        endKey(s.key, s.channel);
        break;
      case NoteStep::kChoke:
        c.add(Event::kNoteChoke, s.key, s.time, 0.0f, 0.0f, s.channel);
        endKey(s.key, s.channel);
        break;
      case NoteStep::kWildcardOff:
        c.add(Event::kNoteOff, Event::kAnyKey, s.time, 0.0f, 0.0f, 0);
        held.clear();
        break;
      case NoteStep::kUnisonOn: c->setUnison(true); break;
      case NoteStep::kUnisonOff: c->setUnison(false); break;
      case NoteStep::kPedalDown: c.pedal(true, s.time); break;
      case NoteStep::kPedalUp: c.pedal(false, s.time); break;
      case NoteStep::kVector: c.vector(); break;
    }
  }
  c.vector();
  for (const auto& [key, channel] : held) c.noteOff(key, 0, channel);
  c.pedal(false, 1);
  c.vector();
  std::string wrong;
  for (int v = 1; v <= kPolyphony; ++v)
  {
    if (c.voice(v).busy) wrong += "voice " + std::to_string(v) + " holds key " + std::to_string(c.voice(v).key) + "; ";
    if (c.last(v, Voice::kGateRow) != 0.0f) wrong += "voice " + std::to_string(v) + "'s gate is open; ";
  }
  return wrong;
}

std::vector<NoteStep> randomPhrase(std::uint32_t seed)
{
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
  std::vector<NoteStep> steps;
  const int count = 10 + below(30);
  // Events come in time order, a few samples apart, within each vector.
  int now = 0;
  for (int i = 0; i < count; ++i)
  {
    // Mostly notes and their endings among five keys and three channels.
    static constexpr NoteStep::Kind kKinds[] = {
        NoteStep::kOn,        NoteStep::kOn,         NoteStep::kOn,       NoteStep::kOff,      NoteStep::kOff,
        NoteStep::kOff,       NoteStep::kChoke,      NoteStep::kUnisonOn, NoteStep::kUnisonOn, NoteStep::kUnisonOff,
        NoteStep::kUnisonOff, NoteStep::kVector,     NoteStep::kVector,   NoteStep::kVector,   NoteStep::kPedalDown,
        NoteStep::kPedalUp,   NoteStep::kWildcardOff};
    const NoteStep::Kind kind = kKinds[below(static_cast<int>(std::size(kKinds)))];
    if (kind == NoteStep::kWildcardOff && below(3) != 0) continue;
    now += 1 + below(8);
    if (kind == NoteStep::kVector || now > 63)
    {
      steps.push_back({NoteStep::kVector, 0, 0, 0});
      now = 1 + below(8);
      if (kind == NoteStep::kVector) continue;
    }
    steps.push_back({kind, 60 + 2 * below(5), 2 + below(3), now});
  }
  return steps;
}
}  // namespace

// Whatever the order of notes, endings, pedal and unison switches, once the
// host has ended every note it started nothing is held and no gate is open.
// Run as
//   ORVAT_NOTES_SEEDS=N brenlow_tests --gtest_filter='*EveryNoteTheHostEnds*'
// it tries N fresh seeds; ORVAT_NOTES_SEED=S starts from seed S (the seed a
// failure prints replays it).
TEST(EventsToSignalsUnison, EveryNoteTheHostEndsEndsWhateverTheSwitches)
{
  const std::uint32_t fresh = testsupport::environmentNumber("ORVAT_NOTES_SEEDS", 0);
  const std::uint32_t first =
      testsupport::environmentNumber("ORVAT_NOTES_SEED", fresh > 0 ? std::random_device{}() : 1);
  const std::uint32_t seeds = fresh > 0 ? fresh : 2000;
  for (std::uint32_t seed = first; seed - first < seeds; ++seed)
  {
    for (const bool mpe : {false, true})
    {
      std::vector<NoteStep> steps = randomPhrase(seed);
      if (endsEveryNote(steps, mpe).empty()) continue;
      // The shortest case: steps left out one at a time while it still fails.
      for (std::size_t i = steps.size(); i-- > 0;)
      {
        std::vector<NoteStep> shorter;
        for (std::size_t j = 0; j < steps.size(); ++j)
          if (j != i) shorter.push_back(steps[j]);
        if (!endsEveryNote(shorter, mpe).empty()) steps = shorter;
      }
      std::string text = "seed " + std::to_string(seed) + " (ORVAT_NOTES_SEED=" + std::to_string(seed) + "), " +
                         (mpe ? "MPE" : "MIDI") + ": " + endsEveryNote(steps, mpe) + "after\n";
      for (const NoteStep& s : steps) text += "  " + describe(s) + "\n";
      ADD_FAILURE() << text;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Note endings: wildcard note-offs, chokes, All Notes Off and All Sound Off

namespace
{
constexpr int kAny = Event::kAnyKey;
using KeyState = bl::EventsToSignals::KeyState;

// Four notes: key 60 on channels 1 and 2 (note ids 5 and 6), key 64 on
// channel 2 with no id, key 67 on channel 3 (id 8).
void playFourNotes(Converter& c)
{
  c.add(Event::kNoteOn, 60, 0, 60.0f, 1.0f, 1, 5);
  c.add(Event::kNoteOn, 60, 0, 60.0f, 1.0f, 2, 6);
  c.add(Event::kNoteOn, 64, 0, 64.0f, 1.0f, 2);
  c.add(Event::kNoteOn, 67, 0, 67.0f, 1.0f, 3, 8);
  c.vector();
}
}  // namespace

TEST(EventsToSignalsEndings, WildcardsAndNoteIdsPickTheNotesReleased)
{
  struct Case
  {
    bool mpe;
    int key, channel, noteId;
    std::vector<int> busyAfter;
  };
  const Case cases[] = {
      {false, kAny, 0, -1, {-1, -1, -1, -1}},
      {true, kAny, 0, -1, {-1, -1, -1, -1}},
      {false, kAny, 2, -1, {60, -1, -1, 67}},
      {true, kAny, 2, -1, {60, -1, -1, 67}},
      {false, 60, 0, -1, {-1, -1, 64, 67}},
      {true, 60, 0, -1, {-1, -1, 64, 67}},
      // An exact key ignores the channel in the MIDI protocol only.
      {false, 60, 2, -1, {-1, -1, 64, 67}},
      {true, 60, 2, -1, {60, -1, 64, 67}},
      {false, kAny, 0, 6, {60, -1, 64, 67}},
      {false, 60, 0, 5, {-1, 60, 64, 67}},
      {false, 67, 0, 9, {60, 60, 64, 67}},
      // A note without an id is reached by an id with its own key only.
      {false, 64, 0, 9, {60, 60, -1, 67}},
      {true, kAny, 3, 8, {60, 60, 64, -1}},
  };
  for (const Case& t : cases)
  {
    Converter c(4);
    if (t.mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
    playFourNotes(c);
    c.add(Event::kNoteOff, t.key, 20, 0.0f, 0.0f, t.channel, t.noteId);
    c.vector();
    const std::string where = "mpe " + std::to_string(t.mpe) + " key " + std::to_string(t.key) + " channel " +
                              std::to_string(t.channel) + " id " + std::to_string(t.noteId);
    EXPECT_EQ(busyKeys(c, 4), t.busyAfter) << where;
    for (int v = 1; v <= 4; ++v)
    {
      const bool released = t.busyAfter[static_cast<std::size_t>(v - 1)] < 0;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[20], released ? 0.0f : 1.0f) << where << " voice " << v;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[19], 1.0f) << where << " voice " << v;
    }
    // A key no voice holds any more is not left held.
    for (int key : {60, 64, 67})
    {
      if (std::find(t.busyAfter.begin(), t.busyAfter.end(), key) == t.busyAfter.end())
      {
        EXPECT_NE(c->getKeyState(key).state, KeyState::kHeld) << where << " key " << key;
      }
    }
  }
}

TEST(EventsToSignalsEndings, AChokeEndsTheSoundAtItsSampleWhateverThePedal)
{
  Converter c(4);
  c.pedal(true);
  c.noteOn(60);
  c.noteOn(62);
  c.noteOn(64);
  c.vector();
  c.noteOff(62);  // held by the pedal
  c.vector();
  EXPECT_TRUE(c.voice(2).sustained);

  // An exact choke ends only its key, at its sample, pedal or not.
  c.add(Event::kNoteChoke, 60, 20, 0.0f);
  c.vector();
  EXPECT_EQ(c.voice(1).chokeSample, 20);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[19], 1.0f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[20], 0.0f);
  EXPECT_FALSE(c.voice(1).busy);
  EXPECT_EQ(c->getKeyState(60).state, KeyState::kOff);
  EXPECT_EQ(c.voice(3).chokeSample, -1);
  EXPECT_EQ(c.last(3, Voice::kGateRow), 1.0f);

  // A choke on another channel in the MPE protocol misses.
  c->protocol = bl::EventsToSignals::kMPEProtocol;
  c.add(Event::kNoteChoke, 64, 0, 0.0f, 0.0f, 5);
  c.vector();
  EXPECT_EQ(c.voice(3).chokeSample, -1);
  c->protocol = bl::EventsToSignals::kMIDIProtocol;

  // The wildcard reaches the note under the pedal and a note still ringing
  // after its release, but not the voice already choked.
  c.noteOff(64, 5);
  c.add(Event::kNoteChoke, kAny, 30, 0.0f, 0.0f, 0);
  c.vector();
  EXPECT_EQ(c.voice(1).chokeSample, -1);
  EXPECT_EQ(c.voice(2).chokeSample, 30);
  EXPECT_EQ(c.voice(3).chokeSample, 30);
  EXPECT_EQ(c.voice(4).chokeSample, -1);  // never played
  EXPECT_EQ(c.last(2, Voice::kGateRow), 0.0f);
  EXPECT_EQ(c->countHeldKeys(), 0);
  for (int key : {60, 62, 64}) EXPECT_EQ(c->getKeyState(key).state, KeyState::kOff) << key;

  // The mark lasts one vector.
  c.vector();
  EXPECT_EQ(c.voice(2).chokeSample, -1);
}

TEST(EventsToSignalsEndings, AllNotesOffAndAllSoundOffEndTheirChannel)
{
  struct Case
  {
    bool mpe;
    int controller;
    int channel;
    bool endsChannel2, endsChannel3;
  };
  const Case cases[] = {
      {false, 123, 2, true, false},
      {false, 123, 3, false, true},
      {false, 123, 0, true, true},
      {false, 120, 2, true, false},
      {false, 120, 3, false, true},
      {false, 120, 0, true, true},
      {true, 123, 3, false, true},
      {true, 120, 2, true, false},
      // The MPE main channel speaks for the whole zone.
      {true, 123, 1, true, true},
      {true, 120, 1, true, true},
      {false, 123, 1, false, false},
  };
  for (const Case& t : cases)
  {
    Converter c(3);
    if (t.mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
    c.pedal(true);
    c.noteOn(60, 0, 1.0f, 2);
    c.noteOn(62, 0, 1.0f, 3);
    c.noteOff(62, 1, 3);  // sustained by the pedal
    c.add(Event::kController, 74, 2, 0.7f, 0.0f, 2);
    c.vector();
    c.controller(t.controller, 0.0f, 40, t.channel);
    c.vector();

    const std::string where = "mpe " + std::to_string(t.mpe) + " cc " + std::to_string(t.controller) + " channel " +
                              std::to_string(t.channel);
    const bool silence = t.controller == 120;
    for (const auto& [v, key, ends] : {std::tuple{1, 60, t.endsChannel2}, std::tuple{2, 62, t.endsChannel3}})
    {
      EXPECT_EQ(c.row(v, Voice::kGateRow)[39], 1.0f) << where;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[40], ends ? 0.0f : 1.0f) << where << " voice " << v;
      EXPECT_EQ(c.voice(v).busy, !ends) << where << " voice " << v;
      EXPECT_EQ(c->getKeyState(key).state == KeyState::kOff, ends) << where << " key " << key;
      EXPECT_EQ(c.voice(v).chokeSample, ends && silence ? 40 : -1) << where << " voice " << v;
      EXPECT_EQ(c.voice(v).allNotesOffSample, ends && !silence ? 40 : -1) << where << " voice " << v;
    }
    // A voice that holds no note is silenced by All Sound Off on any channel.
    EXPECT_EQ(c.voice(3).chokeSample, silence ? 40 : -1) << where;
    // Pedal up changes nothing more; a new note on an ended channel is not
    // ended by what came before.
    c.pedal(false);
    c.noteOn(65, 10, 1.0f, 2);
    c.vector();
    EXPECT_EQ(c.voice(c->getLastVoiceTaken()).allNotesOffSample, -1) << where;
    EXPECT_EQ(c.voice(c->getLastVoiceTaken()).chokeSample, -1) << where;
  }
}

TEST(EventsToSignalsEndings, NoKeyEndedByTheHostComesBackInUnison)
{
  // Key 74 is ended by the host's way of ending notes, with no note-off to
  // follow. A unison voice released from a later key returns to the most
  // recent held key: never to 74.
  struct Ending
  {
    const char* name;
    std::uint8_t type;
    int key, value, channel;
  };
  const Ending endings[] = {
      {"all notes off", Event::kController, 123, 0, 16},
      {"all sound off", Event::kController, 120, 0, 16},
      {"choke", Event::kNoteChoke, 74, 0, 16},
      {"wildcard choke", Event::kNoteChoke, kAny, 0, 0},
      {"wildcard note-off", Event::kNoteOff, kAny, 0, 0},
  };
  for (const Ending& e : endings)
  {
    for (bool pedal : {false, true})
    {
      Converter c(3);
      c.noteOn(74, 0, 0.3f, 16);
      c.vector();
      if (pedal) c.pedal(true);
      c.add(e.type, e.key, 0, static_cast<float>(e.value), 0.0f, e.channel);
      c.vectors(2);
      c->setUnison(true);
      c.noteOn(60, 0, 0.9f, 2);
      c.noteOn(62, 10, 0.9f, 2);
      c.vector();
      c.noteOff(62, 0, 2);
      c.noteOff(60, 20, 2);
      c.pedal(false, 30);
      c.vector();
      for (int v = 1; v <= 3; ++v)
      {
        EXPECT_FALSE(c.voice(v).busy) << e.name << " pedal " << pedal << " voice " << v;
        EXPECT_EQ(c.last(v, Voice::kGateRow), 0.0f) << e.name << " pedal " << pedal << " voice " << v;
      }
      EXPECT_EQ(c->countHeldKeys(), 0) << e.name << " pedal " << pedal;
    }
  }
}

// ---------------------------------------------------------------------------
// Event list and timing

TEST(EventsToSignalsEvents, EventsLandAtTheirSampleInTheirVector)
{
  Converter c(1);
  c.noteOn(60, 63, 0.5f);
  c.noteOff(60, 64 + 10);
  c.vector();
  EXPECT_EQ(c.row(1, Voice::kGateRow)[62], 0.0f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[63], 0.5f);
  EXPECT_EQ(c->getPendingEvents(), 1u);
  c.vector();
  EXPECT_EQ(c.row(1, Voice::kGateRow)[9], 0.5f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[10], 0.0f);
  EXPECT_EQ(c->getPendingEvents(), 0u);
}

TEST(EventsToSignalsEvents, OrderIsByTimeThenType)
{
  Converter c(1);
  // Added out of order: at equal times the note-on (type 1) comes before the
  // note-off (type 4), so the note ends at once instead of hanging.
  c.noteOn(60, 20);
  c.noteOff(60, 20);
  c.noteOn(48, 30);
  c.noteOff(48, 25);
  c.vector();
  EXPECT_TRUE(c.voice(1).busy);
  EXPECT_EQ(c.voice(1).key, 48);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[20], 0.0f);
  EXPECT_EQ(c.row(1, Voice::kPitchRow)[21], 60.0f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[30], 1.0f);
}

// A key ended and struck again at one frame is taken in that order, whatever
// the ending and however the events around it are added; a note-on of
// another key still comes before the note-offs of its frame.
TEST(EventsToSignalsEvents, AKeyStruckAfterItsEndingAtOneFrameFollowsIt)
{
  struct Case
  {
    const char* name;
    bool mpe;
    Event ending;  // at sample 20
    bool endsOld;
  };
  const auto ending = [](std::uint8_t type, int key, int channel, float value = 0.0f, int noteId = -1) {
    Event e;
    e.type = type;
    e.key = static_cast<std::uint16_t>(key);
    e.channel = static_cast<std::uint8_t>(channel);
    e.value1 = value;
    e.noteId = noteId;
    e.time = 20;
    return e;
  };
  const Case cases[] = {
      {"note-off", false, ending(Event::kNoteOff, 60, 2), true},
      {"note-off with a note id", false, ending(Event::kNoteOff, 60, 2, 0.0f, 7), true},
      {"note-off on another channel", false, ending(Event::kNoteOff, 60, 5), true},
      {"wildcard note-off", false, ending(Event::kNoteOff, Event::kAnyKey, 0), true},
      {"choke", false, ending(Event::kNoteChoke, 60, 2), true},
      {"All Notes Off", false, ending(Event::kController, 123, 2), true},
      {"All Sound Off on every channel", false, ending(Event::kController, 120, 0), true},
      {"MPE note-off", true, ending(Event::kNoteOff, 60, 2), true},
      {"MPE All Notes Off on the main channel", true, ending(Event::kController, 123, 1), true},
      // Endings that do not reach the new note: it comes first as before.
      {"MPE note-off on another channel", true, ending(Event::kNoteOff, 60, 5), false},
      {"note-off of another key", false, ending(Event::kNoteOff, 62, 2), false},
      {"a controller", false, ending(Event::kController, 1, 2), false},
  };
  for (const Case& t : cases)
  {
    Converter c(3);
    if (t.mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
    c.noteOn(60, 0, 1.0f, 2);
    c.vector();
    c.noteOn(64, 20, 1.0f, 2);
    c->addEvent(t.ending);
    c.noteOn(60, 20, 0.5f, 2);
    c.add(Event::kNotePressureExpression, 60, 20, 0.25f, 0.0f, 2);
    c.vector();
    // The old note ends where the ending reaches it; the new one sounds.
    EXPECT_EQ(c.voice(1).busy && c.voice(1).chokeSample < 0, !t.endsOld) << t.name;
    const Voice& struck = c.voice(c->getLastVoiceTaken());
    EXPECT_TRUE(struck.busy && struck.key == 60 && struck.gate == 0.5f) << t.name;
    // What follows the note-on at its frame reaches it, but after a choke,
    // which its frame takes last.
    if (t.ending.type != Event::kNoteChoke)
    {
      EXPECT_EQ(struck.z, 0.25f) << t.name;
    }
  }
}

// In unison a new key at the frame of the old one's note-off glides from it,
// whichever came first.
TEST(EventsToSignalsEvents, DifferentKeysAtOneFrameStayLegato)
{
  for (const bool offFirst : {true, false})
  {
    Converter c(2);
    c->setUnison(true);
    c->setPitchGlideInSeconds(0.01f);
    c.noteOn(60);
    c.vectors(2);
    if (offFirst) c.noteOff(60, 20);
    c.noteOn(64, 20);
    if (!offFirst) c.noteOff(60, 20);
    c.vector();
    for (int v = 1; v <= 2; ++v)
    {
      EXPECT_EQ(c.voice(v).key, 64) << offFirst;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[20], 1.0f) << offFirst;
      // 480 samples of glide: a third of a key 40 samples on.
      EXPECT_NEAR(c.row(v, Voice::kPitchRow)[60], 60.33f, 0.01f) << offFirst;
    }
  }
}

TEST(EventsToSignalsEvents, NegativeTimesCountAsTheNextVectorStart)
{
  Converter c(1);
  c.noteOn(60, 10);
  c.vector();
  c.noteOff(60, -5);
  c.noteOn(64, 30);
  c.vector();
  // The late note-off neither blocks the list nor waits: it lands at 0.
  EXPECT_EQ(c.row(1, Voice::kGateRow)[0], 0.0f);
  EXPECT_EQ(c.row(1, Voice::kGateRow)[30], 1.0f);
  EXPECT_EQ(c->getPendingEvents(), 0u);
}

TEST(EventsToSignalsEvents, AFullListDropsAndCountsNewEvents)
{
  Converter c(4);
  c->setEventCapacity(8);
  for (int i = 0; i < 10; ++i) c.noteOn(40 + i, 100 + i);
  EXPECT_EQ(c->getPendingEvents(), 8u);
  EXPECT_EQ(c->getDroppedEvents(), 2u);
  // An earlier event still cannot push a later one out.
  c.noteOn(30, 0);
  EXPECT_EQ(c->getDroppedEvents(), 3u);
  c.vectors(3);
  EXPECT_EQ(c->getPendingEvents(), 0u);
  EXPECT_EQ(c->countHeldKeys(), 8);
  // Once drained the list takes events again.
  c.noteOn(90, 0);
  EXPECT_EQ(c->getPendingEvents(), 1u);
}

// A full list never drops an ending: it takes the place of a continuous
// message of its vector, one that a later message of the same kind there
// overrides where there is one, so the values the vector ends with stay; a
// message of a later vector only where its own vector holds none. Where the
// list holds no continuous message a note-on gives way (of the ending's
// vector where there is one), whose note never starts; where it holds
// endings alone, the later of two alike. Once an ending among note-ons was
// dropped, and its note sounded on.
TEST(EventsToSignalsEvents, AnEndingInAFullListTakesThePlaceOfAMessageOrANoteOn)
{
  struct Case
  {
    const char* name;
    std::vector<Event> full;  // eight pending events
    Event ending;
    float bend;                    // the pitch-wheel input once both vectors are made
    std::vector<int> neverStarts;  // keys of note-ons that gave way
    int controllerDropped{-1};     // the controller whose message gave way
  };
  const auto wheel = [](int time, float value) { return Event{Event::kPitchWheel, 1, 0, time, value}; };
  const auto controller = [](int number, int time) {
    return Event{Event::kController, 1, static_cast<std::uint16_t>(number), time, 0.5f};
  };
  const auto on = [](int key, int time) {
    return Event{Event::kNoteOn, 1, static_cast<std::uint16_t>(key), time, static_cast<float>(key), 1.0f};
  };
  const auto offOf = [](int key, int time) {
    return Event{Event::kNoteOff, 1, static_cast<std::uint16_t>(key), time, static_cast<float>(key)};
  };
  const Event off = offOf(60, 40);
  const Event pedalUp{Event::kSustainPedal, 1, 0, 40, 0.0f};
  const Event allNotesOff{Event::kController, 1, 123, 40, 0.0f};
  std::vector<Event> wheels, controllers, notes, wheelsLater, wheelsBoth, controllersBoth, notesBoth, notesLater, pairs,
      offs;
  for (int i = 0; i < 8; ++i)
  {
    const float value = 0.1f * static_cast<float>(i);
    wheels.push_back(wheel(10 + i, value));
    controllers.push_back(controller(1 + i, 10 + i));
    notes.push_back(on(70 + i, 10 + i));
    wheelsLater.push_back(wheel(70 + i, value));
    // Four in the ending's vector, four in the next.
    wheelsBoth.push_back(wheel(i < 4 ? 10 + i : 70 + i, value));
    controllersBoth.push_back(controller(1 + i, i < 4 ? 10 + i : 70 + i));
    notesBoth.push_back(on(70 + i, i < 4 ? 10 + i : 70 + i));
    notesLater.push_back(on(70 + i, 70 + i));
    // Four keys struck and released at one frame, and one key's note-off
    // eight times.
    pairs.push_back(i % 2 ? offOf(70 + i / 2, 10 + i / 2) : on(70 + i / 2, 10 + i / 2));
    offs.push_back(offOf(59, 10 + i));
  }
  const Case cases[] = {
      {"a note-off among bends", wheels, off, 0.7f, {}},
      {"the pedal let up among bends", wheels, pedalUp, 0.7f, {}},
      {"All Notes Off among bends", wheels, allNotesOff, 0.7f, {}},
      // Nothing overridden: the vector's last message goes.
      {"a note-off among other controllers", controllers, off, 0.0f, {}, 8},
      // Its own vector's, not the list's last.
      {"a note-off among bends of its vector and the next", wheelsBoth, off, 0.7f, {}},
      {"a note-off among controllers of its vector and the next", controllersBoth, off, 0.0f, {}, 4},
      // None in its vector: the list's last.
      {"a note-off before bends of the next vector", wheelsLater, off, 0.6f, {}},
      {"a note-off among note-ons", notes, off, 0.0f, {77}},
      {"a note-off among note-ons of its vector and the next", notesBoth, off, 0.0f, {73}},
      {"a note-off before note-ons of the next vector", notesLater, off, 0.0f, {77}},
      {"a note-off among keys struck and released", pairs, off, 0.0f, {73}},
      {"a note-off among note-offs of one key", offs, off, 0.0f, {}},
      {"All Notes Off among note-ons", notes, allNotesOff, 0.0f, {77}},
  };
  for (const Case& t : cases)
  {
    SCOPED_TRACE(t.name);
    Converter c(16);
    c.noteOn(60);
    if (t.ending.type == Event::kSustainPedal)
    {
      c.pedal(true);
      c.noteOff(60, 1);  // held by the pedal
    }
    c.vector();
    c->setEventCapacity(8);
    for (const Event& e : t.full) c->addEvent(e);
    ASSERT_TRUE(c->isEventListFull());
    c->addEvent(t.ending);
    EXPECT_EQ(c->getDroppedEvents(), 1u);
    c.vector();
    // Key 60's voice ends in the vector.
    EXPECT_EQ(c.last(1, Voice::kGateRow), 0.0f);
    c.vector();
    EXPECT_EQ(c.voice(2).pitchBend, t.bend);
    for (const Event& e : t.full)
    {
      if (e.type != Event::kController) continue;
      EXPECT_EQ(c->getControllerOutput(e.key)[63] > 0.0f, e.key != t.controllerDropped) << "controller " << e.key;
    }
    // Every note-on but the one that gave way took a voice.
    for (const Event& e : t.full)
    {
      if (e.type != Event::kNoteOn) continue;
      const bool gaveWay = std::find(t.neverStarts.begin(), t.neverStarts.end(), e.key) != t.neverStarts.end();
      bool started = false;
      for (int v = 2; v <= 16; ++v) started = started || c.voice(v).lastKey == e.key;
      EXPECT_EQ(started, !gaveWay) << "key " << e.key;
    }
  }
}

TEST(EventsToSignalsEvents, NothingIsWrittenBeforeTheFirstEventOrWithoutARate)
{
  Converter c(2);
  bl::EventsToSignals& e = *c;
  e.getVoice(1).outputs.row(Voice::kPitchRow)[5] = 33.0f;
  c.vectors(3);
  EXPECT_EQ(c.row(1, Voice::kPitchRow)[5], 33.0f);

  Converter silent(2, 0.0);
  silent.noteOn(60);
  silent.vector();
  EXPECT_EQ(silent.last(1, Voice::kGateRow), 0.0f);
  EXPECT_EQ(silent->getPendingEvents(), 1u);
}

// Where the first event falls starts the rows, not when it was added (a host
// block holds events for many vectors): with drift on, its note's rows are
// the same bits added three vectors ahead as in its own vector.
TEST(EventsToSignalsEvents, TheFirstEventsVectorStartsTheRowsWhereverItWasAdded)
{
  Converter early(2), late(2);
  early->setDriftAmount(1.0f);
  late->setDriftAmount(1.0f);
  early.noteOn(60, 3 * 64 + 8);
  early.vectors(3);
  late.vectors(3);
  late.noteOn(60, 8);
  for (int v = 0; v < 40; ++v)
  {
    early.vector();
    late.vector();
    for (std::size_t r :
         {std::size_t{Voice::kPitchRow}, std::size_t{Voice::kGateRow}, std::size_t{Voice::kVoiceIndexRow},
          std::size_t{Voice::kZRow}, std::size_t{Voice::kXRow}, std::size_t{Voice::kYRow}, std::size_t{Voice::kModRow},
          std::size_t{Voice::kBendRow}, kAgeRow})
      ASSERT_EQ(std::memcmp(early.row(1, r), late.row(1, r), 64 * sizeof(float)), 0) << "vector " << v << ", row " << r;
  }
}

TEST(EventsToSignalsEvents, ResetTimesSetsTheAgesBackToZero)
{
  Converter c(2);
  c.noteOn(61);
  c.vector();
  ASSERT_GT(c.voice(1).age, 0u);
  c->resetTimes();
  EXPECT_EQ(c.voice(1).age, 0u);
}

// ---------------------------------------------------------------------------
// Signal rows: velocity, age, pitch glide, bend, drift, smoothing

TEST(EventsToSignalsRows, GateAndAgeStartAtTheNotesSample)
{
  Converter c(1);
  c.noteOn(60, 10, 0.75f);
  c.vector();
  const float* gate = c.row(1, Voice::kGateRow);
  const float* age = c.row(1, kAgeRow);
  EXPECT_EQ(gate[9], 0.0f);
  EXPECT_EQ(gate[10], 0.75f);
  EXPECT_EQ(age[9], 0.0f);
  // The age restarts at the note: one sample old at its first sample.
  EXPECT_FLOAT_EQ(age[10], 1.0f / 48000.0f);
  EXPECT_FLOAT_EQ(age[63], 54.0f / 48000.0f);
  EXPECT_EQ(c.row(1, Voice::kVoiceIndexRow)[0], 0.0f);
  EXPECT_EQ(c.row(0, Voice::kVoiceIndexRow)[0], -1.0f);

  // The age of the old note counts on up to the new note's sample.
  c.noteOff(60);
  c.noteOn(62, 20);
  c.vector();
  age = c.row(1, kAgeRow);
  EXPECT_FLOAT_EQ(age[19], 74.0f / 48000.0f);
  EXPECT_FLOAT_EQ(age[20], 1.0f / 48000.0f);
}

TEST(EventsToSignalsRows, PitchGlideReachesItsTargetInTheStatedTime)
{
  // 0.125 s at 48 kHz = 6000 samples.
  Converter c(1);
  c.noteOn(60);
  c.vector();
  c->setPitchGlideInSeconds(0.125f);
  c.noteOff(60);
  c.noteOn(72, 10);
  std::vector<float> pitch;
  for (int v = 0; v < 100; ++v)
  {
    c.vector();
    pitch.insert(pitch.end(), c.row(1, Voice::kPitchRow), c.row(1, Voice::kPitchRow) + 64);
  }
  EXPECT_EQ(pitch[10], 60.0f);
  EXPECT_LT(pitch[10 + 5999], 72.0f);
  EXPECT_EQ(pitch[10 + 6000], 72.0f);
  EXPECT_NEAR(pitch[10 + 3000], 66.0f, 0.01f);
  // A straight line: equal steps throughout.
  for (int i = 12; i < 6000; i += 97) EXPECT_NEAR(pitch[i] - pitch[i - 1], 12.0f / 6000.0f, 1e-5f) << i;
  EXPECT_EQ(pitch.back(), 72.0f);
}

TEST(EventsToSignalsRows, BlockPitchGlideMatchesSampleBySampleSteps)
{
  // Seeded random targets, segment sizes and glide lengths, including a
  // length shortened while a glide runs.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> size(0, 64), length(1, 150), choice(0, 5);
  bl::EventsToSignals::PitchGlide block, reference;
  float p = 0.0f;
  std::vector<float> out(64);
  for (int segment = 0; segment < 20000; ++segment)
  {
    const int c = choice(random);
    if (c == 0) p = static_cast<float>(size(random));
    if (c == 1)
    {
      const int l = length(random);
      block.setLength(l);
      reference.setLength(l);
    }
    const int n = size(random);
    block.write(p, out.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], reference.next(p)) << segment << " " << i;
    ASSERT_EQ(block.counter, reference.counter);
  }
}

// Rows written for a whole vector at once (every vector without events)
// against the sample-by-sample forms: the age as the direct conversion of
// its 32-bit count, the pitch as one glide step per sample. The ages cross
// the count's sign bit and its wrap; the glides settle within a vector, move
// to a signed zero or to NaN.
TEST(EventsToSignalsRows, WholeVectorRowsMatchTheSampleBySampleForms)
{
  struct Case
  {
    const char* name;
    std::uint32_t age;
    int glideLength;
    std::vector<float> targets;  // one per vector
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"settles in the second vector", 0u, 100, {12.0f, 12.0f, 12.0f, 12.0f}},
      {"age crosses 2^31", 0x7FFFFFA0u, 1, {60.0f, 60.0f, 60.0f}},
      {"age wraps at 2^32", 0xFFFFFFA0u, 1, {60.0f, 60.0f, 60.0f}},
      {"to -0 and back to +0", 0u, 30, {1.0f, -0.0f, -0.0f, 0.0f, 0.0f}},
      {"from -0 to +0 at rest", 0u, 1, {-0.0f, -0.0f, 0.0f, 0.0f}},
      {"NaN, then a number", 5u, 20, {3.0f, nan, nan, 4.0f, 4.0f, 4.0f}},
      {"a target every vector", 9u, 64, {1.0f, 2.0f, 3.0f, 3.0f, 3.0f}},
  };
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  for (const Case& k : cases)
  {
    Voice v;
    v.setVoiceNumber(1);
    v.setSampleRate(48000.0);
    v.beginProcess();
    v.pitchGlide.setLength(k.glideLength);
    v.age = k.age;
    v.ageIncrement = 1;
    v.gate = 0.5f;
    bl::EventsToSignals::PitchGlide reference = v.pitchGlide;
    std::uint32_t count = k.age;
    for (std::size_t vector = 0; vector < k.targets.size(); ++vector)
    {
      v.beginProcess();
      v.pitch = k.targets[vector];
      v.writeOutputSignals(64);
      for (int i = 0; i < 64; ++i)
      {
        ++count;
        const auto expectedAge = static_cast<float>(static_cast<double>(count) * (1.0 / 48000.0));
        ASSERT_TRUE(same(v.ageRow()[i], expectedAge)) << k.name << " " << vector << " " << i;
        ASSERT_TRUE(same(v.outputs.row(Voice::kPitchRow)[i], reference.next(k.targets[vector])))
            << k.name << " " << vector << " " << i;
        ASSERT_EQ(v.outputs.row(Voice::kGateRow)[i], 0.5f);
      }
    }
  }

  // A voice that never took a note: its age stands.
  Voice v;
  v.setVoiceNumber(2);
  v.setSampleRate(48000.0);
  v.age = 7;
  for (int vector = 0; vector < 2; ++vector)
  {
    v.beginProcess();
    v.writeOutputSignals(64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(same(v.ageRow()[i], static_cast<float>(7.0 * (1.0 / 48000.0)))) << i;
  }
}

TEST(EventsToSignalsRows, WithoutGlideTimeThePitchMovesOneSampleAfterTheNote)
{
  Converter c(1);
  c.noteOn(60);
  c.vector();
  c.noteOff(60);
  c.noteOn(67, 30);
  c.vector();
  EXPECT_EQ(c.row(1, Voice::kPitchRow)[30], 60.0f);
  EXPECT_EQ(c.row(1, Voice::kPitchRow)[31], 67.0f);
}

TEST(EventsToSignalsRows, BendRowFollowsTheRangeOfEachProtocol)
{
  struct Case
  {
    bool mpe;
    float midiRange;  // stored: twelve times the semitones of a full bend
    float mpeRange;
    int channel;
    float bend;
    float expected;  // key numbers at the end of the smoothing
  };
  const Case cases[] = {
      {false, 84.0f, 288.0f, 1, 1.0f, 7.0f},                                             // 7 semitones
      {false, 7.0f, 288.0f, 1, 1.0f, 0.583333f},                                         // the default range 7: 7 / 12
      {false, 84.0f, 288.0f, 1, -0.5f, -3.5f},   {true, 84.0f, 288.0f, 2, 1.0f, 24.0f},  // member channel: MPE range
      {true, 84.0f, 288.0f, 5, -0.25f, -6.0f},
  };
  for (const Case& k : cases)
  {
    Converter c(2);
    if (k.mpe) c->protocol = bl::EventsToSignals::kMPEProtocol;
    c->setPitchBendInSemitones(k.midiRange);
    c->setMPEPitchBendInSemitones(k.mpeRange);
    c.noteOn(60, 0, 1.0f, k.channel);
    c.vector();
    c.add(Event::kPitchWheel, 0, 0, k.bend, 0.0f, k.channel);
    c.vectors(15);  // 20 ms at 48 kHz: 960 / 64 = 15 vectors
    EXPECT_NEAR(c.last(1, Voice::kBendRow), k.expected, 1e-4f) << k.bend << " " << k.mpe;
    EXPECT_NEAR(c.last(1, Voice::kPitchRow), 60.0f + k.expected, 1e-4f);
  }
}

TEST(EventsToSignalsRows, ControllersSettleInAboutTwentyMilliseconds)
{
  struct Case
  {
    double rate;
    int vectors;
  };
  // trunc(48000 * 0.02) / 64 = 960 / 64 = 15; trunc(44100 * 0.02) / 64 = 882 / 64 = 13.
  for (const Case& k : {Case{48000.0, 15}, Case{44100.0, 13}, Case{1000.0, 1}})
  {
    Converter c(1, k.rate);
    c.controller(7, 1.0f);
    c.vectors(k.vectors - 1);
    EXPECT_LT(c->getControllerOutput(7)[63], 0.999f) << k.rate;
    c.vector();
    EXPECT_FLOAT_EQ(c->getControllerOutput(7)[63], 1.0f) << k.rate;
    c.vector();
    EXPECT_EQ(c->getControllerOutput(7)[0], 1.0f) << k.rate;
    // The mod row of a voice uses the same time.
    EXPECT_EQ(c.last(1, Voice::kModRow), 0.0f);
  }
}

TEST(EventsToSignalsRows, PressureFallsAfterTheNoteIsReleased)
{
  Converter c(1);
  c.noteOn(60);
  c.add(Event::kNotePressure, 60, 0, 0.7f);
  c.vectors(kSettled);
  EXPECT_FLOAT_EQ(c.last(1, Voice::kZRow), 0.7f);
  c.noteOff(60, 20);
  c.vector();
  // The input is cut at the end of the vector in which the gate reached 0,
  // and the row falls to 0 over the smoothing time.
  EXPECT_EQ(c.voice(1).z, 0.0f);
  EXPECT_LT(c.last(1, Voice::kZRow), 0.7f);
  EXPECT_GT(c.last(1, Voice::kZRow), 0.0f);
  c.vectors(kSettled - 2);
  EXPECT_NEAR(c.last(1, Voice::kZRow), 0.0f, 1e-6f);
  c.vector();
  EXPECT_EQ(c.last(1, Voice::kZRow), 0.0f);
}

TEST(EventsToSignalsRows, VelocityAndNewNotesSnapTheirInputs)
{
  Converter c(2);
  c->protocol = bl::EventsToSignals::kMPEProtocol;
  c.noteOn(60, 0, 1.0f, 3);
  c.add(Event::kChannelPressure, 0, 0, 0.6f, 0.0f, 3);
  c.add(Event::kNoteYExpression, 60, 0, 0.4f, 0.0f, 3);
  c.vector();
  // The note began in this vector: its rows start at the values at once.
  EXPECT_EQ(c.row(1, Voice::kZRow)[0], 0.6f);
  EXPECT_EQ(c.row(1, Voice::kYRow)[0], 0.4f);
  // Later changes ramp.
  c.add(Event::kChannelPressure, 0, 0, 0.0f, 0.0f, 3);
  c.vector();
  EXPECT_GT(c.last(1, Voice::kZRow), 0.0f);
}

TEST(EventsToSignalsRows, DriftIsBoundedAndRepeatsFromItsSeed)
{
  // 3200 Hz keeps the 8 to 16 s drift periods short: 400 to 800 vectors.
  auto run = [](int vectors, float amount) {
    Converter c(2, 3200.0);
    c->setDriftAmount(amount);
    c.noteOn(60);
    c.noteOn(60);
    std::vector<float> pitch1, pitch2;
    for (int v = 0; v < vectors; ++v)
    {
      c.vector();
      pitch1.push_back(c.last(1, Voice::kPitchRow));
      pitch2.push_back(c.last(2, Voice::kPitchRow));
    }
    return std::make_pair(pitch1, pitch2);
  };

  const auto [a1, a2] = run(3000, 1.0f);
  const auto [b1, b2] = run(3000, 1.0f);
  EXPECT_EQ(a1, b1);
  EXPECT_EQ(a2, b2);
  EXPECT_NE(a1, a2);  // each voice has its own seed
  float largest = 0.0f;
  for (float p : a1)
  {
    ASSERT_LE(std::fabs(p - 60.0f), 0.02f + 1e-6f);
    largest = std::max(largest, std::fabs(p - 60.0f));
  }
  EXPECT_GT(largest, 0.002f);

  const auto [z1, z2] = run(500, 0.0f);
  for (float p : z1) ASSERT_EQ(p, 60.0f);

  // After clear a voice restarts from its seed: the same sequence of targets.
  Converter c(1, 3200.0);
  c.noteOn(60);
  std::vector<float> targets;
  for (int v = 0; v < 2000; ++v)
  {
    c.vector();
    if (targets.empty() || targets.back() != c.voice(1).driftTarget) targets.push_back(c.voice(1).driftTarget);
  }
  ASSERT_GE(targets.size(), 3u);
  c->clear();
  std::vector<float> again{c.voice(1).driftTarget};
  for (int v = 0; v < 4000 && again.size() < 3; ++v)
  {
    c.vector();
    if (again.back() != c.voice(1).driftTarget) again.push_back(c.voice(1).driftTarget);
  }
  EXPECT_EQ(std::vector<float>(again.begin() + 1, again.end()),
            std::vector<float>(targets.begin(), targets.begin() + 2));
}

// ---------------------------------------------------------------------------
// Controllers, pressure and MPE channels

TEST(EventsToSignalsControllers, MIDIControllersReachEveryPolyVoice)
{
  struct Case
  {
    int modController;
    int number;
    float mod, x, y;
  };
  const Case cases[] = {
      {1, 1, 0.5f, 0.0f, 0.0f},   {1, 74, 0.0f, 0.0f, 0.5f},
      {1, 73, 0.0f, 0.5f, 0.0f},  {1, 2, 0.0f, 0.0f, 0.0f},  // only its own smoothed output
      {74, 74, 0.5f, 0.0f, 0.5f},                            // mod and y at once
      {73, 73, 0.5f, 0.5f, 0.0f},
  };
  for (const Case& k : cases)
  {
    Converter c(3);
    c->modController = k.modController;
    c.noteOn(60);
    c.vector();
    c.controller(k.number, 0.5f);
    c.vectors(kSettled);
    for (int v = 1; v <= 3; ++v)
    {
      EXPECT_FLOAT_EQ(c.last(v, Voice::kModRow), k.mod) << k.modController << "/" << k.number;
      EXPECT_FLOAT_EQ(c.last(v, Voice::kXRow), k.x) << k.modController << "/" << k.number;
      EXPECT_FLOAT_EQ(c.last(v, Voice::kYRow), k.y) << k.modController << "/" << k.number;
    }
    EXPECT_FLOAT_EQ(c->getControllerOutput(k.number)[63], 0.5f);
  }
}

TEST(EventsToSignalsControllers, NumbersAbove127ShareTheLastController)
{
  Converter c(1);
  c.controller(300, 0.25f);
  c.vectors(kSettled);
  EXPECT_FLOAT_EQ(c->getControllerOutput(128)[63], 0.25f);
}

// A controller that has come to rest is not processed again until its input
// changes: its rows must be those of a controller processed every vector.
// Writes land on a resting and on a gliding controller, repeat the value, go
// to -0 or NaN, and the sample rate changes while one rests.
TEST(EventsToSignalsControllers, RestingControllersGiveTheRowsOfOnesRunEveryVector)
{
  struct Write
  {
    int vector;
    float value;  // NaN with rate set: the sample rate changes instead
    double rate{0.0};
  };
  struct Case
  {
    const char* name;
    std::vector<Write> writes;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"settles, then moves again", {{0, 0.5f}, {kSettled + 4, 0.25f}}},
      {"written again mid-glide", {{0, 1.0f}, {3, 0.3f}, {5, 0.3f}}},
      {"the same value at rest", {{0, 0.4f}, {kSettled + 2, 0.4f}}},
      {"-0 after +0 at rest", {{0, 0.7f}, {kSettled + 1, 0.0f}, {2 * kSettled + 2, -0.0f}}},
      {"NaN, then a number", {{0, 0.2f}, {kSettled + 1, nan}, {kSettled + 5, 0.6f}}},
      {"rate changes at rest", {{0, 0.9f}, {kSettled + 1, nan, 96000.0}, {kSettled + 3, 0.1f}}},
  };
  for (const Case& k : cases)
    for (const int number : {7, 128})
    {
      Converter c(2);
      bl::EventsToSignals::SmoothedController reference;
      reference.setSampleRate(48000.0);
      for (int vector = 0; vector < 3 * kSettled + 4; ++vector)
      {
        for (const Write& w : k.writes)
        {
          if (w.vector != vector) continue;
          if (w.rate > 0.0)
          {
            c->setSampleRate(w.rate);
            reference.setSampleRate(w.rate);
            continue;
          }
          if (number == 128)
            c.add(Event::kChannelPressure, 0, 0, w.value);
          else
            c.controller(number, w.value);
          reference.input = w.value;
        }
        c.vector();
        reference.process();
        const float* row = c->getControllerOutput(number).data();
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(row[i]), std::bit_cast<std::uint32_t>(reference.getOutput()[i]))
              << k.name << " controller " << number << " vector " << vector << " sample " << i;
      }
    }
}

TEST(EventsToSignalsControllers, MIDIPressureRows)
{
  Converter c(2);
  c.noteOn(60);
  c.noteOn(64);
  c.add(Event::kNotePressure, 64, 0, 0.5f);
  c.add(Event::kChannelPressure, 0, 0, 0.25f);
  c.vectors(kSettled);
  // Row 3: the voice's own note pressure plus the smoothed channel pressure.
  EXPECT_FLOAT_EQ(c.last(1, Voice::kZRow), 0.25f);
  EXPECT_FLOAT_EQ(c.last(2, Voice::kZRow), 0.75f);
}

TEST(EventsToSignalsControllers, MPEMemberChannelsAreRememberedPerChannel)
{
  Converter c(3);
  c->protocol = bl::EventsToSignals::kMPEProtocol;
  c.noteOn(60, 0, 1.0f, 5);
  c.noteOn(62, 0, 1.0f, 6);
  c.vector();
  c.controller(74, 0.8f, 0, 5);
  c.vectors(kSettled);
  EXPECT_FLOAT_EQ(c.last(1, Voice::kYRow), 0.8f);
  EXPECT_EQ(c.last(2, Voice::kYRow), 0.0f);
  EXPECT_FLOAT_EQ(c->getChannelState(5).y, 0.8f);

  // A later note on channel 5 starts with that y at once.
  c.noteOn(67, 16, 1.0f, 5);
  c.vector();
  EXPECT_FLOAT_EQ(c.row(3, Voice::kYRow)[0], 0.8f);

  // Note pressure is not used in MPE; channel pressure on a member channel
  // sets the pressure of its voices only.
  c.add(Event::kNotePressure, 62, 0, 0.9f, 0.0f, 6);
  c.add(Event::kChannelPressure, 0, 0, 0.3f, 0.0f, 6);
  c.vectors(kSettled);
  EXPECT_FLOAT_EQ(c.last(2, Voice::kZRow), 0.3f);
  EXPECT_EQ(c.last(1, Voice::kZRow), 0.0f);
}

TEST(EventsToSignalsControllers, MPEMainChannelReachesEveryMemberVoice)
{
  Converter c(2);
  c->protocol = bl::EventsToSignals::kMPEProtocol;
  c->setPitchBendInSemitones(24.0f);
  c->modController = 1;
  c.noteOn(60, 0, 1.0f, 2);
  c.noteOn(64, 0, 1.0f, 3);
  c.vector();
  c.add(Event::kPitchWheel, 0, 0, 0.5f, 0.0f, 1);
  c.add(Event::kChannelPressure, 0, 0, 0.4f, 0.0f, 1);
  c.controller(1, 0.6f, 0, 1);
  c.vectors(kSettled);
  // 0.5 * 24 / 12 = 1 key number added to rows 0 and 8 of every member voice.
  for (int v = 1; v <= 2; ++v)
  {
    EXPECT_NEAR(c.last(v, Voice::kBendRow), 1.0f, 1e-5f);
    EXPECT_NEAR(c.last(v, Voice::kPitchRow), (v == 1 ? 60.0f : 64.0f) + 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(c.last(v, Voice::kModRow), 0.6f);
    // The main channel's pressure is not cut because the main voice holds no
    // note.
    EXPECT_FLOAT_EQ(c.last(v, Voice::kZRow), 0.4f);
  }

  // Pitch wheel on channel 0 does nothing in MPE.
  c.add(Event::kPitchWheel, 0, 0, -1.0f, 0.0f, 0);
  c.vectors(15);
  EXPECT_NEAR(c.last(1, Voice::kBendRow), 1.0f, 1e-5f);
}

TEST(EventsToSignalsControllers, AllNotesOffReleasesAtTheEventsSample)
{
  for (float value : {0.0f, 0.5f})
  {
    Converter c(3);
    for (int key : {0, 60, 64}) c.noteOn(key);
    c.vector();
    c.controller(123, value, 25);
    c.vector();
    for (int v = 1; v <= 3; ++v)
    {
      EXPECT_EQ(c.row(v, Voice::kGateRow)[24], 1.0f) << value;
      EXPECT_EQ(c.row(v, Voice::kGateRow)[25], value == 0.0f ? 0.0f : 1.0f) << value;
      EXPECT_EQ(c.voice(v).busy, value != 0.0f);
    }
  }
}

TEST(EventsToSignalsControllers, AllSoundOffResetsEveryVoice)
{
  Converter c(3);
  c.noteOn(60);
  c.noteOn(62);
  c.controller(74, 1.0f);
  c.add(Event::kPitchWheel, 0, 0, 1.0f);
  c.vectors(2);
  c.controller(120, 0.0f, 40);
  c.vector();
  for (int v = 1; v <= 3; ++v)
  {
    EXPECT_FALSE(c.voice(v).busy);
    EXPECT_EQ(c.last(v, Voice::kGateRow), 0.0f);
    EXPECT_EQ(c.voice(v).y, 0.0f);
    EXPECT_EQ(c.last(v, Voice::kYRow), 0.0f);
    EXPECT_EQ(c.last(v, Voice::kBendRow), 0.0f);
  }
  c.noteOn(70);
  c.vector();
  EXPECT_EQ(busyKeys(c, 3), (std::vector<int>{70, -1, -1}));
}

TEST(EventsToSignalsControllers, NoteExpressionsReachTheirKeyOnTheirChannel)
{
  struct Case
  {
    int channel;
    float voiceOnChannel3, voiceOnChannel4;
  };
  // Channel 0 means every channel.
  for (const Case& k : {Case{0, 0.5f, 0.5f}, Case{3, 0.5f, 0.0f}, Case{9, 0.0f, 0.0f}})
  {
    Converter c(3);
    c.noteOn(60, 0, 1.0f, 3);
    c.noteOn(60, 0, 1.0f, 4);
    c.noteOn(62, 0, 1.0f, 3);
    c.vector();
    c.add(Event::kNotePitchExpression, 60, 0, 0.5f, 0.0f, k.channel);
    c.add(Event::kNotePressureExpression, 60, 0, 0.5f, 0.0f, k.channel);
    c.vectors(kSettled);
    EXPECT_NEAR(c.last(1, Voice::kPitchRow), 60.0f + k.voiceOnChannel3, 1e-5f) << k.channel;
    EXPECT_NEAR(c.last(2, Voice::kPitchRow), 60.0f + k.voiceOnChannel4, 1e-5f) << k.channel;
    EXPECT_FLOAT_EQ(c.last(2, Voice::kZRow), k.voiceOnChannel4) << k.channel;
    EXPECT_EQ(c.last(3, Voice::kPitchRow), 62.0f);
  }
}

// ---------------------------------------------------------------------------
// Change counts

// A voice's control count (gate, pressure, mod, x and y rows) and a
// controller's count stay put only while their rows keep their bits, over
// seeded streams of every event kind in both protocols, with polyphony and
// protocol switches, chokes, All Sound Off and quiet stretches in which the
// glides come to rest.
//   ORVAT_COUNTS_SECONDS=60 brenlow_tests --gtest_filter='*CountsStayPut*'
// draws fresh seeds for a minute; ORVAT_COUNTS_SEED=S replays seed S.
TEST(EventsToSignalsCounts, CountsStayPutOnlyWhileTheRowsKeepTheirBits)
{
  constexpr std::size_t kControlRows[] = {Voice::kGateRow, Voice::kZRow, Voice::kModRow, Voice::kXRow, Voice::kYRow};
  const testsupport::SeedRun run("ORVAT_COUNTS", 30);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    const auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); };
    Converter c(1 + below(8));
    if (below(2) == 0) c->changeProtocol(bl::EventsToSignals::kMPEProtocol);
    c->modController = 1;
    using Rows = std::array<std::array<float, 64>, std::size(kControlRows)>;
    std::array<Rows, bl::EventsToSignals::kVoices> lastRows{};
    std::array<std::uint32_t, bl::EventsToSignals::kVoices> lastCounts{};
    std::array<std::array<float, 64>, bl::EventsToSignals::kControllers> lastControllers{};
    std::array<std::uint32_t, bl::EventsToSignals::kControllers> lastControllerCounts{};
    for (int vector = 0; vector < 700; ++vector)
    {
      // Busy stretches and quiet ones, long enough for every glide to rest.
      const bool busy = (vector / 40) % 2 == 0;
      for (int n = busy ? below(5) : (below(30) == 0 ? 1 : 0); n > 0; --n)
      {
        const int time = below(64);
        const int key = 60 + below(4);
        const int channel = 1 + below(3);
        switch (below(15))
        {
          case 0:
          case 1: c.add(Event::kNoteOn, key, time, static_cast<float>(key), unit(), channel, below(4)); break;
          case 2:
          case 3: c.add(Event::kNoteOff, key, time, static_cast<float>(key), 0.0f, channel); break;
          case 4: c.add(Event::kNoteChoke, below(3) == 0 ? Event::kAnyKey : key, time, 0.0f, 0.0f, 0); break;
          case 5:
          {
            constexpr int kControllers[] = {1, 2, 3, 7, 73, 74, 64};
            c.controller(kControllers[below(7)], unit(), time, channel);
            break;
          }
          case 6: c.add(Event::kPitchWheel, 0, time, 2.0f * unit() - 1.0f, 0.0f, channel); break;
          case 7: c.add(Event::kChannelPressure, 0, time, unit(), 0.0f, channel); break;
          case 8: c.add(Event::kNotePressure, key, time, unit(), 0.0f, channel); break;
          case 9:
            c.add(static_cast<std::uint8_t>(Event::kNotePitchExpression + below(3)), key, time, unit(), 0.0f, channel);
            break;
          case 10: c.pedal(below(2) == 0, time); break;
          case 11: c.controller(below(2) == 0 ? 120 : 123, 0.0f, time, below(3)); break;
          case 12:
            if (below(4) == 0) c->changePolyphony(1 + below(8));
            break;
          case 13:
            // A note that ends within its vector.
            c.add(Event::kNoteOn, key, time / 2, static_cast<float>(key), unit(), channel);
            c.add(Event::kNoteOff, key, time / 2 + 1 + below(32), static_cast<float>(key), 0.0f, channel);
            break;
          default:
          {
            // Through the switch, or written directly as an owner may.
            const bl::Symbol other = c->protocol == bl::EventsToSignals::kMPEProtocol
                                         ? bl::EventsToSignals::kMIDIProtocol
                                         : bl::EventsToSignals::kMPEProtocol;
            if (below(8) == 0) c->changeProtocol(other);
            if (below(8) == 0) c->protocol = other;
            break;
          }
        }
      }
      c.vector();

      const std::string where = run.replay(seed) + ", vector " + std::to_string(vector);
      for (int v = 0; v < bl::EventsToSignals::kVoices; ++v)
      {
        const Voice& voice = c->getVoice(v);
        Rows rows;
        for (std::size_t r = 0; r < std::size(kControlRows); ++r)
          std::copy_n(voice.outputs.row(kControlRows[r]), 64, rows[r].begin());
        const auto index = static_cast<std::size_t>(v);
        const bool kept = vector > 0 && voice.getControlChanges() == lastCounts[index];
        ASSERT_TRUE(!kept || std::memcmp(&rows, &lastRows[index], sizeof rows) == 0) << where << ": voice " << v;
        lastRows[index] = rows;
        lastCounts[index] = voice.getControlChanges();
      }
      for (int n = 0; n < bl::EventsToSignals::kControllers; ++n)
      {
        const auto index = static_cast<std::size_t>(n);
        std::array<float, 64> row;
        std::copy_n(c->getControllerOutput(n).data(), 64, row.begin());
        const bool kept = vector > 0 && c->getControllerChanges(n) == lastControllerCounts[index];
        ASSERT_TRUE(!kept || std::memcmp(&row, &lastControllers[index], sizeof row) == 0)
            << where << ": controller " << n;
        lastControllers[index] = row;
        lastControllerCounts[index] = c->getControllerChanges(n);
      }
    }
  }
}

// The pitch and bend rows as endProcess forms them, against the form of
// every sample: the pitch glide's steps plus the bend, the note's offset and
// the scaled drift, each from its own glide. Seeded streams of targets,
// bends and offsets of both signs of zero, bend ranges, drift amounts of 0,
// -0 and more, drift targets and events inside vectors.
//   ORVAT_ROWS_SECONDS=60 brenlow_tests --gtest_filter='*EndProcessRows*'
// draws fresh seeds for a minute; ORVAT_ROWS_SEED=S replays seed S.
TEST(EventsToSignalsRows, EndProcessRowsMatchTheFormOfEverySample)
{
  const testsupport::SeedRun run("ORVAT_ROWS", 40);
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    const auto signedZeroOr = [&](float value) { return below(2) == 0 ? (below(2) == 0 ? -0.0f : 0.0f) : value; };
    Voice v;
    v.setVoiceNumber(1);
    v.setSampleRate(48000.0);
    v.setPitchGlideInSeconds(0.001f * static_cast<float>(below(20)));
    float range = 12.0f;
    for (int vector = 0; vector < 1500; ++vector)
    {
      v.beginProcess();
      // A drift glide of a few vectors, so that it often crosses zero
      // inside one.
      if (vector == 0) v.driftGlide.setGlideTimeInVectors(1 + below(3));
      // Mostly quiet vectors, in which every glide comes to rest.
      if (below(6) == 0)
      {
        switch (below(8))
        {
          case 0: v.pitch = signedZeroOr(static_cast<float>(40 + below(40))); break;
          case 1:
            // As at a note's start, a jump.
            v.newNote = below(2) == 0;
            v.setPitchBend(signedZeroOr(std::uniform_real_distribution<float>(-1.0f, 1.0f)(random)));
            break;
          case 2:
            v.newNote = below(2) == 0;
            v.setPitchOffset(signedZeroOr(std::uniform_real_distribution<float>(-2.0f, 2.0f)(random)));
            break;
          case 3: v.setDriftAmount(signedZeroOr(0.5f)); break;
          case 4: v.driftTarget = signedZeroOr(std::uniform_real_distribution<float>(-1.0f, 1.0f)(random)); break;
          case 5: range = below(3) == 0 ? 0.0f : static_cast<float>(12 * below(4)); break;
          case 6:
          {
            const float value = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
            const int which = below(5);
            if (which == 0) v.setMod(value);
            if (which == 1) v.setX(value);
            if (which == 2) v.setY(value);
            if (which == 3) v.gate = value;
            if (which == 4) v.setZ(value);
            break;
          }
          default:
          {
            // An event inside the vector: the pitch written up to it, then a
            // new one.
            v.writeOutputSignals(1 + below(62));
            v.pitch = static_cast<float>(40 + below(40));
            break;
          }
        }
      }
      bl::EventsToSignals::PitchGlide pitchGlide = v.pitchGlide;
      bl::LinearGlide bendGlide = v.bendGlide, offsetGlide = v.pitchOffsetGlide, driftGlide = v.driftGlide;
      const int written = v.writePosition;
      std::array<float, 64> pitchBefore;
      std::copy_n(v.outputs.row(Voice::kPitchRow), 64, pitchBefore.begin());
      v.endProcess(range);

      const bl::DSPVector& bend = bendGlide.advance(v.pitchBend);
      const bl::DSPVector& offset = offsetGlide.advance(v.pitchOffset);
      const bl::DSPVector& drift = driftGlide.advance(v.driftTarget);
      const float scale = v.driftAmount * 0.02f;
      for (int i = 0; i < 64; ++i)
      {
        const auto k = static_cast<std::size_t>(i);
        const float glided = i < written ? pitchBefore[k] : pitchGlide.next(v.pitch);
        const float bendRow = bend[k] * range * 0.083333336f + offset[k];
        const float pitchRow = glided + (bendRow + drift[k] * scale);
        ASSERT_TRUE(same(v.outputs.row(Voice::kBendRow)[k], bendRow))
            << run.replay(seed) << ", vector " << vector << ", sample " << i;
        ASSERT_TRUE(same(v.outputs.row(Voice::kPitchRow)[k], pitchRow))
            << run.replay(seed) << ", vector " << vector << ", sample " << i;
        // The controls' rows are their glides', the gate's the gate from the
        // last event on.
        for (const auto& [row, glide] : {std::pair{Voice::kModRow, &v.modGlide}, std::pair{Voice::kXRow, &v.xGlide},
                                         std::pair{Voice::kYRow, &v.yGlide}, std::pair{Voice::kZRow, &v.zGlide}})
          ASSERT_TRUE(same(v.outputs.row(row)[k], glide->getOutput()[k]))
              << run.replay(seed) << ", vector " << vector << ", row " << row << ", sample " << i;
        ASSERT_TRUE(i < written || same(v.outputs.row(Voice::kGateRow)[k], v.gate))
            << run.replay(seed) << ", vector " << vector << ", sample " << i;
      }
    }
  }
}

// The age row is formed when read: read at any vector it has the bits it has
// when read at every vector, through notes, endings that reach voices past
// the polyphony (which write only the row's start), polyphony changes and
// age resets.
//   ORVAT_AGE_SECONDS=60 brenlow_tests --gtest_filter='*TheAgeRowReadAtAnyVector*'
// draws fresh seeds for a minute; ORVAT_AGE_SEED=S replays seed S.
TEST(EventsToSignalsRows, TheAgeRowReadAtAnyVectorHasTheBitsOfEveryVector)
{
  const testsupport::SeedRun run("ORVAT_AGE", 30);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    Converter everyVector(4), someVectors(4);
    for (int vector = 0; vector < 400; ++vector)
    {
      for (int n = below(4); n > 0; --n)
      {
        const int kind = below(6), time = below(64), key = 60 + below(6);
        for (Converter* c : {&everyVector, &someVectors})
        {
          switch (kind)
          {
            case 0:
            case 1: c->noteOn(key, time, 0.5f, 1 + key % 2); break;
            case 2: c->noteOff(key, time, 1 + key % 2); break;
            case 3: c->controller(key % 2 == 0 ? 120 : 123, 0.0f, time, 0); break;
            case 4:
              if (time < 8) (*c)->changePolyphony(1 + key % 8);
              break;
            default:
              if (time < 4) (*c)->resetTimes();
              break;
          }
        }
      }
      everyVector.vector();
      someVectors.vector();
      const bool read = below(4) == 0;
      for (int v = 0; v < bl::EventsToSignals::kVoices; ++v)
      {
        const float* expected = everyVector.row(v, kAgeRow);
        ASSERT_TRUE(!read || std::memcmp(someVectors.row(v, kAgeRow), expected, 64 * sizeof(float)) == 0)
            << run.replay(seed) << ", vector " << vector << ", voice " << v;
      }
      // A new rate (an activation) counts from here on: the rows written
      // before it keep the rate they were written at, read or not.
      if (below(32) == 0)
      {
        const double rate = below(2) == 0 ? 44100.0 : 96000.0;
        for (Converter* c : {&everyVector, &someVectors}) (*c)->setSampleRate(rate);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Shortcuts

// A converter whose vectors leave rows as they stand (every voice standing
// still, a kept pressure row) against one that writes every row in every
// vector, bit for bit: rows, ages, counts and the drift. Seeded bursts of
// every event kind in both protocols, each followed by a rest, often long
// enough for the glides and a drift ramp to end inside it (3200 Hz: a
// drift target every 400 to 800 vectors); inside the
// rests, alone between two vectors, drift amounts of 0, -0 and more, bend
// ranges, glide times, unison switches, polyphony and protocol changes, age
// resets, clears and a new rate.
//   ORVAT_STILL_SECONDS=60 brenlow_tests --gtest_filter='*LeftRows*'
// draws fresh seeds for a minute; ORVAT_STILL_SEED=S replays seed S.
TEST(EventsToSignalsShortcuts, LeftRowsHaveTheBitsOfRowsWrittenEveryVector)
{
  constexpr int kVoices = bl::EventsToSignals::kVoices;
  const testsupport::SeedRun run("ORVAT_STILL", 24);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    const auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); };
    const double rate = below(4) == 0 ? 48000.0 : 3200.0;
    const int polyphony = 1 + below(8);
    Converter shortcuts(polyphony, rate), plain(polyphony, rate);
    plain->setSkipUnchanged(false);
    const auto both = [&](auto&& change) {
      change(shortcuts);
      change(plain);
    };
    both([](Converter& c) { c->modController = 1; });
    int rest = 0;
    for (int vector = 0; vector < 2500; ++vector)
    {
      if (rest == 0)
      {
        // A burst of one vector's events, then a rest of 0 to 1200 vectors.
        rest = below(3) == 0 ? below(1200) : below(20);
        for (int n = 1 + below(4); n > 0; --n)
        {
          const int time = below(64), key = 60 + below(4), channel = 1 + below(3), id = below(4);
          const float value = unit();
          const int kind = below(12);
          both([&](Converter& c) {
            switch (kind)
            {
              case 0:
              case 1: c.add(Event::kNoteOn, key, time, static_cast<float>(key), value, channel, id); break;
              case 2:
              case 3: c.add(Event::kNoteOff, key, time, static_cast<float>(key), 0.0f, channel); break;
              case 4: c.add(Event::kNoteChoke, key, time, 0.0f, 0.0f, 0); break;
              case 5: c.controller(id == 0 ? 1 : id == 1 ? 73 : 74, value, time, channel); break;
              case 6: c.add(Event::kPitchWheel, 0, time, id == 0 ? -0.0f : 2.0f * value - 1.0f, 0.0f, channel); break;
              case 7: c.add(Event::kChannelPressure, 0, time, value, 0.0f, channel); break;
              case 8: c.add(Event::kNotePressure, key, time, value, 0.0f, channel); break;
              case 9:
                c.add(static_cast<std::uint8_t>(Event::kNotePitchExpression + id % 3), key, time,
                      id == 3 ? -0.0f : value, 0.0f, channel);
                break;
              case 10: c.pedal(value < 0.5f, time); break;
              default: c.controller(id % 2 == 0 ? 120 : 123, 0.0f, time, id % 3); break;
            }
          });
        }
      }
      else
      {
        --rest;
        if (below(100) == 0)
        {
          const int kind = below(9), id = below(4);
          const float value = unit();
          both([&](Converter& c) {
            switch (kind)
            {
              case 0: c->changePolyphony(1 + id * 2); break;
              case 1:
              {
                // Through the switch, or written directly as an owner may.
                const bl::Symbol other = c->protocol == bl::EventsToSignals::kMPEProtocol
                                             ? bl::EventsToSignals::kMIDIProtocol
                                             : bl::EventsToSignals::kMPEProtocol;
                if (id < 2)
                  c->changeProtocol(other);
                else
                  c->protocol = other;
                break;
              }
              case 2: c->setUnison(id % 2 == 0); break;
              // Mostly back to none, so that the rows can stand again.
              case 3: c->setDriftAmount(id == 0 ? 0.5f * value : id == 1 ? -0.0f : 0.0f); break;
              case 4: c->setPitchBendInSemitones(static_cast<float>(12 * id)); break;
              case 5: c->setPitchGlideInSeconds(id == 0 ? 0.0f : 0.01f * value); break;
              case 6: c->resetTimes(); break;
              case 7: c->clear(); break;
              default: c->setSampleRate(c.voice(0).sampleRate == rate ? rate * 1.5 : rate); break;
            }
          });
        }
      }
      shortcuts.vector();
      plain.vector();

      const std::string where = run.replay(seed) + ", vector " + std::to_string(vector);
      for (int v = 0; v < kVoices; ++v)
      {
        const Voice& a = shortcuts.voice(v);
        const Voice& b = plain.voice(v);
        for (std::size_t r = 0; r < 8; ++r)
          ASSERT_EQ(std::memcmp(a.outputs.row(r), b.outputs.row(r), 64 * sizeof(float)), 0)
              << where << ": voice " << v << ", row " << r;
        ASSERT_EQ(a.getControlChanges(), b.getControlChanges()) << where << ": voice " << v;
        // The age row is formed when read: now and then.
        if (below(50) == 0)
        {
          ASSERT_EQ(std::memcmp(shortcuts.row(v, kAgeRow), plain.row(v, kAgeRow), 64 * sizeof(float)), 0)
              << where << ": age of voice " << v;
          ASSERT_EQ(std::memcmp(a.driftGlide.getOutput().data(), b.driftGlide.getOutput().data(), 64 * sizeof(float)),
                    0)
              << where << ": drift of voice " << v;
        }
      }
    }
  }
}
