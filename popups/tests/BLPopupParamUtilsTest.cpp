#include "BLPopupParamUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLDial.h"
#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "KTItemChooser.h"
#include "KTKeyBindings.h"
#include "KTMotionUtils.h"
#include "KTPanel.h"
#include "PopupBench.h"
#include "PopupSynthRig.h"
#include "TestEnvironment.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Symbol;
using bl::Value;
using bl::Vec2;
using popuptest::addresses;
using Strings = std::vector<std::string>;

constexpr float kTol = 1e-5f;

void expectRect(const Rect& r, const Rect& e, const std::string& what, float tol = kTol)
{
  EXPECT_NEAR(r.x(), e.x(), tol) << what;
  EXPECT_NEAR(r.y(), e.y(), tol) << what;
  EXPECT_NEAR(r.width(), e.width(), tol) << what;
  EXPECT_NEAR(r.height(), e.height(), tol) << what;
}

std::string textOf(const bl::Widget* w, const char* property = "text")
{
  return bl::toStdString(w->getTextProperty(Path(property)));
}

bl::PropertyTree description(std::initializer_list<bl::NamedValue> properties)
{
  bl::PropertyTree d;
  for (const bl::NamedValue& p : properties) d.properties[p.name] = p.value;
  return d;
}

// The parameter popup alone, opened on a target centred on (2, 3) with its
// content at (4, 1), its number field given the target's description and
// value as the popup layer gives them.
struct ParamBench : popuptest::PopupBench<bl::PopupParamUtils>
{
  static constexpr Rect kTarget{1.5f, 2.5f, 1, 1};
  static constexpr Rect kContent{4, 1, 2.25f, 2.25f};

  void target(const char* path, const bl::PropertyTree& d, float value)
  {
    set("target", Value(path));
    bl::NumberField* f = field();
    bl::setParameterInfo(f->params, Path("*"), d);
    f->handleMessage(Message(Path("set_param/*"), Value(value)), nullptr);
    f->setupParams();
  }
  void openOn(const char* path, const bl::PropertyTree& d, float value)
  {
    target(path, d, value);
    open(kTarget, kContent);
  }
  // The field follows the target's new value, as the editor hands it on.
  void valueChanged(float value)
  {
    field()->handleMessage(Message(Path("set_param/*"), Value(value)), nullptr);
    step(16);
  }
  bl::MessageList keys(const Strings& words)
  {
    bl::MessageList replies;
    for (const std::string& k : words)
      popup->handleMessage(Message(bl::runtimePath(("do/key/" + k).c_str())), &replies);
    return replies;
  }
  bl::NumberField* field() const { return dynamic_cast<bl::NumberField*>(child("menu/number/field")); }
  std::string shown() const { return textOf(field()); }
  // Steps until no page change runs.
  void settle()
  {
    for (int i = 0; i < 40 && popup->pageChangeRunning(); ++i) step(16);
  }
};

// --------------------------------------------------------------- made

