// The voices in lanes against the per-voice reference path: the same bits
// for a multi-voice sequence with patch cords, voice stealing, sleep and wake.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrvatPatchBay.h"
#include "OrvatSynth.h"
#include "OrvatSynthParameters.h"
#include "SynthTestRig.h"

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
  std::vector<std::uint8_t> bytes(orvat::kNumPatcherMatrixWords * 8, 0);
  for (const Cord& c : kCords)
    bytes[static_cast<std::size_t>(c.source * 8 + c.destination / 8)] |=
        static_cast<std::uint8_t>(1u << (c.destination % 8));
  return bl::Value(bytes.data(), bytes.size());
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
      const bool now = synth.voices[v].awake;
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
  rig.synth.voiceLanes = std::move(lanes);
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
  rig.synth.voiceLanes = std::move(lanes);
  rig.synth.viewVisible = true;
  rig.set("input/voices", bl::Value(8));
  std::mt19937 rng(11);
  const auto uniform = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng() % 10000) / 10000.0f;
  };
  if (scenario == Scenario::kEveryCord)
  {
    std::vector<std::uint8_t> bytes(orvat::kNumPatcherMatrixWords * 8, 0xFF);
    rig.set("patcher_matrix", bl::Value(bytes.data(), bytes.size()));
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
    for (const auto& v : rig.synth.voices)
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
      {Scenario::kHeldNotes, "held notes", 0xfcf58186ec088a8full},
      {Scenario::kEveryCord, "every cord", 0x85ae8d8c6afb5a1full},
      {Scenario::kStealSleepWake, "steal, sleep, wake", 0x438420fee3ff0853ull},
      {Scenario::kSequencer, "sequencer", 0xdf337fa2688e46f7ull},
      {Scenario::kReverbSend, "reverb send", 0x74d2b4d4b958c156ull},
      {Scenario::kParameterLFOs, "parameter LFOs", 0xb66fc9bca309503bull},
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
// Whether two modules hold the same bits in every member their zip names:
// rings by their contents, pointers not at all (each synth has its own
// buffers).
struct SameBits
{
  bool* same;
  void operator()(std::vector<float>& a, std::vector<float>& b) const { *same = *same && sameBits(a, b); }
  void operator()(const float*&, const float*&) const {}
  template <typename A>
  void operator()(A& a, A& b) const
  {
    if constexpr (requires { a.zip(b, *this); })
      a.zip(b, *this);
    else
      *same = *same && std::memcmp(&a, &b, sizeof(A)) == 0;
  }
};

template <typename Module>
bool sameState(Module& a, Module& b)
{
  bool same = true;
  a.zip(b, SameBits{&same});
  return same;
}

// The first module of any voice whose state differs between the two synths,
// empty when none does. Both first take their voices' state from the lanes.
std::string firstDifferentModule(orvat::OrvatSynth& a, orvat::OrvatSynth& b)
{
  a.takeVoicesFromLanes();
  b.takeVoicesFromLanes();
  for (std::size_t v = 0; v < a.voices.size(); ++v)
  {
    auto& x = a.voices[v];
    auto& y = b.voices[v];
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
              r.synth.voiceSleepVectors = 12;
            },
            -1},
       }},
      {"new lanes",
       {
           {"notes", heldNotes, 3},
           {"new lanes replace the old",
            [](SynthRig& r) {
              if (r.synth.voiceLanes) r.synth.voiceLanes = VoiceLanes::make(r.synth.voiceLanes->instructionSet());
            },
            3},
       }},
  };

  // Under the sanitizers a fifth of the length: the voices may not sleep.
  const bool fullLength = kSeconds >= 10.0;
  for (const Sequence& sequence : kSequences)
  {
    std::vector<std::unique_ptr<SynthRig>> rigs;
    for (int path = 0; path < (VoiceLanes::processorHasAVX2() ? 3 : 2); ++path)
    {
      rigs.push_back(std::make_unique<SynthRig>());
      SynthRig& rig = *rigs.back();
      rig.synth.voiceLanes =
          path == 0 ? nullptr
                    : VoiceLanes::make(path == 1 ? VoiceLanes::InstructionSet::sse2 : VoiceLanes::InstructionSet::avx2);
      rig.synth.viewVisible = true;
      rig.set("input/voices", bl::Value(8));
      rig.set("patcher_matrix", cords());
      rig.set("env1/release", bl::Value(0.01f));
      rig.set("env2/release", bl::Value(0.01f));
      rig.synth.voiceSleepVectors = 12;
      // The first block after "input/voices" lets go of every note.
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
      for (const auto& voice : reference.synth.voices) awake += voice.awake ? 1 : 0;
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
    // Voices whose delay has no ring: they run the gate and the filter only.
    std::vector<std::size_t> ringless;
  };
  const Case kCases[] = {
      {"one voice, on its own modules", 1, {}},
      {"two voices, on their own modules with SSE2", 2, {}},
      {"three voices in the lanes", 3, {}},
      {"a voice without its delay's ring among eight", 8, {2}},
      {"no voice with its delay's ring", 8, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : kCases)
  {
    std::vector<std::unique_ptr<SynthRig>> rigs;
    for (int path = 0; path < (VoiceLanes::processorHasAVX2() ? 3 : 2); ++path)
    {
      rigs.push_back(std::make_unique<SynthRig>());
      SynthRig& rig = *rigs.back();
      rig.synth.voiceLanes =
          path == 0 ? nullptr
                    : VoiceLanes::make(path == 1 ? VoiceLanes::InstructionSet::sse2 : VoiceLanes::InstructionSet::avx2);
      rig.set("input/voices", bl::Value(8));
      rig.set("patcher_matrix", cords());
      rig.render(rig.seconds(0.05));
      rig.synth.takeVoicesFromLanes();
      for (std::size_t v : c.ringless) rig.synth.voices[v].delay = orvat::OrvatDelay{};
      for (int n = 0; n < c.notes; ++n) rig.noteOn(48 + 5 * n, 0.8f, 10 * n);
      rig.clearOutput();
      rig.render(rig.seconds(kSeconds >= 10.0 ? 0.5 : 0.1));
    }
    for (std::size_t p = 1; p < rigs.size(); ++p)
    {
      const char* path = p == 1 ? ", SSE2" : ", AVX2";
      for (std::size_t o = 0; o < SynthRig::kOutputs; ++o)
        EXPECT_TRUE(sameBits(rigs[p]->out[o], rigs[0]->out[o])) << c.name << ", output " << o << path;
      EXPECT_EQ(firstDifferentModule(rigs[p]->synth, rigs[0]->synth), "") << c.name << path;
    }
  }
}
