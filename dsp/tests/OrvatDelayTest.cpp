#include "OrvatDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "ConstantRowsCheck.h"
#include "OrvatModuleBits.h"
#include "SignalMeasure.h"

namespace
{
using orvat::OrvatDelay;
using Signal = std::vector<float>;
constexpr std::size_t kN = bl::kFramesPerVector;
using Rows = bl::SignalBlockArrayBase<float, OrvatDelay::kInputRows>;

// Steady settings of the input rows; the audio row comes from a function of
// the sample index.
struct Settings
{
  float frequency{441.0f};
  float feedback{0.0f};
  float drive{0.0f};
  float peakFrequency{1000.0f};
  float peakAmount{0.0f};
  float inputGain{1.0f};
  float frequencyMod{0.0f};
  float peakMod{0.0f};
};

Rows makeRows(const Settings& s)
{
  Rows r;
  const float values[] = {0.0f,         s.frequency, s.feedback,     s.drive,  s.peakFrequency,
                          s.peakAmount, s.inputGain, s.frequencyMod, s.peakMod};
  static_assert(std::size(values) == OrvatDelay::kInputRows, "a setting for every input row");
  for (std::size_t row = 0; row < OrvatDelay::kInputRows; ++row)
    for (std::size_t n = 0; n < kN; ++n) r.row(row)[n] = values[row];
  return r;
}

template <typename Audio>
Signal render(OrvatDelay& d, const Settings& s, std::size_t blocks, Audio audio)
{
  Rows r = makeRows(s);
  Signal out;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    for (std::size_t n = 0; n < kN; ++n) r.row(OrvatDelay::kAudioRow)[n] = audio(b * kN + n);
    testsupport::appendRow(out, d(r).data());
  }
  return out;
}

std::size_t blocksFor(float seconds, float sr)
{
  return static_cast<std::size_t>(seconds * sr / kN) + 1;
}

float biquad(const OrvatDelay::BiquadCoeffs& c, OrvatDelay::BiquadState& s, float x)
{
  const float y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// Offset from the middle of three neighbouring samples a, b, c of the peak of
// the parabola through them.
double parabolaPeak(double a, double b, double c)
{
  return 0.5 * (a - c) / (a - 2.0 * b + c);
}

// Lag at which y, from sample `from` on, best matches the reference pulse,
// to a fraction of a sample (parabola through the correlation peak).
double matchLag(const Signal& y, std::size_t from, const Signal& pulse, int longest)
{
  const auto correlate = [&](int lag) {
    double s = 0.0;
    for (std::size_t i = 0; i < pulse.size(); ++i)
    {
      const std::size_t at = from + static_cast<std::size_t>(lag) + i;
      if (at < y.size()) s += static_cast<double>(pulse[i]) * y[at];
    }
    return s;
  };
  int best = 1;
  for (int lag = 1; lag < longest; ++lag)
    if (correlate(lag) > correlate(best)) best = lag;
  return best + parabolaPeak(correlate(best - 1), correlate(best), correlate(best + 1));
}
}  // namespace

TEST(OrvatDelay, RingHoldsAtLeastTwoSecondsAtEveryRate)
{
  struct Case
  {
    float rate;
    std::size_t size;
  };
  // The next power of two at or above 2 sr; rates outside 8..384 kHz are
  // clamped into that range, and NaN counts as 48 kHz.
  const Case cases[] = {
      {22050.0f, 65536},   {44100.0f, 131072}, {48000.0f, 131072}, {96000.0f, 262144},
      {192000.0f, 524288}, {1000.0f, 16384},   {1.0e9f, 1048576},  {std::numeric_limits<float>::quiet_NaN(), 131072}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.rate);
    OrvatDelay d;
    d.setSampleRate(c.rate);
    EXPECT_EQ(d.buffer.size(), c.size);
    EXPECT_EQ(d.bufferSizeFloat, static_cast<float>(c.size));
    EXPECT_EQ(d.mask, c.size - 1);
  }
}

