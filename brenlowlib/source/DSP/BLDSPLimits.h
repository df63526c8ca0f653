#pragma once

#include <cmath>

namespace bl
{
// Control and audio values reach the DSP modules from patch cords, host
// automation and other modules; any of them may be NaN, infinite or absurdly
// large. A module passes each such value through limitFinite before it can
// reach a recursive state or an index, so one bad value can never poison a
// filter for good or send a read outside a buffer.
//
// Returns x clamped to [lo, hi]; infinities clamp to the nearer end and NaN
// gives the fallback.
inline float limitFinite(float x, float lo, float hi, float fallback)
{
  if (std::isnan(x)) return fallback;
  return x < lo ? lo : (x > hi ? hi : x);
}

// The largest audio sample a module lets into its state: 80 dB above full
// scale, far beyond any real signal and far below where products of it
// overflow.
constexpr float kMaxAudioSample = 10000.0f;

inline float limitAudio(float x) { return limitFinite(x, -kMaxAudioSample, kMaxAudioSample, 0.0f); }

// The sample rates the modules accept; other rates are clamped into this range
// and NaN counts as 48 kHz. Below 8 kHz some fixed delays of the reverb would
// be shorter than their 64-sample hand-over.
constexpr float kMinSampleRate = 8000.0f;
constexpr float kMaxSampleRate = 384000.0f;

inline float limitSampleRate(float sr) { return limitFinite(sr, kMinSampleRate, kMaxSampleRate, 48000.0f); }
}  // namespace bl