TEST(PopupParamUtilsMade, ChildrenAndTheirStartingProperties)
{
  ParamBench b;
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Rect(0, 0, 2.25f, 2.25f).toValue());
  EXPECT_EQ(b.current(), "closed");

  struct Child
  {
    const char* path;
    const char* property;  // "action" of buttons, "param" of what edits the target
    const char* value;
  };
  const Child children[] = {
      {"title/back", "action", "back"},
      {"title/close", "action", "close"},
      {"title/move_prev", "action", "move_popup_previous"},
      {"title/move_next", "action", "move_popup_next"},
      {"menu/home/lfo_button", "action", "lfo"},
      {"menu/home/learn_button", "action", "learn"},
      {"menu/home/locks_button", "action", "locks"},
      {"menu/home/number_button", "action", "number"},
      {"menu/lfo/shape", "param", "*/lfo/shape"},
      {"menu/lfo/sync", "param", "*/lfo/sync"},
      {"menu/lfo/rate", "param", "*/lfo/rate"},
      {"menu/lfo/ratio", "param", "*/lfo/ratio"},
      {"menu/lfo/amount", "param", "*/lfo/amount"},
      {"menu/learn/source", "param", "*/learn/source"},
      {"menu/learn/amount", "param", "*/learn/amount"},
      {"menu/locks/lock", "param", "*/lock"},
      {"menu/locks/clear_locks", "action", "clear_locks"},
      {"menu/number/key_0", "action", "key/0"},
      {"menu/number/key_9", "action", "key/9"},
      {"menu/number/key_point", "action", "key/point"},
      {"menu/number/key_sign", "action", "key/sign"},
      {"menu/number/key_clear", "action", "key/clear"},
      {"menu/number/key_backspace", "action", "key/backspace"},
      {"menu/number/key_enter", "action", "key/enter"},
      {"menu/number/field", "param", "*"},
  };
  for (const Child& c : children)
  {
    const bl::Widget* w = b.child(c.path);
    ASSERT_NE(w, nullptr) << c.path;
    EXPECT_EQ(textOf(w, c.property), c.value) << c.path;
  }
  // The kinds the popup layer and the page machinery rely on.
  EXPECT_NE(dynamic_cast<bl::Dial*>(b.child("menu/lfo/ratio")), nullptr);
  EXPECT_NE(dynamic_cast<bl::ItemChooser*>(b.child("menu/learn/source")), nullptr);
  EXPECT_NE(dynamic_cast<bl::SVGButton*>(b.child("title/move_next")), nullptr);
  EXPECT_NE(dynamic_cast<bl::TextButton*>(b.child("menu/number/key_enter")), nullptr);
  EXPECT_NE(dynamic_cast<bl::GridSeparator*>(b.child("menu/number/separator")), nullptr);
  EXPECT_NE(dynamic_cast<bl::Panel*>(b.child("flash_panel")), nullptr);
  EXPECT_EQ(textOf(b.child("menu/number/key_sign")), "+/-");
  EXPECT_EQ(textOf(b.child("menu/number/key_backspace")), "del");
  EXPECT_EQ(textOf(b.child("menu/learn"), "move_category"), "learnable");

  // Before any layout: labels about (0, 0), the field at "0", no move
  // buttons, no flash.
  for (const char* label : {"menu/lfo/rate_label", "menu/learn/source_label", "menu/locks/lock_label"})
    EXPECT_EQ(b.child(label)->getBounds(), Rect(-0.25f, -0.115f, 0.5f, 0.25f)) << label;
  EXPECT_EQ(b.shown(), "0");
  EXPECT_EQ(b.child("title/move_prev")->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(b.child("title/move_next")->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);

  // Only the ratio snaps, and the learn amount alone has no precision.
  const std::vector<float> detents = b.child("menu/lfo/ratio")->getFloatVectorProperty(Path("detents"));
  EXPECT_EQ(detents, (std::vector<float>{0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(b.child("menu/lfo/rate")->hasProperty(Path("detents")));
  for (const char* dial : {"menu/lfo/rate", "menu/lfo/ratio", "menu/lfo/amount"})
    EXPECT_EQ(b.child(dial)->getIntProperty(Path("precision")), 3) << dial;
  EXPECT_FALSE(b.child("menu/learn/amount")->hasProperty(Path("precision")));
}

// ------------------------------------------------------------------ layout

struct Placed
{
  const char* path;
  Rect bounds;
};

// Every rectangle of the layout and the keypad's separator lines for a
// content size, in content units.
void expectLayout(const Rect& content, const std::vector<Placed>& table,
                  const std::vector<bl::GridSeparator::Line>& lines)
{
  ParamBench b;
  b.popup->resizeSubviews(content);
  b.popup->resizeSubviews(content);  // laid out twice: the same, not twice the lines
  for (const Placed& p : table)
  {
    ASSERT_NE(b.child(p.path), nullptr) << p.path;
    expectRect(b.child(p.path)->getBounds(), p.bounds, p.path);
  }
  const auto* separator = dynamic_cast<bl::GridSeparator*>(b.child("menu/number/separator"));
  ASSERT_EQ(separator->getLines().size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    const bl::GridSeparator::Line& l = separator->getLines()[i];
    EXPECT_NEAR(l.start.x(), lines[i].start.x(), kTol) << i;
    EXPECT_NEAR(l.start.y(), lines[i].start.y(), kTol) << i;
    EXPECT_NEAR(l.end.x(), lines[i].end.x(), kTol) << i;
    EXPECT_NEAR(l.end.y(), lines[i].end.y(), kTol) << i;
  }
  EXPECT_TRUE(b.popup->childResizePending);
}

TEST(PopupParamUtilsLayout, TheContentSizeOfThePopup)
{
  // Items in (0.125, 0.25, 2, 1.75); keys in (0.125, 0.375, 2, 1.5), cells
  // of 0.5 × 0.3. The position of the content does not count.
  expectLayout(Rect(5, 7, 2.25f, 2.25f),
               {{"menu", {0, 0, 2.25f, 2.25f}},
                {"menu/home", {0, 0, 2.25f, 2.25f}},
                {"menu/home/lfo_button", {0.125f, 0.25f, 1, 0.875f}},
                {"menu/home/learn_button", {1.125f, 0.25f, 1, 0.875f}},
                {"menu/home/locks_button", {0.125f, 1.125f, 1, 0.875f}},
                {"menu/home/number_button", {1.125f, 1.125f, 1, 0.875f}},
                {"menu/home/separator", {0.125f, 0.25f, 2, 1.75f}},
                {"menu/lfo/shape", {0.125f, 0.25f, 1, 0.875f}},
                {"menu/lfo/sync", {1.125f, 0.25f, 1, 0.875f}},
                {"menu/lfo/rate", {0.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/ratio", {0.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/amount", {1.125f, 1.1875f, 1, 0.875f}},
                {"menu/lfo/rate_label", {0.125f, 1.8125f, 1, 0.25f}},
                {"menu/lfo/ratio_label", {0.125f, 1.8125f, 1, 0.25f}},
                {"menu/lfo/amount_label", {1.125f, 1.8125f, 1, 0.25f}},
                {"menu/learn/source", {0.125f, 0.25f, 1, 1.75f}},
                {"menu/learn/amount", {1.125f, 0.25f, 1, 1.75f}},
                {"menu/learn/source_label", {0.125f, 1.75f, 1, 0.25f}},
                {"menu/learn/amount_label", {1.125f, 1.75f, 1, 0.25f}},
                {"menu/locks/lock", {0.125f, 0.25f, 2, 0.875f}},
                {"menu/locks/lock_label", {0.625f, 0.875f, 1, 0.25f}},
                {"menu/locks/clear_locks", {0.1875f, 1.1875f, 1.875f, 0.75f}},
                {"menu/number/key_7", {0.125f, 0.375f, 0.5f, 0.3f}},
                {"menu/number/key_sign", {1.625f, 0.375f, 0.5f, 0.3f}},
                {"menu/number/key_backspace", {1.625f, 0.975f, 0.5f, 0.3f}},
                {"menu/number/key_0", {0.125f, 1.275f, 0.5f, 0.3f}},
                {"menu/number/key_enter", {1.125f, 1.275f, 1, 0.3f}},
                {"menu/number/field", {0.125f, 1.575f, 2, 0.3f}},
                {"menu/number/separator", {0.125f, 0.375f, 2, 1.2f}},
                {"title/back", {0, 0, 0.375f, 0.375f}},
                {"title/close", {1.875f, 0, 0.375f, 0.375f}},
                {"title/move_prev", {0, 1.875f, 0.375f, 0.375f}},
                {"title/move_next", {1.875f, 1.875f, 0.375f, 0.375f}}},
               {{{0, 0.3f}, {2, 0.3f}},
                {{0, 0.6f}, {2, 0.6f}},
                {{0, 0.9f}, {2, 0.9f}},
                {{0.5f, 0}, {0.5f, 1.2f}},
                {{1, 0}, {1, 1.2f}},
                {{1.5f, 0}, {1.5f, 0.9f}}});
}

TEST(PopupParamUtilsLayout, ALargerContent)
{
  // 3 × 3.5: items (0.125, 0.25, 2.75, 3), keys (0.125, 0.375, 2.75, 2.75),
  // cells of 0.6875 × 0.55.
  expectLayout(Rect(0, 0, 3, 3.5f),
               {{"menu/home/lfo_button", {0.125f, 0.25f, 1.375f, 1.5f}},
                {"menu/home/number_button", {1.5f, 1.75f, 1.375f, 1.5f}},
                {"menu/lfo/rate", {0.125f, 1.8125f, 1.375f, 1.5f}},
                {"menu/lfo/rate_label", {0.3125f, 3.0625f, 1, 0.25f}},
                {"menu/lfo/amount_label", {1.6875f, 3.0625f, 1, 0.25f}},
                {"menu/learn/source", {0.125f, 0.25f, 1.375f, 3}},
                {"menu/learn/source_label", {0.3125f, 3, 1, 0.25f}},
                {"menu/locks/lock", {0.125f, 0.25f, 2.75f, 1.5f}},
                {"menu/locks/lock_label", {1, 1.5f, 1, 0.25f}},
                {"menu/locks/clear_locks", {0.1875f, 1.8125f, 2.625f, 1.375f}},
                {"menu/number/key_7", {0.125f, 0.375f, 0.6875f, 0.55f}},
                {"menu/number/key_enter", {1.5f, 2.025f, 1.375f, 0.55f}},
                {"menu/number/field", {0.125f, 2.575f, 2.75f, 0.55f}},
                {"menu/number/separator", {0.125f, 0.375f, 2.75f, 2.2f}},
                {"title/close", {2.625f, 0, 0.375f, 0.375f}},
                {"title/move_next", {2.625f, 3.125f, 0.375f, 0.375f}}},
               {{{0, 0.55f}, {2.75f, 0.55f}},
                {{0, 1.1f}, {2.75f, 1.1f}},
                {{0, 1.65f}, {2.75f, 1.65f}},
                {{0.6875f, 0}, {0.6875f, 2.2f}},
                {{1.375f, 0}, {1.375f, 2.2f}},
                {{2.0625f, 0}, {2.0625f, 1.65f}}});
}

TEST(PopupParamUtilsLayout, TooSmallAContentIsNotClamped)
{
  ParamBench b;
  b.popup->resizeSubviews(Rect(0, 0, 0.2f, 0.5f));
  EXPECT_LT(b.child("menu/home/separator")->getBounds().width(), 0);
  EXPECT_LT(b.child("menu/number/separator")->getBounds().height(), 0);
}

// ------------------------------------------------------------ number entry

TEST(PopupParamUtilsNumber, ValuesAsTheFieldShowsThem)
{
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
  EXPECT_EQ(bl::toStdString(release.formatValue(0.99999f)), "+inf");
  EXPECT_EQ(bl::toStdString(release.formatValue(0.9999f)), "1.000");
  EXPECT_FALSE(release.hasProperty(Path("enabled")));

  // A list is chosen, not typed: its field disables itself.
  bl::NumberField list;
  bl::setParameterInfo(list.params, Path("*"), description({{"units", "list"}, {"listitems", "a/b"}}));
  list.setupParams();
  EXPECT_EQ(list.getIntProperty(Path("enabled")), 0);
  EXPECT_TRUE(list.hasProperty(Path("enabled")));
}

struct KeyCase
{
  const char* what;
  float value;  // the target's value when the keys begin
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
    ASSERT_EQ(replies.size(), c.sends ? 1u : 0u) << c.what;
    if (!c.sends) continue;
    EXPECT_EQ(replies[0].address, Path("set_param/osc/pitch")) << c.what;
    EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), c.sent) << c.what;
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
  EXPECT_FLOAT_EQ(replies[0].value.getFloatValue(), 1.0f);
}

TEST(PopupParamUtilsNumber, EachKeyFlashesItsKeypadKey)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  b.popup->resizeSubviews(ParamBench::kContent);
  struct Case
  {
    const char* key;
    const char* button;
  };
  for (const Case& c : {Case{"plus", "key_sign"}, Case{"minus", "key_sign"}, Case{"sign", "key_sign"},
                        Case{"enter", "key_enter"}, Case{"3", "key_3"}, Case{"point", "key_point"}})
  {
    b.keys({c.key});
    const bl::Widget* panel = b.child("flash_panel");
    EXPECT_EQ(panel->getIntProperty(Path("enabled")), 1) << c.key;
    EXPECT_EQ(panel->getBounds(), b.child(("menu/number/" + std::string(c.button)).c_str())->getBounds()) << c.key;
  }
  // The flash ends and the popup stays open.
  for (int i = 0; i < 17; ++i) b.step(16);
  EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsNumber, KeysWhileNotShownChangeNothing)
{
  ParamBench b;
  b.target("osc/pitch", description({}), 0.5f);
  for (const char* state : {"closed", "pre_open", "cancel"})
  {
    if (std::string(state) != "closed") b.state(state);
    EXPECT_TRUE(b.keys({"7", "enter"}).empty()) << state;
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
    replies.clear();
    b.popup->enterTypedNumber(replies);
    EXPECT_TRUE(replies.empty()) << c.what << ": entered twice";
  }
}

// ---------------------------------------------------------------- messages

TEST(PopupParamUtilsMessages, PagesLearnAndMovingOut)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  // Out of the home page: closed.
  {
    ParamBench home;
    home.openOn("osc/pitch", description({}), 0.5f);
    EXPECT_EQ(addresses(home.say("do/move_out")), (Strings{"ack", "ok"}));
    EXPECT_EQ(home.current(), "closing");
  }
  // Learning starts before the page changes; during the change key actions
  // are busy.
  EXPECT_EQ(addresses(b.say("do/learn")), Strings{"do/start_learn"});
  EXPECT_TRUE(b.popup->pageChangeRunning());
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});
  EXPECT_EQ(addresses(b.say("do/move_popup_next")), Strings{"busy"});
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/learn"));
  EXPECT_EQ(b.child("menu/learn")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(textOf(b.popup, "move_category"), "learnable");
  // Out of the learn page: learning stops and the home page returns.
  EXPECT_EQ(addresses(b.say("do/move_out")), (Strings{"do/stop_learn", "ok"}));
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(b.current(), "open");
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 0);

  // The number page raises the number-entry flag while it shows.
  b.say("do/number");
  b.settle();
  EXPECT_EQ(b.popup->getIntProperty(Path("number_entry")), 1);
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 1);
  b.say("do/back");
  b.settle();
  EXPECT_EQ(b.popup->getIntProperty(Path("number_entry")), 0);
  // A page back with nothing below: nothing happens.
  b.say("do/back");
  EXPECT_FALSE(b.popup->pageChangeRunning());
}

