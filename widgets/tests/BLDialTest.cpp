/*
 * Drives bl::Dial with pointer events, wheel events, parameter changes and published signals, and
 * checks the messages it sends, its state, and the vector calls and pixels it draws. Most input
 * and signal tests use DialRig, one dial in a view; drawing tests mostly use DialDrawing, which
 * records NanoVG calls, and the last test draws one dial on the two canvases of KeptFaceRig. In
 * DialRig the parameter osc/pitch runs from 0 to 10, starts at 2 and has the default 2.5. In
 * message lists param(1, v) opens a gesture, param(0, v) changes the value within it and param(2,
 * v) closes it. take() hands over the messages since the previous take, so its calls divide a
 * script into stages.
 */
#include "BLDial.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "BLParamControl.h"
#include "ControlTestSupport.h"
#include "KTWidgetTestView.h"
#include "TestFiles.h"

namespace
{
using controltest::concat;
using controltest::describeParam;
using controltest::kParamText;
using controltest::param;
using controltest::paramPath;
using controltest::popupRequest;
using controltest::summaries;
// Single precision is enough: the rounding error is far below the 1e-5 to 1e-3 that the drawing
// tests allow for angles.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::uint32_t kShift = bl::kShiftModifier;
constexpr std::uint32_t kControl = bl::kControlModifier;
constexpr std::uint32_t kCommand = bl::kCommandModifier;

// A dial at grid (1, 1), one unit square: its centre is at (1.5, 1.5) and
// a grid unit is 100 pixels.
struct DialRig : controltest::ControlRig<bl::Dial>
{
  // A test passes in `extra` just the properties it is about. Many tests press at (1.52, 1.5), 2
  // pixels right of the centre, because a plain press there leaves the value alone, so that what
  // follows can be read as the effect of the drag or the wheel.
  explicit DialRig(const bl::WidgetProperties& extra = {}, const std::vector<bl::NamedValue>& description = {})
      : ControlRig(bl::Rect(1.0f, 1.0f, 1.0f, 1.0f), extra, description), dial(control)
  {}
  // Borrowed: the dial belongs to the view, so this pointer is dead once the view is reset or
  // another widget takes its place.
  bl::Dial* dial;
};

// A detent position is a fractional index into the ascending list, so equal steps in position
// cross unequal gaps in value. In {0, 0.25, 1} the value 0.625 lies halfway between the last two
// entries and gets 1 + 0.375 / 0.75 = 1.5. Values beyond the ends are held at position 0 or 2.
TEST(DialDetents, PositionsAlongTheListAndBack)
{
  const std::vector<float> list{0.0f, 0.25f, 1.0f};
  struct Case
  {
    float value;
    float position;
  };
  for (const Case& c : {Case{-1.0f, 0.0f}, Case{0.0f, 0.0f}, Case{0.125f, 0.5f}, Case{0.625f, 1.5f}, Case{1.0f, 2.0f},
                        Case{3.0f, 2.0f}})
  {
    SCOPED_TRACE(c.value);
    EXPECT_FLOAT_EQ(bl::normToDetentPos(list, c.value), c.position);
  }
  // The way back interpolates too: position 1.5 gives 0.25 + 0.5 × 0.75 = 0.625. Positions outside
  // the list are held at its ends, and NaN gives the first entry, so the result stays within the
  // list.
  EXPECT_FLOAT_EQ(bl::detentPosToNorm(list, 1.5f), 0.625f);
  EXPECT_FLOAT_EQ(bl::detentPosToNorm(list, -2.0f), 0.0f);
  EXPECT_FLOAT_EQ(bl::detentPosToNorm(list, 7.0f), 1.0f);
  EXPECT_FLOAT_EQ(bl::detentPosToNorm(list, NAN), 0.0f);

  // With no entry, or just one, there is no interval to interpolate in, and the position is 0
  // whatever the value.
  EXPECT_EQ(bl::normToDetentPos({}, 0.5f), 0.0f);
  EXPECT_EQ(bl::detentPosToNorm({}, 0.5f), 0.0f);
  EXPECT_EQ(bl::normToDetentPos({0.4f}, 0.9f), 0.0f);
  // Equal neighbours take no position between them.
  EXPECT_FLOAT_EQ(bl::normToDetentPos({0.0f, 0.5f, 0.5f, 1.0f}, 0.75f), 2.5f);
}

TEST(DialDetents, QuantizingAndSteppingTakeTheNearestDetentAndTheLowerOnATie)
{
  bl::Dial dial({{"param", kParamText}, {"detents", bl::Value({0.0f, 2.5f, 10.0f})}});
  describeParam(dial.params);
  // setupParams turns the real numbers of "detents" into normalized detentValues through the
  // parameter's range, so the description has to be in dial.params first: 2.5 over 0..10 becomes
  // 0.25.
  dial.setupParams();
  ASSERT_EQ(dial.detentValues, (std::vector<float>{0.0f, 0.25f, 1.0f}));
  // 0.625 is exactly midway between 0.25 and 1 and goes down; 0.63 is past the middle and goes up.
  EXPECT_FLOAT_EQ(dial._quantizeNormalizedValue(0.625f), 0.25f);
  EXPECT_FLOAT_EQ(dial._quantizeNormalizedValue(0.63f), 1.0f);
  // A step first finds the nearest detent, then moves by index and stops at the ends. 0.3 is
  // nearest to index 1, so +1 gives 1.0 and -5 stops at index 0. For 0.9 the nearest is already
  // the last detent, so +1 stays there.
  EXPECT_FLOAT_EQ(dial._stepToAdjacentDetent(0.9f, 1), 1.0f);
  EXPECT_FLOAT_EQ(dial._stepToAdjacentDetent(0.05f, -1), 0.0f);
  EXPECT_FLOAT_EQ(dial._stepToAdjacentDetent(0.3f, 1), 1.0f);
  EXPECT_FLOAT_EQ(dial._stepToAdjacentDetent(0.3f, -5), 0.0f);

  bl::Dial single({{"param", kParamText}, {"detents", bl::Value({5.0f})}});
  describeParam(single.params);
  single.setupParams();
  // One detent at 5 leaves 0.5 as the answer for any value and any step count, as there is no
  // neighbour to move to.
  EXPECT_FLOAT_EQ(single._quantizeNormalizedValue(0.9f), 0.5f);
  EXPECT_FLOAT_EQ(single._stepToAdjacentDetent(0.9f, 3), 0.5f);

  // An empty list quantizes to the value itself; without "detents" nothing
  // is quantized.
  bl::Dial empty({{"param", kParamText}, {"detents", bl::Value(std::vector<float>{})}});
  describeParam(empty.params);
  empty.setupParams();
  EXPECT_FLOAT_EQ(empty._quantizeNormalizedValue(0.37f), 0.37f);
  EXPECT_FLOAT_EQ(empty._stepToAdjacentDetent(0.37f, 1), 0.37f);
  bl::Dial none(bl::WidgetProperties{{"param", kParamText}});
  // The list is filled by hand while the property is missing: the property, not the contents of
  // detentValues, switches quantizing on.
  none.detentValues = {0.0f, 1.0f};
  EXPECT_FLOAT_EQ(none._quantizeNormalizedValue(0.37f), 0.37f);
}

TEST(DialDetents, HostileListsStaySortedWithinTheRange)
{
  bl::Dial dial({{"param", kParamText}, {"detents", bl::Value({7.5f, NAN, -4.0f, 2.5f, INFINITY, 30.0f, 5.0f})}});
  describeParam(dial.params);
  dial.setupParams();
  // -4 is held at 0, NaN leaves no entry, and 30 and infinity together leave a single 1. Positions
  // and steps count along an ascending list, so an entry out of order or a NaN would make them
  // meaningless.
  EXPECT_EQ(dial.detentValues, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
}

// Since y grows downwards, angles run clockwise from three o'clock. The default arc starts at
// 3π/4, lower left, passes over the top and ends at 2π. A press on it sets (angle - 3π/4) /
// (5π/4); a press in the gap, at the centre or beyond "size" opens the gesture with the value
// unchanged.
TEST(DialInput, APressSetsTheValueByItsAngleOnTheRing)
{
  struct Case
  {
    const char* where;
    float x;
    float y;
    const char* value;
  };
  const Case cases[] = {
      {"twelve o'clock: (3π/2 - 3π/4) / (5π/4)", 1.5f, 1.0f, "6"},
      {"nine o'clock: (π - 3π/4) / (5π/4)", 1.0f, 1.5f, "2"},
      {"the start of the arc, lower left", 1.2f, 1.8f, "0"},
      {"the end of the arc, value 1, is not taken", 1.9f, 1.5f, "3"},
      {"the gap of the arc, lower right", 1.8f, 1.8f, "3"},
      {"the centre", 1.52f, 1.5f, "3"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.where);
    DialRig rig;
    // No point of the table maps to 3 (those on the arc give 6, 2 and 0), so "3" in the messages
    // means that the press left the value alone.
    controltest::setFromProcessor(rig.h, 3.0f);
    rig.down(c.x, c.y);
    rig.up(c.x, c.y);
    // The opening message already carries the new value, and the release repeats it: a press
    // without movement sends no param(0) in between.
    EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, c.value), param(2, c.value)}));
  }

  DialRig small({{"size", 0.4f}});
  // The point is 0.45 from the centre and "size" is 0.4, so the 6 of twelve o'clock is not taken
  // and the opening message still says 2.
  small.down(1.5f, 1.05f);
  EXPECT_EQ(small.take(), (std::vector<std::string>{param(1, "2")})) << "beyond \"size\" from the centre";
}

