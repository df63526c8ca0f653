#include "BLParamUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"

using bl::AudioContext;
using bl::ParameterStore;
using bl::ParamLFOGen;
using bl::ParamLFOGenPlus;
using bl::ParamUtils;
using bl::Path;
using bl::PropertyTree;
using bl::Value;

namespace
{
using Time = AudioContext::ProcessTime;

constexpr int kSine = 0, kSaw = 1, kSquare = 2, kTri = 3, kNoise = 4;

Time stopped()
{
  return Time();
}

Time running(double position, double quarterNotesPerSample)
{
  Time t;
  t.isRunning = true;
  t.vectorStartPosition = position;
  t.quarterNotesPerSample = quarterNotesPerSample;
  return t;
}

// The clock the LFOs of a test share, advanced one vector per next().
struct Clock
{
  bl::ParamLFOClock clock;

  const bl::ParamLFOClock& next(const Time& time, float sampleInterval)
  {
    clock.advance(time, sampleInterval);
    return clock;
  }
};

// An LFO with a clock of its own: each call is one vector.
struct ClockedLFO
{
  Clock clock;
  ParamLFOGenPlus lfo;

  float operator()(float rate, float ratio, const Time& time, int shape, bool sync, float sampleInterval)
  {
    return lfo(rate, ratio, clock.next(time, sampleInterval), shape, sync);
  }
  ParamLFOGenPlus::Position at(float ratio, bool sync) { return lfo.position(ratio, clock.clock, sync); }
};

bool sameFloat(float a, float b)
{
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// A store with "osc/pitch" (identity projection unless given) and the LFO and
// learn sub-parameters set to the given real values.
struct ModulatedStore
{
  ParameterStore store;

  explicit ModulatedStore(PropertyTree base = PropertyTree{{"range", {0.0f, 1.0f}}})
  {
    bl::setParameterInfo(store, "osc/pitch", base);
    store.setFromRealValue("osc/pitch", Value(0.0f));
  }

  void set(const char* sub, float real)
  {
    const Path p(Path("osc/pitch"), Path(sub));
    bl::setParameterInfo(store, p, PropertyTree{});
    store.setFromRealValue(p, Value(real));
  }
};
}  // namespace

TEST(ParamPaths, NinePathsUnderTheBase)
{
  const bl::ParamPaths paths(Path("osc/pitch"));
  EXPECT_EQ(paths.base, Path("osc/pitch"));
  EXPECT_EQ(paths.lfoShape, Path("osc/pitch/lfo/shape"));
  EXPECT_EQ(paths.lfoRate, Path("osc/pitch/lfo/rate"));
  EXPECT_EQ(paths.lfoRatio, Path("osc/pitch/lfo/ratio"));
  EXPECT_EQ(paths.lfoAmount, Path("osc/pitch/lfo/amount"));
  EXPECT_EQ(paths.lfoSync, Path("osc/pitch/lfo/sync"));
  EXPECT_EQ(paths.learnInput, Path("osc/pitch/learn/input"));
  EXPECT_EQ(paths.learnAmount, Path("osc/pitch/learn/amount"));
  EXPECT_EQ(paths.meter, Path("osc/pitch/meter"));
  // Elements beyond the fifteenth are dropped.
  EXPECT_EQ(bl::ParamPaths(Path("a/b/c/d/e/f/g/h/i/j/k/l/m/n")).lfoRate, Path("a/b/c/d/e/f/g/h/i/j/k/l/m/n/lfo"));
}

TEST(ParamLFOGen, SeedAndRandomValuesAreFixed)
{
  // SplitMix64 folds of the FNV-1a hashes of "osc" and "pitch", worked out
  // independently; r(n) = (top 24 bits) * 2^-23 - 1.
  const ParamUtils pitch(Path("osc/pitch"));
  EXPECT_EQ(pitch.lfo.generator.seed, 0x60cbecbd3fbe807eULL);
  EXPECT_EQ(pitch.lfo.generator.random(0), -0.10032236576080322f);
  EXPECT_EQ(pitch.lfo.generator.random(1), 0.3923218250274658f);
  EXPECT_EQ(pitch.lfo.generator.random(-1), 0.18535852432250977f);
  EXPECT_EQ(ParamUtils(Path()).lfo.generator.seed, 0u);

  const ParamUtils other(Path("filter/cutoff"));
  int same = 0;
  for (int n = 0; n < 100; ++n)
  {
    const float r = pitch.lfo.generator.random(n);
    EXPECT_GE(r, -1.0f);
    EXPECT_LT(r, 1.0f);
    EXPECT_EQ(r, ParamUtils(Path("osc/pitch")).lfo.generator.random(n));
    same += r == other.lfo.generator.random(n);
  }
  EXPECT_LT(same, 3);
}

TEST(ParamLFOGen, ShapesAtTheirKeyPhases)
{
  const ParamLFOGen gen{0x60cbecbd3fbe807eULL};
  struct Case
  {
    int shape;
    float phase;
    float value;
  };
  const Case cases[] = {
      {kSine, 0.0f, 0.5f},   {kSine, 0.25f, 1.0f},   {kSine, 0.5f, 0.5f},   {kSine, 0.75f, 0.0f},   {kSine, 1.0f, 0.5f},
      {5, 0.25f, 1.0f},      {-1, 0.75f, 0.0f},      {kSaw, 0.0f, 0.0f},    {kSaw, 0.3f, 0.3f},     {kSaw, 1.0f, 1.0f},
      {kSquare, 0.0f, 1.0f}, {kSquare, 0.49f, 1.0f}, {kSquare, 0.5f, 0.0f}, {kSquare, 0.99f, 0.0f}, {kTri, 0.0f, 0.0f},
      {kTri, 0.25f, 0.5f},   {kTri, 0.5f, 1.0f},     {kTri, 0.75f, 0.5f},   {kTri, 1.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(gen(c.phase, c.shape, 7), c.value, 3e-5f) << c.shape << " " << c.phase;

  // Noise moves in a straight line from r(n) to r(n + 1) over a cycle.
  const float a = gen.random(7);
  const float b = gen.random(8);
  EXPECT_FLOAT_EQ(gen(0.0f, kNoise, 7), 0.5f + 0.5f * a);
  EXPECT_FLOAT_EQ(gen(0.5f, kNoise, 7), 0.5f + 0.5f * (a + 0.5f * (b - a)));
  EXPECT_FLOAT_EQ(gen(1.0f, kNoise, 7), gen(0.0f, kNoise, 8));
}

TEST(ParamLFOGen, EveryShapeStaysWithinZeroToOne)
{
  // The sine polynomial peaks at 1.0000014, so the sine shape may leave the
  // range by that much; processModulation clamps after adding it.
  const ParamLFOGen gen{12345};
  for (int shape = -1; shape <= 5; ++shape)
    for (int i = 0; i <= 1000; ++i)
    {
      const float v = gen(static_cast<float>(i) / 1000.0f, shape, i);
      EXPECT_GE(v, -2e-6f) << shape << " " << i;
      EXPECT_LE(v, 1.0f + 2e-6f) << shape << " " << i;
    }
}

TEST(ParamLFOGenPlus, FreeRunningPhaseAndCycles)
{
  ClockedLFO lfo;
  lfo.lfo.generator.seed = 99;
  // 0.25 Hz with a sample interval of 1/64: a quarter cycle per vector.
  const float expected[] = {0.25f, 0.5f, 0.75f, 0.0f, 0.25f};
  for (float phase : expected) EXPECT_EQ(lfo(0.25f, 1.0f, stopped(), kSaw, false, 1.0f / 64.0f), phase);
  EXPECT_EQ(lfo.at(1.0f, false).cycle, 1);

  // Noise follows the free cycle count.
  ClockedLFO noise;
  noise.lfo.generator.seed = 99;
  for (int i = 0; i < 3; ++i) noise(0.25f, 1.0f, stopped(), kNoise, false, 1.0f / 64.0f);
  EXPECT_EQ(noise(0.25f, 1.0f, stopped(), kNoise, false, 1.0f / 64.0f), 0.5f + 0.5f * noise.lfo.generator.random(1));
}

// A rate far beyond any setting (a damaged state) counts at most 9.2e18
// cycles a vector; the count wraps round modulo 2^64, as the random values it
// numbers do, and the noise stays within 0..1.
TEST(ParamLFOGenPlus, HugeRatesWrapTheCycleCount)
{
  constexpr std::uint64_t kStep = 9200000000000000000u;
  for (const float rate : {1e30f, 3.4e38f, -3.4e38f})
  {
    ClockedLFO lfo;
    lfo.lfo.generator.seed = 99;
    const std::uint64_t step = rate > 0.0f ? kStep : 0u - kStep;
    for (std::uint64_t vector = 1; vector <= 4; ++vector)
    {
      const float value = lfo(rate, 1.0f, stopped(), kNoise, false, 1.0f / 48000.0f);
      EXPECT_GE(value, 0.0f) << rate;
      EXPECT_LE(value, 1.0f) << rate;
      const ParamLFOGenPlus::Position at = lfo.at(1.0f, false);
      EXPECT_EQ(static_cast<std::uint64_t>(at.cycle), step * vector) << rate << " vector " << vector;
      EXPECT_EQ(at.phase, 0.0f);
    }
  }
}

// The free phase is kept as elapsed time: unread for minutes, it is where
// the rates say, and a new rate carries on from where the phase is.
TEST(ParamLFOGenPlus, FreePhaseIsWhereElapsedTimeSaysAcrossRateChanges)
{
  constexpr float kInterval = 1.0f / 48000.0f;
  // Four minutes a rate at 48 kHz: 48000 * 240 / 64 = 180000 vectors.
  constexpr std::int64_t kVectors = 180000;
  Clock clock;
  ParamLFOGenPlus lfo;
  long double cycles = 0.0L;  // elapsed, exactly: each increment is exact in double
  const auto check = [&](const char* when, float rate) {
    const ParamLFOGenPlus::Position at = lfo.position(1.0f, clock.clock, false);
    EXPECT_GE(at.phase, 0.0f);
    EXPECT_LT(at.phase, 1.0f);
    const long double reached = static_cast<long double>(at.cycle) + static_cast<long double>(at.phase);
    EXPECT_NEAR(static_cast<double>(reached - cycles), 0.0, 1e-6) << when << " rate " << rate;
  };
  for (const float rate : {3.7f, 0.013f, 39.5f, 0.25f})
  {
    const long double perVector =
        static_cast<long double>(rate) * static_cast<long double>(kInterval) * static_cast<long double>(64);
    clock.next(stopped(), kInterval);
    lfo.setRate(rate, clock.clock);
    cycles += perVector;
    check("one vector after the change", rate);
    for (std::int64_t v = 1; v < kVectors; ++v) clock.next(stopped(), kInterval);
    cycles += perVector * static_cast<long double>(kVectors - 1);
    check("at the end", rate);
  }
  // 3.7 + 0.013 + 39.5 + 0.25 Hz for 240 s each: 10431.12 cycles.
  EXPECT_EQ(lfo.position(1.0f, clock.clock, false).cycle, 10431);
}

// After a relocation the synced phase is where the host's position says,
// at once and as the host plays on.
TEST(ParamLFOGenPlus, SyncedPhaseAfterAJumpIsWhereTheHostSays)
{
  constexpr float kRatio = 0.75f;
  const double q = 120.0 / (48000.0 * 60.0);  // 120 beats per minute at 48 kHz
  ClockedLFO lfo;
  for (int v = 0; v < 3000; ++v) lfo(0.0f, kRatio, running(v * 64.0 * q, q), kSaw, true, 1.0f / 48000.0f);
  for (int v = 0; v < 3000; ++v)
  {
    const double start = 1234.5678 + v * 64.0 * q;
    lfo(0.0f, kRatio, running(start, q), kSaw, true, 1.0f / 48000.0f);
    const ParamLFOGenPlus::Position at = lfo.at(kRatio, true);
    // The phase is the last sample's.
    const double cycles = (start + 63.0 * q) * kRatio;
    const double reached = static_cast<double>(at.cycle) + static_cast<double>(at.phase);
    ASSERT_NEAR(reached, cycles, 1e-6) << "vector " << v;
  }
}

TEST(ParamLFOGenPlus, SyncedWhileStoppedGivesPhaseZero)
{
  const std::uint64_t seed = 0x60cbecbd3fbe807eULL;
  struct Case
  {
    int shape;
    float value;
  };
  const ParamLFOGen gen{seed};
  const Case cases[] = {
      {kSine, 0.5f}, {kSaw, 0.0f}, {kSquare, 1.0f}, {kTri, 0.0f}, {kNoise, 0.5f + 0.5f * gen.random(0)}};
  for (const Case& c : cases)
  {
    ClockedLFO lfo;
    lfo.lfo.generator.seed = seed;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lfo(5.0f, 1.0f, stopped(), c.shape, true, 1.0f / 48000.0f), c.value, 3e-5f);
  }
}

TEST(ParamLFOGenPlus, SyncedPhaseJumpsToTheHostThenFollowsIt)
{
  ClockedLFO lfo;
  const bl::ParamLFOClock& clock = lfo.clock.clock;
  const double q = 1.0 / 1024.0;
  // Position 2.25 at ratio 1: phase 0.25; the last sample is 63 steps on.
  EXPECT_EQ(lfo(0.0f, 1.0f, running(2.25, q), kSaw, true, 1.0f / 48000.0f), 0.25f + 63.0f / 1024.0f);
  EXPECT_EQ(clock.trackedPosition, 2.3125);
  EXPECT_EQ(clock.expectedPosition, 2.3125);
  // floor(2.25 + 63 / 1024) = 2 whole cycles.
  EXPECT_EQ(lfo.at(1.0f, true).cycle, 2);

  // As predicted: no error, so the phase runs on unchanged.
  EXPECT_EQ(lfo(0.0f, 1.0f, running(2.3125, q), kSaw, true, 1.0f / 48000.0f), 0.3125f + 63.0f / 1024.0f);

  // Stopping unlocks; the next running vector jumps again.
  EXPECT_EQ(lfo(0.0f, 1.0f, stopped(), kSaw, true, 1.0f / 48000.0f), 0.0f);
  EXPECT_FALSE(clock.locked);
  EXPECT_EQ(lfo.at(1.0f, true).cycle, 2);
  EXPECT_EQ(lfo(0.0f, 2.0f, running(7.125, q), kSaw, true, 1.0f / 48000.0f), 0.25f + 126.0f / 1024.0f);
  EXPECT_EQ(lfo.at(2.0f, true).cycle, 14);
}

TEST(ParamLFOGenPlus, RelocationOfMoreThanAFiftiethIsFollowedAtOnce)
{
  // With no tempo the phase only moves by jumps, and steering cannot move it.
  for (const double position : {0.05, 0.0500001})
  {
    ClockedLFO lfo;
    EXPECT_EQ(lfo(0.0f, 1.0f, running(0.0, 0.0), kSaw, true, 1.0f / 48000.0f), 0.0f);
    const float phase = lfo(0.0f, 1.0f, running(position, 0.0), kSaw, true, 1.0f / 48000.0f);
    EXPECT_EQ(phase, position > 0.05 ? static_cast<float>(position) : 0.0f) << position;
  }
}

TEST(ParamLFOGenPlus, SteeringIsBoundedToHalfAndTwiceTheNominalSpeed)
{
  struct Case
  {
    double tracked;
    double position;
    double after;
  };
  // Nominal 1/1024 quarter note per sample. Behind by 0.375: twice as fast,
  // 128 steps of 1/1024. Ahead by 0.375: half as fast, 32 steps of 1/1024.
  const Case cases[] = {{0.25, 0.625, 0.375}, {0.875, 0.5, 0.90625}};
  for (const Case& c : cases)
  {
    bl::ParamLFOClock clock;
    clock.locked = true;
    clock.trackedPosition = c.tracked;
    clock.expectedPosition = c.position;
    // A sample interval of 1 s makes the correction far larger than allowed.
    clock.advance(running(c.position, 1.0 / 1024.0), 1.0f);
    EXPECT_EQ(clock.trackedPosition, c.after) << c.tracked;
  }

  // A small error is steered out gently: 0.375 * 4 / 48000 per sample.
  bl::ParamLFOClock clock;
  clock.locked = true;
  clock.trackedPosition = 0.25;
  clock.expectedPosition = 0.625;
  clock.advance(running(0.625, 1.0 / 1024.0), 1.0f / 48000.0f);
  EXPECT_NEAR(clock.trackedPosition, 0.25 + 64.0 * (1.0 / 1024.0 + 0.375 * 4.0 / 48000.0), 1e-9);
}

TEST(ParamUtils, ShapeValuesRoundToTheNearestIndex)
{
  struct Case
  {
    float shapeValue;
    float output;
  };
  // Phase 0.25 after one vector: sine 1, saw 0.25, square 1, tri 0.5.
  const Case cases[] = {{0.0f, 1.0f},  {4.6f, 1.0f},  {-0.7f, 1.0f}, {1e30f, 1.0f},
                        {0.6f, 0.25f}, {1.4f, 0.25f}, {1.6f, 1.0f},  {2.5f, 0.5f}};
  for (const Case& c : cases)
  {
    ModulatedStore m;
    m.set("lfo/amount", 1.0f);
    m.set("lfo/rate", 0.25f);
    m.set("lfo/shape", c.shapeValue);
    ParamUtils utils(Path("osc/pitch"));
    Clock clock;
    EXPECT_NEAR(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 64.0f), 1), c.output, 3e-5f)
        << c.shapeValue;
  }
}

