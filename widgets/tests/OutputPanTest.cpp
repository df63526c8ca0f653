/*
 * Checks how an OutputPan takes published scope and meter signals, counts live voices, places its
 * camera, lays out the reverb rings and draws. pan() builds a widget with its parameters set up;
 * deliver() clears the dirty flag, hands over one signal and returns whether it asked for a
 * redraw. The drawing tests use DrawnPan, which records the canvas calls and sorts them into
 * filled and stroked shapes. Signals and parameter values must be set before draw(), and the ring
 * lines are read after it. The last test renders through a harness and writes a picture.
 */
#include "OutputPan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::OutputPan;
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;

namespace
{
// Two sources exist for each quantity: a "/scope" signal with a pair of floats per voice, and a
// "/meter" signal whose last float stands for all voices.
const Symbol kPanXScope("out/pan_x/scope");
const Symbol kPanYScope("out/pan_y/scope");
const Symbol kReverbScope("out/reverb/scope");
const Symbol kReverbSizeScope("out/reverb_size/scope");
const Symbol kPanXMeter("out/pan_x/meter");
const Symbol kPanYMeter("out/pan_y/meter");
const Symbol kReverbMeter("out/reverb/meter");
const Symbol kReverbSizeMeter("out/reverb_size/meter");

// The output panel's display: 8 scope voices following "input/voices".
std::unique_ptr<OutputPan> pan(bl::WidgetProperties extra = {})
{
  bl::WidgetProperties properties{{"bounds", Rect(0, 0, 4, 2).toValue()},
                                  {"color", "mark"},
                                  {"scope_voices", 8},
                                  {"scope_voices_param", "input/voices"}};
  // The extras go after the defaults, so a key given again has to win by its later position; the
  // tests that pass "scope_voices" 0 depend on that.
  properties.insert(properties.end(), extra.begin(), extra.end());
  auto p = std::make_unique<OutputPan>(properties);
  // The voices parameter is described before setupParams runs, so the widget finds it when it
  // looks its parameters up.
  seqtest::describeVoices(p->params);
  p->setupParams();
  return p;
}

// A scope frame of 8 voices: voice v's pair (base + v, base + v + 1), so its
// middle is base + v + 0.5.
std::vector<float> scopeFrame(float base)
{
  std::vector<float> out;
  for (int v = 0; v < 8; ++v) out.insert(out.end(), {base + static_cast<float>(v), base + static_cast<float>(v) + 1});
  return out;
}

// Clearing the flag first makes the result speak for this one delivery, whatever earlier signals
// or the construction left behind.
bool deliver(OutputPan& p, Symbol name, const std::vector<float>& floats)
{
  p.setDirty(false);
  p.processPublishedSignal(Value(floats), name);
  return p.isDirty();
}

TEST(OutputPanSignal, ScopeFramesPlaceEachVoiceAtItsPairsMiddle)
{
  auto p = pan();
  // 40 floats: two whole frames and 8 more; the second frame is taken.
  std::vector<float> floats = scopeFrame(0);
  // The second frame starts at 0.25, so voice v has the pair (0.25 + v, 1.25 + v) and the middle
  // 0.75 + v; the first frame would give 0.5 + v.
  const std::vector<float> second = scopeFrame(0.25f);
  floats.insert(floats.end(), second.begin(), second.end());
  // Half a frame of 99s at the end: if the last 16 floats were taken instead of the last whole
  // frame, these would show up in the middles.
  floats.insert(floats.end(), 8, 99.0f);
  EXPECT_TRUE(deliver(*p, kPanXScope, floats));
  for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(p->getPanX().values[v], 0.75f + static_cast<float>(v)) << v;
  EXPECT_EQ(p->getPanX().values[8], 0.0f) << "slots past the scope voices keep their values";
  EXPECT_TRUE(p->getPanX().valid);
  EXPECT_TRUE(p->getPanX().fromScope);
  EXPECT_FALSE(p->getPanY().valid);

  EXPECT_FALSE(deliver(*p, kPanXScope, second)) << "the same values again";
  std::vector<float> moved = second;
  // Slot 15 is the second float of voice 7: its pair goes from (7.25, 8.25) to (7.25, 8.75) and
  // its middle from 7.75 to 8.
  moved[15] += 0.5f;
  EXPECT_TRUE(deliver(*p, kPanXScope, moved)) << "one slot moved";
  std::vector<float> withNaN = second;
  withNaN[0] = NAN;
  EXPECT_TRUE(deliver(*p, kPanXScope, withNaN));
  EXPECT_TRUE(deliver(*p, kPanXScope, withNaN)) << "NaN never equals what is stored";

  // After a scope frame, meter frames change nothing.
  EXPECT_FALSE(deliver(*p, kPanXMeter, {0.3f}));
  // Voice 1 still has the middle of (1.25, 2.25), since the NaN went to voice 0 and the meter's
  // 0.3 was dropped.
  EXPECT_EQ(p->getPanX().values[1], 1.75f);
  EXPECT_FALSE(deliver(*p, kPanXScope, std::vector<float>(15, 0.0f))) << "less than a whole frame";
}

TEST(OutputPanSignal, MetersSetEveryVoiceUntilAScopeFrameArrives)
{
  auto p = pan();
  // The last float of a meter delivery counts, here -0.4, and it is copied to all the slots,
  // including those past the scope voices.
  EXPECT_TRUE(deliver(*p, kPanYMeter, {0.1f, 0.2f, -0.4f}));
  for (float v : p->getPanY().values) EXPECT_EQ(v, -0.4f);
  EXPECT_TRUE(p->getPanY().valid);
  EXPECT_FALSE(p->getPanY().fromScope);
  EXPECT_FALSE(deliver(*p, kPanYMeter, {-0.4f}));
  EXPECT_TRUE(deliver(*p, kPanYMeter, {0.5f}));

  EXPECT_TRUE(deliver(*p, kReverbMeter, {0.6f}));
  EXPECT_EQ(p->getReverb().value, 0.6f);
  EXPECT_FALSE(deliver(*p, kReverbMeter, {0.6f}));
  // A reverb size of 0 may equal what is stored, so the change has to be seen from the value not
  // having been valid before.
  EXPECT_TRUE(deliver(*p, kReverbSizeMeter, {0.0f})) << "the first value counts as a change";

  // From here on pan y comes from the scope: the meter's 0.9 neither marks the widget dirty nor
  // replaces voice 0's middle of 0.5.
  EXPECT_TRUE(deliver(*p, kPanYScope, scopeFrame(0)));
  EXPECT_FALSE(deliver(*p, kPanYMeter, {0.9f}));
  EXPECT_EQ(p->getPanY().values[0], 0.5f);
}

TEST(OutputPanSignal, ReverbScopesAverageTheLiveVoices)
{
  auto p = pan();
  // With 3 of the 8 scope voices live, the other five are left out of the mean; all eight would
  // give 4 instead of 1.5.
  p->setRealParamValue(Path("input/voices"), Value(3));
  // Middles 0.5, 1.5, 2.5 for the first three voices: mean 1.5.
  EXPECT_TRUE(deliver(*p, kReverbScope, scopeFrame(0)));
  EXPECT_EQ(p->getReverb().value, 1.5f);
  EXPECT_FALSE(deliver(*p, kReverbScope, scopeFrame(0)));
  EXPECT_TRUE(deliver(*p, kReverbSizeScope, scopeFrame(1)));
  EXPECT_EQ(p->getReverbSize().value, 2.5f);
  EXPECT_FALSE(deliver(*p, kReverbSizeMeter, {0.1f})) << "from scope now";
  EXPECT_EQ(p->getReverbSize().value, 2.5f);
}

TEST(OutputPanSignal, WithoutScopeVoicesScopeSignalsAreIgnored)
{
  // A count of zero, one that is too large, a negative one and a string all end as 0 scope voices,
  // which turns the scope signals off but not the meters.
  for (const Value& voices : {Value(0), Value(20), Value(-1), Value("8")})
  {
    SCOPED_TRACE(::testing::PrintToString(voices));
    auto p = pan({{"scope_voices", voices}});
    EXPECT_EQ(p->getScopeVoices(), 0);
    EXPECT_FALSE(deliver(*p, kPanXScope, scopeFrame(0)));
    EXPECT_FALSE(deliver(*p, kReverbScope, scopeFrame(0)));
    EXPECT_TRUE(deliver(*p, kPanXMeter, {0.5f})) << "meters still count";
  }
  // A parameter's plain name without "/scope" or "/meter", a foreign name and an empty symbol
  // leave the widget untouched, even with a well-formed frame.
  for (const Symbol other : {Symbol("out/pan_x"), Symbol("seq_step"), Symbol()})
  {
    auto p = pan();
    EXPECT_FALSE(deliver(*p, other, scopeFrame(0)));
    EXPECT_FALSE(p->getPanX().valid);
  }
  auto p = pan();
  // Undefined, scalar and empty values are no meter frames: the scalar 0.5 is dropped, while the
  // one-element array {0.5f} above is taken.
  for (const Value& v : {Value(), Value(0.5f), Value(std::vector<float>{})}) p->processPublishedSignal(v, kPanXMeter);
  EXPECT_FALSE(p->getPanX().valid);
}

TEST(OutputPanSignal, TakingSignalsAllocatesNothing)
{
  auto p = pan();
  p->setRealParamValue(Path("input/voices"), Value(4));
  // The batches, 12 frames of 16 floats each, are built before the counter starts and moved in
  // afterwards, so that neither building nor copying them is counted.
  std::vector<Value> batches;
  for (int i = 0; i < 3; ++i)
  {
    std::vector<float> floats;
    for (int f = 0; f < 12; ++f)
    {
      const std::vector<float> frame = scopeFrame(static_cast<float>(i + f));
      floats.insert(floats.end(), frame.begin(), frame.end());
    }
    batches.emplace_back(floats);
  }
  // One signal for each way of taking values: middles per voice, the mean over live voices, and a
  // meter's last float.
  const Symbol names[3] = {kPanXScope, kReverbScope, kPanYMeter};
  testsupport::AllocationCounter counter;
  for (int i = 0; i < 3; ++i) p->processPublishedSignal(std::move(batches[static_cast<std::size_t>(i)]), names[i]);
  EXPECT_EQ(counter.allocations(), 0u);
}

TEST(OutputPanSetup, ScopeVoicesLiveVoicesAndKnownParameters)
{
  struct Case
  {
    const char* name;
    bool withParam;
    Value voices;  // the real value of "input/voices"; undefined for none
    int want;
  };
  // The live count is the parameter's value cut to a whole number and held between 1 and the scope
  // voices: 5.9 gives 5, 12 gives 8 and -3 gives 1. Converting 1e30 to int is undefined in C++, so
  // the upper limit has to be applied before the conversion.
  const Case cases[] = {
      {"no voices parameter: the scope voices", false, Value(3), 8},
      {"no value yet: the scope voices", true, Value(), 8},
      {"three voices", true, Value(3), 3},
      {"truncated", true, Value(5.9f), 5},
      {"at most the scope voices", true, Value(12), 8},
      {"a huge value", true, Value(1e30f), 8},
      {"zero or less: one", true, Value(0), 1},
      {"negative", true, Value(-3), 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The widget without a voices parameter names no "scope_voices_param"; the 3 stored under
    // "input/voices" in that case must not influence it.
    auto p = c.withParam ? pan() : std::make_unique<OutputPan>(bl::WidgetProperties{{"scope_voices", 8}});
    p->setupParams();
    // An undefined value is not stored at all, which leaves the parameter described but without a
    // value.
    if (c.voices) p->params.realValues[Path("input/voices")] = c.voices;
    EXPECT_EQ(p->liveVoices(), c.want);
  }

  const auto p = pan();
  for (const char* known : {"out/pan_x", "out/pan_y", "out/reverb", "out/reverb_size", "input/voices"})
    EXPECT_TRUE(p->knowsParam(Path(known))) << known;
  for (const char* other : {"out/pan", "out/gain", "out/pan_x/lfo/rate", "input"})
    EXPECT_FALSE(p->knowsParam(Path(other))) << other;
  // Without "scope_voices_param" the voices parameter is unknown to the widget, while the output
  // parameters do not depend on any property.
  const OutputPan plain(bl::WidgetProperties{});
  EXPECT_FALSE(plain.knowsParam(Path("input/voices")));
  EXPECT_TRUE(plain.knowsParam(Path("out/reverb")));
}

// The camera for a 400 x 200 area: focal length 0.28125 × 400 × 0.5 =
// 56.25; by default 45° above the floor and 8 units away.
TEST(OutputPanCamera, DefaultPerspectiveAndAPlanView)
{
  const auto p = pan();
  const Rect area(0, 0, 400, 200);
  const OutputPan::Camera c = p->makeCamera(area);
  EXPECT_EQ(c.focalLength, 56.25f);
  EXPECT_EQ(c.distance, 8.0f);
  EXPECT_FLOAT_EQ(c.cosElevation, std::cos(std::numbers::pi_v<float> / 4));
  EXPECT_EQ(c.center.x(), 200.0f);

  // The centre is set so that 0.57 × (ymin + ymax) of the corners projected
  // about y 100 lands on 2 × 100 − centre.
  const double s = std::sin(std::numbers::pi / 4), k = std::cos(std::numbers::pi / 4);
  // The scale at a depth is 8 × 56.25 / depth. The far edge lies 8.707 away and lands at y 63.46,
  // the near edge 7.293 away at y 143.63; 0.57 × 207.09 = 118.04 puts the centre at y 81.96.
  const double farY = 100 - s * 8 * 56.25 / (8 + k), nearY = 100 + s * 8 * 56.25 / (8 - k);
  EXPECT_NEAR(c.center.y(), 200 - 0.57 * (farY + nearY), 1e-3);

  // Perspective: the near edge (floor y 1) is wider than the far edge.
  const double nearWidth = c.project(1, 1).x() - c.project(-1, 1).x();
  const double farWidth = c.project(1, -1).x() - c.project(-1, -1).x();
  // In numbers, the near edge is about 123.4 pixels wide and the far edge about 103.4.
  EXPECT_NEAR(nearWidth, 2 * 8 * 56.25 / (8 - k), 1e-3);
  EXPECT_NEAR(farWidth, 2 * 8 * 56.25 / (8 + k), 1e-3);
  EXPECT_GT(c.project(0, 1).y(), c.project(0, -1).y()) << "positive y comes toward the viewer, lower";
  EXPECT_NEAR(c.project(0, 1).z(), 8 - k, 1e-5);

  // From straight above: no foreshortening, a square of 2 × 56.25.
  const auto top = pan({{"stage_elevation", 90.0f}});
  // At 90° the depth is 8 all over the floor, so the scale stays at 56.25 pixels per unit.
  const OutputPan::Camera above = top->makeCamera(area);
  EXPECT_NEAR(above.project(1, 1).x() - above.project(-1, 1).x(), 112.5, 1e-3);
  EXPECT_NEAR(above.project(1, -1).x() - above.project(-1, -1).x(), 112.5, 1e-3);
  EXPECT_NEAR(above.project(0, 1).y() - above.project(0, -1).y(), 112.5, 1e-3);

  // A quarter turn of yaw: the floor's x axis goes where its y axis was.
  const auto turned = pan({{"stage_yaw", 90.0f}});
  const OutputPan::Camera t = turned->makeCamera(area);
  EXPECT_NEAR(t.project(1, 0).y(), c.project(0, 1).y(), 1e-3);
  EXPECT_NEAR(t.project(1, 0).x(), c.project(0, 1).x(), 1e-3);
}

TEST(OutputPanRings, EightRingsFromTheFloorsEdgeSpreadBySizeThickenedByAmount)
{
  auto p = pan();
  const float L = 0.08f;
  // The expected width before thickening: from a quarter of L for ring 0 down to a sixteenth for
  // ring 7, shrunk toward L/64 as the spread falls. At spread 1 that is 0.02 to 0.005; at 0.1,
  // ring 0 is 0.003125.
  const auto ring = [&](int i, double spread) {
    const double h = L / 64.0;
    return ((0.25 - 0.1875 * i / 7.0) * L - h) * spread + h;
  };
  struct Case
  {
    float size, amount;
    double spread, thickness;
  };
  // Spread is 0.1 + 0.9 × size and thickness 1 + 2 × amount, so size and amount 0.5 give 0.55 and
  // 2. The last case shows both inputs held to 0..1: size 7 acts as 1 and amount -2 as 0.
  for (const Case c : {Case{0, 0, 0.1, 1}, Case{1, 1, 1, 3}, Case{0.5f, 0.5f, 0.55, 2}, Case{7, -2, 1, 1}})
  {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.amount));
    p->makeRLines(c.size, c.amount, L);
    const std::vector<OutputPan::RLine>& lines = p->getReverbLines();
    ASSERT_EQ(lines.size(), 8u);
    // The gap follows the spread too, from L/56 up to L at spread 1.
    const double gap = (L - L / 56.0) * c.spread + L / 56.0;
    double position = 1;
    for (int i = 0; i < 8; ++i)
    {
      const double r = ring(i, c.spread);
      const OutputPan::RLine& line = lines[static_cast<std::size_t>(i)];
      // Thickening widens a ring both ways: at size 1 and amount 1, ring 0 grows from 0.02 to 0.06
      // about 1.01 and starts at 0.98, inside the floor's edge.
      EXPECT_NEAR(line.width, c.thickness * r, 1e-6) << i;
      // Thickened about the same centre line.
      EXPECT_NEAR(line.start + line.width / 2, position + r / 2, 1e-6) << i;
      EXPECT_EQ(line.alpha, 1.0f);
      // The position moves on by the width before thickening, so the amount changes no centre
      // line; thick rings grow into the gaps.
      position += r + gap;
    }
  }
  EXPECT_EQ(p->getReverbLines().front().start, 1.0f) << "size 0 and amount 0 start at the floor's edge";

