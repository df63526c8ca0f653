// The displays fed with the synth processor's own published signals, read
// as the editor gathers them once per frame: every float written since the
// previous frame, whole frames, oldest first. At 48 kHz a 60 Hz frame spans
// 12.5 vectors of 64 samples; these tests render 13.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "BLVoiceMeter.h"
#include "MultiSlider.h"
#include "OutputPan.h"
#include "OutputScope.h"
#include "StepDisplay.h"
#include "SynthTestRig.h"

using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;

namespace
{
constexpr std::size_t kVector = bl::kFramesPerVector;
constexpr std::size_t kFrameVectors = 13;

// Every float the signal holds, taken as the editor's frame step takes them.
Value takeSignal(orvat::OrvatSynth& synth, const char* name)
{
  // The name must be one the synth publishes, as the node found is used without a check.
  bl::SignalProcessor::PublishedSignal& signal = *synth.publishedSignals.getNode(bl::runtimePath(name))->getValue();
  std::vector<float> floats(signal.getReadAvailable());
  // The ring counts floats but is read in frames, so the available count is divided by the
  // channels: 208 floats of a 16-channel signal are 13 frames. read() returns the floats it
  // delivered, and the array is cut to that size.
  const std::size_t frames = floats.size() / static_cast<std::size_t>(signal.getChannels());
  floats.resize(signal.read(floats.data(), frames));
  return Value(floats);
}

// Gives the widget the synth's description of each path, as the editor's
// binding does.
void describe(bl::Widget& w, const orvat::OrvatSynth& synth, const std::vector<Path>& paths)
{
  // Each path needs a description in the synth's parameter tree, since the result is dereferenced
  // directly.
  for (const Path& p : paths) bl::setParameterInfo(w.params, p, *synth.params.getDescription(p));
}

// Three voices playing a chord, the editor shown from now on.
struct PlayingSynth
{
  // The order matters: parameters are set and given time to settle before the notes start, so the
  // tests can compare published values with these numbers to within 1e-4.
  PlayingSynth()
  {
    rig.set("input/voices", Value(3.0f));
    rig.set("seq/value3", Value(0.7f));
    rig.set("seq/value9", Value(0.2f));
    rig.set("out/pan_x", Value(0.5f));
    rig.set("out/pan_y", Value(-0.25f));
    rig.set("out/reverb", Value(0.3f));
    rig.set("out/reverb_size", Value(0.6f));
    rig.render(testsupport::SynthRig::kSettleVectors * kVector);
    for (int key : {60, 64, 67}) rig.noteOn(key);
    rig.render(8 * kVector);
    // Drops the output rendered so far, so that index 0 of the rig's output is the first sample a
    // test renders itself.
    rig.clearOutput();
    // Switched on last, so that the signals hold only what a test renders afterwards; the exact
    // float counts checked below depend on it.
    rig.synth.viewVisible = true;
  }

