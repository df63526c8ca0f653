/*
 * Checks the three-page settings popup step by step: what it is built from, where its widgets
 * land, what each message does, how pages change and what gets drawn. Those tests put the popup
 * alone on a bench, send it messages and read back replies, state and widget properties. The
 * scenario then runs it inside an editor with a synth, so that a click ends up as a parameter
 * value there. Opening, closing and page changes take time, so the tests let steps or frames pass
 * before they look at the result.
 */
#include "OrvatPopupHeader.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLGridSeparator.h"
#include "BLMenuSeparator.h"
#include "BLSVGButton.h"
#include "BLTextButton.h"
#include "BLTextLabel.h"
#include "BLVoiceDots.h"
#include "KTItemChooser.h"
#include "KTPanel.h"
#include "ModulePopupChecks.h"
#include "PopupBench.h"
#include "PopupSynthRig.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using popuptest::addresses;
using popuptest::textProperty;
using Strings = std::vector<std::string>;
using HeaderBench = popuptest::ModuleBench<bl::OrvatPopupHeader>;

TEST(OrvatPopupHeaderMade, PagesChoosersCaptionsAndTheirParameters)
{
  HeaderBench b;
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Rect(0, 0, 2.25f, 2.875f).toValue());
  EXPECT_EQ(b.current(), "closed");

  // Each triple is a chooser's path, its parameter and its caption. The caption may differ from
  // the parameter's name: "gui/scroll" reads "dial scroll".
  popuptest::expectChoosers(*b.popup, {{"menu/gui/numbers", "gui/numbers", "numbers"},
                                       {"menu/gui/scroll", "gui/scroll", "dial scroll"},
                                       {"menu/gui/animation", "gui/animation", "animations"},
                                       {"menu/gui/theme", "gui/theme", "theme"},
                                       {"menu/system/voice_sleep", "system/voice_sleep", "voice nap"}});

  struct Button
  {
    const char* path;
    const char* text;
    const char* action;
    float textSize;
  };
  for (const Button& button :
       {Button{"menu/home/gui", "GUI", "gui", 0.255f}, Button{"menu/home/system", "system", "system", 0.255f},
        Button{"menu/gui/save_defaults", "save as defaults", "save_gui_defaults", 0.2122875f}})
  {
    const bl::Widget* w = b.child(button.path);
    // The cast gives null for a null pointer as well as for another type, and the ASSERT then
    // leaves the test before w is dereferenced.
    ASSERT_NE(dynamic_cast<const bl::TextButton*>(w), nullptr) << button.path;
    EXPECT_EQ(textProperty(*w, "text"), button.text);
    EXPECT_EQ(textProperty(*w, "action"), button.action);
    EXPECT_FLOAT_EQ(w->getFloatProperty(Path("text_size")), button.textSize);
  }
  EXPECT_NE(dynamic_cast<const bl::SVGButton*>(b.child("title/back")), nullptr);
  EXPECT_EQ(textProperty(*b.child("title/close"), "action"), "close");
  EXPECT_NE(dynamic_cast<const bl::MenuSeparator*>(b.child("menu/home/separator")), nullptr);
  EXPECT_EQ(b.child("menu/gui/separator")->getIntProperty(Path("items")), 4);
  EXPECT_EQ(b.child("menu/gui/separator")->getIntProperty(Path("horiz")), 1);
  EXPECT_EQ(b.child("menu/home/separator")->getIntProperty(Path("horiz")), 0);
  const auto* strip = dynamic_cast<const bl::GridSeparator*>(b.child("menu/gui/strip_separator"));
  ASSERT_NE(strip, nullptr);
  // The line's place depends on the page height, so there is none until a layout has run.
  EXPECT_TRUE(strip->getLines().empty());
  const bl::Widget* dots = b.child("menu/system/voice_dots");
  ASSERT_NE(dynamic_cast<const bl::VoiceDots*>(dots), nullptr);
  EXPECT_EQ(textProperty(*dots, "signal_name"), "voice_awake");
  EXPECT_EQ(dots->getIntProperty(Path("num_dots")), 8);
  EXPECT_NE(dynamic_cast<const bl::Panel*>(b.child("flash_panel")), nullptr);
  EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);
}

