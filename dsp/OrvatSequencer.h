#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPVectors.h"
#include "OrvatModuleMembers.h"

// The 16-step sequencer of a voice. Every voice owns one OrvatSequencer and
// runs it once per 64-sample block; the caller writes its settings, step
// pointers and restart requests between blocks.
//
// No setSampleRate is needed: the clock arrives in cycles per sample and the
// tie slide in samples (tieSlideSamples).
// Threads: clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
//
// T is float for one voice or bl::Lanes for every voice at once, where each
// lane keeps its own steps, modes and settings and the branches of one voice
// become selects.
//
// Flags stored as floats are on when non-zero; the module writes 1 for on.

namespace orvat
{
// Step fraction reported while the sequence stands: the very end of a step.
inline constexpr float kHeldStepFraction = 1.0f - 1.0f / 65536.0f;

// The slide into a step that follows a tied one: x is the elapsed share of
// the slide time; the curve rises exponentially from 0 and reaches exactly 1
// at x = 1, staying there beyond.
float tieSlide(float x);

namespace sequencer
{
constexpr int kStepMask = 15;
constexpr float kMaxSteps = 16.0f;
constexpr float kMaxAccentRun = 16.0f;
constexpr float kMaxAccentLevel = 4.0f;
// Offsets and delays beyond these select nothing new (indexes repeat every 16
// steps) and would lose the fraction; the limits also keep every index
// conversion in range.
constexpr float kMaxOffset = 1048576.0f;
constexpr float kMaxDelaySteps = 16.0f;
constexpr float kMaxStepValue = 1.0e6f;
constexpr float kMaxGlideRate = 1.0e9f;
constexpr float kMaxAccent = 16.0f;
constexpr float kMaxRate = 1.0f;  // cycles per sample
constexpr float kMaxSlideSamples = 1.0e7f;

template <typename T>
BL_LANE_INLINE bl::MaskOf<T> isOn(T flag)
{
  return flag != 0.0f;
}
template <typename T>
BL_LANE_INLINE T flag(bl::MaskOf<T> on)
{
  return bl::select(on, T(1.0f), T(0.0f));
}
// floor for values below 2^23 in magnitude, which every value here is once
// limited: one conversion each way instead of the library's general case.
template <typename T>
BL_LANE_INLINE T floorBounded(T x)
{
  const T t = bl::toFloat(bl::truncToInt(x));
  return bl::select(t > x, t - 1.0f, t);
}
template <typename T>
BL_LANE_INLINE T frac(T x)
{
  return x - floorBounded(x);
}
// A clock phase in [0, 1): the fraction of a finite value, 0 for anything
// else. Rounding can make x - floor(x) reach 1 for a tiny negative x.
template <typename T>
BL_LANE_INLINE T unitPhase(T x)
{
  const T f = frac(bl::limitFinite(x, -kMaxOffset, kMaxOffset, 0.0f));
  return bl::select(f < 1.0f, f, T(0.0f));
}
// std::trunc: below 2^23 through a conversion (the sign of a zero kept),
// from there on every float is whole already.
template <typename T>
BL_LANE_INLINE T truncOf(T x)
{
  const T whole = bl::bitsToFloat(bl::floatBits(bl::toFloat(bl::truncToInt(x))) | (bl::floatBits(x) & INT32_MIN));
  return bl::select(bl::absOf(x) < 8388608.0f, whole, x);
}
template <typename T>
BL_LANE_INLINE bl::IntOf<T> stepOf(T x)
{
  return bl::truncToInt(x) & kStepMask;
}
}  // namespace sequencer

// Counts steps from a clock phase and implements the trigger modes, looping
// and the restart requests.
template <typename T>
class StepLoop
{
 public:
  using Mask = bl::MaskOf<T>;

  // Rebuilt every block from the trigger mode and the loop switch.
  struct Modes
  {
    Mask restartOnTrigger{false};  // mode "start"
    Mask advanceOnTrigger{false};  // mode "step"
    Mask clockAdvances{true};      // any mode but "step"
    Mask stopAtEnd{false};         // loop off
  };
  struct Frame
  {
    T position;  // in steps, including the fraction of the current step
    T running;   // flag
    // Flags of host playback starting (or jumping): the first step begins at
    // this sample; the first step is still to come at the next boundary.
    T firstStep;
    T beforeFirstStep;
  };

  static Modes makeModes(bl::IntOf<T> triggerMode, Mask loopOn)
  {
    Modes modes;
    modes.restartOnTrigger = triggerMode == 1;
    modes.advanceOnTrigger = triggerMode == 2;
    modes.clockAdvances = triggerMode != 2;
    modes.stopAtEnd = !loopOn;
    return modes;
  }

