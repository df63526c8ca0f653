// The audio callback through the built module: the one-vector delay at every
// host block size, notes, note expressions, MIDI and MPE reaching the voices,
// the CPU's denormal mode, sample rates, and an audio thread that never
// allocates.

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "AllocationCounter.h"
#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "BlockPlayer.h"
#include "OrvatPatchBay.h"
#include "OrvatSynthParameters.h"
#include "PluginTestKit.h"
#include "SeedRun.h"
#include "SignalMeasure.h"
#include "TestFiles.h"

namespace plugintest
{
namespace
{
constexpr double kRate = 48000.0;

// The host blocks the transport and rate tests play at; the sanitizers run about
// twenty times slower, and there they play one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::array<std::uint32_t, 1> kTransportBlocks{512};
#else
constexpr std::array<std::uint32_t, 3> kTransportBlocks{64, 512, 4096};
#endif

const std::vector<float>& frontLeft(const RenderResult& result)
{
  return result.outputs[0].channels[0];
}

float peak(const std::vector<float>& x, std::size_t begin = 0, std::size_t end = SIZE_MAX)
{
  float p = 0.0f;
  for (std::size_t i = begin; i < std::min(end, x.size()); ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

// The frequency of Front left from 50 ms to the end, by zero crossings.
double frequencyOf(const RenderResult& result)
{
  const std::vector<float>& x = frontLeft(result);
  testsupport::keepSignalIfFailed(x, static_cast<int>(kRate), "front");
  return testsupport::zeroCrossingFrequency(x, static_cast<std::size_t>(0.05 * kRate)) * kRate;
}

// The default cords (pitch to the exponential pitch, velocity to both
// envelope triggers, envelope 1 to the gate level) and pressure (z) to the
// exponential pitch as well: the pressure in octaves above the note.
std::vector<std::uint8_t> pressureToPitchState(float protocol)
{
  bl::PatcherMatrixRows cords{};
  using namespace orvat;
  for (const auto& [source, destination] : {std::pair{kPitchSource, kOscPitchExpDest},
                                            {kGateSource, kEnv1TriggerDest},
                                            {kGateSource, kEnv2TriggerDest},
                                            {kEnv1Source, kGateLevelDest},
                                            {kPressureSource, kOscPitchExpDest}})
    bl::setCord(cords, source, destination);
  bl::Tree<bl::Value> values;
  values.add(bl::Path("input/protocol"), bl::Value(protocol));
  values.add(bl::Path("patcher_matrix"), bl::patcherMatrixValue(cords));
  return stateWith(values);
}

class OrvatSynthPluginProcess : public BuiltPluginTest
{
 protected:
  double blipLatency(std::size_t gap);
  std::vector<std::size_t> keptStateOnsets(const std::string& events, std::uint32_t block);
};

// The host's frames come back exactly one 64-frame vector late, the same at
// any block size: the first vector is silence, the note played at frame 0
// sounds from frame 64. Each render has an instance of its own, since
// activation does not silence the reverb.
TEST_F(OrvatSynthPluginProcess, OutputLagsByOneVectorAtEveryBlockSize)
{
  const std::string notes = "0 on 69\n0.0211 on 76 0.5\n0.03 off 69\n0.06 end";
  RenderSettings settings;
  settings.maxBlock = 64;
  const RenderResult reference = play(start(), notes, settings);
  const std::vector<float>& x = frontLeft(reference);
  EXPECT_EQ(peak(x, 0, 64), 0.0f);
  EXPECT_GT(peak(x, 64, 128), 0.0f);

  struct Case
  {
    std::uint32_t maxBlock;
    std::optional<std::uint32_t> varySeed;
  };
  for (const Case c : {Case{1, {}}, Case{17, {}}, Case{512, {}}, Case{4096, {}}, Case{700, 5u}})
  {
    settings.maxBlock = c.maxBlock;
    settings.varyBlocksSeed = c.varySeed;
    const RenderResult result = play(start(), notes, settings);
    for (std::size_t port = 0; port < 2; ++port)
      EXPECT_EQ(result.outputs[port].channels, reference.outputs[port].channels)
          << "blocks of " << c.maxBlock << (c.varySeed ? " or fewer" : "") << ", port " << port;
  }
}

// Parameter changes take effect at the 64-frame vector that holds their
// time, as notes do: the same notes and automation give the same bits at any
// block size, so an offline bounce is what plays in real time. Each render
// has an instance of its own, since activation does not silence the reverb.
TEST_F(OrvatSynthPluginProcess, AutomationTakesEffectAtItsVectorAtEveryBlockSize)
{
  const std::string sequence =
      "0 on 57\n0.0031 param filter/cutoff 0.35\n0.0107 param osc/pitch 0.62\n0.0212 on 64 0.6\n"
      "0.0319 param out/gain -9\n0.0455 param osc/index 0.4\n0.0455 param osc/timbre 0.3\n"
      "0.0603 midi b0 40 7f\n0.0611 off 64\n0.0871 param filter/cutoff 0.8\n0.0871 off 57\n0.1093 param lfo/shape 2\n"
      "0.1208 param osc/pitch 0.3\n0.1302 midi b0 40 00\n0.15 end";
  RenderSettings settings;
  settings.maxBlock = 64;
  const RenderResult reference = play(start(), sequence, settings);
  struct Case
  {
    std::uint32_t maxBlock;
    std::optional<std::uint32_t> varySeed;
  };
  for (const Case c : {Case{1, {}}, Case{100, {}}, Case{512, {}}, Case{4096, {}}, Case{1500, 7u}})
  {
    settings.maxBlock = c.maxBlock;
    settings.varyBlocksSeed = c.varySeed;
    const RenderResult result = play(start(), sequence, settings);
    for (std::size_t port = 0; port < 2; ++port)
      EXPECT_EQ(result.outputs[port].channels, reference.outputs[port].channels)
          << "blocks of " << c.maxBlock << (c.varySeed ? " or fewer" : "") << ", port " << port;
  }
}

// The default patch plays A440 (key 69) at 220 Hz.
TEST_F(OrvatSynthPluginProcess, NotesExpressionsMIDIAndMPEReachTheVoices)
{
  struct Case
  {
    const char* what;
    float protocol;  // 0 MIDI, 1 MPE
    const char* events;
    double hz;
  };
  const double fullBend = 8191.0 / 8192.0;
  const Case cases[] = {
      {"CLAP note", 0, "0 on 69", 220.0},
      {"CLAP note, tuning expression on its channel", 0, "0 on 69\n0 expr 69 tuning 12", 440.0},
      {"CLAP note, tuning expression on every channel", 0, "0 on 69 0.8 3\n0 expr 69 tuning -12 -1", 110.0},
      {"CLAP note, tuning expression for another key", 0, "0 on 69\n0 expr 70 tuning 12", 220.0},
      {"MIDI note", 0, "0 midi 90 45 64", 220.0},
      {"MIDI note an octave up", 0, "0 midi 93 51 64", 440.0},
      {"MIDI pitch bend, 7 semitones", 0, "0 midi 90 45 64\n0 midi e0 7f 7f",
       220.0 * std::pow(2.0, 7.0 * fullBend / 12)},
      {"MIDI data bytes read as 7 bits", 0, "0 midi 90 c5 e4", 220.0},
      {"MPE note with its channel's bend, 24 semitones", 1, "0 midi e1 7f 7f\n0 midi 91 45 64",
       220.0 * std::pow(2.0, 24.0 * fullBend / 12)},
      {"MPE note, another member channel bent", 1, "0 midi e2 7f 7f\n0 midi 91 45 64", 220.0},
  };
  for (const Case& c : cases)
  {
    PluginInstance& plugin = start();
    ASSERT_TRUE(plugin.loadState(protocolState(c.protocol), orvathost::StreamMode::Whole));
    const RenderResult result = play(plugin, std::string(c.events) + "\n0.15 end");
    EXPECT_NEAR(frequencyOf(result), c.hz, c.hz * 0.003) << c.what;
  }
}

// The MIDI pitch wheel's 14 bits centre at 0x2000 and reach -1 at 0; note
// and channel pressure reach the voices' z, and on an MPE member channel the
// wheel bends that channel's notes only. Bend range 7 (MIDI) and 24 (MPE).
TEST_F(OrvatSynthPluginProcess, MIDIWheelAndPressureMoveThePitch)
{
  struct Case
  {
    const char* what;
    float protocol;  // 0 MIDI, 1 MPE
    const char* events;
    double hz;
  };
  // 0x40 / 127 = 0.50394 octaves
  const double pressed = 220.0 * std::pow(2.0, 64.0 / 127.0);
  const Case cases[] = {
      {"wheel back to the centre", 0, "0 midi 90 45 64\n0 midi e0 7f 7f\n0.01 midi e0 00 40", 220.0},
      {"wheel at 0: a full bend down", 0, "0 midi 90 45 64\n0 midi e0 00 00", 220.0 * std::pow(2.0, -7.0 / 12)},
      // (0x1000 - 0x2000) / 0x2000 = -0.5
      {"wheel at 0x1000: half down", 0, "0 midi 90 45 64\n0 midi e0 00 20", 220.0 * std::pow(2.0, -3.5 / 12)},
      {"channel pressure", 0, "0 midi 90 45 64\n0 midi d0 40 00", pressed},
      {"note pressure", 0, "0 midi 90 45 64\n0 midi a0 45 40", pressed},
      {"note pressure on another key", 0, "0 midi 90 45 64\n0 midi a0 46 40", 220.0},
      // 0.5 × 24 semitones
      {"MPE bend after the note", 1, "0 midi 91 45 64\n0.01 midi e1 00 60", 440.0},
      {"MPE bend on another member channel", 1, "0 midi 92 45 64\n0.01 midi e1 00 60", 220.0},
      {"MPE channel pressure", 1, "0 midi 91 45 64\n0.01 midi d1 40 00", pressed},
  };
  for (const Case& c : cases)
  {
    PluginInstance& plugin = start();
    ASSERT_TRUE(plugin.loadState(pressureToPitchState(c.protocol), orvathost::StreamMode::Whole));
    const RenderResult result = play(plugin, std::string(c.events) + "\n0.15 end");
    EXPECT_NEAR(frequencyOf(result), c.hz, c.hz * 0.003) << c.what;
  }
}

// Controller 64 holds released notes while it is at 64 or above and lets
// them go when it falls below. The note is released at 0.1 s; its release
// (1 s) is over long before the window at the end.
TEST_F(OrvatSynthPluginProcess, TheSustainPedalHoldsNotesUntilItIsReleased)
{
  struct Case
  {
    const char* what;
    const char* events;
    bool sounds;
  };
  const Case cases[] = {
      {"held", "0 midi 90 45 64", true},
      {"released", "0 midi 90 45 64\n0.1 midi 80 45 00", false},
      {"pedal down", "0 midi 90 45 64\n0 midi b0 40 7f\n0.1 midi 80 45 00", true},
      {"pedal at 64", "0 midi 90 45 64\n0 midi b0 40 40\n0.1 midi 80 45 00", true},
      {"pedal at 63", "0 midi 90 45 64\n0 midi b0 40 3f\n0.1 midi 80 45 00", false},
      {"pedal let go", "0 midi 90 45 64\n0 midi b0 40 7f\n0.1 midi 80 45 00\n0.2 midi b0 40 00", false},
  };
  std::optional<double> held;
  for (const Case& c : cases)
  {
    const RenderResult result = play(start(), std::string(c.events) + "\n2.5 end");
    const double level = testsupport::rms(frontLeft(result), static_cast<std::size_t>(2.3 * kRate),
                                          static_cast<std::size_t>(2.5 * kRate));
    if (!held) held = level;
    ASSERT_GT(*held, 0.01);
    if (c.sounds)
      EXPECT_NEAR(level, *held, *held * 0.01) << c.what;
    else
      EXPECT_LT(level, *held * 1e-3) << c.what;
  }
}

// Events of another space, records shorter than their type's, keys and
// channels out of range and MIDI system messages change nothing at all.
TEST_F(OrvatSynthPluginProcess, MalformedEventsChangeNothing)
{
  EXPECT_GT(peak(processOnce(start(), {noteOn(69, 0)})), 0.01f);
  EXPECT_GT(peak(processOnce(start(), {midi(0x90, 69, 100)})), 0.01f);
  const std::vector<orvathost::AnyEvent> malformed = {
      noteOn(69, 0, 1),                             // another event space
      noteOn(69, 0, CLAP_CORE_EVENT_SPACE_ID, 24),  // a note record of 24 bytes
      noteOn(69, 16),                               // channel 16
      noteOn(69, -1),                               // the wildcard channel
      noteOn(-1, 0),                                // the wildcard key
      noteOn(128, 0),                               // key 128
      midi(0x90, 69, 100, 18),                      // a MIDI record of 18 bytes
      midi(0x90, 69, 0),                            // a MIDI note on at velocity 0
      midi(0xF9, 69, 100),                          // a MIDI system message
      midi(0x45, 69, 100),                          // a MIDI data byte as status
  };
  EXPECT_EQ(processOnce(start(), malformed), processOnce(start(), {}));
}

// Every process call runs with denormals flushed and gives the host's mode
// back, whatever it was.
TEST_F(OrvatSynthPluginProcess, TheDenormalModeIsRestoredAfterEveryCall)
{
  start();
  constexpr unsigned kPlain = 0x1F80;
  constexpr unsigned kFlushing = kPlain | 0x8040;
  unsigned given = 0;
  int changed = 0;
  RenderSettings settings;
  settings.maxBlock = 100;
  settings.beforeProcess = [&](std::uint64_t call) {
    given = call % 2 ? kPlain : kFlushing;
    _mm_setcsr(given);
  };
  settings.afterProcess = [&](std::uint64_t) {
    if (_mm_getcsr() != given) ++changed;
    _mm_setcsr(kPlain);
  };
  play(*instance, "0 on 69\n0.05 midi 90 40 7f\n0.1 end", settings);
  EXPECT_EQ(changed, 0);

  // Calls without an output port, or without buffers.
  ASSERT_TRUE(instance->activate(kRate, 1, 64));
  const clap_plugin* p = instance->plugin();
  ASSERT_TRUE(p->start_processing(p));
  clap_audio_buffer noChannels{nullptr, nullptr, 2, 0, 0};
  for (const std::uint32_t ports : {0u, 1u})
  {
    const clap_process process{0, 64, nullptr, nullptr, &noChannels, 0, ports, nullptr, nullptr};
    _mm_setcsr(kPlain);
    EXPECT_EQ(p->process(p, &process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(_mm_getcsr(), kPlain) << ports << " ports";
  }
  p->stop_processing(p);
  instance->deactivate();
}

TEST_F(OrvatSynthPluginProcess, EveryRateAndBlockSizeGivesSound)
{
  start();
  struct Case
  {
    double rate;
    std::uint32_t maxBlock;
    std::optional<std::uint32_t> varySeed;
    double seconds;
  };
  const Case cases[] = {
      {22050, 16384, {}, 0.5}, {44100, 1, {}, 0.05},   {96000, 16384, {}, 0.3},
      {192000, 1, {}, 0.03},   {192000, 999, 3u, 0.2}, {88200, 16384, 11u, 0.3},
  };
  for (const Case& c : cases)
  {
    RenderSettings settings;
    settings.sampleRate = c.rate;
    settings.maxBlock = c.maxBlock;
    settings.varyBlocksSeed = c.varySeed;
    const RenderResult result =
        play(*instance, "0 on 69\n0 on 72\n0 midi b0 01 7f\n" + std::to_string(c.seconds) + " end", settings);
    // Non-finite or unwritten samples are violations the host reports.
    EXPECT_GT(peak(frontLeft(result)), 0.01f) << c.rate << " Hz, blocks of " << c.maxBlock;
  }
}

// Activation keeps its word. A rate the engine would not play in tune at is
// refused, with a log line; at every rate it takes, the kept file's key 69
// sounds at 220 Hz on the default patch. Before, 768 and 705.6 kHz played
// 440 and 404.25 Hz, 4 kHz an octave low, and every one was taken.
TEST_F(OrvatSynthPluginProcess, ActivationRefusesRatesItWouldPlayOutOfTune)
{
  const std::string events =
      testsupport::readFile(std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / "daw-2" / "rate-outside-range.txt");
  struct Case
  {
    double rate;
    bool taken;
  };
  for (const Case c : {Case{4000, false}, Case{7900, false}, Case{8000, true}, Case{384000, true}, Case{384100, false},
                       Case{705600, false}, Case{768000, false}})
    for (const std::uint32_t block : kTransportBlocks)
    {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << block);
      PluginInstance& plugin = start();
      RenderSettings settings;
      settings.sampleRate = c.rate;
      settings.maxBlock = block;
      const RenderResult result = orvathost::render(plugin, sequence(events), settings);
      EXPECT_EQ(result.ok, c.taken) << result.error;
      EXPECT_EQ(anyLogContains(plugin.host(), CLAP_LOG_ERROR, "Hz is outside the 8000 to 384000 Hz"), !c.taken);
      if (!result.ok) continue;
      // While the key is held, 0.2 to 0.8 s: from 0.3 to 0.7 s.
      const std::vector<float>& x = frontLeft(result);
      const std::vector<float> held(x.begin() + static_cast<std::ptrdiff_t>(0.3 * c.rate),
                                    x.begin() + static_cast<std::ptrdiff_t>(0.7 * c.rate));
      EXPECT_NEAR(testsupport::zeroCrossingFrequency(held) * c.rate, 220.0, 0.2);
    }
}

// A maximum block of 2^31 - 1 frames costs what 4096 does: activation takes
// it, and the notes sound with the bits of small blocks (once, the rings
// could not be had and every sample was 0).
TEST_F(OrvatSynthPluginProcess, TheLargestMaximumBlockIsTakenAndSounds)
{
  const std::string notes = "0 on 69\n0.1 on 64 0.5\n0.3 off 69\n0.5 end";
  RenderSettings small;
  small.maxBlock = 512;
  const RenderResult reference = play(start(), notes, small);
  RenderSettings largest;
  largest.maxBlock = 2147483647u;
  const RenderResult result = play(start(), notes, largest);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.processCalls, 1u);
  EXPECT_GT(peak(frontLeft(result)), 0.01f);
  for (std::size_t port = 0; port < 2; ++port)
    EXPECT_EQ(result.outputs[port].channels, reference.outputs[port].channels) << "port " << port;
}

// After the first calls nothing on the audio thread allocates or frees,
// whatever arrives: notes, expressions, MIDI of every kind (program changes
// to a program, to one that cannot be read and to none among them),
// parameter values (also in flushes), unison switched with keys held,
// transport changes, resets, and more events in one call than the event list
// holds.
TEST_F(OrvatSynthPluginProcess, TheAudioThreadNeitherAllocatesNorFreesAfterWarmUp)
{
  const std::filesystem::path programs =
      environment.home.path() / "Music" / "Brenlow Labs" / "Orvat 2" / "MIDI Programs";
  testsupport::writeFile(programs / "a.blpreset", R"({"osc/pitch": 330, "filter/cutoff": 900})");
  testsupport::writeFile(programs / "b.blpreset", "not a patch");
  start();
  constexpr std::uint64_t kWarmUpCalls = 8;
  std::optional<testsupport::AllocationCounter> counter;
  std::size_t allocations = 0;
  std::size_t countedCalls = 0;
  const auto countFrom = [&](std::uint64_t call) {
    if (call >= kWarmUpCalls) counter.emplace();
  };
  const auto countTo = [&](std::uint64_t) {
    if (!counter) return;
    allocations += counter->allocations() + counter->frees();
    ++countedCalls;
    counter.reset();
  };
  RenderSettings settings;
  settings.maxBlock = 256;
  settings.beforeProcess = countFrom;
  settings.afterProcess = countTo;
  std::string events =
      "0.05 on 60\n0.06 on 64 0.5 1\n0.07 expr 64 tuning 0.5 1\n0.07 expr 60 pressure 0.5\n0.08 expr 60 brightness 1\n"
      "0.09 midi 90 43 50\n0.1 midi b0 01 40\n0.1 midi b0 40 7f\n0.11 midi e0 00 50\n0.12 midi d0 30 00\n"
      "0.13 midi a0 43 20\n0.14 midi c0 05 00\n0.14 midi c0 00 00\n0.145 midi c1 01 00\n"
      "0.15 param osc/pitch 0.7\n0.15 param input/voices 7\n0.16 midi c0 00 00\n"
      "0.16 param lfo/shape 2\n0.17 param out/gain -12\n0.18 flush filter/cutoff 0.4 input/unison 1\n"
      "0.19 tempo 90\n0.2 stop\n0.21 play\n0.22 reset\n0.23 off 60\n0.24 midi 80 43 00\n0.24 on 62\n"
      "0.25 choke 62\n0.25 on 64\n0.26 off -1 0 -1\n0.26 param env1/release 1\n0.26 midi 90 45 60\n"
      "0.27 midi b0 7b 00\n0.28 midi b0 78 00\n0.28 choke -1 -1\n0.285 on 65\n0.286 on 67\n"
      "0.288 param input/unison 0\n";
  for (int i = 0; i < 4100; ++i) events += i % 2 ? "0.29 midi e0 00 41\n" : "0.29 midi e0 00 40\n";
  play(*instance, events + "0.29 off 65\n0.3 end", settings);
  EXPECT_GT(countedCalls, 40u);
  EXPECT_EQ(allocations, 0u);

  // Transport events inside the blocks (a tempo ramp, a jump, a stop and a
  // start among them) and calls three times the activated maximum, which go
  // in pieces.
  const Song song(kRate, {{0, 0.0, 120.0, 0.0, true},
                          {3001, Song::kOnward, 97.0, 0.0, true},
                          {9001, Song::kOnward, 97.0, 0.001, true},
                          {15001, 3.5, 97.0, 0.0, true},
                          {21001, Song::kOnward, 97.0, 0.0, false},
                          {24001, Song::kOnward, 140.0, 0.0, true}});
  const std::vector<TimedEvent> notes{{100, noteOn(60, 0)}, {12000, noteOn(64, 0)}, {25000, midi(0x80, 60, 0)}};
  BlockPlay how;
  how.maxFrames = 512;
  how.blocks = evenBlocks(60000, 1536);
  how.song = &song;
  how.beforeProcess = countFrom;
  how.afterProcess = countTo;
  allocations = countedCalls = 0;
  playInBlocks(*instance, notes, how);
  EXPECT_GT(countedCalls, 20u);
  EXPECT_EQ(allocations, 0u);
}

// A 3.5 kHz tone that envelope 1 lets through for a few milliseconds each
// time its trigger rises, on one voice; the trigger comes from the
// sequencer's first pulse, synced to the host, with the steps whose bits are
// set in `pulses` on, or from the notes' gate when `fromNotes` is set.
std::vector<std::uint8_t> blipState(bool fromNotes, std::uint16_t pulses = 0xFFFF)
{
  bl::PatcherMatrixRows cords{};
  const int trigger = fromNotes ? 1 : 8;
  for (const auto& [source, destination] : {std::pair{0, 27}, std::pair{trigger, 6}, std::pair{14, 30}})
    bl::setCord(cords, source, destination);
  bl::Tree<bl::Value> values;
  const std::pair<const char*, float> settings[] = {
      {"input/voices", 1.0f}, {"seq/host", 1.0f},       {"osc/pitch", 3520.0f}, {"env1/decay", 0.005f},
      {"env1/sustain", 0.0f}, {"env1/release", 0.005f}, {"gate/mode", 0.0f},    {"gate/decay", 0.0f}};
  for (const auto& [path, value] : settings) values.add(bl::Path(path), bl::Value(value));
  for (int i = 0; i < 16; ++i)
    values.add(bl::Path(("seq/pulse" + std::to_string(i)).c_str()), bl::Value(((pulses >> i) & 1) ? 1.0f : 0.0f));
  values.add(bl::Path("patcher_matrix"), bl::patcherMatrixValue(cords));
  return stateWith(values);
}

// Frames at which the loudest of the channels rises through a tenth of its
// peak after at least `gap` frames below it.
std::vector<std::size_t> blipOnsets(const std::vector<std::vector<float>>& channels, std::size_t gap)
{
  std::vector<float> level(channels.empty() ? 0 : channels[0].size(), 0.0f);
  for (const std::vector<float>& channel : channels)
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::max(level[i], std::fabs(channel[i]));
  const float threshold = 0.1f * peak(level);
  std::vector<std::size_t> onsets;
  std::size_t quiet = gap;
  for (std::size_t i = 0; i < level.size(); ++i)
  {
    if (level[i] >= threshold && quiet >= gap) onsets.push_back(i);
    quiet = level[i] >= threshold ? 0 : quiet + 1;
  }
  return onsets;
}

std::vector<std::size_t> blipOnsets(const RenderResult& result, std::size_t gap)
{
  std::vector<std::vector<float>> channels;
  for (const auto& port : result.outputs) channels.insert(channels.end(), port.channels.begin(), port.channels.end());
  return blipOnsets(channels, gap);
}

// Synced to the host, the sequencer's steps sound on the host's sixteenth
// notes from the first one, after the one vector every sound takes, whether
// the host plays from its first block or starts after standing still; the
// note-ons of the same patch give that latency, to within the steps'
// tolerance (the tone's phase at each note moves its first loud sample).
TEST_F(OrvatSynthPluginProcess, HostSyncedStepsSoundOnTheHostsSixteenthNotes)
{
  const std::size_t gap = static_cast<std::size_t>(0.02 * kRate);
  PluginInstance& notes = start();
  ASSERT_TRUE(notes.loadState(blipState(true), orvathost::StreamMode::Whole));
  const std::vector<std::size_t> noteOnsets =
      blipOnsets(play(notes, "0.2 on 60\n0.25 off 60\n0.4 on 60\n0.45 off 60\n0.6 end"), gap);
  ASSERT_EQ(noteOnsets.size(), 2u);
  const double latency = static_cast<double>(noteOnsets[0]) - 0.2 * kRate;
  EXPECT_NEAR(static_cast<double>(noteOnsets[1] - noteOnsets[0]), 0.2 * kRate, 0.0002 * kRate);
  EXPECT_GE(latency, 64.0);

  struct Case
  {
    double bpm;
    std::uint32_t block;
    double playAt;  // seconds; the transport plays from the first block on without it
  };
  for (const Case c : {Case{120.0, 512, -1.0}, Case{120.0, 512, 0.3}, Case{97.3, 100, 0.25}, Case{140.0, 4096, -1.0},
                       Case{140.0, 4096, 0.2}})
  {
    SCOPED_TRACE(testing::Message() << c.bpm << " BPM, blocks of " << c.block
                                    << (c.playAt < 0 ? ", playing from the start" : ", started"));
    PluginInstance& plugin = start();
    ASSERT_TRUE(plugin.loadState(blipState(false), orvathost::StreamMode::Whole));
    RenderSettings settings;
    settings.maxBlock = c.block;
    std::string events = "0 tempo " + std::to_string(c.bpm) + "\n";
    if (c.playAt >= 0) events += "0 stop\n" + std::to_string(c.playAt) + " play\n";
    const double seconds = std::max(c.playAt, 0.0) + 1.5;
    const RenderResult result = play(plugin, events + std::to_string(seconds) + " end", settings);
    const std::vector<std::size_t> onsets = blipOnsets(result, gap);

    // The host plays from the first block at or after the given time.
    const double playFrame = c.playAt < 0 ? 0.0 : std::ceil(std::llround(c.playAt * kRate) / double(c.block)) * c.block;
    const double step = 60.0 / c.bpm / 4.0 * kRate;
    const auto steps = static_cast<std::size_t>((result.frames - playFrame - latency) / step);
    ASSERT_GE(onsets.size(), steps);
    for (std::size_t k = 0; k < steps; ++k)
      EXPECT_NEAR(static_cast<double>(onsets[k]), playFrame + latency + static_cast<double>(k) * step, 0.0002 * kRate)
          << "step " << k;
  }
}

// The time of a frame as an event file writes it.
std::string secondsOf(double frames)
{
  std::ostringstream text;
  text << std::setprecision(12) << frames / kRate;
  return text.str();
}

// Where steps 0, 1, ... begin before `to` after the host starts (or jumps)
// at frame `from` with its song `into` a step: step 0 at the step boundary
// nearest the position, at once when that lies behind, the others on the
// host's grid.
std::vector<double> stepStarts(double from, double into, double step, double to)
{
  std::vector<double> starts;
  const double boundary = into == 0.0 ? from : from + (1.0 - into) * step;
  if (into > 0.0 && into < 0.5) starts.push_back(from);
  for (double at = boundary; at < to; at += step) starts.push_back(at);
  return starts;
}

// Onsets within 0.2 ms of the expected frames, none more and none less.
void expectOnsets(const std::vector<std::size_t>& onsets, const std::vector<double>& expected)
{
  ASSERT_EQ(onsets.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(static_cast<double>(onsets[k]), expected[k], 0.0002 * kRate) << "onset " << k;
}

// Frames from a note-on of the blip patch to its onset: what a step's onset
// lags its start by.
double OrvatSynthPluginProcess::blipLatency(std::size_t gap)
{
  PluginInstance& notes = start();
  EXPECT_TRUE(notes.loadState(blipState(true), orvathost::StreamMode::Whole));
  const std::vector<std::size_t> noteOnsets = blipOnsets(play(notes, "0.2 on 60\n0.25 off 60\n0.3 end"), gap);
  EXPECT_EQ(noteOnsets.size(), 1u);
  return noteOnsets.empty() ? 0.0 : static_cast<double>(noteOnsets[0]) - 0.2 * kRate;
}

// Synced to the host, every step after Play sounds, counted from the first
// frame the host plays: from standing still, after a stop (back to the
// song's start) or a pause inside a step's pulse window or outside it. Steps
// of 6000 frames; the host stops and plays at multiples of 4096 frames, so
// that every block size sees the same song.
TEST_F(OrvatSynthPluginProcess, HostSyncedStepsSoundFromTheFirstFrameAfterPlay)
{
  const std::size_t gap = static_cast<std::size_t>(0.02 * kRate);
  const double latency = blipLatency(gap);

  struct Case
  {
    const char* what;
    int stopAt;  // in blocks of 4096 frames; 0 stands from the start
    bool backToStart;
    int playAt;
  };
  const Case cases[] = {
      {"play from standing still", 0, false, 5},
      {"stop inside a pulse window, play from the start", 9, true, 14},
      {"stop outside a pulse window, play from the start", 10, true, 15},
      {"pause inside a pulse window, resume", 9, false, 14},
      {"pause outside a pulse window, resume", 10, false, 15},
  };
  const double bpm = 120.0;
  const double step = 60.0 / bpm / 4.0 * kRate;
  for (const std::uint32_t block : kTransportBlocks)
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << block);
      PluginInstance& plugin = start();
      ASSERT_TRUE(plugin.loadState(blipState(false), orvathost::StreamMode::Whole));
      RenderSettings settings;
      settings.maxBlock = block;
      const double stopFrame = 4096.0 * c.stopAt;
      const double playFrame = 4096.0 * c.playAt;
      const double endFrame = playFrame + kRate;
      std::string events = "0 tempo 120\n" + secondsOf(stopFrame) + " stop\n";
      if (c.backToStart) events += secondsOf(stopFrame) + " seek 0\n";
      events += secondsOf(playFrame) + " play\n" + secondsOf(endFrame) + " end";
      const std::vector<std::size_t> all = blipOnsets(play(plugin, events, settings), gap);

      const double position = c.backToStart ? 0.0 : stopFrame / step;
      std::vector<double> expected;
      for (const double at : stepStarts(playFrame, position - std::floor(position), step, endFrame - latency))
        expected.push_back(at + latency);
      std::vector<std::size_t> afterPlay;
      std::copy_if(all.begin(), all.end(), std::back_inserter(afterPlay),
                   [&](std::size_t onset) { return static_cast<double>(onset) >= playFrame; });
      expectOnsets(afterPlay, expected);
    }
}

// A jump of the host's position while playing (a loop, a click in the
// timeline) is taken as Play there: the pattern starts again from its first
// step on the host's grid, and the steps the jump skips are not played. A
// one-bar pattern with pulses on steps 0 1 3 4 6 8 9 12 14; at 117.1875 BPM a
// step is 6144 frames, and every jump falls on a block boundary.
TEST_F(OrvatSynthPluginProcess, HostSyncedPatternsStartAgainWhereTheHostJumps)
{
  const std::size_t gap = static_cast<std::size_t>(0.02 * kRate);
  const double latency = blipLatency(gap);

  constexpr std::uint16_t kPattern = 0b0101001101011011;
  constexpr double kStep = 6144.0;
  constexpr double kBeat = 4.0 * kStep;
  struct Jump
  {
    double frame;
    double beats;  // where the host goes
  };
  struct Case
  {
    const char* what;
    std::vector<Jump> jumps;
    double endFrame;
  };
  std::vector<Jump> shortLoop;
  for (int pass = 1; pass < 6; ++pass) shortLoop.push_back({pass * 2.5 * kBeat, 0.0});
  const Case cases[] = {
      {"a loop of 2.5 beats", shortLoop, 6 * 2.5 * kBeat},
      {"a loop of 4 bars from beat 2", {{18 * kBeat, 2.0}, {34 * kBeat, 2.0}}, 38 * kBeat},
      {"jumps forward across beats, back within a beat to a step's middle, and far on",
       {{10 * kStep, 7.25}, {14 * kStep, 8.125}, {20 * kStep, 20.0}},
       28 * kStep},
  };
  for (const std::uint32_t block : kTransportBlocks)
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << block);
      PluginInstance& plugin = start();
      ASSERT_TRUE(plugin.loadState(blipState(false, kPattern), orvathost::StreamMode::Whole));
      RenderSettings settings;
      settings.maxBlock = block;
      std::string events = "0 tempo 117.1875\n";
      for (const Jump& j : c.jumps) events += secondsOf(j.frame) + " seek " + std::to_string(j.beats) + "\n";
      const std::vector<std::size_t> onsets =
          blipOnsets(play(plugin, events + secondsOf(c.endFrame) + " end", settings), gap);

      // From each start (the song's, then every jump) the pattern from its
      // first step.
      std::vector<double> expected;
      for (std::size_t part = 0; part <= c.jumps.size(); ++part)
      {
        const double from = part == 0 ? 0.0 : c.jumps[part - 1].frame;
        const double position = part == 0 ? 0.0 : 4.0 * c.jumps[part - 1].beats;
        const double to = part == c.jumps.size() ? c.endFrame - latency : c.jumps[part].frame;
        const std::vector<double> starts = stepStarts(from, position - std::floor(position), kStep, to);
        for (std::size_t k = 0; k < starts.size(); ++k)
          if ((kPattern >> (k % 16)) & 1) expected.push_back(starts[k] + latency);
      }
      expectOnsets(onsets, expected);
      for (std::size_t k = 1; k < onsets.size(); ++k)
        EXPECT_GE(static_cast<double>(onsets[k] - onsets[k - 1]), kStep - 0.0002 * kRate) << "onset " << k;
    }
}

// Tempos at which a beat lasts a whole number of 64-frame vectors at 48 kHz
// (45000 / BPM vectors), and others.
constexpr double kWholeVectorTempos[] = {60.0, 72.0, 75.0, 90.0, 100.0, 120.0, 125.0, 144.0, 150.0, 180.0, 200.0};

// A start of the host's transport: standing at `position` quarter notes,
// playing from `playFrame` at `bpm`, the blocks drawn from `blockSeed`.
struct SyncedStart
{
  double bpm;
  double position;
  std::uint64_t playFrame;
  std::uint16_t pattern;
  std::uint32_t blockSeed;
};

SyncedStart drawStart(std::uint32_t seed)
{
  std::mt19937 random(seed);
  const auto below = [&](std::uint32_t n) { return random() % n; };
  SyncedStart s{};
  s.bpm = below(2) ? kWholeVectorTempos[below(std::size(kWholeVectorTempos))] : 60.0 + below(14000) / 100.0;
  switch (below(3))
  {
    case 0: s.position = -static_cast<double>(1 + below(6)); break;
    case 1: s.position = -8.0 + below(1024) / 64.0; break;
    default: s.position = static_cast<double>(below(64)) / 8.0; break;
  }
  // On a vector's first frame half the time.
  s.playFrame = below(2) ? 64 * (1 + below(200)) : 1 + below(12800);
  s.pattern = static_cast<std::uint16_t>(1 + below(0xFFFF));
  s.blockSeed = random();
  return s;
}

// Seeded starts of the host's transport: from random positions (negative,
// whole and fractional beats) at random tempos, those among them at which a
// beat is a whole number of vectors, in random blocks of 1 to 4096 frames:
// each step of a synced pattern sounds where the song's grid puts it, from
// the step after Play on (the first at Play when less than half of it is
// behind; Play comes at the vector that holds it), one vector late as every
// sound. Run as
//   ORVAT_STARTS_SECONDS=N orvat_synth_plugin_tests --gtest_filter='*FromAnyStart*'
// it draws fresh seeds for N seconds; ORVAT_STARTS_SEED=S starts from seed
// S (the seed a failure prints replays it).
TEST_F(OrvatSynthPluginProcess, HostSyncedPatternsLandOnTheSongsGridFromAnyStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const testsupport::SeedRun run("ORVAT_STARTS", 2);
#else
  const testsupport::SeedRun run("ORVAT_STARTS", 16);
#endif
  const std::size_t gap = static_cast<std::size_t>(0.02 * kRate);
  const double latency = blipLatency(gap);
  std::uint32_t seeds = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    const SyncedStart s = drawStart(seed);
    const double step = 60.0 / s.bpm / 4.0 * kRate;
    const auto frames = static_cast<std::uint64_t>(s.playFrame + 40 * step);
    const Song song(kRate, {{0, s.position, s.bpm, 0.0, false}, {s.playFrame, s.position, s.bpm, 0.0, true}});
    PluginInstance& plugin = start();
    ASSERT_TRUE(plugin.loadState(blipState(false, s.pattern), orvathost::StreamMode::Whole));
    std::mt19937 random(s.blockSeed);
    BlockPlay how;
    how.blocks = randomBlocks(random, frames, 4096);
    how.song = &song;
    const std::vector<std::size_t> onsets = blipOnsets(playInBlocks(plugin, {}, how), gap);
    sessions.back().instance.reset();
    sessions.pop_back();

    // Play comes at the first frame of the vector that holds it, where the
    // song's position puts that frame.
    const double from = static_cast<double>(s.playFrame / 64 * 64);
    const double steps = 4.0 * s.position - (static_cast<double>(s.playFrame) - from) / step;
    const std::vector<double> starts =
        stepStarts(from, steps - std::floor(steps), step, static_cast<double>(frames) - latency);
    std::vector<double> expected;
    for (std::size_t k = 0; k < starts.size(); ++k)
      if ((s.pattern >> (k % 16)) & 1) expected.push_back(starts[k] + latency);
    bool apart = onsets.size() != expected.size();
    for (std::size_t k = 0; k < expected.size() && !apart; ++k)
      apart = std::fabs(static_cast<double>(onsets[k]) - expected[k]) > 0.0002 * kRate;
    if (!apart) continue;
    std::ostringstream heard, due;
    for (const std::size_t o : onsets) heard << " " << o;
    for (const double e : expected) due << " " << std::llround(e);
    ADD_FAILURE() << run.replay(seed) << ": " << s.bpm << " BPM, standing at " << s.position
                  << " quarter notes, playing from frame " << s.playFrame << ", pattern " << std::hex << s.pattern
                  << std::dec << ", blocks from seed " << s.blockSeed << "\n  onsets at" << heard.str() << "\n  due at"
                  << due.str();
    break;
  }
  std::printf("%u seeds from %u\n", seeds, run.first);
}

