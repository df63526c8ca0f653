#include "OrvatFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "BLDSPDenormals.h"
#include "ConstantRowsCheck.h"
#include "SignalMeasure.h"

namespace
{
using orvat::OrvatFilter;

constexpr float kRate = 48000.0f;

std::vector<float> run(OrvatFilter& f, const std::vector<float>& audio, float cutoff, float resonance, float mix)
{
  bl::DenormalGuard guard;
  std::vector<float> out;
  for (std::size_t b = 0; b + 64 <= audio.size(); b += 64)
  {
    OrvatFilter::Inputs in;
    for (std::size_t i = 0; i < 64; ++i)
    {
      in.row(OrvatFilter::kAudioRow)[i] = audio[b + i];
      in.row(OrvatFilter::kCutoffRow)[i] = cutoff;
      in.row(OrvatFilter::kResonanceRow)[i] = resonance;
      in.row(OrvatFilter::kMixRow)[i] = mix;
    }
    const bl::DSPVector y = f(in);
    testsupport::appendRow(out, y.data());
  }
  return out;
}

double gainAt(double hz, float cutoffHz, float resonance, float mix, double amplitude = 0.1)
{
  OrvatFilter f;
  const std::vector<float> tone = testsupport::makeSine(hz / kRate, 48000, amplitude);
  const std::vector<float> out = run(f, tone, cutoffHz / kRate, resonance, mix);
  return testsupport::toneAmplitude(out, hz / kRate, 24000, out.size()) / amplitude;
}

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed = 7)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

void expectSame(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << what << " at " << i;
}
}  // namespace

TEST(OrvatFilter, SweepGainsOfTheThreeOutputs)
{
  // Resonance 0 gives the damping 0.9, so each output's gain at the cutoff is
  // about 1 / 0.9 = 1.11; away from it the two-pole slopes (12 dB per octave)
  // take over. The inverted highpass comes from the last of the four passes
  // and passes high frequencies at a little less than unity.
  struct Point
  {
    float mix;
    double ratio, low, high;  // frequency / cutoff, accepted gains
  };
  const Point points[] = {
      {-1.0f, 0.05, 0.99, 1.01}, {-1.0f, 1.0, 1.06, 1.14}, {-1.0f, 4.0, 0.0, 0.07},  // lowpass
      {0.0f, 0.05, 0.0, 0.02},   {0.0f, 0.25, 0.0, 0.1},   {0.0f, 4.0, 0.75, 1.1},   // inverted highpass
      {1.0f, 0.125, 0.1, 0.15},  {1.0f, 1.0, 1.06, 1.14},  {1.0f, 4.0, 0.2, 0.4},    // bandpass
  };
  for (float cutoff : {200.0f, 1000.0f, 5000.0f})
    for (const Point& p : points)
    {
      const double g = gainAt(cutoff * p.ratio, cutoff, 0.0f, p.mix);
      EXPECT_GE(g, p.low) << cutoff << " Hz, mix " << p.mix << ", at " << p.ratio;
      EXPECT_LE(g, p.high) << cutoff << " Hz, mix " << p.mix << ", at " << p.ratio;
    }
}

TEST(OrvatFilter, DampingAtTheEndsOfTheResonance)
{
  const std::vector<float> x = noise(6400, 0.5f);
  auto output = [&](float resonance) {
    OrvatFilter f;
    return run(f, x, 0.05f, resonance, -1.0f);
  };
  // Everything below about 0.105 gives the damping 0.9; 1.05 and above leave
  // none (0), whatever the value.
  const std::vector<float> least = output(0.0f);
  for (float r : {-5.0f, -0.1f, 0.1f}) expectSame(output(r), least, "least resonance");
  const std::vector<float> most = output(1.06f);
  for (float r : {2.0f, 30.0f}) expectSame(output(r), most, "most resonance");

  // Resonance 1 leaves 0.05: a small tone at the cutoff comes out 20 times louder.
  EXPECT_NEAR(gainAt(1000.0, 1000.0f, 1.0f, -1.0f, 0.001), 20.0, 1.0);
}

TEST(OrvatFilter, CutoffRowIsLimited)
{
  // From 20 Hz at the rate set (20 / 48000 before any) to half the rate.
  const std::vector<float> x = noise(3200, 0.5f);
  struct Case
  {
    float cutoff;
    bool low;  // acts as the lowest cutoff, else as 0.5
  };
  const Case cases[] = {
      {0.0f, true}, {-1.0f, true}, {std::numeric_limits<float>::quiet_NaN(), true}, {0.7f, false}, {100.0f, false}};
  for (const float rate : {0.0f, 22050.0f, 48000.0f, 192000.0f})
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.cutoff << " at " << rate << " Hz");
      OrvatFilter a, b;
      if (rate > 0.0f)
      {
        a.setSampleRate(rate);
        b.setSampleRate(rate);
      }
      const float lowest = 20.0f / (rate > 0.0f ? rate : 48000.0f);
      EXPECT_EQ(a.lowestCutoff, lowest);
      expectSame(run(a, x, c.cutoff, 0.3f, -0.5f), run(b, x, c.low ? lowest : 0.5f, 0.3f, -0.5f), "cutoff");
    }
  // Just above 20 Hz passes unchanged, here 24 Hz at 48 kHz.
  OrvatFilter a, b;
  EXPECT_NE(run(a, x, 0.0005f, 0.3f, -0.5f), run(b, x, 20.0f / 48000.0f, 0.3f, -0.5f));
}