TEST(OrvatPopupHeaderLayout, AtItsOwnSizeAndAnother)
{
  HeaderBench b;
  // The origin is not used.
  b.popup->resizeSubviews(Rect(5, 7, 2.25f, 2.875f));
  // Rectangles are relative to the content's corner, even for widgets deep in a page. Margins of
  // 0.125 at the sides and 0.25 above and below leave 2 × 2.375, so the home buttons are 1.1875
  // high and the second starts at 0.25 + 1.1875 = 1.4375. The GUI page runs from 0.25 to 2.5: 1.75
  // for two rows of choosers, 0.5 for the save button's strip.
  popuptest::expectPlaced(*b.popup, {
                                        {"menu", {0, 0, 2.25f, 2.875f}},
                                        {"menu/home", {0, 0, 2.25f, 2.875f}},
                                        {"menu/gui", {0, 0, 2.25f, 2.875f}},
                                        {"menu/system", {0, 0, 2.25f, 2.875f}},
                                        {"menu/home/gui", {0.125f, 0.25f, 2, 1.1875f}},
                                        {"menu/home/system", {0.125f, 1.4375f, 2, 1.1875f}},
                                        {"menu/home/separator", {0.125f, 0.25f, 2, 2.375f}},
                                        {"menu/gui/separator", {0.125f, 0.25f, 2, 1.75f}},
                                        {"menu/gui/numbers", {0.125f, 0.25f, 1, 0.875f}},
                                        {"menu/gui/scroll", {1.125f, 0.25f, 1, 0.875f}},
                                        {"menu/gui/animation", {0.125f, 1.125f, 1, 0.875f}},
                                        {"menu/gui/theme", {1.125f, 1.125f, 1, 0.875f}},
                                        {"menu/gui/numbers_label", {0.125f, 0.875f, 1, 0.25f}},
                                        {"menu/gui/scroll_label", {1.125f, 0.875f, 1, 0.25f}},
                                        {"menu/gui/animation_label", {0.125f, 1.75f, 1, 0.25f}},
                                        {"menu/gui/theme_label", {1.125f, 1.75f, 1, 0.25f}},
                                        {"menu/gui/save_defaults", {0.15625f, 2.03125f, 1.9375f, 0.4375f}},
                                        {"menu/gui/strip_separator", {0.125f, 0.25f, 2, 2.25f}},
                                        {"menu/system/voice_sleep", {0.625f, 1, 1, 0.875f}},
                                        {"menu/system/voice_sleep_label", {0.625f, 1.625f, 1, 0.25f}},
                                        {"menu/system/voice_dots", {0.75f, 1.0625f, 0.75f, 0.125f}},
                                        {"title", {0, 0, 2.25f, 0.375f}},
                                        {"title/back", {0, 0, 0.375f, 0.375f}},
                                        {"title/close", {1.875f, 0, 0.375f, 0.375f}},
                                    });
  // A second layout replaces the strip's one line between the choosers and
  // the button: 7/9 of the page above the strip.
  b.popup->resizeSubviews(Rect(0, 0, 2.25f, 2.875f));
  // This refers to the separator's own list and is not a copy, so the last check of the test sees
  // the values of the third layout.
  const auto& lines = dynamic_cast<const bl::GridSeparator*>(b.child("menu/gui/strip_separator"))->getLines();
  ASSERT_EQ(lines.size(), 1u);
  // The end points are relative to the separator, which starts at y 0.25: its 1.75 is 2 in the
  // content, just above the save button at 2.03125.
  EXPECT_NEAR(lines[0].start.x(), 0, 1e-6f);
  EXPECT_NEAR(lines[0].start.y(), 1.75f, 1e-5f);
  EXPECT_NEAR(lines[0].end.x(), 2, 1e-6f);
  EXPECT_NEAR(lines[0].end.y(), 1.75f, 1e-5f);

  // Larger: the margins, captions and title keep their sizes. B = (0.125,
  // 0.25, 3.25, 3.5); e = 3.375, a = 2.625.
  b.popup->resizeSubviews(Rect(0, 0, 3.5f, 4));
  // The choosers take 7/9 of 3.375, which is 2.625, in rows of 1.3125, so the theme chooser starts
  // at 0.25 + 1.3125 = 1.5625. Its caption stays 1 wide and centred: 1.75 + 0.8125 − 0.5 = 2.0625.
  // The middle of the dots stays 0.3125 above the content's centre, as at the smaller size.
  popuptest::expectPlaced(*b.popup, {
                                        {"menu/gui/theme", {1.75f, 1.5625f, 1.625f, 1.3125f}},
                                        {"menu/gui/theme_label", {2.0625f, 2.625f, 1, 0.25f}},
                                        {"menu/gui/save_defaults", {0.15625f, 2.90625f, 3.1875f, 0.6875f}},
                                        {"menu/system/voice_sleep", {0.9375f, 1.34375f, 1.625f, 1.3125f}},
                                        {"menu/system/voice_dots", {1.375f, 1.625f, 0.75f, 0.125f}},
                                        {"title/close", {3.125f, 0, 0.375f, 0.375f}},
                                    });
  EXPECT_NEAR(lines[0].start.y(), 2.625f, 1e-5f);
}

