// MIDI program changes through the built module as a DAW plays and exports
// them: in real time, offline with the host's main thread serving the
// plug-in, and offline with it blocked, at host blocks of 64, 512 and 4096.
// A program takes effect at the vector that holds its frame in every one of
// them, so all of them sound the same to the bit.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "OrvatPatchBay.h"
#include "PluginTestKit.h"
#include "SeedRun.h"
#include "SignalMeasure.h"
#include "TestFiles.h"

namespace plugintest
{
namespace
{
using orvathost::RenderMode;

constexpr double kRate = 48000.0;
// Key 60 on the default patch sounds an octave and a sixth below
// "osc/pitch": 220 Hz plays 130.81 Hz, 880 Hz plays 523.25 Hz.
constexpr double kLowHz = 130.81;
constexpr double kHighHz = 523.25;
constexpr RenderMode kModes[] = {RenderMode::RealTime, RenderMode::Offline, RenderMode::OfflineMainBlocked};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kHostBlocks[] = {512u};
#else
constexpr std::uint32_t kHostBlocks[] = {64u, 512u, 4096u};
#endif

const char* modeName(RenderMode mode)
{
  switch (mode)
  {
    case RenderMode::RealTime: return "real time";
    case RenderMode::Offline: return "offline";
    default: return "offline, main thread blocked";
  }
}

// The frequency of Front left within [begin, end) frames, by zero crossings.
double hzBetween(const RenderResult& result, std::size_t begin, std::size_t end)
{
  const std::vector<float>& x = result.outputs[0].channels[0];
  return testsupport::zeroCrossingFrequency(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(begin),
                                                               x.begin() + static_cast<std::ptrdiff_t>(end))) *
         kRate;
}

// The frame at which the output shows a change made at `frame`: the start of
// the vector that holds it, one vector late.
std::size_t heardAt(std::size_t frame)
{
  return frame / 64 * 64 + 64;
}

// The default cords without the one from the note's pitch to the
// oscillator's: every key sounds "osc/pitch" itself.
bl::Value cordsWithoutPitch()
{
  bl::PatcherMatrixRows cords{};
  for (const auto& [source, destination] : {std::pair{orvat::kGateSource, orvat::kEnv1TriggerDest},
                                            {orvat::kGateSource, orvat::kEnv2TriggerDest},
                                            {orvat::kEnv1Source, orvat::kGateLevelDest}})
    bl::setCord(cords, source, destination);
  return bl::patcherMatrixValue(cords);
}

// The two programs of the DAW session's notes (program 0 at 220 Hz, program
// 1 at 880 Hz), a third one that holds no patch, and a fourth at 880 Hz
// without the pitch cord.
class OrvatSynthPluginPrograms : public BuiltPluginTest
{
 protected:
  OrvatSynthPluginPrograms()
  {
    const std::filesystem::path programs =
        environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs";
    testsupport::writeFile(programs / "a-low.blpreset", R"({"osc/pitch": 220.0})");
    testsupport::writeFile(programs / "b-high.blpreset", R"({"osc/pitch": 880.0})");
    testsupport::writeFile(programs / "c-broken.blpreset", "not a patch");
    bl::Tree<bl::Value> noPitch;
    noPitch.add(bl::Path("osc/pitch"), bl::Value(880.0f));
    noPitch.add(bl::Path("patcher_matrix"), cordsWithoutPitch());
    testsupport::writeFile(programs / "d-nopitch.blpreset",
                           bl::toStdString(bl::JSONToText(bl::valueTreeToJSON(noPitch))));
  }

  // A state file in the test's home, whose name an event file gives.
  std::string stateFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
  {
    const std::filesystem::path path = environment.home.path() / name;
    testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }

  // The state a fresh instance saves, which the model saves again after it
  // has loaded it and followed nothing else.
  std::vector<std::uint8_t> freshState()
  {
    PluginInstance& plugin = start();
    std::vector<std::uint8_t> state =
        plugin.saveState(orvathost::StreamMode::Whole).value_or(std::vector<std::uint8_t>{});
    sessions.back().instance.reset();
    sessions.pop_back();
    return state;
  }

