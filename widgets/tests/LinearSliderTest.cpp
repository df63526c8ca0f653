/*
 * Drives a bl::LinearSlider with pointer and wheel events, published signals and drawing, and
 * compares messages, fields and recorded canvas calls with worked numbers. Input and signal tests
 * build a SliderRig, whose take() returns the messages gathered since the last take. The test
 * parameter runs from 0 to 10 over the track, starts at 2 and has the default 2.5. The first
 * argument of param is the gesture flag: 1 opens a gesture, 0 lies within it and 2 ends it.
 * Drawing tests mostly use SliderDrawing, which sets up one slider and reads back its canvas
 * calls.
 */
#include "LinearSlider.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ControlTestSupport.h"
#include "KTWidgetTestView.h"

namespace
{
using controltest::concat;
using controltest::describeParam;
using controltest::kParamText;
using controltest::param;
using controltest::paramPath;
using controltest::popupRequest;
constexpr std::uint32_t kShift = bl::kShiftModifier;
constexpr std::uint32_t kControl = bl::kControlModifier;
constexpr std::uint32_t kCommand = bl::kCommandModifier;

// A slider at grid (1, 1), 4 units (400 pixels) wide and half a unit high:
// x = 1 + 4t at the track position t, y = 1.25 in the middle.
struct SliderRig : controltest::ControlRig<bl::LinearSlider>
{
  explicit SliderRig(const bl::WidgetProperties& extra = {}, const std::vector<bl::NamedValue>& description = {})
      : ControlRig(bl::Rect(1.0f, 1.0f, 4.0f, 0.5f), extra, description), slider(control)
  {}
  static float at(float t) { return 1.0f + 4.0f * t; }
  // The same object as control, so the ControlRig base has to be constructed before this member is
  // set.
  bl::LinearSlider* slider;
};
constexpr float kY = 1.25f;

// A press sets the value to the pointer's position, 0.25 of the range giving 2.5. A drag adds the
// distance moved, and shift scales that to a tenth: 0.25 + 0.1 × 0.1 is 0.26, or 2.6. The release
// repeats the last value with flag 2.
TEST(SliderInput, APressJumpsToThePointerAndDragsFollowIt)
{
  struct Case
  {
    const char* what;
    std::uint32_t mods;
    std::vector<float> drags;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"press at 25 % and release", 0, {}, {param(1, "2.5"), param(2, "2.5")}},
      {"drag to 35 %", 0, {0.35f}, {param(1, "2.5"), param(0, "3.5"), param(2, "3.5")}},
      {"drag to 35 % with shift", kShift, {0.35f}, {param(1, "2.5"), param(0, "2.6"), param(2, "2.6")}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    SliderRig rig;
    rig.down(SliderRig::at(0.25f), kY);
    for (float t : c.drags) rig.drag(SliderRig::at(t), kY, c.mods);
    // The release lies where the last drag ended, or at the press when there was none, so it adds
    // no movement of its own.
    rig.up(SliderRig::at(c.drags.empty() ? 0.25f : c.drags.back()), kY, c.mods);
    EXPECT_EQ(rig.take(), c.expected);
  }

  // The drag value is clamped at each step: past the end and back moves at
  // once.
  SliderRig rig;
  // 0.9 + 0.3 is cut to 1, and the step back of 0.1 then gives 0.9. If the excess of 0.2 were
  // kept, the last drag would still stand at 10.
  rig.down(SliderRig::at(0.9f), kY);
  rig.drag(SliderRig::at(1.2f), kY);
  rig.drag(SliderRig::at(1.1f), kY);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "9"), param(0, "10"), param(0, "9")}));
}

TEST(SliderInput, DetentsQuantizePressesAndDragsCrossThemEvenly)
{
  SliderRig rig({{"detents", bl::Value({0.0f, 5.0f, 10.0f})}});
  // With three detents, 0.3 lies nearer to 0.5 than to 0, so the press sends 5, while dragValue
  // keeps the raw 0.3 for the next drag to build on.
  rig.down(SliderRig::at(0.3f), kY);
  EXPECT_FLOAT_EQ(rig.slider->dragValue, 0.3f) << "the position before quantizing";
  // 0.3 is position 0.6 on the detents; a drag of 0.1 moves 0.2 positions,
  // to 0.8: still the middle detent. 0.4 more reach 1.6: the last one.
  rig.drag(SliderRig::at(0.4f), kY);
  rig.drag(SliderRig::at(0.8f), kY);
  rig.up(SliderRig::at(0.8f), kY);
  // The drag to 0.4 stayed on the middle detent and sent nothing, so the only message with flag 0
  // is the jump to 10.
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "5"), param(0, "10"), param(2, "10")}));
}

