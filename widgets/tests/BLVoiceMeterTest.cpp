/*
 * Checks how a VoiceMeter turns delivered level floats into at most sixteen stored values, and
 * those into a row of coloured rectangles. The signal tests feed processPublishedSignal()
 * directly, then read back the values, the dirty flag or the allocation count. The setup and
 * drawing tests set the voice count through the "input/voices" parameter and inspect the recorded
 * drawing calls. A delivery and the voice count are independent: floats may arrive for voices that
 * have no rectangle. Tests that look at the dirty flag clear it just before the step they judge.
 */
#include "BLVoiceMeter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::Path;
using bl::Rect;
using bl::Value;
using bl::VoiceMeter;

namespace
{
// Each float equals its own index, so an expected value states which position of the delivery it
// came from.
std::vector<float> counting(int n)
{
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<float>(i));
  return out;
}

// Builds a meter outside any view, doing by hand the setup that the harness does elsewhere. The
// voice parameter is described in the meter's own store before setupParams() runs, so that the
// setup finds the description.
std::unique_ptr<VoiceMeter> meter(bl::WidgetProperties extra = {})
{
  bl::WidgetProperties properties{{"bounds", Rect(0, 0, 1, 0.5f).toValue()}, {"param", "input/voices"}};
  properties.insert(properties.end(), extra.begin(), extra.end());
  auto m = std::make_unique<VoiceMeter>(properties);
  seqtest::describeVoices(m->params);
  m->setupParams();
  return m;
}

