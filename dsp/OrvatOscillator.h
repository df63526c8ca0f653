#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRandom.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "BLVactrol.h"
#include "OrvatModuleMembers.h"
#include "OrvatSquareShaper.h"

namespace orvat
{
// A ring of floats read and written at per-sample indexes: one voice's own
// buffer, or one buffer per lane.
template <typename T>
struct LaneRing;
// writeBlock stores 64 samples at start, start + 1, ... (each position & mask,
// the ring's size being mask + 1, a power of two), the same as 64 writes.
template <>
struct LaneRing<float>
{
  float* data;
  float read(std::int32_t i) const { return data[i]; }
  void write(std::int32_t i, float x) const { data[i] = x; }
  void writeBlock(std::int32_t start, std::int32_t mask, const float* x) const
  {
    const std::size_t first = std::min<std::size_t>(bl::kFramesPerVector, static_cast<std::size_t>(mask) + 1 - start);
    std::copy(x, x + first, data + start);
    std::copy(x + first, x + bl::kFramesPerVector, data);
  }
};
template <>
struct LaneRing<bl::Lanes>
{
  float* data[bl::LaneTraits<bl::Lanes>::kLanes]{};
  bl::Lanes read(const bl::LaneInts& i) const { return bl::gatherEach(data, i); }
  void write(const bl::LaneInts& i, const bl::Lanes& x) const { bl::scatterEach(data, i, x); }
  // Transposed straight into the rings, or through rows where a ring wraps.
  void writeBlock(const bl::LaneInts& start, const bl::LaneInts& mask, const bl::Lanes* x) const
  {
    constexpr int kLanes = bl::LaneTraits<bl::Lanes>::kLanes;
    float* to[kLanes];
    bool wraps = false;
    for (int v = 0; v < kLanes; ++v)
    {
      to[v] = data[v] + start.get(v);
      wraps |= start.get(v) + static_cast<std::int32_t>(bl::kFramesPerVector) > mask.get(v) + 1;
    }
    if (!wraps)
    {
      bl::BL_LANES_NAMESPACE::lanesToRows(x, to);
      return;
    }
    bl::ScratchRow<float> rows[kLanes];
    for (int v = 0; v < kLanes; ++v) to[v] = rows[v].data();
    bl::BL_LANES_NAMESPACE::lanesToRows(x, to);
    for (int v = 0; v < kLanes; ++v) LaneRing<float>{data[v]}.writeBlock(start.get(v), mask.get(v), rows[v].data());
  }
};

namespace oscillator
{
// Whether the processor has AVX2, for one voice's blocks.
extern const bool kOneVoiceAVX2;
}  // namespace oscillator

// The sound source of a voice: a modulator that frequency-modulates a carrier
// (both sine-like, linear FM through zero), a timbre control that folds the
// carrier through a sine and blends in a band-limited square of the fold
// through a resonant band filter, a waveshape control that crossfades towards a
// band-limited square or a pulse-like variant, and a noise source that can
// replace the modulator. The audio path runs at twice the sample rate and is
// decimated by two half-band downsamplers.
//
// Frequencies are normalized: cycles per sample at the block's sample rate sr.
// T is float for one voice (OrvatOscillator) or bl::Lanes for every voice at
// once; the lanes use the per-voice oscillators' delay rings.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
template <typename T>
class OrvatOscillatorT
{
 public:
  using Int = bl::IntOf<T>;
  static constexpr bool kOneVoice = std::is_same_v<T, float>;

  enum InputRow : std::size_t
  {
    kNoiseRow,      // 0..1: the modulator is crossfaded to noise by its square
    kRatioRow,      // modulator frequency = offset + ratio × carrier
    kOffsetRow,     // modulator frequency offset, cycles per sample
    kIndexRow,      // FM index, smoothed by a vactrol; limited to 0..11
    kTimbreRow,     // 0..1, smoothed by a vactrol
    kCarrierRow,    // carrier frequency, cycles per sample
    kLinearFMRow,   // added to the carrier frequency, cycles per sample
    kWaveshapeRow,  // sign: square (≤ 0) or pulse (> 0); magnitude: crossfade
    kInputRows
  };
  enum OutputRow : std::size_t
  {
    kAudioOut,      // the oscillator's sound
    kModulatorOut,  // the modulator after the noise crossfade
    kFrequencyOut,  // the carrier's instantaneous frequency, cycles per sample
    kOutputRows
  };

  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;

  static constexpr std::size_t kDelaySize = 32768;

  // One voice: allocates the delay ring and binds the shaper to the shared
  // square tables (building them on first use). Lanes: the rings are the
  // voices' own.
  OrvatOscillatorT()
  {
    if constexpr (kOneVoice) delayBuffer.assign(kDelaySize, 0.0f);
  }
  OrvatOscillatorT(const OrvatOscillatorT&) = delete;
  OrvatOscillatorT& operator=(const OrvatOscillatorT&) = delete;

  // Rate-dependent constants; both phases restart a quarter cycle before
  // their peaks. Keeps every other state. One voice only.
  void setSampleRate(float sr);

