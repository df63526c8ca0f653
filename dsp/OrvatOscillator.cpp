#include "OrvatOscillator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "OrvatVoiceLanes.h"

namespace orvat
{
namespace
{
// A quarter cycle before the peak: both oscillators start at a rising zero.
constexpr std::int32_t kStartPhase = -(1 << 30);
// The DC blocker's corner: a 0 Hz component that arises falls by 80 dB
// within 0.75 s (a time constant of 80 ms), while 20 Hz loses 0.04 dB.
constexpr float kDCBlockerCornerHz = 2.0f;
// A settling blocker's corner at first, and how long it takes to glide down
// to its own: the DC it meets falls by 80 dB within about 100 ms.
constexpr float kSettlingCornerHz = 20.0f;
constexpr float kSettlingSeconds = 0.2f;

// The triangle-sine f(s) = 1.5 v - 0.5 v^3, v = 1 - 4 |s|, of a phase s in
// cycles (-0.5 to 0.5), its slope, and its integral from 0, which is 0 again
// at +-0.5: the shape's mean is 0, so the integral is periodic.
double triangleSineAt(double s)
{
  const double v = 1.0 - 4.0 * std::fabs(s);
  return 1.5 * v - 0.5 * v * v * v;
}

double triangleSineSlope(double s)
{
  const double v = 1.0 - 4.0 * std::fabs(s);
  return (1.5 - 1.5 * v * v) * (s < 0.0 ? 4.0 : -4.0);
}

double triangleSineIntegral(double s)
{
  const double v = 1.0 - 4.0 * std::fabs(s);
  const double f = 0.15625 - (0.75 * v * v - 0.125 * v * v * v * v) * 0.25;
  return s < 0.0 ? -f : f;
}

// A phase (2^32 a cycle) in cycles, -0.5 to 0.5.
double cyclesOf(std::uint32_t phase)
{
  return static_cast<double>(static_cast<std::int32_t>(phase)) * 0x1p-32;
}

// The sum of f(phase + i step) for i = 1..n: the integral over the steps and
// the Euler-Maclaurin terms of its two ends.
double triangleSineSum(std::uint32_t phase, std::uint32_t step, std::uint64_t n)
{
  const double a = cyclesOf(phase);
  const double b = cyclesOf(phase + step * static_cast<std::uint32_t>(n));
  const double delta = cyclesOf(step);
  if (delta == 0.0) return static_cast<double>(n) * triangleSineAt(a);
  return (triangleSineIntegral(b) - triangleSineIntegral(a)) / delta + 0.5 * (triangleSineAt(b) - triangleSineAt(a)) +
         delta / 12.0 * (triangleSineSlope(b) - triangleSineSlope(a));
}

// A whole number of phase units, wrapped to 32 bits.
std::uint32_t wrappedUnits(double units)
{
  constexpr double kCycle = 4294967296.0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(std::fmod(units, kCycle))));
}

// The FM's deviation (cycles per sample) as a block forms it from the
// carrier's and the modulator's frequency and the index vactrol's output:
// the index reduced so that the carrier stays at or below 10 kHz where it
// can.
float deviationOf(float carrier, float modulator, float index, float sampleRate)
{
  const float fmA = bl::clampOrLow(modulator, 0.001f / sampleRate, 100000.0f / sampleRate);
  const float room = bl::clampOrLow((10000.0f / sampleRate - carrier) / fmA, 0.0f, oscillator::kMaxIndex);
  return fmA * bl::clampOrLow(index, 0.0f, room);
}

// The carrier's FM by the modulator as the rows' first samples and the
// index vactrol give it: per sample the carrier's step grows by m times
// `scale` phase units, m the modulator's faded triangle-sine, whose noise
// part averages out; 0 without FM.
template <typename T>
double fmScale(const typename OrvatOscillatorT<T>::Inputs& in, float sampleRate, float fadeScale, float index)
{
  using namespace oscillator;
  using Osc = OrvatOscillatorT<T>;
  const float carrier = carrierOf(in.row(Osc::kCarrierRow)[0], in.row(Osc::kLinearFMRow)[0]);
  const float modulator = modulatorOf(in.row(Osc::kOffsetRow)[0], in.row(Osc::kRatioRow)[0], carrier);
  const float deviation = deviationOf(carrier, modulator, index, sampleRate);
  if (deviation == 0.0f) return 0.0;
  const double fade = clamp01(1.0f - modulator * fadeScale);
  const float noise = bl::clampOrZero(in.row(Osc::kNoiseRow)[0], 0.0f, kRowLimit);
  return 0.5 * 4294967296.0 * static_cast<double>(deviation) * fade * (1.0 - static_cast<double>(noise) * noise);
}
}  // namespace

