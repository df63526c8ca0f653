#include "OrvatReverb.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>

#include "BLDSPDenormals.h"
#include "SignalMeasure.h"

namespace
{
using orvat::OrvatReverb;
using Signal = std::vector<float>;
constexpr std::size_t kN = bl::kFramesPerVector;
constexpr float kRate = 48000.0f;

using Outputs = std::array<Signal, OrvatReverb::kOutputRows>;

template <typename Input, typename Size>
Outputs render(OrvatReverb& r, std::size_t blocks, Input input, Size size)
{
  Outputs out;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    bl::DSPVector x;
    for (std::size_t n = 0; n < kN; ++n) x[n] = input(b * kN + n);
    const auto y = r(x, size(b));
    for (std::size_t k = 0; k < OrvatReverb::kOutputRows; ++k) testsupport::appendRow(out[k], y.row(k));
  }
  return out;
}

std::size_t blocksFor(float seconds)
{
  return static_cast<std::size_t>(seconds * kRate / kN);
}

const auto kSilence = [](std::size_t) { return 0.0f; };
const auto kImpulse = [](std::size_t i) { return i == 0 ? 1.0f : 0.0f; };

auto constantSize(float size)
{
  return [size](std::size_t) { return size; };
}

// Largest sample-to-sample step of s over [from, to).
float largestStep(const Signal& s, std::size_t from, std::size_t to)
{
  float m = 0.0f;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) m = std::max(m, std::abs(s[i] - s[i - 1]));
  return m;
}
}  // namespace

TEST(OrvatReverb, BufferSizesAt48kHz)
{
  // Each allpass ring holds its delay at size 1, 2 k sr - 64, plus the
  // 64-sample hand-over, rounded up to a power of two: 2 * 0.00476 * 48000 =
  // 457 → 512, ..., 2 * 0.111 * 48000 = 10656 → 16384. The tank rings hold
  // 0.07 sr + 64 = 3424 → 4096 and 0.088 sr + 64 = 4288 → 8192.
  const std::array<std::size_t, OrvatReverb::kAllpassStages> rings = {512,  512,  1024,  1024,  4096,
                                                                      2048, 8192, 16384, 16384, 16384};
  // Decorrelator loops: a * 0.06 s and (1 - a) * 0.06 s with a = 0.31699,
  // 0.36565, 0.24290, 0.27304 from the fixed seed.
  const std::array<std::array<int, 2>, OrvatReverb::kOutputRows> loops = {
      {{912, 1967}, {1053, 1826}, {699, 2180}, {786, 2093}}};
  OrvatReverb r;
  for (int pass = 0; pass < 2; ++pass)
  {
    SCOPED_TRACE(testing::Message() << "set-up " << pass + 1);
    r.setSampleRate(kRate);
    for (std::size_t i = 0; i < rings.size(); ++i)
    {
      EXPECT_EQ(r.allpasses[i].delay.line1.buffer.size(), rings[i]) << "allpass " << i;
      EXPECT_EQ(r.allpasses[i].delay.line2.buffer.size(), rings[i]) << "allpass " << i;
    }
    EXPECT_EQ(r.tankDelayA.line1.buffer.size(), 4096u);
    EXPECT_EQ(r.tankDelayB.line2.buffer.size(), 8192u);
    for (std::size_t k = 0; k < loops.size(); ++k)
    {
      const auto& d = r.decorrelators[k];
      EXPECT_EQ(d.first.delay.delayInSamples + 64, loops[k][0]) << "decorrelator " << k;
      EXPECT_EQ(d.second.delay.delayInSamples + 64, loops[k][1]) << "decorrelator " << k;
      EXPECT_GE(d.first.delay.buffer.size(), static_cast<std::size_t>(loops[k][0]));
      EXPECT_GE(d.second.delay.buffer.size(), static_cast<std::size_t>(loops[k][1]));
    }
  }
}

TEST(OrvatReverb, LengthsFollowTheSizeAlongALinearRamp)
{
  // At size 0.5 every stage's loop is size * 2 * 48000 * k samples: allpass
  // 0 228.48 (a delay of 164.48, read as 163 whole samples and an
  // interpolated 1.48), tank A 1680 (1616, read as 1615 + 1).
  OrvatReverb r;
  r.setSampleRate(kRate);
  render(r, 200, kSilence, constantSize(0.5f));
  EXPECT_EQ(r.allpasses[0].delay.line2.delayInSamples, 163);
  EXPECT_EQ(r.tankDelayA.line2.delayInSamples, 1615);
  EXPECT_EQ(r.allpasses[0].delay.line1.delayInSamples, 163);

  // From 0.2 to 0.8 the size glides over 0.1 s, 75 vectors at 48 kHz; line
  // 2 reads the length at sample 32 of each vector, 33/64 of a vector into
  // it. Allpass 6 (k = 0.078) moves from 1497.6 to 5990.4 samples. The
  // whole samples read lie 0.618 to 1.618 below the length, the allpass
  // interpolator supplying the rest.
  render(r, 200, kSilence, constantSize(0.2f));
  for (int b = 1; b <= 80; ++b)
  {
    render(r, 1, kSilence, constantSize(0.8f));
    const double t = std::min((b - 1 + 33.0 / 64.0) / 75.0, 1.0);
    const double size = 0.2 + 0.6 * t;
    const double delay = 2.0 * size * kRate * 0.078 - 64.0;
    EXPECT_NEAR(r.allpasses[6].delay.line2.delayInSamples, delay - 1.118, 0.51) << "vector " << b;
  }
  EXPECT_EQ(r.allpasses[6].delay.line2.delayInSamples, 5925);
}