  // One sample: phase is the clock's phase within the current step, [0, 1),
  // wrapping at every step boundary; a trigger above 0.5 is high; steps is
  // the loop length (below 1: the position is 0 and nothing runs).
  BL_LANE_INLINE Frame nextFrame(T phase, T trigger, T steps, const Modes& modes)
  {
    using namespace sequencer;
    T delta = phase - lastPhaseIn;
    delta = bl::select(delta < -0.5f, delta + 1.0f, delta);
    lastPhaseIn = phase;
    const T advancedPhase = stepPhase + delta;
    const Mask wrap = advancedPhase >= 1.0f;

    const Mask rise = (lastTrigger <= 0.5f) & (trigger > 0.5f);
    lastTrigger = trigger;

    const Mask restart =
        (modes.restartOnTrigger & rise) | ((isOn(restartNow) | isOn(restartOnPlay)) & modes.clockAdvances);
    const Mask playRequest = isOn(restartOnPlay);
    restartNow = T(0.0f);
    restartOnPlay = T(0.0f);

    // Host playback starting takes the clock's phase, so that the steps lie on
    // the host's grid from the first one: step 0 begins at the nearest step
    // boundary, which past the middle of a step is the coming one.
    const Mask playRestart = playRequest & modes.clockAdvances;
    const Mask waitForBoundary = playRestart & (phase >= 0.5f);
    T newPhase = bl::select(restart, bl::select(playRestart, phase, T(0.0f)),
                            bl::select(wrap, advancedPhase - 1.0f, advancedPhase));
    newPhase = bl::select(newPhase < 0.0f, newPhase + 1.0f, newPhase);
    stepPhase = newPhase;

    const Mask quantized = isOn(restartAtNextStep) & wrap;
    restartAtNextStep = bl::select(restart | wrap, T(0.0f), restartAtNextStep);

    const Mask firstStep = (playRestart & !waitForBoundary) | (isOn(waitingForFirstStep) & wrap & !restart);
    waitingForFirstStep = bl::select(restart | wrap, flag<T>(waitForBoundary), waitingForFirstStep);

    const Mask wasRunning = isOn(running);
    // std::max(steps, 1) and std::min(stepIndex, length - 1).
    const T length = bl::maxOf(T(1.0f), steps);
    const T held = bl::select(modes.advanceOnTrigger & playRequest, T(-1.0f), bl::minOf(length - 1.0f, stepIndex));
    const Mask advance = (modes.advanceOnTrigger & rise) | (wrap & modes.clockAdvances & wasRunning);
    const T next = held + flag<T>(advance);
    const Mask atEnd = wrap & modes.clockAdvances & wasRunning & modes.stopAtEnd & (next >= length);

    stepIndex = bl::select(quantized | restart, bl::select(waitForBoundary, T(-1.0f), T(0.0f)),
                           bl::select(atEnd, held, bl::select(next >= length, T(0.0f), next)));

    const Mask nowRunning = quantized | restart | (wasRunning & modes.clockAdvances & !atEnd);
    running = flag<T>(nowRunning);

    heldFraction =
        bl::select(nowRunning, stepPhase,
                   bl::select(atEnd | (modes.advanceOnTrigger & wasRunning), T(kHeldStepFraction), heldFraction));

    const Mask noSteps = steps < 1.0f;
    position = bl::select(noSteps, T(0.0f), bl::maxOf(T(0.0f), stepIndex) + heldFraction);
    const Mask waiting = isOn(waitingForFirstStep) & nowRunning;
    return {position, bl::select(noSteps, T(0.0f), running), flag<T>(firstStep & nowRunning), flag<T>(waiting)};
  }

  void clear()
  {
    stepPhase = lastPhaseIn = lastTrigger = T(0.0f);
    stepIndex = T(-1.0f);
    heldFraction = position = T(kHeldStepFraction);
    running = restartAtNextStep = restartNow = restartOnPlay = waitingForFirstStep = T(0.0f);
  }

  template <typename Other, typename F>
  void zip(StepLoop<Other>& other, F&& f)
  {
    f(stepPhase, other.stepPhase);
    f(lastPhaseIn, other.lastPhaseIn);
    f(lastTrigger, other.lastTrigger);
    f(stepIndex, other.stepIndex);
    f(heldFraction, other.heldFraction);
    f(position, other.position);
    f(running, other.running);
    f(restartAtNextStep, other.restartAtNextStep);
    f(restartNow, other.restartNow);
    f(restartOnPlay, other.restartOnPlay);
    f(waitingForFirstStep, other.waitingForFirstStep);
  }

  T stepPhase{0.0f};
  T lastPhaseIn{0.0f};
  T lastTrigger{0.0f};
  T stepIndex{-1.0f};  // -1 before the first step
  T heldFraction{kHeldStepFraction};
  T position{kHeldStepFraction};
  T running{0.0f};
  // Requests from the caller, each switched off when acted on: restart at the
  // next step boundary of the clock, restart at the next sample, and restart
  // because host playback started (both consumed every sample).
  T restartAtNextStep{0.0f};
  T restartNow{0.0f};
  T restartOnPlay{0.0f};
  // Flag: host playback restarted past the middle of a step, and the first
  // step begins at the coming boundary.
  T waitingForFirstStep{0.0f};
};

// Turns a loop position into step values and pulses for up to three read
// heads: the main one, one delayed for the second value and one delayed for
// the second pulse.
template <typename T>
class StepSequence
{
 public:
  static constexpr std::size_t kSteps = 16;
  static constexpr bool kOneVoice = std::is_same_v<T, float>;
  using Int = bl::IntOf<T>;
  using Mask = bl::MaskOf<T>;
  // A pointer to the caller's 16 entries, one per lane.
  using StepData = std::conditional_t<kOneVoice, const float*, std::array<const float*, bl::LaneTraits<T>::kLanes>>;

