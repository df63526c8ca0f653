#pragma once

// Helpers for the tests of the dial and the slider: one parameter,
// "osc/pitch", with real values 0 to 10 (so real and normalized values
// differ) and the default 2.5 (normalized 0.25), controls placed in the
// framework's widget test editor (100 pixels a grid unit), and messages
// written as short texts for comparing whole sequences.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BLMessage.h"
#include "BLParameterStore.h"
#include "BLTree.h"
#include "KTWidgetTestView.h"
#include "TestFiles.h"

namespace controltest
{
inline const char* const kParamText = "osc/pitch";

inline bl::Path paramPath()
{
  return bl::Path(kParamText);
}

// Real 0..10, default 2.5; extra keys added or replaced.
inline void describeParam(bl::ParameterStore& store, const char* path = kParamText,
                          const std::vector<bl::NamedValue>& extra = {})
{
  bl::PropertyTree description;
  description.properties[bl::Path("name")] = bl::Value(path);
  description.properties[bl::Path("range")] = bl::Value({0.0f, 10.0f});
  description.properties[bl::Path("real_default")] = bl::Value(2.5f);
  for (const bl::NamedValue& nv : extra) description.properties[nv.name] = nv.value;
  bl::setParameterInfo(store, bl::runtimePath(path), description);
}

// "address flags value": numbers to four significant digits, texts as they
// are, other values left out.
inline std::string summary(const bl::Message& m)
{
  std::string s = kttest::text(m.address) + " " + std::to_string(m.flags);
  const std::uint32_t type = m.value.getType();
  if (type == bl::Value::kFloatType || type == bl::Value::kIntType)
  {
    char number[32];
    float v = m.value.getFloatValue();
    if (std::fabs(v) < 5e-5f) v = 0.0f;
    std::snprintf(number, sizeof number, " %.4g", v);
    s += number;
  }
  else if (type == bl::Value::kTextType)
  {
    s += " " + kttest::text(m.value);
  }
  return s;
}

inline std::vector<std::string> summaries(const std::vector<bl::Message>& messages)
{
  std::vector<std::string> out;
  for (const bl::Message& m : messages) out.push_back(summary(m));
  return out;
}

// Only the "set_param" messages.
inline std::vector<std::string> paramSummaries(const std::vector<bl::Message>& messages)
{
  std::vector<std::string> out;
  for (const bl::Message& m : messages)
    if (!m.address.empty() && m.address[0] == bl::Symbol("set_param")) out.push_back(summary(m));
  return out;
}

// The eight request-detail messages and the request itself, as summaries.
inline std::vector<std::string> popupRequest(int immediate)
{
  return {"set_prop/learn_param 0 osc/pitch",
          "do/set_popup_widget 0 param_popup",
          "do/set_popup_prop/indicator_color 0",
          "do/set_popup_prop/modal_param 0 osc/pitch",
          "do/set_popup_prop/target_bounds 0",
          "do/set_popup_prop/target_click_position 0",
          "do/set_popup_prop/float_side 0 bottom",
          "do/set_popup_prop/start_page 0 home",
          "do/request_popup 0 " + std::to_string(immediate)};
}

// Writes the editor's picture into the tests' folder, made first if need
// be, for people to look at; the file's path.
inline std::filesystem::path writePicture(kttest::WidgetHarness& h, const char* name)
{
  std::filesystem::create_directories(testsupport::testScratchRoot());
  return h.writePicture(name);
}

// Sends the value from the processor's side, as the view does when a preset
// loads, and runs a frame so that it arrives.
inline void setFromProcessor(kttest::WidgetHarness& h, float real, const char* path = kParamText)
{
  h.view->enqueueMessage(bl::Message(bl::Path(bl::Path("set_param"), bl::runtimePath(path)), bl::Value(real), 4));
  h.frame();
  h.take();
}

// A control of type T on "osc/pitch" in the widget test editor, the value
// starting at 2 (normalized 0.2). Each input runs one frame and keeps what
// the frame sent.
template <typename T>
struct ControlRig
{
  ControlRig(bl::Rect bounds, const bl::WidgetProperties& extra, const std::vector<bl::NamedValue>& description)
      : centre(bounds.center())
  {
    describeParam(h.store, kParamText, description);
    bl::WidgetProperties properties{{"param", kParamText}, {"bounds", bounds.toValue()}};
    properties.insert(properties.end(), extra.begin(), extra.end());
    control = h.add<T>("control", properties);
    h.start();
    setFromProcessor(h, 2.0f);
  }

