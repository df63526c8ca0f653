/*
 * Checks a one-page popup with four input choosers: how it is built, its layout at two sizes, its
 * answer to each message and the behaviour it shares with the other popups. The bench tests work
 * on the popup by itself, through messages and properties such as the content rectangle. The
 * scenario puts it into an editor with a synth and follows values both ways, from the synth to a
 * chooser and from a click back to the synth.
 */
#include "OrvatPopupInput.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLMenuSeparator.h"
#include "KTItemChooser.h"
#include "ModulePopupChecks.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using popuptest::addresses;
using Strings = std::vector<std::string>;

using InputBench = popuptest::ModuleBench<bl::OrvatPopupInput>;

TEST(OrvatPopupInputMade, FourChoosersWithCaptions)
{
  // The editor's "content_size" gives way to the popup's own.
  bl::CollectionRoot root;
  // Made in a bare collection instead of by the bench, so that the test can pass in a size of 3 ×
  // 2 and see it replaced. root has to live as long as popup is used.
  auto* popup = root.getCollection().add_unique_with_collection<bl::OrvatPopupInput>(
      Path("input_popup"), {{"content_size", Rect(0, 0, 3, 2).toValue()}, {"visible", 0}, {"z", -2}});
  EXPECT_EQ(popup->getProperty(Path("content_size")), Rect(0, 0, 2.25f, 2.25f).toValue());
  EXPECT_EQ(popuptest::textProperty(*popup, "state"), "closed");

  popuptest::expectChoosers(*popup, {{"menu/home/protocol", "input/protocol", "protocol"},
                                     {"menu/home/mpe_bend_range", "input/mpe_bend_range", "MPE bend"},
                                     {"menu/home/mts_esp", "input/mts_esp", "MTS-ESP"},
                                     {"menu/home/bend_units", "input/bend_units", "bend units"}});
  const bl::Widget* separator = popup->getWidgets().find(Path("menu/home/separator")).get();
  ASSERT_NE(dynamic_cast<const bl::MenuSeparator*>(separator), nullptr);
  EXPECT_EQ(separator->getIntProperty(Path("items")), 4);
  EXPECT_EQ(separator->getIntProperty(Path("horiz")), 1);
  EXPECT_EQ(popup->getWidgets().find(Path("flash_panel"))->getIntProperty(Path("enabled")), 0);
}

TEST(OrvatPopupInputLayout, AtItsOwnSizeAndLarger)
{
  InputBench b;
  // Setting the property is enough to lay the popup out; it need not be opened. Margins of 0.125
  // leave 2 of the 2.25, so each chooser is 1 × 1 and the second column and row start at 1.125.
  b.set("content_bounds", InputBench::centred().toValue());
  popuptest::expectPlaced(*b.popup, {
                                        {"menu", {0, 0, 2.25f, 2.25f}},
                                        {"menu/home", {0, 0, 2.25f, 2.25f}},
                                        {"menu/home/separator", {0.125f, 0.125f, 2, 2}},
                                        {"menu/home/protocol", {0.125f, 0.125f, 1, 1}},
                                        {"menu/home/mpe_bend_range", {1.125f, 0.125f, 1, 1}},
                                        {"menu/home/mts_esp", {0.125f, 1.125f, 1, 1}},
                                        {"menu/home/bend_units", {1.125f, 1.125f, 1, 1}},
                                        {"menu/home/protocol_label", {0.125f, 0.875f, 1, 0.25f}},
                                        {"menu/home/mpe_bend_range_label", {1.125f, 0.875f, 1, 0.25f}},
                                        {"menu/home/mts_esp_label", {0.125f, 1.875f, 1, 0.25f}},
                                        {"menu/home/bend_units_label", {1.125f, 1.875f, 1, 0.25f}},
                                        {"title", {0, 0, 2.25f, 0.375f}},
                                        {"title/back", {0, 0, 0.375f, 0.375f}},
                                        {"title/close", {1.875f, 0, 0.375f, 0.375f}},
                                    });
  // 3 × 3 from (10, 20): laid out from the origin, choosers of 1.375.
  b.set("content_bounds", Rect(10, 20, 3, 3).toValue());
  // 3 − 0.25 = 2.75, and half of that is 1.375, so the second column starts at 0.125 + 1.375 =
  // 1.5. The caption keeps its size, is centred at 1.5 + 0.6875 = 2.1875 and ends with the chooser
  // at 2.875.
  popuptest::expectPlaced(*b.popup, {
                                        {"menu/home/protocol", {0.125f, 0.125f, 1.375f, 1.375f}},
                                        {"menu/home/bend_units", {1.5f, 1.5f, 1.375f, 1.375f}},
                                        {"menu/home/bend_units_label", {1.6875f, 2.625f, 1, 0.25f}},
                                        {"title/close", {2.625f, 0, 0.375f, 0.375f}},
                                    });
}

