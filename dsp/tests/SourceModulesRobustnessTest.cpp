// Every module of the voice's sound source and shaping under random control
// rows: in the ranges the voice sends, the output stays finite and within the
// module's range; with NaN, infinities and huge values it stays finite; and
// after set-up no block allocates.
#include <gtest/gtest.h>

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
#include "OrvatEnvelope.h"
#include "OrvatFilter.h"
#include "OrvatGate.h"
#include "OrvatOscillator.h"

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
    rows.fill(in.row(Gate::kControlRow1), 0.0f, 8.0f, extreme);
    rows.fill(in.row(Gate::kControlRow2), 0.0f, 1.0f, extreme);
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

std::unique_ptr<Module> makeModule(const std::string& name)
{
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
  float out[3 * kN];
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

class SourceModules : public ::testing::TestWithParam<std::string>
{};
}  // namespace

TEST_P(SourceModules, TenSecondsOfRandomRowsStayFiniteAndInRange)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  EXPECT_TRUE(runRandom(*m, 48000.0f, 10.0f, false, true, 1));
  for (float sr : {22050.0f, 96000.0f, 192000.0f}) EXPECT_TRUE(runRandom(*m, sr, 1.0f, false, true, 2)) << sr;
}

TEST_P(SourceModules, NaNInfiniteAndHugeRowsLeaveTheOutputFinite)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  EXPECT_TRUE(runRandom(*m, 48000.0f, 5.0f, true, false, 3));
  // And the module recovers: after a second of in-range rows (a vactrol at
  // 1e30 takes about 0.7 s to fall back), the output is in range again.
  EXPECT_TRUE(runRandom(*m, 48000.0f, 1.0f, false, false, 4));
  EXPECT_TRUE(runRandom(*m, 48000.0f, 1.0f, false, true, 5));
}

TEST_P(SourceModules, ProcessingAllocatesNothing)
{
  std::unique_ptr<Module> m = makeModule(GetParam());
  m->setSampleRate(48000.0f);
  RandomRows rows(6);
  float out[3 * kN];
  std::size_t allocations = 0;
  {
    testsupport::AllocationCounter counter;
    // One second: 48000 / 64 = 750 blocks.
    for (int b = 0; b < 750; ++b) m->process(rows, false, out);
    allocations = counter.allocations();
  }
  EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(VoiceDSP, SourceModules,
                         ::testing::Values("oscillator", "gate", "filter", "envelope", "vactrol", "vactrolGR"));
