// The toggle button: toggling by click, its popup trigger and lock badge, as
// tables of input scripts and the exact messages they send through the
// editor; and its drawing.

#include "BLToggleButton.h"

#include <gtest/gtest.h>

#include <functional>

#include "KTWidgetUtils.h"
#include "SimpleControlTestSupport.h"

namespace
{
using controltest::concat;
using controltest::popupRequest;
using simpletest::Lines;

constexpr std::uint32_t kControl = bl::kControlModifier;
constexpr std::uint32_t kCommand = bl::kCommandModifier;

// A toggle at grid (2, 2), one unit square (100 pixels), on "osc/pitch"
// (real 0 to 10), its value starting at 2 (normalized 0.2). Its lock badge
// sits at the top centre: (2.5, 2.25), radius 0.125.
struct ToggleRig : controltest::ControlRig<bl::ToggleButton>
{
  // The base class is built first, so its control already exists when toggle is set from it. With
  // no extra properties the toggle is plain: unlocked, enabled and without a popup trigger.
  explicit ToggleRig(const bl::WidgetProperties& extra = {})
      : ControlRig(bl::Rect(2.0f, 2.0f, 1.0f, 1.0f), extra, {}), toggle(control)
  {}
  // One frame of ms milliseconds, keeping what it sent.
  void wait(std::int64_t ms)
  {
    // What the frame sent is added to the end of sent, so messages that come from time passing
    // alone keep their place among those of the gestures and show up in the script's comparison.
    h.frame(ms);
    for (bl::Message& m : h.take()) sent.push_back(std::move(m));
  }
  // The control the base made, kept here so that scripts can check pressed and the dirty flag. The
  // rig doesn't delete it.
  bl::ToggleButton* toggle;
};

using Script = controltest::Script<ToggleRig>;

// Address, flags 3, then the real value: normalized 1 on a range of 0 to 10 is 10.
const std::string kToggledOn = "set_param/osc/pitch 3 10";
const Lines kCancel{"do/cancel_popup 0"};

Lines lockRequest()
{
  // The badge sends the same list as the immediate popup request except for its start page, the
  // eighth line. The index isn't checked, so this has to follow popupRequest if its lines are
  // added to or reordered.
  Lines r = popupRequest(1);
  r[7] = "do/set_popup_prop/start_page 0 locks";
  return r;
}

TEST(ToggleButton, ClicksToggle)
{
  controltest::expectScripts<ToggleRig>({
      Script{"a click: ack, then the real value of normalized 1, flagged 3",
             {},
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               r.up(2.5f, 2.5f);
             },
             {"ack 0", kToggledOn}},
      Script{"on (0.6) toggles off",
             {},
             [](ToggleRig& r) {
               // Real 6 of 10 is normalized 0.6, above the half, so the click sends the other end,
               // real 0.
               controltest::setFromProcessor(r.h, 6.0f);
               r.down(2.5f, 2.5f);
               r.up(2.5f, 2.5f);
             },
             {"ack 0", "set_param/osc/pitch 3 0"}},
      Script{"exactly 0.5 counts as off",
             {},
             [](ToggleRig& r) {
               // Real 5 is exactly 0.5. On means strictly above that, so this click switches on
               // rather than off.
               controltest::setFromProcessor(r.h, 5.0f);
               r.down(2.5f, 2.5f);
               r.up(2.5f, 2.5f);
             },
             {"ack 0", kToggledOn}},
      Script{"released outside: nothing",
             {},
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               r.drag(5.0f, 2.5f);
               r.up(5.0f, 2.5f);
             },
             {"ack 0"}},
      Script{"dragged off and back on",
             {},
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               r.drag(5.0f, 2.5f);
               // (2.9, 2.9) is still within the square from 2 to 3, so the toggle is pressed again
               // and the release counts.
               r.drag(2.9f, 2.9f);
               r.up(2.9f, 2.9f);
             },
             {"ack 0", kToggledOn}},
      Script{"disabled: an ack for every event, no toggle",
             {{"enabled", 0}},
             [](ToggleRig& r) {
               // All three points are inside the square, so on an enabled toggle this would be a
               // full click.
               r.down(2.5f, 2.5f);
               r.drag(2.6f, 2.5f);
               r.up(2.6f, 2.5f);
             },
             {"ack 0", "ack 0", "ack 0"}},
      Script{"disabled by 0.5",
             {{"enabled", 0.5f}},
             [](ToggleRig& r) {
               // Read as a whole number, 0.5 becomes 0 and disables the toggle, though as a
               // fraction it isn't zero.
               r.down(2.5f, 2.5f);
               r.up(2.5f, 2.5f);
             },
             {"ack 0", "ack 0"}},
  });
}