TEST(PopupParamUtilsMessages, ClearLocksGoesUpBeforeItsFlashAndTheMovesWhenReady)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  b.popup->resizeSubviews(ParamBench::kContent);
  bl::MessageList replies;
  b.popup->handleMessage(Message(Path("do/clear_locks"), Value(1.0f)), &replies);
  ASSERT_EQ(addresses(replies), Strings{"do/clear_locks"});
  EXPECT_EQ(replies[0].value, Value(1.0f));
  EXPECT_EQ(b.child("flash_panel")->getBounds(), b.child("menu/locks/clear_locks")->getBounds());
  for (int i = 0; i < 17; ++i) b.step(16);
  EXPECT_EQ(b.current(), "open");

  EXPECT_EQ(addresses(b.say("do/move_popup_next")), (Strings{"do/move_popup_next", "ok"}));
  EXPECT_EQ(addresses(b.say("do/move_popup_previous")), (Strings{"do/move_popup_previous", "ok"}));
  // Without replies a move request does nothing at all.
  b.popup->handleMessage(Message(Path("do/move_popup_next")), nullptr);
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsMessages, LearnedControllersReachTheSourceChooser)
{
  ParamBench b;
  bl::MessageList replies;
  b.popup->handleMessage(Message(Path("learn_source_menu/do/add_item/cc7"), Value(7.0f), 0), &replies);
  ASSERT_EQ(addresses(replies), Strings{"do/add_item/cc7"});
  EXPECT_EQ(replies[0].value, Value(7.0f));
  const auto* source = dynamic_cast<bl::ItemChooser*>(b.child("menu/learn/source"));
  const bool added = std::any_of(source->items.begin(), source->items.end(),
                                 [](const bl::ItemChooser::Item& i) { return i.label == bl::TextFragment("cc7"); }) ||
                     std::any_of(source->itemQueue.begin(), source->itemQueue.end(),
                                 [](const bl::ItemChooser::Item& i) { return i.label == bl::TextFragment("cc7"); });
  EXPECT_TRUE(added);
}

