// The stages of a voice of VoiceEngine, in the order both walks take them,
// and the placement of its output. Audio thread only; nothing here
// allocates.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#include <xmmintrin.h>

#include "BLDSPFilters.h"
#include "BLDSPMath.h"
#include "BLNumbers.h"
#include "OrvatModuleBits.h"
#include "OrvatVoiceEngine.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
using Controls = bl::EventsToSignals::Voice;

// About -96 dB: below this a voice's signals count as silence.
constexpr float kQuietLevel = 0.000015849f;
// -100 dB: a voice sleeps once its gate's output has been below this, and
// the rest quiet, for kQuietVectorsToSleep vectors.
constexpr float kSleepLevel = 0.00001f;

// What enters a smoother of the voice is limited to this, far beyond the
// clamps that every smoothed row meets later, so that an infinite or NaN cord
// sum cannot stick in the smoother's state.
constexpr float kSmoothedLimit = 10000.0f;

inline float smoothable(float x)
{
  return bl::limitFinite(x, -kSmoothedLimit, kSmoothedLimit, 0.0f);
}

using ScratchRow = bl::ScratchRow<>;

// Rows never overlap: a copy of known size, which the compiler writes out
// in place of a call.
void copyRow(const float* from, float* to)
{
  std::memcpy(to, from, kN * sizeof(float));
}

// NaN gives the low end: a bad value from a cord lands somewhere harmless.
inline float clampf(float x, float lo, float hi)
{
  return bl::clampOrLow(x, lo, hi);
}

bool isConstant(const float* row)
{
  // Written as one flag over all samples so that the loop vectorises.
  int differs = 0;
  for (std::size_t k = 1; k < kN; ++k) differs |= row[k] != row[0] ? 1 : 0;
  return differs == 0;
}

// 2^clamp(x, lo, hi) for each sample of a row; once for a constant row.
// Eight samples at a time in the lane type: its conversions are vector
// instructions with the scalar ones' results, which the compiler does not
// vectorise from the scalar form.
void exp2Row(const float* x, float lo, float hi, float* out)
{
  if (isConstant(x))
  {
    std::fill(out, out + kN, bl::exp2Approx(clampf(x[0], lo, hi)));
    return;
  }
  using bl::Lanes;
  constexpr std::size_t kLaneWidth = bl::LaneTraits<Lanes>::kLanes;
  static_assert(kN % kLaneWidth == 0);
  for (std::size_t k = 0; k < kN; k += kLaneWidth)
    bl::exp2Approx(bl::clampOrLow(Lanes::load(x + k), lo, hi)).store(out + k);
}

// out[k] = f(k) for each sample. One row per loop keeps the loop's pointers
// few enough for the vectoriser's overlap checks.
template <typename F>
void formRow(float* out, F&& f)
{
  for (std::size_t k = 0; k < kN; ++k) out[k] = f(k);
}

struct RowRange
{
  float min;
  float max;
};

// The compiler does not turn a floating-point minimum over a loop into vector
// instructions on its own (NaN rules): four lanes at a time by hand, with the
// SSE instructions of every x86-64 processor. A NaN sample may or may not
// show, which meters and thresholds tolerate.
RowRange rangeOf(const float* row)
{
  __m128 lo = _mm_loadu_ps(row);
  __m128 hi = lo;
  for (std::size_t k = 4; k < kN; k += 4)
  {
    const __m128 x = _mm_loadu_ps(row + k);
    lo = _mm_min_ps(x, lo);
    hi = _mm_max_ps(x, hi);
  }
  alignas(16) float lows[4];
  alignas(16) float highs[4];
  _mm_store_ps(lows, lo);
  _mm_store_ps(highs, hi);
  RowRange r{lows[0], highs[0]};
  for (std::size_t j = 1; j < 4; ++j)
  {
    r.min = std::min(r.min, lows[j]);
    r.max = std::max(r.max, highs[j]);
  }
  return r;
}

float largestMagnitude(const float* row)
{
  const RowRange r = rangeOf(row);
  return std::max(std::fabs(r.min), std::fabs(r.max));
}

// Within 0.001 of a whole number (halves rounded away from zero).
bool nearWhole(float y)
{
  return std::fabs(y - std::round(y)) <= 0.001f;
}

// Steps per beat that keep to the host's grid, a whole number of steps a
// beat or of beats a step, as the whole ratio; 0 for any other.
float wholeStepsPerBeat(float stepsPerBeat)
{
  if (nearWhole(stepsPerBeat) && std::round(stepsPerBeat) >= 1.0f) return std::round(stepsPerBeat);
  const float beatsPerStep = 1.0f / stepsPerBeat;
  if (nearWhole(beatsPerStep) && std::round(beatsPerStep) >= 1.0f) return 1.0f / std::round(beatsPerStep);
  return 0.0f;
}

// The step phase of a song position, 0 up to 1.
float stepPhaseAt(double position, float stepsPerBeat)
{
  const double steps = position * static_cast<double>(stepsPerBeat);
  return static_cast<float>(steps - std::floor(steps));
}

// The bound on the delay loop's gain from its feedback f, drive d and peak
// resonance r.
float loopGain(float f, float d, float r)
{
  const float g = f > 1.0f ? 1.0f : std::fabs(f);
  const float v = 2.0f * std::fabs(d + 0.75f);
  const float a = 1.0f + 0.062f * r + 0.002f * r * r;
  const float b = 1.0f - 0.066f * r + 0.0016f * r * r;
  const float h = std::max(a / b, 1.0f);
  return 0.75f * g * v * h;
}

// A gate shut this tight has its arms at their highest resistance (1 GΩ):
// it passes at most -96 dB of its input, near DC in gain mode, and below
// -120 dB of anything above 20 Hz. Nobody hears the oscillator behind it.
constexpr float kShutConductance = 1.0e-6f;

// Whether the gate, at its conductance now or driven by the largest control
// of the vector, may let the oscillator through: its vactrol never rises
// past what it is driven to.
bool gateLetsThrough(const OrvatGate& gate, float largestControl)
{
  const float scale = gate.filterMode == GateFilterMode::gain ? 0.5f : 1.0f;
  const float driven = gate.targetConductance(bl::clampOrZero(largestControl * scale, 0.0f, 2.0f));
  return gate.lastConductance > kShutConductance || driven > kShutConductance;
}

constexpr VoicePosition kSquare[8] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};

// stereoPanGains for one position.
struct PanGains
{
  float negativeSide;
  float positiveSide;
};

PanGains stereoPanGains(float position)
{
  const float turns = (clampf(position, -1.0f, 1.0f) + 1.0f) * 0.125f;
  return {bl::cosTurns(turns), bl::cosTurns(0.25f - turns)};
}
}  // namespace

void stereoPanGains(const float* position, float* negativeSide, float* positiveSide)
{
  if (isConstant(position))
  {
    const PanGains gains = stereoPanGains(position[0]);
    std::fill(negativeSide, negativeSide + kN, gains.negativeSide);
    std::fill(positiveSide, positiveSide + kN, gains.positiveSide);
    return;
  }
  for (std::size_t k = 0; k < kN; ++k)
  {
    // The angle (p + 1) π/4 in turns, 0 to 1/4.
    const float turns = (clampf(position[k], -1.0f, 1.0f) + 1.0f) * 0.125f;
    negativeSide[k] = bl::cosTurns(turns);
    positiveSide[k] = bl::cosTurns(0.25f - turns);
  }
}

