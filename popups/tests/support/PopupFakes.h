#pragma once

// Stand-ins for what other parts of the program build, so that the popups
// can be driven end to end: a processor with parameter descriptions and
// MIDI learn, and parameter widgets that ask for the parameter popup (one
// parameter each, or a row of sixteen).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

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
  // The processor's captured learn value (channel × 256 + controller + 1),
  // taken; 0 when none.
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