// 200 pixels of travel cover the whole range: 100 pixels add 0.5 and turn 2 into 7. With shift
// they add a tenth of that, 0.05, which gives 2.5. A drag event without movement sends nothing.
TEST(DialInput, DragsMoveTheValueAndShiftMakesThemFine)
{
  struct Case
  {
    std::uint32_t mods;
    float upBy;  // grid units, 100 pixels each
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, 1.0f, {param(1, "2"), param(0, "7"), param(2, "7")}},
      {kShift, 1.0f, {param(1, "2"), param(0, "2.5"), param(2, "2.5")}},
      {0, 0.0f, {param(1, "2"), param(2, "2")}},
  };
  for (const Case& c : cases)
  {
    DialRig rig;
    rig.down(1.52f, 1.5f);
    rig.drag(1.52f, 1.5f - c.upBy, c.mods);
    rig.up(1.52f, 1.5f - c.upBy, c.mods);
    EXPECT_EQ(rig.take(), c.expected);
  }

  // Past the top the drag value stays at 1, so turning back moves at once.
  DialRig rig;
  rig.down(1.52f, 1.5f);
  // 200 pixels up ask for 0.2 + 1.0, which is held at 1. The next 10 pixels back take off 0.05 and
  // give 9.5; without the hold the drag value would be 1.15 and the dial would seem stuck at 10.
  rig.drag(1.52f, -0.5f);
  rig.drag(1.52f, -0.4f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "2"), param(0, "10"), param(0, "9.5")}));
}

// With detents the drag runs along their positions instead of the values. Three detents span 2
// positions, so the 200 pixels of full travel leave 100 for each of the two intervals.
TEST(DialInput, DragsOverDetentsGiveEveryIntervalTheSameTravel)
{
  // Detents at normalized 0, 0.5 and 1; from 0 a drag of d moves 2d along
  // the detent positions: 60 pixels (d = 0.3) reach position 0.6, which
  // rounds to the middle detent, while the drag value is 0.3.
  DialRig rig({{"detents", bl::Value({0.0f, 5.0f, 10.0f})}});
  controltest::setFromProcessor(rig.h, 0.0f);
  rig.down(1.52f, 1.5f);
  rig.drag(1.52f, 0.9f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "0"), param(0, "5")}));
  // The unrounded drag value is kept beside the detent that was sent: 0.3, not 0.5. Small drags
  // can so add up towards the next detent instead of being lost to rounding.
  EXPECT_FLOAT_EQ(rig.dial->dragValue, 0.3f);

  // 40 pixels (d = 0.2) reach position 0.4: still the first detent, so
  // nothing is sent.
  DialRig slow({{"detents", bl::Value({0.0f, 5.0f, 10.0f})}});
  controltest::setFromProcessor(slow.h, 0.0f);
  slow.down(1.52f, 1.5f);
  slow.drag(1.52f, 1.1f);
  EXPECT_EQ(slow.take(), (std::vector<std::string>{param(1, "0")}));
  // 0.2 is remembered although nothing was sent, so 20 pixels more would reach position 0.6 and
  // the middle detent.
  EXPECT_FLOAT_EQ(slow.dial->dragValue, 0.2f);
}

// One wheel unit is 0.01 of the range. The first event that changes the value opens the gesture,
// with the new value in the opening message, and later ones send plain changes. A wheel has no
// release, so a timer has to close the gesture.
TEST(DialInput, WheelStepsAndEndsItsGesture125MillisecondsAfterTheLastEvent)
{
  DialRig rig;
  rig.wheel(1.0f);
  rig.wheel(1.0f);
  rig.wheel(1.0f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "2.1"), param(0, "2.2"), param(0, "2.3")}));
  // 112 milliseconds are still inside the 125, so there is no closing message yet. The next step
  // passes the limit and closes with the last value sent.
  rig.wait(112);
  EXPECT_TRUE(rig.take().empty());
  rig.step();
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(2, "2.3")}));

  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    float delta;
    bool precise;
    std::uint32_t mods;
    int events;
    std::vector<std::string> expected;
  };
  // The start value 0.2 is nearest to the detent 0.25, so one step goes on to 0.5 and sends 5, not
  // 2.5. Trackpad units are collected instead: four events of 3 make 12 and pass 10 at the fourth.
  // Shift skips the detents, and 0.2 + 0.002 is sent as 2.02, between two of them.
  const Case cases[] = {
      {"detents: one per wheel unit",
       {{"detents", bl::Value({0.0f, 2.5f, 5.0f, 7.5f, 10.0f})}},
       1.0f,
       false,
       0,
       2,
       {param(1, "5"), param(0, "7.5")}},
      {"trackpad: one detent per 10 units, the fourth event of 3 steps",
       {{"detents", bl::Value({0.0f, 2.5f, 5.0f, 7.5f, 10.0f})}},
       3.0f,
       true,
       0,
       4,
       {param(1, "5")}},
      {"shift with detents: 0.002 a unit, not quantized",
       {{"detents", bl::Value({0.0f, 2.5f, 5.0f, 7.5f, 10.0f})}},
       1.0f,
       false,
       kShift,
       1,
       {param(1, "2.02")}},
      {"shift without detents: 0.001 a unit", {}, 2.0f, false, kShift, 1, {param(1, "2.02")}},
      {"downwards", {}, -1.0f, false, 0, 1, {param(1, "1.9")}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // A new dial for each case, so that no value, open gesture or collected trackpad unit carries
    // over.
    DialRig r(c.properties);
    for (int i = 0; i < c.events; ++i) r.wheel(c.delta, c.precise, false, c.mods);
    EXPECT_EQ(r.take(), c.expected);
  }

  // The remainder of the trackpad's 12 units waits: 2 + 8 more make the
  // next step.
  DialRig pad({{"detents", bl::Value({0.0f, 2.5f, 5.0f, 7.5f, 10.0f})}});
  for (int i = 0; i < 4; ++i) pad.wheel(3.0f, true);
  EXPECT_FLOAT_EQ(pad.dial->scrollAccumulator, 2.0f);
  // The gesture opened with the first step is still running, so the second step, from 0.5 to 0.75,
  // is sent as a plain change.
  pad.wheel(8.0f, true);
  EXPECT_EQ(pad.take(), (std::vector<std::string>{param(1, "5"), param(0, "7.5")}));
}

TEST(DialInput, WheelDirectionFollowsTheDeviceAndTheReverseSetting)
{
  // From the start value 2 one wheel unit gives 2.1 one way and 1.9 the other; these are the two
  // outcomes the helper expects.
  controltest::expectWheelDirections<DialRig>("2.1", "1.9");
}

// Every gesture a dial opens it closes, whatever the input: each script's
// whole message sequence.
TEST(DialInput, GestureFlagsPairUpForEveryInputScript)
{
  // Whole lists are compared, so a second closing message or a change after the close fails as
  // surely as a missing one. The waits of 200 milliseconds outlast the 125 of the wheel timer.
  controltest::expectScripts<DialRig>({
      {"press and release in place",
       {},
       [](DialRig& r) {
         r.down(1.52f, 1.5f);
         r.up(1.52f, 1.5f);
       },
       {param(1, "2"), param(2, "2")}},
      {"a press during a wheel gesture ends it first",
       {},
       [](DialRig& r) {
         // The wheel leaves its gesture waiting for the timer, and the press closes it with 2.1
         // before it opens its own. The wait at the end shows that the old timer sends no further
         // close.
         r.wheel(1.0f);
         r.down(1.5f, 1.0f);
         r.up(1.5f, 1.0f);
         r.wait(200);
       },
       {param(1, "2.1"), param(2, "2.1"), param(1, "6"), param(2, "6")}},
      {"a wheel gesture within a press is ended by its timer",
       {},
       [](DialRig& r) {
         // The wheel finds a gesture open and just sends a change. Its timer then closes that
         // gesture, so the later drag and release send nothing: a change with no gesture open, or
         // a second close, would break the pairing.
         r.down(1.52f, 1.5f);
         r.wheel(1.0f);
         r.wait(200);
         r.drag(1.52f, 1.0f);
         r.up(1.52f, 1.0f);
       },
       {param(1, "2"), param(0, "2.1"), param(2, "2.1")}},
      {"a wheel at the end of the range opens nothing",
       {},
       [](DialRig& r) {
         // At 10 a unit upwards changes nothing, so no gesture is opened and the timer has nothing
         // to close.
         controltest::setFromProcessor(r.h, 10.0f);
         r.wheel(1.0f);
         r.wait(200);
       },
       {}},
      {"command press, drag and release return to the default",
       {},
       [](DialRig& r) {
         // Command keeps the press from taking its angle: this point would give 6, yet the opening
         // message says 2. The drag of 20 pixels adds 0.1 and sends 3, and the release closes with
         // the default, 2.5.
         r.down(1.5f, 1.0f, kCommand);
         r.drag(1.5f, 0.8f, kCommand);
         r.up(1.5f, 0.8f, kCommand);
       },
       {param(1, "2"), param(0, "3"), param(2, "2.5")}},
      {"a double click returns to the default",
       {},
       [](DialRig& r) {
         // The default comes with the second release. The second press still opens its gesture
         // with the 6 of its angle.
         r.down(1.5f, 1.0f);
         r.up(1.5f, 1.0f);
         r.down(1.5f, 1.0f);
         r.up(1.5f, 1.0f);
       },
       {param(1, "6"), param(2, "6"), param(1, "6"), param(2, "2.5")}},
      {"a disabled dial sends nothing",
       {{"enabled", 0}},
       [](DialRig& r) {
         r.down(1.5f, 1.0f);
         r.drag(1.5f, 0.5f);
         r.up(1.5f, 0.5f);
         r.wheel(1.0f);
         r.wait(200);
       },
       {}},
      {"a dial disabled in the middle of a drag ends its gesture",
       {},
       [](DialRig& r) {
         // 50 pixels add 0.25 to 0.2 and send 4.5. Once disabled, the dial ignores the later drag
         // and release, so the gesture has to be closed on account of the disabling; it ends once,
         // with 4.5.
         r.down(1.52f, 1.5f);
         r.drag(1.52f, 1.0f);
         r.dial->handleMessage(bl::Message(bl::Path("set_prop/enabled"), bl::Value(0)), nullptr);
         r.step();
         r.drag(1.52f, 0.5f);
         r.up(1.52f, 0.5f);
       },
       {param(1, "2"), param(0, "4.5"), param(2, "4.5")}},
      {"a hidden dial keeps its drag to the release",
       {},
       [](DialRig& r) {
         // Unlike disabling, hiding leaves a running drag alone: it still changes the value, and a
         // release at (4, 4), far outside the dial, still closes the gesture.
         r.down(1.52f, 1.5f);
         r.dial->handleMessage(bl::Message(bl::Path("set_prop/visible"), bl::Value(0)), nullptr);
         r.drag(1.52f, 1.0f);
         r.up(4.0f, 4.0f);
       },
       {param(1, "2"), param(0, "4.5"), param(2, "4.5")}},
      {"a control-click on a popup dial changes nothing",
       {{"trigger_popup", 1}},
       [](DialRig& r) {
         // With control held the click becomes a popup request with argument 1 and opens no
         // gesture; a plain press at this point would have set 6.
         r.down(1.5f, 1.0f, kControl);
         r.up(1.5f, 1.0f, kControl);
       },
       popupRequest(1)},
      {"a control double click on a popup dial keeps the value",
       {{"trigger_popup", 1}},
       [](DialRig& r) {
         // Two clicks in a row would normally end in the default, 0.25 normalized. Here they make
         // two popup requests and the value stays at 0.2.
         r.down(1.5f, 1.0f, kControl);
         r.up(1.5f, 1.0f, kControl);
         r.down(1.5f, 1.0f, kControl);
         r.up(1.5f, 1.0f, kControl);
         EXPECT_FLOAT_EQ(r.normalized(), 0.2f) << "the second release carries the command bit";
       },
       concat(popupRequest(1), popupRequest(1))},
  });
}

