/*
 * Sets up the gate's filter and vactrol and works out the filter's open resistance for each mode.
 * setSampleRate first writes gain-mode part values, then reapplies the stored mode and decay, so
 * both settings survive a rate change. clear resets the running state and keeps those settings.
 */
#include "OrvatGate.h"

#include <cmath>

namespace orvat
{
namespace
{
constexpr float kC1 = 1.0e-9f;
constexpr float kC2 = 220.0e-12f;
constexpr float kResonanceC3 = 4.7e-9f;
constexpr float kFilterLoad = 5.0e6f;
constexpr float kGainOpenResistance = 1449.0f;
constexpr double kOpenFrequency = 52000.0;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

// Gain mode ignores the capacitors; the other modes divide by c1 · (c2 + c3), which must be above
// 0.
float gateOpenResistance(GateFilterMode mode, float c1f, float c2, float c3)
{
  const double c1 = c1f;
  const double c23 = static_cast<double>(c2) + c3;
  switch (mode)
  {
    case GateFilterMode::gain: return kGainOpenResistance;
    // Puts the geometric mean of the two pole frequencies at kOpenFrequency: 1 nF and 4.92 nF give
    // about 1380 Ω.
    case GateFilterMode::lopass: return static_cast<float>(1.0 / (kTwoPi * kOpenFrequency * std::sqrt(c1 * c23)));
    default:
    {
      // The lower of the two poles of the unloaded two-section RC ladder.
      const double s = 2.0 * c1 + c23;
      const double p = c1 * c23;
      // 1 nF and 220 pF give about 1446 Ω.
      return static_cast<float>((s - std::sqrt(s * s - 4.0 * p)) / (2.0 * p * kTwoPi * kOpenFrequency));
    }
  }
}

template <typename T>
void OrvatGateT<T>::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  filter.clear();
  filter.halfStep = 0.5f / sr;
  filter.c1 = kC1;
  filter.c2 = kC2;
  filter.c3 = 0.0f;
  filter.loadResistance = gate::kGainLoad;
  filter.resonant = false;
  // An unlisted stored mode leaves the filter values above standing.
  setFilterMode(filterMode);
  vactrol.inputCeiling = 1.0f;
  vactrol.decayOffset = 0.02f;
  vactrol.sampleInterval = 1.0f / sr;
  setDecay(decay);
  vactrol.setAttackFloorHz(800.0f);
}

template <typename T>
void OrvatGateT<T>::setFilterMode(GateFilterMode mode)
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
      // Every listed mode writes all three values, so no resonance lingers after leaving lopass.
      filter.c3 = (mode == GateFilterMode::lopass) ? kResonanceC3 : 0.0f;
      filter.loadResistance = gainMode ? gate::kGainLoad : kFilterLoad;
      filter.resonant = (mode == GateFilterMode::lopass);
      break;
    default: break;
  }
}

template <typename T>
void OrvatGateT<T>::setDecay(float d)
{
  decay = d;
  vactrol.setDecay(d);
}

template <typename T>
void OrvatGateT<T>::clear()
{
  filter.clear();
  vactrol.clear();
  lastConductance = 0.0f;
}

template class OrvatGateT<float>;
}  // namespace orvat
