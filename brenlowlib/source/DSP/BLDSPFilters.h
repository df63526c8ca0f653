#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "BLDSPLanes.h"
#include "BLDSPVectors.h"

// Small filters shared by the voice modules. All are plain value types owned
// by one module and run on the audio thread; none allocates.
namespace bl
{
// The coefficients g0, g1, g2 of the sine-form state-variable filter below for
// damping k and the normalized cutoff a (cycles per sample). Cutoffs below
// 1e-5 (and NaN) act as 1e-5, above 0.49 as 0.49. Out of line, so that lane
// code calls it per lane.
void sineSVFCoefficients(float k, float a, float& g0, float& g1, float& g2);

// State-variable filter in the sine form (two trapezoidal integrators): stable
// for any cutoff below half the sample rate, with a band output of gain 1/k at
// the centre and a low output of gain 1 at DC. T is float for one voice or
// bl::Lanes for every voice at once.
template <typename T>
struct SineSVFT
{
  void setCoeffs(float k, float a) { sineSVFCoefficients(k, a, g0, g1, g2); }

  void clear()
  {
    i1 = T(0.0f);
    i2 = T(0.0f);
  }

  // One sample; returns the band output and leaves the low output in low.
  BL_LANE_INLINE T tick(T x, T& low)
  {
    const T t0 = x - i2;
    const T t1 = g0 * t0 + g1 * i1;
    const T t2 = g2 * t0 + g0 * i1;
    const T band = i1 + t1;
    low = i2 + t2;
    i1 += 2.0f * t1;
    i2 += 2.0f * t2;
    return band;
  }

  template <typename Other, typename F>
  void zip(SineSVFT<Other>& other, F&& f)
  {
    f(g0, other.g0);
    f(g1, other.g1);
    f(g2, other.g2);
    f(i1, other.i1);
    f(i2, other.i2);
  }

  T g0{0.0f}, g1{0.0f}, g2{0.0f};
  T i1{0.0f}, i2{0.0f};
};

using SineSVF = SineSVFT<float>;

// A one-pole lowpass y[n] = a0 x[n] + b1 y[n-1]: its coefficients and its
// state (the last output).
template <typename T = float>
struct OnePole
{
  T a0{0.0f};
  T b1{0.0f};
  T state{0.0f};
};

// A one-pole high-pass that takes out DC: y[n] = x[n] - x[n-1] + pole y[n-1]
// with pole = e^(-2 pi fc / sr). The difference cancels a constant exactly;
// the pole sets the corner fc. T is float for one voice or bl::Lanes.
template <typename T = float>
struct DCBlockerT
{
  void setCorner(float cornerHz, float sampleRate)
  {
    pole = static_cast<float>(std::exp(-6.283185307179586 * static_cast<double>(cornerHz) / sampleRate));
  }

  void clear()
  {
    lastIn = T(0.0f);
    lastOut = T(0.0f);
  }

  // 64 samples in place.
  void operator()(T* row)
  {
    DCBlockerT local = *this;
    for (std::size_t n = 0; n < kFramesPerVector; ++n) row[n] = local.tick(row[n]);
    *this = local;
  }

  // One sample.
  BL_LANE_INLINE T tick(T x)
  {
    const T y = (x - lastIn) + pole * lastOut;
    lastIn = x;
    lastOut = y;
    return y;
  }

  template <typename Other, typename F>
  void zip(DCBlockerT<Other>& other, F&& f)
  {
    f(pole, other.pole);
    f(lastIn, other.lastIn);
    f(lastOut, other.lastOut);
  }

  T pole{0.0f};
  T lastIn{0.0f};
  T lastOut{0.0f};
};

// A direct-form-I biquad: coefficients with a0 normalised to 1, and its state,
// the last two inputs and outputs. T is float for one voice or bl::Lanes.
template <typename T = float>
struct BiquadCoeffs
{
  T b0{0.0f}, b1{0.0f}, b2{0.0f}, a1{0.0f}, a2{0.0f};

