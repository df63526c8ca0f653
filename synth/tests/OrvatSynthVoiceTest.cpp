// The voice's formulas at measured values: what each parameter, cord and
// clamp makes of the rows that reach the sequencer, the LFO, the envelopes,
// the oscillator, the gate, the delay, the filter and the speakers, the
// smoothers' corners, the wake and quiet tests, bend, tuning and drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "BLDSPScale.h"
#include "BLPatcherMatrix.h"
#include "OrvatSynth.h"
#include "SignalMeasure.h"
#include "SynthTestRig.h"

namespace
{
using orvat::OrvatSynth;
using testsupport::SynthRig;
using Controls = bl::EventsToSignals::Voice;
using VoiceDSP = orvat::VoiceDSP;
using orvat::VoiceEngine;

constexpr std::size_t kN = bl::kFramesPerVector;
constexpr double kRate = 48000.0;
// The converter glides controllers and the bend over 15 vectors at 48 kHz.
constexpr std::size_t kGlideVectors = 20;

struct Cord
{
  int source;
  int destination;
};

bl::Value cordMatrix(const std::vector<Cord>& cords)
{
  bl::PatcherMatrixRows rows{};
  for (const Cord& c : cords) bl::setCord(rows, c.source, c.destination);
  return bl::patcherMatrixValue(rows);
}

// Source 2 carries the voice-number row, which the bench writes: any
// constant a cord needs.
constexpr int kKnob = 2;

struct Setting
{
  const char* path;
  float value;
};

// Voice 0 run on its own through processVoice, fed control rows the test
// writes: note 69 held at full velocity, and a knob on source 2. The
// editor counts as shown, so the voice writes its meters.
class VoiceBench
{
 public:
  explicit VoiceBench(double rate = kRate) : rig(rate), outputs(SynthRig::kOutputs)
  {
    fill(Controls::kPitchRow, 69.0f);
    fill(Controls::kGateRow, 1.0f);
    knob(0.0f);
    rig.synth.viewVisible = true;
    rig.set("patcher_matrix", cordMatrix({}));
  }

  void fill(std::size_t row, float value)
  {
    std::fill(controls.outputs.row(row), controls.outputs.row(row) + kN, value);
  }
  void knob(float value) { fill(Controls::kVoiceIndexRow, value); }
  // Each value set is put back by restore, so that one bench serves a table.
  void set(const char* path, float value)
  {
    const bool seen = std::any_of(touched.begin(), touched.end(), [&](const auto& t) { return t.first == path; });
    if (!seen) touched.emplace_back(path, rig.get(path));
    rig.set(path, bl::Value(value));
  }
  void restore()
  {
    for (const auto& [path, value] : touched) rig.set(path.c_str(), bl::Value(value));
    touched.clear();
    forced.clear();
  }
  void set(std::initializer_list<Setting> settings)
  {
    for (const Setting& s : settings) set(s.path, s.value);
  }
  void cords(const std::vector<Cord>& c) { rig.set("patcher_matrix", cordMatrix(c)); }
  // A modulated row held at a value its parameter's range does not reach.
  void force(int index, float value) { forced.emplace_back(index, value); }

  void run(int vectors = 1)
  {
    for (int v = 0; v < vectors; ++v)
    {
      rig.synth.beginBlock(rig.context, outputs);
      for (const auto& [index, value] : forced)
      {
        rig.synth.setModulatedRow(index, value);
      }
      rig.synth.processVoice(0, controls, outputs, outputs, &rig.context);
    }
  }
  // Long enough for values, cord amounts and the 100 Hz smoothers to settle.
  void settle() { run(2 * rig.synth.controlRampVectors() + 20); }

  const VoiceDSP& voice() const { return rig.synth.engine().voices()[0]; }

  SynthRig rig;
  Controls controls;
  bl::SignalBlockDynamic outputs;
  std::vector<std::pair<int, float>> forced;
  std::vector<std::pair<std::string, float>> touched;
};

// A value the voice worked out, read after the last vector.
using Probe = float (*)(const VoiceDSP&);

struct Case
{
  const char* what;
  std::vector<Setting> settings;
  std::vector<Cord> cords;
  float knob;
  Probe probe;
  double expected;
};

// Runs the cases one after another on one bench, each from the defaults,
// and compares the probe within a relative tolerance (single precision and
// the fast powers of two). The voice never sleeps, so every row is formed.
void runCases(const std::vector<Case>& cases, double relative = 2e-6)
{
  VoiceBench bench;
  bench.set("system/voice_sleep", 0);
  for (const Case& c : cases)
  {
    bench.restore();
    bench.set("system/voice_sleep", 0);
    for (const Setting& s : c.settings) bench.set(s.path, s.value);
    bench.cords(c.cords);
    bench.knob(c.knob);
    bench.settle();
    const double got = c.probe(bench.voice());
    EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * relative + 1e-9) << c.what;
  }
}

float last(const float* row)
{
  return row[kN - 1];
}

template <typename Block>
float lastOf(const Block& block, std::size_t row)
{
  return block.row(row)[kN - 1];
}
}  // namespace

// ------------------------------------------------------------ oscillator rows

TEST(OrvatSynthVoice, TheOscillatorRowsFollowTheirParametersCordsAndClamps)
{
  using O = orvat::OrvatOscillator;
  const std::vector<Case> cases = {
      {"noise 0.3 + 0.5",
       {{"osc/noise", 0.3f}, {"osc/noise_p", 1}},
       {{kKnob, 22}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kNoiseRow); },
       0.8},
      {"noise 0.3 - 1 stops at 0",
       {{"osc/noise", 0.3f}, {"osc/noise_p", 1}},
       {{kKnob, 22}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kNoiseRow); },
       0.0},
      // 16 + 2 × 8, not clamped
      {"ratio 16 + 16",
       {{"osc/ratio", 16}, {"osc/ratio_p", 8}},
       {{kKnob, 23}},
       2.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kRatioRow); },
       32.0},
      // -200 Hz / 48000
      {"offset -200 Hz",
       {{"osc/offset", -200}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kOffsetRow); },
       -200.0 / 48000.0},
      // (-200 + 150) Hz / 48000
      {"offset -200 + 150 Hz",
       {{"osc/offset", -200}, {"osc/offset_p", 150}},
       {{kKnob, 24}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kOffsetRow); },
       -50.0 / 48000.0},
      {"offset meter in Hz",
       {{"osc/offset", -200}, {"osc/offset_p", 150}},
       {{kKnob, 24}},
       1.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kOscOffsetRow]; },
       -50.0},
      {"index 11 + 10 stops at 20",
       {{"osc/index", 11}, {"osc/index_p", 10}},
       {{kKnob, 25}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kIndexRow); },
       20.0},
      {"index 5 - 10 stops at 0",
       {{"osc/index", 5}, {"osc/index_p", 10}},
       {{kKnob, 25}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kIndexRow); },
       0.0},
      {"index 5 + 5",
       {{"osc/index", 5}, {"osc/index_p", 10}},
       {{kKnob, 25}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kIndexRow); },
       10.0},
      {"timbre 0.5 + 1 stops at 1",
       {{"osc/timbre", 0.5f}, {"osc/timbre_p", 1}},
       {{kKnob, 26}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kTimbreRow); },
       1.0},
      {"timbre 0.5 - 1 stops at 0",
       {{"osc/timbre", 0.5f}, {"osc/timbre_p", 1}},
       {{kKnob, 26}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kTimbreRow); },
       0.0},
      {"timbre 0.2 + 0.3",
       {{"osc/timbre", 0.2f}, {"osc/timbre_p", 1}},
       {{kKnob, 26}},
       0.3f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kTimbreRow); },
       0.5},
      // 220 Hz × 2^1 / 48000
      {"pitch one octave up",
       {{"osc/pitch", 220}, {"osc/pitch_exp_p", 1}},
       {{kKnob, 27}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kCarrierRow); },
       440.0 / 48000.0},
      // 220 Hz × 2^12 / 48000: 13 octaves stop at 12
      {"pitch 13 octaves up",
       {{"osc/pitch", 220}, {"osc/pitch_exp_p", 1}},
       {{kKnob, 27}},
       13.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kCarrierRow); },
       220.0 * 4096.0 / 48000.0},
      {"pitch 13 octaves down",
       {{"osc/pitch", 220}, {"osc/pitch_exp_p", 1}},
       {{kKnob, 27}},
       -13.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kCarrierRow); },
       220.0 / 4096.0 / 48000.0},
      // 0.5 × 1000 Hz / 48000
      {"linear FM in Hz",
       {{"osc/pitch_lin_p", 1000}},
       {{kKnob, 28}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kLinearFMRow); },
       500.0 / 48000.0},
      {"no linear FM without a cord",
       {{"osc/pitch_lin_p", 1000}},
       {},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kLinearFMRow); },
       0.0},
      {"waveshape 0.9 + 2, not clamped",
       {{"osc/waveshape", 0.9f}, {"osc/waveshape_p", 2}},
       {{kKnob, 29}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.oscillatorInputs, O::kWaveshapeRow); },
       2.9},
  };
  runCases(cases);
}

// ------------------------------------------------------ gate, delay and filter