  testsupport::AllocationCounter counter;
  for (int i = 0; i < 10; ++i) p->makeRLines(0.3f, 0.7f, L);
  EXPECT_EQ(counter.allocations(), 0u) << "the rings keep their storage";
}

// The drawing of a 400 x 200 area at grid 100: line width 100/64.
struct DrawnPan
{
  explicit DrawnPan(bl::WidgetProperties extra = {}) : p(pan(std::move(extra)))
  {
    // Three live voices out of eight, so that a drawing with a dot for every scope voice would be
    // noticed.
    p->setRealParamValue(Path("input/voices"), Value(3));
  }

  void draw()
  {
    bench.draw(*p);
    calls = nvgRecordedCalls(bench.canvas.vg());
    fills = seqtest::shapes(calls, false);
    strokes = seqtest::shapes(calls, true);
  }

  std::unique_ptr<OutputPan> p;
  kttest::DrawBench bench;
  std::vector<NVGrecordedCall> calls;
  std::vector<seqtest::Shape> fills, strokes;
};

// Counts the path entries that begin with the given call name; rfind from position 0 compares the
// start of the string alone, so arguments do not matter.
std::size_t count(const std::vector<std::string>& path, const std::string& call)
{
  std::size_t n = 0;
  for (const std::string& c : path) n += c.rfind(call, 0) == 0 ? 1 : 0;
  return n;
}