TEST(SliderInput, TheWheelMovesTheDragValueAndEndsItsGesture250MillisecondsLater)
{
  // Detents at 0, 0.5 and 1 from 0: 0.02 a unit; twelve units reach 0.24,
  // still nearest 0; the thirteenth (0.26) reaches the middle detent.
  SliderRig rig({{"detents", bl::Value({0.0f, 5.0f, 10.0f})}});
  // Start at 0 rather than at the rig's 2, because the twelve units are counted from there.
  controltest::setFromProcessor(rig.h, 0.0f);
  for (int i = 0; i < 12; ++i) rig.wheel(1.0f);
  // The drag value has moved twelve times, but a message goes out only when the quantized value
  // changes. The first change is also what opens the gesture with flag 1.
  EXPECT_TRUE(rig.take().empty());
  rig.wheel(1.0f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "5")}));
  // 240 ms fall short of the 250 after which the gesture closes; 32 more make 272, past it. The
  // end repeats the value with flag 2.
  rig.wait(240);
  EXPECT_TRUE(rig.take().empty());
  rig.wait(32);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(2, "5")}));

  struct Case
  {
    const char* what;
    float delta;
    std::uint32_t mods;
    int events;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"0.04 a unit", 1.0f, 0, 3, {param(1, "2.4"), param(0, "2.8"), param(0, "3.2")}},
      {"0.004 with shift", 1.0f, kShift, 1, {param(1, "2.04")}},
      {"downwards", -2.0f, 0, 1, {param(1, "1.2")}},
  };
  // From 0.2, one unit of 0.04 gives 0.24, or 2.4; with shift 0.004 gives 2.04, and two units down
  // give 0.2 - 0.08 = 0.12, or 1.2. The loop doesn't wait, so the message that ends the gesture is
  // not among those expected.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    SliderRig r;
    for (int i = 0; i < c.events; ++i) r.wheel(c.delta, false, false, c.mods);
    EXPECT_EQ(r.take(), c.expected);
  }

  // At the end of the range nothing changes: no gesture, no timer.
  SliderRig end;
  controltest::setFromProcessor(end.h, 10.0f);
  // One unit more is clamped back to 10. As no flag 1 goes out, no timer may be left running that
  // would send a flag 2 without its partner.
  end.wheel(1.0f);
  EXPECT_FALSE(end.slider->scrollTimer.isActive());
  end.wait(300);
  EXPECT_TRUE(end.take().empty());
}

TEST(SliderInput, WheelDirectionFollowsTheDeviceAndTheReverseSetting)
{
  // The two results are one unit of 0.04 either way from the start at 0.2.
  controltest::expectWheelDirections<SliderRig>("2.4", "1.6");
}

