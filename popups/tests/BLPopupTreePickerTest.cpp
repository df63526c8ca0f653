/*
 * Drives bl::PopupTreePicker in two settings. One is a full editor rig, where the request series
 * goes in as messages and frames are stepped until the popup's "state" property reads as wanted.
 * The other is a bare picker in a widget collection, which is handed its bounds and states
 * directly because no editor does it. Either way, results are read from returned messages, widget
 * properties, or recorded drawing calls. The state moves from "closed" through "pre_open" and
 * "opening" to "open", then "closing", and most checks depend on reaching the right one first.
 */
#include "BLPopupTreePicker.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTFiles.h"
#include "KTTreeView.h"
#include "PopupTestRig.h"
#include "TestFiles.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using popuptest::text;

std::string stateOf(const bl::Widget* popup)
{
  return bl::toStdString(popup->getTextProperty(Path("state")));
}

// Flattens each message to its address, followed by a space and the value when that value is text.
// Numbers and other types are dropped, so "ack" compares as a single word, and an empty text value
// leaves a trailing space.
std::vector<std::string> describe(const bl::MessageList& list)
{
  std::vector<std::string> out;
  for (const Message& m : list)
    out.push_back(text(m.address) +
                  (m.value.getType() == Value::kTextType ? " " + bl::toStdString(m.value.getTextValue()) : ""));
  return out;
}

bl::GUIEvent event(bl::Symbol type, float x, float y)
{
  return bl::makePointerEvent(type, Vec2(x, y));
}

// The preset browser in the editor: a presets folder with a sub-folder, the
// picker "preset_tree_popup" for "current_patch", and the chooser's request
// series sent as the chooser sends it.
struct Picker : popuptest::PopupHarness
{
  // The base harness has already built the editor and synth when this body runs. The preset files,
  // the collection and the parameter's value are all set up before the picker is added, and
  // start() comes last.
  Picker()
  {
    for (const char* name : {"a.blpreset", "b.blpreset", "Factory/Lead.blpreset", "Factory/Pad.blpreset"})
    {
      // For the two top-level names the parent is the temporary folder itself, so only the
      // "Factory/" names need a directory made; asking again for an existing one is harmless.
      std::filesystem::create_directories((folder.path() / name).parent_path());
      testsupport::writeFile(folder.path() / name, "x");
    }
    editor->collections_[Path("presets")] =
        std::make_unique<bl::FileTree>(bl::fsToBLPath(folder.path()), bl::TextFragment("blpreset"));
    synth.describe("current_patch");
    synth.params.setFromRealValue(Path("current_patch"), Value("b.blpreset"));
    picker = addPopup<bl::PopupTreePicker>(
        "preset_tree_popup", {{"param", "current_patch"}, {"collection", "presets"}, {"state", "closed"}});
    tree = popuptest::childAt<bl::TreeView>(*picker, "tree");
    start();
  }

  // The header chooser's request: 5 × 4 in the middle of the editor.
  void request(Rect chooser = Rect(3, 0, 2, 0.5f))
  {
    // The popup is named before its properties are sent, and do/request_popup closes the series so
    // that all of them precede the request. The click position (4, 0.25) is the centre of the
    // default chooser rectangle.
    for (const Message& m :
         {Message(Path("set_prop/learn_param"), Value("current_patch")),
          Message(Path("do/set_popup_widget"), Value("preset_tree_popup")),
          Message(Path("do/set_popup_prop/target_bounds"), chooser.toValue()),
          Message(Path("do/set_popup_prop/popup_size"), Rect(0, 0, 5, 4).toValue()),
          Message(Path("do/set_popup_prop/target_click_position"), Value({4, 0.25f})),
          Message(Path("do/set_popup_prop/float_side"), Value("center")),
          Message(Path("do/set_popup_prop/indicator_color"), Value({0.8f, 0.8f, 0.8f, 1})),
          Message(Path("do/set_popup_prop/collection"), Value("presets")), Message(Path("do/request_popup"), Value(1))})
      editor->onMessage(m);
  }

  // Steps no frame if the state already matches, and gives up after 100. A failed ASSERT here
  // returns only from this helper, so the calling test carries on with the failure recorded.
  void until(const char* s)
  {
    for (int i = 0; i < 100 && stateOf(picker) != s; ++i) frame();
    ASSERT_EQ(stateOf(picker), s);
  }