TEST(OrvatPopupHeaderMessages, WhatEachMessageDoesAndAnswers)
{
  struct Case
  {
    const char* address;
    Value value;
    Strings replies;
    const char* state;  // after the message
    bool flashes;
  };
  // A message is either carried out and acknowledged, handed up with its address and value
  // unchanged, or swallowed without an answer. A tail after "do/close" makes no difference.
  const Case cases[] = {
      // Saved by the processor: the message goes up, the button flashes and
      // the popup stays open.
      {"do/save_gui_defaults", Value(), {"do/save_gui_defaults"}, "open", true},
      {"do/close", Value(), {"ack"}, "closing", false},
      {"do/close/now", Value(), {"ack"}, "closing", false},
      // Escape on the home page closes, as in every popup; the arrows move
      // only the parameter popup.
      {"do/move_out", Value(), {"ack", "ok"}, "closing", false},
      {"do/move_popup_next", Value(), {}, "open", false},
      {"do/frobnicate", Value(), {}, "open", false},
      {"do", Value(), {}, "open", false},
      {"set_param/gui/theme", Value(1), {"set_param/gui/theme"}, "open", false},
      {"view/zoom", Value(2), {"view/zoom"}, "open", false},
      {"set_prop/target_lockable", Value(1), {}, "open", false},
  };
  for (const Case& c : cases)
  {
    // Each case gets a new popup, because one that is closing or flashing would change the outcome
    // of the next case.
    HeaderBench b;
    b.openHere();
    const bl::MessageList replies = b.say(c.address, c.value);
    EXPECT_EQ(addresses(replies), c.replies) << c.address;
    for (const Message& m : replies)
    {
      // The value of an "ack" is left unchecked; other replies must carry the value that was sent.
      if (m.address != Path("ack"))
      {
        EXPECT_EQ(m.value, c.value) << c.address;
      }
    }
    EXPECT_EQ(b.current(), c.state) << c.address;
    EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), c.flashes ? 1 : 0) << c.address;
    if (c.flashes)
    {
      // The flash has to cover the save button. A step of 260 is enough to end it, and the popup
      // must still be open afterwards.
      EXPECT_EQ(b.child("flash_panel")->getBounds(), b.child("menu/gui/save_defaults")->getBounds());
      b.step(260);
      EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);
      EXPECT_EQ(b.current(), "open");
    }
  }
  // Without a reply list the same happens, and nothing is answered anywhere.
  HeaderBench quiet;
  quiet.openHere();
  // With null for the list, a message that would be passed up and a close that would be
  // acknowledged both skip the reply but still do their work.
  quiet.popup->handleMessage(Message(Path("do/save_gui_defaults")), nullptr);
  EXPECT_EQ(quiet.child("flash_panel")->getIntProperty(Path("enabled")), 1);
  quiet.popup->handleMessage(Message(Path("do/close")), nullptr);
  EXPECT_EQ(quiet.current(), "closing");
  // A "set_param" passed up is also kept.
  quiet.popup->handleMessage(Message(Path("set_param/gui/theme"), Value(1)), nullptr);
  EXPECT_FLOAT_EQ(quiet.popup->params.getRealFloatValueAtPath(Path("gui/theme")), 1.0f);
}

