#pragma once

// An editor whose message routing hands the popup protocol to its one popup
// layer as the real editor view does, and a harness that runs its frames
// headless on the timer service's clock, which the test moves.

#include <memory>

#include "KTWidgetTestView.h"
#include "KTWidgetUtils.h"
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
    static const bl::Symbol kDo("do");
    static const bl::Symbol kStar("*");
    if (!m.address.empty() && m.address[0] == kView) m.address = bl::tail(m.address);
    const bl::Path& a = m.address;
    const bl::View& root = getRootView();
    if (a.getSize() >= 2 && a[0] == kDo)
    {
      const bl::Symbol verb = a[1];
      if (verb == bl::Symbol("set_popup_widget"))
        layer.setPopupWidget(bl::runtimePath(m.value.getTextValue()));
      else if (verb == bl::Symbol("set_popup_prop") && a.getSize() >= 3)
        layer.bufferPopupProp(a[2], m.value);
      else if (verb == bl::Symbol("request_popup"))
        layer.handleRequestForPopup(root, *synth, m.value.getBoolValue());
      else if (verb == bl::Symbol("cancel_popup"))
        layer.cancelPopupRequest(root);
      else if (verb == bl::Symbol("close_popup"))
        layer.closePopup(root);
      else if (verb == bl::Symbol("popup_closed"))
      {
        synth->stopLearn();
        layer.handlePopupClose(root, *synth);
      }
      else if (verb == bl::Symbol("popup_moved"))
      {
        if (layer.handlePopupMoved(root, *synth) == bl::Symbol("learnable")) synth->startLearn(layer.targetParam);
      }
      else if (verb == bl::Symbol("move_popup_next"))
        moveActivePopup(1);
      else if (verb == bl::Symbol("move_popup_previous"))
        moveActivePopup(-1);
      else if (verb == bl::Symbol("update_collection"))
        updateCollection(bl::runtimePath(m.value.getTextValue()));
      received.push_back(m);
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
    kttest::WidgetTestView::onMessage(m);
  }

  void moveActivePopup(int direction)
  {
    bl::Widget* popup = layer.findActivePopup(getRootView());
    if (!popup) return;
    bl::Symbol category("any");
    if (popup->hasProperty(bl::Path("move_category")))
      category = bl::Symbol(popup->getTextProperty(bl::Path("move_category")));
    if (category == bl::Symbol("learnable")) synth->stopLearn();
    layer.movePopup(getRootView(), *synth, direction, category);
  }

  bl::PopupsLayer layer;
  FakeSynth* synth{nullptr};  // set by the harness before any frame
};

// The editor run headless at 1000 × 700 points (100 pixels a grid unit) on a
// clock the test moves, with the processor's parameters.
class PopupHarness : public kttest::WidgetHarness
{
 public:
  PopupHarness() : kttest::WidgetHarness([] { return std::make_unique<PopupEditor>(); }, true)
  {
    editor = static_cast<PopupEditor*>(view.get());
    editor->synth = &synth;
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
    editor->connectWidgetsToParameters(synth.params);
    frame(0);
  }

  bl::PopupsLayer& layer() { return editor->layer; }
  const bl::View& root() { return editor->getRootView(); }

  FakeSynth synth;
  PopupEditor* editor{nullptr};
};
}  // namespace popuptest
