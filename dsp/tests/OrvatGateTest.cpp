#include "OrvatGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BLDSPDenormals.h"
#include "ConstantRowsCheck.h"
#include "SignalMeasure.h"

namespace
{
using orvat::GateFilterMode;
using orvat::OrvatGate;

constexpr float kRate = 48000.0f;

OrvatGate gateIn(GateFilterMode mode, float decay = 1.0f)
{
  OrvatGate g;
  g.setFilterMode(mode);
  g.setDecay(decay);
  g.setSampleRate(kRate);
  return g;
}

// Runs the audio (repeated as needed) with a constant control sum and resonance.
std::vector<float> run(OrvatGate& g, const std::vector<float>& audio, float control, float resonance,
                       std::size_t blocks)
{
  bl::DenormalGuard guard;
  std::vector<float> out;
  std::size_t k = 0;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    OrvatGate::Inputs in;
    for (std::size_t i = 0; i < 64; ++i)
    {
      in.row(OrvatGate::kAudioRow)[i] = audio[k++ % audio.size()];
      in.row(OrvatGate::kControl1Row)[i] = 0.5f * control;
      in.row(OrvatGate::kControl2Row)[i] = 0.5f * control;
      in.row(OrvatGate::kResonanceRow)[i] = resonance;
    }
    const bl::DSPVector y = g(in);
    testsupport::appendRow(out, y.data());
  }
  return out;
}

// Steady-state gain for a sine of hz after one second.
double gainAt(GateFilterMode mode, float control, float resonance, double hz)
{
  OrvatGate g = gateIn(mode);
  const std::vector<float> tone = testsupport::makeSine(hz / kRate, 96000);
  const std::vector<float> out = run(g, tone, control, resonance, 1500);
  return testsupport::toneAmplitude(out, hz / kRate, 48000, out.size());
}
}  // namespace

TEST(OrvatGate, SetUpAt48kHz)
{
  OrvatGate g = gateIn(GateFilterMode::gain);
  EXPECT_FLOAT_EQ(g.vactrol.sampleInterval, 1.0f / 48000.0f);
  EXPECT_EQ(g.vactrol.inputCeiling, 1.0f);
  // 1 − e^(−2π · 800 / 48000).
  EXPECT_NEAR(g.vactrol.attackFloor, 0.0994231f, 1e-6f);
  EXPECT_FLOAT_EQ(g.vactrol.decayScale, 1.0f);
  // (1 + 0.02) / (0 + 0.02) with the gate's own decay offset.
  g.setDecay(0.0f);
  EXPECT_FLOAT_EQ(g.vactrol.decayScale, 51.0f);
  EXPECT_FLOAT_EQ(g.filter.halfStep, 0.5f / 48000.0f);

  struct Case
  {
    GateFilterMode mode;
    float openResistance, linearRate, quadraticRate, c3, load;
  };
  // lopass: 1 / (2π · 52 kHz · √(1 nF · 4.92 nF)) = 1379.86 Ω; both: the lower
  // pole of the unloaded ladder, (S − √(S² − 4P)) / (2P · 2π · 52 kHz) with
  // S = 2.22 nF and P = 0.22 nF² = 1446.42 Ω.
  const Case cases[] = {{GateFilterMode::gain, 1449.0f, 0.4f, 400.0f, 0.0f, 5000.0f},
                        {GateFilterMode::lopass, 1379.86f, 4.0f, 4000.0f, 4.7e-9f, 5.0e6f},
                        {GateFilterMode::both, 1446.42f, 4.0f, 4000.0f, 0.0f, 5.0e6f}};
  for (const Case& c : cases)
  {
    g.setFilterMode(c.mode);
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_NEAR(g.openResistance(), c.openResistance, 0.01f);
    EXPECT_EQ(g.vactrol.linearRate, c.linearRate);
    EXPECT_EQ(g.vactrol.quadraticRate, c.quadraticRate);
    EXPECT_FLOAT_EQ(g.filter.c3, c.c3);
    EXPECT_EQ(g.filter.loadResistance, c.load);
    EXPECT_EQ(g.filter.resonant, c.mode == GateFilterMode::lopass);
  }
}

