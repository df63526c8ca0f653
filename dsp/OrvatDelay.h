#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "BLDSPFilters.h"
#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRandom.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "OrvatModuleMembers.h"
#include "OrvatOscillator.h"

namespace orvat
{
// The waveguide/delay of one voice: a feedback delay one period of a given
// frequency long, so that with high feedback it rings at that pitch like a
// plucked string and with long periods it echoes. In the loop: a fractional
// allpass read, a peaking filter, a folding saturator, a lowpass and a
// highpass; a dither noise at -100 dB is written with the signal. T is float
// for one voice (OrvatDelay) or bl::Lanes for every voice at once; the lanes
// use the per-voice delays' rings. The owner reads the meters after each
// block.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
template <typename T>
class OrvatDelayT
{
 public:
  using Int = bl::IntOf<T>;
  static constexpr bool kOneVoice = std::is_same_v<T, float>;
  using BiquadCoeffs = bl::BiquadCoeffs<T>;
  using BiquadState = bl::BiquadState<T>;

  enum InputRow : std::size_t
  {
    kAudioRow = 0,
    kFrequencyRow = 1,      // Hz; the delay is one period
    kFeedbackRow = 2,       // factor, used up to 1
    kDriveRow = 3,          // saturator drive, 0..1
    kPeakFrequencyRow = 4,  // Hz
    kPeakAmountRow = 5,     // boost above 0, cut below; also sharpens the peak
    kInputGainRow = 6,      // factor, 0..1
    kFrequencyModRow = 7,   // octaves, smoothed, applied to kFrequencyRow
    kPeakModRow = 8,        // octaves, applied to kPeakFrequencyRow
    kInputRows = 9
  };
  enum OutputRow : std::size_t
  {
    kAudioOut,
    kOutputRows
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;

  OrvatDelayT() = default;
  OrvatDelayT(const OrvatDelayT&) = delete;
  OrvatDelayT& operator=(const OrvatDelayT&) = delete;
  OrvatDelayT(OrvatDelayT&&) = default;
  OrvatDelayT& operator=(OrvatDelayT&&) = default;

  // Sizes the ring to the smallest power of two of at least two seconds,
  // computes the fixed coefficients and clears. Rates outside
  // bl::kMinSampleRate..bl::kMaxSampleRate are clamped into that range. One
  // voice only.
  void setSampleRate(float sr);

  // The loop lowpass: Q 0.33 at 0.15 times the rate (halved until at most
  // 73.3 kHz), with a gain of 0.72464.
  static bl::BiquadCoeffs<float> makeLoopLopassCoeffs(float sr);

  // Zeroes the filter and smoother states and the meters and leaves what the
  // ring holds but zeros stale (it reads as zeros from here on); keeps the
  // coefficients and the dither generator. Touches none of the ring, so that
  // clearing costs the same after any run. One voice only.
  void clear();

  // A block in which the delay does not run (its voice sleeps): the
  // smoothers of its length follow their rows as a block would move them.
  // Answers whether they stood still. One voice only.
  bool followLength(const Inputs& in);

  // Where `samples` more samples (whole blocks) would have moved the write
  // position and the dither generator; the ring and the loop's states stay
  // as they are. A delay that stood still while its voice slept takes up its
  // dither where running on would have. One voice only.
  void skip(std::uint64_t samples);

  // Whether setSampleRate has given the delay its ring; until then a block is
  // silence and changes nothing.
  bool ready() const { return !buffer.empty() && buffer.size() == static_cast<std::size_t>(mask) + 1; }

  // One block; returns half the loop output.
  Outputs operator()(const Inputs& in) { return operator()(in, bl::ConstantRows::of(in, kControlRows)); }
  // The same, with the rows but the audio that are constant.
  Outputs operator()(const Inputs& in, bl::ConstantRows constant);

  // The rows whose constancy the parts use: every row but the audio.
  static constexpr std::uint32_t kControlRows = ((1u << kInputRows) - 1) & ~(1u << kAudioRow);

