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
#include "OrvatStageReads.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// A smoother settled on x (bl::onePoleSettled).
inline bool settledAt(const bl::OnePole<>& smoother, float x)
{
  return bl::onePoleSettled(smoother.a0, smoother.b1, smoother.state, x);
}

// Sources as a stage last saw them: whether each was constant, one bit per
// source, and its value.
class SourcesSeen
{
 public:
  static constexpr std::uint32_t kEverySource = (1u << kNumPatcherSources) - 1;

  // Notes the first sample's bits of each source in the mask, and whether
  // the source is constant at them.
  void see(const SourceRows& rows, std::uint32_t mask)
  {
    for (std::uint32_t left = mask & kEverySource; left != 0; left &= left - 1)
    {
      const auto j = static_cast<std::size_t>(std::countr_zero(left));
      const float* source = rows.row(j);
      bits_[j] = std::bit_cast<std::uint32_t>(source[0]);
      const std::uint32_t bit = 1u << j;
      constant_ = bl::constantAt(source, bits_[j]) ? constant_ | bit : constant_ & ~bit;
    }
  }
  // Whether each source in the mask was constant when seen and is constant
  // at the same bits now.
  bool unchanged(const SourceRows& rows, std::uint32_t mask) const
  {
    if ((constant_ & mask) != mask) return false;
    for (std::uint32_t left = mask & kEverySource; left != 0; left &= left - 1)
    {
      const auto j = static_cast<std::size_t>(std::countr_zero(left));
      if (!bl::constantAt(rows.row(j), bits_[j])) return false;
    }
    return true;
  }

 private:
  std::uint32_t constant_{0};
  std::array<std::uint32_t, kNumPatcherSources> bits_{};
};

// A sequencer's latest run: its state before, its inputs and the step data
// it read. A stopped sequencer changes no state bit; run again from the
// state it left, with the same inputs and step data, it gives the block it
// gave.
class SequencerRun
{
 public:
  // Keeps what the run about to start reads, unless the run may be skipped:
  // the state, the inputs and the step data all as kept.
  bool keepOrSkip(OrvatSequencer& sequencer, const OrvatSequencer::Inputs& in, bool skipUnchanged)
  {
    if (skipUnchanged && changedNothing_ && sameModuleBits(sequencer, before_) &&
        std::memcmp(&in, &inputs_, sizeof(in)) == 0 && sameStepData(sequencer))
      return true;
    before_ = sequencer;
    inputs_ = in;
    const std::array<const float*, 5> data = stepDataOf(sequencer);
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i]) std::copy(data[i], data[i] + 16, stepData_[i].data());
    return false;
  }
  // After the run: whether it changed no state bit.
  void finish(const OrvatSequencer& sequencer) { changedNothing_ = sameModuleBits(before_, sequencer); }

 private:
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
      if (data[i] && std::memcmp(data[i], stepData_[i].data(), sizeof(stepData_[i])) != 0) return false;
    return true;
  }

  OrvatSequencer before_;
  OrvatSequencer::Inputs inputs_;
  std::array<std::array<float, 16>, 5> stepData_{};
  bool changedNothing_{false};
};

// Per voice: what the shortcuts kept of its last vector, and the rules by
// which it goes stale. skipUnchanged off (the reference), no rule lets a
// stage skip anything.
class VoiceShortcuts
{
 public:
  // ---- The engine's verdicts (EngineShortcuts::keeps), one per stage.

  // Every verdict of the vector is noted anew.
  void beginVector() { keptStages_ = 0; }
  void noteVerdict(VoiceStage stage, bool kept)
  {
    keptStages_ = kept ? keptStages_ | 1u << stage : keptStages_ & ~(1u << stage);
  }
  bool kept(VoiceStage stage) const { return (keptStages_ >> stage & 1u) != 0; }
  std::uint32_t keptStages() const { return keptStages_; }
  // A stage about to form its rows notes its sources (the mask its
  // declaration reads in this vector); kept, they are compared with those.
  void seeSources(VoiceStage stage, const SourceRows& rows, std::uint32_t mask) { seen_[stage].see(rows, mask); }
  bool sourcesUnchanged(VoiceStage stage, const SourceRows& rows, std::uint32_t mask) const
  {
    return seen_[stage].unchanged(rows, mask);
  }

