/*
 * Checks an envelope display in two stages: the arithmetic that turns parameters into segment
 * times, and the paths drawn from those times. The drawing tests compute a timeline from the same
 * parameters as the display, convert its times to pixels and compare the result with the recorded
 * calls as text. A wrong timeline therefore shows up in the first test, and a wrong path in the
 * later ones. In the recorded strokes the outline comes first, then the guides, then the bracket
 * if the envelope repeats. The last tests cover which parameters a display accepts and write a
 * picture of three shapes.
 */
#include "EnvelopeDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::EnvelopeDisplay;
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;

namespace
{
// Times are in seconds, sustain is a level from 0 to 1 and repeat is a rate in Hz, where 0 means
// that the envelope does not repeat. The zero defaults let a test write {} for the all-zero
// envelope.
struct Params
{
  float delay{0}, attack{0}, decay{0}, sustain{0}, release{0}, repeat{0};
};

// Used for the table of times and also for the expected drawings, so both rest on the same
// makeTimeline() call.
EnvelopeDisplay::Timeline timeline(const Params& p)
{
  return EnvelopeDisplay::makeTimeline(p.delay, p.attack, p.decay, p.sustain, p.release, p.repeat);
}

// Attack is the parameter plus 0.0001. Decay is scaled by the distance it falls and release by the
// level it starts from: 0.4 s of decay to sustain 0.5 gives 0.4 × 0.5 + 0.0001 = 0.2001, and 1 s
// of release from 0.5 gives 0.5001. A shape that does not repeat adds a hold of 1 s and a margin
// of 0.03 s at the end.
TEST(EnvelopeDisplayTimeline, SegmentsAndTotalTime)
{
  struct Case
  {
    const char* name;
    Params p;
    bool repeating, infinite;
    // All in seconds. For a repeating shape the hold is what the period leaves after attack and
    // decay, never below zero: at 2 Hz it is 0.5 − 0.2002 = 0.2998. The period is 0 when nothing
    // repeats, and it keeps its own length even when attack and decay outlast it.
    double attack, decay, release, hold, total, period;
  };
  const Case cases[] = {
      // Every segment keeps a width, and the sustain shows as one second.
      {"all zero", {}, false, false, 0.0001, 0.0001, 0.0001, 1, 1.0303, 0},
      {"a plain shape",
       {0.2f, 0.5f, 0.4f, 0.5f, 1.0f, 0},
       false,
       false,
       0.5001,
       0.2001,
       0.5001,
       1,
       0.2 + 0.5001 + 0.2001 + 1 + 0.5001 + 0.03,
       0},
      {"sustain 1: a flat decay, the whole release",
       {0, 0.1f, 0.3f, 1, 2, 0},
       false,
       false,
       0.1001,
       0.0001,
       2.0001,
       1,
       0.1001 + 0.0001 + 1 + 2.0001 + 0.03,
       0},
      {"sustain 0: the release vanishes",
       {0, 0.1f, 0.3f, 0, 2, 0},
       false,
       false,
       0.1001,
       0.3001,
       0.0001,
       1,
       0.1001 + 0.3001 + 1 + 0.0001 + 0.03,
       0},
      {"release at its top is infinite: half a second reserved",
       {0, 0.1f, 0.1f, 0.5f, 60.01f, 0},
       false,
       true,
       0.1001,
       0.0501,
       0.5,
       1,
       0.1001 + 0.0501 + 1 + 0.5 + 0.03,
       0},
      {"just below the infinite threshold",
       {0, 0.1f, 0.1f, 0.5f, 60.0f, 0},
       false,
       false,
       0.1001,
       0.0501,
       30.0001,
       1,
       0.1001 + 0.0501 + 1 + 30.0001 + 0.03,
       0},
      // One cycle, the next attack and decay and a quarter cycle more.
      {"repeat at 2 Hz",
       {0.1f, 0.1f, 0.2f, 0.5f, 1, 2},
       true,
       false,
       0.1001,
       0.1001,
       0,
       0.2998,
       0.1 + 2 * 0.2002 + 0.2998 + 0.25 * 0.5 + 0.01,
       0.5},
      {"repeating wins over an infinite release",
       {0, 0.1f, 0.2f, 0.5f, 60.01f, 2},
       true,
       false,
       0.1001,
       0.1001,
       0,
       0.2998,
       2 * 0.2002 + 0.2998 + 0.25 * 0.5 + 0.01,
       0.5},
      {"a period shorter than attack and decay holds nothing",
       {0, 0.1f, 0.2f, 0.5f, 1, 220},
       true,
       false,
       0.1001,
       0.1001,
       0,
       0,
       2 * 0.2002 + 0.25 * 0.2002 + 0.01,
       1.0 / 220},
      {"rates are held to 0.25..220 Hz",
       {0, 0, 0, 0, 0, 0.1f},
       true,
       false,
       0.0001,
       0.0001,
       0,
       3.9998,
       2 * 0.0002 + 3.9998 + 0.25 * 4 + 0.01,
       4},
      {"and from above",
       {0, 0, 0, 0, 0, 1000},
       true,
       false,
       0.0001,
       0.0001,
       0,
       1.0 / 220 - 0.0002,
       2 * 0.0002 + (1.0 / 220 - 0.0002) + 0.25 / 220 + 0.01,
       1.0 / 220},
  };
  // The quarter cycle at the end of a repeating shape is taken from the longer of the period and
  // attack plus decay. At 220 Hz the period is about 0.0045 s, so the case with 0.2002 s of attack
  // and decay adds 0.25 × 0.2002.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const EnvelopeDisplay::Timeline t = timeline(c.p);
    EXPECT_EQ(t.repeating, c.repeating);
    EXPECT_EQ(t.infinite, c.infinite);
    EXPECT_NEAR(t.attack, c.attack, 1e-6);
    EXPECT_NEAR(t.decay, c.decay, 1e-6);
    EXPECT_NEAR(t.release, c.release, 1e-5);
    EXPECT_NEAR(t.hold, c.hold, 1e-6);
    EXPECT_NEAR(t.total, c.total, 1e-5);
    EXPECT_NEAR(t.period, c.period, 1e-7);
  }
}

