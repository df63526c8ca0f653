/*
 * Tests the file popup at two levels. FilesBench drives a lone popup with messages and frame steps
 * of chosen length, and checks its children, layout, replies, timing and drawing. Editor, near the
 * end, runs it inside an editor harness with a synth and checks what reaches the preset folder and
 * the parameters. Time advances only through step() or frame(), so state changes are awaited in
 * loops with an upper limit: a popup that hangs fails an expectation instead of blocking the run.
 */
#include "BLPopupFiles.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLTextButton.h"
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
using Strings = std::vector<std::string>;

// For bounds built from float sums and thirds, which need not come out bit for bit the same as the
// expected values.
constexpr float kTol = 1e-5f;

std::string textOf(const bl::Widget* w, const char* property = "text")
{
  return bl::toStdString(w->getTextProperty(Path(property)));
}

// A popup on its own, with a fixed target and content rectangle so that tests can state positions
// as plain numbers.
struct FilesBench : popuptest::PopupBench<bl::PopupFiles>
{
  static constexpr Rect kTarget{0.5f, 0.25f, 0.5f, 0.5f};
  static constexpr Rect kContent{0.5f, 1, 4.5f, 1.75f};

  // Plays the part of the editor reporting the current patch; no reply list is passed.
  void patch(const char* name) { popup->handleMessage(Message(Path("set_param/current_patch"), Value(name)), nullptr); }
  void openHere() { open(kTarget, kContent); }
  // Frames until the popup has closed (at most 1 s); every message of them.
  Strings untilClosed()
  {
    Strings all;
    // 63 steps of 16 ms are 1008 ms. The state is tested before each step, so the loop stops as
    // soon as "closed" is reached. The report "do/popup_closed" comes one frame later, which is
    // why callers take one more step to see it.
    for (int i = 0; i < 63 && current() != "closed"; ++i)
      for (const std::string& a : addresses(step(16))) all.push_back(a);
    return all;
  }
};

TEST(PopupFilesMade, ItemsPagesAndTheirActions)
{
  FilesBench b;
  EXPECT_EQ(b.popup->getProperty(Path("content_size")), Rect(0, 0, 4.5f, 1.75f).toValue());
  EXPECT_EQ(b.current(), "closed");
  struct Item
  {
    const char* path;
    const char* text;
    const char* action;
  };
  for (const Item& i :
       {Item{"menu/home/save_button", "save", "save"}, Item{"menu/home/save_as_button", "save as\u2026", "save_as"},
        Item{"menu/home/save_version_button", "save +1", "save_version"}, Item{"menu/home/copy_button", "copy", "copy"},
        Item{"menu/home/paste_button", "paste", "paste"}, Item{"menu/home/revert_button", "revert", "revert"},
        Item{"menu/save/cancel", "cancel", "cancel_save"}, Item{"menu/save/ok", "ok", "confirm_save"},
        Item{"menu/paste/ok", "ok", "confirm_paste"}, Item{"menu/revert/ok", "ok", "confirm_revert"},
        Item{"menu/revert/cancel", "cancel", "cancel_revert"}})
  {
    const bl::Widget* w = b.child(i.path);
    // A missing child also gives null here, so the test stops before w is used below.
    ASSERT_NE(dynamic_cast<const bl::TextButton*>(w), nullptr) << i.path;
    EXPECT_EQ(textOf(w), i.text) << i.path;
    EXPECT_EQ(textOf(w, "action"), i.action) << i.path;
    EXPECT_FLOAT_EQ(w->getFloatProperty(Path("text_size")), 0.255f) << i.path;
  }
  // The placeholder stays until a "current_patch" message arrives; the other two questions are
  // fixed texts.
  EXPECT_EQ(textOf(b.child("menu/save/message")), "<save message goes here>");
  EXPECT_EQ(textOf(b.child("menu/paste/message")), "Overwrite current patch?");
  EXPECT_EQ(textOf(b.child("menu/revert/message")), "Revert to saved patch?");
  EXPECT_EQ(textOf(b.child("title/close"), "action"), "close");
  EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0);
  // It follows "current_patch" and nothing else.
  b.popup->properties[Path("param")] = Value("current_patch");
  EXPECT_TRUE(b.popup->knowsParam(Path("current_patch")));
  EXPECT_FALSE(b.popup->knowsParam(Path("scale_file")));
}

