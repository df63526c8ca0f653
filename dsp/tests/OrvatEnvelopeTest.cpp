#include "OrvatEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "SignalMeasure.h"

namespace
{
using orvat::OrvatEnvelope;

constexpr float kRate = 48000.0f;

struct Settings
{
  float delay = 0.0f;
  float attack = 0.01f;
  float decay = 0.1f;
  float sustain = 0.5f;
  float release = 0.1f;
  float repeat = 0.0f;
};

// Runs n samples with the gate given per sample; the settings fill rows 1..6.
std::vector<float> run(OrvatEnvelope& env, const Settings& s, std::size_t n,
                       const std::function<float(std::size_t)>& gate)
{
  std::vector<float> out;
  for (std::size_t b = 0; b * 64 < n; ++b)
  {
    OrvatEnvelope::Inputs in;
    for (std::size_t i = 0; i < 64; ++i)
    {
      in.row(OrvatEnvelope::kGateRow)[i] = gate(b * 64 + i);
      in.row(OrvatEnvelope::kDelayRow)[i] = s.delay;
      in.row(OrvatEnvelope::kAttackRow)[i] = s.attack;
      in.row(OrvatEnvelope::kDecayRow)[i] = s.decay;
      in.row(OrvatEnvelope::kSustainRow)[i] = s.sustain;
      in.row(OrvatEnvelope::kReleaseRow)[i] = s.release;
      in.row(OrvatEnvelope::kRepeatRow)[i] = s.repeat;
      in.row(OrvatEnvelope::kVelocityRow)[i] = gate(b * 64 + i);
    }
    const bl::DSPVector y = env(in);
    testsupport::appendRow(out, y.data());
  }
  out.resize(n);
  return out;
}

std::vector<float> runFresh(const Settings& s, std::size_t n, const std::function<float(std::size_t)>& gate)
{
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  return run(env, s, n, gate);
}

// Samples for a one-pole step k to cover the fraction 10/11 of its way, the
// length of every segment (the targets lie a tenth beyond the segment ends):
// ⌈ln 11 / −ln(1 − k)⌉, with k = 2π / (sr · time).
int segmentSamples(float seconds)
{
  const double k = 6.28318548 / (kRate * seconds);
  return static_cast<int>(std::ceil(std::log(11.0) / -std::log1p(-k)));
}

std::size_t firstIndex(const std::vector<float>& y, std::size_t from, const std::function<bool(float)>& test)
{
  for (std::size_t i = from; i < y.size(); ++i)
    if (test(y[i])) return i;
  return y.size();
}

auto gateBetween(std::size_t on, std::size_t off)
{
  return [on, off](std::size_t i) { return (i >= on && i < off) ? 1.0f : 0.0f; };
}
}  // namespace

TEST(OrvatEnvelope, SegmentsTakeTheirTimesInSamples)
{
  struct Case
  {
    float attack, decay, sustain, release;
  };
  const Case cases[] = {{0.01f, 0.1f, 0.5f, 0.1f}, {0.002f, 0.05f, 0.2f, 0.3f}, {0.05f, 0.01f, 0.8f, 0.02f}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.attack << " " << c.decay << " " << c.sustain << " " << c.release);
    Settings s;
    s.attack = c.attack;
    s.decay = c.decay;
    s.sustain = c.sustain;
    s.release = c.release;
    const std::size_t off = 24000;
    const std::vector<float> y = runFresh(s, 48000, gateBetween(0, off));

    // The first sample is already the first attack step: 1.1 · ka.
    EXPECT_FLOAT_EQ(y[0], 1.1f * 6.28318548f / (kRate * c.attack));
    // Attack: from 0 to 1 (target 1.1).
    const std::size_t peak = firstIndex(y, 0, [](float v) { return v == 1.0f; });
    EXPECT_NEAR(static_cast<double>(peak + 1), segmentSamples(c.attack), 1.0);
    // Decay: from 1 to the sustain level (target 0.1 · (1 − s) below it).
    const std::size_t sustained = firstIndex(y, peak + 1, [&](float v) { return v == c.sustain; });
    EXPECT_NEAR(static_cast<double>(sustained - peak), segmentSamples(c.decay), 1.0);
    EXPECT_EQ(y[off - 1], c.sustain);
    // Release: from s to 0, target −0.1: ln((s + 0.1) / 0.1) / −ln(1 − kr) samples.
    const std::size_t silent = firstIndex(y, off, [](float v) { return v == 0.0f; });
    const double kr = 6.28318548 / (kRate * c.release);
    EXPECT_NEAR(static_cast<double>(silent - off + 1), std::ceil(std::log((c.sustain + 0.1) / 0.1) / -std::log1p(-kr)),
                1.0);
    EXPECT_LT(y[off], c.sustain);
  }
}

