#pragma once

// What the shortcuts keep of the last vector besides a voice's own record
// (VoiceShortcuts): the voice engine's, over every voice, and the
// processor's, over the modulated rows, the cord amounts and the output
// gain; each with the rules by which it goes stale. How the shortcuts keep
// the reference's bits: docs/voice-fast-path.md. Audio thread.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "BLEventsToSignals.h"
#include "BLParamUtils.h"
#include "OrvatSynthVoice.h"
#include "OrvatVoiceInputs.h"

namespace orvat
{
// The voice engine's: the verdict of each stage on each voice, from what
// the stage declares it reads (kStageReads), and what decides it apart from
// the voices' own records. skipUnchanged off (the reference), nothing is
// kept.
class EngineShortcuts
{
 public:
  // A voice's note controls.
  using Controls = bl::EventsToSignals::Voice;
  // The converter's change counts of the rows a voice reads: its note
  // controls' (gate, pressure, mod, and x and y in MPE) and, outside MPE,
  // its x and y controllers'. Equal counts mean rows with the same bits.
  struct ControlCounts
  {
    std::uint32_t controls{0};
    std::uint32_t x{0};
    std::uint32_t y{0};
    bool operator==(const ControlCounts&) const = default;
  };

  // Every way into the voices' state calls this: what the last vector kept
  // of a voice is valid only while the count has not moved.
  void noteStateChange() { ++stateChanges_; }

  // Before the voices: whether the inputs are the bits of the last vector's,
  // compared whole, with the amounts at rest and the editor hidden, the
  // modulated rows resting now and at the last vector on the same targets,
  // and the change count where it was; and the sources each stage's
  // declaration reads through the cords of this vector.
  void beginVector(const VoiceInputs& in, const VoiceRows& rows, bool skipUnchanged);
  bool inputsUnchanged() const { return inputsUnchanged_; }
  // The sources the stage's declaration reads in this vector: its own and
  // those the cords join to the destinations it forms.
  std::uint32_t stageSources(VoiceStage stage) const { return stageSources_[stage]; }

  // The verdict: whether the rows the stage formed last (its kept rows) are
  // what forming them now would give. Nothing it declares moved: the
  // vector's inputs, the sources its declaration reads (the same bits as
  // when it last formed its rows), the destinations other stages formed for
  // it (their verdicts), and the state its rows rest on (the stage's rule
  // below). Asked for every stage of every voice the walks run: inline, and
  // by stage, so that each asks only what its declaration needs.
  template <VoiceStage kStage>
  [[gnu::always_inline]] bool keeps(const VoiceDSP& voice, const VoiceInputs& in) const
  {
    constexpr StageReads kReads = kStageReads[kStage];
    constexpr std::uint32_t kFormers = kFormersOfStage[kStage];
    if (!inputsUnchanged_) return false;
    if constexpr (kReads.hostClock)
      if (in.seqHostSync) return false;
    if constexpr (kReads.stepPitchChanges)
      if (in.stepPitchesChanged) return false;
    if constexpr (kFormers != 0)
      if ((voice.shortcuts.keptStages() & kFormers) != kFormers) return false;
    // A stopped sequencer's inputs come with its kept block.
    if constexpr (kStage == kSequencerStage)
      if (!voice.shortcuts.sequencerInputsKeep(voice.sequencer)) return false;
    // An LFO heard again first catches up with the time it did not run.
    if constexpr (kStage == kLFOStage)
      if (voice.lfoUnheardSamples != 0) return false;
    // Smoothed rows are what their smoothers gave.
    if constexpr (kStage == kCordsStage)
      if (!voice.shortcuts.smoothersSettled()) return false;
    // Kept pans are their smoothers' states.
    if constexpr (kStage == kPlacementStage)
      if (!voice.shortcuts.pansSettled()) return false;
    if constexpr (kReads.cords || kReads.forms.sources != 0)
      return voice.shortcuts.sourcesUnchanged(kStage, voice.sourceRows, stageSources_[kStage]);
    return true;
  }

  // Whether the voice's chain may be skipped in this vector, all its stages
  // and placement giving what they gave in the last one: it rested then, is
  // still asleep and not fading, and every stage of the chain keeps its
  // rows. Call once the chain's verdicts are noted.
  bool chainResting(const VoiceDSP& voice) const
  {
    constexpr std::uint32_t kChain = (1u << kStages) - (1u << kCordsStage);
    return voice.shortcuts.restedChain() && !voice.awake && !voice.chokeFading &&
           (voice.shortcuts.keptStages() & kChain) == kChain;
  }