  template <typename Other, typename F>
  void zip(BiquadCoeffs<Other>& other, F&& f)
  {
    f(b0, other.b0);
    f(b1, other.b1);
    f(b2, other.b2);
    f(a1, other.a1);
    f(a2, other.a2);
  }
};
template <typename T = float>
struct BiquadState
{
  T x1{0.0f}, x2{0.0f}, y1{0.0f}, y2{0.0f};

  template <typename Other, typename F>
  void zip(BiquadState<Other>& other, F&& f)
  {
    f(x1, other.x1);
    f(x2, other.x2);
    f(y1, other.y1);
    f(y2, other.y2);
  }
};

// One sample through a biquad. The last output enters last, keeping the
// recursion short.
template <typename T>
BL_LANE_INLINE T biquad(const BiquadCoeffs<T>& c, BiquadState<T>& s, T x)
{
  const T y = (c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a2 * s.y2) - c.a1 * s.y1;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// One-pole lowpass y[n] = a0 x[n] + b1 y[n-1] over a row of 64 samples;
// state holds y[n-1] between rows. in and out may be the same row.
inline void onePoleLowpass(float a0, float b1, float& state, const float* in, float* out)
{
  float y = state;
  for (std::size_t n = 0; n < kFramesPerVector; ++n)
  {
    y = a0 * in[n] + b1 * y;
    out[n] = y;
  }
  state = y;
}

// Two one-pole lowpasses, A and B, in one loop, so that their recursions
// overlap; each result is the same as from its own onePoleLowpass.
inline void onePoleLowpassPair(float a0A, float b1A, float& stateA, const float* inA, float* outA, float a0B, float b1B,
                               float& stateB, const float* inB, float* outB)
{
  float yA = stateA, yB = stateB;
  for (std::size_t n = 0; n < kFramesPerVector; ++n)
  {
    yA = a0A * inA[n] + b1A * yA;
    yB = a0B * inB[n] + b1B * yB;
    outA[n] = yA;
    outB[n] = yB;
  }
  stateA = yA;
  stateB = yB;
}

// Decimates by two with a half-band filter made of two branches of two
// first-order allpass sections each (polyphase IIR): unity gain at DC, the
// upper half of the input band folded away. Its states persist across calls.
template <typename T>
class Downsampler2x
{
 public:
  struct Allpass
  {
    T a, x1, y1;
    BL_LANE_INLINE T operator()(T x)
    {
      const T y = a * (x - y1) + x1;
      x1 = x;
      y1 = y;
      return y;
    }
  };

  Downsampler2x()
      : sections_{{T(static_cast<float>(0.0798664)), T(0.0f), T(0.0f)},
                  {T(static_cast<float>(0.5453537)), T(0.0f), T(0.0f)},
                  {T(static_cast<float>(0.2838293)), T(0.0f), T(0.0f)},
                  {T(static_cast<float>(0.8344119)), T(0.0f), T(0.0f)}}
  {}

  template <typename Other, typename F>
  void zip(Downsampler2x<Other>& other, F&& f)
  {
    for (int i = 0; i < 4; ++i)
    {
      f(sections_[i].a, other.sections_[i].a);
      f(sections_[i].x1, other.sections_[i].x1);
      f(sections_[i].y1, other.sections_[i].y1);
    }
    f(oddDelay_, other.oddDelay_);
  }

  // Resets the states; the coefficients stay.
  void clear()
  {
    for (Allpass& s : sections_)
    {
      s.x1 = T(0.0f);
      s.y1 = T(0.0f);
    }
    oddDelay_ = T(0.0f);
  }

  // first and second hold 128 input samples in order; returns 64 at half rate.
  // The modules run processPair; this single path is the reference that the
  // pair is tested against.
  SignalBlockArrayBase<T, 1> operator()(const SignalBlockArrayBase<T, 1>& first,
                                        const SignalBlockArrayBase<T, 1>& second)
  {
    SignalBlockArrayBase<T, 1> out;
    constexpr std::size_t kHalf = kFramesPerVector / 2;
    halve(first.data(), out.data());
    halve(second.data(), out.data() + kHalf);
    return out;
  }

  // Runs a and b over their own inputs (64 + 64 samples each, outputs of 64)
  // in one loop, so that the two filters' recurrences overlap; each result is
  // the same as from its own operator().
  static void processPair(Downsampler2x& a, const T* aFirst, const T* aSecond, T* aOut, Downsampler2x& b,
                          const T* bFirst, const T* bSecond, T* bOut)
  {
    processPairEach(a, aFirst, aSecond, b, bFirst, bSecond, [aOut, bOut](std::size_t j, const T& aY, const T& bY) {
      aOut[j] = aY;
      bOut[j] = bY;
    });
  }

  // The same, handing each pair of outputs to consume(j, a's, b's) as it
  // comes, so that a recursion on them runs in the same loop.
  template <typename Consume>
  BL_LANE_INLINE static void processPairEach(Downsampler2x& a, const T* aFirst, const T* aSecond, Downsampler2x& b,
                                             const T* bFirst, const T* bSecond, Consume&& consume)
  {
    constexpr std::size_t kHalf = kFramesPerVector / 2;
    halvePair(a, aFirst, b, bFirst,
              [&](std::size_t j, const T& aY, const T& bY) BL_LANE_INLINE_LAMBDA { consume(j, aY, bY); });
    halvePair(a, aSecond, b, bSecond,
              [&](std::size_t j, const T& aY, const T& bY) BL_LANE_INLINE_LAMBDA { consume(j + kHalf, aY, bY); });
  }

 private:
  // One filter over 64 input samples; halvePair repeats it for two filters.
  void halve(const T* in, T* out)
  {
    Allpass e0 = sections_[0], e1 = sections_[1], o0 = sections_[2], o1 = sections_[3];
    T delayed = oddDelay_;
    for (std::size_t j = 0; j < kFramesPerVector / 2; ++j)
    {
      const T even = e1(e0(in[2 * j]));
      const T odd = o1(o0(in[2 * j + 1]));
      out[j] = 0.5f * (even + delayed);
      delayed = odd;
    }
    sections_[0] = e0;
    sections_[1] = e1;
    sections_[2] = o0;
    sections_[3] = o1;
    oddDelay_ = delayed;
  }

  template <typename Consume>
  BL_LANE_INLINE static void halvePair(Downsampler2x& a, const T* aIn, Downsampler2x& b, const T* bIn,
                                       Consume&& consume)
  {
    if constexpr (std::is_same_v<T, float>)
    {
      halvePairInFour(a, aIn, b, bIn, consume);
    }
    else
    {
      Allpass ae0 = a.sections_[0], ae1 = a.sections_[1], ao0 = a.sections_[2], ao1 = a.sections_[3];
      Allpass be0 = b.sections_[0], be1 = b.sections_[1], bo0 = b.sections_[2], bo1 = b.sections_[3];
      T aDelayed = a.oddDelay_;
      T bDelayed = b.oddDelay_;
      for (std::size_t j = 0; j < kFramesPerVector / 2; ++j)
      {
        const T aEven = ae1(ae0(aIn[2 * j]));
        const T aOdd = ao1(ao0(aIn[2 * j + 1]));
        const T bEven = be1(be0(bIn[2 * j]));
        const T bOdd = bo1(bo0(bIn[2 * j + 1]));
        consume(j, 0.5f * (aEven + aDelayed), 0.5f * (bEven + bDelayed));
        aDelayed = aOdd;
        bDelayed = bOdd;
      }
      a.sections_[0] = ae0;
      a.sections_[1] = ae1;
      a.sections_[2] = ao0;
      a.sections_[3] = ao1;
      a.oddDelay_ = aDelayed;
      b.sections_[0] = be0;
      b.sections_[1] = be1;
      b.sections_[2] = bo0;
      b.sections_[3] = bo1;
      b.oddDelay_ = bDelayed;
    }
  }

  // halvePair of one voice: its four chains of two sections (a's even and
  // odd branch, b's even and odd) side by side in the four floats of an SSE
  // register, each with the arithmetic and so the bits of its own sections.
  template <typename Consume>
  BL_LANE_INLINE static void halvePairInFour(Downsampler2x& a, const float* aIn, Downsampler2x& b, const float* bIn,
                                             Consume&& consume)
  {
    // Section s of chain c: a's sections 0 and 1 (even), 2 and 3 (odd), then b's.
    const auto ofChains = [&](int first, auto member) BL_LANE_INLINE_LAMBDA {
      return _mm_setr_ps(a.sections_[first].*member, a.sections_[first + 2].*member, b.sections_[first].*member,
                         b.sections_[first + 2].*member);
    };
    const __m128 k0 = ofChains(0, &Allpass::a), k1 = ofChains(1, &Allpass::a);
    __m128 x0 = ofChains(0, &Allpass::x1), y0 = ofChains(0, &Allpass::y1);
    __m128 x1 = ofChains(1, &Allpass::x1), y1 = ofChains(1, &Allpass::y1);
    // The odd branches' last outputs, where the even ones are added to them.
    __m128 delayed = _mm_setr_ps(a.oddDelay_, 0.0f, b.oddDelay_, 0.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    for (std::size_t j = 0; j < kFramesPerVector / 2; ++j)
    {
      const __m128 in = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(aIn + 2 * j)),
                                     reinterpret_cast<const __m64*>(bIn + 2 * j));
      const __m128 mid = _mm_add_ps(_mm_mul_ps(k0, _mm_sub_ps(in, y0)), x0);
      x0 = in;
      y0 = mid;
      const __m128 y = _mm_add_ps(_mm_mul_ps(k1, _mm_sub_ps(mid, y1)), x1);
      x1 = mid;
      y1 = y;
      const __m128 out = _mm_mul_ps(half, _mm_add_ps(y, delayed));
      consume(j, _mm_cvtss_f32(out), _mm_cvtss_f32(_mm_movehl_ps(out, out)));
      delayed = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1));
    }
    const auto store = [&](int first, auto member, __m128 v) BL_LANE_INLINE_LAMBDA {
      alignas(16) float f[4];
      _mm_store_ps(f, v);
      a.sections_[first].*member = f[0];
      a.sections_[first + 2].*member = f[1];
      b.sections_[first].*member = f[2];
      b.sections_[first + 2].*member = f[3];
    };
    store(0, &Allpass::x1, x0);
    store(0, &Allpass::y1, y0);
    store(1, &Allpass::x1, x1);
    store(1, &Allpass::y1, y1);
    alignas(16) float d[4];
    _mm_store_ps(d, delayed);
    a.oddDelay_ = d[0];
    b.oddDelay_ = d[2];
  }

  template <typename Other>
  friend class Downsampler2x;

  Allpass sections_[4];
  T oddDelay_{0.0f};
};