TEST(OrvatSynthVoice, TheGateDelayAndFilterRowsFollowTheirParametersCordsAndClamps)
{
  using G = orvat::OrvatGate;
  using D = orvat::OrvatDelay;
  using F = orvat::OrvatFilter;
  const std::vector<Case> cases = {
      {"gate level cord 12 stops at 8",
       {{"gate/level", 0.2f}, {"gate/level_p", 1}},
       {{kKnob, 30}},
       12.0f,
       [](const VoiceDSP& v) { return lastOf(v.gateInputs, G::kControl1Row); },
       8.0},
      {"gate level cord -1 stops at 0",
       {{"gate/level", 0.2f}, {"gate/level_p", 1}},
       {{kKnob, 30}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.gateInputs, G::kControl1Row); },
       0.0},
      {"gate level row",
       {{"gate/level", 0.2f}, {"gate/level_p", 1}},
       {{kKnob, 30}},
       12.0f,
       [](const VoiceDSP& v) { return lastOf(v.gateInputs, G::kControl2Row); },
       0.2},
      // 0.2 + 12, the cord not clamped in the meter
      {"gate level meter",
       {{"gate/level", 0.2f}, {"gate/level_p", 1}},
       {{kKnob, 30}},
       12.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kGateLevelRow]; },
       12.2},
      {"gate q 0.5 + 1, not clamped",
       {{"gate/q", 0.5f}, {"gate/q_p", 1}},
       {{kKnob, 31}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.gateInputs, G::kResonanceRow); },
       1.5},
      {"gate decay", {{"gate/decay", 1.7f}}, {}, 0.0f, [](const VoiceDSP& v) { return v.gate.decay; }, 1.7},
      {"delay feedback 0.5 + 0.5",
       {{"delay/feedback", 0.5f}, {"delay/feedback_p", 0.5f}},
       {{kKnob, 36}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kFeedbackRow); },
       1.0},
      {"delay drive 0.5 - 1",
       {{"delay/drive", 0.5f}, {"delay/drive_p", 1}},
       {{kKnob, 34}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kDriveRow); },
       -0.5},
      {"delay peak resonance 3 + 8",
       {{"delay/peakres", 3}, {"delay/peakres_p", 8}},
       {{kKnob, 35}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kPeakAmountRow); },
       11.0},
      {"delay input 0.2 + 0.5",
       {{"delay/input", 0.2f}, {"delay/input_p", 0.5f}},
       {{kKnob, 32}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kInputGainRow); },
       0.7},
      {"delay frequency row carries the parameter alone",
       {{"delay/frequency", 110}, {"delay/frequency_p", 1}},
       {{kKnob, 37}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kFrequencyRow); },
       110.0},
      {"delay frequency cord of 20 octaves stops at 12",
       {{"delay/frequency_p", 1}},
       {{kKnob, 37}},
       20.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kFrequencyModRow); },
       12.0},
      {"delay frequency cord of -20 octaves stops at -12",
       {{"delay/frequency_p", 1}},
       {{kKnob, 37}},
       -20.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kFrequencyModRow); },
       -12.0},
      // 110 Hz × 2^1
      {"delay frequency meter in Hz",
       {{"delay/frequency", 110}, {"delay/frequency_p", 1}},
       {{kKnob, 37}},
       1.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kDelayFrequencyRow]; },
       220.0},
      {"delay peak cord of -20 octaves stops at -16",
       {{"delay/peakfreq_p", 1}},
       {{kKnob, 33}},
       -20.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kPeakModRow); },
       -16.0},
      {"delay peak cord of 20 octaves stops at 16",
       {{"delay/peakfreq_p", 1}},
       {{kKnob, 33}},
       20.0f,
       [](const VoiceDSP& v) { return lastOf(v.delayInputs, D::kPeakModRow); },
       16.0},
      // 1000 Hz × 2^-2
      {"delay peak meter in Hz",
       {{"delay/peakfreq", 1000}, {"delay/peakfreq_p", 1}},
       {{kKnob, 33}},
       -2.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kDelayPeakFreqRow]; },
       250.0},
      // 500 Hz / 48000 × 2^1
      {"filter cutoff one octave up",
       {{"filter/cutoff", 500}, {"filter/cutoff_p", 1}},
       {{kKnob, 39}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kCutoffRow); },
       1000.0 / 48000.0},
      // both cutoff cords add: 2^(1 + 1)
      {"filter cutoff, both cords",
       {{"filter/cutoff", 500}, {"filter/cutoff_p", 1}, {"filter/cutoff2_p", 1}},
       {{kKnob, 39}, {kKnob, 47}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kCutoffRow); },
       2000.0 / 48000.0},
      // 20 octaves stop at 16: 500 × 65536 / 48000
      {"filter cutoff cord of 20 octaves",
       {{"filter/cutoff", 500}, {"filter/cutoff_p", 1}},
       {{kKnob, 39}},
       20.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kCutoffRow); },
       500.0 * 65536.0 / 48000.0},
      {"filter cutoff meter in Hz",
       {{"filter/cutoff", 500}, {"filter/cutoff_p", 1}},
       {{kKnob, 39}},
       1.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kFilterCutoffRow]; },
       1000.0},
      {"filter q 0.5 + 1, not clamped",
       {{"filter/q", 0.5f}, {"filter/q_p", 1}},
       {{kKnob, 40}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kResonanceRow); },
       1.5},
      {"filter mix 0.8 + 0.5 stops at 1",
       {{"filter/mix", 0.8f}, {"filter/mix_p", 0.5f}},
       {{kKnob, 38}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kMixRow); },
       1.0},
      {"filter mix -1 - 2 stops at -1",
       {{"filter/mix", -1}, {"filter/mix_p", 2}},
       {{kKnob, 38}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kMixRow); },
       -1.0},
      {"filter mix 0.1 + 0.3",
       {{"filter/mix", 0.1f}, {"filter/mix_p", 0.5f}},
       {{kKnob, 38}},
       0.6f,
       [](const VoiceDSP& v) { return lastOf(v.filterInputs, F::kMixRow); },
       0.4},
      {"filter level 1.8 + 0.4 stops at 2",
       {{"filter/out", 1.8f}, {"filter/out_p", 0.4f}},
       {{kKnob, 46}},
       1.0f,
       [](const VoiceDSP& v) { return last(v.filterLevel.data()); },
       2.0},
      {"filter level 1.8 - 2.5 stops at 0",
       {{"filter/out", 1.8f}, {"filter/out_p", -0.5f}},
       {{kKnob, 46}},
       5.0f,
       [](const VoiceDSP& v) { return last(v.filterLevel.data()); },
       0.0},
      {"filter level 0.6 + 0.3",
       {{"filter/out", 0.6f}, {"filter/out_p", 0.3f}},
       {{kKnob, 46}},
       1.0f,
       [](const VoiceDSP& v) { return last(v.filterLevel.data()); },
       0.9},
  };
  runCases(cases, 1e-5);
}

// "delay/peakfreq" goes down to 100 Hz; below 10 Hz, as its own modulation
// could take it, the delay still gets 10 Hz.
TEST(OrvatSynthVoice, TheDelayPeakFrequencyHasAFloorOfTenHertz)
{
  VoiceBench bench;
  for (const auto& [peak, expected] : {std::pair{4.0f, 10.0f}, {9.9f, 10.0f}, {10.5f, 10.5f}, {300.0f, 300.0f}})
  {
    bench.restore();
    bench.force(orvat::kDelayPeakFreqRow, peak);
    bench.settle();
    EXPECT_FLOAT_EQ(lastOf(bench.voice().delayInputs, orvat::OrvatDelay::kPeakFrequencyRow), expected) << peak;
  }
}

// The mode is the nearest item of "gain/lopass/both", halves upward.
TEST(OrvatSynthVoice, TheGateModeIsRoundedAndClamped)
{
  const std::pair<float, orvat::GateFilterMode> cases[] = {
      {0.49f, orvat::GateFilterMode::gain},   {0.5f, orvat::GateFilterMode::lopass},
      {1.49f, orvat::GateFilterMode::lopass}, {1.5f, orvat::GateFilterMode::both},
      {2.6f, orvat::GateFilterMode::both},    {-3.0f, orvat::GateFilterMode::gain},
  };
  VoiceBench bench;
  for (const auto& [value, mode] : cases)
  {
    bench.restore();
    bench.set("gate/mode", value);
    bench.settle();
    EXPECT_EQ(bench.voice().gate.filterMode, mode) << value;
  }
}

// ------------------------------------------------------------------ sequencer

