// The voices in lanes against the per-voice reference path: the same bits
// for a multi-voice sequence with patch cords, voice stealing, sleep and wake.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BLPatcherMatrix.h"
#include "BLSerialization.h"
#include "BLText.h"
#include "OrvatModuleBits.h"
#include "OrvatPatchBay.h"
#include "OrvatSynth.h"
#include "OrvatSynthParameters.h"
#include "SynthOperations.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"

namespace
{
using orvat::VoiceLanes;
using testsupport::SynthRig;

// Ten seconds in the optimized build; two under the sanitizers, which run
// about twenty times slower (they reach stealing but not sleep).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSeconds = 2.0;
#else
constexpr double kSeconds = 10.0;
#endif

// A patch-cord matrix with the default cords and more: the LFO on the pitch,
// the filter mix and the delay peak, envelope 2 on the cutoff and the pan, the
// sequencer's pulse on the gate level and its value on the waveshape.
bl::Value cords()
{
  struct Cord
  {
    int source, destination;
  };
  constexpr Cord kCords[] = {{0, 27}, {1, 6},   {1, 14},  {14, 30}, {12, 27}, {15, 39},
                             {8, 30}, {11, 29}, {13, 35}, {12, 38}, {15, 43}};
  bl::PatcherMatrixRows rows{};
  for (const Cord& c : kCords) bl::setCord(rows, c.source, c.destination);
  return bl::patcherMatrixValue(rows);
}

// Every source joined to every destination.
bl::Value everyCord()
{
  bl::PatcherMatrixRows rows;
  rows.fill(~std::uint64_t{0});
  return bl::patcherMatrixValue(rows);
}

// Voices falling asleep and waking, counted chunk by chunk.
struct SleepsAndWakes
{
  int sleeps{0};
  int wakes{0};
  std::array<bool, orvat::OrvatSynth::kMaxVoices> awake = allAwake();

  static std::array<bool, orvat::OrvatSynth::kMaxVoices> allAwake()
  {
    std::array<bool, orvat::OrvatSynth::kMaxVoices> all{};
    all.fill(true);
    return all;
  }
  void follow(const orvat::OrvatSynth& synth)
  {
    for (std::size_t v = 0; v < awake.size(); ++v)
    {
      const bool now = synth.engine().voices()[v].awake;
      sleeps += awake[v] && !now ? 1 : 0;
      wakes += !awake[v] && now ? 1 : 0;
      awake[v] = now;
    }
  }
};

struct Rendered : SleepsAndWakes
{
  std::array<std::vector<float>, SynthRig::kOutputs> out;
};

// Notes for the first 40 % of the time (more keys than voices, so voices are
// stolen), silence until the voices sleep, then notes that wake them.
Rendered render(std::unique_ptr<VoiceLanes> lanes)
{
  SynthRig rig;
  rig.synth.engine().useLanes(std::move(lanes));
  rig.set("input/voices", bl::Value(8));
  rig.set("patcher_matrix", cords());
  rig.set("lfo/freq", bl::Value(3.0f));
  rig.set("gate/mode", bl::Value(1.0f));
  rig.set("osc/waveshape", bl::Value(0.4f));
  rig.set("env1/release", bl::Value(0.3f));
  rig.render(bl::kFramesPerVector);
  rig.clearOutput();

  std::mt19937 rng(5);
  const std::size_t chunk = 1536;  // 32 ms
  const std::size_t total = rig.seconds(kSeconds);
  Rendered r;
  std::vector<int> held;
  for (std::size_t done = 0; done < total; done += chunk)
  {
    const double t = static_cast<double>(done) / static_cast<double>(total);
    const bool playing = t < 0.4 || t > 0.9;
    if (playing && rng() % 4 == 0)
    {
      const int key = 40 + static_cast<int>(rng() % 40);
      rig.noteOn(key, 0.3f + 0.1f * static_cast<float>(rng() % 7), static_cast<int>(rng() % 512));
      held.push_back(key);
    }
    if (!held.empty() && (!playing || rng() % 5 == 0))
    {
      rig.noteOff(held.front(), static_cast<int>(rng() % 512));
      held.erase(held.begin());
    }
    if (rng() % 40 == 0) rig.set("gate/mode", bl::Value(static_cast<float>(rng() % 3)));
    rig.render(chunk);
    r.follow(rig.synth);
  }
  r.out = rig.out;
  return r;
}

// An empty vector (a delay without its ring) may have no data to compare.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
}  // namespace

TEST(OrvatSynthLanes, TheLanesRenderThePerVoiceBits)
{
  const Rendered reference = render(nullptr);
  if (kSeconds >= 10.0)
  {
    EXPECT_GT(reference.sleeps, 0);
    EXPECT_GT(reference.wakes, 0);
  }
  std::vector<VoiceLanes::InstructionSet> sets{VoiceLanes::InstructionSet::sse2};
  if (VoiceLanes::processorHasAVX2()) sets.push_back(VoiceLanes::InstructionSet::avx2);
  for (VoiceLanes::InstructionSet set : sets)
  {
    const Rendered lanes = render(VoiceLanes::make(set));
    EXPECT_EQ(lanes.sleeps, reference.sleeps);
    for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
      EXPECT_TRUE(sameBits(lanes.out[c], reference.out[c]))
          << "output " << c << " with " << (set == VoiceLanes::InstructionSet::avx2 ? "AVX2" : "SSE2");
  }
}

// At 192 kHz, the filter at its lowest cutoffs (20 Hz, and below through a
// cord) at the highest resonance, and the sequencer synced to a host that
// stops, plays and jumps while notes come and go: the lanes give the
// per-voice bits.
TEST(OrvatSynthLanes, LowestCutoffsAndHostJumpsGiveThePerVoiceBits)
{
  const auto renderWith = [](std::unique_ptr<VoiceLanes> lanes) {
    SynthRig rig(192000.0);
    rig.synth.engine().useLanes(std::move(lanes));
    rig.set("input/voices", bl::Value(8));
    rig.set("patcher_matrix", cords());
    rig.set("filter/cutoff", bl::Value(20.0f));
    rig.set("filter/q", bl::Value(1.0f));
    rig.set("seq/host", bl::Value(1.0f));
    std::mt19937 rng(3);
    for (int i = 0; i < 16; ++i)
      rig.set(("seq/pulse" + std::to_string(i)).c_str(), bl::Value(static_cast<float>(rng() % 2)));
    const std::size_t chunk = SynthRig::kMaxBlock;
    const std::size_t chunks = rig.seconds(kSeconds >= 10.0 ? 0.8 : 0.1) / chunk;
    double beats = 0.0;
    bool playing = true;
    for (std::size_t c = 0; c < chunks; ++c)
    {
      if (rng() % 3 == 0) rig.noteOn(40 + static_cast<int>(rng() % 40), 0.8f, static_cast<int>(rng() % chunk));
      if (rng() % 4 == 0) rig.noteOff(40 + static_cast<int>(rng() % 40), static_cast<int>(rng() % chunk));
      if (rng() % 25 == 0) playing = !playing;
      if (rng() % 15 == 0) beats = static_cast<double>(rng() % 64) / 4.0 + static_cast<double>(rng() % 3) / 8.0;
      rig.context.updateTime(beats, 120.0, playing);
      rig.render(chunk);
      if (playing) beats += static_cast<double>(chunk) * 2.0 / 192000.0;
    }
    return rig.out;
  };
  const auto reference = renderWith(nullptr);
  float loudest = 0.0f;
  for (const float x : reference[0]) loudest = std::max(loudest, std::fabs(x));
  EXPECT_GT(loudest, 0.01f);
  std::vector<VoiceLanes::InstructionSet> sets{VoiceLanes::InstructionSet::sse2};
  if (VoiceLanes::processorHasAVX2()) sets.push_back(VoiceLanes::InstructionSet::avx2);
  for (VoiceLanes::InstructionSet set : sets)
  {
    const auto lanes = renderWith(VoiceLanes::make(set));
    for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
      EXPECT_TRUE(sameBits(lanes[c], reference[c]))
          << "output " << c << " with " << (set == VoiceLanes::InstructionSet::avx2 ? "AVX2" : "SSE2");
  }
}

