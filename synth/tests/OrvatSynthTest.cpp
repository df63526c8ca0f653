#include "OrvatSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "BLDSPScale.h"
#include "BLMessage.h"
#include "BLPatcherMatrix.h"
#include "FakeMTS.h"
#include "KTProcessorUtils.h"
#include "ScaleText.h"
#include "SignalMeasure.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

namespace
{
using orvat::OrvatSynth;
using orvat::VoiceEngine;
using testsupport::SynthRig;
using Controls = bl::EventsToSignals::Voice;

constexpr std::size_t kN = bl::kFramesPerVector;

std::vector<float> part(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
  end = std::min(end, x.size());
  return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(begin),
                            x.begin() + static_cast<std::ptrdiff_t>(end));
}

// The frequency of the Front left output within [begin, end) by zero
// crossings; the signal is kept when the test has failed.
double measuredFrequency(SynthRig& rig, std::size_t begin, std::size_t end)
{
  return testsupport::zeroCrossingFrequency(part(rig.out[0], begin, end)) * rig.sampleRate;
}

void keepOutput(const SynthRig& rig, const char* label)
{
  testsupport::keepSignalIfFailed(rig.out[0], static_cast<int>(rig.sampleRate), label);
}

// The largest over smallest frequency of single cycles within [begin, end).
double cycleFrequencySpread(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
  const std::vector<double> t = testsupport::risingZeroCrossings(part(x, begin, end));
  double shortest = std::numeric_limits<double>::max();
  double longest = 0.0;
  for (std::size_t i = 1; i < t.size(); ++i)
  {
    shortest = std::min(shortest, t[i] - t[i - 1]);
    longest = std::max(longest, t[i] - t[i - 1]);
  }
  return t.size() < 3 ? 0.0 : longest / shortest;
}

struct Cord
{
  int source;
  int destination;
};

bl::Value cordMatrix(std::initializer_list<Cord> cords)
{
  bl::PatcherMatrixRows rows{};
  for (const Cord& c : cords) bl::setCord(rows, c.source, c.destination);
  return bl::patcherMatrixValue(rows);
}

// The default cords: pitch to the exponential pitch, velocity to both
// envelope triggers, envelope 1 to the gate level.
constexpr Cord kDefaultCords[] = {{0, 27}, {1, 6}, {1, 14}, {14, 30}};

bl::Value defaultCordsPlus(std::initializer_list<Cord> extra)
{
  bl::PatcherMatrixRows rows{};
  for (const Cord& c : kDefaultCords) bl::setCord(rows, c.source, c.destination);
  for (const Cord& c : extra) bl::setCord(rows, c.source, c.destination);
  return bl::patcherMatrixValue(rows);
}

bl::Scale scaleFromText(const std::string& scl, const std::string& kbm = {})
{
  bl::Scale scale;
  EXPECT_TRUE(scale.loadScaleFromString(scl, kbm));
  return scale;
}

// Names a scale file in "scale_file" and loads it, as the message handler
// does, then runs a vector so that the tuning is in use.
void useScaleFile(SynthRig& rig, const char* name)
{
  rig.set("scale_file", bl::Value(name));
  rig.synth.updateScaleFromFileParam();
  rig.render(kN);
}

int gatedVoices(const OrvatSynth& synth)
{
  int n = 0;
  for (const auto& voice : synth.engine().voices()) n += voice.sourceRows.row(1)[kN - 1] > 0.0f ? 1 : 0;
  return n;
}

// Points the user's Music folder at a fresh folder with an empty scales
// folder in it.
class ScaleFolder
{
 public:
  ScaleFolder()
  {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(scales());
  }
  std::filesystem::path scales() const { return home_.path() / "Music" / "Brenlow Labs" / "Scales"; }
  void write(const std::string& name, const std::string& text) const { testsupport::writeFile(scales() / name, text); }
  // Programs 0 and 1 set the pitch, program 2 cannot be read, program 3 has
  // no file.
  void writePrograms(float pitch = 200.0f) const
  {
    const std::filesystem::path programs = home_.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs";
    testsupport::writeFile(programs / "a.blpreset", "{\"osc/pitch\": " + std::to_string(pitch) + "}");
    testsupport::writeFile(programs / "b.blpreset", R"({"osc/pitch": 330, "osc/index": 1.5})");
    testsupport::writeFile(programs / "c.blpreset", "not a patch");
  }

 private:
  testsupport::TemporaryFolder home_;
  testsupport::SavedVariable savedHome_{"HOME"};
  testsupport::SavedVariable savedConfig_{"XDG_CONFIG_HOME"};
};
}  // namespace

// ------------------------------------------------------------ pitch and rates

// The pitch cord makes "osc/pitch" (220 Hz by default) the frequency of
// A440, one octave per octave: note 69 plays 220 Hz.
TEST(OrvatSynth, ANoteAtTheDefaultPatchSoundsAtItsPitch)
{
  for (const auto& [key, hz] : {std::pair{69, 220.0}, {81, 440.0}, {57, 110.0}, {76, 220.0 * std::pow(2.0, 7.0 / 12)}})
  {
    SynthRig rig;
    rig.noteOn(key);
    rig.render(rig.seconds(0.25));
    EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.05), rig.seconds(0.25)), hz, hz * 0.002) << "key " << key;
    keepOutput(rig, "front");
  }
}

TEST(OrvatSynth, SampleRatesKeepThePitchAndSetTheRampAndSleepLengths)
{
  struct Case
  {
    double rate;
    int controlRampVectors;
    int modRampVectors;
    int sleepVectors;
  };
  // 25 ms in whole vectors; sr / 750 / 64 rounded; the delay ring (the power
  // of two of at least two seconds) in vectors, plus one.
  for (const Case c :
       {Case{44100, 17, 1, 2049}, Case{48000, 18, 1, 2049}, Case{96000, 37, 2, 4097}, Case{192000, 75, 4, 8193}})
  {
    SynthRig rig(c.rate);
    EXPECT_EQ(rig.synth.controlRampVectors(), c.controlRampVectors) << c.rate;
    EXPECT_EQ(rig.synth.modRampVectors(), c.modRampVectors) << c.rate;
    EXPECT_EQ(rig.synth.engine().ringVectors(), c.sleepVectors) << c.rate;
    rig.noteOn(69);
    rig.render(rig.seconds(0.2));
    EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.05), rig.seconds(0.2)), 220.0, 0.5) << c.rate;
    keepOutput(rig, "front");
  }
}

// --------------------------------------------------------- release and sleep

TEST(OrvatSynth, ANoteStopsAfterItsReleaseAndTheVoiceFallsAsleep)
{
  SynthRig rig;
  rig.set("input/voices", bl::Value(1));
  rig.render(kN);
  rig.clearOutput();
  rig.noteOn(69);
  rig.render(rig.seconds(0.2));
  rig.noteOff(69);
  const double playing = testsupport::rms(rig.out[0], rig.seconds(0.1), rig.seconds(0.2));
  EXPECT_GT(playing, 0.05);

  // "env1/release" is 1 s, and the gate's vactrol shuts about 2 s after it:
  // then the voice is 80 dB down and asleep, adding nothing.
  rig.render(rig.seconds(4.0));
  const double released = testsupport::rms(rig.out[0], rig.seconds(3.9), rig.seconds(4.2));
  EXPECT_LT(released, playing * 1e-4);
  EXPECT_FALSE(rig.synth.engine().voices()[0].awake);
  const std::size_t end = rig.out[0].size();
  for (const auto& channel : rig.out) EXPECT_EQ(testsupport::peakAbs(channel, end - rig.seconds(0.1), end), 0.0);
  keepOutput(rig, "front");

  // A new note wakes it.
  rig.noteOn(69);
  rig.render(rig.seconds(0.1));
  EXPECT_TRUE(rig.synth.engine().voices()[0].awake);
  EXPECT_GT(testsupport::rms(rig.out[0], rig.out[0].size() - rig.seconds(0.05), rig.out[0].size()), 0.05);
}

