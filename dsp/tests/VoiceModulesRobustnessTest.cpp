// Every voice module, and the shared reverb, under random control rows and
// settings: in the ranges the voice sends, the output stays finite and within
// the module's range; with NaN, infinities and huge values it stays finite;
// and after set-up no block allocates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "AllocationCounter.h"
#include "BLDSPDenormals.h"
#include "BLVactrol.h"
#include "BLVactrolGR.h"
#include "OrvatDelay.h"
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatLFO.h"
#include "OrvatOscillator.h"
#include "OrvatReverb.h"
#include "OrvatSequencer.h"

#include "RandomRows.h"

namespace
{
using testsupport::RandomRows;
constexpr std::size_t kN = bl::kFramesPerVector;
constexpr float kInf = std::numeric_limits<float>::infinity();

// One module driven by random rows; out holds outputRows × 64 floats.
class Module
{
 public:
  virtual ~Module() = default;
  virtual void setSampleRate(float sr) = 0;
  virtual std::size_t outputRows() const = 0;
  virtual void process(RandomRows& rows, bool extreme, float* out) = 0;
  // The range of output row r while the inputs stay in their ranges.
  virtual float low(std::size_t r) const = 0;
  virtual float high(std::size_t r) const = 0;
};

class OscillatorModule : public Module
{
 public:
  void setSampleRate(float sr) override
  {
    sr_ = sr;
    osc_.setSampleRate(sr);
    osc_.clear();
  }
  std::size_t outputRows() const override { return 3; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Osc = orvat::OrvatOscillator;
    Osc::Inputs in;
    rows.fill(in.row(Osc::kNoiseRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Osc::kRatioRow), 0.0f, 16.0f, extreme);
    rows.fill(in.row(Osc::kOffsetRow), -200.0f / sr_, 200.0f / sr_, extreme);
    rows.fill(in.row(Osc::kIndexRow), 0.0f, 20.0f, extreme);
    rows.fill(in.row(Osc::kTimbreRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Osc::kCarrierRow), 0.0f, 0.5f, extreme);
    rows.fill(in.row(Osc::kLinearFMRow), -0.1f, 0.1f, extreme);
    rows.fill(in.row(Osc::kWaveshapeRow), -0.9f, 0.9f, extreme);
    const Osc::Outputs y = osc_(in);
    std::copy(y.data(), y.data() + 3 * kN, out);
  }
  // Audio: the fold mix reaches 1 + (3.4 + 1) + 0.3 at most (the band filter
  // gains up to 1 / 0.3); the modulator: the noise crossfade, with filtered
  // noise below 2; the frequency: carrier plus deviation (index up to 11 of
  // at most 100 kHz) times the modulator.
  float low(std::size_t r) const override { return -high(r); }
  float high(std::size_t r) const override
  {
    const float limits[] = {8.0f, 4.0f, 0.6f + 11.0f * (100000.0f / sr_) * 4.0f};
    return limits[r];
  }

 private:
  orvat::OrvatOscillator osc_;
  float sr_ = 48000.0f;
};

class GateModule : public Module
{
 public:
  void setSampleRate(float sr) override { gate_.setSampleRate(sr); }
  std::size_t outputRows() const override { return 1; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Gate = orvat::OrvatGate;
    // The voice sets the mode (also values outside the list, when extreme)
    // and the decay before every block.
    const std::uint32_t mode = rows.next() % (extreme ? 5 : 3);
    gate_.setFilterMode(static_cast<orvat::GateFilterMode>(mode));
    float decay[kN];
    rows.fill(decay, 0.0f, 2.0f, extreme);
    gate_.setDecay(decay[0]);
    Gate::Inputs in;
    rows.fill(in.row(Gate::kAudioRow), -1.0f, 1.0f, extreme);
    rows.fill(in.row(Gate::kControl1Row), 0.0f, 8.0f, extreme);
    rows.fill(in.row(Gate::kControl2Row), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Gate::kResonanceRow), 0.0f, 1.0f, extreme);
    const bl::DSPVector y = gate_(in);
    std::copy(y.data(), y.data() + kN, out);
  }
  // Unity when open, up to about 2.2 at the resonant peak, for audio within ±1.
  float low(std::size_t) const override { return -4.0f; }
  float high(std::size_t) const override { return 4.0f; }

