// The set-up of a voice of VoiceEngine and its source stages: the
// sequencer, the LFO and the two envelopes. Audio thread only; nothing here
// allocates.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvatVoiceStageRows.h"

namespace orvat
{
using namespace stage_rows;

namespace
{
// Within 0.001 of a whole number (halves rounded away from zero).
bool nearWhole(float y)
{
  // An infinite or NaN value fails this test, since the difference is then NaN. A rate of 0 steps
  // a beat, whose reciprocal is infinite, therefore ends as 0 in wholeStepsPerBeat.
  return std::fabs(y - std::round(y)) <= 0.001f;
}

// Steps per beat that keep to the host's grid, a whole number of steps a
// beat or of beats a step, as the whole ratio; 0 for any other.
float wholeStepsPerBeat(float stepsPerBeat)
{
  // Returning the rounded value removes a small error that would grow with the song: at beat 1000,
  // 4.0005 steps a beat is already half a step away from 4. The test against 1 keeps out values
  // that round to 0.
  if (nearWhole(stepsPerBeat) && std::round(stepsPerBeat) >= 1.0f) return std::round(stepsPerBeat);
  const float beatsPerStep = 1.0f / stepsPerBeat;
  // Slow rates are tested by their reciprocal: 0.3334 gives 2.9994 beats a step, which rounds to
  // 3, so the result is 1/3. At 0.75 the reciprocal is 1.333 and the answer is 0. The test against
  // 1 also prevents a division by zero when a very high rate has a reciprocal near 0.
  if (nearWhole(beatsPerStep) && std::round(beatsPerStep) >= 1.0f) return 1.0f / std::round(beatsPerStep);
  return 0.0f;
}

// The step phase of a song position, 0 up to 1.
float stepPhaseAt(double position, float stepsPerBeat)
{
  // The product and its floor stay in double, because a float would lose the fraction as the song
  // position grows. The floor also serves positions before zero: -0.25 steps gives phase 0.75.
  const double steps = position * static_cast<double>(stepsPerBeat);
  return static_cast<float>(steps - std::floor(steps));
}

}  // namespace

float VoiceEngine::tunedOffset(float note, int channel) const
{
  // This must come before the clamp, which lets NaN through; turning NaN into a table index would
  // be undefined.
  if (std::isnan(note)) return 0.0f;
  if (in_.mtsEnabled)
  {
    const int mtsChannel = in_.protocol == 1 ? -1 : channel - 1;
    // The result is in octaves from note 69: without retuning, note 81 gives 1 and note 57 gives
    // -1.
    return (note - 69.0f + rows_.mtsTuning().retuneSemitones(note, mtsChannel)) / 12.0f;
  }
  // The clamp keeps the index inside the scale's table. Notes between two entries are
  // interpolated, so 60.25 gives entry 60 plus a quarter of the distance to entry 61. The last
  // entry has no upper neighbour and is used as it is.
  const double n = std::clamp(static_cast<double>(note), 0.0, static_cast<double>(bl::Scale::kNotes - 1));
  const auto i = static_cast<std::size_t>(n);
  const double low = rows_.scale().pitches[i];
  const double high = i + 1 < bl::Scale::kNotes ? rows_.scale().pitches[i + 1] : low;
  return static_cast<float>(low + (n - static_cast<double>(i)) * (high - low));
}

// Decides once a vector how the voice is ending. A negative sample number in the controls means
// that the event did not occur, while 0 is an event on the first sample. If All Notes Off and a
// new note share a vector, All Notes Off wins here.
void VoiceEngine::beginVoiceEnding(VoiceDSP& voice, const Controls& controls)
{
  // The fade has ended: nothing the sound's modules hold may sound again.
  // The voice keeps its sources and stays awake until its quiet test.
  if (voice.chokeFading && voice.chokeGain <= 0.0f)
    clearVoice(voice, kEveryModule & ~(kSequencerModule | kLFOModule), false);
  // A note that starts after All Notes Off is not ended by it.
  if (controls.allNotesOffSample >= 0)
    voice.endingRelease = true;
  else if (controls.newNote)
    voice.endingRelease = false;
  // A fade that is already running keeps its starting sample, so a second choke cannot restart or
  // move it.
  if (voice.chokeFading) return;
  if (controls.chokeSample >= 0)
  {
    voice.chokeFading = true;
    voice.chokeFrom = controls.chokeSample;
  }
  else
  {
    // Where an endless release found in this vector starts its fade.
    voice.chokeFrom = std::max(controls.allNotesOffSample, 0);
  }
}

// Prepares the state and the source rows that the later stages of this vector read, so it has to
// run before any form step. The view and LFO flags are copied into the voice here, which makes
// each form step and its finish step take the same branch.
void VoiceEngine::beginVoice(VoiceDSP& voice, const Controls& controls, const bl::AudioContext& context)
{
  beginVoiceEnding(voice, controls);
  voice.shortcuts.beginVector();
  voice.viewShown = in_.viewShown;
  voice.lfoHeard = lfoHeard_;
  // An LFO that is not heard is not run; its missed samples are only counted, and catchUpLFO turns
  // the count into phase when the LFO is next heard.
  if (!lfoHeard_) voice.lfoUnheardSamples += static_cast<std::uint32_t>(kN);

  const float* gate = controls.outputs.row(Controls::kGateRow);
  // Written as one flag over all samples so that the loop vectorises.
  int above = 0;
  for (std::size_t k = 0; k < kN; ++k) above |= gate[k] > 0.0f ? 1 : 0;
  const bool gated = above != 0;
  // From its first gated vector on, a voice plays its tuned pitch. In that
  // vector the pitch row reaches the note only after the note's first sample,
  // so the pitch is taken at the vector's end; otherwise at its start, and it
  // stays for the whole vector.
  const bool firstSound = gated && !voice.hasSounded;
  // Set only after firstSound has been worked out; the other way round, firstSound could never be
  // true.
  if (gated) voice.hasSounded = true;
  const std::size_t at = firstSound ? kN - 1 : 0;

  auto& sources = voice.sourceRows;
  float* pitch = sources.write(kPitchSource);
  std::fill(pitch, pitch + kN, pitchSource(voice, controls, at));
  copyRow(gate, sources.write(kGateSource));
  const auto copyControl = [&](std::size_t row, PatchSource source) {
    copyRow(controls.outputs.row(row), sources.write(source));
  };
  copyControl(Controls::kVoiceIndexRow, kVoiceIndexSource);
  copyControl(Controls::kZRow, kPressureSource);
  copyControl(Controls::kModRow, kModSource);
  copyRow(controllerRow(controls, context, false), sources.write(kXSource));
  copyRow(controllerRow(controls, context, true), sources.write(kYSource));
}

// Under protocol 1 the X and Y rows belong to the voice. Otherwise they come from the context's
// input controllers, and as no voice enters that choice, voices in the same vector read the same
// rows.
const float* VoiceEngine::controllerRow(const Controls& controls, const bl::AudioContext& context, bool y) const
{
  if (in_.protocol == 1) return controls.outputs.row(y ? Controls::kYRow : Controls::kXRow);
  return context.getInputController(static_cast<std::size_t>(xyController(y)), 0).data();
}

void VoiceEngine::finishLFO(VoiceDSP& voice)
{
  // An unheard LFO leaves its two source rows as they were, so they are not fresh in such a
  // vector.
  if (!voice.lfoHeard) return;
  copyRow(voice.lfoOut.row(OrvatLFO::kLFOOut), voice.sourceRows.write(kLFO1Source));
  copyRow(voice.lfoOut.row(OrvatLFO::kQuarterOut), voice.sourceRows.write(kLFO2Source));
  if (voice.viewShown)
  {
    meter(voice, kLFOLevelRow, voice.lfoInputs.row(OrvatLFO::kLevelRow));
    // The frequency row is in cycles per sample; the sample rate turns it back into cycles per
    // second for the meter.
    meterScaled(voice, kLFOFreqRow, voice.lfoInputs.row(OrvatLFO::kFrequencyRow), in_.sampleRate);
  }
}

template <bool kSecond>
void VoiceEngine::formEnvelopeStage(VoiceDSP& voice)
{
  // The cord sums come first, because both formEnvelopeRows and the level below read the
  // destination rows they fill.
  if constexpr (kSecond)
    sumDestinations(voice, kEnv2PatcherDests);
  else
    sumDestinations(voice, kEnv1PatcherDests);
  formEnvelopeRows(voice, kSecond ? voice.env2Inputs : voice.env1Inputs, kSecond ? kEnv2Jacks : kEnv1Jacks);
  const float* level = modulatedRow(kSecond ? kEnv2LevelRow : kEnv1LevelRow).data();
  const float* levelPatch = voice.destinationRows.row(kSecond ? kEnv2LevelDest : kEnv1LevelDest);
  // The level is not an input of the envelope. It is kept in the voice until finishEnvelopeStage
  // multiplies the envelope's output by it. A NaN sum gives level 0.
  formRow(voice.envelopeLevels[kSecond].data(),
          [&](std::size_t k) { return clampf(level[k] + levelPatch[k], 0.0f, 2.0f); });
}

template <bool kSecond>
void VoiceEngine::finishEnvelopeStage(VoiceDSP& voice)
{
  meterEnvelope(voice, kSecond ? voice.env2Inputs : voice.env1Inputs, kSecond ? kEnv2Jacks : kEnv1Jacks);
  const float* env = (kSecond ? voice.env2Out : voice.env1Out).data();
  float* envelope = voice.sourceRows.write(kSecond ? kEnv2Source : kEnv1Source);
  const float xvel = kSecond ? in_.env2Xvel : in_.env1Xvel;
  // The xvel setting fades between a fixed gain of 2 and twice the held velocity. At velocity 0.5,
  // xvel 0 gives 2, xvel 0.5 gives 1.5 and xvel 1 gives 1.
  const float velocity = 2.0f * (1.0f + xvel * ((kSecond ? voice.env2 : voice.env1).heldVelocity - 1.0f));
  const float* levels = voice.envelopeLevels[kSecond].data();
  if (kSecond && in_.env2Xenv1)
  {
    // Envelope 1's source row already includes its own level and velocity gain. Envelope 1 must be
    // finished before envelope 2 in the same vector, or this product uses the row of an earlier
    // one.
    const float* envelope1 = voice.sourceRows.row(kEnv1Source);
    formRow(envelope, [&](std::size_t k) { return env[k] * levels[k] * velocity * envelope1[k]; });
  }
  else
  {
    formRow(envelope, [&](std::size_t k) { return env[k] * levels[k] * velocity; });
  }
  if (voice.viewShown) meter(voice, kSecond ? kEnv2LevelRow : kEnv1LevelRow, levels);
}

void VoiceEngine::formEnvelope1(VoiceDSP& voice)
{
  formEnvelopeStage<false>(voice);
}

void VoiceEngine::finishEnvelope1(VoiceDSP& voice)
{
  finishEnvelopeStage<false>(voice);
}

void VoiceEngine::formEnvelope2(VoiceDSP& voice)
{
  formEnvelopeStage<true>(voice);
}

void VoiceEngine::finishEnvelope2(VoiceDSP& voice)
{
  finishEnvelopeStage<true>(voice);
}

void VoiceEngine::formSequencer(VoiceDSP& voice)
{
  sumDestinations(voice, kSeqPatcherDests);
  OrvatSequencer& sequencer = voice.sequencer;
  StepSequencer<float>& stepper = sequencer.stepSequencer;

  // Requests 1 and 2 of the loop: restart at the next host-synced step, or
  // at once when free running.
  const bool hostSync = in_.seqHostSync;
  sequencer.hostSync = hostSync;
  stepper.syncRestarts = hostSync;
  const auto requestRestart = [&] { (hostSync ? stepper.loop.restartAtNextStep : stepper.loop.restartNow) = 1.0f; };
  const auto cancelRestarts = [&] {
    stepper.loop.restartAtNextStep = 0.0f;
    stepper.loop.restartNow = 0.0f;
  };
  const bool loopOn = in_.seqLoop;
  // The old mode and the old loop flag are read before they are overwritten below, since restarts
  // are requested on changes. Switching the loop on, or leaving mode 2 while it is on, asks for a
  // restart; mode 2 or a loop that is off withdraws it. Other vectors leave a pending request in
  // place.
  const int oldMode = stepper.triggerMode;
  if (loopOn && oldMode != 2)
  {
    if (!stepper.loopOn) requestRestart();
  }
  else
  {
    cancelRestarts();
  }
  stepper.loopOn = loopOn;
  // Adding a half before truncating rounds to the nearest mode: 0.6 gives 1 and 1.4 gives 1. The
  // clamp holds the result to the three modes.
  const int newMode = std::clamp(bl::truncateToInt32(in_.seqTrig + 0.5f), 0, 2);
  if (loopOn)
  {
    if (newMode != 2 && oldMode == 2) requestRestart();
    if (newMode == 2) cancelRestarts();
  }
  else
  {
    cancelRestarts();
  }
  stepper.triggerMode = newMode;

  StepSequence<float>& steps = stepper.sequence;
  // The sequence gets pointers into the engine's inputs, not copies, so those arrays must stay in
  // place and unchanged until the sequencer has run.
  steps.values = in_.stepPitches.data();
  steps.valueChanges = in_.stepPitchesChanged ? rows_.stepPitchChanges().data() : nullptr;
  steps.pulses = in_.stepPulses.data();
  steps.accents = in_.stepAccents.data();
  steps.ties = in_.stepTies.data();
  const float glide = modulatedEnd(kSeqGlideRow);
  const float accent = modulatedEnd(kSeqAccentRow);
  steps.pulseWidth = modulatedEnd(kSeqPWRow) / 100.0f;
  // The floor avoids a division by zero: a glide of 0 gives a rate of 10000, and noGlide marks
  // that case separately.
  steps.glideRate = 1.0f / std::max(glide, 0.0001f);
  steps.noGlide = glide <= 0.0f;
  steps.valueDelay = modulatedEnd(kSeqValueDelayRow);
  steps.pulseDelay = modulatedEnd(kSeqPulseDelayRow);
  steps.accentBase = 1.0f + accent;
  steps.accentStep = accent * 0.25f;

  auto& in = voice.sequencerInputs;
  const float* ratePatch = voice.destinationRows.row(kSeqRateDest);
  const float* stepsPatch = voice.destinationRows.row(kSeqStepsDest);
  const float* offsetPatch = voice.destinationRows.row(kSeqOffsetDest);
  const float rate = modulatedEnd(kSeqRateRow);
  // The minimum gives a cord something to multiply when the knob is at 0: a patch value of 1 then
  // runs the sequencer at twice kSeqRateMin. Without it, any power of two times 0 would still be
  // 0.
  const float runningRate = rate < kSeqRateMin ? kSeqRateMin : rate;
  const float stepCount = modulatedEnd(kSeqStepsRow);
  const float offset = modulatedEnd(kSeqOffsetRow);
  float* rateRow = in.row(OrvatSequencer::kRateRow);
  float* stepsRow = in.row(OrvatSequencer::kStepsRow);
  float* offsetRow = in.row(OrvatSequencer::kOffsetRow);
  ScratchRow rateFactor;
  exp2Row(ratePatch, -16.0f, 16.0f, rateFactor.data());
  const float period = in_.samplePeriod;
  formRow(rateRow, [&](std::size_t k) {
    // A stopped sequencer stays stopped unless a cord speeds it up.
    const bool stopped = rate <= 0.0f && clampf(ratePatch[k], -16.0f, 16.0f) <= 0.0f;
    return stopped ? 0.0f : rateFactor[k] * runningRate * period;
  });
  formRow(stepsRow, [&](std::size_t k) { return clampf(stepCount + stepsPatch[k], 0.0f, 16.0f); });
  formRow(offsetRow, [&](std::size_t k) { return offset + offsetPatch[k]; });

  // Steps per beat for the host-synced clock.
  const float ratio = std::exp2(clampf(ratePatch[kN - 1], -16.0f, 16.0f)) * modulatedEnd(kSeqRatioRow);
  const float stepsPerBeat = 4.0f * ratio;
  float* hostRow = in.row(OrvatSequencer::kHostPhaseRow);
  if (!in_.seqHostSync)
  {
    // Step phases are never negative, so -1 marks that there is none to run on from. When sync
    // returns, the phase starts from the song position instead of a stale value.
    sequencer.syncedStepPhase = -1.0f;
    std::fill(hostRow, hostRow + kN, 0.0f);
  }
  else
  {
    bl::DSPVector working;
    const float* beats = rows_.hostPhase().data();
    if (!in_.hostPhaseValid)
    {
      sequencer.syncedStepPhase = -1.0f;
    }
    else
    {
      // Each sample's step phase: the phase at a beat phase `from`, plus the
      // steps the host's beat moved since, so that a tempo change inside the
      // vector moves the steps from its own frame. Whole ratios keep to the
      // song's grid; others run on from where they were, or start where the
      // song's position puts them.
      const float whole = wholeStepsPerBeat(stepsPerBeat);
      const bool continues = sequencer.syncedStepPhase > -1.0f && !in_.hostPhaseStarted;
      const float steps = whole > 0.0f ? whole : stepsPerBeat;
      // Other ratios carry their phase on because working it out from the song position would jump
      // whenever the ratio moves: at beat 100, going from 3.3 to 3.305 steps a beat shifts the
      // count from 330 to 330.5, half a step at once.
      const float origin =
          whole > 0.0f || !continues ? stepPhaseAt(rows_.hostPosition(), steps) : sequencer.syncedStepPhase;
      // This must match the origin: a phase from the song position belongs to this vector's first
      // sample, a carried one to the last sample of the vector before.
      const float from = whole > 0.0f || !continues ? beats[0] : sequencer.lastHostBeatPhase;
      for (std::size_t k = 0; k < kN; ++k)
      {
        float moved = beats[k] - from;
        // Across a beat.
        if (moved < -0.5f) moved += 1.0f;
        const float phase = origin + steps * moved;
        working[k] = phase - std::floor(phase);
      }
      sequencer.syncedStepPhase = working[kN - 1];
      sequencer.lastHostBeatPhase = beats[kN - 1];
    }
    if (in_.hostPhaseValid)
    {
      copyRow(working.data(), hostRow);
      sequencer.heldPhase = working[kN - 1];
    }
    else
    {
      // Without a valid host phase the clock stands still at the last phase it gave.
      std::fill(hostRow, hostRow + kN, sequencer.heldPhase);
    }
    // cancelRestarts does not touch this request, so a host start raises it in every loop and
    // trigger mode.
    if (in_.hostPhaseStarted) stepper.loop.restartOnPlay = 1.0f;
  }

  sumTrigger(voice, kSeqTriggerDest, in.row(OrvatSequencer::kTriggerRow));

  if (voice.viewShown)
  {
    meterScaled(voice, kSeqRateRow, rateRow, in_.sampleRate);
    meterValue(voice, kSeqRatioRow, ratio);
    meter(voice, kSeqStepsRow, stepsRow);
    meter(voice, kSeqOffsetRow, offsetRow);
  }

  // Comes last because the run is judged with the sequencer's settings and its input rows, which
  // are all in place only now.
  voice.shortcuts.keepSequencerRunOrSkip(sequencer, in, skipUnchanged_);
}

void VoiceEngine::finishSequencer(VoiceDSP& voice)
{
  voice.shortcuts.finishSequencerRun(voice.sequencer);
  // A skipped run's block is in the sources since the run that gave it.
  if (voice.shortcuts.sequencerUnchanged()) return;
  const auto& out = voice.sequencerOut;
  auto& sources = voice.sourceRows;
  // As skipped runs rely on these five rows keeping their contents, no other stage may write to
  // them.
  copyRow(out.row(OrvatSequencer::kAccentOut), sources.write(kSeqAccentSource));
  copyRow(out.row(OrvatSequencer::kPulse1Out), sources.write(kSeqPulse1Source));
  copyRow(out.row(OrvatSequencer::kPulse2Out), sources.write(kSeqPulse2Source));
  copyRow(out.row(OrvatSequencer::kValue2Out), sources.write(kSeqValue2Source));
  copyRow(out.row(OrvatSequencer::kValue1Out), sources.write(kSeqValue1Source));
}

void VoiceEngine::formLFO(VoiceDSP& voice)
{
  if (!voice.lfoHeard) return;
  sumDestinations(voice, kLFOPatcherDests);
  auto& in = voice.lfoInputs;
  const float* frequency = modulatedRow(kLFOFreqRow).data();
  const float* level = modulatedRow(kLFOLevelRow).data();
  const float* noise = modulatedRow(kLFONoiseRow).data();
  const float* frequencyPatch = voice.destinationRows.row(kLFOFreqDest);
  const float* levelPatch = voice.destinationRows.row(kLFOLevelDest);
  float* frequencyRow = in.row(OrvatLFO::kFrequencyRow);
  float* levelRow = in.row(OrvatLFO::kLevelRow);
  ScratchRow frequencyFactor;
  exp2Row(frequencyPatch, -8.0f, 8.0f, frequencyFactor.data());
  const float period = in_.samplePeriod;
  // The patch counts octaves: 2 Hz with a patch of 1 becomes 4 Hz. The limits apply in Hz, before
  // the sample period turns the result into cycles per sample.
  formRow(frequencyRow,
          [&](std::size_t k) { return clampf(frequency[k] * frequencyFactor[k], 0.001f, 440.0f) * period; });
  formRow(levelRow, [&](std::size_t k) { return clampf(level[k] + levelPatch[k], -2.0f, 2.0f); });
  copyRow(noise, in.row(OrvatLFO::kNoiseAmountRow));
  std::fill(in.row(OrvatLFO::kShapeRow), in.row(OrvatLFO::kShapeRow) + kN, in_.lfoShape);
  // Has to follow the frequency row, whose first sample catchUpLFO reads.
  if (voice.lfoUnheardSamples != 0) catchUpLFO(voice);
}

void VoiceEngine::catchUpLFO(VoiceDSP& voice)
{
  takeBack(voice);
  OrvatLFO& lfo = voice.lfo;
  const float frequency = voice.lfoInputs.row(OrvatLFO::kFrequencyRow)[0];
  const std::uint32_t increment =
      lfo::phaseIncrement(bl::limitFinite(frequency, -lfo::kMaxFrequency, lfo::kMaxFrequency, 0.0f));
  // The first frequency of this vector stands for the whole unheard time. Unsigned arithmetic
  // wraps modulo 2^32, as adding the increment sample by sample would: 2^30 over 6 samples leaves
  // 2^31. The phase is taken before clear and put back after it.
  const std::uint32_t phase = lfo.phase + increment * voice.lfoUnheardSamples;
  lfo.clear();
  lfo.phase = phase;
  // Without this reset the next vector would add the same samples again.
  voice.lfoUnheardSamples = 0;
}

// Relies on the destination rows summed by formEnvelopeStage and on the gate source written by
// beginVoice. Only the trigger row is summed here, straight from its sources and without cord
// amounts.
void VoiceEngine::formEnvelopeRows(VoiceDSP& voice, OrvatEnvelope::Inputs& in, const EnvJacks& jacks)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  sumTrigger(voice, jacks.triggerDest, in.row(OrvatEnvelope::kGateRow));
  // The note's velocity while its key is down.
  copyRow(voice.sourceRows.row(kGateSource), in.row(OrvatEnvelope::kVelocityRow));