// At grid 100 a display of 2 x 1 units is 200 x 100 pixels; the margin is
// 100 / 16 = 6.25, so the plot runs from x 6.25 over 187.5 pixels and from
// y 6.25 (full level) to 93.75 (zero), 87.5 high.
struct DrawnEnvelope
{
  // Puts the values straight into the display's own parameters, with no view or descriptions, and
  // draws once. The values have to be in place before the drawing, and the calls are read after
  // it.
  explicit DrawnEnvelope(const Params& p)
      : display({{"bounds", Rect(0, 0, 2, 1).toValue()}, {"param", "env1"}, {"color", "mark"}, {"opacity", 0.5f}})
  {
    const std::pair<const char*, float> values[] = {{"env1/delay", p.delay},     {"env1/attack", p.attack},
                                                    {"env1/decay", p.decay},     {"env1/sustain", p.sustain},
                                                    {"env1/release", p.release}, {"env1/repeat", p.repeat}};
    for (const auto& [name, v] : values) display.params.setFromRealValue(Path(name), Value(v));
    t = timeline(p);
    delay = p.delay;
    // Pixel y grows downward, so a higher level gives a smaller y: sustain 1 lies at 6.25, 0.5 at
    // 50 and 0 at 93.75.
    sustainY = 6.25 + (1 - p.sustain) * 87.5;
    bench.draw(display);
    calls = nvgRecordedCalls(bench.canvas.vg());
  }

  // The whole timeline is stretched over the plot, so the same time lands elsewhere when another
  // segment changes. With a total of 2.4303 s, a delay of 0.2 s ends at 6.25 + 0.2 / 2.4303 ×
  // 187.5 = 21.68, and the total itself lands on the right margin, 193.75.
  double X(double time) const { return 6.25 + time / t.total * 187.5; }
  // The text must match the recorder's form exactly. %g keeps six significant digits, so small
  // differences between the double arithmetic here and the recorded coordinates usually vanish in
  // the rounding.
  static std::string at(const char* call, double x, double y)
  {
    char s[96];
    std::snprintf(s, sizeof s, "%s(%g, %g)", call, x, y);
    return s;
  }
  // The control point comes first, then the end point. The callers put the control point at the
  // segment's start time and its final level, so the curve leaves vertically and flattens out as
  // it reaches that level.
  static std::string quad(double cx, double cy, double x, double y)
  {
    char s[96];
    std::snprintf(s, sizeof s, "nvgQuadTo(%g, %g, %g, %g)", cx, cy, x, y);
    return s;
  }
  // The start every shape shares: baseline to the delay's end, the attack
  // and the decay.
  std::vector<std::string> start() const
  {
    // The times add up from the delay, which is the only part without the extra 0.0001 s. The
    // result has four entries, so whatever follows the decay is at index 4 of a path.
    const double t1 = delay, t2 = t1 + t.attack, t3 = t2 + t.decay;
    return {at("nvgMoveTo", 6.25, 93.75), at("nvgLineTo", X(t1), 93.75), quad(X(t1), 6.25, X(t2), 6.25),
            quad(X(t2), sustainY, X(t3), sustainY)};
  }