namespace oscillator
{
const bool kOneVoiceAVX2 = VoiceLanes::processorHasAVX2();
}  // namespace oscillator

// Every callee the compiler sees is inlined into this body (flatten); those
// that stay calls run their baseline build, so no shared inline function is
// built for AVX2. AVX2 brings no FMA: each operation gives the baseline bits.
template <typename T>
auto OrvatOscillatorT<T>::runAVX2(const Inputs& in) -> Outputs
{
  return run(in, {});
}

template <typename T>
void OrvatOscillatorT<T>::setSampleRate(float sr)
{
  sr = bl::limitSampleRate(sr);
  sampleRate = sr;
  fadeScale = sr / 18000.0f;
  carrierPhase = kStartPhase;
  modulatorPhase = kStartPhase;
  // The core filter runs at the doubled rate, so its centre lies at 200 Hz.
  coreFilter.setCoeffs(0.3f, 100.0f / sr);
  freqSmoothB1 = std::exp(-bl::kTwoPi * 100.0f / sr);
  freqSmoothA0 = 1.0f - freqSmoothB1;
  dcBlocker.setCorner(kDCBlockerCornerHz, sr);
  bl::DCBlockerT<T> settling;
  settling.setCorner(kSettlingCornerHz, sr);
  settlingPole = settling.pole;
  settlingLength = std::max(1.0f, std::round(kSettlingSeconds * sr / static_cast<float>(bl::kFramesPerVector)));
  for (bl::Vactrol* v : {&indexVactrol, &timbreVactrol})
  {
    v->sampleInterval = 1.0f / sr;
    v->calcCoeffs();
  }
}

template <typename T>
void OrvatOscillatorT<T>::clear()
{
  carrierPhase = kStartPhase;
  modulatorPhase = kStartPhase;
  coreFilter.clear();
  freqSmoothState = 0.0f;
  noiseFilter.clear();
  std::fill(delayBuffer.begin(), delayBuffer.end(), 0.0f);
  mainDownsampler.clear();
  modDownsampler.clear();
  dcBlocker.clear();
  behindSteps = 0;
  restFM = {};
}

template <typename T>
void OrvatOscillatorT<T>::settleDCBlocker()
{
  settlingVectors = settlingLength;
}

template <typename T>
auto OrvatOscillatorT<T>::restRowsBlock() const -> Inputs
{
  Inputs rested(bl::kUnfilled);
  for (std::size_t r = 0; r < kInputRows; ++r)
    std::fill(rested.row(r), rested.row(r) + bl::kFramesPerVector, restRows[r]);
  return rested;
}

