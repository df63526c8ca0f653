#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "OrvatModuleMembers.h"

namespace orvat
{
// A control envelope with a delay, attack, decay, sustain and release, which
// can also retrigger itself periodically (repeat). Each segment is a one-pole
// approach to a target beyond its end (1.1 for the attack, below the sustain
// level for the decay, −0.1 for the release), so it ends in finite time with
// an exponential shape. Output 0 to 1. T is float for one voice
// (OrvatEnvelope) or bl::Lanes for every voice at once, where each lane's
// stage is chosen by selects instead of branches.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
template <typename T>
class OrvatEnvelopeT
{
 public:
  using Int = bl::IntOf<T>;
  using Mask = bl::MaskOf<T>;

  enum InputRow : std::size_t
  {
    kGateRow,      // on at 0.001 and above, read every sample
    kDelayRow,     // s; this and the rows below are read at their last sample only
    kAttackRow,    // s
    kDecayRow,     // s
    kSustainRow,   // level, 0..1
    kReleaseRow,   // s; above 60.0005 the release never ends
    kRepeatRow,    // Hz; 0 or below: no repeat
    kVelocityRow,  // the voice's key velocity; kept, does not shape the output
    kInputRows
  };
  enum OutputRow : std::size_t
  {
    kLevelOut,
    kOutputRows
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;
  // Whether the call reads nothing of an input row but its last sample.
  static constexpr bool readsLastSampleOnly(std::size_t row) { return row >= kDelayRow && row <= kRepeatRow; }

  enum Stage : std::int32_t
  {
    kIdle = 0,
    kAttack = 1,
    kDecay = 2,
    kSustain = 3,
    kRelease = 4
  };

  // Stores the rate, then does what clear does. One voice only.
  void setSampleRate(float sr);

  // Idle at level 0, no gate, no delays counting, repeat phase 0. The held
  // velocity stays.
  void clear()
  {
    state = Int(std::int32_t{kIdle});
    level = T(0.0f);
    previousGate = false;
    triggered = false;
    attackDelayCount = T(-1.0f);
    releaseDelayCount = T(-1.0f);
    repeatPhase = T(0.0f);
  }

