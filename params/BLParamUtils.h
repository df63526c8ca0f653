#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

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

// The time every parameter's LFO reads, advanced once per vector for all of
// them: the vectors elapsed, the sample interval and the host's position as
// tracked. Audio thread.
struct ParamLFOClock
{
  // One vector on. sampleInterval is the reciprocal of the sample rate.
  void advance(const AudioContext::ProcessTime& time, float sampleInterval);

  // Whether every synced phase is a number while the ratio is finite: the
  // tracked position is far from overflowing any product with a float.
  bool positionModest() const { return !running || std::fabs(lastSamplePosition) < 1e100; }

  std::int64_t vectors{0};  // advanced so far: the number of the current vector
  float sampleInterval{0.0f};
  std::int64_t intervalFrom{0};  // the first vector with the current interval

  // Host tracking. The tracked position follows the host's: it jumps there
  // when the host leaves the predicted position by more than 0.05 quarter
  // notes (or after a stop), and is otherwise steered toward it at a bounded
  // speed, so that small host jitter never makes the synced LFOs jump.
  bool running{false};
  bool locked{false};
  // Host position (quarter notes) predicted for the next vector's start.
  double expectedPosition{0.0};
  // Tracked position at the next vector's start.
  double trackedPosition{0.0};
  // Tracked position at the last sample of the latest running vector.
  double lastSamplePosition{0.0};
};

// An LFO with two phases, read in closed form from the clock only when they
// are needed: one locked to the host transport and one free-running. Audio
// thread.
struct ParamLFOGenPlus
{
  // The free-running phase at vector n is originPhase + (whole +
  // fraction) x (n - originVector) cycles, in double precision; a new rate or
  // sample interval moves the origin to where the phase then is, so the
  // phase stays continuous.
  double originPhase{0.0};  // 0 up to 1
  // Whole cycles at the origin, modulo 2^64 as the noise numbers them.
  std::uint64_t originCycle{0};
  std::int64_t originVector{0};  // the clock's vector at the origin
  std::uint64_t wholePerVector{0};
  // 0 up to 1; NaN for a rate that is no number.
  double fractionPerVector{0.0};
  // The rate (Hz) and the sample interval the increment comes from.
  float rate{0.0f};
  float sampleInterval{0.0f};
  ParamLFOGen generator;

  // Where the shape is read for a vector.
  struct Position
  {
    float phase;
    std::int64_t cycle;
  };

  // Takes a rate (Hz) from the clock's current vector on; the vectors before
  // ran at the previous one.
  void setRate(float newRate, const ParamLFOClock& clock);

  // Where the shape is read for the clock's current vector; ratio in cycles
  // per quarter note.
  Position position(float ratio, const ParamLFOClock& clock, bool sync);

  // Whether position() answers a phase within 0..1, known without working it
  // out.
  bool phaseInRange(float ratio, const ParamLFOClock& clock, bool sync) const
  {
    return sync ? clock.positionModest() && std::fabs(ratio) <= std::numeric_limits<float>::max()
                : fractionPerVector == fractionPerVector;
  }

  // The value for the clock's current vector, 0 to 1.
  float operator()(float newRate, float ratio, const ParamLFOClock& clock, int shape, bool sync)
  {
    setRate(newRate, clock);
    const Position at = position(ratio, clock, sync);
    return generator(at.phase, shape, at.cycle);
  }

 private:
  // Takes the clock's sample interval from the first vector it holds on.
  void followInterval(const ParamLFOClock& clock);
  void setIncrement();
  Position freePosition(std::int64_t vector) const;
  void moveOrigin(std::int64_t vector);
};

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

  // Audio thread, once per vector after the clock's advance: the effective
  // real value of the base parameter. Reads the store with const lookups
  // only: no allocation, no lock, no symbol registration. Missing
  // sub-parameters read as 0. rampLength: whole vectors, at least 1.
  float processModulation(const ParameterStore& params, const ParamLFOClock& clock, int rampLength);
  // The same for a caller that counts the writes to the store: while
  // storeWrites is what it was at the previous call with this store, the
  // values read then are used again.
  float processModulation(const ParameterStore& params, std::uint64_t storeWrites, const ParamLFOClock& clock,
                          int rampLength);

  // Whether the next counted call with the same store and write count gives
  // the latest value again while the clock's position stays modest: the
  // ramp rests on its target and the LFO has no share.
  bool atRest() const
  {
    return readsValid_ && lfoHidden_ && rampVectorsLeft == 0 && reads_.target == rampTarget && projection_ != nullptr;
  }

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
  float modulate(const ParameterStore& params, const Reads& reads, const ParamLFOClock& clock, int rampLength);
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
  // Whether the latest value left the LFO out: amount 0, a phase in range
  // and a ramp other than -0.
  bool lfoHidden_{false};
  // The latest projection: by which one, its input's bits and its result.
  const ParameterProjection* projectedBy_{nullptr};
  std::uint32_t projectedBits_{0};
  float projected_{0.0f};
};
}  // namespace bl