  // A block taken apart, so that the voice lanes can run the loop sample by
  // sample together with other modules: the lengths and controls of every
  // sample, then step for samples 0 to 63 in turn on a copy of the loop's
  // states (a local of the loop, so that it stays in registers: the ring
  // writes could alias members), then finish. The parts give the bits of the
  // call operator. The delay must be ready().
  class Pass
  {
   public:
    struct States
    {
      Int w;
      std::conditional_t<kOneVoice, std::uint32_t, Int> seed;
      T apIn, apOut;
      // Read where they are, so that they take no registers.
      const BiquadCoeffs* peak;
      BiquadState peakS, lowS, highS;
      T y, peakIn, peakOut;
    };
    // Reads every row but the audio; moves the smoothers of the length.
    // constant: the rows that are constant.
    Pass(OrvatDelayT& delay, const Inputs& in, bl::ConstantRows constant);
    States states(const OrvatDelayT& delay) const;
    BL_LANE_INLINE T step(std::size_t i, T audio, States& s) const;
    BL_LANE_INLINE void finish(OrvatDelayT& delay, const States& s) const;

    // Whether every sample reads the ring where no earlier sample of the
    // block writes (in every lane the delay is longer than the samples
    // before it). Then the block may run in two halves with the bits of
    // step: the reads and the loop from them to the output for every sample
    // (readAhead), then the input into the ring for every sample (take) and
    // the writes (writeRing). The halves keep apart what step interleaves;
    // the voice lanes read and write a lane's ring as a row.
    bool readsAhead() const { return readsAhead_; }
    // The output of every sample, and the sample fed back into the input of
    // each (the loop's last output before it).
    BL_LANE_INLINE void readAhead(States& s, T* out, T* fedBack) const;
    // What sample i writes into the ring.
    BL_LANE_INLINE T take(std::size_t i, T audio, T fedBack, States& s) const
    {
      return loopInput(i, audio, fedBack, s);
    }
    // take for every sample of a block, one voice only: its dither values
    // come a lane value of consecutive samples at a time, and the input's
    // peak, a largest magnitude of finite values, comes out the same in any
    // order.
    BL_LANE_INLINE void takeBlock(const float* audio, const float* fedBack, States& s, float* written) const;
    BL_LANE_INLINE void writeRing(States& s, const T* written) const;

   private:
    // The input of sample i with the dither, as the ring takes it.
    BL_LANE_INLINE T loopInput(std::size_t i, T audio, T fedBack, States& s) const;
    // From sample i read from the ring to the output.
    BL_LANE_INLINE T loopOutput(std::size_t i, T x, States& s) const;
    // 64 samples of a ring of mask + 1 from start on, wrapping at its end.
    static void readRun(const float* ring, std::int32_t start, std::int32_t mask, float* out)
    {
      const std::size_t first = std::min<std::size_t>(
          bl::kFramesPerVector, static_cast<std::size_t>(mask) + 1 - static_cast<std::size_t>(start));
      std::copy(ring + start, ring + start + first, out);
      std::copy(ring, ring + (bl::kFramesPerVector - first), out + first);
    }

