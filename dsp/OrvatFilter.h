#pragma once

#include <cstddef>
#include <cstdint>

#include "BLDSPLanes.h"
#include "BLDSPMath.h"
#include "BLDSPRowFacts.h"
#include "BLDSPVectors.h"
#include "OrvatModuleMembers.h"

namespace orvat
{
// The voice's state-variable filter: a saturating two-integrator filter run
// four times per sample, its lowpass, highpass and bandpass outputs blended
// per sample by a mix row. The voice reads the two states to tell when the
// filter has gone quiet.
//
// T is float for one voice (OrvatFilter) or bl::Lanes for every voice at once.
//
// The cutoff arrives divided by the sample rate; setSampleRate gives the
// filter its lowest cutoff, 20 Hz, so that the lowest settings sound the same
// at every rate.
// Threads: setSampleRate runs while no block runs; clear and the call
// operator run on the audio thread (or while no block runs). None of them
// allocates, locks or waits.
template <typename T>
class OrvatFilterT
{
 public:
  enum InputRow : std::size_t
  {
    kAudioRow,
    kCutoffRow,     // cycles per sample, limited to [lowestCutoff, 0.5]
    kResonanceRow,  // 0: most damping; from about 1.05 on none is left
    kMixRow,        // −1 lowpass, 0 inverted highpass, +1 bandpass, blended between
    kInputRows
  };
  enum OutputRow : std::size_t
  {
    kAudioOut,
    kOutputRows
  };
  using Inputs = bl::SignalBlockArrayBase<T, kInputRows>;
  using Outputs = bl::SignalBlockArrayBase<T, kOutputRows>;

  static constexpr float kLowestCutoffHz = 20.0f;

  // Rates at or below twice the lowest cutoff are not taken.
  void setSampleRate(float rate)
  {
    if (rate > 2.0f * kLowestCutoffHz) lowestCutoff = T(kLowestCutoffHz / rate);
  }

  void clear()
  {
    lowpassState = T(0);
    bandpassState = T(0);
  }

  Outputs operator()(const Inputs& in) { return operator()(in, bl::ConstantRows::of(in, kControlRows)); }
  // The same, with the rows but the audio that are constant.
  Outputs operator()(const Inputs& in, bl::ConstantRows constant);

  // The rows whose constancy the parts use: every row but the audio.
  static constexpr std::uint32_t kControlRows = 1u << kCutoffRow | 1u << kResonanceRow | 1u << kMixRow;

  // A block taken apart, so that the voice lanes can run the filter sample by
  // sample together with other modules: the controls of every sample, then
  // step for samples 0 to 63 in turn on a copy of the states (a local of the
  // loop, so that it stays in registers), then finish. The parts give the
  // bits of the call operator.
  class Pass
  {
   public:
    struct States
    {
      T lowpass, bandpass;
    };
    // Reads every row but the audio; constant: the rows that are constant.
    Pass(const OrvatFilterT& filter, const Inputs& in, bl::ConstantRows constant);
    States states(const OrvatFilterT& filter) const { return {filter.lowpassState, filter.bandpassState}; }
    // Audio beyond ±1e3 (60 dB above full scale) is limited, so that even an
    // undamped filter fed a constant beyond the saturation stays finite for
    // longer than anyone plays.
    BL_LANE_INLINE static T limitInput(T audio) { return bl::clampOrZero(audio, -1000.0f, 1000.0f); }
    // Silence into a filter at rest stays silent, and the filter at rest.
    static bl::MaskOf<T> atRest(const OrvatFilterT& filter, bl::MaskOf<T> silent)
    {
      return silent & (filter.lowpassState == 0.0f) & (filter.bandpassState == 0.0f);
    }
    // One sample of limited input; lanes at rest are left to the caller.
    BL_LANE_INLINE T step(std::size_t i, T u, States& s) const;
    // The new states into the filter, lanes at rest left as they were.
    BL_LANE_INLINE static void finish(OrvatFilterT& filter, const States& s, bl::MaskOf<T> atRest)
    {
      filter.lowpassState = bl::select(atRest, filter.lowpassState, s.lowpass);
      filter.bandpassState = bl::select(atRest, filter.bandpassState, s.bandpass);
    }

   private:
    bl::ScratchRow<T> coeff, damping, mix;
  };