TEST(OrvatSynthVoice, TheSequencerRowsAndSettingsFollowTheirParametersAndCords)
{
  using S = orvat::OrvatSequencer;
  const std::vector<Case> cases = {
      // 2 Hz / 48000 cycles per sample
      {"rate 2 Hz",
       {{"seq/rate", 2}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kRateRow); },
       2.0 / 48000.0},
      {"rate meter in Hz",
       {{"seq/rate", 2}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kSeqRateRow]; },
       2.0},
      // 2 Hz × 2^1
      {"rate 2 Hz one octave up",
       {{"seq/rate", 2}, {"seq/rate_p", 1}},
       {{kKnob, 1}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kRateRow); },
       4.0 / 48000.0},
      // 2 Hz × 2^-16: 20 octaves down stop at 16
      {"rate 2 Hz, 20 octaves down",
       {{"seq/rate", 2}, {"seq/rate_p", 1}},
       {{kKnob, 1}},
       -20.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kRateRow); },
       2.0 / 65536.0 / 48000.0},
      {"stopped",
       {{"seq/rate", 0}, {"seq/rate_p", 1}},
       {{kKnob, 1}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kRateRow); },
       0.0},
      // 2^1 × 1/128 Hz
      {"stopped, started by a cord",
       {{"seq/rate", 0}, {"seq/rate_p", 1}},
       {{kKnob, 1}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kRateRow); },
       2.0 / 128.0 / 48000.0},
      {"steps 16 + 15 stop at 16",
       {{"seq/steps", 16}, {"seq/steps_p", 15}},
       {{kKnob, 2}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kStepsRow); },
       16.0},
      {"steps 4 - 15 stop at 0",
       {{"seq/steps", 4}, {"seq/steps_p", 15}},
       {{kKnob, 2}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kStepsRow); },
       0.0},
      {"steps 4 + 3",
       {{"seq/steps", 4}, {"seq/steps_p", 6}},
       {{kKnob, 2}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kStepsRow); },
       7.0},
      {"offset 15 + 15, not clamped",
       {{"seq/offset", 15}, {"seq/offset_p", 15}},
       {{kKnob, 3}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kOffsetRow); },
       30.0},
      // the gate (1) and the knob (0.7) add, with no amount
      {"trigger sum",
       {},
       {{kKnob, 0}, {1, 0}},
       0.7f,
       [](const VoiceDSP& v) { return lastOf(v.sequencerInputs, S::kTriggerRow); },
       1.7},
      {"pulse width 25 %",
       {{"seq/pw", 25}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.pulseWidth; },
       0.25},
      // 1 / 0.5
      {"glide 0.5",
       {{"seq/glide", 0.5f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.glideRate; },
       2.0},
      {"glide 0.5 is on",
       {{"seq/glide", 0.5f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.noGlide ? 1.0f : 0.0f; },
       0.0},
      // 1 / 0.0001
      {"glide 0",
       {{"seq/glide", 0}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.glideRate; },
       10000.0},
      {"glide 0 is off",
       {{"seq/glide", 0}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.noGlide ? 1.0f : 0.0f; },
       1.0},
      {"value delay",
       {{"seq/value_delay", 3}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.valueDelay; },
       3.0},
      {"pulse delay",
       {{"seq/pulse_delay", 2.5f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.pulseDelay; },
       2.5},
      // 1 + 0.6
      {"accent gain",
       {{"seq/accent", 0.6f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.accentBase; },
       1.6},
      // 0.6 × 0.25
      {"accent amount",
       {{"seq/accent", 0.6f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return v.sequencer.stepSequencer.sequence.accentStep; },
       0.15},
      // 2^-1 × 2
      {"ratio meter",
       {{"seq/ratio", 2}, {"seq/rate_p", 1}},
       {{kKnob, 1}},
       -1.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kSeqRatioRow]; },
       1.0},
  };
  runCases(cases, 1e-5);
}

// The first pulse output is high for "seq/pw" percent of every step.
TEST(OrvatSynthVoice, ThePulseWidthSetsTheShareOfEachStepThePulseIsHigh)
{
  VoiceBench bench;
  for (const float width : {25.0f, 50.0f, 80.0f})
  {
    bench.restore();
    // 8 Hz for 16 steps: 128 steps a second, 375 samples a step.
    bench.set({{"seq/rate", 8}, {"seq/pw", width}});
    for (int i = 0; i < 16; ++i) bench.rig.set(("seq/pulse" + std::to_string(i)).c_str(), bl::Value(1.0f));
    bench.settle();
    int high = 0;
    const int vectors = 375;  // 64 whole steps
    for (int v = 0; v < vectors; ++v)
    {
      bench.run();
      const float* pulse = bench.voice().sourceRows.row(8);
      for (std::size_t k = 0; k < kN; ++k) high += pulse[k] > 0.5f ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(high) / (vectors * static_cast<double>(kN)), width / 100.0, 0.01) << width;
  }
}

// ------------------------------------------------------------------------ LFO

TEST(OrvatSynthVoice, TheLFORowsFollowTheirParametersCordsAndClamps)
{
  using L = orvat::OrvatLFO;
  const std::vector<Case> cases = {
      // 3 Hz × 2^2 / 48000
      {"3 Hz two octaves up",
       {{"lfo/freq", 3}, {"lfo/freq_p", 1}},
       {{kKnob, 5}},
       2.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kFrequencyRow); },
       12.0 / 48000.0},
      // 3 Hz × 2^8 = 768 Hz stops at 440
      {"3 Hz ten octaves up",
       {{"lfo/freq", 3}, {"lfo/freq_p", 1}},
       {{kKnob, 5}},
       10.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kFrequencyRow); },
       440.0 / 48000.0},
      // 3 Hz × 2^-8: twenty octaves down stop at 8
      {"3 Hz twenty octaves down",
       {{"lfo/freq", 3}, {"lfo/freq_p", 1}},
       {{kKnob, 5}},
       -20.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kFrequencyRow); },
       3.0 / 256.0 / 48000.0},
      // 0.001 Hz × 2^-8 stops at 0.001 Hz
      {"the lowest frequency",
       {{"lfo/freq", 0.001f}, {"lfo/freq_p", 1}},
       {{kKnob, 5}},
       -8.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kFrequencyRow); },
       0.001 / 48000.0},
      {"frequency meter in Hz",
       {{"lfo/freq", 3}, {"lfo/freq_p", 1}},
       {{kKnob, 5}},
       2.0f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kLFOFreqRow]; },
       12.0},
      {"level 0.5 + 2 stops at 2",
       {{"lfo/level", 0.5f}, {"lfo/level_p", 1}},
       {{kKnob, 4}},
       2.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kLevelRow); },
       2.0},
      {"level 0.5 - 3 stops at -2",
       {{"lfo/level", 0.5f}, {"lfo/level_p", 1}},
       {{kKnob, 4}},
       -3.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kLevelRow); },
       -2.0},
      {"level 0.5 - 1",
       {{"lfo/level", 0.5f}, {"lfo/level_p", 2}},
       {{kKnob, 4}},
       -0.5f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kLevelRow); },
       -0.5},
      {"noise",
       {{"lfo/noise", 0.3f}},
       {},
       0.0f,
       [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kNoiseAmountRow); },
       0.3},
      {"shape", {{"lfo/shape", 2}}, {}, 0.0f, [](const VoiceDSP& v) { return lastOf(v.lfoInputs, L::kShapeRow); }, 2.0},
  };
  runCases(cases, 1e-5);
}

// ------------------------------------------------------------------ envelopes