TEST(OrvatDelay, LoopLowpassCutsAt015OfTheRateHalvedBelow73kHz)
{
  // Gain 0.72464 at DC and, with Q 0.33, 0.33 * 0.72464 = 0.239 at its
  // cutoff: 0.15 sr, with sr halved until at most 73.3 kHz (7200 Hz at 96
  // and 192 kHz).
  const auto gainAt = [](const OrvatDelay::BiquadCoeffs& c, double hz, double sr) {
    const double w = 2.0 * std::numbers::pi * hz / sr;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
  };
  struct Case
  {
    float rate;
    double cutoff;
  };
  for (const Case c : {Case{22050.0f, 3307.5}, Case{44100.0f, 6615.0}, Case{48000.0f, 7200.0}, Case{96000.0f, 7200.0},
                       Case{192000.0f, 7200.0}})
  {
    SCOPED_TRACE(c.rate);
    const OrvatDelay::BiquadCoeffs k = OrvatDelay::makeLoopLopassCoeffs(c.rate);
    EXPECT_NEAR(gainAt(k, 0.0, c.rate), 0.72464, 1e-4);
    EXPECT_NEAR(gainAt(k, c.cutoff, c.rate), 0.33 * 0.72464, 3e-3);
  }
  // A rate that is not a number must not keep halving forever.
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f})
  {
    const OrvatDelay::BiquadCoeffs k = OrvatDelay::makeLoopLopassCoeffs(bad);
    EXPECT_TRUE(std::isfinite(k.b0) && std::isfinite(k.a1) && std::isfinite(k.a2));
  }
}

TEST(OrvatDelay, DelayIsOnePeriodOfTheFrequency)
{
  // With no feedback an impulse passes the loop once. Its tap lies
  // L - 1 samples behind the input, with L = sr / (f + 0.01) - 1 held within
  // [2.5, ring size]; the feedback sample then makes the round trip L. The
  // reference is the impulse through the loop's lowpass and highpass alone,
  // so the lag measures the delay line and its fractional allpass read.
  struct Case
  {
    float rate;
    float frequency;
    float octaves;  // frequency modulation
  };
  const Case cases[] = {{22050.0f, 55.0f, 0.0f},    {22050.0f, 1000.0f, 0.0f},  {44100.0f, 441.0f, 0.0f},
                        {44100.0f, 12000.0f, 0.0f}, {48000.0f, 110.0f, 0.0f},   {48000.0f, 3520.0f, 0.0f},
                        {48000.0f, 220.0f, 1.0f},   {48000.0f, 1760.0f, -2.0f}, {96000.0f, 441.0f, 0.0f},
                        {96000.0f, 12000.0f, 0.0f}, {192000.0f, 55.0f, 0.0f},   {192000.0f, 1000.0f, 0.0f}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.frequency << " Hz, " << c.octaves << " oct");
    OrvatDelay d;
    d.setSampleRate(c.rate);
    Settings s;
    s.frequency = c.frequency;
    s.frequencyMod = c.octaves;
    // 0.2 s lets the 160 Hz frequency smoother settle; a small impulse keeps
    // the saturator in its linear range.
    const std::size_t start = blocksFor(0.2f, c.rate) * kN;
    const float f = c.frequency * std::exp2(c.octaves);
    const double length = std::max(c.rate / (f + 0.01) - 1.0, 2.5);
    const std::size_t blocks = start / kN + static_cast<std::size_t>(length / kN) + 10;
    const Signal y = render(d, s, blocks, [&](std::size_t i) { return i == start ? 0.01f : 0.0f; });

    Signal pulse(400);
    OrvatDelay::BiquadState lowpass, highpass;
    for (std::size_t i = 0; i < pulse.size(); ++i)
      pulse[i] = biquad(d.loopHighpassCoeffs, highpass, biquad(d.loopLopassCoeffs, lowpass, i == 0 ? 1.0f : 0.0f));
    EXPECT_NEAR(matchLag(y, start, pulse, static_cast<int>(length) + 10), length - 1.0, 0.2);
    testsupport::keepSignalIfFailed(y, static_cast<int>(c.rate), "out");
  }
}