namespace
{
// What the stored hashes cover, one scenario a row; each runs on every path.
enum class Scenario
{
  kHeldNotes,       // the default patch, eight notes held
  kEveryCord,       // every cord joined, random amounts, notes coming and going
  kStealSleepWake,  // more keys than voices, silence until they sleep, notes again
  kSequencer,       // the sequencer stopped, then running, then stopped
  kReverbSend,      // the reverb send switched on and off under notes
  kParameterLFOs,   // per-parameter LFOs switched on and off
};

// FNV-1a over the bytes of floats.
struct Hash
{
  std::uint64_t h{14695981039346656037ull};
  void add(const float* x, std::size_t n)
  {
    const auto* bytes = reinterpret_cast<const unsigned char*>(x);
    for (std::size_t i = 0; i < n * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  }
};

struct HashedRun : SleepsAndWakes
{
  std::uint64_t hash{0};
};

// The four outputs and every voice's meters after each chunk, the editor
// shown so that the meters are written.
HashedRun renderHash(Scenario scenario, std::unique_ptr<VoiceLanes> lanes)
{
  SynthRig rig;
  rig.synth.engine().useLanes(std::move(lanes));
  rig.synth.viewVisible = true;
  rig.set("input/voices", bl::Value(8));
  std::mt19937 rng(11);
  const auto uniform = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng() % 10000) / 10000.0f;
  };
  if (scenario == Scenario::kEveryCord)
  {
    rig.set("patcher_matrix", everyCord());
    for (const orvat::PatcherAmountParam& a : orvat::kPatcherAmountParams) rig.set(a.path, bl::Value(uniform(-1, 1)));
  }
  if (scenario == Scenario::kStealSleepWake) rig.set("patcher_matrix", cords());
  if (scenario == Scenario::kSequencer)
  {
    for (int i = 0; i < 16; ++i)
    {
      rig.set(("seq/value" + std::to_string(i)).c_str(), bl::Value(uniform(-1, 1)));
      rig.set(("seq/pulse" + std::to_string(i)).c_str(), bl::Value(static_cast<float>(rng() % 2)));
    }
    rig.set("patcher_matrix", cords());
  }
  const std::size_t chunk = 1536;
  // Under the sanitizers a fifth of the length: the paths are compared with
  // each other, not with the stored hashes, and no voice sleeps.
  const double seconds = (scenario == Scenario::kStealSleepWake ? 4.5 : 1.5) * (kSeconds >= 10.0 ? 1.0 : 0.2);
  const std::size_t chunks = rig.seconds(seconds) / chunk;
  std::vector<int> held;
  Hash hash;
  HashedRun run;
  for (std::size_t c = 0; c < chunks; ++c)
  {
    const double t = static_cast<double>(c) / static_cast<double>(chunks);
    const bool playing = scenario != Scenario::kStealSleepWake || t < 0.2 || t > 0.85;
    if (scenario == Scenario::kHeldNotes && c == 0)
      for (int n = 0; n < 8; ++n) rig.noteOn(48 + 3 * n, 0.8f);
    if (scenario != Scenario::kHeldNotes)
    {
      if (playing && rng() % 3 == 0)
      {
        const int key = 40 + static_cast<int>(rng() % 40);
        rig.noteOn(key, uniform(0.2f, 1.0f), static_cast<int>(rng() % 512));
        held.push_back(key);
      }
      if (!held.empty() && (!playing || rng() % 4 == 0))
      {
        rig.noteOff(held.front(), static_cast<int>(rng() % 512));
        held.erase(held.begin());
      }
    }
    if (scenario == Scenario::kSequencer && c % 15 == 0)
      rig.set("seq/rate", bl::Value(c % 30 == 0 ? uniform(1.0f, 8.0f) : 0.0f));
    if (scenario == Scenario::kReverbSend && c % 8 == 0)
    {
      rig.set("out/reverb", bl::Value(c % 16 == 0 ? uniform(0.2f, 1.0f) : 0.0f));
      rig.set("out/reverb_size", bl::Value(uniform(0.0f, 1.0f)));
    }
    if (scenario == Scenario::kParameterLFOs && c % 6 == 0)
      for (int i = 0; i < 6; ++i)
      {
        const auto& p = orvat::kModulatableParams[rng() % orvat::kModulatableParams.size()];
        const std::string base = p.path;
        rig.set((base + "/lfo/amount").c_str(), bl::Value(rng() % 3 == 0 ? 0.0f : uniform(-1, 1)));
        rig.set((base + "/lfo/shape").c_str(), bl::Value(static_cast<float>(rng() % 5)));
        rig.set((base + "/lfo/rate").c_str(), bl::Value(uniform(0.1f, 20.0f)));
      }
    rig.clearOutput();
    rig.render(chunk);
    for (const auto& o : rig.out) hash.add(o.data(), o.size());
    for (const auto& v : rig.synth.engine().voices())
    {
      hash.add(v.meterMin.data(), v.meterMin.size());
      hash.add(v.meterMax.data(), v.meterMax.size());
    }
    run.follow(rig.synth);
  }
  run.hash = hash.h;
  return run;
}
}  // namespace

// Bits that work on speed must keep. When a change is meant to alter the
// sound, print the new hashes with
//   ORVAT_PRINT_HASHES=1 orvat_synth_tests --gtest_filter='*StoredHashes*'
// and paste them into the table.
TEST(OrvatSynthLanes, EveryPathRendersTheStoredHashes)
{
  struct Case
  {
    Scenario scenario;
    const char* name;
    std::uint64_t hash;
  };
  const Case kCases[] = {
      {Scenario::kHeldNotes, "held notes", 0x13d1092f8b16e4adull},
      {Scenario::kEveryCord, "every cord", 0x2e5bf8cc0fe3ba37ull},
      {Scenario::kStealSleepWake, "steal, sleep, wake", 0xd0e7aa75bff6edcbull},
      {Scenario::kSequencer, "sequencer", 0x572f74530ffbf812ull},
      {Scenario::kReverbSend, "reverb send", 0x06d15d5a0908c04eull},
      {Scenario::kParameterLFOs, "parameter LFOs", 0x764e681fbd532122ull},
  };
  const bool print = std::getenv("ORVAT_PRINT_HASHES") != nullptr;
  for (const Case& c : kCases)
  {
    const HashedRun reference = renderHash(c.scenario, nullptr);
    const bool fullLength = kSeconds >= 10.0;
    if (fullLength && print)
    {
      std::printf("%s: 0x%016llxull\n", c.name, static_cast<unsigned long long>(reference.hash));
    }
    else if (fullLength)
    {
      EXPECT_EQ(reference.hash, c.hash) << c.name << " per voice";
    }
    if (c.scenario == Scenario::kStealSleepWake && fullLength)
    {
      EXPECT_GT(reference.sleeps, 0);
      EXPECT_GT(reference.wakes, 0);
    }
    EXPECT_EQ(renderHash(c.scenario, VoiceLanes::make(VoiceLanes::InstructionSet::sse2)).hash, reference.hash)
        << c.name << " SSE2";
    if (VoiceLanes::processorHasAVX2())
    {
      EXPECT_EQ(renderHash(c.scenario, VoiceLanes::make(VoiceLanes::InstructionSet::avx2)).hash, reference.hash)
          << c.name << " AVX2";
    }
  }
}