  // Phases, the filter, smoother, downsampler and DC blocker states and the
  // delay ring back to their start; the noise seed, the vactrols and the
  // ring's write position stay. One voice only.
  void clear();
  // The DC blocker settles on the DC to come, its corner gliding from 20 Hz
  // to its own 2 Hz over the next 200 ms: a cleared blocker knows nothing of
  // it, and a voice woken afresh would open its gate on a DC level that the
  // 2 Hz corner takes out only slowly. One voice only.
  void settleDCBlocker();

  // A block in which nobody hears the oscillator, so that it does not run:
  // its index and timbre vactrols follow their rows, and its phases and the
  // ring's write position move on, as a run would move them (the carrier's
  // and the modulator's steps sample by sample, with the same bits; the
  // modulator's FM of the carrier in closed form). `behind` samples (whole
  // blocks) before it went by without a rest, on the rows of the last rest,
  // which were constant. Blocks on those rows, these and the rests whose rows
  // were constant at the same bits, move on together once the rows change or
  // it restarts, so that the phases are the same whether every block rests
  // or some do not. It notes the rows' first samples. Answers whether the
  // vactrols stood still: each row was constant at a value on which its
  // vactrol had settled. One voice only.
  bool rest(const Inputs& in, std::uint64_t behind);

  // Heard again after `missed` samples (whole blocks) in which it did not
  // run, `behind` of them last without a rest: the phases move on by those,
  // the quarter-period ring is filled as the carrier of the last of them
  // would have filled it, then the last missed blocks run again on the rows
  // of the last rest, so that the downsamplers, the fold's band filter and
  // the DC blocker take up the signal where it is: one block; with the
  // timbre up kRestartBlocks; where the sound repeats with the carrier's
  // period, at least kSettleMinBlocks and a period and a sample more, up to
  // kSettleBlocks, on whose whole periods the blocker settles as running on
  // would have; elsewhere it keeps what it took out where it stopped. The vactrols and the noise generator stay
  // where they are. One voice only.
  void restart(std::uint64_t missed, std::uint64_t behind);
  static constexpr std::uint64_t kRestartBlocks = 8;
  static constexpr std::uint64_t kSettleBlocks = 16;
  static constexpr std::uint64_t kSettleMinBlocks = 4;

  // restart in three parts, so that the blocks it runs again may run for
  // several voices at once in the lanes, with the same bits: begin moves the
  // phases and the ring and says which blocks to run again (`blocks` of them
  // on `rows`, none when nothing was missed); the caller runs them on this
  // oscillator, one after the other, keeping each block's audio row in
  // `audio`; end takes up from them. One voice only.
  struct Restart
  {
    Inputs rows{bl::kUnfilled};
    std::uint64_t blocks{0};
    std::uint64_t missed{0};
    bool settles{false};
    float period{0.0f};
    bl::Vactrol index;
    bl::Vactrol timbre;
    std::uint32_t seed{0};
    bl::DCBlockerT<T> before;
    std::array<T, kSettleBlocks * bl::kFramesPerVector> audio;
  };
  void beginRestart(std::uint64_t missed, std::uint64_t behind, Restart& plan);
  void endRestart(const Restart& plan);

  // One block. One voice runs it with the processor's AVX2 where it has
  // it, with the bits of the baseline build.
  Outputs operator()(const Inputs& in)
  {
    if constexpr (kOneVoice)
    {
      if (oscillator::kOneVoiceAVX2) return runAVX2(in);
      return run(in, {});
    }
    else
      return run(in, bl::ConstantRows::of(in, kSteadyRows));
  }
  // Lanes: the same, with the rows that are constant (those of kSteadyRows
  // and the index and timbre rows are read).
  Outputs operator()(const Inputs& in, bl::ConstantRows constant) requires(!kOneVoice) { return run(in, constant); }
  // The baseline build of a block, which processors without AVX2 run.
  Outputs baseline(const Inputs& in) { return run(in, {}); }

