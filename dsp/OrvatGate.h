#pragma once

#include <cstddef>
#include <cstdint>

#include "BLDSPFilters.h"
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

// A low-pass gate: a vactrol whose conductance opens and closes a small RC
// circuit, so that one control sets loudness and brightness together, with
// the vactrol's lag.
//
// Threads: setSampleRate runs on the main thread at activation; everything
// else, and every member afterwards, belongs to the audio thread. The voice
// sets the mode and the decay before each block.
class OrvatGate
{
 public:
  enum InputRow : std::size_t
  {
    kAudioRow,      // audio in
    kControlRow1,   // the two controls are added (halved in gain mode) and
    kControlRow2,   // limited to [0, 2]
    kResonanceRow,  // 0..1; acts in lopass mode only
    kInputRows
  };
  using Inputs = bl::SignalBlockArrayBase<float, kInputRows>;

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

  // The arm resistance (Ω) at which the circuit is fully open: its natural
  // frequency (lopass) or lower pole (both) lies at 52 kHz; 1449 Ω in gain mode.
  float openResistance() const;

  // The conductance the vactrol is driven to for the control x, which the
  // call operator has limited to [0, 2].
  float targetConductance(float x) const;

  bl::DSPVector operator()(const Inputs& in);

  float decay{1.0f};
  GateFilterMode filterMode{GateFilterMode::gain};
  bl::VactrolGR vactrol;
  bl::BuchlaLPGFilter<float> filter;
  // The vactrol's output at the last sample.
  float lastConductance{0.0f};
};
}  // namespace orvat