TEST(ParamUtils, RampLandsExactlyOnItsTargetAndRestartsOnChange)
{
  Clock clock;
  ModulatedStore m;
  m.store.setFromRealValue("osc/pitch", Value(0.5f));
  ParamUtils utils(Path("osc/pitch"));
  // 48000 * 0.025 / 64 = 18.75: 18 vectors.
  for (int k = 1; k < 18; ++k)
    EXPECT_NEAR(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18), 0.5f * k / 18.0f, 1e-6f)
        << k;
  EXPECT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18), 0.5f);
  EXPECT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18), 0.5f);

  // A change in the middle restarts from where the ramp is, with the full
  // length.
  m.store.setFromRealValue("osc/pitch", Value(0.9f));
  for (int k = 1; k <= 5; ++k) utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18);
  m.store.setFromRealValue("osc/pitch", Value(0.1f));
  const float from = utils.rampValue;
  for (int k = 1; k < 18; ++k)
    EXPECT_NEAR(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18),
                from + (0.1f - from) * k / 18.0f, 1e-6f);
  EXPECT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 18), 0.1f);

  // A length below 1 counts as 1: the value is reached at once.
  m.store.setFromRealValue("osc/pitch", Value(0.7f));
  EXPECT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 0), 0.7f);
}

TEST(ParamUtils, LearnedControllerAndLFOAddUpAndClampToTheRange)
{
  Clock clock;
  ModulatedStore m(PropertyTree{{"range", {20.0f, 20000.0f}}, {"log", 1}});
  m.store.setFromRealValue("osc/pitch", Value(632.4555f));  // normalized 0.5
  m.set("learn/input", 0.5f);
  m.set("learn/amount", 0.4f);
  ParamUtils utils(Path("osc/pitch"));
  float out = 0.0f;
  for (int k = 0; k < 3; ++k) out = utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 1);
  // 0.5 + 0.5 * 0.4 = 0.7: 20 * 1000^0.7 = 20 * 125.8925 = 2517.85
  EXPECT_NEAR(out, 2517.85f, 0.01f);

  // Square at phase 0 is 1: 0.7 + 1 is beyond the top, which is the maximum.
  m.set("lfo/shape", 2.0f);
  m.set("lfo/amount", 1.0f);
  EXPECT_FLOAT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 20000.0f);
  m.set("lfo/amount", -2.0f);
  EXPECT_FLOAT_EQ(utils.processModulation(m.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 20.0f);
}