namespace
{
// |H| of a response h at a frequency in cycles per sample.
double gainOf(const std::vector<float>& h, double cyclesPerSample)
{
  const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample);
  std::complex<double> z = 1.0, sum = 0.0;
  for (const float v : h)
  {
    sum += static_cast<double>(v) * z;
    z *= turn;
  }
  return std::abs(sum);
}

// The frequency in Hz where the lowpass at cutoffHz, resonance 0.9, peaks at
// the rate: from its response to a unit impulse (small enough to leave the
// saturation out) over ten of its decay times at 20 Hz, by golden-section
// search around the cutoff.
double resonantPeak(float rate, float cutoffHz)
{
  OrvatFilter f;
  f.setSampleRate(rate);
  std::vector<float> impulse(static_cast<std::size_t>(rate) / 64 * 64, 0.0f);
  impulse[0] = 1.0f;
  const std::vector<float> h = run(f, impulse, cutoffHz / rate, 0.9f, -1.0f);
  const auto gain = [&](double hz) { return gainOf(h, hz / rate); };
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double lo = 0.5 * cutoffHz, hi = 2.0 * cutoffHz;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
  double ga = gain(a), gb = gain(b);
  for (int i = 0; i < 30; ++i)
  {
    if (ga > gb)
    {
      hi = b;
      b = a;
      gb = ga;
      a = hi - g * (hi - lo);
      ga = gain(a);
    }
    else
    {
      lo = a;
      a = b;
      ga = gb;
      b = lo + g * (hi - lo);
      gb = gain(b);
    }
  }
  return 0.5 * (lo + hi);
}
}  // namespace

// The lowest cutoffs sound the same at every rate: the resonant peak of 20,
// 40 and 80 Hz lies at the same frequency from 22.05 to 192 kHz (a floor in
// cycles per sample put all three at 96 Hz at 192 kHz).
TEST(OrvatFilter, LowCutoffsPeakAtTheSameFrequencyAtEveryRate)
{
  struct Case
  {
    float cutoff;
    double peak;  // Hz, as measured
  };
  for (const Case c : {Case{20.0f, 19.894}, Case{40.0f, 39.79}, Case{80.0f, 79.585}})
    for (const float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
      EXPECT_NEAR(resonantPeak(rate, c.cutoff), c.peak, 0.0005 * c.peak) << c.cutoff << " Hz at " << rate << " Hz";
}

// At the lowest cutoff and the highest resonance the filter stays bounded at
// every rate; with any damping left it dies away once the input stops.
TEST(OrvatFilter, LowestCutoffAtHighestResonanceStaysBounded)
{
  for (const float rate : {22050.0f, 192000.0f})
    for (const float resonance : {1.0f, 2.0f})
    {
      SCOPED_TRACE(testing::Message() << "resonance " << resonance << " at " << rate << " Hz");
      OrvatFilter f;
      f.setSampleRate(rate);
      const std::size_t n = static_cast<std::size_t>(2.0f * rate) / 64 * 64;
      std::vector<float> x = noise(2 * n, 1.0f);
      std::fill(x.begin() + static_cast<std::ptrdiff_t>(n), x.end(), 0.0f);
      const std::vector<float> y = run(f, x, 0.0f, resonance, -1.0f);
      EXPECT_TRUE(testsupport::allFinite(y));
      EXPECT_LE(testsupport::peakAbs(y), 12.2);
      if (resonance < 1.05f)
      {
        EXPECT_LT(testsupport::peakAbs(y, y.size() - n / 20), 0.01 * testsupport::peakAbs(y, 0, n));
      }
    }
}

TEST(OrvatFilter, MixBlendsOutputsWithoutTouchingTheStates)
{
  // A constant input: the lowpass settles at the input, the others at 0 (the
  // saturation keeps a band output of 0.001 lp³ / f, here 2e-5).
  const std::vector<float> dc(4800, 0.1f);
  struct Case
  {
    float mix, settles;
  };
  for (const Case& c : {Case{-1.0f, 0.1f}, Case{0.0f, 0.0f}, Case{1.0f, 0.0f}})
  {
    OrvatFilter f;
    EXPECT_NEAR(run(f, dc, 0.02f, 0.5f, c.mix).back(), c.settles, 1e-4f) << c.mix;
  }
  // The states do not depend on the mix, so the output is linear in it.
  const std::vector<float> x = noise(3200, 0.5f);
  auto at = [&](float mix) {
    OrvatFilter f;
    return run(f, x, 0.03f, 0.5f, mix);
  };
  const std::vector<float> lp = at(-1.0f), hp = at(0.0f), bp = at(1.0f);
  const std::vector<float> lowHalf = at(-0.5f), highHalf = at(0.5f), beyond = at(3.0f);
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    ASSERT_NEAR(lowHalf[i], 0.5f * (lp[i] + hp[i]), 1e-5f) << i;
    ASSERT_NEAR(highHalf[i], 0.5f * (bp[i] + hp[i]), 1e-5f) << i;
    ASSERT_EQ(beyond[i], bp[i]) << i;
  }
}

