// The voice engine's ways into voice state, the shortcuts' verdicts and
// both walks through a vector. The stages themselves are in
// OrvatVoiceSources.cpp, OrvatVoiceChain.cpp and OrvatVoicePlacement.cpp,
// their table in OrvatVoiceStageTable.cpp.

#include "OrvatVoiceEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
using Controls = bl::EventsToSignals::Voice;

// A stage with up to this many running voices runs each on its own module:
// the lanes cost nearly as much for one voice as for eight (measured on the
// whole synth: two voices alone beat the two halves of SSE2 lanes, not the
// eight AVX2 lanes).
int mostVoicesRunAlone(VoiceLanes::InstructionSet set)
{
  return set == VoiceLanes::InstructionSet::sse2 ? 2 : 1;
}

// Whether every voice that runs the gate also runs the delay and the filter,
// and no other voice does.
bool sameVoicesRunTheChain(const std::array<VoiceEngine::VoiceStageSteps, kModuleStages>& steps,
                           const std::array<VoiceDSP*, VoiceEngine::kMaxVoices>& voices, int count)
{
  for (int i = 0; i < count; ++i)
  {
    const VoiceDSP& voice = *voices[static_cast<std::size_t>(i)];
    const bool gate = steps[kGateStage].runs(voice);
    if (steps[kDelayStage].runs(voice) != gate || steps[kFilterStage].runs(voice) != gate) return false;
  }
  return true;
}
}  // namespace

VoiceEngine::VoiceEngine(const VoiceInputs& inputs, const VoiceRows& rows) : in_(inputs), rows_(rows) {}

// ------------------------------------------------------ ways into voice state

void VoiceEngine::takeBack(VoiceDSP& voice)
{
  shortcuts_.noteStateChange();
  if (!lanes_) return;
  lanes_->putBack(voice.sequencer);
  lanes_->putBack(voice.lfo);
  lanes_->putBack(voice.env1);
  lanes_->putBack(voice.env2);
  lanes_->putBack(voice.oscillator);
  lanes_->putBack(voice.gate);
  lanes_->putBack(voice.filter);
  lanes_->putBack(voice.delay);
}

void VoiceEngine::setSkipUnchanged(bool skip)
{
  skipUnchanged_ = skip;
  // Nothing the last vector kept is valid across the switch.
  shortcuts_.noteStateChange();
}

void VoiceEngine::takeBackAll()
{
  shortcuts_.noteStateChange();
  if (lanes_) lanes_->putBackAll();
}

void VoiceEngine::useLanes(std::unique_ptr<VoiceLanes> newLanes)
{
  takeBackAll();
  lanes_ = std::move(newLanes);
}

void VoiceEngine::clearVoice(int voiceNumber, unsigned modules, bool wake)
{
  clearVoice(voices_[static_cast<std::size_t>(voiceNumber)], modules, wake);
}

void VoiceEngine::clearVoice(VoiceDSP& voice, unsigned modules, bool wake)
{
  takeBack(voice);
  if ((modules & kSequencerModule) != 0) voice.sequencer.clear();
  if ((modules & kSequencerClock) != 0)
  {
    voice.sequencer.syncedStepPhase = -1.0f;
    voice.sequencer.heldPhase = 0.0f;
  }
  if ((modules & kLFOModule) != 0)
  {
    voice.lfo.clear();
    voice.lfoUnheardSamples = 0;
  }
  if ((modules & kEnvelopeModules) != 0)
  {
    voice.env1.clear();
    voice.env2.clear();
  }
  if ((modules & kOscillatorModule) != 0)
  {
    voice.oscillator.clear();
    voice.oscillator.settleDCBlocker();
    voice.oscillatorUnheardSamples = 0;
    voice.oscillatorBehindSamples = 0;
    voice.shortcuts.noteOscillatorVactrols(false);
  }
  if ((modules & kGateModule) != 0) voice.gate.clear();
  if ((modules & kDelayModule) != 0)
  {
    // The dither runs on across a clear: as far as running on would have
    // moved it while the voice slept.
    voice.delay.skip(voice.sleptSamples);
    voice.sleptSamples = 0;
    voice.delay.clear();
    voice.loudRingVectors = 0;
  }
  if ((modules & kFilterModule) != 0) voice.filter.clear();
  voice.chokeFading = false;
  voice.chokeGain = 1.0f;
  voice.endingRelease = false;
  if (!wake) return;
  if (!voice.awake) voice.delay.skip(voice.sleptSamples);
  voice.sleptSamples = 0;
  voice.awake = true;
  voice.quietVectors = 0;
}

