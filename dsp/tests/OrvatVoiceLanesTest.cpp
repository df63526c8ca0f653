// Every module in the voice lanes against eight runs of the per-voice module,
// on random and extreme rows, with sleeping lanes: bit for bit, for each
// instruction set this processor has.
#include "OrvatVoiceLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "BLDSPDenormals.h"
#include "OrvatModuleBits.h"
#include "RandomRows.h"

namespace
{
using orvat::VoiceLanes;
constexpr int kLanes = VoiceLanes::kLanes;
constexpr std::size_t kN = bl::kFramesPerVector;

std::vector<VoiceLanes::InstructionSet> instructionSets()
{
  std::vector<VoiceLanes::InstructionSet> sets{VoiceLanes::InstructionSet::sse2};
  if (VoiceLanes::processorHasAVX2()) sets.push_back(VoiceLanes::InstructionSet::avx2);
  return sets;
}

const char* nameOf(VoiceLanes::InstructionSet set)
{
  return set == VoiceLanes::InstructionSet::avx2 ? "AVX2" : "SSE2";
}

bool sameBits(const float* a, const float* b, std::size_t n)
{
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

template <typename Module>
bool sameState(Module& a, Module& b)
{
  return orvat::sameModuleBits(a, b);
}

// Makes some rows of a lane stand still the way a voice's rows do: a row
// takes again the value it was last constant at (also after varying rows in
// between), the other zero of a zero it was constant at (equal as floats,
// not in bits), or zeros, as a row without cords.
template <std::size_t kRows>
class SteadyRows
{
 public:
  template <typename Inputs>
  void apply(Inputs& in, int lane, testsupport::RandomRows& rows)
  {
    for (std::size_t r = 0; r < kRows; ++r)
    {
      float* row = in.row(r);
      Constant& last = constant_[static_cast<std::size_t>(lane)][r];
      const std::uint32_t choice = rows.next() % 6;
      if (last.any && choice == 0) std::fill(row, row + kN, last.value);
      if (last.any && choice == 1 && last.value == 0.0f) std::fill(row, row + kN, -last.value);
      if (choice == 2) std::fill(row, row + kN, 0.0f);
      if (std::all_of(row, row + kN, [&](float x) { return sameBits(&x, row, 1); })) last = {true, row[0]};
    }
  }

 private:
  struct Constant
  {
    bool any{false};
    float value{0.0f};
  };
  std::array<std::array<Constant, kRows>, kLanes> constant_{};
};

// Runs blocks of random rows through eight per-voice modules one by one and
// through the lanes, a few lanes asleep in each block, and compares every
// output sample bit for bit. Case supplies setUp(module, voice, rows) and
// fill(inputs, rows, extreme, module) (the latter may also set the module,
// as the voice does before each block, when kWritesModule says so), and
// call(lanes, voices, in, out); steady(inputs, module), where given, makes
// rows stand after the steady rows. At the end the state the lanes put back is
// compared with the per-voice modules' state.
template <typename Module, typename Case>
::testing::AssertionResult matchesPerVoice(VoiceLanes& lanes, Case& c, std::size_t blocks, std::uint32_t seed)
{
  bl::DenormalGuard guard;
  testsupport::RandomRows rows(seed);
  std::vector<std::unique_ptr<Module>> alone, inLanes;
  for (int v = 0; v < kLanes; ++v)
  {
    alone.push_back(std::make_unique<Module>());
    inLanes.push_back(std::make_unique<Module>());
    testsupport::RandomRows setUpRows(seed + static_cast<std::uint32_t>(v));
    c.setUp(*alone.back(), v, setUpRows);
    testsupport::RandomRows sameRows(seed + static_cast<std::uint32_t>(v));
    c.setUp(*inLanes.back(), v, sameRows);
  }
  std::array<typename Module::Inputs, kLanes> in;
  std::array<typename Module::Outputs, kLanes> expected, actual;
  SteadyRows<Module::kInputRows> steady;
  for (std::size_t b = 0; b < blocks; ++b)
  {
    const bool extreme = rows.next() % 4 == 0;
    std::array<Module*, kLanes> running{};
    std::array<const typename Module::Inputs*, kLanes> inputs{};
    std::array<typename Module::Outputs*, kLanes> outputs{};
    for (int v = 0; v < kLanes; ++v)
    {
      const bool asleep = rows.next() % 5 == 0;
      if (asleep) continue;
      c.fill(in[v], rows, extreme, *alone[v]);
      steady.apply(in[v], v, rows);
      if constexpr (requires { c.steady(in[v], *alone[v]); }) c.steady(in[v], *alone[v]);
      // Modules the voice writes to are first taken from the lanes, which
      // otherwise hold them from block to block.
      if constexpr (Case::kWritesModule) lanes.putBack(*inLanes[v]);
      c.copySettings(*alone[v], *inLanes[v]);
      expected[v] = (*alone[v])(in[v]);
      running[v] = inLanes[v].get();
      inputs[v] = &in[v];
      outputs[v] = &actual[v];
    }
    c.call(lanes, running.data(), inputs.data(), outputs.data());
    for (int v = 0; v < kLanes; ++v)
      if (running[v] && !sameBits(expected[v].data(), actual[v].data(), Module::Outputs::kSize))
        return ::testing::AssertionFailure() << "block " << b << " voice " << v << (extreme ? " (extreme rows)" : "");
  }
  lanes.putBackAll();
  for (int v = 0; v < kLanes; ++v)
    if (!sameState(*alone[v], *inLanes[v])) return ::testing::AssertionFailure() << "state put back, voice " << v;
  return ::testing::AssertionSuccess();
}

struct FilterCase
{
  using Module = orvat::OrvatFilter;
  static constexpr bool kWritesModule = false;
  void setUp(Module&, int, testsupport::RandomRows&) {}
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module&)
  {
    rows.fill(in.row(Module::kAudioRow), -1.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kCutoffRow), 0.0f, 0.5f, extreme);
    rows.fill(in.row(Module::kResonanceRow), 0.0f, 1.2f, extreme);
    rows.fill(in.row(Module::kMixRow), -1.0f, 1.0f, extreme);
    // Silence now and then, so that filters come to rest.
    if (rows.next() % 3 == 0) std::fill(in.row(Module::kAudioRow), in.row(Module::kAudioRow) + kN, 0.0f);
  }
  void copySettings(const Module&, Module&) {}
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.filter(voices, in, out, 0);
  }
};