    Int readBack[bl::kFramesPerVector];
    bool lengthConstant_;
    bool readsAhead_;
    bl::ScratchRow<T> eta, feedbackGain, driveGain;
    const T* inputGain;
    LaneRing<T> ringView;
    Int ringMask;
    // The peaking filter's coefficients depend on its controls alone: they
    // are worked out for the whole block first, and the loop takes each new
    // set at its sample.
    BiquadCoeffs peakBefore;
    bool peakChanges[bl::kFramesPerVector];
    // Set where peakChanges says, and read only there: left unset, so that a
    // pass does not zero 64 sets it does not read.
    union PeakSet
    {
      PeakSet() {}
      BiquadCoeffs coeffs;
    };
    PeakSet peakFrom[bl::kFramesPerVector];
    std::array<T, 3> peakInputs;
    BiquadCoeffs low, high;
  };

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members()
  {
    return moduleMembers(buffer, mask, writeIndex, ringStart, ringWritten, staleStart, staleLength, ditherSeed,
                         allpassIn, allpassOut, freqSmoothA0, freqSmoothB1, freqSmoothState, peakCoeffs, peakInputs,
                         peakState, sampleCounter, loopLopassCoeffs, loopLopassState, loopHighpassCoeffs,
                         loopHighpassState, modSmoothA0, modSmoothB1, modSmoothState, feedbackSample, bufferSizeFloat,
                         outputPeak, inputPeak, sampleRate);
  }
  template <typename Other, typename F>
  void zip(OrvatDelayT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  std::conditional_t<kOneVoice, std::vector<float>, LaneRing<T>> buffer;
  Int mask{0};
  Int writeIndex{0};
  // Where writing started while the ring held only zeros, and the samples
  // from there written (or skipped over) since, up to the ring's size:
  // outside them the ring holds zeros. A clear that leaves stale slots
  // counts the whole ring as written.
  Int ringStart{0};
  Int ringWritten{0};
  // The stale slots: staleLength of them from staleStart on (wrapping),
  // which hold what was there at the last clear and read as zeros. A block
  // zeroes those it reads before it reads them, takes those it writes out
  // of the span, and zeroes delay::kStaleSlotsZeroedPerBlock more from the
  // span's far end, so that after a clear the span is gone within a few
  // hundred blocks the delay runs. A sleep's skip leaves it as it is.
  Int staleStart{0};
  Int staleLength{0};
  std::conditional_t<kOneVoice, std::uint32_t, Int> ditherSeed{0};
  T allpassIn{0.0f};
  T allpassOut{0.0f};
  T freqSmoothA0{0.0f};
  T freqSmoothB1{0.0f};
  T freqSmoothState{0.0f};  // Hz
  BiquadCoeffs peakCoeffs;
  // The peak frequency, its modulation and the amount that peakCoeffs were
  // worked out from; NaN until the first block.
  std::array<T, 3> peakInputs{T(std::numeric_limits<float>::quiet_NaN()), T(std::numeric_limits<float>::quiet_NaN()),
                              T(std::numeric_limits<float>::quiet_NaN())};
  BiquadState peakState;
  // Samples since the last reset, a multiple of 64; paces the peaking-filter
  // updates. Wraps before it can overflow.
  Int sampleCounter{0};
  BiquadCoeffs loopLopassCoeffs;
  BiquadState loopLopassState;
  BiquadCoeffs loopHighpassCoeffs;
  BiquadState loopHighpassState;
  T modSmoothA0{0.0f};
  T modSmoothB1{0.0f};
  T modSmoothState{0.0f};  // octaves
  T feedbackSample{0.0f};
  T bufferSizeFloat{0.0f};  // ring size, the longest delay in samples
  T outputPeak{0.0f};       // peak of the output, decaying by 0.9995 per block
  T inputPeak{0.0f};        // peak written into the ring in the last block
  T sampleRate{44100.0f};

 private:
  // One sample of the length's smoothers: the modulation (octaves) and the
  // frequency it moves; answers the smoothed frequency.
  BL_LANE_INLINE T smoothLength(T frequencyMod, T frequency, T& modState, T& freqState) const;

  LaneRing<T> ring()
  {
    if constexpr (kOneVoice)
      return LaneRing<float>{buffer.data()};
    else
      return buffer;
  }
};

using OrvatDelay = OrvatDelayT<float>;
extern template class OrvatDelayT<float>;

// A ring's stale slots (OrvatDelayT::staleStart, staleLength) before a block
// that writes the 64 slots from w on and reads slot (w + i - back[i]) & mask
// at sample i: zeroes each stale slot it reads, takes the written ones out of
// the span (where they split it, the smaller part is zeroed), and zeroes
// delay::kStaleSlotsZeroedPerBlock more from its far end. One lane's ring.
void settleStaleSlots(float* ring, std::int32_t mask, std::int32_t w, const std::int32_t* back, std::int32_t& start,
                      std::int32_t& length);

// The peaking filter's coefficients from one sample of the peak frequency
// (Hz), its modulation (octaves) and the peak amount, each limited first. Out
// of line, so that lane code calls it per lane.
bl::BiquadCoeffs<float> delayPeakCoeffs(float peakFrequency, float peakMod, float peakAmount, float sr);

namespace delay
{
// Dither written with the signal, -100 dB: it keeps the loop filters out of
// denormal range and gives a silent string something to ring on.
constexpr float kNoiseScale = 0.00001f;
constexpr float kShortestDelay = 2.5f;  // samples
// Beyond these the controls have no further audible effect; the limits keep
// every product finite.
constexpr float kMaxOctaves = 16.0f;
constexpr float kMaxDrive = 100.0f;
// Peak coefficients are recomputed every 16 samples. The sample counter wraps
// at 2^30, a multiple of 16, instead of overflowing after 12 hours at 48 kHz.
constexpr std::int32_t kPeakUpdateInterval = 16;
constexpr std::int32_t kCounterWrap = 1 << 30;
// 4 KB a block: a cleared ring of 2^17 slots is settled within 121 blocks
// (0.16 s at 48 kHz) of running, at a small share of a block's cost.
constexpr std::int32_t kStaleSlotsZeroedPerBlock = 1024;

// The peaking filter's boost and cut for a peak amount: its centre gain is
// boost / cut (about 2.2 at 6, 0.48 at -6).
struct PeakFactors
{
  float boost;
  float cut;
};
inline PeakFactors peakFactors(float amount)
{
  return {1.0f + 0.062f * amount + 0.002f * amount * amount, 1.0f - 0.066f * amount + 0.0016f * amount * amount};
}

// The most the peaking filter lifts any frequency at this amount, at least
// 1 (its gain far from the peak).
inline float peakGainBound(float amount)
{
  const PeakFactors f = peakFactors(amount);
  return std::max(f.boost / f.cut, 1.0f);
}

// A bound on the gain of one round of the loop (the feedback, used up to 1,
// the saturator's slope at the drive, the peaking filter's lift), from the
// rows' feedback, drive and peak amount.
inline float loopGainBound(float feedback, float drive, float peakAmount)
{
  const float fed = feedback > 1.0f ? 1.0f : std::fabs(feedback);
  const float slope = 2.0f * std::fabs(drive + 0.75f);
  return 0.75f * fed * slope * peakGainBound(peakAmount);
}

// A loop whose bound is below this loses at least that share of what it
// holds every round, down to what its dither keeps going round in it: it
// cannot ring on its own. From here on it may.
constexpr float kSustainingLoopBound = 1.0f;

// A folding saturator: about linear with slope 3.9 near 0, peaking at 1.085
// near p = 0.43 and -1.009 near p = -0.41, folding back through 0 near 0.89
// and -0.84, and exactly 0 from |p| = sqrt(2) on. The 0.05 s^2 term makes it
// asymmetric.
template <typename T>
BL_LANE_INLINE T saturate(T p)
{
  constexpr float kLimit = 2.8284271f;  // 2 sqrt(2)
  // std::clamp: below the low end the low end, above the high end the high end.
  const T s = bl::minOf(T(kLimit), bl::maxOf(T(-kLimit), 2.0f * p));
  const T s2 = s * s;
  return 1.3061224f * (1.0f - 0.25f * s2 + s2 * s2 * (1.0f / 64.0f)) * (0.05f * s2 + (3.0f - s2) * p);
}
}  // namespace delay

template <typename T>
BL_LANE_INLINE T OrvatDelayT<T>::smoothLength(T frequencyMod, T frequency, T& modState, T& freqState) const
{
  const T mod = bl::limitFinite(frequencyMod, -delay::kMaxOctaves, delay::kMaxOctaves, 0.0f);
  modState = modSmoothA0 * mod + modSmoothB1 * modState;
  const T f = bl::exp2Approx(modState) * bl::limitFinite(frequency, T(0.0f), sampleRate, T(0.0f));
  freqState = freqSmoothA0 * f + freqSmoothB1 * freqState;
  return freqState;
}

template <typename T>
OrvatDelayT<T>::Pass::Pass(OrvatDelayT& delay, const Inputs& in, bl::ConstantRows constant)
    : inputGain(in.row(kInputGainRow)),
      ringView(delay.ring()),
      ringMask(delay.mask),
      peakBefore(delay.peakCoeffs),
      peakInputs(delay.peakInputs),
      low(delay.loopLopassCoeffs),
      high(delay.loopHighpassCoeffs)
{
  using namespace delay;
  constexpr std::size_t kN = bl::kFramesPerVector;
  const T* frequency = in.row(kFrequencyRow);
  const T* feedback = in.row(kFeedbackRow);
  const T* drive = in.row(kDriveRow);
  const T* frequencyMod = in.row(kFrequencyModRow);
  const T* peakFrequency = in.row(kPeakFrequencyRow);
  const T* peakAmount = in.row(kPeakAmountRow);
  const T* peakMod = in.row(kPeakModRow);
  const T sampleRate = delay.sampleRate;

  // Delay length per sample: the modulation and the frequency each through
  // their one-pole smoother, then one period less the sample that the
  // feedback path adds. The smoothers run on local copies: the input rows
  // could alias the members. Constant rows, at smoothers that one step
  // leaves where they are, give that length throughout.
  bl::ScratchRow<T> smoothedFrequency;
  T modState = delay.modSmoothState;
  T freqState = delay.freqSmoothState;
  std::size_t from = 0;
  bool lengthConstant = false;
  if (constant.has(kFrequencyModRow) && constant.has(kFrequencyRow))
  {
    smoothedFrequency[0] = delay.smoothLength(frequencyMod[0], frequency[0], modState, freqState);
    lengthConstant = bl::sameBits(modState, delay.modSmoothState) && bl::sameBits(freqState, delay.freqSmoothState);
    from = 1;
  }
  if (!lengthConstant)
    for (std::size_t i = from; i < kN; ++i)
      smoothedFrequency[i] = delay.smoothLength(frequencyMod[i], frequency[i], modState, freqState);
  delay.modSmoothState = modState;
  delay.freqSmoothState = freqState;

  // The read distance and the allpass coefficient that supplies the
  // fraction, kept in [0.5, 1.5) samples. Written without branches so that
  // the loop vectorises; lengths are positive, so truncation is floor.
  const auto lengthAt = [&](std::size_t i, Int& back) BL_LANE_INLINE_LAMBDA {
    const T length =
        bl::clampOrLow(sampleRate / (smoothedFrequency[i] + 0.01f) - 1.0f, T(kShortestDelay), delay.bufferSizeFloat);
    const Int whole = bl::truncToInt(length);
    const T fraction = length - bl::toFloat(whole);
    const Int shortFraction = bl::select(fraction < 0.5f, Int(1), Int(0));
    const T b = fraction + bl::toFloat(shortFraction);
    back = bl::wrappingSub(bl::wrappingSub(whole, shortFraction), 1);
    return (1.0f - b) / (1.0f + b);
  };
  lengthConstant_ = lengthConstant;
  if (lengthConstant)
  {
    Int back;
    bl::fillRow(eta.data(), lengthAt(0, back));
    bl::fillRow(readBack, back);
    readsAhead_ = !bl::anyOf(back <= Int(static_cast<std::int32_t>(kN) - 1));
  }
  else
  {
    Int early = 0;
    for (std::size_t i = 0; i < kN; ++i)
    {
      eta[i] = lengthAt(i, readBack[i]);
      early = early | bl::select(readBack[i] <= Int(static_cast<std::int32_t>(i)), Int(1), Int(0));
    }
    readsAhead_ = !bl::anyOf(early != Int(0));
  }

  // The coefficients are worked out again only for new inputs, at the first
  // sample of each 16-sample interval: the same bits give the same
  // coefficients. Position of sample 0 within the interval; masking keeps the
  // arithmetic in range whatever the owner stored in the counter. Constant
  // rows are new, if at all, at a lane's first such sample, among the first
  // 16, and never after.
  const Int updatePhase = delay.sampleCounter & (kPeakUpdateInterval - 1);
  std::size_t updates = kN;
  if (constant.has(kPeakFrequencyRow) && constant.has(kPeakModRow) && constant.has(kPeakAmountRow))
  {
    const auto differs = (bl::floatBits(peakFrequency[0]) != bl::floatBits(peakInputs[0])) |
                         (bl::floatBits(peakMod[0]) != bl::floatBits(peakInputs[1])) |
                         (bl::floatBits(peakAmount[0]) != bl::floatBits(peakInputs[2]));
    updates = bl::anyOf(differs) ? static_cast<std::size_t>(kPeakUpdateInterval) : 0;
  }
  BiquadCoeffs peak = peakBefore;
  for (std::size_t i = 0; i < updates; ++i)
  {
    const auto update =
        ((bl::wrappingAdd(updatePhase, static_cast<std::int32_t>(i)) & (kPeakUpdateInterval - 1)) == 0) &
        ((bl::floatBits(peakFrequency[i]) != bl::floatBits(peakInputs[0])) |
         (bl::floatBits(peakMod[i]) != bl::floatBits(peakInputs[1])) |
         (bl::floatBits(peakAmount[i]) != bl::floatBits(peakInputs[2])));
    peakChanges[i] = bl::anyOf(update);
    if (!peakChanges[i]) continue;
    peakInputs[0] = bl::select(update, peakFrequency[i], peakInputs[0]);
    peakInputs[1] = bl::select(update, peakMod[i], peakInputs[1]);
    peakInputs[2] = bl::select(update, peakAmount[i], peakInputs[2]);
    if constexpr (kOneVoice)
    {
      peak = delayPeakCoeffs(peakFrequency[i], peakMod[i], peakAmount[i], sampleRate);
    }
    else
    {
      for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
      {
        if (!update.get(v)) continue;
        const bl::BiquadCoeffs<float> c =
            delayPeakCoeffs(peakFrequency[i].get(v), peakMod[i].get(v), peakAmount[i].get(v), sampleRate.get(v));
        peak.b0.set(v, c.b0);
        peak.b1.set(v, c.b1);
        peak.b2.set(v, c.b2);
        peak.a1.set(v, c.a1);
        peak.a2.set(v, c.a2);
      }
    }
    std::construct_at(&peakFrom[i].coeffs, peak);
  }
  std::fill(peakChanges + updates, peakChanges + kN, false);

  // Per-sample controls, limited so that no value can poison the loop.
  bl::formRowOnce(feedbackGain.data(), constant.has(kFeedbackRow), [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    return bl::limitFinite(feedback[i], std::numeric_limits<float>::lowest(), 1.0f, 0.0f);
  });
  bl::formRowOnce(driveGain.data(), constant.has(kDriveRow), [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    return 0.5f * (bl::limitFinite(drive[i], -kMaxDrive, kMaxDrive, 0.0f) + 0.75f);
  });

  // Before any sample reads or writes the ring.
  if (bl::anyOf(delay.staleLength != Int(0)))
  {
    if constexpr (kOneVoice)
    {
      settleStaleSlots(ringView.data, ringMask, delay.writeIndex & ringMask, readBack, delay.staleStart,
                       delay.staleLength);
    }
    else
    {
      for (int v = 0; v < bl::LaneTraits<T>::kLanes; ++v)
      {
        if (delay.staleLength.get(v) == 0) continue;
        std::int32_t back[kN];
        for (std::size_t i = 0; i < kN; ++i) back[i] = readBack[i].get(v);
        std::int32_t start = delay.staleStart.get(v);
        std::int32_t length = delay.staleLength.get(v);
        settleStaleSlots(ringView.data[v], ringMask.get(v), delay.writeIndex.get(v) & ringMask.get(v), back, start,
                         length);
        delay.staleStart.set(v, start);
        delay.staleLength.set(v, length);
      }
    }
  }
}

template <typename T>
typename OrvatDelayT<T>::Pass::States OrvatDelayT<T>::Pass::states(const OrvatDelayT& delay) const
{
  return {delay.writeIndex, delay.ditherSeed,      delay.allpassIn,         delay.allpassOut,     &peakBefore,
          delay.peakState,  delay.loopLopassState, delay.loopHighpassState, delay.feedbackSample, T(0.0f),
          T(0.0f)};
}

template <typename T>
BL_LANE_INLINE T OrvatDelayT<T>::Pass::loopInput(std::size_t i, T audio, T fedBack, States& s) const
{
  const T loopIn = bl::limitAudio(inputGain[i] * audio + feedbackGain[i] * fedBack);
  s.peakIn = bl::maxOf(bl::absOf(loopIn), s.peakIn);
  return bl::nextBipolar(s.seed) * delay::kNoiseScale + loopIn;
}

template <typename T>
BL_LANE_INLINE T OrvatDelayT<T>::Pass::loopOutput(std::size_t i, T x, States& s) const
{
  const T ap = eta[i] * x + s.apIn - eta[i] * s.apOut;
  s.apIn = x;
  s.apOut = ap;

  if (peakChanges[i]) s.peak = &peakFrom[i].coeffs;
  const T p = bl::biquad(*s.peak, s.peakS, ap);
  const T h = driveGain[i] * delay::saturate(p);
  s.y = bl::biquad(high, s.highS, bl::biquad(low, s.lowS, h));
  const T out = 0.5f * s.y;
  s.peakOut = bl::maxOf(bl::absOf(0.5f * s.y), s.peakOut);
  return out;
}

template <typename T>
BL_LANE_INLINE T OrvatDelayT<T>::Pass::step(std::size_t i, T audio, States& s) const
{
  const Int j = s.w & ringMask;
  ringView.write(j, loopInput(i, audio, s.y, s));
  const T x = ringView.read(bl::wrappingSub(j, readBack[i]) & ringMask);
  s.w = bl::wrappingAdd(s.w, 1);
  return loopOutput(i, x, s);
}

template <typename T>
BL_LANE_INLINE void OrvatDelayT<T>::Pass::readAhead(States& s, T* out, T* fedBack) const
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  bl::ScratchRow<T> x;
  if (lengthConstant_)
  {
    // Every lane reads a run of 64 samples.
    const Int start = bl::wrappingSub(s.w & ringMask, readBack[0]) & ringMask;
    if constexpr (kOneVoice)
    {
      readRun(ringView.data, start, ringMask, x.data());
    }
    else
    {
      constexpr int kLanes = bl::LaneTraits<T>::kLanes;
      std::array<const float*, kLanes> from;
      std::array<bl::ScratchRow<float>, kLanes> runs;
      for (int v = 0; v < kLanes; ++v)
      {
        const auto lane = static_cast<std::size_t>(v);
        const std::int32_t at = start.get(v);
        from[lane] = ringView.data[v] + at;
        if (at + static_cast<std::int32_t>(kN) <= ringMask.get(v) + 1) continue;
        readRun(ringView.data[v], at, ringMask.get(v), runs[lane].data());
        from[lane] = runs[lane].data();
      }
      bl::BL_LANES_NAMESPACE::rowsToLanes(from.data(), x.data());
    }
  }
  else
  {
    for (std::size_t i = 0; i < kN; ++i)
      x[i] = ringView.read(bl::wrappingSub(bl::wrappingAdd(s.w, static_cast<std::int32_t>(i)) & ringMask, readBack[i]) &
                           ringMask);
  }
  for (std::size_t i = 0; i < kN; ++i)
  {
    fedBack[i] = s.y;
    out[i] = loopOutput(i, x[i], s);
  }
}

template <typename T>
BL_LANE_INLINE void OrvatDelayT<T>::Pass::takeBlock(const float* audio, const float* fedBack, States& s,
                                                    float* written) const
{
  static_assert(kOneVoice);
  using L = bl::Lanes;
  constexpr std::size_t kWidth = bl::LaneTraits<L>::kLanes;
  alignas(32) float dither[bl::kFramesPerVector];
  oscillator::whiteNoise<L>(s.seed, dither);
  L peak(s.peakIn);
  for (std::size_t i = 0; i < bl::kFramesPerVector; i += kWidth)
  {
    const L loopIn = bl::limitAudio(L::load(inputGain + i) * L::load(audio + i) +
                                    L::load(feedbackGain.data() + i) * L::load(fedBack + i));
    peak = bl::maxOf(bl::absOf(loopIn), peak);
    (L::load(dither + i) * delay::kNoiseScale + loopIn).store(written + i);
  }
  for (int v = 0; v < static_cast<int>(kWidth); ++v) s.peakIn = bl::maxOf(peak.get(v), s.peakIn);
}

template <typename T>
BL_LANE_INLINE void OrvatDelayT<T>::Pass::writeRing(States& s, const T* written) const
{
  ringView.writeBlock(s.w & ringMask, ringMask, written);
  s.w = bl::wrappingAdd(s.w, static_cast<std::int32_t>(bl::kFramesPerVector));
}

template <typename T>
BL_LANE_INLINE void OrvatDelayT<T>::Pass::finish(OrvatDelayT& delay, const States& s) const
{
  delay.writeIndex = s.w & ringMask;
  const Int size = bl::wrappingAdd(ringMask, 1);
  const Int written = bl::wrappingAdd(delay.ringWritten, static_cast<std::int32_t>(bl::kFramesPerVector));
  delay.ringWritten = bl::select(written > size, size, written);
  delay.ditherSeed = s.seed;
  delay.allpassIn = s.apIn;
  delay.allpassOut = s.apOut;
  delay.peakCoeffs = *s.peak;
  delay.peakInputs = peakInputs;
  delay.peakState = s.peakS;
  delay.loopLopassState = s.lowS;
  delay.loopHighpassState = s.highS;
  delay.feedbackSample = s.y;
  delay.sampleCounter =
      bl::wrappingAdd(delay.sampleCounter & (delay::kCounterWrap - 1), static_cast<std::int32_t>(bl::kFramesPerVector));
  delay.outputPeak = bl::maxOf(0.9995f * delay.outputPeak, s.peakOut);
  delay.inputPeak = s.peakIn;
}

template <typename T>
typename OrvatDelayT<T>::Outputs OrvatDelayT<T>::operator()(const Inputs& in, bl::ConstantRows constant)
{
  Outputs out(bl::kUnfilled);
  if constexpr (kOneVoice)
  {
    if (!ready())
    {
      out.fill(0.0f);
      return out;
    }
  }
  const Pass pass(*this, in, constant);
  typename Pass::States states = pass.states(*this);
  const T* audio = in.row(kAudioRow);
  T* outRow = out.row(kAudioOut);
  if (pass.readsAhead())
  {
    bl::ScratchRow<T> fedBack, written;
    pass.readAhead(states, outRow, fedBack.data());
    for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) written[i] = pass.take(i, audio[i], fedBack[i], states);
    pass.writeRing(states, written.data());
  }
  else
  {
    for (std::size_t i = 0; i < bl::kFramesPerVector; ++i) outRow[i] = pass.step(i, audio[i], states);
  }
  pass.finish(*this, states);
  return out;
}
}  // namespace orvat