// Each script gives extra properties, the events to play and the messages expected. In the
// expected lists a flag 1 is followed by one flag 2 before the next flag 1, whether a release, a
// new press, the timer or disabling the slider ends the gesture.
TEST(SliderInput, GestureFlagsPairUpForEveryInputScript)
{
  controltest::expectScripts<SliderRig>({
      {"a press during a wheel gesture ends it first",
       {},
       [](SliderRig& r) {
         // The wheel's gesture at 2.4 is still open when the press comes, so its flag 2 goes out
         // ahead of the press's flag 1. The wait then shows that no wheel timer ends anything a
         // second time.
         r.wheel(1.0f);
         r.down(SliderRig::at(0.6f), kY);
         r.up(SliderRig::at(0.6f), kY);
         r.wait(300);
       },
       {param(1, "2.4"), param(2, "2.4"), param(1, "6"), param(2, "6")}},
      {"wheel events within a press belong to it",
       {},
       [](SliderRig& r) {
         // The wheel adds 0.04 to the pressed 0.5 with flag 0. Waiting past 250 ms sends no end,
         // because the press keeps the gesture open until its release.
         r.down(SliderRig::at(0.5f), kY);
         r.wheel(1.0f);
         r.wait(300);
         r.up(SliderRig::at(0.5f), kY);
       },
       {param(1, "5"), param(0, "5.4"), param(2, "5.4")}},
      {"command press and release return to the default without moving first",
       {},
       [](SliderRig& r) {
         // The press opens the gesture with the current value, 2, rather than the 9 under the
         // pointer; the release then sends the default 2.5 as the end.
         r.down(SliderRig::at(0.9f), kY, kCommand);
         r.up(SliderRig::at(0.9f), kY, kCommand);
       },
       {param(1, "2"), param(2, "2.5")}},
      {"a double click returns to the default",
       {},
       [](SliderRig& r) {
         // The second press still sends the pointer's value. The default arrives only with the
         // second release, which closes that gesture at 2.5 instead of 6.
         r.down(SliderRig::at(0.6f), kY);
         r.up(SliderRig::at(0.6f), kY);
         r.down(SliderRig::at(0.6f), kY);
         r.up(SliderRig::at(0.6f), kY);
       },
       {param(1, "6"), param(2, "6"), param(1, "6"), param(2, "2.5")}},
      {"a disabled slider sends nothing",
       {{"enabled", 0}},
       [](SliderRig& r) {
         r.down(SliderRig::at(0.6f), kY);
         r.up(SliderRig::at(0.6f), kY);
         r.wheel(1.0f);
         r.wait(300);
       },
       {}},
      {"a slider disabled in the middle of a wheel gesture ends it",
       {},
       [](SliderRig& r) {
         r.wheel(1.0f);
         // The slider is disabled while the wheel's gesture is open. The disabling and the timer
         // could both end it, but by the end of the script there must be just one flag 2.
         r.control->handleMessage(bl::Message(bl::Path("set_prop/enabled"), bl::Value(0)), nullptr);
         r.step();
         r.wait(300);
       },
       {param(1, "2.4"), param(2, "2.4")}},
      {"a control-click on a popup slider changes nothing",
       {{"trigger_popup", 1}},
       [](SliderRig& r) {
         // The value must stay at its start of 0.2 and go neither to the pointer's 0.6 nor to the
         // default 0.25, although two quick clicks would otherwise count as a double click. Each
         // of the two releases asks for the popup with the argument 1.
         r.down(SliderRig::at(0.6f), kY, kControl);
         r.up(SliderRig::at(0.6f), kY, kControl);
         r.down(SliderRig::at(0.6f), kY, kControl);
         r.up(SliderRig::at(0.6f), kY, kControl);
         EXPECT_FLOAT_EQ(r.normalized(), 0.2f) << "the second release carries the command bit";
       },
       concat(popupRequest(1), popupRequest(1))},
  });
}

TEST(SliderInput, APressHeldOnAPopupSliderAsksForThePopupUntilItMoves)
{
  SliderRig rig({{"trigger_popup", 1}});
  // The popup request with the argument 0 goes out first, and the same press then opens an
  // ordinary value gesture beside it.
  rig.down(SliderRig::at(0.25f), kY);
  EXPECT_EQ(rig.take(), concat(popupRequest(0), {param(1, "2.5")}));
  // The press point is relative to the top left corner: (100, 25) pixels.
  EXPECT_EQ(rig.slider->popupPressPoint, bl::Vec2(100.0f, 25.0f));
  rig.drag(SliderRig::at(0.26f), kY);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(0, "2.6")})) << "4 pixels: no cancel";
  // On 400 pixels, 0.265 and 0.27 are 6 and 8 pixels from the press. Each of these drags sends its
  // value first and a cancel after it, and so does the release.
  rig.drag(SliderRig::at(0.265f), kY);
  rig.drag(SliderRig::at(0.27f), kY);
  EXPECT_EQ(rig.take(),
            (std::vector<std::string>{param(0, "2.65"), "do/cancel_popup 0", param(0, "2.7"), "do/cancel_popup 0"}));
  rig.up(SliderRig::at(0.27f), kY);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(2, "2.7"), "do/cancel_popup 0"}));

  // A control release opens at once wherever it lies.
  bl::GUIEvent up = bl::makePointerEvent(bl::kUpEventType, bl::Vec2(8.0f, 6.0f), kControl);
  // The request is the whole answer, with no value message, though (8, 6) is outside the slider
  // and no press is open.
  EXPECT_EQ(rig.send(up), popupRequest(1));
}