TEST(DialInput, APressHeldOnAPopupDialAsksForThePopupUntilItMoves)
{
  DialRig rig({{"trigger_popup", 1}});
  rig.down(1.5f, 1.0f);
  // The popup request, with argument 0, goes out before the gesture is opened, and the press still
  // edits as usual and takes 6 from its angle.
  EXPECT_EQ(rig.take(), concat(popupRequest(0), {param(1, "6")}));
  // The press point is kept in pixels relative to the dial's centre, so half a grid unit up is (0,
  // -50). The drags below are 2, 4 and 5 pixels away from it.
  EXPECT_EQ(rig.dial->popupPressPoint, bl::Vec2(0.0f, -50.0f));

  // 2 pixels is not yet a move; beyond 3 every drag withdraws the request.
  rig.drag(1.52f, 1.0f);
  EXPECT_TRUE(rig.take().empty());
  // Both positions are past the limit, and each drag sends a withdrawal of its own. The movement
  // is sideways, so the value stays at 6 and no change message is mixed in.
  rig.drag(1.54f, 1.0f);
  rig.drag(1.55f, 1.0f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"do/cancel_popup 0", "do/cancel_popup 0"}));
  rig.up(1.55f, 1.0f);
  // The gesture is closed first, then the request is withdrawn once more.
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(2, "6"), "do/cancel_popup 0"}));

  // A command press asks for nothing; its release cancels as every plain
  // release does.
  rig.down(1.5f, 1.0f, kCommand);
  // The press repeats the 6 left by the gesture before, and the release replaces it with the
  // default.
  rig.up(1.5f, 1.0f, kCommand);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "6"), param(2, "2.5"), "do/cancel_popup 0"}));
}

TEST(DialInput, AControlReleaseOutsideTheDialOpensNoPopup)
{
  DialRig rig({{"trigger_popup", 1}});
  // No press comes first, so the request is seen to come from the release itself. (3, 3) lies
  // outside the dial and gives a withdrawal; the dial's centre gives a request.
  bl::GUIEvent up = bl::makePointerEvent(bl::kUpEventType, bl::Vec2(3.0f, 3.0f), kControl);
  EXPECT_EQ(rig.send(up), (std::vector<std::string>{"do/cancel_popup 0"}));
  up.position = bl::Vec2(1.5f, 1.5f);
  EXPECT_EQ(rig.send(up), popupRequest(1));
  // The popup bit works without control and leads to the same request.
  up.keyModifiers = bl::kPopupModifierBit;
  EXPECT_EQ(rig.send(up), popupRequest(1));
}

TEST(DialInput, ACommandPressDragsOnFromTheValueShown)
{
  // The last gesture left its drag value at 0.7; a preset then set 2.
  DialRig rig;
  rig.down(1.52f, 1.5f);
  rig.drag(1.52f, 1.0f);
  rig.up(1.52f, 1.0f);
  controltest::setFromProcessor(rig.h, 2.0f);
  // Drops the messages of the first gesture, so that the list checked below belongs to the command
  // press and its drag.
  rig.take();
  rig.down(1.52f, 1.5f, kCommand);
  // 10 pixels add 0.05 to the 0.2 now shown and give 2.5. Going on from the value the first
  // gesture ended with would give a larger number, and the dial would jump.
  rig.drag(1.52f, 1.4f, kCommand);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "2"), param(0, "2.5")}));
}

TEST(DialInput, ALockedDialLeavesPressesOnItsBadgeToTheBadge)
{
  // A locked dial can still be edited; the badge takes the presses on itself and answers them with
  // "ack 0" first. Its point lies straight above the centre, where a press on the arc would give
  // 6, so an empty parameter list shows that the dial did not act on it.
  DialRig rig({{"locked", 1}});
  // The badge sits at the top centre of the dial.
  rig.down(1.5f, 1.16f);
  rig.up(1.5f, 1.16f);
  const std::vector<std::string> badge = rig.take();
  ASSERT_FALSE(badge.empty());
  EXPECT_EQ(badge.front(), "ack 0");
  EXPECT_TRUE(controltest::paramSummaries(rig.sent).empty());
  // Elsewhere it edits as usual.
  rig.down(1.52f, 1.5f);
  rig.drag(1.52f, 1.0f);
  rig.up(1.52f, 1.0f);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, "2"), param(0, "4.5"), param(2, "4.5")}));
}

TEST(DialInput, TheViewEndsTheGestureOfADialItCloses)
{
  struct Case
  {
    const char* what;
    // Starts a gesture and leaves it open; `end` is the one message that closing the view must
    // then produce.
    std::function<void(DialRig&)> open;
    std::string end;
  };
  const Case cases[] = {
      {"a drag", [](DialRig& r) { r.down(1.5f, 1.0f); }, param(2, "6")},
      {"a wheel gesture", [](DialRig& r) { r.wheel(1.0f); }, param(2, "2.1")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    DialRig rig;
    c.open(rig);
    // Has to be asked before the view goes, because rig.dial points into it.
    ASSERT_TRUE(rig.dial->gestureInProgress);
    // Drops the opening message, so that the comparison below sees the closing one alone.
    rig.h.controller.clear();
    // The host is released before the view and the dial in it. The controller stays, since it
    // receives the closing message in the course of this and is read afterwards.
    rig.h.host.reset();
    rig.h.view.reset();
    EXPECT_EQ(summaries(rig.h.controller), (std::vector<std::string>{c.end}));
  }

  // A dial replaced in the middle of a drag.
  DialRig rig;
  rig.down(1.5f, 1.0f);
  rig.h.controller.clear();
  // The new widget takes the path "control" from the dial in use, which has to close its drag with
  // the value 6 as it goes. rig.dial must not be used from here on.
  rig.h.view->getWidgets().add_unique<bl::Dial>(bl::Path("control"), bl::WidgetProperties{{"param", kParamText}});
  EXPECT_EQ(summaries(rig.h.controller), (std::vector<std::string>{param(2, "6")}));
}

TEST(DialInput, HostileValuesAndEventsKeepTheValueInRange)
{
  DialRig rig;
  // NaN is refused by the store; infinity is held at the end by every step.
  controltest::setFromProcessor(rig.h, NAN);
  EXPECT_FLOAT_EQ(rig.normalized(), 0.2f);
  controltest::setFromProcessor(rig.h, INFINITY);
  rig.down(1.52f, 1.5f);
  // The drag goes down by 10 pixels. Infinity is held at 1, so taking off 0.05 sends 9.5; without
  // the hold, infinity less 0.05 is still infinity and the dial could not be moved.
  rig.drag(1.52f, 1.6f);
  rig.up(1.52f, 1.6f);
  const std::vector<std::string> sent = rig.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], param(0, "9.5"));

  // Wheel deltas that are not numbers, or endless, are ignored.
  rig.wheel(NAN);
  rig.wheel(INFINITY);
  rig.wheel(-INFINITY, true);
  // An empty list also shows that none of the three events opened a gesture, which an infinite
  // step to either end of the range would have done.
  EXPECT_TRUE(rig.take().empty());

  // A press at a position that is not a number changes nothing.
  const float before = rig.normalized();
  rig.send(bl::makePointerEvent(bl::kDownEventType, bl::Vec2(NAN, NAN)));
  rig.send(bl::makePointerEvent(bl::kDragEventType, bl::Vec2(NAN, 1.0f)));
  EXPECT_FLOAT_EQ(rig.normalized(), before);
}

// The parameter's path is kept between signals; a new "param" must still be
// read through its own projection, and the old one again after it.
TEST(DialSignals, ANewParamIsFollowedFromTheNextSignal)
{
  // The signal name stays the same while the parameter changes, so one signal is read through two
  // ranges: 20 is 0.2 over 0..100 but would be 2 over 0..10.
  DialRig rig(bl::WidgetProperties{{"signal_name", "osc/pitch/meter"}});
  const bl::Symbol meter("osc/pitch/meter");
  controltest::describeParam(rig.dial->params, "osc/other", {{bl::Path("range"), bl::Value({0.0f, 100.0f})}});
  struct Step
  {
    const char* param;
    float real;
    float normalized;  // the real value over the range: 0..10 for osc/pitch, 0..100 for osc/other
  };
  // Both paths come up twice, so going back to an earlier one is covered as well: 8 must give 0.8,
  // not the 0.08 of the range used just before.
  for (const Step& step : {Step{"osc/pitch", 5.0f, 0.5f}, Step{"osc/other", 20.0f, 0.2f}, Step{"osc/pitch", 8.0f, 0.8f},
                           Step{"osc/other", 70.0f, 0.7f}})
  {
    SCOPED_TRACE(step.param);
    rig.dial->handleMessage(bl::Message(bl::Path("set_prop/param"), bl::Value(step.param)), nullptr);
    rig.dial->processPublishedSignal(bl::Value({step.real}), meter);
    EXPECT_FLOAT_EQ(rig.dial->modulatedValue, step.normalized);
    EXPECT_TRUE(rig.dial->knowsParam(bl::Path(step.param)));
  }
}