TEST(OrvatReverb, ImpulseGivesFourDecorrelatedOutputsThatDecay)
{
  OrvatReverb r;
  r.setSampleRate(kRate);
  const Outputs y = render(r, blocksFor(3.0f), kImpulse, constantSize(0.5f));
  const std::size_t window = 4800;  // 0.1 s
  for (std::size_t k = 0; k < y.size(); ++k)
  {
    SCOPED_TRACE(testing::Message() << "output " << k);
    ASSERT_TRUE(testsupport::allFinite(y[k]));
    // Energy per 0.5 s falls from one half second to the next.
    double previous = std::numeric_limits<double>::max();
    for (std::size_t from = 0; from + 5 * window <= y[k].size(); from += 5 * window)
    {
      const double e = testsupport::energy(y[k], from, from + 5 * window);
      EXPECT_LT(e, previous) << "at " << from;
      previous = e;
    }
    EXPECT_LT(testsupport::energy(y[k], 25 * window, 30 * window), 1e-2 * testsupport::energy(y[k], 0, 5 * window));
    EXPECT_GT(testsupport::energy(y[k], 0, window), 1e-3);
  }
  for (std::size_t a = 0; a < y.size(); ++a)
    for (std::size_t b = a + 1; b < y.size(); ++b)
      EXPECT_LT(std::abs(testsupport::correlation(y[a], y[b], 0, y[a].size())), 0.5) << a << " and " << b;
}

TEST(OrvatReverb, LargerSizesRingLonger)
{
  // The tank's loop gain is fixed, so longer delays mean fewer trips per
  // second and a slower decay.
  const auto tailShare = [](float size) {
    OrvatReverb r;
    r.setSampleRate(kRate);
    render(r, 100, kSilence, constantSize(size));
    const Outputs y = render(r, blocksFor(2.0f), kImpulse, constantSize(size));
    return testsupport::energy(y[0], 48000, 96000) / testsupport::energy(y[0], 0, 96000);
  };
  EXPECT_GT(tailShare(0.9f), 10.0 * tailShare(0.2f));
}

TEST(OrvatReverb, SizeChangesRampWithoutClicks)
{
  // A steady 220 Hz tone through the reverb, the size jumping from 0.2 to
  // 0.8. The delays move their lengths while faded out, so the output's
  // sample-to-sample steps stay within three times those of the steady
  // sound; switching lengths without the cross-fade makes steps ten times
  // larger.
  OrvatReverb r;
  r.setSampleRate(kRate);
  const std::size_t half = blocksFor(2.0f);
  const Outputs y = render(
      r, 2 * half,
      [](std::size_t i) {
        return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate));
      },
      [&](std::size_t b) { return b < half ? 0.2f : 0.8f; });
  const std::size_t jump = half * kN;
  for (std::size_t k = 0; k < y.size(); ++k)
  {
    SCOPED_TRACE(testing::Message() << "output " << k);
    const float steady = largestStep(y[k], jump - 48000, jump);
    ASSERT_GT(steady, 0.0f);
    EXPECT_LT(largestStep(y[k], jump, jump + 9600), 3.0f * steady);
    testsupport::keepSignalIfFailed(y[k], static_cast<int>(kRate), "out" + std::to_string(k));
  }
}

TEST(OrvatReverb, ClearSilencesItExactly)
{
  OrvatReverb r;
  r.setSampleRate(kRate);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  render(
      r, 500, [&](std::size_t) { return noise(rng); }, constantSize(0.7f));
  r.clear();
  const Outputs y = render(r, blocksFor(2.0f), kSilence, constantSize(0.7f));
  for (const Signal& s : y) EXPECT_EQ(testsupport::peakAbs(s), 0.0f);

  // After clear the size glides from 0 again: a later impulse still rings.
  const Outputs z = render(r, 200, kImpulse, constantSize(0.7f));
  EXPECT_GT(testsupport::peakAbs(z[0]), 0.0f);
}