  EnvelopeDisplay display;
  kttest::DrawBench bench;
  // Computed from the parameters, not read back from the display, so it serves as an independent
  // expectation for what was drawn.
  EnvelopeDisplay::Timeline t;
  double delay;
  double sustainY;
  // Fills and strokes are both in this one recording; the tests separate them with
  // seqtest::shapes().
  std::vector<NVGrecordedCall> calls;
};

TEST(EnvelopeDisplayDrawing, AFiniteShapeIsOneClosedPathFilledAndStroked)
{
  DrawnEnvelope d({0.2f, 0.5f, 0.4f, 0.5f, 1.0f, 0});
  const std::vector<seqtest::Shape> fills = seqtest::shapes(d.calls, false);
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(d.calls, true);
  ASSERT_EQ(fills.size(), 1u);
  // t4 is the end of the one-second hold and tr the end of the release. Here they are 1.9002 and
  // 2.4003 s, so the last 0.03 s of the 2.4303 s total is a flat line at zero up to the right
  // margin.
  const double t4 = 0.2 + d.t.attack + d.t.decay + 1, tr = t4 + d.t.release;
  const std::vector<std::string> want =
      seqtest::concat(d.start(), {DrawnEnvelope::at("nvgLineTo", d.X(t4), d.sustainY),
                                  DrawnEnvelope::quad(d.X(t4), 93.75, d.X(tr), 93.75),
                                  DrawnEnvelope::at("nvgLineTo", 193.75, 93.75), "nvgClosePath()"});
  EXPECT_EQ(fills[0].path, want);
  EXPECT_EQ(strokes[0].path, want) << "the same closed path: its closing segment is the baseline";
  // "mark" (0.15, 0.15, 0.2, 1): the fill at 0.15 of the line's alpha.
  seqtest::expectColor(fills[0].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.075f));
  seqtest::expectColor(strokes[0].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.5f));
  // Line widths follow the grid size: at grid 100 the outline is 1.5625 pixels wide and the
  // guides, at 100 / 128, half of that.
  EXPECT_NEAR(strokes[0].strokeWidth, 100.0 / 64.0, 1e-6);

  // Guides at the peak, the end of the decay and the end of the hold, in
  // the colour at 0.4 alpha; no bracket.
  ASSERT_EQ(strokes.size(), 4u);
  // The guide at the peak starts at full level and the other two at the sustain level, so none of
  // them rises above the curve. They come in order of time.
  const double t2 = 0.2 + d.t.attack, t3 = t2 + d.t.decay;
  EXPECT_EQ(strokes[1].path, (std::vector<std::string>{DrawnEnvelope::at("nvgMoveTo", d.X(t2), 6.25),
                                                       DrawnEnvelope::at("nvgLineTo", d.X(t2), 93.75)}));
  EXPECT_EQ(strokes[2].path[0], DrawnEnvelope::at("nvgMoveTo", d.X(t3), d.sustainY));
  EXPECT_EQ(strokes[3].path[0], DrawnEnvelope::at("nvgMoveTo", d.X(t4), d.sustainY));
  // The 0.4 applies on top of the opacity: 0.5 × 0.4 = 0.2.
  seqtest::expectColor(strokes[1].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.2f));
  EXPECT_NEAR(strokes[1].strokeWidth, 100.0 / 128.0, 1e-6);
}

TEST(EnvelopeDisplayDrawing, AllZeroStillHasWidthAndNoDecayGuide)
{
  DrawnEnvelope d({});
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(d.calls, true);
  // The decay is 0.0001 s, not above 0.0006: two guides only.
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].path[1], "nvgLineTo(6.25, 93.75)") << "delay 0 puts the attack at the left margin";
  // The hold ends at 0.0001 + 0.0001 + 1 = 1.0002 s.
  EXPECT_EQ(strokes[0].path[4], DrawnEnvelope::at("nvgLineTo", d.X(1.0002), 93.75))
      << "sustain 0: the one-second hold on the bottom line";
}