TEST(OrvatDelay, FeedbackRecirculatesAtAConstantPeriodAndAboveOneActsAsOne)
{
  // At 48 kHz and 441 Hz the loop is L = 107.84 samples plus the delay of
  // its filters: each pass comes back after the same interval.
  OrvatDelay d;
  d.setSampleRate(48000.0f);
  Settings s;
  s.feedback = 1.0f;
  const std::size_t start = blocksFor(0.2f, 48000.0f) * kN;
  const auto impulse = [&](std::size_t i) { return i == start ? 0.02f : 0.0f; };
  const std::size_t blocks = start / kN + 12;
  const Signal y = render(d, s, blocks, impulse);

  std::vector<double> peaks;
  const double period = 48000.0 / 441.01;
  for (int pass = 1; pass <= 5; ++pass)
  {
    const std::size_t centre = start + static_cast<std::size_t>(pass * period);
    std::size_t best = centre - 40;
    for (std::size_t i = centre - 40; i < centre + 40; ++i)
      if (std::abs(y[i]) > std::abs(y[best])) best = i;
    peaks.push_back(static_cast<double>(best) + parabolaPeak(y[best - 1], y[best], y[best + 1]));
  }
  for (std::size_t k = 2; k < peaks.size(); ++k)
  {
    EXPECT_NEAR(peaks[k] - peaks[k - 1], peaks[1] - peaks[0], 0.6) << "pass " << k;
    EXPECT_NEAR(peaks[k] - peaks[k - 1], period, 2.5) << "pass " << k;
  }
  EXPECT_GT(std::abs(y[static_cast<std::size_t>(peaks[4])]), 0.3f * std::abs(y[static_cast<std::size_t>(peaks[0])]));

  for (float feedback : {1.05f, 3.0f, std::numeric_limits<float>::infinity()})
  {
    SCOPED_TRACE(feedback);
    OrvatDelay e;
    e.setSampleRate(48000.0f);
    Settings t = s;
    t.feedback = feedback;
    const Signal z = render(e, t, blocks, impulse);
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(z[i], y[i]) << i;
  }
}

TEST(OrvatDelay, PeakFilterGainAtItsCentre)
{
  // Through the peaking filter a sine at its centre frequency F gains
  // Ab / Aa: at P = 6, (1 + 0.372 + 0.072) / (1 - 0.396 + 0.0576) = 2.183;
  // at P = -6, (1 - 0.372 + 0.072) / (1 + 0.396 + 0.0576) = 0.482. The
  // reference is the same sine with P = 0, where the filter is flat.
  // Frequencies reach the filter as row 4 times 2 to the power of row 8.
  struct Case
  {
    float sineHz;
    float peakHz;
    float peakOctaves;
    float amount;
    double gain;
  };
  const Case cases[] = {{1000.0f, 1000.0f, 0.0f, 6.0f, 2.183},
                        {1000.0f, 1000.0f, 0.0f, -6.0f, 0.482},
                        {3000.0f, 750.0f, 2.0f, 6.0f, 2.183},
                        {3000.0f, 12000.0f, -2.0f, -6.0f, 0.482},
                        {1000.0f, 8000.0f, 0.0f, 6.0f, 1.0}};
  constexpr float kRate = 48000.0f;
  const auto amplitude = [&](const Case& c, float amount) {
    OrvatDelay d;
    d.setSampleRate(kRate);
    Settings s;
    s.peakFrequency = c.peakHz;
    s.peakMod = c.peakOctaves;
    s.peakAmount = amount;
    s.frequency = 100.0f;
    const double cycles = c.sineHz / kRate;
    const Signal y = render(d, s, 200, [&](std::size_t i) {
      return 0.005f * static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(i)));
    });
    // 6000 samples hold whole cycles of 1000 and 3000 Hz.
    return testsupport::toneAmplitude(y, cycles, 6400, 12400);
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.sineHz << " Hz through a peak at " << c.peakHz << " Hz * 2^" << c.peakOctaves
                                    << ", amount " << c.amount);
    EXPECT_NEAR(amplitude(c, c.amount) / amplitude(c, 0.0f), c.gain, 0.03 * c.gain);
  }
}

