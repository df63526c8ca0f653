/*
 * Drives the number field of the parameter popup, from formatting a value to sending a typed one.
 * The first test calls a bare NumberField. The others open the popup through ParamBench, feed it
 * key words such as "7" or "enter", then read the field's text with shown() and the messages that
 * came back. The bench has to be opened on a target before keys count, and a new target or a value
 * change may only reach the field on a later frame. Table cases that type build a fresh bench per
 * row, so no typed text leaks between them.
 */
#include "BLPopupParamUtils.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParamPopupBench.h"
#include "TestEnvironment.h"

namespace
{
using bl::Path;
using bl::Value;
using popuptest::description;
using popuptest::ParamBench;
using popuptest::Strings;

TEST(PopupParamUtilsNumber, ValuesAsTheFieldShowsThem)
{
  // The decimals shrink as the magnitude grows: 8.9 gets three, 9.5 two, 99.99 one and 1000 none.
  // The switches lie a little under the powers of ten, which is why 99.99 comes out as "100.0" and
  // not "99.99".
  struct Case
  {
    float value;
    const char* shown;
  };
  bl::NumberField field;
  for (const Case& c : {Case{0.5f, "0.500"}, Case{8.9f, "8.900"}, Case{9.5f, "9.50"}, Case{99, "99.00"},
                        Case{99.99f, "100.0"}, Case{100, "100.0"}, Case{440, "440.0"}, Case{1000, "1000"},
                        Case{12000, "12000"}, Case{0, "0.000"}, Case{-0.5f, "-0.500"}, Case{-9.99f, "-9.99"}})
    EXPECT_EQ(bl::toStdString(field.formatValue(c.value)), c.shown) << c.value;
  field.integerValues = true;
  EXPECT_EQ(bl::toStdString(field.formatValue(5)), "5");
  EXPECT_EQ(bl::toStdString(field.formatValue(-5)), "-5");

  // Above the threshold of a parameter whose top means infinity: "+inf".
  // Without "infinity_above" the threshold lies just under the top.
  bl::NumberField release;
  bl::setParameterInfo(release.params, Path("*"),
                       description({{"range", Value({0.0f, 1.0f})}, {"maxinfinity", 1}, {"name", "r"}}));
  release.setupParams();
  // These two values bracket the threshold: 0.99999 is above it, while 0.9999 is below and merely
  // rounds to "1.000".
  EXPECT_EQ(bl::toStdString(release.formatValue(0.99999f)), "+inf");
  EXPECT_EQ(bl::toStdString(release.formatValue(0.9999f)), "1.000");
  EXPECT_FALSE(release.hasProperty(Path("enabled")));

  // A list is chosen, not typed: its field disables itself.
  bl::NumberField list;
  bl::setParameterInfo(list.params, Path("*"), description({{"units", "list"}, {"listitems", "a/b"}}));
  list.setupParams();
  EXPECT_EQ(list.getIntProperty(Path("enabled")), 0);
  // Shows that the 0 was really stored by setupParams() and is not a default read from a missing
  // property.
  EXPECT_TRUE(list.hasProperty(Path("enabled")));
}

// One row of the key table. The sent value is compared only when a message is expected, so rows
// without one leave it at 0.
struct KeyCase
{
  const char* what;
  float value;  // the target's value when the keys begin
  // The ends may be reversed, as in the {10, 0} row, and clamping must still work.
  bl::Interval range;
  bool integer;
  Strings keys;
  const char* shown;  // the field afterwards
  bool sends;         // whether the last key sent the value
  float sent;
};

TEST(PopupParamUtilsNumber, KeySequencesTheFieldAndWhatEnterSends)
{
  const bl::Interval unit{0, 10};
  // Typing itself ignores the range: "1234567891" and "-3" both stand in a field of 0 to 10.
  // Limits and rounding apply at enter, so 250 in 0 to 100 sends 100, and an empty entry counts as
  // 0 and is then clamped, giving 2 in a range of 2 to 10. The first key decides what happens to
  // the value shown: a digit replaces it, while backspace edits it, turning "440.0" into "440.".
  const KeyCase cases[] = {
      {"a digit replaces the value", 0.5f, unit, false, {"7"}, "7", false, 0},
      {"a decimal", 0.5f, unit, false, {"7", "point", "2", "5"}, "7.25", false, 0},
      {"enter sends and shows it", 0.5f, unit, false, {"7", "point", "2", "5", "enter"}, "7.250", true, 7.25f},
      {"point on nothing", 0.5f, unit, false, {"point"}, "0.", false, 0},
      {"one point only", 0.5f, unit, false, {"point", "point"}, "0.", false, 0},
      {"a leading zero goes", 0.5f, unit, false, {"0", "5"}, "5", false, 0},
      {"zeros stay one", 0.5f, unit, false, {"0", "0"}, "0", false, 0},
      {"ten characters at most",
       0.5f,
       unit,
       false,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "1", "2", "point"},
       "1234567891",
       false,
       0},
      {"backspace to nothing shows 0", 0.5f, unit, false, {"7", "backspace"}, "0", false, 0},
      {"backspace on the value edits it", 440, {0, 1000}, false, {"backspace"}, "440.", false, 0},
      {"clear", 0.5f, unit, false, {"7", "clear"}, "0", false, 0},
      {"minus after clear", 0.5f, unit, false, {"clear", "minus"}, "-0", false, 0},
      {"a negative number", 0.5f, unit, false, {"clear", "minus", "3"}, "-3", false, 0},
      {"sign turns it back", 0.5f, unit, false, {"clear", "minus", "3", "sign"}, "3", false, 0},
      {"plus makes it positive", 0.5f, unit, false, {"minus", "3", "plus"}, "3", false, 0},
      {"a sign on the value shown", 0.5f, unit, false, {"sign"}, "-0.500", false, 0},
      {"a digit after the sign keeps it", 0.5f, unit, false, {"sign", "7"}, "-7", false, 0},
      {"above the range: its top", 0.5f, {0, 100}, false, {"2", "5", "0", "enter"}, "100.0", true, 100},
      {"below the range: its bottom", 0.5f, {0, 100}, false, {"minus", "5", "enter"}, "0.000", true, 0},
      {"a reversed range holds too", 0.5f, {10, 0}, false, {"2", "0", "enter"}, "10.00", true, 10},
      {"enter on nothing sends 0", 0.5f, unit, false, {"clear", "enter"}, "0.000", true, 0},
      {"enter on nothing within the range", 5, {2, 10}, false, {"clear", "enter"}, "2.000", true, 2},
      {"enter on the value shown", 3.5f, unit, false, {"enter"}, "3.500", true, 3.5f},
      {"enter on a bare point", 0.5f, unit, false, {"point", "enter"}, "0.000", true, 0},
      {"halves round away from zero", 0, {-10, 10}, true, {"2", "point", "5", "enter"}, "3", true, 3},
      {"negative halves too", 0, {-10, 10}, true, {"minus", "2", "point", "5", "enter"}, "-3", true, -3},
      {"below a half rounds down", 0, {-10, 10}, true, {"2", "point", "4", "9", "enter"}, "2", true, 2},
      {"unknown words do nothing", 0.5f, unit, false, {"7", "x", "", "eight"}, "7", false, 0},
  };
  for (const KeyCase& c : cases)
  {
    ParamBench b;
    b.openOn("osc/pitch",
             description({{"range", Value({c.range.lo, c.range.hi})}, {"integer_values", c.integer ? 1 : 0}}), c.value);
    const bl::MessageList replies = b.keys(c.keys);
    EXPECT_EQ(b.shown(), c.shown) << c.what;
    // Has to be an ASSERT because replies[0] is read below. A failure ends the whole test, so
    // later rows are not run.
    ASSERT_EQ(replies.size(), c.sends ? 1u : 0u) << c.what;
    if (!c.sends) continue;
    EXPECT_EQ(replies[0].address, Path("set_param/osc/pitch")) << c.what;
    EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), c.sent) << c.what;
    // A dial drag sends flag 1 with its first message and 2 with its last. Here both are set,
    // since one message is the entire change.
    EXPECT_EQ(replies[0].flags, 3u) << c.what;
  }
}