TEST(OrvatGate, UnknownModeTakesTheFastRatesAndKeepsTheCircuit)
{
  OrvatGate g = gateIn(GateFilterMode::gain);
  g.setFilterMode(static_cast<GateFilterMode>(3));
  EXPECT_EQ(g.vactrol.linearRate, 4.0f);
  EXPECT_EQ(g.filter.loadResistance, 5000.0f);
  EXPECT_EQ(g.filter.c3, 0.0f);
  const std::vector<float> out = run(g, testsupport::makeSine(0.01, 640), 2.0f, 0.5f, 100);
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

TEST(OrvatGate, GainModeIsUnityWhenFullyOpenAndLinearBelow)
{
  // Control sum 2 (halved to 1): both arms at 1449 Ω into 5 kΩ pass
  // 5000 / 7898, made up by the fixed gain 7898 / 5000.
  for (double hz : {100.0, 1000.0, 4000.0}) EXPECT_NEAR(gainAt(GateFilterMode::gain, 2.0f, 0.0f, hz), 1.0, 0.003) << hz;
  // Below that the divider passes the (halved) control.
  EXPECT_NEAR(gainAt(GateFilterMode::gain, 1.0f, 0.0f, 100.0), 0.5, 0.005);
  EXPECT_NEAR(gainAt(GateFilterMode::gain, 0.2f, 0.0f, 100.0), 0.1, 0.005);
}

TEST(OrvatGate, LowpassModesDarkenAsTheyCloseAndGainModeDoesNot)
{
  // At control 0.3 the target conductance is (6⁴ + 600) / 52000 = 0.036:
  // about a 27th of the open conductance.
  struct Case
  {
    GateFilterMode mode;
    double minRatio, maxRatio;
  };
  const Case cases[] = {
      {GateFilterMode::gain, 0.85, 1.0}, {GateFilterMode::lopass, 0.0, 0.25}, {GateFilterMode::both, 0.0, 0.45}};
  for (const Case& c : cases)
  {
    const double low = gainAt(c.mode, 0.3f, 0.0f, 200.0);
    const double high = gainAt(c.mode, 0.3f, 0.0f, 4000.0);
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_GT(low, 0.1);
    EXPECT_GT(high / low, c.minRatio);
    EXPECT_LT(high / low, c.maxRatio);
  }
  // Fully open, the lowpass modes pass the audio band at unity.
  for (GateFilterMode mode : {GateFilterMode::lopass, GateFilterMode::both})
    EXPECT_NEAR(gainAt(mode, 2.0f, 0.0f, 1000.0), 1.0, 0.003);
}

TEST(OrvatGate, ResonanceActsInLopassModeOnly)
{
  // Near the cutoff of a gate at control 0.3, resonance 1 lifts the level.
  EXPECT_GT(gainAt(GateFilterMode::lopass, 0.3f, 1.0f, 2000.0),
            1.5 * gainAt(GateFilterMode::lopass, 0.3f, 0.0f, 2000.0));
  for (GateFilterMode mode : {GateFilterMode::both, GateFilterMode::gain})
  {
    OrvatGate a = gateIn(mode), b = gateIn(mode);
    const std::vector<float> tone = testsupport::makeSine(2000.0 / kRate, 4800);
    const std::vector<float> ya = run(a, tone, 0.3f, 0.0f, 200);
    const std::vector<float> yb = run(b, tone, 0.3f, 1.0f, 200);
    for (std::size_t i = 0; i < ya.size(); ++i) ASSERT_EQ(ya[i], yb[i]) << static_cast<int>(mode);
  }
}

TEST(OrvatGate, ControlZeroDecaysToSilence)
{
  struct Case
  {
    GateFilterMode mode;
    float decay, seconds;
  };
  // Gain mode's vactrol is ten times slower, and the decay setting 0 is 51
  // times faster than 1.
  const Case cases[] = {{GateFilterMode::gain, 1.0f, 12.0f},  {GateFilterMode::gain, 0.0f, 0.5f},
                        {GateFilterMode::lopass, 1.0f, 1.0f}, {GateFilterMode::lopass, 0.0f, 0.1f},
                        {GateFilterMode::both, 1.0f, 1.0f},   {GateFilterMode::both, 0.0f, 0.1f}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << ", decay " << c.decay);
    OrvatGate g = gateIn(c.mode, c.decay);
    const std::vector<float> tone = testsupport::makeSine(440.0 / kRate, 4800);
    run(g, tone, 2.0f, 0.5f, 750);
    const std::vector<float> out = run(g, tone, 0.0f, 0.5f, static_cast<std::size_t>((c.seconds + 0.2f) * kRate / 64));
    const std::size_t after = static_cast<std::size_t>(c.seconds * kRate);
    EXPECT_LT(testsupport::peakAbs(out, after, out.size()), 1e-5);
    EXPECT_GT(testsupport::peakAbs(out, 0, 480), 0.01);
  }
}

TEST(OrvatGate, SampleRateChangeKeepsTheVactrolAndRestsTheCircuit)
{
  OrvatGate g = gateIn(GateFilterMode::lopass);
  run(g, testsupport::makeSine(0.01, 640), 2.0f, 0.5f, 100);
  const float conductance = g.vactrol.state;
  ASSERT_GT(conductance, 0.5f);
  g.setSampleRate(96000.0f);
  EXPECT_EQ(g.vactrol.state, conductance);
  EXPECT_EQ(g.filter.inputState, 0.0f);
  EXPECT_EQ(g.filter.lastOutput, 0.0f);
  EXPECT_FLOAT_EQ(g.filter.halfStep, 0.5f / 96000.0f);
  g.clear();
  EXPECT_EQ(g.vactrol.state, 0.0f);
  EXPECT_EQ(g.lastConductance, 0.0f);
}

// Constant controls and resonance give once what they
// give every sample, and so does a vactrol that one step leaves where it is:
// the arm and the gain. Every mode, the unknown ones too, set before each
// block as the voice sets it; controls that open the gate fully, and ones
// that leave it nearly shut, where its gain still follows the vactrol.
TEST(OrvatGate, ConstantRowsGiveTheBitsOfEverySample)
{
  OrvatGate found = gateIn(GateFilterMode::lopass);
  OrvatGate none = gateIn(GateFilterMode::lopass);
  testsupport::MostlyConstantRows<OrvatGate::kInputRows> mostly;
  const auto fill = [&](OrvatGate::Inputs& in, testsupport::RandomRows& rows, bool extreme) {
    const float most = rows.next() % 2 == 0 ? 0.02f : 1.2f;
    mostly.fill(in, rows, extreme, [&](std::size_t r) -> std::pair<float, float> {
      return r == OrvatGate::kAudioRow ? std::pair(-1.0f, 1.0f) : std::pair(0.0f, most);
    });
  };
  const auto set = [](OrvatGate& g, std::uint32_t draw) {
    if (draw % 16 != 0) return;
    g.setFilterMode(static_cast<GateFilterMode>(draw / 16 % 4));
    g.setDecay(static_cast<float>(draw / 64 % 5) * 0.5f);
  };
  EXPECT_TRUE(testsupport::constantRowsGiveEverySamplesBits(found, none, 2000, 31, fill, set));
}
