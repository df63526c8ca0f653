#pragma once

// The application view's tests share these: a widget that records what reaches
// it, a view on a 10 x 7 grid that records what the base class hands to its
// slots, and a fixture that resizes it to 1000 x 700 pixels on a fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KTAppView.h"

namespace appviewtest
{
using bl::AppView;
using bl::DrawContext;
using bl::GUICoordinates;
using bl::GUIEvent;
using bl::Message;
using bl::MessageList;
using bl::ParameterStore;
using bl::Path;
using bl::PropertyTree;
using bl::Rect;
using bl::SharedResourcePointer;
using bl::Symbol;
using bl::Timers;
using bl::Value;
using bl::Vec2;
using bl::View;
using bl::ViewMessagePort;
using bl::Widget;
using bl::WidgetProperties;
namespace keyCodes = bl::keyCodes;

inline std::string text(const Path& p)
{
  return bl::toStdString(p.toText());
}

inline std::string text(Symbol s)
{
  return bl::toStdString(s.getTextFragment());
}

// Records what reaches it. Answers events with "from/<name>" when "answers"
// is set ("reply_count" such messages when that is set), and frames with
// "tick/<name>" when "ticks" is set.
class Recorder : public Widget
{
 public:
  explicit Recorder(const WidgetProperties& p = {}) : Widget(p) {}

  MessageList processGUIEvent(const GUICoordinates&, GUIEvent event, DrawContext) override
  {
    events.push_back(event);
    if (!getBoolProperty(Path("answers"))) return {};
    const int count = hasProperty(Path("reply_count")) ? getIntProperty(Path("reply_count")) : 1;
    MessageList replies;
    for (int i = 0; i < count; ++i)
      replies.push_back(Message(Path(Path("from"), bl::runtimePath(getTextProperty(Path("name")))), Value(i)));
    return replies;
  }

  MessageList animate(int elapsedMs, DrawContext) override
  {
    elapsed.push_back(elapsedMs);
    if (!getBoolProperty(Path("ticks"))) return {};
    return {Message(Path(Path("tick"), bl::runtimePath(getTextProperty(Path("name")))))};
  }

  void handleMessage(Message m, MessageList* replies) override
  {
    messages.push_back(m);
    if (replies) *replies = scriptedReplies;
    Widget::handleMessage(m, replies);
  }

  void clearResources() override { ++cleared; }

  void receiveFileTree(bl::FileTree* tree) override { fileCounts.push_back(tree->getLeafCount()); }

  std::vector<std::size_t> fileCounts;
  std::vector<GUIEvent> events;
  std::vector<int> elapsed;
  int cleared{0};
  std::vector<Message> messages;
  MessageList scriptedReplies;
};

// An editor view on a 10 x 7 grid with units 40 to 240 points and a fixed
// ratio, recording what the base class hands to its slots.
class TestView : public AppView
{
 public:
  explicit TestView(bool fixedRatio = true)
  {
    if (!fixedRatio) return;
    gridDims_ = Vec2(10, 7);
    fixedRatioSize_ = true;
    gridUnitMin_ = 40;
    gridUnitDefault_ = 80;
    gridUnitMax_ = 240;
  }

  void initializeResources(NVGcontext*) override {}
  void clearResources() override {}
  void layoutView(DrawContext) override { ++layouts; }
  void onGUIEvent(const GUIEvent& e) override { guiEvents.push_back(e); }
  void requestResize(Vec2 size) override { resizes.push_back(size); }
  void onFullQueue() override { ++fullQueues; }
  void onMessage(Message m) override
  {
    received.push_back(m);
    if (onReceive) onReceive(m);
    AppView::onMessage(m);
  }
  int doKeyAction(Symbol action) override
  {
    offered.push_back(text(action));
    if (busyFrames > 0)
    {
      --busyFrames;
      return 1;
    }
    return 0;
  }

  std::vector<std::string> receivedAddresses() const
  {
    std::vector<std::string> out;
    for (const Message& m : received) out.push_back(text(m.address));
    return out;
  }

  using AppView::collections_;
  using AppView::fixedRatioSize_;
  using AppView::gridUnitDefault_;
  using AppView::modalWidgets_;
  using AppView::numberEntryMode_;

  int layouts{0};
  int fullQueues{0};
  int busyFrames{0};
  std::vector<GUIEvent> guiEvents;
  std::vector<Vec2> resizes;
  std::vector<Message> received;
  std::vector<std::string> offered;
  std::function<void(const Message&)> onReceive;
};

// A view of 1000 x 700 pixels at scale 1 (grid unit 100 pixels), on a timer
// service driven by a fake clock.
class AppViewTest : public ::testing::Test
{
 protected:
  AppViewTest()
  {
    timers_->setClock([this] { return now_; });
    view = std::make_unique<TestView>();
    view->viewResized(nullptr, Vec2(1000, 700), 1.0f);
  }

  ~AppViewTest() override
  {
    view.reset();
    timers_->setClock({});
  }

  // Moves the clock and ticks the timer service, as the host timer does.
  void advance(std::int64_t ms)
  {
    now_ += std::chrono::milliseconds(ms);
    timers_->tick();
  }

  void frame() { view->animate(nullptr); }

  Recorder* add(const char* name, Rect bounds, WidgetProperties more = {})
  {
    more.push_back({"name", name});
    more.push_back({"bounds", bounds.toValue()});
    return view->getWidgets().add_unique<Recorder>(Path(name), more);
  }

  void push(Symbol type, float x, float y, std::uint32_t modifiers = 0)
  {
    ASSERT_TRUE(view->pushEvent(bl::makePointerEvent(type, Vec2(x, y), modifiers)));
  }

  SharedResourcePointer<Timers> timers_;
  Timers::TimePoint now_{};
  std::unique_ptr<TestView> view;
};
}  // namespace appviewtest