  // Where the browser shows row i (grid units of the editor): rows 0.28 high
  // below a header of 0.33 at text size 0.2.
  Vec2 row(int i) const
  {
    // Measured from the animated content, so the answer is right only for the moment of the call.
    // The 0.14 aims at the middle of a row: row 2 lies 0.33 + 0.56 + 0.14 = 1.03 below the
    // content's top.
    const Vec2 corner = picker->animatedContent.topLeft();
    return corner + Vec2(1.0f, 0.33f + 0.28f * static_cast<float>(i) + 0.14f);
  }

  // Drains what the editor received, so each call reports only messages since the previous one.
  // Flags and non-text values are lost; a test that needs them must read editor->received before
  // calling this.
  std::vector<std::string> sent()
  {
    std::vector<std::string> out = describe(editor->received);
    editor->received.clear();
    return out;
  }

  testsupport::TemporaryFolder folder;
  bl::PopupTreePicker* picker;
  bl::TreeView* tree;
};

TEST(PopupTreePicker, MadeWithItsBrowser)
{
  Picker p;
  // The size before any request; the chooser's popup_size of 5 × 4 takes its place in the tests
  // that send one.
  EXPECT_EQ(p.picker->getProperty(Path("content_size")), Value({0, 0, 4, 6}));
  ASSERT_NE(p.tree, nullptr);
  EXPECT_FLOAT_EQ(p.tree->getFloatProperty(Path("text_size")), 0.2f);
  EXPECT_EQ(bl::toStdString(p.tree->getTextProperty(Path("font"))), "brenlowsans");
  EXPECT_EQ(bl::toStdString(p.tree->getTextProperty(Path("param"))), "current_patch");
  EXPECT_TRUE(p.picker->knowsParam(Path("current_patch")));
  EXPECT_FALSE(p.picker->knowsParam(Path("scale_file")));
}

TEST(PopupTreePicker, AsksForAFreshTreeEachTimeItStartsToOpen)
{
  Picker p;
  p.request();
  // Opening begins within the request itself, before any frame has run; the collection update is
  // reported only by the frame that follows.
  EXPECT_EQ(bl::toStdString(p.picker->getTextProperty(Path("state"))), "opening");
  // Placed in the middle at the size the chooser asked for.
  EXPECT_EQ(p.picker->contentBounds, Rect(2.5f, 1.5f, 5, 4));
  EXPECT_EQ(p.tree->getBounds(), Rect(0, 0, 5, 4));
  p.frame();
  // The frame after "pre_open" reports it; the editor rescanned and the
  // browser shows the folder with the current preset.
  const std::vector<std::string> said = p.sent();
  EXPECT_NE(std::find(said.begin(), said.end(), "do/update_collection presets"), said.end());
  // Two files and one folder: the contents of "Factory" are not counted at the root.
  EXPECT_EQ(p.tree->getItems().size(), 3u);

  // Without a collection the request names none.
  bl::CollectionRoot widgets;
  auto* bare = widgets.getCollection().add_unique_with_collection<bl::PopupTreePicker>(Path("t"), {});
  bare->handleMessage(Message(Path("set_prop/state"), Value("pre_open")), nullptr);
  kttest::DrawBench bench;
  // The trailing space comes from describe(): the message does carry a text value, but an empty
  // one.
  EXPECT_EQ(describe(bare->animate(16, bench.dc())), std::vector<std::string>{"do/update_collection "});
  // The hold square is 2 × 2 about the target's centre.
  EXPECT_EQ(bare->holdRect, Rect(-1, -1, 2, 2));
}

