#pragma once

#include <array>
#include <cstdint>

#include "BLAudioContext.h"
#include "BLParameterStore.h"
#include "BLPath.h"

namespace bl
{
// The sub-parameters that modulate a parameter P: its own LFO and a learned
// MIDI controller. Built on the main thread (it registers the symbols).
struct ParamPaths
{
  explicit ParamPaths(const Path& base = Path());

  Path base;
  Path lfoShape;     // P/lfo/shape: list sine/saw/square/tri/noise, 0 to 4
  Path lfoRate;      // P/lfo/rate: free-running frequency, Hz
  Path lfoRatio;     // P/lfo/ratio: synced speed, cycles per quarter note
  Path lfoAmount;    // P/lfo/amount: depth in normalized units
  Path lfoSync;      // P/lfo/sync: list free/sync, synced above 0.5
  Path learnInput;   // P/learn/input: latest value of the learned controller
  Path learnAmount;  // P/learn/amount: depth of the learned controller
  Path meter;        // P/meter
};

// SplitMix64-style mixing of x into the key k; the seed of a parameter's
// noise is its path's element hashes folded in from 0. Stored sounds depend
// on these numbers: they must never change.
std::uint64_t combineHash(std::uint64_t k, std::uint64_t x);
std::uint64_t seedForPath(const Path& path);

// The LFO shapes as a pure function of phase, shape and cycle number.
struct ParamLFOGen
{
  std::uint64_t seed{0};

  // The random value of cycle n, in [-1, 1).
  float random(std::int64_t cycle) const;

  // Unipolar, 0 to 1, for a phase 0 to 1: 1 saw, 2 square, 3 triangle,
  // 4 noise (straight lines between one random value per cycle), anything
  // else sine.
  float operator()(float phase, int shape, long long cycle) const;
};

// An LFO with two phases that both advance every vector: one locked to the
// host transport and one free-running. Audio thread.
struct ParamLFOGenPlus
{
  // -1 when not locked to the host: the next running vector jumps to the
  // host's phase.
  float syncedPhase{-1.0f};
  // Host position (quarter notes) predicted for the next vector's start.
  double expectedPosition{0.0};
  // Whole cycles at the last sample of the latest synced vector.
  std::int64_t syncedCycle{0};
  float freePhase{0.0f};
  std::int64_t freeCycle{0};
  ParamLFOGen generator;

  // Where the shape is read for a vector.
  struct Position
  {
    float phase;
    std::int64_t cycle;
  };

  // Advances one vector and answers where the shape is read for it. rate in
  // Hz, ratio in cycles per quarter note, sampleInterval the reciprocal of
  // the sample rate.
  Position advance(float rate, float ratio, const AudioContext::ProcessTime& time, bool sync, float sampleInterval);

  // The value for the current 64-frame vector, 0 to 1; advances one vector.
  float operator()(float rate, float ratio, const AudioContext::ProcessTime& time, int shape, bool sync,
                   float sampleInterval)
  {
    const Position at = advance(rate, ratio, time, sync, sampleInterval);
    return generator(at.phase, shape, at.cycle);
  }
};

// Steps a phase through one 64-frame vector: each sample has the phase
// before its step, each step adds the increment and wraps by 1 when the sum
// exceeds 1. Returns the phase after the last step and sets
// lastSamplePhase. Gives exactly the floats of stepping one sample at a time.
float stepPhaseThroughVector(float phase, float increment, float& lastSamplePhase);

// The modulation of one parameter: its normalized value plus the learned
// controller's share, smoothed by a linear ramp, plus the LFO's share,
// clamped to 0..1 and projected into the parameter's units. A plain value:
// copy it freely.
//
// It keeps pointers to the values it reads in the store it was last called
// with (stores never remove nodes), so that each vector reads them without
// walking the trees; a call with another store looks them up afresh.
class ParamUtils
{
 public:
  explicit ParamUtils(const Path& base = Path());

  // Audio thread, once per vector: the effective real value of the base
  // parameter. Reads the store with const lookups only: no allocation, no
  // lock, no symbol registration. Missing sub-parameters read as 0.
  // rampLength: whole vectors, at least 1.
  float processModulation(const ParameterStore& params, const AudioContext::ProcessTime& time, float sampleInterval,
                          int rampLength);
  // The same for a caller that counts the writes to the store: while
  // storeWrites is what it was at the previous call with this store, the
  // values read then are used again.
  float processModulation(const ParameterStore& params, std::uint64_t storeWrites,
                          const AudioContext::ProcessTime& time, float sampleInterval, int rampLength);

  ParamPaths paths;
  ParamLFOGenPlus lfo;
  float rampValue{0.0f};
  float rampTarget{0.0f};
  float rampStep{0.0f};
  std::int32_t rampVectorsLeft{0};

 private:
  enum Slot
  {
    kAmount,
    kShape,
    kRate,
    kRatio,
    kSync,
    kLearnInput,
    kLearnAmount,
    kSlots
  };

  // What a vector reads from the store.
  struct Reads
  {
    float amount;
    int shape;
    float rate;
    float ratio;
    bool sync;
    float target;  // normalized value plus the learned controller's share
  };

  void useStore(const ParameterStore& params);
  Reads read(const ParameterStore& params);
  float modulate(const ParameterStore& params, const Reads& reads, const AudioContext::ProcessTime& time,
                 float sampleInterval, int rampLength);
  // The float form of the real value in a slot; 0 while its node is missing.
  float readReal(const ParameterStore& params, Slot slot);
  float readNormalized(const ParameterStore& params);
  const ParameterProjection& projection(const ParameterStore& params);

  std::uint64_t storeId_{0};
  std::array<const Value*, kSlots> real_{};
  const Value* normalized_{nullptr};
  const ParameterProjection* projection_{nullptr};
  Reads reads_{};
  std::uint64_t readsStoreWrites_{0};
  bool readsValid_{false};
  // The latest projection: by which one, its input's bits and its result.
  const ParameterProjection* projectedBy_{nullptr};
  std::uint32_t projectedBits_{0};
  float projected_{0.0f};
};
}  // namespace bl
