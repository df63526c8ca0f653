#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPVectors.h"
#include "BLVactrolGR.h"

namespace orvat
{
// The circuits of the low-pass gate, the items of "gate/mode".
enum class GateFilterMode : std::int32_t
{
  gain = 0,
  lopass = 1,
  both = 2
};

// The conductance (S) at which the output gain of the lopass and both modes
// reaches 1.
constexpr float kV2GOn = 7.6972309e-4f;

// The arm resistance (Ω) at which the circuit of a mode is fully open, for its
// capacitors (F): its natural frequency (lopass) or lower pole (both, and any
// other value) lies at 52 kHz; 1449 Ω in gain mode.
float gateOpenResistance(GateFilterMode mode, float c1, float c2, float c3);

// Whether a mode, or each lane's mode, is the given one.
inline bool modeIs(GateFilterMode mode, GateFilterMode m)
{
  return mode == m;
}
template <typename Modes>
auto modeIs(const Modes& modes, GateFilterMode m)
{
  return modes == static_cast<std::int32_t>(m);
}

// A low-pass gate: a vactrol whose conductance opens and closes a small RC
// circuit, so that one control sets loudness and brightness together, with
// the vactrol's lag. T is float for one voice (OrvatGate) or bl::Lanes for
// every voice at once, each lane with its own mode. The voice sets the mode and
// the decay before each block.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
template <typename T>
class OrvatGateT
{
 public:
  enum InputRow : std::size_t
  {
    kAudioRow,      // audio in
    kControl1Row,   // the two controls are added (halved in gain mode) and
    kControl2Row,   // limited to [0, 2]
    kResonanceRow,  // 0..1; acts in lopass mode only
    kInputRows
  };
  enum OutputRow : std::size_t
  {
    kAudioOut,
    kOutputRows
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;
  // The mode of one voice, or one mode per lane.
  using Mode = std::conditional_t<std::is_same_v<T, float>, GateFilterMode, bl::IntOf<T>>;

  // Circuit constants and vactrol timing for the rate and the current mode and
  // decay; the circuit's states are reset, the vactrol's state is kept.
  void setSampleRate(float sr);

  // Stores the mode and sets the vactrol's rates (slower in gain mode) and,
  // for the three known modes, the circuit.
  void setFilterMode(GateFilterMode mode);

  // Stores the decay and passes it to the vactrol (larger is slower).
  void setDecay(float d);

  // Circuit and vactrol states to 0.
  void clear();

  // The arm resistance (Ω) at which the circuit is fully open.
  T openResistance() const;

  // The conductance the vactrol is driven to for the control x, which the
  // call operator has limited to [0, 2].
  T targetConductance(T x) const;

  Outputs operator()(const Inputs& in);

  template <typename Other, typename F>
  void zip(OrvatGateT<Other>& other, F&& f)
  {
    f(decay, other.decay);
    f(filterMode, other.filterMode);
    f(vactrol, other.vactrol);
    f(filter, other.filter);
    f(lastConductance, other.lastConductance);
  }

