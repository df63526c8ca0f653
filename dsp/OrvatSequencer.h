#pragma once

#include <array>
#include <cstddef>

#include "BLDSPVectors.h"

// The 16-step sequencer of a voice. Every voice owns one OrvatSequencer and
// runs it once per 64-sample block on the audio thread; the caller writes its
// settings, step pointers and restart requests between blocks on that same
// thread. Nothing here allocates, locks or logs, and nothing is shared with
// another thread.
//
// Flags stored as floats are on when non-zero; the module writes 1 for on.

namespace orvat
{
// Step fraction reported while the sequence stands: the very end of a step.
inline constexpr float kHeldStepFraction = 1.0f - 1.0f / 65536.0f;

// The slide into a step that follows a tied one: x is the elapsed share of
// the slide time; the curve rises exponentially from 0 and reaches exactly 1
// at x = 1, staying there beyond.
template <typename T>
T tieSlide(T x);

// Counts steps from a clock phase and implements the trigger modes, looping
// and the restart requests.
template <typename T>
class StepLoop
{
 public:
  // Rebuilt every block from the trigger mode and the loop switch.
  struct Modes
  {
    bool restartOnTrigger{false};  // mode "start"
    bool advanceOnTrigger{false};  // mode "step"
    bool clockAdvances{true};      // any mode but "step"
    bool stopAtEnd{false};         // loop off
  };
  struct Frame
  {
    T position;  // in steps, including the fraction of the current step
    T running;   // flag
  };

  static Modes makeModes(int triggerMode, bool loopOn);

  // One sample: phase is the clock's phase within the current step, [0, 1),
  // wrapping at every step boundary; a trigger above 0.5 is high; steps is
  // the loop length (below 1: the position is 0 and nothing runs).
  Frame nextFrame(T phase, T trigger, T steps, const Modes& modes);

  void clear();

  T stepPhase{0};
  T lastPhaseIn{0};
  T lastTrigger{0};
  T stepIndex{-1};  // -1 before the first step
  T heldFraction{kHeldStepFraction};
  T position{kHeldStepFraction};
  T running{0};
  // Requests from the caller, each switched off when acted on: restart at the
  // next step boundary of the clock, restart at the next sample, and restart
  // because host playback started (both consumed every sample).
  T restartAtNextStep{0};
  T restartNow{0};
  T restartOnPlay{0};
};

// Turns a loop position into step values and pulses for up to three read
// heads: the main one, one delayed for the second value and one delayed for
// the second pulse.
template <typename T>
class StepSequence
{
 public:
  static constexpr std::size_t kSteps = 16;

  // Per-block parameters, limited to usable ranges.
  struct Coeffs
  {
    T pulseWidth;
    T glideRate;
    T noGlide;  // flag
    T valueDelay;
    T pulseDelay;
    T accentBase;
    T accentStep;
  };
  struct Frame
  {
    T value1;
    T pulse1;
    T value2;
    T pulse2;
    T accent;
    T time1;  // step time under the head of pulse 1
    T time2;  // step time under the head of pulse 2
  };

  Coeffs makeCoeffs() const;

  // Takes a copy of the caller's step data for the block. Non-finite values
  // count as 0 and a null pointer as all 0, so what the caller's arrays hold
  // can never reach the outputs as NaN.
  void beginBlock();

  // One sample from the step data of the last beginBlock. valueHead: value 2
  // has its own head; pulseHead: pulse 2 uses the main head (0), the value
  // head (1) or a head of its own (2). ramp runs from 1 to 0 over the block
  // and moves the values along their block changes; slide is the tie-slide
  // duration in steps. The arguments must be finite and limited as
  // StepSequencer limits them (steps 0..16, offset within +-2^20, slide
  // 0..1), which keeps every step index in range.
  template <bool valueHead, int pulseHead>
  Frame nextFrame(T position, T steps, T offset, T running, T trigger, const Coeffs& c, T ramp, T slide);

  void clear();

  // Caller's step data, 16 entries each; indexes are taken modulo 16.
  const T* values{nullptr};
  const T* valueChanges{nullptr};  // change over this block, or null
  const T* pulses{nullptr};        // level per step, a multiplier
  const T* accents{nullptr};       // on above 0.5
  const T* ties{nullptr};          // on above 0.5

