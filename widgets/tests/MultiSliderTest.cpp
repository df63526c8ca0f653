/*
 * Drives a row of up to sixteen vertical sliders and the sixteen-step fill functions behind its
 * fill requests, and compares the messages, stored values and drawing calls that come out with
 * worked expectations. Many tests talk to a bare widget through a small rig that turns slider
 * numbers and values into pointer positions. Tests that depend on frames or on the wheel's closing
 * timer run the widget inside a harness, and drawing tests read back recorded canvas calls.
 * Messages are compared as text, so their order and gesture flags are checked along with their
 * values.
 */
#include "MultiSlider.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::MultiSlider;
using bl::Path;
using bl::Rect;
using bl::Value;
using kttest::describe;
using orvat::SeqValues;
using seqtest::concat;
using seqtest::pointer;

namespace
{
constexpr std::uint32_t kShift = bl::kShiftModifier;
constexpr std::uint32_t kControl = bl::kControlModifier;
constexpr std::uint32_t kCommand = bl::kCommandModifier;

// ---- Fills

SeqValues ramp()
{
  SeqValues v;
  // Dividing by 15 rather than 16 puts step 0 at exactly 0 and step 15 at exactly 1, so both ends
  // of the range occur in the input.
  for (std::size_t i = 0; i < 16; ++i) v[i] = static_cast<float>(i) / 15.0f;
  return v;
}

// The random source is new on each call, so "random" gives the same sixteen values however often
// it runs. The fixed table below and the comparison with a new widget's first random fill both
// depend on that. An unknown name comes back as an empty optional.
std::optional<SeqValues> fill(const char* name, const SeqValues& v)
{
  bl::RandomScalarSource random;
  return orvat::seqFill(bl::Symbol(name), v, random);
}

void expectExactly(const SeqValues& got, const SeqValues& want)
{
  // The comparison has no tolerance. EXPECT rather than ASSERT lets one run report all the steps
  // that differ.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], want[i]) << "step " << i;
}

// Results to the float: nine significant digits name one float each.
TEST(SeqFill, EveryOperationToTheFloat)
{
  const SeqValues r = ramp();
  // The two halves differ on purpose: an operation that reads steps 8 to 15 would let 0.3 into its
  // result, which shows in "div2".
  const SeqValues alternate{0, 1, 0, 1, 0, 1, 0, 1, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
  // These are binary fractions, so the arithmetic on them is exact. The peak of 0.5 makes
  // "normalize" double each step, 0.125 becoming 0.25, and "invert" turns 0.125 into 0.875.
  const SeqValues half{0.5f, 0.25f, 0, 0.125f, 0.5f, 0.375f, 0, 0, 0, 0, 0, 0, 0, 0.0625f, 0, 0.5f};
  struct Case
  {
    const char* name;
    SeqValues input;
    SeqValues want;
  };
  // "x2" takes the even steps and plays them twice, so step 9 holds input step 2. "div2" puts
  // input step k at 2k and the mean of k and k + 1 between: inputs 0 and 1 give 0, 0.5, 1. For
  // "normalize", an all-zero row has no peak to divide by and stays zero, and a row that already
  // peaks at 1 stays as it is.
  const Case cases[] = {
      {"square", r, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"sine",
       r,
       {0.5f, 0.308658272f, 0.146446615f, 0.0380602479f, 0, 0.0380602479f, 0.146446615f, 0.308658361f, 0.50000006f,
        0.691341698f, 0.853553414f, 0.961939812f, 1, 0.961939692f, 0.853553295f, 0.691341698f}},
      {"saw",
       alternate,
       {0, 1 / 15.0f, 2 / 15.0f, 3 / 15.0f, 4 / 15.0f, 5 / 15.0f, 6 / 15.0f, 7 / 15.0f, 8 / 15.0f, 9 / 15.0f,
        10 / 15.0f, 11 / 15.0f, 12 / 15.0f, 13 / 15.0f, 14 / 15.0f, 1}},
      {"x2", r, {r[0], r[2], r[4], r[6], r[8], r[10], r[12], r[14], r[0], r[2], r[4], r[6], r[8], r[10], r[12], r[14]}},
      // Steps 8 to 15 of the input play no part; the last step leads back
      // to the first.
      {"div2", alternate, {0, 0.5f, 1, 0.5f, 0, 0.5f, 1, 0.5f, 0, 0.5f, 1, 0.5f, 0, 0.5f, 1, 0.5f}},
      {"invert", half, {0.5f, 0.75f, 1, 0.875f, 0.5f, 0.625f, 1, 1, 1, 1, 1, 1, 1, 0.9375f, 1, 0.5f}},
      {"normalize", half, {1, 0.5f, 0, 0.25f, 1, 0.75f, 0, 0, 0, 0, 0, 0, 0, 0.125f, 0, 1}},
      {"normalize", SeqValues{}, SeqValues{}},
      {"normalize", alternate, alternate},
      {"random",
       r,
       {0, 0, 0.639067411f, 0.335733652f, 0, 0.243614912f, 0, 0.28007102f, 0.015556097f, 0.163594961f, 0.593450785f,
        0.475131035f, 0.227657795f, 0.770231962f, 0, 0.0295014381f}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::optional<SeqValues> got = fill(c.name, c.input);
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(got);
    expectExactly(*got, c.want);
  }
}

TEST(SeqFill, SineMatchesSinglePrecisionArithmeticAndIgnoresTheInput)
{
  const std::optional<SeqValues> got = fill("sine", SeqValues{});
  ASSERT_TRUE(got);
  for (int i = 0; i < 16; ++i)
  {
    // The order of the operations and the float type are part of the expectation, since the
    // comparison is exact. Step 4 gives 0 and step 12 gives 1, while step 8 comes out as
    // 0.50000006 rather than 0.5 because pi is rounded to a float.
    const float want = 0.5f - 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 16.0f);
    EXPECT_EQ((*got)[static_cast<std::size_t>(i)], want) << i;
  }
}

TEST(SeqFill, RandomAdvancesItsSourceSixteenDrawsAndContinuesFromThere)
{
  bl::RandomScalarSource source;
  (void)orvat::seqFillRandom(source);
  // Equal states after sixteen plain draws show that a fill uses up one draw per step, including
  // the steps that come out as 0. A fill that skipped draws for those would shift the following
  // series.
  bl::RandomScalarSource stepped;
  for (int i = 0; i < 16; ++i) stepped();
  EXPECT_EQ(source.state, stepped.state);
  // This is the second series of a new source; the first is the "random" row of the table above.
  expectExactly(orvat::seqFillRandom(source), {0.415465593f, 0, 0, 0.289356709f, 0.0497100353f, 0.0834107399f, 0, 0, 0,
                                               0, 0.967120171f, 0.22447443f, 0, 0, 0, 0});
}

TEST(SeqFill, InvertTwiceRestoresAndUnknownNamesAreNoOperation)
{
  const SeqValues r = ramp();
  const SeqValues twice = *fill("invert", *fill("invert", r));
  // Taking 1 - (1 - x) in floats can lose the last bits of x, hence a tolerance here instead of
  // equality.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(twice[i], r[i], 1e-7f);
  // Names are matched with their case: "Sine" is refused although "sine" is an operation.
  for (const char* name : {"triangle", "fill", "Sine", ""}) EXPECT_FALSE(fill(name, r)) << name;
}

// ---- The widget

// A row at grid (1, 1), four units wide and two high: slider i's column is
// x 1 + 0.25 i to 1.25 + 0.25 i; the top edge (y 1) is value 1 and the
// bottom edge (y 3) value 0. The sixteen parameters run 0..1 with default
// 0.5.
struct SliderRig
{
  // The extra properties go behind the fixed ones, and a name given twice takes its later value.
  // That is how {"num_sliders", 8} turns the row into one of eight sliders.
  explicit SliderRig(bl::WidgetProperties extra = {})
  {
    bl::WidgetProperties properties{
        {"bounds", Rect(1, 1, 4, 2).toValue()}, {"param", "seq/value"}, {"num_sliders", 16}};
    properties.insert(properties.end(), extra.begin(), extra.end());
    slider = std::make_unique<MultiSlider>(properties);
    // Sixteen descriptions go in even when the extra properties ask for fewer sliders.
    seqtest::describeSteps(slider->params, "seq/value", 16);
    slider->setupParams();
    coords.gridSizeInPixels = 100.0f;
  }

  // Gives the middle of a column, so x(3) is 1.875. It assumes sixteen sliders: in a row of eight
  // the columns are twice as wide, and the same position falls on another slider.
  static float x(int sliderIndex) { return 1.125f + 0.25f * static_cast<float>(sliderIndex); }
  // The inverse of the widget's own mapping from height to value: y grows downwards, so y(1) is 1,
  // y(0.75) is 1.5 and y(0) is 3.
  static float y(float value) { return 1.0f + 2.0f * (1.0f - value); }

  MessageList send(const GUIEvent& e)
  {
    // The context points at the rig's theme, so a property that a test writes there beforehand,
    // such as "reverse_dial_scroll", applies to the next event.
    return slider->processGUIEvent(coords, e, bl::DrawContext{nullptr, nullptr, &theme, coords});
  }
  MessageList down(int i, float v, std::uint32_t m = 0) { return send(pointer(bl::kDownEventType, x(i), y(v), m)); }
  MessageList drag(int i, float v, std::uint32_t m = 0) { return send(pointer(bl::kDragEventType, x(i), y(v), m)); }
  MessageList up(int i, float v, std::uint32_t m = 0) { return send(pointer(bl::kUpEventType, x(i), y(v), m)); }

  // Reads the parameter store rather than the messages, so a test can tell a value that was stored
  // from one that was merely sent.
  float value(int i) const { return slider->params.getNormalizedFloatValueAtPath(seqtest::step("seq/value", i)); }
  void setValue(int i, float v) { slider->setNormalizedParamValue(seqtest::step("seq/value", i), Value(v)); }

  std::unique_ptr<MultiSlider> slider;
  bl::DrawingProperties theme;
  bl::GUICoordinates coords;
};

// Builds the text form of one parameter message: msg(3, 1, "0.5") is "set_param/seq/value3 1 0.5".
// Flag 1 opens a gesture, 2 ends it, and 0 marks a change in between.
std::string msg(int i, int flags, const char* value)
{
  return "set_param/seq/value" + std::to_string(i) + " " + std::to_string(flags) + " " + value;
}

TEST(MultiSliderGestures, EventsToMessages)
{
  using seqtest::kDown;
  using seqtest::kDrag;
  using seqtest::kUp;
  // A drag that jumps sliders is filled in by linear interpolation from the last slider and value:
  // from 2 at 0.2 to 5 at 0.8 there are three steps of 0.2, giving 0.4, 0.6 and 0.8, and slider 2
  // is not sent again. A release ignores the pointer and repeats the stored value of the last
  // slider, so letting go over slider 9 still ends slider 2. A command-click first sends the
  // pointer's value and resets on release.
  const seqtest::GestureCase cases[] = {
      {"a press at the top of slider 3", {{kDown, 3, 0, 1}}, {msg(3, 1, "1")}},
      {"a press at the bottom edge of slider 3", {{kDown, 3, 0, 0}}, {msg(3, 1, "0")}},
      {"a drag over several sliders in one event runs along the line",
       {{kDown, 2, 0, 0.2f}, {kDrag, 5, 0, 0.8f}, {kUp, 5, 0, 0.8f}},
       {msg(2, 1, "0.2"), msg(3, 0, "0.4"), msg(4, 0, "0.6"), msg(5, 0, "0.8"), msg(5, 2, "0.8")}},
      {"and back the other way",
       {{kDown, 5, 0, 0.8f}, {kDrag, 2, 0, 0.2f}},
       {msg(5, 1, "0.8"), msg(4, 0, "0.6"), msg(3, 0, "0.4"), msg(2, 0, "0.2")}},
      {"a drag to the neighbour is one message",
       {{kDown, 7, 0, 0.5f}, {kDrag, 8, 0, 0.75f}},
       {msg(7, 1, "0.5"), msg(8, 0, "0.75")}},
      {"a drag within a slider follows the pointer",
       {{kDown, 7, 0, 0.5f}, {kDrag, 7, 0, 0.25f}, {kUp, 7, 0, 0.25f}},
       {msg(7, 1, "0.5"), msg(7, 0, "0.25"), msg(7, 2, "0.25")}},
      {"the release ends on the last slider dragged, with its stored value",
       {{kDown, 1, 0, 0.5f}, {kDrag, 2, 0, 0.5f}, {kUp, 9, 0, 0.9f}},
       {msg(1, 1, "0.5"), msg(2, 0, "0.5"), msg(2, 2, "0.5")}},
      {"a command-click resets to the default",
       {{kDown, 6, kCommand, 0.9f}, {kUp, 6, kCommand, 0.9f}},
       {msg(6, 1, "0.9"), msg(6, 0, "0.5"), msg(6, 2, "0.5")}},
      {"control without a popup trigger is a plain press", {{kDown, 6, kControl, 0.25f}}, {msg(6, 1, "0.25")}},
      {"shift changes nothing", {{kDown, 0, kShift, 0.75f}}, {msg(0, 1, "0.75")}},
      {"a drag with no press before it sends nothing", {{kDrag, 4, 0, 0.5f}, {kUp, 4, 0, 0.5f}}, {}},
  };
  for (const seqtest::GestureCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps stored values and an open gesture from reaching the next one.
    SliderRig rig;
    const MessageList all = seqtest::runGesture(c.steps, [&](const seqtest::GestureStep& s) {
      return rig.send(pointer(s.type, SliderRig::x(s.column), SliderRig::y(s.value), s.modifiers));
    });
    EXPECT_EQ(describe(all), c.want);
    // Some cases stop after a press or a drag and rightly leave the gesture open, so this applies
    // just to those that end with a release.
    EXPECT_FALSE(c.steps.back().type == kUp && rig.slider->gestureInProgress);
  }
}

TEST(MultiSliderGestures, ValuesStayInTheRowAndInRangeOutsideTheBounds)
{
  SliderRig rig;
  // The point lies left of the row and above it, and is held to slider 0 and value 1.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDownEventType, 0.2f, 0.0f))), std::vector<std::string>{msg(0, 1, "1")});
  // This drag crosses the whole row and sends a message for the sliders between as well, so the
  // last message is the one for the pointer's own position: slider 15 at 0.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDragEventType, 9.0f, 5.0f))).back(), msg(15, 0, "0"));
  // A position that is not a number is taken as slider 0 with value 0. An unchecked NaN would
  // otherwise reach the column index and the store.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDragEventType, NAN, NAN))).back(), msg(0, 0, "0"));
  EXPECT_EQ(rig.value(15), 0.0f);
  for (int i = 0; i < 16; ++i)
  {
    // A NaN in the store would fail both comparisons, so the pair also shows that none was
    // written.
    EXPECT_GE(rig.value(i), 0.0f) << i;
    EXPECT_LE(rig.value(i), 1.0f) << i;
  }
}

// A slider whose parameter has no description has no default: a
// command-click changes nothing on release rather than send an undefined
// value.
TEST(MultiSliderGestures, ACommandClickWithoutADefaultSendsNoReset)
{
  // Built without SliderRig, whose constructor would describe the parameters and so give them a
  // default.
  MultiSlider slider({{"bounds", Rect(1, 1, 4, 2).toValue()}, {"param", "seq/value"}});
  slider.setupParams();
  const bl::GUICoordinates coords;
  const auto send = [&](bl::Symbol type) {
    return describe(slider.processGUIEvent(coords, pointer(type, SliderRig::x(4), SliderRig::y(0.75f), kCommand),
                                           bl::DrawContext{}));
  };
  EXPECT_EQ(send(bl::kDownEventType), std::vector<std::string>{msg(4, 1, "0.75")});
  // With a default there would be one more message before this one, carrying the default and flag
  // 0, as in the command-click case above.
  EXPECT_EQ(send(bl::kUpEventType), std::vector<std::string>{msg(4, 2, "0.75")});
}

TEST(MultiSliderGestures, StoreFollowsTheDragIncludingSkippedSliders)
{
  SliderRig rig;
  rig.down(2, 0.2f);
  rig.drag(5, 0.8f);
  // Sliders 3 and 4 never had the pointer over them. Their values come from the line between the
  // two events: 0.2 plus one and two thirds of 0.6.
  EXPECT_FLOAT_EQ(rig.value(3), 0.4f);
  EXPECT_FLOAT_EQ(rig.value(4), 0.6f);
  EXPECT_EQ(rig.value(5), rig.slider->dragValue) << "the last slider takes the pointer's value exactly";
  EXPECT_TRUE(rig.slider->gestureInProgress);
  rig.up(5, 0.8f);
  // -1 stands for no slider being dragged.
  EXPECT_EQ(rig.slider->dragIndex, -1);
}

// Control-clicks with "trigger_popup" ask for slider k's popup: its column
// as the target, the click in grid units.
std::vector<std::string> requestFor(const char* bounds, const char* click, int open, const std::string& param)
{
  // The order of the entries matters, because a test replaces the float side by its index, 6. The
  // last message carries 1 when the popup is to open at once and 0 when it is to wait for the
  // press to be held.
  return {"set_prop/learn_param 0 " + param,
          "do/set_popup_widget 0 param_popup",
          "do/set_popup_prop/indicator_color 0 [0.8, 0.8, 0.8, 1]",
          "do/set_popup_prop/modal_param 0 " + param,
          std::string("do/set_popup_prop/target_bounds 0 ") + bounds,
          std::string("do/set_popup_prop/target_click_position 0 ") + click,
          "do/set_popup_prop/float_side 0 bottom",
          "do/set_popup_prop/start_page 0 home",
          "do/request_popup 0 " + std::to_string(open)};
}

const std::vector<std::string> kCancel{"do/cancel_popup 0 [undefined]"};

TEST(MultiSliderPopup, ControlClickAsksForTheSlidersPopupAndChangesNothing)
{
  // Either of the two modifier bits has to trigger the popup in the same way.
  for (const std::uint32_t popupBit : {kControl, 0x20u})
  {
    SliderRig rig({{"trigger_popup", 1}});
    EXPECT_EQ(describe(rig.down(3, 0.5f, popupBit)), std::vector<std::string>{"ack 0 [undefined]"})
        << "taken, so that the release comes back here";
    // Column 3 starts at 1 + 3 × 0.25 = 1.75, and the click is at the middle of that column at the
    // height of value 0.5, which is y 2. The request goes out on release, not on the press.
    EXPECT_EQ(describe(rig.up(3, 0.5f, popupBit)), requestFor("[1.75, 1, 0.25, 2]", "[1.875, 2]", 1, "seq/value3"));
    // The value is still the initial 0. A press treated as a normal one would have stored 0.5.
    EXPECT_EQ(rig.value(3), 0.0f);
    EXPECT_FALSE(rig.slider->gestureInProgress);
  }

  // Released outside the widget, the request is cancelled.
  SliderRig rig({{"trigger_popup", 1}});
  // The release that follows is at x 7, while the row ends at x 5.
  rig.down(3, 0.5f, kControl);
  EXPECT_EQ(describe(rig.send(pointer(bl::kUpEventType, 7.0f, 2.0f, kControl))), kCancel);
}

TEST(MultiSliderPopup, APlainPressAsksForADelayedPopupThatMovingCancels)
{
  SliderRig rig({{"trigger_popup", 1}, {"float_side", "top"}});
  // The final 0 asks for a popup that waits. Column 5 starts at 1 + 5 × 0.25 = 2.25.
  std::vector<std::string> want = requestFor("[2.25, 1, 0.25, 2]", "[2.375, 2]", 0, "seq/value5");
  want[6] = "do/set_popup_prop/float_side 0 top";
  // The popup request comes before the message that opens the slider's own gesture, since a plain
  // press does both.
  want.push_back(msg(5, 1, "0.5"));
  EXPECT_EQ(describe(rig.down(5, 0.5f)), want);
  // 0.01 grid units is one pixel: within 3 pixels the request stands.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDragEventType, SliderRig::x(5), SliderRig::y(0.5f) + 0.02f))),
            std::vector<std::string>{msg(5, 0, "0.49")});
  // From value 0.5 to 0.25 the pointer moves half a grid unit, or 50 pixels, which is past the
  // limit. The new value is sent first and the cancel after it.
  EXPECT_EQ(describe(rig.drag(5, 0.25f)), concat({msg(5, 0, "0.25")}, kCancel));
  // On release the order is the other way round: the cancel goes first, even though the move
  // already sent one, and the message that ends the gesture comes last.
  EXPECT_EQ(describe(rig.up(5, 0.25f)), concat(kCancel, {msg(5, 2, "0.25")}));
}

TEST(MultiSliderPopup, HoldTimeIsCountedByAnimateOnlyWhileThePressLasts)
{
  SliderRig rig({{"trigger_popup", 1}});
  rig.down(2, 0.5f);
  for (int i = 0; i < 10; ++i) rig.slider->animate(16, bl::DrawContext{});
  // Ten calls of 16 ms each add up to 160.
  EXPECT_FLOAT_EQ(rig.slider->popupTrigger.elapsedMs, 160.0f);
  rig.up(2, 0.5f);
  rig.slider->animate(16, bl::DrawContext{});
  // The release stops the count without setting it back to 0.
  EXPECT_FLOAT_EQ(rig.slider->popupTrigger.elapsedMs, 160.0f);
}

// Wheel steps of one line: 0.01 per line, in the direction that the view's
// "reverse_dial_scroll" and the device's inverted flag decide together.
TEST(MultiSliderWheel, DirectionInAllFourCombinations)
{
  struct Case
  {
    bool reverse;
    bool inverted;
    const char* want;
  };
  // The step goes up when the two settings agree and down when they differ.
  for (const Case c :
       {Case{false, false, "0.51"}, Case{false, true, "0.49"}, Case{true, false, "0.49"}, Case{true, true, "0.51"}})
  {
    SCOPED_TRACE(std::to_string(c.reverse) + " " + std::to_string(c.inverted));
    SliderRig rig;
    rig.theme.properties[Path("reverse_dial_scroll")] = Value(c.reverse ? 1 : 0);
    // Starting in the middle leaves room for a step either way; at an end, one of the directions
    // would send nothing.
    rig.setValue(4, 0.5f);
    EXPECT_EQ(describe(rig.send(seqtest::wheel(SliderRig::x(4), 2.0f, 1.0f, c.inverted))),
              std::vector<std::string>{msg(4, 1, c.want)});
  }
}

TEST(MultiSliderWheel, AtAnEndAFurtherStepSendsNothingAndOpensNoGesture)
{
  SliderRig rig;
  rig.setValue(4, 1.0f);
  EXPECT_TRUE(rig.send(seqtest::wheel(SliderRig::x(4), 2.0f, 1.0f)).empty());
  rig.setValue(4, 0.0f);
  // The step is judged by the value it leads to: three lines down from 0 are held at 0, so nothing
  // has changed and no gesture opens.
  EXPECT_TRUE(rig.send(seqtest::wheel(SliderRig::x(4), 2.0f, -3.0f)).empty());
  EXPECT_TRUE(rig.send(seqtest::wheel(SliderRig::x(4), 2.0f, 0.0f)).empty());
  // A NaN step counts as no movement, so it cannot reach the stored value.
  EXPECT_TRUE(rig.send(seqtest::wheel(SliderRig::x(4), 2.0f, NAN)).empty());
  EXPECT_FALSE(rig.slider->gestureInProgress);
  // With the timer idle, no closing message can follow a gesture that was never opened.
  EXPECT_FALSE(rig.slider->scrollTimer.isActive());
}

// The wheel through the editor: frames on a clock that the test moves, the
// timer service ticked by each frame.
struct WheelRig
{
  WheelRig()
  {
    slider = harness.add<MultiSlider>(
        "seq-values", {{"bounds", Rect(1, 1, 4, 2).toValue()}, {"param", "seq/value"}, {"num_sliders", 16}});
    // The descriptions go into the harness's store before start is called.
    seqtest::describeSteps(harness.store, "seq/value", 16);
    harness.start();
  }