template <typename T>
bool OrvatOscillatorT<T>::rest(const Inputs& in, std::uint64_t behind)
{
  using namespace oscillator;
  constexpr std::size_t kN = bl::kFramesPerVector;
  behindSteps += 2 * behind;
  bool rowsAsAtRest = true;
  for (const std::size_t r : {kCarrierRow, kLinearFMRow, kOffsetRow, kRatioRow, kNoiseRow})
    rowsAsAtRest = rowsAsAtRest && bl::constantAt(in.row(r), std::bit_cast<std::uint32_t>(restRows[r]));

  bl::SignalBlockArrayBase<T, 1> indexIn(bl::kUnfilled), timbreIn(bl::kUnfilled);
  vactrolRows(in, indexIn, timbreIn);
  const float indexBefore = indexVactrol.state;
  const float timbreBefore = timbreVactrol.state;
  const bl::SignalBlockArrayBase<T, 1> index = indexVactrol(indexIn);
  const bl::SignalBlockArrayBase<T, 1> timbre = timbreVactrol(timbreIn);
  const bool indexStill = bl::constantBits(index.data()) && bl::constantBits(indexIn.data()) &&
                          bl::sameBits(indexVactrol.state, indexBefore);
  const bool still = indexStill && bl::constantBits(timbre.data()) && bl::constantBits(timbreIn.data()) &&
                     bl::sameBits(timbreVactrol.state, timbreBefore);
  // Blocks on the rows of the last rest and at its index wait to be moved on
  // together: those that did not rest, and this one if its rows were those.
  if (!(rowsAsAtRest && indexStill))
  {
    moveOn(restRowsBlock(), behindSteps, indexBefore);
    behindSteps = 0;
  }
  for (std::size_t r = 0; r < kInputRows; ++r) restRows[r] = in.row(r)[0];
  if (rowsAsAtRest && indexStill)
  {
    behindSteps += 2 * kN;
    restIndex = indexVactrol.state;
    return still;
  }

  // Sample by sample, as a run steps the phases: each sample's rows stand
  // for two oversampled ones, and the modulator's FM of the carrier follows
  // its phase and the index, its noise part left out.
  endFMSpan();
  restIndex = index[kN - 1];
  const T* carrierRow = in.row(kCarrierRow);
  const T* linearRow = in.row(kLinearFMRow);
  const T* offsetRow = in.row(kOffsetRow);
  const T* ratioRow = in.row(kRatioRow);
  const T* noiseRow = in.row(kNoiseRow);
  const float sr = sampleRate;
  auto carrierAt = static_cast<std::uint32_t>(carrierPhase);
  auto modulatorAt = static_cast<std::uint32_t>(modulatorPhase);
  for (std::size_t i = 0; i < kN; ++i)
  {
    const float c = carrierOf(carrierRow[i], linearRow[i]);
    const float fm = modulatorOf(offsetRow[i], ratioRow[i], c);
    const float deviation = deviationOf(c, fm, index[i], sr);
    const float noise = bl::clampOrZero(noiseRow[i], 0.0f, kRowLimit);
    const float noiseMix = noise * noise;
    const float fade = clamp01(1.0f - fm * fadeScale);
    const auto modulatorStep = static_cast<std::uint32_t>(phaseIncrement(fm));
    for (int k = 0; k < 2; ++k)
    {
      modulatorAt += modulatorStep;
      float m = triangleSine<float>(static_cast<std::int32_t>(modulatorAt)) * fade;
      m = m + (0.0f - m) * noiseMix;
      carrierAt += static_cast<std::uint32_t>(phaseIncrement(c + m * deviation));
    }
  }
  carrierPhase = static_cast<std::int32_t>(carrierAt);
  modulatorPhase = static_cast<std::int32_t>(modulatorAt);
  delayWriteIndex = static_cast<std::int32_t>((static_cast<std::uint32_t>(delayWriteIndex) + 2 * kN) &
                                              static_cast<std::uint32_t>(delayMask));
  return still;
}

template <typename T>
void OrvatOscillatorT<T>::fmSpan(const Inputs& in, std::uint64_t steps, float index)
{
  using namespace oscillator;
  const float carrier = carrierOf(in.row(kCarrierRow)[0], in.row(kLinearFMRow)[0]);
  const auto step =
      static_cast<std::uint32_t>(phaseIncrement(modulatorOf(in.row(kOffsetRow)[0], in.row(kRatioRow)[0], carrier)));
  const double scale = fmScale<T>(in, sampleRate, fadeScale, index);
  if (restFM.steps == 0 || step != restFM.step ||
      std::bit_cast<std::uint64_t>(scale) != std::bit_cast<std::uint64_t>(restFM.scale))
  {
    endFMSpan();
    restFM = {static_cast<std::uint32_t>(modulatorPhase), step, scale, 0};
  }
  restFM.steps += steps;
}

template <typename T>
void OrvatOscillatorT<T>::endFMSpan()
{
  if (restFM.steps > 0 && restFM.scale != 0.0)
    carrierPhase =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(carrierPhase) +
                                  wrappedUnits(restFM.scale * triangleSineSum(restFM.from, restFM.step, restFM.steps)));
  restFM.steps = 0;
}