 private:
  orvat::OrvatGate gate_;
};

class FilterModule : public Module
{
 public:
  void setSampleRate(float) override { filter_.clear(); }
  std::size_t outputRows() const override { return 1; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Filter = orvat::OrvatFilter;
    Filter::Inputs in;
    rows.fill(in.row(Filter::kAudioRow), -1.0f, 1.0f, extreme);
    rows.fill(in.row(Filter::kCutoffRow), 0.0f, 0.5f, extreme);
    rows.fill(in.row(Filter::kResonanceRow), 0.0f, 1.2f, extreme);
    rows.fill(in.row(Filter::kMixRow), -1.0f, 1.0f, extreme);
    const bl::DSPVector y = filter_(in);
    std::copy(y.data(), y.data() + kN, out);
  }
  // Without damping the resonance peak of a full-scale input reaches about 9.
  float low(std::size_t) const override { return -16.0f; }
  float high(std::size_t) const override { return 16.0f; }

 private:
  orvat::OrvatFilter filter_;
};

class EnvelopeModule : public Module
{
 public:
  void setSampleRate(float sr) override { env_.setSampleRate(sr); }
  std::size_t outputRows() const override { return 1; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Env = orvat::OrvatEnvelope;
    Env::Inputs in;
    // Gates held for a few blocks at a time, so that segments run their course.
    if (rows.next() % 6 == 0) gateOn_ = !gateOn_;
    rows.fill(in.row(Env::kGateRow), gateOn_ ? 0.001f : 0.0f, gateOn_ ? 1.0f : 0.00099f, extreme);
    rows.fill(in.row(Env::kDelayRow), 0.0f, 0.05f, extreme);
    rows.fill(in.row(Env::kAttackRow), 0.0002f, 0.5f, extreme);
    rows.fill(in.row(Env::kDecayRow), 0.0002f, 0.5f, extreme);
    rows.fill(in.row(Env::kSustainRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Env::kReleaseRow), 0.0002f, 60.01f, extreme);
    rows.fill(in.row(Env::kRepeatRow), rows.next() % 2 ? 0.25f : 0.0f, rows.next() % 2 ? 220.0f : 0.0f, extreme);
    rows.fill(in.row(Env::kVelocityRow), 0.0f, 1.0f, extreme);
    const bl::DSPVector y = env_(in);
    std::copy(y.data(), y.data() + kN, out);
  }
  float low(std::size_t) const override { return 0.0f; }
  float high(std::size_t) const override { return 1.0f; }

 private:
  orvat::OrvatEnvelope env_;
  bool gateOn_ = false;
};

class VactrolModule : public Module
{
 public:
  void setSampleRate(float sr) override
  {
    vactrol_.sampleInterval = 1.0f / sr;
    vactrol_.calcCoeffs();
  }
  std::size_t outputRows() const override { return 1; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    bl::DSPVector x;
    rows.fill(x.data(), 0.0f, 20.0f, extreme);
    const bl::DSPVector y = vactrol_(x);
    std::copy(y.data(), y.data() + kN, out);
  }
  // A follower: never beyond the inputs it has seen.
  float low(std::size_t) const override { return 0.0f; }
  float high(std::size_t) const override { return 20.0f; }

 private:
  bl::Vactrol vactrol_;
};

