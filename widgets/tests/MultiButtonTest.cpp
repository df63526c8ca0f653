/*
 * Checks a bl::MultiButton, a row of step buttons backed by three parameter rows for pulse, accent
 * and tie. Most gesture tests send pointer events straight to the widget through ButtonRig and
 * compare the returned messages, written as address, gesture flag and value; flag 1 marks the
 * press, 0 a drag and 2 the release. Setup tests look at parameter paths, the button count and
 * messages from outside. Drawing tests put values into the widget's own store and compare the
 * shapes it fills and strokes with positions worked out from the bounds.
 */
#include "MultiButton.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KTWidgetTestView.h"
#include "SeqWidgetTestSupport.h"

using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::MultiButton;
using bl::Path;
using bl::Rect;
using bl::Value;
using kttest::describe;
using seqtest::pointer;

namespace
{
constexpr std::uint32_t kShift = bl::kShiftModifier;
constexpr std::uint32_t kControl = bl::kControlModifier;

// A row at grid (1, 2), four units wide and one high: button i's column is
// x 1 + 0.25 i to 1.25 + 0.25 i. Its 48 parameters run 0..1.
struct ButtonRig
{
  explicit ButtonRig(bl::WidgetProperties extra = {})
  {
    bl::WidgetProperties properties{{"bounds", Rect(1, 2, 4, 1).toValue()},
                                    {"param", "seq/pulse"},
                                    {"accent_param", "seq/pulse_accent"},
                                    {"tie_param", "seq/pulse_tie"},
                                    {"num_buttons", 16}};
    properties.insert(properties.end(), extra.begin(), extra.end());
    buttons = std::make_unique<MultiButton>(properties);
    // The three rows are described in the widget's own store before setupParams() runs.
    for (const char* row : {"seq/pulse", "seq/pulse_accent", "seq/pulse_tie"})
      seqtest::describeSteps(buttons->params, row, 16, 0.0f, 1.0f, 0.0f);
    buttons->setupParams();
  }

  // The middle of button i's column, 1 + 0.25 i plus half a column of 0.125, so button 5 is hit at
  // 2.375.
  static float x(int i) { return 1.125f + 0.25f * static_cast<float>(i); }

  // The event goes straight to the widget and its answer is returned, so a test needs no view and
  // no frame to see the messages.
  MessageList send(const GUIEvent& e) { return buttons->processGUIEvent(bl::GUICoordinates{}, e, bl::DrawContext{}); }
  MessageList down(int i, std::uint32_t m = 0, float y = 2.5f) { return send(pointer(bl::kDownEventType, x(i), y, m)); }
  MessageList drag(int i) { return send(pointer(bl::kDragEventType, x(i), 2.5f)); }
  MessageList up(int i) { return send(pointer(bl::kUpEventType, x(i), 2.5f)); }

  // Writes the widget's store directly, which lets a test prepare steps without adding to the
  // messages it compares.
  void set(const char* row, int i, float v) { buttons->params.setFromRealValue(seqtest::step(row, i), Value(v)); }
  float get(const char* row, int i) const { return buttons->params.getRealFloatValueAtPath(seqtest::step(row, i)); }