  void wheelOver(int i, float lines) { harness.wheel(SliderRig::x(i), 2.0f, lines); }
  std::vector<std::string> sent() { return describe(harness.take()); }

  kttest::WidgetHarness harness;
  MultiSlider* slider;
};

TEST(MultiSliderWheel, TheGestureEndsFiveHundredMillisecondsAfterItsLastStep)
{
  WheelRig rig;
  rig.wheelOver(4, 1.0f);
  rig.harness.frame();
  rig.wheelOver(4, 2.0f);
  rig.harness.frame();
  // Moving to another slider stays inside the open gesture: slider 6 gets flag 0, and slider 4
  // gets no end message of its own.
  rig.wheelOver(6, 1.0f);
  rig.harness.frame();
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{msg(4, 1, "0.01"), msg(4, 0, "0.03"), msg(6, 0, "0.01")}));

  // The wait starts over at the first tick after the last step; the end
  // comes from the frame step, for the last slider wheeled.
  for (int ms = 16; ms < 500; ms += 16) rig.harness.frame();
  EXPECT_TRUE(rig.sent().empty());
  rig.harness.frames(2);
  EXPECT_EQ(rig.sent(), std::vector<std::string>{msg(6, 2, "0.01")});
  EXPECT_FALSE(rig.slider->gestureInProgress);
  // Forty more frames are longer than a second wait, so a timer that repeated itself would show up
  // here.
  rig.harness.frames(40);
  EXPECT_TRUE(rig.sent().empty());
}