struct GateCase
{
  using Module = orvat::OrvatGate;
  static constexpr bool kWritesModule = true;
  void setUp(Module& m, int, testsupport::RandomRows&) { m.setSampleRate(48000.0f); }
  // The voice sets the mode (also values outside the list, with extreme rows)
  // and the decay before every block; each lane has its own.
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module& m)
  {
    m.setFilterMode(static_cast<orvat::GateFilterMode>(rows.next() % (extreme ? 5 : 3)));
    float decay[kN];
    rows.fill(decay, 0.0f, 2.0f, extreme);
    m.setDecay(decay[0]);
    rows.fill(in.row(Module::kAudioRow), -1.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kControl1Row), 0.0f, 8.0f, extreme);
    rows.fill(in.row(Module::kControl2Row), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kResonanceRow), 0.0f, 1.0f, extreme);
    if (rows.next() % 3 == 0) std::fill(in.row(Module::kAudioRow), in.row(Module::kAudioRow) + kN, 0.0f);
  }
  void copySettings(const Module& from, Module& to)
  {
    to.setFilterMode(from.filterMode);
    to.setDecay(from.decay);
  }
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.gate(voices, in, out, 0);
  }
};

struct OscillatorCase
{
  using Module = orvat::OrvatOscillator;
  static constexpr bool kWritesModule = false;
  // Voices at different rates, and seeds that differ.
  void setUp(Module& m, int voice, testsupport::RandomRows&)
  {
    m.setSampleRate(voice % 2 ? 48000.0f : 44100.0f);
    m.clear();
    m.noiseSeed = static_cast<std::uint32_t>(voice * 7919);
    voiceOf[&m] = voice;
  }
  // Held: each voice's rows stand at values of its own, the index at 0 so
  // that its vactrol rests from the start, and every lane's rows are
  // constant in many blocks, but for one other row of one voice now and
  // then, which keeps the random samples fill gave it.
  void steady(Module::Inputs& in, const Module& m)
  {
    if (!held) return;
    const auto voice = static_cast<float>(voiceOf.at(&m));
    const std::array<float, Module::kInputRows> values = {
        0.0f, 1.0f + 0.5f * voice,        voice * 0.0005f, 0.0f, 0.125f * voice, (110.0f + 37.0f * voice) / 48000.0f,
        0.0f, voice > 3.0f ? -0.5f : 0.0f};
    ++calls;
    for (std::size_t r = 0; r < Module::kInputRows; ++r)
      if (r == Module::kIndexRow || calls % 97 != r * 11 % 97) std::fill(in.row(r), in.row(r) + kN, values[r]);
  }
  // Every waveshape path: none, square (negative), pulse (positive) and
  // mixed rows; carriers from zero to beyond the fade. Bright: carriers so
  // high that every lane's shapers take a single curve (sleeping lanes, whose
  // rows are zeros, take the last one).
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module&)
  {
    constexpr float sr = 48000.0f;
    if (bright) extreme = false;
    rows.fill(in.row(Module::kNoiseRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kRatioRow), 0.0f, 16.0f, extreme);
    rows.fill(in.row(Module::kOffsetRow), -200.0f / sr, 200.0f / sr, extreme);
    rows.fill(in.row(Module::kIndexRow), 0.0f, 20.0f, extreme);
    rows.fill(in.row(Module::kTimbreRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kCarrierRow), 0.0f, 0.5f, extreme);
    // Now and then carriers whose quarter period nearly fills the delay ring.
    if (rows.next() % 4 == 0) rows.fill(in.row(Module::kCarrierRow), 0.5f / 32766.0f, 0.5f / 32700.0f, false);
    rows.fill(in.row(Module::kLinearFMRow), -0.1f, 0.1f, extreme);
    if (bright)
    {
      rows.fill(in.row(Module::kCarrierRow), 0.25f, 0.4f, false);
      rows.fill(in.row(Module::kLinearFMRow), 0.0f, 0.1f, false);
    }
    float* shape = in.row(Module::kWaveshapeRow);
    switch (rows.next() % 4)
    {
      case 0: std::fill(shape, shape + kN, 0.0f); break;
      case 1: rows.fill(shape, -0.9f, 0.0f, extreme); break;
      case 2: rows.fill(shape, 0.0f, 0.9f, extreme); break;
      default: rows.fill(shape, -0.9f, 0.9f, extreme);
    }
  }
  void copySettings(const Module&, Module&) {}
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.oscillator(voices, in, out, 0, true);
  }
  bool bright = false;
  bool held = false;
  std::map<const Module*, int> voiceOf;
  std::size_t calls = 0;
};