// A voice sleeps once nothing that reaches its output is audible: a plain
// note once its gate has shut, which the vactrol does within about a second
// of the note falling silent, a note fed into the delay only after its
// echoes have died away and the ring has overwritten them. Against the same
// notes with "system/voice_sleep" off, sleeping drops nothing above
// -100 dBFS.
TEST(OrvatSynth, AVoiceSleepsOnceNothingItHoldsIsAudible)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<const char*, float>> values;
    // Whether it sleeps within 1.5 s of falling silent, or waits for the
    // ring to overwrite its echoes.
    bool soon;
  };
  const Case cases[] = {
      {"a plain note", {}, true},
      {"echoes", {{"delay/input", 1.0f}, {"delay/feedback", 0.4f}, {"delay/frequency", 4.0f}}, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::array<std::unique_ptr<SynthRig>, 2> rigs{std::make_unique<SynthRig>(), std::make_unique<SynthRig>()};
    std::vector<std::uint8_t> awake;
    for (std::size_t r = 0; r < rigs.size(); ++r)
    {
      SynthRig& rig = *rigs[r];
      rig.set("input/voices", bl::Value(1));
      rig.set("env1/release", bl::Value(0.1f));
      rig.set("system/voice_sleep", bl::Value(r == 0 ? 1 : 0));
      for (const auto& [path, value] : c.values) rig.set(path, bl::Value(value));
      rig.render(rig.seconds(0.05));
      rig.clearOutput();
      rig.noteOn(57);
      rig.render(rig.seconds(0.3));
      rig.noteOff(57);
      for (std::size_t v = 0; v < rig.seconds(10.0) / kN; ++v)
      {
        rig.render(kN);
        if (r == 0) awake.push_back(rig.synth.engine().voices()[0].awake ? 1 : 0);
      }
    }
    const std::size_t released = rigs[0]->seconds(0.3);
    const auto asleepAt = static_cast<std::size_t>(std::find(awake.begin(), awake.end(), 0) - awake.begin());
    ASSERT_LT(asleepAt, awake.size()) << "never sleeps";
    const std::size_t sleeps = released + asleepAt * kN;
    // Where the reference falls below -99 dBFS for good: the delay's dither,
    // carried round its loop, peaks at about -100 dBFS for ever after the
    // echoes.
    std::size_t silent = released;
    for (const auto& channel : rigs[1]->out)
      for (std::size_t i = released; i < channel.size(); ++i)
        if (std::fabs(channel[i]) > 1.12e-5f) silent = std::max(silent, i + 1);
    if (c.soon)
      EXPECT_LE(sleeps, silent + rigs[0]->seconds(1.5));
    else
      EXPECT_GT(sleeps, silent + rigs[0]->seconds(1.0));
    for (std::size_t ch = 0; ch < SynthRig::kOutputs; ++ch)
      EXPECT_LE(testsupport::peakAbs(rigs[1]->out[ch], sleeps, rigs[1]->out[ch].size()), 1e-5) << "output " << ch;
  }
}

// A voice's LFO that no cord reads does not run. Heard again after a minute,
// on the voices' own path and in the lanes, its phase is where the time since
// the activation says at its rate (2.5 Hz in whole steps of 2^-32 cycles a
// sample), and it runs on from there.
TEST(OrvatSynth, AnLFOHeardAgainIsWhereElapsedTimeSays)
{
  for (const bool lanes : {false, true})
  {
    SCOPED_TRACE(lanes ? "lanes" : "per voice");
    SynthRig rig;
    if (!lanes) rig.synth.engine().useLanes(nullptr);
    rig.set("lfo/freq", bl::Value(2.5f));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    rig.render(rig.seconds(5.0));
#else
    rig.render(rig.seconds(60.0));
#endif
    std::size_t samples = rig.out[0].size() + SynthRig::kSettleVectors * kN;
    rig.set("patcher_matrix", defaultCordsPlus({{12, 27}}));
    for (int v = 0; v < 2; ++v)
    {
      rig.render(kN);
      samples += kN;
      rig.synth.engine().takeBackAll();
      const orvat::VoiceDSP& voice = rig.synth.engine().voices()[0];
      const float frequency = voice.lfoInputs.row(orvat::OrvatLFO::kFrequencyRow)[0];
      // The LFO's own rate: its frequency in whole steps of 2^-32 cycles.
      const auto increment = static_cast<std::uint32_t>(orvat::lfo::phaseIncrement(frequency));
      const double cycles = increment / 4294967296.0 * static_cast<double>(samples);
      const double expected = cycles - std::floor(cycles);
      const double phase = static_cast<double>(voice.lfo.phase) / 4294967296.0;
      EXPECT_NEAR(frequency * 48000.0, 2.5, 1e-5);
      EXPECT_NEAR(increment / 4294967296.0 * 48000.0, 2.5, 1e-5);
      EXPECT_LT(std::fabs(std::remainder(phase - expected, 1.0)), 1e-6) << v;
    }
  }
}

// An oscillator nobody hears, behind its shut gate, rests. Heard again after
// 4 s, with sleep on and off, on the voices' own path and in the lanes, its
// phases are those of one that a gate left a little open kept running: the
// same bits without FM; with FM within 1e-3 cycles, as running adds each
// sample's frequency rounded to single precision.
TEST(OrvatSynth, AnOscillatorHeardAgainIsWhereElapsedTimeSays)
{
  for (const float index : {0.0f, 3.0f})
    for (const bool lanes : {false, true})
      for (const bool sleep : {false, true})
      {
        SCOPED_TRACE(testing::Message() << "index " << index << (lanes ? ", lanes" : ", per voice")
                                        << (sleep ? ", sleep on" : ", sleep off"));
        std::array<std::unique_ptr<SynthRig>, 2> rigs{std::make_unique<SynthRig>(), std::make_unique<SynthRig>()};
        for (std::size_t r = 0; r < rigs.size(); ++r)
        {
          SynthRig& rig = *rigs[r];
          if (!lanes) rig.synth.engine().useLanes(nullptr);
          rig.set("input/voices", bl::Value(1));
          rig.set("env1/release", bl::Value(0.05f));
          rig.set("osc/index", bl::Value(index));
          rig.set("osc/ratio", bl::Value(1.7f));
          rig.set("system/voice_sleep", bl::Value(sleep ? 1 : 0));
          if (r == 1) rig.set("gate/level", bl::Value(0.05f));
          rig.noteOn(57);
          rig.render(rig.seconds(0.3));
          rig.noteOff(57);
          rig.render(rig.seconds(4.0));
          EXPECT_EQ(rig.synth.engine().voices()[0].oscillatorHeard, r == 1);
          rig.noteOn(57);
          rig.render(kN);
          rig.synth.engine().takeBackAll();
        }
        const orvat::OrvatOscillator& rested = rigs[0]->synth.engine().voices()[0].oscillator;
        const orvat::OrvatOscillator& ran = rigs[1]->synth.engine().voices()[0].oscillator;
        EXPECT_EQ(rested.modulatorPhase, ran.modulatorPhase);
        const auto apart = static_cast<std::int32_t>(static_cast<std::uint32_t>(rested.carrierPhase) -
                                                     static_cast<std::uint32_t>(ran.carrierPhase));
        if (index > 0.0f)
          EXPECT_LT(std::fabs(apart * 0x1p-32), 1e-3);
        else
          EXPECT_EQ(apart, 0);
      }
}

TEST(OrvatSynth, AHostResetSilencesTheVoicesAndTheReverbTail)
{
  SynthRig rig;
  rig.set("out/reverb", bl::Value(1.0f));
  rig.noteOn(69);
  rig.render(rig.seconds(0.3));
  rig.noteOff(69);
  rig.render(rig.seconds(0.01));
  ASSERT_GT(testsupport::rms(rig.out[0], rig.seconds(0.2), rig.seconds(0.3)), 0.01);

  rig.synth.onHostReset();
  rig.context.clear();
  rig.clearOutput();
  rig.render(rig.seconds(0.1));
  // What is left is the idle floor of a voice that never played (below
  // -80 dB), not the tail, which is 0.25 at this point without the reset.
  for (const auto& channel : rig.out) EXPECT_LT(testsupport::peakAbs(channel, 0, channel.size()), 1e-4);
}

// --------------------------------------------------------------- polyphony

TEST(OrvatSynth, VoicesFollowTheNotesUpToTheirNumberThenTheNearestIsStolen)
{
  SynthRig rig;  // "input/voices" 4
  for (int key : {60, 64, 67, 72}) rig.noteOn(key);
  rig.render(2 * kN);
  EXPECT_EQ(gatedVoices(rig.synth), 4);
  EXPECT_EQ(rig.synth.activeVoices.load(), 4);

  // The fifth note takes the voice of the nearest key, 64.
  int voiceOf64 = -1;
  for (int v = 0; v < 4; ++v)
    if (rig.synth.engine().voices()[static_cast<std::size_t>(v)].sourceRows.row(0)[0] == (64.0f - 69.0f) / 12.0f)
      voiceOf64 = v;
  ASSERT_GE(voiceOf64, 0);
  rig.noteOn(65);
  rig.render(2 * kN);
  EXPECT_EQ(gatedVoices(rig.synth), 4);
  EXPECT_FLOAT_EQ(rig.synth.engine().voices()[static_cast<std::size_t>(voiceOf64)].sourceRows.row(0)[0],
                  (65.0f - 69.0f) / 12.0f);

  SynthRig eight;
  eight.set("input/voices", bl::Value(8));
  eight.render(kN);
  for (int key = 60; key < 68; ++key) eight.noteOn(key);
  eight.render(2 * kN);
  EXPECT_EQ(gatedVoices(eight.synth), 8);

  SynthRig unison;
  unison.set("input/unison", bl::Value(1.0f));
  unison.render(kN);
  unison.noteOn(62);
  unison.render(2 * kN);
  EXPECT_EQ(gatedVoices(unison.synth), 4);
  for (int v = 0; v < 4; ++v)
    EXPECT_FLOAT_EQ(unison.synth.engine().voices()[static_cast<std::size_t>(v)].sourceRows.row(0)[0],
                    (62.0f - 69.0f) / 12.0f);
}

TEST(OrvatSynth, VoiceCountAndModControllerAreClampedToTheirRanges)
{
  struct Case
  {
    float voices;
    float mod;
    int voiceCount;
    int modController;
  };
  for (const Case c : {Case{0, 0, 1, 1}, Case{-3, 1.7f, 1, 1}, Case{9, 200, 8, 127}, Case{5, 64, 5, 64}})
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(c.voices));
    rig.set("input/mod", bl::Value(c.mod));
    rig.render(kN);
    EXPECT_EQ(rig.synth.voiceCount(), c.voiceCount) << c.voices;
    EXPECT_EQ(rig.synth.modController(), c.modController) << c.mod;
    EXPECT_EQ(rig.context.getEventsToSignals(0).getPolyphony(), c.voiceCount);
  }
}

