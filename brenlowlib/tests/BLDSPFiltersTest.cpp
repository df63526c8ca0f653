/*
 * Measures filters by what they do to known signals: sines go through block by block or sample by
 * sample, and the amplitude left at one frequency is compared with the expected gain. Those
 * measurements skip the start of the output, where a filter still settles from its cleared state.
 * Other cases compare two ways of computing the same thing, such as paired against single runs or
 * blocks against steps, and there demand exact equality. Filters keep state between calls, so a
 * test either builds a new one or calls clear before an unrelated signal.
 */
#include "BLDSPFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "SignalMeasure.h"

namespace
{
// Runs a sine of freq (cycles per input sample) through a fresh downsampler
// and returns the amplitude at the output's frequency (aliased when above
// the output's Nyquist).
double downsamplerGain(double freq)
{
  bl::Downsampler2x<float> ds;
  constexpr std::size_t kBlocks = 200;
  const std::vector<float> in = testsupport::makeSine(freq, kBlocks * 128, 1.0, 0.3);
  std::vector<float> out;
  // Two vectors of 64 inputs make one vector of 64 outputs, so each block consumes 128 samples and
  // 200 blocks give 12800 outputs.
  for (std::size_t b = 0; b < kBlocks; ++b)
  {
    bl::DSPVector first, second;
    for (std::size_t i = 0; i < 64; ++i)
    {
      first[i] = in[b * 128 + i];
      second[i] = in[b * 128 + 64 + i];
    }
    const bl::DSPVector y = ds(first, second);
    out.insert(out.end(), y.data(), y.data() + 64);
  }
  // Halving the rate doubles the frequency in cycles per sample. Above 0.5 it folds back: an input
  // at 0.3 becomes 0.6 and shows up at 0.4, which is where the leftover must be measured.
  double outFreq = 2.0 * freq;
  if (outFreq > 0.5) outFreq = 1.0 - outFreq;
  return testsupport::toneAmplitude(out, outFreq, 2000, out.size());
}

// Steps the filter through the whole input and collects one of its two outputs: tick returns the
// band output and hands back the low output by reference. State is neither cleared before nor
// after, so the caller does that between signals.
std::vector<float> sineFormLow(bl::SineSVF& f, const std::vector<float>& in, bool band)
{
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
  {
    float low;
    const float b = f.tick(in[i], low);
    out[i] = band ? b : low;
  }
  return out;
}
}  // namespace

TEST(Downsampler2x, PassesDCAtUnityGain)
{
  bl::Downsampler2x<float> ds;
  const bl::DSPVector ones(1.0f);
  bl::DSPVector y;
  // Each pass overwrites y, so only the last block, long after the step from silence to 1, is
  // checked.
  for (int b = 0; b < 100; ++b) y = ds(ones, ones);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(y[i], 1.0f, 1e-6f);
}

TEST(Downsampler2x, KeepsThePassbandAndRemovesWhatWouldAlias)
{
  // Frequencies in cycles per input sample; the output's Nyquist is 0.25.
  // Up to 0.2 (0.4 of the output rate) the gain stays within 0.01 dB; from
  // 0.3 on, what would fold back lies below −60 dB.
  for (double f : {0.01, 0.1, 0.2})
  {
    SCOPED_TRACE(f);
    // 0.01 dB is a ratio of 10^(0.01 / 20) = 1.00115, hence the tolerance of 1.2e-3; below, -60 dB
    // is a ratio of 1e-3.
    EXPECT_NEAR(downsamplerGain(f), 1.0, 1.2e-3);
  }
  for (double f : {0.3, 0.35, 0.4, 0.45, 0.49})
  {
    SCOPED_TRACE(f);
    EXPECT_LT(downsamplerGain(f), 1.0e-3);
  }
}

TEST(Downsampler2x, PairedRunMatchesTwoSingleRunsAndClearRestarts)
{
  const std::vector<float> a = testsupport::makeSine(0.01, 128 * 5);
  const std::vector<float> b = testsupport::makeSine(0.13, 128 * 5, 0.5);
  bl::Downsampler2x<float> singleA, singleB, pairA, pairB;
  // Five blocks in a row, so that the state each filter carries from one block to the next is
  // compared too, not just a first block from silence.
  for (std::size_t blk = 0; blk < 5; ++blk)
  {
    bl::DSPVector a0, a1, b0, b1;
    for (std::size_t i = 0; i < 64; ++i)
    {
      a0[i] = a[blk * 128 + i];
      a1[i] = a[blk * 128 + 64 + i];
      b0[i] = b[blk * 128 + i];
      b1[i] = b[blk * 128 + 64 + i];
    }
    const bl::DSPVector ya = singleA(a0, a1);
    const bl::DSPVector yb = singleB(b0, b1);
    bl::DSPVector pa, pb;
    bl::Downsampler2x<float>::processPair(pairA, a0.data(), a1.data(), pa.data(), pairB, b0.data(), b1.data(),
                                          pb.data());
    for (std::size_t i = 0; i < 64; ++i)
    {
      ASSERT_EQ(pa[i], ya[i]);
      ASSERT_EQ(pb[i], yb[i]);
    }
  }
  singleA.clear();
  // Silence gives exact zeros only if clear has wiped everything left from the five blocks before.
  const bl::DSPVector silent = singleA(bl::DSPVector(), bl::DSPVector());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(silent[i], 0.0f);
}

