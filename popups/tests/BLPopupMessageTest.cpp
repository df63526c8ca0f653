#include "BLPopupMessage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLDial.h"
#include "PopupTestRig.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using popuptest::text;

std::string stateOf(const bl::Widget* popup)
{
  return bl::toStdString(popup->getTextProperty(Path("state")));
}

std::string textOf(const bl::Widget* w, const char* property)
{
  return bl::toStdString(w->getTextProperty(Path(property)));
}

// The message popup alone, driven by messages and frame steps.
struct MessageBench
{
  MessageBench()
  {
    popup = root.getCollection().add_unique_with_collection<bl::PopupMessage>(Path("m"), {{"visible", 1}});
  }

  void say(const char* address, const Value& v = Value()) { popup->handleMessage(Message(Path(address), v), nullptr); }
  bl::Widget* child(const char* path) const { return popup->getWidgets().find(Path(path)).get(); }

  kttest::DrawBench bench;
  bl::CollectionRoot root;
  bl::PopupMessage* popup;
};

TEST(PopupMessage, MadeWithALabelAndACloseButton)
{
  MessageBench b;
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Value({0, 0, 4.5f, 1.75f}));
  EXPECT_EQ(stateOf(b.popup), "closed");
  bl::Widget* label = b.child("menu/home/message");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(textOf(label, "text"), "This label is blank.");
  EXPECT_EQ(textOf(label, "param"), "message");
  EXPECT_EQ(label->getIntProperty(Path("multi_line")), 1);
  bl::Widget* close = b.child("title/close");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(textOf(close, "glyph"), "close");
  EXPECT_EQ(textOf(close, "action"), "close");
  EXPECT_EQ(b.child("title")->getFloatProperty(Path("z")), -2);
  EXPECT_EQ(b.child("menu")->getFloatProperty(Path("z")), -1);
}

TEST(PopupMessage, TheTextAndItsColourReachTheLabelEvenWhileClosed)
{
  MessageBench b;
  b.say("set_prop/message", Value("No tuning source is connected."));
  b.say("set_prop/text_color", Value("ink"));
  bl::Widget* label = b.child("menu/home/message");
  EXPECT_EQ(textOf(label, "text"), "No tuning source is connected.");
  EXPECT_EQ(textOf(label, "text_color"), "ink");
  EXPECT_EQ(textOf(b.popup, "message"), "No tuning source is connected.");
  EXPECT_EQ(stateOf(b.popup), "closed");

  // No page to change to, and nothing of its children's parameters goes up.
  b.popup->changeMenuPage(Path("gui"));
  EXPECT_EQ(b.popup->animations.getNode(Path("menu_page")), nullptr);
  bl::MessageList replies;
  b.popup->handleMessage(Message(Path("set_param/message"), Value("x")), &replies);
  EXPECT_TRUE(replies.empty());
}

TEST(PopupMessage, LaidOutInTheContentWhileItMoves)
{
  MessageBench b;
  b.say("set_prop/target_bounds", Rect(1, 1, 1, 1).toValue());
  b.say("set_prop/content_bounds", Rect(3, 2, 4.5f, 1.75f).toValue());
  b.say("set_prop/state", Value("pre_open"));
  // Waiting: a half-unit square about the target, and nothing drawn.
  EXPECT_EQ(b.popup->getBounds(), Rect(1.25f, 1.25f, 0.5f, 0.5f));
  nvgClearRecordedCalls(b.bench.canvas.vg());
  b.popup->draw(b.bench.dc());
  EXPECT_TRUE(b.bench.canvas.calls().empty());

  b.say("set_prop/state", Value("opening"));
  for (int i = 0; i < 20; ++i)
  {
    b.popup->animate(16, b.bench.dc());
    EXPECT_EQ(b.child("menu/home/message")->getBounds(), Rect(0.375f, 0, 3.75f, 1.75f)) << i;
    EXPECT_EQ(b.child("title/close")->getBounds(), Rect(4.125f, 0, 0.375f, 0.375f)) << i;
    EXPECT_EQ(b.child("title")->getBounds(), Rect(0, 0, 4.5f, 0.375f)) << i;
    EXPECT_EQ(b.child("menu/home")->getBounds(), Rect(0, 0, 4.5f, 1.75f)) << i;
  }
  EXPECT_EQ(stateOf(b.popup), "open");
  EXPECT_EQ(b.child("menu/home")->getIntProperty(Path("visible")), 1);
  EXPECT_FLOAT_EQ(b.child("menu/home/message")->getFloatProperty(Path("opacity")), 1.0f);
}