// A voice count or a protocol from the main thread (a preset or a state)
// takes effect before the notes of the vector it arrives in: a note struck
// in that vector sounds, and the pending note-off still ends it.
TEST(OrvatSynth, AVoiceCountOrProtocolChangeComesBeforeTheNotesOfItsVector)
{
  const auto loudest = [](const SynthRig& rig, std::size_t from, std::size_t to) {
    double level = 0.0;
    for (const auto& channel : rig.out) level = std::max(level, testsupport::rms(channel, from, to));
    return level;
  };
  for (const auto& [path, value] : {std::pair{"input/voices", 6.0f}, std::pair{"input/protocol", 1.0f}})
  {
    SynthRig rig;
    rig.set("env1/release", bl::Value(0.005f));
    rig.set(path, bl::Value(value));
    rig.noteOn(64, 1.0f, 10, 2);
    rig.noteOff(64, static_cast<int>(rig.seconds(0.3)), 2);
    rig.render(rig.seconds(1.2));
    EXPECT_GT(loudest(rig, rig.seconds(0.05), rig.seconds(0.25)), 0.01) << path;
    EXPECT_LT(loudest(rig, rig.seconds(1.1), rig.seconds(1.2)), 1e-3) << path;
  }
}

// -------------------------------------------------------------- patch cords

TEST(OrvatSynth, ACordFromTheLFOToThePitchModulatesTheFrequencyUntilItIsRemoved)
{
  SynthRig rig;
  rig.set("lfo/level", bl::Value(0.5f));
  rig.set("lfo/freq", bl::Value(6.0f));
  rig.set("patcher_matrix", defaultCordsPlus({{12, 27}}));
  rig.noteOn(69);
  rig.render(rig.seconds(0.5));
  // +-0.5 octave around 220 Hz: the longest cycle is about twice the shortest.
  const double swept = cycleFrequencySpread(rig.out[0], rig.seconds(0.1), rig.seconds(0.5));
  EXPECT_NEAR(swept, 2.0, 0.15);

  rig.set("patcher_matrix", defaultCordsPlus({}));
  rig.render(rig.seconds(0.4));
  EXPECT_LT(cycleFrequencySpread(rig.out[0], rig.seconds(0.6), rig.seconds(0.9)), 1.01);
  EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.6), rig.seconds(0.9)), 220.0, 0.5);
  keepOutput(rig, "front");
}

// A changed amount moves linearly over 25 ms, sample by sample, across block
// boundaries and with no step at either end.
TEST(OrvatSynth, ACordAmountRampsWithoutSteps)
{
  SynthRig rig;
  rig.noteOn(81);  // pitch source +1 octave
  rig.render(2 * kN);
  std::vector<float> pitchCord;
  const auto record = [&](int vectors) {
    for (int b = 0; b < vectors; ++b)
    {
      rig.render(kN);
      testsupport::appendRow(pitchCord, rig.synth.engine().voices()[0].destinationRows.row(27));
    }
  };
  record(2);
  rig.set("osc/pitch_exp_p", bl::Value(0.0f));
  record(rig.synth.controlRampVectors() + 4);

  const float perSample = 1.0f / static_cast<float>(rig.synth.controlRampVectors() * static_cast<int>(kN));
  EXPECT_EQ(pitchCord.front(), 1.0f);
  EXPECT_EQ(pitchCord.back(), 0.0f);
  for (std::size_t i = 1; i < pitchCord.size(); ++i)
  {
    const float step = pitchCord[i - 1] - pitchCord[i];
    ASSERT_GE(step, -1e-6f) << i;
    ASSERT_LE(step, perSample * 1.001f) << i;
  }
}

// Once a ramp has ended, every sample of the cord's row stands at the new
// amount (the pitch source is 1 octave), also when the amount returns to the
// value it stood at before the ramp.
TEST(OrvatSynth, ACordAmountStandsAtItsValueAfterEveryRamp)
{
  struct Step
  {
    float amount;
    int vectors;  // rendered after the change; 0 for the ramp's length
  };
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
    float expected;
  };
  const Case cases[] = {
      {"to a new amount", {{0.5f, 0}}, 0.5f},
      {"back before the ramp ends", {{0.5f, 2}, {1.0f, 0}}, 1.0f},
      {"away and back", {{0.5f, 0}, {0.5f, 3}, {1.0f, 0}}, 1.0f},
      {"to -0", {{-0.0f, 0}}, 0.0f},
      {"the same amount again", {{1.0f, 0}}, 1.0f},
  };
  for (const Case& c : cases)
  {
    SynthRig rig;
    rig.noteOn(81);
    rig.render(2 * kN);
    for (const Step& step : c.steps)
    {
      rig.set("osc/pitch_exp_p", bl::Value(step.amount));
      rig.render(static_cast<std::size_t>(step.vectors > 0 ? step.vectors : rig.synth.controlRampVectors()) * kN);
    }
    for (int vector = 0; vector < 3; ++vector)
    {
      rig.render(kN);
      const float* row = rig.synth.engine().voices()[0].destinationRows.row(27);
      for (std::size_t k = 0; k < kN; ++k)
        ASSERT_EQ(row[k], c.expected) << c.name << ", vector " << vector << ", " << k;
    }
  }
}

TEST(OrvatSynth, DestinationRowsSumTheirSourcesTimesTheirAmount)
{
  struct Case
  {
    const char* what;
    bl::Value matrix;
    std::vector<std::pair<int, float>> expected;  // destination, value at the last sample
  };
  // Note 81 at full velocity: source 0 (pitch) is 1 octave, source 1 (gate) 1.
  // Amounts: "osc/noise_p" 0.5 (22), "osc/ratio_p" 2 (23), "out/reverb_p" -1 (41).
  const std::vector<Case> cases = {
      {"empty matrix", cordMatrix({}), {{22, 0.0f}, {23, 0.0f}, {27, 0.0f}, {30, 0.0f}, {41, 0.0f}}},
      {"two sources add", cordMatrix({{0, 22}, {1, 22}}), {{22, 1.0f}, {23, 0.0f}}},
      {"one source, three destinations",
       cordMatrix({{0, 22}, {0, 23}, {0, 41}}),
       {{22, 0.5f}, {23, 2.0f}, {41, -1.0f}}},
      {"trigger destinations have no row", cordMatrix({{1, 0}, {1, 6}, {1, 14}}), {{0, 0.0f}, {6, 0.0f}, {14, 0.0f}}},
  };
  for (const Case& c : cases)
  {
    SynthRig rig;
    rig.set("osc/noise_p", bl::Value(0.5f));
    rig.set("osc/ratio_p", bl::Value(2.0f));
    rig.set("out/reverb_p", bl::Value(-1.0f));
    rig.set("patcher_matrix", c.matrix);
    rig.noteOn(81);
    rig.render(static_cast<std::size_t>(rig.synth.controlRampVectors() + 2) * kN);
    for (const auto& [destination, value] : c.expected)
      EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].destinationRows.row(static_cast<std::size_t>(destination))[kN - 1],
                      value)
          << c.what << ", destination " << destination;
  }
}

TEST(OrvatSynth, CordBitsBeyondTheDestinationsAndRowsBeyondTheSourcesJoinNothing)
{
  SynthRig rig;
  // Every bit set but those of a source's row that name a destination.
  bl::PatcherMatrixRows rows;
  rows.fill(~std::uint64_t{0});
  for (int source = 0; source < orvat::kNumPatcherSources; ++source)
    for (int destination = 0; destination < orvat::kNumPatcherDestinations; ++destination)
      bl::setCord(rows, source, destination, false);
  rig.set("patcher_matrix", bl::patcherMatrixValue(rows));
  rig.noteOn(81);
  rig.render(rig.seconds(0.2));
  for (int d = 0; d < orvat::kNumPatcherDestinations; ++d)
    EXPECT_EQ(testsupport::peakAbs(std::vector<float>(
                  rig.synth.engine().voices()[0].destinationRows.row(static_cast<std::size_t>(d)),
                  rig.synth.engine().voices()[0].destinationRows.row(static_cast<std::size_t>(d)) + kN)),
              0.0)
        << d;
  // No trigger reaches the envelopes, so the gate never opens.
  EXPECT_LT(testsupport::peakAbs(rig.out[0]), 1e-3);
}

// Destination 47 is a second way into the filter cutoff.
TEST(OrvatSynth, TheSecondCutoffCordActsLikeTheFirst)
{
  std::array<std::vector<float>, 2> cutoffRows;
  std::array<std::vector<float>, 2> sound;
  for (int i = 0; i < 2; ++i)
  {
    SynthRig rig;
    rig.set("filter/cutoff", bl::Value(500.0f));
    rig.set("filter/cutoff_p", bl::Value(-2.0f));
    rig.set("filter/cutoff2_p", bl::Value(-2.0f));
    rig.set("patcher_matrix", defaultCordsPlus({{14, i == 0 ? 39 : 47}}));
    rig.noteOn(69);
    for (int b = 0; b < 100; ++b)
    {
      rig.render(kN);
      testsupport::appendRow(cutoffRows[static_cast<std::size_t>(i)],
                             rig.synth.engine().voices()[0].destinationRows.row(39));
    }
    sound[static_cast<std::size_t>(i)] = rig.out[0];
  }
  EXPECT_EQ(cutoffRows[0], cutoffRows[1]);
  EXPECT_EQ(sound[0], sound[1]);
  EXPECT_LT(*std::min_element(cutoffRows[0].begin(), cutoffRows[0].end()), -0.5f);
}