// Songs whose tempo is told inside the blocks: a change carried by a
// transport event at its frame, up and down, and a ramp of four bars (one
// under the sanitizers) told by the transport's tempo increment, from 120 to
// 150 beats per minute. The ramp lasts N frames where the position reaches
// 16 beats: N (120 + 15 (N - 1) / N) / 2880000 = 16, N = 341333.
struct TempoSong
{
  const char* what;
  Song song;
  std::uint64_t frames;
};

std::vector<TempoSong> tempoSongs()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::uint64_t kRamp = 85333;  // one bar: 135 N = 4 x 2880000
#else
  constexpr std::uint64_t kRamp = 341333;
#endif
  const double increment = 30.0 / static_cast<double>(kRamp);
  std::vector<TempoSong> songs;
  songs.push_back({"120 to 150 beats per minute at frame 50001",
                   Song(kRate, {{0, 0.0, 120.0, 0.0, true}, {50001, Song::kOnward, 150.0, 0.0, true}}), 100000});
  songs.push_back({"97.3 down to 71 at frame 61447",
                   Song(kRate, {{0, 0.0, 97.3, 0.0, true}, {61447, Song::kOnward, 71.0, 0.0, true}}), 130000});
  songs.push_back({"a ramp from 120 to 150",
                   Song(kRate, {{0, 0.0, 120.0, increment, true}, {kRamp, Song::kOnward, 150.0, 0.0, true}}),
                   kRamp + 24000});
  return songs;
}

