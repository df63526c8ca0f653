#pragma once

// Stand-ins for what later parts of the editor build, so that the popup
// framework can be driven end to end: a processor with parameter
// descriptions and MIDI learn, a parameter popup that moves, and parameter
// widgets that ask for it (one parameter each, or a row of sixteen).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BLPopup.h"
#include "BLSignalProcessor.h"
#include "BLTextUtils.h"
#include "BXPopupUtils.h"
#include "KTAppView.h"
#include "KTItemChooser.h"
#include "OrvatSynthParameters.h"

namespace popuptest
{
inline std::string text(const bl::Path& p)
{
  return bl::toStdString(p.toText());
}

// What the test editor asks of its processor besides the parameters: MIDI
// learn, the controller learned last, and the messages the editor passes on
// ("set_param" and the "do" verbs it does not know itself).
class EditorLink
{
 public:
  virtual ~EditorLink() = default;
  virtual const bl::SignalProcessor& processor() const = 0;
  virtual void startLearn(const bl::Path& path) = 0;
  virtual void stopLearn() = 0;
  // channel × 256 + controller, taken (0 when none).
  virtual int takeLearnedController() { return 0; }
  virtual void onMessage(const bl::Message&) {}
  // Where the processor's own messages to the editor go.
  virtual void attach(bl::AppView&) {}
};

// A processor whose descriptions the test writes, or the synth's real table.
// MIDI learn only records what it is told; messages reach nothing.
class FakeSynth : public bl::SignalProcessor, public EditorLink
{
 public:
  const bl::SignalProcessor& processor() const override { return *this; }

  // A description named by its path with the given flags, and a real value.
  void describe(const char* path, std::initializer_list<bl::NamedValue> flags = {}, float value = 0.0f)
  {
    bl::PropertyTree d;
    d.properties[bl::Path("name")] = bl::Value(path);
    for (const bl::NamedValue& f : flags) d.properties[f.name] = f.value;
    const bl::Path p(path);
    bl::setParameterInfo(params, p, d);
    params.setFromRealValue(p, bl::Value(value));
  }

  // Every parameter of the synth at its default.
  void loadSynthTable()
  {
    for (const auto& description : orvat::buildSynthParameters())
    {
      const bl::Path p = bl::pathFromName(*description);
      bl::setParameterInfo(params, p, *description);
      params.setFromRealValue(p, description->getProperty(bl::Path("default")));
    }
  }

  void startLearn(const bl::Path& path) override
  {
    learnTarget = path;
    learnLog.push_back("start " + text(path));
  }
  void stopLearn() override
  {
    learnTarget = bl::Path();
    learnLog.push_back("stop");
  }

  bl::Path learnTarget;
  std::vector<std::string> learnLog;
};

// A widget that records every message it is sent, and the addresses in a
// trace shared with others when it has one.
class Recorder : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  void handleMessage(bl::Message m, bl::MessageList* replies) override
  {
    if (trace) trace->push_back(text(m.address));
    log.push_back(m);
    bl::Widget::handleMessage(std::move(m), replies);
  }
  std::vector<bl::Message> log;
  std::vector<std::string>* trace{nullptr};
};

// A push button: a release over it (after a press on it) reports
// "do/<action>".
class FakeButton : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  bl::MessageList processGUIEvent(const bl::GUICoordinates&, bl::GUIEvent e, bl::DrawContext) override
  {
    if (e.type == bl::kDownEventType) return {bl::Message(bl::Path("ack"))};
    if (e.type != bl::kUpEventType) return {bl::Message(bl::Path("ack"))};
    const bl::Rect b = getBounds();
    const bool inside =
        b.x() <= e.position.x() && e.position.x() < b.right() && b.y() <= e.position.y() && e.position.y() < b.bottom();
    if (!inside) return {bl::Message(bl::Path("ack"))};
    return {bl::Message(bl::Path(bl::Path("do"), bl::runtimePath(getTextProperty(bl::Path("action")))))};
  }
};

