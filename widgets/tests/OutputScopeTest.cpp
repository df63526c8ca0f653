/*
 * Checks how an OutputScope stores interleaved four-channel samples in a ring per channel, decides
 * whether they need a redraw, and draws a trace per channel in a two by two grid. Signal tests
 * read the rings through getTrace(); drawing tests use DrawnScope, which records the strokes of
 * one draw. The harness tests compare pixels and present counts, to show that skipped redraws
 * leave the same picture as full ones. Whether new samples mark the widget dirty depends on what
 * was last drawn, so those tests draw before they deliver.
 */
#include "OutputScope.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::OutputScope;
using bl::Path;
using bl::Rect;
using bl::Value;

namespace
{
// Frames of four channels: frame f holds f + 1000 c on channel c.
Value frames(int count, int extraFloats = 0)
{
  // The channels are interleaved, so frame 2 is {2, 1002, 2002, 3002}; the extra -1s make an
  // unfinished frame at the end.
  std::vector<float> out;
  for (int f = 0; f < count; ++f)
    for (int c = 0; c < 4; ++c) out.push_back(static_cast<float>(f + 1000 * c));
  for (int i = 0; i < extraFloats; ++i) out.push_back(-1.0f);
  return Value(out);
}

std::unique_ptr<OutputScope> scope()
{
  return std::make_unique<OutputScope>(
      bl::WidgetProperties{{"bounds", Rect(0, 0, 4, 2).toValue()}, {"color", Value({0.2f, 0.3f, 0.4f, 1.0f})}});
}

TEST(OutputScopeSignal, TheOldestFramesOfADeliveryFillTheRings)
{
  struct Case
  {
    const char* name;
    int frames;
    int extra;
    std::size_t readable;  // per ring
    float newest;          // on channel 0
  };
  // A delivery longer than a ring is cut after its first 256 frames, so 800 frames leave 255 as
  // the newest on channel 0, not 799. The three extra floats after one frame are dropped.
  const Case cases[] = {
      // A frame step at 48 kHz and 60 frames per second brings 800.
      {"800 frames: only the first 256", 800, 0, 256, 255},
      {"7 floats: one frame", 1, 3, 1, 0},
      {"a whole ring", 256, 0, 256, 255},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto s = scope();
    ASSERT_TRUE(s->isReady());
    s->processPublishedSignal(frames(c.frames, c.extra), bl::Symbol("out_scope"));
    for (int t = 0; t < 4; ++t)
    {
      EXPECT_EQ(s->getTrace(t).getReadAvailable(), c.readable) << t;
      float newest = 0;
      ASSERT_EQ(s->getTrace(t).peekNewest(&newest, 1), 1u);
      EXPECT_EQ(newest, c.newest + 1000.0f * static_cast<float>(t)) << t;
    }
  }
}

TEST(OutputScopeSignal, RingsKeepTheNewestAcrossDeliveries)
{
  auto s = scope();
  s->processPublishedSignal(frames(200), bl::Symbol());
  // 200 + 100 frames overrun the ring of 256 by 44, so the oldest 44 go. What remains is frames 44
  // to 199 of the first delivery at 0 to 155, then the second delivery from 156 on.
  s->processPublishedSignal(frames(100), bl::Symbol());
  std::array<float, 256> trace{};
  ASSERT_EQ(s->getTrace(3).peekNewest(trace.data(), 256), 256u);
  EXPECT_EQ(trace[0], 3044.0f) << "frame 44 of the first delivery";
  EXPECT_EQ(trace[155], 3199.0f);
  EXPECT_EQ(trace[156], 3000.0f);
  EXPECT_EQ(trace[255], 3099.0f);
}

TEST(OutputScopeSignal, ShortOrForeignValuesAreIgnoredAndTakingAllocatesNothing)
{
  auto s = scope();
  s->setDirty(false);
  // Three floats are one short of a frame, and the other values are no float arrays; neither the
  // rings nor the dirty flag may change.
  for (const Value& v : {Value(), Value(1.0f), Value("x"), Value(std::vector<float>{1, 2, 3})})
    s->processPublishedSignal(v, bl::Symbol());
  EXPECT_FALSE(s->isDirty());
  EXPECT_EQ(s->getTrace(0).getReadAvailable(), 0u);

  // Built ahead of the counter and moved in, so that the test counts what taking the samples costs
  // and not making the values.
  std::vector<Value> batches;
  for (int i = 0; i < 4; ++i) batches.push_back(frames(800));
  testsupport::AllocationCounter counter;
  for (Value& v : batches) s->processPublishedSignal(std::move(v), bl::Symbol());
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_TRUE(s->isDirty());
}

TEST(OutputScopeSignal, OnlyDeliveredSamplesAskForARedraw)
{
  auto s = scope();
  s->setDirty(false);
  for (int i = 0; i < 3; ++i)
  {
    // The animation step alone must not mark the scope dirty, or an idle scope would be redrawn
    // frame after frame.
    EXPECT_TRUE(s->animate(16, bl::DrawContext{}).empty());
    EXPECT_FALSE(s->isDirty());
  }
  s->processPublishedSignal(Value({1.0f, 2.0f}), bl::Symbol());
  EXPECT_FALSE(s->isDirty()) << "less than a frame";
  s->processPublishedSignal(frames(1), bl::Symbol());
  EXPECT_TRUE(s->isDirty());
}

// At grid 100 a scope of 4 x 2 units is 400 x 200 pixels: inner rectangle
// from (1.5625, 3.125), 396.875 x 193.75; gap 6.25; cells 195.3125 x 93.75;
// middle lines at y 50 (top row) and 150 (bottom row), cells starting at x
// 1.5625 and 203.125.
struct DrawnScope
{
  // The zero lines take their colour from the theme's "track", drawn at alpha 0.3; the traces use
  // the widget's own "color" at 0.8.
  DrawnScope() : s(scope()) { bench.theme.properties[Path("track")] = Value({0.5f, 0.5f, 0.5f, 1.0f}); }