  // Per-block parameters, limited to usable ranges.
  struct Coeffs
  {
    T pulseWidth;
    T glideRate;
    T noGlide;  // flag
    T valueDelay;
    T pulseDelay;
    T accentBase;
    T accentStep;
    // Which heads each lane reads (the lanes': nextFrame<-1, -1>): value 2
    // from its own head, and pulse 2 from the main (0), value (1) or its own
    // (2) head.
    Mask valueHead;
    Int pulseHead;
  };
  struct Frame
  {
    T value1;
    T pulse1;
    T value2;
    T pulse2;
    T accent;
    T time1;  // step time under the head of pulse 1
    T time2;  // step time under the head of pulse 2
  };

  Coeffs makeCoeffs() const
  {
    using namespace sequencer;
    Coeffs c;
    c.pulseWidth = bl::limitFinite(pulseWidth, 0.0f, 1.0f, 0.5f);
    c.glideRate = bl::limitFinite(glideRate, 0.0f, kMaxGlideRate, 10000.0f);
    c.noGlide = flag<T>(noGlide);
    c.valueDelay = bl::limitFinite(valueDelay, -kMaxDelaySteps, kMaxDelaySteps, 0.0f);
    c.pulseDelay = bl::limitFinite(pulseDelay, -kMaxDelaySteps, kMaxDelaySteps, 0.0f);
    c.accentBase = bl::limitFinite(accentBase, -kMaxAccent, kMaxAccent, 1.0f);
    c.accentStep = bl::limitFinite(accentStep, -kMaxAccent, kMaxAccent, 0.0f);
    const Mask valueDelayed = c.valueDelay != 0.0f;
    const Mask pulseDelayed = c.pulseDelay != 0.0f;
    c.valueHead = valueDelayed;
    c.pulseHead =
        bl::select(!pulseDelayed, Int(0), bl::select(valueDelayed & (c.valueDelay == c.pulseDelay), Int(1), Int(2)));
    return c;
  }

  // Takes a copy of the caller's step data for the block. Non-finite values
  // count as 0 and a null pointer as all 0, so what the caller's arrays hold
  // can never reach the outputs as NaN.
  void beginBlock()
  {
    using namespace sequencer;
    const auto finite = [](const float* data, std::size_t i) {
      return data ? bl::limitFinite(data[i], -kMaxStepValue, kMaxStepValue, 0.0f) : 0.0f;
    };
    const auto on = [](const float* data, std::size_t i) { return data && data[i] > 0.5f ? 1.0f : 0.0f; };
    for (std::size_t i = 0; i < kSteps; ++i)
    {
      if constexpr (kOneVoice)
      {
        blockValues[i] = finite(values, i);
        blockChanges[i] = finite(valueChanges, i);
        blockPulses[i] = finite(pulses, i);
        blockAccents[i] = on(accents, i);
        blockTies[i] = on(ties, i);
      }
      else
      {
        for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
        {
          blockValues[i].set(v, finite(values[v], i));
          blockChanges[i].set(v, finite(valueChanges[v], i));
          blockPulses[i].set(v, finite(pulses[v], i));
          blockAccents[i].set(v, on(accents[v], i));
          blockTies[i].set(v, on(ties[v], i));
        }
      }
    }
    for (Entries& e : readEntries) e.step = Int(-1);
  }