TEST(OutputPanDrawing, ThinRingsFloorAxesAndOneDotPerLiveVoice)
{
  DrawnPan d;
  d.draw();
  // The save comes first and the restore last, which keeps the clip to the widget's area from
  // leaking into later drawing.
  EXPECT_EQ(d.calls.front().name, "nvgSave");
  EXPECT_EQ(d.calls[1].str(), "nvgIntersectScissor(0, 0, 400, 200)");
  EXPECT_EQ(d.calls.back().name, "nvgRestore");

  // Reverb 0, size 0: eight rings thinner than a pixel, stroked; then the
  // floor's outline and the axes.
  ASSERT_EQ(d.strokes.size(), 10u);
  for (int i = 0; i < 8; ++i)
  {
    const seqtest::Shape& ring = d.strokes[static_cast<std::size_t>(i)];
    EXPECT_LT(ring.strokeWidth, 1.0) << i;
    EXPECT_EQ(count(ring.path, "nvgArcTo"), 4u) << "rounded corners";
    EXPECT_EQ(ring.path.back(), "nvgClosePath()");
  }
  const seqtest::Shape& floor = d.strokes[8];
  EXPECT_NEAR(floor.strokeWidth, 100.0 / 64.0, 1e-6);
  seqtest::expectColor(floor.color, seqtest::rgba(0.15f, 0.15f, 0.2f, 1.0f));
  const seqtest::Shape& axes = d.strokes[9];
  EXPECT_EQ(axes.path.size(), 4u);
  EXPECT_NEAR(axes.strokeWidth, 100.0 / 128.0, 1e-6);
  seqtest::expectColor(axes.color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.4f));

  // The floor filled at 0.15 alpha, then three dots, all on the centre
  // (pan 0, 0), radius 100 × 5/192 there (depth = distance).
  ASSERT_EQ(d.fills.size(), 4u);
  seqtest::expectColor(d.fills[0].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.15f));
  const OutputPan::Camera camera = d.p->makeCamera(Rect(0, 0, 400, 200));
  const bl::Vec3 centre = camera.project(0, 0);
  char want[96];
  // Shapes are compared as recorded text, so the expected numbers must be printed with the same
  // %g.
  std::snprintf(want, sizeof want, "nvgCircle(%g, %g, %g)", centre.x(), centre.y(), 100.0f * (5.0f / 192.0f));
  for (int v = 1; v <= 3; ++v) EXPECT_EQ(d.fills[static_cast<std::size_t>(v)].path, std::vector<std::string>{want});
}

