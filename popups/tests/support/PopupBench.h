#pragma once

// One popup in a widget tree of its own, driven directly: messages, frame
// steps, events in grid units and drawing on a recording canvas at 100
// pixels a grid unit (or the grid given).

#include <string>
#include <vector>

#include "BLPopup.h"
#include "KTWidgetTestView.h"

namespace popuptest
{
template <typename T>
struct PopupBench
{
  explicit PopupBench(float grid = 100.0f) : bench(grid)
  {
    popup = root.getCollection().template add_unique_with_collection<T>(bl::Path("popup"), {{"visible", 1}});
  }

  void set(const char* name, const bl::Value& v)
  {
    popup->handleMessage(bl::Message(bl::Path(bl::Path("set_prop"), bl::Path(name)), v), nullptr);
  }
  void state(const char* s) { set("state", bl::Value(s)); }
  std::string current() const { return bl::toStdString(popup->getTextProperty(bl::Path("state"))); }
  bl::MessageList step(int ms) { return popup->animate(ms, bench.dc()); }
  bl::MessageList send(const bl::GUIEvent& e) { return popup->processGUIEvent(bench.coords, e, bench.dc()); }
  bl::MessageList say(const char* address, const bl::Value& value = bl::Value())
  {
    bl::MessageList replies;
    popup->handleMessage(bl::Message(bl::Path(address), value), &replies);
    return replies;
  }
  bl::Widget* child(const char* path) const { return popup->getWidgets().find(bl::Path(path)).get(); }

  // Opened at once on the target with the content, and stepped by 16 ms
  // frames until "open" (at most 2 s).
  void open(bl::Rect target, bl::Rect content)
  {
    set("target_bounds", target.toValue());
    set("content_bounds", content.toValue());
    state("pre_open");
    state("opening");
    for (int i = 0; i < 125 && current() != "open"; ++i) step(16);
  }

  // Draws the popup on a clean record; the calls.
  std::vector<std::string> drawn()
  {
    nvgClearRecordedCalls(bench.canvas.vg());
    popup->draw(bench.dc());
    return bench.canvas.calls();
  }

  kttest::DrawBench bench;
  bl::CollectionRoot root;
  T* popup{nullptr};
};

// The addresses of the messages, as text.
inline std::vector<std::string> addresses(const bl::MessageList& list)
{
  std::vector<std::string> out;
  for (const bl::Message& m : list) out.push_back(bl::toStdString(m.address.toText()));
  return out;
}
}  // namespace popuptest