template <typename T>
void OrvatOscillatorT<T>::moveOn(const Inputs& in, std::uint64_t steps, float index)
{
  using namespace oscillator;
  if (steps == 0) return;
  fmSpan(in, steps, index);
  const float carrier = carrierOf(in.row(kCarrierRow)[0], in.row(kLinearFMRow)[0]);
  const float modulator = modulatorOf(in.row(kOffsetRow)[0], in.row(kRatioRow)[0], carrier);
  const auto count = static_cast<std::uint32_t>(steps);
  carrierPhase = static_cast<std::int32_t>(static_cast<std::uint32_t>(carrierPhase) +
                                           static_cast<std::uint32_t>(phaseIncrement(carrier)) * count);
  modulatorPhase = static_cast<std::int32_t>(static_cast<std::uint32_t>(modulatorPhase) +
                                             static_cast<std::uint32_t>(phaseIncrement(modulator)) * count);
  delayWriteIndex = static_cast<std::int32_t>((static_cast<std::uint32_t>(delayWriteIndex) + count) &
                                              static_cast<std::uint32_t>(delayMask));
}

template <typename T>
void OrvatOscillatorT<T>::moveBack(const Inputs& in, std::uint64_t steps)
{
  using namespace oscillator;
  const float carrier = carrierOf(in.row(kCarrierRow)[0], in.row(kLinearFMRow)[0]);
  const float modulator = modulatorOf(in.row(kOffsetRow)[0], in.row(kRatioRow)[0], carrier);
  const auto carrierStep = static_cast<std::uint32_t>(phaseIncrement(carrier));
  const auto modulatorStep = static_cast<std::uint32_t>(phaseIncrement(modulator));
  const auto count = static_cast<std::uint32_t>(steps);
  // The modulator's phase goes back first: the FM is that of the steps from
  // there.
  const std::uint32_t modulatorFrom = static_cast<std::uint32_t>(modulatorPhase) - modulatorStep * count;
  std::uint32_t move = carrierStep * count;
  if (const double scale = fmScale<T>(in, sampleRate, fadeScale, restIndex); scale != 0.0)
    move += wrappedUnits(scale * triangleSineSum(modulatorFrom, modulatorStep, steps));
  carrierPhase = static_cast<std::int32_t>(static_cast<std::uint32_t>(carrierPhase) - move);
  modulatorPhase = static_cast<std::int32_t>(modulatorFrom);
  delayWriteIndex = static_cast<std::int32_t>((static_cast<std::uint32_t>(delayWriteIndex) - count) &
                                              static_cast<std::uint32_t>(delayMask));
}

template <typename T>
void OrvatOscillatorT<T>::refillRing(const Inputs& in, std::uint64_t last, std::uint64_t steps)
{
  using namespace oscillator;
  // The pulse reads a quarter period back, 0.5 / f samples.
  const float carrier = carrierOf(in.row(kCarrierRow)[0], in.row(kLinearFMRow)[0]);
  const auto mask = static_cast<std::uint32_t>(delayMask);
  const float reach = std::min(0.5f / std::fabs(carrier) + 2.0f, static_cast<float>(mask));
  const auto span = std::min({static_cast<std::uint64_t>(reach) + last, static_cast<std::uint64_t>(mask), steps});
  const auto carrierStep = static_cast<std::uint32_t>(phaseIncrement(carrier));
  const auto written = static_cast<std::uint32_t>(delayWriteIndex);
  const auto end = static_cast<std::uint32_t>(carrierPhase);
  const float fade = clamp01(1.0f - carrier * fadeScale);
  for (std::uint64_t j = 1; j <= span; ++j)
  {
    const std::uint32_t phase = end - carrierStep * static_cast<std::uint32_t>(j - 1);
    delayBuffer[(written - static_cast<std::uint32_t>(j)) & mask] =
        triangleSine<float>(static_cast<std::int32_t>(phase)) * fade;
  }
}

template <typename T>
void OrvatOscillatorT<T>::restart(std::uint64_t missed, std::uint64_t behind)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  Restart plan;
  beginRestart(missed, behind, plan);
  if (plan.blocks == 0) return;
  for (std::uint64_t b = 0; b < plan.blocks; ++b)
  {
    const Outputs out = (*this)(plan.rows);
    std::copy_n(out.row(kAudioOut), kN, plan.audio.data() + b * kN);
  }
  endRestart(plan);
}