TEST(OrvatPopupHeaderMessages, PagesGoInAndBack)
{
  HeaderBench b;
  b.openHere();
  // Home has no page to return to, so the back button stays off until another page is current.
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 0);
  EXPECT_TRUE(b.say("do/gui").empty());
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/gui"));
  EXPECT_EQ(b.child("menu/gui")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 0);
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 1);
  // The GUI page grew out of its button, above the content's centre:
  // (0, 0.84375 − 1.4375).
  EXPECT_NEAR(b.popup->zoomOrigin.x(), 0, 1e-6f);
  // The button's middle is 0.25 + 1.1875 / 2 = 0.84375 and the content's is 2.875 / 2 = 1.4375; a
  // negative result lies above the centre.
  EXPECT_NEAR(b.popup->zoomOrigin.y(), -0.59375f, 1e-6f);
  b.say("do/back");
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  b.say("do/system");
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/system"));
  // Back on the home page there is nowhere to go back to.
  b.say("do/back");
  b.settle();
  b.say("do/back");
  // Read straight after the message, without settling, so that a page change that had started
  // would still be caught running.
  EXPECT_FALSE(b.popup->pageChangeRunning());
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  // Every opening starts on the home page.
  b.say("do/gui");
  b.settle();
  b.say("do/close");
  // At most 20 steps, so a popup that never reaches "closed" cannot hang the test.
  for (int i = 0; i < 20 && b.current() != "closed"; ++i) b.step(16);
  b.openHere();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/gui")->getIntProperty(Path("visible")), 0);
}

TEST(OrvatPopupHeaderCore, SharedWithTheModulePopups)
{
  popuptest::checkModulePopupCore<bl::OrvatPopupHeader>(HeaderBench::centred());
}