  // One sample from the step data of the last beginBlock. valueHead: value 2
  // has its own head (1) or not (0); pulseHead: pulse 2 uses the main head
  // (0), the value head (1) or a head of its own (2). With -1 each lane
  // reads the heads its Coeffs name. ramp runs from 1 to 0 over the block
  // and moves the values along their block changes; slide is the tie-slide
  // duration in steps. The arguments must be finite and limited as
  // StepSequencer limits them (steps 0..16, offset within +-2^20, slide
  // 0..1), which keeps every step index in range. firstStep and
  // beforeFirstStep are the loop's flags of host playback starting.
  template <int valueHead, int pulseHead>
  BL_LANE_INLINE Frame nextFrame(T position, T steps, T offset, T running, T trigger, const Coeffs& c, T ramp, T slide,
                                 T firstStep, T beforeFirstStep)
  {
    using namespace sequencer;
    const T base = floorBounded(offset);
    const T fraction = offset - base;
    const T length = bl::maxOf(T(1.0f), steps);

    const Head main = head(position, base, fraction, length, kMainHead);
    const auto delayed = [&](T delay, std::size_t memo) {
      delay = bl::select(steps < 1.0f, T(0.0f), delay);
      const T back = position - delay;
      T wrapped = back - floorBounded(back / length) * length;
      wrapped = bl::select(wrapped < 0.0f, wrapped + length, wrapped);
      wrapped = bl::select(wrapped >= length, wrapped - length, wrapped);
      return head(wrapped, base, fraction, length, memo);
    };

    Frame f;
    f.value1 = headValue(main, running, c, steps, ramp, slide);
    Head valueHeadPos = main;
    if constexpr (valueHead == 0)
    {
      f.value2 = f.value1;
    }
    else
    {
      valueHeadPos = delayed(c.valueDelay, kValueHead);
      f.value2 = headValue(valueHeadPos, running, c, steps, ramp, slide);
      if constexpr (valueHead < 0) f.value2 = bl::select(c.valueHead, f.value2, f.value1);
    }

    T window1 = T(0.0f);
    T window2 = T(0.0f);
    const Restart restart{isOn(firstStep), isOn(beforeFirstStep)};
    f.pulse1 = pulse(main, lastStep1, accentRun1, edge1, running, trigger, c, restart, window1);
    Head pulseHeadPos = main;
    if constexpr (pulseHead == 1) pulseHeadPos = valueHeadPos;
    if constexpr (pulseHead == 2) pulseHeadPos = delayed(c.pulseDelay, kPulseHead);
    if constexpr (pulseHead < 0)
    {
      const Head own = delayed(c.pulseDelay, kPulseHead);
      pulseHeadPos = choose(c.pulseHead == 1, valueHeadPos, choose(c.pulseHead == 2, own, main));
    }
    f.pulse2 = pulse(pulseHeadPos, lastStep2, accentRun2, edge2, running, trigger, c, restart, window2);

    f.accent = bl::select(isOn(main.now.accent), window1, T(0.0f));
    f.time1 = main.time;
    f.time2 = pulseHeadPos.time;
    return f;
  }

  void clear()
  {
    lastStep1 = lastStep2 = Int(-1);
    accentRun1 = accentRun2 = T(0.0f);
    edge1 = edge2 = Edge{};
  }

  template <typename Other, typename F>
  void zip(StepSequence<Other>& other, F&& f)
  {
    f(values, other.values);
    f(valueChanges, other.valueChanges);
    f(pulses, other.pulses);
    f(accents, other.accents);
    f(ties, other.ties);
    f(pulseWidth, other.pulseWidth);
    f(glideRate, other.glideRate);
    f(noGlide, other.noGlide);
    f(valueDelay, other.valueDelay);
    f(pulseDelay, other.pulseDelay);
    f(accentBase, other.accentBase);
    f(accentStep, other.accentStep);
    f(lastStep1, other.lastStep1);
    f(accentRun1, other.accentRun1);
    f(lastStep2, other.lastStep2);
    f(accentRun2, other.accentRun2);
    f(edge1, other.edge1);
    f(edge2, other.edge2);
  }

  // Caller's step data, 16 entries each; indexes are taken modulo 16.
  StepData values{};
  StepData valueChanges{};  // change over this block, or null
  StepData pulses{};        // level per step, a multiplier
  StepData accents{};       // on above 0.5
  StepData ties{};          // on above 0.5

  T pulseWidth{0.5f};     // fraction of a step
  T glideRate{10000.0f};  // reciprocal of the glide time in steps
  Mask noGlide{true};
  T valueDelay{0.0f};  // steps
  T pulseDelay{0.0f};  // steps
  T accentBase{1.0f};  // level of the first accented step
  T accentStep{0.0f};  // added per further consecutive accented step
  Int lastStep1{-1};
  T accentRun1{0.0f};
  Int lastStep2{-1};
  T accentRun2{0.0f};
  // What each pulse needs to rise again when host playback restarts.
  struct Edge
  {
    T lastLevel{0.0f};
    T closedFor{0.0f};  // samples the window stays closed

    template <typename Other, typename F>
    void zip(Other& other, F&& f)
    {
      f(lastLevel, other.lastLevel);
      f(closedFor, other.closedFor);
    }
  };
  Edge edge1;
  Edge edge2;

 private:
  // The step data at one step index of every lane.
  struct Entries
  {
    Int step{-1};
    T value{0.0f};
    T change{0.0f};
    T pulse{0.0f};
    T accent{0.0f};
    T tie{0.0f};
  };
  struct Restart
  {
    Mask firstStep;
    Mask beforeFirstStep;
  };
  struct Head
  {
    Int current;
    Int previous;
    T time;
    Entries now;     // at current
    Entries before;  // at previous
  };
  using Table = std::array<T, kSteps>;
  // Which pair of readEntries a head keeps.
  static constexpr std::size_t kMainHead = 0;
  static constexpr std::size_t kValueHead = 2;
  static constexpr std::size_t kPulseHead = 4;