void VoiceEngine::sleepCleared(VoiceDSP& voice)
{
  voice.awake = false;
  voice.quietVectors = 0;
  voice.loudRingVectors = 0;
}

void VoiceEngine::reset()
{
  // Nothing is left to sound: the voices sleep until something wakes them.
  for (VoiceDSP& voice : voices_)
  {
    clearVoice(voice, kEveryModule, false);
    sleepCleared(voice);
  }
}

void VoiceEngine::setSampleRate(float rate)
{
  const float e100 = static_cast<float>(std::exp(-2.0 * std::numbers::pi * 100.0 / rate));
  const float e500 = static_cast<float>(std::exp(-2.0 * std::numbers::pi * 500.0 / rate));
  takeBackAll();
  for (int v = 0; v < kMaxVoices; ++v)
  {
    VoiceDSP& voice = voices_[static_cast<std::size_t>(v)];
    voice.sequencer.tieSlideSamples = 0.05f * rate;
    voice.lfo.setSampleRate(rate);
    for (std::size_t s = 0; s < VoiceDSP::kSmoothers; ++s)
    {
      const bool pan = s == VoiceDSP::kPanXSmoother || s == VoiceDSP::kPanYSmoother;
      const float e = pan ? e500 : e100;
      voice.smoothers[s].a0 = 1.0f - e;
      voice.smoothers[s].b1 = e;
    }
    voice.env1.setSampleRate(rate);
    voice.env2.setSampleRate(rate);
    voice.oscillator.setSampleRate(rate);
    voice.gate.setSampleRate(rate);
    voice.filter.setSampleRate(rate);
    voice.delay.setSampleRate(rate);
    // The envelopes' and the delay's own setSampleRate cleared them; the
    // gate's keeps its vactrol, which the wake test reads. An activation
    // leaves nothing to sound, and the voices sleep until something wakes
    // them.
    clearVoice(v, kSequencerModule | kLFOModule | kOscillatorModule | kGateModule | kFilterModule, false);
    sleepCleared(voice);
  }
  chokeFadeStep_ = 1.0f / std::max(1.0f, std::round(0.003f * rate));
  // The vectors the delay's ring holds, plus one: a loud write is
  // overwritten by then.
  ringVectors_ = static_cast<std::int32_t>(voices_[0].delay.bufferSizeFloat) / static_cast<std::int32_t>(kN) + 1;
}

// -------------------------------------------------------------- shortcuts

void EngineShortcuts::beginVector(const VoiceInputs& in, const VoiceRows& rows, bool skipUnchanged)
{
  // A modulated row that rests now and rested at the last vector, with the
  // same target, has the same bits: a new target would have started a
  // glide, or jumped to other bits. Unchanged glides (the modulation pass
  // was skipped) rest on the targets the last vector noted.
  bool modRowsRest = true;
  for (std::size_t i = 0; i < kNumModulatableParams && !rows.modRowsUnchanged(); ++i)
  {
    const float target = rows.modRamps()[i].getTarget();
    const auto bits = std::bit_cast<std::uint32_t>(target);
    modRowsRest = modRowsRest && rows.modRamps()[i].restsAt(target) && bits == modTargetBits_[i];
    modTargetBits_[i] = bits;
  }
  lanesLastVector_ = lanesThisVector_;
  lanesThisVector_.fill(0);
  // Amounts that rest now, and rested at the last vector with every other
  // input the same, leave their rows unchanged.
  const bool sameInputs = in.sameBits(lastInputs_);
  inputsUnchanged_ = modRowsRest && modRowsRested_ && in.amountsRest && sameInputs && !in.viewShown &&
                     stateChanges_ == unchangedStateChanges_ && skipUnchanged;
  // The cords, and so what each stage reads through them, are those of the
  // last vector while the inputs are unchanged.
  if (!inputsUnchanged_) noteStageSources(in.cordMasks, std::make_index_sequence<kStages>{});
  if (!sameInputs) std::memcpy(static_cast<void*>(&lastInputs_), &in, sizeof(lastInputs_));
  unchangedStateChanges_ = stateChanges_;
  modRowsRested_ = modRowsRest;
}

