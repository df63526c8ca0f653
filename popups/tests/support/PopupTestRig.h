#pragma once

// An editor whose message routing hands the popup protocol to its one popup
// layer and the popups' requests to the processor as the real editor view
// does, and a harness that runs its frames headless on the timer service's
// clock, which the test moves.

#include <memory>
#include <string>

#include "KTProcessorUtils.h"
#include "KTWidgetTestView.h"
#include "KTWidgetUtils.h"
#include "OrvatSynth.h"
#include "PopupFakes.h"

namespace popuptest
{
// The editor as far as popups go: its widgets, its one popup layer on a
// 10 × 7 grid, and the routing of the popup protocol from its widgets'
// replies, its presses and its key actions to the layer and the processor.
class PopupEditor : public kttest::WidgetTestView
{
 public:
  PopupEditor()
  {
    layer.containerSize = bl::Vec2(10, 7);
    layer.appView = this;
  }

  void onGUIEvent(const bl::GUIEvent& event) override { layer.dismissPopupOnClick(getRootView(), event); }

  void onMessage(bl::Message m) override
  {
    static const bl::Symbol kView("view");
    static const bl::Symbol kStar("*");
    static const bl::Symbol kLock("lock");
    if (!m.address.empty() && m.address[0] == kView) m.address = bl::tail(m.address);
    const bl::Path& a = m.address;
    if (a.getSize() >= 2 && a[0] == bl::kDoWord)
    {
      received.push_back(m);
      onVerb(m);
      return;
    }
    if (a.getSize() >= 2 && a[0] == bl::kSetParamWord && a[1] == kStar)
    {
      bl::Path resolved;
      resolved.push_back(bl::kSetParamWord);
      for (bl::Symbol s : layer.targetParam) resolved.push_back(s);
      for (std::size_t i = 2; i < a.getSize(); ++i) resolved.push_back(a[i]);
      m.address = resolved;
    }
    // The lock chooser's change goes to the processor as "do/set_lock",
    // which answers with the lock's new value.
    if (a.getSize() >= 3 && a[0] == bl::kSetParamWord && a[a.getSize() - 1] == kLock &&
        !(m.flags & bl::kMsgFromController))
    {
      received.push_back(m);
      bl::Path lock("do/set_lock");
      for (std::size_t i = 1; i + 1 < a.getSize(); ++i) lock.push_back(a[i]);
      link->onMessage(bl::Message(lock, m.value, 0));
      return;
    }
    kttest::WidgetTestView::onMessage(m);
  }

  void onVerb(const bl::Message& m)
  {
    const bl::Path& a = m.address;
    const bl::View& root = getRootView();
    const bl::Symbol verb = a[1];
    if (verb == bl::Symbol("set_popup_widget"))
      layer.setPopupWidget(bl::runtimePath(m.value.getTextValue()));
    else if (verb == bl::Symbol("set_popup_prop") && a.getSize() >= 3)
      layer.bufferPopupProp(a[2], m.value);
    else if (verb == bl::Symbol("request_popup"))
      layer.handleRequestForPopup(root, link->processor(), m.value.getBoolValue());
    else if (verb == bl::Symbol("cancel_popup"))
      layer.cancelPopupRequest(root);
    else if (verb == bl::Symbol("close_popup"))
      layer.closePopup(root);
    else if (verb == bl::Symbol("popup_closed"))
    {
      link->stopLearn();
      layer.handlePopupClose(root, link->processor());
    }
    else if (verb == bl::Symbol("popup_moved"))
    {
      if (layer.handlePopupMoved(root, link->processor()) == bl::Symbol("learnable"))
        link->startLearn(layer.targetParam);
    }
    else if (verb == bl::Symbol("move_popup_next"))
      moveActivePopup(1);
    else if (verb == bl::Symbol("move_popup_previous"))
      moveActivePopup(-1);
    else if (verb == bl::Symbol("update_collection"))
      updateCollection(bl::runtimePath(m.value.getTextValue()));
    else if (verb == bl::Symbol("start_learn"))
    {
      if (!layer.targetParam.empty()) link->startLearn(layer.targetParam);
    }
    else if (verb == bl::Symbol("stop_learn"))
      link->stopLearn();
    else if (verb == bl::Symbol("copy_to_clipboard"))
      bl::copyPatchToClipboard(link->processor());
    else if (verb == bl::Symbol("save_as"))
    {
      // The save dialog, answered by the test; an empty answer is a cancel.
      if (!saveAsAnswer.empty()) link->onMessage(bl::Message(a, bl::Value(saveAsAnswer.c_str()), 0));
    }
    else
      link->onMessage(m);
  }

