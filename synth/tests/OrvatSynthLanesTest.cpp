// The voices in lanes against the per-voice reference path: the same bits
// for a multi-voice sequence with patch cords, voice stealing, sleep and wake.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "OrvatSynth.h"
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

struct Rendered
{
  std::array<std::vector<float>, SynthRig::kOutputs> out;
  int sleeps{0};
  int wakes{0};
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
  std::array<bool, orvat::OrvatSynth::kMaxVoices> awake{};
  for (auto& a : awake) a = true;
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
    for (std::size_t v = 0; v < awake.size(); ++v)
    {
      const bool now = rig.synth.voices[v].awake;
      r.sleeps += awake[v] && !now ? 1 : 0;
      r.wakes += !awake[v] && now ? 1 : 0;
      awake[v] = now;
    }
  }
  r.out = rig.out;
  return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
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