  // ---- The cords (destinationBit: one bit per destination row).

  // A row without cords is formed as zeros: unchanged when it is zeros
  // already; noteZeroRow once it is.
  [[gnu::always_inline]] bool zeroRowUnchanged(std::uint64_t bit, bool skipUnchanged) const
  {
    return skipUnchanged && (zeroDestinations_ & bit) != 0;
  }
  [[gnu::always_inline]] void noteZeroRow(std::uint64_t bit) { zeroDestinations_ |= bit; }
  // A row with cords has their sum.
  [[gnu::always_inline]] void noteJoinedRow(std::uint64_t bit) { zeroDestinations_ &= ~bit; }
  // A smoothed row with nothing joined (joined: the sources summed into
  // it) is unchanged while its smoother stays settled at the state the row
  // has throughout: neither the sum nor the smoothing would change a bit.
  // An unchanged row counts as zero for the sum before the smoothing.
  bool smoothedRowUnchanged(std::uint64_t bit, std::uint32_t joined, const bl::OnePole<>& smoother, bool skipUnchanged)
  {
    if (joined != 0 || !skipUnchanged || (settledSmoothed_ & bit) == 0 || !settledAt(smoother, 0.0f)) return false;
    zeroDestinations_ |= bit;
    return true;
  }
  // Whether a smoothed row's smoother, given the row, was settled.
  void noteSmoothedRow(std::uint64_t bit, bool settled)
  {
    settledSmoothed_ = settled ? settledSmoothed_ | bit : settledSmoothed_ & ~bit;
  }
  // After the cords are formed: whether their smoothed rows are settled.
  // The smoothed rows have the smoothers' outputs, which the next vector's
  // forming must overwrite unless unchanged; the row that joins the second
  // cutoff into the first is zeros (zeroRow).
  void finishCords(std::uint64_t smoothed, std::uint64_t zeroRow)
  {
    smoothersSettled_ = (settledSmoothed_ & smoothed) == smoothed;
    zeroDestinations_ = (zeroDestinations_ & ~smoothed) | zeroRow;
  }
  // Whether every smoothed row was settled when the cords were last formed:
  // formed again from the same sources, they would give the same bits.
  bool smoothersSettled() const { return smoothersSettled_; }

  // ---- The oscillator's, the gate's and the delay's own.

  // What the oscillator's stage keeps of its rows for the vectors that keep
  // them: the largest control of the gate, and whether the delay's loop or
  // the filter may ring on their own.
  void noteOscillatorRows(float largestGateControl, bool rings)
  {
    gateControlMax_ = largestGateControl;
    chainRings_ = rings;
  }
  float gateControlMax() const { return gateControlMax_; }
  bool chainRings() const { return chainRings_; }
  // Whether the oscillator's last rest left its vactrols' bits (a clear
  // says no), and whether the delay's length kept its bits in the last
  // vector the voice slept.
  void noteOscillatorVactrols(bool still) { oscillatorVactrolsStill_ = still; }
  void noteDelayLength(bool still) { delayLengthStill_ = still; }

  // The gate's setters derive its settings from its mode and decay alone:
  // once they have run, they run again only when one of the two changes.
  bool gateSettingsUnchanged(GateFilterMode mode, float decay, const OrvatGate& gate, bool skipUnchanged) const
  {
    return skipUnchanged && gateSet_ && mode == gate.filterMode && bl::sameBits(decay, gate.decay);
  }
  void noteGateSet() { gateSet_ = true; }

  // ---- The sequencer.

