// MIDI program changes through the built module as a DAW plays and exports
// them: in real time, offline with the host's main thread serving the
// plug-in, and offline with it blocked, at host blocks of 64, 512 and 4096.
// A program takes effect at the vector that holds its frame in every one of
// them, so all of them sound the same to the bit.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "OrvatPatchBay.h"
#include "PluginTestKit.h"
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

}  // namespace
}  // namespace plugintest