TEST(PopupTreePicker, ChoicesGoUpAndThePickerStaysOpen)
{
  Picker p;
  p.request();
  p.until("open");
  // Discards the messages from opening, leaving the loop below with only what the folder click
  // caused.
  p.sent();
  // Row 2 is the folder "Factory": entered, and nothing said about it.
  p.click(p.row(2).x(), p.row(2).y());
  EXPECT_EQ(bl::toStdString(p.tree->getCurrentDir().toText()), "Factory");
  for (const std::string& s : p.sent()) EXPECT_EQ(s.find("go_in"), std::string::npos) << s;

  // A file: its relative path as one whole change, and the picker stays.
  p.click(p.row(1).x(), p.row(1).y());
  // Looks in the received list directly because sent() would drop the flags. The loop above has
  // already emptied it, so a match can only come from this second click. Row 1 now counts within
  // "Factory", where Pad follows Lead.
  const auto choice = std::find_if(p.editor->received.begin(), p.editor->received.end(),
                                   [](const Message& m) { return m.address == Path("set_param/current_patch"); });
  ASSERT_NE(choice, p.editor->received.end());
  EXPECT_EQ(bl::toStdString(choice->value.getTextValue()), "Factory/Pad.blpreset");
  EXPECT_EQ(choice->flags, 3u);
  ASSERT_FALSE(p.controller.empty());
  EXPECT_EQ(p.controller.back().address, Path("set_param/current_patch"));
  EXPECT_EQ(stateOf(p.picker), "open");
}

TEST(PopupTreePicker, OnlyItsOwnParameterReachesTheBrowser)
{
  Picker p;
  p.request();
  p.until("open");
  const bl::TextPath before = p.tree->getSelectedPath();
  // The value names a file that exists in the tree, so an unchanged selection shows that the
  // address was filtered, not that the lookup failed.
  p.picker->handleMessage(Message(Path("set_param/scale_file"), Value("a.blpreset")), nullptr);
  EXPECT_EQ(p.tree->getSelectedPath(), before);
  p.picker->handleMessage(Message(Path("set_param/current_patch"), Value("Factory/Lead.blpreset")), nullptr);
  EXPECT_EQ(bl::toStdString(p.tree->getSelectedPath().toText()), "Factory/Lead.blpreset");
  // Selecting a preset in a sub-folder also moves the browser into that folder.
  EXPECT_EQ(bl::toStdString(p.tree->getCurrentDir().toText()), "Factory");
}

TEST(PopupTreePicker, MoveOutGoesUpAFolderOrCloses)
{
  Picker p;
  bl::MessageList replies;
  // Still closed at this point, so the request is answered "busy".
  p.picker->handleMessage(Message(Path("do/move_out")), &replies);
  EXPECT_EQ(describe(replies), std::vector<std::string>{"busy"});

  p.request();
  p.until("open");
  p.click(p.row(2).x(), p.row(2).y());
  // Must hold before the next message: at the root the same message would close the picker instead
  // of going up.
  ASSERT_EQ(p.tree->getIntProperty(Path("at_root")), 0);
  replies.clear();
  p.picker->handleMessage(Message(Path("do/move_out")), &replies);
  EXPECT_EQ(describe(replies), std::vector<std::string>{"ok"});
  EXPECT_EQ(p.tree->getIntProperty(Path("at_root")), 1);
  EXPECT_EQ(stateOf(p.picker), "open");

  replies.clear();
  p.picker->handleMessage(Message(Path("do/move_out")), &replies);
  // The same message now takes the closing path, and the extra "ack" in the replies tells it apart
  // from going up a folder.
  EXPECT_EQ(describe(replies), (std::vector<std::string>{"ack", "ok"}));
  EXPECT_EQ(stateOf(p.picker), "closing");

  // A browser that never said where it is counts as at the root.
  Picker q;
  q.request();
  q.until("open");
  // Wipes the browser's properties, at_root included, so the picker has to fall back on a default.
  q.tree->properties = bl::Tree<Value>();
  replies.clear();
  q.picker->handleMessage(Message(Path("do/move_out")), &replies);
  EXPECT_EQ(describe(replies), (std::vector<std::string>{"ack", "ok"}));
}