// Synced to the host, the steps sound on the host's sixteenths through tempo
// told inside the blocks, within 0.2 ms, one vector late as every sound.
TEST_F(OrvatSynthPluginProcess, HostSyncedStepsFollowTempoToldInsideTheBlocks)
{
  const std::size_t gap = static_cast<std::size_t>(0.02 * kRate);
  const double latency = blipLatency(gap);
  for (const TempoSong& t : tempoSongs())
    for (const std::uint32_t block : kTransportBlocks)
    {
      SCOPED_TRACE(testing::Message() << t.what << ", blocks of " << block);
      PluginInstance& plugin = start();
      ASSERT_TRUE(plugin.loadState(blipState(false), orvathost::StreamMode::Whole));
      BlockPlay how;
      how.blocks = evenBlocks(t.frames, block);
      how.song = &t.song;
      const std::vector<std::size_t> onsets = blipOnsets(playInBlocks(plugin, {}, how), gap);
      std::vector<double> expected;
      for (int k = 0;; ++k)
      {
        const double at = t.song.frameOf(k / 4.0, 0) + latency;
        if (at >= static_cast<double>(t.frames)) break;
        expected.push_back(at);
      }
      expectOnsets(onsets, expected);
    }
}

// A parameter's LFO synced to the host, a square of one cycle a quarter note
// on the output gain (-30 dB, then 0 dB from each beat on), rises on the
// host's beats through tempo told inside the blocks: each rise crosses -15
// dB within the vector that holds its beat, one vector late.
TEST_F(OrvatSynthPluginProcess, SyncedParameterLFOsRiseOnTheHostsBeats)
{
  bl::Tree<bl::Value> values;
  const std::pair<const char*, float> settings[] = {{"input/voices", 1.0f},       {"osc/pitch", 3520.0f},
                                                    {"out/gain", -30.0f},         {"out/gain/lfo/sync", 1.0f},
                                                    {"out/gain/lfo/ratio", 1.0f}, {"out/gain/lfo/shape", 2.0f},
                                                    {"out/gain/lfo/amount", 0.5f}};
  for (const auto& [path, value] : settings) values.add(bl::Path(path), bl::Value(value));
  const std::vector<TimedEvent> held{{0, noteOn(69, 0)}};
  for (const TempoSong& t : tempoSongs())
  {
    SCOPED_TRACE(t.what);
    PluginInstance& plugin = start();
    ASSERT_TRUE(plugin.loadState(stateWith(values), orvathost::StreamMode::Whole));
    BlockPlay how;
    how.blocks = evenBlocks(t.frames, 4096);
    how.song = &t.song;
    const std::vector<std::vector<float>> out = playInBlocks(plugin, held, how);
    ASSERT_EQ(out.size(), 4u);
    // The level: the largest magnitude over the last 16 frames, a period of
    // the tone and more.
    std::vector<float> level(out[0].size(), 0.0f);
    for (std::size_t i = 0; i < level.size(); ++i)
      for (std::size_t j = i >= 15 ? i - 15 : 0; j <= i; ++j) level[i] = std::max(level[i], std::fabs(out[0][j]));
    const float loud = peak(level, static_cast<std::size_t>(kRate));
    const float threshold = loud * std::pow(10.0f, -15.0f / 20.0f);
    std::vector<double> rises;
    for (std::size_t i = static_cast<std::size_t>(0.5 * kRate); i < level.size(); ++i)
      if (level[i] >= threshold && level[i - 1] < threshold) rises.push_back(static_cast<double>(i));
    std::vector<double> beats;
    for (int k = 1;; ++k)
    {
      const double at = t.song.frameOf(k, 0) + 64.0;
      if (at + 64.0 >= static_cast<double>(t.frames)) break;
      if (at >= 0.5 * kRate) beats.push_back(at);
    }
    ASSERT_EQ(rises.size(), beats.size());
    // The gain ramps over the vector that holds the beat: it crosses the
    // middle 31.5 frames into it, at most 31.5 from the beat; the level
    // lags by up to 15 frames more.
    for (std::size_t k = 0; k < beats.size(); ++k) EXPECT_NEAR(rises[k], beats[k] + 8.0, 40.0) << "beat " << k;
  }
}