  // The rows which, constant with an index vactrol that stands still, give
  // the lanes every sample's frequencies, index and mixes from sample 0's.
  static constexpr std::uint32_t kSteadyRows = 1u << kNoiseRow | 1u << kRatioRow | 1u << kOffsetRow |
                                               1u << kCarrierRow | 1u << kLinearFMRow | 1u << kWaveshapeRow;

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members()
  {
    return moduleMembers(carrierPhase, modulatorPhase, noiseSeed, freqSmoothA0, freqSmoothB1, freqSmoothState,
                         noiseFilter, noiseFilterCutoff, NotInLanes{shaper}, coreFilter, delayBuffer, delayMask,
                         delayWriteIndex, mainDownsampler, modDownsampler, indexVactrol, timbreVactrol, sampleRate,
                         fadeScale, dcBlocker, settlingPole, settlingLength, settlingVectors, NotInLanes{restRows},
                         NotInLanes{behindSteps}, NotInLanes{restIndex}, NotInLanes{restFM});
  }
  template <typename Other, typename F>
  void zip(OrvatOscillatorT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  // Phases, 2^32 units per cycle, wrapping.
  Int carrierPhase{0};
  Int modulatorPhase{0};
  std::conditional_t<kOneVoice, std::uint32_t, Int> noiseSeed{0};
  // One-pole smoother (100 Hz) of the noise filter's frequency.
  T freqSmoothA0{0.0f};
  T freqSmoothB1{0.0f};
  T freqSmoothState{0.0f};
  // Low-pass of the noise, tuned to the modulator frequency once per block.
  bl::SineSVFT<T> noiseFilter;
  // The cutoff the noise filter's coefficients are for; NaN before the first
  // block.
  T noiseFilterCutoff{std::numeric_limits<float>::quiet_NaN()};
  SquareShaper shaper;
  // Resonant band filter of the fold (k = 0.3, 200 Hz).
  bl::SineSVFT<T> coreFilter;
  // Ring of the quarter-period delay, in oversampled samples.
  std::conditional_t<kOneVoice, std::vector<float>, LaneRing<T>> delayBuffer;
  Int delayMask{static_cast<std::int32_t>(kDelaySize - 1)};
  Int delayWriteIndex{0};
  bl::Downsampler2x<T> mainDownsampler;
  bl::Downsampler2x<T> modDownsampler;
  bl::VactrolT<T> indexVactrol;
  bl::VactrolT<T> timbreVactrol;
  T sampleRate{44100.0f};
  // sr / 18000: both oscillators fade out linearly towards 18 kHz.
  T fadeScale{2.45f};
  // FM at whole-number ratios makes a component at 0 Hz; it leaves here, so
  // that the gate after the oscillator never switches a DC level.
  bl::DCBlockerT<T> dcBlocker;
  // While settling (settleDCBlocker), the blocker's pole glides from this
  // one (20 Hz) to its own over settlingLength vectors; settlingVectors are
  // those left.
  T settlingPole{0.0f};
  T settlingLength{1.0f};
  T settlingVectors{0.0f};
  // The first sample of each input row in the last block it rested, which
  // its restart runs on; and the span of rest over which the modulator's FM
  // of the carrier stood (its phase at the start, its step, the FM's scale,
  // oversampled samples), whose FM the carrier's phase takes as it ends:
  // the same spans, and so the same bits, whether a rest moves on block by
  // block or by many at once. One voice only; the lanes do not carry them.
  std::array<T, kInputRows> restRows{};
  // Oversampled samples on restRows by which the phases are yet to move on,
  // and the index of the last rest (its mean over the block).
  std::uint64_t behindSteps{0};
  float restIndex{0.0f};
  struct FMSpan
  {
    std::uint32_t from{0};
    std::uint32_t step{0};
    double scale{0.0};
    std::uint64_t steps{0};
  };
  FMSpan restFM;

 private:
  // constant: the lanes' constant rows; one voice is given none.
  BL_LANE_INLINE Outputs run(const Inputs& in, bl::ConstantRows constant);
  // run built for AVX2. One voice only.
  [[gnu::target("avx2"), gnu::flatten]] Outputs runAVX2(const Inputs& in);
  // The rows the index and timbre vactrols follow, limited; and sample i of
  // them.
  BL_LANE_INLINE static void vactrolRows(const Inputs& in, bl::SignalBlockArrayBase<T, 1>& index,
                                         bl::SignalBlockArrayBase<T, 1>& timbre)
  {
    for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) vactrolRowsAt(in, i, index, timbre);
  }
  BL_LANE_INLINE static void vactrolRowsAt(const Inputs& in, std::size_t i, bl::SignalBlockArrayBase<T, 1>& index,
                                           bl::SignalBlockArrayBase<T, 1>& timbre);
  // The rows of the last rest, each constant at its first sample.
  Inputs restRowsBlock() const;
  // The phases and the ring's write position `steps` oversampled samples on
  // the rows' first samples and at this index: the carrier's FM joins the
  // span. One voice only.
  void moveOn(const Inputs& in, std::uint64_t steps, float index);
  // The same, back, at the index of the last rest, the FM at once. One
  // voice only.
  void moveBack(const Inputs& in, std::uint64_t steps);
  // The FM of `steps` more oversampled samples on the rows' first samples
  // and at this index: it joins the span, or ends it and starts the next
  // where the FM differs.
  void fmSpan(const Inputs& in, std::uint64_t steps, float index);
  // The carrier's phase takes the FM of the span, in closed form.
  void endFMSpan();
  // The quarter-period ring as the carrier on the rows' first samples would
  // have written it over the last `steps` oversampled samples, as far as the
  // pulse reads back from the `last` of them. One voice only.
  void refillRing(const Inputs& in, std::uint64_t last, std::uint64_t steps);

  // One oversampled half block; the carrier frequency also sets the
  // quarter-period delay. The control rows are read through at.
  BL_LANE_INLINE void processCore(const T* carrierFreq, const T* timbre, const T* waveshape, const T* bandwidth,
                                  const T* depth, const T* modulatorFreq, const T* deviation, const T* noiseMix,
                                  const T* noise, T* modulatorOut, T* out);

  LaneRing<T> ring()
  {
    if constexpr (kOneVoice)
      return LaneRing<float>{delayBuffer.data()};
    else
      return delayBuffer;
  }