namespace
{
// Whether two modules hold the same bits, their rings by their contents and
// their pointers not at all (each synth has its own buffers).
template <typename Module>
bool sameState(const Module& a, const Module& b)
{
  return orvat::sameModuleBits<true>(a, b);
}

// A rig on each path: per voice first, every shortcut off (the reference),
// then the SSE2 lanes and, where the processor has them, the AVX2 lanes.
std::vector<std::unique_ptr<SynthRig>> rigsOnEveryPath(bool rateSet = true)
{
  std::vector<std::unique_ptr<SynthRig>> rigs;
  for (int path = 0; path < (VoiceLanes::processorHasAVX2() ? 3 : 2); ++path)
  {
    rigs.push_back(std::make_unique<SynthRig>(48000.0, testsupport::noMTSLibrary(), rateSet, rateSet));
    rigs.back()->synth.engine().useLanes(
        path == 0 ? nullptr
                  : VoiceLanes::make(path == 1 ? VoiceLanes::InstructionSet::sse2 : VoiceLanes::InstructionSet::avx2));
    rigs.back()->synth.engine().setSkipUnchanged(path != 0);
  }
  return rigs;
}

// The first module of any voice whose state differs between the two synths,
// empty when none does. Both first take their voices' state from the lanes.
std::string firstDifferentModule(orvat::OrvatSynth& a, orvat::OrvatSynth& b)
{
  a.engine().takeBackAll();
  b.engine().takeBackAll();
  for (std::size_t v = 0; v < a.engine().voices().size(); ++v)
  {
    auto& x = a.engine().voices()[v];
    auto& y = b.engine().voices()[v];
    const std::string voice = " of voice " + std::to_string(v);
    if (!sameState(x.sequencer, y.sequencer)) return "sequencer" + voice;
    if (!sameState(x.lfo, y.lfo)) return "LFO" + voice;
    if (!sameState(x.env1, y.env1)) return "envelope 1" + voice;
    if (!sameState(x.env2, y.env2)) return "envelope 2" + voice;
    if (!sameState(x.oscillator, y.oscillator)) return "oscillator" + voice;
    if (!sameState(x.gate, y.gate)) return "gate" + voice;
    if (!sameState(x.delay, y.delay)) return "delay" + voice;
    if (!sameState(x.filter, y.filter)) return "filter" + voice;
  }
  return {};
}

// The lanes' outputs and module states against the per-voice rig's (the
// first), bit for bit.
void expectEveryPathAsPerVoice(const std::vector<std::unique_ptr<SynthRig>>& rigs, const std::string& name)
{
  for (std::size_t p = 1; p < rigs.size(); ++p)
  {
    const char* path = p == 1 ? ", SSE2" : ", AVX2";
    for (std::size_t o = 0; o < SynthRig::kOutputs; ++o)
      EXPECT_TRUE(sameBits(rigs[p]->out[o], rigs[0]->out[o])) << name << ", output " << o << path;
    EXPECT_EQ(firstDifferentModule(rigs[p]->synth, rigs[0]->synth), "") << name << path;
  }
}

void notesOn(SynthRig& rig, std::initializer_list<int> keys)
{
  for (int key : keys) rig.noteOn(key, 0.7f, 100);
}
}  // namespace

namespace
{
struct Step
{
  const char* name;
  void (*act)(SynthRig&);
  int awake;  // voices awake after the step; -1: not checked
  double seconds = 0.1;
};

void allSoundOff(SynthRig& rig)
{
  bl::Event e;
  e.type = bl::Event::kController;
  e.key = 120;
  e.channel = 1;
  rig.event(e);
}

void heldNotes(SynthRig& rig)
{
  notesOn(rig, {48, 55, 62});
}
}  // namespace

// The lanes keep the voices' state between blocks: every event that moves it
// (a voice starting or stopping to run, a stage changing between the lanes
// and a voice's own modules, a clear, a reset, a new sample rate, new lanes)
// must leave the same output bits as the per-voice path, and the same state
// once taken back at the end of the sequence. A clear makes the paths' states
// equal again, so each event that clears has a sequence of its own.
TEST(OrvatSynthLanes, StateHeldInTheLanesSurvivesEveryEvent)
{
  struct Sequence
  {
    const char* name;
    std::vector<Step> steps;
  };
  const Sequence kSequences[] = {
      {"waking and stage switches",
       {
           {"eight notes",
            [](SynthRig& r) {
              notesOn(r, {48, 51, 54, 57, 60, 63, 66, 69});
            },
            8},
           {"seven notes end and their voices sleep",
            [](SynthRig& r) {
              for (int key : {51, 54, 57, 60, 63, 66, 69}) r.noteOff(key, 30);
            },
            1, 2.0},
           {"a second voice wakes", [](SynthRig& r) { notesOn(r, {72}); }, 2},
           {"a third voice wakes", [](SynthRig& r) { notesOn(r, {75}); }, 3},
           {"the gate's mode and decay change",
            [](SynthRig& r) {
              r.set("gate/mode", bl::Value(2.0f));
              r.set("gate/decay", bl::Value(0.3f));
            },
            3},
           {"two notes end",
            [](SynthRig& r) {
              r.noteOff(72, 200);
              r.noteOff(75, 300);
            },
            1, 2.0},
       }},
      {"a clear",
       {
           {"notes", heldNotes, 3},
           {"All Sound Off clears the voices mid-release",
            [](SynthRig& r) {
              // A release long enough that only the clear ends it.
              r.set("env1/release", bl::Value(20.0f));
              r.set("env2/release", bl::Value(20.0f));
              allSoundOff(r);
            },
            -1},
           {"notes again", heldNotes, 3},
       }},
      {"a change of voices",
       {
           {"notes", heldNotes, 3},
           {"two voices while the notes ring on",
            [](SynthRig& r) {
              r.set("env1/release", bl::Value(20.0f));
              r.set("input/voices", bl::Value(2));
            },
            -1},
           {"six voices and notes again",
            [](SynthRig& r) {
              r.set("input/voices", bl::Value(6));
              heldNotes(r);
            },
            -1},
       }},
      {"a host reset",
       {
           {"notes", heldNotes, 3},
           {"the reset", [](SynthRig& r) { r.synth.onHostReset(); }, -1},
       }},
      {"a new sample rate",
       {
           {"notes", heldNotes, 3},
           {"the rate set again",
            [](SynthRig& r) {
              r.synth.setSampleRate(r.sampleRate);
              r.synth.engine().setRingVectors(12);
            },
            -1},
       }},
      {"new lanes",
       {
           {"notes", heldNotes, 3},
           {"new lanes replace the old",
            [](SynthRig& r) {
              if (const VoiceLanes* lanes = r.synth.engine().lanes())
                r.synth.engine().useLanes(VoiceLanes::make(lanes->instructionSet()));
            },
            3},
       }},
  };

  // Under the sanitizers a fifth of the length: the voices may not sleep.
  const bool fullLength = kSeconds >= 10.0;
  for (const Sequence& sequence : kSequences)
  {
    const std::vector<std::unique_ptr<SynthRig>> rigs = rigsOnEveryPath();
    for (const auto& each : rigs)
    {
      SynthRig& rig = *each;
      rig.synth.viewVisible = true;
      rig.set("input/voices", bl::Value(8));
      rig.set("patcher_matrix", cords());
      rig.set("env1/release", bl::Value(0.01f));
      rig.set("env2/release", bl::Value(0.01f));
      rig.synth.engine().setRingVectors(12);
      rig.render(rig.seconds(0.05));
    }
    for (const Step& step : sequence.steps)
    {
      for (auto& rig : rigs)
      {
        step.act(*rig);
        rig->clearOutput();
        rig->render(rig->seconds(step.seconds * (fullLength ? 1.0 : 0.2)));
      }
      const SynthRig& reference = *rigs[0];
      int awake = 0;
      for (const auto& voice : reference.synth.engine().voices()) awake += voice.awake ? 1 : 0;
      if (step.awake >= 0 && fullLength)
      {
        EXPECT_EQ(awake, step.awake) << sequence.name << ": " << step.name;
      }
      for (std::size_t p = 1; p < rigs.size(); ++p)
        for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
          EXPECT_TRUE(sameBits(rigs[p]->out[c], reference.out[c]))
              << sequence.name << ": " << step.name << ", output " << c << (p == 1 ? ", SSE2" : ", AVX2");
    }
    for (std::size_t p = 1; p < rigs.size(); ++p)
      EXPECT_EQ(firstDifferentModule(rigs[p]->synth, rigs[0]->synth), "")
          << sequence.name << (p == 1 ? ", SSE2" : ", AVX2");
  }
}

namespace
{
// One value set in the middle of held notes; each is followed by a stretch
// of rendering.
struct Change
{
  const char* path;
  float value;
};

struct RowCase
{
  const char* name;
  bool everyCord;
  std::vector<Change> changes;
};

std::array<std::vector<float>, SynthRig::kOutputs> renderChanges(const RowCase& c, std::unique_ptr<VoiceLanes> lanes)
{
  SynthRig rig;
  rig.synth.engine().useLanes(std::move(lanes));
  rig.set("input/voices", bl::Value(8));
  if (c.everyCord)
  {
    rig.set("patcher_matrix", everyCord());
    for (const orvat::PatcherAmountParam& a : orvat::kPatcherAmountParams) rig.set(a.path, bl::Value(0.0f));
  }
  else
  {
    rig.set("patcher_matrix", cords());
  }
  rig.set("lfo/freq", bl::Value(5.0f));
  notesOn(rig, {45, 52, 57, 64, 69});
  const double stretch = kSeconds >= 10.0 ? 0.12 : 0.03;
  rig.render(rig.seconds(stretch));
  for (const Change& change : c.changes)
  {
    rig.set(change.path, bl::Value(change.value));
    rig.render(rig.seconds(stretch));
  }
  return rig.out;
}
}  // namespace