TEST(PopupFilesMade, TheSaveQuestionNamesThePatch)
{
  struct Case
  {
    Value value;
    const char* text;
  };
  // Only a final ".blpreset" is cut off: folders, other dots and a ".presets" inside the path
  // stay. A number is no name and leaves the quotes empty.
  const Case cases[] = {
      {Value("Bass/Deep.blpreset"), "Save over \u201cBass/Deep\u201d?"},
      {Value("Old.presets/Deep"), "Save over \u201cOld.presets/Deep\u201d?"},
      {Value("a.b.c.blpreset"), "Save over \u201ca.b.c\u201d?"},
      {Value(""), "Save over \u201c\u201d?"},
      {Value(3.0f), "Save over \u201c\u201d?"},
  };
  for (const Case& c : cases)
  {
    // A new popup for each case, so that a message left by the one before cannot make it pass.
    FilesBench b;
    b.popup->handleMessage(Message(Path("set_param/current_patch"), c.value), nullptr);
    EXPECT_EQ(textOf(b.child("menu/save/message")), c.text) << c.value;
  }
  // The exact bytes of the quotes.
  EXPECT_EQ(bl::PopupFiles::saveMessage(Value("x")), "Save over \xE2\x80\x9Cx\xE2\x80\x9D?");
  // Other parameters change nothing.
  FilesBench b;
  b.popup->handleMessage(Message(Path("set_param/scale_file"), Value("x")), nullptr);
  EXPECT_EQ(textOf(b.child("menu/save/message")), "<save message goes here>");
}

TEST(PopupFilesLayout, AtTwoContentSizes)
{
  struct Placed
  {
    const char* path;
    Rect bounds;
  };
  struct Size
  {
    Rect content;
    std::vector<Placed> table;
  };
  // Cells of (W − 0.25) / 3 × (H − 0.25) / 2; the position is not used.
  const float w = 4.25f / 3;
  // The first content starts at (7, 8) and still gives bounds from 0.125, which shows that the
  // position is dropped. On the confirmation pages the message takes two thirds of the inner
  // height and the two buttons share the rest: 1.5 splits into 1 and 0.5, and 3 into 2 and 1.
  const Size sizes[] = {
      {Rect(7, 8, 4.5f, 1.75f),
       {{"menu/home/save_button", {0.125f, 0.125f, w, 0.75f}},
        {"menu/home/save_as_button", {0.125f + w, 0.125f, w, 0.75f}},
        {"menu/home/save_version_button", {0.125f + 2 * w, 0.125f, w, 0.75f}},
        {"menu/home/copy_button", {0.125f, 0.875f, w, 0.75f}},
        {"menu/home/paste_button", {0.125f + w, 0.875f, w, 0.75f}},
        {"menu/home/revert_button", {0.125f + 2 * w, 0.875f, w, 0.75f}},
        {"menu/home/separator", {0.125f, 0.125f, 4.25f, 1.5f}},
        {"menu/save/message", {0.125f, 0.125f, 4.25f, 1}},
        {"menu/paste/cancel", {0.125f, 1.125f, 2.125f, 0.5f}},
        {"menu/revert/ok", {2.25f, 1.125f, 2.125f, 0.5f}},
        {"menu/save/separator", {0.125f, 0.125f, 4.25f, 1.5f}},
        {"menu/revert", {0, 0, 4.5f, 1.75f}},
        {"title", {0, 0, 4.5f, 0.375f}},
        {"title/back", {0, 0, 0.375f, 0.375f}},
        {"title/close", {4.125f, 0, 0.375f, 0.375f}}}},
      {Rect(0, 0, 6.25f, 3.25f),
       {{"menu/home/save_button", {0.125f, 0.125f, 2, 1.5f}},
        {"menu/home/revert_button", {4.125f, 1.625f, 2, 1.5f}},
        {"menu/paste/message", {0.125f, 0.125f, 6, 2}},
        {"menu/paste/ok", {3.125f, 2.125f, 3, 1}},
        {"title/close", {5.875f, 0, 0.375f, 0.375f}}}},
  };
  for (const Size& s : sizes)
  {
    FilesBench b;
    b.popup->resizeSubviews(s.content);
    for (const Placed& p : s.table)
    {
      // Bounds are relative to the parent: "menu/revert" starts at (0, 0), and its button is
      // measured from there.
      const Rect r = b.child(p.path)->getBounds();
      EXPECT_NEAR(r.x(), p.bounds.x(), kTol) << p.path;
      EXPECT_NEAR(r.y(), p.bounds.y(), kTol) << p.path;
      EXPECT_NEAR(r.width(), p.bounds.width(), kTol) << p.path;
      EXPECT_NEAR(r.height(), p.bounds.height(), kTol) << p.path;
    }
  }
}