class VactrolGRModule : public Module
{
 public:
  void setSampleRate(float sr) override
  {
    vactrol_.sampleInterval = 1.0f / sr;
    vactrol_.setAttackFloorHz(800.0f);
  }
  std::size_t outputRows() const override { return 1; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    float decay[kN];
    rows.fill(decay, 0.0f, 2.0f, extreme);
    vactrol_.setDecay(decay[0]);
    bl::DSPVector x;
    rows.fill(x.data(), -1.0f, 2.0f, extreme);
    const bl::DSPVector y = vactrol_(x);
    std::copy(y.data(), y.data() + kN, out);
  }
  // The input ceiling, up to the rounding of the implicit step (a few ulps).
  float low(std::size_t) const override { return 0.0f; }
  float high(std::size_t) const override { return 1.5f * (1.0f + 1.0e-5f); }

 private:
  bl::VactrolGR vactrol_;
};

class DelayModule : public Module
{
 public:
  void setSampleRate(float sr) override { delay_.setSampleRate(sr); }
  std::size_t outputRows() const override { return 1; }
  // Echoes and strings, feedback within and beyond its range.
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Delay = orvat::OrvatDelay;
    Delay::Inputs in;
    rows.fill(in, Delay::kAudioRow, -4.0f, 4.0f, extreme);
    rows.fill(in, Delay::kFrequencyRow, 0.5f, rows.next() % 2 ? 30.0f : 30000.0f, extreme);
    rows.fill(in, Delay::kFeedbackRow, -0.5f, 1.5f, extreme);
    rows.fill(in, Delay::kDriveRow, -1.0f, 2.0f, extreme);
    rows.fill(in, Delay::kPeakFrequencyRow, 8.0f, 30000.0f, extreme);
    rows.fill(in, Delay::kPeakAmountRow, -8.0f, 8.0f, extreme);
    rows.fill(in, Delay::kInputGainRow, 0.0f, 1.0f, extreme);
    rows.fill(in, Delay::kFrequencyModRow, -12.0f, 12.0f, extreme);
    rows.fill(in, Delay::kPeakModRow, -16.0f, 16.0f, extreme);
    const Delay::Outputs y = delay_(in);
    std::copy(y.data(), y.data() + kN, out);
  }
  // The saturator keeps the loop within 0.5 (drive + 0.75) 1.085, about 1.5
  // at a drive of 2; the loop filters and the halving keep the output below.
  float low(std::size_t) const override { return -2.0f; }
  float high(std::size_t) const override { return 2.0f; }

 private:
  orvat::OrvatDelay delay_;
};

class LFOModule : public Module
{
 public:
  void setSampleRate(float sr) override
  {
    lfo_.setSampleRate(sr);
    lfo_.clear();
  }
  std::size_t outputRows() const override { return 2; }
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using LFO = orvat::OrvatLFO;
    LFO::Inputs in;
    rows.fill(in, LFO::kFrequencyRow, 0.0f, rows.next() % 2 ? 0.0001f : 0.0156f, extreme);
    rows.fill(in, LFO::kLevelRow, -2.0f, 2.0f, extreme);
    rows.fill(in, LFO::kNoiseAmountRow, 0.0f, 1.0f, extreme);
    rows.fill(in, LFO::kShapeRow, -1.0f, 5.0f, extreme);
    const LFO::Outputs y = lfo_(in);
    std::copy(y.data(), y.data() + 2 * kN, out);
  }
  // Waveforms span ±1 and the random signal ±4, times a level of at most 2.
  // When the rate, and with it the noise smoothing, jumps between its
  // extremes from block to block, the smoother's stored state lets the noise
  // overshoot to about 29 (measured over a million such blocks).
  float low(std::size_t) const override { return -64.0f; }
  float high(std::size_t) const override { return 64.0f; }

 private:
  orvat::OrvatLFO lfo_;
};