TEST(OutputPanDrawing, ThickRingsAreFilledWithAHole)
{
  DrawnPan d;
  // No signal has arrived in this test, so the parameter values decide the rings.
  d.p->setRealParamValue(Path("out/reverb"), Value(1.0f));
  d.p->setRealParamValue(Path("out/reverb_size"), Value(1.0f));
  d.draw();
  // A ring a pixel wide or more: the outer rounded square, the inner one
  // marked as a hole; the outermost ring, 3 × 0.0625 of the base length, is
  // thinner and stroked.
  const float focal = d.p->makeCamera(Rect(0, 0, 400, 200)).focalLength;
  std::size_t thick = 0;
  for (const OutputPan::RLine& line : d.p->getReverbLines()) thick += line.width * focal >= 1.0f ? 1 : 0;
  EXPECT_EQ(thick, 7u);
  // Seven filled rings, the floor and three dots make 11 fills; the remaining ring, the floor's
  // outline and the axes make 3 strokes.
  ASSERT_EQ(d.fills.size(), thick + 1 + 3);
  for (std::size_t i = 0; i < thick; ++i)
  {
    const std::vector<std::string>& path = d.fills[i].path;
    // Four corners for the outer square and four for the inner one; winding 2 is NVG_HOLE, which
    // cuts the inner one out.
    EXPECT_EQ(count(path, "nvgArcTo"), 8u) << i;
    EXPECT_EQ(path.back(), "nvgPathWinding(2)") << i;
  }
  EXPECT_EQ(d.strokes.size(), 8 - thick + 2) << "thin rings, floor and axes";
}

