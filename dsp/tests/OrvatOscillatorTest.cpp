#include "OrvatOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BLDSPDenormals.h"
#include "SignalMeasure.h"

namespace
{
using Osc = orvat::OrvatOscillator;

// Constant rows, frequencies in Hz.
struct Settings
{
  float carrierHz = 440.0f;
  float linearHz = 0.0f;
  float ratio = 1.0f;
  float offsetHz = 0.0f;
  float index = 0.0f;
  float timbre = 0.0f;
  float waveshape = 0.0f;
  float noise = 0.0f;
};

struct Output
{
  std::vector<float> audio, modulator, frequency;
};

Osc::Inputs rowsFor(const Settings& s, float sr)
{
  Osc::Inputs in;
  for (std::size_t i = 0; i < 64; ++i)
  {
    in.row(Osc::kNoiseRow)[i] = s.noise;
    in.row(Osc::kRatioRow)[i] = s.ratio;
    in.row(Osc::kOffsetRow)[i] = s.offsetHz / sr;
    in.row(Osc::kIndexRow)[i] = s.index;
    in.row(Osc::kTimbreRow)[i] = s.timbre;
    in.row(Osc::kCarrierRow)[i] = s.carrierHz / sr;
    in.row(Osc::kLinearFMRow)[i] = s.linearHz / sr;
    in.row(Osc::kWaveshapeRow)[i] = s.waveshape;
  }
  return in;
}

Output run(Osc& osc, const Settings& s, float sr, std::size_t blocks)
{
  bl::DenormalGuard guard;
  const Osc::Inputs in = rowsFor(s, sr);
  Output out;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    const Osc::Outputs y = osc(in);
    testsupport::appendRow(out.audio, y.row(Osc::kAudioOut));
    testsupport::appendRow(out.modulator, y.row(Osc::kModulatorOut));
    testsupport::appendRow(out.frequency, y.row(Osc::kFrequencyOut));
  }
  return out;
}

Output runFresh(const Settings& s, float sr, std::size_t blocks)
{
  Osc osc;
  osc.setSampleRate(sr);
  osc.clear();
  return run(osc, s, sr, blocks);
}

std::size_t blocksFor(float seconds, float sr)
{
  return static_cast<std::size_t>(seconds * sr / 64.0f);
}
}  // namespace

