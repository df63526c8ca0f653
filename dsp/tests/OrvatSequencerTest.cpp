#include "OrvatSequencer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "SignalMeasure.h"

namespace
{
using orvat::OrvatSequencer;
using Signal = std::vector<float>;
constexpr std::size_t kN = bl::kFramesPerVector;
using Rows = bl::SignalBlockArrayBase<float, OrvatSequencer::kInputRows>;

// One sample of the five input rows.
struct Input
{
  float rate{0.0f};
  float steps{16.0f};
  float offset{0.0f};
  float hostPhase{0.0f};
  float trigger{0.0f};
};

struct Outputs
{
  Signal pulse1, value1, pulse2, value2, accent;
};

// Rate that makes each step `samples` long: the clock moves 16 * rate steps
// per sample.
float rateForStepLength(float samples)
{
  return 1.0f / (16.0f * samples);
}

class Sequencer : public testing::Test
{
 protected:
  void SetUp() override
  {
    for (std::size_t i = 0; i < 16; ++i)
    {
      values[i] = static_cast<float>(i + 1);
      pulses[i] = 1.0f;
    }
    auto& s = seq.stepSequencer.sequence;
    s.values = values.data();
    s.pulses = pulses.data();
    s.accents = accents.data();
    s.ties = ties.data();
    seq.clear();
  }

  // Turns the loop on and asks for a restart at the next sample, as the
  // voice does when the loop switch goes on.
  void start()
  {
    seq.stepSequencer.loopOn = true;
    seq.stepSequencer.loop.restartNow = 1.0f;
  }

  Outputs run(std::size_t blocks, const std::function<Input(std::size_t)>& input)
  {
    Outputs out;
    for (std::size_t b = 0; b < blocks; ++b)
    {
      Rows r;
      for (std::size_t n = 0; n < kN; ++n)
      {
        const Input in = input(b * kN + n);
        r.row(OrvatSequencer::kRateRow)[n] = in.rate;
        r.row(OrvatSequencer::kStepsRow)[n] = in.steps;
        r.row(OrvatSequencer::kOffsetRow)[n] = in.offset;
        r.row(OrvatSequencer::kHostPhaseRow)[n] = in.hostPhase;
        r.row(OrvatSequencer::kTriggerRow)[n] = in.trigger;
      }
      const auto y = seq(r);
      testsupport::appendRow(out.pulse1, y.row(OrvatSequencer::kPulse1Out));
      testsupport::appendRow(out.value1, y.row(OrvatSequencer::kValue1Out));
      testsupport::appendRow(out.pulse2, y.row(OrvatSequencer::kPulse2Out));
      testsupport::appendRow(out.value2, y.row(OrvatSequencer::kValue2Out));
      testsupport::appendRow(out.accent, y.row(OrvatSequencer::kAccentOut));
    }
    return out;
  }

  // A free-running clock with steps of `stepLength` samples.
  Outputs runClock(std::size_t blocks, float stepLength, float steps = 16.0f, float offset = 0.0f)
  {
    return run(blocks, [&](std::size_t) { return Input{rateForStepLength(stepLength), steps, offset, 0.0f, 0.0f}; });
  }

  std::array<float, 16> values{};
  std::array<float, 16> pulses{};
  std::array<float, 16> accents{};
  std::array<float, 16> ties{};
  OrvatSequencer seq;
};

// Sum of a pulse row over [from, to): the pulse's length in samples.
double area(const Signal& s, std::size_t from, std::size_t to)
{
  double a = 0.0;
  for (std::size_t i = from; i < to; ++i) a += s[i];
  return a;
}
}  // namespace

TEST_F(Sequencer, ClockAdvancesTheStepsAndWrapsAtTheStepCount)
{
  // Powers of two keep the clock phase exact: step k starts at sample
  // k * length after the restart.
  struct Case
  {
    float length;
    float steps;
  };
  for (const Case c : {Case{128, 16}, Case{64, 4}, Case{256, 5}, Case{32, 1}, Case{1024, 16}})
  {
    SCOPED_TRACE(testing::Message() << c.steps << " steps of " << c.length);
    seq.clear();
    start();
    const std::size_t length = static_cast<std::size_t>(c.length);
    const std::size_t count = static_cast<std::size_t>(c.steps);
    const Outputs y = runClock(3 * 16 * length / kN, c.length, c.steps);
    for (std::size_t n = 0; n < y.value1.size(); ++n) ASSERT_EQ(y.value1[n], values[(n / length) % count]) << n;
  }
}