  T pulseWidth{0.5};   // fraction of a step
  T glideRate{10000};  // reciprocal of the glide time in steps
  bool noGlide{true};
  T valueDelay{0};  // steps
  T pulseDelay{0};  // steps
  T accentBase{1};  // level of the first accented step
  T accentStep{0};  // added per further consecutive accented step
  int lastStep1{-1};
  T accentRun1{0};
  int lastStep2{-1};
  T accentRun2{0};

 private:
  struct Head
  {
    int current;
    int previous;
    T time;
  };
  Head head(T loopPosition, T base, T fraction, T length) const;
  T value(int step, T ramp) const;
  T headValue(const Head& h, T running, const Coeffs& c, T steps, T ramp, T slide) const;
  T pulse(const Head& h, int& lastStep, T& accentRun, T running, T trigger, const Coeffs& c, T& window);

  std::array<T, kSteps> blockValues{};
  std::array<T, kSteps> blockChanges{};
  std::array<T, kSteps> blockPulses{};
  std::array<bool, kSteps> blockAccents{};
  std::array<bool, kSteps> blockTies{};
};

// Drives a StepLoop and a StepSequence sample by sample, choosing the
// specialisation of StepSequence::nextFrame once per block.
template <typename T>
class StepSequencer
{
 public:
  using Row = bl::SignalBlockArrayBase<T, 1>;

  // time1, time2: optional outputs of the step times under the two pulse
  // heads; slide: optional tie-slide durations in steps (null means 0). Each
  // input sample is limited first: the phase to its fraction, the steps to
  // 0..16, the offset to +-2^20, the slide to 0..1; NaN counts as 0. Returns
  // the block's parameters as limited for it.
  typename StepSequence<T>::Coeffs operator()(const Row& phase, const Row& trigger, const Row& steps, const Row& offset,
                                              Row& value1, Row& pulse1, Row& value2, Row& pulse2, Row& accent,
                                              Row* time1, Row* time2, const Row* slide);

  void clear();

  StepLoop<T> loop;
  bool loopOn{false};
  // Kept for the caller, which raises restarts as restartAtNextStep instead
  // of restartNow while this is set.
  bool syncRestarts{true};
  int triggerMode{0};  // 0 none, 1 start, 2 step
  StepSequence<T> sequence;
};

// The block interface of the sequencer: builds the clock phase, runs the
// StepSequencer and band-limits the pulse edges.
class OrvatSequencer
{
 public:
  enum InputRow : std::size_t
  {
    kRate = 0,       // cycles of the whole 16-step cycle per sample; ignored with hostSync
    kSteps = 1,      // loop length, truncated, 0..16
    kOffset = 2,     // integer part shifts the steps, fraction shifts the heads
    kHostPhase = 3,  // phase within the current step, used with hostSync
    kTrigger = 4,    // high above 0
    kInputRows = 5
  };
  enum OutputRow : std::size_t
  {
    kPulse1 = 0,  // pulse level times accent level, edge-smoothed, one sample late
    kValue1 = 1,
    kPulse2 = 2,  // delayed by pulseDelay
    kValue2 = 3,  // delayed by valueDelay
    kAccent = 4,  // 1 while pulse 1's window is on in an accented step
    kOutputRows = 5
  };

  // Resets the clock, the step state and the edge smoothers; keeps settings,
  // step pointers, tieSlideSamples, currentStep and hostSync. Turns loopOn
  // off, so the caller's loop switch restarts the sequence next block.
  void clear();

  bl::SignalBlockArrayBase<float, kOutputRows> operator()(const bl::SignalBlockArrayBase<float, kInputRows>& in);

  float internalPhase{0.0f};  // phase of the internal clock within the step, [0, 1)
  StepSequencer<float> stepSequencer;
  float pulse1LastIn{0.0f};
  float pulse1Pending{0.0f};
  bool pulse1InWidth{false};
  float pulse2LastIn{0.0f};
  float pulse2Pending{0.0f};
  bool pulse2InWidth{false};
  float lastPhase{0.0f};           // clock phase at the last sample of the previous block
  float tieSlideSamples{2400.0f};  // duration of a tie slide; the synth sets 0.05 s
  int currentStep{0};              // step under the main head after the last block, 0..15
  bool hostSync{false};            // clock from input row 3 instead of the internal clock

  // Host-sync state that the voice keeps here between blocks; the sequencer
  // itself never reads or changes it.
  float syncedStepPhase{-1.0f};  // -1 while not synced
  float lastHostBeatPhase{0.0f};
  float heldPhase{0.0f};
};
}  // namespace orvat