// Follows each verb through the whole sequence: reply at once, flash over the pressed button,
// closing when the flash ends, one report after that.
TEST(PopupFilesMessages, EachActionFlashesItsButtonThenCloses)
{
  struct Case
  {
    const char* page;  // the confirmation page to be on first, or none
    const char* verb;
    const char* flashed;
    Strings sent;
  };
  // The word sent up may differ from the verb: "do/copy" goes out as "do/copy_to_clipboard". The
  // cancel verbs send nothing, yet they flash and close like the others.
  const Case cases[] = {
      {nullptr, "do/save_as", "menu/home/save_as_button", {"do/save_as"}},
      {nullptr, "do/save_version", "menu/home/save_version_button", {"do/save_version"}},
      {nullptr, "do/copy", "menu/home/copy_button", {"do/copy_to_clipboard"}},
      {"do/save", "do/confirm_save", "menu/save/ok", {"do/save_over"}},
      {"do/save", "do/cancel_save", "menu/save/cancel", {}},
      {"do/paste", "do/confirm_paste", "menu/paste/ok", {"do/paste_from_clipboard"}},
      {"do/paste", "do/cancel_paste", "menu/paste/cancel", {}},
      {"do/revert", "do/confirm_revert", "menu/revert/ok", {"do/revert_to_saved"}},
      {"do/revert", "do/cancel_revert", "menu/revert/cancel", {}},
  };
  for (const Case& c : cases)
  {
    FilesBench b;
    b.patch("Bass/Deep.blpreset");
    b.openHere();
    if (c.page)
    {
      // The page only: nothing is saved, pasted or reverted yet.
      EXPECT_TRUE(b.say(c.page).empty()) << c.page;
      // Waits for the page change to end, at most 30 × 16 = 480 ms, so that the verb is said on a
      // page at rest.
      for (int i = 0; i < 30 && b.popup->pageChangeRunning(); ++i) b.step(16);
      // tail() drops "do", so "do/save" must have led to "menu/save".
      EXPECT_EQ(b.popup->currentPage, Path(Path("menu"), bl::tail(Path(c.page)))) << c.page;
    }
    const bl::MessageList replies = b.say(c.verb);
    EXPECT_EQ(addresses(replies), c.sent) << c.verb;
    for (const Message& m : replies) EXPECT_EQ(m.flags, 0u) << c.verb;
    EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 1) << c.verb;
    // The flash is one shared panel that takes on the bounds of the pressed button.
    EXPECT_EQ(b.child("flash_panel")->getBounds(), b.child(c.flashed)->getBounds()) << c.verb;
    // The flash lasts 250 ms, then the popup closes and says so once.
    for (int t = 16; t < 250; t += 16) b.step(16);
    // The loop made 15 steps, 240 ms in all, so the flash is still running. The next step reaches
    // 256 ms, past the 250.
    EXPECT_EQ(b.current(), "open") << c.verb;
    b.step(16);
    EXPECT_EQ(b.current(), "closing") << c.verb;
    EXPECT_EQ(b.child("flash_panel")->getIntProperty(Path("enabled")), 0) << c.verb;
    // Nothing is reported on the way to "closed"; the report belongs to the frame after it.
    EXPECT_EQ(b.untilClosed(), Strings{}) << c.verb;
    EXPECT_EQ(addresses(b.step(16)), Strings{"do/popup_closed"}) << c.verb;
  }
}