TEST_F(Sequencer, HostPhaseDrivesTheStepsAndTheInternalClockStandsStill)
{
  // Steps of 100 samples from the host; the rate row is ignored. The
  // restart waits for the next step boundary, so step 0 plays from the
  // first wrap at 100 until 200.
  seq.hostSync = true;
  seq.stepSequencer.loopOn = true;
  seq.stepSequencer.loop.restartAtNextStep = 1.0f;
  const Outputs y = run(30, [](std::size_t i) {
    return Input{0.01f, 16.0f, 0.0f, static_cast<float>(i % 100) / 100.0f, 0.0f};
  });
  EXPECT_EQ(seq.internalPhase, 0.0f);
  for (std::size_t n = 0; n < y.value1.size(); ++n)
  {
    const std::size_t step = n < 200 ? 0 : n / 100 - 1;
    ASSERT_EQ(y.value1[n], values[step % 16]) << n;
  }
}

// Host playback starting restarts the sequence on the host's grid: the
// steps keep the host's boundaries, and step 0 begins at the nearest one,
// which past the middle of a step is the coming one (silent until then).
TEST_F(Sequencer, HostPlaybackStartsTheStepsOnTheHostsGrid)
{
  struct Case
  {
    std::size_t into;  // samples into a step of 100 when playback starts
    bool waits;
  };
  for (const Case c : {Case{0, false}, Case{20, false}, Case{49, false}, Case{50, true}, Case{85, true}})
  {
    SCOPED_TRACE(testing::Message() << c.into << " samples into a step");
    seq.clear();
    seq.hostSync = true;
    seq.stepSequencer.loopOn = true;
    seq.stepSequencer.loop.restartOnPlay = 1.0f;
    const Outputs y = run(10, [&](std::size_t i) {
      return Input{0.0f, 16.0f, 0.0f, static_cast<float>((i + c.into) % 100) / 100.0f, 0.0f};
    });
    for (std::size_t n = 0; n < y.value1.size(); ++n)
    {
      const std::size_t hostStep = (n + c.into) / 100;
      if (c.waits && hostStep == 0)
      {
        ASSERT_EQ(y.pulse1[n], 0.0f) << n;
        continue;
      }
      ASSERT_EQ(y.value1[n], values[(hostStep - (c.waits ? 1 : 0)) % 16]) << n;
    }
  }
}

// Host playback restarting (Play after a stop, a resume, a jump) while a
// pulse is high gives the step that starts there a rising edge of its own:
// the pulse falls for two samples first, which after the edge smoothing is
// one sample at 0, and its rise comes two samples late. A pulse that was low
// rises at the restart as before. Waiting for the coming boundary, no pulse
// sounds before the first step, however wide its window.
TEST_F(Sequencer, AHostRestartGivesTheFirstStepItsOwnRisingEdge)
{
  struct Case
  {
    std::size_t stopInto;    // samples into a step of 100 where the clock stands
    std::size_t resumeInto;  // where it runs again, restarting
    float width;
    std::vector<std::size_t> rises;  // samples after the restart where pulse 1 rises through 0.5
  };
  const Case cases[] = {
      {20, 20, 0.5f, {3, 81, 181}},    // high while standing, restarts inside a window
      {20, 0, 0.5f, {3, 101, 201}},    // high while standing, restarts on a boundary
      {70, 20, 0.5f, {1, 81, 181}},    // low while standing: no delay
      {20, 70, 0.9f, {31, 131, 231}},  // high while standing, waits for the boundary
      {95, 60, 0.9f, {41, 141, 241}},  // low while standing, waits: nothing sounds early
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "standing " << c.stopInto << " and restarting " << c.resumeInto
                                    << " samples into a step, width " << c.width);
    seq.clear();
    seq.hostSync = true;
    seq.stepSequencer.loopOn = true;
    seq.stepSequencer.sequence.pulseWidth = c.width;
    seq.stepSequencer.loop.restartOnPlay = 1.0f;
    // Two blocks playing, ending c.stopInto samples into a step; three
    // standing; four from the restart.
    const std::size_t into = (300 + c.stopInto - (2 * kN - 1)) % 100;
    const auto playing = [](std::size_t from) {
      return [from](std::size_t i) {
        return Input{0.0f, 16.0f, 0.0f, static_cast<float>((i + from) % 100) / 100.0f, 0.0f};
      };
    };
    run(2, playing(into));
    const float stood = static_cast<float>(c.stopInto) / 100.0f;
    const Outputs standing = run(3, [&](std::size_t) { return Input{0.0f, 16.0f, 0.0f, stood, 0.0f}; });
    ASSERT_EQ(standing.pulse1.back(), c.stopInto < c.width * 100.0f ? 1.0f : 0.0f);
    seq.stepSequencer.loop.restartOnPlay = 1.0f;
    const Outputs y = run(4, playing(c.resumeInto));

    std::vector<std::size_t> rises;
    bool fell = standing.pulse1.back() <= 0.001f;
    for (std::size_t n = 0; n < y.pulse1.size(); ++n)
    {
      if (fell && y.pulse1[n] >= 0.5f) rises.push_back(n);
      fell = y.pulse1[n] >= 0.5f ? false : fell || y.pulse1[n] <= 0.001f;
    }
    EXPECT_EQ(rises, c.rises);
  }
}

