#pragma once

// The editor as the tests open it, and small helpers to look at its widgets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KTHeadlessPlatformView.h"
#include "OrvatSynthView.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"

namespace editortest
{
using bl::Path;
using bl::Rect;
using bl::Value;
using bl::Vec2;
using orvat::OrvatSynthView;

// The view with what the tests look at made reachable.
class TestView : public OrvatSynthView
{
 public:
  using OrvatSynthView::collections_;
  using OrvatSynthView::drawingProperties_;
  using OrvatSynthView::fixedRatioSize_;
  using OrvatSynthView::gridDims_;
  using OrvatSynthView::gridUnitDefault_;
  using OrvatSynthView::gridUnitMax_;
  using OrvatSynthView::gridUnitMin_;
  using OrvatSynthView::numberEntryMode_;
  using OrvatSynthView::OrvatSynthView;
  using OrvatSynthView::pendingKeyActions_;
};

// Keeps every message it is handed.
class Recorder : public bl::Widget
{
 public:
  using bl::Widget::Widget;
  void handleMessage(bl::Message m, bl::MessageList* replies) override
  {
    received.push_back(m);
    bl::Widget::handleMessage(m, replies);
  }
  std::vector<bl::Message> received;
};

// The editor as the plug-in glue opens it: resources for the headless
// view's context, sized at 800 x 560, then the widgets, their binding to
// the processor's parameters and the view's timers, on the headless view's
// clock. No frame has run yet.
struct EditorRig
{
  explicit EditorRig(bool build = true, int width = 800, int height = 560) : host{&view, width, height}
  {
    host.useManualClock();
    NVGcontext* vg = host.getNativeDrawContext();
    view.initializeResources(vg);
    view.viewResized(vg, host.getNativeSize(), 1.0f);
    if (!build) return;
    view.makeWidgets();
    view.connectWidgetsToParameters(synth.params);
    view.startFrameClock();
  }

  bl::Widget* widget(const char* path) const { return view.getWidgets().find(bl::runtimePath(path)).get(); }
  bl::Widget* decoration(const char* path) const
  {
    return view.getRootView().getBackgroundWidgets().find(bl::runtimePath(path)).get();
  }

  testsupport::TemporaryHome home;
  orvat::OrvatSynth synth{testsupport::noMTSLibrary()};
  TestView view{&synth};
  bl::HeadlessPlatformView host;
};

inline std::vector<float> floatsOf(const bl::Widget& w, const char* key)
{
  return w.getProperty(bl::runtimePath(key)).getFloatVector();
}

inline std::string textOf(const bl::Widget& w, const char* key)
{
  return bl::toStdString(w.getTextProperty(bl::runtimePath(key)));
}

inline void expectRect(const std::vector<float>& actual, const Rect& expected)
{
  ASSERT_EQ(actual.size(), 4u);
  EXPECT_NEAR(actual[0], expected.x(), 1e-5f);
  EXPECT_NEAR(actual[1], expected.y(), 1e-5f);
  EXPECT_NEAR(actual[2], expected.width(), 1e-5f);
  EXPECT_NEAR(actual[3], expected.height(), 1e-5f);
}

}  // namespace editortest
