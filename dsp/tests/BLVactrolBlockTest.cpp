// Blocks of vactrols, which skip their steps once settled, against each voice
// stepped sample by sample: eight voices in lanes and each voice's own block,
// for both vactrol models, with the same bits throughout.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "BLDSPDenormals.h"
#include "BLDSPLanes.h"
#include "BLVactrol.h"
#include "BLVactrolGR.h"

namespace
{
constexpr int kLaneCount = bl::LaneTraits<bl::Lanes>::kLanes;
constexpr std::size_t kBlockFrames = bl::kFramesPerVector;

// Rate set-up of one voice's model; lane v gets its own time constants.
struct FollowerModel
{
  using Voice = bl::Vactrol;
  using InLanes = bl::VactrolT<bl::Lanes>;
  static void setRate(Voice& m, int lane, float sr)
  {
    // The fields are assigned directly, so calcCoeffs follows them. Lane 0 gets a time scale of 0,
    // lane 7 one of 0.007.
    m.timeScale = 0.001f * static_cast<float>(lane);
    m.sampleInterval = 1.0f / sr;
    m.calcCoeffs();
  }
};

struct ConductanceModel
{
  using Voice = bl::VactrolGR;
  using InLanes = bl::VactrolGRT<bl::Lanes>;
  static void setRate(Voice& m, int lane, float sr)
  {
    m.sampleInterval = 1.0f / sr;
    // Floor and decay both vary by lane: lane 0 has 800 Hz and a decay of 0, lane 7 a floor of 0
    // and a decay of 0.7.
    m.setAttackFloorHz(lane % 2 == 0 ? 800.0f : 0.0f);
    m.setDecay(0.1f * static_cast<float>(lane));
  }
};

struct LaneCase
{
  const char* name;
  std::size_t blocks;
  // Input of lane v in sample n of block b.
  std::function<float(int v, std::size_t b, std::size_t n)> input;
  // Blocks at which every lane's rate changes, with the new rate.
  std::vector<std::pair<std::size_t, float>> rates;
};

std::vector<LaneCase> laneCases()
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  return {
      {"constant levels, one lane stepping now and then",
       700,
       [](int v, std::size_t b, std::size_t) {
         const float level = 0.12f * static_cast<float>(v);
         // In blocks 151 to 199 of each 200, lane 3 jumps from 0.36 to 0.9 while the others hold,
         // so one lane moves beside settled ones.
         return v == 3 && b % 200 > 150 ? 0.9f : level;
       },
       {}},
      {"dither-level wobble around settled levels",
       400,
       [](int v, std::size_t b, std::size_t n) {
         const float level = 0.5f + 0.05f * static_cast<float>(v);
         if (b < 200 || v != 5) return level;
         // From block 200 lane 5 alternates between about 0.75 and the next float above it, so its
         // input is never constant though the change is the smallest possible.
         return (n + b) % 2 == 0 ? level : std::nextafter(level, 1.0f);
       },
       {}},
      {"tails decaying to denormals and zero, then input resuming",
       2600,
       [](int v, std::size_t b, std::size_t) {
         if (b < 10) return 1.0e-3f * static_cast<float>(v + 1);
         // The 2490 blocks of zero input give the tails time to fade; the last 100 blocks, at
         // 0.25, leave that state again.
         return b < 2500 ? 0.0f : 0.25f;
       },
       {}},
      {"NaN and signed zeros held",
       300,
       [=](int v, std::size_t b, std::size_t n) {
         if (b < 20) return 0.3f;
         if (v == 2) return kNaN;
         // The two zeros compare equal but differ in bits, so from block 151 lane 6 is constant by
         // value and not by bits.
         if (v == 6 && b > 150) return n % 2 == 0 ? -0.0f : 0.0f;
         return v == 6 ? -0.0f : 0.0f;
       },
       {}},
      {"sample-rate changes while settled",
       900,
       [](int v, std::size_t b, std::size_t) { return b < 100 ? 0.7f : 0.05f * static_cast<float>(v); },
       {{300, 96000.0f}, {500, 8000.0f}, {700, 384000.0f}}},
  };
}

template <typename Model>
void expectLanesMatchSteppedVoices()
{
  for (bool flush : {true, false})
    for (const LaneCase& c : laneCases())
    {
      SCOPED_TRACE(testing::Message() << c.name << (flush ? ", denormals flushed" : ", denormals kept"));
      std::optional<bl::DenormalGuard> guard;
      if (flush) guard.emplace();
      // Three copies of the model take the same input: voices is stepped sample by sample as the
      // reference, blocks runs each voice by whole blocks, and lanes runs all voices together.
      std::array<typename Model::Voice, kLaneCount> voices, blocks;
      typename Model::InLanes lanes;
      const auto loadLanes = [&] {
        // After a rate change the lanes reload from voices, whose state the checks of the block
        // before found equal to theirs bit for bit.
        for (int v = 0; v < kLaneCount; ++v) voices[v].zip(lanes, [v](float& one, bl::Lanes& all) { all.set(v, one); });
      };
      const auto setRates = [&](float sr) {
        for (int v = 0; v < kLaneCount; ++v)
        {
          Model::setRate(voices[v], v, sr);
          Model::setRate(blocks[v], v, sr);
        }
        loadLanes();
      };
      setRates(48000.0f);
      std::size_t nextRate = 0;
      for (std::size_t b = 0; b < c.blocks; ++b)
      {
        // Only the next entry is compared, so the rates must be listed in rising block order: an
        // entry for a block already passed would never match and would hold back those after it.
        if (nextRate < c.rates.size() && c.rates[nextRate].first == b)
        {
          setRates(c.rates[nextRate].second);
          ++nextRate;
        }
        bl::SignalBlockArrayBase<bl::Lanes, 1> x(bl::kUnfilled);
        for (std::size_t n = 0; n < kBlockFrames; ++n)
          for (int v = 0; v < kLaneCount; ++v) x[n].set(v, c.input(v, b, n));
        const auto y = lanes(x);
        for (int v = 0; v < kLaneCount; ++v)
        {
          bl::DSPVector one, stepped, inLanes;
          for (std::size_t n = 0; n < kBlockFrames; ++n) one[n] = x[n].get(v);
          const bl::DSPVector alone = blocks[v](one);
          for (std::size_t n = 0; n < kBlockFrames; ++n)
          {
            stepped[n] = voices[v].process(one[n]);
            inLanes[n] = y[n].get(v);
          }
          const std::size_t size = sizeof(float) * kBlockFrames;
          // Bytes are compared because as floats a NaN never equals itself, and -0 equals +0.
          ASSERT_EQ(std::memcmp(inLanes.data(), stepped.data(), size), 0) << "lanes, block " << b << " lane " << v;
          ASSERT_EQ(std::memcmp(alone.data(), stepped.data(), size), 0) << "one voice, block " << b << " lane " << v;
          // The state is checked too, since a difference in it might otherwise show only in the
          // output of later blocks.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(lanes.state.get(v)), std::bit_cast<std::uint32_t>(voices[v].state));
        }
      }
    }
}
}  // namespace

TEST(VactrolBlock, SettledLanesGiveTheBitsOfSteppingEachVoice)
{
  expectLanesMatchSteppedVoices<FollowerModel>();
  expectLanesMatchSteppedVoices<ConductanceModel>();
}