// Rows constant block after block, then moving, then constant again, within
// held notes: the lanes leave a constant row alone while it stays and must
// take every change, also back to the bits it had before. The amounts' rows
// are also constant at -0 where a negative sum meets an amount of 0.
TEST(OrvatSynthLanes, RowsConstantThenMovingThenConstantAgainGiveThePerVoiceBits)
{
  const RowCase kCases[] = {
      {"cord amounts moved and back",
       true,
       {{"osc/pitch_exp_p", 0.3f},
        {"filter/cutoff_p", -0.5f},
        {"osc/pitch_exp_p", 0.0f},
        {"filter/cutoff_p", 0.0f},
        {"osc/pitch_exp_p", 0.3f}}},
      {"LFO level from 0 and back",
       false,
       {{"lfo/level", 0.0f}, {"lfo/level", 0.8f}, {"lfo/level", 0.0f}, {"lfo/level", 0.8f}}},
      {"parameter LFO from 0 and back",
       false,
       {{"osc/timbre/lfo/amount", 0.6f}, {"osc/timbre/lfo/amount", 0.0f}, {"osc/timbre/lfo/amount", 0.6f}}},
  };
  std::vector<VoiceLanes::InstructionSet> sets{VoiceLanes::InstructionSet::sse2};
  if (VoiceLanes::processorHasAVX2()) sets.push_back(VoiceLanes::InstructionSet::avx2);
  for (const RowCase& c : kCases)
  {
    const auto reference = renderChanges(c, nullptr);
    for (VoiceLanes::InstructionSet set : sets)
    {
      const auto lanes = renderChanges(c, VoiceLanes::make(set));
      for (std::size_t o = 0; o < SynthRig::kOutputs; ++o)
        EXPECT_TRUE(sameBits(lanes[o], reference[o]))
            << c.name << ", output " << o << " with " << (set == VoiceLanes::InstructionSet::avx2 ? "AVX2" : "SSE2");
    }
  }
}

namespace
{
// Every cord joined with random amounts, notes coming and going and the
// envelopes' settings moving, with the editor shown in the chunks that
// `shown` picks: the four outputs.
std::array<std::vector<float>, SynthRig::kOutputs> renderWithEditor(bool (*shown)(std::size_t chunk),
                                                                    std::unique_ptr<VoiceLanes> lanes)
{
  SynthRig rig;
  rig.synth.engine().useLanes(std::move(lanes));
  rig.set("input/voices", bl::Value(8));
  std::mt19937 rng(23);
  const auto uniform = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng() % 10000) / 10000.0f;
  };
  rig.set("patcher_matrix", everyCord());
  for (const orvat::PatcherAmountParam& a : orvat::kPatcherAmountParams)
    rig.set(a.path, bl::Value(uniform(-0.3f, 0.3f)));
  constexpr const char* kEnvelopeTimes[] = {"env1/attack", "env1/decay", "env1/release", "env1/delay",
                                            "env2/attack", "env2/decay", "env2/release", "env2/delay"};
  const std::size_t chunk = 768;
  const std::size_t chunks = rig.seconds(kSeconds >= 10.0 ? 1.5 : 0.3) / chunk;
  std::vector<int> held;
  for (std::size_t c = 0; c < chunks; ++c)
  {
    rig.synth.viewVisible = shown(c);
    if (rng() % 2 == 0)
    {
      const int key = 40 + static_cast<int>(rng() % 40);
      rig.noteOn(key, uniform(0.2f, 1.0f), static_cast<int>(rng() % 512));
      held.push_back(key);
    }
    if (!held.empty() && rng() % 3 == 0)
    {
      rig.noteOff(held.front(), static_cast<int>(rng() % 512));
      held.erase(held.begin());
    }
    rig.set(kEnvelopeTimes[rng() % 8], bl::Value(uniform(0.001f, 0.2f)));
    rig.set(rng() % 2 ? "env1/sustain" : "env2/sustain", bl::Value(uniform(0.0f, 1.0f)));
    rig.set(rng() % 2 ? "env1/repeat" : "env2/repeat", bl::Value(rng() % 3 == 0 ? uniform(0.5f, 30.0f) : 0.0f));
    rig.render(chunk);
  }
  return rig.out;
}
}  // namespace

// The editor only reads: with it shown throughout, or now and then, every
// path renders the bits it renders with the editor hidden (the envelopes'
// settings, for one, are formed whole only for the meters).
TEST(OrvatSynthLanes, TheEditorShownChangesNoOutputBit)
{
  struct Path
  {
    const char* name;
    std::unique_ptr<VoiceLanes> (*lanes)();
  };
  std::vector<Path> paths{{"per voice", [] { return std::unique_ptr<VoiceLanes>(); }},
                          {"SSE2", [] { return VoiceLanes::make(VoiceLanes::InstructionSet::sse2); }}};
  if (VoiceLanes::processorHasAVX2())
    paths.push_back({"AVX2", [] { return VoiceLanes::make(VoiceLanes::InstructionSet::avx2); }});
  const auto hidden = renderWithEditor([](std::size_t) { return false; }, nullptr);
  for (const Path& path : paths)
  {
    const auto always = renderWithEditor([](std::size_t) { return true; }, path.lanes());
    const auto sometimes = renderWithEditor([](std::size_t c) { return c % 3 == 1; }, path.lanes());
    for (std::size_t o = 0; o < SynthRig::kOutputs; ++o)
    {
      EXPECT_TRUE(sameBits(always[o], hidden[o])) << path.name << ", shown throughout, output " << o;
      EXPECT_TRUE(sameBits(sometimes[o], hidden[o])) << path.name << ", shown now and then, output " << o;
    }
  }
}

