#include "BLParamUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "BLDSPMath.h"
#include "BLDSPVectors.h"

namespace bl
{
namespace
{
std::uint64_t mix(std::uint64_t z)
{
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Below this magnitude a double converts to int64 exactly and has a
// fractional part; at or above it every double is a whole number.
constexpr double kWholeNumbers = 4503599627370496.0;  // 2^52

// floor, without a library call in the common range.
double floorOf(double x)
{
  if (!(std::fabs(x) < kWholeNumbers)) return std::floor(x);
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

// A whole-numbered double as int64, saturated to +-9.2e18; NaN gives 0.
std::int64_t saturatedInt64(double x)
{
  if (x != x) return 0;
  if (x >= 9.2e18) return INT64_C(9200000000000000000);
  if (x <= -9.2e18) return -INT64_C(9200000000000000000);
  return static_cast<std::int64_t>(x);
}

// The bits of two floats are the same: NaN equals itself, -0 differs from 0.
bool sameBits(float a, float b)
{
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The whole cycles of a phase as a count modulo 2^64; NaN counts none.
std::uint64_t wholeCount(double whole)
{
  // saturatedInt64 alone gives the same counts, but its three tests cost more
  // than this one in the common case of a small count.
  const std::int64_t count =
      std::fabs(whole) < kWholeNumbers ? static_cast<std::int64_t>(whole) : saturatedInt64(whole);
  return static_cast<std::uint64_t>(count);
}

// Value::getFloatValue with its common case, a float, read in place.
float floatOf(const Value& v)
{
  if (v.getType() == Value::kFloatType && v.size() == sizeof(float))
  {
    float f;
    std::memcpy(&f, v.data(), sizeof f);
    return f;
  }
  return v.getFloatValue();
}

// Looks the node at the path up and keeps a pointer to its value (stores
// never remove nodes); null while the node is missing. Callers test the kept
// pointer themselves first: passing the path in the common case would make
// the compiler work it out on every read.
template <typename V>
const V* findAndKeep(const V*& kept, const Tree<V>& tree, const Path& path)
{
  if (const Tree<V>* node = tree.getNode(path)) kept = &node->getValue();
  return kept;
}

int shapeIndex(float shapeValue)
{
  const float x = shapeValue + 0.5f;
  // Every index outside 1..4 is the sine; NaN fails both tests.
  return (x > -8.0f && x < 8.0f) ? static_cast<int>(x) : 0;
}
}  // namespace

ParamPaths::ParamPaths(const Path& p)
    : base(p),
      lfoShape(p, Path("lfo/shape")),
      lfoRate(p, Path("lfo/rate")),
      lfoRatio(p, Path("lfo/ratio")),
      lfoAmount(p, Path("lfo/amount")),
      lfoSync(p, Path("lfo/sync")),
      learnInput(p, Path("learn/input")),
      learnAmount(p, Path("learn/amount")),
      meter(p, Path("meter"))
{}

std::uint64_t combineHash(std::uint64_t k, std::uint64_t x)
{
  return mix(mix(k + 0xe220a8397b1dcdafULL) + x * 0x9e3779b97f4a7c15ULL);
}

std::uint64_t seedForPath(const Path& path)
{
  std::uint64_t k = 0;
  for (Symbol element : path) k = combineHash(k, element.getHash());
  return k;
}

float ParamLFOGen::random(std::int64_t cycle) const
{
  const std::uint64_t top24 = combineHash(seed, static_cast<std::uint64_t>(cycle)) >> 40;
  return static_cast<float>(top24) * (1.0f / 8388608.0f) - 1.0f;
}

float ParamLFOGen::operator()(float phase, int shape, long long cycle) const
{
  switch (shape)
  {
    case 1: return phase;
    case 2: return phase < 0.5f ? 1.0f : 0.0f;
    case 3: return phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
    case 4:
    {
      const float a = random(cycle);
      const float b = random(cycle + 1);
      return 0.5f + 0.5f * (a + phase * (b - a));
    }
    default: return 0.5f - 0.5f * sinePolynomial((phase - 0.5f) * 6.2831855f);
  }
}

void ParamLFOClock::advance(const AudioContext::ProcessTime& time, float interval)
{
  constexpr double kFrames = static_cast<double>(kFramesPerVector);
  ++vectors;
  if (!sameBits(interval, sampleInterval))
  {
    sampleInterval = interval;
    intervalFrom = vectors;
  }
  running = time.isRunning;
  if (!running)
  {
    locked = false;
    return;
  }
  const double position = time.vectorStartPosition;
  const double perSample = time.quarterNotesPerSample;
  const double previous = expectedPosition;
  expectedPosition = position + kFrames * perSample;
  double speed = perSample;
  // A position that is no number jumps as well, so tracking resumes with the
  // host's next number.
  if (!locked || !(std::fabs(position - previous) <= 0.05))
  {
    trackedPosition = position;
    locked = true;
  }
  else
  {
    // At most twice or half the host's speed.
    double correction = (position - trackedPosition) * static_cast<double>(interval) * 4.0;
    const double lo = -0.5 * perSample;
    if (correction < lo) correction = lo;
    if (correction > perSample) correction = perSample;
    speed += correction;
  }
  lastSamplePosition = trackedPosition + (kFrames - 1.0) * speed;
  trackedPosition += kFrames * speed;
}

void ParamLFOGenPlus::setRate(float newRate, const ParamLFOClock& clock)
{
  followInterval(clock);
  if (sameBits(rate, newRate)) return;
  moveOrigin(std::max(originVector, clock.vectors - 1));
  rate = newRate;
  setIncrement();
}

void ParamLFOGenPlus::followInterval(const ParamLFOClock& clock)
{
  if (sameBits(sampleInterval, clock.sampleInterval)) return;
  moveOrigin(std::max(originVector, clock.intervalFrom - 1));
  sampleInterval = clock.sampleInterval;
  setIncrement();
}

void ParamLFOGenPlus::setIncrement()
{
  const double increment =
      static_cast<double>(rate) * static_cast<double>(sampleInterval) * static_cast<double>(kFramesPerVector);
  const double whole = floorOf(increment);
  // A huge rate counts at most 9.2e18 cycles a vector, and its fraction is 0.
  wholePerVector = wholeCount(whole);
  fractionPerVector = increment - whole;
}

ParamLFOGenPlus::Position ParamLFOGenPlus::freePosition(std::int64_t vector) const
{
  const std::int64_t elapsed = vector - originVector;
  const double x = originPhase + fractionPerVector * static_cast<double>(elapsed);
  double whole = floorOf(x);
  auto phase = static_cast<float>(x - whole);
  // Rounded up to the next cycle's start.
  if (phase >= 1.0f)
  {
    phase = 0.0f;
    whole += 1.0;
  }
  // The count only numbers the noise's random values, which take it modulo
  // 2^64: a huge rate wraps it round instead of overflowing.
  const std::uint64_t cycle = originCycle + wholePerVector * static_cast<std::uint64_t>(elapsed) + wholeCount(whole);
  return {phase, static_cast<std::int64_t>(cycle)};
}

void ParamLFOGenPlus::moveOrigin(std::int64_t vector)
{
  const std::int64_t elapsed = vector - originVector;
  const double x = originPhase + fractionPerVector * static_cast<double>(elapsed);
  const double whole = floorOf(x);
  originCycle += wholePerVector * static_cast<std::uint64_t>(elapsed) + wholeCount(whole);
  originPhase = x - whole;
  // A phase that is no number starts again at 0 with the next rate.
  if (!(originPhase >= 0.0 && originPhase < 1.0)) originPhase = 0.0;
  originVector = vector;
}

ParamLFOGenPlus::Position ParamLFOGenPlus::position(float ratio, const ParamLFOClock& clock, bool sync)
{
  if (!sync)
  {
    followInterval(clock);
    return freePosition(clock.vectors);
  }
  const double cycles = clock.lastSamplePosition * static_cast<double>(ratio);
  const double whole = floorOf(cycles);
  const auto count = static_cast<std::int64_t>(wholeCount(whole));
  // Stopped: phase 0 of the latest synced cycle.
  if (!clock.running) return {0.0f, count};
  const auto phase = static_cast<float>(cycles - whole);
  return phase >= 1.0f ? Position{0.0f, count + 1} : Position{phase, count};
}

ParamUtils::ParamUtils(const Path& base) : paths(base)
{
  lfo.generator.seed = seedForPath(base);
}

void ParamUtils::useStore(const ParameterStore& params)
{
  if (storeId_ == params.getId()) return;
  storeId_ = params.getId();
  real_.fill(nullptr);
  normalized_ = nullptr;
  projection_ = nullptr;
  projectedBy_ = nullptr;
  readsValid_ = false;
}

float ParamUtils::readReal(const ParameterStore& params, Slot slot)
{
  static constexpr Path ParamPaths::*kSlotPaths[kSlots] = {
      &ParamPaths::lfoAmount, &ParamPaths::lfoShape,   &ParamPaths::lfoRate,    &ParamPaths::lfoRatio,
      &ParamPaths::lfoSync,   &ParamPaths::learnInput, &ParamPaths::learnAmount};
  const Value* value = real_[slot];
  if (!value) value = findAndKeep(real_[slot], params.realValues, paths.*kSlotPaths[slot]);
  return value ? floatOf(*value) : 0.0f;
}

float ParamUtils::readNormalized(const ParameterStore& params)
{
  const Value* value = normalized_;
  if (!value) value = findAndKeep(normalized_, params.normalizedValues, paths.base);
  return value ? floatOf(*value) : 0.0f;
}

const ParameterProjection& ParamUtils::projection(const ParameterStore& params)
{
  const ParameterProjection* projection = projection_;
  if (!projection) projection = findAndKeep(projection_, params.projections, paths.base);
  return projection ? *projection : Tree<ParameterProjection>::emptyValue();
}

ParamUtils::Reads ParamUtils::read(const ParameterStore& params)
{
  Reads r;
  r.amount = readReal(params, kAmount);
  r.shape = shapeIndex(readReal(params, kShape));
  r.rate = readReal(params, kRate);
  r.ratio = readReal(params, kRatio);
  r.sync = readReal(params, kSync) > 0.5f;
  const float learned = readReal(params, kLearnInput) * readReal(params, kLearnAmount);
  r.target = readNormalized(params) + learned;
  return r;
}

float ParamUtils::processModulation(const ParameterStore& params, const ParamLFOClock& clock, int rampLength)
{
  useStore(params);
  // Nothing kept: atRest() answers for counted calls only.
  readsValid_ = false;
  const Reads reads = read(params);
  lfo.setRate(reads.rate, clock);
  return modulate(params, reads, clock, rampLength);
}

float ParamUtils::processModulation(const ParameterStore& params, std::uint64_t storeWrites, const ParamLFOClock& clock,
                                    int rampLength)
{
  useStore(params);
  if (!readsValid_ || storeWrites != readsStoreWrites_)
  {
    reads_ = read(params);
    readsStoreWrites_ = storeWrites;
    readsValid_ = true;
    lfo.setRate(reads_.rate, clock);
  }
  return modulate(params, reads_, clock, rampLength);
}

float ParamUtils::modulate(const ParameterStore& params, const Reads& reads, const ParamLFOClock& clock, int rampLength)
{
  const float amount = reads.amount;
  const float x = reads.target;

  const std::int32_t length = rampLength < 1 ? 1 : rampLength;
  // NaN on either side compares unequal and restarts the ramp.
  if (x != rampTarget)
  {
    rampTarget = x;
    rampVectorsLeft = length;
    rampStep = (x - rampValue) / static_cast<float>(length);
  }
  if (rampVectorsLeft > 0)
  {
    --rampVectorsLeft;
    rampValue = rampVectorsLeft == 0 ? rampTarget : rampValue + rampStep;
  }

  // At amount 0 every shape is finite at a phase in 0..1, so its product is
  // a zero whose sign shows in the sum only when the ramp is -0: the LFO
  // need not be read.
  lfoHidden_ = amount == 0.0f && !(rampValue == 0.0f && std::signbit(rampValue)) &&
               lfo.phaseInRange(reads.ratio, clock, reads.sync);
  float lfoValue = 0.0f;
  if (!lfoHidden_)
  {
    const ParamLFOGenPlus::Position at = lfo.position(reads.ratio, clock, reads.sync);
    lfoValue = lfo.generator(at.phase, reads.shape, at.cycle);
  }
  // NaN is no position in the range: it reads as the bottom.
  const float y = clampOrLow(amount * lfoValue + rampValue, 0.0f, 1.0f);
  const ParameterProjection& p = projection(params);
  const auto bits = std::bit_cast<std::uint32_t>(y);
  if (&p != projectedBy_ || bits != projectedBits_)
  {
    projected_ = p.normalizedToReal(y);
    projectedBy_ = &p;
    projectedBits_ = bits;
  }
  return projected_;
}
}  // namespace bl