// Circuit model of a low-pass gate: input −Ra− node v −Rb− node w (the
// output), with c2 (+ c3) from v to ground and c1 with the load resistance from
// w to ground; with `resonant` set, c3 returns w through an amplifier of gain K
// to v. Integrated with the trapezoidal rule, the 2 × 2 implicit system solved
// in closed form. Units: ohms, farads, seconds. The owner sets the members. T
// is float for one voice or bl::Lanes for every voice at once.
template <typename T>
struct BuchlaLPGFilter
{
  // What a sample needs of the circuit besides its states.
  struct Circuit
  {
    explicit Circuit(const BuchlaLPGFilter& f)
        : h(f.halfStep),
          c3(f.c3),
          load(f.loadResistance),
          inverseC1(1.0f / f.c1),
          inverseCeff(1.0f / (f.c2 + f.c3)),
          inverseLoad(1.0f / f.loadResistance),
          ceff(f.c2 + f.c3),
          loadTerm(2.0f * f.c1 * f.loadResistance),
          inverseLoadC3(select(f.resonant, 1.0f / (f.loadResistance * f.c3), T(0.0f))),
          resonant(f.resonant)
    {}
    T h, c3, load, inverseC1, inverseCeff, inverseLoad, ceff, loadTerm, inverseLoadC3;
    MaskOf<T> resonant;
  };