// A parameter control as the dials and sliders are: a press asks for the
// parameter popup after the hold time, a move or a release cancels it, a
// control-click released inside opens it at once.
class FakeDial : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  bl::MessageList processGUIEvent(const bl::GUICoordinates& c, bl::GUIEvent e, bl::DrawContext) override
  {
    bl::MessageList r;
    const bl::Vec2 pixels = e.position * c.gridSizeInPixels;
    const bl::Rect b = getBounds();
    const bool inside =
        b.x() <= e.position.x() && e.position.x() < b.right() && b.y() <= e.position.y() && e.position.y() < b.bottom();
    if (e.type == bl::kDownEventType)
      trigger.onDown(*this, r, e, pixels, "param_popup");
    else if (e.type == bl::kDragEventType)
      trigger.onDrag(r, pixels);
    else if (e.type == bl::kUpEventType)
      trigger.onUp(*this, r, e, inside, "param_popup");
    r.push_back(bl::Message(bl::Path("ack")));
    return r;
  }
  bl::MessageList animate(int ms, bl::DrawContext) override
  {
    if (trigger.active) trigger.elapsedMs += static_cast<float>(ms);
    return {};
  }
  bl::PopupTrigger trigger;
};

// A row of sixteen sliders for "seq/value0" … "seq/value15": knows each
// step's path and shows it in its own column.
class FakeStepRow : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  static constexpr int kSteps = 16;
  bool knowsParam(const bl::Path& path) const override
  {
    if (path.getSize() != 2 || path[0] != bl::Symbol("seq")) return false;
    return bl::textUtils::stripFinalNumber(path[1].getTextFragment()) == bl::TextFragment("value");
  }
  bl::Rect getParamBounds(const bl::Path& path) const override
  {
    int step = path.getSize() == 2 ? bl::textUtils::getFinalNumber(path[1].getTextFragment()) : 0;
    step = step < 0 ? 0 : (step >= kSteps ? kSteps - 1 : step);
    const bl::Rect b = getBounds();
    const float w = b.width() / kSteps;
    return bl::Rect(b.x() + w * static_cast<float>(step), b.y(), w, b.height());
  }
};

// The parameter popup as far as the popup framework relies on it: pages
// with the widgets that edit the target ("*" parameters), the move category
// of the page shown, the start page, "set_param" passed up with the target
// in place of "*", and moves: each leg adopts the move target and lasts
// 125 ms (62 ms chained onto a running leg); the last one returns to "open"
// and the next frame step reports "do/popup_moved".
class FakeParamPopup : public bl::Popup
{
 public:
  static constexpr bl::Rect kPopupMenuSize{0, 0, 2.25f, 2.25f};

  FakeParamPopup(bl::Collection widgets, const bl::WidgetProperties& properties)
      : bl::Popup(std::move(widgets), properties, kPopupMenuSize)
  {
    holdSide_ = 1.0f;
    drawsHold_ = true;
    passesSetParamUp_ = true;
    auto view = [&](const char* path, float z) {
      widgets_.add_unique_with_collection<bl::View>(bl::Path(path), {{"z", z}, {"draw_background", 0}, {"visible", 1}});
    };
    view("title", -2);
    view("menu", -1);
    for (const char* page : {"menu/home", "menu/lfo", "menu/learn", "menu/locks", "menu/number"}) view(page, -1);
    auto button = [&](const char* path, const char* action, bl::Rect bounds) {
      widgets_.add_unique<FakeButton>(bl::Path(path),
                                      {{"action", action}, {"bounds", bounds.toValue()}, {"visible", 1}});
    };
    button("title/back", "back", {0, 0, 0.375f, 0.375f});
    button("title/move_prev", "move_popup_previous", {0.5f, 0, 0.375f, 0.375f});
    button("title/move_next", "move_popup_next", {1.0f, 0, 0.375f, 0.375f});
    button("menu/home/lfo_button", "lfo", {0, 0.5f, 1, 0.5f});
    button("menu/home/learn_button", "learn", {1.125f, 0.5f, 1, 0.5f});
    button("menu/home/locks_button", "locks", {0, 1.25f, 1, 0.5f});
    button("menu/home/number_button", "number", {1.125f, 1.25f, 1, 0.5f});
    auto edits = [&](const char* path, const char* param) {
      widgets_.add_unique<Recorder>(
          bl::Path(path), {{"param", param}, {"bounds", bl::Rect(0.25f, 0.5f, 1, 0.5f).toValue()}, {"visible", 1}});
    };
    edits("menu/lfo/amount", "*/lfo/amount");
    edits("menu/lfo/rate", "*/lfo/rate");
    edits("menu/lfo/ratio", "*/lfo/ratio");
    edits("menu/lfo/shape", "*/lfo/shape");
    edits("menu/lfo/sync", "*/lfo/sync");
    edits("menu/learn/amount", "*/learn/amount");
    edits("menu/locks/lock", "*/lock");
    edits("menu/number/value", "*");
    widgets_.add_unique<bl::ItemChooser>(bl::Path("menu/learn/source"),
                                         {{"param", "*/learn/source"},
                                          {"send_values_from_list", 1},
                                          {"bounds", bl::Rect(0.25f, 1, 1.5f, 0.5f).toValue()},
                                          {"visible", 1}});
  }