TEST(SliderInput, IncomingValuesKeepTheDragValueOfTheSlidersOwnParameter)
{
  SliderRig rig(bl::WidgetProperties{{"scope_voices_param", "input/voices"}});
  // The voices path is described only after the rig is built, so the widgets are connected here,
  // before the first value for it is sent.
  describeParam(rig.h.store, "input/voices");
  rig.h.view->connectWidgetsToParameters(rig.h.store);
  controltest::setFromProcessor(rig.h, 7.0f);
  EXPECT_FLOAT_EQ(rig.slider->dragValue, 0.7f);
  // A voice count the slider also claims leaves the drag value alone.
  controltest::setFromProcessor(rig.h, 1.0f, "input/voices");
  // Had the voice count of 1 been taken as a value, dragValue would be 0.1. The wheel below goes
  // on from 0.7 to 0.74, or 7.4.
  EXPECT_FLOAT_EQ(rig.slider->dragValue, 0.7f);
  rig.wheel(1.0f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "7.4")}));
}

TEST(SliderInput, AZeroWidthOrANaNPositionKeepsTheValueInRange)
{
  // A track of width 0 has no length to divide the pointer's distance by. The value ends at 0,
  // although it started at 0.2 and the drag lies two units to the right.
  SliderRig rig({{"bounds", bl::Value({1.0f, 1.0f, 0.0f, 0.5f})}});
  rig.send(bl::makePointerEvent(bl::kDownEventType, bl::Vec2(1.0f, 1.2f)));
  rig.send(bl::makePointerEvent(bl::kDragEventType, bl::Vec2(3.0f, 1.2f)));
  EXPECT_FLOAT_EQ(rig.normalized(), 0.0f);

  SliderRig nan;
  nan.send(bl::makePointerEvent(bl::kDownEventType, bl::Vec2(NAN, NAN)));
  nan.send(bl::makePointerEvent(bl::kDragEventType, bl::Vec2(NAN, 1.2f)));
  // Comparisons with NaN are false, so this pair fails for a NaN value as well as for one out of
  // range.
  EXPECT_GE(nan.normalized(), 0.0f);
  EXPECT_LE(nan.normalized(), 1.0f);
  nan.wheel(NAN);
  nan.wheel(INFINITY);
  EXPECT_GE(nan.normalized(), 0.0f);
  EXPECT_LE(nan.normalized(), 1.0f);
}

TEST(SliderSignals, TheIndicatorFollowsTheBlocksLastValue)
{
  SliderRig rig(bl::WidgetProperties{{"signal_name", "delay/frequency/meter"}});
  const bl::Symbol meter("delay/frequency/meter");
  // Clears the mark so that isDirty() below answers for the signal alone.
  rig.slider->setDirty(false);
  // Of a block the last sample counts: 3 on a range of 0 to 10 is 0.3.
  rig.slider->processPublishedSignal(bl::Value({1.0f, 3.0f}), meter);
  EXPECT_FLOAT_EQ(rig.slider->modulatedValue, 0.3f);
  EXPECT_TRUE(rig.slider->signalSeen);
  EXPECT_TRUE(rig.slider->isDirty());
  rig.slider->setDirty(false);
  // Three blocks that must change nothing: 3.0005 differs from the shown value by only 0.00005 of
  // the range, the next carries another signal's name, and the last has no sample to take a value
  // from.
  rig.slider->processPublishedSignal(bl::Value({3.0005f}), meter);
  rig.slider->processPublishedSignal(bl::Value({5.0f}), bl::Symbol("other"));
  rig.slider->processPublishedSignal(bl::Value(std::vector<float>{}), meter);
  EXPECT_FALSE(rig.slider->isDirty());
  EXPECT_FLOAT_EQ(rig.slider->modulatedValue, 0.3f);
}