TEST(OrvatReverb, SilentBeforeSetSampleRate)
{
  OrvatReverb r;
  const Outputs y = render(
      r, 10, [](std::size_t) { return 1.0f; }, constantSize(0.5f));
  for (const Signal& s : y) EXPECT_EQ(testsupport::peakAbs(s), 0.0f);
}

TEST(OrvatReverb, NonFiniteInputNeverPoisonsTheTank)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (float bad : {kNaN, kInf, -kInf, 1.0e30f})
  {
    SCOPED_TRACE(bad);
    OrvatReverb r;
    r.setSampleRate(kRate);
    const Outputs y = render(
        r, 400, [&](std::size_t i) { return i < 64 ? bad : (i < 128 ? 0.5f : 0.0f); }, constantSize(0.5f));
    for (const Signal& s : y)
    {
      ASSERT_TRUE(testsupport::allFinite(s));
      EXPECT_GT(testsupport::peakAbs(s), 0.0f);
    }
  }
}

namespace
{
// Every state a block can change, as bits: rings, positions, lengths,
// interpolators, filters, hand-over blocks and the size glide.
std::vector<std::uint32_t> stateBits(const OrvatReverb& r)
{
  std::vector<std::uint32_t> bits;
  const auto add = [&](float x) { bits.push_back(std::bit_cast<std::uint32_t>(x)); };
  const auto addRow = [&](const bl::DSPVector& row) {
    for (std::size_t n = 0; n < kN; ++n) add(row[n]);
  };
  const auto addDelay = [&](const bl::PitchbendableDelay& d) {
    for (const auto* line : {&d.line1, &d.line2})
    {
      for (float x : line->buffer) add(x);
      bits.push_back(static_cast<std::uint32_t>(line->writeIndex));
      bits.push_back(static_cast<std::uint32_t>(line->delayInSamples));
      add(line->interpCoeff);
      add(line->interpX1);
      add(line->interpY1);
    }
  };
  for (const auto& a : r.allpasses)
  {
    addDelay(a.delay);
    addRow(a.delayedBlock);
  }
  addDelay(r.tankDelayA);
  addDelay(r.tankDelayB);
  for (const auto& d : r.decorrelators)
    for (const auto* stage : {&d.first, &d.second})
    {
      for (float x : stage->delay.buffer) add(x);
      bits.push_back(static_cast<std::uint32_t>(stage->delay.writeIndex));
      addRow(stage->delayedBlock);
    }
  for (const auto* f : {&r.inputLowpass, &r.dampingA, &r.dampingB}) add(f->state);
  for (const auto* b : {&r.bandpassA, &r.bandpassB})
    for (float x : {b->x1, b->x2, b->y1, b->y2}) add(x);
  addRow(r.feedbackToA);
  addRow(r.feedbackToB);
  addRow(r.sizeGlide.getOutput());
  add(r.sizeGlide.getTarget());
  return bits;
}

struct RestCase
{
  const char* name;
  std::size_t blocks;
  std::function<float(std::size_t block, std::size_t n)> input;
  std::function<float(std::size_t block)> size;
  // Sample rates to switch to at the given blocks.
  std::vector<std::pair<std::size_t, float>> rates;
  // Blocks skipped at rest at least (the skip must be reached) and whether
  // the last block must be at rest with denormals flushed. A tail of real
  // input ends in a cycle of the smallest numbers, which never rests.
  std::size_t minSkipped;
  bool restsAtEnd;
};
}  // namespace