  std::unique_ptr<MultiButton> buttons;
};

// For example, msg("seq/pulse", 9, 1, "1") gives "set_param/seq/pulse9 1 1", the form in which
// describe() writes a message.
std::string msg(const char* row, int i, int flags, const char* value)
{
  return std::string("set_param/") + row + std::to_string(i) + " " + std::to_string(flags) + " " + value;
}

// The modifiers at the press choose the row, and the press turns that button over; the resulting
// value is held until the release. A drag that reaches another button paints the held value from
// the last painted button, itself included, to the one under the pointer, so dragging from 2 to 6
// answers with five messages of flag 0. That is why going back from 12 to 11 sends 12 a second
// time. The release repeats the held value with flag 2.
TEST(MultiButtonGestures, EventsToMessages)
{
  using seqtest::kDown;
  using seqtest::kDrag;
  using seqtest::kUp;
  using seqtest::kWheel;
  // Steps 2 to 6 of the pulse row are lit before each case.
  const seqtest::GestureCase cases[] = {
      {"a click on an unlit step lights it",
       {{kDown, 9}, {kUp, 9}},
       {msg("seq/pulse", 9, 1, "1"), msg("seq/pulse", 9, 2, "1")}},
      {"a click on a lit step turns it off",
       {{kDown, 3}, {kUp, 3}},
       {msg("seq/pulse", 3, 1, "0"), msg("seq/pulse", 3, 2, "0")}},
      {"shift toggles the accent", {{kDown, 3, kShift}}, {msg("seq/pulse_accent", 3, 1, "1")}},
      {"control toggles the tie", {{kDown, 3, kControl}}, {msg("seq/pulse_tie", 3, 1, "1")}},
      {"control wins over shift", {{kDown, 3, kControl | kShift}}, {msg("seq/pulse_tie", 3, 1, "1")}},
      {"a drag paints the press's value onto every button passed",
       {{kDown, 2}, {kDrag, 6}, {kUp, 6}},
       {msg("seq/pulse", 2, 1, "0"), msg("seq/pulse", 2, 0, "0"), msg("seq/pulse", 3, 0, "0"),
        msg("seq/pulse", 4, 0, "0"), msg("seq/pulse", 5, 0, "0"), msg("seq/pulse", 6, 0, "0"),
        msg("seq/pulse", 6, 2, "0")}},
      {"back again, starting with the button the last event painted",
       {{kDown, 10}, {kDrag, 12}, {kDrag, 11}},
       {msg("seq/pulse", 10, 1, "1"), msg("seq/pulse", 10, 0, "1"), msg("seq/pulse", 11, 0, "1"),
        msg("seq/pulse", 12, 0, "1"), msg("seq/pulse", 12, 0, "1"), msg("seq/pulse", 11, 0, "1")}},
      {"a drag within one button sends nothing", {{kDown, 8}, {kDrag, 8}}, {msg("seq/pulse", 8, 1, "1")}},
      {"the painted row keeps its value over lit and unlit buttons",
       {{kDown, 7}, {kDrag, 5}},
       {msg("seq/pulse", 7, 1, "1"), msg("seq/pulse", 7, 0, "1"), msg("seq/pulse", 6, 0, "1"),
        msg("seq/pulse", 5, 0, "1")}},
      {"a drag or release without a press sends nothing", {{kDrag, 4}, {kUp, 4}}, {}},
      {"the wheel is not taken", {{kWheel, 4}}, {}},
  };
  for (const seqtest::GestureCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    ButtonRig rig;
    // Each case gets a new rig, since a gesture changes the store. With 2 to 6 lit and the rest
    // dark, presses can be tried in both directions.
    for (int i = 2; i <= 6; ++i) rig.set("seq/pulse", i, 1.0f);
    // The answers to all steps are joined into one list, so the expected messages also fix the
    // order across events.
    const MessageList all = seqtest::runGesture(c.steps, [&](const seqtest::GestureStep& s) {
      return s.type == kWheel ? rig.send(seqtest::wheel(ButtonRig::x(s.column), 2.5f, 1.0f))
                              : rig.send(pointer(s.type, ButtonRig::x(s.column), 2.5f, s.modifiers));
    });
    EXPECT_EQ(describe(all), c.want);
  }
}

TEST(MultiButtonGestures, TheStoreFollowsAndTheHeightIsNotLookedAt)
{
  ButtonRig rig;
  // Above and below the button squares, still in the widget's height.
  rig.down(3, 0, 2.01f);
  // The squares are about 0.25 units high and centred at y = 2.5, so 2.01 lies well above them and
  // the press still counts.
  EXPECT_EQ(rig.get("seq/pulse", 3), 1.0f);
  EXPECT_TRUE(rig.buttons->gestureInProgress);
  rig.up(3);
  EXPECT_FALSE(rig.buttons->gestureInProgress);
  // Between gestures there is no last button, which -1 stands for; a leftover index would give the
  // next drag a wrong place to paint from.
  EXPECT_EQ(rig.buttons->lastIndex, -1);
  // Button 3 is lit from the first press, so this one turns it off, and the drag to button 0
  // carries that 0 along.
  rig.down(3, 0, 2.99f);
  rig.drag(0);
  rig.up(0);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(rig.get("seq/pulse", i), 0.0f) << i;

  // Outside the row the nearest end button is hit.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDownEventType, -3.0f, 2.5f))),
            std::vector<std::string>{msg("seq/pulse", 0, 1, "1")});
  // A drag answers with a message for each button on its way, here 0 to 15, so back() is the one
  // under the pointer.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDragEventType, 40.0f, 2.5f))).back(), msg("seq/pulse", 15, 0, "1"));
  // A NaN position counts as button 0, and the value held since the press is still 1.
  EXPECT_EQ(describe(rig.send(pointer(bl::kDragEventType, NAN, 2.5f))).back(), msg("seq/pulse", 0, 0, "1"));
}

