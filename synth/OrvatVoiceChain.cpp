// The chain of a voice of VoiceEngine: its cords, and the oscillator, the
// gate, the delay and the filter's stages. Audio thread only; nothing here
// allocates.

#include <algorithm>
#include <cmath>

#include "OrvatVoiceStageRows.h"

namespace orvat
{
using namespace stage_rows;

namespace
{
// A gate shut this tight has its arms at their highest resistance (1 GΩ):
// it passes at most -96 dB of its input, near DC in gain mode, and below
// -120 dB of anything above 20 Hz. Nobody hears the oscillator behind it.
constexpr float kShutConductance = 1.0e-6f;

// Whether the gate, at its conductance now or driven by the largest control
// of the vector, may let the oscillator through: its vactrol never rises
// past what it is driven to.
bool gateLetsThrough(const OrvatGate& gate, float largestControl)
{
  // The control is halved only in gain mode, then held to 0 to 2 before it is turned into a
  // conductance. A largest control of 3 is thus tested as 1.5 in gain mode and as 2 in the other
  // modes.
  const float scale = gate.filterMode == GateFilterMode::gain ? 0.5f : 1.0f;
  const float driven = gate.targetConductance(bl::clampOrZero(largestControl * scale, 0.0f, 2.0f));
  // Both tests are needed. A gate still closing has a conductance above the limit though its
  // control is already zero, and a shut gate about to open has only the driven value above it.
  return gate.lastConductance > kShutConductance || driven > kShutConductance;
}

}  // namespace

// ------------------------------------------------------------------ cords

void VoiceEngine::formCords(VoiceDSP& voice)
{
  // One row to be smoothed: where its cords arrive, which of the voice's smoothers runs over it,
  // and the cords of another row that is folded into it first.
  struct Smoothed
  {
    PatchDestination destination;
    VoiceDSP::Smoother smoother;
    // What else is summed into the row before it is smoothed.
    std::uint32_t alsoJoined;
  };
  // Both cutoff destinations reach the filter as one smoothed sum.
  const Smoothed kSmoothedRows[] = {
      {kFilterCutoffDest, VoiceDSP::kCutoffSmoother, in_.cordMasks[kFilterCutoff2Dest]},
      {kFilterQDest, VoiceDSP::kQSmoother, 0},
      {kFilterOutDest, VoiceDSP::kOutSmoother, 0},
  };
  // A row with no cord is smoothed from zeros.
  std::uint64_t unchangedRows = 0;
  // Each row is asked about before the sums are formed, and the answers are kept as bits, so that
  // the second loop below skips just the rows found unchanged here.
  for (const Smoothed& r : kSmoothedRows)
  {
    const std::uint64_t bit = destinationBit(r.destination);
    // For the first cutoff this takes in the second one's cords too. With masks 0b001 and 0b100
    // the row counts as fed by 0b101, so a cord into the second cutoff alone still counts as a
    // cord of the smoothed row.
    const std::uint32_t joined = in_.cordMasks[static_cast<std::size_t>(r.destination)] | r.alsoJoined;
    if (voice.shortcuts.smoothedRowUnchanged(bit, joined, voice.smoothers[r.smoother], skipUnchanged_))
      unchangedRows |= bit;
  }
  sumDestinations(voice, kChainPatcherDests);

  // This row must keep its sums until the loop below has added them to the first cutoff. Only
  // after that may it be zeroed.
  float* cutoff2 = voice.destinationRows.write(kFilterCutoff2Dest);
  for (const Smoothed& r : kSmoothedRows)
  {
    const std::uint64_t bit = destinationBit(r.destination);
    if ((unchangedRows & bit) != 0) continue;
    float* row = voice.destinationRows.write(static_cast<std::size_t>(r.destination));
    if (r.destination == kFilterCutoffDest)
      formRow(row, [&](std::size_t k) { return smoothable(row[k] + cutoff2[k]); });
    else
      formRow(row, [&](std::size_t k) { return smoothable(row[k]); });
    // The smoother works on the row in place and carries its state to the next vector. What it
    // returns is noted under the row's bit for the shortcuts.
    voice.shortcuts.noteSmoothedRow(bit, smoothRow(voice.smoothers[r.smoother], row));
  }
  // The second cutoff, summed into the first, is left as zeros.
  if (!voice.shortcuts.zeroRowUnchanged(destinationBit(kFilterCutoff2Dest), skipUnchanged_))
    std::fill(cutoff2, cutoff2 + kN, 0.0f);
  constexpr std::uint64_t kSmoothed =
      destinationBit(kFilterCutoffDest) | destinationBit(kFilterQDest) | destinationBit(kFilterOutDest);
  // Comes last, once the three smoothed rows and the zeroed one hold what the rest of the chain
  // will read.
  voice.shortcuts.finishCords(kSmoothed, destinationBit(kFilterCutoff2Dest));
}

// -------------------------------------------------------------- oscillator

void VoiceEngine::prepareOscillator(VoiceDSP& voice)
{
  // The gate's settings come first: whether it lets the oscillator through
  // depends on its mode.
  setGate(voice);
  // The largest control was noted by formOscillator, as was whether the chain rings, so that step
  // has to run before this one in each vector.
  const bool heard = gateLetsThrough(voice.gate, voice.shortcuts.gateControlMax());
  // With voice sleep switched off a voice is woken every vector. Otherwise a shut gate is not
  // enough to leave it asleep: a delay or filter that rings on its own keeps it woken.
  const bool woken = !in_.voiceSleep || heard || voice.shortcuts.chainRings();
  voice.wokenThisVector = woken;
  if (woken && !voice.awake) wake(voice);
  // Counted in whole vectors while asleep. wake() later hands the total to the delay and sets it
  // back to zero.
  if (!voice.awake) voice.sleptSamples += kN;
  // Told separately from waking, since a voice may be awake only because its chain rings, while
  // its oscillator rests unheard.
  hearOscillator(voice, heard);
}

// Adds the summed cords to the modulated parameter rows to make the oscillator's inputs, then uses
// the gate, delay and filter rows to note what prepareOscillator needs for its wake test. It reads
// the filter's Q row as formCords smoothed it, so formCords must have run.
void VoiceEngine::formOscillator(VoiceDSP& voice)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  const auto row = [&](int index) { return modulatedRow(index).data(); };
  auto& in = voice.oscillatorInputs;
  const float* noise = row(kOscNoiseRow);
  const float* ratio = row(kOscRatioRow);
  const float* offset = row(kOscOffsetRow);
  const float* index = row(kOscIndexRow);
  const float* timbre = row(kOscTimbreRow);
  const float* pitch = row(kOscPitchRow);
  const float* waveshape = row(kOscWaveshapeRow);
  const float *noisePatch = destination(kOscNoiseDest), *ratioPatch = destination(kOscRatioDest);
  const float *offsetPatch = destination(kOscOffsetDest), *indexPatch = destination(kOscIndexDest);
  const float *timbrePatch = destination(kOscTimbreDest), *pitchPatch = destination(kOscPitchExpDest);
  const float *linearPatch = destination(kOscPitchLinDest), *waveshapePatch = destination(kOscWaveshapeDest);
  ScratchRow pitchFactor;
  exp2Row(pitchPatch, -12.0f, 12.0f, pitchFactor.data());
  // Multiplying by the sample period turns hertz into cycles per sample: 440 Hz at 48000 Hz
  // becomes about 0.00917. finishOscillator multiplies by the sample rate to show hertz again.
  const float period = in_.samplePeriod;
  // Noise is kept from going negative but has no upper limit here, unlike the index and timbre
  // below.
  formRow(in.row(OrvatOscillator::kNoiseRow), [&](std::size_t k) { return std::max(0.0f, noise[k] + noisePatch[k]); });
  formRow(in.row(OrvatOscillator::kRatioRow), [&](std::size_t k) { return ratio[k] + ratioPatch[k]; });
  formRow(in.row(OrvatOscillator::kOffsetRow), [&](std::size_t k) { return (offset[k] + offsetPatch[k]) * period; });
  formRow(in.row(OrvatOscillator::kIndexRow),
          [&](std::size_t k) { return clampf(index[k] + indexPatch[k], 0.0f, 20.0f); });
  formRow(in.row(OrvatOscillator::kTimbreRow),
          [&](std::size_t k) { return clampf(timbre[k] + timbrePatch[k], 0.0f, 1.0f); });
  // The exponential pitch cord is in octaves: it makes "osc/pitch" the
  // frequency of A440 and follows the keyboard.
  formRow(in.row(OrvatOscillator::kCarrierRow), [&](std::size_t k) { return pitch[k] * pitchFactor[k] * period; });
  // The linear cord is in hertz and stays a row of its own, added to the carrier rather than
  // multiplying it, so the same cord value shifts low and high notes by the same number of hertz.
  formRow(in.row(OrvatOscillator::kLinearFMRow), [&](std::size_t k) { return linearPatch[k] * period; });
  formRow(in.row(OrvatOscillator::kWaveshapeRow), [&](std::size_t k) { return waveshape[k] + waveshapePatch[k]; });