TEST(PopupTreePicker, TheCloseBoxClosesOnAReleaseInsideIt)
{
  Picker p;
  p.request();
  p.until("open");
  const Rect content = p.picker->animatedContent;
  // The box's middle: 0.165 from the content's top right corner.
  const Vec2 box(content.right() - 0.165f, content.y() + 0.165f);
  const bl::GUICoordinates& c = p.editor->getCoordinates();
  const bl::DrawContext dc{nullptr, nullptr, nullptr, c};
  // Hands events straight to the picker instead of using the harness's click(), so the messages it
  // returns can be checked one event at a time.
  auto send = [&](bl::Symbol type, Vec2 at) {
    return describe(p.picker->processGUIEvent(c, event(type, at.x(), at.y()), dc));
  };

  EXPECT_EQ(send(bl::kDownEventType, box), std::vector<std::string>{"ack"});
  EXPECT_TRUE(p.picker->closePressed);
  EXPECT_EQ(p.picker->getCapturedWidget(), nullptr);  // the browser never saw it
  // Held: everything is taken, outside the content too.
  EXPECT_EQ(send(bl::kDragEventType, Vec2(0.1f, 6.9f)), std::vector<std::string>{"ack"});
  // The same press with nothing held returns no messages, as the second picker below shows, so
  // this "ack" is due to the held box.
  EXPECT_EQ(send(bl::kDownEventType, Vec2(0.1f, 6.9f)), std::vector<std::string>{"ack"});
  // Released away from the box: still open.
  EXPECT_EQ(send(bl::kUpEventType, Vec2(0.1f, 6.9f)), std::vector<std::string>{"ack"});
  EXPECT_FALSE(p.picker->closePressed);
  EXPECT_EQ(stateOf(p.picker), "open");

  send(bl::kDownEventType, box);
  EXPECT_EQ(send(bl::kUpEventType, box), std::vector<std::string>{"ack"});
  EXPECT_EQ(stateOf(p.picker), "closing");
  p.until("closed");
  // The layer is checked one frame after the picker reports "closed", not in the same frame.
  p.frame();
  EXPECT_TRUE(p.layer().activePopup.empty());

  // Outside the content with nothing held: a press is not taken, a wheel
  // passes, a drag is.
  Picker q;
  q.request();
  q.until("open");
  const bl::GUICoordinates& qc = q.editor->getCoordinates();
  const bl::DrawContext qdc{nullptr, nullptr, nullptr, qc};
  EXPECT_TRUE(q.picker->processGUIEvent(qc, event(bl::kDownEventType, 0.1f, 6.9f), qdc).empty());
  EXPECT_TRUE(q.picker->processGUIEvent(qc, bl::makeScrollEvent(Vec2(0.1f, 6.9f), Vec2(0, 1)), qdc).empty());
  EXPECT_EQ(describe(q.picker->processGUIEvent(qc, event(bl::kDragEventType, 0.1f, 6.9f), qdc)),
            std::vector<std::string>{"ack"});
}

// Steps a bare picker through opening and closing. Bounds go in before the states, and the
// browser's rectangle is relative to the content, hence (0, 0, 4, 6) although the content sits at
// (3, 0.5).
TEST(PopupTreePicker, TheBrowserFillsTheContentThroughEveryState)
{
  bl::CollectionRoot widgets;
  auto* picker = widgets.getCollection().add_unique_with_collection<bl::PopupTreePicker>(Path("t"), {{"visible", 1}});
  auto* tree = popuptest::childAt<bl::TreeView>(*picker, "tree");
  kttest::DrawBench bench;
  picker->handleMessage(Message(Path("set_prop/target_bounds"), Rect(1, 1, 1, 1).toValue()), nullptr);
  picker->handleMessage(Message(Path("set_prop/content_bounds"), Rect(3, 0.5f, 4, 6).toValue()), nullptr);
  picker->handleMessage(Message(Path("set_prop/state"), Value("pre_open")), nullptr);
  picker->handleMessage(Message(Path("set_prop/state"), Value("opening")), nullptr);
  EXPECT_FLOAT_EQ(tree->getFloatProperty(Path("opacity")), 0.0f);
  for (int i = 0; i < 40; ++i)
  {
    // By now 25 steps of 16 have passed, enough to be fully open; the remaining 15 must be enough
    // to reach "closed".
    if (i == 25) picker->handleMessage(Message(Path("do/close")), nullptr);
    picker->animate(16, bench.dc());
    EXPECT_EQ(tree->getBounds(), Rect(0, 0, 4, 6)) << i;
    if (i == 5)
    {
      // Sampled early, after six steps, to check that the browser fades together with the picker.
      EXPECT_FLOAT_EQ(tree->getFloatProperty(Path("opacity")), picker->opacity);
    }
  }
  EXPECT_EQ(stateOf(picker), "closed");
}