struct EnvelopeCase
{
  using Module = orvat::OrvatEnvelope;
  static constexpr bool kWritesModule = false;
  void setUp(Module& m, int voice, testsupport::RandomRows&) { m.setSampleRate(voice % 2 ? 48000.0f : 96000.0f); }
  // Gates held for a few blocks at a time, so that segments run their course,
  // with delays, repeats and the infinite release.
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module&)
  {
    if (rows.next() % 6 == 0) gateOn = !gateOn;
    rows.fill(in.row(Module::kGateRow), gateOn ? 0.001f : 0.0f, gateOn ? 1.0f : 0.00099f, extreme);
    rows.fill(in.row(Module::kDelayRow), 0.0f, rows.next() % 2 ? 0.0f : 0.01f, extreme);
    rows.fill(in.row(Module::kAttackRow), 0.0002f, 0.05f, extreme);
    rows.fill(in.row(Module::kDecayRow), 0.0002f, 0.05f, extreme);
    rows.fill(in.row(Module::kSustainRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kReleaseRow), 0.0002f, rows.next() % 4 ? 0.05f : 60.01f, extreme);
    rows.fill(in.row(Module::kRepeatRow), 0.0f, rows.next() % 3 ? 0.0f : 220.0f, extreme);
    rows.fill(in.row(Module::kVelocityRow), 0.0f, 1.0f, extreme);
  }
  void copySettings(const Module&, Module&) {}
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    if (second)
      lanes.secondEnvelope(voices, in, out, 0);
    else
      lanes.envelope(voices, in, out, 0);
  }
  bool gateOn = false;
  bool second = false;
};