  const float* gateLevel = row(kGateLevelRow);
  const float* gatePatch = destination(kGateLevelDest);
  ScratchRow control;
  // Only the cord's part is limited, as in formGate, where the two parts go to separate control
  // rows. A patch of 10 with a level of 0.5 gives 8.5, and a patch of -3 leaves the level alone.
  // If the limits there change, these must follow, or the wake test judges a different control.
  formRow(control.data(), [&](std::size_t k) { return clampf(gatePatch[k], 0.0f, 8.0f) + gateLevel[k]; });

  // Wake test: could the oscillator be heard, or the delay or the filter
  // ring on their own?
  ScratchRow feedback, drive, peakRes, filterQ;
  const float *fb = row(kDelayFeedbackRow), *dr = row(kDelayDriveRow), *pr = row(kDelayPeakResRow);
  const float* q = row(kFilterQRow);
  const float *drivePatch = destination(kDelayDriveDest), *peakResPatch = destination(kDelayPeakResDest);
  const float *feedbackPatch = destination(kDelayFeedbackDest), *filterQPatch = destination(kFilterQDest);
  // These sums match those formDelay and formFilter give to the delay and the filter, and have to
  // stay the same for the wake test to hold.
  formRow(feedback.data(), [&](std::size_t k) { return fb[k] + feedbackPatch[k]; });
  formRow(drive.data(), [&](std::size_t k) { return dr[k] + drivePatch[k]; });
  formRow(peakRes.data(), [&](std::size_t k) { return pr[k] + peakResPatch[k]; });
  formRow(filterQ.data(), [&](std::size_t k) { return q[k] + filterQPatch[k]; });
  const RowRange f = rangeOf(feedback.data());
  const RowRange d = rangeOf(drive.data());
  const RowRange r = rangeOf(peakRes.data());
  float bound = 0.0f;
  // Takes the largest bound over the eight corners of the three ranges. A corner may pair extremes
  // from different samples, say the highest feedback of sample 3 with the highest drive of sample
  // 20, so the result can exceed what any one sample reaches and the voice is rather kept awake
  // than put to sleep.
  for (float fi : {f.min, f.max})
    for (float di : {d.min, d.max})
      for (float ri : {r.min, r.max}) bound = std::max(bound, delay::loopGainBound(fi, di, ri));
  voice.loopGainBound = bound;
  // Either condition alone marks the chain as ringing: a loop gain at or above the sustaining
  // bound, or a filter Q above 0.9 at some sample. A Q of exactly 0.9 does not count, one of 0.95
  // does.
  voice.shortcuts.noteOscillatorRows(rangeOf(control.data()).max,
                                     bound >= delay::kSustainingLoopBound || rangeOf(filterQ.data()).max > 0.9f);
}

