#pragma once

#include "BLSymbol.h"
#include "KTMath2D.h"

// The physics behind scrolled lists and animated popups: a fling whose speed
// decays exponentially to rest, a spring that pulls an offset back to zero, a
// damped oscillator for bouncing, and ScrollMotion, the record that runs them
// against a clock its owner advances. Nothing here reads a clock: the owner
// adds each frame's elapsed time to timeNow and hands in the timestamps of its
// input events, so every rule can be replayed with exact times.
//
// Distances are in whatever units the owner feeds in (raw scroll deltas);
// owners convert to items or pixels with a scale. Main thread only; each
// record belongs to one widget.

namespace bl
{
// Curves of time t in seconds. A fling starts at speed u (units per second,
// not negative) and decays with rate 4 toward a terminal speed of −25; it is
// over when its speed reaches 0.
float flingPositionAtTime(float u, float t);
float flingVelocityAtTime(float u, float t);
// The time at which the speed of a fling from u reaches 0.
float flingDuration(float u);
// How far a fling from u travels before it stops.
float flingDistance(float u);
// The speed that flings about the distance d. A formula of its own, not the
// inverse of flingDistance; odd in d, so a distance behind the start asks for
// the same speed backwards.
float flingVelocityForDistance(float d);

// The offset at time t of a spring with stiffness k released at offset x0
// with velocity u; it decays toward 0.
float springPositionAtTime(float x0, float u, float t, float k);

// A damped oscillator of angular frequency omega (radians per second) and
// damping ratio zeta, released at x0 with velocity u. zeta is taken within
// [0, 0.999], so the oscillator is never overdamped and never divides by
// zero; an omega of 0 gives the limit x0 + u·t.
float dampedOscillatorAtTime(float x0, float u, float t, float omega, float zeta);
// The same for x and y; components 2 and 3 of the result are 0.
Vec2 dampedOscillatorAtTime(Vec2 x0, Vec2 u, float t, float omega, float zeta);
// The decaying envelope e^(−zeta·omega·t) of the oscillator.
float dampedOscillatorEnvelope(float t, float omega, float zeta);
// The height of the first overshoot relative to the start.
float dampedOscillatorOvershoot(float zeta);

inline constexpr Symbol kMotionInactive = Symbol::fromHash(hash("inactive"));
inline constexpr Symbol kMotionTracking = Symbol::fromHash(hash("tracking"));
inline constexpr Symbol kMotionFling = Symbol::fromHash(hash("fling"));
inline constexpr Symbol kMotionSpring = Symbol::fromHash(hash("spring"));

// Input samples further apart than this (seconds) start a new run: they carry
// no velocity.
inline constexpr double kMaxSampleGap = 0.1;
// The time a sample without a predecessor is taken to span, in seconds.
inline constexpr double kDefaultSampleSpan = 1.0 / 60.0;
// Overscroll input per unit of stretch, and the input past an end that shows
// no stretch yet.
inline constexpr float kStretchRatio = 20.0f;
inline constexpr float kOverscrollThreshold = 10.0f;

// A plain record owned by value. The record never changes state by itself:
// its owner advances timeNow, asks flingFinished, flingStep or
// springPositionNow each frame and decides the transitions.
struct ScrollMotion
{
  // kMotionInactive, kMotionTracking, kMotionFling or kMotionSpring.
  Symbol state{kMotionInactive};
  // Milliseconds; the owner adds the elapsed time of each frame.
  double timeNow{0.0};
  // The tracked input speed, units per second.
  float velocity{0.0f};
  // Seconds; 0 means no sample yet.
  double lastSampleTime{0.0};
  // Input gathered for the current timestamp by trackVelocityPooled.
  float pooledDelta{0.0f};
  // Cap of input and fling speed, units per second; set by the owner (at 0
  // input and flings move nothing).
  float speedLimit{0.0f};
  // timeNow when the current fling or spring began, milliseconds.
  double startTime{0.0};
  // The fling's initial speed (never negative), direction (+1 or −1) and
  // the factor from fling distance to the owner's units.
  float flingSpeed{0.0f};
  float flingSign{1.0f};
  float flingScale{1.0f};
  float flingLastPosition{0.0f};
  // The spring's initial offset from its target, initial velocity, target
  // (kept for the owner) and stiffness.
  float springStart{0.0f};
  float springVelocity{0.0f};
  float springTarget{0.0f};
  float springStiffness{20.0f};
  // The elastic displacement shown past an end: stretchAccumulator ÷ 20,
  // where the accumulator is the raw overscroll input behind it.
  float stretch{0.0f};
  float stretchAccumulator{0.0f};
  // Overscroll input not yet turned into stretch.
  float pooledOverscroll{0.0f};
};

// Back to "inactive" with no velocity, samples or stretch. The fling and
// spring fields, the clock and the speed limit stay.
void stopMotion(ScrollMotion& m);
// Starts a trackpad gesture; a stretch already shown stays.
void beginTracking(ScrollMotion& m);

// delta (input units) limited to what speedLimit allows since the previous
// sample at time t (seconds); a sample that does not follow one counts 1/60 s.
float limitScrollSpeed(const ScrollMotion& m, float delta, double t);
// Takes the speed from one sample per timestamp.
void trackVelocity(ScrollMotion& m, float delta, double t);
// Takes the speed from input that delivers several deltas with one
// timestamp (mouse wheels), pooling them and averaging with the last speed.
void trackVelocityPooled(ScrollMotion& m, float delta, double t);

// A fling at speed |v| (at most speedLimit) in v's direction (v = 0 flings
// backwards by nothing), with distances multiplied by scale.
void beginFling(ScrollMotion& m, float v, float scale);
// A spring from offset x0 with velocity u toward target, stiffness k.
void beginSpring(ScrollMotion& m, float x0, float u, float target, float k);

bool flingFinished(const ScrollMotion& m);
// The distance moved since the previous step, in the owner's units.
float flingStep(ScrollMotion& m);
// The fling's speed now, signed, unscaled.
float flingVelocityNow(const ScrollMotion& m);
// The spring's offset from its target now. A spring without stiffness (k not
// above 0) would never come to rest, so it stands at its target at once.
float springPositionNow(const ScrollMotion& m);

// Lets input act on the stretch first (called only while stretch is not 0).
// Returns 0 when the stretch absorbed the input, else clears the stretch and
// returns the input left over past zero, to be applied as ordinary scrolling.
float stretchScroll(ScrollMotion& m, float amount);
// Collects input that would move past an end; the stretch grows by one
// twentieth of it, once at least 10 units have gathered.
void addOverscroll(ScrollMotion& m, float amount);
}  // namespace bl
