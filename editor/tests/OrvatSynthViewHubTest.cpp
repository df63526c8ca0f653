// The editor's message hub, key actions, popup moves and MTS-ESP note.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BLPopup.h"
#include "BLPopupParamUtils.h"
#include "FakeMTS.h"
#include "OrvatSynthViewRig.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::Value;
using editortest::EditorRig;
using editortest::textOf;

// A message as one line: address, value (when defined) and flags.
std::string line(const Message& m)
{
  std::ostringstream out;
  out << bl::toStdString(m.address.toText(U'/'));
  switch (m.value.getType())
  {
    case Value::kTextType: out << " '" << bl::toStdString(m.value.getTextValue()) << "'"; break;
    case Value::kFloatType: out << " " << m.value.getFloatValue(); break;
    case Value::kIntType: out << " " << m.value.getIntValue(); break;
    case Value::kUndefinedType: break;
    default: out << " [" << m.value.getFloatVector().size() << "]"; break;
  }
  out << " f" << m.flags;
  return out.str();
}

// A widget that keeps what it is sent as lines; "do/fill/…" is answered as
// the sequencer's value sliders answer it, one "set_param" per slider.
class LineRecorder : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  void handleMessage(Message m, bl::MessageList* replies) override
  {
    received.push_back(line(m));
    if (replies && m.address.getSize() >= 2 && m.address[1] == bl::Symbol("fill"))
    {
      for (int i = 0; i < 3; ++i)
        replies->push_back(
            Message(bl::runtimePath(bl::textUtils::addFinalNumber(bl::TextFragment("set_param/seq/value"), i)),
                    Value(0.25f * static_cast<float>(i)), i == 0 ? 1u : (i == 2 ? 2u : 0u)));
    }
    bl::Widget::handleMessage(std::move(m), replies);
  }
  std::vector<std::string> received;
};

// The editor without its built widgets: recorders take the named widgets'
// places, and the controller function keeps what it is handed.
struct HubRig
{
  HubRig() : rig(false)
  {
    for (const char* name : {"undo", "patcher", "seq-values", "input-scale", "message_popup"})
    {
      names.emplace_back(name);
      recorders.push_back(rig.view.getWidgets().add_unique<LineRecorder>(Path(name)));
    }
    rig.view.setControllerFunction([this](const Message& m) { controller.push_back(line(m)); });
  }
  std::vector<std::string> widgetLines() const
  {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < recorders.size(); ++i)
      for (const std::string& l : recorders[i]->received) lines.push_back(names[i] + ": " + l);
    return lines;
  }
  void clear()
  {
    controller.clear();
    for (LineRecorder* r : recorders) r->received.clear();
  }

  EditorRig rig;
  std::vector<std::string> names;
  std::vector<LineRecorder*> recorders;
  std::vector<std::string> controller;
};

using Lines = std::vector<std::string>;