// Every third voice's ring filled with samples of its own, then cleared:
// none of them may be heard.
void leaveOldSamples(orvat::OrvatDelay& delay, int voice)
{
  if (voice % 3 == 0) return;
  for (std::size_t i = 0; i < delay.buffer.size(); ++i)
    delay.buffer[i] = static_cast<float>((i * 7919 + static_cast<std::size_t>(voice) * 131) % 200) / 1000.0f - 0.1f;
  // Where a run that filled it would say it wrote.
  delay.ringStart = 0;
  delay.ringWritten = delay.mask + 1;
  delay.clear();
}

struct DelayCase
{
  using Module = orvat::OrvatDelay;
  static constexpr bool kWritesModule = false;
  // Write positions a little before the ring's end, so that reads and
  // writes wrap round it within the first blocks; some rings cleared over
  // old samples, which read as zeros.
  void setUp(Module& m, int voice, testsupport::RandomRows&)
  {
    m.setSampleRate(voice % 2 ? 48000.0f : 44100.0f);
    leaveOldSamples(m, voice);
    m.skip(static_cast<std::uint64_t>(m.mask) + 1 - 150 * static_cast<std::uint64_t>(voice + 1));
    m.ditherSeed = static_cast<std::uint32_t>(voice * 104729);
  }
  // Echoes and strings, with feedback up to ringing and beyond; now and
  // then a stretch of blocks in which every voice keeps its length, so that
  // the lanes work it out once and read each ring as a row.
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module&)
  {
    rows.fill(in.row(Module::kAudioRow), -1.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kFrequencyRow), 0.859375f, rows.next() % 2 ? 20.0f : 3520.0f, extreme);
    rows.fill(in.row(Module::kFeedbackRow), 0.0f, 1.05f, extreme);
    rows.fill(in.row(Module::kDriveRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kPeakFrequencyRow), 100.0f, 10000.0f, extreme);
    rows.fill(in.row(Module::kPeakAmountRow), -6.0f, 6.0f, extreme);
    rows.fill(in.row(Module::kInputGainRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kFrequencyModRow), -12.0f, 12.0f, extreme);
    rows.fill(in.row(Module::kPeakModRow), -16.0f, 16.0f, extreme);
  }
  void steady(Module::Inputs& in, Module& m)
  {
    if (++fills / 160 % 2 == 0) return;
    std::fill(in.row(Module::kFrequencyRow), in.row(Module::kFrequencyRow) + kN, 30.0f + m.sampleRate / 1000.0f);
    std::fill(in.row(Module::kFrequencyModRow), in.row(Module::kFrequencyModRow) + kN, 0.0f);
  }
  void copySettings(const Module&, Module&) {}
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.delay(voices, in, out, 0);
  }
  int fills = 0;
};

struct LFOCase
{
  using Module = orvat::OrvatLFO;
  static constexpr bool kWritesModule = false;
  void setUp(Module& m, int voice, testsupport::RandomRows&)
  {
    m.setSampleRate(voice % 2 ? 48000.0f : 44100.0f);
    m.clear();
    m.noiseState1 = static_cast<std::uint32_t>(voice);
  }
  // Every shape, the same in all lanes or one per lane, and shape values
  // outside the list.
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module&)
  {
    rows.fill(in.row(Module::kFrequencyRow), 0.001f / 48000.0f, rows.next() % 2 ? 440.0f / 48000.0f : 0.5f, extreme);
    rows.fill(in.row(Module::kLevelRow), -2.0f, 2.0f, extreme);
    rows.fill(in.row(Module::kNoiseAmountRow), 0.0f, 1.0f, extreme);
    if (rows.next() % 4 == 0) blockShape = static_cast<float>(rows.next() % 6) - 1.0f;
    float* shape = in.row(Module::kShapeRow);
    if (rows.next() % 3 == 0)
      rows.fill(shape, -1.0f, 4.5f, extreme);
    else
      std::fill(shape, shape + kN, blockShape);
  }
  void copySettings(const Module&, Module&) {}
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.lfo(voices, in, out, 0);
  }
  float blockShape = 0.0f;
};