TEST(PopupParamUtilsMessages, PageItemsFollowWhatTheTargetHas)
{
  // The popup layer enables a "*" widget only when the target has that
  // parameter; here a target with neither LFO, learn nor lock.
  ParamBench b;
  for (const char* path : {"menu/lfo/shape", "menu/lfo/sync", "menu/lfo/rate", "menu/lfo/ratio", "menu/lfo/amount",
                           "menu/learn/source", "menu/learn/amount", "menu/locks/lock"})
    b.child(path)->properties[Path("enabled")] = Value(0);
  b.child("menu/number/field")->properties[Path("enabled")] = Value(1);
  b.child("title/back")->properties[Path("enabled")] = Value(0);
  b.say("do/update_paths");
  struct Case
  {
    const char* path;
    int enabled;
  };
  for (const Case& c :
       {Case{"menu/home/lfo_button", 0}, Case{"menu/home/learn_button", 0}, Case{"menu/home/locks_button", 0},
        Case{"menu/home/number_button", 1}, Case{"title/close", 1}, Case{"menu/number/key_7", 1},
        Case{"menu/number/key_enter", 1}, Case{"menu/locks/clear_locks", 1}, Case{"title/back", 0}})
    EXPECT_EQ(b.child(c.path)->getIntProperty(Path("enabled")), c.enabled) << c.path;

  // A list target: its field disables itself, and so "num".
  b.target("osc/mode", description({{"units", "list"}, {"listitems", "a/b"}}), 0);
  b.child("menu/lfo/rate")->properties[Path("enabled")] = Value(1);
  b.say("do/update_paths");
  EXPECT_EQ(b.child("menu/home/number_button")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.child("menu/home/lfo_button")->getIntProperty(Path("enabled")), 1);
}