  // Each sample of a half block's control row twice: one voice's rows are
  // doubled beforehand, so that the loops vectorise along time; lanes read
  // the half block's sample i / 2, which costs nothing.
  static constexpr std::size_t kRepeat = kOneVoice ? 1 : 2;
  static const T& at(const T* row, std::size_t i) { return row[i / kRepeat]; }
};

using OrvatOscillator = OrvatOscillatorT<float>;
extern template class OrvatOscillatorT<float>;

namespace oscillator
{
// The limit of the rows without a natural bound (frequencies in cycles per
// sample, the ratio, the noise amount and the waveshape): far beyond anything
// a voice sends, small enough that every product of them stays finite.
constexpr float kRowLimit = 1000.0f;
// The FM index as the voice limits it; the oscillator itself uses up to 11.
constexpr float kMaxIndexRow = 20.0f;
constexpr float kMaxIndex = 11.0f;

// The carrier's frequency of one sample of its rows, and the modulator's.
template <typename T>
BL_LANE_INLINE T carrierOf(T carrierRow, T linearRow)
{
  return bl::clampOrZero(carrierRow, -kRowLimit, kRowLimit) + bl::clampOrZero(linearRow, -kRowLimit, kRowLimit);
}

template <typename T>
BL_LANE_INLINE T modulatorOf(T offsetRow, T ratioRow, T carrier)
{
  return bl::clampOrZero(offsetRow, -kRowLimit, kRowLimit) + bl::clampOrZero(ratioRow, -kRowLimit, kRowLimit) * carrier;
}

// 1.5 v − 0.5 v³ of the unit triangle v of a phase (2^32 units per cycle):
// 1 at phase 0, −1 at −2^31, 0 at ±2^30.
template <typename T>
BL_LANE_INLINE T triangleSine(bl::IntOf<T> phase)
{
  const T u = (bl::toFloat(phase) * 2.32830644e-10f + 0.5f) * 5.656854f - 1.4142135f - 1.4142135f;
  const T t = 1.4142135f - bl::absOf(u);
  return (1.0f - t * t * 0.16666667f) * t * 1.0606601f;
}

// The phase step of a normalized frequency f at the doubled rate:
// f · 0.5 · 2^32 rounded to the nearest integer (ties to even). A step outside
// the signed 32-bit range (and NaN) becomes −2^31, half a cycle. Scaling by
// 2^32 is exact in single precision, and the processor's conversion rounds to
// nearest even and gives −2^31 for anything out of range.
template <typename T>
BL_LANE_INLINE bl::IntOf<T> phaseIncrement(T f)
{
  return bl::roundToInt((f * 0.5f) * 4294967296.0f);
}

template <typename T>
BL_LANE_INLINE T clamp01(T x)
{
  return bl::clampOrLow(x, 0.0f, 1.0f);
}

// How many multiples of the modulator frequency an FM spectrum of index I
// spreads over, I + 0.5 sqrt(0.5 I); the fold counts as an index of 8 times
// its depth.
template <typename T>
BL_LANE_INLINE T sidebandSpread(T index)
{
  return index + 0.5f * bl::sqrtOf(0.5f * index);
}

// Depth of the fold for a bandwidth estimate (cycles per sample) and the
// timbre: deeper for low bandwidths.
template <typename T>
BL_LANE_INLINE T foldDepth(T bandwidth, T timbre)
{
  return bl::clampOrLow((1.0f / bandwidth - 1.0f) * 0.02f, 0.01f, 2.5f) * timbre + 0.15f;
}

// The phases of 64 samples: each advances by the step of its frequency, each
// frequency standing for repeat samples. One voice's steps are converted a
// lane value of consecutive samples at a time (L, the lanes of the build),
// each as on its own, and summed four at a time, which wrapping integer sums
// allow in any order; lanes convert each frequency once, in the sum's loop.
template <typename T, std::size_t repeat = 1, typename L = bl::Lanes>
inline void advancePhases(bl::IntOf<T>& phase, const T* freq, bl::IntOf<T>* phases)
{
  bl::IntOf<T> p = phase;
  if constexpr (std::is_same_v<T, float>)
  {
    static_assert(repeat == 1);
    alignas(32) std::int32_t steps[bl::kFramesPerVector];
    for (std::size_t i = 0; i < bl::kFramesPerVector; i += bl::LaneTraits<L>::kLanes)
    {
      const bl::IntOf<L> step = phaseIncrement(L::load(freq + i));
      std::memcpy(steps + i, step.p, sizeof step.p);
    }
    // Within each group of four, then the running total.
    for (std::size_t i = 0; i < bl::kFramesPerVector; i += 4)
    {
      __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i*>(steps + i));
      sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 4));
      sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
      sum = _mm_add_epi32(sum, _mm_set1_epi32(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(phases + i), sum);
      p = _mm_cvtsi128_si32(_mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3)));
    }
  }
  else
    for (std::size_t j = 0; j < bl::kFramesPerVector / repeat; ++j)
    {
      const bl::IntOf<T> step = phaseIncrement(freq[j]);
      for (std::size_t k = 0; k < repeat; ++k)
      {
        p = bl::wrappingAdd(p, step);
        phases[j * repeat + k] = p;
      }
    }
  phase = p;
}

// The noise generator's maps x -> a x + c of 1 to 64 steps, so that one
// voice's block of values comes from its first state, a lane value of
// consecutive values at a time.
struct NoiseSteps
{
  std::uint32_t a[bl::kFramesPerVector];
  std::uint32_t c[bl::kFramesPerVector];
};
constexpr NoiseSteps makeNoiseSteps()
{
  NoiseSteps steps{};
  for (std::size_t k = 0; k < bl::kFramesPerVector; ++k)
  {
    steps.c[k] = bl::lcgSkip(0u, k + 1);
    steps.a[k] = bl::lcgSkip(1u, k + 1) - steps.c[k];
  }
  return steps;
}
inline constexpr NoiseSteps kNoiseSteps = makeNoiseSteps();