VoicePosition defaultVoicePosition(int positionMode, int voice, int voiceCount)
{
  if (voiceCount <= 0 || voice < 0 || positionMode <= 0) return {};
  if (positionMode == 1)
  {
    if (voiceCount == 2) return {voice % 2 == 0 ? -1.0f : 1.0f, 0.0f};
    const double angle = 2.0 * std::numbers::pi * (voice % voiceCount) / voiceCount;
    return {static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))};
  }
  if (positionMode == 2) return kSquare[2 * (voice % 4)];
  return kSquare[voice % 8];
}

// ------------------------------------------------------------------ cords

namespace
{
// The sum of the sources in the mask, one bit each.
void sumSources(const SourceRows& sources, std::uint32_t mask, float* out)
{
  std::fill(out, out + kN, 0.0f);
  for (std::size_t j = 0; j < kNumPatcherSources; ++j)
  {
    if (((mask >> j) & 1u) == 0) continue;
    const float* source = sources.row(j);
    for (std::size_t k = 0; k < kN; ++k) out[k] += source[k];
  }
}
}  // namespace

template <std::size_t N>
void VoiceEngine::sumDestinations(VoiceDSP& voice, const std::array<PatchDestination, N>& destinations)
{
  static_assert(N <= kChainPatcherDests.size());
  for (std::size_t i = 0; i < N; ++i)
  {
    const auto d = static_cast<std::size_t>(destinations[i]);
    const std::uint32_t mask = in_.cordMasks[d];
    float* out = voice.destinationRows.row(d);
    const std::uint64_t bit = std::uint64_t{1} << d;
    if (mask == 0)
    {
      if (!voice.shortcuts.zeroRowUnchanged(bit, skipUnchanged_)) std::fill(out, out + kN, 0.0f);
      voice.shortcuts.noteZeroRow(bit);
      continue;
    }
    voice.shortcuts.noteJoinedRow(bit);
    const float* sum = nullptr;
    for (std::size_t earlier = 0; earlier < i && !sum; ++earlier)
      if (in_.cordMasks[static_cast<std::size_t>(destinations[earlier])] == mask) sum = cordSums_.row(earlier);
    if (!sum)
    {
      sumSources(voice.sourceRows, mask, cordSums_.row(i));
      sum = cordSums_.row(i);
    }
    const float* amount = rows_.amountRows.row(d);
    for (std::size_t k = 0; k < kN; ++k) out[k] = sum[k] * amount[k];
  }
}

void VoiceEngine::sumTrigger(const VoiceDSP& voice, PatchDestination destination, float* out) const
{
  sumSources(voice.sourceRows, in_.cordMasks[static_cast<std::size_t>(destination)], out);
}

namespace
{
// The one-pole smoother over a row, in place. A settled smoother fed a
// constant row gives its state throughout: then the loop is skipped, with
// the same result. Answers whether it was settled, its state unchanged.
bool smoothRow(OnePole& smoother, float* row)
{
  if (isConstant(row) && settledAt(smoother, row[0]))
  {
    std::fill(row, row + kN, smoother.state);
    return true;
  }
  bl::onePoleLowpass(smoother.a0, smoother.b1, smoother.state, row, row);
  return false;
}
}  // namespace

void VoiceEngine::prepareCords(VoiceDSP& voice)
{
  if (voice.shortcuts.keepChainRows(shortcuts_.cordsUnchanged(voice), !voice.awake)) return;
  // Note the value of each source the chain reads, and whether each is
  // constant.
  const bool constant = shortcuts_.seeChainSources(voice);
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
  for (const Smoothed& r : kSmoothedRows)
  {
    const std::uint64_t bit = destinationBit(r.destination);
    const std::uint32_t joined = in_.cordMasks[static_cast<std::size_t>(r.destination)] | r.alsoJoined;
    if (voice.shortcuts.smoothedRowUnchanged(bit, joined, voice.smoothers[r.smoother], skipUnchanged_))
      unchangedRows |= bit;
  }
  sumDestinations(voice, kChainPatcherDests);

  float* cutoff2 = voice.destinationRows.row(kFilterCutoff2Dest);
  for (const Smoothed& r : kSmoothedRows)
  {
    const std::uint64_t bit = destinationBit(r.destination);
    if ((unchangedRows & bit) != 0) continue;
    float* row = voice.destinationRows.row(static_cast<std::size_t>(r.destination));
    if (r.destination == kFilterCutoffDest)
      formRow(row, [&](std::size_t k) { return smoothable(row[k] + cutoff2[k]); });
    else
      formRow(row, [&](std::size_t k) { return smoothable(row[k]); });
    voice.shortcuts.noteSmoothedRow(bit, smoothRow(voice.smoothers[r.smoother], row));
  }
  // The second cutoff, summed into the first, is left as zeros.
  if (!voice.shortcuts.zeroRowUnchanged(destinationBit(kFilterCutoff2Dest), skipUnchanged_))
    std::fill(cutoff2, cutoff2 + kN, 0.0f);
  constexpr std::uint64_t kSmoothed =
      destinationBit(kFilterCutoffDest) | destinationBit(kFilterQDest) | destinationBit(kFilterOutDest);
  voice.shortcuts.finishCords(constant, !voice.awake, kSmoothed, destinationBit(kFilterCutoff2Dest));
}

// ------------------------------------------------------------------ meters

void VoiceEngine::meter(VoiceDSP& voice, int index, const float* row) const
{
  const RowRange r = rangeOf(row);
  voice.meterMin[static_cast<std::size_t>(index)] = r.min;
  voice.meterMax[static_cast<std::size_t>(index)] = r.max;
}

void VoiceEngine::meterValue(VoiceDSP& voice, int index, float value) const
{
  voice.meterMin[static_cast<std::size_t>(index)] = value;
  voice.meterMax[static_cast<std::size_t>(index)] = value;
}

void VoiceEngine::meterScaled(VoiceDSP& voice, int index, const float* row, float factor) const
{
  const RowRange r = rangeOf(row);
  voice.meterMin[static_cast<std::size_t>(index)] = r.min * factor;
  voice.meterMax[static_cast<std::size_t>(index)] = r.max * factor;
}

// ---------------------------------------------------------------- sources

float VoiceEngine::tunedOffset(float note, int channel) const
{
  if (std::isnan(note)) return 0.0f;
  if (in_.mtsEnabled)
  {
    const int mtsChannel = in_.protocol == 1 ? -1 : channel - 1;
    return (note - 69.0f + rows_.mtsTuning->retuneSemitones(note, mtsChannel)) / 12.0f;
  }
  const double n = std::clamp(static_cast<double>(note), 0.0, static_cast<double>(bl::Scale::kNotes - 1));
  const auto i = static_cast<std::size_t>(n);
  const double low = rows_.scale->pitches[i];
  const double high = i + 1 < bl::Scale::kNotes ? rows_.scale->pitches[i + 1] : low;
  return static_cast<float>(low + (n - static_cast<double>(i)) * (high - low));
}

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