TEST(MultiSliderWheel, APressEndsAnOpenWheelGestureBeforeStartingItsOwn)
{
  WheelRig rig;
  rig.wheelOver(2, 1.0f);
  rig.harness.frame();
  // The wheel gesture on slider 2 is still waiting for its timer at this point. It has to be
  // closed with flag 2 and its stored value first, or two gestures would be open at once.
  rig.harness.down(SliderRig::x(9), SliderRig::y(0.75f));
  rig.harness.frame();
  rig.harness.up(SliderRig::x(9), SliderRig::y(0.75f));
  rig.harness.frame();
  EXPECT_EQ(rig.sent(),
            (std::vector<std::string>{msg(2, 1, "0.01"), msg(2, 2, "0.01"), msg(9, 1, "0.75"), msg(9, 2, "0.75")}));
  rig.harness.frames(40);
  EXPECT_TRUE(rig.sent().empty()) << "the closed wheel gesture's timer sends nothing later";
}

TEST(MultiSliderWheel, DuringADragTheWheelSendsInsideTheDragGesture)
{
  SliderRig rig;
  rig.down(3, 0.5f);
  // The step starts from the stored 0.5 and is sent with flag 0, since the press has already
  // opened the gesture.
  EXPECT_EQ(describe(rig.send(seqtest::wheel(SliderRig::x(3), 2.0f, 1.0f))),
            std::vector<std::string>{msg(3, 0, "0.51")});
  // The release will end this gesture. A running timer would end it a second time.
  EXPECT_FALSE(rig.slider->scrollTimer.isActive());
  // The end message carries the stored 0.51, not the 0.5 under the pointer.
  EXPECT_EQ(describe(rig.up(3, 0.5f)), std::vector<std::string>{msg(3, 2, "0.51")});
}