// The generator's values of 64 steps from seed, which moves on by them.
template <typename L = bl::Lanes>
inline void whiteNoise(std::uint32_t& seed, float* out)
{
  constexpr std::size_t kWidth = bl::LaneTraits<L>::kLanes;
  const bl::IntOf<L> first(static_cast<std::int32_t>(seed));
  for (std::size_t i = 0; i < bl::kFramesPerVector; i += kWidth)
  {
    bl::IntOf<L> a, c;
    std::memcpy(a.p, kNoiseSteps.a + i, sizeof a.p);
    std::memcpy(c.p, kNoiseSteps.c + i, sizeof c.p);
    const bl::IntOf<L> state = bl::wrappingAdd(bl::wrappingMul(first, a), c);
    (bl::bitsToFloat(bl::shiftRightLogical(state, 9) | bl::IntOf<L>(0x3F800000)) * 2.0f - 3.0f).store(out + i);
  }
  seed = bl::lcgSkip(seed, bl::kFramesPerVector);
}

// Oversampled half h of a row: each of the samples 32h..32h+31 twice.
template <typename T>
inline void doubleHalf(const T* row, std::size_t half, T* out)
{
  const T* src = row + half * (bl::kFramesPerVector / 2);
  for (std::size_t j = 0; j < bl::kFramesPerVector / 2; ++j)
  {
    out[2 * j] = src[j];
    out[2 * j + 1] = src[j];
  }
}
}  // namespace oscillator

template <typename T>
void OrvatOscillatorT<T>::vactrolRowsAt(const Inputs& in, std::size_t i, bl::SignalBlockArrayBase<T, 1>& index,
                                        bl::SignalBlockArrayBase<T, 1>& timbre)
{
  index[i] = bl::clampOrZero(in.row(kIndexRow)[i], 0.0f, oscillator::kMaxIndexRow);
  timbre[i] = bl::clampOrZero(in.row(kTimbreRow)[i], 0.0f, 1.0f);
}