void VoiceEngine::beginVoice(VoiceDSP& voice, const Controls& controls, const bl::AudioContext& context)
{
  beginVoiceEnding(voice, controls);
  voice.shortcuts.beginVector();
  voice.viewShown = in_.viewShown;
  voice.lfoHeard = lfoHeard_;
  if (!lfoHeard_) voice.lfoUnheardSamples += static_cast<std::uint32_t>(kN);

  const float* gate = controls.outputs.row(Controls::kGateRow);
  copyRow(gate, voice.gateRow.data());
  // Written as one flag over all samples so that the loop vectorises.
  int above = 0;
  for (std::size_t k = 0; k < kN; ++k) above |= gate[k] > 0.0f ? 1 : 0;
  const bool gated = above != 0;
  // From its first gated vector on, a voice plays its tuned pitch. In that
  // vector the pitch row reaches the note only after the note's first sample,
  // so the pitch is taken at the vector's end; otherwise at its start, and it
  // stays for the whole vector.
  const bool firstSound = gated && !voice.hasSounded;
  if (gated) voice.hasSounded = true;
  const std::size_t at = firstSound ? kN - 1 : 0;

  auto& sources = voice.sourceRows;
  std::fill(sources.row(kPitchSource), sources.row(kPitchSource) + kN, pitchSource(voice, controls, at));
  copyRow(gate, sources.row(kGateSource));
  const auto copyControl = [&](std::size_t row, PatchSource source) {
    copyRow(controls.outputs.row(row), sources.row(source));
  };
  copyControl(Controls::kVoiceIndexRow, kVoiceIndexSource);
  copyControl(Controls::kZRow, kPressureSource);
  copyControl(Controls::kModRow, kModSource);
  copyRow(controllerRow(controls, context, false), sources.row(kXSource));
  copyRow(controllerRow(controls, context, true), sources.row(kYSource));
}

float VoiceEngine::pitchSource(const VoiceDSP& voice, const Controls& controls, std::size_t at) const
{
  const float pitch = controls.outputs.row(Controls::kPitchRow)[at];
  const float bend = controls.outputs.row(Controls::kBendRow)[at];
  const float note = in_.bendInSemitones ? pitch - bend : pitch;
  const float bendOctaves = in_.bendInSemitones ? bend / 12.0f : 0.0f;
  const float offset = voice.hasSounded ? tunedOffset(note, controls.channel) : 0.0f;
  return std::log2(in_.masterTune / 440.0f) + bendOctaves + offset;
}

const float* VoiceEngine::controllerRow(const Controls& controls, const bl::AudioContext& context, bool y) const
{
  if (in_.protocol == 1) return controls.outputs.row(y ? Controls::kYRow : Controls::kXRow);
  return context.getInputController(static_cast<std::size_t>(xyController(y)), 0).data();
}

void VoiceEngine::finishLFO(VoiceDSP& voice)
{
  if (!voice.lfoHeard) return;
  copyRow(voice.lfoOut.row(OrvatLFO::kLFOOut), voice.sourceRows.row(kLFO1Source));
  copyRow(voice.lfoOut.row(OrvatLFO::kQuarterOut), voice.sourceRows.row(kLFO2Source));
  if (voice.viewShown)
  {
    meter(voice, kLFOLevelRow, voice.lfoInputs.row(OrvatLFO::kLevelRow));
    meterScaled(voice, kLFOFreqRow, voice.lfoInputs.row(OrvatLFO::kFrequencyRow), in_.sampleRate);
  }
}

template <bool kSecond>
void VoiceEngine::prepareEnvelopeStage(VoiceDSP& voice)
{
  shortcuts_.seeStageSources(voice, sourceStage(kSecond ? kEnvelope2Stage : kEnvelope1Stage));
  voice.shortcuts.noteEnvelopeInputs<kSecond>();
  if constexpr (kSecond)
    sumDestinations(voice, kEnv2PatcherDests);
  else
    sumDestinations(voice, kEnv1PatcherDests);
  prepareEnvelope(voice, kSecond ? voice.env2Inputs : voice.env1Inputs, kSecond ? kEnv2Jacks : kEnv1Jacks);
}

template <bool kSecond>
void VoiceEngine::finishEnvelopeStage(VoiceDSP& voice)
{
  meterEnvelope(voice, kSecond ? voice.env2Inputs : voice.env1Inputs, kSecond ? kEnv2Jacks : kEnv1Jacks);
  const float* env = (kSecond ? voice.env2Out : voice.env1Out).data();
  float* envelope = voice.sourceRows.row(kSecond ? kEnv2Source : kEnv1Source);
  const int levelRow = kSecond ? kEnv2LevelRow : kEnv1LevelRow;
  const float* level = modulatedRow(levelRow).data();
  const float* levelPatch = voice.destinationRows.row(kSecond ? kEnv2LevelDest : kEnv1LevelDest);
  const float xvel = kSecond ? in_.env2Xvel : in_.env1Xvel;
  const float velocity = 2.0f * (1.0f + xvel * ((kSecond ? voice.env2 : voice.env1).heldVelocity - 1.0f));
  if (float* toForm = voice.shortcuts.envelopeLevelsToForm<kSecond>(skipUnchanged_))
    formRow(toForm, [&](std::size_t k) { return clampf(level[k] + levelPatch[k], 0.0f, 2.0f); });
  const float* levels = voice.shortcuts.envelopeLevels[kSecond].data();
  if (kSecond && in_.env2Xenv1)
  {
    const float* envelope1 = voice.sourceRows.row(kEnv1Source);
    formRow(envelope, [&](std::size_t k) { return env[k] * levels[k] * velocity * envelope1[k]; });
  }
  else
  {
    formRow(envelope, [&](std::size_t k) { return env[k] * levels[k] * velocity; });
  }
  if (voice.viewShown) meter(voice, levelRow, levels);
}

void VoiceEngine::prepareEnvelope1(VoiceDSP& voice)
{
  prepareEnvelopeStage<false>(voice);
}

void VoiceEngine::finishEnvelope1(VoiceDSP& voice)
{
  finishEnvelopeStage<false>(voice);
}

void VoiceEngine::prepareEnvelope2(VoiceDSP& voice)
{
  prepareEnvelopeStage<true>(voice);
}

void VoiceEngine::finishEnvelope2(VoiceDSP& voice)
{
  finishEnvelopeStage<true>(voice);
}