TEST(PopupParamUtilsMessages, MoveButtonsFollowThePageShown)
{
  ParamBench b;
  b.set("movable_lfoable", Value(1));
  b.set("movable_any", Value(0));
  b.openOn("osc/pitch", description({}), 0.5f);
  const bl::Widget* next = b.child("title/move_next");
  // Without the layer's offer the buttons stay hidden whatever is movable.
  EXPECT_EQ(next->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(next->getIntProperty(Path("enabled")), 0);

  b.set("show_move_buttons", Value(1));
  b.popup->showMenuPage(Path("menu/home"));
  EXPECT_EQ(textOf(b.popup, "move_category"), "any");
  EXPECT_EQ(next->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(next->getIntProperty(Path("enabled")), 0);
  b.say("do/lfo");
  b.settle();
  EXPECT_EQ(textOf(b.popup, "move_category"), "lfoable");
  EXPECT_EQ(next->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(b.child("title/move_prev")->getIntProperty(Path("enabled")), 1);
}

TEST(PopupParamUtilsMessages, RectanglesThatAreNotFloatArraysReadAsZero)
{
  ParamBench b;
  b.set("move_target_bounds", Value("here"));
  b.set("move_content_bounds", Value({1.0f, 2.0f}));
  EXPECT_EQ(b.popup->moveTargetBounds, Rect());
  EXPECT_EQ(b.popup->moveContentBounds, Rect(1, 2, 0, 0));
}

// -------------------------------------------------------------------- states

TEST(PopupParamUtilsStates, TheHoldRingClosesInThenTheSpringOpens)
{
  ParamBench b;
  b.set("target_bounds", Rect(1.5f, 2.5f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 1, 2.25f, 2.25f).toValue());
  b.state("pre_open");
  EXPECT_EQ(b.popup->getBounds(), Rect(1.5f, 2.5f, 1, 1));  // the 1 × 1 square about the target
  EXPECT_TRUE(b.popup->drawHold);
  EXPECT_FALSE(b.popup->drawBody);
  b.step(1000);
  EXPECT_FLOAT_EQ(b.popup->ringPhase, 0.5f);
  b.step(1000);
  EXPECT_FLOAT_EQ(b.popup->ringPhase, 0.0f);
  EXPECT_EQ(b.current(), "pre_open");
  b.step(1);
  EXPECT_EQ(b.current(), "opening");

  // Opening vector (2, 3) − (5.125, 2.125): bounds grown for the spring's
  // overshoot.
  const Vec2 ov = b.popup->openOffset;
  EXPECT_NEAR(ov.x(), -3.125f, kTol);
  const float grow = std::hypot(ov.x(), ov.y()) * bl::dampedOscillatorOvershoot(0.9f) + 0.25f;
  expectRect(b.popup->getBounds(), Rect(1.5f - grow, 1 - grow, 4.75f + 2 * grow, 2.5f + 2 * grow), "bounds");
  // |ov| = 3.24: the spring is within 1/64 after ln(64 × 3.24) / 18 = 295 ms.
  int t = 0;
  while (b.current() == "opening" && t < 1000)
  {
    b.step(16);
    t += 16;
  }
  EXPECT_EQ(t, 304);
  EXPECT_EQ(b.popup->animatedContent, Rect(4, 1, 2.25f, 2.25f));
  EXPECT_FLOAT_EQ(b.popup->opacity, 1.0f);
}

TEST(PopupParamUtilsStates, ANearTargetOpensAfter251Ms)
{
  ParamBench b;
  // The target's centre 0.5 from the content's: settled well before 251 ms.
  b.set("target_bounds", Rect(4.125f, 1.625f, 1, 1).toValue());
  b.set("content_bounds", Rect(4, 1, 2.25f, 2.25f).toValue());
  b.state("pre_open");
  b.state("opening");
  for (int t = 16; t <= 240; t += 16)
  {
    b.step(16);
    EXPECT_EQ(b.current(), "opening") << t;
  }
  b.step(16);  // 256
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsStates, EachOpeningStartsOnItsStartPageOverAFreshStack)
{
  ParamBench b;
  b.set("start_page", Value("locks"));
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(b.popup->currentPage, Path("menu/locks"));
  EXPECT_EQ(b.popup->pageStack, (std::vector<Path>{Path("menu/home"), Path("menu/locks")}));
  EXPECT_EQ(b.child("menu/locks")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 0);
  b.say("do/back");
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));

  // Closed and opened again on the home page: one page, not the old ones.
  b.say("do/close");
  for (int i = 0; i < 10; ++i) b.step(16);
  EXPECT_EQ(b.current(), "closed");
  EXPECT_EQ(b.popup->getIntProperty(Path("number_entry")), 0);
  b.set("start_page", Value("home"));
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(b.popup->pageStack, std::vector<Path>{Path("menu/home")});
}

TEST(PopupParamUtilsStates, TheBounceClockRunsOnAndTheRingRipplesWhileOpen)
{
  ParamBench b;
  b.open(ParamBench::kTarget, ParamBench::kContent);
  // Never reset: it counts every frame since the popup was made.
  const int clock = b.popup->bounceClock;
  b.step(1000);
  EXPECT_EQ(b.popup->bounceClock, clock + 1000);
  EXPECT_NEAR(b.popup->ringPhase, std::fmod(2.0f * (clock + 1000) / 4000.0f, 1.0f), kTol);
  // Without "bounce_popups" the panel keeps still.
  EXPECT_EQ(b.popup->bounceAngle, 0.0f);
  b.step(4000 - b.popup->bounceClock);
  EXPECT_EQ(b.popup->bounceClock, 4000);
  b.step(1);
  EXPECT_EQ(b.popup->bounceClock, 1);
}

// A popup opened on (2, 3) with its content at (4, 1), then moved to the
// target (5, 6)–(6, 7) with its content at (6, 2).
struct MovingBench : ParamBench
{
  static constexpr Rect kNextTarget{5, 6, 1, 1};
  static constexpr Rect kNextContent{6, 2, 2.25f, 2.25f};

  MovingBench()
  {
    set("float_side", Value("left"));
    open(kTarget, kContent);
  }
  void move(Rect target = kNextTarget, Rect content = kNextContent, const char* side = "bottom")
  {
    set("move_target_bounds", target.toValue());
    set("move_content_bounds", content.toValue());
    set("move_float_side", Value(side));
    state("moving");
  }
  // Frames until the state leaves "moving"; every message of those frames.
  bl::MessageList untilSettled(int* ms = nullptr)
  {
    bl::MessageList all;
    int t = 0;
    while (current() == "moving" && t < 3000)
    {
      for (Message& m : step(16)) all.push_back(m);
      t += 16;
    }
    if (ms) *ms = t;
    return all;
  }
};

TEST(PopupParamUtilsStates, AMoveRunsTheStemThenThePanelAndReportsOnce)
{
  MovingBench b;
  b.move();
  EXPECT_EQ(b.current(), "moving");
  // d = (5.5, 6.5) − (2, 3) = (3.5, 3.5); sag 0.25 |d| + 0.5 |d.y|.
  const float sag = 0.25f * std::hypot(3.5f, 3.5f) + 0.5f * 3.5f;
  EXPECT_NEAR(b.popup->sag.y(), sag, kTol);
  // The toss leans away from the old side ("left": positive).
  EXPECT_FLOAT_EQ(b.popup->tossTarget, 0.05f);
  EXPECT_EQ(b.popup->targetBounds, MovingBench::kNextTarget);
  EXPECT_EQ(b.popup->getProperty(Path("content_bounds")), MovingBench::kNextContent.toValue());
  // The bounds hold the old and new places and the arc's lowest point.
  const Rect bounds = b.popup->getBounds();
  EXPECT_LE(bounds.y(), 1.0f);
  EXPECT_GE(bounds.bottom(), (3.0f + 6.5f) / 2 + sag + 0.5f);

  b.step(64);
  // p = 1 − (64 / 125 − 1)²; the point on the arc; the panel still where it was.
  const float p = 1.0f - (64.0f / 125.0f - 1.0f) * (64.0f / 125.0f - 1.0f);
  EXPECT_NEAR(b.popup->targetCenter.x(), 2 + 3.5f * p, 1e-4f);
  EXPECT_NEAR(b.popup->targetCenter.y(), 3 + 3.5f * p + 4 * p * (1 - p) * sag, 1e-4f);
  EXPECT_NEAR(b.popup->toss, 0.05f * p, 1e-6f);
  EXPECT_EQ(b.popup->animatedContent, Rect(4, 1, 2.25f, 2.25f));
  EXPECT_FALSE(b.popup->legArrived);
  // Every event is swallowed while moving, a press outside included.
  EXPECT_EQ(addresses(b.send(bl::makePointerEvent(bl::kDownEventType, Vec2(0.1f, 0.1f)))), Strings{"ack"});
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});

  b.step(64);  // 128: the stem has arrived
  EXPECT_TRUE(b.popup->legArrived);
  EXPECT_EQ(b.popup->targetCenter, Vec2(5.5f, 6.5f));
  EXPECT_EQ(b.popup->tossClock, 0);
  EXPECT_EQ(b.popup->stateTime, 0);
  // Arrived, it takes key actions again.
  EXPECT_TRUE(b.popup->readyForKeyAction());

  // The panel's spring (lagging by (−2, −1)) and the toss settle, then one
  // report.
  int ms = 0;
  const bl::MessageList during = b.untilSettled(&ms);
  for (const Message& m : during) EXPECT_NE(m.address, Path("do/popup_moved"));
  EXPECT_EQ(b.current(), "open");
  EXPECT_GE(ms, 256);  // the toss alone needs about 256 ms
  EXPECT_EQ(b.popup->animatedContent, MovingBench::kNextContent);
  EXPECT_EQ(b.popup->toss, 0.0f);
  EXPECT_FALSE(b.popup->readyForKeyAction());  // the report is held back
  const bl::MessageList next = b.step(16);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].address, Path("do/popup_moved"));
  EXPECT_TRUE(addresses(b.step(16)).empty());
}