// Files kept from the measurements that found the sequencer and filter
// faults on a host's transport.
std::string transportFile(const char* name)
{
  return testsupport::readFile(std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / "transport" / name);
}

// Two files with a cord from the sequencer's first pulse to envelope 1's
// trigger: host sync switched on while the transport stands, then Play at
// the song's start (pulses on steps 0 and 1); and a pause inside step 5's
// pulse window, resumed (pulses on steps 0, 1 and 5). After Play every step
// sounds, the first included, one vector late.
TEST_F(OrvatSynthPluginProcess, TheFirstStepAfterPlaySoundsInTheKeptFiles)
{
  struct Case
  {
    const char* file;
    double stopAt;  // seconds; the song stands from the start without it
    double playAt;
    double endAt;
    std::uint16_t pulses;
  };
  const Case cases[] = {
      {"min-first-step.txt", -1.0, 1.024, 3.0, 0b11},
      {"min-pause-in-window.txt", 2.65, 3.0, 4.0, 0b100011},
  };
  const double step = 0.125 * kRate;
  for (const std::uint32_t block : kTransportBlocks)
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.file << ", blocks of " << block);
      const std::vector<std::size_t> all = keptStateOnsets(transportFile(c.file), block);

      // The host stops and plays from the first block at or after the times.
      const auto blockAt = [&](double at) { return std::ceil(std::llround(at * kRate) / double(block)) * block; };
      const double playFrame = blockAt(c.playAt);
      const double position = c.stopAt < 0.0 ? 0.0 : blockAt(c.stopAt) / step;
      const std::vector<double> starts =
          stepStarts(playFrame, position - std::floor(position), step, c.endAt * kRate - 64.0);
      std::vector<double> expected;
      for (std::size_t k = 0; k < starts.size(); ++k)
        if ((c.pulses >> (k % 16)) & 1) expected.push_back(starts[k] + 64.0);
      std::vector<std::size_t> afterPlay;
      std::copy_if(all.begin(), all.end(), std::back_inserter(afterPlay),
                   [&](std::size_t onset) { return static_cast<double>(onset) >= playFrame; });
      expectOnsets(afterPlay, expected);
    }
}