TEST(OrvatSynthViewHub, RoutesEveryMessageToItsReceiver)
{
  struct Case
  {
    const char* address;
    Value value;
    std::uint32_t flags;
    const char* target;  // the open popup's parameter, "" for none
    Lines controller;
    Lines widgets;
  };
  const Case cases[] = {
      // Unknown verbs and heads, the processor's own verbs: passed on as
      // they came; with flag 4 nowhere.
      {"do/save_over", Value(), 0, "", {"do/save_over f0"}, {}},
      {"do/seq_clear_lfos", Value(), 0, "", {"do/seq_clear_lfos f0"}, {}},
      {"do/no_such_verb", Value(3), 1, "", {"do/no_such_verb 3 f1"}, {}},
      {"do", Value(), 0, "", {"do f0"}, {}},
      {"do/no_such_verb", Value(3), 4, "", {}, {}},
      {"elsewhere/x", Value(1.5f), 0, "", {"elsewhere/x 1.5 f0"}, {}},
      // "view" is dropped first; alone it leaves an empty address.
      {"view", Value(), 0, "", {" f0"}, {}},
      {"view/do/save_over", Value(), 0, "", {"do/save_over f0"}, {}},
      // Undo history to its widget, unchanged.
      {"do/history_push", Value(), 4, "", {}, {"undo: do/history_push f4"}},
      {"do/history_state", Value({1.0f, 0.0f}), 4, "", {}, {"undo: do/history_state [2] f4"}},
      {"do/history_mark", Value(), 0, "", {}, {"undo: do/history_mark f0"}},
      // The patch bay, with the flags of the drag.
      {"patcher/do/drag", Value({1.0f, 2.0f}), 1, "", {}, {"patcher: do/drag [2] f1"}},
      {"view/patcher/do/drag", Value({1.0f, 2.0f}), 2, "", {}, {"patcher: do/drag [2] f2"}},
      // Sequencer fills: the sliders' replies go on like a slider gesture.
      {"do/seq_fill/invert",
       Value(),
       0,
       "",
       {"set_param/seq/value0 0 f1", "set_param/seq/value1 0.25 f0", "set_param/seq/value2 0.5 f2"},
       {"seq-values: do/fill/invert f0"}},
      {"do/seq_fill",
       Value(),
       0,
       "",
       {"set_param/seq/value0 0 f1", "set_param/seq/value1 0.25 f0", "set_param/seq/value2 0.5 f2"},
       {"seq-values: do/fill f0"}},
      // The open popup's parameter in place of "*", and only with one.
      {"set_param/*/lfo/amount", Value(0.5f), 0, "osc/pitch", {"set_param/osc/pitch/lfo/amount 0.5 f0"}, {}},
      {"set_param/*/lfo/amount", Value(0.5f), 0, "", {"set_param/*/lfo/amount 0.5 f0"}, {}},
      {"set_param/*", Value(0.5f), 3, "osc/pitch", {"set_param/osc/pitch 0.5 f3"}, {}},
      // A lock set by the user goes to the processor as a verb.
      {"set_param/osc/pitch/lock", Value(1.0f), 3, "", {"do/set_lock/osc/pitch 1 f0"}, {}},
      {"set_param/*/lock", Value(0.0f), 0, "env1/decay", {"do/set_lock/env1/decay 0 f0"}, {}},
      // MTS-ESP takes the scale chooser's text; the value goes on.
      {"set_param/input/mts_esp",
       Value(1.0f),
       0,
       "",
       {"set_param/input/mts_esp 1 f0"},
       {"input-scale: do/override 'MTS-ESP' f0"}},
      {"set_param/input/mts_esp", Value(0.0f), 4, "", {}, {"input-scale: do/override f0"}},
      // Plain parameters, with and without flag 4.
      {"set_param/osc/pitch", Value(0.25f), 1, "", {"set_param/osc/pitch 0.25 f1"}, {}},
      {"set_param/osc/pitch", Value(0.25f), 4, "", {}, {}},
      // The editor's own settings never reach the controller.
      {"set_param/gui/numbers", Value(0.0f), 0, "", {}, {}},
      {"set_param/gui/numbers", Value(0.0f), 4, "", {}, {}},
      {"set_param/gui", Value(1.0f), 0, "", {}, {}},
      {"set_param/osc/pitch/learn/source", Value(519.0f), 0, "", {}, {}},
      {"set_param/osc/pitch/learn/source", Value(519.0f), 4, "", {}, {}},
      // Verbs of the editor's own: nothing passed on.
      {"do/stop_learn", Value(), 0, "", {}, {}},
      {"do/start_learn", Value(), 0, "", {}, {}},
      {"do/update_collection", Value("presets"), 4, "", {}, {}},
      {"do/update_mts_popup", Value(), 4, "", {}, {}},
      {"do/set_popup_widget", Value("preset_tree_popup"), 0, "", {}, {}},
      {"do/set_popup_prop", Value(1), 0, "", {}, {}},
      {"do/cancel_popup", Value(), 0, "", {}, {}},
      {"do/move_popup_next", Value(), 0, "", {}, {}},
      {"do/move_popup_previous", Value(), 0, "", {}, {}},
      {"do/popup_moved", Value(), 0, "", {}, {}},
      {"do/display_version", Value(), 0, "", {}, {}},
  };
  HubRig hub;
  for (const Case& c : cases)
  {
    hub.clear();
    SCOPED_TRACE(std::string(c.address) + " f" + std::to_string(c.flags) + " target " + c.target);
    hub.rig.view.popups.targetParam = bl::runtimePath(c.target);
    hub.rig.view.onMessage(Message(bl::runtimePath(c.address), c.value, c.flags));
    EXPECT_EQ(hub.controller, c.controller);
    EXPECT_EQ(hub.widgetLines(), c.widgets);
  }
}