TEST(PopupFilesMessages, APatchWithoutANameIsSavedAs)
{
  // Saving over an unnamed patch would write no file; save asks for a name
  // instead, without the confirmation page.
  for (const char* name : std::initializer_list<const char*>{"", nullptr})
  {
    FilesBench b;
    // With the null entry the popup is never told of any patch. The list's type is written out
    // above because it cannot be deduced from a string and a nullptr together.
    if (name) b.patch(name);
    b.openHere();
    EXPECT_EQ(addresses(b.say("do/save")), Strings{"do/save_as"});
    EXPECT_FALSE(b.popup->pageChangeRunning());
    // The button that was pressed flashes, not "save as", although "do/save_as" is what was sent.
    EXPECT_EQ(b.child("flash_panel")->getBounds(), b.child("menu/home/save_button")->getBounds());
    b.untilClosed();
    EXPECT_EQ(b.current(), "closed");
  }
  // A name lost while the save page shows: ok saves as, not over.
  FilesBench b;
  b.patch("Lead.blpreset");
  b.openHere();
  b.say("do/save");
  b.patch("");
  // The name is looked at again when ok is pressed; the check made on the way to the page is not
  // enough.
  EXPECT_EQ(addresses(b.say("do/confirm_save")), Strings{"do/save_as"});
}

TEST(PopupFilesMessages, MovingOutBackAndWithoutReplies)
{
  FilesBench b;
  b.patch("Lead");
  b.openHere();
  b.say("do/revert");
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});  // the page changes
  for (int i = 0; i < 30 && b.popup->pageChangeRunning(); ++i) b.step(16);
  // The back button is enabled on a confirmation page and disabled again on the home page.
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 1);
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"ok"});
  for (int i = 0; i < 30 && b.popup->pageChangeRunning(); ++i) b.step(16);
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  EXPECT_EQ(b.child("title/back")->getIntProperty(Path("enabled")), 0);
  // The back button from a confirmation page; on the home page it does nothing.
  b.say("do/paste");
  for (int i = 0; i < 30 && b.popup->pageChangeRunning(); ++i) b.step(16);
  b.say("do/back");
  for (int i = 0; i < 30 && b.popup->pageChangeRunning(); ++i) b.step(16);
  EXPECT_EQ(b.popup->currentPage, Path("menu/home"));
  b.say("do/back");
  EXPECT_FALSE(b.popup->pageChangeRunning());
  // On the home page there is nowhere to go back to, so the same message closes the popup: "ack"
  // joins the "ok", and the state becomes "closing".
  EXPECT_EQ(addresses(b.say("do/move_out")), (Strings{"ack", "ok"}));
  EXPECT_EQ(b.current(), "closing");
  EXPECT_EQ(addresses(b.say("do/move_out")), Strings{"busy"});

  // Without a reply list: the flash and the close still happen.
  FilesBench quiet;
  quiet.openHere();
  // A null reply list must not be written to, and it must not stop the flash or the close either.
  quiet.popup->handleMessage(Message(Path("do/copy")), nullptr);
  EXPECT_EQ(quiet.child("flash_panel")->getIntProperty(Path("enabled")), 1);
  quiet.untilClosed();
  EXPECT_EQ(quiet.current(), "closed");
  // Verbs it does not know, and a page change asked of a closed popup.
  EXPECT_TRUE(quiet.say("do/frobnicate").empty());
  EXPECT_TRUE(quiet.say("do/update_paths").empty());
}