TEST(PopupParamUtilsStates, AMoveDuringAnotherChainsOnAndReportsOnce)
{
  MovingBench b;
  b.move();
  b.step(128);
  b.step(32);  // the panel on its way
  const Vec2 reached = b.popup->targetCenter;
  const float tossTarget = b.popup->tossTarget;
  b.move(Rect(1, 5, 1, 1), Rect(2, 1, 2.25f, 2.25f), "right");
  EXPECT_TRUE(b.popup->chained);
  EXPECT_EQ(b.popup->legDuration, 62);
  EXPECT_EQ(b.popup->legStart, reached);
  EXPECT_EQ(b.popup->tossTarget, tossTarget);  // kept from the first leg
  EXPECT_EQ(b.popup->stateTime, 0);
  b.step(32);
  // 0.75 of the way at 31 ms of 62.
  const float p = 1.0f - (32.0f / 62.0f - 1.0f) * (32.0f / 62.0f - 1.0f);
  EXPECT_NEAR(b.popup->targetCenter.x(), reached.x() + (1.5f - reached.x()) * p, 1e-4f);
  const bl::MessageList messages = b.untilSettled();
  int reports = 0;
  for (const Message& m : messages) reports += m.address == Path("do/popup_moved");
  for (const Message& m : b.step(16)) reports += m.address == Path("do/popup_moved");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(b.popup->targetCenter, Vec2(1.5f, 5.5f));
}

TEST(PopupParamUtilsStates, AMoveWithoutSidewaysMotionDoesNotToss)
{
  MovingBench b;
  b.set("float_side", Value("top"));
  b.move(Rect(1.5f, 5.5f, 1, 1), Rect(4, 3, 2.25f, 2.25f), "top");
  EXPECT_EQ(b.popup->tossTarget, 0.0f);
  for (int i = 0; i < 60 && b.current() == "moving"; ++i)
  {
    b.step(16);
    EXPECT_EQ(b.popup->toss, 0.0f);
  }
  EXPECT_EQ(b.current(), "open");
}

TEST(PopupParamUtilsStates, ACloseMidMoveLandsAtOnceAndReportsOnlyTheClose)
{
  MovingBench b;
  b.move();
  b.step(48);
  EXPECT_EQ(addresses(b.say("do/close")), Strings{"ack"});
  EXPECT_EQ(b.current(), "closing");
  EXPECT_EQ(b.popup->targetCenter, Vec2(5.5f, 6.5f));
  EXPECT_EQ(b.popup->animatedContent, MovingBench::kNextContent);
  EXPECT_EQ(b.popup->toss, 0.0f);
  EXPECT_EQ(b.popup->tossClock, -1);
  EXPECT_EQ(b.popup->ringPhase, 0.0f);
  Strings all;
  for (int i = 0; i < 12; ++i)
    for (const std::string& a : addresses(b.step(16))) all.push_back(a);
  EXPECT_EQ(all, Strings{"do/popup_closed"});
  EXPECT_EQ(b.current(), "closed");
}

TEST(PopupParamUtilsStates, ACancelledWaitFadesToClosed)
{
  ParamBench b;
  b.set("target_bounds", ParamBench::kTarget.toValue());
  b.state("pre_open");
  b.step(100);
  b.state("cancel");
  EXPECT_FALSE(b.popup->drawHold);
  b.state("closing");  // ignored while cancelled
  EXPECT_EQ(b.current(), "cancel");
  b.step(250);
  EXPECT_EQ(b.current(), "cancel");
  b.step(1);
  EXPECT_EQ(b.current(), "closed");
  EXPECT_EQ(addresses(b.step(16)), Strings{"do/popup_closed"});
}

// ------------------------------------------------------------------- drawing

TEST(PopupParamUtilsDrawing, RingPanelWithoutShadowAndThemedDials)
{
  ParamBench b;
  b.bench.theme.properties[Path("paper")] = Value({1.0f, 1.0f, 0.9f, 1.0f});
  b.set("indicator_color", Value({0.0f, 0.5f, 1.0f, 1.0f}));
  b.set("target_bounds", ParamBench::kTarget.toValue());
  b.set("content_bounds", ParamBench::kContent.toValue());
  b.state("pre_open");
  b.step(500);
  // Waiting: only the ring, radius 0.75 × 100 / 2, alpha (1 − 0.75)³.
  b.drawn();
  const auto circles = b.bench.canvas.argsOf("nvgCircle");
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_NEAR(circles[0][2], 37.5, 1e-4);
  const auto ring = b.bench.canvas.lastCall("nvgStrokeColor").args;
  EXPECT_NEAR(ring[3], 0.015625, 1e-6);
  EXPECT_EQ(ring[2], 1.0);
  EXPECT_EQ(b.bench.canvas.lastCall("nvgStrokeWidth").args[0], 100.0 / 32);
  EXPECT_TRUE(b.bench.canvas.argsOf("nvgRoundedRect").empty());

  b.state("opening");
  for (int i = 0; i < 40 && b.current() != "open"; ++i) b.step(16);
  b.step(0);
  b.popup->toss = 0.02f;
  b.drawn();
  // The panel and its outline only: no rings of a shadow.
  const auto panels = b.bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_GE(panels.size(), 2u);
  EXPECT_NEAR(panels[0][2], 225, 1e-3);
  EXPECT_EQ(panels[0][4], 1);                                           // 100 / 64 in whole pixels
  EXPECT_NEAR(b.bench.canvas.argsOf("nvgFillColor")[0][2], 0.9, 1e-6);  // paper
  // Rotated by the bounce and the toss.
  EXPECT_NEAR(b.bench.canvas.argsOf("nvgRotate")[0][0], b.popup->bounceAngle + 0.02f, 1e-6);
  // The four dials in the theme's mark (faint) and ink.
  for (const char* dial : {"menu/lfo/rate", "menu/lfo/ratio", "menu/lfo/amount", "menu/learn/amount"})
  {
    EXPECT_EQ(b.child(dial)->getProperty(Path("color")), Value({0.15f, 0.15f, 0.2f, 0.3f})) << dial;
    EXPECT_EQ(b.child(dial)->getProperty(Path("indicator")), Value({0.1f, 0.1f, 0.1f, 1.0f})) << dial;
  }

  // Closed: nothing at all.
  b.say("do/close");
  for (int i = 0; i < 10; ++i) b.step(16);
  EXPECT_TRUE(b.drawn().empty());
}