  BL_LANE_INLINE static Entries choose(Mask m, const Entries& a, const Entries& b)
  {
    return {bl::select(m, a.step, b.step),   bl::select(m, a.value, b.value),   bl::select(m, a.change, b.change),
            bl::select(m, a.pulse, b.pulse), bl::select(m, a.accent, b.accent), bl::select(m, a.tie, b.tie)};
  }
  BL_LANE_INLINE static Head choose(Mask m, const Head& a, const Head& b)
  {
    return {bl::select(m, a.current, b.current), bl::select(m, a.previous, b.previous), bl::select(m, a.time, b.time),
            choose(m, a.now, b.now), choose(m, a.before, b.before)};
  }

  // Entry step of a table, each lane its own entry of its own table.
  BL_LANE_INLINE static T lookUp(const Table& table, Int step)
  {
    if constexpr (kOneVoice)
      return table[static_cast<std::size_t>(step)];
    else
      return bl::gather(reinterpret_cast<const float*>(table.data()),
                        bl::wrappingAdd(bl::wrappingMul(step, bl::LaneTraits<T>::kLanes), bl::laneNumbers()));
  }

  // The entries at step, read again only when some lane's step differs
  // from the one read last: a step index stays for many samples, and each
  // read is a load per lane.
  BL_LANE_INLINE const Entries& entriesAt(Int step, std::size_t memo)
  {
    Entries& e = readEntries[memo];
    if constexpr (!kOneVoice)
      if (bl::allOf(step == e.step)) return e;
    e.step = step;
    e.value = lookUp(blockValues, step);
    e.change = lookUp(blockChanges, step);
    e.pulse = lookUp(blockPulses, step);
    e.accent = lookUp(blockAccents, step);
    e.tie = lookUp(blockTies, step);
    return e;
  }

  BL_LANE_INLINE Head head(T loopPosition, T base, T fraction, T length, std::size_t memo)
  {
    using namespace sequencer;
    const T headPosition = fraction + loopPosition;
    const T whole = floorBounded(headPosition);
    Head h;
    h.time = headPosition - whole;
    h.current = stepOf(base + whole);
    // Before the first step of the loop comes its last; with a fractional
    // offset the heads also visit one step beyond the loop length.
    const T before = bl::select(whole < 1.0f, length - 1.0f + flag<T>(fraction > 0.0f), whole - 1.0f);
    h.previous = stepOf(base + before);
    h.now = entriesAt(h.current, memo);
    h.before = entriesAt(h.previous, memo + 1);
    return h;
  }

  BL_LANE_INLINE static T value(const Entries& e, T ramp) { return e.value - e.change * ramp; }

  BL_LANE_INLINE T headValue(const Head& h, T running, const Coeffs& c, T steps, T ramp, T slide) const
  {
    using namespace sequencer;
    // How far the value has moved from the previous step's towards the
    // current one: all the way unless it slides or glides.
    const Mask tied = isOn(running) & isOn(h.before.tie);
    const Mask glides = (!isOn(c.noGlide)) & (steps >= 1.0f);
    T progress = bl::select(glides, c.glideRate * h.time, T(1.0f));
    if (bl::anyOf(tied))
    {
      // std::max(std::min(slide, 1), 1e-6).
      const T slideLength = bl::maxOf(T(0.000001f), bl::minOf(T(1.0f), slide));
      const T x = h.time / slideLength;
      T slid;
      if constexpr (kOneVoice)
        slid = tieSlide(x);
      else
      {
        // Loaded whole from the voices' values rather than set lane by lane
        // into a vector no lane of which was written yet.
        float voices[bl::LaneTraits<T>::kLanes];
        for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v) voices[v] = tieSlide(x.get(v));
        slid = T::load(voices);
      }
      progress = bl::select(tied, slid, progress);
    }
    const T from = value(h.before, ramp);
    return from + (value(h.now, ramp) - from) * bl::minOf(T(1.0f), progress);
  }

  BL_LANE_INLINE T pulse(const Head& h, Int& lastStep, T& accentRun, Edge& edge, T running, T trigger, const Coeffs& c,
                         const Restart& restart, T& window)
  {
    using namespace sequencer;
    const Int step = h.current;
    const Mask accented = isOn(h.now.accent);
    const Mask changed = step != lastStep;
    accentRun =
        bl::select(changed, bl::select(accented, bl::minOf(T(kMaxAccentRun), accentRun + 1.0f), T(0.0f)), accentRun);
    lastStep = bl::select(changed, step, lastStep);
    const T level =
        bl::select(accented, bl::minOf(T(kMaxAccentLevel), c.accentBase + c.accentStep * (accentRun - 1.0f)), T(1.0f));
    const T width = bl::select(isOn(running) & isOn(h.now.tie), T(1.0f), c.pulseWidth);
    window = flag<T>(h.time < width);
    // std::max(window, trigger) while stopped.
    window = bl::select(!isOn(running), bl::maxOf(trigger, window), window);
    // The first step after host playback starts gives its pulse a rising
    // edge: a pulse still high from before falls for two samples first (the
    // edge smoothing spans two), and none sounds before that step begins.
    edge.closedFor =
        bl::select(restart.firstStep & (edge.lastLevel != 0.0f), T(2.0f), bl::maxOf(T(0.0f), edge.closedFor - 1.0f));
    window = bl::select(restart.beforeFirstStep | (edge.closedFor > 0.0f), T(0.0f), window);
    edge.lastLevel = h.now.pulse * level * window;
    return edge.lastLevel;
  }