// Brings a sleeping voice back. The delay is moved on by all the samples slept at once, so after
// three vectors asleep it skips 3 * kN samples.
void VoiceEngine::wake(VoiceDSP& voice)
{
  voice.awake = true;
  // A voice that has not slept through a vector has nothing to catch up on.
  if (voice.sleptSamples == 0) return;
  // Must precede the skip, which changes the voice's own delay.
  takeBack(voice);
  voice.delay.skip(voice.sleptSamples);
  voice.sleptSamples = 0;
}

void VoiceEngine::finishOscillator(VoiceDSP& voice)
{
  // An awake voice whose oscillator rests still has its gate input mixed from these outputs in
  // prepareGate. Without the zeros, the last vector heard would be fed in over and over.
  if (!voice.oscillatorHeard) voice.oscillatorOutputs.fill(0.0f);
  const auto& in = voice.oscillatorInputs;
  if (voice.viewShown)
  {
    meter(voice, kOscNoiseRow, in.row(OrvatOscillator::kNoiseRow));
    meter(voice, kOscRatioRow, in.row(OrvatOscillator::kRatioRow));
    // The offset row was formed in cycles per sample, so the sample rate scales it back to hertz
    // for the view.
    meterScaled(voice, kOscOffsetRow, in.row(OrvatOscillator::kOffsetRow), in_.sampleRate);
    meter(voice, kOscIndexRow, in.row(OrvatOscillator::kIndexRow));
    meter(voice, kOscTimbreRow, in.row(OrvatOscillator::kTimbreRow));
    meter(voice, kOscWaveshapeRow, in.row(OrvatOscillator::kWaveshapeRow));
    // Unheard, the pitch asked for; heard, the pitch the oscillator plays.
    ScratchRow frequency;
    const float* played = voice.oscillatorOutputs.row(OrvatOscillator::kFrequencyOut);
    const float* carrier = in.row(OrvatOscillator::kCarrierRow);
    const float* linear = in.row(OrvatOscillator::kLinearFMRow);
    // While unheard the output rows are zeros, so the frequency is made from the inputs instead.
    // The limits are in cycles per sample; at 48000 Hz they show as 0.48 Hz and 24000 Hz, half the
    // sample rate.
    for (std::size_t k = 0; k < kN; ++k)
      frequency[k] = clampf(voice.oscillatorHeard ? played[k] : carrier[k] + linear[k], 0.00001f, 0.5f);
    meterScaled(voice, kOscPitchRow, frequency.data(), in_.sampleRate);
  }
}