  void handleMessage(bl::Message m, bl::MessageList* replies) override
  {
    if (trace)
      trace->push_back(text(m.address) + (m.value.getType() == bl::Value::kTextType
                                              ? " " + bl::toStdString(m.value.getTextValue())
                                              : ""));
    bl::Popup::handleMessage(std::move(m), replies);
  }

  // Traces the popup's messages and those of its "*" widgets.
  void traceInto(std::vector<std::string>* t)
  {
    trace = t;
    widgets_.forEach([t](bl::Widget& w) {
      if (auto* r = dynamic_cast<Recorder*>(&w)) r->trace = t;
    });
  }

  bool doStateChange(bl::Symbol newState) override
  {
    using namespace bl::popupStates;
    const bl::Symbol current = getState();
    if (newState == kMoving)
    {
      if (current != kMoving) writeState_(kMoving);
      beginLeg_(current == kMoving);
      stateTime = 0;
      return true;
    }
    if (!bl::Popup::doStateChange(newState)) return false;
    if (current == kMoving && newState == kOpen) pendingMessage = bl::Message(bl::Path("do/popup_moved"));
    return true;
  }

  bl::MessageList animate(int ms, bl::DrawContext dc) override
  {
    bl::MessageList r = bl::Popup::animate(ms, dc);
    if (getState() != bl::popupStates::kMoving) return r;
    const float t = static_cast<float>(std::min(stateTime, legMs));
    const float p = legMs == 62 ? bl::popupUtils::moveChainStemProgress(t) : bl::popupUtils::moveStemProgress(t);
    animatedContent = legFrom + (contentBounds - legFrom) * p;
    resizeSubviews(animatedContent);
    if (stateTime >= legMs)
    {
      animatedContent = contentBounds;
      doStateChange(bl::popupStates::kOpen);
    }
    return r;
  }

  void showMenuPage(const bl::Path& page) override
  {
    bl::Popup::showMenuPage(page);
    const char* category = "any";
    if (page == bl::Path("menu/lfo")) category = "lfoable";
    if (page == bl::Path("menu/learn")) category = "learnable";
    if (page == bl::Path("menu/locks")) category = "lockable";
    properties[bl::Path("move_category")] = bl::Value(category);
  }

  void resizeSubviews(bl::Rect content) override
  {
    const bl::Rect whole(0, 0, content.width(), content.height());
    for (const char* path : {"title", "menu", "menu/home", "menu/lfo", "menu/learn", "menu/locks", "menu/number"})
      if (bl::Widget* w = child_(bl::Path(path))) w->setBounds(whole);
  }

  int legs{0};  // move legs begun
  int legMs{125};
  std::vector<std::string>* trace{nullptr};