TEST(PopupParamUtilsNumber, TheFieldFollowsTheValueUntilTyping)
{
  ParamBench b;
  b.openOn("osc/pitch", description({{"range", Value({0.0f, 10.0f})}}), 0.5f);
  EXPECT_EQ(b.shown(), "0.500");
  b.valueChanged(0.25f);
  EXPECT_EQ(b.shown(), "0.250");
  // A sign keeps following: the next value overwrites it.
  b.keys({"sign"});
  EXPECT_EQ(b.shown(), "-0.250");
  b.valueChanged(0.75f);
  EXPECT_EQ(b.shown(), "0.750");
  // Typed text stays while the value changes.
  b.keys({"7"});
  b.valueChanged(0.5f);
  EXPECT_EQ(b.shown(), "7");
  // After enter it follows again: the value that was sent, then later ones.
  bl::MessageList replies = b.keys({"enter"});
  EXPECT_EQ(b.shown(), "7.000");
  b.valueChanged(7.0f);
  b.valueChanged(2.0f);
  EXPECT_EQ(b.shown(), "2.000");

  // A new target shows its value on the next frame, even the same value;
  // so does leaving the number page with back.
  b.keys({"3"});
  // The typed 3 is dropped. No new value arrives with the new path, so the field returns to the
  // last one reported, 2.
  b.set("target", Value("osc/ratio"));
  b.step(16);
  EXPECT_EQ(b.shown(), "2.000");
  b.say("do/number");
  b.settle();
  b.keys({"4"});
  b.say("do/back");
  b.step(16);
  EXPECT_EQ(b.shown(), "2.000");
}