TEST(OrvatFilter, SilenceStaysSilentAndClearRestarts)
{
  OrvatFilter f;
  const std::vector<float> silence(6400, 0.0f);
  for (float y : run(f, silence, 0.1f, 2.0f, 1.0f)) ASSERT_EQ(y, 0.0f);

  const std::vector<float> x = noise(640, 1.0f);
  run(f, x, 0.1f, 0.5f, -1.0f);
  EXPECT_NE(f.lowpassState, 0.0f);
  f.clear();
  EXPECT_EQ(f.lowpassState, 0.0f);
  EXPECT_EQ(f.bandpassState, 0.0f);
  OrvatFilter fresh;
  expectSame(run(f, x, 0.1f, 0.5f, -1.0f), run(fresh, x, 0.1f, 0.5f, -1.0f), "after clear");
}

// The filter loop as written without a limit on the saturation's argument.
struct UnguardedFilter
{
  float lp = 0.0f, bp = 0.0f;
  std::vector<float> operator()(const std::vector<float>& x, float cutoff, float resonance, float mix)
  {
    const float c = 0.785398185f * cutoff;
    const float c2 = c * c;
    const float f = 2.0f * c *
                    (0.999979377f +
                     c2 * (-0.166624367f + c2 * (0.00830897875f + c2 * (-0.000192649182f + c2 * 0.00000214784018f))));
    const float d = std::min(std::max(1.0f - 0.95f * resonance, 0.0f), 0.9f);
    std::vector<float> out;
    for (float u : x)
    {
      float hp = 0.0f;
      for (int pass = 0; pass < 4; ++pass)
      {
        lp = lp + f * bp;
        lp = lp - 0.001f * lp * lp * lp;
        hp = u - lp - d * bp;
        bp = bp + f * hp;
      }
      out.push_back(std::fabs(mix) * (hp + (mix > 0.0f ? bp : 0.0f) + (mix < 0.0f ? lp : 0.0f)) - hp);
    }
    return out;
  }
};

TEST(OrvatFilter, LoudInputsNeverRunAway)
{
  // The saturation x − 0.001 x³ folds back beyond its knee at 18.26 and grows
  // faster than its argument past ±44.7: without a limit, noise of amplitude
  // 30 at high resonance and cutoff runs the filter to infinity. Held at the
  // knee, the lowpass state stays within ±12.2.
  {
    UnguardedFilter unguarded;
    const std::vector<float> y = unguarded(noise(48000, 30.0f), 0.5f, 1.0f, 1.0f);
    EXPECT_FALSE(std::isfinite(y.back()));
  }
  for (float amplitude : {30.0f, 100.0f, 1000.0f})
    for (float resonance : {1.0f, 2.0f})
      for (float cutoff : {0.2f, 0.5f})
      {
        OrvatFilter f;
        const std::vector<float> out = run(f, noise(48000, amplitude), cutoff, resonance, 1.0f);
        SCOPED_TRACE(testing::Message() << amplitude << " " << resonance << " " << cutoff);
        for (float y : out) ASSERT_TRUE(std::isfinite(y));
        EXPECT_LE(std::fabs(f.lowpassState), 12.2f);
      }
  // Below the knee the limit changes nothing: the same output to the bit.
  for (float resonance : {0.0f, 1.0f})
  {
    const std::vector<float> x = noise(19200, 2.0f, 11);
    OrvatFilter f;
    UnguardedFilter unguarded;
    expectSame(run(f, x, 0.1f, resonance, -0.3f), unguarded(x, 0.1f, resonance, -0.3f), "below the knee");
  }
}

// A constant cutoff, resonance and mix give once what
// they give every sample.
TEST(OrvatFilter, ConstantRowsGiveTheBitsOfEverySample)
{
  OrvatFilter found, none;
  testsupport::MostlyConstantRows<OrvatFilter::kInputRows> mostly;
  const auto fill = [&](OrvatFilter::Inputs& in, testsupport::RandomRows& rows, bool extreme) {
    mostly.fill(in, rows, extreme, [](std::size_t r) -> std::pair<float, float> {
      switch (r)
      {
        case OrvatFilter::kCutoffRow: return {0.0f, 0.5f};
        case OrvatFilter::kResonanceRow: return {0.0f, 1.2f};
        default: return {-1.0f, 1.0f};
      }
    });
  };
  EXPECT_TRUE(
      testsupport::constantRowsGiveEverySamplesBits(found, none, 600, 32, fill, [](OrvatFilter&, std::uint32_t) {}));
}