TEST(MultiSliderWheel, ADoubleClickEndsWithTheDefault)
{
  WheelRig rig;
  const float x = SliderRig::x(12), y = SliderRig::y(0.8f);
  // The two clicks are at the same spot with no frame between them, which makes them a double
  // click.
  rig.harness.click(x, y);
  rig.harness.click(x, y);
  // The second press still sends the pointer's 0.8 as an ordinary press does; the default then
  // replaces it inside the same gesture, just as for a command-click.
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{msg(12, 1, "0.8"), msg(12, 2, "0.8"), msg(12, 1, "0.8"),
                                                  msg(12, 0, "0.5"), msg(12, 2, "0.5")}));
}

// ---- Fill requests

TEST(MultiSliderFill, EachFillIsOneGestureOfSixteenMessages)
{
  for (const char* name : {"square", "sine", "saw", "x2", "div2", "random", "invert", "normalize"})
  {
    SCOPED_TRACE(name);
    SliderRig rig;
    SeqValues before;
    for (int i = 0; i < 16; ++i)
    {
      // The row rises from 0 to 0.75 in steps of 0.05, and the array keeps the same floats that
      // the widget is given, so the expected fill can be worked out apart from it.
      before[static_cast<std::size_t>(i)] = 0.05f * static_cast<float>(i);
      rig.setValue(i, before[static_cast<std::size_t>(i)]);
    }
    MessageList replies;
    // Cleared after the values are set, so that the check at the end of the loop sees the redraw
    // caused by the fill itself.
    rig.slider->setDirty(false);
    rig.slider->handleMessage(Message(Path(std::string("do/fill/").append(name).c_str())), &replies);
    // For "random" this matches because both the widget and the helper begin with a new source.
    const SeqValues want = *fill(name, before);
    // An ASSERT, as the loop below indexes sixteen replies.
    ASSERT_EQ(replies.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
      const Message& m = replies[static_cast<std::size_t>(i)];
      EXPECT_EQ(kttest::text(m.address), "set_param/seq/value" + std::to_string(i));
      // The first message opens the gesture, the last one ends it, and the fourteen between carry
      // 0.
      EXPECT_EQ(m.flags, i == 0 ? 1u : i == 15 ? 2u : 0u);
      EXPECT_EQ(m.value.getFloatValue(), want[static_cast<std::size_t>(i)]);
      EXPECT_EQ(rig.value(i), want[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(rig.slider->isDirty());
  }
}

TEST(MultiSliderFill, RandomContinuesTheWidgetsSeriesAndWithoutRepliesOnlyTheStoreChanges)
{
  SliderRig rig;
  // Without a reply list the fill still writes the store and still moves the random series on,
  // which is why the next request yields the second series.
  rig.slider->handleMessage(Message(Path("do/fill/random")), nullptr);
  EXPECT_FLOAT_EQ(rig.value(2), 0.6390674f);
  MessageList replies;
  rig.slider->handleMessage(Message(Path("do/fill/random")), &replies);
  EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), 0.4154656f) << "the second series of a new widget";
  EXPECT_FLOAT_EQ(rig.value(10), 0.9671202f);
}

TEST(MultiSliderFill, IgnoredForOtherNamesAndRowsOtherThanSixteen)
{
  struct Case
  {
    const char* address;
    int sliders;
  };
  // The first two cases use a valid name on rows of the wrong length, even one short by a single
  // slider. The others have sixteen sliders and an address that does not match "do/fill/" followed
  // by a known name.
  for (const Case c : {Case{"do/fill/invert", 8}, Case{"do/fill/invert", 15}, Case{"do/fill/wobble", 16},
                       Case{"do/fill", 16}, Case{"do/invert", 16}, Case{"fill/invert", 16}})
  {
    SCOPED_TRACE(c.address);
    SliderRig rig({{"num_sliders", c.sliders}});
    rig.setValue(0, 0.25f);
    MessageList replies;
    rig.slider->handleMessage(Message(Path(c.address)), &replies);
    EXPECT_TRUE(replies.empty());
    // An invert that went through would have left 0.75 here.
    EXPECT_EQ(rig.value(0), 0.25f);
  }
}

TEST(MultiSliderMessages, PropertiesAndParametersArriveAsForAnyWidget)
{
  SliderRig rig;
  rig.slider->setDirty(false);
  rig.slider->handleMessage(Message(Path("set_param/seq/value7"), Value(0.3f), 4), nullptr);
  EXPECT_FLOAT_EQ(rig.value(7), 0.3f);
  EXPECT_TRUE(rig.slider->isDirty());
  // The new base path takes effect without another call to setupParams: the slider paths and the
  // next event both use it at once.
  rig.slider->handleMessage(Message(Path("set_prop/param"), Value("seq/other")), nullptr);
  EXPECT_EQ(kttest::text(rig.slider->sliderParam(2)), "seq/other2");
  EXPECT_EQ(describe(rig.down(2, 1.0f)), std::vector<std::string>{"set_param/seq/other2 1 1"})
      << "events use the new paths";
}

// ---- Setup, paths and bounds

TEST(MultiSliderSetup, TheSliderCountIsHeldToOneToSixteen)
{
  struct Case
  {
    Value property;
    int want;
  };
  // The value 1e30 does not fit an int, and converting it directly would be undefined behaviour,
  // so it must be held to the range before the conversion. Text counts as too small and gives 1.
  for (const Case& c : {Case{Value(), 16}, Case{Value(16), 16}, Case{Value(8), 8}, Case{Value(32), 16},
                        Case{Value(0), 1}, Case{Value(-3), 1}, Case{Value(1e30f), 16}, Case{Value("x"), 1}})
  {
    SCOPED_TRACE(::testing::PrintToString(c.property));
    bl::WidgetProperties properties{{"bounds", Rect(1, 1, 4, 2).toValue()}, {"param", "seq/value"}};
    // An undefined value leaves the property out altogether, so the first case checks the default
    // of sixteen.
    if (c.property) properties.push_back({"num_sliders", c.property});
    MultiSlider slider(properties);
    slider.setupParams();
    EXPECT_EQ(slider.numSliders, c.want);
    // Signals divide by the count and index the sixteen entries.
    slider.processPublishedSignal(Value(std::vector<float>(40, 0.5f)), bl::Symbol());
    EXPECT_EQ(slider.signalLast[static_cast<std::size_t>(c.want - 1)], 0.5f);
  }
}

TEST(MultiSliderSetup, KnownPathsAndTheirColumns)
{
  SliderRig rig;
  const MultiSlider& s = *rig.slider;
  // A number past the end and the bare base path both belong to the widget; getParamBounds below
  // maps them to the last and the first slider.
  for (const char* known : {"seq/value0", "seq/value15", "seq/value99", "seq/value"})
    EXPECT_TRUE(s.knowsParam(Path(known))) << known;
  // "seq/values3" begins like the base path, but what follows "value" is not just a number, so a
  // plain prefix test would wrongly accept it.
  for (const char* other : {"seq/values3", "seq/pulse3", "seq", "value3", "osc/pitch"})
    EXPECT_FALSE(s.knowsParam(Path(other))) << other;
  EXPECT_EQ(s.getParamBounds(Path("seq/value3")), Rect(1.75f, 1, 0.25f, 2));
  EXPECT_EQ(s.getParamBounds(Path("seq/value99")), Rect(4.75f, 1, 0.25f, 2)) << "held to the last slider";
  EXPECT_EQ(s.getParamBounds(Path("seq/value")), Rect(1, 1, 0.25f, 2));
  // A path that is not one of the row's gets the bounds of the whole widget.
  EXPECT_EQ(s.getParamBounds(Path("osc/pitch")), Rect(1, 1, 4, 2));
  EXPECT_TRUE(s.knowsParam(Path("seq/value3")));
  EXPECT_EQ(s.sliderBounds(-1), Rect(0.75f, 1, 0.25f, 2)) << "not held";

  SliderRig eight({{"num_sliders", 8}});
  // With eight sliders a column is 0.5 wide, and 12 is held to slider 7: 1 + 7 × 0.5 = 4.5.
  EXPECT_EQ(eight.slider->getParamBounds(Path("seq/value12")), Rect(4.5f, 1, 0.5f, 2));
}

// ---- Published signal

TEST(MultiSliderSignal, FramesAreSlicedBySliderCountAndMappedToNormalized)
{
  SliderRig rig;
  // Real range 0..2 here, so the normalized value is half the real one.
  seqtest::describeSteps(rig.slider->params, "seq/value", 16, 0.0f, 2.0f);
  // Two frames of sixteen, so slider i reads indexes i and i + 16. Slider 5 sees 1.6 and 0.4,
  // which are 0.8 and 0.2 once halved.
  std::vector<float> batch(32, 1.0f);
  batch[5] = 1.6f;
  batch[21] = 0.4f;
  batch[6] = 3.0f;    // past the range: held to 1
  batch[22] = -1.0f;  // below it: held to 0
  batch[7] = NAN;     // counts as 0
  rig.slider->processPublishedSignal(Value(batch), bl::Symbol("seq_values"));
  const MultiSlider& s = *rig.slider;
  EXPECT_FLOAT_EQ(s.signalMin[5], 0.2f);
  EXPECT_FLOAT_EQ(s.signalMax[5], 0.8f);
  EXPECT_FLOAT_EQ(s.signalLast[5], 0.2f) << "the newest frame's value, index 21";
  EXPECT_EQ(s.signalMax[6], 1.0f);
  EXPECT_EQ(s.signalLast[6], 0.0f);
  // The NaN in the first frame becomes the minimum of 0, and the 1.0 of the second frame is halved
  // to the maximum of 0.5.
  EXPECT_EQ(s.signalMin[7], 0.0f);
  EXPECT_FLOAT_EQ(s.signalMax[7], 0.5f);
  EXPECT_FLOAT_EQ(s.signalLast[0], 0.5f);

  // With eight sliders the same 32 floats are four frames.
  SliderRig eight({{"num_sliders", 8}});
  // Slider 5 now reads indexes 5, 13, 21 and 29. This rig keeps the range 0..1, so 0.4 stays 0.4,
  // and the 1.6 at index 5 is held to 1.
  eight.slider->processPublishedSignal(Value(batch), bl::Symbol());
  EXPECT_FLOAT_EQ(eight.slider->signalMin[5], 0.4f) << "index 21";
  EXPECT_FLOAT_EQ(eight.slider->signalLast[5], 1.0f) << "index 29";
}

// Each slider's projection is kept once found; a signal after any change of
// "param" or of the store maps through what the store now holds.
TEST(MultiSliderSignal, EveryChangeOfTheParamOrItsStoreReachesTheNextSignal)
{
  SliderRig rig;
  MultiSlider& s = *rig.slider;
  struct Step
  {
    const char* change;
    std::function<void()> apply;
    float real;
    float normalized;
  };
  // The steps build on each other and must run in this order. Their numbers are chosen so that a
  // mapping left over from the step before gives a different result: in the second, 0.6 would stay
  // 0.6 instead of becoming 0.3. Without a description the real value is taken as the normalized
  // one. The last step finds seq/value still described over 0..2.
  const Step steps[] = {
      {"as described, 0..1", [] {}, 0.8f, 0.8f},
      {"described again over 0..2", [&] { seqtest::describeSteps(s.params, "seq/value", 16, 0.0f, 2.0f); }, 0.6f, 0.3f},
      {"param written in place, without a description", [&] { s.properties[Path("param")] = Value("lfo/step"); }, 0.7f,
       0.7f},
      {"its description arrives, 0..4", [&] { seqtest::describeSteps(s.params, "lfo/step", 16, 0.0f, 4.0f); }, 1.0f,
       0.25f},
      {"back to the first", [&] { s.properties[Path("param")] = Value("seq/value"); }, 1.0f, 0.5f},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.change);
    step.apply();
    s.processPublishedSignal(Value(std::vector<float>(16, step.real)), bl::Symbol());
    EXPECT_FLOAT_EQ(s.signalLast[0], step.normalized);
    // Projections are kept per slider, so the last one is checked as well as the first.
    EXPECT_FLOAT_EQ(s.signalLast[15], step.normalized);
  }
}

