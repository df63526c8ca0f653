// Every way a host or a controller has of ending notes ends them, through the
// built module: note-offs, wildcard note-offs, chokes, All Sound Off and All
// Notes Off in the CLAP, MIDI 1.0 and MPE dialects, with the pedal around
// them and with normal and endless releases; and a recorded passage that
// once left a note stuck.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "BLSerialization.h"
#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
// The sanitizers run about twenty times slower: there the table plays only
// its cases with the pedal, at a lower rate.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kTableRate = 16000.0;
constexpr bool kCasesWithoutPedal = false;
#else
constexpr double kTableRate = 48000.0;
constexpr bool kCasesWithoutPedal = true;
#endif

// The largest magnitude of any output channel from `from` seconds to `to`
// (the end when negative).
float peakOf(const RenderResult& result, double rate, double from, double to = -1.0)
{
  float p = 0.0f;
  for (const orvathost::PortAudio& port : result.outputs)
  {
    for (const std::vector<float>& channel : port.channels)
    {
      const auto begin = static_cast<std::size_t>(from * rate);
      const std::size_t end = to < 0.0 ? channel.size() : std::min(channel.size(), static_cast<std::size_t>(to * rate));
      for (std::size_t i = begin; i < end; ++i) p = std::max(p, std::fabs(channel[i]));
    }
  }
  return p;
}

// About -80 dB: what is left of a voice once it has ended (the reverb's own
// tail stays far below it); about -60 dB: a released note 0.65 s after its
// release began (the low-pass gate's decay on the default patch).
constexpr float kSilent = 1e-4f;
constexpr float kReleased = 1e-3f;
// About -40 dB: a note that sounds.
constexpr float kSounding = 1e-2f;

struct Dialect
{
  const char* name;
  float protocol;
  const char* on;
  const char* off;
  const char* pedalDown;
  const char* pedalUp;
};
const Dialect kDialects[] = {
    {"CLAP notes", 0, "on 60 1 2", "off 60 0 2", "midi B2 40 7F", "midi B2 40 00"},
    {"MIDI 1.0", 0, "midi 92 3C 7F", "midi 82 3C 00", "midi B2 40 7F", "midi B2 40 00"},
    // The zone's pedal comes on its main channel.
    {"MPE", 1, "midi 92 3C 7F", "midi 82 3C 00", "midi B0 40 7F", "midi B0 40 00"},
};

void PrintTo(const Dialect& d, std::ostream* out)
{
  *out << d.name;
}

class OrvatSynthPluginEndings : public BuiltPluginTest
{
 protected:
  // Ends the latest instance as the test's end would, so that many renders
  // do not keep their instances alive together.
  void endLatest()
  {
    sessions.back().instance.reset();
    EXPECT_THAT(sessions.back().host->violations().list(), ::testing::IsEmpty());
    sessions.pop_back();
  }
};

// Key 60 on MIDI channel 3 (CLAP channel 2, an MPE member channel) from
// 0.01 s; the pedal goes down at 0.03 s and up at 0.13 s when it takes
// part; the ending comes at 0.08 s; a new note at 0.9 s must sound again.
class OrvatSynthPluginEndingsByDialect : public OrvatSynthPluginEndings, public ::testing::WithParamInterface<Dialect>
{};