// A reverb skipping its blocks at rest against one that runs every stage:
// the same output and state bits throughout, with denormals flushed as in a
// process call and without.
TEST(OrvatReverb, RestGivesTheBitsOfRunningEveryStage)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const auto noiseAt = [](std::size_t block, std::size_t n, float level) {
    std::uint32_t x = static_cast<std::uint32_t>(block * kN + n) * 2654435761u + 12345u;
    x ^= x >> 13;
    return level * (static_cast<float>(x % 2001u) / 1000.0f - 1.0f);
  };
  const std::vector<RestCase> cases = {
      {"silence from the start",
       400,
       [](std::size_t, std::size_t) { return 0.0f; },
       [](std::size_t) { return 0.5f; },
       {},
       399,
       true},
      {"zeros of both signs while the size glides, and NaN sizes",
       400,
       [](std::size_t b, std::size_t n) { return (b + n) % 3 == 0 ? -0.0f : 0.0f; },
       [&](std::size_t b) { return b % 50 == 7 ? kNaN : 0.1f * static_cast<float>((b / 40) % 6); },
       {},
       399,
       true},
      {"dither-level noise and its tail",
       500,
       [&](std::size_t b, std::size_t n) { return b < 30 ? noiseAt(b, n, 1.0e-6f) : 0.0f; },
       [](std::size_t) { return 0.0f; },
       {},
       0,
       false},
      {"a tail falling into the smallest numbers",
       900,
       [&](std::size_t b, std::size_t n) { return b < 5 ? noiseAt(b, n, 1.0e-30f) : 0.0f; },
       [](std::size_t) { return 0.0f; },
       {},
       0,
       false},
      {"a lone denormal",
       800,
       [](std::size_t b, std::size_t n) { return b == 2 && n == 5 ? 1.0e-44f : 0.0f; },
       [](std::size_t) { return 0.3f; },
       {},
       2,
       false},
      {"input resuming after rest, then a NaN block",
       700,
       [&](std::size_t b, std::size_t n) {
         if (b >= 300 && b < 340) return noiseAt(b, n, 0.5f);
         if (b == 600) return kNaN;
         return 0.0f;
       },
       [](std::size_t b) { return b < 400 ? 0.2f : 0.4f; },
       {},
       300,
       false},
      {"sample-rate changes in the tail and at rest",
       900,
       [&](std::size_t b, std::size_t n) { return b % 300 < 10 ? noiseAt(b, n, 0.3f) : 0.0f; },
       [](std::size_t) { return 0.01f; },
       {{5, 96000.0f}, {200, 8000.0f}, {500, 384000.0f}, {700, 44100.0f}},
       390,
       true},
  };
  // The sanitizers run about twenty times slower: denormals flushed only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::vector<bool> flushModes = {true};
#else
  const std::vector<bool> flushModes = {true, false};
#endif
  for (bool flush : flushModes)
    for (const RestCase& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.name << (flush ? ", denormals flushed" : ", denormals kept"));
      std::optional<bl::DenormalGuard> guard;
      if (flush) guard.emplace();
      OrvatReverb skipping, running;
      skipping.setSampleRate(kRate);
      running.setSampleRate(kRate);
      std::size_t skipped = 0, nextRate = 0;
      for (std::size_t b = 0; b < c.blocks; ++b)
      {
        if (nextRate < c.rates.size() && c.rates[nextRate].first == b)
        {
          skipping.setSampleRate(c.rates[nextRate].second);
          running.setSampleRate(c.rates[nextRate].second);
          ++nextRate;
        }
        bl::DSPVector x;
        for (std::size_t n = 0; n < kN; ++n) x[n] = c.input(b, n);
        bool silent = true;
        for (std::size_t n = 0; n < kN; ++n) silent = silent && x[n] == 0.0f;
        skipped += skipping.atRest && silent ? 1 : 0;
        const auto a = skipping(x, c.size(b));
        const auto y = running.process(x, c.size(b));
        for (std::size_t k = 0; k < OrvatReverb::kOutputRows; ++k)
          ASSERT_EQ(std::memcmp(a.row(k), y.row(k), sizeof(float) * kN), 0) << "block " << b << " row " << k;
        if (b % 199 == 0 || b + 1 == c.blocks || b % 97 == 50)
        {
          skipping.catchUp();
          ASSERT_EQ(stateBits(skipping), stateBits(running)) << "block " << b;
        }
      }
      EXPECT_GE(skipped, c.minSkipped);
      if (flush && c.restsAtEnd)
      {
        EXPECT_TRUE(skipping.atRest);
      }
    }
}

// The rest is left on the first block that is not silent, however small.
TEST(OrvatReverb, TheSmallestInputWakesItFromRest)
{
  for (float x : {std::numeric_limits<float>::denorm_min(), -1.0e-30f, 1.0f})
  {
    SCOPED_TRACE(x);
    OrvatReverb r;
    r.setSampleRate(kRate);
    render(r, 10, kSilence, constantSize(0.5f));
    ASSERT_TRUE(r.atRest);
    render(
        r, 1, [&](std::size_t i) { return i == 7 ? x : 0.0f; }, constantSize(0.5f));
    EXPECT_FALSE(r.atRest);
  }
}

// Silent rings are not enough: an input lowpass holding −0 (which a flushed
// negative tail leaves) keeps it while the input is −0 and writes only +0
// into the rings, but +0 input then turns it into +0.
TEST(OrvatReverb, RestWaitsForTheFiltersToHoldPositiveZero)
{
  OrvatReverb skipping, running;
  for (OrvatReverb* r : {&skipping, &running})
  {
    r->setSampleRate(kRate);
    r->atRest = false;
    r->inputLowpass.state = -0.0f;
  }
  for (std::size_t b = 0; b < 600; ++b)
  {
    bl::DSPVector x;
    x.fill(b < 500 ? -0.0f : 0.0f);
    skipping(x, 0.5f);
    running.process(x, 0.5f);
  }
  skipping.catchUp();
  EXPECT_EQ(stateBits(skipping), stateBits(running));
  EXPECT_TRUE(skipping.atRest);
}