TEST(EnvelopeDisplayDrawing, AnInfiniteReleaseStaysOpenOnTheRight)
{
  DrawnEnvelope d({0, 0.1f, 0.1f, 0.5f, 60.01f, 0});
  const std::vector<seqtest::Shape> fills = seqtest::shapes(d.calls, false);
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(d.calls, true);
  // The fill needs a closed area, so it drops from the sustain level to the baseline along the
  // right margin. No release curve is drawn.
  EXPECT_EQ(fills[0].path,
            seqtest::concat(d.start(), {DrawnEnvelope::at("nvgLineTo", 193.75, d.sustainY),
                                        DrawnEnvelope::at("nvgLineTo", 193.75, 93.75), "nvgClosePath()"}));
  // The outline leaves out that vertical edge, which would look like the level falling to zero.
  // The baseline is therefore a separate piece begun with its own nvgMoveTo, and the path is not
  // closed.
  EXPECT_EQ(strokes[0].path, seqtest::concat(d.start(), {DrawnEnvelope::at("nvgLineTo", 193.75, d.sustainY),
                                                         DrawnEnvelope::at("nvgMoveTo", 6.25, 93.75),
                                                         DrawnEnvelope::at("nvgLineTo", 193.75, 93.75)}));
  // The hold ends half a second before the right edge.
  EXPECT_NEAR(d.X(d.t.total) - d.X(d.t.total - 0.53), 0.53 / d.t.total * 187.5, 1e-9);
  // 0.53 is the reserved half second plus the 0.03 s margin. The total is 1.6802 s, so the guide
  // stands at 1.1502 s, where attack, decay and hold end. It is the last stroke, so no bracket
  // follows.
  EXPECT_EQ(strokes.back().path[0], DrawnEnvelope::at("nvgMoveTo", d.X(d.t.total - 0.53), d.sustainY));
}

TEST(EnvelopeDisplayDrawing, ARepeatingShapeShowsTheNextCycleAndABracketOverThePeriod)
{
  DrawnEnvelope d({0.1f, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f});
  const std::vector<seqtest::Shape> fills = seqtest::shapes(d.calls, false);
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(d.calls, true);
  // t4 is the end of the first cycle, 0.1 + 0.5 = 0.6 s. The next attack peaks at t6 = 0.7001 and
  // its decay ends at t7 = 0.8002, which leaves 0.135 s of sustain before the total of 0.9352 s.
  const double t4 = 0.1 + 0.2002 + 0.2998, t6 = t4 + 0.1001, t7 = t6 + 0.1001;
  const std::vector<std::string> shape =
      seqtest::concat(d.start(), {DrawnEnvelope::at("nvgLineTo", d.X(t4), d.sustainY),
                                  DrawnEnvelope::quad(d.X(t4), 6.25, d.X(t6), 6.25),
                                  DrawnEnvelope::quad(d.X(t6), d.sustainY, d.X(t7), d.sustainY),
                                  DrawnEnvelope::at("nvgLineTo", 193.75, d.sustainY)});
  EXPECT_EQ(fills[0].path, seqtest::concat(shape, {DrawnEnvelope::at("nvgLineTo", 193.75, 93.75), "nvgClosePath()"}));
  // As with an infinite release, the outline stays open on the right and draws the baseline as a
  // separate piece, because the envelope goes on past the margin.
  EXPECT_EQ(strokes[0].path, seqtest::concat(shape, {DrawnEnvelope::at("nvgMoveTo", 6.25, 93.75),
                                                     DrawnEnvelope::at("nvgLineTo", 193.75, 93.75)}));

  // The bracket: 0.15 of the height tall, spanning the 0.5 s period from
  // the end of the delay, in the line colour, 100/32 wide.
  const seqtest::Shape& bracket = strokes.back();
  // 93.75 − 13.125 = 80.625, the top of both arms. The path runs down the left arm, along the
  // baseline and up the right one, so the bracket is open at the top.
  const double lift = 93.75 - 0.15 * 87.5;
  EXPECT_EQ(bracket.path,
            (std::vector<std::string>{
                DrawnEnvelope::at("nvgMoveTo", d.X(0.1), lift), DrawnEnvelope::at("nvgLineTo", d.X(0.1), 93.75),
                DrawnEnvelope::at("nvgLineTo", d.X(0.6), 93.75), DrawnEnvelope::at("nvgLineTo", d.X(0.6), lift)}));
  EXPECT_NEAR(bracket.strokeWidth, 100.0 / 32.0, 1e-6);
  seqtest::expectColor(bracket.color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.5f));

  // A period shorter than attack and decay: the bracket spans attack and
  // decay instead.
  DrawnEnvelope fast({0, 0.1f, 0.2f, 0.5f, 1.0f, 220.0f});
  // Copied rather than held by reference, because the vector it comes from is a temporary that is
  // gone after this statement.
  const seqtest::Shape fastBracket = seqtest::shapes(fast.calls, true).back();
  // Attack and decay take 0.1001 + 0.1001 = 0.2002 s, far more than the period of 1 / 220 s. Index
  // 2 is the lower right corner, and the delay is 0, so the corner's time is the span itself.
  EXPECT_EQ(fastBracket.path[2], DrawnEnvelope::at("nvgLineTo", fast.X(0.2002), 93.75));
}