struct SequencerCase
{
  using Module = orvat::OrvatSequencer;
  static constexpr bool kWritesModule = true;
  struct Steps
  {
    std::array<float, 16> values{}, changes{}, pulses{}, accents{}, ties{};
  };
  void setUp(Module& m, int voice, testsupport::RandomRows&)
  {
    m.clear();
    auto& s = m.stepSequencer.sequence;
    const Steps& d = steps[static_cast<std::size_t>(voice)];
    voiceOf[&m] = voice;
    s.values = d.values.data();
    s.pulses = d.pulses.data();
    s.accents = d.accents.data();
    s.ties = d.ties.data();
  }
  // Each voice its own steps, modes, clocks and delays (the same or not
  // across lanes), restart requests now and then.
  void fill(Module::Inputs& in, testsupport::RandomRows& rows, bool extreme, Module& m)
  {
    auto& stepper = m.stepSequencer;
    auto& s = stepper.sequence;
    Steps& d = steps[static_cast<std::size_t>(voiceOf.at(&m))];
    if (rows.next() % 8 == 0)
    {
      float row[kN];
      rows.fill(row, -1.0f, 1.0f, extreme);
      for (std::size_t i = 0; i < 16; ++i)
      {
        d.values[i] = row[i];
        d.changes[i] = row[16 + i] * 0.1f;
        d.pulses[i] = rows.next() % 4 ? 1.0f : 0.0f;
        d.accents[i] = rows.next() % 3 ? 0.0f : 1.0f;
        d.ties[i] = rows.next() % 4 ? 0.0f : 1.0f;
      }
    }
    s.valueChanges = rows.next() % 2 ? d.changes.data() : nullptr;
    m.hostSync = rows.next() % 4 == 0;
    stepper.loopOn = rows.next() % 5 != 0;
    stepper.triggerMode = static_cast<int>(rows.next() % 3);
    if (rows.next() % 10 == 0) stepper.loop.restartNow = 1.0f;
    if (rows.next() % 10 == 0) stepper.loop.restartAtNextStep = 1.0f;
    if (rows.next() % 20 == 0) stepper.loop.restartOnPlay = 1.0f;
    s.pulseWidth = static_cast<float>(rows.next() % 100) / 100.0f;
    s.noGlide = rows.next() % 2 == 0;
    s.glideRate = 1.0f + static_cast<float>(rows.next() % 50);
    const float delays[] = {0.0f, 0.0f, 1.0f, 2.5f, 5.0f};
    s.valueDelay = delays[rows.next() % 5];
    s.pulseDelay = rows.next() % 2 ? s.valueDelay : delays[rows.next() % 5];
    s.accentBase = 1.5f;
    s.accentStep = 0.25f;
    m.tieSlideSamples = static_cast<float>(rows.next() % 3000);
    rows.fill(in.row(Module::kRateRow), 0.0f, 0.002f, extreme);
    rows.fill(in.row(Module::kStepsRow), 0.0f, 16.0f, extreme);
    rows.fill(in.row(Module::kOffsetRow), -4.0f, 4.0f, extreme);
    rows.fill(in.row(Module::kHostPhaseRow), 0.0f, 1.0f, extreme);
    rows.fill(in.row(Module::kTriggerRow), -1.0f, 1.0f, extreme);
  }
  void copySettings(const Module& from, Module& to)
  {
    to.hostSync = from.hostSync;
    to.tieSlideSamples = from.tieSlideSamples;
    to.stepSequencer.loopOn = from.stepSequencer.loopOn;
    to.stepSequencer.triggerMode = from.stepSequencer.triggerMode;
    to.stepSequencer.loop.restartNow = from.stepSequencer.loop.restartNow;
    to.stepSequencer.loop.restartAtNextStep = from.stepSequencer.loop.restartAtNextStep;
    to.stepSequencer.loop.restartOnPlay = from.stepSequencer.loop.restartOnPlay;
    const auto& a = from.stepSequencer.sequence;
    auto& b = to.stepSequencer.sequence;
    b.valueChanges = a.valueChanges;
    b.pulseWidth = a.pulseWidth;
    b.noGlide = a.noGlide;
    b.glideRate = a.glideRate;
    b.valueDelay = a.valueDelay;
    b.pulseDelay = a.pulseDelay;
    b.accentBase = a.accentBase;
    b.accentStep = a.accentStep;
  }
  void call(VoiceLanes& lanes, Module* const* voices, const Module::Inputs* const* in, Module::Outputs* const* out)
  {
    lanes.sequencer(voices, in, out, 0);
  }
  std::array<Steps, kLanes> steps{};
  std::map<const Module*, int> voiceOf;
};