TEST(OrvatDelay, PeakFilterFollowsItsControlsOnlyEvery16Samples)
{
  // The peak coefficients are recomputed at samples 0, 16, 32 and 48 only.
  const auto renderWithChangeAt = [](std::size_t changeAt) {
    OrvatDelay d;
    d.setSampleRate(48000.0f);
    Rows r = makeRows(Settings());
    Signal out;
    for (std::size_t b = 0; b < 40; ++b)
    {
      for (std::size_t n = 0; n < kN; ++n)
      {
        r.row(OrvatDelay::kAudioRow)[n] = std::sin(0.3f * static_cast<float>(b * kN + n)) * 0.1f;
        r.row(OrvatDelay::kPeakAmountRow)[n] = 6.0f;
        r.row(OrvatDelay::kPeakFrequencyRow)[n] = (b > 20 || (b == 20 && n >= changeAt)) ? 4000.0f : 500.0f;
      }
      testsupport::appendRow(out, d(r).data());
    }
    return out;
  };
  // Changes at samples 1 to 16 are all heard from sample 16; at 0 they are
  // heard at once, at 17 only from 32.
  const Signal at16 = renderWithChangeAt(16);
  EXPECT_EQ(renderWithChangeAt(1), at16);
  EXPECT_EQ(renderWithChangeAt(9), at16);
  EXPECT_NE(renderWithChangeAt(0), at16);
  const Signal at17 = renderWithChangeAt(17);
  EXPECT_NE(at17, at16);
  EXPECT_EQ(renderWithChangeAt(32), at17);
}

TEST(OrvatDelay, SampleCounterWrapsWithoutChangingTheSound)
{
  // The counter advances by 64 per block; as a 32-bit signed count it would
  // overflow after 2^31 samples (12.4 hours at 48 kHz). Started just below
  // that point it must wrap to a small count and keep the peak updates on
  // the same samples.
  OrvatDelay fresh, old;
  fresh.setSampleRate(48000.0f);
  old.setSampleRate(48000.0f);
  old.sampleCounter = std::numeric_limits<std::int32_t>::max() - 63;
  Settings s;
  s.peakAmount = 4.0f;
  const auto noise = [](std::size_t i) { return static_cast<float>((i * 7919) % 200) / 1000.0f - 0.1f; };
  EXPECT_EQ(render(fresh, s, 4, noise), render(old, s, 4, noise));
  EXPECT_GE(old.sampleCounter, 0);
  EXPECT_LT(old.sampleCounter, 1 << 30);
}

// A delay whose voice sleeps does not run: its length's smoothers follow
// their rows (followLength), and as it wakes it skips its write position,
// dither generator and peak counter on by the samples it missed. Against one
// that ran on silence all along, on a length that glides, then is constant:
// the same bits of all of them, after one block and after 30 s;
// followLength tells the constant length's blocks from the gliding ones.
TEST(OrvatDelay, ASleepingDelayWakesWhereRunningOnWouldHavePutIt)
{
  for (const std::size_t blocks : {std::size_t{1}, blocksFor(30.0f, 48000.0f)})
  {
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    OrvatDelay running, sleeping;
    for (OrvatDelay* d : {&running, &sleeping}) d->setSampleRate(48000.0f);
    bool stillAtEnd = false, stillWhileGliding = false;
    for (std::size_t b = 0; b < blocks; ++b)
    {
      Settings s;
      s.frequency = b < 100 ? 441.0f + 2.0f * static_cast<float>(b) : 300.0f;
      s.frequencyMod = b < 200 ? -0.5f : 0.25f;
      Rows r = makeRows(s);
      running(r);
      const bool still = sleeping.followLength(r);
      if (b < 100) stillWhileGliding = stillWhileGliding || still;
      stillAtEnd = still;
    }
    sleeping.skip(blocks * kN);
    EXPECT_EQ(sleeping.writeIndex, running.writeIndex);
    EXPECT_EQ(sleeping.ditherSeed, running.ditherSeed);
    EXPECT_EQ(sleeping.sampleCounter, running.sampleCounter);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sleeping.freqSmoothState),
              std::bit_cast<std::uint32_t>(running.freqSmoothState));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sleeping.modSmoothState),
              std::bit_cast<std::uint32_t>(running.modSmoothState));
    EXPECT_FALSE(stillWhileGliding);
    EXPECT_EQ(stillAtEnd, blocks > 1);
  }
}