// The onsets of an event file played on the kept sequencer state.
std::vector<std::size_t> OrvatSynthPluginProcess::keptStateOnsets(const std::string& events, std::uint32_t block)
{
  const std::string state = transportFile("seq-state.bin");
  PluginInstance& plugin = start();
  EXPECT_TRUE(plugin.loadState(std::vector<std::uint8_t>(state.begin(), state.end()), orvathost::StreamMode::Whole));
  RenderSettings settings;
  settings.maxBlock = block;
  return blipOnsets(play(plugin, events, settings), static_cast<std::size_t>(0.02 * kRate));
}

// The kept file of a pre-roll from beat -2 at 120 BPM (with the kept
// sequencer state: pulse 1 triggers envelope 1; pulses on steps 0 and 8):
// onsets every second beat from -2, on beats -2, 0, 2, 4, 6 and 8; the same
// from beat -4. A beat is 375 vectors, so a vector starts exactly on beat -1;
// once that vector read as a stopped transport, and the pattern played from
// beat -1 on (-2, -1, 1, 3, 5, 7).
TEST_F(OrvatSynthPluginProcess, APreRollFromWholeBeatsPlaysThePatternOnTheSongsGrid)
{
  const std::string file =
      testsupport::readFile(std::filesystem::path(ORVAT_PLUGIN_TEST_DATA) / "daw-3" / "preroll-restart.txt");
  ASSERT_FALSE(file.empty());
  constexpr double kBeat = 24000.0;
  for (const std::uint32_t block : kTransportBlocks)
    for (const int from : {-2, -4})
    {
      SCOPED_TRACE(testing::Message() << "from beat " << from << ", blocks of " << block);
      std::string events = file;
      const std::size_t seek = events.find("seek -2");
      ASSERT_NE(seek, std::string::npos);
      events.replace(seek, 7, "seek " + std::to_string(from));
      const std::vector<std::size_t> all = keptStateOnsets(events, block);
      // The host seeks and plays from the first block at or after 0.5 s.
      const double playFrame = std::ceil(24000.0 / block) * block;
      std::vector<std::size_t> afterPlay;
      std::copy_if(all.begin(), all.end(), std::back_inserter(afterPlay),
                   [&](std::size_t onset) { return static_cast<double>(onset) >= playFrame; });
      // Every second beat from the start to the end at 6 s, one vector late.
      std::vector<double> expected;
      for (double at = playFrame; at + 64.0 < 6.0 * kRate; at += 2.0 * kBeat) expected.push_back(at + 64.0);
      expectOnsets(afterPlay, expected);
    }
}