TEST(MultiSliderSignal, ShortOrForeignValuesAreIgnored)
{
  SliderRig rig;
  rig.slider->setDirty(false);
  // Fifteen floats are one short of a frame, so there is no complete set of values to take.
  for (const Value& v :
       {Value(), Value(0.5f), Value("seq"), Value(std::vector<float>(15, 0.5f)), Value(std::vector<float>{})})
    rig.slider->processPublishedSignal(v, bl::Symbol());
  EXPECT_EQ(rig.slider->signalLast[0], 0.0f);
  EXPECT_FALSE(rig.slider->isDirty());
}

TEST(MultiSliderSignal, RedrawsOnlyForAChangeAboveATenThousandthWhileValuesAreShown)
{
  SliderRig rig;
  // Clears the dirty flag before delivering, so the result tells whether this one signal asked for
  // a redraw.
  const auto deliver = [&](float v) {
    rig.slider->setDirty(false);
    rig.slider->processPublishedSignal(Value(std::vector<float>(16, v)), bl::Symbol());
    return rig.slider->isDirty();
  };
  EXPECT_TRUE(deliver(0.5f));
  EXPECT_FALSE(deliver(0.5f));
  EXPECT_FALSE(deliver(0.50005f));
  EXPECT_EQ(rig.slider->signalLast[3], 0.5f) << "too small a move is not stored either";
  // The comparison is with the stored 0.5, not with the 0.50005 that was passed over. Slow drift
  // therefore adds up until it crosses the limit instead of going unnoticed.
  EXPECT_TRUE(deliver(0.501f));

  // With "anim_lfos" off the values still follow, without redraws.
  bl::DrawingProperties theme;
  theme.properties[Path("anim_lfos")] = Value(0);
  // The switch is read from the theme by animate and kept in the widget; setting the theme
  // property alone would not change what a signal does.
  rig.slider->animate(16, bl::DrawContext{nullptr, nullptr, &theme, {}});
  EXPECT_FALSE(rig.slider->showSignalValue);
  EXPECT_TRUE(rig.slider->showSignalRange);
  EXPECT_FALSE(deliver(0.9f));
  EXPECT_EQ(rig.slider->signalLast[3], 0.9f);
}