namespace
{
// The rig's cords with these joined as well.
void joinCords(SynthRig& rig, std::initializer_list<std::pair<orvat::PatchSource, orvat::PatchDestination>> cords)
{
  bl::PatcherMatrixRows rows = testsupport::cordsOf(rig);
  for (const auto& [source, destination] : cords) bl::setCord(rows, source, destination);
  rig.set("patcher_matrix", bl::patcherMatrixValue(rows));
}

// The default cords, with the LFO on the cutoff, the pan and envelope 1's
// sustain, the mod wheel on the other pan axis, the LFO's frequency and
// envelope 2's trigger, and envelope 2 on the output gain: sources that can
// move while a voice sleeps. The pitch on the output gain makes each sleeping
// voice's share of the block's sums count.
bl::PatcherMatrixRows sleepCords(bool extraCord = false, bool sequencerCord = false, bool lfoCords = true)
{
  using namespace orvat;
  struct Cord
  {
    PatchSource source;
    PatchDestination destination;
  };
  constexpr Cord kCords[] = {
      {kPitchSource, kOscPitchExpDest}, {kGateSource, kEnv1TriggerDest},  {kGateSource, kEnv2TriggerDest},
      {kEnv1Source, kGateLevelDest},    {kLFO1Source, kFilterCutoffDest}, {kLFO2Source, kOutPanXDest},
      {kModSource, kOutPanYDest},       {kEnv2Source, kOutGainDest},      {kPitchSource, kOutGainDest},
      {kModSource, kLFOFreqDest},       {kModSource, kEnv2TriggerDest},   {kLFO2Source, kEnv1SustainDest}};
  bl::PatcherMatrixRows rows{};
  for (const Cord& c : kCords)
    if (lfoCords || (c.source != kLFO1Source && c.source != kLFO2Source)) bl::setCord(rows, c.source, c.destination);
  if (extraCord) bl::setCord(rows, kPitchSource, kFilterCutoff2Dest);
  if (sequencerCord) bl::setCord(rows, kSeqValue1Source, kOutPanXDest);
  return rows;
}

void controller(SynthRig& rig, int number, float value)
{
  bl::Event e;
  e.type = bl::Event::kController;
  e.key = static_cast<std::uint16_t>(number);
  e.channel = 1;
  e.value1 = value;
  rig.event(e);
}

void nothing(SynthRig&) {}

struct RestingCase
{
  const char* name;
  void (*before)(SynthRig&);  // before the first notes
  void (*asleep)(SynthRig&);  // once the voices rest
  void (*waking)(SynthRig&);  // with the notes that wake them
  // Whether, with no cord from the LFO, the voices are dormant before the
  // change: not with an envelope held in its release or the LFO's cords
  // joined again.
  bool dormantBefore{true};
};
const RestingCase kRestingCases[] = {
    {"a long rest", nothing, nothing, nothing},
    {"a modulated value moves", nothing, [](SynthRig& r) { r.set("out/pan_x", bl::Value(0.5f)); }, nothing},
    // The front/rear pan's smoother glides on for vectors after its row
    // stands: the chain does not rest before it settles.
    {"the front/rear pan moves alone", nothing, [](SynthRig& r) { r.set("out/pan_y", bl::Value(-0.6f)); }, nothing},
    {"a cord amount moves", nothing, [](SynthRig& r) { r.set("filter/cutoff_p", bl::Value(3.0f)); }, nothing},
    {"a plain value changes", nothing, [](SynthRig& r) { r.set("out/positions", bl::Value(2.0f)); }, nothing},
    // On a circle of eight the first voice stands at the front, the third at
    // the right: their places move from the centre along one axis, each of
    // its pans' smoothers gliding on alone while the other stands settled.
    {"a voice's place moves along one axis", nothing, [](SynthRig& r) { r.set("out/positions", bl::Value(1.0f)); },
     nothing},
    {"the mod wheel moves a joined source", nothing, [](SynthRig& r) { controller(r, 1, 0.8f); }, nothing},
    // In MIDI the X and Y sources follow the two controllers after the mod
    // wheel.
    {"the X controller moves a joined source",
     [](SynthRig& r) {
       joinCords(r, {{orvat::kXSource, orvat::kOutPanXDest}});
       r.set("out/pan_x_p", bl::Value(0.5f));
     },
     [](SynthRig& r) { controller(r, 2, 0.8f); }, nothing},
    {"the Y controller moves a joined source",
     [](SynthRig& r) {
       joinCords(r, {{orvat::kYSource, orvat::kOutPanXDest}});
       r.set("out/pan_x_p", bl::Value(0.5f));
     },
     [](SynthRig& r) { controller(r, 3, 0.8f); }, nothing},
    {"the pitch wheel moves a joined source", nothing,
     [](SynthRig& r) {
       bl::Event e;
       e.type = bl::Event::kPitchWheel;
       e.channel = 1;
       e.value1 = 0.5f;
       r.event(e);
     },
     nothing},
    {"a cord is added", nothing, [](SynthRig& r) { r.set("patcher_matrix", bl::patcherMatrixValue(sleepCords(true))); },
     nothing},
    {"the editor is shown for a while", nothing, [](SynthRig& r) { r.synth.viewVisible = true; },
     [](SynthRig& r) { r.synth.viewVisible = false; }},
    {"the free-running LFO is raised as the voices wake", nothing, nothing,
     [](SynthRig& r) { r.set("lfo/level", bl::Value(1.0f)); }},
    {"the LFO is raised while they sleep", nothing, [](SynthRig& r) { r.set("lfo/level", bl::Value(0.3f)); }, nothing},
    {"All Notes Off ends an endless release", [](SynthRig& r) { r.set("env2/release", bl::Value(60.01f)); },
     [](SynthRig& r) { controller(r, 123, 0.0f); }, nothing, false},
    {"a note shorter than a vector", nothing,
     [](SynthRig& r) {
       r.noteOn(70, 0.9f, 10);
       r.noteOff(70, 20);
     },
     nothing},
    {"a new sample rate", nothing,
     [](SynthRig& r) {
       r.synth.setSampleRate(44100.0);
       r.synth.engine().setRingVectors(12);
     },
     nothing},
    {"a new tuning moves a stopped sequencer's quantized step",
     [](SynthRig& r) {
       r.set("patcher_matrix", bl::patcherMatrixValue(sleepCords(false, true)));
       r.set("out/pan_x_p", bl::Value(0.5f));
       r.set("seq/quantize", bl::Value(1.0f));
       for (const char* step : {"seq/value0", "seq/value1", "seq/value2", "seq/value3"}) r.set(step, bl::Value(0.37f));
     },
     [](SynthRig& r) {
       bl::Scale wide;
       wide.loadScaleFromString("! wide\n5000 cents a step\n1\n5000.0\n", "");
       r.synth.setTuning(wide);
     },
     nothing, false},
    {"a choke", nothing,
     [](SynthRig& r) {
       bl::Event e = SynthRig::note(bl::Event::kNoteChoke, bl::Event::kAnyKey, 0.0f, 40, 1);
       r.event(e);
     },
     nothing},
};
}  // namespace

// A sleeping voice whose chain rests skips it in the lanes; one whose LFO
// no cord reads as well is dormant and skips the whole vector. Whatever moves
// while it sleeps (a value, an amount, a joined source, the cords, the
// editor, an ending) or as it wakes, the lanes give the bits of the voices on
// their own, which never skip, and leave the same state, smoothers included.
class OrvatSynthLanesResting : public testing::TestWithParam<std::tuple<RestingCase, bool>>
{};

TEST_P(OrvatSynthLanesResting, ARestingChainWakesWithThePerVoiceBits)
{
  const RestingCase& c = std::get<0>(GetParam());
  const bool dormant = std::get<1>(GetParam());
  std::vector<std::unique_ptr<SynthRig>> rigs = rigsOnEveryPath();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // There the reference and the fastest lanes only: each case renders
  // 1.5 s on every path, some 5 s a path under the sanitizers.
  rigs.erase(rigs.begin() + 1, rigs.end() - 1);
#endif
  for (const auto& each : rigs)
  {
    SynthRig& rig = *each;
    rig.set("input/voices", bl::Value(8));
    rig.set("patcher_matrix", bl::patcherMatrixValue(sleepCords(false, false, !dormant)));
    rig.set("lfo/freq", bl::Value(2.5f));
    rig.set("out/gain_p", bl::Value(0.1f));
    rig.set("env1/sustain_p", bl::Value(0.5f));
    rig.set("env1/release", bl::Value(0.01f));
    rig.set("env2/release", bl::Value(0.01f));
    // The gate's vactrol shuts within 40 ms of the release's end.
    rig.set("gate/decay", bl::Value(0.0f));
    rig.synth.engine().setRingVectors(12);
    c.before(rig);
    rig.render(rig.seconds(0.05));
    rig.clearOutput();
    notesOn(rig, {48, 55, 62});
    rig.render(rig.seconds(0.1));
    for (int key : {48, 55, 62}) rig.noteOff(key, 10);
    rig.render(rig.seconds(1.0));
  }
  // Every voice rests (or is dormant) before the change, on every path but
  // the voices' own, which never skip.
  for (std::size_t p = 0; p < rigs.size(); ++p)
  {
    for (std::size_t v = 0; v < rigs[p]->synth.engine().voices().size(); ++v)
    {
      const orvat::VoiceDSP& voice = rigs[p]->synth.engine().voices()[v];
      ASSERT_TRUE(voice.shortcuts.restedChain()) << c.name << ", voice " << v;
      if (dormant && c.dormantBefore && p > 0)
      {
        ASSERT_TRUE(voice.shortcuts.dormant()) << c.name << ", voice " << v;
      }
    }
  }
  for (auto& rig : rigs)
  {
    c.asleep(*rig);
    rig->render(rig->seconds(0.3));
    c.waking(*rig);
    notesOn(*rig, {50, 57});
    rig->render(rig->seconds(0.1));
  }
  const orvat::OrvatSynth& reference = rigs[0]->synth;
  for (std::size_t p = 1; p < rigs.size(); ++p)
  {
    const bool sse2 = rigs[p]->synth.engine().lanes()->instructionSet() == VoiceLanes::InstructionSet::sse2;
    const std::string path = sse2 ? ", SSE2" : ", AVX2";
    for (std::size_t ch = 0; ch < SynthRig::kOutputs; ++ch)
      EXPECT_TRUE(sameBits(rigs[p]->out[ch], rigs[0]->out[ch])) << c.name << ", output " << ch << path;
    for (std::size_t v = 0; v < reference.engine().voices().size(); ++v)
      for (std::size_t s = 0; s < orvat::VoiceDSP::kSmoothers; ++s)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(rigs[p]->synth.engine().voices()[v].smoothers[s].state),
                  std::bit_cast<std::uint32_t>(reference.engine().voices()[v].smoothers[s].state))
            << c.name << ", voice " << v << ", smoother " << s << path;
    EXPECT_EQ(firstDifferentModule(rigs[p]->synth, rigs[0]->synth), "") << c.name << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvatSynthLanesResting,
                         testing::Combine(testing::ValuesIn(kRestingCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<RestingCase, bool>>& info) {
                           // Each word of the case's name capitalized, without spaces.
                           std::string name;
                           bool wordStart = true;
                           for (const char* p = std::get<0>(info.param).name; *p; ++p)
                           {
                             const auto c = static_cast<unsigned char>(*p);
                             if (std::isalnum(c)) name += static_cast<char>(wordStart ? std::toupper(c) : c);
                             wordStart = c == ' ';
                           }
                           return name + (std::get<1>(info.param) ? "Dormant" : "");
                         });

// The lanes run the gate, the delay and the filter in one loop only where the
// same voices run all three and more of them than run on their own modules;
// otherwise the three stages run one by one. Every case gives the per-voice
// bits.
TEST(OrvatSynthLanes, TheChainFallsBackToStagesOneByOne)
{
  struct Case
  {
    const char* name;
    int notes;
  };
  const Case kCases[] = {
      {"one voice, on its own modules", 1},
      {"two voices, on their own modules with SSE2", 2},
      {"three voices in the lanes", 3},
      {"eight voices in the lanes", 8},
  };
  for (const Case& c : kCases)
  {
    const std::vector<std::unique_ptr<SynthRig>> rigs = rigsOnEveryPath();
    for (const auto& each : rigs)
    {
      SynthRig& rig = *each;
      rig.set("input/voices", bl::Value(8));
      rig.set("patcher_matrix", cords());
      rig.render(rig.seconds(0.05));
      for (int n = 0; n < c.notes; ++n) rig.noteOn(48 + 5 * n, 0.8f, 10 * n);
      rig.clearOutput();
      rig.render(rig.seconds(kSeconds >= 10.0 ? 0.5 : 0.1));
    }
    expectEveryPathAsPerVoice(rigs, c.name);
  }
}

// A host that processes before it activates: no voice's delay has its ring
// yet, and no path may run one. The blocks are silence; the activation
// after them plays as usual.
TEST(OrvatSynthLanes, BlocksBeforeTheFirstRateAreSilenceOnEveryPath)
{
  const std::vector<std::unique_ptr<SynthRig>> rigs = rigsOnEveryPath(false);
  for (const auto& each : rigs)
  {
    SynthRig& rig = *each;
    rig.set("input/voices", bl::Value(8));
    for (int n = 0; n < 8; ++n) rig.noteOn(48 + 5 * n, 0.8f, 10 * n);
    rig.render(rig.seconds(0.05));
    for (const auto& o : rig.out) EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float x) { return x == 0.0f; }));
    rig.synth.setSampleRate(rig.sampleRate);
    rig.clearOutput();
    for (int n = 0; n < 8; ++n) rig.noteOn(48 + 5 * n, 0.8f, 10 * n);
    rig.render(rig.seconds(0.1));
  }
  expectEveryPathAsPerVoice(rigs, "after the activation");
  EXPECT_GT(*std::max_element(rigs[0]->out[0].begin(), rigs[0]->out[0].end()), 0.01f);
}