  // Keeps what the sequencer's run about to start reads, unless the run may
  // be skipped (sequencerUnchanged, its block still in the voice's sources).
  void keepSequencerRunOrSkip(OrvatSequencer& sequencer, const OrvatSequencer::Inputs& in, bool skipUnchanged)
  {
    sequencerUnchanged_ = lastSequencerRun_.keepOrSkip(sequencer, in, skipUnchanged);
  }
  // After a run that was not skipped: whether it changed no state bit.
  void finishSequencerRun(const OrvatSequencer& sequencer)
  {
    if (!sequencerUnchanged_) lastSequencerRun_.finish(sequencer);
  }
  bool sequencerUnchanged() const { return sequencerUnchanged_; }
  // Whether a stopped sequencer whose block came out unchanged, its inputs
  // formed again from the same values, would give the same inputs: not
  // while its step pitches move (its stage's declaration says the rest).
  bool sequencerInputsKeep(const OrvatSequencer& sequencer) const
  {
    return sequencerUnchanged_ && sequencer.stepSequencer.sequence.valueChanges == nullptr;
  }

  // ---- The placement.

  // Whether the pan smoothers were settled at the last placement: kept,
  // each pan row is its smoother's state throughout.
  bool pansSettled() const { return pansSettled_; }
  // The four speakers' gains of constant pans, kept with the pans once
  // formed from them: front left, front right, rear left, rear right.
  bool speakerGainsKept(bool pansKept) const { return pansKept && speakerGainsFormed_; }
  void noteSpeakerGains(const std::array<float, 4>& gains)
  {
    speakerGains_ = gains;
    speakerGainsFormed_ = true;
  }
  const std::array<float, 4>& speakerGains() const { return speakerGains_; }
  // After the placement: whether it kept the pans and settled them, and
  // whether the chain rested: the voice asleep, nothing moving in it
  // (moving: the editor reads it or it fades), the cords' smoothers and the
  // pans settled, the oscillator's vactrols and the delay's length still.
  void finishChain(bool asleep, bool pansKept, bool pansSettledNow, bool moving)
  {
    speakerGainsFormed_ = speakerGainsFormed_ && pansKept;
    pansSettled_ = pansSettledNow;
    restedChain_ =
        asleep && smoothersSettled_ && oscillatorVactrolsStill_ && delayLengthStill_ && pansSettled_ && !moving;
  }
  // The chain (cords, oscillator, gate, delay and filter rows, placement) of
  // a voice asleep throughout its last vector, with every smoother settled,
  // left all it has as it was: fed the same again, it gives the same again.
  bool restedChain() const { return restedChain_; }

  // ---- Dormancy (EngineShortcuts::staysDormant, becomesDormant).

  void noteDormant(bool dormant) { dormant_ = dormant; }
  bool dormant() const { return dormant_; }

 private:
  static_assert(kStages <= 32, "a stage's bit in a 32-bit word");
  // The stages whose rows this vector kept, one bit per VoiceStage; per
  // stage, its sources as it last formed its rows.
  std::uint32_t keptStages_{0};
  std::array<SourcesSeen, kStages> seen_{};
  // Bit d is set while destination row d is zeros because nothing is
  // joined to it, so that forming it again costs nothing.
  std::uint64_t zeroDestinations_{~std::uint64_t{0}};
  // Bit d is set while smoothed destination row d is constant at its
  // smoother's state, as a settled smoother fed zeros leaves it.
  std::uint64_t settledSmoothed_{0};
  bool smoothersSettled_{false};
  float gateControlMax_{0.0f};
  bool chainRings_{false};
  bool oscillatorVactrolsStill_{false};
  bool delayLengthStill_{false};
  bool gateSet_{false};
  SequencerRun lastSequencerRun_;
  bool sequencerUnchanged_{false};
  bool pansSettled_{false};
  std::array<float, 4> speakerGains_{};
  bool speakerGainsFormed_{false};
  bool restedChain_{false};
  // Asleep with nothing in it moving: in the last vector its sources kept
  // their inputs and gave what they gave before (the LFO unheard, the
  // envelopes idle, the sequencer stopped) and its chain rested. While
  // nothing it reads moves, a vector would change none of its bits.
  bool dormant_{false};
};
}  // namespace orvat