TEST(OrvatSynthViewHub, LockMarksFollowTheProcessorOnly)
{
  EditorRig rig(false);
  auto* pitch = rig.view.getWidgets().add_unique<bl::Widget>(Path("pitch"), {{"param", "osc/pitch"}});
  auto* amount = rig.view.getWidgets().add_unique<bl::Widget>(Path("amount"), {{"param", "osc/pitch/lfo/amount"}});
  rig.view.connectWidgetsToParameters(rig.synth.params);
  std::vector<std::string> controller;
  rig.view.setControllerFunction([&](const Message& m) { controller.push_back(line(m)); });
  const Path lock("set_param/osc/pitch/lock");
  const struct
  {
    float value;
    std::uint32_t flags;
    int locked;  // -1: unset
  } steps[] = {{1.0f, 3, -1}, {1.0f, 4, 1}, {0.5f, 4, 0}, {0.51f, 4, 1}, {0.0f, 0, 1}};
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.value);
    rig.view.onMessage(Message(lock, Value(s.value), s.flags));
    if (s.locked < 0)
      EXPECT_FALSE(pitch->hasProperty(Path("locked")));
    else
      EXPECT_EQ(pitch->getProperty(Path("locked")), Value(s.locked));
    // A widget of another parameter below the base is not marked.
    EXPECT_FALSE(amount->hasProperty(Path("locked")));
  }
  EXPECT_EQ(controller, (Lines{"do/set_lock/osc/pitch 1 f0", "do/set_lock/osc/pitch 0 f0"}));
}

TEST(OrvatSynthViewHub, DisplaySettingsChangeTheViewAndTheStoreWithoutUndo)
{
  EditorRig rig(false);
  auto& drawing = rig.view.getDrawingProperties().properties;
  std::vector<std::string> controller;
  rig.view.setControllerFunction([&](const Message& m) { controller.push_back(line(m)); });
  const Value generation = drawing[Path("theme_generation")];

  rig.view.onMessage(Message(Path("set_param/gui/theme"), Value(0.6f), 0));
  EXPECT_EQ(drawing[Path("theme")], Value(0.6f));
  EXPECT_EQ(drawing[Path("background_image")], Value("background_dark"));  // 0.6 rounds to 1
  EXPECT_EQ(drawing[Path("theme_generation")].getIntValue(), generation.getIntValue() + 1);
  EXPECT_FLOAT_EQ(rig.synth.params.getRealValueAtPath(Path("gui/theme")).getFloatValue(), 0.6f);

  // From the processor: shown, not written back.
  rig.view.onMessage(Message(Path("set_param/gui/theme"), Value(0.0f), 4));
  EXPECT_EQ(drawing[Path("background_image")], Value("background"));
  EXPECT_FLOAT_EQ(rig.synth.params.getRealValueAtPath(Path("gui/theme")).getFloatValue(), 0.6f);

  const struct
  {
    float level;
    int lfos, signals, bounce;
  } levels[] = {{2.0f, 1, 1, 0}, {0.0f, 0, 0, 0}, {3.0f, 1, 1, 1}};
  for (const auto& l : levels)
  {
    rig.view.onMessage(Message(Path("set_param/gui/animation"), Value(l.level), 0));
    EXPECT_EQ(drawing[Path("anim_lfos")], Value(l.lfos));
    EXPECT_EQ(drawing[Path("anim_signals")], Value(l.signals));
    EXPECT_EQ(drawing[Path("bounce_popups")], Value(l.bounce));
  }
  rig.view.onMessage(Message(Path("set_param/gui/scroll"), Value(1.0f), 0));
  EXPECT_EQ(drawing[Path("reverse_dial_scroll")], Value(1.0f));
  EXPECT_FLOAT_EQ(rig.synth.params.getRealValueAtPath(Path("gui/scroll")).getFloatValue(), 1.0f);
  EXPECT_TRUE(controller.empty());
  // None of it entered the undo history.
  EXPECT_FALSE(bl::canUndo(rig.synth.undoState));
}