TEST(OutputPanDrawing, DotsFollowTheSignalsAndSkipWhatIsBehindTheCamera)
{
  DrawnPan d;
  std::vector<float> xs(16), ys(16);
  for (int v = 0; v < 8; ++v)
  {
    const float x = -0.75f + 0.2f * static_cast<float>(v);
    // Both floats of a pair are equal, so the middle is the value itself.
    xs[static_cast<std::size_t>(2 * v)] = xs[static_cast<std::size_t>(2 * v + 1)] = x;
    ys[static_cast<std::size_t>(2 * v)] = ys[static_cast<std::size_t>(2 * v + 1)] = 0.5f;
  }
  d.p->processPublishedSignal(Value(xs), kPanXScope);
  d.p->processPublishedSignal(Value(ys), kPanYScope);
  d.draw();
  const OutputPan::Camera camera = d.p->makeCamera(Rect(0, 0, 400, 200));
  ASSERT_EQ(d.fills.size(), 1u + 3);
  for (int v = 0; v < 3; ++v)
  {
    // Positive pan y lies toward the back: floor point (x, −y).
    const bl::Vec3 at = camera.project(-0.75f + 0.2f * static_cast<float>(v), -0.5f);
    char want[96];
    // A dot shrinks with depth: at floor y -0.5 the depth is 8 + 0.5 × 0.7071 = 8.354, and the
    // radius of 2.604 becomes 2.494.
    std::snprintf(want, sizeof want, "nvgCircle(%g, %g, %g)", at.x(), at.y(), 100.0f * (5.0f / 192.0f) * 8.0f / at.z());
    EXPECT_EQ(d.fills[static_cast<std::size_t>(1 + v)].path, std::vector<std::string>{want}) << v;
  }

  // A camera half a unit from the centre: pan y −1 (floor y 1) is behind
  // it, and so are the rings.
  DrawnPan close({{"stage_distance", 0.5f}});
  // At floor y 1 the depth is 0.5 - 0.7071, below zero, and such a point cannot be projected; the
  // floor's outline and the axes are still drawn.
  close.p->setRealParamValue(Path("out/pan_y"), Value(-1.0f));
  close.draw();
  EXPECT_EQ(close.fills.size(), 1u) << "the floor only";
  EXPECT_EQ(close.strokes.size(), 2u);
}