TEST(PopupMessage, ARealDialAsksForItThroughTheLayer)
{
  // A dial whose popup is the message popup, as the editor makes the note
  // beside a control.
  popuptest::PopupHarness h;
  h.synth.describe("osc/pitch", {{"range", Value({0.0f, 1.0f})}}, 0.5f);
  auto* popup = h.addPopup<bl::PopupMessage>("message_popup");
  auto* dial = h.editor->getWidgets().add_unique<bl::Dial>(Path("pitch"), {{"param", "osc/pitch"},
                                                                           {"popup", "message_popup"},
                                                                           {"trigger_popup", 1},
                                                                           {"float_side", "bottom"},
                                                                           {"bounds", Rect(1, 3, 1, 1).toValue()},
                                                                           {"visible", 1}});
  ASSERT_NE(dial, nullptr);
  h.start();
  // The text may come while the popup is closed; the next opening shows it.
  popup->handleMessage(Message(Path("set_prop/message"), Value("Tuned by a tuning source.")), nullptr);

  // A held press: the popup waits unseen, then opens by itself.
  h.down(1.5f, 3.5f);
  h.frame();
  EXPECT_EQ(stateOf(popup), "pre_open");
  EXPECT_EQ(h.layer().activePopup, Path("message_popup"));
  EXPECT_EQ(h.layer().targetParam, Path("osc/pitch"));
  EXPECT_EQ(popup->getBounds(), Rect(1.25f, 3.25f, 0.5f, 0.5f));
  h.frames(125);  // 2000 ms
  EXPECT_EQ(stateOf(popup), "pre_open");
  h.frame();
  EXPECT_EQ(stateOf(popup), "opening");
  h.up(1.5f, 3.5f);
  for (int i = 0; i < 20 && stateOf(popup) != "open"; ++i) h.frame();
  ASSERT_EQ(stateOf(popup), "open");
  EXPECT_EQ(textOf(popup->getWidgets().find(Path("menu/home/message")).get(), "text"), "Tuned by a tuning source.");
  // Below the dial (4 + 0.25 … the half unit of room), kept inside the editor.
  EXPECT_EQ(popup->contentBounds, Rect(0.25f, 4.75f, 4.5f, 1.75f));

  // The close button's action closes it in 125 ms; the layer's turn ends
  // with the frame that reports it closed.
  const bl::MessageList replies = popup->processMessageList({Message(Path("do/close"))});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].address, Path("ack"));
  EXPECT_EQ(stateOf(popup), "closing");
  h.frames(7);  // 112 ms
  EXPECT_EQ(stateOf(popup), "closing");
  h.frame();
  EXPECT_EQ(stateOf(popup), "closed");
  EXPECT_EQ(h.layer().activePopup, Path("message_popup"));
  h.frame();  // "do/popup_closed"
  EXPECT_TRUE(h.layer().activePopup.empty());

  // A control-click opens it at once; a press outside it dismisses it.
  h.click(1.5f, 3.5f, bl::kControlModifier);
  EXPECT_EQ(stateOf(popup), "opening");
  for (int i = 0; i < 20 && stateOf(popup) != "open"; ++i) h.frame();
  h.click(8, 1);
  EXPECT_EQ(stateOf(popup), "closing");
}
}  // namespace