TEST_F(Sequencer, StepModeAdvancesOnRisingTriggersOnly)
{
  // The clock runs but never moves the steps. Each rising trigger moves one
  // step, wrapping at the step count even with the loop off; a trigger held
  // high counts once. The first trigger lands on step 0.
  seq.stepSequencer.triggerMode = 2;
  const std::array<std::size_t, 6> rises = {100, 300, 500, 700, 900, 1100};
  const auto input = [&](std::size_t i) {
    Input in{rateForStepLength(32), 3.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t r : rises)
      if (i >= r && i < r + 40) in.trigger = 1.0f;
    return in;
  };
  const Outputs y = run(20, input);
  const std::array<std::size_t, 6> expected = {0, 1, 2, 0, 1, 2};
  for (std::size_t k = 0; k < rises.size(); ++k)
    EXPECT_EQ(y.value1[rises[k] + 60], values[expected[k]]) << "after trigger " << k;

  // Stopped, the pulses pass the trigger through (one sample late, edges
  // smoothed).
  EXPECT_EQ(y.pulse1[300 + 20], 1.0f);
  EXPECT_EQ(y.pulse1[300 + 60], 0.0f);

  // After the host starts playing, the next trigger lands on step 0 again.
  seq.stepSequencer.loop.restartOnPlay = 1.0f;
  const Outputs z = run(4, [&](std::size_t i) {
    Input in{rateForStepLength(32), 3.0f, 0.0f, 0.0f, 0.0f};
    in.trigger = (i >= 100 && i < 140) ? 1.0f : 0.0f;
    return in;
  });
  EXPECT_EQ(z.value1[160], values[0]);
}

TEST_F(Sequencer, StartModeRestartsOnARisingTrigger)
{
  seq.stepSequencer.triggerMode = 1;
  start();
  // Steps of 64: at 300 the sequence is in step 4; the trigger there starts
  // step 0 again with the step phase at 0.
  const Outputs y = run(10, [](std::size_t i) {
    return Input{rateForStepLength(64), 16.0f, 0.0f, 0.0f, (i >= 300 && i < 310) ? 1.0f : 0.0f};
  });
  EXPECT_EQ(y.value1[299], values[4]);
  for (std::size_t n = 300; n < 364; ++n) ASSERT_EQ(y.value1[n], values[0]) << n;
  EXPECT_EQ(y.value1[364], values[1]);
}