template <typename T>
void OrvatOscillatorT<T>::beginRestart(std::uint64_t missed, std::uint64_t behind, Restart& plan)
{
  using namespace oscillator;
  constexpr std::size_t kN = bl::kFramesPerVector;
  const std::uint64_t blocks = missed / kN;
  plan.blocks = 0;
  if (blocks == 0) return;
  Inputs& rested = plan.rows;
  rested = restRowsBlock();
  moveOn(rested, behindSteps + 2 * behind, restIndex);
  behindSteps = 0;
  endFMSpan();
  // The last blocks run again: one; with the timbre up, whose band filter
  // rings for some 30 ms, kRestartBlocks; and where the sound repeats with
  // the carrier's period (the modulator at a whole multiple of it, or no
  // FM) and the timbre is down, at least kSettleMinBlocks and a period and a
  // sample more, up to kSettleBlocks, for the DC blocker to settle on the
  // whole periods that come nearest a whole number of samples. They read
  // the ring from a quarter period before them.
  const float carrier = carrierOf(rested.row(kCarrierRow)[0], rested.row(kLinearFMRow)[0]);
  const float modulator = modulatorOf(rested.row(kOffsetRow)[0], rested.row(kRatioRow)[0], carrier);
  const double multiple = static_cast<double>(modulator) / carrier;
  const bool repeats =
      fmScale<T>(rested, sampleRate, fadeScale, restIndex) == 0.0 || std::fabs(multiple - std::round(multiple)) < 1e-4;
  const float period = carrier > 0.0f ? 1.0f / carrier : 0.0f;
  const bool settles = period >= 2.0f && period + 1.0f <= static_cast<float>(kSettleBlocks * kN) && repeats &&
                       !(rested.row(kTimbreRow)[0] > 0.0f);
  std::uint64_t warm = rested.row(kTimbreRow)[0] > 0.0f ? kRestartBlocks : 1;
  if (settles) warm = std::max({warm, kSettleMinBlocks, static_cast<std::uint64_t>(period + 1.0f) / kN + 1});
  warm = std::min(warm, blocks);
  if (rested.row(kWaveshapeRow)[0] > 0.0f) refillRing(rested, 2 * warm * kN, 2 * missed);
  moveBack(rested, 2 * warm * kN);
  plan.blocks = warm;
  plan.missed = blocks;
  plan.settles = settles;
  plan.period = period;
  plan.index = indexVactrol;
  plan.timbre = timbreVactrol;
  plan.seed = noiseSeed;
  plan.before = dcBlocker;
  // Settling on a whole period, the blocker's corner stays its own.
  if (settles && warm < blocks) settlingVectors = 0.0f;
  static_assert(kRestartBlocks <= kSettleBlocks);
}

template <typename T>
void OrvatOscillatorT<T>::endRestart(const Restart& plan)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  indexVactrol = plan.index;
  timbreVactrol = plan.timbre;
  noiseSeed = plan.seed;
  if (plan.blocks == plan.missed) return;
  // Running on, the blocker would take out from each sample the low-pass
  // (its corner's) of the samples before; of a periodic input, that is a
  // sum over whole periods: (1 - p) / (1 - p^P) sum_k p^(k-1) x[n - k]. Its
  // input comes back from its output, from its state before the run.
  const bl::DCBlockerT<T>& before = plan.before;
  if (!plan.settles)
  {
    // Else it keeps the level it took out where it stopped, from its last
    // input on, rather than pass the jump to where it takes up.
    dcBlocker.lastOut = dcBlocker.lastIn - (before.lastIn - before.lastOut);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(plan.blocks) * kN;
  std::array<T, kSettleBlocks * kN> input;
  double x = before.lastIn, last = before.lastOut;
  const double pole = dcBlocker.pole;
  for (std::size_t i = 0; i < n; ++i)
  {
    const double y = plan.audio[i];
    x = y + x - pole * last;
    last = y;
    input[i] = static_cast<T>(x);
  }
  // Whole periods that come nearest a whole number of samples.
  const float period = plan.period;
  std::size_t samples = 0;
  double nearest = 1.0;
  for (double k = 1.0; k * period + 1.0 <= static_cast<double>(n); k += 1.0)
  {
    const double span = k * static_cast<double>(period);
    const double off = std::fabs(span - std::round(span)) / span;
    if (off >= nearest) continue;
    nearest = off;
    samples = static_cast<std::size_t>(std::round(span));
  }
  double sum = 0.0, weight = 1.0;
  for (std::size_t k = 1; k <= samples; ++k, weight *= pole) sum += weight * input[n - k];
  const double lowpass = (1.0 - pole) / (1.0 - weight) * sum;
  dcBlocker.lastOut = static_cast<T>(static_cast<double>(dcBlocker.lastIn) - lowpass);
}

template class OrvatOscillatorT<float>;
}  // namespace orvat