// The dial keeps its parameter's path and the store's nodes for it between
// signals: each way the property or the store can change must reach the
// next signal.
TEST(DialSignals, EveryChangeOfTheParamOrItsStoreReachesTheNextSignal)
{
  DialRig rig(bl::WidgetProperties{{"signal_name", "osc/pitch/meter"}});
  bl::Dial& dial = *rig.dial;
  const bl::Symbol meter("osc/pitch/meter");
  // The upper ends differ so that the result tells which projection was used: 30 is 0.6 over 50,
  // 0.15 over 200 and 0.75 over 40.
  const auto range = [](float top) { return std::vector<bl::NamedValue>{{bl::Path("range"), bl::Value({0.0f, top})}}; };
  controltest::describeParam(dial.params, "osc/other", range(100.0f));
  struct Step
  {
    const char* change;
    std::function<void()> apply;
    const char* knows;  // the path knowsParam accepts; "" when it accepts only the empty path
    float real;
    float normalized;  // the modulated value after the signal: unchanged where the dial cannot read it
  };
  // The steps build on one another, and a signal the dial cannot read leaves the number of the
  // step before. 0.2 therefore stands while osc/none has no description, even once nodes for it
  // exist, and gives way to 30 / 50 = 0.6 when one arrives.
  const Step steps[] = {
      {"none", [] {}, "osc/pitch", 5.0f, 0.5f},
      {"param written in place", [&] { dial.properties[bl::Path("param")] = bl::Value("osc/other"); }, "osc/other",
       20.0f, 0.2f},
      {"param without a description",
       [&] { dial.handleMessage(bl::Message(bl::Path("set_prop/param"), bl::Value("osc/none")), nullptr); }, "osc/none",
       30.0f, 0.2f},
      {"a description below it, making its nodes",
       [&] { controltest::describeParam(dial.params, "osc/none/deeper", range(10.0f)); }, "osc/none", 30.0f, 0.2f},
      {"its description arrives", [&] { controltest::describeParam(dial.params, "osc/none", range(50.0f)); },
       "osc/none", 30.0f, 0.6f},
      {"its description replaced", [&] { controltest::describeParam(dial.params, "osc/none", range(200.0f)); },
       "osc/none", 30.0f, 0.15f},
      {"its projection rebuilt",
       [&] {
         // The range is edited inside the existing description, and the projection is then rebuilt
         // from it. A dial that held on to the projection it had before would still answer 0.15.
         dial.params.descriptions[bl::Path("osc/none")]->properties[bl::Path("range")] = bl::Value({0.0f, 40.0f});
         dial.makeProjectionForParameter(bl::Path("osc/none"));
       },
       "osc/none", 30.0f, 0.75f},
      {"a projection alone for a new path",
       [&] {
         // A projection is enough for knowsParam to accept the path but not for reading a signal:
         // the value stays at 0.75 until the next step adds the description, and then 4 / 10 gives
         // 0.4.
         bl::PropertyTree description;
         description.properties[bl::Path("range")] = bl::Value({0.0f, 10.0f});
         dial.params.projections[bl::Path("osc/lone")] = bl::createParameterProjection(description);
         dial.properties[bl::Path("param")] = bl::Value("osc/lone");
       },
       "osc/lone", 4.0f, 0.75f},
      {"its description follows", [&] { controltest::describeParam(dial.params, "osc/lone", range(10.0f)); },
       "osc/lone", 4.0f, 0.4f},
      {"back to the first", [&] { dial.properties[bl::Path("param")] = bl::Value("osc/pitch"); }, "osc/pitch", 7.0f,
       0.7f},
      {"param no longer a text", [&] { dial.properties[bl::Path("param")] = bl::Value(3); }, "", 1.0f, 0.7f},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.change);
    // No frame and no setupParams call comes between the change and the signal, so the dial has to
    // notice the change while it takes the signal.
    step.apply();
    dial.processPublishedSignal(bl::Value({step.real}), meter);
    EXPECT_FLOAT_EQ(dial.modulatedValue, step.normalized);
    EXPECT_TRUE(dial.knowsParam(bl::Path(step.knows)));
  }
}

TEST(DialSignals, TheModulatedValueMarksTheDialOnlyWhenItMovesVisibly)
{
  DialRig rig(bl::WidgetProperties{{"signal_name", "osc/pitch/meter"}});
  const bl::Symbol meter("osc/pitch/meter");
  // Cleared first, so that the flag read below tells the effect of the signal.
  rig.dial->setDirty(false);
  rig.dial->processPublishedSignal(bl::Value({5.0f, 9.0f}), meter);
  EXPECT_FLOAT_EQ(rig.dial->modulatedValue, 0.5f) << "the block's first value";
  EXPECT_TRUE(rig.dial->isDirty());

  rig.dial->setDirty(false);
  // 5.0005 is 0.00005 of the range away from 5, too little to see. The stored modulatedValue stays
  // at 0.5 as well, not just the flag. The text and the values that are not finite change neither.
  rig.dial->processPublishedSignal(bl::Value({5.0005f}), meter);
  rig.dial->processPublishedSignal(bl::Value("5"), meter);
  rig.dial->processPublishedSignal(bl::Value({NAN}), meter);
  rig.dial->processPublishedSignal(bl::Value({INFINITY}), meter);
  EXPECT_FALSE(rig.dial->isDirty());
  EXPECT_FLOAT_EQ(rig.dial->modulatedValue, 0.5f);

  // With "anim_lfos" off the value is followed but not drawn.
  rig.h.view->getDrawingProperties().properties[bl::Path("anim_lfos")] = bl::Value(0);
  // The step lets the dial take up the changed setting. The flag is cleared after it, so that a
  // mark left by the step itself is not taken for one made by the signal.
  rig.step();
  rig.dial->setDirty(false);
  rig.dial->processPublishedSignal(bl::Value({7.0f}), meter);
  EXPECT_FLOAT_EQ(rig.dial->modulatedValue, 0.7f);
  EXPECT_FALSE(rig.dial->isDirty());
}

TEST(DialSignals, ScopeBlocksFillTheRingsByWholeFrames)
{
  const bl::Symbol scope("osc/pitch/scope");
  // 48 floats are 3 whole frames. 20 are one frame and 4 floats that do not make another, and 12
  // make none, so the trace is not started although its buffers are ready. Storing part of a frame
  // would put the voices out of step with one another.
  struct Case
  {
    std::size_t floats;
    std::size_t framesKept;
  };
  // 8 voices of pairs: 16 floats a frame.
  for (const Case& c : {Case{48, 3}, Case{20, 1}, Case{12, 0}})
  {
    SCOPED_TRACE(c.floats);
    DialRig rig({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 8}});
    std::vector<float> block(c.floats, 5.0f);
    rig.dial->processPublishedSignal(bl::Value(block), scope);
    EXPECT_TRUE(rig.dial->scope.buffersReady);
    EXPECT_EQ(rig.dial->scope.started, c.framesKept > 0);
    for (int v = 0; v < 8; ++v)
    {
      EXPECT_EQ(rig.dial->scope.minBuffers[v].getReadAvailable(), c.framesKept);
      EXPECT_EQ(rig.dial->scope.maxBuffers[v].getReadAvailable(), c.framesKept);
    }
  }

  // Pairs land in their voice's rings, first and second values apart.
  DialRig rig({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 2}});
  // Two frames of two voices: voice 0 gets (1, 2) and (5, 6), voice 1 gets (3, 4) and (7, 8).
  // copyNewest puts the older frame first, so voice 1 starts with the minimum 3 / 10 = 0.3 and
  // ends with the maximum 8 / 10 = 0.8.
  rig.dial->processPublishedSignal(bl::Value({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}), scope);
  ASSERT_TRUE(rig.dial->scope.copyNewest(1, 2));
  EXPECT_FLOAT_EQ(rig.dial->scope.minPoints[0], 0.3f);
  EXPECT_FLOAT_EQ(rig.dial->scope.maxPoints[1], 0.8f);
  // Two frames have arrived, so a request for three is refused.
  EXPECT_FALSE(rig.dial->scope.copyNewest(0, 3));

  // A count outside 1 to 8 leaves the trace off.
  DialRig nine({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 9}});
  EXPECT_EQ(nine.dial->scopeVoices, 0);
}

TEST(DialSignals, TheTraceIsRedrawnFor128FramesAfterItsLastChange)
{
  DialRig rig({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 1}});
  const bl::Symbol scope("osc/pitch/scope");
  // 32 frames a block of a voice that does not move.
  const bl::Value still(std::vector<float>(64, 5.0f));
  rig.dial->processPublishedSignal(still, scope);
  int redrawn = 0;
  for (int block = 0; block < 10; ++block)
  {
    // Cleared before each delivery, so that the count is of the deliveries that ask for a redraw.
    rig.dial->setDirty(false);
    rig.dial->processPublishedSignal(still, scope);
    if (rig.dial->isDirty()) ++redrawn;
  }
  // After a change the picture keeps moving until the changed frame has passed through the whole
  // trace. From then on a still voice looks the same from frame to frame, and redrawing it would
  // be wasted work.
  EXPECT_EQ(redrawn, 4) << "128 frames of tail = 4 blocks of 32";

  // Ring fills drop the oldest values; the rings never grow.
  for (int block = 0; block < 10; ++block) rig.dial->processPublishedSignal(still, scope);
  // 21 blocks of 32 frames, 672 in all, have arrived by now, and 128 of them can be read.
  EXPECT_EQ(rig.dial->scope.minBuffers[0].getReadAvailable(), 128u);
}