TEST(PopupParamUtilsDrawing, RateOrRatioByTheSync)
{
  ParamBench b;
  auto* sync = b.child("menu/lfo/sync");
  bl::setParameterInfo(sync->params, Path("*/lfo/sync"), description({{"range", Value({0.0f, 1.0f})}}));
  struct Case
  {
    float sync;
    int rate;
  };
  for (const Case& c : {Case{0.0f, 1}, Case{0.49f, 1}, Case{0.5f, 0}, Case{1.0f, 0}})
  {
    sync->handleMessage(Message(Path("set_param/*/lfo/sync"), Value(c.sync)), nullptr);
    b.step(16);
    EXPECT_EQ(b.child("menu/lfo/rate")->getIntProperty(Path("visible")), c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/rate_label")->getIntProperty(Path("visible")), c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/ratio")->getIntProperty(Path("visible")), 1 - c.rate) << c.sync;
    EXPECT_EQ(b.child("menu/lfo/ratio_label")->getIntProperty(Path("visible")), 1 - c.rate) << c.sync;
  }
}

TEST(PopupParamUtilsDrawing, ChildrenAreResizedOnlyWhenTheViewSizeChanged)
{
  struct CountingChild : bl::Widget
  {
    using bl::Widget::Widget;
    void resize(bl::DrawContext) override { ++resizes; }
    int resizes{0};
  };
  ParamBench b;
  auto* child = b.popup->getWidgets().add_unique<CountingChild>(Path("menu/home/counting"), {{"visible", 1}});
  b.open(ParamBench::kTarget, ParamBench::kContent);
  EXPECT_EQ(child->resizes, 1);  // the first layout, every frame after it the same size
  b.popup->resizeSubviews(ParamBench::kContent);
  b.step(16);
  EXPECT_EQ(child->resizes, 1);
  EXPECT_FALSE(b.popup->childResizePending);
  b.bench.coords.viewSizeInPixels = Vec2(1200, 840);
  b.step(16);  // no layout since: nothing
  EXPECT_EQ(child->resizes, 1);
  b.popup->resizeSubviews(ParamBench::kContent);
  b.step(16);
  EXPECT_EQ(child->resizes, 2);
}

// ---------------------------------------------------------------- scenario

namespace scenario
{
using popuptest::SynthPopupHarness;

// The editor with the synth, the parameter popup and two real dials that
// ask for it: pitch floating its popup on top, cutoff below.
struct Editor : SynthPopupHarness
{
  Editor()
  {
    popup = addPopup<bl::PopupParamUtils>("param_popup");
    pitch = dial("pitch", "osc/pitch", Rect(2, 5, 1, 1), "top");
    cutoff = dial("cutoff", "filter/cutoff", Rect(6, 2, 1, 1), "bottom");
    layer().moveOrder = popuptest::editorMoveOrder();
    start();
    // As the editor is shown: every value of the processor.
    bl::sendAllParamsToView(synth.synth);
    frame();
  }

  bl::Dial* dial(const char* name, const char* param, Rect bounds, const char* side)
  {
    return editor->getWidgets().add_unique<bl::Dial>(
        Path(name),
        {{"param", param}, {"bounds", bounds.toValue()}, {"float_side", side}, {"trigger_popup", 1}, {"visible", 1}});
  }
  std::string state() const { return bl::toStdString(popup->getTextProperty(Path("state"))); }
  void until(const char* s)
  {
    for (int i = 0; i < 200 && state() != s; ++i) frame();
    ASSERT_EQ(state(), s);
  }
  void settle()
  {
    for (int i = 0; i < 40 && popup->pageChangeRunning(); ++i) frame();
  }
  // Where a child of the open popup is, in the editor's grid units.
  Vec2 centreOf(const char* path) const
  {
    return popup->contentBounds.topLeft() + popup->getWidgets().find(Path(path))->getBounds().center();
  }
  bl::Widget* child(const char* path) const { return popup->getWidgets().find(Path(path)).get(); }
  // A key of the computer's keyboard, with the character it types.
  void key(std::uint32_t code, char c = 0)
  {
    host->key(code, static_cast<std::uint32_t>(c));
    frame();
  }
  std::vector<Message> sentFor(const char* path) const
  {
    std::vector<Message> out;
    for (const Message& m : controller)
      if (m.address == bl::runtimePath(path)) out.push_back(m);
    return out;
  }