class SequencerModule : public Module
{
 public:
  SequencerModule()
  {
    auto& s = seq_.stepSequencer.sequence;
    s.values = values_.data();
    s.pulses = pulses_.data();
    s.accents = accents_.data();
    s.ties = ties_.data();
  }
  void setSampleRate(float sr) override
  {
    seq_.clear();
    seq_.tieSlideSamples = 0.05f * sr;
  }
  std::size_t outputRows() const override { return 5; }
  // Every setting, step and request at random, beyond its range too.
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    using Seq = orvat::OrvatSequencer;
    for (std::size_t i = 0; i < 16; ++i)
    {
      values_[i] = rows.uniform(-1.0f, 1.0f);
      changes_[i] = rows.uniform(-1.0f, 1.0f);
      pulses_[i] = rows.uniform(0.0f, 1.0f);
      accents_[i] = rows.uniform(0.0f, 1.0f);
      ties_[i] = rows.uniform(0.0f, 1.0f);
    }
    auto& st = seq_.stepSequencer;
    st.sequence.valueChanges = rows.next() % 2 ? changes_.data() : nullptr;
    st.sequence.pulseWidth = rows.uniform(-0.5f, 1.5f);
    st.sequence.glideRate = std::exp2(rows.uniform(-5.0f, 20.0f));
    st.sequence.noGlide = rows.next() % 3 == 0;
    st.sequence.valueDelay = std::floor(rows.uniform(-1.0f, 10.0f) * 2.0f) / 2.0f;
    st.sequence.pulseDelay = std::floor(rows.uniform(-1.0f, 10.0f) * 2.0f) / 2.0f;
    st.sequence.accentBase = rows.uniform(0.0f, 3.0f);
    st.sequence.accentStep = rows.uniform(0.0f, 1.0f);
    st.triggerMode = static_cast<int>(rows.next() % 3);
    st.loopOn = rows.next() % 5 != 0;
    if (rows.next() % 7 == 0) st.loop.restartNow = 1.0f;
    if (rows.next() % 11 == 0) st.loop.restartAtNextStep = 1.0f;
    if (rows.next() % 13 == 0) st.loop.restartOnPlay = 1.0f;
    seq_.hostSync = rows.next() % 5 == 0;
    Seq::Inputs in;
    rows.fill(in, Seq::kRateRow, 0.0f, rows.next() % 2 ? 0.00001f : 0.01f, extreme);
    rows.fill(in, Seq::kStepsRow, -2.0f, 20.0f, extreme);
    rows.fill(in, Seq::kOffsetRow, -40.0f, 40.0f, extreme);
    rows.fill(in, Seq::kHostPhaseRow, -0.5f, 1.5f, extreme);
    rows.fill(in, Seq::kTriggerRow, -1.0f, 1.0f, extreme);
    const Seq::Outputs y = seq_(in);
    std::copy(y.data(), y.data() + 5 * kN, out);
    if (seq_.currentStep < 0 || seq_.currentStep > 15) out[0] = std::numeric_limits<float>::quiet_NaN();
  }
  // Step values lie in [-1, 1] and move by up to 1 per block; pulse levels
  // lie in [0, 1] with accent levels of at most 4. A step outside 0..15
  // shows as NaN in row 0.
  float low(std::size_t r) const override { return r == Seq::kValue1Out || r == Seq::kValue2Out ? -2.0f : -4.5f; }
  float high(std::size_t r) const override { return r == Seq::kValue1Out || r == Seq::kValue2Out ? 2.0f : 4.5f; }

 private:
  using Seq = orvat::OrvatSequencer;
  orvat::OrvatSequencer seq_;
  std::array<float, 16> values_{}, changes_{}, pulses_{}, accents_{}, ties_{};
};

class ReverbModule : public Module
{
 public:
  void setSampleRate(float sr) override { reverb_.setSampleRate(sr); }
  std::size_t outputRows() const override { return 4; }
  // Full-scale noise with the size anywhere in and beyond 0..1.
  void process(RandomRows& rows, bool extreme, float* out) override
  {
    bl::DSPVector x;
    rows.fill(x.data(), -1.0f, 1.0f, extreme);
    float size[kN];
    rows.fill(size, -1.0f, 5.0f, extreme);
    const orvat::OrvatReverb::Outputs y = reverb_(x, size[0]);
    std::copy(y.data(), y.data() + 4 * kN, out);
  }
  // The tank's gain is below 1, so the output stays of the order of the input.
  float low(std::size_t) const override { return -4.0f; }
  float high(std::size_t) const override { return 4.0f; }