void VoiceEngine::prepareSequencer(VoiceDSP& voice)
{
  shortcuts_.seeStageSources(voice, sourceStage(kSequencerStage));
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
  steps.values = in_.stepPitches.data();
  steps.valueChanges = in_.stepPitchesChanged ? rows_.stepPitchChanges.data() : nullptr;
  steps.pulses = in_.stepPulses.data();
  steps.accents = in_.stepAccents.data();
  steps.ties = in_.stepTies.data();
  const float glide = modulatedEnd(kSeqGlideRow);
  const float accent = modulatedEnd(kSeqAccentRow);
  steps.pulseWidth = modulatedEnd(kSeqPWRow) / 100.0f;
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
    sequencer.syncedStepPhase = -1.0f;
    std::fill(hostRow, hostRow + kN, 0.0f);
  }
  else
  {
    bl::DSPVector working;
    const float* beats = rows_.hostPhase.data();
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
      const float origin =
          whole > 0.0f || !continues ? stepPhaseAt(rows_.hostPosition, steps) : sequencer.syncedStepPhase;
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
      std::fill(hostRow, hostRow + kN, sequencer.heldPhase);
    }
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

  voice.shortcuts.keepSequencerRunOrSkip(sequencer, in, skipUnchanged_);
}

void VoiceEngine::finishSequencer(VoiceDSP& voice)
{
  voice.shortcuts.finishSequencerRun(voice.sequencer);
  // A skipped run's block is in the sources since the run that gave it.
  if (voice.shortcuts.sequencerUnchanged) return;
  const auto& out = voice.sequencerOut;
  auto& sources = voice.sourceRows;
  copyRow(out.row(OrvatSequencer::kAccentOut), sources.row(kSeqAccentSource));
  copyRow(out.row(OrvatSequencer::kPulse1Out), sources.row(kSeqPulse1Source));
  copyRow(out.row(OrvatSequencer::kPulse2Out), sources.row(kSeqPulse2Source));
  copyRow(out.row(OrvatSequencer::kValue2Out), sources.row(kSeqValue2Source));
  copyRow(out.row(OrvatSequencer::kValue1Out), sources.row(kSeqValue1Source));
}

void VoiceEngine::prepareLFO(VoiceDSP& voice)
{
  if (!voice.lfoHeard) return;
  shortcuts_.seeStageSources(voice, sourceStage(kLFOStage));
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
  formRow(frequencyRow,
          [&](std::size_t k) { return clampf(frequency[k] * frequencyFactor[k], 0.001f, 440.0f) * period; });
  formRow(levelRow, [&](std::size_t k) { return clampf(level[k] + levelPatch[k], -2.0f, 2.0f); });
  copyRow(noise, in.row(OrvatLFO::kNoiseAmountRow));
  std::fill(in.row(OrvatLFO::kShapeRow), in.row(OrvatLFO::kShapeRow) + kN, in_.lfoShape);
  if (voice.lfoUnheardSamples != 0) catchUpLFO(voice);
}

void VoiceEngine::catchUpLFO(VoiceDSP& voice)
{
  takeBack(voice);
  OrvatLFO& lfo = voice.lfo;
  const float frequency = voice.lfoInputs.row(OrvatLFO::kFrequencyRow)[0];
  const std::uint32_t increment =
      lfo::phaseIncrement(bl::limitFinite(frequency, -lfo::kMaxFrequency, lfo::kMaxFrequency, 0.0f));
  const std::uint32_t phase = lfo.phase + increment * voice.lfoUnheardSamples;
  lfo.clear();
  lfo.phase = phase;
  voice.lfoUnheardSamples = 0;
}

void VoiceEngine::prepareEnvelope(VoiceDSP& voice, OrvatEnvelope::Inputs& in, const EnvJacks& jacks)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  sumTrigger(voice, jacks.triggerDest, in.row(OrvatEnvelope::kGateRow));
  copyRow(voice.gateRow.data(), in.row(OrvatEnvelope::kVelocityRow));

  // Times: the patch sum scales the time by a power of 300000 (about 18
  // octaves per unit).
  // base^0 is 1: without a cord there is no power to work out.
  const auto power = [](float base, float exponent) { return exponent == 0.0f ? 1.0f : std::pow(base, exponent); };
  const auto time = [&](int index, PatchDestination dest, float base, float upper) {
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
  meterValue(voice, jacks.repeatIndex, in.row(OrvatEnvelope::kRepeatRow)[0]);
  meterValue(voice, jacks.attackIndex, in.row(OrvatEnvelope::kAttackRow)[0]);
  meterValue(voice, jacks.decayIndex, in.row(OrvatEnvelope::kDecayRow)[0]);
  meter(voice, jacks.sustainIndex, in.row(OrvatEnvelope::kSustainRow));
  meterValue(voice, jacks.releaseIndex, in.row(OrvatEnvelope::kReleaseRow)[0]);
}

// -------------------------------------------------------------- oscillator

void VoiceEngine::prepareOscillator(VoiceDSP& voice)
{
  if (!voice.shortcuts.chainRowsKept) formOscillatorRows(voice);
  // The gate's settings come first: whether it lets the oscillator through
  // depends on its mode.
  setGate(voice);
  const bool heard = gateLetsThrough(voice.gate, voice.shortcuts.gateControlMax);
  const bool woken = !in_.voiceSleep || heard || voice.shortcuts.chainRings;
  voice.wokenThisVector = woken;
  if (woken && !voice.awake) wake(voice);
  if (!voice.awake) voice.sleptSamples += kN;
  hearOscillator(voice, heard);
}

void VoiceEngine::formOscillatorRows(VoiceDSP& voice)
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
  const float period = in_.samplePeriod;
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
  formRow(in.row(OrvatOscillator::kLinearFMRow), [&](std::size_t k) { return linearPatch[k] * period; });
  formRow(in.row(OrvatOscillator::kWaveshapeRow), [&](std::size_t k) { return waveshape[k] + waveshapePatch[k]; });

  const float* gateLevel = row(kGateLevelRow);
  const float* gatePatch = destination(kGateLevelDest);
  ScratchRow control;
  formRow(control.data(), [&](std::size_t k) { return clampf(gatePatch[k], 0.0f, 8.0f) + gateLevel[k]; });

  // Wake test: could the oscillator be heard, or the delay or the filter
  // ring on their own?
  ScratchRow feedback, drive, peakRes, filterQ;
  const float *fb = row(kDelayFeedbackRow), *dr = row(kDelayDriveRow), *pr = row(kDelayPeakResRow);
  const float* q = row(kFilterQRow);
  const float *drivePatch = destination(kDelayDriveDest), *peakResPatch = destination(kDelayPeakResDest);
  const float *feedbackPatch = destination(kDelayFeedbackDest), *filterQPatch = destination(kFilterQDest);
  formRow(feedback.data(), [&](std::size_t k) { return fb[k] + feedbackPatch[k]; });
  formRow(drive.data(), [&](std::size_t k) { return dr[k] + drivePatch[k]; });
  formRow(peakRes.data(), [&](std::size_t k) { return pr[k] + peakResPatch[k]; });
  formRow(filterQ.data(), [&](std::size_t k) { return q[k] + filterQPatch[k]; });
  const RowRange f = rangeOf(feedback.data());
  const RowRange d = rangeOf(drive.data());
  const RowRange r = rangeOf(peakRes.data());
  float bound = 0.0f;
  for (float fi : {f.min, f.max})
    for (float di : {d.min, d.max})
      for (float ri : {r.min, r.max}) bound = std::max(bound, loopGain(fi, di, ri));
  voice.loopGainBound = bound;
  voice.shortcuts.noteOscillatorRows(rangeOf(control.data()).max, bound > 0.9f || rangeOf(filterQ.data()).max > 0.9f);
}