TEST(OrvatOscillator, CarrierFrequencyFromZeroCrossings)
{
  // With index, timbre and waveshape at 0 the output is sin(0.3π c) of the
  // carrier c, which crosses zero where c does. Measured from 0.5 s on, when
  // the DC blocker's start (a time constant of 80 ms) has died away.
  for (float sr : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    for (float hz : {27.5f, 440.0f, 3520.0f, 9000.0f})
    {
      SCOPED_TRACE(testing::Message() << sr << " Hz, " << hz << " Hz");
      Settings s;
      s.carrierHz = hz;
      const Output out = runFresh(s, sr, blocksFor(1.0f, sr));
      EXPECT_NEAR(testsupport::zeroCrossingFrequency(out.audio, static_cast<std::size_t>(0.5f * sr)) * sr, hz,
                  hz * 2e-5);
      testsupport::keepSignalIfFailed(out.audio, static_cast<int>(sr), "audio");
    }
  // The linear FM row adds to the carrier frequency.
  Settings s;
  s.carrierHz = 300.0f;
  s.linearHz = 140.0f;
  EXPECT_NEAR(testsupport::zeroCrossingFrequency(runFresh(s, 48000.0f, 750).audio, 64) * 48000.0, 440.0, 0.01);
}

TEST(OrvatOscillator, StartsAtARisingZeroAfterClear)
{
  // A slow carrier: sin(0.3π c) peaks at sin(0.3π) = 0.809 where c does,
  // once the DC blocker's start has died away (after 1 s its 2 Hz corner
  // leaves 0.9974 of 27.5 Hz: 0.8069).
  Settings s;
  s.carrierHz = 27.5f;
  const Output out = runFresh(s, 48000.0f, 1500);
  EXPECT_GE(out.audio[0], 0.0f);
  EXPECT_LT(out.audio[0], 0.005f);
  for (std::size_t i = 1; i < 400; ++i) ASSERT_GT(out.audio[i], out.audio[i - 1]) << i;
  EXPECT_NEAR(testsupport::peakAbs(out.audio, 48000, out.audio.size()), 0.809017 * 0.9974, 0.002);
}

TEST(OrvatOscillator, ClearReturnsToTheStartOfAFreshOscillator)
{
  Settings s;
  s.carrierHz = 331.0f;
  s.waveshape = 0.5f;  // also runs the quarter-period delay
  Osc used;
  used.setSampleRate(48000.0f);
  used.clear();
  run(used, s, 48000.0f, 300);
  used.clear();
  const Output again = run(used, s, 48000.0f, 50);
  const Output fresh = runFresh(s, 48000.0f, 50);
  for (std::size_t i = 0; i < fresh.audio.size(); ++i) ASSERT_EQ(again.audio[i], fresh.audio[i]) << i;
}

TEST(OrvatOscillator, FMIndexIsLimitedTo11AndTo10kHz)
{
  struct Case
  {
    float carrierHz, modulatorHz, indexRow, expected;
  };
  // The index is min(row, 11, (10000 − C) / Fm), never below 0.
  const Case cases[] = {
      {200.0f, 200.0f, 5.0f, 5.0f},   {200.0f, 200.0f, 20.0f, 11.0f},  {5000.0f, 5000.0f, 20.0f, 1.0f},
      {9000.0f, 2000.0f, 8.0f, 0.5f}, {12000.0f, 1000.0f, 5.0f, 0.0f}, {200.0f, 200.0f, 45.0f, 11.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.carrierHz << " Hz, " << c.modulatorHz << " Hz, row " << c.indexRow);
    Settings s;
    s.carrierHz = c.carrierHz;
    s.ratio = 0.0f;
    s.offsetHz = c.modulatorHz;
    s.index = c.indexRow;
    // Row 2 = C + D · row 1 with D = Fm · I, once the index vactrol has settled.
    const Output out = runFresh(s, 48000.0f, 750);
    double index = 0.0;
    int counted = 0;
    for (std::size_t i = out.audio.size() / 2; i < out.audio.size(); ++i)
      if (std::fabs(out.modulator[i]) > 0.2f)
      {
        index += (out.frequency[i] * 48000.0 - c.carrierHz) / (c.modulatorHz * out.modulator[i]);
        ++counted;
      }
    ASSERT_GT(counted, 0);
    EXPECT_NEAR(index / counted, c.expected, 0.01);
  }
}

TEST(OrvatOscillator, FrequencyRowIsTheCarrierWithoutIndex)
{
  Settings s;
  s.carrierHz = 1234.0f;
  s.linearHz = -34.0f;
  s.offsetHz = 300.0f;
  const Output out = runFresh(s, 48000.0f, 10);
  for (float f : out.frequency) ASSERT_FLOAT_EQ(f, (1234.0f / 48000.0f) + (-34.0f / 48000.0f));
}

TEST(OrvatOscillator, TimbreRowIsLimitedToItsRange)
{
  for (float limit : {0.0f, 1.0f})
  {
    Settings inRange, beyond;
    inRange.timbre = limit;
    beyond.timbre = limit == 0.0f ? -2.0f : 3.0f;
    const Output a = runFresh(inRange, 48000.0f, 100);
    const Output b = runFresh(beyond, 48000.0f, 100);
    for (std::size_t i = 0; i < a.audio.size(); ++i) ASSERT_EQ(a.audio[i], b.audio[i]) << limit;
  }
}

TEST(OrvatOscillator, NoiseCrossfadesTheModulatorBySquare)
{
  // A 1 kHz modulator; the share of its sine left in the modulator row is
  // 1 − noise², whatever the noise adds.
  Settings s;
  s.carrierHz = 440.0f;
  s.ratio = 0.0f;
  s.offsetHz = 1000.0f;
  const double pure = testsupport::toneAmplitude(runFresh(s, 48000.0f, 750).modulator, 1000.0 / 48000.0, 4800, 48000);
  struct Case
  {
    float noise;
    double share;
  };
  for (const Case& c : {Case{0.5f, 0.75}, Case{1.0f, 0.0}})
  {
    s.noise = c.noise;
    const Output out = runFresh(s, 48000.0f, 750);
    EXPECT_NEAR(testsupport::toneAmplitude(out.modulator, 1000.0 / 48000.0, 4800, 48000) / pure, c.share, 0.03)
        << c.noise;
    EXPECT_GT(testsupport::rms(out.modulator, 4800, 48000), 0.05) << c.noise;
  }
}

TEST(OrvatOscillator, CarrierAndModulatorFadeOutTowards18kHz)
{
  // At 96 kHz, so that 18 kHz and more are well below Nyquist.
  Settings s;
  s.ratio = 0.0f;
  s.offsetHz = 18000.0f;
  for (float hz : {18000.0f, 20000.0f})
  {
    s.carrierHz = hz;
    const Output out = runFresh(s, 96000.0f, 300);
    EXPECT_LT(testsupport::peakAbs(out.audio, 640, out.audio.size()), 1e-6) << hz;
    EXPECT_LT(testsupport::peakAbs(out.modulator, 640, out.modulator.size()), 1e-6) << hz;
  }
  // Halfway there, half the amplitude of the carrier is left.
  s.carrierHz = 9000.0f;
  const Output half = runFresh(s, 96000.0f, 300);
  EXPECT_NEAR(testsupport::peakAbs(half.audio, 640, half.audio.size()), std::sin(0.3 * 3.141592653589793 * 0.5), 0.02);
}

TEST(OrvatOscillator, WaveshapeTurnsTowardsSquareOrPulse)
{
  // 220 Hz; harmonics measured on the output after the start.
  auto harmonics = [](float waveshape) {
    Settings s;
    s.carrierHz = 220.0f;
    s.waveshape = waveshape;
    const Output out = runFresh(s, 48000.0f, 750);
    std::vector<double> h;
    for (int n = 1; n <= 3; ++n) h.push_back(testsupport::toneAmplitude(out.audio, n * 220.0 / 48000.0, 4800, 48000));
    return h;
  };
  const std::vector<double> sine = harmonics(0.0f);
  const std::vector<double> square = harmonics(-0.9f);
  const std::vector<double> pulse = harmonics(0.9f);
  // The sine-like wave has almost no third harmonic; 90 % of a band-limited
  // square brings it near a third of the fundamental; the pulse variant
  // (square times a shifted carrier) adds even harmonics.
  EXPECT_LT(sine[2] / sine[0], 0.05);
  EXPECT_NEAR(square[2] / square[0], 0.3, 0.04);
  EXPECT_LT(square[1] / square[0], 0.01);
  EXPECT_GT(pulse[1] / pulse[0], 0.3);
}

// FM at ratio 1 puts a component at 0 Hz, which the oscillator takes out
// itself; the rest of the spectrum, from 20 Hz up, keeps its levels within
// 0.1 dB of the same oscillator without the DC blocker.
TEST(OrvatOscillator, FMLeavesNoDC)
{
  for (float hz : {27.5f, 220.0f})
  {
    SCOPED_TRACE(testing::Message() << hz << " Hz");
    Settings s;
    s.carrierHz = hz;
    s.index = 5.0f;
    const std::size_t blocks = blocksFor(2.0f, 48000.0f);
    const Output blocked = runFresh(s, 48000.0f, blocks);
    Osc plain;
    plain.setSampleRate(48000.0f);
    plain.clear();
    plain.dcBlocker.pole = 1.0f;  // passes everything, DC included
    const Output unblocked = run(plain, s, 48000.0f, blocks);

    const std::size_t from = 48000;
    const std::size_t to = blocked.audio.size();
    const double peak = testsupport::peakAbs(blocked.audio, from, to);
    EXPECT_GT(std::fabs(testsupport::dcLevel(unblocked.audio, from, to)) / peak, 0.01);
    EXPECT_LT(20.0 * std::log10(std::fabs(testsupport::dcLevel(blocked.audio, from, to)) / peak), -80.0);
    for (int k = 1; k <= 8; ++k)
    {
      const double f = k * hz / 48000.0;
      const double change = testsupport::toneAmplitude(blocked.audio, f, from, to) /
                            testsupport::toneAmplitude(unblocked.audio, f, from, to);
      EXPECT_LT(std::fabs(20.0 * std::log10(change)), 0.1) << "harmonic " << k;
    }
  }
}

// A cleared oscillator that settles its DC blocker has taken FM's 0 Hz
// component out 100 ms later, as a voice woken afresh needs: over the 50
// periods of 240 Hz after 100 ms the DC is 80 dB below the peak; the 2 Hz
// corner alone leaves it within 65 dB.
TEST(OrvatOscillator, ASettlingDCBlockerTakesTheDCOutWithin100Ms)
{
  Settings s;
  s.carrierHz = 240.0f;
  s.index = 5.0f;
  // 100 ms, then 50 periods of 200 samples: 14,800 samples, 232 blocks.
  const std::size_t from = 4800;
  const std::size_t to = from + 50 * 200;
  const std::size_t blocks = (to + bl::kFramesPerVector - 1) / bl::kFramesPerVector;
  double dc[2] = {};
  for (const bool settle : {false, true})
  {
    // The vactrols, which a clear keeps, settle first: the DC then stands.
    Osc osc;
    osc.setSampleRate(48000.0f);
    run(osc, s, 48000.0f, blocksFor(1.0f, 48000.0f));
    osc.clear();
    if (settle) osc.settleDCBlocker();
    const Output out = run(osc, s, 48000.0f, blocks);
    ASSERT_GE(out.audio.size(), to);
    const double peak = testsupport::peakAbs(out.audio, from, to);
    dc[settle ? 1 : 0] = 20.0 * std::log10(std::fabs(testsupport::dcLevel(out.audio, from, to)) / peak);
  }
  EXPECT_LT(dc[1], -80.0);
  EXPECT_GT(dc[0], -65.0);
}

// The pulse's quarter-period delay within a block of the ring's length, or at
// its limit (frequency 0), reads ring positions that a block also writes; the
// ring's write position passes its end twice. Blocks mix such carriers with
// ordinary ones, pulse with square. The hash of every output bit was taken
// from the oscillator writing and reading its ring sample by sample.
TEST(OrvatOscillator, PulseDelaysNearTheRingLengthKeepTheirBits)
{
  bl::DenormalGuard guard;
  constexpr float sr = 48000.0f;
  // Delays d = 0.5 / f oversampled samples: 32703.5 stays clear of the
  // block, 32704.5 and beyond reach into it.
  const float late[] = {0.5f / 32703.5f, 0.5f / 32704.5f, 0.5f / 32740.0f, 0.0f};
  Osc osc;
  osc.setSampleRate(sr);
  osc.clear();
  std::uint32_t hash = 2166136261u;
  for (std::size_t b = 0; b < 700; ++b)
  {
    Settings s;
    s.carrierHz = 440.0f;
    s.timbre = 0.3f;
    s.waveshape = b % 5 == 4 ? -0.5f : 0.6f;
    Osc::Inputs in = rowsFor(s, sr);
    float* carrier = in.row(Osc::kCarrierRow);
    const float f = late[b % 4];
    // Whole blocks of one delay, or its first or second half only.
    const std::size_t from = b % 3 == 1 ? 32 : 0;
    const std::size_t to = b % 3 == 2 ? 32 : 64;
    for (std::size_t i = from; i < to; ++i) carrier[i] = f;
    const Osc::Outputs y = osc(in);
    for (std::size_t k = 0; k < Osc::Outputs::kSize; ++k)
    {
      std::uint32_t bits;
      std::memcpy(&bits, y.data() + k, sizeof bits);
      hash = (hash ^ bits) * 16777619u;
    }
  }
  EXPECT_EQ(hash, 1530129649u);
}

// A block written at once leaves a ring as its 64 single writes do, from every
// start, across the ring's end too; in lanes with one start for all and with
// starts that differ, so that some lanes wrap and others don't.
TEST(OrvatOscillator, RingBlockWritesAreTheSingleWritesFromEveryStart)
{
  constexpr std::int32_t kMask = 127;
  constexpr int kLanes = bl::LaneTraits<bl::Lanes>::kLanes;
  float x[64];
  bl::Lanes lanes[64];
  for (int i = 0; i < 64; ++i)
  {
    x[i] = static_cast<float>(i + 1);
    for (int v = 0; v < kLanes; ++v) lanes[i].set(v, static_cast<float>(100 * v + i + 1));
  }
  for (std::int32_t start = 0; start <= kMask; ++start)
  {
    std::vector<float> expected(kMask + 1, -1.0f), actual(kMask + 1, -1.0f);
    for (std::int32_t i = 0; i < 64; ++i) orvat::LaneRing<float>{expected.data()}.write((start + i) & kMask, x[i]);
    orvat::LaneRing<float>{actual.data()}.writeBlock(start, kMask, x);
    ASSERT_EQ(expected, actual) << "start " << start;

    for (std::int32_t spread : {0, 37})
    {
      std::vector<std::vector<float>> expectedRings(kLanes, std::vector<float>(kMask + 1, -1.0f));
      std::vector<std::vector<float>> actualRings = expectedRings;
      orvat::LaneRing<bl::Lanes> expectedRing, actualRing;
      bl::LaneInts starts;
      for (int v = 0; v < kLanes; ++v)
      {
        expectedRing.data[v] = expectedRings[v].data();
        actualRing.data[v] = actualRings[v].data();
        starts.set(v, (start + spread * v) & kMask);
      }
      for (std::int32_t i = 0; i < 64; ++i)
        expectedRing.write(bl::wrappingAdd(starts, i) & bl::LaneInts(kMask), lanes[i]);
      actualRing.writeBlock(starts, kMask, lanes);
      EXPECT_EQ(expectedRings, actualRings) << "start " << start << ", spread " << spread;
    }
  }
}