template <typename T>
typename OrvatOscillatorT<T>::Outputs OrvatOscillatorT<T>::run(const Inputs& in, bl::ConstantRows constant)
{
  using namespace oscillator;
  constexpr std::size_t kN = bl::kFramesPerVector;
  const T sr = sampleRate;
  const T* noiseRow = in.row(kNoiseRow);
  const T* ratioRow = in.row(kRatioRow);
  const T* offsetRow = in.row(kOffsetRow);
  const T* carrierRow = in.row(kCarrierRow);
  const T* linearRow = in.row(kLinearFMRow);
  const T* waveshapeRow = in.row(kWaveshapeRow);

  bl::SignalBlockArrayBase<T, 1> indexIn(bl::kUnfilled), timbreIn(bl::kUnfilled);
  // Lanes limit constant index and timbre rows once.
  const bool vactrolRowsConstant = constant.has(kIndexRow) && constant.has(kTimbreRow);
  if (vactrolRowsConstant)
  {
    vactrolRowsAt(in, 0, indexIn, timbreIn);
    bl::fillRow(indexIn.data(), indexIn[0]);
    bl::fillRow(timbreIn.data(), timbreIn[0]);
  }
  else
    vactrolRows(in, indexIn, timbreIn);
  bl::SignalBlockArrayBase<T, 1> index(bl::kUnfilled), timbre(bl::kUnfilled);
  const bool indexStill = bl::processVactrolBlock(indexVactrol, indexIn, index, vactrolRowsConstant);
  const bool timbreStill = bl::processVactrolBlock(timbreVactrol, timbreIn, timbre, vactrolRowsConstant);
  // Lanes whose rows below are constant, with a still index, form them once.
  bool steady = false;
  if constexpr (!kOneVoice)
  {
    steady = indexStill;
    for (std::size_t r = 0; r < kInputRows; ++r)
      if ((kSteadyRows >> r & 1u) != 0) steady = steady && constant.has(r);
  }

  const T minDeviationFreq = 0.001f / sr;
  const T maxDeviationFreq = 100000.0f / sr;
  const T minNoiseFreq = 40.0f / sr;
  const T maxNoiseFreq = 12000.0f / sr;
  const T indexFreqLimit = 10000.0f / sr;

  bl::ScratchRow<T> carrier, modFreq, deviation, bandwidth, noiseMix, waveshape, noiseFreq;
  const auto rowsAt = [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    const T c = carrierOf(carrierRow[i], linearRow[i]);
    const T fm = modulatorOf(offsetRow[i], ratioRow[i], c);
    const T fmA = bl::clampOrLow(fm, minDeviationFreq, maxDeviationFreq);
    noiseFreq[i] = bl::clampOrLow(fm, minNoiseFreq, maxNoiseFreq);
    // The index is reduced so that c + I · fmA stays at or below 10 kHz where
    // possible, and never exceeds 11.
    const T room = bl::clampOrLow((indexFreqLimit - c) / fmA, 0.0f, kMaxIndex);
    const T idx = bl::clampOrLow(index[i], T(0.0f), room);
    const T noise = bl::clampOrZero(noiseRow[i], 0.0f, kRowLimit);
    carrier[i] = c;
    modFreq[i] = fm;
    deviation[i] = fmA * idx;
    bandwidth[i] = sidebandSpread(idx) * bl::absOf(fm) + c;
    noiseMix[i] = noise * noise;
    waveshape[i] = bl::clampOrZero(waveshapeRow[i], -kRowLimit, kRowLimit);
  };
  // One voice's rows vectorise along time; where every row they are formed
  // from is constant (a held note that no cord moves), so are they, and
  // sample 0 stands for all. Lanes form sample 0 first, which the noise
  // filter's cutoff waits for, and the others in the noise loop, whose
  // recursions they hide; steady lanes take sample 0's throughout.
  bool constantRows = false;
  if constexpr (kOneVoice)
  {
    constantRows = bl::constantBits(noiseRow) && bl::constantBits(ratioRow) && bl::constantBits(offsetRow) &&
                   bl::constantBits(carrierRow) && bl::constantBits(linearRow) && bl::constantBits(waveshapeRow) &&
                   bl::constantBits(index.data()) && bl::constantBits(timbre.data());
    if (constantRows)
    {
      rowsAt(0);
      for (T* row : {carrier.data(), modFreq.data(), deviation.data(), bandwidth.data(), noiseMix.data(),
                     waveshape.data(), noiseFreq.data()})
        std::fill(row + 1, row + kN, row[0]);
    }
    else
      for (std::size_t i = 0; i < kN; ++i) rowsAt(i);
  }
  else
  {
    rowsAt(0);
    if (steady)
      for (bl::ScratchRow<T>* row : {&carrier, &modFreq, &deviation, &bandwidth, &noiseMix, &waveshape, &noiseFreq})
        bl::fillRow(row->data(), (*row)[0]);
  }

  // Noise: a low-pass at the smoothed modulator frequency, retuned once per
  // block from the smoothed value at sample 0. For one voice, a frequency of
  // one value at which the smoother has settled leaves it where it is for the
  // whole block, and the other 63 steps are skipped with the same result;
  // so too for steady lanes.
  T smoothed = freqSmoothA0 * noiseFreq[0] + freqSmoothB1 * freqSmoothState;
  const T noiseCutoff = smoothed;
  bool settled = false;
  if constexpr (kOneVoice)
    settled = bl::onePoleSettled(freqSmoothA0, freqSmoothB1, freqSmoothState, noiseFreq[0]) &&
              bl::equalValues(noiseFreq.data());
  else
    settled = steady && bl::onePoleSettled(freqSmoothA0, freqSmoothB1, freqSmoothState, noiseFreq[0]);
  // Coefficients only for a new cutoff: the same bits give the same ones.
  const bl::MaskOf<T> newCutoff = bl::floatBits(noiseCutoff) != bl::floatBits(noiseFilterCutoff);
  noiseFilterCutoff = noiseCutoff;
  if constexpr (kOneVoice)
  {
    if (newCutoff) noiseFilter.setCoeffs(1.0f, noiseCutoff);
  }
  else
  {
    for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
    {
      if (!newCutoff.get(v)) continue;
      float g0, g1, g2;
      bl::sineSVFCoefficients(1.0f, noiseCutoff.get(v), g0, g1, g2);
      noiseFilter.g0.set(v, g0);
      noiseFilter.g1.set(v, g1);
      noiseFilter.g2.set(v, g2);
    }
  }
  // The recursions run on local copies, which stay in registers; the rest of
  // the smoothing, which the cutoff does not wait for, in the same loop as the
  // low-pass.
  bl::ScratchRow<T> noise;
  bl::SineSVFT<T> noiseLowpass = noiseFilter;
  auto seed = noiseSeed;
  // One voice's generator values come at once, and only the low-pass runs
  // sample by sample.
  alignas(32) float white[kOneVoice ? kN : 1];
  if constexpr (kOneVoice) whiteNoise(seed, white);
  const auto noiseAt = [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    T low;
    if constexpr (kOneVoice)
      noiseLowpass.tick(white[i], low);
    else
      noiseLowpass.tick(bl::nextBipolar(seed), low);
    noise[i] = low;
  };
  noiseAt(0);
  if (settled)
    for (std::size_t i = 1; i < kN; ++i) noiseAt(i);
  else
    for (std::size_t i = 1; i < kN; ++i)
    {
      if constexpr (!kOneVoice)
        if (!steady) rowsAt(i);
      smoothed = freqSmoothA0 * noiseFreq[i] + freqSmoothB1 * smoothed;
      noiseAt(i);
    }
  freqSmoothState = smoothed;
  noiseFilter = noiseLowpass;
  noiseSeed = seed;

  // The fold's depth, once for both samples it stands for at the doubled rate.
  bl::ScratchRow<T> depth;
  if (constantRows || (steady && timbreStill))
    bl::fillRow(depth.data(), foldDepth(bandwidth[0], timbre[0]));
  else
    for (std::size_t i = 0; i < kN; ++i) depth[i] = foldDepth(bandwidth[i], timbre[i]);

  // The core runs twice, on oversampled rows made of each half block's
  // samples repeated twice.
  const T* const rows[] = {carrier.data(), timbre.data(),    waveshape.data(), bandwidth.data(), depth.data(),
                           modFreq.data(), deviation.data(), noiseMix.data(),  noise.data()};
  constexpr std::size_t kRows = std::size(rows);
  // Constant rows are their own doubled halves; the noise, the last, never is.
  const std::size_t constantUpTo = constantRows ? kRows - 1 : 0;
  bl::ScratchRow<T> audioHalves[2], modHalves[2];
  for (std::size_t h = 0; h < 2; ++h)
  {
    const T* half[kRows];
    bl::ScratchRow<T> doubled[kOneVoice ? kRows : 1];
    for (std::size_t r = 0; r < kRows; ++r)
    {
      if constexpr (kOneVoice)
      {
        if (r < constantUpTo)
        {
          half[r] = rows[r];
          continue;
        }
        doubleHalf(rows[r], h, doubled[r].data());
        half[r] = doubled[r].data();
      }
      else
        half[r] = rows[r] + h * (kN / 2);
    }
    processCore(half[0], half[1], half[2], half[3], half[4], half[5], half[6], half[7], half[8], modHalves[h].data(),
                audioHalves[h].data());
  }

  // The DC blocker's recursion runs in the downsamplers' loop.
  Outputs out(bl::kUnfilled);
  T* audioOut = out.row(kAudioOut);
  T* modOut = out.row(kModulatorOut);
  T* freqOut = out.row(kFrequencyOut);
  bl::DCBlockerT<T> blocker = dcBlocker;
  const auto downsample = [&](auto&& poleAt) BL_LANE_INLINE_LAMBDA {
    bl::Downsampler2x<T>::processPairEach(mainDownsampler, audioHalves[0].data(), audioHalves[1].data(), modDownsampler,
                                          modHalves[0].data(), modHalves[1].data(),
                                          [&](std::size_t i, const T& audio, const T& modulator) BL_LANE_INLINE_LAMBDA {
                                            blocker.pole = poleAt(i);
                                            audioOut[i] = blocker.tick(audio);
                                            modOut[i] = modulator;
                                            freqOut[i] = carrier[i] + deviation[i] * modulator;
                                          });
  };
  if (bl::anyOf(settlingVectors > 0.0f))
  {
    // While settling, the pole glides sample by sample from the settling one
    // to its own: a sudden change would leave a step in the DC taken out.
    const T span = (settlingPole - dcBlocker.pole) * (1.0f / settlingLength);
    const T left = settlingVectors;
    const T from = dcBlocker.pole + span * left;
    const T step = (span * bl::maxOf(left - 1.0f, T(0.0f)) - span * left) * (1.0f / kN);
    downsample([&](std::size_t i) BL_LANE_INLINE_LAMBDA { return from + step * static_cast<float>(i + 1); });
    settlingVectors = bl::maxOf(left - 1.0f, T(0.0f));
  }
  else
  {
    const T pole = dcBlocker.pole;
    downsample([&](std::size_t) BL_LANE_INLINE_LAMBDA { return pole; });
  }
  dcBlocker.lastIn = blocker.lastIn;
  dcBlocker.lastOut = blocker.lastOut;
  return out;
}