// -------------------------------------------------------------- gate, delay, filter

void VoiceEngine::hearOscillator(VoiceDSP& voice, bool heard)
{
  // Counts the samples the oscillator goes unheard, and on its return hands the count to
  // beginRestart, which prepares the blocks that runRestarts then plays.
  voice.oscillatorHeard = heard;
  if (heard)
  {
    // A zero count means it was heard in the vector before, so it simply runs on with no restart.
    if (voice.oscillatorUnheardSamples == 0) return;
    takeBack(voice);
    // The voice's number is its distance from the start of voices_, so the reference must be to an
    // element of that array and not to a copy.
    const auto number = static_cast<std::size_t>(&voice - voices_.data());
    voice.oscillator.beginRestart(voice.oscillatorUnheardSamples, voice.oscillatorBehindSamples, restarts_[number]);
    // A restart of no blocks is not flagged, and runRestarts then passes over the voice.
    if (restarts_[number].blocks > 0) restarting_[number] = true;
    // Both counts are cleared only after beginRestart has been given them; left standing, they
    // would start another restart in the next vector.
    voice.oscillatorUnheardSamples = 0;
    voice.oscillatorBehindSamples = 0;
    return;
  }
  // As it stops, the gate lets go of what its circuit holds of it, which it
  // would let through only as it opens again.
  if (voice.oscillatorUnheardSamples == 0)
  {
    // Done only in the first unheard vector, when the count is still zero. The voice is taken back
    // before its gate filter is cleared.
    takeBack(voice);
    voice.gate.filter.clear();
  }
  voice.oscillatorUnheardSamples += kN;
  // Even unheard, the oscillator is given its input rows each vector, together with the samples it
  // is behind, which are then used up and set to zero.
  voice.shortcuts.noteOscillatorVactrols(voice.oscillator.rest(voice.oscillatorInputs, voice.oscillatorBehindSamples));
  voice.oscillatorBehindSamples = 0;
}

