#pragma once

// What the voice engine's shortcuts keep of a voice's last vector, and the
// rules by which it goes stale: one record per voice, owned by the engine
// through its voices. How the shortcuts keep the reference's bits:
// docs/voice-fast-path.md. Audio thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BLDSPFilters.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "OrvatGate.h"
#include "OrvatModuleBits.h"
#include "OrvatSequencer.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
using SourceRows = bl::SignalBlockArrayBase<float, kNumPatcherSources>;

// A smoother settled on x (bl::onePoleSettled).
inline bool settledAt(const bl::OnePole<>& smoother, float x)
{
  return bl::onePoleSettled(smoother.a0, smoother.b1, smoother.state, x);
}

// Sources as a shortcut last saw them: whether each was constant, one bit
// per source, and its value.
struct SourcesSeen
{
  static constexpr std::uint32_t kEverySource = (1u << kNumPatcherSources) - 1;

  std::uint32_t constant{0};
  std::array<std::uint32_t, kNumPatcherSources> bits{};

  // Notes the first sample's bits of each source in the mask, and whether
  // the source is constant at them.
  void see(const SourceRows& rows, std::uint32_t mask)
  {
    for (std::uint32_t left = mask & kEverySource; left != 0; left &= left - 1)
    {
      const auto j = static_cast<std::size_t>(std::countr_zero(left));
      const float* source = rows.row(j);
      bits[j] = std::bit_cast<std::uint32_t>(source[0]);
      const std::uint32_t bit = 1u << j;
      constant = bl::constantAt(source, bits[j]) ? constant | bit : constant & ~bit;
    }
  }
  // Whether each source in the mask was constant when seen and is constant
  // at the same bits now.
  bool unchanged(const SourceRows& rows, std::uint32_t mask) const
  {
    if ((constant & mask) != mask) return false;
    for (std::uint32_t left = mask & kEverySource; left != 0; left &= left - 1)
    {
      const auto j = static_cast<std::size_t>(std::countr_zero(left));
      if (!bl::constantAt(rows.row(j), bits[j])) return false;
    }
    return true;
  }
};

// A sequencer's latest run: its state before, its inputs and the step data
// it read. A stopped sequencer changes no state bit; run again from the
// state it left, with the same inputs and step data, it gives the block it
// gave.
struct SequencerRun
{
  OrvatSequencer before;
  OrvatSequencer::Inputs inputs;
  std::array<std::array<float, 16>, 5> stepData{};
  bool changedNothing{false};

  // The step data a sequencer reads through its pointers; null reads as
  // zeros.
  static std::array<const float*, 5> stepDataOf(const OrvatSequencer& sequencer)
  {
    const auto& s = sequencer.stepSequencer.sequence;
    return {s.values, s.valueChanges, s.pulses, s.accents, s.ties};
  }
  bool sameStepData(const OrvatSequencer& sequencer) const
  {
    const std::array<const float*, 5> data = stepDataOf(sequencer);
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i] && std::memcmp(data[i], stepData[i].data(), sizeof(stepData[i])) != 0) return false;
    return true;
  }
  // Keeps what the run about to start reads, unless the run may be skipped:
  // the state, the inputs and the step data all as kept.
  bool keepOrSkip(OrvatSequencer& sequencer, const OrvatSequencer::Inputs& in, bool skipUnchanged)
  {
    if (skipUnchanged && changedNothing && sameModuleBits(sequencer, before) &&
        std::memcmp(&in, &inputs, sizeof(in)) == 0 && sameStepData(sequencer))
      return true;
    before = sequencer;
    inputs = in;
    const std::array<const float*, 5> data = stepDataOf(sequencer);
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i]) std::copy(data[i], data[i] + 16, stepData[i].data());
    return false;
  }
  // After the run: whether it changed no state bit.
  void finish(const OrvatSequencer& sequencer) { changedNothing = sameModuleBits(before, sequencer); }
};

