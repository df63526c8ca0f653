#include "OrvatOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BLDSPDenormals.h"
#include "OrvatModuleBits.h"
#include "RandomRows.h"
#include "SeedRun.h"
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

// Nobody hears an oscillator behind a shut gate: it rests, and heard again
// it starts where running on would have put it. Two oscillators on the same
// rows for 1 s; one rests some 7 s (not a whole number of periods), or one
// block, while the other runs, then both run on. A rest of one block
// restarts with the bits of running (with FM, whose last block steps back in
// closed form to run again, within 1e-6 cycles and -100 dB); after a long
// one the phases are those of running. FM's carrier phase over a long rest
// at one pitch comes from the integral of the modulator's shape, where
// running adds each sample's frequency rounded to single precision: a whole
// ratio repeats the same roundings cycle after cycle, and over the 7 s they
// add up to some 1e-4 to 5e-4 cycles, held to 1e-3. The sound differs by
// what the DC blocker takes out: where the sound repeats with the carrier's
// period, it settles on a period run again, within -60 dB of the peak
// (-62 to -67 here); at FM's other ratios it keeps what it took out where
// it stopped, whose part that follows the wave belongs to the old phase,
// at most 4 Hz / f of the peak, 10 dB less from 100 ms on. With the timbre
// up, the fold's band filter still rings from the run that takes up the
// signal in the first 10 ms (-16.5 dB, held to -12), -61.6 dB from 100 ms
// on (held to -55).
TEST(OrvatOscillator, HeardAgainItStartsWhereRunningOnWouldHave)
{
  struct Case
  {
    const char* what;
    Settings s;
    // The largest difference in the first 10 ms and from 100 ms on, re the
    // peak.
    double firstDb;
    double lateDb;
  };
  const auto dcPart = [](double hz) { return 20.0 * std::log10(4.0 / hz); };
  const auto at = [](float carrierHz, float index, float ratio, float timbre, float waveshape) {
    Settings s;
    s.carrierHz = carrierHz;
    s.index = index;
    s.ratio = ratio;
    s.timbre = timbre;
    s.waveshape = waveshape;
    return s;
  };
  const Case cases[] = {
      {"220 Hz", at(220.0f, 0.0f, 1.0f, 0.0f, 0.0f), -60.0, -60.0},
      {"55 Hz", at(55.0f, 0.0f, 1.0f, 0.0f, 0.0f), -60.0, -60.0},
      {"110 Hz, the pulse", at(110.0f, 0.0f, 1.0f, 0.0f, 0.5f), -60.0, -60.0},
      {"220 Hz, FM at a whole ratio", at(220.0f, 2.0f, 1.0f, 0.0f, 0.0f), -55.0, -55.0},
      {"220 Hz, FM at 2.3", at(220.0f, 5.0f, 2.3f, 0.0f, 0.0f), dcPart(220.0), dcPart(220.0) - 10.0},
      {"220 Hz, the timbre up", at(220.0f, 0.0f, 1.0f, 0.5f, 0.0f), -12.0, -55.0},
  };
  constexpr float sr = 48000.0f;
  bl::DenormalGuard guard;
  for (const Case& c : cases)
  {
    for (const std::size_t rest : {std::size_t{1}, blocksFor(7.0f, sr) + 37})
    {
      SCOPED_TRACE(testing::Message() << c.what << ", a rest of " << rest << " blocks");
      const Osc::Inputs in = rowsFor(c.s, sr);
      Osc running, resting;
      for (Osc* o : {&running, &resting})
      {
        o->setSampleRate(sr);
        o->clear();
        for (std::size_t b = 0; b < blocksFor(1.0f, sr); ++b) (*o)(in);
      }
      for (std::size_t b = 0; b < rest; ++b)
      {
        running(in);
        resting.rest(in, 0);
      }
      resting.restart(rest * 64, 0);
      const bool fm = c.s.index > 0.0f;
      const auto cycles = [](std::int32_t a, std::int32_t b) {
        return std::fabs(static_cast<double>(
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)))) *
               0x1p-32;
      };
      EXPECT_EQ(resting.modulatorPhase, running.modulatorPhase);
      if (fm)
        EXPECT_LT(cycles(resting.carrierPhase, running.carrierPhase), rest > 1 ? 1e-3 : 1e-6);
      else
        EXPECT_EQ(resting.carrierPhase, running.carrierPhase);
      const Output a = run(running, c.s, sr, blocksFor(0.2f, sr));
      const Output b = run(resting, c.s, sr, blocksFor(0.2f, sr));
      const double peak = testsupport::peakAbs(a.audio);
      double first = 0.0, late = 0.0;
      for (std::size_t i = 0; i < a.audio.size(); ++i)
      {
        const double apart = std::fabs(static_cast<double>(a.audio[i]) - b.audio[i]);
        (i < 480 ? first : late) = std::max(i < 480 ? first : late, i < 4800 ? (i < 480 ? apart : 0.0) : apart);
      }
      if (rest == 1)
      {
        if (fm)
          EXPECT_LT(20.0 * std::log10(std::max(first, late) / peak + 1e-30), -100.0);
        else
          EXPECT_EQ(first + late, 0.0);
        continue;
      }
      EXPECT_LT(20.0 * std::log10(first / peak + 1e-30), c.firstDb);
      EXPECT_LT(20.0 * std::log10(late / peak + 1e-30), c.lateDb);
    }
  }
}