  T decay{1.0f};
  Mode filterMode{0};
  bl::VactrolGRT<T> vactrol;
  bl::BuchlaLPGFilter<T> filter;
  // The vactrol's output at the last sample.
  T lastConductance{0.0f};
};

using OrvatGate = OrvatGateT<float>;
extern template class OrvatGateT<float>;

namespace gate
{
constexpr float kGainLoad = 5000.0f;
// Gain mode: both arms in series at their fixed open resistance.
constexpr float kGainArms = 2898.0f;
constexpr float kMaxArmResistance = 1.0e9f;
constexpr float kArmNonlinearity = 0.0288f;
// Audio beyond ±1e6 (120 dB above full scale) is limited, so that the
// circuit's states stay finite whatever arrives.
constexpr float kAudioLimit = 1.0e6f;
}  // namespace gate

template <typename T>
T OrvatGateT<T>::openResistance() const
{
  if constexpr (std::is_same_v<T, float>)
  {
    return gateOpenResistance(filterMode, filter.c1, filter.c2, filter.c3);
  }
  else
  {
    T r;
    for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
      r.set(v, gateOpenResistance(static_cast<GateFilterMode>(filterMode.get(v)), filter.c1.get(v), filter.c2.get(v),
                                  filter.c3.get(v)));
    return r;
  }
}

template <typename T>
T OrvatGateT<T>::targetConductance(T x) const
{
  // Gain mode: with both arms at 1449 / g in series, the divider into the
  // load then passes exactly t.
  const T r = filter.loadResistance;
  const T t = x * r / (gate::kGainArms + r);
  const T gainConductance = bl::select(t >= 1.0f, T(1.0f), gate::kGainArms * t / (r * (1.0f - t)));
  const T x20 = 20.0f * x;
  const T filterConductance = (x20 * x20 * x20 * x20 + 2000.0f * x) / 52000.0f;
  return bl::select(modeIs(filterMode, GateFilterMode::gain), gainConductance, filterConductance);
}

template <typename T>
typename OrvatGateT<T>::Outputs OrvatGateT<T>::operator()(const Inputs& in)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  const bl::MaskOf<T> gainMode = modeIs(filterMode, GateFilterMode::gain);
  const T controlScale = bl::select(gainMode, T(0.5f), T(1.0f));
  const T openR = openResistance();
  const T load = filter.loadResistance;
  const T fixedGain = (gate::kGainArms + load) / load;

  const T* audioRow = in.row(kAudioRow);
  const T* control1 = in.row(kControl1Row);
  const T* control2 = in.row(kControl2Row);
  const T* resonanceRow = in.row(kResonanceRow);
  bl::ScratchRow<T> audio, resonance;
  bl::SignalBlockArrayBase<T, 1> target(bl::kUnfilled);
  bl::MaskOf<T> silent = true;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const T x = bl::clampOrZero((control1[i] + control2[i]) * controlScale, 0.0f, 2.0f);
    target[i] = targetConductance(x);
    resonance[i] = 0.45f + bl::clampOrZero(resonanceRow[i], 0.0f, 1.0f) * (0.85f - 0.45f);
    audio[i] = bl::clampOrZero(audioRow[i], -gate::kAudioLimit, gate::kAudioLimit);
    silent = silent & (audio[i] == 0.0f);
  }

  const bl::SignalBlockArrayBase<T, 1> conductance = vactrol(target);
  lastConductance = conductance[kN - 1];

  // A silent input into a circuit at rest leaves it at rest and gives silence.
  const bl::MaskOf<T> atRest = silent & (filter.inputState == 0.0f) & (filter.outputState == 0.0f) &
                               (filter.lastInput == 0.0f) & (filter.lastMid == 0.0f) & (filter.lastOutput == 0.0f);
  Outputs out(bl::kUnfilled);
  if (bl::allOf(atRest))
  {
    out.fill(T(0.0f));
    return out;
  }

  bl::ScratchRow<T> arm, gain;
  for (std::size_t i = 0; i < kN; ++i)
  {
    const T g = bl::maxOf(conductance[i], T(0.0f));
    arm[i] = bl::clampOrLow(openR / bl::maxOf(g, T(1.0e-9f)), openR, T(gate::kMaxArmResistance));
    // Smoothstep of g / kV2GOn in lopass and both modes.
    const T u = bl::clampOrLow(g / kV2GOn, 0.0f, 1.0f);
    gain[i] = bl::select(gainMode, fixedGain, (3.0f - 2.0f * u) * u * u);
  }
  bl::BuchlaLPGFilter<T> before = filter;
  T* outRow = out.row(kAudioOut);
  filter.process(audio.data(), arm.data(), resonance.data(), T(gate::kArmNonlinearity), outRow, kN);
  for (std::size_t i = 0; i < kN; ++i) outRow[i] = bl::select(atRest, T(0.0f), outRow[i] * gain[i]);
  if (bl::anyOf(atRest)) filter.zip(before, [&](auto& now, auto& kept) { now = bl::select(atRest, kept, now); });
  return out;
}
}  // namespace orvat