 private:
  orvat::OrvatReverb reverb_;
};

std::unique_ptr<Module> makeModule(const std::string& name)
{
  if (name == "delay") return std::make_unique<DelayModule>();
  if (name == "LFO") return std::make_unique<LFOModule>();
  if (name == "sequencer") return std::make_unique<SequencerModule>();
  if (name == "reverb") return std::make_unique<ReverbModule>();
  if (name == "oscillator") return std::make_unique<OscillatorModule>();
  if (name == "gate") return std::make_unique<GateModule>();
  if (name == "filter") return std::make_unique<FilterModule>();
  if (name == "envelope") return std::make_unique<EnvelopeModule>();
  if (name == "vactrol") return std::make_unique<VactrolModule>();
  return std::make_unique<VactrolGRModule>();
}

// Runs seconds of random rows; true when every output sample was finite and,
// when checkRange is set, within the module's range.
::testing::AssertionResult runRandom(Module& m, float sr, float seconds, bool extreme, bool checkRange,
                                     std::uint32_t seed)
{
  bl::DenormalGuard guard;
  RandomRows rows(seed);
  m.setSampleRate(sr);
  const std::size_t blocks = static_cast<std::size_t>(seconds * sr / kN);
  float out[5 * kN];
  for (std::size_t b = 0; b < blocks; ++b)
  {
    m.process(rows, extreme, out);
    for (std::size_t r = 0; r < m.outputRows(); ++r)
      for (std::size_t i = 0; i < kN; ++i)
      {
        const float y = out[r * kN + i];
        if (!std::isfinite(y) || (checkRange && (y < m.low(r) || y > m.high(r))))
          return ::testing::AssertionFailure() << "row " << r << " sample " << b * kN + i << " is " << y;
      }
  }
  return ::testing::AssertionSuccess();
}

class VoiceModules : public ::testing::TestWithParam<std::string>
{};
}  // namespace

TEST_P(VoiceModules, TenSecondsOfRandomRowsStayFiniteAndInRange)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  EXPECT_TRUE(runRandom(*m, 48000.0f, 10.0f, false, true, 1));
  for (float sr : {22050.0f, 96000.0f, 192000.0f}) EXPECT_TRUE(runRandom(*m, sr, 1.0f, false, true, 2)) << sr;
}

TEST_P(VoiceModules, NaNInfiniteAndHugeRowsLeaveTheOutputFinite)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  EXPECT_TRUE(runRandom(*m, 48000.0f, 5.0f, true, false, 3));
  // And the module recovers: after a second of in-range rows (a vactrol at
  // 1e30 takes about 0.7 s to fall back), the output is in range again.
  EXPECT_TRUE(runRandom(*m, 48000.0f, 1.0f, false, false, 4));
  EXPECT_TRUE(runRandom(*m, 48000.0f, 1.0f, false, true, 5));
}

TEST_P(VoiceModules, ProcessingAllocatesNothing)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  m->setSampleRate(48000.0f);
  RandomRows rows(6);
  float out[5 * kN];
  std::size_t allocations = 0;
  {
    testsupport::AllocationCounter counter;
    // One second: 48000 / 64 = 750 blocks.
    for (int b = 0; b < 750; ++b) m->process(rows, false, out);
    allocations = counter.allocations();
  }
  EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(VoiceDSP, VoiceModules,
                         ::testing::Values("oscillator", "gate", "filter", "envelope", "vactrol", "vactrolGR", "delay",
                                           "LFO", "sequencer", "reverb"));