TEST(PopupFilesMessages, ASecondFlashReplacesTheFirstAndItsClose)
{
  FilesBench b;
  b.openHere();
  b.say("do/copy");
  // Timeline: the first flash starts at 0 and the second at 112 ms. The step of 150 ms reaches
  // 262, past the first one's end at 250; the step of 100 ms then completes 250 ms of the second,
  // and only now the popup closes.
  b.step(112);
  b.say("do/save_version");
  b.step(150);  // past the first flash's end: it never closes the popup
  EXPECT_EQ(b.current(), "open");
  b.step(100);
  EXPECT_EQ(b.current(), "closing");
}

// Walks through the states with steps chosen to land on the limits, so a change from "greater
// than" to "at least" in the timing would show.
TEST(PopupFilesStates, WaitingOpeningOpenAndClosing)
{
  FilesBench b;
  b.set("target_bounds", FilesBench::kTarget.toValue());
  b.set("content_bounds", FilesBench::kContent.toValue());
  b.state("pre_open");
  // The hold square is 2 × 2 about the target's centre; nothing is drawn.
  EXPECT_EQ(b.popup->getBounds(), Rect(-0.25f, -0.5f, 2, 2));
  EXPECT_TRUE(b.drawn().empty());
  b.step(2000);
  // After exactly 2000 ms the popup still waits; one more millisecond starts the opening. The 250
  // ms of the opening below have the same kind of limit.
  EXPECT_EQ(b.current(), "pre_open");
  b.step(1);
  EXPECT_EQ(b.current(), "opening");
  b.step(250);
  EXPECT_EQ(b.current(), "opening");
  b.step(1);
  EXPECT_EQ(b.current(), "open");
  // The time does not restart at 0 when the popup becomes open. It counts on from 250 up to 4000
  // and then wraps, so that 4000 + 1 gives 1.
  EXPECT_EQ(b.popup->stateTime, 250);
  b.step(3750);
  EXPECT_EQ(b.popup->stateTime, 4000);
  b.step(1);
  EXPECT_EQ(b.popup->stateTime, 1);
  // A name only the parameter popup knows changes nothing here.
  b.state("moving");
  EXPECT_EQ(b.current(), "moving");
  // Taking on a state by name restarts the time.
  EXPECT_EQ(b.popup->stateTime, 0);
  b.step(16);
  b.state("closing");
  EXPECT_EQ(b.untilClosed(), Strings{});
  EXPECT_EQ(addresses(b.step(16)), Strings{"do/popup_closed"});
  EXPECT_TRUE(b.step(16).empty());
  // A close asked of a closed popup is ignored: no second report.
  b.state("closing");
  EXPECT_EQ(b.current(), "closed");
  EXPECT_TRUE(b.step(16).empty());
}

TEST(PopupFilesStates, InputWhileOpeningAndOpen)
{
  FilesBench b;
  b.set("target_bounds", FilesBench::kTarget.toValue());
  b.set("content_bounds", FilesBench::kContent.toValue());
  b.state("pre_open");
  b.state("opening");
  b.step(16);
  // The same point is sent throughout. It lies outside kContent, which ends at (5, 2.75). A press
  // or a scroll there gets no reply and a drag gets "ack", both while opening and when open.
  auto event = [&](bl::Symbol type, float x, float y) {
    return addresses(b.send(bl::makePointerEvent(type, Vec2(x, y))));
  };
  EXPECT_EQ(event(bl::kDownEventType, 9, 6), Strings{});
  EXPECT_EQ(event(bl::kDragEventType, 9, 6), Strings{"ack"});
  // Up to 20 steps, 320 ms, which is enough for an opening of 250 ms.
  for (int i = 0; i < 20 && b.current() != "open"; ++i) b.step(16);
  EXPECT_EQ(event(bl::kDownEventType, 9, 6), Strings{});
  EXPECT_EQ(event(bl::kScrollEventType, 9, 6), Strings{});
  EXPECT_EQ(event(bl::kDragEventType, 9, 6), Strings{"ack"});
}