  // Renders the sequence with an instance of its own, then serves the
  // instance's main thread until `followed` holds of it (the model has
  // followed), or 30 s have passed; then ends the instance.
  template <typename Followed>
  RenderResult renderIn(RenderMode mode, std::uint32_t block, const orvathost::Sequence& sequence, Followed followed)
  {
    PluginInstance& plugin = start();
    RenderSettings settings;
    settings.sampleRate = kRate;
    settings.maxBlock = block;
    settings.mode = mode;
    const RenderResult result = orvathost::render(plugin, sequence, settings);
    EXPECT_TRUE(result.ok) << result.error;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!followed(plugin) && std::chrono::steady_clock::now() < giveUp)
      plugin.host().runMainThreadWork(std::chrono::milliseconds(20));
    EXPECT_TRUE(followed(plugin)) << "the main thread did not follow";
    sessions.back().instance.reset();
    EXPECT_THAT(sessions.back().host->violations().list(), ::testing::IsEmpty());
    sessions.pop_back();
    return result;
  }

  // Whether the instance's model has followed the program: "current_patch"
  // in its state names it, and the host reads its "osc/pitch".
  static bool follows(PluginInstance& plugin, const std::string& program, const std::string& pitch)
  {
    const ParamInfo info = paramNamed(plugin.params(), "osc/pitch");
    if (plugin.valueToText(info.id, plugin.paramValue(info.id).value_or(0.0)) != pitch) return false;
    const auto state = plugin.saveState(orvathost::StreamMode::Whole);
    if (!state || state->size() < 4) return false;
    const bl::Tree<bl::Value> values =
        bl::binaryToValueTree(std::vector<std::uint8_t>(state->begin() + 4, state->end()));
    return bl::toStdString(values["current_patch"].getTextValue()) == "MIDI Programs/" + program;
  }

  // The sequence in every mode at every host block: all renders the same to
  // the bit, the first of them returned. The model follows to the program
  // whose file is `program`, with "osc/pitch" at `pitch`.
  RenderResult renderEverywhere(const orvathost::Sequence& sequence, const std::string& program,
                                const std::string& pitch)
  {
    std::optional<RenderResult> first;
    for (const RenderMode mode : kModes)
    {
      for (const std::uint32_t block : kHostBlocks)
      {
        SCOPED_TRACE(testing::Message() << modeName(mode) << ", blocks of " << block);
        RenderResult result =
            renderIn(mode, block, sequence, [&](PluginInstance& p) { return follows(p, program, pitch); });
        if (!first)
          first = std::move(result);
        else
          for (std::size_t port = 0; port < result.outputs.size(); ++port)
            EXPECT_EQ(result.outputs[port].channels, first->outputs[port].channels) << "port " << port;
      }
    }
    return *first;
  }
};

// The session's file: a program change and a note at one frame. The note
// plays program 1 from its first sample in real time, offline and offline
// with the main thread blocked, and all of them give the same bits.
TEST_F(OrvatSynthPluginPrograms, ThreadsOfEveryRenderModeStartTheNoteWithItsProgram)
{
  orvathost::Sequence sequence = plugintest::sequence(readDataFile("daw-2/program-change.txt"));
  // The change is all there is to hear: the note's first quarter second.
  sequence.endSeconds = 1.25;
  const RenderResult result = renderEverywhere(sequence, "b-high.blpreset", "880.0");
  const std::size_t onset = heardAt(48000);
  const std::vector<float>& x = result.outputs[0].channels[0];
  EXPECT_EQ(testsupport::peakAbs(x, 0, onset), 0.0);
  // The first ten cycles, and what follows.
  EXPECT_NEAR(hzBetween(result, onset, onset + 920), kHighHz, kHighHz * 0.01);
  EXPECT_NEAR(hzBetween(result, onset, x.size()), kHighHz, kHighHz * 0.002);
  testsupport::keepSignalIfFailed(x, static_cast<int>(kRate), "front");
}