  // The step data of this block; accents and ties as flags.
  Table blockValues{};
  Table blockChanges{};
  Table blockPulses{};
  Table blockAccents{};
  Table blockTies{};
  // The entries each head read last, current and previous step (see
  // kMainHead); beginBlock forgets them.
  std::array<Entries, 6> readEntries{};
};

// Drives a StepLoop and a StepSequence sample by sample, choosing the
// specialisation of StepSequence::nextFrame once per block.
template <typename T>
class StepSequencer
{
 public:
  using Row = bl::SignalBlockArrayBase<T, 1>;
  using Mask = bl::MaskOf<T>;

  // time1, time2: optional outputs of the step times under the two pulse
  // heads; slide: optional tie-slide durations in steps (null means 0). Each
  // input sample is limited first: the phase to its fraction, the steps to
  // 0..16, the offset to +-2^20, the slide to 0..1; NaN counts as 0. Returns
  // the block's parameters as limited for it.
  typename StepSequence<T>::Coeffs operator()(const Row& phase, const Row& trigger, const Row& steps, const Row& offset,
                                              Row& value1, Row& pulse1, Row& value2, Row& pulse2, Row& accent,
                                              Row* time1, Row* time2, const Row* slide);

  void clear()
  {
    loop.clear();
    loopOn = false;
    sequence.clear();
  }

  template <typename Other, typename F>
  void zip(StepSequencer<Other>& other, F&& f)
  {
    f(loop, other.loop);
    f(loopOn, other.loopOn);
    f(syncRestarts, other.syncRestarts);
    f(triggerMode, other.triggerMode);
    f(sequence, other.sequence);
  }

  StepLoop<T> loop;
  Mask loopOn{false};
  // Kept for the caller, which raises restarts as restartAtNextStep instead
  // of restartNow while this is set.
  Mask syncRestarts{true};
  bl::IntOf<T> triggerMode{0};  // 0 none, 1 start, 2 step
  StepSequence<T> sequence;

 private:
  template <int valueHead, int pulseHead>
  void runBlock(const typename StepLoop<T>::Modes& modes, const typename StepSequence<T>::Coeffs& coeffs,
                const Row& phase, const Row& trigger, const Row& steps, const Row& offset, Row& value1, Row& pulse1,
                Row& value2, Row& pulse2, Row& accent, Row* time1, Row* time2, const Row* slide);
};

// The block interface of the sequencer: builds the clock phase, runs the
// StepSequencer and band-limits the pulse edges.
template <typename T>
class OrvatSequencerT
{
 public:
  using Mask = bl::MaskOf<T>;

  enum InputRow : std::size_t
  {
    kRateRow = 0,       // cycles of the whole 16-step cycle per sample; ignored with hostSync
    kStepsRow = 1,      // loop length, truncated, 0..16
    kOffsetRow = 2,     // integer part shifts the steps, fraction shifts the heads
    kHostPhaseRow = 3,  // phase within the current step, used with hostSync
    kTriggerRow = 4,    // high above 0
    kInputRows = 5
  };
  enum OutputRow : std::size_t
  {
    kPulse1Out = 0,  // pulse level times accent level, edge-smoothed, one sample late
    kValue1Out = 1,
    kPulse2Out = 2,  // delayed by pulseDelay
    kValue2Out = 3,  // delayed by valueDelay
    kAccentOut = 4,  // 1 while pulse 1's window is on in an accented step
    kOutputRows = 5
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;

  // Resets the clock, the step state and the edge smoothers; keeps settings,
  // step pointers, tieSlideSamples, currentStep and hostSync. Turns loopOn
  // off, so the caller's loop switch restarts the sequence next block.
  void clear()
  {
    internalPhase = T(0.0f);
    lastPhase = T(0.0f);
    stepSequencer.clear();
    pulse1LastIn = pulse1Pending = T(0.0f);
    pulse2LastIn = pulse2Pending = T(0.0f);
    pulse1InWidth = pulse2InWidth = false;
  }