bool EngineShortcuts::envelopeIdle(const OrvatEnvelope& envelope, const OrvatEnvelope::Inputs& in)
{
  const float* gate = in.row(OrvatEnvelope::kGateRow);
  int on = 0;
  for (std::size_t k = 0; k < kN; ++k) on |= gate[k] >= envelope::kGateThreshold ? 1 : 0;
  return on == 0 && envelope.state == OrvatEnvelope::kIdle && !envelope.previousGate &&
         envelope.attackDelayCount < 0.0f && envelope.releaseDelayCount < 0.0f &&
         !(in.row(OrvatEnvelope::kRepeatRow)[kN - 1] > 0.0f);
}

EngineShortcuts::ControlCounts VoiceEngine::controllerCounts(const bl::AudioContext& context) const
{
  if (in_.protocol == 1) return {};
  const bl::EventsToSignals& converter = context.getEventsToSignals(0);
  return {0, converter.getControllerChanges(xyController(false)), converter.getControllerChanges(xyController(true))};
}

bool VoiceEngine::staysDormant(int number, const Controls& controls, EngineShortcuts::ControlCounts counts)
{
  const VoiceDSP& voice = voices_[static_cast<std::size_t>(number)];
  counts.controls = controls.getControlChanges();
  return shortcuts_.staysDormant(voice, static_cast<std::size_t>(number), controls, counts,
                                 [&] { return pitchSource(voice, controls, 0); });
}

// ------------------------------------------------------------------ walks

void VoiceEngine::beginVector()
{
  shortcuts_.beginVector(in_, rows_, skipUnchanged_);
  // Unchanged inputs (the same cords, the editor hidden, the same tune) hear
  // the LFOs as the last vector did.
  if (!shortcuts_.inputsUnchanged())
  {
    std::uint32_t joined = 0;
    for (const std::uint32_t mask : in_.cordMasks) joined |= mask;
    constexpr std::uint32_t kLFOSources = (1u << kLFO1Source) | (1u << kLFO2Source);
    lfoHeard_ = in_.viewShown || (joined & kLFOSources) != 0;
  }
  if (!bl::sameBits(in_.masterTune, masterTuneOf_))
  {
    masterTuneOf_ = in_.masterTune;
    masterTuneOctaves_ = std::log2(in_.masterTune / 440.0f);
  }
  // Voices that all stayed dormant at the last vector would add the same
  // bits again while they stay so: their sums are kept until the walk finds
  // a voice that runs. A way into voice state (a switch of walk among them)
  // moves the inputs' verdict, and clears them here.
  sumsKept_ = std::exchange(sumsOfDormantVoices_, false) && shortcuts_.inputsUnchanged();
  if (!sumsKept_) clearSums();
}

void VoiceEngine::clearSums()
{
  sums_.reverbInput.fill(0.0f);
  sums_.reverbSizeSum = 0.0f;
  sums_.reverbSizeCount = 0;
  sums_.gainPatchSum.fill(0.0f);
  sums_.gainPatchCount = 0;
  sums_.sounded = false;
}

void VoiceEngine::runVoice(int voiceNumber, const bl::EventsToSignals::Voice& controls, bl::SignalBlockDynamic& outputs,
                           const bl::AudioContext& context)
{
  VoiceDSP& voice = voices_[static_cast<std::size_t>(voiceNumber)];
  beginVoice(voice, controls, context);
  for (std::size_t stage = 0; stage < kModuleStages; ++stage) runStage(voice, static_cast<VoiceStage>(stage));
  placeVoice(voice, voiceNumber, outputs);
}

void VoiceEngine::runStage(VoiceDSP& voice, VoiceStage stage)
{
  const VoiceStageSteps& steps = kVoiceStageSteps[stage];
  decide(voice, stage);
  formAndPrepare(voice, stage, steps);
  if (stage == kOscillatorStage) runRestarts(kMaxVoices);
  if (steps.runs && steps.runs(voice)) steps.runOne(lanes_.get(), voice);
  finishStage(voice, stage, steps);
}