  // Times: the patch sum scales the time by a power of 300000 (about 18
  // octaves per unit).
  // base^0 is 1: without a cord there is no power to work out.
  const auto power = [](float base, float exponent) { return exponent == 0.0f ? 1.0f : std::pow(base, exponent); };
  const auto time = [&](int index, PatchDestination dest, float base, float upper) {
    // The knob's time is raised to 0.0002 before scaling, so that a cord can lengthen even a time
    // of 0: with base 300000, a patch of 1 gives 60.
    return clampf(std::max(modulatedEnd(index), 0.0002f) * power(base, destination(dest)[kN - 1]), 0.0002f, upper);
  };
  const float attack = time(jacks.attackIndex, jacks.attackDest, 300000.0f, 60.0f);
  const float decay = time(jacks.decayIndex, jacks.decayDest, 300000.0f, 60.0f);
  const float release = time(jacks.releaseIndex, jacks.releaseDest, 300050.0f, 60.01f);

  const float repeatBase = modulatedEnd(jacks.repeatIndex);
  const float repeatPatch = destination(jacks.repeatDest)[kN - 1];
  float repeat = 0.0f;
  if (repeatBase > 0.0f || repeatPatch > 0.0f)
  {
    // A repeat knob at 0 still responds to a positive cord, starting from 0.25: a patch of 0.5
    // gives about 7.4. A negative cord can switch repeats off: 0.3 with a patch of -0.1 falls to
    // about 0.15, below the threshold, and becomes 0.
    const float x = std::max(repeatBase, 0.25f) * power(880.0f, repeatPatch);
    repeat = x < 0.24975f ? 0.0f : clampf(x, 0.25f, 220.0f);
  }