TEST(OutputPanDrawing, OneDotWithoutScopeVoices)
{
  // The voices parameter still says 3 here, but without scope voices it does not multiply the dot.
  DrawnPan d({{"scope_voices", 0}});
  d.draw();
  EXPECT_EQ(d.fills.size(), 2u) << "the floor and one dot";
}

TEST(OutputPanDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  OutputPan* p = harness.add<OutputPan>("out-pan", {{"bounds", Rect(1, 1, 4, 2.5f).toValue()},
                                                    {"color", "mark"},
                                                    {"scope_voices", 8},
                                                    {"scope_voices_param", "input/voices"}});
  // The store needs the voices description before start(), just as pan() describes it before
  // setupParams.
  seqtest::describeVoices(harness.store);
  harness.start();
  p->setRealParamValue(Path("input/voices"), Value(6));
  std::vector<float> xs, ys;
  for (int v = 0; v < 8; ++v)
  {
    // Steps of 1.1 radians keep the six live dots apart: the sixth stands at 5.5, short of a full
    // turn.
    const float angle = static_cast<float>(v) * 1.1f;
    xs.insert(xs.end(), 2, 0.7f * std::cos(angle));
    ys.insert(ys.end(), 2, 0.7f * std::sin(angle));
  }
  p->processPublishedSignal(Value(xs), kPanXScope);
  p->processPublishedSignal(Value(ys), kPanYScope);
  p->processPublishedSignal(Value(std::vector<float>(16, 0.6f)), kReverbScope);
  p->processPublishedSignal(Value(std::vector<float>(16, 0.4f)), kReverbSizeScope);
  harness.frame();
  EXPECT_TRUE(seqtest::writePicture(harness, "outputpan.png"));
}
}  // namespace