// Program changes inside a held note: in the middle of a block, at a host
// block's last frame, and two in one host block of 512 (and 4096) frames.
// Each is heard from the vector that holds it, the same in every mode and at
// every block size; the model follows the last one.
TEST_F(OrvatSynthPluginPrograms, ChangesDuringAHeldNoteAreHeardAtTheirVectors)
{
  struct Change
  {
    std::size_t frame;
    int program;
  };
  struct Case
  {
    const char* name;
    std::vector<Change> changes;
    const char* program;
    const char* pitch;
  };
  const Case cases[] = {
      // 0.2003 s is frame 9614, inside a vector.
      {"in the middle of a block", {{9614, 1}}, "b-high.blpreset", "880.0"},
      // The last frame of a block of 4096, of 512 and of 64.
      {"at a block's last frame", {{16383, 1}}, "b-high.blpreset", "880.0"},
      // Both in the host block of 512 from frame 14336, and the one of 4096
      // from 12288.
      {"two in one block", {{14400, 1}, {14800, 0}}, "a-low.blpreset", "220.0"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::ostringstream text;
    text.precision(12);
    text << "0.05 on 60\n";
    for (const Change& change : c.changes)
      text << static_cast<double>(change.frame) / kRate << " midi C0 0" << change.program << " 00\n";
    text << "0.45 end\n";
    const RenderResult result = renderEverywhere(sequence(text.str()), c.program, c.pitch);

    // Each stretch between the changes at its program's pitch; the vector in
    // which a change glides over is left out.
    std::size_t from = heardAt(static_cast<std::size_t>(0.1 * kRate));
    int program = 0;
    for (std::size_t i = 0; i <= c.changes.size(); ++i)
    {
      const std::size_t to = i < c.changes.size() ? heardAt(c.changes[i].frame) : result.frames;
      const double expected = program == 1 ? kHighHz : kLowHz;
      EXPECT_NEAR(hzBetween(result, from, to), expected, expected * 0.02) << "frames " << from << " to " << to;
      if (i < c.changes.size())
      {
        program = c.changes[i].program;
        from = heardAt(c.changes[i].frame) + 64;
      }
    }
    testsupport::keepSignalIfFailed(result.outputs[0].channels[0], static_cast<int>(kRate), "front");
  }
}

// A program whose file holds no patch, and a number past the last file,
// change nothing in any mode: the same bits as without them. The first is
// logged once the main thread hears of it.
TEST_F(OrvatSynthPluginPrograms, AProgramThatCannotBeReadChangesNothingAndIsLogged)
{
  const std::string notes = "0.05 on 60\n0.3 off 60\n0.45 end\n";
  const RenderResult without =
      renderIn(RenderMode::Offline, 512, sequence(notes), [](PluginInstance&) { return true; });
  const orvathost::Sequence withMissing =
      sequence("0.05 on 60\n0.1 midi C0 02 00\n0.2 midi C3 09 00\n0.3 off 60\n0.45 end\n");
  for (const RenderMode mode : kModes)
  {
    for (const std::uint32_t block : kHostBlocks)
    {
      SCOPED_TRACE(testing::Message() << modeName(mode) << ", blocks of " << block);
      bool past = true;
      const RenderResult result = renderIn(mode, block, withMissing, [&](PluginInstance& p) {
        past = anyLogContains(p.host(), CLAP_LOG_WARNING, "MIDI program 9");
        return anyLogContains(p.host(), CLAP_LOG_WARNING,
                              "MIDI program 2 (MIDI Programs/c-broken.blpreset) cannot be read; nothing changed");
      });
      for (std::size_t port = 0; port < result.outputs.size(); ++port)
        EXPECT_EQ(result.outputs[port].channels, without.outputs[port].channels) << "port " << port;
      EXPECT_FALSE(past);
    }
  }
}

// A program change is heard from the vector that holds it on, one vector
// late as every sound: against the same render without it, the first frame
// that differs is the first of the vector after the change's, whether the
// change falls on a vector's first frame, inside it or on its last frame.
TEST_F(OrvatSynthPluginPrograms, AProgramChangeIsHeardFromTheVectorThatHoldsIt)
{
  const std::string held = "0.05 on 60\n0.3 end\n";
  const RenderResult without = renderIn(RenderMode::Offline, 512, sequence(held), [](PluginInstance&) { return true; });
  for (const RenderMode mode : kModes)
    for (const std::size_t frame : {9600u, 9614u, 9663u})
    {
      SCOPED_TRACE(testing::Message() << modeName(mode) << ", a change at frame " << frame);
      std::ostringstream text;
      text.precision(12);
      text << held << static_cast<double>(frame) / kRate << " midi C0 01 00\n";
      const RenderResult with = renderIn(mode, 512, sequence(text.str()),
                                         [](PluginInstance& p) { return follows(p, "b-high.blpreset", "880.0"); });
      const std::vector<float>& a = without.outputs[0].channels[0];
      const std::vector<float>& b = with.outputs[0].channels[0];
      std::size_t first = 0;
      while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
      EXPECT_GE(first, heardAt(frame));
      EXPECT_LT(first, heardAt(frame) + 8);
    }
}

// The main thread follows every switch to a program, whenever it gets to it,
// and changes no bit of what plays: programs 0 and 3 in turn every quarter
// second, each with a note struck in its decay, the same in every mode and
// with the main thread's rounds delayed at random. Once the follow-up set
// each value anew from its real value, and envelope 1's default decay,
// whose normalized value that does not give back, moved by its last bits:
// renders differed by up to -125 dBFS here, and by -88 dBFS over 15 minutes
// of another patch, as the main thread happened to follow.
TEST_F(OrvatSynthPluginPrograms, ThreadsTheMainThreadFollowingEverySwitchChangesNoBit)
{
  std::ostringstream text;
  text.precision(12);
  for (int i = 0; i < 12; ++i)
  {
    const double t = 0.1 + 0.25 * i;
    const int key = 48 + (i * 5) % 24;
    text << t << " midi C0 0" << (i % 2 ? 0 : 3) << " 00\n"
         << t + 0.04 << " on " << key << "\n"
         << t + 0.24 << " off " << key << "\n";
  }
  text << "3.5 end\n";
  const orvathost::Sequence stream = sequence(text.str());
  const auto followed = [](PluginInstance& p) { return follows(p, "a-low.blpreset", "220.0"); };
  const RenderResult blocked = renderIn(RenderMode::OfflineMainBlocked, 512, stream, followed);
  for (const RenderMode mode : {RenderMode::RealTime, RenderMode::Offline})
  {
    SCOPED_TRACE(modeName(mode));
    const RenderResult result = renderIn(mode, 512, stream, followed);
    for (std::size_t port = 0; port < result.outputs.size(); ++port)
      EXPECT_EQ(result.outputs[port].channels, blocked.outputs[port].channels) << "port " << port;
  }
}

// A state loaded soon after a program change, before the main thread has
// followed the switch or after: what plays, what the model saves and the
// patch's name are the state's, in every mode, to the bit. Key 60 held;
// program 3 (880 Hz, no pitch cord) at 1 s, 10.7 ms later a state a fresh
// instance saved (220 Hz, the default cords). Once, offline, the key played
// 220 Hz (the state's values with the program's cords) and the model saved
// that mixture under the program's name.
TEST_F(OrvatSynthPluginPrograms, ThreadsAStateLoadedAfterAProgramChangeIsWhatPlaysAndIsSaved)
{
  const std::vector<std::uint8_t> state = freshState();
  ASSERT_FALSE(state.empty());
  const std::string events =
      "0.05 on 60\n1.0 midi C0 03 00\n1.0107 state " + stateFile("fresh.bin", state) + "\n1.5 end\n";
  std::optional<RenderResult> first;
  for (const RenderMode mode : kModes)
    for (const std::uint32_t block : kHostBlocks)
    {
      SCOPED_TRACE(testing::Message() << modeName(mode) << ", blocks of " << block);
      RenderResult result = renderIn(mode, block, sequence(events), [&](PluginInstance& p) {
        return p.saveState(orvathost::StreamMode::Whole) == state;
      });
      if (!first)
      {
        first = std::move(result);
        continue;
      }
      for (std::size_t port = 0; port < result.outputs.size(); ++port)
        EXPECT_EQ(result.outputs[port].channels, first->outputs[port].channels) << "port " << port;
    }
  // Before the change the key, after the state the key: 130.81 Hz.
  EXPECT_NEAR(hzBetween(*first, static_cast<std::size_t>(0.5 * kRate), 48000), kLowHz, kLowHz * 0.01);
  EXPECT_NEAR(hzBetween(*first, static_cast<std::size_t>(1.1 * kRate), first->frames), kLowHz, kLowHz * 0.01);
}

// ---------------------------------------------------------------------------
// Random streams of programs and states

// A stream to render: its lines, and the patch name the model ends with.
struct ProgramStream
{
  std::vector<std::pair<double, std::string>> events;
  double length{0.0};
  std::uint32_t block{512};
  std::string lastName;
};

std::string describe(const ProgramStream& s)
{
  std::ostringstream text;
  text.precision(12);
  text << "  blocks of " << s.block << "\n";
  for (const auto& [t, event] : s.events) text << "  " << t << " " << event << "\n";
  return text.str();
}

// The fixed seeds of the suite; under the sanitizers fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kProgramStreamSeeds = 1;
#else
constexpr std::uint32_t kProgramStreamSeeds = 3;
#endif

// Seeded streams of notes (one key held throughout), program changes (to
// readable programs, to one that cannot be read and past the last) and state
// loads at random frames,
// at a random host block size: the same bits in real time, offline, offline
// with the main thread blocked, and offline with the main thread's rounds
// (its timers among them) delayed at random; and in each the model ends
// with the patch of the last change, program or state. Run as
//   ORVAT_PROGRAMS_SECONDS=N orvat_synth_plugin_tests --gtest_filter='*ProgramsAndStates*'
// it draws fresh seeds for N seconds; ORVAT_PROGRAMS_SEED=S starts from seed
// S (the seed a failure prints replays it).
TEST_F(OrvatSynthPluginPrograms, ThreadsRandomStreamsOfProgramsAndStatesGiveTheSameBitsInEveryRenderMode)
{
  const testsupport::SeedRun run("ORVAT_PROGRAMS", kProgramStreamSeeds);
  // Two states: a fresh instance's, and one at 880 Hz without the pitch cord
  // named as a preset of its own.
  std::vector<std::pair<std::string, std::string>> states;  // file, patch name
  {
    const std::vector<std::uint8_t> fresh = freshState();
    states.push_back({stateFile("fresh.bin", fresh), ""});
    PluginInstance& plugin = start();
    bl::Tree<bl::Value> values;
    values.add(bl::Path("osc/pitch"), bl::Value(880.0f));
    values.add(bl::Path("patcher_matrix"), cordsWithoutPitch());
    values.add(bl::Path("current_patch"), bl::Value(bl::TextFragment("mine.blpreset")));
    ASSERT_TRUE(plugin.loadState(stateWith(values), orvathost::StreamMode::Whole));
    const auto other = plugin.saveState(orvathost::StreamMode::Whole);
    ASSERT_TRUE(other);
    states.push_back({stateFile("other.bin", *other), "mine.blpreset"});
    sessions.back().instance.reset();
    sessions.pop_back();
    const bl::Tree<bl::Value> freshValues =
        bl::binaryToValueTree(std::vector<std::uint8_t>(fresh.begin() + 4, fresh.end()));
    states[0].second = bl::toStdString(freshValues["current_patch"].getTextValue());
  }
  const std::pair<int, const char*> programs[] = {{0, "MIDI Programs/a-low.blpreset"},
                                                  {1, "MIDI Programs/b-high.blpreset"},
                                                  {2, nullptr},
                                                  {3, "MIDI Programs/d-nopitch.blpreset"},
                                                  {9, nullptr}};

  std::uint32_t seeds = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    std::mt19937 random(seed);
    const auto below = [&](std::uint32_t n) { return random() % n; };
    ProgramStream s;
    const std::uint32_t blocks[] = {64, 512, 4096};
    s.block = blocks[below(3)];
    s.lastName = states[0].second;
    s.length = 0.6 + below(600) / 1000.0;
    // A key held throughout, which hears every change; events at least a
    // millisecond apart, so that no two share a frame.
    s.events.push_back({0.0, "on 72"});
    double t = 0.0;
    while ((t += 0.001 + below(150) / 1000.0) < s.length - 0.1)
    {
      const std::uint32_t kind = below(6);
      std::ostringstream event;
      if (kind < 2)
      {
        event << (below(2) ? "on " : "off ") << 48 + below(24);
      }
      else if (kind < 4)
      {
        const auto& [number, name] = programs[below(std::size(programs))];
        event << "midi C0 0" << number << " 00";
        if (name) s.lastName = name;
      }
      else
      {
        const auto& [file, name] = states[below(states.size())];
        event << "state " << file;
        s.lastName = name;
      }
      s.events.push_back({t, event.str()});
    }
    std::ostringstream text;
    text.precision(12);
    for (const auto& [at, event] : s.events) text << at << " " << event << "\n";
    text << s.length << " end\n";
    const orvathost::Sequence stream = sequence(text.str());
    const auto endsWithLastName = [&](PluginInstance& p) {
      const auto saved = p.saveState(orvathost::StreamMode::Whole);
      if (!saved || saved->size() < 4) return false;
      const bl::Tree<bl::Value> values =
          bl::binaryToValueTree(std::vector<std::uint8_t>(saved->begin() + 4, saved->end()));
      return bl::toStdString(values["current_patch"].getTextValue()) == s.lastName;
    };

    std::optional<RenderResult> reference;
    std::ostringstream failures;
    for (int way = 0; way < 4; ++way)
    {
      const RenderMode mode = way < 3 ? kModes[way] : RenderMode::Offline;
      RenderSettings settings;
      settings.sampleRate = kRate;
      settings.maxBlock = s.block;
      settings.mode = mode;
      std::mt19937 delays(seed);
      if (way == 3)
        settings.mainThreadWork = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(delays() % 30)); };
      PluginInstance& plugin = start();
      RenderResult result = orvathost::render(plugin, stream, settings);
      EXPECT_TRUE(result.ok) << result.error;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!endsWithLastName(plugin) && std::chrono::steady_clock::now() < giveUp)
        plugin.host().runMainThreadWork(std::chrono::milliseconds(20));
      const std::string how = way < 3 ? modeName(mode) : "offline, the main thread's rounds delayed";
      if (!endsWithLastName(plugin)) failures << "  " << how << ": the model does not end with " << s.lastName << "\n";
      sessions.back().instance.reset();
      EXPECT_THAT(sessions.back().host->violations().list(), ::testing::IsEmpty());
      sessions.pop_back();
      if (!reference)
        reference = std::move(result);
      else if (result.outputs.size() != reference->outputs.size())
        failures << "  " << how << ": other ports\n";
      else
        for (std::size_t port = 0; port < result.outputs.size(); ++port)
          if (result.outputs[port].channels != reference->outputs[port].channels)
            failures << "  " << how << ": port " << port << " differs from real time\n";
    }
    if (failures.str().empty()) continue;
    ADD_FAILURE() << run.replay(seed) << ":\n" << failures.str() << "the stream:\n" << describe(s);
    break;
  }
  std::printf("%u seeds from %u\n", seeds, run.first);
}
}  // namespace
}  // namespace plugintest