 protected:
  void startContent_() override
  {
    bl::Popup::startContent_();
    const bl::TextFragment start = getTextProperty(bl::Path("start_page"));
    if (!hasProperty(bl::Path("start_page")) || start == bl::TextFragment("home")) return;
    currentPage = bl::Path(bl::Path("menu"), bl::runtimePath(start));
    pageStack.push_back(currentPage);
    setSubviewOpacity(currentPage, opacity);
    showMenuPage(currentPage);
  }

  void handleDoMessage_(const bl::Message& m, bl::MessageList* replies) override
  {
    if (handlePageAction_(m)) return;
    if (replies) replies->push_back(m);
  }

  void filterChildMessages_(bl::MessageList& messages) override { _insertTargetParameter(messages); }

 private:
  void beginLeg_(bool chained)
  {
    ++legs;
    legMs = chained ? 62 : 125;
    legFrom = animatedContent;
    targetBounds = bl::Rect(getProperty(bl::Path("move_target_bounds")));
    targetCenter = targetBounds.center();
    floatSide = bl::Symbol(getTextProperty(bl::Path("move_float_side")));
    contentBounds = bl::Rect(getProperty(bl::Path("move_content_bounds")));
    properties[bl::Path("target_bounds")] = targetBounds.toValue();
    properties[bl::Path("content_bounds")] = contentBounds.toValue();
    setBounds(grow(unionRects(unionRects(legFrom, contentBounds), targetBounds), 0.25f));
  }

  bl::Rect legFrom;
};

template <typename T>
T* childAt(const bl::View& view, const char* path)
{
  return dynamic_cast<T*>(view.getWidgets().find(bl::Path(path)).get());
}

// "seq/value0" … "seq/value15": the step values, which one row of sliders shows.
inline bool isStepValue(const bl::Path& p)
{
  if (p.getSize() != 2 || p[0] != bl::Symbol("seq")) return false;
  const bl::TextFragment name = p[1].getTextFragment();
  return name != bl::TextFragment("value") && bl::textUtils::stripFinalNumber(name) == bl::TextFragment("value");
}

// The parameter order of the editor's move buttons.
inline std::vector<bl::Path> editorMoveOrder()
{
  std::vector<bl::Path> order;
  for (const char* p :
       {"scale_file", "input/voices", "input/drift", "input/bend", "input/glide", "input/unison", "input/mod",
        "seq/host", "seq/loop", "seq/trig", "seq/rate", "seq/ratio", "seq/steps", "seq/offset"})
    order.emplace_back(p);
  for (int i = 0; i < 16; ++i)
    order.push_back(bl::runtimePath(bl::textUtils::addFinalNumber(bl::TextFragment("seq/value"), i)));
  for (const char* p :
       {"seq/pw",          "seq/pulse_delay", "seq/glide",     "seq/value_delay", "seq/accent",      "seq/range",
        "seq/quantize",    "lfo/shape",       "lfo/noise",     "lfo/level",       "lfo/freq",        "env1/delay",
        "env1/repeat",     "env1/attack",     "env1/decay",    "env1/sustain",    "env1/release",    "env1/level",
        "env1/xvel",       "env2/delay",      "env2/repeat",   "env2/attack",     "env2/decay",      "env2/sustain",
        "env2/release",    "env2/level",      "env2/xenv1",    "env2/xvel",       "osc/noise",       "osc/ratio",
        "osc/offset",      "osc/index",       "osc/timbre",    "osc/pitch",       "osc/waveshape",   "osc/carrier_out",
        "osc/mod_out",     "gate/level",      "gate/q",        "gate/decay",      "gate/mode",       "delay/input",
        "delay/peakfreq",  "delay/drive",     "delay/peakres", "delay/feedback",  "delay/frequency", "delay/wet_out",
        "delay/dry_out",   "filter/mix",      "filter/cutoff", "filter/q",        "filter/out",      "out/reverb",
        "out/reverb_size", "out/pan_x",       "out/pan_y",     "out/gain"})
    order.emplace_back(p);
  return order;
}

}  // namespace popuptest