TEST(OrvatSynthViewHub, LearnSourcesReachTheProcessorWhateverTheirFlags)
{
  for (const std::uint32_t flags : {0u, 4u})
  {
    EditorRig rig(false);
    rig.synth.rebuildMIDIMappings.store(false);
    rig.view.onMessage(Message(Path("set_param/osc/pitch/learn/source"), Value(519.0f), flags));
    EXPECT_FLOAT_EQ(rig.synth.params.getRealValueAtPath(Path("osc/pitch/learn/source")).getFloatValue(), 519.0f);
    EXPECT_TRUE(rig.synth.rebuildMIDIMappings.load());
  }
}

TEST(OrvatSynthViewHub, LearnVerbsFollowThePopupTarget)
{
  EditorRig rig(false);
  rig.view.onMessage(Message(Path("do/start_learn")));
  EXPECT_TRUE(rig.synth.learningParam.empty());  // no popup target
  rig.view.popups.targetParam = Path("osc/pitch");
  rig.view.onMessage(Message(Path("view/do/start_learn")));
  EXPECT_EQ(rig.synth.learningParam, Path("osc/pitch"));
  rig.view.onMessage(Message(Path("do/stop_learn")));
  EXPECT_TRUE(rig.synth.learningParam.empty());
}

TEST(OrvatSynthViewHub, VersionTextNamesThePluginFormat)
{
  EditorRig rig(false);
  const struct
  {
    int format;
    const char* text;
  } formats[] = {{0, "Orvat 2.0.3 (CLAP, x86_64)"}, {1, "Orvat 2.0.3 (AU, x86_64)"},  {2, "Orvat 2.0.3 (AUv3, x86_64)"},
                 {3, "Orvat 2.0.3 (VST3, x86_64)"}, {4, "Orvat 2.0.3 (AAX, x86_64)"}, {7, "Orvat 2.0.3 (CLAP, x86_64)"},
                 {-1, "Orvat 2.0.3 (CLAP, x86_64)"}};
  for (const auto& f : formats)
  {
    rig.view.pluginFormat = f.format;
    EXPECT_EQ(bl::toStdString(rig.view.versionText()), f.text);
  }
  // The masthead's request carries it to the message popup.
  rig.view.pluginFormat = 3;
  rig.view.onMessage(Message(Path("do/set_popup_widget"), Value("message_popup")));
  rig.view.onMessage(Message(Path("do/display_version")));
  const std::vector<Message>& queued = rig.view.popups.requestBuffer.extraMessages;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(line(queued[0]), "set_prop/message 'Orvat 2.0.3 (VST3, x86_64)' f0");
}

// A request assembled over several messages opens the popup; with or
// without "view" the same.
TEST(OrvatSynthViewHub, PopupRequestsReachThePopupLayer)
{
  for (const char* prefix : {"", "view/"})
  {
    EditorRig rig;
    const auto send = [&](const std::string& address, const Value& v) {
      rig.view.onMessage(Message(bl::runtimePath((prefix + address).c_str()), v));
    };
    send("do/set_popup_widget", Value("preset_tree_popup"));
    send("do/set_popup_prop/target_bounds", Value({3.0f, 0.0625f, 4.0f, 0.375f}));
    send("do/request_popup", Value(1));
    EXPECT_EQ(rig.view.popups.activePopup, Path("preset_tree_popup"));
    rig.host.runFrames(30);
    EXPECT_EQ(textOf(*rig.widget("preset_tree_popup"), "state"), "open");
  }
}

// A delayed request is cancelled while its popup waits; an open popup is
// left alone.
TEST(OrvatSynthViewHub, CancelFadesOnlyAWaitingPopup)
{
  EditorRig rig;
  const auto request = [&] {
    rig.view.onMessage(Message(Path("do/set_popup_widget"), Value("preset_tree_popup")));
    rig.view.onMessage(Message(Path("do/set_popup_prop/target_bounds"), Value({3.0f, 0.0625f, 4.0f, 0.375f})));
    rig.view.onMessage(Message(Path("do/request_popup"), Value(0)));
  };
  request();
  bl::Widget& popup = *rig.widget("preset_tree_popup");
  EXPECT_EQ(textOf(popup, "state"), "pre_open");
  rig.view.onMessage(Message(Path("do/cancel_popup")));
  EXPECT_EQ(textOf(popup, "state"), "cancel");
  rig.host.runFrames(30);
  EXPECT_TRUE(rig.view.popups.activePopup.empty());

  rig.view.onMessage(Message(Path("do/set_popup_widget"), Value("preset_tree_popup")));
  rig.view.onMessage(Message(Path("do/set_popup_prop/target_bounds"), Value({3.0f, 0.0625f, 4.0f, 0.375f})));
  rig.view.onMessage(Message(Path("do/request_popup"), Value(1)));
  rig.host.runFrames(30);
  rig.view.onMessage(Message(Path("do/cancel_popup")));
  EXPECT_EQ(textOf(popup, "state"), "open");
}

