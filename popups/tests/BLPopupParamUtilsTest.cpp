#include "BLPopupParamUtils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLDial.h"
#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "KTItemChooser.h"
#include "KTKeyBindings.h"
#include "KTPanel.h"
#include "ParamPopupBench.h"
#include "PopupSynthRig.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Vec2;
using popuptest::ParamBench;
using popuptest::textOf;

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