namespace
{
// What the plug-in glue does on a host's reset, and on an activation.
void hostReset(SynthRig& rig)
{
  rig.context.clear();
  rig.synth.onHostReset();
}

void activation(SynthRig& rig)
{
  rig.context.setSampleRate(rig.sampleRate);
  rig.synth.setSampleRate(rig.sampleRate);
  rig.context.clear();
}
}  // namespace

// A stopped sequencer a few steps on, corded to the pan and the pitch, with
// the editor hidden: a reset or an activation, even at the same rate, sends
// it back to its first step, and the lanes, which keep a stopped sequencer's
// last block, must see that as every path does.
TEST(OrvatSynthLanes, AStoppedSequencerStartsOverAfterAResetOnEveryPath)
{
  struct Case
  {
    const char* name;
    void (*clear)(SynthRig&);
  };
  const Case kCases[] = {{"a host reset", hostReset}, {"an activation at the same rate", activation}};
  const bool fullLength = kSeconds >= 10.0;
  for (const Case& c : kCases)
  {
    const std::vector<std::unique_ptr<SynthRig>> rigs = rigsOnEveryPath();
    for (const auto& each : rigs)
    {
      SynthRig& rig = *each;
      rig.set("input/voices", bl::Value(8));
      joinCords(rig,
                {{orvat::kSeqValue1Source, orvat::kOutPanXDest}, {orvat::kSeqValue1Source, orvat::kOscPitchExpDest}});
      rig.set("out/pan_x_p", bl::Value(1.0f));
      for (int i = 0; i < 16; ++i)
        rig.set(("seq/value" + std::to_string(i)).c_str(), bl::Value(0.05f + 0.1f * static_cast<float>(i % 4)));
      rig.set("seq/rate", bl::Value(8.0f));
      rig.render(rig.seconds(0.2));
      rig.set("seq/rate", bl::Value(0.0f));
      notesOn(rig, {48, 55});
      rig.render(rig.seconds(fullLength ? 0.3 : 0.1));
      c.clear(rig);
      notesOn(rig, {48, 55});
      rig.clearOutput();
      rig.render(rig.seconds(fullLength ? 0.3 : 0.1));
    }
    expectEveryPathAsPerVoice(rigs, c.name);
  }
}

// ------------------------------------------------------------- differential

namespace
{
// Seeded sequences of operations, run on the per-voice path with every
// shortcut off and on the SSE2 and (where the processor has it) AVX2 lanes
// with every shortcut on. After every 64-frame vector the four outputs and
// every voice's meters and waking state hold the same bits on every path;
// the voices' module states and smoothers do wherever a sequence takes the
// voices back from the lanes, and at its end. The operations are those of
// SynthOperations.h, every one of them drawn.
using testsupport::Action;
using testsupport::Drawable;
using testsupport::Drawables;
using testsupport::Op;
using testsupport::Transport;

class ActionDrawer : public testsupport::Draws
{
 public:
  // Each seed weighs the operations its own way and leaves some out, so that
  // some sequences come to rest long enough for the shortcuts to start.
  explicit ActionDrawer(std::uint32_t seed) : Draws(seed)
  {
    for (Weighted& w : weights_)
    {
      if (w.op != Op::kRender && w.op != Op::kNoteOn && chance(35)) w.weight = 0;
      w.weight *= 1 + below(3);
    }
    longRenders_ = 5 + below(30);
    for (std::size_t& f : favourites_) f = anyValue();
  }

  std::vector<Action> sequence(std::size_t length)
  {
    std::vector<Action> actions;
    for (std::size_t i = 0; i < length; ++i) actions.push_back(draw());
    actions.push_back(render(8));
    return actions;
  }

 private:
  Action render(int vectors)
  {
    Action a;
    a.op = Op::kRender;
    a.number = vectors;
    return a;
  }