// ------------------------------------------------------- speaker placement

namespace
{
// The share of one voice's energy in each output (front left, front right,
// rear left, rear right), running only that voice with its gate open.
std::array<double, 4> voiceEnergyShares(float positions, int voiceCount, int voice, float spread = 1.0f)
{
  SynthRig rig;
  rig.set("input/voices", bl::Value(voiceCount));
  rig.set("out/positions", bl::Value(positions));
  rig.set("out/positions_scale", bl::Value(spread));
  Controls controls;
  std::fill(controls.outputs.row(Controls::kPitchRow), controls.outputs.row(Controls::kPitchRow) + kN, 69.0f);
  std::fill(controls.outputs.row(Controls::kGateRow), controls.outputs.row(Controls::kGateRow) + kN, 1.0f);
  std::fill(controls.outputs.row(Controls::kVoiceIndexRow), controls.outputs.row(Controls::kVoiceIndexRow) + kN,
            static_cast<float>(voice));
  bl::SignalBlockDynamic outputs(4);
  std::array<double, 4> energy{};
  for (int b = 0; b < 120; ++b)
  {
    rig.synth.beginBlock(rig.context, outputs);
    rig.synth.processVoice(voice, controls, outputs, outputs, &rig.context);
    rig.synth.applyOutputGain(outputs, rig.synth.runReverb(outputs, !rig.synth.engine().sums().sounded));
    if (b < 40) continue;  // the pan smoothers and the envelope settle
    for (std::size_t c = 0; c < 4; ++c)
      for (std::size_t k = 0; k < kN; ++k) energy[c] += double(outputs.row(c)[k]) * outputs.row(c)[k];
  }
  const double total = energy[0] + energy[1] + energy[2] + energy[3];
  for (double& e : energy) e /= total;
  return energy;
}
}  // namespace

TEST(OrvatSynth, SpeakerPlacementPutsAVoiceInTheExpectedChannels)
{
  struct Case
  {
    const char* what;
    float positions;  // center, circle, corners, edges
    int voices;
    int voice;
    float spread;
    std::array<double, 4> shares;  // front left, front right, rear left, rear right
  };
  const Case cases[] = {
      {"center", 0, 4, 2, 1, {0.25, 0.25, 0.25, 0.25}},
      {"circle of 2, voice 0 left", 1, 2, 0, 1, {0.5, 0, 0.5, 0}},
      {"circle of 2, voice 1 right", 1, 2, 1, 1, {0, 0.5, 0, 0.5}},
      {"circle of 4, voice 0 front", 1, 4, 0, 1, {0.5, 0.5, 0, 0}},
      {"circle of 4, voice 1 right", 1, 4, 1, 1, {0, 0.5, 0, 0.5}},
      {"circle of 4, voice 3 left", 1, 4, 3, 1, {0.5, 0, 0.5, 0}},
      {"corners, voice 0 front left", 2, 4, 0, 1, {1, 0, 0, 0}},
      {"corners, voice 1 front right", 2, 4, 1, 1, {0, 1, 0, 0}},
      {"corners, voice 2 rear right", 2, 4, 2, 1, {0, 0, 0, 1}},
      {"corners, voice 3 rear left", 2, 4, 3, 1, {0, 0, 1, 0}},
      {"corners, voice 4 front left again", 2, 8, 4, 1, {1, 0, 0, 0}},
      {"edges, voice 1 front edge", 3, 8, 1, 1, {0.5, 0.5, 0, 0}},
      {"edges, voice 6 rear left", 3, 8, 6, 1, {0, 0, 1, 0}},
      {"edges without spread: centre", 3, 8, 6, 0, {0.25, 0.25, 0.25, 0.25}},
      {"2.6 counts as edges", 2.6f, 8, 7, 1, {0.5, 0, 0.5, 0}},
  };
  for (const Case& c : cases)
  {
    const auto shares = voiceEnergyShares(c.positions, c.voices, c.voice, c.spread);
    for (std::size_t ch = 0; ch < 4; ++ch) EXPECT_NEAR(shares[ch], c.shares[ch], 0.01) << c.what << ", output " << ch;
  }
}

// ------------------------------------------------------------------ tuning

TEST(OrvatSynth, AScaleFileRetunesAKeyAndAnUnmappedKeyIsDropped)
{
  ScaleFolder folder;
  folder.write("19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  // Twelve tones with key 61 left out.
  folder.write("gap.scl", testsupport::equalScale(12, "gap.scl"));
  folder.write("gap.kbm", "12\n0\n127\n60\n69\n440.0\n12\n0\nx\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");

  SynthRig rig;
  // Named without its extension, the scale file is found.
  useScaleFile(rig, "19-equal");
  // 19 keys up is one octave in 19-tone equal temperament (12-tone: 660 Hz).
  rig.noteOn(88);
  rig.render(rig.seconds(0.25));
  EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.05), rig.seconds(0.25)), 440.0, 0.9);
  keepOutput(rig, "19-equal");

  SynthRig gap;
  useScaleFile(gap, "gap.scl");
  gap.noteOn(61);
  gap.render(rig.seconds(0.1));
  EXPECT_EQ(gatedVoices(gap.synth), 0);
  EXPECT_LT(testsupport::peakAbs(gap.out[0]), 1e-3);
  gap.noteOn(62);
  gap.render(rig.seconds(0.1));
  EXPECT_EQ(gatedVoices(gap.synth), 1);

  // A missing file gives 12-tone equal temperament, every key mapped.
  useScaleFile(gap, "missing.scl");
  gap.noteOn(61);
  gap.render(kN * 2);
  EXPECT_EQ(gatedVoices(gap.synth), 2);
}

TEST(OrvatSynth, KeyboardMapNames)
{
  EXPECT_EQ(orvat::kbmPathForScl("12-equal.scl"), "12-equal.kbm");
  EXPECT_EQ(orvat::kbmPathForScl("folder/x.scl"), "folder/x.kbm");
  EXPECT_EQ(orvat::kbmPathForScl("x.SCL"), "");
  EXPECT_EQ(orvat::kbmPathForScl("x"), "");
  EXPECT_EQ(orvat::kbmPathForScl(".scl"), "");
}

TEST(OrvatSynth, MTSESPRetunesAndFiltersNotesAndItsChangesReachTheEditor)
{
  testsupport::FakeMTS fake;
  fake.setMaster(true);
  fake.setScaleName("fake scale");
  fake.setRetuning(69, 12.0);
  fake.setFiltered(60, true);
  const mtsesp::Library library(testsupport::FakeMTS::kLibrary);

  SynthRig rig(48000.0, library, false);
  std::vector<bl::Message> toView;
  rig.synth.sendToView = [&](bl::Message m) { toView.push_back(m); };
  rig.render(SynthRig::kSettleVectors * kN);
  // The audio thread only leaves the notice; the main thread's timer sends it.
  EXPECT_TRUE(toView.empty());
  rig.synth.forwardAudioThreadNotices();
  rig.synth.forwardAudioThreadNotices();
  ASSERT_EQ(toView.size(), 1u);
  EXPECT_EQ(toView[0].address, bl::runtimePath("do/update_mts_popup"));
  EXPECT_EQ(toView[0].flags, bl::kMsgFromController);

  rig.set("input/mts_esp", bl::Value(1));
  rig.render(kN);
  rig.clearOutput();
  fake.clearQueries();
  rig.noteOn(60, 1.0f, 0, 1);
  rig.noteOn(69, 1.0f, 0, 1);
  rig.render(rig.seconds(0.25));
  // The source tunes 69 an octave up; 60 is not played.
  EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.05), rig.seconds(0.25)), 440.0, 1.0);
  EXPECT_EQ(gatedVoices(rig.synth), 1);
  const auto queries = fake.queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0], std::make_pair(60, 0));  // MIDI channel 1 asks about channel 0
  keepOutput(rig, "mts");

  // A new scale name reaches the editor at the next poll, every 1024 blocks;
  // the main thread reads the audio thread's copy of it.
  EXPECT_EQ(rig.synth.mtsScaleName(), "fake scale");
  fake.setScaleName("another");
  rig.render(1024 * kN);
  rig.synth.forwardAudioThreadNotices();
  EXPECT_EQ(toView.size(), 2u);
  EXPECT_EQ(rig.synth.mtsScaleName(), "another");
}

// The scale name crosses to the main thread as a copy of at most 255 bytes,
// never cut inside a character.
TEST(OrvatSynth, MTSScaleNamesAreCopiedWholeCharactersAtATime)
{
  orvat::MTSScaleName name;
  name.assign(nullptr);
  EXPECT_STREQ(name.text.data(), "");
  name.assign("12-TET");
  EXPECT_STREQ(name.text.data(), "12-TET");
  const std::string ascii(300, 'a');
  name.assign(ascii.c_str());
  EXPECT_EQ(std::string(name.text.data()), ascii.substr(0, 255));
  // 254 bytes, then a two-byte "é" that would end past byte 255.
  const std::string accented = std::string(254, 'a') + "\xc3\xa9" + "b";
  name.assign(accented.c_str());
  EXPECT_EQ(std::string(name.text.data()), std::string(254, 'a'));
}