// Plays the blocks of all flagged restarts, keeps their audio and ends them. The blocks are
// written through the voices' ordinary oscillator outputs, so this must come before the
// oscillators' run for the vector itself. Returns whether the lanes were used.
bool VoiceEngine::runRestarts(int alone)
{
  std::uint64_t blocks = 0;
  for (std::size_t v = 0; v < kMaxVoices; ++v)
    if (restarting_[v]) blocks = std::max(blocks, restarts_[v].blocks);
  // Each voice's blocks from the first call on, so that the count of voices
  // running a block only falls: in the lanes, then each voice on its own.
  bool lanesRan = false;
  // These are indexed by voice number, so there must be at least as many lanes as voices. A null
  // entry marks a voice that does not run the block.
  std::array<OrvatOscillator*, VoiceLanes::kLanes> oscillators{};
  std::array<const OrvatOscillator::Inputs*, VoiceLanes::kLanes> inputs{};
  std::array<OrvatOscillator::Outputs*, VoiceLanes::kLanes> outputs{};
  for (std::uint64_t b = 0; b < blocks; ++b)
  {
    int count = 0;
    for (std::size_t v = 0; v < kMaxVoices; ++v)
    {
      // With restarts of 3 and 1 blocks, block 0 runs both voices, and blocks 1 and 2 only the
      // first.
      const bool runs = restarting_[v] && b < restarts_[v].blocks;
      oscillators[v] = runs ? &voices_[v].oscillator : nullptr;
      inputs[v] = runs ? &restarts_[v].rows : nullptr;
      outputs[v] = runs ? &voices_[v].oscillatorOutputs : nullptr;
      count += runs ? 1 : 0;
    }
    // The lanes are used only when more than twice `alone` voices run the block: with `alone` at
    // 1, from three voices up. As the count only falls, the lanes are not entered again once the
    // single path has been taken.
    if (lanes_ && count > 2 * alone)
    {
      lanes_->oscillator(oscillators.data(), inputs.data(), outputs.data(), 0, true);
      lanesRan = true;
    }
    else
      for (std::size_t v = 0; v < kMaxVoices; ++v)
        if (oscillators[v])
        {
          // After the lanes have run, they may hold the newer state of this oscillator, which has
          // to be put back before it runs on its own.
          if (lanesRan) lanes_->putBack(*oscillators[v]);
          *outputs[v] = (*oscillators[v])(*inputs[v]);
        }
    // Block b goes to samples b * kN onwards, so a restart's audio needs room for blocks * kN
    // samples.
    for (std::size_t v = 0; v < kMaxVoices; ++v)
      if (oscillators[v]) copyRow(outputs[v]->row(OrvatOscillator::kAudioOut), restarts_[v].audio.data() + b * kN);
  }
  for (std::size_t v = 0; v < kMaxVoices; ++v)
  {
    if (!restarting_[v]) continue;
    restarting_[v] = false;
    // endRestart works on the voice's own oscillator, so its state is put back from the lanes
    // first.
    if (lanesRan) lanes_->putBack(voices_[v].oscillator);
    voices_[v].oscillator.endRestart(restarts_[v]);
  }
  return lanesRan;
}