TEST(PopupParamUtilsNumber, TypedTextReadsTheSameInACommaLocale)
{
  // Declared before the bench so that formatting and parsing both run under it. Locale-dependent C
  // functions would write "7,250" here, and would stop at the point and read "7.25" as 7.
  const testsupport::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  ParamBench b;
  b.openOn("osc/pitch", description({{"range", Value({0.0f, 10.0f})}}), 0.5f);
  EXPECT_EQ(b.shown(), "0.500");
  const bl::MessageList replies = b.keys({"7", "point", "2", "5", "enter"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), 7.25f);
  EXPECT_EQ(b.shown(), "7.250");
}

TEST(PopupParamUtilsNumber, InfinityIsTheTopOfTheRange)
{
  ParamBench b;
  b.openOn("env1/release", description({{"range", Value({0.0f, 1.0f})}, {"maxinfinity", 1}}), 0.99999f);
  EXPECT_EQ(b.shown(), "+inf");
  const bl::MessageList replies = b.keys({"enter"});
  ASSERT_EQ(replies.size(), 1u);
  // The tolerance is a few float steps, far less than the 0.00001 between the starting value and
  // the top. Sending back the unchanged 0.99999 would fail.
  EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), 1.0f);
}

TEST(PopupParamUtilsNumber, EachKeyFlashesItsKeypadKey)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  // Lays out the keypad, so that the keys have bounds of their own for the flash panel to match.
  b.popup->resizeSubviews(ParamBench::kContent);
  struct Case
  {
    const char* key;
    const char* button;
  };
  // All three sign words share one key on the keypad.
  for (const Case& c : {Case{"plus", "key_sign"}, Case{"minus", "key_sign"}, Case{"sign", "key_sign"},
                        Case{"enter", "key_enter"}, Case{"3", "key_3"}, Case{"point", "key_point"}})
  {
    b.keys({c.key});
    const bl::Widget* panel = b.child("flash_panel");
    EXPECT_EQ(panel->getIntProperty(Path("enabled")), 1) << c.key;
    // The panel may still be lit from the key before, so its place, not its enabled flag, tells
    // which key flashed.
    EXPECT_EQ(panel->getBounds(), b.child(("menu/number/" + std::string(c.button)).c_str())->getBounds()) << c.key;
  }
  // The flash ends and the popup stays open.
  for (int i = 0; i < 17; ++i) b.step(16);
  // The loop above ran 17 × 16 = 272 ms without a key.
  EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsNumber, KeysWhileNotShownChangeNothing)
{
  ParamBench b;
  // Sets the target without opening the popup, which starts out closed. The loop then takes the
  // same bench through its states in turn.
  b.target("osc/pitch", description({}), 0.5f);
  for (const char* state : {"closed", "pre_open", "cancel"})
  {
    if (std::string(state) != "closed") b.state(state);
    EXPECT_TRUE(b.keys({"7", "enter"}).empty()) << state;
    // Still the starting text: neither the typed 7 nor the target's 0.5 has reached the field.
    EXPECT_EQ(b.shown(), "0") << state;
    EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0) << state;
  }
  // Open on no parameter: enter sends nothing to the empty path.
  ParamBench none;
  none.openOn("", description({}), 0.5f);
  EXPECT_TRUE(none.keys({"7", "enter"}).empty());
  EXPECT_EQ(none.shown(), "1.000");  // clamped to the field's range
}

// The editor closing under the popup enters what was typed and not yet
// entered, once; a value only shown, or a popup already closing, sends
// nothing.
TEST(PopupParamUtilsNumber, TypedTextIsEnteredWhenTheEditorCloses)
{
  struct Case
  {
    const char* what;
    Strings keys;
    const char* state;  // after the keys
    float entered;      // NaN: nothing is
  };
  // NaN cannot be mistaken for a typed number. It is unequal even to itself, so the check below
  // needs std::isnan().
  const float nothing = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"typed", {"7", "5"}, "open", 75.0f},
      {"typed and entered", {"7", "5", "enter"}, "open", nothing},
      {"only the value shown", {}, "open", nothing},
      {"a sign on the value shown", {"sign"}, "open", nothing},
      {"typed, the popup closing", {"7", "5"}, "closing", nothing},
  };
  for (const Case& c : cases)
  {
    ParamBench b;
    b.openOn("osc/pitch", description({{"range", Value({0.0f, 100.0f})}}), 0.5f);
    b.keys(c.keys);
    if (std::string(c.state) != "open") b.state(c.state);
    bl::MessageList replies;
    b.popup->enterTypedNumber(replies);
    ASSERT_EQ(replies.size(), std::isnan(c.entered) ? 0u : 1u) << c.what;
    if (replies.empty()) continue;
    EXPECT_EQ(replies[0].address, Path("set_param/osc/pitch")) << c.what;
    EXPECT_EQ(replies[0].value.getFloatValue(), c.entered) << c.what;
    EXPECT_EQ(replies[0].flags, 3u) << c.what;
    // Emptied so that the second call's messages are seen alone. The first call must have used up
    // the typed text, or 75 would be sent again.
    replies.clear();
    b.popup->enterTypedNumber(replies);
    EXPECT_TRUE(replies.empty()) << c.what << ": entered twice";
  }
}
}  // namespace