TEST(PopupFilesStates, TheTargetTakesThePlaceOfStar)
{
  FilesBench b;
  b.set("target", Value("current_patch"));
  // Two messages, one with "*" and one without: the star is replaced, the other address stays as
  // it is, and the flags survive.
  bl::MessageList list{Message(Path("view/set_param/*"), Value("x"), 3), Message(Path("ack"))};
  b.popup->_insertTargetParameter(list);
  EXPECT_EQ(addresses(list), (Strings{"view/set_param/current_patch", "ack"}));
  EXPECT_EQ(list[0].flags, 3u);
  b.set("target", Value(""));
  list = {Message(Path("set_param/*/lock"))};
  b.popup->_insertTargetParameter(list);
  EXPECT_EQ(addresses(list), Strings{"set_param/lock"});
}

TEST(PopupFilesDrawing, PanelWithItsShadow)
{
  FilesBench b;
  b.openHere();
  b.drawn();
  // The shadow's rings come before the panel, in "inset_shadow" (or mark).
  const auto rects = b.bench.canvas.argsOf("nvgRoundedRect");
  // Fatal on purpose, since rects[0] is read next.
  ASSERT_GE(rects.size(), 3u);
  // Index 2 is the width in pixels. At 100 pixels per grid unit the panel's 4.5 units make 450,
  // and 1/64 unit more on each side gives 453.125.
  EXPECT_NEAR(rects[0][2], 4.5 * 100 + 2 * 100.0 / 64, 1e-3);
  // Index 4 is the corner radius. 100 / 8 is an integer division, so 12 is expected and not 12.5.
  EXPECT_EQ(rects[0][4], 100 / 8);
}

// ---------------------------------------------------------------- scenario

// The editor with the synth and its file popup, opened at once from the
// header's file button.
struct Editor : popuptest::SynthPopupHarness
{
  Editor()
  {
    // The "param" property makes the popup follow "current_patch", which its save question needs.
    files = addPopup<bl::PopupFiles>("files_popup", {{"param", "current_patch"}});
    start();
    // Sends the synth's present values to the view, and the frame after it lets them arrive, so a
    // test starts with both sides in agreement.
    bl::sendAllParamsToView(synth.synth);
    frame();
  }

  std::string state() const { return bl::toStdString(files->getTextProperty(Path("state"))); }
  void open()
  {
    // The request comes last, once the popup has been chosen and its properties are set.
    for (const Message& m :
         {Message(Path("do/set_popup_widget"), Value("files_popup")),
          Message(Path("do/set_popup_prop/modal_param"), Value("")),
          Message(Path("do/set_popup_prop/target_bounds"), Rect(0.5f, 0.1f, 0.3f, 0.3f).toValue()),
          Message(Path("do/set_popup_prop/float_side"), Value("bottom")),
          Message(Path("do/set_popup_prop/text_color"), Value("ink")), Message(Path("do/request_popup"), Value(1))})
      editor->onMessage(m);
    for (int i = 0; i < 40 && state() != "open"; ++i) frame();
    // A failed ASSERT leaves only this function; act() goes on after it, so one opening that fails
    // can bring further failures behind it.
    ASSERT_EQ(state(), "open");
  }
  // A home item pressed, or a page's item and then its ok; the popup closes
  // and the synth has done what was asked by the frame after.
  void act(const char* action, const char* confirm = nullptr)
  {
    open();
    press(*files, action);
    if (confirm)
    {
      // The confirmation page has to be in place before its ok is pressed.
      for (int i = 0; i < 40 && files->pageChangeRunning(); ++i) frame();
      press(*files, confirm);
    }
    // Waits on the editor's record of the active popup, not on the popup's own state.
    for (int i = 0; i < 60 && !layer().activePopup.empty(); ++i) frame();
    ASSERT_TRUE(layer().activePopup.empty()) << action;
    frame();
  }
  // Changes the synth directly, without passing through the editor or the popup.
  void setPitch(float hz) { synth.synth.onMessage(Message(Path("set_param/osc/pitch"), Value(hz), 3)); }
  std::string question() const
  {
    return bl::toStdString(files->getWidgets().find(Path("menu/save/message"))->getTextProperty(Path("text")));
  }