TEST(VoiceMeterSignal, TheNewestFloatsFillTheFirstValues)
{
  struct Case
  {
    const char* name;
    // An empty Value means that the property is left unset, which is a different case from a count
    // of zero or below.
    Value channels;
    int floats;
    // All sixteen values are compared, so a case also proves which ones were left alone. With 8
    // channels and 24 floats the last frame starts at 24 − 8 = 16: values 0 to 7 become 16 to 23,
    // and 8 to 15 keep 108 to 115.
    std::array<float, 16> want;
  };
  // Values start at 100 + j before each delivery.
  const Case cases[] = {
      {"three frames of eight take the last",
       Value(8),
       24,
       {16, 17, 18, 19, 20, 21, 22, 23, 108, 109, 110, 111, 112, 113, 114, 115}},
      {"without a channel count the last sixteen",
       Value(),
       40,
       {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
      {"a short delivery keeps the rest",
       Value(8),
       5,
       {0, 1, 2, 3, 4, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
      {"a negative count takes the whole delivery, at most sixteen",
       Value(-1),
       3,
       {0, 1, 2, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
      {"a count above sixteen takes sixteen",
       Value(64),
       20,
       {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto m = meter();
    std::vector<float> start;
    for (int j = 0; j < 16; ++j) start.push_back(100.0f + static_cast<float>(j));
    // The starting values go in before "signal_channels" is set. With a count of 8 already in
    // place this delivery would fill just the first eight values and leave the others without
    // their 100 + j.
    m->processPublishedSignal(Value(start), bl::Symbol());
    if (c.channels) m->properties[Path("signal_channels")] = c.channels;
    m->setDirty(false);
    m->processPublishedSignal(Value(counting(c.floats)), bl::Symbol("input_envs"));
    EXPECT_EQ(m->getValues(), c.want);
  }
}

// The dirty flag must follow the drawn colour, not the raw number. A level can change and still
// need no redraw when both the old and the new one fall below the lowest lit level or at full
// scale and above.
TEST(VoiceMeterSignal, OnlyAChangeOfColourAsksForARedraw)
{
  struct Case
  {
    const char* name;
    float before, after;
    bool dirty;
  };
  const Case cases[] = {
      {"silence stays silent", 0.0f, 0.0f, false},
      {"a level below the lowest lit one draws as silence", 0.0f, 1.0e-5f, false},
      {"a NaN level counts as silence", 0.0f, std::nanf(""), false},
      {"levels above full scale draw as full", 1.0f, 5.0f, false},
      {"a voice starting", 0.0f, 0.5f, true},
      {"a level moving a little", 0.3f, 0.31f, true},
      {"a voice ending", 0.2f, 0.0f, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto m = meter({{"signal_channels", 8}});
    std::vector<float> floats(8, 0.0f);
    floats[5] = c.before;
    m->processPublishedSignal(Value(floats), bl::Symbol());
    // The first delivery sets the "before" level and may itself ask for a redraw, so the flag is
    // cleared here and afterwards reports on the second delivery alone.
    m->setDirty(false);
    floats[5] = c.after;
    m->processPublishedSignal(Value(floats), bl::Symbol());
    EXPECT_EQ(m->isDirty(), c.dirty);
  }
}

TEST(VoiceMeterSignal, EmptyOrForeignValuesChangeNothingAndNothingIsAllocated)
{
  auto m = meter({{"signal_channels", 8}});
  m->setDirty(false);
  // A single float is ignored just like a text or an empty list: 0.5 is not taken as the level of
  // the first voice.
  for (const Value& v : {Value(), Value(0.5f), Value("x"), Value(std::vector<float>{})})
    m->processPublishedSignal(v, bl::Symbol());
  EXPECT_FALSE(m->isDirty());
  std::vector<Value> batches;
  // 104 floats are thirteen frames of eight. The batches are built before the counter exists, so
  // their own memory stays out of the count.
  for (int i = 0; i < 4; ++i) batches.emplace_back(counting(104));
  // One ordinary delivery goes ahead of the counter, so anything set up on first use is not
  // counted either.
  m->processPublishedSignal(counting(8), bl::Symbol());
  testsupport::AllocationCounter counter;
  // Moved rather than copied, since a copy of a batch made for the call could allocate and spoil
  // the count.
  for (Value& v : batches) m->processPublishedSignal(std::move(v), bl::Symbol());
  EXPECT_EQ(counter.allocations(), 0u);
}

// The voice count comes from the parameter, which a preset or the host can
// set to anything: it is held to the sixteen values there are.
TEST(VoiceMeterSetup, TheRectangleCountFollowsTheParameterHeldToSixteen)
{
  struct Case
  {
    float real;
    int want;
  };
  // Fractions are cut off, so 3.9 gives 3, and negative counts give 0. 1e30 does not fit an int,
  // and converting it would be undefined behaviour, so the limit of 16 has to be applied while the
  // count is still a float.
  for (const Case c : {Case{3, 3}, Case{8, 8}, Case{0, 0}, Case{-2, 0}, Case{3.9f, 3}, Case{20, 16}, Case{1e30f, 16}})
  {
    SCOPED_TRACE(c.real);
    auto m = meter();
    // Written straight into the stored real values instead of through setRealParamValue(), so that
    // voicesShown() meets the number exactly as given.
    m->params.realValues[Path("input/voices")] = Value(c.real);
    EXPECT_EQ(m->voicesShown(), c.want);
    kttest::DrawBench bench;
    bench.draw(*m);
    // The count must match exactly, so the meter may draw nothing else with nvgRect, such as a
    // background; with no voices there is no such call at all.
    EXPECT_EQ(bench.canvas.argsOf("nvgRect").size(), static_cast<std::size_t>(c.want));
  }
}

// At grid 100 a meter of 1 x 0.5 units is 100 x 50 pixels. Three voices:
// u = 100 / (3 × 1.125 + 0.125) = 28.571…, so rectangles 28 wide with gaps
// of 3, 6 high (100 / 16 floored), centred: x0 = 50 − 14 − 31 = 5, y 22.
TEST(VoiceMeterDrawing, RectanglesCentredAndLitByTheirVoice)
{
  kttest::DrawBench bench;
  auto m = meter({{"color", Value({1.0f, 0.0f, 0.0f, 1.0f})}, {"opacity", 0.8f}});
  m->setRealParamValue(Path("input/voices"), Value(3));
  // Four levels for three voices: the fourth is stored but must not appear, which the count of
  // three fills below confirms.
  m->processPublishedSignal(Value(std::vector<float>{0.0f, 0.25f, 1.0f, 1.0f}), bl::Symbol());
  bench.draw(*m);
  const std::vector<seqtest::Shape> fills = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), false);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].path, (std::vector<std::string>{"nvgRect(5, 22, 28, 6)", "nvgClosePath()"}));
  // The step from one rectangle to the next is width plus gap, 28 + 3 = 31, which gives x 5, 36
  // and 67.
  EXPECT_EQ(fills[1].path[0], "nvgRect(36, 22, 28, 6)");
  EXPECT_EQ(fills[2].path[0], "nvgRect(67, 22, 28, 6)");

  // Silent: the theme's "panel_bg" 2 % toward the lit colour; 0.25: the lit
  // colour; full scale: half-way to white.
  const NVGcolor panel = seqtest::rgba(0.8f, 0.85f, 0.9f, 1.0f);
  const NVGcolor lit = seqtest::rgba(1.0f, 0.0f, 0.0f, 0.8f);
  // Red, for example, becomes 0.8 + 0.02 × (1 − 0.8) = 0.804. Alpha is mixed as well: 1 + 0.02 ×
  // (0.8 − 1) = 0.996.
  seqtest::expectColor(fills[0].color, nvgLerpRGBA(panel, lit, 0.02f), 1e-5);
  seqtest::expectColor(fills[1].color, lit, 1e-6);
  // Half-way to white raises green and blue from 0 to 0.5, while alpha stays at the opacity of
  // 0.8.
  seqtest::expectColor(fills[2].color, seqtest::rgba(1.0f, 0.5f, 0.5f, 0.8f), 1e-6);

  // Disabled: the lit parts at a quarter alpha, the unlit colour as it is.
  m->properties[Path("enabled")] = Value(0);
  // Drawn again on the same bench. The indices below count from the start of this second drawing,
  // so the bench must not keep the calls of the first one.
  bench.draw(*m);
  const std::vector<seqtest::Shape> disabled = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), false);
  // A quarter of the 0.8 opacity is 0.2; the colour itself does not change.
  seqtest::expectColor(disabled[1].color, seqtest::rgba(1.0f, 0.0f, 0.0f, 0.2f), 1e-6);
  seqtest::expectColor(disabled[2].color, seqtest::rgba(1.0f, 0.5f, 0.5f, 0.2f), 1e-6);
}

TEST(VoiceMeterDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  VoiceMeter* m = harness.add<VoiceMeter>("input-voicemeter", {{"bounds", Rect(1, 1, 2, 0.5f).toValue()},
                                                               {"param", "input/voices"},
                                                               {"signal_name", "input_envs"},
                                                               {"signal_channels", 8},
                                                               {"color", Value({0.9f, 0.4f, 0.1f, 1.0f})}});
  // The description goes into the harness's store before start(), and the voice count is set after
  // it, once the meter has been set up.
  seqtest::describeVoices(harness.store);
  harness.start();
  m->setRealParamValue(Path("input/voices"), Value(6));
  // Eight levels arrive but six voices are shown, from silence to full scale, so the picture has a
  // sample of each brightness. The test itself checks just that the picture could be written.
  m->processPublishedSignal(Value(std::vector<float>{0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f, 0.0f, 0.0f}), bl::Symbol());
  harness.frame();
  EXPECT_TRUE(seqtest::writePicture(harness, "voicemeter.png"));
}
}  // namespace