TEST(ToggleButton, ThePopupTrigger)
{
  const bl::WidgetProperties trigger{{"trigger_popup", 1}};
  // The press answers with its ack first and the request after it. popupRequest(0) is the delayed
  // form, popupRequest(1) the immediate one.
  const Lines delayed = concat({"ack 0"}, popupRequest(0));
  controltest::expectScripts<ToggleRig>({
      Script{"a plain click: the delayed request, cancelled on release, and the toggle", trigger,
             [](ToggleRig& r) {
               // On release the cancel goes out before the new value, so the pending popup is
               // called off first.
               r.down(2.5f, 2.5f);
               r.up(2.5f, 2.5f);
             },
             concat(delayed, concat(kCancel, {kToggledOn}))},
      Script{"moving more than 3 pixels cancels once; the release cancels again and toggles", trigger,
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               r.drag(2.53f, 2.5f);  // 3 pixels: not yet
               // At 100 pixels a unit this is 5 pixels from the press and sends the cancel. The
               // next drag, at 10 pixels, must not send a second one; the second in the list comes
               // from the release.
               r.drag(2.55f, 2.5f);
               r.drag(2.6f, 2.5f);
               r.up(2.6f, 2.5f);
             },
             concat(delayed, concat(kCancel, concat(kCancel, {kToggledOn})))},
      Script{"held 1999 ms: still a click", trigger,
             [](ToggleRig& r) {
               // The press frame's 16 ms and the 1983 below make 1999, one short of the limit.
               r.down(2.5f, 2.5f);  // its frame counts 16 ms
               r.wait(1983);
               r.up(2.5f, 2.5f);
             },
             concat(delayed, concat(kCancel, {kToggledOn}))},
      Script{"held 2000 ms: the popup's, no toggle", trigger,
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               // 16 + 1984 = 2000, and the limit itself already counts as held. The release still
               // sends the cancel, but the value stays as it was.
               r.wait(1984);
               r.up(2.5f, 2.5f);
             },
             concat(delayed, kCancel)},
      Script{"held 2000 ms after moving away: a click again", trigger,
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f);
               // 10 pixels away from the press, past the 3 allowed, so the popup is called off
               // before the long wait. The 3000 ms then no longer take the click away.
               r.drag(2.6f, 2.5f);
               r.wait(3000);
               r.up(2.6f, 2.5f);
             },
             concat(delayed, concat(kCancel, concat(kCancel, {kToggledOn})))},
      Script{"control-click released inside: the immediate request, no toggle", trigger,
             [](ToggleRig& r) {
               // The request goes out at once and the release inside leaves it alone: no cancel
               // and no new value.
               r.down(2.5f, 2.5f, kControl);
               r.up(2.5f, 2.5f, kControl);
             },
             concat({"ack 0"}, popupRequest(1))},
      Script{"the popup bit works like control", trigger,
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f, bl::kPopupModifierBit);
               r.up(2.5f, 2.5f, bl::kPopupModifierBit);
             },
             concat({"ack 0"}, popupRequest(1))},
      Script{"control-click released outside: cancelled, no toggle",
             trigger,
             [](ToggleRig& r) {
               r.down(2.5f, 2.5f, kControl);
               // 1.5 units is 150 pixels and off the toggle. The drag sends the first cancel and
               // the release the second.
               r.drag(4.0f, 2.5f, kControl);
               r.up(4.0f, 2.5f, kControl);
             },
             {"ack 0", "do/cancel_popup 0", "do/cancel_popup 0"}},
      Script{"command-click: no request, cancelled, toggled",
             trigger,
             [](ToggleRig& r) {
               // The command key holds back the request, yet the release sends its cancel all the
               // same, with nothing pending.
               r.down(2.5f, 2.5f, kCommand);
               r.up(2.5f, 2.5f, kCommand);
             },
             {"ack 0", "do/cancel_popup 0", kToggledOn}},
      Script{"control-click without the trigger is a plain click",
             {},
             [](ToggleRig& r) {
               // Without "trigger_popup" the control key has no effect, and no cancel is sent
               // either.
               r.down(2.5f, 2.5f, kControl);
               r.up(2.5f, 2.5f, kControl);
             },
             {"ack 0", kToggledOn}},
  });
}