template <typename T>
void OrvatOscillatorT<T>::processCore(const T* carrierFreq, const T* timbre, const T* waveshape, const T* bandwidth,
                                      const T* depth, const T* modulatorFreq, const T* deviation, const T* noiseMix,
                                      const T* noise, T* modulatorOut, T* out)
{
  using namespace oscillator;
  constexpr std::size_t kN = bl::kFramesPerVector;
  // Modulator, faded out linearly towards 18 kHz, then crossfaded to noise.
  Int phases[kN];
  advancePhases<T, kRepeat>(modulatorPhase, modulatorFreq, phases);
  // The fade once for the samples a control sample stands for.
  T instantFreq[kN];
  for (std::size_t j = 0; j < kN / kRepeat; ++j)
  {
    const T fade = clamp01(1.0f - modulatorFreq[j] * fadeScale);
    for (std::size_t i = j * kRepeat; i < (j + 1) * kRepeat; ++i)
    {
      T m = triangleSine<T>(phases[i]) * fade;
      m = m + (noise[j] - m) * noiseMix[j];
      modulatorOut[i] = m;
      instantFreq[i] = carrierFreq[j] + m * deviation[j];
    }
  }

  // Carrier with linear FM through zero; a negative frequency is not faded.
  // The fold runs through a sine whose phase the carrier drives:
  // cos(2π ((s b + A2) + 0.25) − π), written in turns. The sine has a loop of
  // its own: with the carrier's chain in the same loop, too few samples
  // overlap to keep the processor busy.
  advancePhases<T>(carrierPhase, instantFreq, phases);
  T carrier[kN], folded[kN];
  for (std::size_t i = 0; i < kN; ++i)
  {
    const T c = triangleSine<T>(phases[i]) * clamp01(1.0f - instantFreq[i] * fadeScale);
    carrier[i] = c;
    const T a2 = at(timbre, i);
    const T s = c + a2 * ((3.0f - c * c) * (c * 0.5f) - c);
    folded[i] = ((s * at(depth, i) + a2) + 0.25f) - 0.5f;
  }

  // Band-limited square of the fold through the resonant band filter. The
  // shaper's table choice reads the controls at sample 0 only. Lanes run the
  // filter's recursion in the loop of the shaper's last lookups, which it
  // hides behind.
  bl::SineSVFT<T> bandFilter = coreFilter;
  const auto mix = [&](std::size_t i, const T& band) BL_LANE_INLINE_LAMBDA {
    const T u = folded[i];
    return u + at(timbre, i) * (band - u) + 0.3f * at(timbre, i) * carrier[i];
  };
  const T foldControl = sidebandSpread(8.0f * at(depth, 0)) * at(bandwidth, 0) * 0.5f;
  if constexpr (kOneVoice)
  {
    for (std::size_t i = 0; i < kN; ++i) folded[i] = bl::cosTurns(folded[i]);
    // The recursion alone in its loop; the mix vectorises after it.
    T band[kN];
    shaper.shapeAlongTime(folded, foldControl, band);
    for (std::size_t i = 0; i < kN; ++i)
    {
      T low;
      band[i] = bandFilter.tick(band[i], low);
    }
    for (std::size_t i = 0; i < kN; ++i) out[i] = mix(i, band[i]);
  }
  else
    // The sine in the loop of the shaper's first positions.
    shaper.shapeFrom([&](std::size_t i) BL_LANE_INLINE_LAMBDA { return folded[i] = bl::cosTurns(folded[i]); },
                     foldControl,
                     [&](std::size_t i, const T& squaredFold) BL_LANE_INLINE_LAMBDA {
                       T low;
                       out[i] = mix(i, bandFilter.tick(squaredFold, low));
                     });
  coreFilter = bandFilter;

  bl::MaskOf<T> anyShape = false;
  bl::MaskOf<T> anyPulse = false;
  if constexpr (kOneVoice)
  {
    // As counts, which vectorise.
    int shapes = 0, pulses = 0;
    for (std::size_t i = 0; i < kN; ++i)
    {
      shapes += waveshape[i] != 0.0f;
      pulses += waveshape[i] > 0.0f;
    }
    anyShape = shapes > 0;
    anyPulse = pulses > 0;
  }
  else
    // Each sample of the half block once.
    for (std::size_t i = 0; i < kN / kRepeat; ++i)
    {
      anyShape = anyShape | (waveshape[i] != 0.0f);
      anyPulse = anyPulse | (waveshape[i] > 0.0f);
    }

  // The quarter-period delay keeps hearing the carrier even while no waveshape
  // asks for it, so that the pulse variant starts from a full ring.
  Int w = delayWriteIndex;
  const LaneRing<T> ringView = ring();
  T delayed[kN];
  const bool readRing = bl::anyOf(anyPulse);
  if (readRing)
  {
    // 0.5 / |f| oversampled samples is a quarter of the carrier's period. A
    // delay within 64 samples of the ring's size reaches positions this block
    // writes after the read; where a pulse needs one, writes and reads take
    // turns sample by sample, otherwise the block is written first.
    const T longest = bl::toFloat(bl::wrappingSub(delayMask, 1));
    const T lapped = bl::toFloat(bl::wrappingSub(delayMask, static_cast<std::int32_t>(kN) - 1));
    T delay[kN];
    bl::MaskOf<T> late = false;
    for (std::size_t i = 0; i < kN; ++i)
    {
      delay[i] = bl::clampOrLow(0.5f / bl::absOf(at(carrierFreq, i)), T(1.0f), longest);
      late = late | ((at(waveshape, i) > 0.0f) & (delay[i] >= lapped));
    }
    const bool takeTurns = bl::anyOf(late);
    if (!takeTurns) ringView.writeBlock(w, delayMask, carrier);
    for (std::size_t i = 0; i < kN; ++i)
    {
      if (takeTurns) ringView.write(w, carrier[i]);
      const T d = delay[i];
      const Int n = bl::truncToInt(d);
      const T f = d - bl::toFloat(n);
      const Int back = bl::wrappingSub(w, n);
      const T y0 = ringView.read(back & delayMask);
      const T y1 = ringView.read(bl::wrappingSub(back, 1) & delayMask);
      delayed[i] = y0 + f * (y1 - y0);
      w = bl::wrappingAdd(w, 1) & delayMask;
    }
  }
  else
  {
    ringView.writeBlock(w, delayMask, carrier);
    w = bl::wrappingAdd(w, static_cast<std::int32_t>(kN)) & delayMask;
  }
  delayWriteIndex = w;

  // Without any waveshape the crossfade adds 0 times a finite difference.
  if (!bl::anyOf(anyShape)) return;

  T square[kN];
  shaper.shape(carrier, at(bandwidth, 0) * 0.5f, square);
  for (std::size_t i = 0; i < kN; ++i)
  {
    const T a3 = at(waveshape, i);
    const T p = readRing ? bl::select(a3 > 0.0f, (delayed[i] + 1.0f) * square[i] * 0.5f, square[i]) : square[i];
    out[i] = bl::select(anyShape, out[i] + (p - out[i]) * bl::absOf(a3), out[i]);
  }
}
}  // namespace orvat