  bl::PopupParamUtils* popup;
  bl::Dial* pitch;
  bl::Dial* cutoff;
};

TEST(PopupParamUtilsScenario, ADialsPopupThroughItsPagesWithTheSynth)
{
  Editor e;
  // Open on the pitch dial with a control-click.
  e.click(2.5f, 5.5f, bl::kControlModifier);
  e.until("open");
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));
  EXPECT_EQ(textOf(e.child("menu/number/field")), "220.0");
  for (const char* item :
       {"menu/home/lfo_button", "menu/home/learn_button", "menu/home/locks_button", "menu/home/number_button"})
    EXPECT_EQ(e.child(item)->getIntProperty(Path("enabled")), 1) << item;

  // LFO: drag the rate (or, synced, the ratio) dial up.
  e.press(*e.popup, "do/lfo");
  e.settle();
  const bool synced = e.synth.value("osc/pitch/lfo/sync") >= 0.5f;
  const char* dialPath = synced ? "menu/lfo/ratio" : "menu/lfo/rate";
  const char* param = synced ? "set_param/osc/pitch/lfo/ratio" : "set_param/osc/pitch/lfo/rate";
  const float before = e.synth.value(synced ? "osc/pitch/lfo/ratio" : "osc/pitch/lfo/rate");
  const Vec2 d = e.centreOf(dialPath);
  e.down(d.x(), d.y());
  e.frame();
  e.drag(d.x(), d.y() - 0.3f);
  e.frame();
  e.up(d.x(), d.y() - 0.3f);
  e.frame();
  const std::vector<Message> rate = e.sentFor(param);
  ASSERT_GE(rate.size(), 2u);
  EXPECT_EQ(rate.front().flags, 1u);
  EXPECT_EQ(rate.back().flags, 2u);
  EXPECT_GT(e.synth.value(synced ? "osc/pitch/lfo/ratio" : "osc/pitch/lfo/rate"), before);
  e.press(*e.popup, "do/back");
  e.settle();

  // Learn: the synth learns for the target; a controller moved meanwhile
  // becomes the source.
  e.press(*e.popup, "do/learn");
  e.settle();
  EXPECT_EQ(e.popup->currentPage, Path("menu/learn"));
  e.synth.synth.handleMIDICC(0, 74, 0.5f);
  e.frames(20);  // the item rolls in, its value is held back 250 ms at most
  EXPECT_FLOAT_EQ(e.synth.value("osc/pitch/learn/source"), 74.0f);
  // Leaving the page stops learning: another controller teaches nothing.
  e.key(bl::keyCodes::kEscape);
  e.settle();
  EXPECT_EQ(e.popup->currentPage, Path("menu/home"));
  e.synth.synth.handleMIDICC(0, 75, 0.5f);
  EXPECT_EQ(e.synth.synth.learnedController.load(), 0);

  // Lock: a click on the lock chooser locks pitch in the synth, and the
  // synth's answer reaches the chooser.
  e.press(*e.popup, "do/locks");
  e.settle();
  const Vec2 lock = e.centreOf("menu/locks/lock");
  e.click(lock.x(), lock.y());
  e.frames(20);
  EXPECT_EQ(e.synth.value("osc/pitch/lock"), 1.0f);
  EXPECT_FLOAT_EQ(e.child("menu/locks/lock")->params.getRealFloatValueAtPath(Path("*/lock")), 1.0f);

  // To the next lockable parameter with a control and back, by the arrow
  // keys; the controls follow each target once the move has settled.
  e.key(bl::keyCodes::kRightArrow);
  EXPECT_EQ(e.state(), "moving");
  e.until("open");
  e.frame();
  EXPECT_EQ(e.layer().targetParam, Path("filter/cutoff"));
  EXPECT_FLOAT_EQ(e.child("menu/locks/lock")->params.getRealFloatValueAtPath(Path("*/lock")), 0.0f);
  e.key(bl::keyCodes::kLeftArrow);
  e.until("open");
  e.frame();
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));
  EXPECT_FLOAT_EQ(e.child("menu/locks/lock")->params.getRealFloatValueAtPath(Path("*/lock")), 1.0f);

  // The number page: 440 typed on the keyboard, then enter: one change.
  e.key(bl::keyCodes::kEscape);
  e.settle();
  e.press(*e.popup, "do/number");
  e.settle();
  EXPECT_EQ(e.popup->getIntProperty(Path("number_entry")), 1);
  e.frame();  // the editor reads the flag at the frame's start
  e.controller.clear();
  for (char c : std::string("440")) e.key(0, c);
  EXPECT_EQ(textOf(e.child("menu/number/field")), "440");
  e.key(bl::keyCodes::kReturn);
  const std::vector<Message> typed = e.sentFor("set_param/osc/pitch");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].flags, 3u);
  EXPECT_FLOAT_EQ(e.synth.value("osc/pitch"), 440.0f);
  e.frame();
  EXPECT_EQ(textOf(e.child("menu/number/field")), "440.0");
  // The dial that opened the popup follows.
  EXPECT_FLOAT_EQ(e.pitch->params.getRealFloatValueAtPath(Path("osc/pitch")), 440.0f);

  // Escape twice: back home, then closed; the layer's turn ends.
  e.key(bl::keyCodes::kEscape);
  e.settle();
  e.key(bl::keyCodes::kEscape);
  EXPECT_EQ(e.state(), "closing");
  e.until("closed");
  e.frame();
  EXPECT_TRUE(e.layer().activePopup.empty());
  EXPECT_EQ(e.popup->getIntProperty(Path("number_entry")), 0);
}

TEST(PopupParamUtilsScenario, AListParametersFieldIsDisabledForItAlone)
{
  Editor e;
  e.dial("voices", "input/voices", Rect(10, 5, 1, 1), "top");
  bl::sendAllParamsToView(e.synth.synth);
  e.frame();
  // A list is chosen, not typed: "num" is off for it.
  e.click(10.5f, 5.5f, bl::kControlModifier);
  e.until("open");
  EXPECT_EQ(e.layer().targetParam, Path("input/voices"));
  EXPECT_EQ(e.child("menu/number/field")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(e.child("menu/home/number_button")->getIntProperty(Path("enabled")), 0);
  e.key(bl::keyCodes::kEscape);
  e.until("closed");
  e.frame();
  // The next parameter is typed again.
  e.click(2.5f, 5.5f, bl::kControlModifier);
  e.until("open");
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));
  EXPECT_EQ(e.child("menu/number/field")->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(e.child("menu/home/number_button")->getIntProperty(Path("enabled")), 1);
}

TEST(PopupParamUtilsScenario, AMoveWithNowhereToGoLeavesThePopupOpen)
{
  Editor e;
  e.layer().moveOrder = {Path("osc/pitch")};
  e.click(2.5f, 5.5f, bl::kControlModifier);
  e.until("open");
  // No other parameter to go to: the move buttons show but stay disabled,
  // and an arrow key changes nothing.
  EXPECT_EQ(e.child("title/move_next")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(e.child("title/move_next")->getIntProperty(Path("enabled")), 0);
  e.key(bl::keyCodes::kRightArrow);
  e.frames(3);
  EXPECT_EQ(e.state(), "open");
  EXPECT_EQ(e.layer().targetParam, Path("osc/pitch"));
}
}  // namespace scenario
}  // namespace