  std::vector<seqtest::Shape> strokes()
  {
    bench.draw(*s);
    return seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), true);
  }

  kttest::DrawBench bench;
  std::unique_ptr<OutputScope> s;
};

TEST(OutputScopeDrawing, ZeroLinesThenOneTracePerCell)
{
  DrawnScope d;
  const std::vector<seqtest::Shape> strokes = d.strokes();
  // One stroke holds all four zero lines and comes first, so the trace of channel t is strokes[1 +
  // t].
  ASSERT_EQ(strokes.size(), 5u);
  EXPECT_EQ(strokes[0].path,
            (std::vector<std::string>{"nvgMoveTo(1.5625, 50)", "nvgLineTo(196.875, 50)", "nvgMoveTo(203.125, 50)",
                                      "nvgLineTo(398.438, 50)", "nvgMoveTo(1.5625, 150)", "nvgLineTo(196.875, 150)",
                                      "nvgMoveTo(203.125, 150)", "nvgLineTo(398.438, 150)"}));
  seqtest::expectColor(strokes[0].color, seqtest::rgba(0.5f, 0.5f, 0.5f, 0.3f));
  EXPECT_NEAR(strokes[0].strokeWidth, 100.0 / 192.0, 1e-6);

  // Fewer than 256 samples so far: flat lines on the middle lines.
  const float middles[4] = {50, 50, 150, 150};
  const float lefts[4] = {1.5625f, 203.125f, 1.5625f, 203.125f};
  for (int t = 0; t < 4; ++t)
  {
    const seqtest::Shape& trace = strokes[static_cast<std::size_t>(1 + t)];
    // One point per ring sample: a move and 255 lines, which span the cell's full width.
    ASSERT_EQ(trace.path.size(), 256u);
    char first[64], last[64];
    std::snprintf(first, sizeof first, "nvgMoveTo(%g, %g)", lefts[t], middles[t]);
    std::snprintf(last, sizeof last, "nvgLineTo(%g, %g)", lefts[t] + 195.3125, middles[t]);
    EXPECT_EQ(trace.path.front(), first) << t;
    EXPECT_EQ(trace.path.back(), last) << t;
    seqtest::expectColor(trace.color, seqtest::rgba(0.2f, 0.3f, 0.4f, 0.8f));
    EXPECT_NEAR(trace.strokeWidth, 100.0 / 96.0, 1e-6);
  }
}

