/*
 * Drives PopupParamUtils with messages and property changes and checks its replies, page, state
 * and child properties. A test builds a ParamBench, usually opens it on a target, sends actions
 * with say, which returns the replies, and calls settle where a page change has to finish before
 * the result is read. The tests cover page navigation, requests passed upward, controllers added
 * to the source chooser, and the enabling of buttons from the target's features and the movable
 * flags.
 */
#include "BLPopupParamUtils.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTItemChooser.h"
#include "ParamPopupBench.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using popuptest::addresses;
using popuptest::description;
using popuptest::ParamBench;
using popuptest::Strings;
using popuptest::textOf;

// Follows one popup through the learn and number pages and back. What move_out does depends on the
// page shown: it closes the popup from home, but from the learn page it only steps back.
TEST(PopupParamUtilsMessages, PagesLearnAndMovingOut)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  // Out of the home page: closed.
  {
    // A bench of its own, because this move_out starts closing the popup and the steps after it
    // need one that is still open.
    ParamBench home;
    home.openOn("osc/pitch", description({}), 0.5f);
    EXPECT_EQ(addresses(home.say("do/move_out")), (Strings{"ack", "ok"}));
    EXPECT_EQ(home.current(), "closing");
  }
  // Learning starts before the page changes; during the change key actions
  // are busy.
  EXPECT_EQ(addresses(b.say("do/learn")), Strings{"do/start_learn"});
  // The change has started but currentPage still names the old page; it switches by the time
  // settle returns.
  EXPECT_TRUE(b.popup->pageChangeRunning());
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});
  EXPECT_EQ(addresses(b.say("do/move_popup_next")), Strings{"busy"});
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/learn"));
  EXPECT_EQ(b.child("menu/learn")->getIntProperty(Path("visible")), 1);
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 0);
  // The category follows the page, so on the learn page moves are meant for learnable parameters.
  EXPECT_EQ(textOf(b.popup, "move_category"), "learnable");
  // Out of the learn page: learning stops and the home page returns.
  EXPECT_EQ(addresses(b.say("do/move_out")), (Strings{"do/stop_learn", "ok"}));
  b.settle();
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(b.current(), "open");
  // Home is the bottom of the page stack, so the back button has nowhere to go and is disabled.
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
  // With no page change running, no settle is needed after this request.
  EXPECT_FALSE(b.popup->pageChangeRunning());
}

// The request must reach the replies with its value unchanged, and the flash must cover the button
// that was pressed.
TEST(PopupParamUtilsMessages, ClearLocksGoesUpBeforeItsFlashAndTheMovesWhenReady)
{
  ParamBench b;
  b.openOn("osc/pitch", description({}), 0.5f);
  // Gives the clear_locks button the rectangle that the flash panel is compared with below.
  b.popup->resizeSubviews(ParamBench::kContent);
  bl::MessageList replies;
  b.popup->handleMessage(Message(Path("do/clear_locks"), Value(1.0f)), &replies);
  ASSERT_EQ(addresses(replies), Strings{"do/clear_locks"});
  EXPECT_EQ(replies[0].value, Value(1.0f));
  EXPECT_EQ(b.child("flash_panel")->getBounds(), b.child("menu/locks/clear_locks")->getBounds());
  // Runs 17 × 16 = 272 ms of frames; clearing the locks must not close the popup, and the move
  // requests after it are answered with ok, not busy.
  for (int i = 0; i < 17; ++i) b.step(16);
  EXPECT_EQ(b.current(), "open");

  EXPECT_EQ(addresses(b.say("do/move_popup_next")), (Strings{"do/move_popup_next", "ok"}));
  EXPECT_EQ(addresses(b.say("do/move_popup_previous")), (Strings{"do/move_popup_previous", "ok"}));
  // Without replies a move request does nothing at all.
  b.popup->handleMessage(Message(Path("do/move_popup_next")), nullptr);
  EXPECT_EQ(b.current(), "open");
}

// The learn_source_menu part of the address is dropped on the way up, while the rest and the value
// are kept.
TEST(PopupParamUtilsMessages, LearnedControllersReachTheSourceChooser)
{
  ParamBench b;
  bl::MessageList replies;
  b.popup->handleMessage(Message(Path("learn_source_menu/do/add_item/cc7"), Value(7.0f), 0), &replies);
  ASSERT_EQ(addresses(replies), Strings{"do/add_item/cc7"});
  EXPECT_EQ(replies[0].value, Value(7.0f));
  const auto* source = dynamic_cast<bl::ItemChooser*>(b.child("menu/learn/source"));
  // The new item may be in the chooser's list or still in its queue, so finding it in either
  // counts.
  const bool added = std::any_of(source->items.begin(), source->items.end(),
                                 [](const bl::ItemChooser::Item& i) { return i.label == bl::TextFragment("cc7"); }) ||
                     std::any_of(source->itemQueue.begin(), source->itemQueue.end(),
                                 [](const bl::ItemChooser::Item& i) { return i.label == bl::TextFragment("cc7"); });
  EXPECT_TRUE(added);
}

// A home button is enabled according to the widgets on the page it leads to, and do/update_paths
// works this out again after their enabled properties change.
TEST(PopupParamUtilsMessages, PageItemsFollowWhatTheTargetHas)
{
  // The popup layer enables a "*" widget only when the target has that
  // parameter; here a target with neither LFO, learn nor lock.
  ParamBench b;
  for (const char* path : {"menu/lfo/shape", "menu/lfo/sync", "menu/lfo/rate", "menu/lfo/ratio", "menu/lfo/amount",
                           "menu/learn/source", "menu/learn/amount", "menu/locks/lock"})
    b.child(path)->properties[Path("enabled")] = Value(0);
  // The field is the only input left enabled, so number_button is the one page button expected to
  // stay on.
  b.child("menu/number/field")->properties[Path("enabled")] = Value(1);
  // Set to 0 beforehand to show that the update does not switch the back button on along with the
  // close button and the keys.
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
  // Enabling the rate dial is enough for lfo_button to come back on after the update.
  b.child("menu/lfo/rate")->properties[Path("enabled")] = Value(1);
  b.say("do/update_paths");
  EXPECT_EQ(b.child("menu/home/number_button")->getIntProperty(Path("enabled")), 0);
  EXPECT_EQ(b.child("menu/home/lfo_button")->getIntProperty(Path("enabled")), 1);
}

// Visibility comes from show_move_buttons, while enabling comes from the movable flag of the
// current page's category. With movable_any at 0 and movable_lfoable at 1, the buttons are shown
// but disabled on home, then enabled on the LFO page.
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
  // Shows the home page again after the flag is raised, so the checks below see the buttons as
  // this page sets them.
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

// A string gives an empty rectangle, while a float array that is too short fills the leading
// fields and leaves the rest zero: {1, 2} becomes x = 1, y = 2 with no width or height.
TEST(PopupParamUtilsMessages, RectanglesThatAreNotFloatArraysReadAsZero)
{
  ParamBench b;
  b.set("move_target_bounds", Value("here"));
  b.set("move_content_bounds", Value({1.0f, 2.0f}));
  EXPECT_EQ(b.popup->moveTargetBounds, Rect());
  EXPECT_EQ(b.popup->moveContentBounds, Rect(1, 2, 0, 0));
}
}  // namespace