TEST(MultiSliderSignal, TakingABatchAllocatesNothing)
{
  SliderRig rig;
  std::vector<Value> batches;
  // 208 floats are thirteen frames of sixteen. The batches are made before counting starts,
  // because building them allocates.
  for (int i = 0; i < 4; ++i) batches.emplace_back(std::vector<float>(208, 0.1f * static_cast<float>(i)));
  // One batch goes through before the counter exists, so that work done once for the first signal
  // is not counted.
  rig.slider->processPublishedSignal(batches[0], bl::Symbol());
  testsupport::AllocationCounter counter;
  for (std::size_t i = 1; i < batches.size(); ++i)
    rig.slider->processPublishedSignal(std::move(batches[i]), bl::Symbol());
  EXPECT_EQ(counter.allocations(), 0u);
}

// ---- Drawing

// At grid 100 a row of 4 x 1 units is 400 x 100 pixels; the frame R is that
// shrunk by 100/128 = 0.78125: (0.78125, 0.78125, 398.4375, 98.4375), so a
// column is 24.90234375 wide, strokes are 100/96 and the frame 100/64 wide.
struct DrawnRow
{
  explicit DrawnRow(float dim = 0.0f, bool signal = false)
      : slider({{"bounds", Rect(0, 0, 4, 1).toValue()},
                {"param", "seq/value"},
                {"color", Value({0.2f, 0.4f, 0.6f, 1.0f})},
                {"indicator", Value({1.0f, 0.5f, 0.0f, 1.0f})},
                {"opacity", 0.5f}})
  {
    // The indicator bars need a signal name, so rows drawn without it have just tracks, overlays
    // and values among their fills.
    if (signal) slider.properties[Path("signal_name")] = Value("seq_values");
    seqtest::describeSteps(slider.params, "seq/value", 16);
    slider.setupParams();
    auto& t = bench.theme.properties;
    t[Path("inset_shadow")] = Value({0.0f, 0.0f, 0.0f, 0.8f});
    t[Path("seq_track")] = Value({0.9f, 0.9f, 0.9f, 1.0f});
    t[Path("seq_bright_group_dim")] = Value(dim);
  }