TEST(OrvatPopupHeaderCore, APageButtonIsEnabledWhenItsPageHasAnEnabledControl)
{
  HeaderBench b;
  auto& widgets = b.popup->getWidgets();
  // The three buttons cover one case each: a real page named after "change_menu/", a page that
  // does not exist, and an ordinary parameter. The last one starts disabled, so a wrong update
  // would show.
  auto* toGui = widgets.add_unique<bl::TextButton>(Path("menu/home/to_gui"), {{"param", "change_menu/menu/gui"}});
  auto* toNowhere =
      widgets.add_unique<bl::TextButton>(Path("menu/home/to_nowhere"), {{"param", "change_menu/menu/none"}});
  auto* other = widgets.add_unique<bl::TextButton>(Path("menu/home/other"), {{"param", "gui/theme"}, {"enabled", 0}});
  b.say("do/update_paths");
  EXPECT_EQ(toGui->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(toNowhere->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(other->getIntProperty(Path("enabled")), 0);  // not a page button: untouched
  // With every control of the page disabled the button is too.
  for (const char* c : {"menu/gui/numbers", "menu/gui/scroll", "menu/gui/animation", "menu/gui/theme"})
    b.child(c)->properties[Path("enabled")] = Value(0);
  // The page's save button was not touched, so the 0 below also shows that it does not count as a
  // control that keeps the page button on.
  b.say("do/update_paths");
  EXPECT_EQ(toGui->getIntProperty(Path("enabled")), 0);
  // The popup's own widgets have no page buttons: nothing changes.
  HeaderBench plain;
  std::vector<Value> before;
  // Values are gathered in the order in which forEach visits the widgets, and none is added in
  // between, so the two lists match item by item.
  plain.popup->getWidgets().forEach([&](bl::Widget& w) { before.push_back(w.getProperty(Path("enabled"))); });
  plain.say("do/update_paths");
  std::vector<Value> after;
  plain.popup->getWidgets().forEach([&](bl::Widget& w) { after.push_back(w.getProperty(Path("enabled"))); });
  EXPECT_EQ(before, after);
}

TEST(OrvatPopupHeaderDrawing, TheSystemPageShowsTheDots)
{
  HeaderBench b;
  b.openHere();
  b.drawn();
  // The dots belong to the system page, which must not draw while the home page is shown.
  EXPECT_TRUE(b.bench.canvas.argsOf("nvgCircle").empty());
  b.say("do/system");
  b.settle();
  b.drawn();
  EXPECT_EQ(b.bench.canvas.argsOf("nvgCircle").size(), 8u);
}

// ---------------------------------------------------------------- scenario

// The editor with the synth and its settings popup, opened from the
// header's "more" button, as the editor asks for it.
struct Editor : popuptest::SynthPopupHarness
{
  // The popup is added before start(), the synth's values are sent after it, and one frame passes
  // before a test opens anything.
  Editor()
  {
    popup = addPopup<bl::OrvatPopupHeader>("header_popup");
    start();
    bl::sendAllParamsToView(synth.synth);
    frame();
  }

  std::string state() const { return bl::toStdString(popup->getTextProperty(Path("state"))); }
  // Runs frames until the popup is open, 40 at most. The ASSERT needs a function that returns
  // void, and when it fails it leaves open() and not the calling test.
  void open()
  {
    popuptest::requestModulePopup(*editor, "header_popup");
    for (int i = 0; i < 40 && state() != "open"; ++i) frame();
    ASSERT_EQ(state(), "open");
  }
  // Returns at once when no page change is running; the limit of 40 frames keeps a stuck one from
  // hanging the test.
  void settle()
  {
    for (int i = 0; i < 40 && popup->pageChangeRunning(); ++i) frame();
  }
  // Widget bounds are relative to the content, so its corner is added to get a point in the
  // editor. For the theme chooser that is (3.875 + 1.625, 2.0625 + 1.5625) = (5.5, 3.625).
  Vec2 centreOf(const char* path) const
  {
    return popup->contentBounds.topLeft() + popup->getWidgets().find(Path(path))->getBounds().center();
  }

  bl::OrvatPopupHeader* popup;
};

TEST(OrvatPopupHeaderScenario, ThemeAndDefaultsWithTheSynth)
{
  Editor e;
  // The editor feeds the voice dots from the processor's "voice_awake".
  const auto* subscribed = e.editor->getSignalsToWidgets().getNode(Path("voice_awake"));
  ASSERT_NE(subscribed, nullptr);
  EXPECT_EQ(subscribed->getValue(),
            std::vector<bl::Widget*>{e.popup->getWidgets().find(Path("menu/system/voice_dots")).get()});
  e.open();
  // Centred in the 10 × 7 editor.
  EXPECT_EQ(e.popup->contentBounds, Rect(3.875f, 2.0625f, 2.25f, 2.875f));
  e.press(*e.popup, "do/gui");
  // The page must have changed before the click: on the home page the same point, (1.625, 1.5625)
  // in the content, lies on the "system" button.
  e.settle();
  // A click on the theme chooser turns the theme dark in the synth.
  const Vec2 theme = e.centreOf("menu/gui/theme");
  // Emptied here so that a "set_param" found below was sent after this point.
  e.controller.clear();
  e.click(theme.x(), theme.y());
  e.frames(20);
  EXPECT_EQ(e.synth.value("gui/theme"), 1.0f);
  bool sent = false;
  for (const Message& m : e.controller) sent = sent || m.address == Path("set_param/gui/theme");
  EXPECT_TRUE(sent);
  EXPECT_EQ(e.state(), "open");

  // Save as defaults: the synth writes its defaults file with the dark theme.
  e.press(*e.popup, "do/save_gui_defaults");
  e.frames(3);
  EXPECT_EQ(e.state(), "open");
  std::string defaults;
  // The file is found by name anywhere under the synth's home, so its folder does not matter. If
  // there is none, defaults stays empty and the search below fails.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(e.synth.home.path()))
    if (entry.path().filename() == "orvat-defaults.json")
    {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      defaults = text.str();
    }
  EXPECT_NE(defaults.find("theme"), std::string::npos) << defaults;

  // Closed by its close button: one report, and a late close asked of the
  // closed popup plays nothing and reports nothing.
  popuptest::closeAndCountReports(e, *e.popup);
}
}  // namespace