// A rest in which the pitch moves, sample by sample and in steps that stay
// for a while, as a pitch LFO or a bend behind a shut gate would, moves the
// phases by the same steps as running: heard again, the same bits of both
// phases and of the quarter period of the ring the pulse reads (without
// FM); with FM whose index moves as well, within 1e-4 cycles (3.4e-5 here:
// the blocks constant at one pitch move on by the modulator's integral). The
// sound they take up without FM, the DC blocker settled on a period run
// again: within -50 dB of its peak (-53 to -55 here).
TEST(OrvatOscillator, HeardAgainAfterItsPitchMovedItsPhasesAreRunningsOwn)
{
  constexpr float sr = 48000.0f;
  bl::DenormalGuard guard;
  struct Case
  {
    float index;
    float waveshape;
    double apartDb;
  };
  for (const Case& c : {Case{0.0f, 0.0f, -50.0}, Case{0.0f, 0.4f, -50.0}, Case{2.5f, 0.4f, 0.0}})
  {
    const float index = c.index;
    SCOPED_TRACE(testing::Message() << "index " << index << ", waveshape " << c.waveshape);
    Settings s;
    s.carrierHz = 220.0f;
    s.ratio = 1.5f;
    s.index = index;
    s.waveshape = c.waveshape;
    Osc running, resting;
    for (Osc* o : {&running, &resting})
    {
      o->setSampleRate(sr);
      o->clear();
      run(*o, s, sr, blocksFor(0.5f, sr));
    }
    Osc::Inputs in = rowsFor(s, sr);
    for (std::size_t b = 0; b < blocksFor(3.0f, sr); ++b)
    {
      // A vibrato for 1 s, steps that stay for 30 blocks, then one pitch.
      for (std::size_t i = 0; i < 64; ++i)
      {
        const double t = static_cast<double>(b * 64 + i) / sr;
        const double hz = t < 1.0   ? 220.0 * (1.0 + 0.05 * std::sin(2.0 * 3.14159265358979 * 5.5 * t))
                          : t < 2.0 ? 180.0 + 40.0 * static_cast<double>((b / 30) % 3)
                                    : 260.0;
        in.row(Osc::kCarrierRow)[i] = static_cast<float>(hz / sr);
        in.row(Osc::kIndexRow)[i] = index * static_cast<float>(t < 1.5 ? 1.0 : 0.5);
      }
      running(in);
      resting.rest(in, 0);
    }
    resting.restart(blocksFor(3.0f, sr) * 64, 0);
    const auto apart = static_cast<std::int32_t>(static_cast<std::uint32_t>(resting.carrierPhase) -
                                                 static_cast<std::uint32_t>(running.carrierPhase));
    EXPECT_EQ(resting.modulatorPhase, running.modulatorPhase);
    if (index > 0.0f)
    {
      EXPECT_LT(std::fabs(apart * 0x1p-32), 1e-4);
      continue;
    }
    EXPECT_EQ(apart, 0);
    // The quarter period the pulse reads back (0.5 / f oversampled samples,
    // 93 at 260 Hz) holds the carrier running wrote.
    ASSERT_EQ(resting.delayWriteIndex, running.delayWriteIndex);
    const std::size_t mask = running.delayBuffer.size() - 1;
    for (std::size_t j = 1; j <= 93; ++j)
    {
      const std::size_t at = (static_cast<std::size_t>(running.delayWriteIndex) - j) & mask;
      EXPECT_EQ(resting.delayBuffer[at], running.delayBuffer[at]) << j << " back";
    }
    // And the sound they take up, within -100 dB of its peak.
    double apartMost = 0.0, peak = 0.0;
    for (std::size_t b = 0; b < 50; ++b)
    {
      const Osc::Outputs x = running(in);
      const Osc::Outputs y = resting(in);
      for (std::size_t i = 0; i < 64; ++i)
      {
        const float a = x.row(Osc::kAudioOut)[i];
        apartMost = std::max(apartMost, static_cast<double>(std::fabs(a - y.row(Osc::kAudioOut)[i])));
        peak = std::max(peak, static_cast<double>(std::fabs(a)));
      }
    }
    EXPECT_LT(20.0 * std::log10(apartMost / peak + 1e-30), c.apartDb);
  }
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

// One voice's blocks run with AVX2 where the processor has it, and in the
// baseline build elsewhere: both give the same bits, block after block, on
// rows that move and jump to extremes, with FM and noise, every waveshape
// path and the fold, carriers whose quarter period nearly fills the ring,
// rests and restarts in between and a settling DC blocker.
TEST(OrvatOscillator, AVX2AndBaselineBuildsGiveTheSameBits)
{
  bl::DenormalGuard guard;
  const testsupport::SeedRun run("ORVAT_OSCILLATOR", 12);
  for (std::uint32_t seed = run.first; run.more(seed); ++seed)
  {
    testsupport::RandomRows rows(seed);
    Osc fast, baseline;
    for (Osc* o : {&fast, &baseline})
    {
      o->setSampleRate(seed % 2 ? 48000.0f : 44100.0f);
      o->clear();
      o->noiseSeed = seed * 7919u;
      if (seed % 3 == 0) o->settleDCBlocker();
    }
    Osc::Inputs in;
    for (std::size_t b = 0; b < 300; ++b)
    {
      const bool extreme = rows.next() % 4 == 0;
      const std::uint32_t move = rows.next();
      if (move % 2 == 0)
      {
        rows.fill(in, Osc::kNoiseRow, 0.0f, 1.0f, extreme);
        rows.fill(in, Osc::kRatioRow, 0.0f, 16.0f, extreme);
        rows.fill(in, Osc::kOffsetRow, -0.004f, 0.004f, extreme);
        rows.fill(in, Osc::kIndexRow, 0.0f, 20.0f, extreme);
        rows.fill(in, Osc::kTimbreRow, 0.0f, 1.0f, extreme);
        rows.fill(in, Osc::kCarrierRow, 0.0f, move % 8 == 0 ? 0.5f : 0.02f, extreme);
        if (move % 7 == 0) rows.fill(in, Osc::kCarrierRow, 0.5f / 32766.0f, 0.5f / 32700.0f, false);
        rows.fill(in, Osc::kLinearFMRow, -0.01f, 0.01f, extreme);
        const float shapes[][2] = {{0.0f, 0.0f}, {-0.9f, 0.0f}, {0.0f, 0.9f}, {-0.9f, 0.9f}};
        const auto& shape = shapes[rows.next() % 4];
        rows.fill(in, Osc::kWaveshapeRow, shape[0], shape[1], extreme);
      }
      if (move % 13 == 1)
      {
        // A rest of a few blocks, then heard again.
        const std::size_t blocks = 1 + rows.next() % 20;
        for (std::size_t k = 0; k < blocks; ++k)
        {
          fast.rest(in, 0);
          baseline.rest(in, 0);
        }
        fast.restart(blocks * 64, 0);
        baseline.restart(blocks * 64, 0);
      }
      const Osc::Outputs a = fast(in);
      const Osc::Outputs c = baseline.baseline(in);
      ASSERT_EQ(std::memcmp(a.data(), c.data(), sizeof(float) * Osc::Outputs::kSize), 0)
          << run.replay(seed) << ", block " << b;
    }
    EXPECT_TRUE(orvat::sameModuleBits(fast, baseline)) << run.replay(seed);
  }
}