class VoiceLanesTest : public ::testing::TestWithParam<VoiceLanes::InstructionSet>
{};

TEST_P(VoiceLanesTest, EveryModuleGivesThePerVoiceBits)
{
  const std::unique_ptr<VoiceLanes> lanes = VoiceLanes::make(GetParam());
  ASSERT_EQ(lanes->instructionSet(), GetParam());
  FilterCase filter;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatFilter>(*lanes, filter, 600, 11)) << "filter";
  GateCase gate;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatGate>(*lanes, gate, 600, 12)) << "gate";
  EnvelopeCase envelope;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatEnvelope>(*lanes, envelope, 1500, 14)) << "envelope";
  EnvelopeCase secondEnvelope;
  secondEnvelope.second = true;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatEnvelope>(*lanes, secondEnvelope, 1500, 18)) << "second envelope";
  auto sequencer = std::make_unique<SequencerCase>();
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatSequencer>(*lanes, *sequencer, 1500, 17)) << "sequencer";
  LFOCase lfo;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatLFO>(*lanes, lfo, 600, 16)) << "LFO";
  DelayCase delay;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatDelay>(*lanes, delay, 400, 15)) << "delay";
  OscillatorCase oscillator;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatOscillator>(*lanes, oscillator, 400, 13)) << "oscillator";
  OscillatorCase brightOscillator;
  brightOscillator.bright = true;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatOscillator>(*lanes, brightOscillator, 200, 19)) << "bright oscillator";
  OscillatorCase heldOscillator;
  heldOscillator.held = true;
  EXPECT_TRUE(matchesPerVoice<orvat::OrvatOscillator>(*lanes, heldOscillator, 600, 20)) << "held oscillator";
}

namespace
{
// One voice's gate, delay and filter with their rows, run one after the
// other as the voice chains them, or in the lanes' single loop.
struct ChainVoice
{
  orvat::OrvatGate gate;
  orvat::OrvatDelay delay;
  orvat::OrvatFilter filter;
  orvat::OrvatGate::Inputs gateIn;
  orvat::OrvatDelay::Inputs delayIn;
  orvat::OrvatFilter::Inputs filterIn;
  bl::DSPVector gateOut, delayOut, filterOut;