// A voice that holds still for longer than the trace is not written again,
// yet the trace shows what writing every frame would: the newest 128
// frames, whatever came before them and however they were delivered.
TEST(DialSignals, ALongStillVoiceLeavesTheTraceOfItsNewestFrames)
{
  struct Case
  {
    const char* name;
    std::vector<std::pair<int, float>> runs;  // frames, value
    // 13 divides neither the run lengths it is used with nor 128, so the blocks straddle the moves
    // of the voice. 1000 is more than the 350 frames of its case, which therefore arrive as one
    // block.
    int framesPerDelivery;
  };
  // The cases run from 281 to 410 frames; the comparison below needs at least 128. In the first,
  // the newest 128 are 123 still frames and the 5 new ones. In the last, 130 still frames have
  // pushed the move out of the trace.
  const Case cases[] = {
      {"still, then a few new frames", {{300, 5.0f}, {5, 6.0f}}, 13},
      {"still throughout", {{300, 5.0f}}, 13},
      {"still, a short move, still again", {{200, 5.0f}, {10, 7.0f}, {200, 5.0f}}, 13},
      {"the same in one delivery", {{200, 5.0f}, {10, 7.0f}, {140, 5.0f}}, 1000},
      {"frame by frame", {{150, 4.0f}, {1, 6.0f}, {130, 4.0f}}, 1},
  };
  const bl::Symbol scope("osc/pitch/scope");
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<float> frames;
    // One voice, so a frame is one pair. The second number is 0.5 above the first, which would
    // show up a mix of the two rings.
    for (const auto& [count, value] : c.runs)
      for (int f = 0; f < count; ++f) frames.insert(frames.end(), {value, value + 0.5f});
    DialRig fed({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 1}});
    for (std::size_t at = 0; at < frames.size(); at += 2 * static_cast<std::size_t>(c.framesPerDelivery))
    {
      // Two floats a frame; the last block is cut off at the end of the data.
      const std::size_t end = std::min(frames.size(), at + 2 * static_cast<std::size_t>(c.framesPerDelivery));
      fed.dial->processPublishedSignal(bl::Value(std::vector<float>(frames.begin() + at, frames.begin() + end)), scope);
    }
    DialRig newest({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 1}});
    // The last 256 floats are the newest 128 frames. Given in one block to a new dial, they make
    // the trace that the dial fed with the whole history has to match.
    newest.dial->processPublishedSignal(bl::Value(std::vector<float>(frames.end() - 256, frames.end())), scope);
    // copyNewest fills minPoints and maxPoints, so it has to run on both dials before these are
    // compared.
    ASSERT_TRUE(fed.dial->scope.copyNewest(0, 128));
    ASSERT_TRUE(newest.dial->scope.copyNewest(0, 128));
    EXPECT_EQ(fed.dial->scope.minPoints, newest.dial->scope.minPoints);
    EXPECT_EQ(fed.dial->scope.maxPoints, newest.dial->scope.maxPoints);
  }
}