  // One sample: input x, arm resistance r (Ω), resonance k, arm nonlinearity
  // c (a voltage across an arm lowers its resistance by up to half).
  T process(T x, T r, T k, T c) { return step(x, r, T(1.0f) / r, k, c, Circuit(*this)); }

  // The same with the circuit's constants worked out before, for a run of
  // samples.
  BL_LANE_INLINE T process(T x, T r, T k, T c, const Circuit& circuit)
  {
    return step(x, r, T(1.0f) / r, k, c, circuit);
  }

  // n samples with per-sample arm resistances and resonances; the same
  // results as n calls of process, with the circuit's constants worked out
  // once.
  void process(const T* x, const T* r, const T* k, T c, T* out, std::size_t n)
  {
    const Circuit circuit(*this);
    for (std::size_t i = 0; i < n; ++i) out[i] = step(x[i], r[i], T(1.0f) / r[i], k[i], c, circuit);
  }

  // Resets the integrators and the previous values; the circuit stays.
  void clear()
  {
    inputState = outputState = T(0.0f);
    lastInput = lastMid = lastOutput = T(0.0f);
  }

  template <typename Other, typename F>
  void zip(BuchlaLPGFilter<Other>& other, F&& f)
  {
    f(inputState, other.inputState);
    f(outputState, other.outputState);
    f(lastInput, other.lastInput);
    f(lastMid, other.lastMid);
    f(lastOutput, other.lastOutput);
    f(halfStep, other.halfStep);
    f(c1, other.c1);
    f(c2, other.c2);
    f(c3, other.c3);
    f(loadResistance, other.loadResistance);
    f(resonant, other.resonant);
  }