TEST(OrvatSynthVoice, TheEnvelopeRowsFollowTheirParametersCordsAndClamps)
{
  using E = orvat::OrvatEnvelope;
  const std::vector<Case> cases = {
      // 0.0002 s × 300000^1 = 60 s
      {"attack 0.0002 s, cord +1",
       {{"env1/attack", 0.0002f}, {"env1/attack_p", 1}},
       {{kKnob, 9}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kAttackRow); },
       60.0},
      // 0.0002 s × 300000^0.5 = 0.109545 s
      {"attack 0.0002 s, cord +0.5",
       {{"env1/attack", 0.0002f}, {"env1/attack_p", 1}},
       {{kKnob, 9}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kAttackRow); },
       0.0002 * std::sqrt(300000.0)},
      // 1 s / 300000 stops at 0.0002 s
      {"attack 1 s, cord -1",
       {{"env1/attack", 1}, {"env1/attack_p", 1}},
       {{kKnob, 9}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kAttackRow); },
       0.0002},
      {"attack meter",
       {{"env1/attack", 0.0002f}, {"env1/attack_p", 1}},
       {{kKnob, 9}},
       0.5f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kEnv1AttackRow]; },
       0.0002 * std::sqrt(300000.0)},
      // 1 s × 300000^0.25
      {"decay 1 s, cord +0.25",
       {{"env1/decay", 1}, {"env1/decay_p", 1}},
       {{kKnob, 10}},
       0.25f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kDecayRow); },
       std::pow(300000.0, 0.25)},
      // 0.01 s × 300050^0.5 (not 300000: 5.47723)
      {"release 0.01 s, cord +0.5",
       {{"env1/release", 0.01f}, {"env1/release_p", 1}},
       {{kKnob, 12}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kReleaseRow); },
       0.01 * std::sqrt(300050.0)},
      {"release 1 s, cord +1 stops at 60.01 s",
       {{"env1/release", 1}, {"env1/release_p", 1}},
       {{kKnob, 12}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kReleaseRow); },
       60.01},
      {"release 1 s, cord -1 stops at 0.0002 s",
       {{"env1/release", 1}, {"env1/release_p", 1}},
       {{kKnob, 12}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kReleaseRow); },
       0.0002},
      {"sustain 0.5 + 1 stops at 1",
       {{"env1/sustain", 0.5f}, {"env1/sustain_p", 1}},
       {{kKnob, 11}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kSustainRow); },
       1.0},
      {"sustain 0.5 - 1 stops at 0",
       {{"env1/sustain", 0.5f}, {"env1/sustain_p", 1}},
       {{kKnob, 11}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kSustainRow); },
       0.0},
      {"sustain 0.5 + 0.25",
       {{"env1/sustain", 0.5f}, {"env1/sustain_p", 0.5f}},
       {{kKnob, 11}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kSustainRow); },
       0.75},
      {"delay 0.2 - 1 stops at 0",
       {{"env1/delay", 0.2f}, {"env1/delay_p", 1}},
       {{kKnob, 7}},
       -1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kDelayRow); },
       0.0},
      {"delay 0.2 + 0.3",
       {{"env1/delay", 0.2f}, {"env1/delay_p", 1}},
       {{kKnob, 7}},
       0.3f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kDelayRow); },
       0.5},
      {"repeat off",
       {{"env1/repeat", 0}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       0.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       0.0},
      // 0.25 Hz × 880^1
      {"repeat off, cord +1",
       {{"env1/repeat", 0}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       220.0},
      // 2 Hz × 880^0.5
      {"repeat 2 Hz, cord +0.5",
       {{"env1/repeat", 2}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       2.0 * std::sqrt(880.0)},
      // 100 Hz × 880 stops at 220 Hz
      {"repeat 100 Hz, cord +1",
       {{"env1/repeat", 100}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       1.0f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       220.0},
      // 0.3 × 880^-0.027 = 0.24982, not below 0.24975: 0.25
      {"repeat just above the floor",
       {{"env1/repeat", 0.3f}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       -0.027f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       0.25},
      // 0.3 × 880^-0.0271 = 0.24965, below 0.24975: off
      {"repeat just below the floor",
       {{"env1/repeat", 0.3f}, {"env1/repeat_p", 1}},
       {{kKnob, 8}},
       -0.0271f,
       [](const VoiceDSP& v) { return lastOf(v.env1Inputs, E::kRepeatRow); },
       0.0},
      // envelope 2 reads its own parameters and destinations
      {"envelope 2 attack",
       {{"env2/attack", 0.0002f}, {"env2/attack_p", 1}},
       {{kKnob, 17}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kAttackRow); },
       0.0002 * std::sqrt(300000.0)},
      {"envelope 2 decay",
       {{"env2/decay", 1}, {"env2/decay_p", 1}},
       {{kKnob, 18}},
       0.25f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kDecayRow); },
       std::pow(300000.0, 0.25)},
      {"envelope 2 sustain",
       {{"env2/sustain", 0.5f}, {"env2/sustain_p", 0.5f}},
       {{kKnob, 19}},
       -0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kSustainRow); },
       0.25},
      {"envelope 2 release",
       {{"env2/release", 0.01f}, {"env2/release_p", 1}},
       {{kKnob, 20}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kReleaseRow); },
       0.01 * std::sqrt(300050.0)},
      {"envelope 2 delay",
       {{"env2/delay", 0.2f}, {"env2/delay_p", 1}},
       {{kKnob, 15}},
       0.3f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kDelayRow); },
       0.5},
      {"envelope 2 repeat",
       {{"env2/repeat", 2}, {"env2/repeat_p", 1}},
       {{kKnob, 16}},
       0.5f,
       [](const VoiceDSP& v) { return lastOf(v.env2Inputs, E::kRepeatRow); },
       2.0 * std::sqrt(880.0)},
      {"envelope 2 repeat meter",
       {{"env2/repeat", 2}, {"env2/repeat_p", 1}},
       {{kKnob, 16}},
       0.5f,
       [](const VoiceDSP& v) { return v.meterMax[orvat::kEnv2RepeatRow]; },
       2.0 * std::sqrt(880.0)},
  };
  runCases(cases, 1e-5);
}

// The attack time T a cord sets paces the envelope: it approaches 1.1 with
// a coefficient of 2π / (48000 T) per sample and peaks on reaching 1, after
// ln 11 / −ln(1 − 2π / (48000 T)) samples, about 0.38 T.
TEST(OrvatSynthVoice, AnAttackTimeSetByACordPacesTheEnvelope)
{
  VoiceBench bench;
  // 0.0002 s × 300000^0.5 = 0.1095 s
  bench.set({{"env1/attack", 0.0002f}, {"env1/attack_p", 1}, {"env1/decay", 5}});
  bench.cords({{kKnob, 9}, {1, 6}});
  bench.knob(0.5f);
  bench.fill(Controls::kGateRow, 0.0f);
  bench.settle();
  bench.fill(Controls::kGateRow, 1.0f);
  std::vector<float> envelope;
  for (int v = 0; v < 50; ++v)
  {
    bench.run();
    testsupport::appendRow(envelope, bench.voice().sourceRows.row(14));
  }
  const auto peak = std::max_element(envelope.begin(), envelope.end()) - envelope.begin();
  const double attack = 0.0002 * std::sqrt(300000.0);
  const double samples = std::log(11.0) / -std::log(1.0 - 2.0 * std::numbers::pi / (kRate * attack));
  EXPECT_NEAR(static_cast<double>(peak), samples, 3.0);
}

// Source 14 is envelope 1 × its level × 2 (1 + xvel (velocity − 1)); source
// 15 the same for envelope 2, times source 14 with "env2/xenv1" on. Both
// envelopes stand at their sustain of 0.5; the note's velocity is 0.5.
TEST(OrvatSynthVoice, TheEnvelopeSourcesApplyLevelVelocityAndEnvelopeOne)
{
  struct LevelCase
  {
    const char* what;
    std::vector<Setting> settings;
    std::vector<Cord> extraCords;
    float knob;
    double source14;
    double source15;
  };
  // Defaults: both levels 1, "env1/xvel" 1, "env2/xvel" 0.
  const std::vector<LevelCase> cases = {
      // 0.5 × 1 × 2 (1 + (0.5 − 1)); 0.5 × 1 × 2
      {"defaults", {}, {}, 0.0f, 0.5, 1.0},
      // 0.5 × 1 × 2
      {"no velocity", {{"env1/xvel", 0}}, {}, 0.0f, 1.0, 1.0},
      // 0.5 × 1 × 2 (1 + 0.5 (0.5 − 1))
      {"half velocity", {{"env1/xvel", 0.5f}}, {}, 0.0f, 0.75, 1.0},
      {"envelope 2 velocity", {{"env2/xvel", 1}}, {}, 0.0f, 0.5, 0.5},
      // level 1.5 + 1 stops at 2
      {"level 1 stops at 2", {{"env1/level", 1.5f}, {"env1/level_p", 1}}, {{kKnob, 13}}, 1.0f, 1.0, 1.0},
      {"level 1 stops at 0", {{"env1/level", 0.5f}, {"env1/level_p", 1}}, {{kKnob, 13}}, -1.0f, 0.0, 1.0},
      // 0.5 × (0.5 + 0.75) × 2
      {"level 2 from its cord", {{"env2/level", 0.5f}, {"env2/level_p", 1}}, {{kKnob, 21}}, 0.75f, 0.5, 1.25},
      {"level 2 stops at 2", {{"env2/level", 1.5f}, {"env2/level_p", 2}}, {{kKnob, 21}}, 1.0f, 0.5, 2.0},
      // 1.0 × 0.5
      {"times envelope 1", {{"env2/xenv1", 1}}, {}, 0.0f, 0.5, 0.5},
      {"times envelope 1, xenv1 just off", {{"env2/xenv1", 0.5f}}, {}, 0.0f, 0.5, 1.0},
  };
  VoiceBench bench;
  for (const LevelCase& c : cases)
  {
    bench.restore();
    bench.set({{"env1/decay", 0.0002f}, {"env2/decay", 0.0002f}, {"env1/sustain", 0.5f}, {"env2/sustain", 0.5f}});
    for (const Setting& s : c.settings) bench.set(s.path, s.value);
    std::vector<Cord> cords{{1, 6}, {1, 14}};
    cords.insert(cords.end(), c.extraCords.begin(), c.extraCords.end());
    bench.cords(cords);
    bench.knob(c.knob);
    bench.fill(Controls::kGateRow, 0.5f);
    bench.settle();
    EXPECT_NEAR(last(bench.voice().sourceRows.row(14)), c.source14, 1e-6) << c.what;
    EXPECT_NEAR(last(bench.voice().sourceRows.row(15)), c.source15, 1e-6) << c.what;
  }
}

// With "env2/xenv1" on and envelope 1 never started, source 15 is silent.
TEST(OrvatSynthVoice, EnvelopeTwoTimesAnIdleEnvelopeOneIsSilent)
{
  VoiceBench bench;
  bench.set("env2/xenv1", 1);
  bench.cords({{1, 14}});
  bench.settle();
  EXPECT_GT(bench.voice().env2Out[kN - 1], 0.1f);
  EXPECT_EQ(
      testsupport::peakAbs(std::vector<float>(bench.voice().sourceRows.row(15), bench.voice().sourceRows.row(15) + kN)),
      0.0);
}

// ---------------------------------------------------------------- pitch source