TEST(MultiButtonGestures, RightClicksThroughTheEditorToggleTheTie)
{
  kttest::WidgetHarness harness;
  MultiButton* buttons = harness.add<MultiButton>("seq-pulses", {{"bounds", Rect(1, 2, 4, 1).toValue()},
                                                                 {"param", "seq/pulse"},
                                                                 {"accent_param", "seq/pulse_accent"},
                                                                 {"tie_param", "seq/pulse_tie"}});
  for (const char* row : {"seq/pulse", "seq/pulse_accent", "seq/pulse_tie"})
    seqtest::describeSteps(harness.store, row, 16, 0.0f, 1.0f, 0.0f);
  harness.start();
  // The bounds are those of ButtonRig, so its x() fits here too. The last argument makes this a
  // right click, which has to act like the control key without any modifier held.
  harness.host->mouseDown(kttest::WidgetHarness::points(ButtonRig::x(5), 2.5f), 0, true);
  harness.frame();
  harness.host->mouseUp(kttest::WidgetHarness::points(ButtonRig::x(5), 2.5f), 0, true);
  harness.frame();
  // The press turns the tie on and the release repeats the 1, so a whole click toggles once and
  // not twice.
  EXPECT_EQ(describe(harness.take()),
            (std::vector<std::string>{msg("seq/pulse_tie", 5, 1, "1"), msg("seq/pulse_tie", 5, 2, "1")}));
  EXPECT_TRUE(buttons->isSet(MultiButton::kTie, 5));
  EXPECT_FALSE(buttons->isSet(MultiButton::kPulse, 5));
}

TEST(MultiButtonSetup, PathsRowsAndTheButtonCount)
{
  ButtonRig rig;
  const MultiButton& b = *rig.buttons;
  // A row's path is known bare or with a number behind it, and the number is not held against the
  // button count: 99 passes with 16 buttons. Text that goes on in another way, as in pulses3 or
  // pulse_delay, does not match although it starts like a row.
  for (const char* known : {"seq/pulse3", "seq/pulse_accent15", "seq/pulse_tie0", "seq/pulse", "seq/pulse_tie99"})
    EXPECT_TRUE(b.knowsParam(Path(known))) << known;
  for (const char* other : {"seq/pulses3", "seq/value3", "seq/pulse_delay", "pulse3"})
    EXPECT_FALSE(b.knowsParam(Path(other))) << other;
  EXPECT_EQ(kttest::text(b.axisParam(MultiButton::kAccent, 7)), "seq/pulse_accent7");
  EXPECT_EQ(kttest::text(b.axisParam(MultiButton::kTie, 12)), "seq/pulse_tie12");

  struct Case
  {
    Value property;
    int want;
  };
  for (const Case& c :
       {Case{Value(), 16}, Case{Value(8), 8}, Case{Value(40), 16}, Case{Value(0), 1}, Case{Value(-2), 1}})
  {
    SCOPED_TRACE(::testing::PrintToString(c.property));
    MultiButton buttons({{"bounds", Rect(1, 2, 4, 1).toValue()}, {"param", "seq/pulse"}});
    // The empty Value leaves the property unset and so shows the default of 16; the other counts
    // are held within 1 and 16. The property has to be in place before setupParams() for
    // numButtons to show it.
    if (c.property) buttons.properties[Path("num_buttons")] = c.property;
    buttons.setupParams();
    EXPECT_EQ(buttons.numButtons, c.want);
    // The last button is reachable at the right edge, and no further.
    const MessageList got = buttons.processGUIEvent({}, pointer(bl::kDownEventType, 4.99f, 2.5f), {});
    // x = 4.99 is 3.99 units into the row: with 16 columns of 0.25 that is button 15, with 8
    // columns of 0.5 button 7, and with a single column button 0.
    EXPECT_EQ(kttest::text(got.at(0).address), "set_param/seq/pulse" + std::to_string(c.want - 1));
  }
}

TEST(MultiButtonSetup, ParameterChangesFromElsewhereAreStoredAndRedrawn)
{
  ButtonRig rig;
  rig.buttons->setDirty(false);
  // A change from outside has to be stored and also mark the widget for drawing. The mark was
  // cleared above so that it can't be left over from the setup.
  rig.buttons->handleMessage(Message(Path("set_param/seq/pulse_accent4"), Value(1.0f), 4), nullptr);
  EXPECT_TRUE(rig.buttons->isSet(MultiButton::kAccent, 4));
  EXPECT_TRUE(rig.buttons->isDirty());
  rig.buttons->handleMessage(Message(Path("set_param/seq/pulse_accent4"), Value(0.5f), 4), nullptr);
  EXPECT_FALSE(rig.buttons->isSet(MultiButton::kAccent, 4)) << "on is above 0.5";
  // A new param moves the pulse row without another setupParams() call here; the press on button 1
  // then addresses seq/other1 and turns it on.
  rig.buttons->handleMessage(Message(Path("set_prop/param"), Value("seq/other")), nullptr);
  EXPECT_EQ(describe(rig.down(1)), std::vector<std::string>{"set_param/seq/other1 1 1"});
}