TEST(OrvatEnvelope, SustainEndsAndStartsOfTheDecay)
{
  // Sustain 1: the decay ends on its first step. Sustain 0: it aims at −0.1
  // and stops at 0.
  Settings s;
  s.sustain = 1.0f;
  std::vector<float> y = runFresh(s, 9600, gateBetween(0, 9600));
  const std::size_t peak = firstIndex(y, 0, [](float v) { return v == 1.0f; });
  for (std::size_t i = peak; i < y.size(); ++i) ASSERT_EQ(y[i], 1.0f);
  s.sustain = 0.0f;
  y = runFresh(s, 48000, gateBetween(0, 48000));
  EXPECT_EQ(y.back(), 0.0f);
  for (float v : y) ASSERT_GE(v, 0.0f);
}

// A sustain level that moves while the gate is held is followed at the
// decay's pace, which stalls a little short of it once each step rounds to
// nothing; the level must still follow the next change and the release.
TEST(OrvatEnvelope, AStalledSustainFollowsTheNextChangeAndTheRelease)
{
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  const auto held = [](std::size_t) { return 1.0f; };
  Settings s;
  s.decay = 1.0f;
  s.sustain = 0.2f;
  run(env, s, 48000, held);
  s.sustain = 0.5f;
  std::vector<float> y = run(env, s, 3 * 48000, held);
  const float stalled = y.back();
  EXPECT_GT(stalled, 0.499f);
  EXPECT_LT(stalled, 0.5f);
  for (std::size_t i = y.size() - 48000; i < y.size(); ++i) ASSERT_EQ(y[i], stalled) << i;

  s.sustain = 0.3f;
  y = run(env, s, 2 * 48000, held);
  EXPECT_LT(y[63], stalled);
  EXPECT_NEAR(y.back(), 0.3f, 0.001f);

  const float sustained = y.back();
  y = run(env, s, 24000, [](std::size_t) { return 0.0f; });
  EXPECT_LT(y[0], sustained);
  EXPECT_EQ(y.back(), 0.0f);
}

TEST(OrvatEnvelope, InfiniteReleaseHoldsTheLevel)
{
  Settings s;
  s.release = 60.01f;
  const std::vector<float> y = runFresh(s, 48000 * 3, gateBetween(0, 2000));
  const float held = y[1999];
  for (std::size_t i = 2000; i < y.size(); ++i) ASSERT_EQ(y[i], held) << i;
  // 60 s is long but not infinite.
  s.release = 60.0f;
  EXPECT_LT(runFresh(s, 48000, gateBetween(0, 2000)).back(), held);
}

TEST(OrvatEnvelope, DelayPostponesAttackAndRelease)
{
  struct Case
  {
    float delaySeconds;
    std::size_t gateOn, gateOff, attackAt, releaseAt;
  };
  // 0.01 s at 48 kHz: 480 samples after each edge. A 10-sample gate with a
  // delay of 100 samples: attack 100 samples after the rise, release 100
  // after the fall.
  const Case cases[] = {{0.01f, 1000, 5000, 1480, 5480}, {100.0f / kRate, 64, 74, 164, 174}, {0.0f, 70, 900, 70, 900}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.delaySeconds);
    Settings s;
    s.delay = c.delaySeconds;
    // With an infinite release the level holds where the release starts;
    // with a finite one it falls: the two part at the release's first sample.
    s.release = 60.01f;
    const std::vector<float> held = runFresh(s, 9600, gateBetween(c.gateOn, c.gateOff));
    EXPECT_EQ(firstIndex(held, 0, [](float v) { return v > 0.0f; }), c.attackAt);
    s.release = 0.05f;
    const std::vector<float> falling = runFresh(s, 9600, gateBetween(c.gateOn, c.gateOff));
    std::size_t releaseAt = 0;
    while (releaseAt < held.size() && held[releaseAt] == falling[releaseAt]) ++releaseAt;
    EXPECT_EQ(releaseAt, c.releaseAt);
  }
}