TEST(OrvatDelay, SilentAndUnchangedBeforeSetSampleRate)
{
  OrvatDelay d;
  Settings s;
  s.feedback = 1.0f;
  const Signal y = render(d, s, 4, [](std::size_t) { return 1.0f; });
  EXPECT_EQ(testsupport::peakAbs(y), 0.0f);
  EXPECT_EQ(d.writeIndex, 0u);
  EXPECT_EQ(d.ditherSeed, 0u);
  EXPECT_EQ(d.inputPeak, 0.0f);
  EXPECT_EQ(d.sampleRate, 44100.0f);
}

TEST(OrvatDelay, MetersAndDither)
{
  OrvatDelay d;
  d.setSampleRate(48000.0f);
  Settings s;
  s.inputGain = 0.5f;

  // Silence in and no feedback still writes the -100 dB dither: the output
  // is not exactly silent, but nothing was written above it.
  const Signal quiet = render(d, s, 20, [](std::size_t) { return 0.0f; });
  EXPECT_GT(testsupport::peakAbs(quiet), 0.0f);
  EXPECT_LT(testsupport::peakAbs(quiet), 1.0e-4f);
  EXPECT_EQ(d.inputPeak, 0.0f);

  // The write peak is the largest input gain times input of the block.
  render(d, s, 1, [](std::size_t i) { return i == 10 ? -0.8f : 0.1f; });
  EXPECT_FLOAT_EQ(d.inputPeak, 0.4f);
  render(d, s, 1, [](std::size_t) { return 0.0f; });
  EXPECT_EQ(d.inputPeak, 0.0f);

  // The output peak decays by 0.9995 per block once the output is quiet.
  render(d, s, 1, [](std::size_t) { return 0.5f; });
  render(d, s, 4000, [](std::size_t) { return 0.0f; });
  const float before = d.outputPeak;
  render(d, s, 10, [](std::size_t) { return 0.0f; });
  EXPECT_NEAR(d.outputPeak, before * std::pow(0.9995f, 10.0f), 1e-7f);
  ASSERT_GT(before, 1.0e-3f);

  d.clear();
  EXPECT_EQ(d.outputPeak, 0.0f);
  EXPECT_EQ(d.writeIndex, 0u);
}