void VoiceEngine::wake(VoiceDSP& voice)
{
  voice.awake = true;
  if (voice.sleptSamples == 0) return;
  takeBack(voice);
  voice.delay.skip(voice.sleptSamples);
  voice.sleptSamples = 0;
}

void VoiceEngine::finishOscillator(VoiceDSP& voice)
{
  if (!voice.oscillatorHeard) voice.oscillatorOutputs.fill(0.0f);
  const auto& in = voice.oscillatorInputs;
  if (voice.viewShown)
  {
    meter(voice, kOscNoiseRow, in.row(OrvatOscillator::kNoiseRow));
    meter(voice, kOscRatioRow, in.row(OrvatOscillator::kRatioRow));
    meterScaled(voice, kOscOffsetRow, in.row(OrvatOscillator::kOffsetRow), in_.sampleRate);
    meter(voice, kOscIndexRow, in.row(OrvatOscillator::kIndexRow));
    meter(voice, kOscTimbreRow, in.row(OrvatOscillator::kTimbreRow));
    meter(voice, kOscWaveshapeRow, in.row(OrvatOscillator::kWaveshapeRow));
    // Unheard, the pitch asked for; heard, the pitch the oscillator plays.
    ScratchRow frequency;
    const float* played = voice.oscillatorOutputs.row(OrvatOscillator::kFrequencyOut);
    const float* carrier = in.row(OrvatOscillator::kCarrierRow);
    const float* linear = in.row(OrvatOscillator::kLinearFMRow);
    for (std::size_t k = 0; k < kN; ++k)
      frequency[k] = clampf(voice.oscillatorHeard ? played[k] : carrier[k] + linear[k], 0.00001f, 0.5f);
    meterScaled(voice, kOscPitchRow, frequency.data(), in_.sampleRate);
  }
}

// -------------------------------------------------------------- gate, delay, filter

void VoiceEngine::hearOscillator(VoiceDSP& voice, bool heard)
{
  voice.oscillatorHeard = heard;
  if (heard)
  {
    if (voice.oscillatorUnheardSamples == 0) return;
    takeBack(voice);
    voice.oscillator.restart(voice.oscillatorUnheardSamples, voice.oscillatorBehindSamples);
    voice.oscillatorUnheardSamples = 0;
    voice.oscillatorBehindSamples = 0;
    return;
  }
  // As it stops, the gate lets go of what its circuit holds of it, which it
  // would let through only as it opens again.
  if (voice.oscillatorUnheardSamples == 0)
  {
    takeBack(voice);
    voice.gate.filter.clear();
  }
  voice.oscillatorUnheardSamples += kN;
  voice.shortcuts.oscillatorVactrolsStill =
      voice.oscillator.rest(voice.oscillatorInputs, voice.oscillatorBehindSamples);
  voice.oscillatorBehindSamples = 0;
}

void VoiceEngine::setGate(VoiceDSP& voice)
{
  const auto mode = static_cast<GateFilterMode>(std::clamp(bl::truncateToInt32(in_.gateMode + 0.5f), 0, 2));
  const float decay = modulatedEnd(kGateDecayRow);
  if (voice.shortcuts.gateSettingsUnchanged(mode, decay, voice.gate, skipUnchanged_)) return;
  if (lanes_) lanes_->putBack(voice.gate);
  voice.gate.setFilterMode(mode);
  voice.gate.setDecay(decay);
  voice.shortcuts.noteGateSet();
}

void VoiceEngine::prepareGate(VoiceDSP& voice)
{
  const float* level = modulatedRow(kGateLevelRow).data();
  const float* resonance = modulatedRow(kGateQRow).data();
  const float* levelPatch = voice.destinationRows.row(kGateLevelDest);
  const float* resonancePatch = voice.destinationRows.row(kGateQDest);
  auto& in = voice.gateInputs;
  float* resonanceRow = in.row(OrvatGate::kResonanceRow);
  if (!voice.shortcuts.chainRowsKept)
    for (std::size_t k = 0; k < kN; ++k) resonanceRow[k] = resonance[k] + resonancePatch[k];
  if (!voice.awake) return;

  const float* carrierOut = modulatedRow(kOscCarrierOutRow).data();
  const float* modOut = modulatedRow(kOscModOutRow).data();
  const float* carrier = voice.oscillatorOutputs.row(OrvatOscillator::kAudioOut);
  const float* modulator = voice.oscillatorOutputs.row(OrvatOscillator::kModulatorOut);
  formRow(in.row(OrvatGate::kAudioRow),
          [&](std::size_t k) { return carrierOut[k] * carrier[k] + modOut[k] * modulator[k]; });
  if (voice.shortcuts.gateControlsKept()) return;
  formRow(in.row(OrvatGate::kControl1Row), [&](std::size_t k) { return clampf(levelPatch[k], 0.0f, 8.0f); });
  copyRow(level, in.row(OrvatGate::kControl2Row));
  voice.shortcuts.noteGateControls();
}

void VoiceEngine::finishGate(VoiceDSP& voice)
{
  if (!voice.awake) voice.gateOut.fill(0.0f);
  if (!voice.viewShown) return;
  const float* level = modulatedRow(kGateLevelRow).data();
  const float* levelPatch = voice.destinationRows.row(kGateLevelDest);
  ScratchRow shownLevel;
  for (std::size_t k = 0; k < kN; ++k) shownLevel[k] = level[k] + levelPatch[k];
  meter(voice, kGateLevelRow, shownLevel.data());
  meter(voice, kGateQRow, voice.gateInputs.row(OrvatGate::kResonanceRow));
}

void VoiceEngine::prepareDelay(VoiceDSP& voice)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  const auto row = [&](int index) { return modulatedRow(index).data(); };
  auto& in = voice.delayInputs;
  const float *frequency = row(kDelayFrequencyRow), *feedback = row(kDelayFeedbackRow), *drive = row(kDelayDriveRow);
  const float *peakFrequency = row(kDelayPeakFreqRow), *peakRes = row(kDelayPeakResRow), *input = row(kDelayInputRow);
  const float *inputPatch = destination(kDelayInputDest), *peakFrequencyPatch = destination(kDelayPeakFreqDest);
  const float *drivePatch = destination(kDelayDriveDest), *peakResPatch = destination(kDelayPeakResDest);
  const float *feedbackPatch = destination(kDelayFeedbackDest), *frequencyPatch = destination(kDelayFrequencyDest);
  copyRow(voice.gateOut.data(), in.row(OrvatDelay::kAudioRow));
  if (!voice.shortcuts.chainRowsKept)
  {
    copyRow(frequency, in.row(OrvatDelay::kFrequencyRow));
    formRow(in.row(OrvatDelay::kFeedbackRow), [&](std::size_t k) { return feedback[k] + feedbackPatch[k]; });
    formRow(in.row(OrvatDelay::kDriveRow), [&](std::size_t k) { return drive[k] + drivePatch[k]; });
    formRow(in.row(OrvatDelay::kPeakFrequencyRow), [&](std::size_t k) { return std::max(peakFrequency[k], 10.0f); });
    formRow(in.row(OrvatDelay::kPeakAmountRow), [&](std::size_t k) { return peakRes[k] + peakResPatch[k]; });
    formRow(in.row(OrvatDelay::kInputGainRow), [&](std::size_t k) { return input[k] + inputPatch[k]; });
    formRow(in.row(OrvatDelay::kFrequencyModRow),
            [&](std::size_t k) { return clampf(frequencyPatch[k], -12.0f, 12.0f); });
    formRow(in.row(OrvatDelay::kPeakModRow),
            [&](std::size_t k) { return clampf(peakFrequencyPatch[k], -16.0f, 16.0f); });
  }
  if (voice.awake) return;
  // Asleep, the delay's length follows its rows all the same, so that it
  // wakes with the length running on would have given it.
  if (lanes_) lanes_->putBack(voice.delay);
  voice.shortcuts.delayLengthStill = voice.delay.followLength(in);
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