  void runAlone(const float* wet, const float* dry)
  {
    gateOut = gate(gateIn);
    std::copy(gateOut.data(), gateOut.data() + kN, delayIn.row(orvat::OrvatDelay::kAudioRow));
    delayOut = delay(delayIn);
    float* audio = filterIn.row(orvat::OrvatFilter::kAudioRow);
    for (std::size_t k = 0; k < kN; ++k) audio[k] = delayOut[k] * wet[k] + dry[k] * gateOut[k];
    filterOut = filter(filterIn);
  }
};

// A voice's delay frequency in the stretches where every voice keeps its
// length: a block long and more.
float constantFrequency(int voice)
{
  return 25.0f + 90.0f * static_cast<float>(voice);
}

// The chain in one loop against each voice's three modules one after the
// other: random and extreme rows, constant rows, delays shorter and longer
// than a block, rings written and read round their ends, every gate mode set
// before each block, lanes asleep. Each
// block a voice runs in the lanes or in the loop on its own modules (taken
// back from the lanes, and given to them again after). In the first blocks
// every gate is silent and the delay's output is not passed on (wet 0), so
// that whole blocks rest; then only some voices are silent, so that some
// lanes rest; then everything sounds.
::testing::AssertionResult chainMatchesPerVoice(VoiceLanes& lanes, std::size_t blocks, std::uint32_t seed)
{
  bl::DenormalGuard guard;
  testsupport::RandomRows rows(seed);
  std::vector<std::unique_ptr<ChainVoice>> reference, run;
  for (int v = 0; v < kLanes; ++v)
    for (auto* voices : {&reference, &run})
    {
      voices->push_back(std::make_unique<ChainVoice>());
      ChainVoice& c = *voices->back();
      const float rate = v % 2 ? 48000.0f : 44100.0f;
      c.gate.setSampleRate(rate);
      c.delay.setSampleRate(rate);
      leaveOldSamples(c.delay, v);
      // The lanes' reads come round their rings' ends in the first stretch
      // of constant lengths (blocks 50 to 74), after 44 to 58 blocks run.
      const auto constantLength = static_cast<std::uint64_t>(rate / constantFrequency(v));
      c.delay.skip(static_cast<std::uint64_t>(c.delay.mask) + 1 -
                   ((44 + 2 * static_cast<std::uint64_t>(v)) * kN - constantLength));
      c.delay.ditherSeed = static_cast<std::uint32_t>(v * 104729);
    }
  SteadyRows<orvat::OrvatGate::kInputRows> steadyGate;
  SteadyRows<orvat::OrvatDelay::kInputRows> steadyDelay;
  SteadyRows<orvat::OrvatFilter::kInputRows> steadyFilter;
  float wet[kN], dry[kN];
  for (std::size_t b = 0; b < blocks; ++b)
  {
    const bool extreme = rows.next() % 4 == 0;
    const bool allSilent = b < 4;
    const bool someSilent = b < blocks / 3;
    if (someSilent)
      std::fill(wet, wet + kN, 0.0f);
    else
      rows.fill(wet, 0.0f, 1.0f, extreme);
    rows.fill(dry, 0.0f, 1.0f, extreme);
    std::array<ChainVoice*, kLanes> inLanes{}, alone{};
    for (int v = 0; v < kLanes; ++v)
    {
      if (!allSilent && rows.next() % 5 == 0) continue;
      ChainVoice& a = *reference[static_cast<std::size_t>(v)];
      ChainVoice& l = *run[static_cast<std::size_t>(v)];
      a.gate.setFilterMode(static_cast<orvat::GateFilterMode>(rows.next() % (extreme ? 5 : 3)));
      a.gate.setDecay(rows.uniform(0.0f, 2.0f));
      lanes.putBack(l.gate);
      l.gate.setFilterMode(a.gate.filterMode);
      l.gate.setDecay(a.gate.decay);
      auto& g = a.gateIn;
      rows.fill(g.row(orvat::OrvatGate::kAudioRow), -1.0f, 1.0f, extreme);
      if (allSilent || (someSilent && v % 3 == 0))
        std::fill(g.row(orvat::OrvatGate::kAudioRow), g.row(orvat::OrvatGate::kAudioRow) + kN, 0.0f);
      rows.fill(g.row(orvat::OrvatGate::kControl1Row), 0.0f, 8.0f, extreme);
      rows.fill(g.row(orvat::OrvatGate::kControl2Row), 0.0f, 1.0f, extreme);
      rows.fill(g.row(orvat::OrvatGate::kResonanceRow), 0.0f, 1.0f, extreme);
      auto& d = a.delayIn;
      rows.fill(d.row(orvat::OrvatDelay::kFrequencyRow), 0.859375f, rows.next() % 2 ? 20.0f : 3520.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kFeedbackRow), 0.0f, 1.05f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kDriveRow), 0.0f, 1.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kPeakFrequencyRow), 100.0f, 10000.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kPeakAmountRow), -6.0f, 6.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kInputGainRow), 0.0f, 1.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kFrequencyModRow), -12.0f, 12.0f, extreme);
      rows.fill(d.row(orvat::OrvatDelay::kPeakModRow), -16.0f, 16.0f, extreme);
      // Stretches of blocks in which every voice keeps its length, so that
      // the lanes work it out once and read each ring as a row.
      if (b / 25 % 3 == 2)
      {
        float* frequency = d.row(orvat::OrvatDelay::kFrequencyRow);
        std::fill(frequency, frequency + kN, constantFrequency(v));
        float* mod = d.row(orvat::OrvatDelay::kFrequencyModRow);
        std::fill(mod, mod + kN, 0.0f);
      }
      auto& f = a.filterIn;
      rows.fill(f.row(orvat::OrvatFilter::kCutoffRow), 0.0f, 0.5f, extreme);
      rows.fill(f.row(orvat::OrvatFilter::kResonanceRow), 0.0f, 1.2f, extreme);
      rows.fill(f.row(orvat::OrvatFilter::kMixRow), -1.0f, 1.0f, extreme);
      steadyGate.apply(g, v, rows);
      if (b / 25 % 3 != 2) steadyDelay.apply(d, v, rows);
      steadyFilter.apply(f, v, rows);
      l.gateIn = a.gateIn;
      l.delayIn = a.delayIn;
      l.filterIn = a.filterIn;
      // The audio rows the chain must not read.
      rows.fill(l.delayIn.row(orvat::OrvatDelay::kAudioRow), -1.0f, 1.0f, true);
      rows.fill(l.filterIn.row(orvat::OrvatFilter::kAudioRow), -1.0f, 1.0f, true);
      a.runAlone(wet, dry);
      (rows.next() % 3 == 0 ? alone : inLanes)[static_cast<std::size_t>(v)] = &l;
    }
    std::array<orvat::OrvatGate*, kLanes> gates{};
    std::array<const orvat::OrvatGate::Inputs*, kLanes> gateIn{};
    std::array<bl::DSPVector*, kLanes> gateOut{};
    std::array<orvat::OrvatDelay*, kLanes> delays{};
    std::array<const orvat::OrvatDelay::Inputs*, kLanes> delayIn{};
    std::array<bl::DSPVector*, kLanes> delayOut{};
    std::array<orvat::OrvatFilter*, kLanes> filters{};
    std::array<const orvat::OrvatFilter::Inputs*, kLanes> filterIn{};
    std::array<bl::DSPVector*, kLanes> filterOut{};
    for (std::size_t v = 0; v < kLanes; ++v)
    {
      if (ChainVoice* c = alone[v])
        lanes.gateDelayFilterAlone({c->gate, c->gateIn, c->gateOut.data(), c->delay, c->delayIn, c->delayOut.data(),
                                    c->filter, c->filterIn, c->filterOut.data(), wet, dry});
      ChainVoice* c = inLanes[v];
      if (!c) continue;
      gates[v] = &c->gate;
      gateIn[v] = &c->gateIn;
      gateOut[v] = &c->gateOut;
      delays[v] = &c->delay;
      delayIn[v] = &c->delayIn;
      delayOut[v] = &c->delayOut;
      filters[v] = &c->filter;
      filterIn[v] = &c->filterIn;
      filterOut[v] = &c->filterOut;
    }
    lanes.gateDelayFilter({gates.data(), gateIn.data(), gateOut.data(), delays.data(), delayIn.data(), delayOut.data(),
                           filters.data(), filterIn.data(), filterOut.data(), wet, dry},
                          {0, 0, 0});
    for (std::size_t v = 0; v < kLanes; ++v)
    {
      const ChainVoice* c = inLanes[v] ? inLanes[v] : alone[v];
      if (!c) continue;
      const ChainVoice& a = *reference[v];
      const char* module = !sameBits(a.gateOut.data(), c->gateOut.data(), kN)       ? "gate"
                           : !sameBits(a.delayOut.data(), c->delayOut.data(), kN)   ? "delay"
                           : !sameBits(a.filterOut.data(), c->filterOut.data(), kN) ? "filter"
                                                                                    : nullptr;
      if (!module) continue;
      // The lanes let go of the modules before they are destroyed.
      lanes.putBackAll();
      return ::testing::AssertionFailure()
             << module << ", block " << b << " voice " << v << (inLanes[v] ? " in the lanes" : " on its own")
             << (extreme ? " (extreme rows)" : "");
    }
  }
  lanes.putBackAll();
  for (std::size_t v = 0; v < kLanes; ++v)
  {
    ChainVoice& a = *reference[v];
    ChainVoice& l = *run[v];
    if (!sameState(a.gate, l.gate) || !sameState(a.delay, l.delay) || !sameState(a.filter, l.filter))
      return ::testing::AssertionFailure() << "state put back, voice " << v;
  }
  return ::testing::AssertionSuccess();
}
}  // namespace

TEST_P(VoiceLanesTest, TheChainInOneLoopGivesThePerVoiceBits)
{
  for (const std::uint32_t seed : {21u, 22u})
    EXPECT_TRUE(chainMatchesPerVoice(*VoiceLanes::make(GetParam()), 450, seed)) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(VoiceDSP, VoiceLanesTest, ::testing::ValuesIn(instructionSets()),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
}  // namespace