  // A call of the lanes for the stage, with these lanes running, whose
  // voices all keep their rows or not: the input rows (of `rows`, the
  // stage's kept rows) that every lane has from the stage's call at the
  // last vector with the bits they have now: none unless the same lanes ran
  // the stage then.
  std::uint32_t keptLaneRows(VoiceStage stage, std::uint32_t lanes, bool allKept, std::uint32_t rows)
  {
    const bool same = lanesLastVector_[stage] == lanes;
    lanesThisVector_[stage] = lanes;
    return allKept && same ? rows : 0;
  }

  // Whether adding a voice's gain cord row to the block's sum leaves the sum
  // as it is: a row no cord joins is +0 throughout, which leaves the sum's
  // bits.
  static bool gainCordSumUnchanged(const VoiceInputs& in, bool skipUnchanged)
  {
    return skipUnchanged && in.cordMasks[static_cast<std::size_t>(kOutGainDest)] == 0;
  }

  // Whether a dormant voice (by its number) may skip the whole vector:
  // nothing it reads moved, its note controls included. Asked at every
  // vector of every voice the walk sets up: the voice runs unless it answers
  // yes, forming its rows from the controls, so counts equal to those it saw
  // at the last vector mean rows with the bits of the vector it last ran.
  // pitch() gives its pitch source now, asked only when the rest is
  // unchanged.
  template <typename Pitch>
  bool staysDormant(const VoiceDSP& voice, std::size_t number, const Controls& controls, ControlCounts counts,
                    Pitch&& pitch)
  {
    ControlCounts& seen = seenCounts_[number];
    const bool countsKept = counts == seen;
    seen = counts;
    // The voice index row is the voice's number throughout: it never moves.
    if (!countsKept || !inputsUnchanged_ || !voice.shortcuts.dormant()) return false;
    if (controls.newNote || controls.chokeSample >= 0 || controls.allNotesOffSample >= 0) return false;
    return bl::sameBits(pitch(), voice.sourceRows.row(kPitchSource)[0]);
  }

  // After a vector that ran the voice: whether it is dormant now, given
  // whether its chain rested. Its source stages kept their inputs, the LFO
  // unheard. An envelope that fell idle within the vector left its tail in
  // its row, which the next vector would overwrite: its rows must already
  // be constant at the idle level.
  bool becomesDormant(const VoiceDSP& voice, bool chainRested) const
  {
    constexpr std::uint32_t kEveryOtherSource =
        (1u << kSequencerStage) | (1u << kEnvelope1Stage) | (1u << kEnvelope2Stage);
    return inputsUnchanged_ && chainRested && !voice.lfoHeard &&
           (voice.shortcuts.keptStages() & kEveryOtherSource) == kEveryOtherSource &&
           voice.shortcuts.sequencerUnchanged() && envelopeIdle(voice.env1, voice.env1Inputs) &&
           envelopeIdle(voice.env2, voice.env2Inputs) && bl::constantBits(voice.sourceRows.row(kEnv1Source)) &&
           bl::constantBits(voice.sourceRows.row(kEnv2Source));
  }

 private:
  // The sources each stage's declaration reads through these cords.
  template <std::size_t... kStage>
  void noteStageSources(const std::array<std::uint32_t, kNumPatcherDestinations>& cordMasks,
                        std::index_sequence<kStage...>)
  {
    ((stageSources_[kStage] = sourcesRead<kStage>(cordMasks)), ...);
  }

  // Whether an envelope whose inputs are kept stays idle at its level: idle,
  // its gate off throughout, no delay counting down, no repeat.
  static bool envelopeIdle(const OrvatEnvelope& envelope, const OrvatEnvelope::Inputs& in);