template <VoiceStage... kStage>
[[gnu::always_inline]] inline void VoiceEngine::noteVerdicts(VoiceDSP& voice)
{
  (voice.shortcuts.noteVerdict(kStage, shortcuts_.keeps<kStage>(voice, in_)), ...);
}

// Inline: the walks take them for every stage of every voice.
[[gnu::always_inline]] inline void VoiceEngine::decide(VoiceDSP& voice, VoiceStage stage)
{
  switch (stage)
  {
    case kSequencerStage: noteVerdicts<kSequencerStage>(voice); break;
    case kLFOStage: noteVerdicts<kLFOStage>(voice); break;
    case kEnvelope1Stage: noteVerdicts<kEnvelope1Stage>(voice); break;
    case kEnvelope2Stage: noteVerdicts<kEnvelope2Stage>(voice); break;
    // The chain's stages read what the cords stage forms, after it.
    case kCordsStage:
      noteVerdicts<kCordsStage, kOscillatorStage, kGateStage, kDelayStage, kFilterStage, kPlacementStage>(voice);
      break;
    default: break;
  }
}

[[gnu::always_inline]] inline void VoiceEngine::formAndPrepare(VoiceDSP& voice, VoiceStage stage,
                                                               const VoiceStageSteps& steps)
{
  const std::uint32_t sources = shortcuts_.stageSources(stage);
  if (!voice.shortcuts.kept(stage))
  {
    voice.shortcuts.seeSources(stage, voice.sourceRows, sources);
    const ReadCheck check(stage, ReadCheck::Phase::forming, sources);
    (this->*steps.form)(voice);
  }
  if (!steps.prepare) return;
  const ReadCheck check(stage, ReadCheck::Phase::everyVector, sources);
  (this->*steps.prepare)(voice);
}

[[gnu::always_inline]] inline void VoiceEngine::finishStage(VoiceDSP& voice, VoiceStage stage,
                                                            const VoiceStageSteps& steps)
{
  if (!steps.finish) return;
  const ReadCheck check(stage, ReadCheck::Phase::everyVector, shortcuts_.stageSources(stage));
  (this->*steps.finish)(voice);
}

// One vector of the lanes' walk: the voices that run it, in the order of
// their numbers, and what each decided so far.
struct VoiceEngine::LanesWalk
{
  explicit LanesWalk(const std::array<VoiceStageSteps, kModuleStages>& steps) : stageSteps(steps) {}

  // The steps with the instruction set of the lanes.
  const std::array<VoiceStageSteps, kModuleStages>& stageSteps;
  std::array<VoiceDSP*, kMaxVoices> active{};
  std::array<int, kMaxVoices> numbers{};
  int count{0};
  // Per voice number: it skips the whole vector.
  std::array<bool, kMaxVoices> dormant{};
  // Per active voice: its chain rests, skipping every step from the cords
  // on, placement included (each would give what it gave in the last
  // vector).
  std::array<bool, kMaxVoices> resting{};
  // Whether every voice that runs the stage being prepared keeps its rows.
  bool allKept{true};
  // The stage whose finish is still to run for every voice; kModuleStages
  // for none.
  std::size_t unfinished{kModuleStages};

  bool skips(int i, std::size_t stage) const { return stage >= kCordsStage && resting[static_cast<std::size_t>(i)]; }
};

void VoiceEngine::setUpVoicesInLanes(LanesWalk& walk, bl::AudioContext& context, int voiceCount, bool avx2)
{
  const EngineShortcuts::ControlCounts controllers = controllerCounts(context);
  for (int v = 0; v < voiceCount; ++v)
  {
    const bl::EventsToSignals::Voice& controls = context.getInputVoice(static_cast<std::size_t>(v), 0);
    VoiceDSP& voice = voices_[static_cast<std::size_t>(v)];
    // A dormant voice skips the vector: only the time its LFO goes unheard
    // moves on.
    if (staysDormant(v, controls, controllers))
    {
      walk.dormant[static_cast<std::size_t>(v)] = true;
      voice.lfoUnheardSamples += static_cast<std::uint32_t>(kN);
      voice.oscillatorUnheardSamples += kN;
      voice.oscillatorBehindSamples += kN;
      voice.sleptSamples += kN;
      continue;
    }
    voice.shortcuts.noteDormant(false);
    walk.active[static_cast<std::size_t>(walk.count)] = &voice;
    walk.numbers[static_cast<std::size_t>(walk.count)] = v;
    ++walk.count;
    if (avx2)
      beginVoiceInAVX2(voice, controls, context);
    else
      beginVoice(voice, controls, context);
  }
}