  const float sustain = modulatedEnd(jacks.sustainIndex);
  const float delay = modulatedEnd(jacks.delayIndex);
  const float* sustainPatch = destination(jacks.sustainDest);
  const float* delayPatch = destination(jacks.delayDest);
  float* sustainRow = in.row(OrvatEnvelope::kSustainRow);
  float* delayRow = in.row(OrvatEnvelope::kDelayRow);
  const auto sustainAt = [&](std::size_t k) { return clampf(sustain + sustainPatch[k], 0.0f, 1.0f); };
  const auto delayAt = [&](std::size_t k) { return std::max(delay + delayPatch[k], 0.0f); };
  // The envelope reads these rows at their last sample only; the meters
  // read them whole.
  static_assert(OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kSustainRow) &&
                OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kDelayRow) &&
                OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kAttackRow) &&
                OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kDecayRow) &&
                OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kReleaseRow) &&
                OrvatEnvelope::readsLastSampleOnly(OrvatEnvelope::kRepeatRow));
  if (!voice.viewShown)
  {
    constexpr std::size_t kLast = kN - 1;
    // The earlier samples of these rows keep old contents on this path, so code that reads them at
    // any other sample must depend on viewShown, as meterEnvelope does.
    sustainRow[kLast] = sustainAt(kLast);
    delayRow[kLast] = delayAt(kLast);
    in.row(OrvatEnvelope::kAttackRow)[kLast] = attack;
    in.row(OrvatEnvelope::kDecayRow)[kLast] = decay;
    in.row(OrvatEnvelope::kReleaseRow)[kLast] = release;
    in.row(OrvatEnvelope::kRepeatRow)[kLast] = repeat;
    return;
  }
  formRow(sustainRow, sustainAt);
  formRow(delayRow, delayAt);
  std::fill(in.row(OrvatEnvelope::kAttackRow), in.row(OrvatEnvelope::kAttackRow) + kN, attack);
  std::fill(in.row(OrvatEnvelope::kDecayRow), in.row(OrvatEnvelope::kDecayRow) + kN, decay);
  std::fill(in.row(OrvatEnvelope::kReleaseRow), in.row(OrvatEnvelope::kReleaseRow) + kN, release);
  std::fill(in.row(OrvatEnvelope::kRepeatRow), in.row(OrvatEnvelope::kRepeatRow) + kN, repeat);
}

