#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "BLVactrolGR.h"
#include "OrvatModuleMembers.h"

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

  Outputs operator()(const Inputs& in) { return operator()(in, bl::ConstantRows::of(in, kControlRows)); }
  // The same, with the control and resonance rows that are constant.
  Outputs operator()(const Inputs& in, bl::ConstantRows constant);

  // The rows whose constancy the parts use.
  static constexpr std::uint32_t kControlRows = 1u << kControl1Row | 1u << kControl2Row | 1u << kResonanceRow;

  // A block taken apart, so that the voice lanes can run the circuit sample
  // by sample together with other modules: the controls and the vactrol for
  // every sample, then step for samples 0 to 63 in turn on a copy of the
  // circuit (a local of the loop, so that it stays in registers), then
  // finish. The parts give the bits of the call operator.
  class Pass
  {
   public:
    using Circuit = bl::BuchlaLPGFilter<T>;
    // constant: the control and resonance rows that are constant.
    Pass(OrvatGateT& gate, const Inputs& in, bl::ConstantRows constant);
    // Every lane silent into a circuit at rest: the block is silence and the
    // circuit stays as it is, so that neither step nor finish is needed.
    bool allAtRest() const { return bl::allOf(atRest); }
    BL_LANE_INLINE T step(std::size_t i, Circuit& circuit) const
    {
      const T y = circuit.process(audio[i], arm[i], resonance[i], T(gate::kArmNonlinearity), constants);
      return bl::select(atRest, T(0.0f), y * gain[i]);
    }
    // The circuit's new states into the gate, lanes at rest left as they were.
    BL_LANE_INLINE void finish(OrvatGateT& gate, Circuit& circuit) const
    {
      if (!bl::anyOf(atRest))
        gate.filter = circuit;
      else
        gate.filter.zip(circuit, [&](auto& kept, auto& now) { kept = bl::select(atRest, kept, now); });
    }

   private:
    bl::MaskOf<T> atRest;
    bl::ScratchRow<T> audio, resonance, arm, gain;
    typename Circuit::Circuit constants;
  };

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members() { return moduleMembers(decay, filterMode, vactrol, filter, lastConductance); }
  template <typename Other, typename F>
  void zip(OrvatGateT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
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
BL_LANE_INLINE T OrvatGateT<T>::targetConductance(T x) const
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
OrvatGateT<T>::Pass::Pass(OrvatGateT& gate, const Inputs& in, bl::ConstantRows constant) : constants(gate.filter)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  const bl::MaskOf<T> gainMode = modeIs(gate.filterMode, GateFilterMode::gain);
  const T controlScale = bl::select(gainMode, T(0.5f), T(1.0f));

  const T* audioRow = in.row(kAudioRow);
  const T* control1 = in.row(kControl1Row);
  const T* control2 = in.row(kControl2Row);
  const T* resonanceRow = in.row(kResonanceRow);
  bl::SignalBlockArrayBase<T, 1> target(bl::kUnfilled);
  const bool controlsConstant = constant.has(kControl1Row) && constant.has(kControl2Row);
  bl::formRowOnce(target.data(), controlsConstant, [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    return gate.targetConductance(bl::clampOrZero((control1[i] + control2[i]) * controlScale, 0.0f, 2.0f));
  });
  bl::formRowOnce(resonance.data(), constant.has(kResonanceRow), [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    return 0.45f + bl::clampOrZero(resonanceRow[i], 0.0f, 1.0f) * (0.85f - 0.45f);
  });
  // Limited audio is finite: it is 0 where its bits but the sign are.
  bl::MaskOf<T> silent;
  if constexpr (std::is_same_v<T, float>)
  {
    // Eight samples at a time in the lane type, whose clampOrZero has the
    // scalar one's bits: the compiler does not vectorise the scalar form.
    using bl::Lanes;
    bl::LaneInts sounding = 0;
    for (std::size_t i = 0; i < kN; i += bl::LaneTraits<Lanes>::kLanes)
    {
      const Lanes x = bl::clampOrZero(Lanes::load(audioRow + i), -gate::kAudioLimit, gate::kAudioLimit);
      x.store(audio.data() + i);
      sounding = sounding | (bl::floatBits(x) & 0x7FFFFFFF);
    }
    silent = !bl::anyOf(sounding != bl::LaneInts(0));
  }
  else
  {
    bl::IntOf<T> sounding = 0;
    for (std::size_t i = 0; i < kN; ++i)
    {
      audio[i] = bl::clampOrZero(audioRow[i], -gate::kAudioLimit, gate::kAudioLimit);
      sounding = sounding | (bl::floatBits(audio[i]) & 0x7FFFFFFF);
    }
    silent = sounding == bl::IntOf<T>(0);
  }

  bl::SignalBlockArrayBase<T, 1> conductance(bl::kUnfilled);
  const bool conductanceConstant = bl::processVactrolBlock(gate.vactrol, target, conductance, controlsConstant);
  gate.lastConductance = conductance[kN - 1];

  // A silent input into a circuit at rest leaves it at rest and gives silence.
  const Circuit& f = gate.filter;
  atRest = silent & (f.inputState == 0.0f) & (f.outputState == 0.0f) & (f.lastInput == 0.0f) & (f.lastMid == 0.0f) &
           (f.lastOutput == 0.0f);
  if (bl::allOf(atRest)) return;

  const T openR = gate.openResistance();
  const T load = gate.filter.loadResistance;
  const T fixedGain = (gate::kGainArms + load) / load;
  const auto conductanceAt = [&](std::size_t i) BL_LANE_INLINE_LAMBDA { return bl::maxOf(conductance[i], T(0.0f)); };
  bl::formRowOnce(arm.data(), conductanceConstant, [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    return bl::clampOrLow(openR / bl::maxOf(conductanceAt(i), T(1.0e-9f)), openR, T(gate::kMaxArmResistance));
  });
  // Smoothstep of g / kV2GOn in lopass and both modes.
  bl::formRowOnce(gain.data(), conductanceConstant, [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    const T u = bl::clampOrLow(conductanceAt(i) / kV2GOn, 0.0f, 1.0f);
    return bl::select(gainMode, fixedGain, (3.0f - 2.0f * u) * u * u);
  });
}

template <typename T>
typename OrvatGateT<T>::Outputs OrvatGateT<T>::operator()(const Inputs& in, bl::ConstantRows constant)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  const Pass pass(*this, in, constant);
  Outputs out(bl::kUnfilled);
  if (pass.allAtRest())
  {
    out.fill(T(0.0f));
    return out;
  }
  typename Pass::Circuit circuit = filter;
  T* outRow = out.row(kAudioOut);
  for (std::size_t i = 0; i < kN; ++i) outRow[i] = pass.step(i, circuit);
  pass.finish(*this, circuit);
  return out;
}

}  // namespace orvat