  // Every data member, in declaration order (OrvatModuleMembers.h).
  auto members() { return moduleMembers(lowpassState, bandpassState, lowestCutoff); }
  template <typename Other, typename F>
  void zip(OrvatFilterT<Other>& other, F&& f)
  {
    zipMembers(*this, other, f);
  }

  T lowpassState{0.0f};
  T bandpassState{0.0f};
  T lowestCutoff{kLowestCutoffHz / 48000.0f};  // cycles per sample
};

using OrvatFilter = OrvatFilterT<float>;
extern template class OrvatFilterT<float>;

template <typename T>
OrvatFilterT<T>::Pass::Pass(const OrvatFilterT& filter, const Inputs& in, bl::ConstantRows constant)
{
  const T* cutoffRow = in.row(kCutoffRow);
  const T* resonanceRow = in.row(kResonanceRow);
  const T* mixRow = in.row(kMixRow);
  // f ≈ 2 sin(π r / 4): the coefficient of a state-variable filter run at
  // four times the sample rate.
  bl::formRowOnce(coeff.data(), constant.has(kCutoffRow), [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    const T r = bl::clampOrLow(cutoffRow[i], filter.lowestCutoff, 0.5f);
    return 2.0f * bl::sinePolynomial(0.785398185f * r);
  });
  bl::formRowOnce(damping.data(), constant.has(kResonanceRow), [&](std::size_t i) BL_LANE_INLINE_LAMBDA {
    const T q = bl::select(resonanceRow[i] != resonanceRow[i], T(0), resonanceRow[i]);
    return bl::clampOrLow(1.0f - 0.95f * q, 0.0f, 0.9f);
  });
  bl::formRowOnce(mix.data(), constant.has(kMixRow),
                  [&](std::size_t i) BL_LANE_INLINE_LAMBDA { return bl::clampOrLow(mixRow[i], -1.0f, 1.0f); });
}

template <typename T>
BL_LANE_INLINE T OrvatFilterT<T>::Pass::step(std::size_t i, T u, States& s) const
{
  // The knee of the saturation x − 0.001 x³ (its maximum, 12.17, lies at
  // √(1000/3)). Beyond it the curve folds back and, past ±44.7, grows faster
  // than its argument, so the states would run away to infinity; the argument
  // is held at the knee instead. Levels below it are not touched.
  constexpr float kSaturationKnee = 18.2574186f;
  T lp = s.lowpass;
  T bp = s.bandpass;
  const T f = coeff[i];
  const T d = damping[i];
  T hp = 0.0f;
  for (int pass = 0; pass < 4; ++pass)
  {
    lp = bl::clampOrLow(lp + f * bp, -kSaturationKnee, kSaturationKnee);
    lp = lp - 0.001f * lp * lp * lp;
    hp = u - lp - d * bp;
    bp = bp + f * hp;
  }
  s.lowpass = lp;
  s.bandpass = bp;
  const T m = mix[i];
  return bl::absOf(m) * (hp + bl::select(m > 0.0f, bp, T(0)) + bl::select(m < 0.0f, lp, T(0))) - hp;
}

template <typename T>
typename OrvatFilterT<T>::Outputs OrvatFilterT<T>::operator()(const Inputs& in, bl::ConstantRows constant)
{
  constexpr std::size_t kN = bl::kFramesPerVector;
  const Pass pass(*this, in, constant);
  const T* audioRow = in.row(kAudioRow);
  bl::ScratchRow<T> input;
  // Limited input is finite: it is 0 where its bits but the sign are.
  bl::IntOf<T> sounding = 0;
  for (std::size_t i = 0; i < kN; ++i)
  {
    input[i] = Pass::limitInput(audioRow[i]);
    sounding = sounding | (bl::floatBits(input[i]) & 0x7FFFFFFF);
  }
  const bl::MaskOf<T> silent = sounding == bl::IntOf<T>(0);

  Outputs out(bl::kUnfilled);
  const bl::MaskOf<T> atRest = Pass::atRest(*this, silent);
  if (bl::allOf(atRest))
  {
    out.fill(T(0.0f));
    return out;
  }

  typename Pass::States states = pass.states(*this);
  T* outRow = out.row(kAudioOut);
  for (std::size_t i = 0; i < kN; ++i) outRow[i] = bl::select(atRest, T(0), pass.step(i, input[i], states));
  Pass::finish(*this, states, atRest);
  return out;
}
}  // namespace orvat