TEST(ParamUtils, MissingSubParametersReadAsZero)
{
  Clock clock;
  ParameterStore store;
  bl::setParameterInfo(store, "env/decay", PropertyTree{{"range", {0.0f, 10.0f}}});
  store.setFromRealValue("env/decay", Value(2.5f));
  ParamUtils utils(Path("env/decay"));
  EXPECT_FLOAT_EQ(utils.processModulation(store, clock.next(stopped(), 1.0f / 48000.0f), 1), 2.5f);

  // A sub-parameter that appears later is read from then on.
  bl::setParameterInfo(store, "env/decay/learn/input", PropertyTree{});
  bl::setParameterInfo(store, "env/decay/learn/amount", PropertyTree{});
  store.setFromRealValue("env/decay/learn/input", Value(1.0f));
  store.setFromRealValue("env/decay/learn/amount", Value(0.25f));
  EXPECT_FLOAT_EQ(utils.processModulation(store, clock.next(stopped(), 1.0f / 48000.0f), 1), 5.0f);
}

TEST(ParamUtils, FollowsTheStoreItIsGiven)
{
  Clock clock;
  ModulatedStore a;
  a.store.setFromRealValue("osc/pitch", Value(0.2f));
  ParamUtils utils(Path("osc/pitch"));
  EXPECT_FLOAT_EQ(utils.processModulation(a.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 0.2f);
  {
    ModulatedStore b(PropertyTree{{"range", {0.0f, 100.0f}}});
    b.store.setFromRealValue("osc/pitch", Value(70.0f));
    EXPECT_FLOAT_EQ(utils.processModulation(b.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 70.0f);
  }
  // A copy made with one store works on another.
  ParamUtils copy = utils;
  ModulatedStore c;
  c.store.setFromRealValue("osc/pitch", Value(0.4f));
  EXPECT_FLOAT_EQ(copy.processModulation(c.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 0.4f);
  EXPECT_FLOAT_EQ(utils.processModulation(a.store, clock.next(stopped(), 1.0f / 48000.0f), 1), 0.2f);
}

TEST(ParamUtils, ProcessingAllocatesAndRegistersNothing)
{
  ModulatedStore m(PropertyTree{{"range", {20.0f, 20000.0f}}, {"log", 1}});
  for (const char* sub :
       {"lfo/shape", "lfo/rate", "lfo/ratio", "lfo/amount", "lfo/sync", "learn/input", "learn/amount"})
    m.set(sub, 0.5f);
  std::vector<ParamUtils> all{ParamUtils(Path("osc/pitch")), ParamUtils(Path("osc/missing"))};
  const std::size_t symbols = bl::theSymbolTable().size();

  Clock clock;
  testsupport::AllocationCounter counter;
  float sum = 0.0f;
  for (int v = 0; v < 50; ++v)
  {
    const bl::ParamLFOClock& now = clock.next(running(v * 64.0 / 24000.0, 1.0 / 24000.0), 1.0f / 48000.0f);
    for (ParamUtils& u : all) sum += u.processModulation(m.store, now, 18);
  }
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(bl::theSymbolTable().size(), symbols);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(ParamUtils, InstancesOfOneParameterGiveTheSameNoise)
{
  ModulatedStore m;
  m.set("lfo/shape", 4.0f);
  m.set("lfo/amount", 1.0f);
  m.set("lfo/sync", 1.0f);
  m.set("lfo/ratio", 1.0f);
  ParamUtils first(Path("osc/pitch"));
  ParamUtils second(Path("osc/pitch"));
  const double q = 120.0 / (48000.0 * 60.0);
  Clock clock;
  for (int v = 0; v < 2000; ++v)
  {
    const bl::ParamLFOClock& now = clock.next(running(v * 64.0 * q, q), 1.0f / 48000.0f);
    EXPECT_EQ(first.processModulation(m.store, now, 1), second.processModulation(m.store, now, 1));
  }
  // In synced mode the cycle number follows the song position: a fresh LFO
  // that starts there is in step at once.
  ParamUtils late(Path("osc/pitch"));
  late.rampValue = first.rampValue;
  late.rampTarget = first.rampTarget;
  const bl::ParamLFOClock& now = clock.next(running(2000 * 64.0 * q, q), 1.0f / 48000.0f);
  EXPECT_EQ(late.processModulation(m.store, now, 1), first.processModulation(m.store, now, 1));
  EXPECT_EQ(late.lfo.position(1.0f, now, true).cycle, first.lfo.position(1.0f, now, true).cycle);
}

// The shape skipped at amount 0, the projection kept for the same input and
// the reads kept while the store's write count stands still: every vector
// still gives the bits of evaluating the whole formula afresh, signed zeros
// (a ramp at -0), NaN and huge host positions included.
TEST(ParamUtils, KeptReadsAndSkippedShapesGiveTheFullFormulasBits)
{
  struct Case
  {
    float amount;
    float firstBase, secondBase;  // normalized values before and after the write
    int shape;
    Time time;  // synced when running
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 0.3f, 0.6f, kSine, stopped()},           {-0.0f, 0.3f, 0.0f, kSaw, stopped()},
      {0.0f, 0.3f, -0.0f, kNoise, stopped()},         {-0.0f, 0.3f, -0.0f, kTri, stopped()},
      {0.0f, 1.0f, 0.0f, kSquare, stopped()},         {0.5f, 0.2f, 0.2f, kNoise, running(3.1, 1e-4)},
      {0.0f, 0.4f, -0.0f, kSaw, running(kNaN, 1e-4)}, {-0.0f, 0.3f, -0.0f, kSine, running(1.0, 1e30)},
  };
  constexpr float kInterval = 1.0f / 48000.0f;
  for (const Case& c : cases)
  {
    ModulatedStore m(PropertyTree{{"range", {20.0f, 20000.0f}}, {"log", 1}});
    const bool sync = c.time.isRunning;
    m.set("lfo/amount", c.amount);
    m.set("lfo/rate", 3.0f);
    m.set("lfo/ratio", 1.0f);
    m.set("lfo/sync", sync ? 1.0f : 0.0f);
    m.set("lfo/shape", static_cast<float>(c.shape));
    ParamUtils counted(Path("osc/pitch"));
    Clock clock;
    ParamLFOGenPlus lfo;
    lfo.generator.seed = bl::seedForPath(Path("osc/pitch"));
    const bl::ParameterProjection& projection = m.store.projections[Path("osc/pitch")];
    std::uint64_t writes = 0;
    float ramp = 0.0f;  // a one-vector ramp lands at once on a value that compares unequal
    for (int k = 0; k < 40; ++k)
    {
      // Halfway the amount changes sign and the value moves, with a write.
      const bool second = k >= 20;
      const float amount = second ? -c.amount : c.amount;
      const float base = second ? c.secondBase : c.firstBase;
      if (k == 0 || k == 20)
      {
        m.set("lfo/amount", amount);
        m.store.normalizedValues[Path("osc/pitch")] = Value(base);
        ++writes;
      }
      if (base != ramp) ramp = base;
      const bl::ParamLFOClock& now = clock.next(c.time, kInterval);
      const float lfoValue = lfo(3.0f, 1.0f, now, c.shape, sync);
      const float sum = amount * lfoValue + ramp;
      const float low = sum > 0.0f ? sum : 0.0f;  // NaN reads as the bottom
      const float y = low < 1.0f ? low : 1.0f;
      const float expected = projection.normalizedToReal(y);
      EXPECT_TRUE(sameFloat(counted.processModulation(m.store, writes, now, 1), expected))
          << "amount " << c.amount << " shape " << c.shape << " vector " << k;
    }
  }
}

// An LFO left at amount 0 for minutes costs nothing and is still kept in
// time: raised, it reads its phase where elapsed time or the host says, and
// moves on from there by single steps.
TEST(ParamUtils, LFORaisedAfterALongIdleIsWhereTimeSays)
{
  constexpr float kInterval = 1.0f / 48000.0f;
  constexpr float kRate = 0.7f;    // Hz
  constexpr float kRatio = 0.75f;  // cycles per quarter note
  const double q = 120.0 / (48000.0 * 60.0);
  // Five minutes at 48 kHz: 48000 * 300 / 64 = 225000 vectors; the host
  // relocates halfway.
  constexpr int kIdle = 225000;
  const auto hostStart = [&](int v) { return v < kIdle / 2 ? v * 64.0 * q : 777.777 + (v - kIdle / 2) * 64.0 * q; };
  for (const bool sync : {false, true})
  {
    ModulatedStore m;
    m.store.setFromRealValue("osc/pitch", Value(0.25f));
    m.set("lfo/shape", static_cast<float>(kSaw));
    m.set("lfo/rate", kRate);
    m.set("lfo/ratio", kRatio);
    m.set("lfo/sync", sync ? 1.0f : 0.0f);
    m.set("lfo/amount", 0.0f);
    ParamUtils utils(Path("osc/pitch"));
    Clock clock;
    int off = 0;
    int v = 0;
    for (; v < kIdle; ++v)
    {
      off += utils.processModulation(m.store, 1, clock.next(running(hostStart(v), q), kInterval), 1) != 0.25f;
      if (v > 0) off += !utils.atRest();
    }
    EXPECT_EQ(off, 0) << "sync " << sync;

    m.set("lfo/amount", 0.5f);
    float previous = 0.0f;
    for (int k = 0; k < 3; ++k, ++v)
    {
      const double start = hostStart(v);
      const float out = utils.processModulation(m.store, 2, clock.next(running(start, q), kInterval), 1);
      EXPECT_FALSE(utils.atRest());
      // Vector v is the (v + 1)-th: its free phase is v + 1 increments on.
      const double cycles = sync ? (start + 63.0 * q) * kRatio
                                 : (v + 1.0) * static_cast<double>(kRate) * static_cast<double>(kInterval) * 64.0;
      const double phase = cycles - std::floor(cycles);
      EXPECT_NEAR(out, 0.25 + 0.5 * phase, 6e-7) << "sync " << sync << " vector " << k;
      if (k > 0)
      {
        EXPECT_NEAR(out - previous, 0.5 * (sync ? 64.0 * q * kRatio : kRate * 64.0 / 48000.0), 1e-6);
      }
      previous = out;
    }
  }
}