TEST(ToggleButton, TheLockBadge)
{
  // The trigger is on as well, to show that a press on the badge comes before it: no delayed
  // request follows the ack.
  const bl::WidgetProperties locked{{"locked", 1}, {"trigger_popup", 1}};
  controltest::expectScripts<ToggleRig>({
      Script{"a click on the badge asks for the locks page, nothing else", locked,
             [](ToggleRig& r) {
               // The centre of the badge. The press brings only the ack; the locks request waits
               // for the release, as the next script shows by letting go elsewhere.
               r.down(2.5f, 2.25f);
               EXPECT_FALSE(r.toggle->pressed);
               r.up(2.5f, 2.25f);
             },
             concat({"ack 0"}, lockRequest())},
      Script{"dragged off the badge: nothing",
             locked,
             [](ToggleRig& r) {
               r.down(2.5f, 2.25f);
               // Off the badge but still within the square, where a normal gesture would toggle on
               // release.
               r.drag(2.5f, 2.8f);
               EXPECT_FALSE(r.toggle->pressed) << "the badge keeps the gesture";
               r.up(2.5f, 2.8f);
             },
             {"ack 0"}},
      Script{"elsewhere on a locked toggle: as unlocked", locked,
             [](ToggleRig& r) {
               // 0.35 below the badge's centre, outside its radius of 0.125, so the toggle handles
               // the press itself.
               r.down(2.5f, 2.6f);
               r.up(2.5f, 2.6f);
             },
             concat({"ack 0"}, concat(popupRequest(0), concat(kCancel, {kToggledOn})))},
      Script{"the badge only while locked",
             {{"trigger_popup", 1}},
             [](ToggleRig& r) {
               // The same point as the badge's centre, but without "locked" it is just part of the
               // toggle.
               r.down(2.5f, 2.25f);
               r.up(2.5f, 2.25f);
             },
             concat({"ack 0"}, concat(popupRequest(0), concat(kCancel, {kToggledOn})))},
  });

  // The badge's press marks the toggle dirty without pressing it.
  ToggleRig r(locked);
  // Cleared first, so the dirty flag checked below can only come from the badge's press.
  r.toggle->setDirty(false);
  EXPECT_EQ(r.send(simpletest::at(bl::kDownEventType, 2.5f, 2.25f)), Lines{"ack 0"});
  EXPECT_TRUE(r.toggle->isDirty());
  EXPECT_FALSE(r.toggle->pressed);
}

// Handed straight to the toggle: a press outside presses it without an ack
// (the trigger still asks), a release outside does not toggle; without
// "param" there is nothing to toggle and nothing is sent.
TEST(ToggleButton, EventsOutsideAndWithoutAParameter)
{
  ToggleRig r({{"trigger_popup", 1}});
  EXPECT_EQ(r.send(simpletest::at(bl::kDownEventType, 0.5f, 0.5f)), popupRequest(0));
  EXPECT_TRUE(r.toggle->pressed);
  // The cancel doesn't depend on where the release lands; only the toggling does.
  EXPECT_EQ(r.send(simpletest::at(bl::kUpEventType, 0.5f, 0.5f)), kCancel);
  EXPECT_FALSE(r.toggle->pressed);
  // Still the starting value, real 2 of 10.
  EXPECT_FLOAT_EQ(r.normalized(), 0.2f);

  // Stands alone, with no editor and no parameter. It still acknowledges a press over it.
  bl::ToggleButton loose({{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}});
  EXPECT_EQ(simpletest::answer(loose, simpletest::at(bl::kDownEventType, 0.5f, 0.5f)), Lines{"ack 0"});
  EXPECT_TRUE(simpletest::answer(loose, simpletest::at(bl::kUpEventType, 0.5f, 0.5f)).empty());
}