TEST(OrvatSynthViewHub, TheSequencerClockDialFollowsHostSync)
{
  EditorRig rig(false);
  // Before the panel exists nothing happens.
  rig.view.onMessage(Message(Path("set_param/seq/host"), Value(1.0f), 4));
  auto& widgets = rig.view.getWidgets();
  auto& background = rig.view.getRootView().getBackgroundWidgets();
  bl::Widget* rate = widgets.add_unique<bl::Widget>(Path("seq-rate"), {{"visible", 1}, {"trigger_popup", 1}});
  bl::Widget* ratio = widgets.add_unique<bl::Widget>(Path("seq-ratio"), {{"visible", 0}, {"trigger_popup", 0}});
  bl::Widget* rateLabel = background.add_unique<bl::Widget>(Path("seq-rate-label"), {{"visible", 1}});
  bl::Widget* ratioLabel = background.add_unique<bl::Widget>(Path("seq-ratio-label"), {{"visible", 0}});
  for (const float value : {0.5001f, 0.5f, 1.0f})
  {
    rig.view.onMessage(Message(Path("set_param/seq/host"), Value(value), 4));
    const int synced = value > 0.5f ? 1 : 0;
    EXPECT_EQ(ratio->getProperty(Path("visible")), Value(synced)) << value;
    EXPECT_EQ(ratio->getProperty(Path("trigger_popup")), Value(synced));
    EXPECT_EQ(ratioLabel->getProperty(Path("visible")), Value(synced));
    EXPECT_EQ(rate->getProperty(Path("visible")), Value(1 - synced));
    EXPECT_EQ(rate->getProperty(Path("trigger_popup")), Value(1 - synced));
    EXPECT_EQ(rateLabel->getProperty(Path("visible")), Value(1 - synced));
  }
}

// ------------------------------------------------------------ key actions

// A popup that answers key actions as the parameter popup does: "busy"
// while its page animation runs, else the move itself and "ok".
class KeyPopup : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  void handleMessage(Message m, bl::MessageList* replies) override
  {
    received.push_back(line(m));
    if (!replies) return;
    if (busy)
      replies->push_back(Message(Path("busy")));
    else
    {
      // The moves come back to be made; everything else is only taken.
      if (m.address == Path("do/move_popup_next") || m.address == Path("do/move_popup_previous")) replies->push_back(m);
      replies->push_back(Message(Path("ok")));
    }
  }
  bool busy{false};
  std::vector<std::string> received;
};

TEST(OrvatSynthViewHub, KeyActionsGoToTheirReceivers)
{
  HubRig hub;
  EditorRig& rig = hub.rig;
  auto* popup = rig.view.getWidgets().add_unique<KeyPopup>(Path("param_popup"));
  const struct
  {
    const char* action;
    bool popupOpen;
    Lines controller;
    Lines popupLines;
    Lines widgets;
  } cases[] = {
      // Undo and redo never ask the popup.
      {"undo", true, {"do/undo_gesture f0"}, {}, {}},
      {"redo", false, {"do/redo_gesture f0"}, {}, {}},
      {"delete", false, {}, {}, {"patcher: do/delete_selected f0"}},
      {"move_left", false, {}, {}, {}},
      {"move_out", true, {}, {"do/move_out f0"}, {}},
      {"num_7", true, {}, {"do/key/7 f0"}, {}},
      {"num_enter", true, {}, {"do/key/enter f0"}, {}},
      {"num_backspace", false, {}, {}, {}},
      {"no_such_action", true, {}, {}, {}},
      {"nu", true, {}, {}, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.action);
    hub.clear();
    popup->received.clear();
    rig.view.popups.activePopup = c.popupOpen ? Path("param_popup") : Path();
    EXPECT_EQ(rig.view.doKeyAction(bl::Symbol(c.action)), 0);
    EXPECT_EQ(hub.controller, c.controller);
    EXPECT_EQ(popup->received, c.popupLines);
    EXPECT_EQ(hub.widgetLines(), c.widgets);
  }
  // Without the patch-cord strip, delete does nothing.
  rig.view.getWidgets().remove(Path("patcher"));
  EXPECT_EQ(rig.view.doKeyAction(bl::Symbol("delete")), 0);
  // A symbol whose text was never registered is no number key.
  rig.view.popups.activePopup = Path("param_popup");
  popup->received.clear();
  EXPECT_EQ(rig.view.doKeyAction(bl::Symbol::fromHash(bl::hash("num_unregistered_key"))), 0);
  EXPECT_TRUE(popup->received.empty());
}