TEST(OutputScopeDrawing, SamplesAreScaledToNinetyPercentOfTheHalfCell)
{
  DrawnScope d;
  std::vector<float> floats;
  for (int f = 0; f < 256; ++f)
  {
    const float ramp = static_cast<float>(f) / 255.0f;
    // A ramp, a constant at the bottom of the range, a half, and a value beyond 1 that shows
    // whether samples are clamped.
    floats.insert(floats.end(), {ramp, -1.0f, 0.5f, 2.0f});
  }
  d.s->processPublishedSignal(Value(floats), bl::Symbol());
  const std::vector<seqtest::Shape> strokes = d.strokes();
  // Amplitude 0.45 × 93.75 = 42.1875 per unit; x steps of 195.3125 / 255.
  EXPECT_EQ(strokes[1].path.front(), "nvgMoveTo(1.5625, 50)");
  // The ramp ends at 1, which lands at 50 - 42.1875 = 7.8125; the -1 of channel 1 lands as far
  // below its line, at 92.1875.
  EXPECT_EQ(strokes[1].path.back(), "nvgLineTo(196.875, 7.8125)");
  EXPECT_EQ(strokes[2].path[1], "nvgLineTo(203.891, 92.1875)");
  // A constant 0.5 on channel 2: flat, 0.225 of a cell above the bottom-left
  // middle line; samples are not clamped, so 2 leaves the cell.
  for (const std::string& p : {strokes[3].path[0], strokes[3].path[100]})
    EXPECT_NE(p.find(", 128.906)"), std::string::npos) << p;
  // The value 2 gives 150 - 84.375 = 65.625, above the top of its cell at 103.125.
  EXPECT_NE(strokes[4].path[7].find(", 65.625)"), std::string::npos) << strokes[4].path[7];
}

std::vector<std::uint8_t> screenPixels(const kttest::WidgetHarness& harness)
{
  const NVGimageData d = harness.host->getPixels();
  // The pixels are copied, so that a frame can still be compared after a later one has been drawn.
  // The cast comes before the multiplication, which makes the size a ptrdiff_t product instead of
  // an int one.
  return std::vector<std::uint8_t>(d.pixels, d.pixels + static_cast<std::ptrdiff_t>(d.stride) * d.height);
}

TEST(OutputScopeDrawing, RedrawnOnlyForNewSamplesInTheEditorAndWritesAPicture)
{
  kttest::WidgetHarness harness;
  harness.view->getDrawingProperties().properties[Path("track")] = Value({0.4f, 0.4f, 0.45f, 1.0f});
  OutputScope* s = harness.add<OutputScope>("out-scope", {{"bounds", Rect(1, 1, 4, 2).toValue()},
                                                          {"signal_name", "out_scope"},
                                                          {"color", Value({0.15f, 0.15f, 0.2f, 1.0f})}});
  harness.start();
  const auto deliver = [&](float speed) {
    std::vector<float> floats;
    for (int f = 0; f < 300; ++f)
    {
      const float phase = static_cast<float>(f) * speed;
      // A sine, a sine of twice its frequency, a square wave and a sawtooth, so the four cells can
      // be told apart in the picture.
      floats.insert(floats.end(), {std::sin(phase), 0.6f * std::sin(phase * 2.0f), std::sin(phase) > 0 ? 0.5f : -0.5f,
                                   0.8f * std::fmod(phase, 2.0f) - 0.8f});
    }
    s->processPublishedSignal(Value(floats), bl::Symbol());
  };
  const Rect scopePixels(100, 100, 400, 200);
  const auto expectScopePresented = [&] {
    const Rect region = harness.host->getLastPresentedRegion();
    // The presented region may be larger than the scope; it just has to contain it.
    EXPECT_EQ(region.intersect(scopePixels), scopePixels) << region;
  };

  deliver(0.08f);
  harness.frame();
  expectScopePresented();
  EXPECT_TRUE(seqtest::writePicture(harness, "outputscope.png"));
  const std::vector<std::uint8_t> shown = screenPixels(harness);

  // No signal arrives: nothing is drawn or presented.
  const std::uint64_t presented = harness.host->getPresentCount();
  harness.frames(3);
  // Three frames without a signal leave the count alone, so the next forced redraw must raise it
  // by exactly one.
  EXPECT_EQ(harness.host->getPresentCount(), presented);

  // Drawn again anyway, the scope gives the very same pixels: skipping that
  // redraw loses nothing.
  s->setDirty(true);
  harness.frame();
  EXPECT_EQ(harness.host->getPresentCount(), presented + 1);
  expectScopePresented();
  EXPECT_TRUE(screenPixels(harness) == shown);

  // New samples are drawn in the next frame.
  deliver(0.05f);
  harness.frame();
  EXPECT_EQ(harness.host->getPresentCount(), presented + 2);
  expectScopePresented();
  EXPECT_FALSE(screenPixels(harness) == shown);
}
}  // namespace