TEST(SineSVF, LowPassesDCAndBandPeaksAtOneOverK)
{
  // Centre 1 kHz at 48 kHz, k = 0.3: the band output peaks at 1 / 0.3.
  const double centre = 1000.0 / 48000.0;
  bl::SineSVF f;
  f.setCoeffs(0.3f, static_cast<float>(centre));
  const std::vector<float> dc(4800, 1.0f);
  EXPECT_NEAR(sineFormLow(f, dc, false).back(), 1.0f, 1e-4f);
  f.clear();
  const std::vector<float> tone = testsupport::makeSine(centre, 48000);
  // Only the second half of the 48000 samples is measured, once the resonance has built up.
  EXPECT_NEAR(testsupport::toneAmplitude(sineFormLow(f, tone, true), centre, 24000, 48000), 1.0 / 0.3, 0.01);
  f.clear();
  const std::vector<float> above = testsupport::makeSine(4.0 * centre, 48000);
  // Two octaves above the centre an analogue band-pass of this form would give 1 / sqrt(0.3² + (4
  // - 1/4)²), about 0.27, so 0.5 leaves some margin.
  EXPECT_LT(testsupport::toneAmplitude(sineFormLow(f, above, true), 4.0 * centre, 24000, 48000), 0.5);
}

TEST(SineSVF, CutoffsOutsideTheRangeActAsItsEnds)
{
  struct Case
  {
    float cutoff, actsAs;
  };
  // Cutoffs are in cycles per sample and are held within 1e-5 to 0.49, just under Nyquist. NaN has
  // to land on the lower end, which a clamp does only if its comparisons are ordered for it.
  const Case cases[] = {{0.0f, 1.0e-5f},
                        {-1.0f, 1.0e-5f},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0e-5f},
                        {0.7f, 0.49f},
                        {10.0f, 0.49f}};
  for (const Case& c : cases)
  {
    bl::SineSVF f, reference;
    f.setCoeffs(1.0f, c.cutoff);
    reference.setCoeffs(1.0f, c.actsAs);
    // Equal coefficients make the filters behave alike, so no signal needs to be run.
    EXPECT_FLOAT_EQ(f.g0, reference.g0) << c.cutoff;
    EXPECT_FLOAT_EQ(f.g1, reference.g1) << c.cutoff;
    EXPECT_FLOAT_EQ(f.g2, reference.g2) << c.cutoff;
  }
}

TEST(BuchlaLPGFilter, BlockRunMatchesSingleSteps)
{
  bl::BuchlaLPGFilter<float> single, block;
  // Both filters need identical settings and a fresh state, or the exact comparison below would
  // fail for reasons unrelated to the block run.
  for (bl::BuchlaLPGFilter<float>* f : {&single, &block})
  {
    f->halfStep = 0.5f / 48000.0f;
    f->c1 = 1.0e-9f;
    f->c2 = 220.0e-12f;
    f->c3 = 4.7e-9f;
    f->loadResistance = 5.0e6f;
    f->resonant = true;
  }
  const std::vector<float> x = testsupport::makeSine(0.01, 64, 0.8);
  float r[64], k[64], out[64];
  for (std::size_t i = 0; i < 64; ++i)
  {
    // Resistance and feedback change at every sample, so a block run that held one value for the
    // whole block would be noticed.
    r[i] = 1380.0f + 500.0f * static_cast<float>(i);
    k[i] = 0.45f + 0.005f * static_cast<float>(i);
  }
  block.process(x.data(), r, k, 0.0288f, out, 64);
  // The single filter must be stepped once per sample in order, as each step builds on the state
  // left by the one before.
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], single.process(x[i], r[i], k[i], 0.0288f)) << i;
}

// The DC blocker at a 2 Hz corner: a constant dies away with a time constant
// of 1 / (2π · 2) s, 80 ms, while every frequency from 20 Hz up passes
// within 0.1 dB, at every common sample rate.
TEST(DCBlocker, RemovesAConstantAndPassesEverythingFrom20Hz)
{
  for (float sr : {44100.0f, 48000.0f, 96000.0f})
  {
    SCOPED_TRACE(testing::Message() << sr << " Hz");
    bl::DCBlockerT<float> constant;
    constant.setCorner(2.0f, sr);
    constant.clear();
    std::vector<float> out;
    // About one second in whole blocks: 750 at 48000 Hz, and 689 at 44100 Hz, which is 44096
    // samples.
    for (std::size_t b = 0; b < static_cast<std::size_t>(sr) / 64; ++b)
    {
      float row[64];
      std::fill(row, row + 64, 0.5f);
      // The blocker works in place on 64 floats, so the row has to be refilled with the constant
      // for every block.
      constant(row);
      out.insert(out.end(), row, row + 64);
    }
    // e^(-2π · 2 · 0.1) = 0.2846 of the constant is left after 0.1 s.
    EXPECT_NEAR(out[static_cast<std::size_t>(0.1f * sr)] / 0.5, 0.2846, 0.001);
    // After one second e^(-2π · 2) = 3.5e-6 of the constant remains, under the limit of 1e-5.
    EXPECT_LT(std::fabs(out.back()), 0.5 * 1e-5);

    for (double hz : {20.0, 100.0, 1000.0, 10000.0, 20000.0})
    {
      bl::DCBlockerT<float> blocker;
      blocker.setCorner(2.0f, sr);
      // Rounded down to a multiple of 64, because each call below processes 64 floats and must not
      // run past the end of the tone.
      const std::size_t n = static_cast<std::size_t>(sr) / 64 * 64;
      std::vector<float> tone = testsupport::makeSine(hz / sr, n, 0.5);
      for (std::size_t b = 0; b < n; b += 64) blocker(tone.data() + b);
      const double gain = testsupport::toneAmplitude(tone, hz / sr, n / 2, n) / 0.5;
      // The lowest tone is the tightest case: a first-order high-pass at 2 Hz loses 10 · log10(1 +
      // (2 / 20)²) = 0.043 dB at 20 Hz.
      EXPECT_LT(std::fabs(20.0 * std::log10(gain)), 0.1) << hz << " Hz";
    }
  }
}
