#include "OrvatGate.h"

#include <cmath>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
using bl::DSPVector;
using bl::kFramesPerVector;

constexpr float kC1 = 1.0e-9f;
constexpr float kC2 = 220.0e-12f;
constexpr float kResonanceC3 = 4.7e-9f;
constexpr float kGainLoad = 5000.0f;
constexpr float kFilterLoad = 5.0e6f;
// Gain mode: the fixed open arm resistance, and both arms in series.
constexpr float kGainOpenResistance = 1449.0f;
constexpr float kGainArms = 2898.0f;
constexpr double kOpenFrequency = 52000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kMaxArmResistance = 1.0e9f;
constexpr float kArmNonlinearity = 0.0288f;
// Audio beyond ±1e6 (120 dB above full scale) is limited, so that the
// circuit's states stay finite whatever arrives.
constexpr float kAudioLimit = 1.0e6f;
}  // namespace

void OrvatGate::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  filter.clear();
  filter.halfStep = 0.5f / sr;
  filter.c1 = kC1;
  filter.c2 = kC2;
  filter.c3 = 0.0f;
  filter.loadResistance = kGainLoad;
  filter.resonant = false;
  setFilterMode(filterMode);
  vactrol.inputCeiling = 1.0f;
  vactrol.decayOffset = 0.02f;
  vactrol.sampleInterval = 1.0f / sr;
  setDecay(decay);
  vactrol.setAttackFloorHz(800.0f);
}

void OrvatGate::setFilterMode(GateFilterMode mode)
{
  filterMode = mode;
  const bool gainMode = (mode == GateFilterMode::gain);
  vactrol.linearRate = gainMode ? 0.4f : 4.0f;
  vactrol.quadraticRate = gainMode ? 400.0f : 4000.0f;
  switch (mode)
  {
    case GateFilterMode::gain:
    case GateFilterMode::lopass:
    case GateFilterMode::both:
      filter.c3 = (mode == GateFilterMode::lopass) ? kResonanceC3 : 0.0f;
      filter.loadResistance = gainMode ? kGainLoad : kFilterLoad;
      filter.resonant = (mode == GateFilterMode::lopass);
      break;
    default: break;
  }
}

void OrvatGate::setDecay(float d)
{
  decay = d;
  vactrol.setDecay(d);
}

void OrvatGate::clear()
{
  filter.clear();
  vactrol.clear();
  lastConductance = 0.0f;
}

float OrvatGate::openResistance() const
{
  const double c1 = filter.c1;
  const double c23 = static_cast<double>(filter.c2) + filter.c3;
  switch (filterMode)
  {
    case GateFilterMode::gain: return kGainOpenResistance;
    case GateFilterMode::lopass: return static_cast<float>(1.0 / (kTwoPi * kOpenFrequency * std::sqrt(c1 * c23)));
    default:
    {
      // The lower of the two poles of the unloaded two-section RC ladder.
      const double s = 2.0 * c1 + c23;
      const double p = c1 * c23;
      return static_cast<float>((s - std::sqrt(s * s - 4.0 * p)) / (2.0 * p * kTwoPi * kOpenFrequency));
    }
  }
}

float OrvatGate::targetConductance(float x) const
{
  if (filterMode == GateFilterMode::gain)
  {
    // With both arms at 1449 / g in series, the divider into the load then
    // passes exactly t.
    const float r = filter.loadResistance;
    const float t = x * r / (kGainArms + r);
    return t >= 1.0f ? 1.0f : kGainArms * t / (r * (1.0f - t));
  }
  const float x20 = 20.0f * x;
  return (x20 * x20 * x20 * x20 + 2000.0f * x) / 52000.0f;
}

DSPVector OrvatGate::operator()(const Inputs& in)
{
  const bool gainMode = (filterMode == GateFilterMode::gain);
  const float controlScale = gainMode ? 0.5f : 1.0f;
  const float openR = openResistance();
  const float load = filter.loadResistance;
  const float fixedGain = (kGainArms + load) / load;

  const float* audioRow = in.row(kAudioRow);
  const float* control1 = in.row(kControlRow1);
  const float* control2 = in.row(kControlRow2);
  const float* resonanceRow = in.row(kResonanceRow);
  DSPVector audio, target, resonance;
  bool silent = true;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float x = bl::clampOrZero((control1[i] + control2[i]) * controlScale, 0.0f, 2.0f);
    target[i] = targetConductance(x);
    resonance[i] = 0.45f + bl::clampOrZero(resonanceRow[i], 0.0f, 1.0f) * (0.85f - 0.45f);
    audio[i] = bl::clampOrZero(audioRow[i], -kAudioLimit, kAudioLimit);
    silent &= (audio[i] == 0.0f);
  }

  const DSPVector conductance = vactrol(target);
  lastConductance = conductance[kFramesPerVector - 1];

  // A silent input into a circuit at rest leaves it at rest and gives silence.
  const bool atRest = filter.inputState == 0.0f && filter.outputState == 0.0f && filter.lastInput == 0.0f &&
                      filter.lastMid == 0.0f && filter.lastOutput == 0.0f;
  DSPVector out;
  if (silent && atRest) return out;

  DSPVector arm, gain;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const float g = conductance[i] > 0.0f ? conductance[i] : 0.0f;
    arm[i] = bl::clampOrLow(openR / (g > 1.0e-9f ? g : 1.0e-9f), openR, kMaxArmResistance);
    // Smoothstep of g / kV2GOn in lopass and both modes.
    const float u = bl::clampOrLow(g / kV2GOn, 0.0f, 1.0f);
    gain[i] = gainMode ? fixedGain : (3.0f - 2.0f * u) * u * u;
  }
  filter.process(audio.data(), arm.data(), resonance.data(), kArmNonlinearity, out.data(), kFramesPerVector);
  for (std::size_t i = 0; i < kFramesPerVector; ++i) out[i] *= gain[i];
  return out;
}
}  // namespace orvat