// Inline, as the walk's own loop: it runs for every stage of every vector.
[[gnu::always_inline]] inline int VoiceEngine::prepareStageInLanes(LanesWalk& walk, std::size_t stage,
                                                                   LaneVoices& running)
{
  const auto s = static_cast<VoiceStage>(stage);
  const VoiceStageSteps& steps = walk.stageSteps[stage];
  int runningCount = 0;
  walk.allKept = true;
  for (int i = 0; i < walk.count; ++i)
  {
    VoiceDSP& voice = *walk.active[static_cast<std::size_t>(i)];
    if (walk.unfinished < kModuleStages && !walk.skips(i, walk.unfinished))
      finishStage(voice, static_cast<VoiceStage>(walk.unfinished), walk.stageSteps[walk.unfinished]);
    decide(voice, s);
    if (stage == kCordsStage) walk.resting[static_cast<std::size_t>(i)] = shortcuts_.chainResting(voice);
    if (walk.skips(i, stage)) continue;
    formAndPrepare(voice, s, steps);
    if (steps.runs && steps.runs(voice))
    {
      running[static_cast<std::size_t>(walk.numbers[static_cast<std::size_t>(i)])] = &voice;
      ++runningCount;
      walk.allKept = walk.allKept && voice.shortcuts.kept(s);
    }
  }
  return runningCount;
}

namespace
{
// The lanes of the running voices, one bit each.
std::uint32_t lanesOf(const VoiceEngine::LaneVoices& running)
{
  std::uint32_t lanes = 0;
  for (std::size_t v = 0; v < running.size(); ++v)
    if (running[v]) lanes |= 1u << v;
  return lanes;
}

// The input rows of the stage's module that its verdict keeps.
constexpr std::uint32_t keptRowsOf(VoiceStage stage)
{
  return ~kStageReads[stage].everyVectorRows;
}
}  // namespace

void VoiceEngine::runChainStagesInLanes(LanesWalk& walk, const LaneVoices& running, bool inLanes)
{
  // The gate's verdicts are in; the delay's and the filter's are noted as
  // the walk forms their rows.
  bool delayKept = true, filterKept = true;
  chainInOneLoop_ = true;
  for (std::size_t next = kDelayStage; next <= kFilterStage; ++next)
  {
    const auto s = static_cast<VoiceStage>(next);
    for (int i = 0; i < walk.count; ++i)
    {
      if (walk.skips(i, next)) continue;
      VoiceDSP& voice = *walk.active[static_cast<std::size_t>(i)];
      finishStage(voice, static_cast<VoiceStage>(next - 1), walk.stageSteps[next - 1]);
      formAndPrepare(voice, s, walk.stageSteps[next]);
      if (!walk.stageSteps[next].runs(voice)) continue;
      bool& kept = next == kDelayStage ? delayKept : filterKept;
      kept = kept && voice.shortcuts.kept(s);
    }
  }
  chainInOneLoop_ = false;
  const float* wet = modulatedRow(kDelayWetOutRow).data();
  const float* dry = modulatedRow(kDelayDryOutRow).data();
  if (inLanes)
  {
    const std::uint32_t lanes = lanesOf(running);
    runChainInLanes(*lanes_, running, wet, dry,
                    {shortcuts_.keptLaneRows(kGateStage, lanes, walk.allKept, keptRowsOf(kGateStage)),
                     shortcuts_.keptLaneRows(kDelayStage, lanes, delayKept, keptRowsOf(kDelayStage)),
                     shortcuts_.keptLaneRows(kFilterStage, lanes, filterKept, keptRowsOf(kFilterStage))});
  }
  else
    for (VoiceDSP* voice : running)
      if (voice) runChainAlone(*lanes_, *voice, wet, dry);
  walk.unfinished = kFilterStage;
}