// Applies mode and decay to the gate, but only when the shortcuts find either changed, so the
// calls below do not run every vector.
void VoiceEngine::setGate(VoiceDSP& voice)
{
  // Adding 0.5 before truncating rounds to the nearest mode: 1.4 becomes 1 and 1.5 becomes 2. The
  // clamp keeps the cast within the modes 0 to 2.
  const auto mode = static_cast<GateFilterMode>(std::clamp(bl::truncateToInt32(in_.gateMode + 0.5f), 0, 2));
  const float decay = modulatedEnd(kGateDecayRow);
  if (voice.shortcuts.gateSettingsUnchanged(mode, decay, voice.gate, skipUnchanged_)) return;
  // The gate is put back from the lanes before it is changed; otherwise the new settings and the
  // state held there would part ways.
  if (lanes_) lanes_->putBack(voice.gate);
  voice.gate.setFilterMode(mode);
  voice.gate.setDecay(decay);
  voice.shortcuts.noteGateSet();
}

// Forms the gate's control and resonance rows. Its audio row waits for prepareGate, as it needs
// the oscillator's output.
void VoiceEngine::formGate(VoiceDSP& voice)
{
  const float* level = modulatedRow(kGateLevelRow).data();
  const float* resonance = modulatedRow(kGateQRow).data();
  const float* levelPatch = voice.destinationRows.row(kGateLevelDest);
  const float* resonancePatch = voice.destinationRows.row(kGateQDest);
  auto& in = voice.gateInputs;
  float* resonanceRow = in.row(OrvatGate::kResonanceRow);
  for (std::size_t k = 0; k < kN; ++k) resonanceRow[k] = resonance[k] + resonancePatch[k];
  // The cord and the level go in as two controls, the cord limited to 0 to 8 and the level as it
  // is. formOscillator's wake test adds the same two.
  formRow(in.row(OrvatGate::kControl1Row), [&](std::size_t k) { return clampf(levelPatch[k], 0.0f, 8.0f); });
  copyRow(level, in.row(OrvatGate::kControl2Row));
}

void VoiceEngine::prepareGate(VoiceDSP& voice)
{
  // Asleep, the audio row keeps its old contents, and finishGate writes silence in place of the
  // gate's output.
  if (!voice.awake) return;
  const float* carrierOut = modulatedRow(kOscCarrierOutRow).data();
  const float* modOut = modulatedRow(kOscModOutRow).data();
  const float* carrier = voice.oscillatorOutputs.row(OrvatOscillator::kAudioOut);
  const float* modulator = voice.oscillatorOutputs.row(OrvatOscillator::kModulatorOut);
  // Mixes carrier and modulator by their own levels: 0.5 of a carrier at 0.8 and 0.25 of a
  // modulator at -0.4 give 0.3.
  formRow(voice.gateInputs.row(OrvatGate::kAudioRow),
          [&](std::size_t k) { return carrierOut[k] * carrier[k] + modOut[k] * modulator[k]; });
}

void VoiceEngine::finishGate(VoiceDSP& voice)
{
  // Later steps read this row, so a sleeping voice must leave zeros there and not its last vector.
  if (!voice.awake) voice.gateOut.fill(0.0f);
  if (!voice.viewShown) return;
  const float* level = modulatedRow(kGateLevelRow).data();
  const float* levelPatch = voice.destinationRows.row(kGateLevelDest);
  ScratchRow shownLevel;
  // The view gets the level plus the whole cord, before the limit of 0 to 8 that formGate puts on
  // the cord.
  for (std::size_t k = 0; k < kN; ++k) shownLevel[k] = level[k] + levelPatch[k];
  meter(voice, kGateLevelRow, shownLevel.data());
  meter(voice, kGateQRow, voice.gateInputs.row(OrvatGate::kResonanceRow));
}