  // Every way into the voices' state advances this count.
  std::uint64_t stateChanges_{0};
  // beginVector's verdict for this vector, and what it compares with the
  // next: the inputs, whether the modulated rows rested and their targets,
  // the change count.
  bool inputsUnchanged_{false};
  VoiceInputs lastInputs_;
  bool modRowsRested_{false};
  std::array<std::uint32_t, kNumModulatableParams> modTargetBits_{};
  std::uint64_t unchangedStateChanges_{0};
  // Per voice, the converter's counts staysDormant saw at the last vector.
  std::array<ControlCounts, bl::EventsToSignals::kMaxPolyphony> seenCounts_{};
  // Per stage, the sources its declaration reads in this vector.
  std::array<std::uint32_t, kStages> stageSources_{};
  // Per stage, the lanes of its lanes call in the last vector and in this
  // one, one bit each; 0 for no call.
  std::array<std::uint32_t, kStages> lanesLastVector_{};
  std::array<std::uint32_t, kStages> lanesThisVector_{};
};

// The processor's: whether the modulation pass and the pass over the cord
// amounts may be skipped, each leaving every value as the last one left it,
// and which amount rows are constant. skipUnchanged off (the reference),
// nothing is skipped.
class ProcessorShortcuts
{
 public:
  // After a pass that left every modulated value at rest and every ramp
  // resting on it, with nothing written to the store since (writes, its
  // write count) and a modest host position, another pass would change
  // nothing.
  bool modulationUnchanged(std::uint64_t writes, const bl::ParamLFOClock& clock, bool skipUnchanged) const
  {
    return skipUnchanged && modulationRests_ && writes == modulationRestWrites_ && clock.positionModest();
  }
  void noteModulationPass(bool rests, std::uint64_t writes)
  {
    modulationRests_ = rests;
    modulationRestWrites_ = writes;
  }
  // A modulated row set from outside the pass: the next pass runs.
  void noteModulatedRowSet() { modulationRests_ = false; }

  // After a pass that left every amount at rest, with nothing written to
  // the store since, another pass would change nothing.
  bool amountsUnchanged(std::uint64_t writes, bool skipUnchanged) const
  {
    return skipUnchanged && amountsRest_ && writes == amountsRestWrites_;
  }
  void noteAmountPass(bool rests, std::uint64_t writes)
  {
    amountsRest_ = rests;
    amountsRestWrites_ = writes;
  }
  // Whether the latest pass left every amount at rest.
  bool amountsRest() const { return amountsRest_; }

  // An amount that does not move makes its row constant: answers whether
  // the row must be filled, not constant at those bits already, and notes
  // that it is from now on.
  bool formConstantAmountRow(std::size_t destination, float value, bool skipUnchanged)
  {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (skipUnchanged && amountRowConstant_[destination] && amountRowBits_[destination] == bits) return false;
    amountRowConstant_[destination] = true;
    amountRowBits_[destination] = bits;
    return true;
  }
  // The step data formed at the last vector is unchanged while the modulated rows
  // are unchanged (the modulation pass was skipped), nothing was written to
  // the store since (writes, its write count), no step pitch moved then and
  // no scale quantizes them: forming it again would give the same bits.
  bool stepDataUnchanged(bool modRowsUnchanged, std::uint64_t writes, bool pitchesMoved, bool quantized,
                         bool skipUnchanged) const
  {
    return skipUnchanged && modRowsUnchanged && stepDataFormed_ && writes == stepDataWrites_ && !pitchesMoved &&
           !quantized;
  }
  void noteStepData(std::uint64_t writes)
  {
    stepDataFormed_ = true;
    stepDataWrites_ = writes;
  }

  // A moving amount's row ramps.
  void noteAmountRowRamps(std::size_t destination) { amountRowConstant_[destination] = false; }
  bool amountRowConstant(std::size_t destination) const { return amountRowConstant_[destination]; }

  // A smoother settled at a constant mean gives its state at every sample,
  // and a constant gain row then one factor: the
  // output gain is one factor for the vector. firstMean: the mean of the
  // voices' gain cords at the first sample.
  static bool outputGainUnchanged(const bl::DSPVector& gainCordSum, const bl::DSPVector& gain,
                                  const bl::OnePole<>& smoother, float firstMean, bool skipUnchanged)
  {
    return skipUnchanged && bl::constantBits(gainCordSum.data()) && bl::constantBits(gain.data()) &&
           settledAt(smoother, firstMean);
  }

 private:
  // Per destination: whether its amount row is constant, and its bits.
  std::array<bool, kNumPatcherDestinations> amountRowConstant_{};
  std::array<std::uint32_t, kNumPatcherDestinations> amountRowBits_{};
  // Whether the latest pass over the amounts left every one at rest, and the
  // store's write count then.
  bool amountsRest_{false};
  std::uint64_t amountsRestWrites_{0};
  // Whether the latest pass over the modulated values left every one at
  // rest, with its ramp at rest on it, and the store's write count then.
  bool modulationRests_{false};
  std::uint64_t modulationRestWrites_{0};
  // Whether step data was formed, and the store's write count then.
  bool stepDataFormed_{false};
  std::uint64_t stepDataWrites_{0};
};
}  // namespace orvat