  Outputs operator()(const Inputs& in);

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members()
  {
    return moduleMembers(internalPhase, stepSequencer, pulse1LastIn, pulse1Pending, pulse1InWidth, pulse2LastIn,
                         pulse2Pending, pulse2InWidth, lastPhase, tieSlideSamples, currentStep, hostSync,
                         syncedStepPhase, lastHostBeatPhase, heldPhase);
  }
  template <typename Other, typename F>
  void zip(OrvatSequencerT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  T internalPhase{0.0f};  // phase of the internal clock within the step, [0, 1)
  StepSequencer<T> stepSequencer;
  T pulse1LastIn{0.0f};
  T pulse1Pending{0.0f};
  Mask pulse1InWidth{false};
  T pulse2LastIn{0.0f};
  T pulse2Pending{0.0f};
  Mask pulse2InWidth{false};
  T lastPhase{0.0f};            // clock phase at the last sample of the previous block
  T tieSlideSamples{2400.0f};   // duration of a tie slide; the synth sets 0.05 s
  bl::IntOf<T> currentStep{0};  // step under the main head after the last block, 0..15
  Mask hostSync{false};         // clock from input row 3 instead of the internal clock

  // Host-sync state that the voice keeps here between blocks; the sequencer
  // itself never reads or changes it. The step phase and the host's beat
  // phase at the last sample of the latest synced block.
  T syncedStepPhase{-1.0f};  // -1 while not synced
  T lastHostBeatPhase{0.0f};
  T heldPhase{0.0f};
};

using OrvatSequencer = OrvatSequencerT<float>;

template <typename T>
template <int valueHead, int pulseHead>
void StepSequencer<T>::runBlock(const typename StepLoop<T>::Modes& modes,
                                const typename StepSequence<T>::Coeffs& coeffs, const Row& phase, const Row& trigger,
                                const Row& steps, const Row& offset, Row& value1, Row& pulse1, Row& value2, Row& pulse2,
                                Row& accent, Row* time1, Row* time2, const Row* slide)
{
  using namespace sequencer;
  constexpr std::size_t kN = bl::kFramesPerVector;
  constexpr float kLowest = std::numeric_limits<float>::lowest();
  constexpr float kHighest = std::numeric_limits<float>::max();
  for (std::size_t n = 0; n < kN; ++n)
  {
    const T clockPhase = unitPhase(phase[n]);
    const T triggerLevel = bl::limitFinite(trigger[n], kLowest, kHighest, 0.0f);
    const T stepCount = bl::limitFinite(steps[n], 0.0f, kMaxSteps, 0.0f);
    const T stepOffset = bl::limitFinite(offset[n], -kMaxOffset, kMaxOffset, 0.0f);
    const T slideSteps = slide ? bl::limitFinite((*slide)[n], 0.0f, 1.0f, 0.0f) : T(0.0f);

    const auto loopFrame = loop.nextFrame(clockPhase, triggerLevel, stepCount, modes);
    // Runs from 1 down to 0 at the block's last sample, where the step values
    // have completed their change of this block.
    const T changeLeft = 1.0f - static_cast<float>(n + 1) / static_cast<float>(kN);
    const auto frame = sequence.template nextFrame<valueHead, pulseHead>(
        loopFrame.position, stepCount, stepOffset, loopFrame.running, triggerLevel, coeffs, changeLeft, slideSteps,
        loopFrame.firstStep, loopFrame.beforeFirstStep);
    value1[n] = frame.value1;
    pulse1[n] = frame.pulse1;
    value2[n] = frame.value2;
    pulse2[n] = frame.pulse2;
    accent[n] = frame.accent;
    if (time1) (*time1)[n] = frame.time1;
    if (time2) (*time2)[n] = frame.time2;
  }
}

template <typename T>
typename StepSequence<T>::Coeffs StepSequencer<T>::operator()(const Row& phase, const Row& trigger, const Row& steps,
                                                              const Row& offset, Row& value1, Row& pulse1, Row& value2,
                                                              Row& pulse2, Row& accent, Row* time1, Row* time2,
                                                              const Row* slide)
{
  const auto modes = StepLoop<T>::makeModes(triggerMode, loopOn);
  const auto coeffs = sequence.makeCoeffs();
  sequence.beginBlock();

  // One specialisation for the block: exact float comparisons of the delays
  // choose it; lanes that differ read every head and select.
  const Mask valueDelayed = coeffs.valueHead;
  const auto pulseHead = coeffs.pulseHead;
  const auto all = [](Mask m) { return bl::allOf(m); };
  if (all(valueDelayed & (pulseHead == 0)))
    runBlock<1, 0>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                   slide);
  else if (all((!valueDelayed) & (pulseHead == 0)))
    runBlock<0, 0>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                   slide);
  else if (all((!valueDelayed) & (pulseHead == 2)))
    runBlock<0, 2>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                   slide);
  else if (all(valueDelayed & (pulseHead == 1)))
    runBlock<1, 1>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                   slide);
  else if (all(valueDelayed & (pulseHead == 2)))
    runBlock<1, 2>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                   slide);
  else if constexpr (!std::is_same_v<T, float>)
    runBlock<-1, -1>(modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, time1, time2,
                     slide);
  return coeffs;
}