void VoiceEngine::formDelay(VoiceDSP& voice)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  const auto row = [&](int index) { return modulatedRow(index).data(); };
  auto& in = voice.delayInputs;
  const float *frequency = row(kDelayFrequencyRow), *feedback = row(kDelayFeedbackRow), *drive = row(kDelayDriveRow);
  const float *peakFrequency = row(kDelayPeakFreqRow), *peakRes = row(kDelayPeakResRow), *input = row(kDelayInputRow);
  const float *inputPatch = destination(kDelayInputDest), *peakFrequencyPatch = destination(kDelayPeakFreqDest);
  const float *drivePatch = destination(kDelayDriveDest), *peakResPatch = destination(kDelayPeakResDest);
  const float *feedbackPatch = destination(kDelayFeedbackDest), *frequencyPatch = destination(kDelayFrequencyDest);
  // The frequency's cord is not added here. It goes into a row of its own in octaves, below, and
  // so multiplies the frequency: a cord of 1 doubles it.
  copyRow(frequency, in.row(OrvatDelay::kFrequencyRow));
  formRow(in.row(OrvatDelay::kFeedbackRow), [&](std::size_t k) { return feedback[k] + feedbackPatch[k]; });
  formRow(in.row(OrvatDelay::kDriveRow), [&](std::size_t k) { return drive[k] + drivePatch[k]; });
  // The floor of 10 applies before the cord's octaves, so a negative cord can still bring the peak
  // below it.
  formRow(in.row(OrvatDelay::kPeakFrequencyRow), [&](std::size_t k) { return std::max(peakFrequency[k], 10.0f); });
  formRow(in.row(OrvatDelay::kPeakAmountRow), [&](std::size_t k) { return peakRes[k] + peakResPatch[k]; });
  formRow(in.row(OrvatDelay::kInputGainRow), [&](std::size_t k) { return input[k] + inputPatch[k]; });
  formRow(in.row(OrvatDelay::kFrequencyModRow),
          [&](std::size_t k) { return clampf(frequencyPatch[k], -12.0f, 12.0f); });
  formRow(in.row(OrvatDelay::kPeakModRow), [&](std::size_t k) { return clampf(peakFrequencyPatch[k], -16.0f, 16.0f); });
}

void VoiceEngine::prepareDelay(VoiceDSP& voice)
{
  // When the chain runs in one loop this copy is left out; otherwise the gate must have finished
  // the vector before the delay's input is taken.
  if (!chainInOneLoop_) copyRow(voice.gateOut.data(), voice.delayInputs.row(OrvatDelay::kAudioRow));
  if (voice.awake) return;
  // Asleep, the delay's length follows its rows all the same, so that it
  // wakes with the length running on would have given it.
  if (lanes_) lanes_->putBack(voice.delay);
  // Needs the delay put back from the lanes and the rows of this vector from formDelay. What it
  // returns is noted for the shortcuts.
  voice.shortcuts.noteDelayLength(voice.delay.followLength(voice.delayInputs));
}

void VoiceEngine::finishDelay(VoiceDSP& voice)
{
  if (!voice.awake) voice.delayOut.fill(0.0f);
  const auto& in = voice.delayInputs;
  if (voice.viewShown)
  {
    ScratchRow peak, length;
    for (std::size_t k = 0; k < kN; ++k)
    {
      // The view shows what the octaves make of the base value: 200 with a modulation of 1 shows
      // about 400, and with -1 about 100.
      peak[k] = in.row(OrvatDelay::kPeakFrequencyRow)[k] * bl::exp2Approx(in.row(OrvatDelay::kPeakModRow)[k]);
      length[k] = in.row(OrvatDelay::kFrequencyRow)[k] * bl::exp2Approx(in.row(OrvatDelay::kFrequencyModRow)[k]);
    }
    meter(voice, kDelayInputRow, in.row(OrvatDelay::kInputGainRow));
    meter(voice, kDelayPeakFreqRow, peak.data());
    meter(voice, kDelayDriveRow, in.row(OrvatDelay::kDriveRow));
    meter(voice, kDelayPeakResRow, in.row(OrvatDelay::kPeakAmountRow));
    meter(voice, kDelayFeedbackRow, in.row(OrvatDelay::kFeedbackRow));
    meter(voice, kDelayFrequencyRow, length.data());
  }
}