// A bare picker on a recording canvas at 80 pixels per grid unit. The bench is declared before the
// widgets, so it is built first and destroyed after them.
struct DrawnPicker
{
  DrawnPicker() : bench(80.0f)
  {
    bench.theme.properties[Path("mark")] = Value({0.2f, 0.2f, 0.2f, 1});
    bench.theme.properties[Path("paper")] = Value({1, 1, 1, 1});
    picker = widgets.getCollection().add_unique_with_collection<bl::PopupTreePicker>(Path("t"), {{"visible", 1}});
    say("set_prop/target_bounds", Rect(1, 1, 1, 1).toValue());
    say("set_prop/content_bounds", Rect(3, 0.5f, 4, 6).toValue());
  }
  void say(const char* address, const Value& v) { picker->handleMessage(Message(Path(address), v), nullptr); }
  std::vector<std::string> drawn()
  {
    // Clears the record first, so both the returned calls and later argsOf() lookups describe this
    // one draw.
    nvgClearRecordedCalls(bench.canvas.vg());
    picker->draw(bench.dc());
    return bench.canvas.calls();
  }

  kttest::DrawBench bench;
  bl::CollectionRoot widgets;
  bl::PopupTreePicker* picker;
};

TEST(PopupTreePicker, DrawsPanelOutlineAndCloseCross)
{
  DrawnPicker d;
  d.say("set_prop/state", Value("pre_open"));
  EXPECT_TRUE(d.drawn().empty());  // nothing while waiting
  d.say("set_prop/state", Value("cancel"));
  // Cancelling from the waiting state must not flash the panel, even after time has passed.
  d.picker->animate(100, d.bench.dc());
  EXPECT_TRUE(d.drawn().empty());

  d.say("set_prop/state", Value("closed"));
  d.say("set_prop/state", Value("pre_open"));
  d.say("set_prop/state", Value("opening"));
  for (int i = 0; i < 20; ++i) d.picker->animate(16, d.bench.dc());
  ASSERT_EQ(stateOf(d.picker), "open");
  d.drawn();
  // Content (3, 0.5) from the bounds' corner (0.75, 0.25), at 80 pixels.
  const float qx = (3 - 0.75f) * 80;
  const float qy = (0.5f - 0.25f) * 80;
  // The panel first, the outline last, and no shadow.
  const auto rects = d.bench.canvas.argsOf("nvgRoundedRect");
  ASSERT_GE(rects.size(), 2u);
  EXPECT_NEAR(rects.front()[0], qx, 1e-3);
  EXPECT_NEAR(rects.front()[1], qy, 1e-3);
  // The arguments are x, y, width, height and radius, so index 4 is the corner radius.
  EXPECT_EQ(rects.front()[4], 1);
  EXPECT_EQ(rects.back(), rects.front());
  const auto widths = d.bench.canvas.argsOf("nvgStrokeWidth");
  EXPECT_NE(std::find(widths.begin(), widths.end(), std::vector<double>{2.5}), widths.end());  // 80 / 32
  // The cross: drawCloseX in a 22.4-pixel square centred in the 26.4-pixel
  // box at 293.6 from the content's left edge; its first diagonal starts
  // 0.275 of the square in from that square's corner.
  const double boxX = qx + 293.6;
  const double crossX = boxX + (26.4 - 22.4) / 2;
  const double crossY = qy + (26.4 - 22.4) / 2;
  const auto moves = d.bench.canvas.argsOf("nvgMoveTo");
  ASSERT_GE(moves.size(), 2u);
  // The cross is drawn with one move per diagonal and nothing moves after it, so the first
  // diagonal is second from the end. The size check above keeps this index from wrapping. Expected
  // start: (481.76, 28.16).
  const auto& diagonal = moves[moves.size() - 2];
  EXPECT_NEAR(diagonal[0], crossX + 0.275 * 22.4, 1e-3);
  EXPECT_NEAR(diagonal[1], crossY + 0.275 * 22.4, 1e-3);

  // Held, the box sinks by 80 / 32.
  d.picker->closePressed = true;
  d.drawn();
  const auto held = d.bench.canvas.argsOf("nvgMoveTo");
  EXPECT_NEAR(held[held.size() - 2][1], crossY + 2.5 + 0.275 * 22.4, 1e-3);
}
}  // namespace