void VoiceEngine::placeVoicesInLanes(LanesWalk& walk, bl::SignalBlockDynamic& outputs, int voiceCount, bool avx2)
{
  // Every voice's share of the block's sums, in the order of the voices.
  for (int v = 0, i = 0; v < voiceCount; ++v)
  {
    VoiceDSP& voice = voices_[static_cast<std::size_t>(v)];
    if (walk.dormant[static_cast<std::size_t>(v)])
    {
      addVoiceSums(voice);
      continue;
    }
    const auto at = static_cast<std::size_t>(i++);
    if (walk.skips(static_cast<int>(at), kModuleStages - 1))
      restVoiceOutput(voice, v, outputs);
    else
    {
      if (walk.unfinished < kModuleStages)
        finishStage(voice, static_cast<VoiceStage>(walk.unfinished), walk.stageSteps[walk.unfinished]);
      if (avx2)
        placeVoiceInAVX2(voice, v, outputs);
      else
        placeVoice(voice, v, outputs);
    }
    voice.shortcuts.noteDormant(shortcuts_.becomesDormant(voice, walk.resting[at]));
  }
}

int VoiceEngine::runVoicesInLanes(bl::SignalBlockDynamic& outputs, bl::AudioContext& context)
{
  static_assert(kMaxVoices <= VoiceLanes::kLanes);
  const bool avx2 = lanes_->instructionSet() == VoiceLanes::InstructionSet::avx2;
  LanesWalk walk(avx2 ? kVoiceStageStepsAVX2 : kVoiceStageSteps);
  const int voiceCount = std::min(in_.voiceCount, kMaxVoices);
  setUpVoicesInLanes(walk, context, voiceCount, avx2);
  if (walk.count == 0 && sumsKept_)
  {
    sumsOfDormantVoices_ = true;
    return voiceCount;
  }
  if (sumsKept_) clearSums();

  // Stage by stage, each module for all voices at once: for every voice the
  // previous stage's finish, then this stage's preparation. Dormant voices
  // alone walk no stage.
  const int alone = mostVoicesRunAlone(lanes_->instructionSet());
  for (std::size_t stage = 0; stage < kModuleStages && walk.count > 0; ++stage)
  {
    const VoiceStageSteps& steps = walk.stageSteps[stage];
    LaneVoices running{};
    const int runningCount = prepareStageInLanes(walk, stage, running);
    if (stage == kOscillatorStage && runRestarts(alone)) walk.allKept = false;
    // Gate, delay and filter in one loop, where the same voices run all
    // three (in the lanes, or each on its own modules): first, for every
    // voice, the gate's finish and the delay's preparation, then the delay's
    // finish and the filter's preparation. Neither finish reads its module's
    // outputs, and the audio rows that these preparations form from them are
    // left unread; whether a voice runs a stage does not change with them.
    if (stage == kGateStage && runningCount > 0 && sameVoicesRunTheChain(walk.stageSteps, walk.active, walk.count))
    {
      runChainStagesInLanes(walk, running, runningCount > alone);
      stage = kFilterStage;
      continue;
    }
    // With no voice running a stage changes nothing; modules the lanes hold
    // stay held until something puts them back.
    if (runningCount > 0 && runningCount <= alone)
    {
      for (VoiceDSP* voice : running)
        if (voice) steps.runOne(lanes_.get(), *voice);
    }
    else if (runningCount > 0)
    {
      const auto s = static_cast<VoiceStage>(stage);
      steps.runLanes(*lanes_, running, shortcuts_.keptLaneRows(s, lanesOf(running), walk.allKept, keptRowsOf(s)));
    }
    walk.unfinished = stage;
  }
  placeVoicesInLanes(walk, outputs, voiceCount, avx2);
  sumsOfDormantVoices_ = walk.count == 0;
  return voiceCount;
}

int VoiceEngine::runVoices(bl::SignalBlockDynamic& outputs, bl::AudioContext& context)
{
  if (lanes_) return runVoicesInLanes(outputs, context);
  const int voiceCount = std::min(in_.voiceCount, kMaxVoices);
  for (int v = 0; v < voiceCount; ++v)
    runVoice(v, context.getInputVoice(static_cast<std::size_t>(v), 0), outputs, context);
  return voiceCount;
}
}  // namespace orvat