// A clear leaves the ring's old samples where they are, and none is ever
// heard again. After runs that fill the ring with noise (or part of it, or
// skip a sleep), a clear, then runs and sleeps in turn, at lengths that read
// what the block writes, far back and the whole ring back, and a second
// clear, the delay sounds bit for bit as a fresh one does.
TEST(OrvatDelay, AClearedRingsOldSamplesAreNeverHeard)
{
  constexpr float kRate = 48000.0f;  // a ring of 131072 samples, 2048 blocks
  Settings string, echo, wholeRing;
  string.frequency = 6000.0f;  // 7 samples: a block reads what it writes
  echo.frequency = 20.0f;      // 2399 samples
  wholeRing.frequency = 0.3f;  // longer than the ring: its whole length back
  for (Settings* s : {&string, &echo, &wholeRing}) s->feedback = 1.0f;
  const auto noise = [](std::size_t i) { return static_cast<float>((i * 7919) % 200) / 1000.0f - 0.1f; };
  const auto pulse = [](std::size_t i) { return i < 8 ? 0.5f : 0.0f; };
  struct Before
  {
    std::size_t blocks;   // of noise
    std::size_t skipped;  // blocks slept through, then 60 more of noise
  };
  struct Phase
  {
    const Settings* settings;
    std::size_t blocks;   // from a pulse on
    std::size_t skipped;  // blocks slept through after them
  };
  const Before kBefore[] = {{0, 0}, {37, 0}, {2048, 0}, {3 * 2048 + 5, 0}, {0, 3000}, {5, 3000}, {1500, 77}};
  const std::vector<Phase> kAfter[] = {
      {{&wholeRing, 2100, 0}},
      {{&echo, 3, 40}, {&wholeRing, 200, 0}},
      {{&string, 0, 40}, {&string, 10, 7}, {&echo, 2, 100}, {&wholeRing, 200, 0}},
      {{&echo, 50, 130}, {&string, 1, 1}, {&string, 1, 1}, {&echo, 1, 3}, {&wholeRing, 200, 0}},
      {{&wholeRing, 1, 900}, {&echo, 20, 20}, {&wholeRing, 10, 1000}, {&wholeRing, 2100, 0}},
      {{&string, 100, 500}, {&echo, 1, 0}, {&string, 30, 1500}, {&wholeRing, 200, 0}},
      {{&echo, 3, 1500}, {&wholeRing, 300, 0}},
      {{&echo, 1, 0}},
  };
  for (const Before& before : kBefore)
    for (std::size_t c = 0; c < std::size(kAfter); ++c)
    {
      SCOPED_TRACE(testing::Message() << before.blocks << " blocks, " << before.skipped
                                      << " slept before the clear; phases " << c << " after it");
      OrvatDelay used, fresh;
      used.setSampleRate(kRate);
      fresh.setSampleRate(kRate);
      render(used, echo, before.blocks, noise);
      used.skip(before.skipped * kN);
      render(used, echo, 60, noise);
      used.clear();
      fresh.ditherSeed = used.ditherSeed;
      Signal heard, expected;
      for (const Phase& phase : kAfter[c])
      {
        const Signal u = render(used, *phase.settings, phase.blocks, pulse);
        const Signal f = render(fresh, *phase.settings, phase.blocks, pulse);
        heard.insert(heard.end(), u.begin(), u.end());
        expected.insert(expected.end(), f.begin(), f.end());
        used.skip(phase.skipped * kN);
        fresh.skip(phase.skipped * kN);
      }
      // Cleared again, whatever of the first clear's stale slots is left.
      used.clear();
      fresh.clear();
      const Signal u = render(used, wholeRing, 1000, pulse);
      const Signal f = render(fresh, wholeRing, 1000, pulse);
      heard.insert(heard.end(), u.begin(), u.end());
      expected.insert(expected.end(), f.begin(), f.end());
      ASSERT_EQ(heard, expected);
    }
}

TEST(OrvatDelay, NonFiniteControlsNeverPoisonTheLoop)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (std::size_t row = 0; row < OrvatDelay::kInputRows; ++row)
  {
    for (float bad : {kNaN, kInf, -kInf, 1.0e30f, -1.0e30f})
    {
      SCOPED_TRACE(testing::Message() << "row " << row << " = " << bad);
      OrvatDelay d;
      d.setSampleRate(48000.0f);
      Settings s;
      s.feedback = 0.9f;
      Rows good = makeRows(s);
      for (std::size_t n = 0; n < kN; ++n) good.row(0)[n] = std::sin(0.1f * static_cast<float>(n)) * 0.3f;
      Rows hostile = good;
      for (std::size_t n = 0; n < kN; ++n) hostile.row(row)[n] = bad;
      Signal out;
      for (int b = 0; b < 5; ++b) testsupport::appendRow(out, d(good).data());
      for (int b = 0; b < 5; ++b) testsupport::appendRow(out, d(hostile).data());
      for (int b = 0; b < 50; ++b) testsupport::appendRow(out, d(good).data());
      ASSERT_TRUE(testsupport::allFinite(out));
      EXPECT_TRUE(std::isfinite(d.freqSmoothState) && std::isfinite(d.modSmoothState) && std::isfinite(d.allpassOut));
      EXPECT_GT(testsupport::peakAbs(out, out.size() - 640), 0.0f) << "the loop sounds again after the bad values";
    }
  }
}