TEST(OrvatSynth, TheNoteFilterDropsKeysBeyondTheTable)
{
  SynthRig rig;
  bl::Event e;
  e.type = bl::Event::kNoteOn;
  e.key = 300;
  EXPECT_TRUE(OrvatSynth::noteOnFilter(&rig.synth, e));
  e.key = 255;
  EXPECT_FALSE(OrvatSynth::noteOnFilter(&rig.synth, e));
}

// ------------------------------------------------------------ mended faults

// The first vector of a voice's first note used to play untuned (the pitch
// of A440 relative to "master/tune", whatever the key); it plays the note.
TEST(OrvatSynth, TheFirstGatedVectorOfAVoiceIsTuned)
{
  SynthRig rig;
  rig.noteOn(81);
  rig.render(kN);
  EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(0)[0], 1.0f);
  EXPECT_GT(rig.synth.engine().voices()[0].sourceRows.row(1)[kN - 1], 0.0f);

  // A voice that was never gated keeps the untuned pitch.
  EXPECT_FLOAT_EQ(rig.synth.engine().voices()[1].sourceRows.row(0)[0], 0.0f);
}

// Quantizing used to leave out the lowest key of the table and snapped every
// value below the second key to A440 (0); it now finds the lowest key too.
TEST(OrvatSynth, QuantizedStepsSnapDownToTheTableIncludingItsLowestKey)
{
  struct Case
  {
    const char* what;
    const char* scale;  // empty: 12-tone default
    float value;
    float range;
    float expected;  // octaves
  };
  // One cent per key: key 0 is 69 cents below A440, key 1 68 cents.
  const std::string oneCent = "! cents\none cent per key\n1\n1.0\n";
  const Case cases[] = {
      {"12-tone, 0.49 octaves to key 74", "", 0.49f, 12.0f, 5.0f / 12.0f},
      {"just above key 0", "one cent", 0.01425f, -48.0f, static_cast<float>(-69.0 / 1200.0)},
      {"below every key", "one cent", 0.25f, -48.0f, static_cast<float>(-69.0 / 1200.0)},
      // -67.2 cents
      {"between keys 1 and 2", "one cent", 0.014f, -48.0f, static_cast<float>(-68.0 / 1200.0)},
  };
  for (const Case& c : cases)
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(1));
    if (*c.scale) rig.synth.setTuning(scaleFromText(oneCent));
    rig.set("seq/quantize", bl::Value(1.0f));
    rig.set("seq/range", bl::Value(c.range));
    rig.set("seq/value0", bl::Value(c.value));
    rig.render(static_cast<std::size_t>(2 * rig.synth.controlRampVectors()) * kN);
    EXPECT_FLOAT_EQ(rig.synth.voiceInputs().stepPitches[0], c.expected) << c.what;
    // The sequencer stands on step 0 and plays its value.
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(11)[kN - 1], c.expected) << c.what;
  }
}

namespace
{
// The processor renders the rig's next vector without allocating or freeing.
void expectNoAllocationInNextVector(SynthRig& rig)
{
  std::array<std::vector<float>, 4> out;
  for (auto& o : out) o.resize(kN);
  float* outputs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  testsupport::AllocationCounter counter;
  rig.context.process(nullptr, outputs, kN,
                      [&](bl::AudioContext* c) { rig.synth.processBlock(c->inputs, c->outputs, c); });
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}
}  // namespace

// Symbols, paths and signals are all made by the constructor: not even the
// first block makes one (nor anything else).
TEST(OrvatSynth, TheFirstBlockAllocatesNothing)
{
  SynthRig rig(48000.0, testsupport::noMTSLibrary(), false);
  rig.synth.viewVisible = true;
  rig.noteOn(60);
  expectNoAllocationInNextVector(rig);
}

// The vector in which a chord wakes eight voices whose oscillators rested
// (after low notes, asleep): their restarts run again in the lanes together
// without allocating.
TEST(OrvatSynth, AChordWakingRestedVoicesAllocatesNothing)
{
  SynthRig rig;
  rig.set("input/voices", bl::Value(8));
  rig.render(SynthRig::kSettleVectors * kN);
  for (int n = 0; n < 8; ++n) rig.noteOn(24 + 3 * n);
  rig.render(100 * kN);
  for (int n = 0; n < 8; ++n) rig.noteOff(24 + 3 * n);
  rig.render(rig.seconds(6.0));
  for (const auto& voice : rig.synth.engine().voices()) ASSERT_FALSE(voice.awake);
  for (int n = 0; n < 8; ++n) rig.noteOn(48 + 3 * n);
  expectNoAllocationInNextVector(rig);
  for (const auto& voice : rig.synth.engine().voices()) EXPECT_TRUE(voice.oscillatorHeard);
}

// --------------------------------------------------------- the audio block

TEST(OrvatSynth, TheOutputGainMapsDecibelsWithSixDecibelsOfHeadroom)
{
  for (const auto& [dB, factor] : {std::pair{-6.0f, 1.0}, {-60.0f, std::pow(10.0, -2.7)}, {0.0f, std::pow(10.0, 0.3)}})
  {
    SynthRig rig;
    rig.set("out/gain", bl::Value(dB));
    rig.render(static_cast<std::size_t>(2 * rig.synth.controlRampVectors()) * kN);
    bl::SignalBlockDynamic outputs(4);
    for (std::size_t c = 0; c < 4; ++c) std::fill(outputs.row(c), outputs.row(c) + kN, 1.0f);
    rig.synth.engine().beginVector();  // no voice has added its gain cord
    rig.synth.applyOutputGain(outputs, false);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(outputs.row(c)[kN - 1], factor, factor * 1e-5) << dB;
    if (dB == -6.0f)
    {
      EXPECT_EQ(outputs.row(0)[0], 1.0f);
    }
  }
}

TEST(OrvatSynth, TheWakeTestWakesVoicesThatSoundOrCouldRing)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<const char*, float>> values;
    bool woken;
  };
  const std::vector<Case> cases = {
      {"gate closed", {}, false},
      {"gate open with the carrier out", {{"gate/level", 0.5f}}, true},
      // The oscillator's level may come back at any time: an open gate
      // hears it.
      {"gate open with nothing out", {{"gate/level", 0.5f}, {"osc/carrier_out", 0.0f}}, true},
      // 0.75 × feedback × 2 |drive + 0.75|
      {"delay loop 0.5625", {{"delay/feedback", 0.5f}, {"delay/drive", 0.0f}}, false},
      {"delay loop 1.125", {{"delay/feedback", 1.0f}, {"delay/drive", 0.0f}}, true},
      {"filter q 0.95", {{"filter/q", 0.95f}}, true},
      {"voice sleep off", {{"system/voice_sleep", 0.0f}}, true},
  };
  for (const Case& c : cases)
  {
    SynthRig rig;
    for (const auto& [path, value] : c.values) rig.set(path, bl::Value(value));
    rig.render(static_cast<std::size_t>(2 * rig.synth.controlRampVectors()) * kN);
    // A host's reset leaves the voice asleep; the next vector's wake test
    // alone decides whether it wakes.
    rig.synth.onHostReset();
    rig.render(kN);
    const orvat::VoiceDSP& voice = rig.synth.engine().voices()[0];
    EXPECT_EQ(voice.wokenThisVector, c.woken) << c.what;
    EXPECT_EQ(voice.awake, c.woken) << c.what;
  }
}

TEST(OrvatSynth, TheHostTransportStartingRestartsTheSyncedSequencerOnce)
{
  SynthRig rig;
  rig.set("seq/host", bl::Value(1.0f));
  rig.render(kN);
  int starts = 0;
  for (int b = 0; b < 8; ++b)
  {
    rig.context.updateTime(4.0 + b * 0.01, 120.0, true);
    rig.render(kN);
    starts += rig.synth.voiceInputs().hostPhaseStarted ? 1 : 0;
    EXPECT_TRUE(rig.synth.voiceInputs().hostPhaseValid);
  }
  EXPECT_EQ(starts, 1);
  EXPECT_GE(rig.synth.engine().voices()[0].sequencer.syncedStepPhase, 0.0f);
}

// The host's position away from where its playing led is a jump, taken as
// playback starting again; what a host's rounding or a tempo ramp within a
// block moves it by is not.
TEST(OrvatSynth, AJumpOfTheHostsPositionRestartsTheSyncedSequencer)
{
  struct Case
  {
    double moved;  // quarter notes
    bool restarts;
  };
  for (const Case c : {Case{0.0, false}, Case{0.02, false}, Case{-0.04, false}, Case{0.06, true}, Case{-0.25, true},
                       Case{1.0, true}, Case{-16.0, true}})
  {
    SynthRig rig;
    rig.set("seq/host", bl::Value(1.0f));
    rig.render(kN);
    double beats = 4.0;
    int restarts = 0;
    for (int b = 0; b < 8; ++b)
    {
      if (b == 5) beats += c.moved;
      rig.context.updateTime(beats, 120.0, true);
      rig.render(kN);
      if (b > 0) restarts += rig.synth.voiceInputs().hostPhaseStarted ? 1 : 0;
      // 120 BPM at 48 kHz.
      beats += static_cast<double>(kN) / 24000.0;
    }
    EXPECT_EQ(restarts, c.restarts ? 1 : 0) << "moved by " << c.moved;
  }
}