// The toggled value goes through the parameter's projection: a list of
// three items toggles between its first and its last.
TEST(ToggleButton, SendsTheRealValueOfTheToggledNormalizedValue)
{
  kttest::WidgetHarness h;
  bl::PropertyTree description;
  description.properties[bl::Path("name")] = bl::Value("env1/repeat");
  description.properties[bl::Path("range")] = bl::Value({-1.0f, 1.0f});
  // Stored before the toggle is added and the harness started, so the range of -1 to 1 is known
  // when the click turns a normalized value into a real one.
  bl::setParameterInfo(h.store, bl::Path("env1/repeat"), description);
  h.add<bl::ToggleButton>("t", {{"param", "env1/repeat"}, {"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}});
  h.start();
  h.click(0.5f, 0.5f);
  h.frame(600);
  h.click(0.5f, 0.5f);
  // Normalized 1 and 0 become 1 and -1. The second click can send -1 only because the first left
  // the toggle on.
  EXPECT_EQ(controltest::summaries(h.take()),
            (Lines{"ack 0", "set_param/env1/repeat 3 1", "ack 0", "set_param/env1/repeat 3 -1"}));
}

// At 80 pixels a unit, "size" 0.1 is an 8-pixel square centred in 80 × 80:
// (36, 36, 8, 8); outline 80 / 64 = 1.25; inset shadow on the square shrunk
// by 80 / 128 = 0.625, one stroke (−0.15 × 8 = −1.2 truncates to −1).
struct DrawCase
{
  const char* what;
  bl::WidgetProperties extra;
  float value;  // normalized
  bool pressed;
  bool gradient;
  // Four numbers without a gradient, eight with one.
  std::vector<double> fill;  // the plain fill (the track), or the gradient's top then bottom
  std::vector<double> mark;
  // 0.375 times the alpha of "inset_shadow", which is 0.5 here, times the opacity, and a quarter
  // of that when disabled: 0.1875 for the plain rows, 0.046875 for the disabled one.
  double shadowAlpha;
  // A veil is one more filled rectangle, so these rows have four rectangles instead of three.
  bool veil;
};

TEST(ToggleButton, DrawsItsSquare)
{
  const std::vector<double> track{0.3f, 0.3f, 0.3f, 0.9f};
  const double markA = 1.0;
  const DrawCase cases[] = {
      {"off", {}, 0.5f, false, false, track, {0.15f, 0.15f, 0.2f, markA}, 0.375 * 0.5, false},
      // color (1, 0, 0) at 0.75; indicator (0, 0, 1); color2 75 % of the
      // way: (0.25, 0, 0.75, 0.9375).
      {"on",
       {},
       0.6f,
       false,
       true,
       {0.25, 0, 0.75, 0.9375, 1, 0, 0, 0.75},
       {0.15f, 0.15f, 0.2f, 1},
       0.375 * 0.5,
       false},
      // Half opacity: color 0.375, indicator 0.5, color2 from those (0.46875)
      // and halved again.
      {"on at half opacity",
       {{"opacity", 0.5f}},
       0.6f,
       false,
       true,
       {0.25, 0, 0.75, 0.234375, 1, 0, 0, 0.375},
       {0.15f, 0.15f, 0.2f, 0.5},
       0.375 * 0.25,
       false},
      {"given color2",
       {{"color2", "ink"}},
       0.6f,
       false,
       true,
       {0.1f, 0.1f, 0.1f, 1, 1, 0, 0, 0.75},
       {0.15f, 0.15f, 0.2f, 1},
       0.375 * 0.5,
       false},
      {"pressed", {}, 0.2f, true, false, track, {0.15f, 0.15f, 0.2f, 1}, 0.375 * 0.5, true},
      {"disabled and on: the track as stored, a quarter of the mark, no veil",
       {{"enabled", 0}},
       0.9f,
       true,
       false,
       track,
       {0.15f, 0.15f, 0.2f, 0.25},
       0.375 * 0.5 * 0.25,
       false},
  };
  for (const DrawCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    simpletest::Bench bench(80.0f);
    bench.theme.properties[bl::Path("track")] = bl::Value({0.3f, 0.3f, 0.3f, 0.9f});
    bench.theme.properties[bl::Path("inset_shadow")] = bl::Value({0.0f, 0.0f, 0.0f, 0.5f});
    bl::WidgetProperties p{{"param", "input/unison"},
                           {"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})},
                           {"color", bl::Value({1.0f, 0.0f, 0.0f, 1.0f})},
                           {"indicator", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}};
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    bl::ToggleButton toggle(p);
    // Sets the value directly, with no editor or store. The path has to match "param" above.
    toggle.setNormalizedParamValue(bl::Path("input/unison"), bl::Value(c.value));
    toggle.pressed = c.pressed;
    bench.draw(toggle);

    const auto rects = bench.argsOf("nvgRect");
    ASSERT_GE(rects.size(), 3u);
    EXPECT_EQ(rects[0], (std::vector<double>{36, 36, 8, 8}));
    // 36 + 0.625 and 8 - 2 × 0.625. It is the last rectangle even when there is a veil, so the
    // shadow is drawn over the veil.
    EXPECT_EQ(rects.back(), (std::vector<double>{36.625, 36.625, 6.75, 6.75})) << "the one shadow stroke";
    EXPECT_EQ(rects.size(), c.veil ? 4u : 3u);

    const auto paints = bench.argsOf("nvgFillPaint");
    if (c.gradient)
    {
      ASSERT_EQ(paints.size(), 1u);
      EXPECT_EQ(bench.canvas.lastCall("nvgFillPaint").text, "linear");
      const std::vector<double>& g = paints[0];
      // From the square's top edge to its bottom edge.
      EXPECT_EQ(std::vector<double>(g.begin(), g.begin() + 4), (std::vector<double>{0, 36, 0, 44}));
      // The colours follow the four coordinates: color2 at the top in g[4] to g[7], color at the
      // bottom in g[8] to g[11].
      for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(g[4 + k], c.fill[k], 1e-6) << k;
    }
    else
    {
      EXPECT_TRUE(paints.empty());
      // The first fill colour is the track. A pressed toggle sets another one later for its veil,
      // which is why the veil check below reads the last.
      const auto fill = bench.argsOf("nvgFillColor").front();
      for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(fill[k], c.fill[k], 1e-6) << k;
    }
    if (c.veil)
    {
      const auto veil = bench.argsOf("nvgFillColor").back();
      EXPECT_NEAR(veil[3], 0.2, 1e-6);
    }

    const auto strokes = bench.argsOf("nvgStrokeColor");
    // The outline's colour comes first, then the single shadow stroke's. A larger square would
    // have more.
    ASSERT_EQ(strokes.size(), 2u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(strokes[0][k], c.mark[k], 1e-6) << k;
    EXPECT_NEAR(strokes[1][3], c.shadowAlpha, 1e-6);
    EXPECT_EQ(bench.argsOf("nvgStrokeWidth"), (std::vector<std::vector<double>>{{1.25}, {1}}));
    EXPECT_EQ(bench.count("nvgCircle"), 0u) << "no lock badge";
  }
}

// Without "inset_shadow" the shadow takes "mark"; a larger face has more
// shadow strokes; a locked toggle draws the badge on top, pressed while the
// badge's press is over it.
TEST(ToggleButton, ShadowColourSizeAndBadge)
{
  simpletest::Bench bench(80.0f);
  bl::ToggleButton big({{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}, {"size", 0.5f}});
  bench.draw(big);
  // 40 pixels: −6 strokes inward, the first on the square shrunk by 0.625.
  const auto rects = bench.argsOf("nvgRect");
  // The fill and the outline, then six shadow strokes, since -0.15 × 40 = -6. The square itself
  // starts at 20 and is 40 wide.
  ASSERT_EQ(rects.size(), 2u + 6u);
  EXPECT_EQ(rects[2], (std::vector<double>{20.625, 20.625, 38.75, 38.75}));
  // Each stroke lies one pixel further in than the one before. After five steps the corner is at
  // 20.625 + 5 and the side is 38.75 - 10.
  EXPECT_EQ(rects[7], (std::vector<double>{25.625, 25.625, 28.75, 28.75}));
  EXPECT_EQ(bench.argsOf("nvgStrokeColor")[1], (std::vector<double>{0.15f, 0.15f, 0.2f, 0.375}));

  for (const bool pressedOnBadge : {false, true})
  {
    simpletest::Bench locked(80.0f);
    bl::ToggleButton toggle({{"bounds", bl::Value({0.0f, 0.0f, 1.0f, 1.0f})}, {"locked", 1}});
    // Set in both passes, so only over decides whether the badge is drawn pressed.
    toggle.lockBadgeTrigger.pressed = true;
    toggle.lockBadgeTrigger.over = pressedOnBadge;
    locked.draw(toggle);
    std::vector<std::string> calls = locked.calls();

    simpletest::Bench badge(80.0f);
    // The reference: the badge drawn alone over the toggle's whole 80 × 80 pixel box.
    bl::drawLockBadge(badge.dc(), bl::Rect(0, 0, 80, 80), pressedOnBadge);
    const std::vector<std::string> want = badge.calls();
    // Without this, stepping back from the end below could pass the start of the list.
    ASSERT_GE(calls.size(), want.size());
    // Compares only the tail of the calls, which also shows that nothing is drawn after the badge.
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(want.size()), calls.end()), want);
  }
}
}  // namespace