// "busy" keeps the action for the next frame, first in line; once the
// popup is ready the move comes back to the hub.
TEST(OrvatSynthViewHub, ABusyPopupGetsTheKeyAgainNextFrame)
{
  EditorRig rig;
  auto* popup = rig.view.getWidgets().add_unique<KeyPopup>(Path("param_popup"));
  popup->busy = true;
  rig.view.popups.activePopup = Path("param_popup");
  rig.view.pendingKeyActions_.push_back(bl::Symbol("move_right"));
  rig.view.pendingKeyActions_.push_back(bl::Symbol("move_out"));
  rig.host.runFrame();
  rig.host.runFrame();
  // Offered once a frame, and nothing behind it meanwhile.
  EXPECT_EQ(popup->received, (Lines{"do/move_popup_next f0", "do/move_popup_next f0"}));
  EXPECT_EQ(rig.view.getPendingKeyActionCount(), 2u);
  popup->busy = false;
  rig.host.runFrame();
  Lines keys;
  for (const std::string& l : popup->received)
    if (l.rfind("do/", 0) == 0) keys.push_back(l);
  EXPECT_EQ(keys, (Lines{"do/move_popup_next f0", "do/move_popup_next f0", "do/move_popup_next f0", "do/move_out f0"}));
  EXPECT_EQ(rig.view.getPendingKeyActionCount(), 0u);
}

// Escape in every popup of the editor, opened as the user opens it: back one
// page where the popup shows a page below its first, else closed. Pressed
// while a popup still opens, it waits until the popup can take it.
TEST(OrvatSynthViewHub, EscapeGoesBackAPageOrClosesEveryPopup)
{
  const struct
  {
    const char* opener;  // the widget clicked (right-clicked for a dial)
    const char* popup;
    const char* page;  // the popup's page shown before Escape; null: the first
    bool whileOpening;
  } cases[] = {
      // Pages below the first: the parameter popup's, the file popup's
      // confirmation, the settings popup's.
      {"osc-pitch", "param_popup", "do/lfo", false},
      {"osc-pitch", "param_popup", "do/number", false},
      {"file", "files_popup", "do/paste", false},
      {"header-more", "header_popup", "do/gui", false},
      {"header-more", "header_popup", "do/system", false},
      // First pages, and popups of one page.
      {"osc-pitch", "param_popup", nullptr, false},
      {"file", "files_popup", nullptr, false},
      {"preset", "preset_tree_popup", nullptr, false},
      {"input-scale", "scales_tree_popup", nullptr, false},
      {"masthead", "message_popup", nullptr, false},
      {"header-more", "header_popup", nullptr, false},
      {"input-more", "input_popup", nullptr, false},
      {"output-more", "output_popup", nullptr, false},
      {"seq-more", "seq_popup", nullptr, false},
      // Still opening.
      {"file", "files_popup", nullptr, true},
      {"header-more", "header_popup", nullptr, true},
      {"seq-more", "seq_popup", nullptr, true},
  };
  constexpr std::uint32_t kEscape = 53;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.popup) + " " + (c.page ? c.page : "") + (c.whileOpening ? " while opening" : ""));
    EditorRig rig;
    rig.view.prepareToDraw();
    rig.host.runFrames(3);
    auto* popup = dynamic_cast<bl::Popup*>(rig.widget(c.popup));
    ASSERT_NE(popup, nullptr);
    const bl::Vec2 at = rig.widget(c.opener)->getBounds().center() * 80.0f;
    const bool dial = std::string(c.opener) == "osc-pitch";
    rig.host.mouseDown(at, 0, dial);
    rig.host.mouseUp(at, 0, dial);
    if (c.whileOpening)
    {
      rig.host.runFrames(2);
      ASSERT_EQ(textOf(*popup, "state"), "opening");
    }
    else
    {
      rig.host.runFrames(30);
      ASSERT_EQ(textOf(*popup, "state"), "open");
      if (c.page)
      {
        popup->handleMessage(Message(Path(c.page)), nullptr);
        rig.host.runFrames(30);
        ASSERT_NE(popup->currentPage, Path("menu/home"));
      }
    }
    EXPECT_TRUE(rig.host.key(kEscape, 27));
    rig.host.runFrames(30);
    if (c.page)
    {
      EXPECT_EQ(textOf(*popup, "state"), "open");
      EXPECT_EQ(popup->currentPage, Path("menu/home"));
      EXPECT_EQ(rig.view.popups.activePopup, Path(c.popup));
    }
    else
    {
      EXPECT_EQ(textOf(*popup, "state"), "closed");
      EXPECT_TRUE(rig.view.popups.activePopup.empty());
    }
    EXPECT_EQ(rig.view.getPendingKeyActionCount(), 0u);
  }
}

