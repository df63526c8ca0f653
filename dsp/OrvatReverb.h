#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "BLDSPDelays.h"
#include "BLDSPFilters.h"
#include "BLDSPGlide.h"
#include "BLDSPVectors.h"

namespace orvat
{
// The reverb that all voices share: a mono send in, four wet outputs out, one
// per speaker. An input lowpass and four diffusing allpasses feed a tank of
// two cross-coupled branches (three allpasses, a damping lowpass and a gain of
// 0.66 each, and a delay into the other branch). Every delay is proportional
// to the smoothed size and cross-fades between lengths, so the size moves
// without clicks. The outputs tap the branches through band-passes and four
// decorrelators of different fixed lengths.
//
// Threads: setSampleRate runs on the main thread at activation and may
// allocate; clear and the call operator run on the audio thread (or while no
// block runs) and never allocate, lock or wait.
class OrvatReverb
{
 public:
  using OnePole = bl::OnePole<>;
  struct Bandpass
  {
    float b0{0.0f}, b2{0.0f}, a1{0.0f}, a2{0.0f};
    float x1{0.0f}, x2{0.0f}, y1{0.0f}, y2{0.0f};
  };

  // Two allpasses in series that make the four outputs differ.
  struct Decorrelator
  {
    bl::DSPVector operator()(const bl::DSPVector& in)
    {
      bl::DSPVector out;
      process(in.data(), out.data());
      return out;
    }
    // The same on 64 floats at in and out; out may be in.
    void process(const float* in, float* out)
    {
      first.process(in, out);
      second.process(out, out);
    }
    void clear()
    {
      first.clear();
      second.clear();
    }
    bl::Allpass<bl::IntegerDelay> first;
    bl::Allpass<bl::IntegerDelay> second;
  };

  static constexpr std::size_t kAllpassStages = 10;
  // The input is one row and the size one value per block.
  enum OutputRow : std::size_t
  {
    kBranchA1Out,  // branch A through decorrelator 0
    kBranchB1Out,  // branch B through decorrelator 1
    kBranchA2Out,  // branch A through decorrelator 2
    kBranchB2Out,  // branch B through decorrelator 3
    kOutputRows
  };
  using Outputs = bl::SignalBlockArrayBase<float, kOutputRows>;

  OrvatReverb();
  OrvatReverb(const OrvatReverb&) = delete;
  OrvatReverb& operator=(const OrvatReverb&) = delete;
  OrvatReverb(OrvatReverb&&) = default;
  OrvatReverb& operator=(OrvatReverb&&) = default;

  // Sets every rate-dependent value, sizes the buffers for sizes up to 1 and
  // clears. Must run before the first block. Rates outside
  // bl::kMinSampleRate..bl::kMaxSampleRate are clamped into that range.
  void setSampleRate(float sr);

  // Silences the reverb: buffers, interpolators, filter states and the
  // hand-over blocks; the size glide restarts from 0. Write positions,
  // lengths and coefficients stay.
  void clear();

  // size: 0..1, smoothed over about 0.1 s; every delay is
  // max(64, 2 size sr k) samples for its stage's factor k. Sizes beyond 1
  // reach the buffer ends and are clamped there; sizes above 4 or below 0 are
  // limited to that range, and NaN keeps the previous size. Rows 0 and 2 come
  // from branch A, rows 1 and 3 from branch B, each through its own
  // decorrelator. At rest, a block of zeros (of either sign) only moves the
  // write positions, the lengths and the size glide: running it would leave
  // every state as it is and give +0 out, which is what comes out instead.
  Outputs operator()(const bl::DSPVector& input, float size);

  // Whether the block is one that at rest only moves the reverb on, as the
  // call operator would (its output +0 throughout); if it is not, nothing
  // has changed, and the block is for the call operator or process.
  bool restsThrough(const bl::DSPVector& input, float size);

  // The same, always running every stage.
  Outputs process(const bl::DSPVector& input, float size);

  bl::LinearGlide sizeGlide;  // twice the size
  OnePole inputLowpass;
  OnePole dampingA;
  OnePole dampingB;
  Bandpass bandpassA;
  Bandpass bandpassB;
  std::array<bl::Allpass<bl::PitchbendableDelay>, kAllpassStages> allpasses;
  bl::PitchbendableDelay tankDelayA;  // branch B's end into branch A
  bl::PitchbendableDelay tankDelayB;  // branch A's end into branch B
  std::array<Decorrelator, kOutputRows> decorrelators;
  bl::DSPVector feedbackToA;  // last block's end of branch B
  bl::DSPVector feedbackToB;  // last block's end of branch A
  float sampleRate{44100.0f};
  // Every ring, interpolator, filter and hand-over block holds +0 exactly.
  bool atRest{true};
  // While the input is silent: samples since any ring was last written
  // anything but +0. Once it covers the longest ring, the rings hold only +0.
  std::size_t quietSamples{0};
  std::size_t longestRing{0};
  // Set when the last block's size glide was constant: every line then has
  // the lengths of this twice-size, and a skipped block at it need not take
  // them again.
  bool lengthsConstant{false};
  float constantSize{0.0f};
  // Blocks skipped at rest, at constant lengths, whose write positions
  // have not moved on yet: the delays' positions are where they stand only
  // after catchUp(), which every block that runs calls first.
  std::uint64_t behindBlocks{0};

  // Moves the write positions on by the blocks they are behind.
  void catchUp();

 private:
  void skipSilentBlock(float target);
  // After a silent block: whether the reverb has come to rest.
  bool settled();
};
}  // namespace orvat