// Per voice: what the shortcuts kept of its last vector, and the rules by
// which it goes stale. skipUnchanged off (the reference), no rule lets a
// stage skip anything.
struct VoiceShortcuts
{
  // Destination rows, one bit each (destinationBit). A row without cords
  // is formed as zeros: unchanged when it is zeros already; noteZeroRow
  // once it is.
  [[gnu::always_inline]] bool zeroRowUnchanged(std::uint64_t bit, bool skipUnchanged) const
  {
    return skipUnchanged && (zeroDestinations & bit) != 0;
  }
  [[gnu::always_inline]] void noteZeroRow(std::uint64_t bit) { zeroDestinations |= bit; }
  // A row with cords has their sum.
  [[gnu::always_inline]] void noteJoinedRow(std::uint64_t bit) { zeroDestinations &= ~bit; }
  // A smoothed row with nothing joined (joined: the sources summed into
  // it) is unchanged while its smoother stays settled at the state the row
  // has throughout: neither the sum nor the smoothing would change a bit.
  // An unchanged row counts as zero for the sum before the smoothing.
  bool smoothedRowUnchanged(std::uint64_t bit, std::uint32_t joined, const bl::OnePole<>& smoother, bool skipUnchanged)
  {
    if (joined != 0 || !skipUnchanged || (settledSmoothed & bit) == 0 || !settledAt(smoother, 0.0f)) return false;
    zeroDestinations |= bit;
    return true;
  }
  // Whether a smoothed row's smoother, given the row, was settled.
  void noteSmoothedRow(std::uint64_t bit, bool settled)
  {
    settledSmoothed = settled ? settledSmoothed | bit : settledSmoothed & ~bit;
  }
  // After the cords of the chain are formed: whether they are settled
  // (every source the chain reads was constant, sourcesConstant, and every
  // smoothed row is settled) and whether they rest (settled, the voice
  // asleep). The smoothed rows have the smoothers' outputs, which the next
  // vector's forming must overwrite unless unchanged; the row that joins the
  // second cutoff into the first is zeros (zeroRow).
  void finishCords(bool sourcesConstant, bool asleep, std::uint64_t smoothed, std::uint64_t zeroRow)
  {
    cordsSettled = sourcesConstant && (settledSmoothed & smoothed) == smoothed;
    cordsResting = cordsSettled && asleep;
    zeroDestinations = (zeroDestinations & ~smoothed) | zeroRow;
  }
  // Whether the chain's rows are kept in this vector: the cords, formed
  // again, would give the bits they have (unchanged, the engine's verdict),
  // and so would every row the chain forms from them and the vector's
  // inputs alone. Kept, the cords are settled still, and rest if the voice
  // is asleep. A voice's vector starts with none kept (beginVector).
  [[gnu::always_inline]] bool keepChainRows(bool unchanged, bool asleep)
  {
    chainRowsKept = unchanged;
    if (unchanged)
      cordsResting = asleep;
    else
      gateControlsFormed = false;
    return unchanged;
  }
  void beginVector() { chainRowsKept = false; }
  // The gate's control rows, formed only while the voice is awake, are kept
  // with the chain's rows once formed from them.
  bool gateControlsKept() const { return chainRowsKept && gateControlsFormed; }
  void noteGateControls() { gateControlsFormed = true; }
  // What the oscillator's stage keeps of its rows for the vectors that keep
  // them: the largest control of the gate, and whether the delay's loop or
  // the filter may ring on their own.
  void noteOscillatorRows(float largestGateControl, bool rings)
  {
    gateControlMax = largestGateControl;
    chainRings = rings;
  }
  // Whether the pans' rows are kept: the chain's rows kept, and the pan
  // smoothers settled at the last placement (then each row is its
  // smoother's state throughout).
  bool pansUnchanged() const { return chainRowsKept && pansSettled; }
  // The four speakers' gains of constant pans, kept with the pans once
  // formed from them: front left, front right, rear left, rear right.
  bool speakerGainsKept() const { return pansUnchanged() && speakerGainsFormed; }
  void noteSpeakerGains(const std::array<float, 4>& gains)
  {
    speakerGains = gains;
    speakerGainsFormed = true;
  }

  // After the chain's placement: whether it rested, the voice asleep, its
  // pans settled and nothing else moving in it (moving: the editor reads it
  // or it fades), the cords resting, the oscillator's vactrols and the
  // delay's length still.
  void finishChain(bool asleep, bool pansSettledNow, bool moving)
  {
    speakerGainsFormed = speakerGainsFormed && pansUnchanged();
    pansSettled = pansSettledNow;
    restedChain = asleep && cordsResting && oscillatorVactrolsStill && delayLengthStill && pansSettled && !moving;
  }

  // The gate's setters derive its settings from its mode and decay alone:
  // once they have run, they run again only when one of the two changes.
  bool gateSettingsUnchanged(GateFilterMode mode, float decay, const OrvatGate& gate, bool skipUnchanged) const
  {
    return skipUnchanged && gateSet && mode == gate.filterMode &&
           std::bit_cast<std::uint32_t>(decay) == std::bit_cast<std::uint32_t>(gate.decay);
  }
  void noteGateSet() { gateSet = true; }