  void step()
  {
    h.frame();
    for (bl::Message& m : h.take()) sent.push_back(std::move(m));
  }
  void down(float x, float y, std::uint32_t mods = 0)
  {
    h.down(x, y, mods);
    step();
  }
  void drag(float x, float y, std::uint32_t mods = 0)
  {
    h.drag(x, y, mods);
    step();
  }
  void up(float x, float y, std::uint32_t mods = 0)
  {
    h.up(x, y, mods);
    step();
  }
  // A wheel event over the control's centre.
  void wheel(float delta, bool precise = false, bool inverted = false, std::uint32_t mods = 0)
  {
    bl::GUIEvent e = bl::makeScrollEvent(kttest::WidgetHarness::points(centre.x(), centre.y()), bl::Vec2(0.0f, delta),
                                         bl::kPhaseNone, bl::kPhaseNone, precise);
    e.isInverted = inverted;
    e.keyModifiers = mods;
    h.view->pushEvent(e);
    step();
  }
  // Frames of 16 ms until ms have passed.
  void wait(int ms)
  {
    for (int t = 0; t < ms; t += 16) step();
  }
  std::vector<std::string> take()
  {
    std::vector<std::string> out = summaries(sent);
    sent.clear();
    return out;
  }
  float normalized() const { return control->params.getNormalizedFloatValueAtPath(paramPath()); }

  // The event handed to the control directly, positions in grid units.
  std::vector<std::string> send(const bl::GUIEvent& event)
  {
    const bl::GUICoordinates& coords = h.view->getCoordinates();
    const bl::DrawContext dc{nullptr, nullptr, &h.view->getDrawingProperties(), coords};
    return summaries(control->processGUIEvent(coords, event, dc));
  }

  kttest::WidgetHarness h;
  bl::Vec2 centre;
  T* control{nullptr};
  std::vector<bl::Message> sent;
};

// "set_param/osc/pitch flags value".
inline std::string param(int flags, const char* value)
{
  return std::string("set_param/osc/pitch ") + std::to_string(flags) + " " + value;
}

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A wheel unit upward on a mouse (not inverted) raises the value; a device
// that scrolls inverted, or the view's "reverse_dial_scroll", turns it
// round, and both together cancel out. up and down are the values one unit
// gives.
template <typename Rig>
void expectWheelDirections(const char* up, const char* down)
{
  struct Case
  {
    bool reverse;
    bool inverted;
    const char* value;
  };
  for (const Case& c : {Case{false, false, up}, Case{true, false, down}, Case{false, true, down}, Case{true, true, up}})
  {
    SCOPED_TRACE(std::to_string(c.reverse) + " " + std::to_string(c.inverted));
    Rig rig;
    rig.h.view->getDrawingProperties().properties[bl::Path("reverse_dial_scroll")] = bl::Value(c.reverse ? 1 : 0);
    rig.step();
    rig.wheel(1.0f, false, c.inverted);
    EXPECT_EQ(rig.take(), (std::vector<std::string>{param(1, c.value)}));
  }
}

// An input script: the control's extra properties, the inputs, and every
// message the control must send for them.
template <typename Rig>
struct Script
{
  const char* what;
  bl::WidgetProperties properties;
  std::function<void(Rig&)> run;
  std::vector<std::string> expected;
};

// Runs each script on a fresh control; each must end with no gesture open.
template <typename Rig>
void expectScripts(const std::vector<Script<Rig>>& scripts)
{
  for (const Script<Rig>& s : scripts)
  {
    SCOPED_TRACE(s.what);
    Rig rig(s.properties);
    s.run(rig);
    EXPECT_EQ(rig.take(), s.expected);
    EXPECT_FALSE(rig.control->gestureInProgress);
  }
}
}  // namespace controltest