// Source 0 from the pitch and bend rows: in "scale" units the bent note is
// tuned; in "semi" units the note is tuned and the bend added in octaves.
// The scale puts every key one cent apart, key 69 at A440.
TEST(OrvatSynthVoice, ThePitchSourceTunesTheNoteAndAddsTheBendInItsUnits)
{
  struct PitchCase
  {
    const char* what;
    float units;  // 0 semi, 1 scale
    float tune;
    float pitch;  // row 0: the note with the bend
    float bend;   // row 8, semitones
    bool oneCentScale;
    float gate;
    double expected;  // octaves
  };
  const PitchCase cases[] = {
      {"A440", 1, 440, 69, 0, false, 1, 0.0},
      {"master tune 445 Hz", 1, 445, 69, 0, false, 1, std::log2(445.0 / 440.0)},
      {"an octave up", 1, 440, 81, 0, false, 1, 1.0},
      // key 62 through the table: -7 cents
      {"scale units: the bent note is tuned", 1, 440, 62, 2, true, 1, -7.0 / 1200.0},
      // key 60 through the table, then 2 semitones: -9 cents + 2/12
      {"semi units: the bend follows the tuning", 0, 440, 62, 2, true, 1, -9.0 / 1200.0 + 2.0 / 12.0},
      {"semi units, bent down", 0, 440, 67, -2, false, 1, -2.0 / 12.0},
      // never gated: no tuning, only the tune and the bend
      {"never gated, semi", 0, 445, 62, 2, true, 0, std::log2(445.0 / 440.0) + 2.0 / 12.0},
      {"never gated, scale", 1, 440, 81, 2, false, 0, 0.0},
      // keys beyond the table take its ends: (255 − 69) / 12, (0 − 69) / 12
      {"a key above the table", 1, 440, 300, 0, false, 1, 15.5},
      {"a key below the table", 1, 440, -5, 0, false, 1, -5.75},
      // between keys 69 and 70: halfway
      {"a fractional key", 1, 440, 69.5f, 0, false, 1, 0.5 / 12.0},
      {"no key", 1, 440, std::numeric_limits<float>::quiet_NaN(), 0, false, 1, 0.0},
  };
  for (const PitchCase& c : cases)
  {
    // A bench of its own: a voice once gated stays tuned.
    VoiceBench bench;
    bl::Scale scale;
    if (c.oneCentScale)
    {
      ASSERT_TRUE(scale.loadScaleFromString("! cents\none cent per key\n1\n1.0\n", ""));
    }
    bench.rig.synth.setTuning(scale);
    bench.set({{"input/bend_units", c.units}, {"master/tune", c.tune}});
    bench.fill(Controls::kPitchRow, c.pitch);
    bench.fill(Controls::kBendRow, c.bend);
    bench.fill(Controls::kGateRow, c.gate);
    bench.settle();
    const float* pitch = bench.voice().sourceRows.row(0);
    EXPECT_NEAR(pitch[0], c.expected, 1e-6) << c.what;
    EXPECT_EQ(pitch[0], pitch[kN - 1]) << c.what;
  }
}

// The bend range of "input/bend" (MIDI) or "input/mpe_bend_range" (an MPE
// member channel), in semitones at full bend, reaches source 0 in octaves.
TEST(OrvatSynthVoice, PitchBendRangesAndUnitsReachThePitchSource)
{
  struct BendCase
  {
    const char* what;
    float protocol;  // 0 MIDI, 1 MPE
    float units;     // 0 semi, 1 scale
    const char* rangePath;
    float range;
    int channel;
    float wheel;
    double expected;  // octaves, of note 69
  };
  const BendCase cases[] = {
      // 7 semitones / 12
      {"default range, full bend", 0, 0, "input/bend", 7, 1, 1.0f, 7.0 / 12.0},
      {"default range, scale units", 0, 1, "input/bend", 7, 1, 1.0f, 7.0 / 12.0},
      // 2 × -0.5 semitones
      {"2 semitones, half down", 0, 0, "input/bend", 2, 1, -0.5f, -1.0 / 12.0},
      {"48 semitones, a quarter up", 0, 0, "input/bend", 48, 1, 0.25f, 1.0},
      {"centred", 0, 0, "input/bend", 48, 1, 0.0f, 0.0},
      // 48 × 0.25 semitones
      {"MPE member channel", 1, 0, "input/mpe_bend_range", 48, 2, 0.25f, 1.0},
      {"MPE member channel, default range", 1, 1, "input/mpe_bend_range", 24, 3, -0.5f, -1.0},
  };
  for (const BendCase& c : cases)
  {
    SynthRig rig(kRate, testsupport::noMTSLibrary(), false);
    rig.set("input/voices", bl::Value(1));
    rig.set("input/protocol", bl::Value(c.protocol));
    rig.set("input/bend_units", bl::Value(c.units));
    rig.set(c.rangePath, bl::Value(c.range));
    rig.render(kN);
    rig.noteOn(69, 1.0f, 0, c.channel);
    bl::Event wheel;
    wheel.type = bl::Event::kPitchWheel;
    wheel.channel = static_cast<std::uint8_t>(c.channel);
    wheel.value1 = c.wheel;
    rig.event(wheel);
    rig.render(kGlideVectors * kN);
    EXPECT_NEAR(rig.synth.engine().voices()[0].sourceRows.row(0)[0], c.expected, 1e-5) << c.what;
  }
}

// Drift: "input/drift" 1 lets the pitch wander by up to 12 × 0.02 = 0.24
// semitones; source 0 carries it in octaves.
TEST(OrvatSynthVoice, DriftMovesThePitchByItsAmount)
{
  for (const float drift : {0.0f, 1.0f})
  {
    SynthRig rig(kRate, testsupport::noMTSLibrary(), false);
    rig.set("input/voices", bl::Value(1));
    rig.set("input/drift", bl::Value(drift));
    rig.render(kN);
    rig.noteOn(69);
    rig.render(rig.seconds(0.25));
    const Controls& converterVoice = rig.context.getInputVoice(0, 0);
    EXPECT_FLOAT_EQ(converterVoice.driftAmount, 12.0f * drift);
    const float wander = converterVoice.driftGlide.getOutput()[0];
    // A quarter of a second is a thirty-second of the 8 s glide to a target
    // of at least a few hundredths.
    EXPECT_GT(std::fabs(wander), 0.001f);
    const double expected = wander * 12.0 * drift * 0.02 / 12.0;
    EXPECT_NEAR(rig.synth.engine().voices()[0].sourceRows.row(0)[0], expected, 1e-6) << drift;
  }
}

// Without MPE, sources 4 and 5 are the controllers after "input/mod"; with
// it, the voice's x and y.
TEST(OrvatSynthVoice, SourcesFourAndFiveFollowTheControllersAfterTheModController)
{
  const auto controller = [](int number, float value, int channel = 1) {
    bl::Event e;
    e.type = bl::Event::kController;
    e.channel = static_cast<std::uint8_t>(channel);
    e.key = static_cast<std::uint16_t>(number);
    e.value1 = value;
    return e;
  };
  {
    SynthRig rig(kRate, testsupport::noMTSLibrary(), false);
    rig.set("input/voices", bl::Value(1));
    rig.set("input/mod", bl::Value(5.0f));
    rig.render(kN);
    rig.noteOn(69);
    rig.event(controller(5, 0.125f));
    rig.event(controller(6, 0.25f));
    rig.event(controller(7, 0.75f));
    rig.render(kGlideVectors * kN);
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(6)[kN - 1], 0.125f);
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(4)[kN - 1], 0.25f);
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(5)[kN - 1], 0.75f);
  }
  {
    SynthRig rig(kRate, testsupport::noMTSLibrary(), false);
    rig.set("input/voices", bl::Value(1));
    rig.set("input/protocol", bl::Value(1.0f));
    rig.render(kN);
    rig.noteOn(69, 1.0f, 0, 2);
    rig.event(controller(73, 0.25f, 2));
    rig.event(controller(74, 0.75f, 2));
    rig.event(controller(6, 0.5f, 2));
    rig.render(kGlideVectors * kN);
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(4)[kN - 1], 0.25f);
    EXPECT_FLOAT_EQ(rig.synth.engine().voices()[0].sourceRows.row(5)[kN - 1], 0.75f);
  }
}

// ---------------------------------------------------------------------- cords

// A module sees the sources of modules that run after it one vector late,
// and the chain after the envelopes sees every source of the same vector.
TEST(OrvatSynthVoice, LaterSourcesReachEarlierModulesOneVectorLate)
{
  VoiceBench bench;
  bench.set({{"lfo/level", 1}, {"lfo/freq", 50}, {"lfo/freq_p", 0.5f}, {"osc/noise_p", 0.5f}});
  bench.cords({{12, 5}, {12, 22}});
  bench.settle();
  std::vector<float> before(bench.voice().sourceRows.row(12), bench.voice().sourceRows.row(12) + kN);
  bench.run();
  const VoiceDSP& voice = bench.voice();
  for (std::size_t k = 0; k < kN; k += 7)
  {
    EXPECT_FLOAT_EQ(voice.destinationRows.row(5)[k], 0.5f * before[k]) << k;
    EXPECT_FLOAT_EQ(voice.destinationRows.row(22)[k], 0.5f * voice.sourceRows.row(12)[k]) << k;
  }
  EXPECT_NE(before[0], voice.sourceRows.row(12)[0]);
}

