#include "OrvatEnvelope.h"

#include <cmath>
#include <limits>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
using bl::DSPVector;
using bl::kFramesPerVector;

constexpr float kGateThreshold = 0.001f;
constexpr float kMinTime = 0.0002f;
constexpr float kInfiniteReleaseAbove = 60.0005f;
// Delays are counted down in floats, which still step by 1 up to 2^24
// samples (about 349 s at 48 kHz); longer delays are limited to that.
constexpr float kMaxDelaySamples = 16777216.0f;

float segmentCoefficient(float twoPiPerSample, float seconds)
{
  seconds = seconds > kMinTime ? seconds : kMinTime;
  const float k = twoPiPerSample / seconds;
  return k < 1.0f ? k : 1.0f;
}

// Counts a pending delay down by one sample; true when it falls due.
inline bool countDown(float& count)
{
  if (count < 0.0f) return false;
  if (count < 1.0f)
  {
    count = -1.0f;
    return true;
  }
  count -= 1.0f;
  return false;
}
}  // namespace

void OrvatEnvelope::setSampleRate(float sr)
{
  sampleRate = bl::limitSampleRate(sr);
  clear();
}

void OrvatEnvelope::clear()
{
  state = kIdle;
  level = 0.0f;
  previousGate = false;
  triggered = false;
  attackDelayCount = -1.0f;
  releaseDelayCount = -1.0f;
  repeatPhase = 0.0f;
}

DSPVector OrvatEnvelope::operator()(const Inputs& in)
{
  constexpr std::size_t kLast = kFramesPerVector - 1;
  const float sr = sampleRate;
  const float k = bl::kTwoPi / sr;
  const float ka = segmentCoefficient(k, in.row(kAttackRow)[kLast]);
  const float kd = segmentCoefficient(k, in.row(kDecayRow)[kLast]);
  const float release = in.row(kReleaseRow)[kLast];
  const float kr = release > kInfiniteReleaseAbove ? 0.0f : segmentCoefficient(k, release);
  const float s = bl::clampOrLow(in.row(kSustainRow)[kLast], 0.0f, 1.0f);
  // A point below the sustain level, so that the decay reaches it in finite time.
  const float decayTarget = (1.0f - s) * (-0.1f) + s;
  // A negative or NaN delay time gives no delay.
  const float delaySamples = bl::clampOrLow(sr * in.row(kDelayRow)[kLast], 0.0f, kMaxDelaySamples);
  // Up to one repeat per sample.
  const float repeatRate = bl::clampOrLow(in.row(kRepeatRow)[kLast], 0.0f, sr);
  const bool repeating = repeatRate > 0.0f;
  const float repeatStep = repeatRate / sr;

  const float* velocity = in.row(kVelocityRow);
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
    if (velocity[i] > 0.0f && velocity[i] <= std::numeric_limits<float>::max()) heldVelocity = velocity[i];

  const float* gateRow = in.row(kGateRow);
  DSPVector out;

  // Nothing to do while idle with the gate off and nothing pending or
  // repeating; a settled sustain with the gate held steps by exactly 0.
  bool gateAllOff = true;
  bool gateAllOn = true;
  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    gateAllOff &= !(gateRow[i] >= kGateThreshold);
    gateAllOn &= (gateRow[i] >= kGateThreshold);
  }
  const bool nothingPending = attackDelayCount < 0.0f && releaseDelayCount < 0.0f && !repeating;
  if (nothingPending && ((state == kIdle && gateAllOff && !previousGate) ||
                         (state == kSustain && triggered && level == s && gateAllOn && previousGate)))
  {
    out.fill(level);
    return out;
  }

  for (std::size_t i = 0; i < kFramesPerVector; ++i)
  {
    const bool gate = gateRow[i] >= kGateThreshold;
    if (gate && !previousGate)
    {
      attackDelayCount = delaySamples;
      if (releaseDelayCount > delaySamples) releaseDelayCount = delaySamples;
    }
    else if (!gate && previousGate)
    {
      // A release never comes before the attack it follows has started.
      if (attackDelayCount >= 0.0f)
      {
        const float afterAttack = attackDelayCount + 1.0f;
        releaseDelayCount = afterAttack > delaySamples ? afterAttack : delaySamples;
      }
      else
      {
        releaseDelayCount = delaySamples;
      }
    }
    const bool releaseDue = countDown(releaseDelayCount);
    const bool attackDue = countDown(attackDelayCount);
    bool repeatDue = false;
    if (repeating)
    {
      repeatPhase += repeatStep;
      if (repeatPhase >= 1.0f)
      {
        repeatPhase -= std::floor(repeatPhase);
        repeatDue = true;
      }
    }
    if (releaseDue || attackDue) triggered = attackDue;
    if (!repeating && !triggered && state != kIdle) state = kRelease;

    if (attackDue || repeatDue)
    {
      if (attackDue)
        repeatPhase = 0.0f;
      else if (state == kAttack && level > s)
        level = s;
      state = kAttack;
    }
    switch (state)
    {
      case kAttack:
        level = level + (1.1f - level) * ka;
        if (level >= 1.0f)
        {
          level = 1.0f;
          state = kDecay;
        }
        break;
      case kDecay:
        level = level + (decayTarget - level) * kd;
        if (level <= s)
        {
          level = s;
          state = kSustain;
        }
        break;
      case kSustain: level = level + (s - level) * kd; break;
      case kRelease:
        level = level + (-0.1f - level) * kr;
        if (level <= 0.0f)
        {
          level = 0.0f;
          state = kIdle;
        }
        break;
      default: break;
    }
    out[i] = level;
    previousGate = gate;
  }
  return out;
}
}  // namespace orvat