// The frequency from 12 to 150 Hz, in steps of 0.25 Hz, where x[begin, end)
// is loudest: after averaging down to about 1 kHz, the largest magnitude of
// its Fourier sum.
double loudestLowFrequency(const std::vector<float>& x, double rate, std::size_t begin, std::size_t end)
{
  const auto factor = static_cast<std::size_t>(std::lround(rate / 1000.0));
  const double lowRate = rate / static_cast<double>(factor);
  std::vector<double> low;
  for (std::size_t i = begin; i + factor <= end; i += factor)
  {
    double sum = 0.0;
    for (std::size_t j = i; j < i + factor; ++j) sum += x[j];
    low.push_back(sum / static_cast<double>(factor));
  }
  double loudest = 0.0, most = -1.0;
  for (double hz = 12.0; hz <= 150.0; hz += 0.25)
  {
    double c = 0.0, s = 0.0;
    for (std::size_t k = 0; k < low.size(); ++k)
    {
      const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / lowRate;
      c += low[k] * std::cos(w);
      s += low[k] * std::sin(w);
    }
    if (std::hypot(c, s) > most)
    {
      most = std::hypot(c, s);
      loudest = hz;
    }
  }
  return loudest;
}

// The lowest cutoffs sound the same at every rate: an 8.2 Hz square (key 12)
// through the filter at resonance 0.9 with the cutoff at 20, 40 and 80 Hz
// has its resonant peak (the loudest of its odd harmonics above the
// fundamental) and its level the same from 44.1 to 192 kHz. A floor of
// 0.0005 cycles per sample put all three at 90 Hz and about 20 dB louder at
// 192 kHz.
TEST_F(OrvatSynthPluginProcess, LowCutoffsSoundTheSameAtEveryRateInTheKeptFile)
{
  const std::string events = transportFile("min-cutoff-floor.txt");
  struct Setting
  {
    double from;   // seconds; the cutoff holds until two seconds later
    double peak;   // Hz
    double level;  // RMS, dBFS
  };
  const Setting settings[] = {{2.1, 24.5, -32.2}, {4.1, 41.0, -30.3}, {6.1, 73.5, -32.5}};
  struct Case
  {
    double rate;
    std::uint32_t block;
  };
  const Case cases[] = {{48000.0, 512}, {44100.0, 512}, {48000.0, 64},   {48000.0, 4096},
                        {96000.0, 512}, {192000.0, 64}, {192000.0, 512}, {192000.0, 4096}};
  for (const Case& c : cases)
  {
    if (kTransportBlocks.size() == 1 && (c.rate != 48000.0 || c.block != 512)) continue;
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
    RenderSettings render;
    render.sampleRate = c.rate;
    render.maxBlock = c.block;
    const RenderResult result = play(start(), events, render);
    const std::vector<float>& out = frontLeft(result);
    for (const Setting& s : settings)
    {
      // The last 1.5 s of each setting, after the cutoff has settled; the
      // fundamental left out.
      const auto begin = static_cast<std::size_t>((s.from + 0.5) * c.rate);
      const auto end = static_cast<std::size_t>((s.from + 2.0) * c.rate);
      EXPECT_NEAR(loudestLowFrequency(out, c.rate, begin, end), s.peak, 0.5) << "from " << s.from << " s";
      EXPECT_NEAR(20.0 * std::log10(testsupport::rms(out, begin, end)), s.level, 1.0) << "from " << s.from << " s";
    }
  }
}

}  // namespace
}  // namespace plugintest
