// The placement of a voice of VoiceEngine among the speakers, its share of
// the block's sums and its quiet test. Audio thread only, but for the pan
// gains and positions, which any thread may ask; nothing here allocates.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "OrvatVoiceStageRows.h"

namespace orvat
{
using namespace stage_rows;

namespace
{
// About -96 dB: below this a voice's signals count as silence.
constexpr float kQuietLevel = 0.000015849f;
// -100 dB: a voice sleeps once its gate's output has been below this, and
// the rest quiet, for kQuietVectorsToSleep vectors.
constexpr float kSleepLevel = 0.00001f;

float largestMagnitude(const float* row)
{
  const RowRange r = rangeOf(row);
  return std::max(std::fabs(r.min), std::fabs(r.max));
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
  if (bl::equalValues(position))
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
  const ReadCheck check(kPlacementStage, ReadCheck::Phase::everyVector, shortcuts_.stageSources(kPlacementStage));
  const float* reverbSize = modulatedRow(kOutReverbSizeRow).data();
  const float* reverbSizePatch = voice.destinationRows.row(kOutReverbSizeDest);
  const float* gainPatch = voice.destinationRows.row(kOutGainDest);
  sums_.reverbSizeSum += clampf(reverbSize[kN - 1] + reverbSizePatch[kN - 1], 0.0f, 1.0f);
  ++sums_.reverbSizeCount;
  if (!EngineShortcuts::gainCordSumUnchanged(in_, skipUnchanged_))
    for (std::size_t k = 0; k < kN; ++k) sums_.gainPatchSum[k] += gainPatch[k];
  ++sums_.gainPatchCount;
}

void VoiceEngine::placeVoiceInAVX2(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs)
{
  inAVX2<&VoiceEngine::placeVoice>(voice, voiceNumber, outputs);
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

bool VoiceEngine::formPans(VoiceDSP& voice, int voiceNumber, float* x, float* y)
{
  const int mode = std::clamp(bl::truncateToInt32(in_.outPositions + 0.5f), 0, 3);
  const float spread = in_.outPositionsScale;
  const VoicePosition position = defaultVoicePosition(mode, voiceNumber, in_.voiceCount);
  const float* panX = modulatedRow(kOutPanXRow).data();
  const float* panY = modulatedRow(kOutPanYRow).data();
  const float* panXPatch = voice.destinationRows.row(kOutPanXDest);
  const float* panYPatch = voice.destinationRows.row(kOutPanYDest);
  formRow(x, [&](std::size_t k) { return smoothable(panX[k] + panXPatch[k] + spread * position.x); });
  formRow(y, [&](std::size_t k) { return smoothable(panY[k] + panYPatch[k] + spread * position.y); });
  const bool xSettled = smoothRow(voice.smoothers[VoiceDSP::kPanXSmoother], x);
  const bool ySettled = smoothRow(voice.smoothers[VoiceDSP::kPanYSmoother], y);
  return xSettled && ySettled;
}

void VoiceEngine::placeVoice(VoiceDSP& voice, int voiceNumber, bl::SignalBlockDynamic& outputs)
{
  // The pan smoothers run whether or not the voice sounds, so that a voice
  // that wakes starts from where its position is now. Kept, each row is its
  // smoother's state throughout.
  ScratchRow x, y;
  const std::uint32_t sources = shortcuts_.stageSources(kPlacementStage);
  const bool pansKept = voice.shortcuts.kept(kPlacementStage);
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
    voice.shortcuts.seeSources(kPlacementStage, voice.sourceRows, sources);
    const ReadCheck check(kPlacementStage, ReadCheck::Phase::forming, sources);
    pansSettled = formPans(voice, voiceNumber, x.data(), y.data());
  }

  const ReadCheck check(kPlacementStage, ReadCheck::Phase::everyVector, sources);
  const auto destination = [&](PatchDestination d) { return voice.destinationRows.row(static_cast<std::size_t>(d)); };
  const auto row = [&](int index) { return modulatedRow(index).data(); };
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

  voice.shortcuts.finishChain(!voice.awake, pansKept, pansSettled, voice.viewShown || voice.chokeFading);
  if (!voice.awake) return;
  sums_.sounded = true;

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
  if (pansKept || (bl::equalValues(x.data()) && bl::equalValues(y.data())))
  {
    if (!voice.shortcuts.speakerGainsKept(pansKept))
    {
      const PanGains sides = stereoPanGains(x[0]);
      const PanGains ends = stereoPanGains(y[0]);
      voice.shortcuts.noteSpeakerGains({sides.negativeSide * ends.positiveSide, sides.positiveSide * ends.positiveSide,
                                        sides.negativeSide * ends.negativeSide,
                                        sides.positiveSide * ends.negativeSide});
    }
    const auto [frontLeftGain, frontRightGain, rearLeftGain, rearRightGain] = voice.shortcuts.speakerGains();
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
  // A write is loud above what the dither alone keeps going round a loop
  // of this bound. A loop that may ring on its own keeps no such level: it
  // holds what it grew to, which a later round reads out whatever the
  // feedback is by then, so any write above the quiet level is loud.
  const bool sustaining = loudness.loopGainBound >= delay::kSustainingLoopBound;
  const float ringing = sustaining ? 0.0f : std::min(loudness.loopGainBound, 0.9f);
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