// At grid 100 a row of 4 x 1 units is 400 x 100 pixels, R is that shrunk by
// 0.78125: (0.78125, 0.78125, 398.4375, 98.4375); a button is 24.90234375 a
// side, centred vertically at y 0.78125 + (98.4375 − 24.90234375) / 2.
TEST(MultiButtonDrawing, LitButtonsTiesAndAccents)
{
  kttest::DrawBench bench;
  MultiButton buttons({{"bounds", Rect(0, 0, 4, 1).toValue()},
                       {"param", "seq/pulse"},
                       {"accent_param", "seq/pulse_accent"},
                       {"tie_param", "seq/pulse_tie"},
                       {"color", Value({0.2f, 0.4f, 0.6f, 1.0f})},
                       {"indicator", Value({1.0f, 0.8f, 0.0f, 1.0f})}});
  buttons.setupParams();
  bench.theme.properties[Path("seq_button_track")] = Value({0.9f, 0.9f, 0.9f, 1.0f});
  // Each of three neighbouring buttons gets one state, so that the bar and the dot show without a
  // lit square beneath them.
  buttons.params.setFromRealValue(Path("seq/pulse1"), Value(1.0f));
  buttons.params.setFromRealValue(Path("seq/pulse_tie2"), Value(1.0f));
  buttons.params.setFromRealValue(Path("seq/pulse_accent3"), Value(1.0f));
  bench.draw(buttons);
  const std::vector<seqtest::Shape> fills = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), false);

  // 16 squares, one tie bar and one accent dot (both drawn with the pulse
  // off).
  ASSERT_EQ(fills.size(), 18u);
  const double side = 24.90234375, top = 0.78125 + (98.4375 - side) / 2;
  char want[96];
  std::snprintf(want, sizeof want, "nvgRect(%g, %g, %g, %g)", 0.78125 + side, top, side, side);
  // Fills come button by button, a mark right after its square: 0 and 1 are the first two squares,
  // 2 and 3 are button 2 with its tie bar, 4 and 5 button 3 with its accent dot. The text has six
  // significant digits, so rounding beyond them doesn't matter.
  EXPECT_EQ(fills[1].path, std::vector<std::string>{want});
  seqtest::expectColor(fills[0].color, seqtest::rgba(0.9f, 0.9f, 0.9f, 1.0f));

  // The lit button: a vertical gradient from color2 = mix(on, indicator,
  // 0.75) at the top to on = color at 0.75 alpha at the bottom.
  const std::vector<double>& paint = fills[1].paint;
  ASSERT_EQ(paint.size(), 12u);
  // A paint holds the start point, the end point, then the start and the end colour with four
  // parts each. Equal x values make the gradient vertical.
  EXPECT_EQ(std::vector<double>(paint.begin(), paint.begin() + 4), (std::vector<double>{0, top, 0, top + side}));
  const NVGcolor on = seqtest::rgba(0.2f, 0.4f, 0.6f, 0.75f);
  // The blend covers alpha as well: red is 0.2 + 0.75 × 0.8 = 0.8 and alpha 0.75 + 0.75 × 0.25 =
  // 0.9375.
  const NVGcolor color2 = nvgLerpRGBA(on, seqtest::rgba(1.0f, 0.8f, 0.0f, 1.0f), 0.75f);
  seqtest::expectColor(std::vector<double>(paint.begin() + 4, paint.begin() + 8), color2);
  seqtest::expectColor(std::vector<double>(paint.begin() + 8, paint.end()), on);

  // The tie bar at the right edge of button 2's inner square (shrunk by
  // t/2 = 100/192), 0.1875 of a side wide.
  const double t = 100.0 / 96.0;
  // innerX is about 51.107 and innerW 23.861, so the bar, 4.669 wide, starts at 70.298 and ends
  // flush with the inner square.
  const double innerX = 0.78125 + 2 * side + t / 2, innerW = side - t;
  std::snprintf(want, sizeof want, "nvgRect(%g, %g, %g, %g)", innerX + innerW - 0.1875 * side, top + t / 2,
                0.1875 * side, innerW);
  EXPECT_EQ(fills[3].path, std::vector<std::string>{want});
  // Accent colour defaults to the indicator; its light end is a quarter of
  // the way to white.
  const NVGcolor accent = seqtest::rgba(1.0f, 0.8f, 0.0f, 1.0f);
  // Green goes from 0.8 to 0.85 and blue from 0 to 0.25.
  const NVGcolor light = nvgLerpRGBA(accent, seqtest::rgba(1, 1, 1, 1), 0.25f);
  seqtest::expectColor(std::vector<double>(fills[3].paint.begin() + 4, fills[3].paint.begin() + 8), light);
  seqtest::expectColor(std::vector<double>(fills[3].paint.begin() + 8, fills[3].paint.end()), accent);

  // The accent dot on button 3's centre, radius 0.125 of a side.
  std::snprintf(want, sizeof want, "nvgCircle(%g, %g, %g)", 0.78125 + 3.5 * side, top + side / 2, 0.125 * side);
  EXPECT_EQ(fills[5].path, std::vector<std::string>{want});
  // The gradient spans the dot alone, from 3.11 pixels above its centre to 3.11 below, and not the
  // whole square.
  EXPECT_NEAR(fills[5].paint[1], top + side / 2 - 0.125 * side, 1e-4);
  EXPECT_NEAR(fills[5].paint[3], top + side / 2 + 0.125 * side, 1e-4);

  // Outline, three inward shadow rings per button, then the frame.
  const std::vector<seqtest::Shape> strokes = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), true);
  // Four strokes for each of 16 buttons and one for the frame make 65; the tie bar and the accent
  // dot add none.
  EXPECT_EQ(strokes.size(), 16u * 4 + 1);
  EXPECT_NEAR(strokes.back().strokeWidth, 100.0 / 64.0, 1e-6);
}