// Constant rows give once what they give every sample: the
// length where its smoothers have settled, the peaking filter's new inputs
// at a lane's first update sample (the counter at each phase of its
// interval), the limited feedback and drive. Echoes and strings, a block
// long and shorter, so that the ring is read both ahead of the block's
// writes and between them.
TEST(OrvatDelay, ConstantRowsGiveTheBitsOfEverySample)
{
  for (std::int32_t phase = 0; phase < 16; ++phase)
  {
    OrvatDelay found, none;
    for (OrvatDelay* d : {&found, &none})
    {
      d->setSampleRate(48000.0f);
      d->sampleCounter = phase;
    }
    testsupport::MostlyConstantRows<OrvatDelay::kInputRows> mostly;
    const auto fill = [&](OrvatDelay::Inputs& in, testsupport::RandomRows& rows, bool extreme) {
      const bool strings = rows.next() % 2 == 0;
      mostly.fill(in, rows, extreme, [&](std::size_t r) -> std::pair<float, float> {
        switch (r)
        {
          case OrvatDelay::kAudioRow: return {-1.0f, 1.0f};
          case OrvatDelay::kFrequencyRow: return {20.0f, strings ? 3520.0f : 400.0f};
          case OrvatDelay::kFeedbackRow: return {0.0f, 1.05f};
          case OrvatDelay::kPeakFrequencyRow: return {100.0f, 10000.0f};
          case OrvatDelay::kPeakAmountRow: return {-6.0f, 6.0f};
          case OrvatDelay::kFrequencyModRow: return {-2.0f, 2.0f};
          case OrvatDelay::kPeakModRow: return {-16.0f, 16.0f};
          default: return {0.0f, 1.0f};
        }
      });
    };
    EXPECT_TRUE(testsupport::constantRowsGiveEverySamplesBits(found, none, 300, 40u + static_cast<std::uint32_t>(phase),
                                                              fill, [](OrvatDelay&, std::uint32_t) {}))
        << "counter phase " << phase;
  }
}

// A block whose every sample reads the ring where no earlier sample of the
// block writes runs in two halves, reads first; it gives the bits of running
// the loop sample by sample. Lengths about a block long, moving across it
// for a few blocks and then constant (where the length is worked out once), with
// feedback so that what the block writes comes round again.
TEST(OrvatDelay, ReadingAheadGivesTheBitsOfSampleBySample)
{
  const auto bySample = [](OrvatDelay& d, const OrvatDelay::Inputs& in) {
    const OrvatDelay::Pass pass(d, in, bl::ConstantRows());
    OrvatDelay::Pass::States states = pass.states(d);
    OrvatDelay::Outputs out;
    for (std::size_t i = 0; i < kN; ++i) out[i] = pass.step(i, in.row(OrvatDelay::kAudioRow)[i], states);
    pass.finish(d, states);
    return out;
  };
  for (float length = 60.0f; length < 68.0f; length += 0.25f)
  {
    SCOPED_TRACE(testing::Message() << "length " << length);
    OrvatDelay ahead, reference;
    ahead.setSampleRate(48000.0f);
    reference.setSampleRate(48000.0f);
    Settings s;
    s.frequency = 48000.0f / (length + 1.0f) - 0.01f;
    s.feedback = 0.95f;
    Rows in = makeRows(s);
    std::minstd_rand noise(7);
    for (std::size_t b = 0; b < 40; ++b)
    {
      const bool moving = b == 2 || b == 3;
      for (std::size_t n = 0; n < kN; ++n)
      {
        in.row(OrvatDelay::kAudioRow)[n] = static_cast<float>(noise() % 2001) * 0.001f - 1.0f;
        const float shift = moving ? static_cast<float>(n) / 64.0f : 0.0f;
        in.row(OrvatDelay::kFrequencyRow)[n] = 48000.0f / (length + 1.0f + shift) - 0.01f;
      }
      const OrvatDelay::Outputs expected = bySample(reference, in);
      const OrvatDelay::Outputs actual = ahead(in);
      ASSERT_EQ(std::memcmp(expected.data(), actual.data(), sizeof expected), 0) << "block " << b;
    }
    EXPECT_TRUE(orvat::sameModuleBits(ahead, reference));
  }
}
