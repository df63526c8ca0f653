// Every way a host or a controller has of ending notes ends them, through the
// built module: note-offs, wildcard note-offs, chokes, All Sound Off and All
// Notes Off in the CLAP, MIDI 1.0 and MPE dialects, with the pedal around
// them and with normal and endless releases; and a recorded passage that
// once left a note stuck.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BLSerialization.h"
#include "PluginTestKit.h"

namespace plugintest
{
namespace
{
// The sanitizers run about twenty times slower: there the table plays only
// its cases with the pedal, at a lower rate.
// The unison table holds two keys at most there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kTableRate = 16000.0;
constexpr bool kCasesWithoutPedal = false;
constexpr int kMostUnisonKeys = 2;
#else
constexpr double kTableRate = 48000.0;
constexpr bool kCasesWithoutPedal = true;
constexpr int kMostUnisonKeys = 4;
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
// nothing ended it. 434885566 is "input/unison". The unison's eight voices,
// whose oscillators ran at one pitch since the activation, sound nearly in
// one phase, about 18 dB above one voice: the release is below -80 dB a
// second after it began.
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
  EXPECT_LT(peakOf(result, kRate44, 1.7), kSilent);
}

// Unison switched with one to four keys held, in the MIDI and the MPE
// protocol (there each key on a member channel of its own): once on or off,
// or on and back off (and the other way) with one key released in between;
// the keys released in every order by note-offs or chokes, or all at once by
// a wildcard note-off. While the keys are held they sound; 2 s after the last
// ending nothing does. Each case is a phrase of one render.
enum class UnisonSwitch
{
  on,
  off,
  onThenOff,
  offThenOn,
};
enum class UnisonEnding
{
  noteOff,
  choke,
  wildcardOff,
};
using UnisonCase = std::tuple<float, UnisonSwitch, UnisonEnding>;

void PrintTo(UnisonSwitch s, std::ostream* out)
{
  static const char* const kNames[] = {"on", "off", "on then off", "off then on"};
  *out << "switched " << kNames[static_cast<int>(s)];
}
void PrintTo(UnisonEnding e, std::ostream* out)
{
  static const char* const kNames[] = {"note-offs", "chokes", "a wildcard note-off"};
  *out << "ended by " << kNames[static_cast<int>(e)];
}

class OrvatSynthPluginUnisonSwitch : public OrvatSynthPluginEndings, public ::testing::WithParamInterface<UnisonCase>
{};

TEST_P(OrvatSynthPluginUnisonSwitch, EveryKeyEndsWithItsOwnEnding)
{
  const auto& [protocol, switching, ending] = GetParam();
  const bool startsInUnison = switching == UnisonSwitch::off || switching == UnisonSwitch::offThenOn;
  const bool switchesTwice = switching == UnisonSwitch::onThenOff || switching == UnisonSwitch::offThenOn;
  constexpr int kKeys[] = {60, 64, 67, 71};
  // Where the keys must sound, and where nothing may, in seconds.
  std::vector<std::pair<double, double>> sounding, silent;
  std::vector<std::string> phrases;
  std::ostringstream text;
  double t = 0.0;
  for (int held = 1; held <= kMostUnisonKeys; ++held)
  {
    std::vector<int> order(static_cast<std::size_t>(held));
    std::iota(order.begin(), order.end(), 0);
    do
    {
      const auto channel = [&](int i) { return protocol != 0.0f ? 1 + i : 0; };
      const auto end = [&](double at, int i) {
        const int key = kKeys[i];
        if (ending == UnisonEnding::noteOff)
          text << at << " off " << key << " 0 " << channel(i) << "\n";
        else if (ending == UnisonEnding::choke)
          text << at << " choke " << key << " " << channel(i) << "\n";
      };
      text << t << " param input/unison " << (startsInUnison ? 1 : 0) << "\n";
      for (int i = 0; i < held; ++i) text << t + 0.05 + 0.02 * i << " on " << kKeys[i] << " 0.8 " << channel(i) << "\n";
      text << t + 0.2 << " param input/unison " << (startsInUnison ? 0 : 1) << "\n";
      double last = t + 0.3;
      if (ending == UnisonEnding::wildcardOff)
      {
        text << last << " off -1 0 -1\n";
      }
      else
      {
        end(last, order[0]);
        for (std::size_t j = 1; j < order.size(); ++j)
        {
          last = t + 0.36 + 0.06 * static_cast<double>(j);
          end(last, order[j]);
        }
      }
      if (switchesTwice) text << t + 0.33 << " param input/unison " << (startsInUnison ? 1 : 0) << "\n";
      std::string phrase = std::to_string(held) + " keys released";
      for (const int i : order) phrase += " " + std::to_string(kKeys[i]);
      phrases.push_back(phrase);
      sounding.emplace_back(t + 0.22, t + 0.29);
      silent.emplace_back(last + 2.0, last + 2.2);
      t = last + 2.3;
    } while (ending != UnisonEnding::wildcardOff && std::next_permutation(order.begin(), order.end()));
  }
  text << t << " end\n";

  RenderSettings settings;
  settings.sampleRate = kTableRate;
  PluginInstance& plugin = start();
  ASSERT_TRUE(plugin.loadState(protocolState(protocol), orvathost::StreamMode::Whole));
  const RenderResult result = play(plugin, text.str(), settings);
  // Voices brought onto one key from several sum in the phases their keys
  // left them in, down to about -43 dBFS here: a key that sounds is told from
  // one that does not by the released level.
  for (std::size_t p = 0; p < phrases.size(); ++p)
  {
    EXPECT_GT(peakOf(result, kTableRate, sounding[p].first, sounding[p].second), kReleased) << phrases[p];
    EXPECT_LT(peakOf(result, kTableRate, silent[p].first, silent[p].second), kSilent) << phrases[p];
  }
}

// A choke of the sounding key in unison goes back to the most recent held
// key exactly as a note-off does.
TEST_F(OrvatSynthPluginEndings, AChokeInUnisonGoesBackToTheLatestHeldKeyAsANoteOffDoes)
{
  const std::string keys = "0 param input/unison 1\n0.3 on 60 0.9\n0.35 on 64 0.9\n0.4 on 67 0.9\n";
  const RenderResult choked = play(start(), keys + "0.8 choke 67\n1.5 end\n");
  const RenderResult released = play(start(), keys + "0.8 off 67\n1.5 end\n");
  ASSERT_EQ(choked.outputs.size(), released.outputs.size());
  for (std::size_t p = 0; p < choked.outputs.size(); ++p)
    EXPECT_EQ(choked.outputs[p].channels, released.outputs[p].channels);
  EXPECT_GT(peakOf(choked, 48000.0, 0.9, 1.5), kSounding);
}

std::string unisonCaseName(const ::testing::TestParamInfo<UnisonCase>& info)
{
  static const char* const kSwitches[] = {"On", "Off", "OnThenOff", "OffThenOn"};
  static const char* const kEndings[] = {"NoteOffs", "Chokes", "WildcardOff"};
  return std::string(std::get<0>(info.param) != 0.0f ? "MPE" : "MIDI") + "Switched" +
         kSwitches[static_cast<int>(std::get<1>(info.param))] + "EndedBy" +
         kEndings[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Unison, OrvatSynthPluginUnisonSwitch,
                         ::testing::Combine(::testing::Values(0.0f, 1.0f),
                                            ::testing::Values(UnisonSwitch::on, UnisonSwitch::off,
                                                              UnisonSwitch::onThenOff, UnisonSwitch::offThenOn),
                                            ::testing::Values(UnisonEnding::noteOff, UnisonEnding::choke,
                                                              UnisonEnding::wildcardOff)),
                         unisonCaseName);

INSTANTIATE_TEST_SUITE_P(Dialects, OrvatSynthPluginEndingsByDialect, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) {
                           std::string name = info.param.name;
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });
}  // namespace
}  // namespace plugintest