void VoiceEngine::prepareFilter(VoiceDSP& voice)
{
  const auto row = [&](int index) { return modulatedRow(index).data(); };
  const float *cutoff = row(kFilterCutoffRow), *q = row(kFilterQRow), *mix = row(kFilterMixRow);
  const float* level = row(kFilterOutRow);
  const float* cutoffPatch = voice.destinationRows.row(kFilterCutoffDest);
  const float* qPatch = voice.destinationRows.row(kFilterQDest);
  const float* mixPatch = voice.destinationRows.row(kFilterMixDest);
  const float* levelPatch = voice.destinationRows.row(kFilterOutDest);
  auto& in = voice.filterInputs;
  if (!voice.shortcuts.chainRowsKept)
  {
    // The second cutoff row was folded into the first and is zeros.
    ScratchRow cutoffFactor;
    exp2Row(cutoffPatch, -16.0f, 16.0f, cutoffFactor.data());
    const float period = in_.samplePeriod;
    formRow(in.row(OrvatFilter::kCutoffRow), [&](std::size_t k) { return cutoff[k] * period * cutoffFactor[k]; });
    formRow(in.row(OrvatFilter::kResonanceRow), [&](std::size_t k) { return q[k] + qPatch[k]; });
    formRow(in.row(OrvatFilter::kMixRow), [&](std::size_t k) { return clampf(mix[k] + mixPatch[k], -1.0f, 1.0f); });
    formRow(voice.filterLevel.data(), [&](std::size_t k) { return clampf(level[k] + levelPatch[k], 0.0f, 2.0f); });
  }
  if (!voice.awake) return;

  const float* wet = row(kDelayWetOutRow);
  const float* dry = row(kDelayDryOutRow);
  const float* delayed = voice.delayOut.data();
  const float* gated = voice.gateOut.data();
  formRow(in.row(OrvatFilter::kAudioRow), [&](std::size_t k) { return delayed[k] * wet[k] + dry[k] * gated[k]; });
}

void VoiceEngine::finishFilter(VoiceDSP& voice)
{
  if (!voice.viewShown) return;
  const auto& in = voice.filterInputs;
  meterScaled(voice, kFilterCutoffRow, in.row(OrvatFilter::kCutoffRow), in_.sampleRate);
  meter(voice, kFilterQRow, in.row(OrvatFilter::kResonanceRow));
  meter(voice, kFilterMixRow, in.row(OrvatFilter::kMixRow));
  meter(voice, kFilterOutRow, voice.filterLevel.data());
}

// ------------------------------------------------------------------ stages

namespace
{
// The modules of one kind, their inputs and outputs, for the lanes: lane v
// holds voice v's, null for a lane without a voice.
template <auto kModule, auto kInputs, auto kOutputs>
struct LaneModules
{
  template <auto kMember>
  using Of = std::remove_reference_t<decltype(std::declval<VoiceDSP&>().*kMember)>;
  using Module = Of<kModule>;

  explicit LaneModules(const VoiceEngine::LaneVoices& running)
  {
    for (std::size_t v = 0; v < running.size(); ++v)
    {
      if (!running[v]) continue;
      modules[v] = &(running[v]->*kModule);
      inputs[v] = &(running[v]->*kInputs);
      outputs[v] = &(running[v]->*kOutputs);
    }
  }

  std::array<Module*, VoiceLanes::kLanes> modules{};
  std::array<const Of<kInputs>*, VoiceLanes::kLanes> inputs{};
  std::array<Of<kOutputs>*, VoiceLanes::kLanes> outputs{};
};

// A module of the voice, run for one voice or for the running voices in the
// lanes, lane v for voice v.
template <auto kModule, auto kInputs, auto kOutputs, auto kLanesCall>
struct VoiceModule
{
  static void runOne(VoiceLanes* lanes, VoiceDSP& voice)
  {
    if (lanes) lanes->putBack(voice.*kModule);
    voice.*kOutputs = (voice.*kModule)(voice.*kInputs);
  }

  static void runLanes(VoiceLanes& lanes, const VoiceEngine::LaneVoices& running)
  {
    LaneModules<kModule, kInputs, kOutputs> lane(running);
    (lanes.*kLanesCall)(lane.modules.data(), lane.inputs.data(), lane.outputs.data());
  }
};

using V = VoiceDSP;
using SequencerModule = VoiceModule<&V::sequencer, &V::sequencerInputs, &V::sequencerOut, &VoiceLanes::sequencer>;
using LFOModule = VoiceModule<&V::lfo, &V::lfoInputs, &V::lfoOut, &VoiceLanes::lfo>;
using Envelope1Module = VoiceModule<&V::env1, &V::env1Inputs, &V::env1Out, &VoiceLanes::envelope>;
using Envelope2Module = VoiceModule<&V::env2, &V::env2Inputs, &V::env2Out, &VoiceLanes::secondEnvelope>;
using OscillatorModule =
    VoiceModule<&V::oscillator, &V::oscillatorInputs, &V::oscillatorOutputs, &VoiceLanes::oscillator>;
using GateModule = VoiceModule<&V::gate, &V::gateInputs, &V::gateOut, &VoiceLanes::gate>;
using DelayModule = VoiceModule<&V::delay, &V::delayInputs, &V::delayOut, &VoiceLanes::delay>;
using FilterModule = VoiceModule<&V::filter, &V::filterInputs, &V::filterOut, &VoiceLanes::filter>;

}  // namespace

void VoiceEngine::runChainInLanes(VoiceLanes& lanes, const LaneVoices& running, const float* wet, const float* dry)
{
  LaneModules<&V::gate, &V::gateInputs, &V::gateOut> gates(running);
  LaneModules<&V::delay, &V::delayInputs, &V::delayOut> delays(running);
  LaneModules<&V::filter, &V::filterInputs, &V::filterOut> filters(running);
  lanes.gateDelayFilter({gates.modules.data(), gates.inputs.data(), gates.outputs.data(), delays.modules.data(),
                         delays.inputs.data(), delays.outputs.data(), filters.modules.data(), filters.inputs.data(),
                         filters.outputs.data(), wet, dry});
}