  void moveActivePopup(int direction)
  {
    bl::Widget* popup = layer.findActivePopup(getRootView());
    if (!popup) return;
    bl::Symbol category("any");
    if (popup->hasProperty(bl::Path("move_category")))
      category = bl::Symbol(popup->getTextProperty(bl::Path("move_category")));
    if (category == bl::Symbol("learnable")) link->stopLearn();
    layer.movePopup(getRootView(), link->processor(), direction, category);
  }

  // Each frame: the open popup's number-entry flag, and the controller the
  // processor learned for the parameter popup's source chooser.
  void animate(NVGcontext* vg) override
  {
    bl::Widget* popup = layer.findActivePopup(getRootView());
    numberEntryMode_ = popup && popup->getIntProperty(bl::Path("number_entry")) != 0;
    if (popup && layer.activePopup == bl::Path("param_popup"))
    {
      if (const int captured = link->takeLearnedController(); captured > 0)
      {
        const int key = orvat::keyOfCapturedLearnValue(captured);
        bl::Path address("learn_source_menu/do/add_item");
        address.push_back(bl::Symbol(bl::textUtils::addFinalNumber(bl::TextFragment("cc"), key & 0xFF)));
        popup->handleMessage(bl::Message(address, bl::Value(orvat::learnSourceForKey(key)), 0), nullptr);
      }
    }
    kttest::WidgetTestView::animate(vg);
  }

  // The key actions that reach the open popup: escape, the arrows, and the
  // number keys while its number page shows.
  int doKeyAction(bl::Symbol action) override
  {
    bl::Widget* popup = layer.findActivePopup(getRootView());
    if (!popup) return kttest::WidgetTestView::doKeyAction(action);
    const std::string word = bl::toStdString(action.getTextFragment());
    if (word == "move_out") return sendKeyActionMessage(*popup, bl::Message(bl::Path("do/move_out")));
    if (word == "move_left") return sendKeyActionMessage(*popup, bl::Message(bl::Path("do/move_popup_previous")));
    if (word == "move_right") return sendKeyActionMessage(*popup, bl::Message(bl::Path("do/move_popup_next")));
    if (numberEntryMode_ && word.starts_with("num_"))
      return sendKeyActionMessage(*popup, bl::Message(bl::runtimePath(("do/key/" + word.substr(4)).c_str())));
    return kttest::WidgetTestView::doKeyAction(action);
  }

  bl::PopupsLayer layer;
  EditorLink* link{nullptr};  // set by the harness before any frame
  std::string saveAsAnswer;   // the name the save dialog returns
};

// The editor run headless at 1000 × 700 points (100 pixels a grid unit) on a
// clock the test moves, with a processor: the fake one, or the synth (see
// PopupSynthRig.h). Every message the editor sends its controller reaches
// the processor.
template <typename Processor>
class BasicPopupHarness : public kttest::WidgetHarness
{
 public:
  BasicPopupHarness() : kttest::WidgetHarness([] { return std::make_unique<PopupEditor>(); }, true)
  {
    editor = static_cast<PopupEditor*>(view.get());
    editor->link = &synth;
    synth.attach(*editor);
    view->setControllerFunction([this](bl::Message m) {
      controller.push_back(m);
      synth.onMessage(m);
    });
  }

  template <typename T>
  T* addPopup(const char* name, bl::WidgetProperties properties = {})
  {
    properties.push_back({"z", -2});
    properties.push_back({"visible", 1});
    return editor->getWidgets().add_unique_with_collection<T>(bl::Path(name), properties);
  }

  // Binds the widgets to the processor's parameters and runs a first frame.
  void start()
  {
    editor->connectWidgetsToParameters(synth.processor().params);
    frame(0);
  }

  // The message, as a popup's button sends it when released: through the
  // popup's own handling, whose replies go up to the editor.
  void press(bl::Widget& popup, const char* action)
  {
    for (const bl::Message& reply : popup.processMessageList({bl::Message(bl::Path(action))})) editor->onMessage(reply);
  }

  bl::PopupsLayer& layer() { return editor->layer; }
  const bl::View& root() { return editor->getRootView(); }

  Processor synth;
  PopupEditor* editor{nullptr};
};

using PopupHarness = BasicPopupHarness<FakeSynth>;
}  // namespace popuptest
