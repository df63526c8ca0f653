// Notes as a DAW plays them, through the built module: a key ended and struck
// again at one frame, repeated notes under the sustain pedal, voice-count
// changes and resets among held notes, more events in a block than the event
// list holds, and the recorded event files that once went wrong.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "OrvatPatchBay.h"
#include "PluginTestKit.h"
#include "SignalMeasure.h"

namespace plugintest
{
namespace
{
constexpr double kNotesRate = 48000.0;

// Every output channel's mean square from `from` seconds to `to` (the end
// when negative), in dB.
double levelOf(const RenderResult& result, double from, double to = -1.0)
{
  double sum = 0.0;
  std::size_t count = 0;
  for (const orvathost::PortAudio& port : result.outputs)
  {
    for (const std::vector<float>& channel : port.channels)
    {
      const auto begin = std::min(channel.size(), static_cast<std::size_t>(from * kNotesRate));
      const std::size_t end =
          to < 0.0 ? channel.size() : std::min(channel.size(), static_cast<std::size_t>(to * kNotesRate));
      for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(channel[i]) * channel[i];
      count += end > begin ? end - begin : 0;
    }
  }
  return 10.0 * std::log10(std::max(sum / static_cast<double>(std::max<std::size_t>(count, 1)), 1e-30));
}

bool sameBits(const RenderResult& a, const RenderResult& b)
{
  if (a.outputs.size() != b.outputs.size()) return false;
  for (std::size_t p = 0; p < a.outputs.size(); ++p)
    if (a.outputs[p].channels != b.outputs[p].channels) return false;
  return true;
}

// A note that sounds is above this; one released or ended half a second
// before is below the second (the low-pass gate's decay on the default
// patch), one that rings on far above it.
constexpr double kSoundingDb = -40.0;
constexpr double kSilentDb = -55.0;

// A state in the MPE protocol with the note's pitch and `source` corded to
// the oscillator's pitch, and the note's gate through envelope 1 to the
// low-pass gate's level.
std::vector<std::uint8_t> mpeCordState(int source)
{
  bl::PatcherMatrixRows cords{};
  const std::pair<int, int> routes[] = {{orvat::kPitchSource, orvat::kOscPitchExpDest},
                                        {source, orvat::kOscPitchExpDest},
                                        {orvat::kGateSource, orvat::kEnv1TriggerDest},
                                        {orvat::kEnv1Source, orvat::kGateLevelDest}};
  for (const auto& [from, to] : routes) bl::setCord(cords, from, to);
  bl::Tree<bl::Value> values;
  values.add(bl::Path("input/protocol"), bl::Value(1.0f));
  values.add(bl::Path("patcher_matrix"), bl::patcherMatrixValue(cords));
  return stateWith(values);
}

struct Span
{
  double from, to;
  bool sounds;
};

// A recorded file and where it once went wrong, as its opening comment says.
struct RecordedFile
{
  const char* folder;
  const char* name;
  std::vector<Span> spans;
};

void PrintTo(const RecordedFile& f, std::ostream* out)
{
  *out << f.folder << "/" << f.name;
}

// Two long passages of every kind of event, each closed by its endings
// (explicit note-offs or All Notes Off) and followed by one plain note:
// silence before and after that note, and the note itself sounds.
const std::vector<Span> kLongPassageSpans = {{50.0, 56.9, false},   {57.2, 58.5, true},   {60.0, 61.0, false},
                                             {112.0, 116.9, false}, {117.2, 118.5, true}, {120.0, -1.0, false}};

const RecordedFile kRecordedFiles[] = {
    {"daw-notes", "restrike-clap.txt", {{0.2, 0.45, true}, {0.6, 1.45, true}, {1.8, 2.5, false}}},
    {"daw-notes", "restrike-midi.txt", {{0.2, 0.45, true}, {0.6, 1.45, true}, {1.8, 2.5, false}}},
    // Ended by CC 123 at 1.5 at the latest, whatever the release.
    {"daw-notes", "known-ghost-held-note.events", {{0.2, 0.5, true}, {1.6, 2.9, false}}},
    {"daw-notes", "known-ghost-same-vector.events", {{0.6, 0.95, true}, {3.2, 4.9, false}}},
    {"daw-notes", "voices-change-drops-block-events.events", {{0.6, 1.4, true}}},
    {"daw-notes", "unison-phantom-voices-change.events", {{0.2, 0.5, true}, {1.1, 1.45, true}, {2.0, 2.9, false}}},
    {"daw-notes",
     "unison-phantom-reset.events",
     {{0.2, 0.45, true}, {0.6, 0.9, false}, {1.1, 1.45, true}, {2.0, 3.4, false}}},
    // Every ending a host or a controller sends ends the note for good: the
    // pedal pressed and lifted after it brings nothing back.
    {"notes-end", "cc120_pedal_midi.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    {"notes-end", "cc123_pedal_clap.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    {"notes-end", "cc123_pedal_midi.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    {"notes-end", "off_pedal_midi.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    {"notes-end", "choke.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    {"notes-end", "wildoff.events", {{0.6, 1.9, true}, {3.0, -1.0, false}}},
    // An endless release ended at 2 s by All Sound Off, All Notes Off and a
    // wildcard choke.
    {"notes-end", "infrel.events", {{0.6, 0.95, true}, {3.0, -1.0, false}}},
    // Unison switched on with keys 67 and 78 held, 78 released, unison off,
    // 67 released at 1.0 s: nothing sounds with no key down.
    {"daw-2", "unison-switched-on-with-keys-held.txt", {{0.2, 0.55, true}, {0.65, 0.95, true}, {2.5, 3.9, false}}},
    // Unison, 67 choked while 60 and 64 are held: 64 sounds on.
    {"daw-2", "unison-choke.txt", {{0.5, 0.78, true}, {0.85, 1.5, true}}},
    // 4,096 bends fill the event list in the note-off's own vector.
    {"daw-2", "event-list-full-in-one-vector.txt", {{0.1, 0.3, true}, {1.0, 2.0, false}}},
    {"notes-end", "control-with-explicit-offs.events.gz", kLongPassageSpans},
    {"notes-end", "stuck-after-all-notes-off.events.gz", kLongPassageSpans},
};

// The sanitizers run about twenty times slower: there the recorded files
// and the pedalled strikes play at one block size, a key is struck again
// only inside a block, and the two-minute passages do not play at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kHostBlocks[] = {512u};
constexpr double kRestrikeTimes[] = {0.5003};
constexpr double kLongestRecording = 30.0;
#else
constexpr std::uint32_t kHostBlocks[] = {64u, 512u, 4096u};
constexpr double kRestrikeTimes[] = {0.512, 0.5003};
constexpr double kLongestRecording = 1000.0;
#endif

std::vector<RecordedFile> recordedFilesToPlay()
{
  std::vector<RecordedFile> files;
  for (const RecordedFile& f : kRecordedFiles)
    if (f.spans.back().from < kLongestRecording) files.push_back(f);
  return files;
}

class OrvatSynthPluginNotes : public BuiltPluginTest
{
 protected:
  RenderResult render(const std::string& text, std::uint32_t block = 512, float protocol = 0.0f)
  {
    return renderFrom(protocol != 0.0f ? protocolState(protocol) : std::vector<std::uint8_t>{}, text, block);
  }

  // The same from a state loaded first, when given.
  RenderResult renderFrom(const std::vector<std::uint8_t>& state, const std::string& text, std::uint32_t block)
  {
    PluginInstance& plugin = start();
    if (!state.empty())
    {
      EXPECT_TRUE(plugin.loadState(state, orvathost::StreamMode::Whole));
    }
    RenderSettings settings;
    settings.sampleRate = kNotesRate;
    settings.maxBlock = block;
    RenderResult result = play(plugin, text, settings);
    endLatest();
    return result;
  }

  void endLatest()
  {
    sessions.back().instance.reset();
    EXPECT_THAT(sessions.back().host->violations().list(), ::testing::IsEmpty());
    sessions.pop_back();
  }
};

// Key 60 ends and is struck again at one frame, in the host's order: the
// second note sounds until its own note-off, as loud as the first. At a host
// block's (and a vector's) first frame and inside both.
TEST_F(OrvatSynthPluginNotes, AKeyEndedAndStruckAgainAtOneFrameSoundsForItsWholeLength)
{
  struct Dialect
  {
    const char* name;
    float protocol;
    const char* on1;
    const char* off1;
    const char* on2;
    const char* off2;
  };
  const Dialect dialects[] = {
      {"CLAP notes without ids", 0, "on 60 0.8 0", "off 60 0 0", "on 60 0.8 0", "off 60 0 0"},
      {"CLAP notes with ids", 0, "on 60 0.8 0 1", "off 60 0 0 1", "on 60 0.8 0 2", "off 60 0 0 2"},
      {"MIDI 1.0", 0, "midi 90 3C 64", "midi 80 3C 40", "midi 90 3C 64", "midi 80 3C 40"},
      {"MIDI 1.0, note-offs as velocity 0", 0, "midi 90 3C 64", "midi 90 3C 00", "midi 90 3C 64", "midi 90 3C 00"},
      {"MPE", 1, "midi 91 3C 64", "midi 81 3C 40", "midi 91 3C 64", "midi 81 3C 40"},
  };
  // 0.512 s is frame 24576, the first of a host block of 512; 0.5003 s is
  // frame 24014, inside a block and a vector.
  for (const double restrike : kRestrikeTimes)
  {
    for (const Dialect& d : dialects)
    {
      SCOPED_TRACE(testing::Message() << d.name << ", again at " << restrike << " s");
      std::ostringstream text;
      text << "0 param env1/sustain 1\n0 param env1/release 0.05\n0.1 " << d.on1 << "\n"
           << restrike << " " << d.off1 << "\n"
           << restrike << " " << d.on2 << "\n1.5 " << d.off2 << "\n2.5 end\n";
      const RenderResult result = render(text.str(), 512, d.protocol);
      const double first = levelOf(result, 0.2, 0.45);
      EXPECT_GT(first, kSoundingDb);
      EXPECT_NEAR(levelOf(result, 0.6, 1.45), first, 1.0);
      EXPECT_LT(levelOf(result, 1.8), kSilentDb);
    }
  }
}

// In unison two different keys at one frame keep legato whatever order the
// host gives them in: the new key comes before the old one's release, so the
// voices glide to it without a new attack, as when the keys overlap.
TEST_F(OrvatSynthPluginNotes, DifferentKeysAtOneFrameInUnisonStayLegato)
{
  const std::string setUp = "0 param input/unison 1\n0 param input/glide 0.7\n0 param env1/sustain 1\n0.1 on 60\n";
  const std::string end = "1.5 off 72\n2 end\n";
  const RenderResult offFirst = render(setUp + "0.5003 off 60\n0.5003 on 72\n" + end);
  EXPECT_TRUE(sameBits(offFirst, render(setUp + "0.5003 on 72\n0.5003 off 60\n" + end)));
  EXPECT_TRUE(sameBits(offFirst, render(setUp + "0.5003 on 72\n0.6 off 60\n" + end)));
  EXPECT_GT(levelOf(offFirst, 0.6, 1.4), kSoundingDb);
}

// Eight strikes of one key under the pedal keep the level of one; a chord
// played key by key under the pedal sounds as the keys held down would.
TEST_F(OrvatSynthPluginNotes, ThePedalHoldsRepeatedStrikesOfOneKeyAtTheLevelOfOne)
{
  const std::string text = readDataFile("daw-notes/pedal-repeat.txt");
  for (const std::uint32_t block : kHostBlocks)
  {
    const RenderResult repeated = render(text, block);
    const double one = levelOf(repeated, 0.3, 0.55);
    EXPECT_GT(one, kSoundingDb);
    for (int strike = 1; strike < 8; ++strike)
    {
      const double at = 0.2 + 0.4 * strike;
      EXPECT_NEAR(levelOf(repeated, at + 0.1, at + 0.35), one, 1.0)
          << "strike " << strike + 1 << ", blocks of " << block;
    }
  }

  const std::string pedalled =
      "0.05 midi B0 40 7F\n0.1 on 60\n0.2 off 60\n0.3 on 64\n0.4 off 64\n0.5 on 67\n0.6 off 67\n1.5 end\n";
  const std::string held = "0.1 on 60\n0.3 on 64\n0.5 on 67\n1.5 end\n";
  EXPECT_TRUE(sameBits(render(pedalled), render(held)));
}

class OrvatSynthPluginRecordedFiles : public OrvatSynthPluginNotes,
                                      public ::testing::WithParamInterface<std::tuple<RecordedFile, std::uint32_t>>
{};

// Each recorded file at host blocks of 64, 512 and 4096, measured where its
// opening comment says it went wrong.
TEST_P(OrvatSynthPluginRecordedFiles, PlaysAsExpected)
{
  const auto& [file, block] = GetParam();
  const std::string text = readDataFile(std::string(file.folder) + "/" + file.name);
  ASSERT_FALSE(text.empty()) << file.name;
  const RenderResult result = render(text, block);
  for (const Span& s : file.spans)
  {
    const double level = levelOf(result, s.from, s.to);
    SCOPED_TRACE(testing::Message() << s.from << " to " << s.to << " s: " << level << " dB");
    if (s.sounds)
      EXPECT_GT(level, kSoundingDb);
    else
      EXPECT_LT(level, kSilentDb);
  }
}

INSTANTIATE_TEST_SUITE_P(DAWNotes, OrvatSynthPluginRecordedFiles,
                         ::testing::Combine(::testing::ValuesIn(recordedFilesToPlay()),
                                            ::testing::ValuesIn(kHostBlocks)),
                         [](const ::testing::TestParamInfo<std::tuple<RecordedFile, std::uint32_t>>& info) {
                           std::string name =
                               std::string(std::get<0>(info.param).folder) + std::get<0>(info.param).name;
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name + "At" + std::to_string(std::get<1>(info.param));
                         });

// Voices that sleep, from event files: with voice sleep on (the default)
// and off the same sound at every host block size. No sample is further
// apart than the delay's dither that a sleeping voice does not write (-100 dB
// in its ring; below -90 dBFS at the outputs of these files), and the levels
// of the windows each file's opening comment names agree within 0.1 dB where
// they are above -80 dBFS, and stay below it together where not; where a
// file once clicked (at -24 dBFS), both stay below -60 dBFS.
struct SleepFile
{
  const char* name;
  std::vector<std::pair<double, double>> windows;
  std::vector<std::pair<double, double>> quiet{};
};

void PrintTo(const SleepFile& f, std::ostream* out)
{
  *out << f.name;
}

const SleepFile kSleepFiles[] = {
    // A low-pass gate's tail while the oscillator's level is 0 for 100 ms.
    {"sleep-cuts-gate-tail.txt", {{0.7, 0.8}, {1.0, 1.1}, {2.0, 2.1}, {3.0, 3.1}}},
    // A voice woken by an FM note whose tone lies past the band: no click.
    {"sleep-wake-click.txt", {{0.53, 0.54}, {0.56, 0.57}, {0.5, 0.6}}, {{0.53, 0.54}, {0.56, 0.57}}},
    // Voices that join a drone sound in the phase elapsed time gives them.
    {"voice-count-drone.txt", {{0.5, 0.9}, {1.2, 1.9}}},
};

class OrvatSynthPluginSleep : public OrvatSynthPluginNotes,
                              public ::testing::WithParamInterface<std::tuple<SleepFile, std::uint32_t>>
{};

TEST_P(OrvatSynthPluginSleep, SleepOnAndOffSoundTheSame)
{
  const auto& [file, block] = GetParam();
  const std::string text = readDataFile(std::string("daw-2/") + file.name);
  ASSERT_FALSE(text.empty()) << file.name;
  bl::Tree<bl::Value> off;
  off.add(bl::Path("system/voice_sleep"), bl::Value(0.0f));
  const RenderResult asleep = render(text, block);
  const RenderResult awake = renderFrom(stateWith(off), text, block);
  double apart = 0.0;
  for (std::size_t p = 0; p < asleep.outputs.size(); ++p)
    for (std::size_t c = 0; c < asleep.outputs[p].channels.size(); ++c)
    {
      const std::vector<float>& a = asleep.outputs[p].channels[c];
      const std::vector<float>& b = awake.outputs[p].channels[c];
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) apart = std::max(apart, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
  EXPECT_LT(20.0 * std::log10(apart + 1e-30), -90.0);
  for (const auto& [from, to] : file.windows)
  {
    const double level = levelOf(awake, from, to);
    SCOPED_TRACE(testing::Message() << from << " to " << to << " s: " << level << " dB without sleep");
    if (level > -80.0)
      EXPECT_NEAR(levelOf(asleep, from, to), level, 0.1);
    else
      EXPECT_LT(levelOf(asleep, from, to), -80.0);
  }
  for (const auto& [from, to] : file.quiet)
  {
    EXPECT_LT(levelOf(awake, from, to), -60.0) << from << " to " << to << " s without sleep";
    EXPECT_LT(levelOf(asleep, from, to), -60.0) << from << " to " << to << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Sleep, OrvatSynthPluginSleep,
                         ::testing::Combine(::testing::ValuesIn(kSleepFiles), ::testing::ValuesIn(kHostBlocks)),
                         [](const ::testing::TestParamInfo<std::tuple<SleepFile, std::uint32_t>>& info) {
                           std::string name = std::get<0>(info.param).name;
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name + "At" + std::to_string(std::get<1>(info.param));
                         });

// A voice-count change among held notes, at a host block boundary and
// inside a long block: a note held through it ends there with its release;
// a note struck at its frame and the notes after it in the block sound and
// end with their own note-offs.
TEST_F(OrvatSynthPluginNotes, AVoiceCountChangeKeepsTheHostsNotes)
{
  for (const std::uint32_t block : {64u, 4096u})
  {
    SCOPED_TRACE(testing::Message() << "blocks of " << block);
    const std::string release = "0 param env1/sustain 1\n0 param env1/release 0.05\n";
    // Two voices and six (items 1 and 5; four before).
    for (const char* voices : {"1", "5"})
    {
      SCOPED_TRACE(testing::Message() << "item " << voices);
      const std::string change = std::string("0.5 param input/voices ") + voices + "\n";
      const RenderResult held = render(release + "0.1 on 60\n" + change + "1.0 off 60\n1.5 end\n", block);
      EXPECT_GT(levelOf(held, 0.2, 0.45), kSoundingDb);
      EXPECT_LT(levelOf(held, 0.8, 1.5), kSilentDb);

      const RenderResult after =
          render(release + change + "0.5 on 64\n0.505 on 67\n0.6 off 64\n1.2 off 67\n2 end\n", block);
      EXPECT_GT(levelOf(after, 0.52, 0.58), kSoundingDb);
      EXPECT_GT(levelOf(after, 0.9, 1.15), kSoundingDb);
      EXPECT_LT(levelOf(after, 1.5), kSilentDb);
    }
  }
}

// A call with no audio outputs (a host's error: CLAP has hosts pass a buffer
// for every port) takes its events at their frames: a note-off in it ends its
// note, a note-on starts one, and after the call the output has the bits of
// the same song played with outputs, at every host block size. Once such a
// call returned before reading its events: the note-off's note sounded on at
// -16.7 dBFS, the note-on's never sounded.
TEST_F(OrvatSynthPluginNotes, ACallWithoutAudioOutputsTakesItsEventsAtTheirFrames)
{
  for (const std::uint32_t block : kHostBlocks)
    for (const char* event : {"off 60", "on 64"})
    {
      SCOPED_TRACE(testing::Message() << event << ", blocks of " << block);
      // The call from 1 s holds the event, 10 ms into it.
      const std::string song = std::string("0 param env1/release 0.05\n0.1 on 60\n1.01 ") + event + "\n2 end\n";
      const RenderResult with = render(song, block);
      const RenderResult without = render(song + "1 no-outputs\n", block);
      const std::size_t after = 48000 + block;
      for (std::size_t port = 0; port < with.outputs.size(); ++port)
        for (std::size_t channel = 0; channel < with.outputs[port].channels.size(); ++channel)
        {
          const std::vector<float>& a = with.outputs[port].channels[channel];
          const std::vector<float>& b = without.outputs[port].channels[channel];
          ASSERT_EQ(a.size(), b.size());
          EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(after), a.end(),
                                 b.begin() + static_cast<std::ptrdiff_t>(after)))
              << "port " << port << ", channel " << channel;
        }
      EXPECT_GT(levelOf(without, 0.5, 0.99), kSoundingDb);
    }
}

// More events in one host block than the event list holds: the block is
// rendered up to them. The note-off after 4,200 bends, a frame apart in the
// second host block of 8192 frames, still ends the note; 4,200 bends rising
// from the wheel's centre to its top end on the last bend's pitch, 7
// semitones up (the default bend range). Bends are what a full list drops,
// so a block not rendered up to them would end on an earlier bend, now that
// endings take their places.
TEST_F(OrvatSynthPluginNotes, NoEventOfALongBlockIsLost)
{
  const auto playInBlocksOf8192 = [&](const std::string& text) {
    PluginInstance& plugin = start();
    RenderSettings settings;
    settings.sampleRate = kNotesRate;
    settings.maxBlock = 8192;
    return play(plugin, text, settings);
  };
  std::ostringstream ended;
  ended << "0 param env1/release 0.05\n0.01 on 60\n";
  for (int i = 0; i < 4200; ++i) ended << (8192 + i) / kNotesRate << " midi E0 00 " << (i % 2 ? "41" : "40") << "\n";
  ended << (8192 + 4300) / kNotesRate << " off 60\n1 end\n";
  const RenderResult result = playInBlocksOf8192(ended.str());
  EXPECT_GT(levelOf(result, 0.1, 0.3), kSoundingDb);
  EXPECT_LT(levelOf(result, 0.7), kSilentDb);

  std::ostringstream rising;
  rising << "0.01 on 60\n" << std::hex;
  for (int i = 0; i < 4200; ++i)
  {
    const int value = 8192 + 8191 * (i + 1) / 4200;
    rising << (8192 + i) / kNotesRate << " midi E0 " << (value & 0x7F) << " " << (value >> 7) << "\n";
  }
  rising << "0.5 end\n";
  const RenderResult bent = playInBlocksOf8192(rising.str());
  // Key 60 on the default patch is 130.81 Hz; 7 semitones up, 196 Hz.
  const std::vector<float>& x = bent.outputs[0].channels[0];
  const auto from = static_cast<std::ptrdiff_t>(0.4 * kNotesRate);
  EXPECT_NEAR(testsupport::zeroCrossingFrequency(std::vector<float>(x.begin() + from, x.end())) * kNotesRate, 196.0,
              1.0);
}

// Key 60 sounds; 4,096 note events of other keys (2,048 keys struck and
// released at once, or 4,096 note-offs) fill the event list in one vector,
// and key 60's note-off comes last in it: a note-on gives way, or one of two
// note-offs alike, and key 60 ends at every host block size. Once the
// note-off was dropped, and key 60 sounded on until CC 123.
TEST_F(OrvatSynthPluginNotes, AnEndingInAnEventListFullOfNotesIsNeverDropped)
{
  for (const bool pairs : {true, false})
  {
    std::ostringstream text;
    text << "0 param env1/release 0.05\n0.1 on 60\n";
    for (int i = 0; i < 4096; ++i)
    {
      const int key = 100 + (pairs ? i / 2 : i) % 28;
      text << "1 " << (pairs && i % 2 == 0 ? "on " : "off ") << key << "\n";
    }
    text << "1 off 60\n2 end\n";
    for (const std::uint32_t block : kHostBlocks)
    {
      SCOPED_TRACE(testing::Message() << (pairs ? "keys struck and released" : "note-offs") << ", blocks of " << block);
      const RenderResult result = render(text.str(), block);
      EXPECT_GT(levelOf(result, 0.5, 0.99), kSoundingDb);
      EXPECT_LT(levelOf(result, 1.5), kSilentDb);
    }
  }
}

// The note-off that finds the event list full of bends in its own vector
// takes the place of one of them: the note ends, and the one bend dropped
// reaches the host's log once, from the main thread: at a tick, or at
// deactivate when the render ends before a tick comes. A host whose timers
// never fire (its clock stands) has the line when the render returns; with
// timers the line is waited for, not looked for at once. Once it was logged
// only at a tick, and a render quicker than one left it out.
TEST_F(OrvatSynthPluginNotes, AnEndingInAFullEventListTakesThePlaceOfABend)
{
  const std::string text = readDataFile("daw-2/event-list-full-in-one-vector.txt");
  const auto standing = [] { return std::chrono::steady_clock::time_point{}; };
  for (const bool ticks : {true, false})
    for (const std::uint32_t block : kHostBlocks)
    {
      SCOPED_TRACE(testing::Message() << (ticks ? "timers" : "no tick") << ", blocks of " << block);
      PluginInstance& plugin = ticks ? start() : start({}, "orvat-host", standing);
      RenderSettings settings;
      settings.sampleRate = kNotesRate;
      settings.maxBlock = block;
      const RenderResult result = play(plugin, text, settings);
      EXPECT_LT(levelOf(result, 1.0), kSilentDb);
      std::vector<std::string> dropped;
      const auto logged = [&] {
        dropped.clear();
        for (const orvathost::LogEntry& e : plugin.host().logEntries())
        {
          if (e.message.find("event list was full") == std::string::npos) continue;
          dropped.push_back(e.message);
          EXPECT_TRUE(e.mainThread);
        }
        return !dropped.empty();
      };
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (ticks && !logged() && std::chrono::steady_clock::now() < giveUp)
        plugin.host().runMainThreadWork(std::chrono::milliseconds(20));
      logged();
      EXPECT_THAT(dropped, ::testing::ElementsAre(::testing::EndsWith("events dropped in one call: 1")));
      endLatest();
    }
}

// Behaviours a planted fault once got past: a MIDI note-on of velocity 0
// ends its note; a choke after the note-off ends the release as well; a
// centred pitch wheel is no bend at all; a CLAP brightness expression moves
// its own source (y), not pressure.
TEST_F(OrvatSynthPluginNotes, VelocityZeroEndsAndAChokeAfterTheNoteOffEndsTheRelease)
{
  EXPECT_LT(levelOf(render("0 param env1/release 0.05\n0.1 midi 90 3C 64\n0.3 midi 90 3C 00\n1.5 end\n"), 0.8),
            kSilentDb);
  // A release of about 17 s.
  const std::string note = "0 param env1/release 0.9\n0.1 midi 90 3C 64\n";
  const RenderResult released = render(note + "0.3 midi 80 3C 00\n1.5 end\n");
  const RenderResult choked = render(note + "0.3 midi 80 3C 00\n0.4 choke 60 0\n1.5 end\n");
  EXPECT_GT(levelOf(released, 0.45, 0.7), kSoundingDb);
  EXPECT_LT(levelOf(choked, 0.45, 0.7), kSilentDb);
}

TEST_F(OrvatSynthPluginNotes, ACentredPitchWheelIsNoBend)
{
  struct Case
  {
    const char* name;
    float protocol;
    const char* note;
    const char* wheel;
  };
  const Case cases[] = {
      {"MIDI 1.0", 0, "midi 90 3C 64", "midi E0 00 40"},
      {"MPE member channel", 1, "midi 91 3C 64", "midi E1 00 40"},
      {"MPE main channel", 1, "midi 91 3C 64", "midi E0 00 40"},
  };
  for (const Case& c : cases)
  {
    const std::string note = std::string("0.1 ") + c.note + "\n1 end\n";
    const RenderResult plain = render(note, 512, c.protocol);
    const RenderResult centred =
        render(std::string("0.05 ") + c.wheel + "\n0.3 " + c.wheel + "\n" + note, 512, c.protocol);
    EXPECT_TRUE(sameBits(plain, centred)) << c.name;
  }
}

TEST_F(OrvatSynthPluginNotes, ABrightnessExpressionMovesTheYSourceNotPressure)
{
  const auto renderWith = [&](int source, const char* expression) {
    PluginInstance& plugin = start();
    EXPECT_TRUE(plugin.loadState(mpeCordState(source), orvathost::StreamMode::Whole));
    RenderSettings settings;
    settings.sampleRate = kNotesRate;
    RenderResult result = play(plugin, std::string("0.1 on 60 0.8 1\n") + expression + "1 end\n", settings);
    endLatest();
    return result;
  };
  const char* brightness = "0.2 expr 60 brightness 1 1\n";
  EXPECT_FALSE(sameBits(renderWith(orvat::kYSource, ""), renderWith(orvat::kYSource, brightness)));
  EXPECT_TRUE(sameBits(renderWith(orvat::kPressureSource, ""), renderWith(orvat::kPressureSource, brightness)));
  // Pressure moves the pressure source, for contrast.
  EXPECT_FALSE(sameBits(renderWith(orvat::kPressureSource, ""),
                        renderWith(orvat::kPressureSource, "0.2 expr 60 pressure 1 1\n")));
}
}  // namespace
}  // namespace plugintest