TEST_F(Sequencer, LoopOffStopsOnTheLastStep)
{
  // Four steps of 64 samples play once; the sequence then holds the last
  // step's value and the pulses only follow the trigger.
  seq.stepSequencer.loop.restartNow = 1.0f;
  const Outputs y = run(12, [](std::size_t i) {
    return Input{rateForStepLength(64), 4.0f, 0.0f, 0.0f, (i >= 600 && i < 630) ? 1.0f : 0.0f};
  });
  for (std::size_t n = 0; n < 256; ++n) ASSERT_EQ(y.value1[n], values[n / 64]) << n;
  for (std::size_t n = 256; n < y.value1.size(); ++n) ASSERT_EQ(y.value1[n], values[3]) << n;
  EXPECT_EQ(testsupport::peakAbs(y.pulse1, 300, 600), 0.0f);
  EXPECT_EQ(y.pulse1[615], 1.0f);
  EXPECT_EQ(seq.stepSequencer.loop.running, 0.0f);
  EXPECT_FLOAT_EQ(seq.stepSequencer.loop.position, 3.0f + orvat::kHeldStepFraction);
}

TEST_F(Sequencer, OffsetShiftsTheSteps)
{
  // Offset 2 starts on step 2. Offset 2.5 moves the head half a step ahead:
  // over one loop of 4 steps of 128 it visits steps 2 (the last half), 3, 4,
  // 5 and 6 (the first half).
  start();
  Outputs y = runClock(16, 128, 4.0f, 2.0f);
  for (std::size_t n = 0; n < y.value1.size(); ++n) ASSERT_EQ(y.value1[n], values[2 + (n / 128) % 4]) << n;

  seq.clear();
  start();
  y = runClock(16, 128, 4.0f, 2.5f);
  for (std::size_t n = 0; n < y.value1.size(); ++n) ASSERT_EQ(y.value1[n], values[2 + ((n % 512) + 64) / 128]) << n;
}

TEST_F(Sequencer, PulseWidthSetsTheLengthOfEachPulse)
{
  // The pulse is on for the width's share of a 128-sample step; its edges
  // are band-limited, so its area is the exact length, also between
  // samples (0.3 * 128 = 38.4).
  for (float width : {0.25f, 0.3f, 0.5f, 0.8f})
  {
    SCOPED_TRACE(width);
    seq.clear();
    start();
    seq.stepSequencer.sequence.pulseWidth = width;
    const Outputs y = runClock(8, 128);
    for (std::size_t step = 1; step < 3; ++step)
      EXPECT_NEAR(area(y.pulse1, step * 128, (step + 1) * 128), width * 128.0, 0.02) << "step " << step;
    EXPECT_EQ(y.pulse1[128 + 5], 1.0f);
    EXPECT_EQ(y.pulse1[256 - 5], 0.0f);
  }
}

TEST_F(Sequencer, EdgesSpanTwoSamples)
{
  // A rise on a sample boundary comes out one sample late as a half step;
  // a fall inside a sample interval leaves values between 0 and 1 on the
  // two samples around it.
  start();
  seq.stepSequencer.sequence.pulseWidth = 0.3f;
  const Outputs y = runClock(4, 128);
  EXPECT_EQ(y.pulse1[128], 0.0f);
  EXPECT_EQ(y.pulse1[129], 0.5f);
  EXPECT_EQ(y.pulse1[130], 1.0f);
  // 0.3 * 128 = 38.4: the fall is 0.6 samples before sample 39.
  EXPECT_GT(y.pulse1[128 + 39], 0.5f);
  EXPECT_LT(y.pulse1[128 + 39], 1.0f);
  EXPECT_GT(y.pulse1[128 + 40], 0.0f);
  EXPECT_LT(y.pulse1[128 + 40], 0.5f);
  EXPECT_EQ(y.pulse1[128 + 41], 0.0f);
}

TEST_F(Sequencer, AccentLevelsGrowOverRunsAndReset)
{
  // With an accent amount of 1 (base 2, step 0.25) consecutive accented
  // steps peak at 2, 2.25, 2.5, ... capped at 4; step 6 has no accent and
  // resets the run.
  accents.fill(1.0f);
  accents[6] = 0.0f;
  auto& s = seq.stepSequencer.sequence;
  s.accentBase = 2.0f;
  s.accentStep = 0.25f;
  start();
  const Outputs y = runClock(2 * 16 * 128 / kN, 128);
  const float levels[] = {2, 2.25f, 2.5f, 2.75f, 3, 3.25f, 1, 2, 2.25f, 2.5f, 2.75f, 3, 3.25f, 3.5f, 3.75f, 4, 4, 4};
  for (std::size_t step = 0; step < std::size(levels); ++step)
  {
    EXPECT_EQ(testsupport::peakAbs(y.pulse1, step * 128, step * 128 + 100), levels[step]) << "step " << step;
    EXPECT_EQ(y.accent[step * 128 + 10], step == 6 ? 0.0f : 1.0f) << "step " << step;
    EXPECT_EQ(y.accent[step * 128 + 100], 0.0f) << "step " << step;
  }
}