void VoiceEngine::meterEnvelope(VoiceDSP& voice, const OrvatEnvelope::Inputs& in, const EnvJacks& jacks)
{
  if (!voice.viewShown) return;
  meter(voice, jacks.delayIndex, in.row(OrvatEnvelope::kDelayRow));
  // Repeat and the three times are constant across their rows, so one sample serves as both
  // minimum and maximum. Delay and sustain can follow a cord within the vector and are scanned
  // whole.
  meterValue(voice, jacks.repeatIndex, in.row(OrvatEnvelope::kRepeatRow)[0]);
  meterValue(voice, jacks.attackIndex, in.row(OrvatEnvelope::kAttackRow)[0]);
  meterValue(voice, jacks.decayIndex, in.row(OrvatEnvelope::kDecayRow)[0]);
  meter(voice, jacks.sustainIndex, in.row(OrvatEnvelope::kSustainRow));
  meterValue(voice, jacks.releaseIndex, in.row(OrvatEnvelope::kReleaseRow)[0]);
}

// Runs beginVoice through the AVX2 build. There is no processor test here, so the caller must
// already know that AVX2 is available.
void VoiceEngine::beginVoiceInAVX2(VoiceDSP& voice, const Controls& controls, const bl::AudioContext& context)
{
  inAVX2<&VoiceEngine::beginVoice>(voice, controls, context);
}

// A step added to this file for use through inAVX2 elsewhere needs its own line here. beginVoice
// needs none, as beginVoiceInAVX2 above already instantiates it.
template void VoiceEngine::inAVX2<&VoiceEngine::formSequencer, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishSequencer, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formLFO, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishLFO, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formEnvelope1, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishEnvelope1, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::formEnvelope2, VoiceDSP&>(VoiceDSP&);
template void VoiceEngine::inAVX2<&VoiceEngine::finishEnvelope2, VoiceDSP&>(VoiceDSP&);
}  // namespace orvat
