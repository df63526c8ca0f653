/*
 * Evaluates fling, spring and oscillator curves in closed form and runs a ScrollMotion record on
 * them. Input samples feed the tracked velocity, and the begin functions stamp startTime from
 * timeNow; each later query evaluates its curve at the time elapsed since then. The owner must
 * therefore advance timeNow before asking for a step. The record holds two time scales: timeNow
 * and startTime are in milliseconds, sample times in seconds.
 */
#include "KTMotionUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl
{
namespace
{
// The fling's decay rate (per second) and terminal speed (units per second).
constexpr float kFlingDecay = 4.0f;
constexpr float kFlingTerminalSpeed = 25.0f;

// The damping ratio within the range the oscillator formulas hold for: below
// 1 so that the damped frequency is real and never 0, not below 0 so that
// the square root stays real.
float usableDamping(float zeta)
{
  return std::clamp(zeta, 0.0f, 0.999f);
}

// Seconds since the current fling or spring began.
float elapsedSeconds(const ScrollMotion& m)
{
  // Subtracting in double first keeps a large clock value from losing precision in the float.
  return static_cast<float>((m.timeNow - m.startTime) * 0.001);
}

// Forgets the tracked speed and the last input sample.
void forgetSamples(ScrollMotion& m)
{
  m.velocity = 0.0f;
  m.lastSampleTime = 0.0;
}

// Tells whether t continues the current run of samples. A repeated or earlier timestamp fails,
// which keeps the trackers from dividing by a gap of zero.
bool followsLastSample(const ScrollMotion& m, double t)
{
  if (t == 0.0 || m.lastSampleTime == 0.0) return false;
  const double gap = t - m.lastSampleTime;
  return gap > 0.0 && gap < kMaxSampleGap;
}
}  // namespace

float flingPositionAtTime(float u, float t)
{
  // The integral of flingVelocityAtTime from 0 to t, so the two must change together.
  return (u + kFlingTerminalSpeed) * (1.0f - std::exp(-kFlingDecay * t)) / kFlingDecay - kFlingTerminalSpeed * t;
}

float flingVelocityAtTime(float u, float t)
{
  return (u + kFlingTerminalSpeed) * std::exp(-kFlingDecay * t) - kFlingTerminalSpeed;
}

float flingDuration(float u)
{
  // Solves flingVelocityAtTime for 0. The 100 is the decay 4 times the terminal speed 25 and must
  // follow if either constant changes. A speed of 75 gives ln(4) / 4, about 0.35 s.
  return std::log(1.0f + kFlingDecay * u / 100.0f) / kFlingDecay;
}

float flingDistance(float u)
{
  return flingPositionAtTime(u, flingDuration(u));
}

float flingVelocityForDistance(float d)
{
  // Working on the magnitude keeps the logarithm's argument at 1 or more; the sign returns at the
  // end.
  const float a = std::fabs(d);
  const float v = kFlingTerminalSpeed * std::log(1.0f + kFlingDecay * a / kFlingTerminalSpeed) + kFlingDecay * a;
  return d < 0.0f ? -v : v;
}

float springPositionAtTime(float x0, float u, float t, float k)
{
  // With k = 20 the exponent reaches -1 after 0.08 s, leaving about 37% of x0 when u is 0.
  return std::exp(-k * t / 1.6f) * (x0 + u * t * 0.5f);
}

float dampedOscillatorAtTime(float x0, float u, float t, float omega, float zeta)
{
  const float z = usableDamping(zeta);
  const float omegaD = omega * std::sqrt(1.0f - z * z);
  // sin(omegaD·t) ÷ omegaD, which tends to t as omegaD goes to 0.
  const float sineOverOmega = omegaD == 0.0f ? t : std::sin(omegaD * t) / omegaD;
  // The term z * omega * x0 offsets the slope of the decay, so that the speed at t = 0 is exactly
  // u.
  return std::exp(-z * omega * t) * (x0 * std::cos(omegaD * t) + (z * omega * x0 + u) * sineOverOmega);
}

Vec2 dampedOscillatorAtTime(Vec2 x0, Vec2 u, float t, float omega, float zeta)
{
  return Vec2(dampedOscillatorAtTime(x0.x(), u.x(), t, omega, zeta),
              dampedOscillatorAtTime(x0.y(), u.y(), t, omega, zeta));
}

float dampedOscillatorEnvelope(float t, float omega, float zeta)
{
  return std::exp(-usableDamping(zeta) * omega * t);
}

float dampedOscillatorOvershoot(float zeta)
{
  const float z = usableDamping(zeta);
  // A ratio of 0 gives 1, a full swing to the other side; 0.5 gives about 0.16.
  return std::exp(-std::numbers::pi_v<float> * z / std::sqrt(1.0f - z * z));
}

void stopMotion(ScrollMotion& m)
{
  m.state = kMotionInactive;
  forgetSamples(m);
  m.pooledDelta = 0.0f;
  m.stretch = 0.0f;
  m.stretchAccumulator = 0.0f;
  m.pooledOverscroll = 0.0f;
}

void beginTracking(ScrollMotion& m)
{
  m.state = kMotionTracking;
  forgetSamples(m);
  m.pooledDelta = 0.0f;
  m.pooledOverscroll = 0.0f;
  // Rebuilt from the visible stretch, so that further input continues from what is shown: a
  // stretch of 1.5 restores 30.
  m.stretchAccumulator = kStretchRatio * m.stretch;
}

float limitScrollSpeed(const ScrollMotion& m, float delta, double t)
{
  // Call this before the sample is tracked: the trackers store t as lastSampleTime, after which
  // the default span would apply. With a speedLimit of 600, a first sample is held to ±10.
  const double span = followsLastSample(m, t) ? t - m.lastSampleTime : kDefaultSampleSpan;
  const float bound = static_cast<float>(span * m.speedLimit);
  return std::clamp(delta, -bound, bound);
}

void trackVelocity(ScrollMotion& m, float delta, double t)
{
  m.velocity = followsLastSample(m, t) ? static_cast<float>(delta / (t - m.lastSampleTime)) : 0.0f;
  m.lastSampleTime = t;
}

void trackVelocityPooled(ScrollMotion& m, float delta, double t)
{
  // More input at one timestamp only joins the pool; its speed is settled when a later timestamp
  // arrives.
  if (t != 0.0 && t == m.lastSampleTime)
  {
    m.pooledDelta += delta;
    return;
  }
  if (followsLastSample(m, t))
  {
    // The pool still holds the previous timestamp's input, not this delta. Deltas 2 and 3 at 1.00
    // s followed by a sample at 1.05 s give 5 / 0.05 = 100; averaged with a velocity of 60, that
    // becomes 80.
    const float rate = static_cast<float>(m.pooledDelta / (t - m.lastSampleTime));
    m.velocity = m.velocity == 0.0f ? rate : (m.velocity + rate) * 0.5f;
  }
  else
  {
    m.velocity = 0.0f;
  }
  // This delta opens the next pool, also after a pause, when the old pool is dropped.
  m.pooledDelta = delta;
  m.lastSampleTime = t;
}

void beginFling(ScrollMotion& m, float v, float scale)
{
  m.state = kMotionFling;
  forgetSamples(m);
  m.startTime = m.timeNow;
  const float speed = std::fabs(v);
  m.flingSpeed = speed < m.speedLimit ? speed : m.speedLimit;
  m.flingSign = v > 0.0f ? 1.0f : -1.0f;
  m.flingScale = scale;
  m.flingLastPosition = 0.0f;
}

void beginSpring(ScrollMotion& m, float x0, float u, float target, float k)
{
  m.springStiffness = k;
  m.state = kMotionSpring;
  forgetSamples(m);
  m.startTime = m.timeNow;
  m.springStart = x0;
  m.springVelocity = u;
  m.springTarget = target;
}

bool flingFinished(const ScrollMotion& m)
{
  // A fling of speed 0 has duration 0 and is finished at once.
  return elapsedSeconds(m) >= flingDuration(m.flingSpeed);
}

float flingStep(ScrollMotion& m)
{
  // Steps are differences of absolute positions, so their sum does not depend on the frame rate.
  // Past flingDuration the curve runs backwards, so flingFinished should be asked first.
  const float x = flingPositionAtTime(m.flingSpeed, elapsedSeconds(m));
  const float step = (x - m.flingLastPosition) * m.flingSign * m.flingScale;
  m.flingLastPosition = x;
  return step;
}

float flingVelocityNow(const ScrollMotion& m)
{
  return flingVelocityAtTime(m.flingSpeed, elapsedSeconds(m)) * m.flingSign;
}

float springPositionNow(const ScrollMotion& m)
{
  if (!(m.springStiffness > 0.0f)) return 0.0f;
  return springPositionAtTime(m.springStart, m.springVelocity, elapsedSeconds(m), m.springStiffness);
}

float stretchScroll(ScrollMotion& m, float amount)
{
  const float accumulated = m.stretchAccumulator + amount;
  const float stretch = accumulated / kStretchRatio;
  // The stretch absorbs input while it keeps its sign or lands on 0. From an accumulator of 20, an
  // amount of -5 leaves 15 and a stretch of 0.75, while -30 crosses zero, clears the stretch and
  // returns -10.
  if (stretch == 0.0f || (stretch > 0.0f && m.stretch > 0.0f) || (stretch < 0.0f && m.stretch <= 0.0f))
  {
    m.stretchAccumulator = accumulated;
    m.stretch = stretch;
    return 0.0f;
  }
  m.stretch = 0.0f;
  m.stretchAccumulator = 0.0f;
  m.pooledOverscroll = 0.0f;
  return accumulated;
}

void addOverscroll(ScrollMotion& m, float amount)
{
  const float pooled = m.pooledOverscroll + amount;
  // The signed sum is tested, so opposite inputs cancel. Two inputs of 6 pool to 12, which moves
  // whole into the accumulator and adds 0.6 of stretch.
  if (std::fabs(pooled) >= kOverscrollThreshold)
  {
    m.stretchAccumulator += pooled;
    m.stretch = m.stretchAccumulator / kStretchRatio;
    m.pooledOverscroll = 0.0f;
  }
  else
  {
    m.pooledOverscroll = pooled;
  }
}
}  // namespace bl
