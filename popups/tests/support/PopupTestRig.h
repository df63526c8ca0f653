#pragma once

// An editor whose message routing hands the popup protocol to its one popup
// layer as the real editor view does, and a harness that runs its frames
// headless on the timer service's clock, which the test moves.

#include <chrono>
#include <cstdint>
#include <memory>

#include "BLTimer.h"
#include "KTHeadlessPlatformView.h"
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
  explicit PopupEditor(FakeSynth& synth) : synth_(synth)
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
        layer.handleRequestForPopup(root, synth_, m.value.getBoolValue());
      else if (verb == bl::Symbol("cancel_popup"))
        layer.cancelPopupRequest(root);
      else if (verb == bl::Symbol("close_popup"))
        layer.closePopup(root);
      else if (verb == bl::Symbol("popup_closed"))
      {
        synth_.stopLearn();
        layer.handlePopupClose(root, synth_);
      }
      else if (verb == bl::Symbol("popup_moved"))
      {
        if (layer.handlePopupMoved(root, synth_) == bl::Symbol("learnable")) synth_.startLearn(layer.targetParam);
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
    if (category == bl::Symbol("learnable")) synth_.stopLearn();
    layer.movePopup(getRootView(), synth_, direction, category);
  }

  bl::PopupsLayer layer;

 private:
  FakeSynth& synth_;
};

// The editor run headless at 1000 × 700 points (100 pixels a grid unit) on a
// clock the test moves.
class PopupHarness
{
 public:
  PopupHarness()
  {
    timers_->setClock([this] { return now_; });
    editor = std::make_unique<PopupEditor>(synth);
    host = std::make_unique<bl::HeadlessPlatformView>(editor.get(), 1000, 700, 1.0f, true);
    editor->initializeResources(host->getNativeDrawContext());
    editor->setControllerFunction([this](bl::Message m) { controller.push_back(m); });
  }
  ~PopupHarness()
  {
    host.reset();
    editor.reset();
    timers_->setClock({});
  }

  template <typename T>
  T* add(const char* name, bl::WidgetProperties properties)
  {
    properties.push_back({"visible", 1});
    return editor->getWidgets().add_unique<T>(bl::Path(name), properties);
  }

  template <typename T>
  T* addPopup(const char* name, bl::WidgetProperties properties = {})
  {
    properties.push_back({"z", -2});
    properties.push_back({"visible", 1});
    return editor->getWidgets().add_unique_with_collection<T>(bl::Path(name), properties);
  }

  void start()
  {
    editor->connectWidgetsToParameters(synth.params);
    frame(0);
  }

  void frame(std::int64_t ms = 16)
  {
    now_ += std::chrono::milliseconds(ms);
    host->runFrame();
  }
  void frames(int count, std::int64_t ms = 16)
  {
    for (int i = 0; i < count; ++i) frame(ms);
  }

  static bl::Vec2 points(float gx, float gy) { return bl::Vec2(gx * 100.0f, gy * 100.0f); }
  void down(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseDown(points(gx, gy), modifiers); }
  void drag(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseDrag(points(gx, gy), modifiers); }
  void up(float gx, float gy, std::uint32_t modifiers = 0) { host->mouseUp(points(gx, gy), modifiers); }
  void click(float gx, float gy, std::uint32_t modifiers = 0)
  {
    down(gx, gy, modifiers);
    frame();
    up(gx, gy, modifiers);
    frame();
  }

  bl::PopupsLayer& layer() { return editor->layer; }
  const bl::View& root() { return editor->getRootView(); }

  FakeSynth synth;
  std::vector<bl::Message> controller;  // what went on to the processor and the host
  std::unique_ptr<PopupEditor> editor;
  std::unique_ptr<bl::HeadlessPlatformView> host;

 private:
  bl::SharedResourcePointer<bl::Timers> timers_;
  bl::Timers::TimePoint now_{};
};
}  // namespace popuptest