TEST_F(Sequencer, TiedStepHoldsItsPulseAndSlidesIntoTheNext)
{
  // Step 1 is tied: its pulse stays on through the step into step 2's, and
  // step 2's value comes by an exponential slide that ends after
  // tieSlideSamples (32, a quarter step here), where it reaches the value
  // exactly. After 8 samples, a quarter of the slide:
  // 1.0024849 * (1 - e^(-6 * 0.25)) = 0.7788 of the way.
  ties[1] = 1.0f;
  seq.tieSlideSamples = 32.0f;
  start();
  const Outputs y = runClock(8, 128);
  EXPECT_EQ(testsupport::peakAbs(y.pulse1, 128 + 2, 256 + 60), 1.0f);
  EXPECT_EQ(*std::min_element(y.pulse1.begin() + 130, y.pulse1.begin() + 256 + 60), 1.0f);
  EXPECT_EQ(y.value1[255], values[1]);
  EXPECT_NEAR(y.value1[256 + 8], values[1] + 0.7788f * (values[2] - values[1]), 1e-3);
  for (std::size_t n = 257; n < 256 + 32; ++n) ASSERT_GE(y.value1[n], y.value1[n - 1]) << n;
  for (std::size_t n = 256 + 32; n < 384; ++n) ASSERT_EQ(y.value1[n], values[2]) << n;
  EXPECT_EQ(y.value1[384], values[3]) << "no slide after an untied step";

  // A slide longer than the step ends with the step: half way through it
  // the value is 1.0024849 * (1 - e^-3) = 0.9526 of the way.
  seq.clear();
  seq.tieSlideSamples = 1000.0f;
  start();
  const Outputs z = runClock(8, 128);
  EXPECT_NEAR(z.value1[256 + 64], values[1] + 0.9526f * (values[2] - values[1]), 1e-3);
}

TEST_F(Sequencer, GlideMovesLinearlyOverTheGlideTime)
{
  // A glide time of a quarter step (rate 4): an eighth of a step in, the
  // value is half way; from a quarter on it has arrived.
  auto& s = seq.stepSequencer.sequence;
  s.noGlide = false;
  s.glideRate = 4.0f;
  start();
  const Outputs y = runClock(8, 128);
  EXPECT_FLOAT_EQ(y.value1[256], values[1]);
  EXPECT_FLOAT_EQ(y.value1[256 + 16], 0.5f * (values[1] + values[2]));
  EXPECT_FLOAT_EQ(y.value1[256 + 32], values[2]);
}

TEST_F(Sequencer, SecondOutputsTrailByTheirDelays)
{
  // Distinct pulse levels per step make the lag visible on the pulse rows.
  for (std::size_t i = 0; i < 16; ++i) pulses[i] = static_cast<float>(i + 1) / 16.0f;
  struct Case
  {
    float steps;
    float valueDelay;
    float pulseDelay;
    std::size_t valueLag;  // in steps
    std::size_t pulseLag;
  };
  const Case cases[] = {
      {16, 1, 0, 1, 0}, {16, 0, 2, 0, 2}, {16, 3, 3, 3, 3}, {16, 1, 2, 1, 2}, {4, 5, 0, 1, 0}, {8, 2.5f, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.steps << " steps, value delay " << c.valueDelay << ", pulse delay "
                                    << c.pulseDelay);
    seq.clear();
    auto& s = seq.stepSequencer.sequence;
    s.valueDelay = c.valueDelay;
    s.pulseDelay = c.pulseDelay;
    start();
    const Outputs y = runClock(3 * 16 * 128 / kN, 128, c.steps);
    if (c.valueDelay == 2.5f)
    {
      // Two and a half steps back: 64 samples into a step, value 2 shows
      // the step that began 320 samples earlier.
      for (std::size_t n = 1024; n < y.value2.size(); n += 128)
        EXPECT_EQ(y.value2[n + 64], y.value1[n + 64 - 320]) << n;
      continue;
    }
    const std::size_t valueLag = c.valueLag * 128, pulseLag = c.pulseLag * 128;
    for (std::size_t n = 1024; n < y.value1.size(); ++n)
    {
      ASSERT_EQ(y.value2[n], y.value1[n - valueLag]) << n;
      ASSERT_NEAR(y.pulse2[n], y.pulse1[n - pulseLag], 1e-6) << n;
    }
  }
}