  // An envelope's level row (kSecond: the second's), which its finish forms
  // from its inputs: formed again only once they are.
  template <bool kSecond>
  void noteEnvelopeInputs()
  {
    envelopeLevelsFormed[kSecond] = false;
  }
  // The row to form, or null while it is kept.
  template <bool kSecond>
  float* envelopeLevelsToForm(bool skipUnchanged)
  {
    if (skipUnchanged && envelopeLevelsFormed[kSecond]) return nullptr;
    envelopeLevelsFormed[kSecond] = true;
    return envelopeLevels[kSecond].data();
  }

  // Keeps what the sequencer's run about to start reads, unless the run may
  // be skipped (sequencerUnchanged, its block still in the voice's output).
  void keepSequencerRunOrSkip(OrvatSequencer& sequencer, const OrvatSequencer::Inputs& in, bool skipUnchanged)
  {
    sequencerUnchanged = lastSequencerRun.keepOrSkip(sequencer, in, skipUnchanged);
  }
  // After a run that was not skipped: whether it changed no state bit.
  void finishSequencerRun(const OrvatSequencer& sequencer)
  {
    if (!sequencerUnchanged) lastSequencerRun.finish(sequencer);
  }
  // Whether a stopped sequencer whose block came out unchanged, its inputs
  // formed again from the same values, would give the same inputs: not
  // while it follows the host's clock or its step pitches move. Asked only
  // with the vector's inputs unchanged, which hold the step data it reads:
  // that data is what its last run read.
  bool sequencerInputsUnchanged(const OrvatSequencer& sequencer, bool hostSync, bool stepPitchesChanged) const
  {
    return sequencerUnchanged && !hostSync && !stepPitchesChanged &&
           sequencer.stepSequencer.sequence.valueChanges == nullptr;
  }

  // Whether the delay's length was still (kept its bits) in the last vector
  // the voice slept, and whether the oscillator's last rest left its
  // vactrols' bits.
  bool delayLengthStill{false};
  bool oscillatorVactrolsStill{false};
  // Whether the gate's setters have run (gateSettingsUnchanged).
  bool gateSet{false};
  // Each envelope's level row, and whether it was formed since its inputs
  // were.
  std::array<bl::DSPVector, 2> envelopeLevels;
  std::array<bool, 2> envelopeLevelsFormed{};
  // The sequencer's latest run; whether this vector's run is skipped, its
  // block still in sequencerOut.
  SequencerRun lastSequencerRun;
  bool sequencerUnchanged{false};
  // Bit d is set while destination row d is zeros because nothing
  // is joined to it, so that forming it again costs nothing.
  std::uint64_t zeroDestinations{~std::uint64_t{0}};
  // Bit d is set while smoothed destination row d is constant at its
  // smoother's state, as a settled smoother fed zeros leaves it.
  std::uint64_t settledSmoothed{0};
  // The chain (cords, oscillator, gate, delay and filter rows, placement) of
  // a voice asleep throughout a vector, with every smoother settled and
  // every source joined to the chain constant, left all it has as it
  // was: fed the same again, it gives the same again. cordsResting
  // is the cords' part of that, restedChain the whole; cordsSettled the
  // cords' part asleep or awake.
  bool cordsSettled{false};
  bool cordsResting{false};
  bool restedChain{false};
  // This vector's keepChainRows; whether the gate's control rows were
  // formed since the chain's rows last were; what the oscillator's stage noted of the
  // rows it formed last (noteOscillatorRows); whether the pan smoothers
  // were settled at the last placement, and the speakers' gains formed
  // from them.
  bool chainRowsKept{false};
  bool gateControlsFormed{false};
  float gateControlMax{0.0f};
  bool chainRings{false};
  bool pansSettled{false};
  std::array<float, 4> speakerGains{};
  bool speakerGainsFormed{false};
  // Asleep with nothing in it moving: in the last vector its sources kept
  // their inputs and gave what they gave before (the LFO unheard, the
  // envelopes idle, the sequencer stopped) and its chain rested. While
  // nothing it reads moves, a vector would change none of its bits.
  bool dormant{false};
  // Those joined to the chain, as its cords were last formed.
  SourcesSeen chainSourcesSeen;
  // Those joined to the sequencer's, the LFO's and each envelope's
  // destinations (the envelopes' velocity is the gate source) as the
  // stage's inputs were last formed.
  std::array<SourcesSeen, 4> sourcesSeen{};
};
}  // namespace orvat