// The filter's cutoff, q and level cords pass 100 Hz smoothers and the pan
// cords 500 Hz ones: a step of 1 reaches a0 = 1 − e^(−2π f / 48000) at its
// first sample and 1 − e^(−2π f 64 / 48000) at its 64th.
TEST(OrvatSynthVoice, CordSmoothersHaveTheirCornerFrequencies)
{
  struct SmootherCase
  {
    const char* what;
    int destination;
    const char* amount;
    double hz;
    Probe first;
    Probe lastSample;
  };
  const SmootherCase cases[] = {
      {"cutoff", 39, "filter/cutoff_p", 100, [](const VoiceDSP& v) { return v.destinationRows.row(39)[0]; },
       [](const VoiceDSP& v) { return last(v.destinationRows.row(39)); }},
      {"second cutoff", 47, "filter/cutoff2_p", 100, [](const VoiceDSP& v) { return v.destinationRows.row(39)[0]; },
       [](const VoiceDSP& v) { return last(v.destinationRows.row(39)); }},
      {"q", 40, "filter/q_p", 100, [](const VoiceDSP& v) { return v.destinationRows.row(40)[0]; },
       [](const VoiceDSP& v) { return last(v.destinationRows.row(40)); }},
      {"level", 46, "filter/out_p", 100, [](const VoiceDSP& v) { return v.destinationRows.row(46)[0]; },
       [](const VoiceDSP& v) { return last(v.destinationRows.row(46)); }},
      // the pan rows are metered: smallest at the first sample, largest at
      // the last
      {"pan x", 43, "out/pan_x_p", 500, [](const VoiceDSP& v) { return v.meterMin[orvat::kOutPanXRow]; },
       [](const VoiceDSP& v) { return v.meterMax[orvat::kOutPanXRow]; }},
      {"pan y", 44, "out/pan_y_p", 500, [](const VoiceDSP& v) { return v.meterMin[orvat::kOutPanYRow]; },
       [](const VoiceDSP& v) { return v.meterMax[orvat::kOutPanYRow]; }},
  };
  VoiceBench bench;
  for (const SmootherCase& c : cases)
  {
    bench.restore();
    bench.set(c.amount, 0.4f);
    bench.cords({{kKnob, c.destination}});
    bench.knob(0.0f);
    bench.settle();
    bench.knob(2.5f);  // 2.5 × 0.4 = 1
    bench.run();
    const double w = 2.0 * std::numbers::pi * c.hz / kRate;
    EXPECT_NEAR(c.first(bench.voice()), 1.0 - std::exp(-w), 1e-5) << c.what;
    EXPECT_NEAR(c.lastSample(bench.voice()), 1.0 - std::exp(-w * 64.0), 1e-5) << c.what;
  }
}

// A smoothed row without a cord stands at its settled smoother's state: a
// cord joined to it, or only to the second cutoff, moves it at once, and once
// the cord is gone the row falls back as the smoother decays, e^(-w (k + 1))
// from 1 at sample k.
TEST(OrvatSynthVoice, SmoothedCordRowsMoveWhenACordJoinsOrLeaves)
{
  struct RowCase
  {
    const char* what;
    int destination;
    const char* amount;
    int row;
  };
  const RowCase cases[] = {{"cutoff", 39, "filter/cutoff_p", 39},
                           {"second cutoff", 47, "filter/cutoff2_p", 39},
                           {"q", 40, "filter/q_p", 40},
                           {"level", 46, "filter/out_p", 46}};
  const double w = 2.0 * std::numbers::pi * 100.0 / kRate;
  for (const RowCase& c : cases)
  {
    // Fresh smoothers, settled at 0.
    VoiceBench bench;
    bench.set(c.amount, 0.4f);
    bench.cords({});
    bench.knob(2.5f);  // 2.5 × 0.4 = 1 while the cord is joined
    bench.settle();
    const auto row = [&] { return bench.voice().destinationRows.row(static_cast<std::size_t>(c.row)); };
    EXPECT_EQ(row()[0], 0.0f) << c.what << ", standing";
    bench.cords({{kKnob, c.destination}});
    bench.run();
    EXPECT_NEAR(row()[0], 1.0 - std::exp(-w), 1e-5) << c.what << ", joined";
    bench.settle();
    bench.cords({});
    bench.run();
    EXPECT_NEAR(row()[0], std::exp(-w), 1e-5) << c.what << ", left";
    EXPECT_NEAR(row()[kN - 1], std::exp(-w * 64.0), 1e-5) << c.what << ", left";
    bench.run();
    EXPECT_NEAR(row()[kN - 1], std::exp(-w * 128.0), 1e-5) << c.what << ", left";
  }
}

// ------------------------------------------------------------------- output

TEST(OrvatSynthVoice, PanGainsHaveEqualPowerAndClampBeyondTheEnds)
{
  struct PanCase
  {
    float position;
    double negative;  // cos((p + 1) π/4)
    double positive;  // sin((p + 1) π/4)
  };
  const double r = std::sqrt(0.5);
  const double c8 = std::cos(std::numbers::pi / 8.0);
  const double s8 = std::sin(std::numbers::pi / 8.0);
  const PanCase cases[] = {{-1, 1, 0}, {0, r, r}, {1, 0, 1}, {0.5f, s8, c8}, {-0.5f, c8, s8}, {3, 0, 1}, {-2, 1, 0}};
  for (const PanCase& c : cases)
  {
    // Once as a steady row, once as a row that moves.
    bl::DSPVector steady, moving, negative, positive;
    steady.fill(c.position);
    for (std::size_t k = 0; k < kN; ++k) moving[k] = k % 2 == 0 ? c.position : 0.0f;
    orvat::stereoPanGains(steady.data(), negative.data(), positive.data());
    EXPECT_NEAR(negative[kN - 1], c.negative, 1e-6) << c.position;
    EXPECT_NEAR(positive[kN - 1], c.positive, 1e-6) << c.position;
    orvat::stereoPanGains(moving.data(), negative.data(), positive.data());
    EXPECT_NEAR(negative[0], c.negative, 1e-6) << c.position << ", moving";
    EXPECT_NEAR(positive[0], c.positive, 1e-6) << c.position << ", moving";
    EXPECT_NEAR(negative[1], r, 1e-6) << c.position << ", moving";
    EXPECT_NEAR(positive[1], r, 1e-6) << c.position << ", moving";
  }
}