TEST(MultiButtonDrawing, EightButtonsAreTwiceAsWide)
{
  kttest::DrawBench bench;
  MultiButton buttons({{"bounds", Rect(0, 0, 4, 1).toValue()}, {"param", "seq/pulse"}, {"num_buttons", 8}});
  buttons.setupParams();
  bench.draw(buttons);
  const std::vector<seqtest::Shape> fills = seqtest::shapes(nvgRecordedCalls(bench.canvas.vg()), false);
  // No step is on, so no bars or dots come between the squares and fills[7] is button 7.
  ASSERT_EQ(fills.size(), 8u);
  char want[96];
  // Half as many buttons share the same 398.4375 pixels, so a side is about 49.80 and the squares
  // start higher, at y = 25.10.
  const double side = 398.4375 / 8;
  std::snprintf(want, sizeof want, "nvgRect(%g, %g, %g, %g)", 0.78125 + 7 * side, 0.78125 + (98.4375 - side) / 2, side,
                side);
  EXPECT_EQ(fills[7].path, std::vector<std::string>{want});
}

TEST(MultiButtonDrawing, WritesAPicture)
{
  kttest::WidgetHarness harness;
  harness.view->getDrawingProperties().properties[Path("seq_track")] = Value({0.85f, 0.86f, 0.88f, 1.0f});
  MultiButton* buttons = harness.add<MultiButton>("seq-pulses", {{"bounds", Rect(0.5f, 1, 8, 0.75f).toValue()},
                                                                 {"param", "seq/pulse"},
                                                                 {"accent_param", "seq/pulse_accent"},
                                                                 {"tie_param", "seq/pulse_tie"},
                                                                 {"color", Value({0.3f, 0.5f, 0.8f, 1.0f})},
                                                                 {"indicator", Value({1.0f, 0.6f, 0.1f, 1.0f})}});
  harness.start();
  // The three lists overlap in part: 0 and 8 are lit with an accent, 3 and 11 lit with a tie,
  // while 9 has only an accent and 15 only a tie.
  for (int i : {0, 2, 3, 4, 7, 8, 11, 12, 14})
    buttons->params.setFromRealValue(seqtest::step("seq/pulse", i), Value(1.0f));
  for (int i : {0, 8, 9}) buttons->params.setFromRealValue(seqtest::step("seq/pulse_accent", i), Value(1.0f));
  for (int i : {3, 11, 15}) buttons->params.setFromRealValue(seqtest::step("seq/pulse_tie", i), Value(1.0f));
  // The values went straight into the store and not through handleMessage(), so the widget is
  // marked for drawing by hand.
  buttons->setDirty(true);
  harness.frame();
  EXPECT_TRUE(seqtest::writePicture(harness, "multibutton.png"));
}
}  // namespace
