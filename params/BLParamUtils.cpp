#include "BLParamUtils.h"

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

// Nearest whole number, halves away from zero, as llround does, saturated to
// +-9.2e18; NaN gives 0.
inline std::int64_t roundToInt64(double x)
{
  if (!(std::fabs(x) < kWholeNumbers)) return saturatedInt64(x);
  const auto t = static_cast<std::int64_t>(x);
  const double rest = x - static_cast<double>(t);
  if (rest >= 0.5) return t + 1;
  if (rest <= -0.5) return t - 1;
  return t;
}

// Nearest whole number, halves away from zero, by adding +-0.49999997 and
// truncating.
float roundHalfAway(float x)
{
  if (!(std::fabs(x) < 1e9f)) return x;
  return static_cast<float>(static_cast<std::int64_t>(x + std::copysign(0.49999997f, x)));
}

// One sample's step of a phase in cycles.
float stepPhase(float p, float increment)
{
  p += increment;
  if (p > 1.0f) p -= 1.0f;
  return p;
}

// 2^exponent as a double, for exponents of normal floats.
double powerOfTwo(int exponent)
{
  return std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52);
}

// The phase after `steps` calls of stepPhase, without making every call.
// While a phase p and the exact sum p + increment lie in one binade
// [2^e, 2^(e+1)) below 1, the float sum rounds to the binade's grid of
// u = 2^(e-23), and since p is on that grid the rounded step is the same
// whole number of u for every p in the binade (except when the increment
// ends in exactly half a u, where ties to even alternate). Those steps are
// taken at once; binade crossings, wraps, ties and unusual values take single
// steps, so the result is the same float as stepping one sample at a time.
float advancePhase(float p, float increment, std::size_t steps)
{
  if (!(increment > 0.0f && increment < 1.0f))
  {
    for (; steps > 0; --steps) p = stepPhase(p, increment);
    return p;
  }
  while (steps > 0)
  {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(p);
    const int biasedExponent = static_cast<int>(bits >> 23);
    // Positive normal floats below 1 only; the sign bit makes the exponent
    // field of negative values large.
    if (biasedExponent < 1 || biasedExponent > 126)
    {
      p = stepPhase(p, increment);
      --steps;
      continue;
    }
    const int e = biasedExponent - 127;
    // Exact when positive: the increment is then below 2^(e+1), so p, the
    // increment and 2^(e+1) span fewer than 53 bits.
    const double room = powerOfTwo(e + 1) - static_cast<double>(p) - static_cast<double>(increment);
    if (room <= 0.0)
    {
      p = stepPhase(p, increment);
      --steps;
      continue;
    }
    // The increment in units of u (below 2^24 here), and the rounded step.
    const double ulp = powerOfTwo(e - 23);
    const double units = static_cast<double>(increment) * powerOfTwo(23 - e);
    const double whole = static_cast<double>(static_cast<std::int64_t>(units));
    const double fraction = units - whole;
    if (fraction == 0.5)
    {
      p = stepPhase(p, increment);
      --steps;
      continue;
    }
    const double step = (fraction < 0.5 ? whole : whole + 1.0) * ulp;
    // Less than half a u: the phase never moves again, and below 1 it never
    // wraps.
    if (step == 0.0) return p;
    // Steps j = 0, 1, ... stay in the binade while j * step < room; there are
    // at most room / u < 2^24 of them. Mostly all remaining steps fit.
    std::size_t taken = steps;
    if (static_cast<double>(steps - 1) * step >= room)
    {
      auto count = static_cast<std::int64_t>(room / step);
      while (count > 1 && static_cast<double>(count - 1) * step >= room) --count;
      while (static_cast<double>(count) * step < room) ++count;
      taken = static_cast<std::size_t>(count);
    }
    p = static_cast<float>(static_cast<double>(p) + static_cast<double>(taken) * step);
    steps -= taken;
  }
  return p;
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

float stepPhaseThroughVector(float phase, float increment, float& lastSamplePhase)
{
  lastSamplePhase = advancePhase(phase, increment, kFramesPerVector - 1);
  return stepPhase(lastSamplePhase, increment);
}

ParamLFOGenPlus::Position ParamLFOGenPlus::advance(float rate, float ratio, const AudioContext::ProcessTime& time,
                                                   bool sync, float sampleInterval)
{
  constexpr double kFrames = static_cast<double>(kFramesPerVector);
  float outputPhase = 0.0f;
  if (time.isRunning)
  {
    const double position = time.vectorStartPosition;
    const double perSample = time.quarterNotesPerSample;
    const double cycles = position * static_cast<double>(ratio);
    const float target = static_cast<float>(cycles - floorOf(cycles));
    const double previous = expectedPosition;
    expectedPosition = position + kFrames * perSample;
    float increment = static_cast<float>(perSample * static_cast<double>(ratio));

    if (syncedPhase <= -1.0f || std::fabs(position - previous) > 0.05)
    {
      syncedPhase = target;
    }
    else
    {
      const float d = syncedPhase - target;
      float correction = (roundHalfAway(d) - d) * sampleInterval * 4.0f;
      const float lo = -0.5f * increment;
      if (correction < lo) correction = lo;
      if (correction > increment) correction = increment;
      increment += correction;
    }
    syncedPhase = stepPhaseThroughVector(syncedPhase, increment, outputPhase);
    syncedCycle = roundToInt64((position + (kFrames - 1.0) * perSample) * static_cast<double>(ratio) -
                               static_cast<double>(outputPhase));
  }
  else
  {
    syncedPhase = -1.0f;
  }

  const float x = rate * sampleInterval * static_cast<float>(kFramesPerVector) + freePhase;
  const double whole = floorOf(static_cast<double>(x));
  freePhase = x - static_cast<float>(whole);
  // saturatedInt64 alone gives the same counts, but its three tests cost more
  // than this one in the common case of a small count.
  const std::int64_t cycles =
      std::fabs(whole) < kWholeNumbers ? static_cast<std::int64_t>(whole) : saturatedInt64(whole);
  // The count only numbers the noise's random values, which take it modulo
  // 2^64: a huge rate wraps it round instead of overflowing.
  freeCycle = static_cast<std::int64_t>(static_cast<std::uint64_t>(freeCycle) + static_cast<std::uint64_t>(cycles));

  return sync ? Position{outputPhase, syncedCycle} : Position{freePhase, freeCycle};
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

float ParamUtils::processModulation(const ParameterStore& params, const AudioContext::ProcessTime& time,
                                    float sampleInterval, int rampLength)
{
  useStore(params);
  return modulate(params, read(params), time, sampleInterval, rampLength);
}

float ParamUtils::processModulation(const ParameterStore& params, std::uint64_t storeWrites,
                                    const AudioContext::ProcessTime& time, float sampleInterval, int rampLength)
{
  useStore(params);
  if (!readsValid_ || storeWrites != readsStoreWrites_)
  {
    reads_ = read(params);
    readsStoreWrites_ = storeWrites;
    readsValid_ = true;
  }
  return modulate(params, reads_, time, sampleInterval, rampLength);
}

float ParamUtils::modulate(const ParameterStore& params, const Reads& reads, const AudioContext::ProcessTime& time,
                           float sampleInterval, int rampLength)
{
  const float amount = reads.amount;
  const ParamLFOGenPlus::Position at = lfo.advance(reads.rate, reads.ratio, time, reads.sync, sampleInterval);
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
  // a zero whose sign shows in the sum only when the ramp is -0: the shape
  // need not be read.
  const bool shapeShows =
      amount != 0.0f || !(at.phase >= 0.0f && at.phase <= 1.0f) || (rampValue == 0.0f && std::signbit(rampValue));
  const float lfoValue = shapeShows ? lfo.generator(at.phase, reads.shape, at.cycle) : 0.0f;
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