TEST(OrvatPopupInputMessages, WhatEachMessageDoesAndAnswers)
{
  struct Case
  {
    const char* address;
    Value value;
    Strings replies;
    const char* state;
  };
  // With a single page, "do/back" and "do/gui" have nothing to change and are swallowed. So is the
  // save command, which the header popup passes up.
  const Case cases[] = {
      {"do/close", Value(), {"ack"}, "closing"},
      {"do/close/x", Value(), {"ack"}, "closing"},
      {"do/back", Value(), {}, "open"},
      {"do/move_out", Value(), {"ack", "ok"}, "closing"},
      {"do/gui", Value(), {}, "open"},
      {"do/save_gui_defaults", Value(), {}, "open"},
      {"set_param/input/protocol", Value(1), {"set_param/input/protocol"}, "open"},
      {"learn_source_menu/do/add_item", Value(7), {"learn_source_menu/do/add_item"}, "open"},
  };
  for (const Case& c : cases)
  {
    InputBench b;
    b.openHere();
    EXPECT_EQ(addresses(b.say(c.address, c.value)), c.replies) << c.address;
    EXPECT_EQ(b.current(), c.state) << c.address;
    // Nothing changes page, nothing flashes.
    EXPECT_FALSE(b.popup->pageChangeRunning()) << c.address;
    EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0) << c.address;
  }
  InputBench b;
  b.set("target_bounds", Rect(1, 1, 2, 1).toValue());
  // The centre of (1, 1, 2, 1) is (1 + 1, 1 + 0.5).
  EXPECT_EQ(b.popup->targetCenter, Vec2(2, 1.5f));
  // Sent before the popup has been opened and without a reply list: the value is stored all the
  // same.
  b.popup->handleMessage(Message(Path("set_param/input/mts_esp"), Value(1)), nullptr);
  EXPECT_FLOAT_EQ(b.popup->params.getRealFloatValueAtPath(Path("input/mts_esp")), 1.0f);
  // Without a reply list "do/close" still closes.
  b.openHere();
  b.popup->handleMessage(Message(Path("do/close")), nullptr);
  EXPECT_EQ(b.current(), "closing");
}

TEST(OrvatPopupInputCore, SharedWithTheModulePopups)
{
  popuptest::checkModulePopupCore<bl::OrvatPopupInput>(InputBench::centred());
}

// ---------------------------------------------------------------- scenario

TEST(OrvatPopupInputScenario, ProtocolAndMTSWithTheSynth)
{
  popuptest::SynthPopupHarness e;
  auto* popup = e.addPopup<bl::OrvatPopupInput>("input_popup", {{"content_size", Rect(0, 0, 3, 2).toValue()}});
  e.start();
  // The current values reach the choosers at every opening.
  e.synth.synth.onMessage(Message(Path("set_param/input/mpe_bend_range"), Value(48), 3));
  // The synth holds the new value by now and sends it out with all its others, and a frame passes
  // before the popup is asked to open.
  bl::sendAllParamsToView(e.synth.synth);
  e.frame();
  popuptest::requestModulePopup(*e.editor, "input_popup");
  // The opening gets up to 40 frames. The ASSERT then ends the test if it did not finish, because
  // the click below needs an open popup.
  for (int i = 0; i < 40 && popuptest::textProperty(*popup, "state") != "open"; ++i) e.frame();
  ASSERT_EQ(popuptest::textProperty(*popup, "state"), "open");
  // Centred in the 10 × 7 editor, at its own size.
  EXPECT_EQ(popup->contentBounds, Rect(3.875f, 2.375f, 2.25f, 2.25f));
  const bl::Widget* bend = popup->getWidgets().find(Path("menu/home/mpe_bend_range")).get();
  // The 48 was set in the synth and not in the popup, so it has to have come by way of the view.
  EXPECT_FLOAT_EQ(bend->params.getRealFloatValueAtPath(Path("input/mpe_bend_range")), 48.0f);

  // A click on the protocol chooser turns MPE on in the synth.
  auto centreOf = [&](const char* path) {
    // Bounds are relative to the content, so its corner is added. The protocol chooser's middle is
    // (3.875 + 0.625, 2.375 + 0.625) = (4.5, 3) in the editor.
    return popup->contentBounds.topLeft() + popup->getWidgets().find(Path(path))->getBounds().center();
  };
  const Vec2 protocol = centreOf("menu/home/protocol");
  e.click(protocol.x(), protocol.y());
  e.frames(20);
  EXPECT_FLOAT_EQ(e.synth.value("input/protocol"), 1.0f);
  // Choosing a value must not close the popup.
  EXPECT_EQ(popuptest::textProperty(*popup, "state"), "open");

  popuptest::closeAndCountReports(e, *popup);
}
}  // namespace