// Pan x 0.5 and pan y −0.5, settled: each output is its two axis gains
// times the voice's signal (filter output × level).
TEST(OrvatSynthVoice, TheFourOutputsTakeTheProductsOfTheAxisGains)
{
  VoiceBench bench;
  bench.set({{"out/pan_x", 0.5f}, {"out/pan_y", -0.5f}, {"gate/level", 1}});
  bench.settle();
  const double c8 = std::cos(std::numbers::pi / 8.0);
  const double s8 = std::sin(std::numbers::pi / 8.0);
  // x: left cos(3π/8) = s8, right c8; y: rear c8, front s8.
  const double gains[4] = {s8 * s8, c8 * s8, s8 * c8, c8 * c8};
  const VoiceDSP& voice = bench.voice();
  double loudest = 0.0;
  for (std::size_t k = 0; k < kN; ++k)
  {
    const double signal = double(voice.filterOut[k]) * voice.filterLevel[k];
    loudest = std::max(loudest, std::fabs(signal));
    for (std::size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(bench.outputs.row(c)[k], gains[c] * signal, 1e-6 + 1e-5 * std::fabs(signal)) << c << ", " << k;
  }
  EXPECT_GT(loudest, 0.01);
}

// What a voice adds to the block's sums, and its output meters.
TEST(OrvatSynthVoice, TheOutputStageAddsItsSendSizeAndGainCord)
{
  struct SumCase
  {
    const char* what;
    std::vector<Setting> settings;
    std::vector<Cord> cords;
    float knob;
    float reverbSize;
    float gainCord;
    float send;       // reverb send per unit of signal
    float gainMeter;  // dB
  };
  const SumCase sums[] = {
      {"defaults", {}, {}, 0, 0.5f, 0, 0, -6},
      // size 0.8 + 0.5 stops at 1; send 0.5 + 0.25
      {"size and send cords",
       {{"out/reverb_size", 0.8f}, {"out/reverb_size_p", 0.5f}, {"out/reverb", 0.5f}, {"out/reverb_p", 0.25f}},
       {{kKnob, 42}, {kKnob, 41}},
       1,
       1,
       0,
       0.75f,
       -6},
      // size 0.3 − 0.5 stops at 0; send 0.5 + 1 stops at 1
      {"cords beyond the ends",
       {{"out/reverb_size", 0.3f}, {"out/reverb_size_p", -0.5f}, {"out/reverb", 0.5f}, {"out/reverb_p", 1}},
       {{kKnob, 42}, {kKnob, 41}},
       1,
       0,
       0,
       1,
       -6},
      // −6 + 30 × 0.1 dB
      {"gain cord", {{"out/gain_p", 0.1f}}, {{kKnob, 45}}, 1, 0.5f, 0.1f, 0, -3},
      // −6 + 30 × 1 stops at 0 dB
      {"gain cord beyond 0 dB", {{"out/gain_p", 1}}, {{kKnob, 45}}, 1, 0.5f, 1, 0, 0},
      // −50 − 30 stops at −60 dB
      {"gain cord below -60 dB", {{"out/gain", -50}, {"out/gain_p", -1}}, {{kKnob, 45}}, 1, 0.5f, -1, 0, -60},
  };
  VoiceBench bench;
  for (const SumCase& c : sums)
  {
    bench.restore();
    bench.set({{"gate/level", 1}});
    for (const Setting& s : c.settings) bench.set(s.path, s.value);
    bench.cords(c.cords);
    bench.knob(c.knob);
    bench.settle();
    OrvatSynth& synth = bench.rig.synth;
    EXPECT_EQ(synth.engine().sums().reverbSizeCount, 1) << c.what;
    EXPECT_EQ(synth.engine().sums().gainPatchCount, 1) << c.what;
    EXPECT_NEAR(synth.engine().sums().reverbSizeSum, c.reverbSize, 1e-6) << c.what;
    EXPECT_NEAR(synth.engine().sums().gainPatchSum[kN - 1], c.gainCord, 1e-6) << c.what;
    EXPECT_NEAR(bench.voice().meterMax[orvat::kOutGainRow], c.gainMeter, 1e-5) << c.what;
    EXPECT_NEAR(bench.voice().meterMax[orvat::kOutReverbRow], c.send, 1e-6) << c.what;
    EXPECT_NEAR(bench.voice().meterMax[orvat::kOutReverbSizeRow], c.reverbSize, 1e-6) << c.what;
    const VoiceDSP& voice = bench.voice();
    for (std::size_t k = 0; k < kN; ++k)
      EXPECT_NEAR(synth.engine().sums().reverbInput[k], c.send * voice.filterOut[k] * voice.filterLevel[k], 1e-7)
          << c.what;
  }
}

// A sleeping voice adds nothing to the outputs or the send, but still its
// size and gain cord; its pitch meter shows the pitch it was asked for.
TEST(OrvatSynthVoice, ASleepingVoiceStillAddsItsSizeAndGainCord)
{
  VoiceBench bench;
  bench.set({{"out/reverb", 1}, {"out/gain_p", 0.5f}, {"osc/pitch_lin_p", 100}});
  bench.cords({{kKnob, 45}, {kKnob, 28}});
  bench.knob(1.0f);
  bench.fill(Controls::kGateRow, 0.0f);
  bench.settle();
  ASSERT_FALSE(bench.voice().awake);
  bench.run();
  OrvatSynth& synth = bench.rig.synth;
  EXPECT_FALSE(bench.voice().awake);
  EXPECT_EQ(synth.engine().sums().reverbSizeCount, 1);
  EXPECT_FLOAT_EQ(synth.engine().sums().reverbSizeSum, 0.5f);
  EXPECT_EQ(synth.engine().sums().gainPatchCount, 1);
  EXPECT_FLOAT_EQ(synth.engine().sums().gainPatchSum[kN - 1], 0.5f);
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t k = 0; k < kN; ++k) EXPECT_EQ(bench.outputs.row(c)[k], 0.0f);
  for (std::size_t k = 0; k < kN; ++k) EXPECT_EQ(synth.engine().sums().reverbInput[k], 0.0f);
  // "osc/pitch" 220 Hz and 100 Hz of linear pitch
  EXPECT_NEAR(bench.voice().meterMax[orvat::kOscPitchRow], 320.0f, 1e-3f);
}

// --------------------------------------------------------- waking and sleep

// L = largest of 0.75 g(f) v(d) h(r) over the rows' ends, with g(f) = |f|
// up to 1, v(d) = 2 |d + 0.75|, h(r) = (1 + 0.062 r + 0.002 r²) /
// (1 − 0.066 r + 0.0016 r²), at least 1. A voice wakes when L reaches 1:
// below, the loop dies away on its own.
TEST(OrvatSynthVoice, TheDelayLoopBoundDecidesWhetherTheDelayMayRing)
{
  struct BoundCase
  {
    const char* what;
    std::vector<Setting> settings;
    std::vector<Cord> cords;
    float knob;
    double bound;
  };
  // h(6) = 1.444 / 0.6616
  const double h6 = 1.444 / 0.6616;
  const std::vector<BoundCase> cases = {
      // 0.75 × 1 × 2 × 0.5
      {"feedback 1, drive -0.25",
       {{"delay/feedback", 1}, {"delay/drive", 0}, {"delay/drive_p", -0.25f}},
       {{kKnob, 34}},
       1.0f,
       0.75},
      // 0.75 × 1 × 1.5
      {"feedback 1, drive 0", {{"delay/feedback", 1}, {"delay/drive", 0}}, {}, 0.0f, 1.125},
      {"feedback 1.05 counts as 1", {{"delay/feedback", 1.05f}, {"delay/drive", 0}}, {}, 0.0f, 1.125},
      // 0.75 × 0.5 × 1.5
      {"feedback 0.5, drive 0", {{"delay/feedback", 0.5f}, {"delay/drive", 0}}, {}, 0.0f, 0.5625},
      // 0.75 × |−0.6| × 1.5
      {"feedback -0.6",
       {{"delay/feedback", 0}, {"delay/drive", 0}, {"delay/feedback_p", -0.6f}},
       {{kKnob, 36}},
       1.0f,
       0.675},
      // 0.75 × 0.5 × 2.5 × h(6)
      {"peak resonance 6",
       {{"delay/feedback", 0.5f}, {"delay/drive", 0.5f}, {"delay/peakres", 6}},
       {},
       0.0f,
       0.9375 * h6},
      // h(−6) = 0.7 / 1.4536 is below 1
      {"peak resonance -6", {{"delay/feedback", 0.5f}, {"delay/drive", 0.5f}, {"delay/peakres", -6}}, {}, 0.0f, 0.9375},
      // 0.75 × 0.6 × 2.2
      {"feedback 0.6, drive 0.35", {{"delay/feedback", 0.6f}, {"delay/drive", 0.35f}}, {}, 0.0f, 0.99},
      {"no feedback", {{"delay/feedback", 0}}, {}, 0.0f, 0.0},
  };
  VoiceBench bench;
  for (const BoundCase& c : cases)
  {
    bench.restore();
    for (const Setting& s : c.settings) bench.set(s.path, s.value);
    bench.cords(c.cords);
    bench.knob(c.knob);
    bench.fill(Controls::kGateRow, 0.0f);
    bench.settle();
    const VoiceDSP& voice = bench.voice();
    EXPECT_NEAR(voice.loopGainBound, c.bound, 1e-5 * c.bound) << c.what;
    EXPECT_EQ(voice.wokenThisVector, c.bound >= 1.0) << c.what;
  }
}

// The other ways to wake: a gate that may let the oscillator through, its
// conductance or what its control drives it to above 1e-6 S (x / 26 in
// lopass mode, 0.18346 x in gain mode, which halves the control), whatever
// the oscillator's output levels, which may come back at any time; and a
// filter q above 0.9.
TEST(OrvatSynthVoice, TheGateLevelAndTheFilterQWakeAVoiceAboveTheirThresholds)
{
  struct WakeCase
  {
    const char* what;
    std::vector<Setting> settings;
    bool woken;
  };
  const std::vector<WakeCase> cases = {
      {"lopass, gate level 0.0000262", {{"gate/level", 0.0000262f}}, true},
      {"lopass, gate level 0.0000258", {{"gate/level", 0.0000258f}}, false},
      {"gain, gate level 0.0000055", {{"gate/mode", 0}, {"gate/level", 0.0000055f}}, true},
      {"gain, gate level 0.0000054", {{"gate/mode", 0}, {"gate/level", 0.0000054f}}, false},
      {"gate open, both outputs off", {{"gate/level", 0.5f}, {"osc/carrier_out", 0}}, true},
      {"filter q 0.9", {{"filter/q", 0.9f}}, false},
      {"filter q 0.91", {{"filter/q", 0.91f}}, true},
  };
  for (const WakeCase& c : cases)
  {
    // A bench of its own: the gate's vactrol remembers the last case.
    VoiceBench bench;
    for (const Setting& s : c.settings) bench.set(s.path, s.value);
    bench.fill(Controls::kGateRow, 0.0f);
    bench.settle();
    EXPECT_EQ(bench.voice().wokenThisVector, c.woken) << c.what;
  }
}