TEST(EnvelopeDisplayParams, KnowsItsGroupAndFollowsItsParameters)
{
  // Never set up or placed in a view: the "param" property alone is enough for knowsParam() to
  // answer.
  const EnvelopeDisplay d(bl::WidgetProperties{{"param", "env1"}});
  // The group name is matched as a whole first element of the path. The group itself and deeper
  // paths belong to it, while "env10/attack" does not although its text begins with "env1", and
  // neither does a path that has the name further along.
  for (const char* known : {"env1/attack", "env1/repeat", "env1", "env1/lfo/rate"})
    EXPECT_TRUE(d.knowsParam(Path(known))) << known;
  for (const char* other : {"env2/attack", "env10/attack", "attack/env1", "osc/pitch"})
    EXPECT_FALSE(d.knowsParam(Path(other))) << other;
  EXPECT_FALSE(d.knowsParam(Path()));

  kttest::WidgetHarness harness;
  EnvelopeDisplay* env1 = harness.add<EnvelopeDisplay>(
      "env1-display", {{"bounds", Rect(1, 1, 2, 1).toValue()}, {"param", "env1"}, {"color", "mark"}});
  EnvelopeDisplay* env2 = harness.add<EnvelopeDisplay>(
      "env2-display", {{"bounds", Rect(1, 3, 2, 1).toValue()}, {"param", "env2"}, {"color", "mark"}});
  // Both descriptions go into the shared store before start(), which is when each display receives
  // the ones for its own group.
  for (const char* name : {"env1/attack", "env2/attack"})
  {
    bl::PropertyTree description;
    description.properties[Path("name")] = Value(name);
    description.properties[Path("range")] = Value({0.0f, 10.0f});
    bl::setParameterInfo(harness.store, Path(name), description);
  }
  harness.start();
  // knowsParam() accepts the bare group name, yet no description exists under it, so code that
  // looks one up has to expect a null pointer.
  EXPECT_EQ(env1->params.getDescription(Path("env1")), nullptr) << "the group is not a parameter";
  ASSERT_NE(env1->params.getDescription(Path("env1/attack")), nullptr);
  EXPECT_EQ(env2->params.getDescription(Path("env1/attack")), nullptr);

  harness.frame();
  // The message is queued here and reaches the widgets during the next frame, so the values can be
  // checked only after that.
  harness.view->enqueueMessage(Message(Path("set_param/env1/attack"), Value(2.5f), 4));
  harness.frame();
  EXPECT_FLOAT_EQ(env1->params.getRealFloatValueAtPath(Path("env1/attack")), 2.5f);
  // The display of the other group must not hold even a default under this path: the returned
  // Value tests as false.
  EXPECT_FALSE(env2->params.getRealValueAtPath(Path("env1/attack")));
}

TEST(EnvelopeDisplayDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  // One shape of each kind: finite, with an infinite release, and repeating at 3 Hz.
  const Params shapes[] = {
      {0.1f, 0.3f, 0.5f, 0.6f, 1.5f, 0}, {0, 0.2f, 0.3f, 0.4f, 60.01f, 0}, {0.05f, 0.05f, 0.2f, 0.3f, 1.0f, 3.0f}};
  for (int i = 0; i < 3; ++i)
  {
    const std::string name = "env" + std::to_string(i);
    // The displays stand 3 units apart and are 2.5 wide, which leaves gaps of half a unit.
    EnvelopeDisplay* d = harness.add<EnvelopeDisplay>(
        name.c_str(), {{"bounds", Rect(0.5f + 3.0f * static_cast<float>(i), 1, 2.5f, 1.25f).toValue()},
                       {"param", "env1"},
                       {"color", "mark"}});
    const Params& p = shapes[i];
    const std::pair<const char*, float> values[] = {{"env1/delay", p.delay},     {"env1/attack", p.attack},
                                                    {"env1/decay", p.decay},     {"env1/sustain", p.sustain},
                                                    {"env1/release", p.release}, {"env1/repeat", p.repeat}};
    // All three use the group "env1" but differ in shape, which works because the values go into
    // each display's own parameters and not into the shared store.
    for (const auto& [param, v] : values) d->params.setFromRealValue(Path(param), Value(v));
  }
  harness.start();
  EXPECT_TRUE(seqtest::writePicture(harness, "envelopedisplay.png"));
}
}  // namespace