TEST_P(OrvatSynthPluginEndingsByDialect, EveryEndingEndsTheNote)
{
  const Dialect& d = GetParam();
  enum class Kind
  {
    release,      // as a note-off: the pedal holds it, an endless release too
    choke,        // silent at once
    allNotesOff,  // released whatever the pedal; an endless release ends at once
  };
  struct Ending
  {
    const char* name;
    const char* event;  // empty: the dialect's note-off
    Kind kind;
  };
  const Ending endings[] = {
      {"note-off", "", Kind::release},
      {"wildcard note-off", "off -1 0 -1", Kind::release},
      {"choke", "choke 60 2", Kind::choke},
      {"wildcard choke", "choke -1 -1", Kind::choke},
      {"All Sound Off", "midi B2 78 00", Kind::choke},
      {"All Notes Off", "midi B2 7B 00", Kind::allNotesOff},
  };
  constexpr double kEnding = 0.08, kPedalUp = 0.13, kNewNote = 0.9;
  // The fade of a choke and the one-vector delay, with room to spare.
  constexpr double kFade = 0.012, kRelease = 0.65;

  {
    for (const Ending& e : endings)
    {
      for (bool endless : {false, true})
      {
        for (bool pedal : {false, true})
        {
          if (!pedal && !kCasesWithoutPedal) continue;
          std::ostringstream text;
          if (endless) text << "0 param env1/release 1\n";
          text << "0.01 " << d.on << "\n";
          if (pedal) text << "0.03 " << d.pedalDown << "\n" << kPedalUp << " " << d.pedalUp << "\n";
          text << kEnding << " " << (*e.event ? e.event : d.off) << "\n";
          text << kNewNote << " on 64 1 2\n1 end\n";

          RenderSettings settings;
          settings.sampleRate = kTableRate;
          PluginInstance& plugin = start();
          ASSERT_TRUE(plugin.loadState(protocolState(d.protocol), orvathost::StreamMode::Whole));
          const RenderResult result = play(plugin, text.str(), settings);
          const std::string what = std::string(d.name) + ", " + e.name + (endless ? ", endless release" : "") +
                                   (pedal ? ", pedal held and released" : "");

          EXPECT_GT(peakOf(result, kTableRate, kEnding - 0.03, kEnding), kSounding) << what;
          double silentFrom = kEnding + kFade;
          float silence = kSilent;
          bool ringsOn = false;
          if (e.kind == Kind::release)
          {
            silentFrom = (pedal ? kPedalUp : kEnding) + kRelease;
            silence = kReleased;
            ringsOn = endless;
            // Held by the pedal until it goes up.
            if (pedal)
            {
              EXPECT_GT(peakOf(result, kTableRate, kPedalUp - 0.03, kPedalUp), kSounding) << what;
            }
          }
          else if (e.kind == Kind::allNotesOff && !endless)
          {
            silentFrom = kEnding + kRelease;
            silence = kReleased;
          }
          if (ringsOn)
          {
            EXPECT_GT(peakOf(result, kTableRate, kNewNote - 0.1, kNewNote), kSounding) << what;
          }
          else
          {
            EXPECT_LT(peakOf(result, kTableRate, silentFrom, kNewNote), silence) << what;
          }
          EXPECT_GT(peakOf(result, kTableRate, kNewNote + 0.05), kSounding) << what << ": the next note";
          endLatest();
        }
      }
    }
  }
}

// From a recorded 120-second passage at 44.1 kHz in host blocks of 512,
// trimmed (events and the time between them) to what still left a note
// stuck: a note on channel 7 is ended by All Notes Off only (no note-off
// follows), unison comes on, and a later note is released. A unison voice returns to the most recent held key, and
// the key All Notes Off had ended was still held, so the note came back and
// nothing ended it. 434885566 is "input/unison".
TEST_F(OrvatSynthPluginEndings, ANoteEndedByAllNotesOffNeverComesBack)
{
  constexpr const char* kExcerpt =
      "0.05 midi 96 4B 70\n"
      "0.3 midi B6 7B 00\n"
      "0.5 on 59 1 10\n"
      "0.52 param-id 434885566 1\n"
      "0.7 off 59 0 10\n"
      "1.8 end\n";
  constexpr double kRate44 = 44100.0;
  RenderSettings settings;
  settings.sampleRate = kRate44;
  settings.maxBlock = 512;
  const RenderResult result = play(start(), kExcerpt, settings);
  EXPECT_GT(peakOf(result, kRate44, 0.6, 0.7), kSounding);
  EXPECT_LT(peakOf(result, kRate44, 1.5), kSilent);
}

INSTANTIATE_TEST_SUITE_P(Dialects, OrvatSynthPluginEndingsByDialect, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) {
                           std::string name = info.param.name;
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });
}  // namespace
}  // namespace plugintest