  testsupport::SynthRig rig;
};

TEST(SynthSignals, StepLightsVoiceMeterAndValueSlidersFollowTheVoices)
{
  PlayingSynth s;
  s.rig.render(kFrameVectors * kVector);
  orvat::OrvatSynth& synth = s.rig.synth;

  bl::StepDisplay lights({{"num_steps", 16}, {"signal_name", "seq_step"}});
  lights.setupParams();
  lights.processPublishedSignal(takeSignal(synth, "seq_step"), Symbol("seq_step"));
  std::array<float, 16> want{};
  // The expected lights come from the engine after the render, which matches the newest frame in
  // the signal. Voices on the same step set one entry twice, so fewer than three lights can be
  // right.
  for (std::size_t v = 0; v < 3; ++v)
    want[static_cast<std::size_t>(synth.engine().voices()[v].sequencer.currentStep)] = 1.0f;
  EXPECT_EQ(lights.getLights(), want) << "the three voices' steps; the unused slots (NaN) light nothing";

  bl::VoiceMeter meter({{"param", "input/voices"}, {"signal_name", "input_envs"}, {"signal_channels", 8}});
  describe(meter, synth, {Path("input/voices")});
  // The meter takes its number of voices from this parameter, so the value has to reach it before
  // voicesShown() is checked.
  meter.setRealParamValue(Path("input/voices"), synth.params.getRealValueAtPath(Path("input/voices")));
  const Value envs = takeSignal(synth, "input_envs");
  ASSERT_EQ(envs.getFloatArraySize(), 64u) << "its ring of 64 floats keeps the newest eight frames";
  meter.processPublishedSignal(envs, Symbol("input_envs"));
  EXPECT_EQ(meter.voicesShown(), 3);
  for (std::size_t v = 0; v < 8; ++v)
  {
    // The newest frame is the last eight floats: with 64 of them it starts at 56, and voice 2 is
    // compared with float 58.
    EXPECT_EQ(meter.getValues()[v], envs.getFloatArrayPtr()[envs.getFloatArraySize() - 8 + v]) << v;
    if (v < 3)
      EXPECT_GT(meter.getValues()[v], 0.0f) << "a playing voice " << v;
    else
      EXPECT_EQ(meter.getValues()[v], 0.0f) << "a slot not in use " << v;
  }

  bl::MultiSlider sliders({{"param", "seq/value"}, {"num_sliders", 16}, {"signal_name", "seq_values"}});
  std::vector<Path> steps;
  // The widget names its own parameter paths, and their descriptions have to be in place before
  // setupParams() runs.
  for (int i = 0; i < 16; ++i) steps.push_back(sliders.sliderParam(i));
  describe(sliders, synth, steps);
  sliders.setupParams();
  const Value values = takeSignal(synth, "seq_values");
  // One frame of sixteen values per vector makes 13 * 16 = 208 floats.
  ASSERT_EQ(values.getFloatArraySize(), kFrameVectors * 16);
  sliders.processPublishedSignal(values, Symbol("seq_values"));
  // Sliders count from 0 and match the number in the parameter name: index 3 shows "seq/value3",
  // set to 0.7 by the fixture.
  EXPECT_NEAR(sliders.signalLast[3], 0.7f, 1e-4f);
  EXPECT_NEAR(sliders.signalLast[9], 0.2f, 1e-4f);
  // A steady value has equal minimum and maximum, so equality has to pass here.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_LE(sliders.signalMin[i], sliders.signalMax[i]) << i;
}

TEST(SynthSignals, TheOutputScopeShowsTheFirstOutputsOfTheFrameInChannelOrder)
{
  PlayingSynth s;
  s.rig.render(kFrameVectors * kVector);
  bl::OutputScope scope(bl::WidgetProperties{{"signal_name", "out_scope"}});
  const Value frames = takeSignal(s.rig.synth, "out_scope");
  // Four interleaved channels of 13 * 64 = 832 samples make 3328 floats, far more than the 256 per
  // channel compared below.
  ASSERT_EQ(frames.getFloatArraySize(), kFrameVectors * kVector * 4);
  scope.processPublishedSignal(frames, Symbol("out_scope"));

  // The host's output lags the processed vectors by one vector, so the
  // scope's 256 samples are the host's frames 64 to 319 of this render.
  float energy = 0.0f;
  for (int c = 0; c < 4; ++c)
  {
    std::array<float, 256> trace{};
    ASSERT_EQ(scope.getTrace(c).peekNewest(trace.data(), 256), 256u);
    const std::vector<float>& host = s.rig.out[static_cast<std::size_t>(c)];
    for (std::size_t j = 0; j < 256; ++j)
    {
      ASSERT_EQ(trace[j], host[kVector + j]) << "channel " << c << " sample " << j;
      // Two silent traces would match as well, so the summed squares prove that there was sound to
      // compare.
      energy += trace[j] * trace[j];
    }
  }
  EXPECT_GT(energy, 0.0f) << "the chord is heard";
}

TEST(SynthSignals, TheOutputStagePlacesTheLiveVoices)
{
  PlayingSynth s;
  // Sixteen vectors bring one meter frame along with the scopes.
  s.rig.render(16 * kVector);
  orvat::OrvatSynth& synth = s.rig.synth;
  // Only two of the eight signal names are set here. The loop below feeds all eight under their
  // own names, and the checks on pan_y and the reverb values need those to be recognised too.
  bl::OutputPan stage({{"scope_voices", 8},
                       {"scope_voices_param", "input/voices"},
                       {"signal_name", "out/pan_x/meter"},
                       {"signal_name_5", "out/pan_x/scope"}});
  describe(stage, synth, {Path("input/voices")});
  stage.setupParams();
  stage.setRealParamValue(Path("input/voices"), synth.params.getRealValueAtPath(Path("input/voices")));

  const char* const names[] = {"out/pan_x/meter", "out/pan_y/meter", "out/reverb/meter", "out/reverb_size/meter",
                               "out/pan_x/scope", "out/pan_y/scope", "out/reverb/scope", "out/reverb_size/scope"};
  for (const char* name : names)
  {
    const Value floats = takeSignal(synth, name);
    // An empty signal stops the test here and names the culprit, rather than failing later as a
    // wrong position.
    ASSERT_GT(floats.getFloatArraySize(), 0u) << name;
    stage.processPublishedSignal(floats, Symbol(name));
  }
  EXPECT_EQ(stage.liveVoices(), 3);
  // Pan is kept per voice, so each of the three live voices is checked, while the two reverb
  // controls below have one value for the whole stage.
  for (std::size_t v = 0; v < 3; ++v)
  {
    EXPECT_NEAR(stage.getPanX().values[v], 0.5f, 1e-4f) << v;
    EXPECT_NEAR(stage.getPanY().values[v], -0.25f, 1e-4f) << v;
  }
  // Meter frames were fed before scope frames, and this checks that the pan values ended up coming
  // from the scope.
  EXPECT_TRUE(stage.getPanX().fromScope);
  EXPECT_NEAR(stage.getReverb().value, 0.3f, 1e-4f);
  EXPECT_NEAR(stage.getReverbSize().value, 0.6f, 1e-4f);
}
}  // namespace
