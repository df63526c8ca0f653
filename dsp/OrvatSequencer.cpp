#include "OrvatSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "BLDSPMath.h"

namespace orvat
{
namespace
{
constexpr std::size_t kN = bl::kFramesPerVector;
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
bool isOn(T flag)
{
  return flag != T(0);
}

template <typename T>
T flag(bool on)
{
  return on ? T(1) : T(0);
}

// floor for values below 2^23 in magnitude, which every value here is once
// limited: one conversion each way instead of the library's general case.
template <typename T>
T floorBounded(T x)
{
  const T t = static_cast<T>(static_cast<std::int32_t>(x));
  return t > x ? t - T(1) : t;
}

template <typename T>
T frac(T x)
{
  return x - floorBounded(x);
}

// A clock phase in [0, 1): the fraction of a finite value, 0 for anything
// else. Rounding can make x - floor(x) reach 1 for a tiny negative x.
template <typename T>
T unitPhase(T x)
{
  const T f = frac(bl::limitFinite(x, -kMaxOffset, kMaxOffset, 0.0f));
  return f < T(1) ? f : T(0);
}

int stepOf(float x)
{
  return static_cast<int>(x) & kStepMask;
}

// 1 / (1 - e^-6), so that the slide reaches exactly 1. Initialised before
// main, so the audio thread reads a plain constant.
template <typename T>
const T kTieSlideNorm = T(1) / (T(1) - std::exp(T(-6)));
}  // namespace

template <typename T>
T tieSlide(T x)
{
  return kTieSlideNorm<T> * (T(1) - std::exp(T(-6) * std::min(x, T(1))));
}

// ---------------------------------------------------------------- StepLoop

template <typename T>
typename StepLoop<T>::Modes StepLoop<T>::makeModes(int triggerMode, bool loopOn)
{
  Modes modes;
  modes.restartOnTrigger = triggerMode == 1;
  modes.advanceOnTrigger = triggerMode == 2;
  modes.clockAdvances = triggerMode != 2;
  modes.stopAtEnd = !loopOn;
  return modes;
}

template <typename T>
inline typename StepLoop<T>::Frame StepLoop<T>::nextFrame(T phase, T trigger, T steps, const Modes& modes)
{
  T delta = phase - lastPhaseIn;
  if (delta < T(-0.5)) delta += T(1);
  lastPhaseIn = phase;
  const T advancedPhase = stepPhase + delta;
  const bool wrap = advancedPhase >= T(1);

  const bool rise = lastTrigger <= T(0.5) && trigger > T(0.5);
  lastTrigger = trigger;

  const bool restart =
      (modes.restartOnTrigger && rise) || ((isOn(restartNow) || isOn(restartOnPlay)) && modes.clockAdvances);
  const bool playRequest = isOn(restartOnPlay);
  restartNow = T(0);
  restartOnPlay = T(0);

  T newPhase = restart ? T(0) : (wrap ? advancedPhase - T(1) : advancedPhase);
  if (newPhase < T(0)) newPhase += T(1);
  stepPhase = newPhase;

  const bool quantized = isOn(restartAtNextStep) && wrap;
  if (restart || wrap) restartAtNextStep = T(0);

  const bool wasRunning = isOn(running);
  const T length = std::max(steps, T(1));
  const T held = (modes.advanceOnTrigger && playRequest) ? T(-1) : std::min(stepIndex, length - T(1));
  const bool advance = (modes.advanceOnTrigger && rise) || (wrap && modes.clockAdvances && wasRunning);
  const T next = held + flag<T>(advance);
  const bool atEnd = wrap && modes.clockAdvances && wasRunning && modes.stopAtEnd && next >= length;

  if (quantized || restart)
    stepIndex = T(0);
  else if (atEnd)
    stepIndex = held;
  else
    stepIndex = next >= length ? T(0) : next;

  const bool nowRunning = quantized || restart || (wasRunning && modes.clockAdvances && !atEnd);
  running = flag<T>(nowRunning);

  if (nowRunning)
    heldFraction = stepPhase;
  else if (atEnd || (modes.advanceOnTrigger && wasRunning))
    heldFraction = T(kHeldStepFraction);

  if (steps < T(1))
  {
    position = T(0);
    return {position, T(0)};
  }
  position = std::max(stepIndex, T(0)) + heldFraction;
  return {position, running};
}

template <typename T>
void StepLoop<T>::clear()
{
  stepPhase = lastPhaseIn = lastTrigger = T(0);
  stepIndex = T(-1);
  heldFraction = position = T(kHeldStepFraction);
  running = restartAtNextStep = restartNow = restartOnPlay = T(0);
}

// ------------------------------------------------------------ StepSequence

template <typename T>
typename StepSequence<T>::Coeffs StepSequence<T>::makeCoeffs() const
{
  Coeffs c;
  c.pulseWidth = bl::limitFinite(pulseWidth, T(0), T(1), T(0.5));
  c.glideRate = bl::limitFinite(glideRate, T(0), T(kMaxGlideRate), T(10000));
  c.noGlide = flag<T>(noGlide);
  c.valueDelay = bl::limitFinite(valueDelay, -T(kMaxDelaySteps), T(kMaxDelaySteps), T(0));
  c.pulseDelay = bl::limitFinite(pulseDelay, -T(kMaxDelaySteps), T(kMaxDelaySteps), T(0));
  c.accentBase = bl::limitFinite(accentBase, -T(kMaxAccent), T(kMaxAccent), T(1));
  c.accentStep = bl::limitFinite(accentStep, -T(kMaxAccent), T(kMaxAccent), T(0));
  return c;
}

template <typename T>
void StepSequence<T>::beginBlock()
{
  const auto finite = [](const T* data, std::size_t i) {
    return data ? bl::limitFinite(data[i], -T(kMaxStepValue), T(kMaxStepValue), T(0)) : T(0);
  };
  for (std::size_t i = 0; i < kSteps; ++i)
  {
    blockValues[i] = finite(values, i);
    blockChanges[i] = finite(valueChanges, i);
    blockPulses[i] = finite(pulses, i);
    blockAccents[i] = accents && accents[i] > T(0.5);
    blockTies[i] = ties && ties[i] > T(0.5);
  }
}

template <typename T>
inline typename StepSequence<T>::Head StepSequence<T>::head(T loopPosition, T base, T fraction, T length) const
{
  const T headPosition = fraction + loopPosition;
  const T whole = floorBounded(headPosition);
  Head h;
  h.time = headPosition - whole;
  h.current = stepOf(base + whole);
  // Before the first step of the loop comes its last; with a fractional
  // offset the heads also visit one step beyond the loop length.
  const T before = whole < T(1) ? length - T(1) + flag<T>(fraction > T(0)) : whole - T(1);
  h.previous = stepOf(base + before);
  return h;
}

template <typename T>
inline T StepSequence<T>::value(int step, T ramp) const
{
  return blockValues[step] - blockChanges[step] * ramp;
}

template <typename T>
inline T StepSequence<T>::headValue(const Head& h, T running, const Coeffs& c, T steps, T ramp, T slide) const
{
  // How far the value has moved from the previous step's towards the current
  // one: all the way unless it slides or glides.
  T progress = T(1);
  if (isOn(running) && blockTies[h.previous])
  {
    const T slideLength = std::max(std::min(slide, T(1)), T(0.000001));
    progress = tieSlide(h.time / slideLength);
  }
  else if (!isOn(c.noGlide) && steps >= T(1))
  {
    progress = c.glideRate * h.time;
  }
  const T from = value(h.previous, ramp);
  return from + (value(h.current, ramp) - from) * std::min(progress, T(1));
}

template <typename T>
inline T StepSequence<T>::pulse(const Head& h, int& lastStep, T& accentRun, T running, T trigger, const Coeffs& c,
                                T& window)
{
  const int step = h.current;
  const bool accented = blockAccents[step];
  if (step != lastStep)
  {
    accentRun = accented ? std::min(accentRun + T(1), T(kMaxAccentRun)) : T(0);
    lastStep = step;
  }
  const T level = accented ? std::min(c.accentBase + c.accentStep * (accentRun - T(1)), T(kMaxAccentLevel)) : T(1);
  const T width = (isOn(running) && blockTies[step]) ? T(1) : c.pulseWidth;
  window = flag<T>(h.time < width);
  if (!isOn(running)) window = std::max(window, trigger);
  return blockPulses[step] * level * window;
}

template <typename T>
template <bool valueHead, int pulseHead>
inline typename StepSequence<T>::Frame StepSequence<T>::nextFrame(T position, T steps, T offset, T running, T trigger,
                                                                  const Coeffs& c, T ramp, T slide)
{
  const T base = floorBounded(offset);
  const T fraction = offset - base;
  const T length = std::max(steps, T(1));

  const Head main = head(position, base, fraction, length);
  const auto delayed = [&](T delay) {
    if (steps < T(1)) delay = T(0);
    const T back = position - delay;
    T wrapped = back - floorBounded(back / length) * length;
    if (wrapped < T(0)) wrapped += length;
    if (wrapped >= length) wrapped -= length;
    return head(wrapped, base, fraction, length);
  };

  Frame f;
  f.value1 = headValue(main, running, c, steps, ramp, slide);
  Head valueHeadPos = main;
  if constexpr (valueHead)
  {
    valueHeadPos = delayed(c.valueDelay);
    f.value2 = headValue(valueHeadPos, running, c, steps, ramp, slide);
  }
  else
  {
    f.value2 = f.value1;
  }

  T window1 = T(0);
  T window2 = T(0);
  f.pulse1 = pulse(main, lastStep1, accentRun1, running, trigger, c, window1);
  Head pulseHeadPos = main;
  if constexpr (pulseHead == 1) pulseHeadPos = valueHeadPos;
  if constexpr (pulseHead == 2) pulseHeadPos = delayed(c.pulseDelay);
  f.pulse2 = pulse(pulseHeadPos, lastStep2, accentRun2, running, trigger, c, window2);

  f.accent = blockAccents[main.current] ? window1 : T(0);
  f.time1 = main.time;
  f.time2 = pulseHeadPos.time;
  return f;
}

template <typename T>
void StepSequence<T>::clear()
{
  lastStep1 = lastStep2 = -1;
  accentRun1 = accentRun2 = T(0);
}

// ----------------------------------------------------------- StepSequencer

namespace
{
template <typename T, bool valueHead, int pulseHead>
void runBlock(StepSequencer<T>& s, const typename StepLoop<T>::Modes& modes,
              const typename StepSequence<T>::Coeffs& coeffs, const typename StepSequencer<T>::Row& phase,
              const typename StepSequencer<T>::Row& trigger, const typename StepSequencer<T>::Row& steps,
              const typename StepSequencer<T>::Row& offset, typename StepSequencer<T>::Row& value1,
              typename StepSequencer<T>::Row& pulse1, typename StepSequencer<T>::Row& value2,
              typename StepSequencer<T>::Row& pulse2, typename StepSequencer<T>::Row& accent,
              typename StepSequencer<T>::Row* time1, typename StepSequencer<T>::Row* time2,
              const typename StepSequencer<T>::Row* slide)
{
  constexpr T kLowest = std::numeric_limits<T>::lowest();
  constexpr T kHighest = std::numeric_limits<T>::max();
  for (std::size_t n = 0; n < kN; ++n)
  {
    const T clockPhase = unitPhase(phase[n]);
    const T triggerLevel = bl::limitFinite(trigger[n], kLowest, kHighest, T(0));
    const T stepCount = bl::limitFinite(steps[n], T(0), T(kMaxSteps), T(0));
    const T stepOffset = bl::limitFinite(offset[n], -T(kMaxOffset), T(kMaxOffset), T(0));
    const T slideSteps = slide ? bl::limitFinite((*slide)[n], T(0), T(1), T(0)) : T(0);

    const auto loopFrame = s.loop.nextFrame(clockPhase, triggerLevel, stepCount, modes);
    // Runs from 1 down to 0 at the block's last sample, where the step values
    // have completed their change of this block.
    const T changeLeft = T(1) - static_cast<T>(n + 1) / static_cast<T>(kN);
    const auto frame = s.sequence.template nextFrame<valueHead, pulseHead>(
        loopFrame.position, stepCount, stepOffset, loopFrame.running, triggerLevel, coeffs, changeLeft, slideSteps);
    value1[n] = frame.value1;
    pulse1[n] = frame.pulse1;
    value2[n] = frame.value2;
    pulse2[n] = frame.pulse2;
    accent[n] = frame.accent;
    if (time1) (*time1)[n] = frame.time1;
    if (time2) (*time2)[n] = frame.time2;
  }
}
}  // namespace

template <typename T>
typename StepSequence<T>::Coeffs StepSequencer<T>::operator()(const Row& phase, const Row& trigger, const Row& steps,
                                                              const Row& offset, Row& value1, Row& pulse1, Row& value2,
                                                              Row& pulse2, Row& accent, Row* time1, Row* time2,
                                                              const Row* slide)
{
  const auto modes = StepLoop<T>::makeModes(triggerMode, loopOn);
  const auto coeffs = sequence.makeCoeffs();
  sequence.beginBlock();

  const bool valueDelayed = coeffs.valueDelay != T(0);
  const bool pulseDelayed = coeffs.pulseDelay != T(0);
  if (!pulseDelayed && valueDelayed)
    runBlock<T, true, 0>(*this, modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent,
                         time1, time2, slide);
  else if (!pulseDelayed)
    runBlock<T, false, 0>(*this, modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent,
                          time1, time2, slide);
  else if (!valueDelayed)
    runBlock<T, false, 2>(*this, modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent,
                          time1, time2, slide);
  else if (coeffs.valueDelay == coeffs.pulseDelay)
    runBlock<T, true, 1>(*this, modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent,
                         time1, time2, slide);
  else
    runBlock<T, true, 2>(*this, modes, coeffs, phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent,
                         time1, time2, slide);
  return coeffs;
}

template <typename T>
void StepSequencer<T>::clear()
{
  loop.clear();
  loopOn = false;
  sequence.clear();
}

template float tieSlide<float>(float);
template class StepLoop<float>;
template class StepSequence<float>;
template StepSequence<float>::Frame StepSequence<float>::nextFrame<true, 0>(float, float, float, float, float,
                                                                            const Coeffs&, float, float);
template StepSequence<float>::Frame StepSequence<float>::nextFrame<true, 1>(float, float, float, float, float,
                                                                            const Coeffs&, float, float);
template StepSequence<float>::Frame StepSequence<float>::nextFrame<true, 2>(float, float, float, float, float,
                                                                            const Coeffs&, float, float);
template StepSequence<float>::Frame StepSequence<float>::nextFrame<false, 2>(float, float, float, float, float,
                                                                             const Coeffs&, float, float);
template StepSequence<float>::Frame StepSequence<float>::nextFrame<false, 0>(float, float, float, float, float,
                                                                             const Coeffs&, float, float);
template class StepSequencer<float>;

// ----------------------------------------------------------- OrvatSequencer

namespace
{
// Two-sample polynomial band-limited step on one pulse row: each edge is
// spread over the sample before and after the moment, within the sample
// interval, at which it happened; the row comes out one sample late.
void smoothEdges(float* row, const float* stepTime, const float* increment, float width, float& lastIn, float& pending,
                 bool& inWidth)
{
  for (std::size_t n = 0; n < kN; ++n)
  {
    const float level = row[n];
    const float jump = level - lastIn;
    const float time = stepTime[n];
    if (jump == 0.0f)
    {
      row[n] = pending;
      pending = level;
    }
    else
    {
      // Time since the edge in steps: since the end of the pulse window when
      // it closed within this sample, else since the step began.
      const float since = (inWidth && time >= width) ? time - width : time;
      // The share of this sample's interval that lies after the edge.
      float afterEdge = since / increment[n];
      if (!(afterEdge >= 0.0f && afterEdge < 1.0f)) afterEdge = 0.0f;
      const float half = 0.5f * jump;
      row[n] = pending + half * afterEdge * afterEdge;
      pending = level - half * (1.0f - afterEdge) * (1.0f - afterEdge);
    }
    inWidth = width > time;
    lastIn = level;
  }
}
}  // namespace

void OrvatSequencer::clear()
{
  internalPhase = 0.0f;
  lastPhase = 0.0f;
  stepSequencer.clear();
  pulse1LastIn = pulse1Pending = 0.0f;
  pulse2LastIn = pulse2Pending = 0.0f;
  pulse1InWidth = pulse2InWidth = false;
}

bl::SignalBlockArrayBase<float, OrvatSequencer::kOutputRows> OrvatSequencer::operator()(
    const bl::SignalBlockArrayBase<float, kInputRows>& in)
{
  using Row = bl::DSPVector;
  Row phase, trigger, steps;
  const float* rate = in.row(kRate);
  const float* hostPhase = in.row(kHostPhase);
  if (hostSync)
  {
    for (std::size_t n = 0; n < kN; ++n) phase[n] = unitPhase(hostPhase[n]);
  }
  else
  {
    // The first sample already includes its own increment.
    float clockPhase = unitPhase(internalPhase);
    for (std::size_t n = 0; n < kN; ++n)
    {
      clockPhase = unitPhase(clockPhase + 16.0f * bl::limitFinite(rate[n], -kMaxRate, kMaxRate, 0.0f));
      phase[n] = clockPhase;
    }
    internalPhase = clockPhase;
  }

  // The StepSequencer limits steps and offset itself.
  const float* triggerIn = in.row(kTrigger);
  const float* stepsIn = in.row(kSteps);
  for (std::size_t n = 0; n < kN; ++n)
  {
    trigger[n] = triggerIn[n] > 0.0f ? 1.0f : 0.0f;
    steps[n] = std::trunc(stepsIn[n]);
  }
  const Row offset = in.getRow(kOffset);

  // Clock advance per sample in steps, and the tie-slide duration in steps at
  // the present clock speed.
  Row increment, slide;
  const float slideSamples = bl::limitFinite(tieSlideSamples, 0.0f, kMaxSlideSamples, 2400.0f);
  float previous = unitPhase(lastPhase);
  for (std::size_t n = 0; n < kN; ++n)
  {
    float stepsAdvanced = phase[n] - previous;
    if (stepsAdvanced < 0.0f) stepsAdvanced += 1.0f;
    increment[n] = stepsAdvanced;
    slide[n] = stepsAdvanced * slideSamples;
    previous = phase[n];
  }
  lastPhase = previous;

  bl::SignalBlockArrayBase<float, kOutputRows> out;
  Row value1, pulse1, value2, pulse2, accent, time1, time2;
  const float width =
      stepSequencer(phase, trigger, steps, offset, value1, pulse1, value2, pulse2, accent, &time1, &time2, &slide)
          .pulseWidth;
  smoothEdges(pulse1.data(), time1.data(), increment.data(), width, pulse1LastIn, pulse1Pending, pulse1InWidth);
  smoothEdges(pulse2.data(), time2.data(), increment.data(), width, pulse2LastIn, pulse2Pending, pulse2InWidth);

  out.rowView(kPulse1) = pulse1;
  out.rowView(kValue1) = value1;
  out.rowView(kPulse2) = pulse2;
  out.rowView(kValue2) = value2;
  out.rowView(kAccent) = accent;

  const float lastOffset = bl::limitFinite(offset[kN - 1], -kMaxOffset, kMaxOffset, 0.0f);
  const float stepPosition = floorBounded(frac(lastOffset) + stepSequencer.loop.position) + floorBounded(lastOffset);
  currentStep = static_cast<int>(stepPosition) & kStepMask;
  return out;
}
}  // namespace orvat