TEST(DialSignals, TakingASignalAllocatesNothing)
{
  DialRig rig({{"signal_name", "osc/pitch/meter"}, {"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 8}});
  const bl::Symbol scope("osc/pitch/scope");
  const bl::Symbol meter("osc/pitch/meter");
  // 64 frames of 8 voices, and a level; moved in, so that the call itself
  // copies nothing.
  std::vector<bl::Value> blocks(4, bl::Value(std::vector<float>(16 * 64, 5.0f)));
  std::vector<bl::Value> levels{bl::Value({6.0f}), bl::Value({7.0f}), bl::Value({6.0f}), bl::Value({7.0f})};
  // Counting starts once the blocks, levels and names exist, so it covers the signal calls, the
  // first one included: the memory of the rings has to be there before any signal arrives.
  testsupport::AllocationCounter counter;
  for (std::size_t i = 0; i < blocks.size(); ++i)
  {
    rig.dial->processPublishedSignal(std::move(blocks[i]), scope);
    rig.dial->processPublishedSignal(std::move(levels[i]), meter);
  }
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_FLOAT_EQ(rig.dial->modulatedValue, 0.7f);
  // 4 blocks of 64 frames are twice what a ring holds, so the overwriting of old frames is covered
  // by the count too.
  EXPECT_EQ(rig.dial->scope.minBuffers[7].getReadAvailable(), 128u);
}

// A dial drawn alone on a recording canvas at a grid of g pixels, bounds
// (0, 0, 1, 1): the track radius is 0.75 g.
struct DialDrawing
{
  // The default value 6 is 0.6 of the range, which points straight up. The description goes into
  // the store before setupParams and before the real value is set, because both are turned into
  // normalized numbers through its range.
  explicit DialDrawing(bl::WidgetProperties extra = {}, float value = 6.0f, float grid = 100.0f,
                       const std::vector<bl::NamedValue>& description = {})
      : bench(grid), dial(properties(std::move(extra)))
  {
    bench.theme.properties[bl::Path("track")] = bl::Value({0.5f, 0.5f, 0.5f, 1.0f});
    describeParam(dial.params, kParamText, description);
    dial.setupParams();
    dial.setRealParamValue(paramPath(), bl::Value(value));
  }
  // Static, because the constructor calls it before `dial` exists and KeptFaceRig uses it without
  // a DialDrawing. The extra properties follow the basic ones.
  static bl::WidgetProperties properties(bl::WidgetProperties extra)
  {
    bl::WidgetProperties p{{"param", kParamText}, {"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
  }
  void draw() { bench.draw(dial); }
  // One entry for each recorded call of that name, in the order of drawing. For nvgArc the numbers
  // are centre x, centre y, radius, start angle, end angle and direction.
  std::vector<std::vector<double>> args(const char* name) const { return bench.canvas.argsOf(name); }

  // Arcs of the track radius that end before a1: the value sector.
  std::vector<std::vector<double>> sectorArcs(double R, double a1 = 2.0 * kPi) const
  {
    // The end angle tells the sector from arcs that run along the whole track. A sector at value 1
    // ends at a1 as well and would be left out, so the tests that use this keep to smaller values.
    std::vector<std::vector<double>> out;
    for (const std::vector<double>& a : args("nvgArc"))
      if (std::fabs(a[2] - R) < 1e-3 && std::fabs(a[4] - a1) > 1e-3) out.push_back(a);
    return out;
  }

  kttest::DrawBench bench;
  bl::Dial dial;
};

// The default arc: from 3π/4, lower left, clockwise over 5π/4 to 2π. Value v lies at kA0 + v ×
// kSweep, so 0.6 is at 3π/4 + 3π/4 = 1.5π, straight up.
constexpr double kA0 = 3.0 * kPi / 4.0;
constexpr double kSweep = 5.0 * kPi / 4.0;

TEST(DialDrawing, TheValueSectorRunsFromTheStartOrFromTheMiddle)
{
  struct Case
  {
    const char* what;
    bl::WidgetProperties properties;
    float value;
    std::vector<std::pair<double, double>> sector;
  };
  // The smaller angle comes first even when a bipolar value lies below the middle: at 0.25 the
  // sector starts at the value and ends at the middle. A sector without width is not drawn at all,
  // instead of as an arc between equal angles.
  const Case cases[] = {
      {"0.6: up to twelve o'clock", {}, 6.0f, {{kA0, 1.5 * kPi}}},
      {"0: no sector", {}, 0.0f, {}},
      {"bipolar 0.25: up to the middle", {{"bipolar", 1}}, 2.5f, {{kA0 + kSweep / 4, kA0 + kSweep / 2}}},
      {"bipolar 0.8: from the middle", {{"bipolar", 1}}, 8.0f, {{kA0 + kSweep / 2, kA0 + 0.8 * kSweep}}},
      {"bipolar 0.5: no width", {{"bipolar", 1}}, 5.0f, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    DialDrawing d(c.properties, c.value);
    d.draw();
    const std::vector<std::vector<double>> arcs = d.sectorArcs(75.0);
    // Stops the test here if the counts differ, since the loop uses the index of an arc to read
    // c.sector.
    ASSERT_EQ(arcs.size(), c.sector.size());
    for (std::size_t i = 0; i < arcs.size(); ++i)
    {
      EXPECT_NEAR(arcs[i][3], c.sector[i].first, 1e-4);
      EXPECT_NEAR(arcs[i][4], c.sector[i].second, 1e-4);
      EXPECT_EQ(arcs[i][5], NVG_CW);
    }
  }
}

TEST(DialDrawing, TheNeedlePointsAtTheValueAndIsClippedNearTheEnds)
{
  // At 0.6 the needle points straight up.
  DialDrawing up;
  up.draw();
  // A needle that is not clipped takes one rotation; the clipped ones below take two.
  ASSERT_EQ(up.args("nvgRotate").size(), 1u);
  EXPECT_NEAR(up.args("nvgRotate")[0][0], 1.5 * kPi, 1e-4);
  EXPECT_TRUE(up.args("nvgIntersectScissor").empty());

  // 0.1 radian past a0 it is clipped to the arc's side of a0.
  const float nearStart = 10.0f * 0.1f / static_cast<float>(kSweep);
  // The mapping turned round: 0.1 radian of the 3.927 in the sweep is 0.02546, a real value of
  // about 0.255.
  DialDrawing start({}, nearStart);
  start.draw();
  const auto rotations = start.args("nvgRotate");
  ASSERT_EQ(rotations.size(), 2u);
  // The first rotation turns to a0, where the scissor is set, and the second adds the remaining
  // 0.1 to reach the needle's angle. NanoVG keeps a scissor in the transform it was set with, so
  // the order decides which way the rectangle lies.
  EXPECT_NEAR(rotations[0][0], kA0, 1e-5);
  EXPECT_NEAR(rotations[1][0], 0.1, 1e-4);
  // About 128.03. With x along a0 and y towards larger angles, the rectangle reaches 75 outwards
  // from the centre and L to the arc's side, so the part of the needle that would stick out behind
  // a0 is cut off.
  const double L = 75.0 * (1.0 + std::sqrt(0.5));
  ASSERT_EQ(start.args("nvgIntersectScissor").size(), 1u);
  const std::vector<double> clip = start.args("nvgIntersectScissor")[0];
  EXPECT_EQ(clip[0], 0.0);
  EXPECT_EQ(clip[1], 0.0);
  EXPECT_EQ(clip[2], 75.0);
  EXPECT_NEAR(clip[3], L, 1e-4);

  // 0.99 of the sweep is about 0.039 radian before the end. Seen from a1 the arc lies towards
  // smaller angles, so the rectangle begins at -L instead of 0.
  DialDrawing end({}, 9.9f);
  end.draw();
  ASSERT_EQ(end.args("nvgIntersectScissor").size(), 1u);
  EXPECT_NEAR(end.args("nvgIntersectScissor")[0][1], -L, 1e-3);
  EXPECT_NEAR(end.args("nvgRotate")[0][0], 2.0 * kPi, 1e-5);

  DialDrawing unclipped({{"clip_indicator", 0}}, nearStart);
  unclipped.draw();
  EXPECT_TRUE(unclipped.args("nvgIntersectScissor").empty());

  // With a signal and "anim_lfos" on it follows the modulated value.
  DialDrawing modulated(bl::WidgetProperties{{"signal_name", "osc/pitch/meter"}});
  // Differs from the 0.6 of the parameter, so the angle tells which of the two the needle follows.
  // With "anim_lfos" off it is back at 1.5π. Index 0 is read after the second draw as well, which
  // counts on a recording that starts anew with each draw.
  modulated.dial.modulatedValue = 0.2f;
  modulated.draw();
  EXPECT_NEAR(modulated.args("nvgRotate")[0][0], kA0 + 0.2 * kSweep, 1e-4);
  modulated.bench.theme.properties[bl::Path("anim_lfos")] = bl::Value(0);
  modulated.draw();
  EXPECT_NEAR(modulated.args("nvgRotate")[0][0], 1.5 * kPi, 1e-4);
}

TEST(DialDrawing, TicksAndDetentMarksStandOutsideTheArc)
{
  // Grid 100: w = 100/64, ticks from R + 2w to R + 3w + 2w (size - 0.15).
  const double w = 100.0 / 64.0;
  const double inner = 75.0 + 2.0 * w;
  // w is 1.5625, so marks start at radius 78.125 and end at about 82.34; 0.85 is a "size" of 1
  // less 0.15.
  const double outer = 75.0 + 3.0 * w + 2.0 * w * 0.85;
  // Picks the lines that start at the given distance from the origin, which is the dial's centre
  // while it draws. atan2 answers between -π and π, which is why `near` compares modulo 2π: -π/2
  // and 1.5π count as equal.
  auto angles = [&](const DialDrawing& d, double radius) {
    std::vector<double> out;
    for (const std::vector<double>& m : d.args("nvgMoveTo"))
      if (std::fabs(std::hypot(m[0], m[1]) - radius) < 1e-3) out.push_back(std::atan2(m[1], m[0]));
    return out;
  };
  auto near = [](double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * kPi)) < 1e-4; };

  DialDrawing five({{"ticks", 5}});
  five.draw();
  const std::vector<double> ticks = angles(five, inner);
  ASSERT_EQ(ticks.size(), 5u);
  // Five ticks leave four gaps, so they stand a quarter of the sweep apart, 5π/16.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(near(ticks[i], kA0 + i * 5.0 * kPi / 16.0)) << i;
  const auto lines = five.args("nvgLineTo");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const auto& l) { return std::fabs(std::hypot(l[0], l[1]) - outer) < 1e-3; }));
  EXPECT_EQ(five.args("nvgStrokeWidth").size() > 0, true);

  DialDrawing one({{"ticks", 1}});
  one.draw();
  ASSERT_EQ(angles(one, inner).size(), 1u);
  // A single tick leaves no gap to divide the sweep by; it stands at the start of the arc.
  EXPECT_TRUE(near(angles(one, inner)[0], kA0));

  // Detent marks at their normalized places, in the order given.
  DialDrawing detents({{"detents", bl::Value({10.0f, 0.0f, 5.0f})}});
  detents.draw();
  const std::vector<double> marks = angles(detents, inner);
  ASSERT_EQ(marks.size(), 3u);
  // 10 is first in the property, so the first mark is at the end of the arc. The order drawn is
  // that of the property, not the ascending one of detentValues.
  EXPECT_TRUE(near(marks[0], kA0 + kSweep));
  EXPECT_TRUE(near(marks[1], kA0));
  EXPECT_TRUE(near(marks[2], kA0 + kSweep / 2));
}

TEST(DialDrawing, TheReadoutSitsInTheGapAndShiftsForAMinusSign)
{
  // text_size 1 at grid 100: th = 25, u = 11.25; x = -u/4, less u/2 more
  // for "-"; y = R / 8.
  struct Case
  {
    float value;
    const char* text;
    double x;
  };
  // The range reaches below zero so that -5 is a value the parameter can hold.
  const std::vector<bl::NamedValue> bipolarRange{{"range", bl::Value({-10.0f, 10.0f})}};
  for (const Case& c : {Case{5.0f, "5.00", -2.8125}, Case{-5.0f, "-5.00", -8.4375}})
  {
    SCOPED_TRACE(c.text);
    DialDrawing d({{"text_size", 1.0f}}, c.value, 100.0f, bipolarRange);
    d.draw();
    const NVGrecordedCall text = d.bench.canvas.lastCall("nvgText");
    EXPECT_EQ(text.text, c.text);
    EXPECT_NEAR(text.args[0], c.x, 1e-4);
    EXPECT_NEAR(text.args[1], 75.0 / 8.0, 1e-4);
    EXPECT_EQ(d.bench.canvas.lastCall("nvgFontSize").args[0], 25.0);
  }

  // A list shows its item; an index past the list shows nothing.
  const std::vector<bl::NamedValue> list{{"units", "list"}, {"listitems", "sine/saw/square"}};
  // The real value serves as an index, counted from 0, into the items between the slashes: 1 is
  // "saw".
  DialDrawing item({{"text_size", 1.0f}}, 1.0f, 100.0f, list);
  item.draw();
  EXPECT_EQ(item.bench.canvas.lastCall("nvgText").text, "saw");

  // No number when the view or the dial turns it off.
  DialDrawing hidden({{"text_size", 1.0f}, {"draw_number", 0}});
  hidden.draw();
  EXPECT_TRUE(hidden.args("nvgText").empty());
  DialDrawing viewOff({{"text_size", 1.0f}});
  viewOff.bench.theme.properties[bl::Path("draw_dial_numbers")] = bl::Value(0);
  viewOff.draw();
  EXPECT_TRUE(viewOff.args("nvgText").empty());
}

TEST(DialDrawing, TheTopOfAnEndlessRangeShowsTheInfinitySign)
{
  const std::vector<bl::NamedValue> endless{{"maxinfinity", 1}};
  DialDrawing d({{"text_size", 1.0f}}, 10.0f, 100.0f, endless);
  kttest::addVectorImage(d.bench.resources, d.bench.canvas.vg(), "infinity",
                         R"(<svg width="20" height="10"><rect x="0" y="0" width="20" height="10"/></svg>)");
  d.draw();
  EXPECT_TRUE(d.args("nvgText").empty());
  ASSERT_EQ(d.args("nvgScale").size(), 1u);
  // The sign is 3.5 u wide, 39.375 pixels. The image is 20 wide, so it is scaled by 1.96875.
  EXPECT_NEAR(d.args("nvgScale")[0][0], 3.5 * 11.25 / 20.0, 1e-5);

  // Below the top the number appears as usual, so the sign depends on the value and not on the
  // description alone.
  DialDrawing below({{"text_size", 1.0f}}, 9.0f, 100.0f, endless);
  below.draw();
  EXPECT_EQ(below.bench.canvas.lastCall("nvgText").text, "9.00");
}

TEST(DialDrawing, ADisabledDialDrawsItsTrackAndDimmedMarksOnly)
{
  // Ticks, a readout and an opaque colour are asked for, so that their absence or dimming below is
  // the effect of "enabled".
  DialDrawing d({{"enabled", 0}, {"ticks", 3}, {"text_size", 1.0f}, {"color", bl::Value({1.0f, 0.0f, 0.0f, 1.0f})}});
  d.draw();
  EXPECT_TRUE(d.sectorArcs(75.0).empty());
  EXPECT_TRUE(d.args("nvgText").empty());
  EXPECT_TRUE(d.args("nvgRotate").empty());
  // The track in its own colour, the outline's mark at a quarter.
  EXPECT_EQ(d.args("nvgFillColor")[0], (std::vector<double>{0.5, 0.5, 0.5, 1.0}));
  for (const std::vector<double>& c : d.args("nvgStrokeColor")) EXPECT_LE(c[3], 0.25 + 1e-6);
}

TEST(DialDrawing, AFullCircleIsADiscWithAnOptionalRing)
{
  // 6.2831855 is 2π as a float, so start and end meet and the dial draws with nvgCircle, whose
  // third number is the radius.
  DialDrawing d({{"a0", 0.0f}, {"a1", 6.2831855f}, {"hilight", 1}});
  d.draw();
  const auto circles = d.args("nvgCircle");
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_EQ(circles[0][2], 75.0);
  // The ring has the radius 75 + w + w / 2 with w = 100 / 64, about 77.34, just outside the disc.
  EXPECT_NEAR(circles[1][2], 75.0 + 100.0 / 64.0 + 100.0 / 128.0, 1e-4);

  DialDrawing plain({{"a0", 0.0f}, {"a1", 6.2831855f}});
  plain.draw();
  EXPECT_EQ(plain.args("nvgCircle").size(), 1u);
}

TEST(DialDrawing, TheScopeTraceDrawsEachPairAsAnArcOfAtLeastTheMinimumLength)
{
  // Grid 96, 19 points: radial step q = 0.75 × 96 / 18 = 4, so point 5 lies
  // at radius 20, where the minimum length 96 / 48 = 2 pixels is 0.1 radian.
  DialDrawing d({{"signal_name_2", "osc/pitch/scope"},
                 {"scope_voices", 1},
                 {"scope_points", 19},
                 {"indicator", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}},
                6.0f, 96.0f);
  // Both numbers of each pair are 2, so the arcs would have no length at all and are widened to
  // the minimum around 0.2 of the sweep. The 19 frames give each point of the trace a value.
  d.dial.processPublishedSignal(bl::Value(std::vector<float>(2 * 19, 2.0f)), bl::Symbol("osc/pitch/scope"));
  d.draw();
  EXPECT_TRUE(d.args("nvgRotate").empty()) << "no needle";
  std::vector<double> at20;
  for (const std::vector<double>& a : d.args("nvgArc"))
    if (std::fabs(a[2] - 20.0) < 1e-4) at20 = a;
  ASSERT_FALSE(at20.empty());
  // Works out to π. The minimum of 0.1 radian is laid half to each side, hence 0.05 both ways.
  const double mid = kA0 + 0.2 * kSweep;
  EXPECT_NEAR(at20[3], mid - 0.05, 1e-4);
  EXPECT_NEAR(at20[4], mid + 0.05, 1e-4);
  // The stroke is twice the radial step of 4 pixels.
  EXPECT_EQ(d.args("nvgStrokeWidth")[0][0], 8.0);

  // Every arc is narrow, so only the first, full-strength pass strokes.
  std::size_t traceStrokes = 0;
  bool inTrace = false;
  for (const NVGrecordedCall& call : nvgRecordedCalls(d.bench.canvas.vg()))
  {
    // Counts from the moment the width becomes 8 until another width is set, so strokes of the
    // outline are not taken for the trace.
    if (call.name == "nvgStrokeWidth") inTrace = call.args[0] == 8.0;
    if (inTrace && call.name == "nvgStroke") ++traceStrokes;
  }
  EXPECT_EQ(traceStrokes, 1u);

  // Values that are not numbers are skipped: of two voices, one arc at the
  // outer point (radius 72) from 0.2 to 0.8 of the sweep.
  DialDrawing wide({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 2}, {"scope_points", 2}}, 6.0f, 96.0f);
  // Two frames: voice 0 has (2, 8) in both and voice 1 has (NaN, 1). Two points make the radial
  // step 72, so they lie at the radii 0 and 72.
  wide.dial.processPublishedSignal(bl::Value({2.0f, 8.0f, NAN, 1.0f, 2.0f, 8.0f, NAN, 1.0f}),
                                   bl::Symbol("osc/pitch/scope"));
  wide.draw();
  const auto arcs = wide.args("nvgArc");
  // 72 is also the radius of the track, 0.75 × 96, so both angles are compared to tell the trace
  // from the dial's other arcs.
  const auto traced = std::count_if(arcs.begin(), arcs.end(), [](const auto& a) {
    return a[2] == 72.0 && std::fabs(a[3] - (kA0 + 0.2 * kSweep)) < 1e-4 &&
           std::fabs(a[4] - (kA0 + 0.8 * kSweep)) < 1e-4;
  });
  EXPECT_EQ(traced, 1);
}