// Too many voices switch the trace off instead of being cut to the limit: 17 gives 0 and not 16. A
// count of 4 without signal_name_2 gives 0 as well.
TEST(SliderSignals, TheTraceTakesUpToSixteenVoicesAndNeedsItsSignal)
{
  struct Case
  {
    bl::WidgetProperties properties;
    int voices;
  };
  const Case cases[] = {
      {{{"signal_name_2", "s"}, {"scope_voices", 16}}, 16},
      {{{"signal_name_2", "s"}, {"scope_voices", 17}}, 0},
      {{{"signal_name_2", "s"}, {"scope_voices", 0}}, 0},
      {{{"scope_voices", 4}}, 0},
  };
  for (const Case& c : cases)
  {
    SliderRig rig(c.properties);
    EXPECT_EQ(rig.slider->scopeVoices, c.voices);
  }

  SliderRig rig({{"signal_name_2", "s"}, {"scope_voices", 16}});
  const bl::Symbol scope("s");
  // 8 frames of 16 voices and 5 floats more, moved in.
  std::vector<bl::Value> blocks(3, bl::Value(std::vector<float>(32 * 8 + 5, 4.0f)));
  // The blocks are built before the counter, so that their own memory is not counted, and they are
  // moved in, so that no copy has to be made.
  testsupport::AllocationCounter counter;
  for (bl::Value& block : blocks) rig.slider->processPublishedSignal(std::move(block), scope);
  EXPECT_EQ(counter.allocations(), 0u);
  // A frame holds a low and a high value per voice, 32 floats for 16 voices. Each block of 261
  // floats has 8 whole frames, so three blocks give 24, read here from the last voice's buffer.
  EXPECT_EQ(rig.slider->scope.minBuffers[15].getReadAvailable(), 24u);
}