namespace
{
// A host playing at a tempo in blocks of a fixed size: stopped at beat 0
// for its first stoppedFrames, then playing from beat 0, the position given
// at the first frame of each block. Returns where the sequencer's first
// pulse rises through 0.5 in each step, in input frames (the pulse row comes
// out one sample late, which is taken off).
struct SyncedRun
{
  double bpm;
  double rate;
  std::size_t block;
  std::size_t stoppedFrames;
};

// The host starts playing with the first block at or after stoppedFrames.
std::size_t startFrame(const SyncedRun& run)
{
  return (run.stoppedFrames + run.block - 1) / run.block * run.block;
}

std::vector<double> syncedPulseOnsets(const SyncedRun& run, double seconds)
{
  // Set before the rig settles, without a transport: the synced sequencer
  // waits for the host.
  SynthRig rig(run.rate, testsupport::noMTSLibrary(), false);
  rig.set("input/voices", bl::Value(1));
  rig.set("seq/host", bl::Value(1.0f));
  for (int i = 0; i < 16; ++i) rig.set(("seq/pulse" + std::to_string(i)).c_str(), bl::Value(1.0f));
  rig.render(SynthRig::kSettleVectors * kN);
  rig.context.resizeBuffers(0, SynthRig::kOutputs, 4096, 1);
  rig.context.clear();

  std::vector<float> pulse;
  std::vector<float> out(4096);
  float* outputs[SynthRig::kOutputs] = {out.data(), out.data(), out.data(), out.data()};
  const auto total = static_cast<std::size_t>(seconds * run.rate);
  const std::size_t start = startFrame(run);
  for (std::size_t frame = 0; frame < total; frame += run.block)
  {
    const bool playing = frame >= start;
    const double beats = playing ? static_cast<double>(frame - start) * run.bpm / (60.0 * run.rate) : 0.0;
    rig.context.updateTime(beats, run.bpm, playing);
    rig.context.process(nullptr, outputs, run.block, [&](bl::AudioContext* c) {
      rig.synth.processBlock(c->inputs, c->outputs, c);
      const float* row = rig.synth.engine().voices()[0].sourceRows.row(8);
      pulse.insert(pulse.end(), row, row + kN);
    });
  }
  std::vector<double> onsets;
  for (std::size_t i = 1; i < pulse.size(); ++i)
    if (pulse[i - 1] < 0.5f && pulse[i] >= 0.5f)
      onsets.push_back(static_cast<double>(i - 1) + (0.5 - pulse[i - 1]) / (pulse[i] - pulse[i - 1]) - 1.0);
  return onsets;
}
}  // namespace

// With "seq/host" on, every step starts on the host's sixteenth-note grid:
// from the first frame of playback, or from the first beat after the host
// starts playing from standing still, whatever the host's block size.
TEST(OrvatSynth, HostSyncedStepsStartOnTheHostsSixteenthNotes)
{
  const SyncedRun runs[] = {
      {120.0, 48000.0, 64, 0},     {120.0, 48000.0, 64, 24000},   {60.0, 44100.0, 512, 22050},
      {97.3, 96000.0, 100, 30000}, {140.0, 48000.0, 4096, 20000}, {174.0, 44100.0, 100, 0},
      {97.3, 48000.0, 4096, 0},    {174.0, 96000.0, 512, 40000},  {60.0, 96000.0, 64, 0},
      {140.0, 44100.0, 512, 0},    {174.0, 48000.0, 4096, 17000}, {120.0, 44100.0, 100, 9000},
  };
  for (const SyncedRun& run : runs)
  {
    SCOPED_TRACE(testing::Message() << run.bpm << " BPM, " << run.rate << " Hz, blocks of " << run.block
                                    << ", stopped for " << run.stoppedFrames << " frames");
    const auto start = static_cast<double>(startFrame(run));
    const double step = 60.0 / run.bpm / 4.0 * run.rate;
    const double seconds = start / run.rate + 2.0;
    const std::vector<double> onsets = syncedPulseOnsets(run, seconds);
    const auto expected = static_cast<std::size_t>((seconds * run.rate - start - 64.0) / step) + 1;
    ASSERT_GE(onsets.size(), expected);
    // 0.2 ms.
    const double tolerance = 0.0002 * run.rate;
    for (std::size_t k = 0; k < expected; ++k)
      EXPECT_NEAR(onsets[k], start + static_cast<double>(k) * step, tolerance) << "step " << k;
  }
}

namespace
{
bl::SignalProcessor::PublishedSignal& signalAt(OrvatSynth& synth, const char* path)
{
  return *synth.publishedSignals.getNode(bl::runtimePath(path))->getValue();
}
}  // namespace

// The editor's signals: made at construction, written only while it is
// shown, meters every 16th block, the others every block.
// Every modulated value and row of the two rigs has the same bits.
void expectSameModulation(const SynthRig& a, const SynthRig& b, const std::string& when)
{
  for (std::size_t i = 0; i < orvat::kNumModulatableParams; ++i)
  {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.synth.currentModValues()[i]),
              std::bit_cast<std::uint32_t>(b.synth.currentModValues()[i]))
        << when << " row " << i;
    const bl::DSPVector& x = a.synth.modulatedRow(static_cast<int>(i));
    const bl::DSPVector& y = b.synth.modulatedRow(static_cast<int>(i));
    ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof x), 0) << when << " row " << i;
  }
}