TEST(DialDrawing, AMissingDescriptionIsReportedOnceAndDrawnAsZeroToOne)
{
  // Nothing describes the parameter here and setupParams is not called, so the first draw meets an
  // empty store.
  bl::Dial dial({{"param", kParamText}, {"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}});
  kttest::DrawBench bench;
  testing::internal::CaptureStdout();
  bench.draw(dial);
  bench.draw(dial);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: no param osc/pitch for Dial\n");
  // After drawing, the store holds a description that no one gave it, so the second draw has one
  // to find and the warning appears once.
  ASSERT_NE(dial.params.getDescription(paramPath()), nullptr);
}

TEST(DialDrawing, DialsAtSeveralValuesAndSizesAsAPicture)
{
  // A row of dials at several values and sizes, and below it a row with
  // 4-voice traces of values that move.
  kttest::WidgetHarness h;
  const float values[] = {0.0f, 2.5f, 6.0f, 10.0f, 5.0f, 7.5f};
  const float sizes[] = {0.5f, 0.75f, 1.0f, 1.0f, 0.9f, 0.75f};
  for (int i = 0; i < 12; ++i)
  {
    const std::string name = "d" + std::to_string(i);
    describeParam(h.store, name.c_str(), {{"range", bl::Value({-10.0f, 10.0f})}});
    // Six columns 1.6 units apart in two rows 2 units apart. For i = 2 the centre is at 0.2 + 3.2
    // + 0.75 = 4.15 and 0.5 + 0.75 = 1.25, the (415, 125) that the pixel check at the end relies
    // on.
    bl::WidgetProperties properties{{"param", name.c_str()},
                                    {"bounds", bl::Value({0.2f + 1.6f * (i % 6), 0.5f + 2.0f * (i / 6), 1.5f, 1.5f})},
                                    {"size", sizes[i % 6]},
                                    {"ticks", i % 6 + 1},
                                    {"bipolar", i % 6 == 4 ? 1 : 0},
                                    {"text_size", 0.8f},
                                    {"color", bl::Value({0.9f, 0.4f, 0.1f, 1.0f})},
                                    {"indicator", bl::Value({0.1f, 0.1f, 0.6f, 1.0f})}};
    if (i >= 6)
    {
      properties.push_back({"signal_name_2", (name + "/scope").c_str()});
      properties.push_back({"scope_voices", 4});
    }
    h.add<bl::Dial>(name.c_str(), properties);
  }
  auto& theme = h.view->getDrawingProperties().properties;
  theme[bl::Path("track")] = bl::Value({0.8f, 0.8f, 0.8f, 1.0f});
  theme[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 1.0f});
  theme[bl::Path("dial_text_color")] = bl::Value({0.1f, 0.1f, 0.1f, 1.0f});
  // The values and traces are set after the start and before the one frame that is drawn for the
  // picture.
  h.start();
  for (int i = 0; i < 12; ++i)
  {
    const std::string name = "d" + std::to_string(i);
    // Maps 0..10 onto the range -10..10: 6 becomes 2, which is 0.6 normalized.
    controltest::setFromProcessor(h, values[i % 6] * 2.0f - 10.0f, name.c_str());
    if (i < 6) continue;
    // 128 frames of 4 voices, each a band around a sine of its own.
    std::vector<float> block;
    for (int f = 0; f < 128; ++f)
      for (int v = 0; v < 4; ++v)
      {
        const float centre = 8.0f * std::sin(0.05f * static_cast<float>(f) + static_cast<float>(v + i));
        // Voice v is a band 1 + 2v high. For v = 3 it can reach 8 + 3.5 = 11.5, past the range's
        // end at 10, so the picture includes values outside the range.
        block.push_back(centre - 0.5f - static_cast<float>(v));
        block.push_back(centre + 0.5f + static_cast<float>(v));
      }
    h.view->getWidgets()
        .find(bl::runtimePath(name.c_str()))
        ->processPublishedSignal(bl::Value(block), bl::Symbol((name + "/scope").c_str()));
  }
  h.frame();
  EXPECT_TRUE(std::filesystem::exists(controltest::writePicture(h, "dials.png")));
  // The sector of the dial at 6 (centre (415, 125), radius 75) is painted:
  // orange just before twelve o'clock, 40 pixels out.
  const std::uint32_t pixel = h.host->getPixel(403, 87);
  EXPECT_GT((pixel >> 16) & 0xff, 150u) << std::hex << pixel;
}
}  // namespace

namespace
{
// One dial drawn, frame after frame, on two canvases alike: once putting
// back its kept fills and once drawing every layer. Each frame paints the
// background, then draws the dial in its scissor with a trace that moved.
struct KeptFaceRig
{
  static constexpr int kSize = 480;

  // What changes about the place and the way the dial is drawn, not about the dial itself. A step
  // alters single members, and Frame{} brings back the defaults.
  struct Frame
  {
    float grid{100.0f};
    bl::Vec2 at{40.0f, 60.0f};  // the dial's corner in pixels
    float clipInset{0.0f};      // the scissor inside the dial's pixels
    float alpha{1.0f};          // the global alpha the dial is drawn with
    NVGcolor background{nvgRGBAf(0.9f, 0.85f, 0.8f, 1.0f)};
  };

  KeptFaceRig() : dial(DialDrawing::properties({{"signal_name_2", "osc/pitch/scope"}, {"scope_voices", 1}}))
  {
    // Each canvas gets a font and resources of its own, because they are tied to its NanoVG
    // context. The dial and the theme are shared, so differing pixels can be put down to the
    // keeping of the fills.
    for (Side& side : sides) kttest::loadTestFont(side.canvas.vg(), side.resources);
    kttest::applyTestTheme(theme);
    theme.properties[bl::Path("track")] = bl::Value({0.5f, 0.5f, 0.55f, 1.0f});
    theme.properties[bl::Path("shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 0.8f});
    theme.properties[bl::Path("dial_text_color")] = bl::Value({0.1f, 0.1f, 0.1f, 1.0f});
    theme.properties[bl::Path("dial_text_size")] = bl::Value(0.6f);
    theme.properties[bl::Path("dial_shadow_thickness")] = bl::Value(0.08f);
    describeParam(dial.params);
    dial.setupParams();
    dial.setRealParamValue(paramPath(), bl::Value(6.0f));
  }

  // Voices' pairs for 32 frames, each voice a band that moves with the
  // frame number.
  void moveTrace()
  {
    // Asked from the dial, so that the block still consists of whole frames after a step has
    // changed the number of voices.
    const int voices = dial.scopeVoices;
    std::vector<float> block;
    for (int f = 0; f < 32; ++f)
      for (int v = 0; v < voices; ++v)
      {
        // Adding `tick` moves the wave on by one frame with each call, so the trace changes from
        // draw to draw while the fills beneath it stay as they were.
        const float centre = 5.0f + 4.0f * std::sin(0.3f * static_cast<float>(f + tick) + static_cast<float>(v));
        block.push_back(centre - 0.3f * static_cast<float>(v + 1));
        block.push_back(centre + 0.2f * static_cast<float>(v + 1));
      }
    ++tick;
    dial.processPublishedSignal(bl::Value(block), bl::Symbol("osc/pitch/scope"));
  }

  void drawOn(int side, const Frame& f)
  {
    NVGcontext* vg = sides[side].canvas.vg();
    nvgBeginFrame(vg, kSize, kSize, 1);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, kSize, kSize);
    nvgFillColor(vg, f.background);
    nvgFill(vg);
    // Stripes, so that the dial's translucent layers lie over pixels that
    // differ.
    for (int x = 0; x < kSize; x += 7)
    {
      nvgBeginPath(vg);
      nvgRect(vg, static_cast<float>(x), 0, 3, kSize);
      nvgFillColor(vg, nvgRGBAf(0.2f, 0.4f, 0.1f, 0.3f));
      nvgFill(vg);
    }
    bl::DrawContext dc{vg, &sides[side].resources, &theme, {}};
    dc.coords.gridSizeInPixels = f.grid;
    dc.coords.viewSizeInPixels = bl::Vec2(kSize, kSize);
    // The dial's bounds are one grid unit square; this is their side in whole pixels.
    const float side0 = std::ceil(f.grid);
    nvgSave(vg);
    nvgGlobalAlpha(vg, f.alpha);
    // Set before the translation, so the corner is given in canvas pixels. With an inset of 11 at
    // grid 100 a square of 78 pixels is left.
    nvgIntersectScissor(vg, f.at.x() + f.clipInset, f.at.y() + f.clipInset, side0 - 2 * f.clipInset,
                        side0 - 2 * f.clipInset);
    nvgTranslate(vg, f.at.x(), f.at.y());
    // Set anew for each draw, because the two sides share one dial: side 0 puts back kept fills,
    // side 1 draws every layer.
    dial.keepsFace = side == 0;
    // Comes before each draw, since a step may have changed the grid size.
    dial.resize(dc);
    dial.draw(dc);
    nvgRestore(vg);
    nvgEndFrame(vg);
  }

  // Draws the frame on both canvases; true when their pixels are the same.
  ::testing::AssertionResult drawBoth(const Frame& f)
  {
    // The side that draws in full goes first, so _drewKeptFace(), asked after this, speaks of the
    // draw that keeps fills. It also means that a full draw falls between any two keeping ones,
    // and the kept fills have to survive it.
    drawOn(1, f);
    drawOn(0, f);
    const NVGimageData kept = nvgScreenData(sides[0].canvas.vg()), plain = nvgScreenData(sides[1].canvas.vg());
    std::size_t differ = 0;
    // Rows are found through each image's own stride, and the four bytes of a pixel are compared
    // without tolerance, so a rounding difference of 1 in a channel counts too.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < 4 * kSize; ++x)
        differ += kept.pixels[y * kept.stride + x] != plain.pixels[y * plain.stride + x];
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " bytes differ";
  }

  struct Side
  {
    kttest::Canvas canvas{kSize, kSize, false};
    bl::DrawingResources resources;
  };
  Side sides[2];
  bl::DrawingProperties theme;
  bl::Dial dial;
  int tick{0};
};

TEST(DialKeptFace, EveryFrameEqualsTheDialDrawnInFull)
{
  using Frame = KeptFaceRig::Frame;
  KeptFaceRig rig;
  Frame frame;
  // Makes a step that writes the property directly, without a message or setupParams, so the dial
  // has to find out while drawing that its kept fills are out of date. The value is captured by
  // copy, because the step runs after this lambda has returned.
  auto prop = [&](const char* name, bl::Value v) {
    return [&rig, name, v] { rig.dial.properties[bl::Path(name)] = v; };
  };
  auto theme = [&](const char* name, bl::Value v) {
    return [&rig, name, v] { rig.theme.properties[bl::Path(name)] = v; };
  };
  struct Step
  {
    const char* what;
    std::function<void()> change;
  };
  // The steps add up, each starting from what the ones before left: the highlight set on the full
  // circle is still on when the arc comes back. Their order is therefore part of what is tested.
  const Step steps[] = {
      {"the first frames", [] {}},
      {"a new value", [&] { rig.dial.setRealParamValue(paramPath(), bl::Value(8.5f)); }},
      {"a value of no sector", [&] { rig.dial.setRealParamValue(paramPath(), bl::Value(0.0f)); }},
      {"bipolar below the middle", [&] {
         rig.dial.properties[bl::Path("bipolar")] = bl::Value(1);
         rig.dial.setRealParamValue(paramPath(), bl::Value(2.0f));
       }},
      {"bipolar above the middle", [&] { rig.dial.setRealParamValue(paramPath(), bl::Value(7.0f)); }},
      {"four voices", [&] {
         // The dial takes up its voice count and rings in setupParams, so writing the property is
         // not enough here: moveTrace would go on sending a single voice.
         rig.dial.properties[bl::Path("scope_voices")] = bl::Value(4);
         rig.dial.setupParams();
       }},
      {"another arc", prop("a1", bl::Value(5.5f))},
      {"another start", prop("a0", bl::Value(2.0f))},
      {"a full circle", [&] {
         rig.dial.properties[bl::Path("a0")] = bl::Value(0.0f);
         rig.dial.properties[bl::Path("a1")] = bl::Value(6.2831855f);
       }},
      {"highlighted", prop("hilight", bl::Value(1))},
      {"another highlight", prop("hilight_color", bl::Value({0.9f, 0.9f, 0.2f, 1.0f}))},
      {"highlighted within the dial", prop("size", bl::Value(0.6f))},
      {"an arc again", [&] {
         rig.dial.properties[bl::Path("a0")] = bl::Value(2.3561945f);
         rig.dial.properties[bl::Path("a1")] = bl::Value(6.2831855f);
       }},
      {"another track", theme("track", bl::Value({0.3f, 0.6f, 0.3f, 0.7f}))},
      {"an opaque track", prop("opaque_bg", bl::Value(1))},
      {"another opaque track", theme("opaque_dial_bg", bl::Value({0.2f, 0.2f, 0.4f, 1.0f}))},
      {"a colour", prop("color", bl::Value({0.9f, 0.4f, 0.1f, 1.0f}))},
      {"the view's fill opacity", theme("dial_fill_opacity", bl::Value(0.5f))},
      {"the dial's fill opacity", prop("fill_opacity", bl::Value(0.8f))},
      {"half opaque", prop("opacity", bl::Value(0.5f))},
      {"disabled", prop("enabled", bl::Value(0))},
      {"enabled", prop("enabled", bl::Value(1))},
      {"smaller", prop("size", bl::Value(0.8f))},
      {"a finer outline", prop("feature_scale", bl::Value(0.5f))},
      {"moved off centre", prop("center_adjust", bl::Value({0.05f, -0.03f}))},
      {"no outline, ticks or readout",
       [&] {
         rig.dial.properties[bl::Path("outline")] = bl::Value(0);
         rig.dial.properties[bl::Path("draw_number")] = bl::Value(0);
       }},
      {"ticks and detents", [&] {
         rig.dial.properties[bl::Path("outline")] = bl::Value(1);
         rig.dial.properties[bl::Path("draw_number")] = bl::Value(1);
         rig.dial.properties[bl::Path("ticks")] = bl::Value(7);
         rig.dial.properties[bl::Path("detents")] = bl::Value({0.0f, 5.0f, 10.0f});
       }},
      {"other pixels under the dial", [&] { frame.background = nvgRGBAf(0.7f, 0.8f, 0.9f, 1.0f); }},
      {"moved by whole pixels", [&] { frame.at = bl::Vec2(100.0f, 30.0f); }},
      {"moved by part of a pixel", [&] { frame.at = bl::Vec2(100.5f, 30.25f); }},
      {"a narrower scissor", [&] { frame.clipInset = 11.0f; }},
      {"a global alpha", [&] { frame.alpha = 0.6f; }},
      {"scale 2", [&] {
         // Puts back the position, scissor, alpha and background of the steps before, so that
         // scale 2 is tried without them. At (40, 60) a dial of 200 pixels still fits into the 480
         // of the canvas.
         frame = Frame{};
         frame.grid = 200.0f;
       }},
      {"a needle", theme("anim_signals", bl::Value(0))},
      {"a needle at a new value", [&] { rig.dial.setRealParamValue(paramPath(), bl::Value(3.0f)); }},
      {"the trace again", theme("anim_signals", bl::Value(1))},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.what);
    step.change();
    // The first frame after a change draws the fills, the second keeps
    // them, and from the third on they are put back.
    for (int i = 0; i < 4; ++i)
    {
      SCOPED_TRACE(i);
      // Moved before each draw, so fills that had been kept with an old trace in them would show
      // up as differing pixels.
      rig.moveTrace();
      ASSERT_TRUE(rig.dial.scope.buffersReady);
      // Stops at the first difference; the two traces name the step and the frame it happened in.
      ASSERT_TRUE(rig.drawBoth(frame));
      if (i >= 2)
      {
        // Equal pixels would also come from a dial that draws in full each time. This makes sure
        // that the third and fourth frames did put the fills back.
        EXPECT_TRUE(rig.dial._drewKeptFace());
      }
    }
  }
}
}  // namespace