// The learn page's popup moves to the next learnable parameter: learn ends
// for the old one before the move and starts for the new one after it.
TEST(OrvatSynthViewHub, MovingTheLearnPageMovesMIDILearnWithIt)
{
  EditorRig rig;
  auto& widgets = rig.view.getWidgets();
  widgets.add_unique_with_collection<bl::PopupParamUtils>(Path("param_popup"), {{"z", -2}, {"visible", 1}});
  for (const auto& [name, param, x] :
       {std::tuple{"timbre", "osc/timbre", 1.0f}, std::tuple{"pitch", "osc/pitch", 2.0f}})
    widgets.add_unique<bl::Widget>(
        Path(name),
        {{"param", param}, {"trigger_popup", 1}, {"bounds", Value({x, 5.0f, 0.5f, 0.5f})}, {"float_side", "top"}});
  rig.view.connectWidgetsToParameters(rig.synth.params);

  rig.view.onMessage(Message(Path("do/set_popup_widget"), Value("param_popup")));
  rig.view.onMessage(Message(Path("do/set_popup_prop/modal_param"), Value("osc/timbre")));
  rig.view.onMessage(Message(Path("do/set_popup_prop/target_bounds"), Value({1.0f, 5.0f, 0.5f, 0.5f})));
  rig.view.onMessage(Message(Path("do/set_popup_prop/start_page"), Value("learn")));
  rig.view.onMessage(Message(Path("do/request_popup"), Value(1)));
  rig.host.runFrames(30);
  ASSERT_EQ(textOf(*rig.widget("param_popup"), "move_category"), "learnable");
  rig.view.onMessage(Message(Path("do/start_learn")));
  ASSERT_EQ(rig.synth.learningParam, Path("osc/timbre"));

  // The right arrow: the popup answers with the move, the hub moves it.
  rig.view.pendingKeyActions_.push_back(bl::Symbol("move_right"));
  rig.host.runFrame();
  EXPECT_TRUE(rig.synth.learningParam.empty());
  EXPECT_EQ(textOf(*rig.widget("param_popup"), "state"), "moving");
  rig.host.runFrames(60);  // the move's spring settles within a second
  EXPECT_EQ(rig.view.popups.targetParam, Path("osc/pitch"));
  EXPECT_EQ(rig.synth.learningParam, Path("osc/pitch"));
}

// --------------------------------------------------------------- MTS-ESP

struct MTSRig
{
  MTSRig() : library(testsupport::FakeMTS::kLibrary), synth(library), view(&synth)
  {
    view.getWidgets().add_unique<LineRecorder>(Path("message_popup"));
  }
  void connect(const char* scale)
  {
    fake.setMaster(true);
    fake.setScaleName(scale);
    synth.pollMTS();
  }
  LineRecorder& note() { return *dynamic_cast<LineRecorder*>(view.getWidgets().find(Path("message_popup")).get()); }