// A slider drawn alone on a recording canvas at a grid of g pixels, bounds
// 4 × 0.5 units.
struct SliderDrawing
{
  explicit SliderDrawing(bl::WidgetProperties extra = {}, float value = 6.0f, float grid = 80.0f)
      : bench(grid), slider(properties(std::move(extra)))
  {
    auto& theme = bench.theme.properties;
    theme[bl::Path("track")] = bl::Value({0.5f, 0.5f, 0.5f, 1.0f});
    theme[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 1.0f});
    theme[bl::Path("dial_text_color")] = bl::Value({0.0f, 0.0f, 0.0f, 1.0f});
    // The parameter is described before setupParams(), and the value comes last because it is
    // given in the parameter's own units, 0 to 10, and not as a share of the track.
    describeParam(slider.params);
    slider.setupParams();
    slider.setRealParamValue(paramPath(), bl::Value(value));
  }
  // Static because it runs in the initializer list, while slider is not yet built. The extras go
  // behind the four common properties.
  static bl::WidgetProperties properties(bl::WidgetProperties extra)
  {
    bl::WidgetProperties p{{"param", kParamText},
                           {"bounds", bl::Value({0.0f, 0.0f, 4.0f, 0.5f})},
                           {"color", bl::Value({1.0f, 0.0f, 0.0f, 1.0f})},
                           {"indicator", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
  }
  void draw() { bench.draw(slider); }
  std::vector<std::vector<double>> args(const char* name) const { return bench.canvas.argsOf(name); }
  std::vector<NVGrecordedCall> calls() const { return nvgRecordedCalls(bench.canvas.vg()); }

  kttest::DrawBench bench;
  bl::LinearSlider slider;
};

TEST(SliderDrawing, TrackFillOutlineTicksAndNumberAtGrid80)
{
  // g = 80: H = 40, th = 20, m = 1.25; track (0.625, 10, 318.75, 20).
  SliderDrawing d({{"detents", bl::Value({10.0f, 0.0f})}});
  d.draw();
  const auto rects = d.args("nvgRoundedRect");
  ASSERT_GE(rects.size(), 3u);
  // The track is inset by m / 2 = 0.625 at either end, which leaves 320 - 1.25 = 318.75, and its
  // corner radius of 5 is a quarter of its height.
  EXPECT_EQ(rects[0], (std::vector<double>{0.625, 10.0, 318.75, 20.0, 5.0}));
  // The fill is the same shape clipped at the value.
  EXPECT_EQ(d.args("nvgIntersectScissor")[0], (std::vector<double>{0.625, 10.0, 0.6 * 318.75, 20.0}));

  // Two shadow rings, alphas 0.25 and 0.25 × (1 - 1/2.5)³ = 0.054; the
  // third (0.002) is not drawn.
  std::vector<double> ringAlphas;
  // Faint black strokes are the rings; the alpha limit leaves out opaque black. The second ring
  // has 0.6³ = 0.216 of 0.25, the third would have 0.2³ = 0.008 of it.
  for (const NVGrecordedCall& c : d.calls())
    if (c.name == "nvgStrokeColor" && c.args[0] == 0.0 && c.args[3] < 0.3) ringAlphas.push_back(c.args[3]);
  ASSERT_EQ(ringAlphas.size(), 2u);
  EXPECT_NEAR(ringAlphas[0], 0.25, 1e-6);
  EXPECT_NEAR(ringAlphas[1], 0.054, 1e-6);

  // Ticks 0.625 wide above the track, in the order given.
  const auto widths = d.args("nvgStrokeWidth");
  EXPECT_TRUE(std::any_of(widths.begin(), widths.end(), [](const auto& w) { return w[0] == 0.625; }));
  const auto moves = d.args("nvgMoveTo");
  ASSERT_GE(moves.size(), 2u);
  // The last two moves are the ticks: 10 at the right end, x = 319.375, before 0 at the left end.
  // Both start at y = 10 - 4.375 = 5.625, above the track's top edge.
  EXPECT_EQ(moves[moves.size() - 2], (std::vector<double>{0.625 + 318.75, 10.0 - 3.5 * 1.25}));
  EXPECT_EQ(moves[moves.size() - 1], (std::vector<double>{0.625, 10.0 - 3.5 * 1.25}));

  const NVGrecordedCall text = d.bench.canvas.lastCall("nvgText");
  EXPECT_EQ(text.text, "6.00");
  // The number is centred on the slider, at x = 0.625 + 159.375 = 160 and at half of the height of
  // 40.
  EXPECT_EQ(text.args, (std::vector<double>{0.625 + 318.75 / 2, 20.0}));
  EXPECT_NEAR(d.bench.canvas.lastCall("nvgFontSize").args[0], 14.4, 1e-5);
}

TEST(SliderDrawing, ADisabledSliderDrawsNoFillIndicatorOrNumber)
{
  SliderDrawing d({{"enabled", 0}, {"signal_name", "m"}, {"detents", bl::Value({5.0f})}});
  d.draw();
  EXPECT_EQ(d.args("nvgFillColor")[0], (std::vector<double>{0.5, 0.5, 0.5, 1.0})) << "the track unchanged";
  // The single fill colour is the track's, so neither the value's fill nor the number set one; no
  // nvgRect means no indicator bar.
  EXPECT_EQ(d.args("nvgFillColor").size(), 1u);
  EXPECT_TRUE(d.args("nvgText").empty());
  EXPECT_TRUE(d.args("nvgRect").empty());
  // Whatever is still stroked may not be stronger than the darkest shadow ring at 0.25.
  for (const std::vector<double>& c : d.args("nvgStrokeColor")) EXPECT_LE(c[3], 0.25 + 1e-6);
}

TEST(SliderDrawing, TheIndicatorBarIsShortenedWhereItMeetsTheRoundedEnds)
{
  // Track height 20 at grid 80: inner corner radius r' = 5 - 0.625 = 4.375.
  SliderDrawing middle({{"signal_name", "m"}}, 5.0f);
  middle.draw();
  ASSERT_EQ(middle.args("nvgRect").size(), 1u);
  // The bar is 2 m = 2.5 wide and centred on the value: 160 - 1.25 = 158.75. In the middle it has
  // the track's full height.
  EXPECT_EQ(middle.args("nvgRect")[0], (std::vector<double>{0.625 + 0.5 * 318.75 - 1.25, 10.0, 2.5, 20.0}));

  SliderDrawing start({{"signal_name", "m"}}, 0.0f);
  start.draw();
  const std::vector<double> bar = start.args("nvgRect")[0];
  // At value 0 the bar lies within the curve of the corners, so its top moves down and its bottom
  // moves up by the same amount.
  EXPECT_GT(bar[1], 10.0);
  EXPECT_NEAR(bar[3], 20.0 - 2.0 * (bar[1] - 10.0), 1e-4);

  // With a signal seen, the bar shows the modulated value.
  SliderDrawing modulated({{"signal_name", "m"}}, 5.0f);
  // The parameter stays at 5, so a bar at 0.8 can only come from the signal: 0.625 + 255 - 1.25 =
  // 254.375.
  modulated.slider.processPublishedSignal(bl::Value({8.0f}), bl::Symbol("m"));
  modulated.draw();
  EXPECT_NEAR(modulated.args("nvgRect")[0][0], 0.625 + 0.8 * 318.75 - 1.25, 1e-3);
}

TEST(SliderDrawing, TheTraceDrawsEachPointAsAStrokeOfAtLeastTwoMargins)
{
  // Grid 80: m = 1.25, minimum width 2.5. The inner rectangle is (1.25, 10.625,
  // 317.5, 18.75).
  const bl::Symbol scope("s");
  auto props = [](int points) {
    return bl::WidgetProperties{
        {"signal_name", "m"}, {"signal_name_2", "s"}, {"scope_voices", 1}, {"scope_points", points}};
  };
  // Three frames of one voice's pair.
  auto block = [](float lo, float hi) { return bl::Value(std::vector<float>{lo, hi, lo, hi, lo, hi}); };
  SliderDrawing narrow(props(2));
  // Low and high are equal, so the stroke has no width of its own and gets the minimum.
  narrow.slider.processPublishedSignal(block(5.0f, 5.0f), scope);
  narrow.draw();
  const auto lines = narrow.args("nvgLineTo");
  const auto moves = narrow.args("nvgMoveTo");
  // Two points: the oldest on the bottom edge, the newest on the top edge,
  // each widened to 2.5 around the value.
  ASSERT_EQ(moves.size(), 2u);
  const double centre = 1.25 + 0.5 * 317.5;
  // The centre is 160, so the stroke runs from 158.75 to 161.25.
  EXPECT_NEAR(moves[0][0], centre - 1.25, 1e-3);
  EXPECT_NEAR(lines[0][0], centre + 1.25, 1e-3);
  EXPECT_NEAR(moves[0][1], 10.625 + 18.75, 1e-4);
  EXPECT_NEAR(moves[1][1], 10.625, 1e-4);

  // A stroke of five minimum widths is drawn in the faintest pass, at
  // alpha √(1/4).
  SliderDrawing wide(props(2));
  // The range of 10 covers 317.5 pixels, so the high value lies 12.5 pixels, five times 2.5, to
  // the right of the low one.
  wide.slider.processPublishedSignal(block(5.0f, 5.0f + 10.0f * 12.5f / 317.5f), scope);
  wide.draw();
  double lastAlpha = -1;
  for (const NVGrecordedCall& c : wide.calls())
  {
    // The loop stops at the first stroke that follows a stroke colour; lastAlpha then holds the
    // alpha this stroke was drawn with.
    if (c.name == "nvgStrokeColor") lastAlpha = c.args[3];
    if (c.name == "nvgStroke" && lastAlpha >= 0) break;
  }
  EXPECT_NEAR(lastAlpha, 0.5, 1e-6);

  // Points: at most 128, at least 2.
  SliderDrawing many(props(300));
  many.slider.processPublishedSignal(block(5.0f, 5.0f), scope);
  many.draw();
  EXPECT_TRUE(many.args("nvgMoveTo").empty()) << "three frames are fewer than 128 points";
}

TEST(SliderDrawing, NoTrackHeightMeansHalfTheWidgetsHeightAndNoDescriptionNothing)
{
  SliderDrawing d;
  d.draw();
  EXPECT_EQ(d.args("nvgRoundedRect")[0][3], 20.0);

  // This slider gets neither a description of its parameter nor a value, and must not record a
  // single call.
  bl::LinearSlider bare({{"param", kParamText}, {"bounds", bl::Value({0.0f, 0.0f, 4.0f, 0.5f})}, {"locked", 1}});
  kttest::DrawBench bench(80.0f);
  bench.draw(bare);
  EXPECT_TRUE(nvgRecordedCalls(bench.canvas.vg()).empty());
}

TEST(SliderDrawing, SlidersAtSeveralValuesAndSizesAsAPicture)
{
  kttest::WidgetHarness h;
  const char* names[] = {"a", "b", "c", "d"};
  const float values[] = {0.0f, 3.3f, 7.5f, 10.0f};
  // Place, width and height depend on i: slider 2 has (0.5, 2.9, 6, 0.7), from which the pixel
  // positions at the end follow.
  for (int i = 0; i < 4; ++i)
  {
    const std::string path = std::string("delay/p") + names[i];
    describeParam(h.store, path.c_str());
    h.add<bl::LinearSlider>(names[i], {{"param", path.c_str()},
                                       {"bounds", bl::Value({0.5f, 0.5f + 1.2f * i, 2.0f + 2.0f * i, 0.3f + 0.2f * i})},
                                       {"detents", bl::Value({0.0f, 5.0f, 10.0f})},
                                       {"color", bl::Value({0.9f, 0.4f, 0.1f, 1.0f})},
                                       {"signal_name", "m"},
                                       {"indicator", bl::Value({0.1f, 0.1f, 0.1f, 1.0f})}});
  }
  auto& theme = h.view->getDrawingProperties().properties;
  theme[bl::Path("track")] = bl::Value({0.8f, 0.8f, 0.8f, 1.0f});
  theme[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 1.0f});
  theme[bl::Path("dial_text_color")] = bl::Value({0.0f, 0.0f, 0.0f, 1.0f});
  // Below them one with a 16-voice trace of values that move.
  describeParam(h.store, "delay/frequency");
  auto* traced = h.add<bl::LinearSlider>("traced", {{"param", "delay/frequency"},
                                                    {"bounds", bl::Value({0.5f, 5.5f, 8.0f, 1.0f})},
                                                    {"color", bl::Value({0.9f, 0.4f, 0.1f, 1.0f})},
                                                    {"signal_name", "m"},
                                                    {"signal_name_2", "s"},
                                                    {"scope_voices", 16},
                                                    {"indicator", bl::Value({0.1f, 0.1f, 0.6f, 1.0f})}});
  h.start();
  for (int i = 0; i < 4; ++i) controltest::setFromProcessor(h, values[i], (std::string("delay/p") + names[i]).c_str());
  controltest::setFromProcessor(h, 4.0f, "delay/frequency");
  std::vector<float> block;
  // The block is laid out frame by frame, with a low and a high value for each voice in turn. The
  // centres swing between 1 and 9 and the widths grow from 0 for voice 0 to 1.5 for voice 15, so
  // the values stay within 0.25 to 9.75.
  for (int f = 0; f < 128; ++f)
    for (int v = 0; v < 16; ++v)
    {
      const float centre = 5.0f + 4.0f * std::sin(0.04f * static_cast<float>(f) + 0.4f * static_cast<float>(v));
      block.push_back(centre - 0.05f * static_cast<float>(v));
      block.push_back(centre + 0.05f * static_cast<float>(v));
    }
  traced->processPublishedSignal(bl::Value(block), bl::Symbol("s"));
  h.frame();
  EXPECT_TRUE(std::filesystem::exists(controltest::writePicture(h, "sliders.png")));
  // The slider at 7.5 (x 50..650, its track 307.5..342.5 high) is filled to
  // 75 %: orange near its left end, grey near its right.
  const std::uint32_t filled = h.host->getPixel(100, 325);
  // x = 100 is at 8 % of the slider and x = 620 at 95 %, on either side of the 75 % filled.
  const std::uint32_t empty = h.host->getPixel(620, 325);
  // Red is in bits 16 to 23 and green in bits 8 to 15. The orange has much red but only 0.4 × 255
  // = 102 of green, while the grey at 0.8 has about 204 of each.
  EXPECT_GT((filled >> 16) & 0xff, 150u) << std::hex << filled;
  EXPECT_LT((filled >> 8) & 0xff, 150u) << std::hex << filled;
  EXPECT_GT((empty >> 8) & 0xff, 150u) << std::hex << empty;
}
}  // namespace