  Action draw()
  {
    int total = 0;
    for (const Weighted& w : weights_) total += w.weight;
    int pick = below(total);
    Op op = Op::kRender;
    for (const Weighted& w : weights_)
    {
      if (pick < w.weight)
      {
        op = w.op;
        break;
      }
      pick -= w.weight;
    }
    Action a;
    a.op = op;
    // A few keys, so that offs, pressure and expressions meet held notes.
    a.key = 48 + below(12);
    a.channel = 1 + below(3);
    a.noteId = below(6);
    a.time = below(static_cast<int>(bl::kFramesPerVector));
    const Drawables& d = testsupport::drawables();
    switch (op)
    {
      case Op::kNoteOn:
      case Op::kNotePressure:
      case Op::kPitchWheel:
      case Op::kChannelPressure: a.value = uniform(0.0f, 1.0f); break;
      case Op::kPedal: a.value = chance(50) ? 1.0f : 0.0f; break;
      case Op::kController:
        // The mod wheel and the two controllers after it (the X and Y
        // sources outside MPE), one nobody follows, and the X and Y
        // controllers of MPE's member channels.
        a.number = chance(25) ? 73 + below(2) : 1 + below(4);
        a.value = uniform(0.0f, 1.0f);
        break;
      case Op::kNoteExpression:
        a.number = below(3);
        a.value = uniform(-1.0f, 1.0f);
        break;
      case Op::kLearnedController:
        a.path = orvat::kModulatableParams[static_cast<std::size_t>(below(orvat::kNumModulatableParams))].path;
        a.number = 20 + below(3);
        a.value = uniform(0.0f, 1.0f);
        break;
      case Op::kValue:
      {
        // A third from the seed's favourites, which then move again and
        // again, a third from the lists and switches, which the shortcuts
        // read as plain values; now and then the voices' places, which move
        // some voices along one axis alone (on a circle the first along y,
        // the third along x), so that one pan glides while the other stands.
        const int from = chance(10) ? 3 : below(3);
        const Drawable& p =
            from == 0   ? d.values[favourites_[static_cast<std::size_t>(below(static_cast<int>(favourites_.size())))]]
            : from == 1 ? d.switches[static_cast<std::size_t>(below(static_cast<int>(d.switches.size())))]
            : from == 2 ? d.values[anyValue()]
                        : testsupport::drawable(chance(75) ? "out/positions" : "out/positions_scale");
        a.path = p.path;
        a.value = drawValue(p);
        break;
      }
      case Op::kStepSwitch:
      {
        constexpr const char* kSwitches[] = {"seq/pulse", "seq/pulse_accent", "seq/pulse_tie"};
        a.path = std::string(kSwitches[below(3)]) + std::to_string(below(16));
        a.value = chance(50) ? 1.0f : 0.0f;
        break;
      }
      case Op::kParameterLFO:
      {
        // Half of them back to 0, where the modulated rows come to rest.
        const Drawable& p = d.lfos[static_cast<std::size_t>(below(static_cast<int>(d.lfos.size())))];
        a.path = p.path;
        a.value = p.path.ends_with("/amount") && chance(50) ? 0.0f : drawValue(p);
        break;
      }
      case Op::kAmount:
      {
        // Mostly the amount of a destination a cord joins, where it is heard.
        const std::vector<std::size_t> joined = joinedAmounts();
        const std::size_t row = !joined.empty() && chance(80)
                                    ? oneOf(joined)
                                    : static_cast<std::size_t>(below(orvat::kNumPatcherAmountParams));
        a.path = orvat::kPatcherAmountParams[row].path;
        a.value = chance(20) ? 0.0f : uniform(-1.0f, 1.0f);
        break;
      }
      case Op::kJoinCord:
      {
        // A third of them to a smoothed row (the filter's, the pans), whose
        // smoother moves on for a while after its sources stand still.
        constexpr orvat::PatchDestination kSmoothed[] = {orvat::kFilterCutoffDest, orvat::kFilterCutoff2Dest,
                                                         orvat::kFilterQDest,      orvat::kFilterOutDest,
                                                         orvat::kOutPanXDest,      orvat::kOutPanYDest};
        a.number = below(orvat::kNumPatcherSources);
        a.other = chance(33) ? kSmoothed[below(6)] : below(orvat::kNumPatcherDestinations);
        bl::setCord(cords_, a.number, a.other);
        break;
      }
      case Op::kRemoveCord:
      {
        // One of the cords joined, whose destination row goes back to zero
        // when it was the row's only cord.
        const std::vector<std::pair<int, int>> joined = joinedCords();
        if (joined.empty())
        {
          a.number = below(orvat::kNumPatcherSources);
          a.other = below(orvat::kNumPatcherDestinations);
        }
        else
        {
          std::tie(a.number, a.other) = oneOf(joined);
        }
        bl::setCord(cords_, a.number, a.other, false);
        break;
      }
      case Op::kTuning:
        a.number = 5 + below(20);
        a.value = uniform(40.0f, 300.0f);
        break;
      case Op::kVoices: a.number = 1 + below(8); break;
      case Op::kUnison:
      case Op::kProtocol:
      case Op::kEditor: a.value = chance(50) ? 1.0f : 0.0f; break;
      case Op::kSampleRate:
      {
        constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
        a.rate = kRates[below(3)];
        break;
      }
      case Op::kTransport:
        // 0 play, 1 stop, 2 a jump, 3 a new tempo.
        a.other = below(4);
        a.value = uniform(0.0f, 64.0f);
        break;
      case Op::kStateLoad:
      case Op::kPresetLoad:
      case Op::kProgram:
        for (int i = 0, n = 1 + below(6); i < n; ++i)
        {
          const Drawable& p = d.values[static_cast<std::size_t>(below(static_cast<int>(d.values.size())))];
          a.values.emplace_back(p.path, drawValue(p));
        }
        // A preset or program sets every value it leaves out, the cords too,
        // to its default.
        if (op != Op::kStateLoad) cords_ = d.defaultCords;
        break;
      case Op::kRender: a.number = chance(longRenders_) ? 20 + below(40) : 1 + below(6); break;
      default: break;
    }
    return a;
  }