// Forms the filter's inputs except its audio. The cutoff and Q cords were smoothed by formCords,
// and the output level goes to a row of the voice, not to the filter's inputs.
void VoiceEngine::formFilter(VoiceDSP& voice)
{
  const auto row = [&](int index) { return modulatedRow(index).data(); };
  const float *cutoff = row(kFilterCutoffRow), *q = row(kFilterQRow), *mix = row(kFilterMixRow);
  const float* level = row(kFilterOutRow);
  const float* cutoffPatch = voice.destinationRows.row(kFilterCutoffDest);
  const float* qPatch = voice.destinationRows.row(kFilterQDest);
  const float* mixPatch = voice.destinationRows.row(kFilterMixDest);
  const float* levelPatch = voice.destinationRows.row(kFilterOutDest);
  auto& in = voice.filterInputs;
  // The second cutoff row was folded into the first and is zeros.
  ScratchRow cutoffFactor;
  exp2Row(cutoffPatch, -16.0f, 16.0f, cutoffFactor.data());
  const float period = in_.samplePeriod;
  // Ends in cycles per sample: 1000 Hz at 48000 Hz with a cord of one octave gives about 0.0417.
  formRow(in.row(OrvatFilter::kCutoffRow), [&](std::size_t k) { return cutoff[k] * period * cutoffFactor[k]; });
  formRow(in.row(OrvatFilter::kResonanceRow), [&](std::size_t k) { return q[k] + qPatch[k]; });
  formRow(in.row(OrvatFilter::kMixRow), [&](std::size_t k) { return clampf(mix[k] + mixPatch[k], -1.0f, 1.0f); });
  formRow(voice.filterLevel.data(), [&](std::size_t k) { return clampf(level[k] + levelPatch[k], 0.0f, 2.0f); });
}

void VoiceEngine::prepareFilter(VoiceDSP& voice)
{
  // Nothing is mixed for a sleeping voice, nor when the chain runs in one loop. Otherwise both the
  // gate's and the delay's outputs must be ready.
  if (!voice.awake || chainInOneLoop_) return;
  const float* wet = modulatedRow(kDelayWetOutRow).data();
  const float* dry = modulatedRow(kDelayDryOutRow).data();
  const float* delayed = voice.delayOut.data();
  const float* gated = voice.gateOut.data();
  formRow(voice.filterInputs.row(OrvatFilter::kAudioRow),
          [&](std::size_t k) { return chainFilterInput(delayed[k], wet[k], dry[k], gated[k]); });
}

void VoiceEngine::finishFilter(VoiceDSP& voice)
{
  // Unlike the gate's and the delay's last steps, this one only feeds the view and clears no
  // output for a sleeping voice.
  if (!voice.viewShown) return;
  const auto& in = voice.filterInputs;
  meterScaled(voice, kFilterCutoffRow, in.row(OrvatFilter::kCutoffRow), in_.sampleRate);
  meter(voice, kFilterQRow, in.row(OrvatFilter::kResonanceRow));
  meter(voice, kFilterMixRow, in.row(OrvatFilter::kMixRow));
  meter(voice, kFilterOutRow, voice.filterLevel.data());
}

// These instantiate the wrapper for each step here, where the steps' bodies can be seen. A new
// step that other files call through inAVX2 needs a line of its own, or the program may fail to
// link.
template void VoiceEngine::inAVX2<&VoiceEngine::formCords, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formOscillator, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::prepareOscillator, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishOscillator, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formGate, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::prepareGate, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishGate, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formDelay, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::prepareDelay, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishDelay, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formFilter, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::prepareFilter, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishFilter, VoiceDSP&>(VoiceDSP&);
}  // namespace orvat