TEST_F(Sequencer, BelowOneStepTheOffsetSelectsTheStep)
{
  // No steps: nothing runs, the offset picks the step, and the pulse is on
  // while the offset's fraction lies inside the pulse width, or while the
  // trigger is high.
  start();
  Outputs y = run(4, [](std::size_t) { return Input{rateForStepLength(16), 0.0f, 9.25f, 0.0f, 0.0f}; });
  EXPECT_EQ(y.value1.back(), values[9]);
  EXPECT_EQ(y.pulse1.back(), 1.0f);
  y = run(4, [](std::size_t i) { return Input{rateForStepLength(16), 0.0f, 5.75f, 0.0f, i >= 128 ? 1.0f : 0.0f}; });
  EXPECT_EQ(y.value1[10], values[5]) << "the value jumps without glide";
  EXPECT_EQ(y.pulse1[100], 0.0f);
  EXPECT_EQ(y.pulse1[200], 1.0f);
}

TEST_F(Sequencer, ValueChangesRampAcrossTheBlock)
{
  // Step values that moved by 0.64 during this block reach their new value
  // at its last sample, along a straight line.
  std::array<float, 16> changes;
  changes.fill(0.64f);
  seq.stepSequencer.sequence.valueChanges = changes.data();
  start();
  const Outputs y = runClock(1, 4096);
  for (std::size_t n = 0; n < kN; ++n)
    ASSERT_NEAR(y.value1[n], values[0] - 0.64f * (1.0f - static_cast<float>(n + 1) / 64.0f), 1e-6) << n;
  seq.stepSequencer.sequence.valueChanges = nullptr;
  const Outputs z = runClock(1, 4096);
  for (std::size_t n = 0; n < kN; ++n) ASSERT_EQ(z.value1[n], values[0]) << n;
}

TEST_F(Sequencer, ReportsTheStepUnderTheMainHead)
{
  start();
  for (std::size_t b = 0; b < 20; ++b)
  {
    runClock(1, 64, 6.0f, 3.0f);
    EXPECT_EQ(seq.currentStep, static_cast<int>(3 + b % 6)) << b;
  }
}

TEST_F(Sequencer, NonFiniteControlsSettingsAndStepData)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (float bad : {kNaN, kInf, -kInf, 3.0e38f})
  {
    SCOPED_TRACE(bad);
    for (int what = 0; what < 12; ++what)
    {
      SCOPED_TRACE(what);
      SetUp();
      start();
      seq.hostSync = what == 3;
      auto& s = seq.stepSequencer.sequence;
      Input in{rateForStepLength(32), 16.0f, 0.0f, 0.5f, 0.0f};
      switch (what)
      {
        case 0: in.rate = bad; break;
        case 1: in.steps = bad; break;
        case 2: in.offset = bad; break;
        case 3: in.hostPhase = bad; break;
        case 4: in.trigger = bad; break;
        case 5: values[3] = bad; break;
        case 6: pulses[3] = bad; break;
        case 7: s.pulseWidth = bad; break;
        case 8: s.glideRate = bad, s.noGlide = false; break;
        case 9: s.valueDelay = bad; break;
        case 10: s.accentBase = bad, accents.fill(1.0f); break;
        case 11: seq.tieSlideSamples = bad, ties.fill(1.0f); break;
      }
      const Outputs y = run(40, [&](std::size_t) { return in; });
      for (const Signal* out : {&y.pulse1, &y.value1, &y.pulse2, &y.value2, &y.accent})
        ASSERT_TRUE(testsupport::allFinite(*out));
      EXPECT_GE(seq.currentStep, 0);
      EXPECT_LT(seq.currentStep, 16);
    }
  }
}