  T inputState{0.0f}, outputState{0.0f};
  T lastInput{0.0f}, lastMid{0.0f}, lastOutput{0.0f};
  T halfStep{0.0f};
  T c1{0.0f};
  T c2{0.0f};
  T c3{0.0f};
  T loadResistance{0.0f};
  MaskOf<T> resonant{false};

 private:
  // With the equations dw/dt = a w + v / (c1 Rb), a = −(1/RL + 1/Rb) / c1, and
  // dv/dt = x / (Ra Ceff) + αv v + αw w, one trapezoidal step
  //   (1 − h αv) v − h αw w = sv + h x / (Ra Ceff)
  //   −h / (c1 Rb) v + (1 − h a) w = sw
  // solved exactly by Cramer's rule. Conductances (1/R) stand in for
  // divisions by resistances. std::min(a, b) is b < a ? b : a, minOf(b, a);
  // std::max(a, b) is maxOf(b, a).
  BL_LANE_INLINE T step(T x, T r, T inverseR, T k, T c, const Circuit& cc)
  {
    const T da = lastInput - lastMid;
    const T db = lastMid - lastOutput;
    const T ma = minOf(T(2.0f), maxOf(T(0.5f), 1.0f + c * da * da));
    const T mb = minOf(T(2.0f), maxOf(T(0.5f), 1.0f + c * db * db));
    const T ga = ma * inverseR;
    const T gb = mb * inverseR;
    // The amplifier's gain K, from the smaller arm resistance r / max(ma, mb).
    const T resonantGain =
        k * (cc.loadTerm + (minOf(r / maxOf(mb, ma), T(4.0e6f)) + cc.load) * cc.ceff) * cc.inverseLoadC3;
    const T gain = select(cc.resonant, resonantGain, T(0.0f));
    const T a = -(cc.inverseLoad + gb) * cc.inverseC1;
    const T vToW = gb * cc.inverseC1;
    const T av = (cc.c3 * gain * vToW - ga - gb) * cc.inverseCeff;
    const T aw = (cc.c3 * gain * a + gb) * cc.inverseCeff;
    const T h = cc.h;
    const T drive = x * ga * cc.inverseCeff;
    const T rhsV = inputState + h * drive;
    const T diagV = 1.0f - h * av;
    const T diagW = 1.0f - h * a;
    const T inverseDet = 1.0f / (diagV * diagW - h * h * aw * vToW);
    const T v = (rhsV * diagW + h * aw * outputState) * inverseDet;
    const T w = (diagV * outputState + h * vToW * rhsV) * inverseDet;
    const T dv = drive + av * v + aw * w;
    const T dw = a * w + v * vToW;
    inputState += 2.0f * h * dv;
    outputState += 2.0f * h * dw;
    lastInput = x;
    lastMid = v;
    lastOutput = w;
    return w;
  }
};
}  // namespace bl