namespace
{
// Amplitude 42.1875 pixels per unit at grid 100: a 64th of a pixel is
// 1/2700 of a unit.
TEST(OutputScopeSignal, SamplesThatLandWhereTheTraceWasDrawnAskForNoRedraw)
{
  struct Case
  {
    const char* name;
    float sample;  // on every channel, after a drawn delivery of zeros
    bool dirty;
  };
  // Samples are compared in steps of 1/2700: 1e-5 is 0.027 of a step and 0.4 of a step still
  // rounds to 0, while a whole step asks for a redraw. The 0.25 is 675 steps, about 10.5 pixels.
  const Case cases[] = {
      {"zeros again", 0.0f, false},
      {"a dither far below a 64th of a pixel", 1.0e-5f, false},
      {"less than half a step", 0.4f / 2700.0f, false},
      {"a step", 1.0f / 2700.0f, true},
      {"a note", 0.25f, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DrawnScope d;
    d.s->processPublishedSignal(Value(std::vector<float>(4 * 256, 0.0f)), bl::Symbol());
    // Drawing sets what later samples are compared with, here a flat line; the flag is cleared
    // afterwards, so that it reports the second delivery alone.
    d.strokes();
    d.s->setDirty(false);
    // 300 frames are more than a ring holds, so no zero from the first delivery is left.
    d.s->processPublishedSignal(Value(std::vector<float>(4 * 300, c.sample)), bl::Symbol());
    EXPECT_EQ(d.s->isDirty(), c.dirty);
  }
}

TEST(OutputScopeDrawing, SkippedRedrawsLeaveThePictureOfAFullRedraw)
{
  kttest::WidgetHarness harness;
  OutputScope* s = harness.add<OutputScope>("out-scope", {{"bounds", Rect(1, 1, 4, 2).toValue()},
                                                          {"signal_name", "out_scope"},
                                                          {"color", Value({0.15f, 0.15f, 0.2f, 1.0f})}});
  harness.start();
  std::uint32_t noise = 1;
  const auto deliver = [&](float level) {
    std::vector<float> floats(4 * 800);
    for (float& f : floats)
    {
      noise = noise * 1664525u + 1013904223u;
      // The upper 24 bits divided by 2^23, less 1, give a value from -1 up to just below 1. The
      // fixed start value makes the noise the same in each run.
      f = level * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
    }
    s->processPublishedSignal(Value(floats), bl::Symbol());
  };
  deliver(0.5f);
  harness.frame();
  // The loud noise is replaced by a dither and drawn once more; this nearly flat picture is the
  // one the skipped frames must keep.
  deliver(1.0e-5f);
  harness.frame();
  const std::uint64_t presented = harness.host->getPresentCount();
  const std::vector<std::uint8_t> shown = screenPixels(harness);
  for (int i = 0; i < 5; ++i)
  {
    // The rings take new samples each time, but at 0.027 of a step at most they round to the same
    // positions, so no frame is presented.
    deliver(1.0e-5f);
    harness.frame();
  }
  EXPECT_EQ(harness.host->getPresentCount(), presented) << "a dither moves no pixel";
  s->setDirty(true);
  // This redraw uses the newest dither, not the one on screen, and still has to give identical
  // pixels.
  harness.frame();
  EXPECT_TRUE(screenPixels(harness) == shown);
}
}  // namespace