  // Sample i of the result is the level after sample i.
  Outputs operator()(const Inputs& in) { return operator()(in, bl::ConstantRows{}); }
  // The same, with the rows that are constant: the lanes read a constant
  // gate or velocity row's sample 0 alone.
  Outputs operator()(const Inputs& in, bl::ConstantRows constant);

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members()
  {
    return moduleMembers(sampleRate, state, level, previousGate, triggered, attackDelayCount, releaseDelayCount,
                         repeatPhase, heldVelocity);
  }
  template <typename Other, typename F>
  void zip(OrvatEnvelopeT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  T sampleRate{44100.0f};
  Int state{std::int32_t{kIdle}};
  T level{0.0f};
  Mask previousGate{false};
  // Set when a due attack starts; cleared when a due release comes.
  Mask triggered{false};
  // Samples left before the attack or the release starts; −1 when not counting.
  T attackDelayCount{-1.0f};
  T releaseDelayCount{-1.0f};
  // Phase of the repeat clock, 0 to 1.
  T repeatPhase{0.0f};
  // The last velocity above 0 seen in the velocity row (1 before any); the
  // voice scales the envelope's output by it.
  T heldVelocity{1.0f};
};

using OrvatEnvelope = OrvatEnvelopeT<float>;
extern template class OrvatEnvelopeT<float>;

namespace envelope
{
constexpr float kGateThreshold = 0.001f;
constexpr float kMinTime = 0.0002f;
constexpr float kInfiniteReleaseAbove = 60.0005f;
// Delays are counted down in floats, which still step by 1 up to 2^24
// samples (about 349 s at 48 kHz); longer delays are limited to that.
constexpr float kMaxDelaySamples = 16777216.0f;

template <typename T>
BL_LANE_INLINE T segmentCoefficient(T twoPiPerSample, T seconds)
{
  return bl::minOf(twoPiPerSample / bl::maxOf(seconds, T(kMinTime)), T(1.0f));
}

// Counts a pending delay down by one sample; true when it falls due.
template <typename T>
BL_LANE_INLINE bl::MaskOf<T> countDown(T& count)
{
  const bl::MaskOf<T> pending = count >= 0.0f;
  const bl::MaskOf<T> due = pending & (count < 1.0f);
  count = bl::select(due, T(-1.0f), bl::select(pending, count - 1.0f, count));
  return due;
}
}  // namespace envelope

template <typename T>
typename OrvatEnvelopeT<T>::Outputs OrvatEnvelopeT<T>::operator()(const Inputs& in,
                                                                  [[maybe_unused]] bl::ConstantRows constant)
{
  using namespace envelope;
  constexpr std::size_t kN = bl::kFramesPerVector;
  constexpr std::size_t kLast = kN - 1;
  const T sr = sampleRate;
  const T k = bl::kTwoPi / sr;
  const T ka = segmentCoefficient(k, in.row(kAttackRow)[kLast]);
  const T kd = segmentCoefficient(k, in.row(kDecayRow)[kLast]);
  const T release = in.row(kReleaseRow)[kLast];
  const T kr = bl::select(release > kInfiniteReleaseAbove, T(0.0f), segmentCoefficient(k, release));
  const T s = bl::clampOrLow(in.row(kSustainRow)[kLast], 0.0f, 1.0f);
  // A point below the sustain level, so that the decay reaches it in finite time.
  const T decayTarget = (1.0f - s) * (-0.1f) + s;
  // A negative or NaN delay time gives no delay.
  const T delaySamples = bl::clampOrLow(sr * in.row(kDelayRow)[kLast], 0.0f, kMaxDelaySamples);
  // Up to one repeat per sample.
  const T repeatRate = bl::clampOrLow(in.row(kRepeatRow)[kLast], T(0.0f), sr);
  const Mask repeating = repeatRate > 0.0f;
  const T repeatStep = repeatRate / sr;

  const T* velocity = in.row(kVelocityRow);
  const auto heldAt = [velocity](std::size_t i) {
    return (velocity[i] > 0.0f) & (velocity[i] <= std::numeric_limits<float>::max());
  };
  if constexpr (std::is_same_v<T, float>)
  {
    // One voice keeps the row's last velocity that counts, found from the end.
    for (std::size_t i = kN; i-- > 0;)
      if (heldAt(i))
      {
        heldVelocity = velocity[i];
        break;
      }
  }
  else
  {
    const std::size_t velocities = constant.has(kVelocityRow) ? 1 : kN;
    for (std::size_t i = 0; i < velocities; ++i) heldVelocity = bl::select(heldAt(i), velocity[i], heldVelocity);
  }

  const T* gateRow = in.row(kGateRow);
  Outputs out(bl::kUnfilled);
  T* outRow = out.row(kLevelOut);

  // Nothing to do while idle with the gate off and nothing pending or
  // repeating; a settled sustain with the gate held steps by exactly 0: at
  // the sustain level, or where the step towards it rounds to nothing (a
  // slow segment stops short of the level). Lanes in either state come out
  // of the steps below unchanged, so only a block in which every lane rests
  // is skipped.
  Mask gateAllOff = true;
  Mask gateAllOn = true;
  if constexpr (std::is_same_v<T, float>)
  {
    // Counted, so that the compiler runs the comparisons a vector at a time.
    std::int32_t on = 0;
    for (std::size_t i = 0; i < kN; ++i) on += gateRow[i] >= kGateThreshold ? 1 : 0;
    gateAllOff = on == 0;
    gateAllOn = on == static_cast<std::int32_t>(kN);
  }
  else
  {
    const std::size_t gates = constant.has(kGateRow) ? 1 : kN;
    for (std::size_t i = 0; i < gates; ++i)
    {
      gateAllOff = gateAllOff & !(gateRow[i] >= kGateThreshold);
      gateAllOn = gateAllOn & (gateRow[i] >= kGateThreshold);
    }
  }
  const Mask nothingPending = (attackDelayCount < 0.0f) & (releaseDelayCount < 0.0f) & !repeating;
  const Mask idle = (state == std::int32_t{kIdle}) & gateAllOff & !previousGate;
  const Mask settled = (level == s) | (bl::floatBits(level + (s - level) * kd) == bl::floatBits(level));
  const Mask sustained = (state == std::int32_t{kSustain}) & triggered & settled & gateAllOn & previousGate;
  if (bl::allOf(nothingPending & (idle | sustained)))
  {
    bl::fillRow(outRow, level);
    return out;
  }

  const Int attackStage(std::int32_t{kAttack});
  for (std::size_t i = 0; i < kN; ++i)
  {
    const Mask gate = gateRow[i] >= kGateThreshold;
    const Mask rise = gate & !previousGate;
    const Mask fall = (!gate) & previousGate;
    // A release never comes before the attack it follows has started.
    const T fallRelease =
        bl::select(attackDelayCount >= 0.0f, bl::maxOf(attackDelayCount + 1.0f, delaySamples), delaySamples);
    releaseDelayCount = bl::select(rise & (releaseDelayCount > delaySamples), delaySamples,
                                   bl::select(fall, fallRelease, releaseDelayCount));
    attackDelayCount = bl::select(rise, delaySamples, attackDelayCount);

    const Mask releaseDue = countDown(releaseDelayCount);
    const Mask attackDue = countDown(attackDelayCount);
    const T advanced = repeatPhase + repeatStep;
    const Mask repeatDue = repeating & (advanced >= 1.0f);
    // The phase is below 2, so truncation is floor.
    repeatPhase = bl::select(
        repeating, bl::select(repeatDue, advanced - bl::toFloat(bl::truncToInt(advanced)), advanced), repeatPhase);
    triggered = bl::select(releaseDue | attackDue, attackDue, triggered);
    state =
        bl::select((!repeating) & (!triggered) & (state != std::int32_t{kIdle}), Int(std::int32_t{kRelease}), state);

    const Mask start = attackDue | repeatDue;
    repeatPhase = bl::select(attackDue, T(0.0f), repeatPhase);
    level = bl::select((!attackDue) & repeatDue & (state == attackStage) & (level > s), s, level);
    state = bl::select(start, attackStage, state);

    const T attacked = level + (1.1f - level) * ka;
    const T decayed = level + (decayTarget - level) * kd;
    const T sustainedLevel = level + (s - level) * kd;
    const T released = level + (-0.1f - level) * kr;
    const Mask attacking = state == attackStage;
    const Mask decaying = state == std::int32_t{kDecay};
    const Mask sustaining = state == std::int32_t{kSustain};
    const Mask releasing = state == std::int32_t{kRelease};
    const Mask attackEnds = attacking & (attacked >= 1.0f);
    const Mask decayEnds = decaying & (decayed <= s);
    const Mask releaseEnds = releasing & (released <= 0.0f);
    T next = bl::select(attacking, bl::select(attackEnds, T(1.0f), attacked), level);
    next = bl::select(decaying, bl::select(decayEnds, s, decayed), next);
    next = bl::select(sustaining, sustainedLevel, next);
    next = bl::select(releasing, bl::select(releaseEnds, T(0.0f), released), next);
    level = next;
    state = bl::select(attackEnds, Int(std::int32_t{kDecay}), state);
    state = bl::select(decayEnds, Int(std::int32_t{kSustain}), state);
    state = bl::select(releaseEnds, Int(std::int32_t{kIdle}), state);
    outRow[i] = level;
    previousGate = gate;
  }
  return out;
}
}  // namespace orvat
