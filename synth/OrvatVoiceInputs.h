#pragma once

// What a voice stage reads besides its voice, formed by the processor once
// per vector before the voices run: the plain values, compared whole with
// the last vector's, and the rows, judged by what they rest on. Audio
// thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "BLDSPGlide.h"
#include "BLDSPScale.h"
#include "BLDSPVectors.h"
#include "BLMTSClient.h"
#include "OrvatStageReads.h"
#include "OrvatSynthParameters.h"

namespace orvat
{
// The plain values a voice stage reads besides its voice and the rows of
// VoiceRows, every member formed by the processor once per vector before
// the voices run. The shortcuts compare it whole, bit for bit, with the last vector's
// (sameBits): every member counts, and a new one joins the comparison by
// being here. Audio thread.
struct VoiceInputs
{
  // The parameter store's write count.
  std::uint64_t storeWrites{0};
  // Per destination: the sources joined to it, one bit each.
  std::array<std::uint32_t, kNumPatcherDestinations> cordMasks{};

  // The sequencer's 16 steps: pitches (octaves, quantized), pulses, accents
  // and ties (0 or 1); whether a pitch changed since the last vector (by
  // VoiceRows::stepPitchChanges).
  std::array<float, 16> stepPitches{};
  std::array<float, 16> stepPulses{};
  std::array<float, 16> stepAccents{};
  std::array<float, 16> stepTies{};

  // Plain values of the patch.
  float masterTune{440.0f};  // Hz
  float lfoShape{0.0f};
  float env1Xvel{0.0f};
  float env2Xvel{0.0f};
  float seqTrig{0.0f};
  float gateMode{0.0f};
  float outPositions{0.0f};
  float outPositionsScale{0.0f};
  std::int32_t voiceCount{8};

  // Note input.
  std::int32_t protocol{0};  // 0 MIDI, 1 MPE
  std::int32_t modController{1};

  float sampleRate{44100.0f};
  float samplePeriod{1.0f / 44100.0f};

  bool stepPitchesChanged{false};
  bool env2Xenv1{false};
  bool seqLoop{false};
  bool voiceSleep{true};
  bool mtsEnabled{false};
  bool bendInSemitones{false};
  bool viewShown{false};
  // Whether every cord amount was at rest after this vector's pass.
  bool amountsRest{false};
  // The host clock: whether the sequencer follows it, whether this vector
  // has a beat phase, and whether playback started or jumped at this
  // vector.
  bool seqHostSync{false};
  bool hostPhaseValid{false};
  bool hostPhaseStarted{false};

  // Bit for bit, padding included: the processor forms every member in
  // place, leaving the bytes between them as they were, and the engine keeps
  // its memory of the value as a byte copy, so that equal members mean equal
  // bytes (a stray byte of padding could only cost a vector its shortcuts,
  // never a bit).
  bool sameBits(const VoiceInputs& other) const { return std::memcmp(this, &other, sizeof(VoiceInputs)) == 0; }
};
static_assert(std::is_trivially_copyable_v<VoiceInputs>);

// The rows, clocks and tables a voice stage reads besides its voice, which
// the shortcuts judge by what they rest on, not by their bits: formed by the
// processor once per vector before the voices run. Every read goes through
// a member below, which the checked build checks against the reading
// stage's declaration (kStageReads). Audio thread.
class VoiceRows
{
 public:
  // The modulated row of a kModulatableParams index: its glide's output.
  const bl::DSPVector& modulatedRow(int index) const
  {
    ReadCheck::modulated(index);
    return (*modRamps_)[static_cast<std::size_t>(index)].getOutput();
  }
  float modulatedEnd(int index) const { return modulatedRow(index)[bl::kFramesPerVector - 1]; }
  // A destination's amount at every sample of this vector: at rest while
  // VoiceInputs::amountsRest.
  const float* amountRow(std::size_t destination) const
  {
    ReadCheck::destination(destination);
    return amountRows_.row(destination);
  }
  // Per step, the change of its pitch since the last vector.
  const std::array<float, 16>& stepPitchChanges() const
  {
    ReadCheck::stepPitchChanges();
    return stepPitchChanges_;
  }
  // The beat phase of each sample and the song position at the vector's
  // first frame (quarter notes), read while hostPhaseValid: they move on
  // every vector while the host plays, and only a sequencer that follows the
  // host reads them.
  const bl::DSPVector& hostPhase() const
  {
    ReadCheck::hostClock();
    return hostPhase_;
  }
  double hostPosition() const
  {
    ReadCheck::hostClock();
    return hostPosition_;
  }
  // The tuning, which a voice reads at its set-up every vector.
  const bl::Scale& scale() const { return *scale_; }
  const bl::MTSTuning& mtsTuning() const { return *mtsTuning_; }

  // For the engine's verdict on the modulated rows: the glides, and whether
  // the modulation pass was skipped (every glide rests where it rested in
  // the last vector, on the same target).
  const std::array<bl::LinearGlide, kNumModulatableParams>& modRamps() const { return *modRamps_; }
  bool modRowsUnchanged() const { return modRowsUnchanged_; }

 private:
  // The processor forms them.
  friend class OrvatSynth;

  const std::array<bl::LinearGlide, kNumModulatableParams>* modRamps_{nullptr};
  bool modRowsUnchanged_{false};
  bl::SignalBlockArrayBase<float, kNumPatcherDestinations> amountRows_;
  std::array<float, 16> stepPitchChanges_{};
  bl::DSPVector hostPhase_;
  double hostPosition_{0.0};
  const bl::Scale* scale_{nullptr};
  const bl::MTSTuning* mtsTuning_{nullptr};
};
}  // namespace orvat