// The quiet test at the end of a vector, one short of the count that puts
// the voice to sleep: whether that vector counts as quiet, and how long the
// delay's ring keeps the voice awake after it.
TEST(OrvatSynthVoice, TheQuietTestHasItsThresholds)
{
  constexpr std::int32_t kRing = 12;
  struct QuietCase
  {
    const char* what;
    float gate;                    // every sample of the gate's output
    float bound;                   // L of the wake test
    float delayPeak;               // written into the delay's ring
    std::int32_t loudRingVectors;  // before the vector
    float lowpassState;            // of the filter
    float bandpassState;           // of the filter
    bool woken;
    bool quiet;
    std::int32_t loudRingAfter;
  };
  // −100 dB is 0.00001, −96 dB 0.000015849. The delay's threshold is
  // 0.00001 m / (1 − m), m = min(L, 0.9), at least −96 dB: 0.00009 for
  // L ≥ 0.9, 0.00004 for L 0.8, −96 dB for L 0.5.
  const QuietCase cases[] = {
      {"silent", 0, 0, 0, 0, 0, 0, false, true, 0},
      {"woken", 0, 0, 0, 0, 0, 0, true, false, 0},
      {"gate just below -100 dB", 0.0000099f, 0, 0, 0, 0, 0, false, true, 0},
      {"gate just above -100 dB", 0.0000101f, 0, 0, 0, 0, 0, false, false, 0},
      {"gate just above -100 dB, negative", -0.0000101f, 0, 0, 0, 0, 0, false, false, 0},
      {"delay below 0.00009 at L 0.95", 0, 0.95f, 0.000089f, 0, 0, 0, false, true, 0},
      {"delay above 0.00009 at L 0.95", 0, 0.95f, 0.000091f, 0, 0, 0, false, false, kRing},
      {"delay below 0.00004 at L 0.8", 0, 0.8f, 0.0000395f, 0, 0, 0, false, true, 0},
      {"delay above 0.00004 at L 0.8", 0, 0.8f, 0.0000405f, 0, 0, 0, false, false, kRing},
      {"delay below -96 dB at L 0.5", 0, 0.5f, 0.0000158f, 0, 0, 0, false, true, 0},
      {"delay above -96 dB at L 0.5", 0, 0.5f, 0.0000159f, 0, 0, 0, false, false, kRing},
      {"a loud write two vectors back", 0, 0.5f, 0, 2, 0, 0, false, false, 1},
      {"the ring's last loud write overwritten", 0, 0.5f, 0, 1, 0, 0, false, true, 0},
      {"filter low-pass state below -96 dB", 0, 0, 0, 0, -0.0000158f, 0, false, true, 0},
      {"filter low-pass state above -96 dB", 0, 0, 0, 0, -0.0000159f, 0, false, false, 0},
      {"filter band-pass state below -96 dB", 0, 0, 0, 0, 0, 0.0000158f, false, true, 0},
      {"filter band-pass state above -96 dB", 0, 0, 0, 0, 0, 0.0000159f, false, false, 0},
  };
  for (const QuietCase& c : cases)
  {
    bl::DSPVector gate;
    gate.fill(c.gate);
    std::int32_t quietVectors = orvat::kQuietVectorsToSleep - 1;
    std::int32_t loudRingVectors = c.loudRingVectors;
    const orvat::VectorLoudness loudness =
        orvat::vectorLoudness(c.woken, gate.data(), c.bound, c.delayPeak, c.lowpassState, c.bandpassState);
    const bool sleeps = orvat::countQuietVector(loudness, kRing, quietVectors, loudRingVectors);
    EXPECT_EQ(sleeps, c.quiet) << c.what;
    EXPECT_EQ(quietVectors, c.quiet ? orvat::kQuietVectorsToSleep : 0) << c.what;
    EXPECT_EQ(loudRingVectors, c.loudRingAfter) << c.what;
  }
}

// The voice's gate output, delay input and filter states reach the quiet
// test: a voice awake in silence sleeps after its count of quiet vectors,
// one whose gate still passes a note's sound does not.
TEST(OrvatSynthVoice, AQuietVoiceSleepsAfterItsCountOfQuietVectors)
{
  for (const bool loudRing : {false, true})
  {
    std::int32_t quietVectors = 0;
    std::int32_t loudRingVectors = loudRing ? 12 : 0;
    const int vectors = loudRing ? 12 - 1 + orvat::kQuietVectorsToSleep : orvat::kQuietVectorsToSleep;
    for (int v = 1; v < vectors; ++v)
      ASSERT_FALSE(orvat::countQuietVector({}, 12, quietVectors, loudRingVectors))
          << v << (loudRing ? ", loud ring" : "");
    EXPECT_TRUE(orvat::countQuietVector({}, 12, quietVectors, loudRingVectors)) << (loudRing ? "loud ring" : "");
  }
  // Through the voice: an open gate keeps it awake; shut, the voice falls
  // asleep once its vactrol has let go and the quiet count has run.
  VoiceBench bench;
  bench.set("gate/level", 0.5f);
  bench.settle();
  EXPECT_TRUE(bench.voice().awake);
  bench.set("gate/level", 0.0f);
  bench.run(2000);
  EXPECT_FALSE(bench.voice().awake);
}

// A stopped sequencer leaves its state as it was, so every sounding voice
// reuses its block instead of running it; a running one runs every block.
TEST(OrvatSynthVoice, AStoppedSequencerReusesItsBlock)
{
  struct Case
  {
    float rate;
    bool repeats;
  };
  for (const Case c : {Case{0.0f, true}, Case{2.0f, false}})
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(8));
    rig.set("seq/rate", bl::Value(c.rate));
    for (int n = 0; n < 4; ++n) rig.noteOn(48 + 3 * n, 0.8f);
    rig.render(rig.seconds(0.2));
    for (std::size_t v = 0; v < 4; ++v)
    {
      const VoiceDSP& voice = rig.synth.engine().voices()[v];
      EXPECT_EQ(voice.shortcuts.sequencerUnchanged(), c.repeats) << "rate " << c.rate << " voice " << v;
      // The outputs stay those of the last run.
      EXPECT_EQ(voice.sourceRows.row(orvat::kSeqValue1Source)[63],
                voice.sequencerOut.row(orvat::OrvatSequencer::kValue1Out)[63]);
    }
  }
}

// The gate's audio is the carrier times "osc/carrier_out" plus the modulator
// times "osc/mod_out": with the modulator at three times the carrier (no FM)
// and only one of the two sent, the output's tone is the one sent.
TEST(OrvatSynthVoice, TheModulatorOutputSendsTheModulatorToTheGate)
{
  struct Case
  {
    const char* what;
    float carrierOut, modOut;
    double harmonic;  // of the carrier's frequency, that the output carries
  };
  const Case kCases[] = {{"carrier alone", 1.0f, 0.0f, 1.0}, {"modulator alone", 0.0f, 1.0f, 3.0}};
  // Key 69 plays "osc/pitch", 220 Hz.
  constexpr double kCarrier = 220.0 / kRate;
  for (const Case& c : kCases)
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(1));
    rig.set("osc/ratio", bl::Value(3.0f));
    rig.set("osc/carrier_out", bl::Value(c.carrierOut));
    rig.set("osc/mod_out", bl::Value(c.modOut));
    rig.set("env1/sustain", bl::Value(1.0f));
    rig.render(kN);
    rig.noteOn(69);
    rig.render(rig.seconds(0.3));
    const std::vector<float>& out = rig.out[0];
    const std::size_t from = rig.seconds(0.1);
    EXPECT_NEAR(testsupport::zeroCrossingFrequency(out, from) / kCarrier, c.harmonic, 0.01) << c.what;
    const double sent = testsupport::toneAmplitude(out, c.harmonic * kCarrier, from, out.size());
    const double other = testsupport::toneAmplitude(out, (4.0 - c.harmonic) * kCarrier, from, out.size());
    EXPECT_GT(sent, 0.05) << c.what;
    // The carrier's own third harmonic is 3 % of its fundamental.
    EXPECT_LT(other, 0.1 * sent) << c.what;
  }
}

// The step switches reach the sequencer each as itself: a tied step holds
// the pulse from the step before (no new rising edge), an accented one does
// not.
TEST(OrvatSynthVoice, TieSwitchesTieStepsAndAccentSwitchesDoNot)
{
  struct Case
  {
    const char* what;
    const char* switches;  // set on steps 3 and 9
    int risingEdges;       // of the pulse over two cycles of 16 steps
  };
  const Case kCases[] = {
      {"no switch", nullptr, 32}, {"ties", "seq/pulse_tie", 28}, {"accents", "seq/pulse_accent", 32}};
  for (const Case& c : kCases)
  {
    SynthRig rig;
    rig.set("input/voices", bl::Value(1));
    for (int i = 0; i < 16; ++i) rig.set(("seq/pulse" + std::to_string(i)).c_str(), bl::Value(1.0f));
    if (c.switches)
      for (int step : {3, 9}) rig.set((std::string(c.switches) + std::to_string(step)).c_str(), bl::Value(1.0f));
    // 16 steps a second.
    rig.set("seq/rate", bl::Value(1.0f));
    int edges = 0;
    float before = 0.0f;
    const std::size_t vectors = rig.seconds(2.0) / kN;
    for (std::size_t v = 0; v < vectors; ++v)
    {
      rig.render(kN);
      const float* pulse = rig.synth.engine().voices()[0].sourceRows.row(orvat::kSeqPulse1Source);
      for (std::size_t k = 0; k < kN; ++k)
      {
        edges += before < 0.5f && pulse[k] >= 0.5f ? 1 : 0;
        before = pulse[k];
      }
    }
    EXPECT_EQ(edges, c.risingEdges) << c.what;
  }
}