  template <typename T>
  const T& oneOf(const std::vector<T>& items)
  {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

  // The cords of the drawn sequence so far: "patcher_matrix" once the
  // actions drawn have run from the start.
  std::vector<std::pair<int, int>> joinedCords() const
  {
    std::vector<std::pair<int, int>> joined;
    for (int source = 0; source < orvat::kNumPatcherSources; ++source)
      for (int destination = 0; destination < orvat::kNumPatcherDestinations; ++destination)
        if (bl::hasCord(cords_, source, destination)) joined.emplace_back(source, destination);
    return joined;
  }

  // The rows of kPatcherAmountParams whose destination a cord joins.
  std::vector<std::size_t> joinedAmounts() const
  {
    std::vector<std::size_t> joined;
    for (std::size_t row = 0; row < orvat::kPatcherAmountParams.size(); ++row)
      for (int source = 0; source < orvat::kNumPatcherSources; ++source)
        if (bl::hasCord(cords_, source, orvat::kPatcherAmountParams[row].destination))
        {
          joined.push_back(row);
          break;
        }
    return joined;
  }

  struct Weighted
  {
    Op op;
    int weight;
  };
  bl::PatcherMatrixRows cords_ = sleepCords();  // as makeDiffPath joins them
  std::array<Weighted, 36> weights_{{
      {Op::kNoteOn, 14},      {Op::kNoteOff, 8},        {Op::kNoteOffAnyKey, 1},
      {Op::kNoteOffById, 2},  {Op::kChoke, 1},          {Op::kChokeAll, 1},
      {Op::kAllNotesOff, 1},  {Op::kAllSoundOff, 1},    {Op::kPedal, 2},
      {Op::kPitchWheel, 2},   {Op::kController, 3},     {Op::kChannelPressure, 1},
      {Op::kNotePressure, 1}, {Op::kNoteExpression, 2}, {Op::kLearnedController, 1},
      {Op::kValue, 14},       {Op::kStepSwitch, 3},     {Op::kParameterLFO, 2},
      {Op::kAmount, 5},       {Op::kJoinCord, 5},       {Op::kRemoveCord, 2},
      {Op::kTuning, 1},       {Op::kVoices, 1},         {Op::kUnison, 1},
      {Op::kProtocol, 1},     {Op::kSampleRate, 1},     {Op::kActivation, 1},
      {Op::kReset, 1},        {Op::kEditor, 2},         {Op::kTransport, 3},
      {Op::kStateLoad, 1},    {Op::kPresetLoad, 1},     {Op::kTakeBack, 1},
      {Op::kNewLanes, 1},     {Op::kProgram, 1},        {Op::kRender, 34},
  }};
  int longRenders_{10};  // percent of renders that last 20 to 60 vectors
  std::array<std::size_t, 6> favourites_{};
};

// One path of the comparison: a rig and the transport it is given.
struct DiffPath
{
  std::unique_ptr<SynthRig> rig;
  Transport transport;
};

constexpr std::int32_t kShortSleepVectors = 12;

DiffPath makeDiffPath(std::unique_ptr<VoiceLanes> lanes)
{
  DiffPath p;
  p.rig = std::make_unique<SynthRig>();
  SynthRig& rig = *p.rig;
  rig.synth.engine().useLanes(std::move(lanes));
  rig.synth.engine().setSkipUnchanged(rig.synth.engine().lanes() != nullptr);
  rig.context.getEventsToSignals(0).setSkipUnchanged(rig.synth.engine().lanes() != nullptr);
  rig.synth.engine().setRingVectors(kShortSleepVectors);
  rig.set("input/voices", bl::Value(8));
  rig.set("env1/release", bl::Value(0.01f));
  rig.set("env2/release", bl::Value(0.01f));
  // The gate's vactrol shuts within 40 ms of the release's end, so that
  // voices sleep within a sequence.
  rig.set("gate/decay", bl::Value(0.0f));
  // Cords whose sources move while the voices sleep.
  rig.set("patcher_matrix", bl::patcherMatrixValue(sleepCords()));
  return p;
}

bool sameFloats(const float* a, const float* b, std::size_t n)
{
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// What differs between a path and the reference after a vector; empty when
// nothing does. In the checked build a read of a voice stage that it did
// not declare differs too.
std::string vectorDifference(const DiffPath& path, const DiffPath& reference)
{
  if (const std::string undeclared = orvat::ReadCheck::firstUndeclared(); !undeclared.empty())
    return "a read: " + undeclared + ";";
  const SynthRig& a = *path.rig;
  const SynthRig& b = *reference.rig;
  for (std::size_t c = 0; c < SynthRig::kOutputs; ++c)
    if (!sameBits(a.out[c], b.out[c])) return "output " + std::to_string(c);
  for (std::size_t v = 0; v < a.synth.engine().voices().size(); ++v)
  {
    const auto& x = a.synth.engine().voices()[v];
    const auto& y = b.synth.engine().voices()[v];
    const std::string voice = " of voice " + std::to_string(v);
    if (x.awake != y.awake) return "waking" + voice;
    for (std::size_t j = 0; j < orvat::kNumPatcherSources; ++j)
      if (!sameFloats(x.sourceRows.row(j), y.sourceRows.row(j), bl::kFramesPerVector))
        return "source " + testsupport::sourceName(j) + voice;
    for (std::size_t d = 0; d < orvat::kNumPatcherDestinations; ++d)
      if (!sameFloats(x.destinationRows.row(d), y.destinationRows.row(d), bl::kFramesPerVector))
        return "destination " + testsupport::destinationName(d) + voice;
    for (std::size_t s = 0; s < orvat::VoiceDSP::kSmoothers; ++s)
      if (std::bit_cast<std::uint32_t>(x.smoothers[s].state) != std::bit_cast<std::uint32_t>(y.smoothers[s].state))
        return "smoother " + std::to_string(s) + voice;
    if (!sameFloats(x.meterMin.data(), y.meterMin.data(), x.meterMin.size()) ||
        !sameFloats(x.meterMax.data(), y.meterMax.data(), x.meterMax.size()))
      return "meters" + voice;
  }
  return {};
}

std::string stateDifference(DiffPath& path, DiffPath& reference)
{
  const std::string module = firstDifferentModule(path.rig->synth, reference.rig->synth);
  return module.empty() ? module : "state of the " + module;
}

struct Divergence
{
  std::size_t action{0};  // the action after which it showed
  std::string path;
  std::string what;
  std::size_t vectors{0};  // vectors compared before it
};

struct PathMaker
{
  const char* name;
  std::unique_ptr<VoiceLanes> (*lanes)();
};

std::vector<PathMaker> lanePaths()
{
  std::vector<PathMaker> paths{{"SSE2", [] { return VoiceLanes::make(VoiceLanes::InstructionSet::sse2); }}};
  if (VoiceLanes::processorHasAVX2())
    paths.push_back({"AVX2", [] { return VoiceLanes::make(VoiceLanes::InstructionSet::avx2); }});
  return paths;
}

// Runs the actions on the reference and on each lane path; the first
// divergence, if any. vectors counts the vectors compared.
std::optional<Divergence> runActions(const std::vector<Action>& actions, const std::vector<PathMaker>& lanes,
                                     std::size_t& vectors)
{
  orvat::ReadCheck::forget();
  std::vector<DiffPath> paths;
  paths.push_back(makeDiffPath(nullptr));
  for (const PathMaker& m : lanes) paths.push_back(makeDiffPath(m.lanes()));
  const auto compare = [&](std::size_t i, bool states) -> std::optional<Divergence> {
    for (std::size_t p = 1; p < paths.size(); ++p)
    {
      std::string what = vectorDifference(paths[p], paths[0]);
      if (what.empty() && states) what = stateDifference(paths[p], paths[0]);
      if (!what.empty()) return Divergence{i, lanes[p - 1].name, what, vectors};
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < actions.size(); ++i)
  {
    const Action& a = actions[i];
    for (DiffPath& p : paths)
    {
      testsupport::apply(a, *p.rig, p.transport);
      // A new rate sizes the ring afresh.
      if (a.op == Op::kSampleRate || a.op == Op::kActivation) p.rig->synth.engine().setRingVectors(kShortSleepVectors);
    }
    if (a.op == Op::kTakeBack || a.op == Op::kNewLanes)
      if (auto d = compare(i, true)) return d;
    if (a.op != Op::kRender) continue;
    for (int v = 0; v < a.number; ++v)
    {
      for (DiffPath& p : paths) testsupport::renderVector(*p.rig, p.transport);
      ++vectors;
      if (auto d = compare(i, v + 1 == a.number && i + 1 == actions.size())) return d;
    }
  }
  return std::nullopt;
}

// The fixed seeds of the suite; under the sanitizers fewer and shorter.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kDiffSeeds = 4;
constexpr std::size_t kDiffActions = 60;
#else
constexpr std::uint32_t kDiffSeeds = 40;
constexpr std::size_t kDiffActions = 160;
#endif
}  // namespace

// Sequences that fresh seeds of the differential test found, each the
// shortest found, run as the test runs them.
TEST(OrvatSynthLanes, SequencesFreshSeedsFoundGiveThePerVoiceBits)
{
  const testsupport::TemporaryHome home;
  struct Found
  {
    const char* what;
    std::vector<Action> actions;
    // Renders of so many vectors after them.
    std::vector<int> renders;
  };
  const Found kFound[] = {
      // Every voice dormant but one, which plays on its own, out of the
      // lanes, forming new input rows; a controller wakes the others and it
      // runs in the lanes again with its rows kept since: the lanes hold rows
      // older than those, which they must not take as its own.
      {"a voice back in the lanes brings the rows it formed on its own",
       {{.op = Op::kProgram, .values = {{"gate/level", 0.0f}, {"delay/orvat1_compat/lock", 1.0f}}},
        {.op = Op::kValue, .path = "env1/level"},
        {.op = Op::kRender, .number = 20},
        {.op = Op::kNoteOn, .key = 50, .channel = 3, .noteId = 2, .time = 12, .value = 0.46532f},
        {.op = Op::kRender, .number = 2},
        {.op = Op::kController, .time = 35, .number = 3, .value = 0.34249f}},
       {8}},
      // An envelope released to idle part-way through a vector leaves its
      // tail in the vector's row; a voice that turned dormant on that vector
      // kept the tail where the per-voice path forms a row of zeros.
      {"a voice dormant after its envelope fell idle keeps no tail",
       {{.op = Op::kPresetLoad, .values = {{"filter/q", 0.414430f}}},
        {.op = Op::kNoteOn, .key = 52, .channel = 2, .noteId = 1, .time = 31, .value = 0.61359f},
        {.op = Op::kRemoveCord, .number = 1, .other = 6},
        {.op = Op::kRender, .number = 3},
        {.op = Op::kRender, .number = 38},
        {.op = Op::kRender, .number = 23},
        {.op = Op::kVoices, .number = 3}},
       {51, 2, 57, 5, 2, 1, 5, 5, 4, 33, 27, 20, 4, 44}},
  };
  for (const Found& f : kFound)
  {
    std::vector<Action> actions = f.actions;
    for (const int n : f.renders) actions.push_back({.op = Op::kRender, .number = n});
    std::size_t vectors = 0;
    const std::optional<Divergence> d = runActions(actions, lanePaths(), vectors);
    EXPECT_FALSE(d) << f.what << ": " << d->what << " differs on " << d->path << " after action " << d->action;
  }
}

// Run as
//   ORVAT_DIFF_SECONDS=N orvat_synth_tests --gtest_filter='*Differential*'
// it draws fresh seeds for N seconds (scripts/test does, for 20 s);
// ORVAT_DIFF_SEED=S starts from seed S (the seed a failure prints replays it).
TEST(OrvatSynthLanes, DifferentialOperationSequencesGiveThePerVoiceBits)
{
  // Where the drawn MIDI programs are written.
  const testsupport::TemporaryHome home;
  const testsupport::SeedRun run("ORVAT_DIFF", kDiffSeeds);
  const std::vector<PathMaker> lanes = lanePaths();
  std::size_t vectors = 0;
  std::uint32_t seeds = 0;
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    ++seeds;
    const std::vector<Action> actions = ActionDrawer(seed).sequence(kDiffActions);
    const std::optional<Divergence> d = runActions(actions, lanes, vectors);
    if (!d) continue;
    const auto firstDivergence = [&](const std::vector<Action>& candidate) -> std::optional<std::size_t> {
      std::size_t compared = 0;
      const std::optional<Divergence> found = runActions(candidate, lanes, compared);
      return found ? std::optional<std::size_t>(found->action) : std::nullopt;
    };
    ADD_FAILURE() << run.replay(seed) << ": " << d->what << " differs on " << d->path << " after action " << d->action
                  << "; the shortest sequence found:\n"
                  << testsupport::shortestFailing(actions, d->action, firstDivergence);
    break;
  }
  std::printf("%u seeds from %u, %zu vectors compared on %zu lane paths\n", seeds, run.first, vectors, lanes.size());
}