namespace sequencer
{
// Two-sample polynomial band-limited step on one pulse row: each edge is
// spread over the sample before and after the moment, within the sample
// interval, at which it happened; the row comes out one sample late.
template <typename T>
void smoothEdges(T* row, const T* stepTime, const T* increment, T width, T& lastIn, T& pending, bl::MaskOf<T>& inWidth)
{
  for (std::size_t n = 0; n < bl::kFramesPerVector; ++n)
  {
    const T level = row[n];
    const T jump = level - lastIn;
    const T time = stepTime[n];
    // Time since the edge in steps: since the end of the pulse window when
    // it closed within this sample, else since the step began.
    const T since = bl::select(inWidth & (time >= width), time - width, time);
    // The share of this sample's interval that lies after the edge.
    T afterEdge = since / increment[n];
    afterEdge = bl::select((afterEdge >= 0.0f) & (afterEdge < 1.0f), afterEdge, T(0.0f));
    const T half = 0.5f * jump;
    const bl::MaskOf<T> still = jump == 0.0f;
    row[n] = bl::select(still, pending, pending + half * afterEdge * afterEdge);
    pending = bl::select(still, level, level - half * (1.0f - afterEdge) * (1.0f - afterEdge));
    inWidth = width > time;
    lastIn = level;
  }
}
}  // namespace sequencer

template <typename T>
typename OrvatSequencerT<T>::Outputs OrvatSequencerT<T>::operator()(const Inputs& in)
{
  using namespace sequencer;
  using Row = bl::SignalBlockArrayBase<T, 1>;
  constexpr std::size_t kN = bl::kFramesPerVector;
  Row phase(bl::kUnfilled), trigger(bl::kUnfilled), steps(bl::kUnfilled);
  const T* rate = in.row(kRateRow);
  const T* hostPhase = in.row(kHostPhaseRow);
  // The internal clock stands still while the host's runs; its first sample
  // already includes its own increment.
  T clockPhase = unitPhase(internalPhase);
  for (std::size_t n = 0; n < kN; ++n)
  {
    clockPhase = unitPhase(clockPhase + 16.0f * bl::limitFinite(rate[n], -kMaxRate, kMaxRate, 0.0f));
    phase[n] = bl::select(hostSync, unitPhase(hostPhase[n]), clockPhase);
  }
  internalPhase = bl::select(hostSync, internalPhase, clockPhase);

  // The StepSequencer limits steps and offset itself.
  const T* triggerIn = in.row(kTriggerRow);
  const T* stepsIn = in.row(kStepsRow);
  for (std::size_t n = 0; n < kN; ++n)
  {
    trigger[n] = bl::select(triggerIn[n] > 0.0f, T(1.0f), T(0.0f));
    steps[n] = truncOf(stepsIn[n]);
  }
  const Row offset = in.getRow(kOffsetRow);

  // Clock advance per sample in steps, and the tie-slide duration in steps at
  // the present clock speed.
  Row increment(bl::kUnfilled), slide(bl::kUnfilled);
  const T slideSamples = bl::limitFinite(tieSlideSamples, 0.0f, kMaxSlideSamples, 2400.0f);
  T previous = unitPhase(lastPhase);
  for (std::size_t n = 0; n < kN; ++n)
  {
    T stepsAdvanced = phase[n] - previous;
    stepsAdvanced = bl::select(stepsAdvanced < 0.0f, stepsAdvanced + 1.0f, stepsAdvanced);
    increment[n] = stepsAdvanced;
    slide[n] = stepsAdvanced * slideSamples;
    previous = phase[n];
  }
  lastPhase = previous;

  Outputs out(bl::kUnfilled);
  Row value1(bl::kUnfilled), pulse1(bl::kUnfilled), value2(bl::kUnfilled), pulse2(bl::kUnfilled), accent(bl::kUnfilled),
      time1(bl::kUnfilled), time2(bl::kUnfilled);
  const T width =
      stepSequencer(phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, &time1, &time2, &slide)
          .pulseWidth;
  smoothEdges(pulse1.data(), time1.data(), increment.data(), width, pulse1LastIn, pulse1Pending, pulse1InWidth);
  smoothEdges(pulse2.data(), time2.data(), increment.data(), width, pulse2LastIn, pulse2Pending, pulse2InWidth);

  out.rowView(kPulse1Out) = pulse1;
  out.rowView(kValue1Out) = value1;
  out.rowView(kPulse2Out) = pulse2;
  out.rowView(kValue2Out) = value2;
  out.rowView(kAccentOut) = accent;

  const T lastOffset = bl::limitFinite(offset[kN - 1], -kMaxOffset, kMaxOffset, 0.0f);
  const T stepPosition = floorBounded(frac(lastOffset) + stepSequencer.loop.position) + floorBounded(lastOffset);
  currentStep = bl::truncToInt(stepPosition) & kStepMask;
  return out;
}

extern template class StepLoop<float>;
extern template class StepSequence<float>;
extern template class StepSequencer<float>;
extern template class OrvatSequencerT<float>;
}  // namespace orvat