  bl::PopupFiles* files;
};

TEST(PopupFilesScenario, SaveAsSaveVersionRevertCopyAndPasteWithTheSynth)
{
  Editor e;
  // Save as: the editor's dialog answers with a name in a new folder.
  e.setPitch(300.0f);
  // Set before the action, because the harness answers the dialog from this field.
  e.editor->saveAsAnswer = "Bass/Deep 1";
  e.act("do/save_as");
  EXPECT_TRUE(std::filesystem::is_regular_file(e.synth.presets() / "Bass" / "Deep 1.blpreset"));
  // After "save as" the name has no extension, while at the end of this test the parameter reads
  // "Bass/Deep 2.blpreset". The question shows the bare name in both forms.
  EXPECT_EQ(e.synth.text("current_patch"), "Bass/Deep 1");
  EXPECT_EQ(e.question(), "Save over \u201cBass/Deep 1\u201d?");

  // Save +1: the next number, which the popup names from then on.
  e.act("do/save_version");
  EXPECT_TRUE(std::filesystem::is_regular_file(e.synth.presets() / "Bass" / "Deep 2.blpreset"));
  EXPECT_EQ(e.question(), "Save over \u201cBass/Deep 2\u201d?");

  // Save over it, change the patch, then revert to what was saved.
  e.setPitch(330.0f);
  e.act("do/save", "do/confirm_save");
  // Moves the pitch away from the saved 330, so that only a real revert can bring 330 back.
  e.setPitch(500.0f);
  e.act("do/revert", "do/confirm_revert");
  EXPECT_FLOAT_EQ(e.synth.value("osc/pitch"), 330.0f);

  // Copy to the clipboard, change the patch, paste it back.
  e.act("do/copy");
  e.setPitch(600.0f);
  // A cancelled paste must leave 600 alone. The confirmed one then brings 330, the pitch at the
  // time of the copy.
  e.act("do/paste", "do/cancel_paste");
  EXPECT_FLOAT_EQ(e.synth.value("osc/pitch"), 600.0f);
  e.act("do/paste", "do/confirm_paste");
  EXPECT_FLOAT_EQ(e.synth.value("osc/pitch"), 330.0f);

  // A save-as dialog cancelled: nothing written, the name unchanged.
  e.editor->saveAsAnswer.clear();
  e.act("do/save_as");
  EXPECT_EQ(e.synth.text("current_patch"), "Bass/Deep 2.blpreset");
}

TEST(PopupFilesScenario, SavingAPatchWithoutANameAsksForOne)
{
  Editor e;
  e.synth.synth.setParameter(Path("current_patch"), Value(""));
  // setParameter alone changes just the synth; the view learns of it through this call and the
  // frame that follows.
  bl::sendParamToView(e.synth.synth, Path("current_patch"));
  e.frame();
  e.setPitch(310.0f);
  e.editor->saveAsAnswer = "Named";
  // No confirm step is given, because this path opens no confirmation page: "save" itself leads to
  // the dialog.
  e.act("do/save");
  EXPECT_TRUE(std::filesystem::is_regular_file(e.synth.presets() / "Named.blpreset"));
  EXPECT_EQ(e.synth.text("current_patch"), "Named");
  // Nothing failed on the way.
  for (const Message& m : e.editor->received) EXPECT_NE(m.address, Path("do/save_failed"));
}
}  // namespace