void VoiceEngine::runChainAlone(VoiceLanes& lanes, VoiceDSP& voice, const float* wet, const float* dry)
{
  lanes.gateDelayFilterAlone({voice.gate, voice.gateInputs, voice.gateOut.data(), voice.delay, voice.delayInputs,
                              voice.delayOut.data(), voice.filter, voice.filterInputs, voice.filterOut.data(), wet,
                              dry});
}

namespace
{
bool always(const V&)
{
  return true;
}
bool whenHeard(const V& voice)
{
  return voice.lfoHeard;
}
bool unlessUnchanged(const V& voice)
{
  return !voice.shortcuts.sequencerUnchanged;
}
bool whenAwake(const V& voice)
{
  return voice.awake;
}
bool whenOscillatorHeard(const V& voice)
{
  return voice.oscillatorHeard;
}

}  // namespace

// In the order of VoiceStage. Constant for kVoiceStageStepsAVX2.
constexpr std::array<VoiceEngine::VoiceStageSteps, VoiceEngine::kVoiceStages> VoiceEngine::kVoiceStageSteps{{
    {&VoiceEngine::prepareSequencer, unlessUnchanged, SequencerModule::runOne, SequencerModule::runLanes,
     &VoiceEngine::finishSequencer},
    {&VoiceEngine::prepareLFO, whenHeard, LFOModule::runOne, LFOModule::runLanes, &VoiceEngine::finishLFO},
    {&VoiceEngine::prepareEnvelope1, always, Envelope1Module::runOne, Envelope1Module::runLanes,
     &VoiceEngine::finishEnvelope1},
    {&VoiceEngine::prepareEnvelope2, always, Envelope2Module::runOne, Envelope2Module::runLanes,
     &VoiceEngine::finishEnvelope2},
    {&VoiceEngine::prepareCords, nullptr, nullptr, nullptr, nullptr},
    {&VoiceEngine::prepareOscillator, whenOscillatorHeard, OscillatorModule::runOne, OscillatorModule::runLanes,
     &VoiceEngine::finishOscillator},
    {&VoiceEngine::prepareGate, whenAwake, GateModule::runOne, GateModule::runLanes, &VoiceEngine::finishGate},
    {&VoiceEngine::prepareDelay, whenAwake, DelayModule::runOne, DelayModule::runLanes, &VoiceEngine::finishDelay},
    {&VoiceEngine::prepareFilter, whenAwake, FilterModule::runOne, FilterModule::runLanes, &VoiceEngine::finishFilter},
}};

// The step's callees are inlined into the AVX2 body (flatten); those that
// stay calls run their baseline build, so no shared inline function is ever
// built for AVX2. AVX2 brings no FMA: each operation gives the baseline bits.
template <auto kStep, typename... Args>
[[gnu::target("avx2"), gnu::flatten]] void VoiceEngine::inAVX2(Args&&... args)
{
  (this->*kStep)(std::forward<Args>(args)...);
}

namespace
{
using Step = void (VoiceEngine::*)(VoiceDSP&);

template <Step kStep>
constexpr Step stepInAVX2()
{
  if constexpr (kStep == nullptr)
    return nullptr;
  else
    return &VoiceEngine::inAVX2<kStep, VoiceDSP&>;
}

template <std::size_t kStage>
constexpr VoiceEngine::VoiceStageSteps stageInAVX2()
{
  constexpr VoiceEngine::VoiceStageSteps kSteps = VoiceEngine::kVoiceStageSteps[kStage];
  VoiceEngine::VoiceStageSteps steps = kSteps;
  steps.prepare = stepInAVX2<kSteps.prepare>();
  steps.finish = stepInAVX2<kSteps.finish>();
  return steps;
}

template <std::size_t... kStage>
constexpr std::array<VoiceEngine::VoiceStageSteps, sizeof...(kStage)> stagesInAVX2(std::index_sequence<kStage...>)
{
  return {stageInAVX2<kStage>()...};
}
}  // namespace

const std::array<VoiceEngine::VoiceStageSteps, VoiceEngine::kVoiceStages> VoiceEngine::kVoiceStageStepsAVX2 =
    stagesInAVX2(std::make_index_sequence<kVoiceStages>{});

// ------------------------------------------------------------------ output

namespace
{
// All Notes Off ended the voice's note while an envelope stays in a release
// that never ends: the voice fades out.
bool releaseEndsInFade(const VoiceDSP& voice)
{
  const auto holdsForever = [](const OrvatEnvelope& envelope, const OrvatEnvelope::Inputs& in) {
    return envelope.state == OrvatEnvelope::kRelease &&
           in.row(OrvatEnvelope::kReleaseRow)[kN - 1] > envelope::kInfiniteReleaseAbove;
  };
  return voice.endingRelease && !voice.chokeFading &&
         (holdsForever(voice.env1, voice.env1Inputs) || holdsForever(voice.env2, voice.env2Inputs));
}
}  // namespace

void VoiceEngine::addVoiceSums(const VoiceDSP& voice)
{
  const float* reverbSize = modulatedRow(kOutReverbSizeRow).data();
  const float* reverbSizePatch = voice.destinationRows.row(kOutReverbSizeDest);
  const float* gainPatch = voice.destinationRows.row(kOutGainDest);
  sums_.reverbSizeSum += clampf(reverbSize[kN - 1] + reverbSizePatch[kN - 1], 0.0f, 1.0f);
  ++sums_.reverbSizeCount;
  // A row no cord joins holds +0, which leaves the sum's bits.
  if (!skipUnchanged_ || in_.cordMasks[static_cast<std::size_t>(kOutGainDest)] != 0)
    for (std::size_t k = 0; k < kN; ++k) sums_.gainPatchSum[k] += gainPatch[k];
  ++sums_.gainPatchCount;
}

void VoiceEngine::placeVoiceInAVX2(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs)
{
  inAVX2<&VoiceEngine::placeVoice>(voice, voiceNumber, outputs);
}

void VoiceEngine::beginVoiceInAVX2(VoiceDSP& voice, const Controls& controls, const bl::AudioContext& context)
{
  inAVX2<&VoiceEngine::beginVoice>(voice, controls, context);
}

void VoiceEngine::restVoiceOutput(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs)
{
  voice.oscillatorUnheardSamples += kN;
  voice.oscillatorBehindSamples += kN;
  voice.sleptSamples += kN;
  // A fade that starts now runs the whole placement, which starts it.
  if (releaseEndsInFade(voice))
    placeVoice(voice, voiceNumber, outputs);
  else
    addVoiceSums(voice);
}