TEST(OrvatEnvelope, ReleaseComesAfterTheAttackWhenTheDelayShrinks)
{
  // Gate from sample 0 to 70, delay 100 samples in the first block and 0 in
  // the second (where the gate falls): the attack still starts at 100, and the
  // release one sample later, not before it.
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  std::vector<float> y;
  for (std::size_t b = 0; b < 4; ++b)
  {
    OrvatEnvelope::Inputs in;
    for (std::size_t i = 0; i < 64; ++i)
    {
      in.row(OrvatEnvelope::kGateRow)[i] = (b * 64 + i) < 70 ? 1.0f : 0.0f;
      in.row(OrvatEnvelope::kDelayRow)[i] = b == 0 ? 100.0f / kRate : 0.0f;
      in.row(OrvatEnvelope::kAttackRow)[i] = 0.01f;
      in.row(OrvatEnvelope::kDecayRow)[i] = 0.1f;
      in.row(OrvatEnvelope::kSustainRow)[i] = 0.5f;
      in.row(OrvatEnvelope::kReleaseRow)[i] = 0.01f;
    }
    const bl::DSPVector out = env(in);
    testsupport::appendRow(y, out.data());
  }
  EXPECT_EQ(y[99], 0.0f);
  EXPECT_GT(y[100], 0.0f);
  // One attack step, then the release pulls it down towards −0.1.
  EXPECT_LT(y[101], y[100]);
  EXPECT_EQ(y.back(), 0.0f);
}

TEST(OrvatEnvelope, HugeDelaysStillEnd)
{
  // A float count above 2^25 no longer changes when 1 is taken off, so a
  // delay of 1000 s (4.8e7 samples) would never start its attack. Delays are
  // limited to 2^24 samples (349.5 s at 48 kHz), which the count can reach 0 from.
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  OrvatEnvelope::Inputs rising, off;
  for (OrvatEnvelope::Inputs* in : {&rising, &off})
    for (std::size_t i = 0; i < 64; ++i)
    {
      in->row(OrvatEnvelope::kDelayRow)[i] = 1000.0f;
      in->row(OrvatEnvelope::kAttackRow)[i] = 0.01f;
      in->row(OrvatEnvelope::kReleaseRow)[i] = 60.01f;
    }
  rising.row(OrvatEnvelope::kGateRow)[0] = 1.0f;
  constexpr std::size_t kLimit = 16777216;  // 2^24
  std::size_t started = 0;
  for (std::size_t b = 0; b * 64 < kLimit + 128 && started == 0; ++b)
  {
    const bl::DSPVector y = env(b == 0 ? rising : off);
    for (std::size_t i = 0; i < 64 && started == 0; ++i)
      if (y[i] > 0.0f) started = b * 64 + i;
  }
  EXPECT_EQ(started, kLimit);
}

TEST(OrvatEnvelope, InfiniteRepeatRateDoesNotStopLaterRepeats)
{
  // An infinite rate counts as one repeat per sample; the phase stays a
  // number (inf − floor(inf) would make it NaN and silence every later repeat).
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  Settings s;
  s.repeat = std::numeric_limits<float>::infinity();
  run(env, s, 64, [](std::size_t) { return 0.0f; });
  EXPECT_FALSE(std::isnan(env.repeatPhase));
  s.repeat = 10.0f;
  s.release = 0.001f;
  s.sustain = 0.0f;
  s.decay = 0.001f;
  const std::vector<float> y = run(env, s, 48000, [](std::size_t) { return 0.0f; });
  // At 10 Hz a new attack every 4800 samples.
  int attacks = 0;
  for (std::size_t i = 1; i < y.size(); ++i)
    if (y[i - 1] == 0.0f && y[i] > 0.0f) ++attacks;
  EXPECT_NEAR(attacks, 10, 1);
}

TEST(OrvatEnvelope, NewGateRestartsTheAttackFromTheCurrentLevel)
{
  Settings s;
  const std::vector<float> y = runFresh(s, 20000, [](std::size_t i) { return (i < 5000 || i >= 6000) ? 1.0f : 0.0f; });
  // Released for 1000 samples, then gated again: it rises from where it was.
  EXPECT_GT(y[5999], 0.0f);
  EXPECT_GT(y[6000], y[5999]);
  const std::size_t peak = firstIndex(y, 6000, [](float v) { return v == 1.0f; });
  EXPECT_LT(peak, 6000u + static_cast<std::size_t>(segmentSamples(s.attack)));
}