  testsupport::TemporaryHome home;
  testsupport::FakeMTS fake;
  const mtsesp::Library library;
  orvat::OrvatSynth synth;
  orvat::OrvatSynthView view;
};

TEST(OrvatSynthViewHub, TheMTSNoteTellsWhetherASourceIsConnected)
{
  EXPECT_EQ(bl::toStdString(orvat::OrvatSynthView(nullptr).mtsPopupText()), "");
  MTSRig rig;
  EXPECT_EQ(bl::toStdString(rig.view.mtsPopupText()), "MTS-ESP is on. Waiting for a server.");
  rig.connect("19-EDO");
  EXPECT_EQ(bl::toStdString(rig.view.mtsPopupText()), "MTS-ESP is active. Current scale: 19-EDO.");
  rig.connect("");
  EXPECT_EQ(bl::toStdString(rig.view.mtsPopupText()), "MTS-ESP is active. Current scale: .");
}

// The scale chooser's request becomes the note while MTS-ESP is on.
TEST(OrvatSynthViewHub, TheScaleChoosersRequestBecomesTheNote)
{
  for (const float mts : {0.0f, 1.0f})
  {
    MTSRig rig;
    rig.synth.setParameter(Path("input/mts_esp"), Value(mts));
    bl::PopupsLayer& layer = rig.view.popups;
    rig.view.onMessage(Message(Path("do/set_popup_widget"), Value("scales_tree_popup")));
    rig.view.onMessage(Message(Path("do/set_popup_prop/target_bounds"), Value({0.0f, 1.0f, 1.0f, 0.4f})));
    rig.view.onMessage(Message(Path("do/set_popup_prop/popup_size"), Value({0.0f, 0.0f, 5.0f, 4.0f})));
    rig.view.onMessage(Message(Path("do/set_popup_prop/modal_param"), Value("scale_file")));
    rig.view.onMessage(Message(Path("do/scale_popup")));
    const bl::PopupRequest& r = layer.requestBuffer;
    SCOPED_TRACE(mts);
    if (mts == 0.0f)
    {
      EXPECT_EQ(r.popupPath, Path("scales_tree_popup"));
      EXPECT_EQ(r.popupSize.getFloatVector().size(), 4u);
      EXPECT_TRUE(r.extraMessages.empty());
      continue;
    }
    EXPECT_EQ(r.popupPath, Path("message_popup"));
    EXPECT_FALSE(r.popupSize);  // the message popup's own size
    EXPECT_EQ(r.modalParam, Path("scale_file"));
    EXPECT_EQ(r.targetRect.getFloatVector(), (std::vector<float>{0.0f, 1.0f, 1.0f, 0.4f}));
    Lines queued;
    for (const Message& m : r.extraMessages) queued.push_back(line(m));
    EXPECT_EQ(queued,
              (Lines{"set_prop/text_color 'ink' f0", "set_prop/message 'MTS-ESP is on. Waiting for a server.' f0"}));
  }
}

// The open note follows the source; nothing else is touched.
TEST(OrvatSynthViewHub, TheOpenNoteFollowsTheSource)
{
  MTSRig rig;
  rig.connect("Pelog");
  const Message update(Path("do/update_mts_popup"), Value(), 4);
  const struct
  {
    const char* active;
    const char* target;
    const char* state;
    bool refreshed;
  } cases[] = {
      {"message_popup", "scale_file", "open", true},    {"message_popup", "scale_file", "pre_open", true},
      {"message_popup", "scale_file", "opening", true}, {"message_popup", "scale_file", "closing", false},
      {"message_popup", "scale_file", "closed", false}, {"message_popup", "", "open", false},
      {"param_popup", "scale_file", "open", false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.active) + " " + c.target + " " + c.state);
    rig.note().received.clear();
    rig.note().properties[Path("state")] = Value(c.state);
    rig.view.popups.activePopup = Path(c.active);
    rig.view.popups.targetParam = bl::runtimePath(c.target);
    rig.view.onMessage(update);
    EXPECT_EQ(rig.note().received,
              c.refreshed ? Lines{"set_prop/message 'MTS-ESP is active. Current scale: Pelog.' f0"} : Lines{});
  }
}
}  // namespace