void VoiceEngine::placeVoice(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs)
{
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  const auto row = [&](int index) { return modulatedRow(index).data(); };

  const int mode = std::clamp(bl::truncateToInt32(in_.outPositions + 0.5f), 0, 3);
  const float spread = in_.outPositionsScale;
  const VoicePosition position = defaultVoicePosition(mode, voiceNumber, in_.voiceCount);

  // The pan smoothers run whether or not the voice sounds, so that a voice
  // that wakes starts from where its position is now. Kept, each row is its
  // smoother's state throughout.
  ScratchRow x, y;
  const bool pansKept = voice.shortcuts.pansUnchanged();
  bool pansSettled = true;
  if (pansKept)
  {
    // Only their first samples are read, and the meters.
    x[0] = voice.smoothers[VoiceDSP::kPanXSmoother].state;
    y[0] = voice.smoothers[VoiceDSP::kPanYSmoother].state;
    if (voice.viewShown)
    {
      std::fill(x.data(), x.data() + kN, x[0]);
      std::fill(y.data(), y.data() + kN, y[0]);
    }
  }
  else
  {
    const float *panX = row(kOutPanXRow), *panY = row(kOutPanYRow);
    const float *panXPatch = destination(kOutPanXDest), *panYPatch = destination(kOutPanYDest);
    formRow(x.data(), [&](std::size_t k) { return smoothable(panX[k] + panXPatch[k] + spread * position.x); });
    formRow(y.data(), [&](std::size_t k) { return smoothable(panY[k] + panYPatch[k] + spread * position.y); });
    const bool panXSettled = smoothRow(voice.smoothers[VoiceDSP::kPanXSmoother], x.data());
    const bool panYSettled = smoothRow(voice.smoothers[VoiceDSP::kPanYSmoother], y.data());
    pansSettled = panXSettled && panYSettled;
  }

  const float* reverbSend = row(kOutReverbRow);
  const float* reverbSize = row(kOutReverbSizeRow);
  const float *reverbPatch = destination(kOutReverbDest), *reverbSizePatch = destination(kOutReverbSizeDest);
  const float* gainPatch = destination(kOutGainDest);
  addVoiceSums(voice);

  if (voice.viewShown)
  {
    const float* gain = row(kOutGainRow);
    ScratchRow shownGain, shownSend, shownSize;
    for (std::size_t k = 0; k < kN; ++k)
    {
      shownGain[k] = clampf(gain[k] + 30.0f * gainPatch[k], -60.0f, 0.0f);
      shownSend[k] = clampf(reverbSend[k] + reverbPatch[k], 0.0f, 1.0f);
      shownSize[k] = clampf(reverbSize[k] + reverbSizePatch[k], 0.0f, 1.0f);
    }
    meter(voice, kOutPanXRow, x.data());
    meter(voice, kOutPanYRow, y.data());
    meter(voice, kOutGainRow, shownGain.data());
    meter(voice, kOutReverbRow, shownSend.data());
    meter(voice, kOutReverbSizeRow, shownSize.data());
  }

  if (releaseEndsInFade(voice)) voice.chokeFading = true;
  // The fade runs on while the voice sleeps, so that its end clears the
  // voice all the same.
  ScratchRow fade;
  if (voice.chokeFading)
  {
    float gain = voice.chokeGain;
    for (std::size_t k = 0; k < kN; ++k)
    {
      if (static_cast<std::int32_t>(k) >= voice.chokeFrom) gain = std::max(gain - chokeFadeStep_, 0.0f);
      fade[k] = gain;
    }
    voice.chokeGain = gain;
    voice.chokeFrom = 0;
  }

  voice.shortcuts.finishChain(!voice.awake, pansSettled, voice.viewShown || voice.chokeFading);
  if (!voice.awake) return;

  ScratchRow signal;
  for (std::size_t k = 0; k < kN; ++k) signal[k] = voice.filterOut[k] * voice.filterLevel[k];
  if (voice.chokeFading)
    for (std::size_t k = 0; k < kN; ++k) signal[k] *= fade[k];
  for (std::size_t k = 0; k < kN; ++k)
    sums_.reverbInput[k] += clampf(reverbSend[k] + reverbPatch[k], 0.0f, 1.0f) * signal[k];
  float* frontLeft = outputs.row(0);
  float* frontRight = outputs.row(1);
  float* rearLeft = outputs.row(2);
  float* rearRight = outputs.row(3);
  // Constant pans give each speaker one factor for the vector.
  if (pansKept || (isConstant(x.data()) && isConstant(y.data())))
  {
    if (!voice.shortcuts.speakerGainsKept())
    {
      const PanGains sides = stereoPanGains(x[0]);
      const PanGains ends = stereoPanGains(y[0]);
      voice.shortcuts.noteSpeakerGains({sides.negativeSide * ends.positiveSide, sides.positiveSide * ends.positiveSide,
                                        sides.negativeSide * ends.negativeSide,
                                        sides.positiveSide * ends.negativeSide});
    }
    const auto [frontLeftGain, frontRightGain, rearLeftGain, rearRightGain] = voice.shortcuts.speakerGains;
    for (std::size_t k = 0; k < kN; ++k) frontLeft[k] += frontLeftGain * signal[k];
    for (std::size_t k = 0; k < kN; ++k) frontRight[k] += frontRightGain * signal[k];
    for (std::size_t k = 0; k < kN; ++k) rearLeft[k] += rearLeftGain * signal[k];
    for (std::size_t k = 0; k < kN; ++k) rearRight[k] += rearRightGain * signal[k];
  }
  else
  {
    ScratchRow left, right, rear, front;
    stereoPanGains(x.data(), left.data(), right.data());
    stereoPanGains(y.data(), rear.data(), front.data());
    for (std::size_t k = 0; k < kN; ++k) frontLeft[k] += left[k] * front[k] * signal[k];
    for (std::size_t k = 0; k < kN; ++k) frontRight[k] += right[k] * front[k] * signal[k];
    for (std::size_t k = 0; k < kN; ++k) rearLeft[k] += left[k] * rear[k] * signal[k];
    for (std::size_t k = 0; k < kN; ++k) rearRight[k] += right[k] * rear[k] * signal[k];
  }

  const VectorLoudness loudness =
      vectorLoudness(voice.wokenThisVector, voice.gateOut.data(), voice.loopGainBound, voice.delay.inputPeak,
                     voice.filter.lowpassState, voice.filter.bandpassState);
  if (countQuietVector(loudness, ringVectors_, voice.quietVectors, voice.loudRingVectors)) voice.awake = false;
}

VectorLoudness vectorLoudness(bool woken, const float* gateOut, float loopGainBound, float delayInputPeak,
                              float lowpassState, float bandpassState)
{
  return {woken, largestMagnitude(gateOut), loopGainBound, delayInputPeak,
          std::max(std::fabs(lowpassState), std::fabs(bandpassState))};
}

bool countQuietVector(const VectorLoudness& loudness, std::int32_t ringVectors, std::int32_t& quietVectors,
                      std::int32_t& loudRingVectors)
{
  const float ringing = std::min(loudness.loopGainBound, 0.9f);
  const float delayThreshold = std::max(0.00001f * ringing / (1.0f - ringing), kQuietLevel);
  if (loudness.delayInputPeak > delayThreshold)
    loudRingVectors = ringVectors;
  else if (loudRingVectors > 0)
    --loudRingVectors;
  const bool quiet = !loudness.woken && loudRingVectors == 0 && loudness.gatePeak <= kSleepLevel &&
                     loudness.filterState <= kQuietLevel;
  if (!quiet)
  {
    quietVectors = 0;
    return false;
  }
  return ++quietVectors >= kQuietVectorsToSleep;
}
}  // namespace orvat