TEST(OrvatEnvelope, RepeatRetriggersWithoutAGate)
{
  // 1 Hz: a repeat falls due once the phase, growing by 1/48000 per sample,
  // reaches 1: after about 48000 samples, then every 48000. The phase is a
  // single-precision sum, which runs about 0.07 % fast at this step.
  Settings s;
  s.repeat = 1.0f;
  s.release = 0.01f;
  const std::vector<float> y = runFresh(s, 48000 * 7 / 2, [](std::size_t) { return 0.0f; });
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < y.size(); ++i)
    if (y[i] > y[i - 1] && (y[i - 1] == 0.0f || y[i - 1] == s.sustain)) starts.push_back(i);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NEAR(static_cast<double>(starts[0]), 48000.0, 48.0);
  EXPECT_NEAR(static_cast<double>(starts[1] - starts[0]), 48000.0, 48.0);
  EXPECT_NEAR(static_cast<double>(starts[2] - starts[1]), 48000.0, 48.0);
  // Never released: between the repeats it holds the sustain level.
  for (std::size_t i = starts[0] + 10000; i < y.size(); ++i) ASSERT_GE(y[i], s.sustain) << i;
  // With the repeat on, a falling gate does not release either.
  const std::vector<float> gated = runFresh(s, 44800, gateBetween(0, 4800));
  EXPECT_EQ(gated.back(), s.sustain);
}

TEST(OrvatEnvelope, GateThresholdAndLastSampleControls)
{
  Settings s;
  // Gate values below 0.001 are off.
  const std::vector<float> quiet = runFresh(s, 4800, [](std::size_t) { return 0.00099f; });
  for (float v : quiet) ASSERT_EQ(v, 0.0f);
  EXPECT_GT(runFresh(s, 64, [](std::size_t) { return 0.001f; })[0], 0.0f);

  // Only sample 63 of the control rows counts, for the whole block.
  OrvatEnvelope a, b;
  a.setSampleRate(kRate);
  b.setSampleRate(kRate);
  for (int block = 0; block < 20; ++block)
  {
    OrvatEnvelope::Inputs odd, plain;
    for (std::size_t i = 0; i < 64; ++i)
    {
      for (OrvatEnvelope::Inputs* in : {&odd, &plain}) in->row(OrvatEnvelope::kGateRow)[i] = block < 10 ? 1.0f : 0.0f;
      const bool last = (i == 63);
      odd.row(OrvatEnvelope::kAttackRow)[i] = last ? 0.003f : 50.0f;
      odd.row(OrvatEnvelope::kDecayRow)[i] = last ? 0.02f : 0.0002f;
      odd.row(OrvatEnvelope::kSustainRow)[i] = last ? 0.3f : 1.0f;
      odd.row(OrvatEnvelope::kReleaseRow)[i] = last ? 0.01f : 61.0f;
      odd.row(OrvatEnvelope::kDelayRow)[i] = last ? 0.0f : 1.0f;
      plain.row(OrvatEnvelope::kAttackRow)[i] = 0.003f;
      plain.row(OrvatEnvelope::kDecayRow)[i] = 0.02f;
      plain.row(OrvatEnvelope::kSustainRow)[i] = 0.3f;
      plain.row(OrvatEnvelope::kReleaseRow)[i] = 0.01f;
    }
    const bl::DSPVector ya = a(odd);
    const bl::DSPVector yb = b(plain);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(ya[i], yb[i]) << block << " " << i;
  }
}

TEST(OrvatEnvelope, KeepsTheLastVelocityAndClears)
{
  OrvatEnvelope env;
  env.setSampleRate(kRate);
  EXPECT_EQ(env.heldVelocity, 1.0f);
  Settings s;
  run(env, s, 640, [](std::size_t i) { return i < 300 ? 0.25f + 0.001f * static_cast<float>(i) : 0.0f; });
  // The last value above 0 in the velocity row (sample 299).
  EXPECT_FLOAT_EQ(env.heldVelocity, 0.25f + 0.299f);
  env.clear();
  EXPECT_EQ(env.state, OrvatEnvelope::kIdle);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.attackDelayCount, -1.0f);
  EXPECT_EQ(env.releaseDelayCount, -1.0f);
  EXPECT_FLOAT_EQ(env.heldVelocity, 0.549f);
}