  MultiSlider slider;
  kttest::DrawBench bench;
};

TEST(MultiSliderDrawing, ColumnsValuesGroupShadingAndFrame)
{
  for (const float dim : {0.0f, 0.5f})
  {
    SCOPED_TRACE(dim);
    DrawnRow row(dim);
    row.slider.setNormalizedParamValue(seqtest::step("seq/value", 0), Value(0.5f));
    row.slider.setNormalizedParamValue(seqtest::step("seq/value", 5), Value(1.0f));
    row.bench.draw(row.slider);
    const std::vector<seqtest::Shape> fills = seqtest::shapes(nvgRecordedCalls(row.bench.canvas.vg()), false);

    // Per column: the track, the overlay where shaded, the value where above
    // 0. Steps 4 to 7 and 12 to 15 are always shaded; the rest only with a
    // dim above 0.
    const std::size_t overlays = dim > 0.0f ? 16 : 8;
    // Sixteen tracks, the overlays, and two values, as the other fourteen sliders are at 0 and
    // draw no value.
    ASSERT_EQ(fills.size(), 16 + overlays + 2);
    seqtest::expectColor(fills[0].color, seqtest::rgba(0.9f, 0.9f, 0.9f, 1.0f));
    EXPECT_EQ(fills[0].path, std::vector<std::string>{"nvgRect(0.78125, 0.78125, 24.9023, 98.4375)"});
    std::size_t next = 1;
    if (dim > 0.0f) seqtest::expectColor(fills[next++].color, seqtest::rgba(0, 0, 0, 0.8f * 0.3f * 0.5f));
    // Value 0.5 fills the lower half: 98.4375 / 2 = 49.2188 high, starting at 0.78125 + 49.2188 =
    // 50.
    EXPECT_EQ(fills[next].path, std::vector<std::string>{"nvgRect(0.78125, 50, 24.9023, 49.2188)"});
    seqtest::expectColor(fills[next].color, seqtest::rgba(0.2f, 0.4f, 0.6f, 0.5f));

    // Column 5 is in a shaded group: overlay at full strength, and its value
    // drawn in the colour moved a quarter toward red.
    const std::size_t column5 = dim > 0.0f ? 3 + 3 * 2 + 2 : 2 + 3 + 2;
    EXPECT_EQ(fills[column5].path, std::vector<std::string>{"nvgRect(125.293, 0.78125, 24.9023, 98.4375)"});
    seqtest::expectColor(fills[column5 + 1].color, seqtest::rgba(0, 0, 0, 0.8f * 0.3f));
    // A quarter of the way from (0.2, 0.4, 0.6) to red: 0.2 + 0.25 × 0.8 = 0.4, 0.4 × 0.75 = 0.3
    // and 0.6 × 0.75 = 0.45.
    seqtest::expectColor(fills[column5 + 2].color,
                         seqtest::rgba(0.4f, 0.3f, 0.45f, 0.5f));  // mix(color, red, 0.25), alpha × 0.5
    EXPECT_EQ(fills[column5 + 2].path, std::vector<std::string>{"nvgRect(125.293, 0.78125, 24.9023, 98.4375)"});
  }
}