// The pass over the modulated values skipped while every one holds leaves
// the bits of the pass made in full at every vector, through ramps of the
// values and of their rows at every ramp length.
TEST(OrvatSynth, TheSkippedModulationPassKeepsTheFullPassesBits)
{
  struct Step
  {
    const char* path;
    float value;
    int vectors;  // rendered one at a time after the change
  };
  const Step steps[] = {{"osc/timbre", 0.3f, 40},
                        {"osc/timbre/lfo/amount", 0.4f, 20},
                        {"osc/timbre/lfo/amount", 0.0f, 30},
                        {"filter/cutoff/lfo/sync", 1.0f, 5},
                        {"filter/cutoff/lfo/amount", -0.2f, 20},
                        {"filter/cutoff/lfo/amount", 0.0f, 10},
                        {"osc/timbre", 0.0f, 40}};
  for (const double rate : {44100.0, 48000.0, 96000.0})
  {
    SynthRig shortcut(rate);
    SynthRig plain(rate);
    plain.synth.engine().setSkipUnchanged(false);
    for (const Step& step : steps)
    {
      for (SynthRig* rig : {&shortcut, &plain}) rig->set(step.path, bl::Value(step.value));
      for (int v = 0; v < step.vectors; ++v)
      {
        for (SynthRig* rig : {&shortcut, &plain}) rig->render(bl::kFramesPerVector);
        expectSameModulation(shortcut, plain,
                             std::string(step.path) + " at " + std::to_string(rate) + " vector " + std::to_string(v));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A parameter's LFO left at amount 0 for a minute is kept in time without a
// pass over the parameters: raised, it reads its phase where elapsed time
// says, and every vector has the bits of the pass made in full.
TEST(OrvatSynth, AParameterLFORaisedAfterAMinuteAtRestIsWhereElapsedTimeSays)
{
  constexpr double kVectorSeconds = 64.0 / 48000.0;
  constexpr double kRate = static_cast<double>(0.7f);
  const auto row = static_cast<std::size_t>(
      std::find_if(orvat::kModulatableParams.begin(), orvat::kModulatableParams.end(), [](const auto& p) {
        return std::string(p.path) == "osc/timbre";
      })->index);
  SynthRig shortcut;
  SynthRig plain;
  plain.synth.engine().setSkipUnchanged(false);
  std::array<SynthRig*, 2> rigs{&shortcut, &plain};
  const float defaultRate = shortcut.get("osc/timbre/lfo/rate");
  for (SynthRig* rig : rigs)
  {
    rig->set("osc/timbre/lfo/shape", bl::Value(1.0f));  // saw
    rig->set("osc/timbre/lfo/rate", bl::Value(static_cast<float>(kRate)));
  }
  const auto sameRows = [&](const char* when) { expectSameModulation(shortcut, plain, when); };
  // A minute: 60 * 48000 / 64 = 45000 vectors after the rig's 40; 1000
  // under the sanitizers, which run about a hundred times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kIdle = 1000;
#else
  constexpr int kIdle = 45000;
#endif
  for (int v = 0; v < kIdle; v += 250)
    for (SynthRig* rig : rigs)
    {
      rig->render(250 * bl::kFramesPerVector);
      rig->clearOutput();
    }
  sameRows("at rest");
  EXPECT_EQ(shortcut.synth.currentModValues()[row], 0.0f);

  for (SynthRig* rig : rigs) rig->set("osc/timbre/lfo/amount", bl::Value(0.5f));
  float previous = 0.0f;
  for (int k = 1; k <= 4; ++k)
  {
    for (SynthRig* rig : rigs) rig->render(bl::kFramesPerVector);
    sameRows("raised");
    // The default rate for the rig's 40 vectors, then 0.7 Hz.
    const double cycles = (static_cast<double>(defaultRate) * 40.0 + kRate * (kIdle + k)) * kVectorSeconds;
    const double phase = cycles - std::floor(cycles);
    const float value = shortcut.synth.currentModValues()[row];
    EXPECT_NEAR(value, 0.5 * phase, 1e-6) << k;
    if (k > 1)
    {
      EXPECT_NEAR(value - previous, 0.5 * kRate * kVectorSeconds, 1e-6) << k;
    }
    previous = value;
  }
}

TEST(OrvatSynth, PublishedSignalsAreWrittenWhileTheEditorIsShown)
{
  SynthRig rig;
  int signals = 0;
  for (auto it = rig.synth.publishedSignals.begin(); it != rig.synth.publishedSignals.end(); ++it) ++signals;
  // 16 cord sources, 4 voice signals, 73 meters, 57 scopes, the output scope.
  EXPECT_EQ(signals, 16 + 4 + 73 + 57 + 1);

  rig.noteOn(81);
  rig.render(4 * kN);
  for (auto it = rig.synth.publishedSignals.begin(); it != rig.synth.publishedSignals.end(); ++it)
    EXPECT_EQ((*it)->getReadAvailable(), 0u);

  rig.synth.viewVisible = true;
  rig.render(32 * kN);
  EXPECT_EQ(signalAt(rig.synth, "osc/pitch/meter").getReadAvailable(), 2u);
  // Its ring of 64 floats keeps the newest 8 of the 32 frames.
  EXPECT_EQ(signalAt(rig.synth, "seq_step").getReadAvailable(), 64u);
  EXPECT_EQ(signalAt(rig.synth, "out_scope").getReadAvailable(), 32u * kN * 4u);
  EXPECT_EQ(signalAt(rig.synth, "osc/pitch/scope").getReadAvailable(), 32u * 16u);

  // One of the four voices holds the note: the mean pitch source is a
  // quarter octave, the mean gate a quarter of the velocity. The other
  // three have slept since the activation.
  float pitch = 0.0f;
  float gate = 0.0f;
  signalAt(rig.synth, "patcher_in_1").readLatest(&pitch, 1);
  signalAt(rig.synth, "patcher_in_2").readLatest(&gate, 1);
  EXPECT_FLOAT_EQ(pitch, 0.25f);
  EXPECT_FLOAT_EQ(gate, 0.25f);
  std::array<float, 8> awake{};
  signalAt(rig.synth, "voice_awake").readLatest(awake.data(), 1);
  EXPECT_EQ(awake, (std::array<float, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
  std::array<float, 8> steps{};
  signalAt(rig.synth, "seq_step").readLatest(steps.data(), 1);
  EXPECT_TRUE(std::isnan(steps[4]) && std::isnan(steps[7]));
  EXPECT_EQ(steps[0], 0.0f);
}

TEST(OrvatSynth, ScopeVoicesComeFromTheModulationTable)
{
  EXPECT_EQ(OrvatSynth::paramScopeVoices(bl::runtimePath("osc/pitch")), 8);
  EXPECT_EQ(OrvatSynth::paramScopeVoices(bl::runtimePath("seq/pw")), 1);
  EXPECT_EQ(OrvatSynth::paramScopeVoices(bl::runtimePath("seq/value0")), 0);
  EXPECT_EQ(OrvatSynth::paramScopeVoices(bl::runtimePath("input/voices")), 0);
  EXPECT_EQ(OrvatSynth::paramScopeVoices(bl::Path()), 0);
}

// ------------------------------------------------------------------ bad values

TEST(OrvatSynth, BadValuesKeepTheOutputFiniteAndTheVoiceRecovers)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<const char*, bl::Value>> values;
    float pitchWheel;  // -1 to 1; 0 sends none
    bool extremeScale;
  };
  constexpr float kHuge = 1.0e30f;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<const char*, bl::Value>> everyAmountInfinite;
  for (const auto& row : orvat::kPatcherAmountParams) everyAmountInfinite.push_back({row.path, bl::Value(kInf)});
  bl::PatcherMatrixRows everyCord;
  everyCord.fill(~std::uint64_t{0});
  everyAmountInfinite.push_back({"patcher_matrix", bl::patcherMatrixValue(everyCord)});

  const std::vector<Case> cases = {
      {"huge module values",
       {{"osc/pitch", bl::Value(kHuge)},
        {"osc/index", bl::Value(kHuge)},
        {"osc/ratio", bl::Value(-kHuge)},
        {"filter/q", bl::Value(kHuge)},
        {"filter/cutoff", bl::Value(-kHuge)},
        {"delay/feedback", bl::Value(kHuge)},
        {"out/gain", bl::Value(kHuge)},
        {"master/tune", bl::Value(kHuge)},
        {"lfo/freq", bl::Value(kInf)}},
       0.0f,
       false},
      {"huge plain values",
       {{"input/voices", bl::Value(kInf)},
        {"seq/trig", bl::Value(kHuge)},
        {"gate/mode", bl::Value(-kHuge)},
        {"out/positions", bl::Value(kInf)},
        {"lfo/shape", bl::Value(kHuge)},
        {"input/glide", bl::Value(kHuge)}},
       0.0f,
       false},
      {"every cord at infinite amounts", everyAmountInfinite, 0.0f, false},
      {"extreme pitch bend", {{"input/bend", bl::Value(1.0e6f)}}, 1.0f, false},
      {"extreme scale", {}, 0.0f, true},
  };
  for (const Case& c : cases)
  {
    SynthRig rig;
    // One voice, so that the note played afterwards takes the same voice.
    rig.set("input/voices", bl::Value(1));
    bl::Tree<bl::Value> defaults;
    for (const auto& [path, value] : c.values)
    {
      defaults[bl::runtimePath(path)] = rig.synth.params.getRealValueAtPath(bl::runtimePath(path));
      rig.set(path, value);
    }
    if (c.extremeScale) rig.synth.setTuning(scaleFromText("! wide\n5000 cents a step\n1\n5000.0\n"));
    bl::Event wheel;
    wheel.type = bl::Event::kPitchWheel;
    wheel.channel = 1;
    wheel.value1 = c.pitchWheel;
    rig.event(wheel);
    for (int key : {0, 69, 127}) rig.noteOn(key);
    rig.render(rig.seconds(0.3));
    for (const auto& channel : rig.out) EXPECT_TRUE(testsupport::allFinite(channel)) << c.what;

    // Back to sane values: the voice plays its note again once the tail of
    // what the bad values played (the delay's and the reverb's, a second at
    // every cord's infinite amount) has died away.
    rig.synth.setParameters(defaults);
    rig.synth.setTuning(bl::Scale());
    wheel.value1 = 0.0f;
    rig.event(wheel);
    for (int key : {0, 69, 127}) rig.noteOff(key);
    rig.render(rig.seconds(1.5));
    rig.clearOutput();
    rig.noteOn(69);
    rig.render(rig.seconds(0.4));
    for (const auto& channel : rig.out) EXPECT_TRUE(testsupport::allFinite(channel)) << c.what;
    EXPECT_NEAR(measuredFrequency(rig, rig.seconds(0.2), rig.seconds(0.4)), 220.0, 1.0) << c.what;
    keepOutput(rig, "recovered");
  }
}

// ----------------------------------------------------- threads and allocation

namespace
{
// A whole set of values, as a preset load sets them.
bl::Tree<bl::Value> patch(float amount)
{
  bl::Tree<bl::Value> values;
  values[bl::runtimePath("osc/timbre")] = bl::Value(amount);
  values[bl::runtimePath("osc/index")] = bl::Value(2.0f * amount);
  values[bl::runtimePath("filter/cutoff")] = bl::Value(500.0f + 5000.0f * amount);
  values[bl::runtimePath("delay/input")] = bl::Value(amount);
  values[bl::runtimePath("lfo/level")] = bl::Value(amount);
  values[bl::runtimePath("env1/decay")] = bl::Value(0.1f + amount);
  values[bl::runtimePath("out/positions")] = bl::Value(amount > 0.5f ? 2.0f : 1.0f);
  for (int i = 0; i < 16; ++i)
  {
    const std::string step = std::to_string(i);
    values[bl::runtimePath(("seq/value" + step).c_str())] = bl::Value(amount * static_cast<float>(i) / 16.0f);
    values[bl::runtimePath(("seq/pulse" + step).c_str())] = bl::Value(i % 2 == 0 ? 1.0f : 0.0f);
  }
  values[bl::runtimePath("patcher_matrix")] =
      amount > 0.5f ? defaultCordsPlus({{12, 27}, {8, 6}}) : defaultCordsPlus({});
  return values;
}

struct AudioThreadTraffic
{
  int pitchIndex;
  int cutoffIndex;
  int round{0};

  // What arrives with one host block: notes, controllers (controller 7 is
  // learned by "osc/pitch"), program changes, host parameter values.
  void beforeBlock(SynthRig& rig)
  {
    const int key = 48 + round % 24;
    if (round % 3 == 0) rig.noteOn(key, 0.8f, round % 64);
    if (round % 3 == 2) rig.noteOff(48 + (round - 2) % 24, round % 64);
    bl::Event cc;
    cc.type = bl::Event::kController;
    cc.channel = 1;
    cc.key = 74;
    cc.value1 = static_cast<float>(round % 128) / 127.0f;
    rig.event(cc);
    rig.synth.handleMIDIMessage(0xB0, 7, static_cast<std::uint8_t>(round % 128));
    if (round % 4 == 0) rig.synth.handleMIDIMessage(0xC0, static_cast<std::uint8_t>(round / 4 % 4), 0);
    rig.synth.applyHostParameterValue(pitchIndex, 100.0f + static_cast<float>(round % 200));
    rig.synth.applyHostParameterValue(cutoffIndex, 1000.0f + static_cast<float>(round % 50));
    ++round;
  }
};

void learnController7(SynthRig& rig)
{
  rig.set("osc/pitch/learn/source", bl::Value(7.0f));
  rig.set("osc/pitch/learn/amount", bl::Value(0.25f));
  rig.synth.rebuildMIDIMappings = true;
}
}  // namespace

// The main thread sets parameters, loads patches, changes the cords and the
// scale while the audio thread renders with notes, controllers, learned
// controllers and host values. Afterwards both copies of the values agree.
TEST(OrvatSynthThreads, MainThreadChangesWhileTheAudioThreadRenders)
{
  ScaleFolder folder;
  folder.write("19-equal.scl", testsupport::equalScale(19, "19-equal.scl"));
  folder.writePrograms();
  SynthRig rig;
  rig.set("input/voices", bl::Value(2));
  learnController7(rig);
  rig.synth.viewVisible = true;
  AudioThreadTraffic traffic{rig.synth.parameterIndex(bl::runtimePath("osc/pitch")),
                             rig.synth.parameterIndex(bl::runtimePath("filter/cutoff"))};
  constexpr int kMainRounds = 200;
  constexpr int kMinBlocks = 200;
  std::atomic<bool> mainDone{false};

  std::thread audio([&] {
    int blocks = 0;
    while (!mainDone.load(std::memory_order_acquire) || blocks < kMinBlocks)
    {
      traffic.beforeBlock(rig);
      rig.render(256);
      ++blocks;
    }
  });

  const bl::Scale nineteen = scaleFromText(testsupport::equalScale(19, "19-equal.scl"));
  bl::SignalProcessor::PublishedSignal* scope =
      rig.synth.publishedSignals.getNode(bl::runtimePath("out_scope"))->getValue().get();
  std::vector<float> frames(4 * 2048);
  for (int round = 0; round < kMainRounds; ++round)
  {
    const float amount = static_cast<float>(round % 10) / 10.0f;
    rig.synth.setParameter(bl::runtimePath("osc/timbre"), bl::Value(amount));
    rig.synth.setParameter(bl::runtimePath("osc/pitch"), bl::Value(300.0f + amount));
    rig.synth.setParameters(patch(amount));
    rig.synth.setParameter(bl::runtimePath("patcher_matrix"), defaultCordsPlus({{13, 30}}));
    if (round % 4 == 0)
    {
      rig.synth.setTuning(round % 8 == 0 ? nineteen : bl::Scale());
    }
    else if (round % 4 == 1)
    {
      rig.synth.setParameter(bl::runtimePath("scale_file"), bl::Value(round % 8 == 1 ? "19-equal.scl" : "none.scl"));
      rig.synth.updateScaleFromFileParam();
    }
    // Written directly, then handed over, as presets and undo do.
    rig.synth.params.setFromRealValue(bl::runtimePath("gate/q"), bl::Value(amount));
    rig.synth.commitParameterChanges();
    rig.synth.takeAudioThreadChanges();
    rig.synth.followMIDIProgram();
    if (round % 10 == 0)
    {
      folder.writePrograms(200.0f + static_cast<float>(round));
      rig.synth.refreshMIDIPrograms(true);
    }
    rig.synth.viewVisible = round % 7 != 0;
    scope->read(frames.data(), 2048);
  }
  mainDone.store(true, std::memory_order_release);
  audio.join();

  rig.synth.takeAudioThreadChanges();
  rig.render(kN);
  for (const char* path : {"osc/pitch", "filter/cutoff", "osc/timbre", "gate/q", "osc/pitch/learn/input"})
    EXPECT_EQ(rig.synth.audioParams().getRealFloatValueAtPath(bl::runtimePath(path)), rig.get(path)) << path;
  for (const auto& channel : rig.out) EXPECT_TRUE(testsupport::allFinite(channel));
}

// After a warm-up, processing never allocates or frees, whatever flows in:
// notes, controllers, learned controllers, MIDI programs, host values, and
// parameter, patch, cord and scale changes from the main thread between
// blocks; with the editor's signals written.
TEST(OrvatSynth, ProcessingAllocatesNothing)
{
  ScaleFolder folder;
  folder.writePrograms();
  SynthRig rig;
  learnController7(rig);
  rig.synth.viewVisible = true;
  std::vector<bl::Message> toView;
  toView.reserve(16);
  rig.synth.sendToView = [&](bl::Message m) {
    if (toView.size() < toView.capacity()) toView.push_back(m);
  };
  AudioThreadTraffic traffic{rig.synth.parameterIndex(bl::runtimePath("osc/pitch")),
                             rig.synth.parameterIndex(bl::runtimePath("filter/cutoff"))};
  const bl::Scale nineteen = scaleFromText(testsupport::equalScale(19, "19-equal.scl"));
  std::array<std::vector<float>, 4> out;
  for (auto& o : out) o.resize(SynthRig::kMaxBlock);
  float* outputs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  const auto processOneBlock = [&] {
    rig.context.process(nullptr, outputs, SynthRig::kMaxBlock,
                        [&](bl::AudioContext* c) { rig.synth.processBlock(c->inputs, c->outputs, c); });
  };

  std::size_t allocations = 0;
  std::size_t frees = 0;
  for (int round = 0; round < 120; ++round)
  {
    const float amount = static_cast<float>(round % 10) / 10.0f;
    if (round % 5 == 0) rig.synth.setParameters(patch(amount));
    if (round % 7 == 0) rig.synth.setTuning(round % 14 == 0 ? nineteen : bl::Scale());
    rig.synth.setParameter(bl::runtimePath("osc/timbre"), bl::Value(amount));
    if (round % 11 == 0) rig.synth.clearVoicesRequested = true;
    if (round % 13 == 0) rig.synth.rebuildMIDIMappings = true;
    rig.synth.takeAudioThreadChanges();
    rig.synth.followMIDIProgram();

    testsupport::AllocationCounter counter;
    traffic.beforeBlock(rig);
    processOneBlock();
    // Warm-up: everything above has happened at least once.
    if (round < 20) continue;
    allocations += counter.allocations();
    frees += counter.frees();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_GT(testsupport::peakAbs(out[0]), 0.0);
}

// The audio thread polls a source whose scale name keeps changing while the
// main thread reads the name: it reads only the audio thread's copies, each
// a whole name.
TEST(OrvatSynthThreads, TheMainThreadReadsMTSScaleNamesWhileTheAudioThreadPolls)
{
  testsupport::FakeMTS fake;
  fake.setMaster(true);
  fake.setScaleName("first");
  const mtsesp::Library library(testsupport::FakeMTS::kLibrary);
  OrvatSynth synth(library);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 0; !done.load(std::memory_order_acquire) || i < 2000; ++i)
    {
      fake.setScaleName(i % 2 ? "a scale with a longer name" : "short");
      synth.pollMTS();
    }
  });
  int reads = 0;
  for (; reads < 2000; ++reads)
  {
    const std::string name = synth.mtsScaleName();
    EXPECT_TRUE(name.empty() || name == "short" || name == "a scale with a longer name") << name;
  }
  done.store(true, std::memory_order_release);
  audio.join();
  fake.setScaleName("last");
  synth.pollMTS();
  EXPECT_EQ(synth.mtsScaleName(), "last");
}

// FM at ratio 1 and index 5 makes a component at 0 Hz in every voice; none
// of it reaches Front or Rear, so the gate opening and closing with a note
// switches no DC level: over a held note and over an eight-voice chord, from
// 100 ms after the note-on, the level at 0 Hz is 80 dB below the peak.
TEST(OrvatSynth, NoDCLeavesTheVoices)
{
  struct Case
  {
    const char* what;
    std::vector<int> keys;
  };
  const Case cases[] = {{"one note", {69}}, {"eight-voice chord", {45, 52, 57, 60, 64, 69, 72, 76}}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    SynthRig rig(48000.0, testsupport::noMTSLibrary(), false);
    rig.set("input/voices", bl::Value(8));
    rig.set("osc/index", bl::Value(5.0f));
    rig.render(rig.seconds(1.0));
    rig.clearOutput();
    for (int key : c.keys) rig.noteOn(key);
    rig.render(rig.seconds(1.0));
    for (std::size_t channel = 0; channel < SynthRig::kOutputs; ++channel)
    {
      const std::vector<float>& x = rig.out[channel];
      const double peak = testsupport::peakAbs(x, rig.seconds(0.1), x.size());
      ASSERT_GT(peak, 0.01);
      EXPECT_LT(20.0 * std::log10(std::fabs(testsupport::dcLevel(x, rig.seconds(0.1), x.size())) / peak), -80.0)
          << "output " << channel;
    }
  }
}