TEST(MultiSliderDrawing, OutlinesAndInsetShadows)
{
  DrawnRow row;
  row.bench.draw(row.slider);
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(nvgRecordedCalls(row.bench.canvas.vg()), true);
  // Per column: its outline, then trunc(−0.125 × 24.9) = −3 shadow rings
  // going inwards from the column shrunk by t/2; then the frame.
  ASSERT_EQ(strokes.size(), 16 * 4 + 1);
  EXPECT_EQ(strokes[0].path, std::vector<std::string>{"nvgRect(0.78125, 0.78125, 24.9023, 98.4375)"});
  EXPECT_NEAR(strokes[0].strokeWidth, 100.0 / 96.0, 1e-6);
  seqtest::expectColor(strokes[0].color, seqtest::rgba(0.15f, 0.15f, 0.2f, 0.5f));
  const double t = 100.0 / 96.0;
  // The rings fade with the cube of 1, 2/3 and 1/3, hence the factors 8/27 and 1/27.
  const double alphas[3] = {0.8 * 0.5 * 0.375, 0.8 * 0.5 * 0.375 * 8.0 / 27.0, 0.8 * 0.5 * 0.375 / 27.0};
  for (int ring = 0; ring < 3; ++ring)
  {
    const seqtest::Shape& s = strokes[static_cast<std::size_t>(1 + ring)];
    EXPECT_EQ(s.strokeWidth, 1.0);
    EXPECT_NEAR(s.color[3], alphas[ring], 1e-6) << ring;
    char want[96];
    // Each ring lies one pixel further in on all four sides, so its width and height lose two
    // pixels. The %g format gives the six significant digits that the recorded calls are written
    // with.
    std::snprintf(want, sizeof want, "nvgRect(%g, %g, %g, %g)", 0.78125 + t / 2 + ring, 0.78125 + t / 2 + ring,
                  24.90234375 - t - 2 * ring, 98.4375 - t - 2 * ring);
    EXPECT_EQ(s.path, std::vector<std::string>{want}) << ring;
  }
  const seqtest::Shape& frame = strokes.back();
  EXPECT_EQ(frame.path, std::vector<std::string>{"nvgRect(0.78125, 0.78125, 398.438, 98.4375)"});
  EXPECT_NEAR(frame.strokeWidth, 100.0 / 64.0, 1e-6);
}

TEST(MultiSliderDrawing, IndicatorBarsShowTheNewestValueAndTheRange)
{
  const double H = 98.4375, Y = 0.78125, t = 100.0 / 96.0;
  struct Case
  {
    const char* name;
    bool lfos;
    bool signals;
    double lo, hi;  // of the bar drawn for step 2
    double alpha;
  };
  // Step 2 got 0.25 and 0.75 in one batch, newest 0.75; its stored value is
  // 0.5.
  const Case cases[] = {
      {"value and range", true, true, 0.25, 0.75, std::max(0.5, std::sqrt(2 * t / (0.5 * H)))},
      {"value only", true, false, 0.75, 0.75, 1.0},
      {"range only", false, true, 0.25, 0.75, std::max(0.5, std::sqrt(2 * t / (0.5 * H)))},
      {"neither: the stored value", false, false, 0.5, 0.5, 1.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DrawnRow row(0.0f, true);
    row.slider.setNormalizedParamValue(seqtest::step("seq/value", 2), Value(0.5f));
    std::vector<float> batch(32, 0.0f);
    // Index 2 is step 2 in the first frame and index 18 the same step in the second, which is the
    // newer one.
    batch[2] = 0.25f;
    batch[18] = 0.75f;
    row.slider.processPublishedSignal(Value(batch), bl::Symbol());
    bl::DrawingProperties& theme = row.bench.theme;
    theme.properties[Path("anim_lfos")] = Value(c.lfos ? 1 : 0);
    theme.properties[Path("anim_signals")] = Value(c.signals ? 1 : 0);
    // Must come after the theme is written and before drawing, because animate carries the two
    // switches over into the widget.
    row.slider.animate(16, row.bench.dc());
    row.bench.draw(row.slider);

    const std::vector<NVGrecordedCall>& calls = nvgRecordedCalls(row.bench.canvas.vg());
    std::vector<std::size_t> scissors;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].name == "nvgIntersectScissor") scissors.push_back(i);
    // Since there is one clip per slider, in order, the third entry belongs to step 2.
    ASSERT_EQ(scissors.size(), 16u) << "one clipped bar per slider";
    const std::size_t at = scissors[2];
    EXPECT_EQ(calls[at].str(), "nvgIntersectScissor(50.5859, 0.78125, 24.9023, 98.4375)");
    EXPECT_EQ(calls[at - 1].name, "nvgSave");
    // The calls are cut off before the clip, which makes the first fill that remains the bar
    // itself.
    const std::vector<seqtest::Shape> bar =
        seqtest::shapes(std::vector<NVGrecordedCall>(calls.begin() + static_cast<long>(at), calls.end()), false);
    const double yLo = Y + (1 - c.lo) * H, yHi = Y + (1 - c.hi) * H;
    // A bar is at least two stroke widths high and stays centred on its values, so a single value
    // still shows as a line about 2.08 pixels thick.
    const double q = std::max(yLo - yHi, 2 * t);
    char want[96];
    std::snprintf(want, sizeof want, "nvgRect(%g, %g, %g, %g)", 50.5859375, (yLo + yHi - q) / 2, 24.90234375, q);
    EXPECT_EQ(bar[0].path, std::vector<std::string>{want});
    // The widget's opacity of 0.5 multiplies the bar's own alpha.
    seqtest::expectColor(bar[0].color, seqtest::rgba(1.0f, 0.5f, 0.0f, static_cast<float>(0.5 * c.alpha)), 1e-6);
  }
}

TEST(MultiSliderDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  auto& theme = harness.view->getDrawingProperties().properties;
  theme[Path("seq_track")] = Value({0.85f, 0.86f, 0.88f, 1.0f});
  theme[Path("inset_shadow")] = Value({0.0f, 0.0f, 0.1f, 0.6f});
  MultiSlider* slider = harness.add<MultiSlider>("seq-values", {{"bounds", Rect(0.5f, 1, 8, 2).toValue()},
                                                                {"param", "seq/value"},
                                                                {"num_sliders", 16},
                                                                {"signal_name", "seq_values"},
                                                                {"color", Value({0.3f, 0.5f, 0.8f, 1.0f})},
                                                                {"indicator", Value({1.0f, 0.6f, 0.1f, 1.0f})}});
  seqtest::describeSteps(harness.store, "seq/value", 16);
  harness.start();
  // The sine fill gives the sliders different heights; with a null reply list it writes the store
  // and sends nothing.
  slider->handleMessage(Message(Path("do/fill/sine")), nullptr);
  // Four frames of sixteen, each shifted in phase by 0.3, so the lowest and highest values of a
  // slider differ and the range bars have some height. The values stay within 0.1 to 0.9.
  std::vector<float> batch(64);
  for (std::size_t i = 0; i < batch.size(); ++i)
    batch[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % 16) * 0.7f + static_cast<float>(i / 16) * 0.3f);
  slider->processPublishedSignal(Value(batch), bl::Symbol());
  harness.frame();
  // This checks that the picture could be written; what it shows is not compared with anything.
  EXPECT_TRUE(seqtest::writePicture(harness, "multislider.png"));
}
}  // namespace
